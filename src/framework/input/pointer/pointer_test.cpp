#include "framework/input/pointer/pointer.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/input/controller/controller_devices.h"
#include "framework/time/time_manager.h"
#include "platform/input/input.h"
#include "render/framework/render_framework.h"

namespace pi = platform::input;

namespace {

int32_t gClock = 0;
int32_t gCursorX = 0, gCursorY = 0;
PointerRect gRect;
std::vector<std::vector<int32_t>> gMoves;

class RecordingBackend : public PointerRenderBackend {
 public:
  uint16_t CreateTrailObject() override { return 77; }
  void StoreView(int32_t, const RFW::FrameData* frame) override { storedFrame = frame; }
  bool ViewFrustum(int32_t, cVector* eye, cVector edges[4]) override {
    *eye = cVector{1, 2, 3, 1};
    edges[0] = cVector{-1, 1, 1, 0};
    edges[1] = cVector{1, 1, 1, 0};
    edges[2] = cVector{1, -1, 1, 0};
    edges[3] = cVector{-1, -1, 1, 0};
    return true;
  }
  void BeginPrimitive(int32_t format) override {
    formats.push_back(format);
    quads.clear();
  }
  void AddQuad(const TrailVertex v[4]) override { quads.push_back({v[0], v[1], v[2], v[3]}); }
  void EndPrimitiveBatch() override { ++batches; }
  void SubmitDrawCommand(uint16_t object, uint32_t flags) override {
    submittedObject = object;
    submittedFlags = flags;
  }
  void BackBufferSize(int32_t* w, int32_t* h) override {
    *w = 1280;
    *h = 720;
  }

  const RFW::FrameData* storedFrame = nullptr;
  std::vector<int32_t> formats;
  std::vector<std::vector<TrailVertex>> quads;
  int32_t batches = 0;
  uint16_t submittedObject = 0;
  uint32_t submittedFlags = 0;
};

class GameModule : public Module {
 public:
  const char* GetName() const override { return "Game"; }
  ModuleResult RenderFrame(RFW::FrameData*, const int32_t*) override { return ModuleResult::Done; }
};

class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pi::ResetForTesting();
    ResetControllerDevicesForTesting();
    gClock = 3000;
    gCursorX = 100;
    gCursorY = 50;
    gRect = PointerRect{100, 50, 900, 500};  // 800 by 450
    gMoves.clear();
    ControllerHost controllerHost;
    controllerHost.unpaused_clock = [] { return gClock; };
    controllerHost.update_step_seconds = [] { return 0.04f; };
    SetControllerHost(controllerHost);
    InitControllerDevices();
    PointerHost host;
    host.cursor_position = [](int32_t* x, int32_t* y) {
      *x = gCursorX;
      *y = gCursorY;
      return true;
    };
    host.window_rect = [](PointerRect* r) {
      *r = gRect;
      return true;
    };
    host.unpaused_clock = [] { return gClock; };
    host.game_clock = [] { return gClock; };
    Pointer::SetHost(host);
    Pointer::SetRenderBackend(&backend);
    Pointer& p = Pointer::Get();
    ASSERT_EQ(p.Start(), ModuleResult::Done);
    p.suppressed_changed = [](int32_t, bool) {};
    p.hooks.move = [](int32_t player, int32_t x, int32_t y) { gMoves.push_back({player, x, y}); };
    state = p.GetPlayerState(0);
    state->last_clock_time = gClock;
    state->last_sample_time = gClock;
  }
  void TearDown() override {
    Pointer::SetRenderBackend(nullptr);
    Pointer::SetHost(PointerHost{});
    SetControllerHost(ControllerHost{});
  }

  // One rendered frame `ms` milliseconds after the last.
  void RenderFrame(int32_t ms = 40) {
    gClock += ms * 3;
    ModuleRenderFrameRunner frame;
    frame.frameData = &frameData;
    ModuleRegistry::Instance().RunPhase(frame);
    ModuleRenderViewRunner view;
    view.view = &frameData.views[0];
    ModuleRegistry::Instance().RunPhase(view);
  }

  RecordingBackend backend;
  GameModule game;
  RFW::FrameData frameData;
  PointerState* state = nullptr;
};

TEST_F(PointerTest, CursorMapsIntoPointerSpace) {
  struct Case {
    int32_t cx, cy;
    float x, y;
    uint8_t inside;
  };
  const Case cases[] = {
      {100, 50, 5, 5, 1},       // top-left corner: kept off the edge
      {900, 500, 795, 445, 1},  // bottom-right
      {500, 275, 400, 225, 1},  // centre
      {300, 95, 200, 45, 1},
  };
  for (const Case& c : cases) {
    gCursorX = c.cx;
    gCursorY = c.cy;
    RenderFrame();
    EXPECT_FLOAT_EQ(state->x, c.x);
    EXPECT_FLOAT_EQ(state->y, c.y);
    EXPECT_EQ(state->inside_window, c.inside);
    EXPECT_FLOAT_EQ(state->nx, c.x / 800);
    EXPECT_FLOAT_EQ(state->ny, c.y / 450);
  }
  gCursorX = 100;
  gCursorY = 50;
  RenderFrame();
  EXPECT_NEAR(state->nx, 0.00625f, 1e-6);
  EXPECT_NEAR(state->ny, 0.0111f, 1e-4);
}

TEST_F(PointerTest, OutsideTheWindowThePointerFollowsTheMouseMotion) {
  gCursorX = 500;
  gCursorY = 275;
  RenderFrame();
  gCursorX = 2000;  // off to the right
  pi::MoveMouse(6, 0, 0);
  RenderFrame(50);  // 20 reads per second: speed 2 x 6 x 20 = 240, for 0.05 s
  EXPECT_EQ(state->inside_window, 0);
  EXPECT_FLOAT_EQ(state->x, 400 + 240 * 0.05f);
  EXPECT_FLOAT_EQ(state->nx, 0.5f);  // kept from inside

  gRect = PointerRect{100, 50, 100, 500};  // no width: the mapping is skipped
  pi::MoveMouse(6, 0, 0);
  RenderFrame(50);
  EXPECT_FLOAT_EQ(state->x, 400 + 2 * 240 * 0.05f);
}

TEST_F(PointerTest, WaitsForTheGameModuleAndServesOnlyPlayerZero) {
  EXPECT_EQ(Pointer::Get().GetPlayerState(1), nullptr);
  EXPECT_EQ(Pointer::Get().GetPriority(), -1);
  EXPECT_EQ(Pointer::Get().GetUpdatePass(), 1);
  EXPECT_EQ(Pointer::Get().TrailObject(), 77);
  // Outside a phase run in which the game module has run.
  EXPECT_EQ(Pointer::Get().RenderFrame(&frameData, &gClock), ModuleResult::NotReady);
  RenderFrame();
  EXPECT_EQ(backend.storedFrame, &frameData);
}

TEST_F(PointerTest, TrailGrowsWithTheHistoryAndFadesAtRest) {
  std::vector<size_t> quadCounts;
  const int32_t path[][2] = {{200, 100}, {260, 140}, {330, 150}, {400, 200}, {480, 260}};
  for (const auto& p : path) {
    gCursorX = p[0];
    gCursorY = p[1];
    RenderFrame();
    quadCounts.push_back(backend.quads.size());
  }
  EXPECT_EQ(quadCounts, (std::vector<size_t>{0, 30, 60, 90, 90}));
  EXPECT_EQ(backend.formats.back(), Pointer::kTrailVertexFormat);
  EXPECT_EQ(backend.submittedObject, 77);
  EXPECT_EQ(backend.submittedFlags, Pointer::kTrailDrawFlags);
  // The newest segment is the brightest; the fringes fade to nothing outside.
  const std::vector<TrailVertex>& first = backend.quads[0];
  EXPECT_EQ(first[0].r, 153);
  EXPECT_EQ(first[0].g, 213);
  EXPECT_EQ(first[0].b, 230);
  EXPECT_EQ(first[0].z, -1.0f);
  EXPECT_EQ(first[0].a, 255);  // trunc(204.8 x 0.75) = 153, doubled and capped
  EXPECT_EQ(backend.quads[1][1].a, 0);
  EXPECT_EQ(backend.quads[89][3].a, 0);  // the oldest segment ends transparent
  for (size_t i = 0; i + 1 < backend.quads.size(); i += 3)
    EXPECT_GE(backend.quads[i][0].a, backend.quads[i + 3 < backend.quads.size() ? i + 3 : i][0].a);

  // At rest the history catches up with the pointer: the trail fades out.
  for (int i = 0; i < 3; ++i) RenderFrame();
  ASSERT_EQ(backend.quads.size(), 90u);
  for (const auto& q : backend.quads)
    for (const TrailVertex& v : q) EXPECT_EQ(v.a, 0);
}

TEST_F(PointerTest, SuppressedPointerDrawsNothingButStillReadsDevices) {
  static bool suppressed = true;
  static std::vector<bool> changes;
  changes.clear();
  suppressed = true;
  Pointer::Get().is_suppressed = [](int32_t) { return suppressed; };
  Pointer::Get().suppressed_changed = [](int32_t, bool s) { changes.push_back(s); };
  pi::PressKey(30);
  gCursorX = 300;
  RenderFrame();
  EXPECT_EQ(state->suppressed, 1);
  EXPECT_NE(KeyBitmap()[3], 0);  // devices were read
  EXPECT_TRUE(backend.formats.empty());
  EXPECT_FLOAT_EQ(state->x, 400);  // not updated
  EXPECT_TRUE(gMoves.empty());

  suppressed = false;
  RenderFrame();
  EXPECT_EQ(changes, (std::vector<bool>{false}));
  EXPECT_EQ(state->suppressed, 0);
  ASSERT_EQ(gMoves.size(), 1u);  // the pending notification, in back-buffer pixels
  EXPECT_EQ(gMoves[0], (std::vector<int32_t>{0, 320, 8}));
  suppressed = true;
  RenderFrame();
  EXPECT_EQ(state->history[1].w, -1);  // the trail restarts from the pointer
}

// A menu that hides the pointer while it moves: shown again, the pointer
// starts a new trail instead of drawing a line from where it was hidden.
TEST_F(PointerTest, APointerShownAgainStartsANewTrail) {
  static bool suppressed = false;
  suppressed = false;
  Pointer::Get().is_suppressed = [](int32_t) { return suppressed; };
  Pointer::Get().suppressed_changed = [](int32_t, bool) {};
  for (int32_t x : {200, 260, 320}) {
    gCursorX = x;
    RenderFrame();
  }
  ASSERT_GT(backend.quads.size(), 0u);
  suppressed = true;
  RenderFrame();
  suppressed = false;
  gCursorX = 700;
  gCursorY = 400;
  RenderFrame();
  EXPECT_EQ(backend.quads.size(), 0u);

  // A menu that keeps the pointer moving over it (the radial menu): the
  // pointer follows the mouse, no trail is drawn across the menu, and none
  // joins the place before the menu to the place after it.
  static bool menu = false;
  Pointer::Get().trail_hidden = [](int32_t) { return menu; };
  for (int32_t x : {200, 260, 320}) {
    gCursorX = x;
    RenderFrame();
  }
  ASSERT_GT(backend.quads.size(), 0u);
  const float before = state->x;
  menu = true;
  for (int32_t x : {500, 620}) {
    gCursorX = x;
    backend.quads.clear();
    RenderFrame();
    EXPECT_EQ(backend.quads.size(), 0u) << x;
  }
  EXPECT_GT(state->x, before + 100);  // the pointer itself went on
  menu = false;
  gCursorX = 640;
  RenderFrame();
  ASSERT_GT(backend.quads.size(), 0u);  // the move after the menu has its trail
  for (const auto& q : backend.quads)
    for (const TrailVertex& v : q) EXPECT_GT(v.x, before + 100);
  Pointer::Get().trail_hidden = nullptr;
}

TEST_F(PointerTest, RayInterpolatesTheFrustumEdges) {
  RenderFrame();
  struct Case {
    float x, y;
    cVector expected;
  };
  const Case cases[] = {
      {0, 0, {1, 1, 1, 0}},        // E2
      {800, 0, {-1, 1, 1, 0}},     // E1
      {800, 450, {-1, -1, 1, 0}},  // E4
      {400, 225, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    cVector d;
    Pointer::GetRayDirection(state, &c.x, &d, &c.y);
    EXPECT_FLOAT_EQ(d.x, c.expected.x);
    EXPECT_FLOAT_EQ(d.y, c.expected.y);
    EXPECT_FLOAT_EQ(d.z, c.expected.z);
    EXPECT_EQ(d.w, 0);
  }
  cVector origin, dir;
  Pointer::GetRay(&origin, state, &dir);
  EXPECT_EQ(origin.x, 1);
  EXPECT_EQ(origin.z, 3);
}

}  // namespace
