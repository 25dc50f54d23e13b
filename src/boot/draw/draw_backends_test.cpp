#include "boot/draw/draw_backends.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "boot/draw/main_view.h"
#include "framework/input/pointer/pointer.h"
#include "physics/manager/physics_contact_listener.h"
#include "physics/world/p2_world.h"
#include "render/framework/render_framework.h"
#include "render/testing/render_rig.h"
#include "shadercore/textures/texture_manager.h"

namespace {

uint32_t gFrame = 0;
int32_t gClock = 0;
int32_t gCursorX = 0, gCursorY = 0;

void ExpectCounts(const DrawCounts& c, uint64_t draws, uint64_t primitives, uint64_t quads, uint64_t lines) {
  EXPECT_EQ(c.draws, draws);
  EXPECT_EQ(c.primitives, primitives);
  EXPECT_EQ(c.quads, quads);
  EXPECT_EQ(c.lines, lines);
}

uint32_t Pixel(const ShaderCore::Picture& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * p.width + static_cast<size_t>(x)) * 4;
  return uint32_t{p.bgra[at]} | uint32_t{p.bgra[at + 1]} << 8 | uint32_t{p.bgra[at + 2]} << 16;
}

cVector V(float x, float y, float z) { return cVector{x, y, z, 0.0f}; }
cVector Sub(const cVector& a, const cVector& b) { return V(a.x - b.x, a.y - b.y, a.z - b.z); }
cVector Add(const cVector& a, const cVector& b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }
cVector Scale(const cVector& a, float s) { return V(a.x * s, a.y * s, a.z * s); }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
cVector Cross(const cVector& a, const cVector& b) {
  return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float Length(const cVector& a) { return std::sqrt(Dot(a, a)); }
cVector Normalise(const cVector& a) { return Scale(a, 1.0f / Length(a)); }

constexpr uint32_t kClear = 0x80202020u;  // stored colour: a dark grey

class DrawBackendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    gFrame = 10;
    SetDrawFrameSource([] { return gFrame; });
    InstallDrawBackends();
  }
  void TearDown() override {
    RemoveDrawBackends();
    ReleaseDrawBackendObjects();
    SetDrawFrameSource(nullptr);
    Pointer::SetHost(PointerHost{});
    rig_.Stop();
  }
  render_testing::RenderRig rig_;
};

// The pointer's trail reaches the picture along the pointer's path (800 x
// 450 pointer space scaled to the 640 x 480 back buffer), and the counts
// follow what was drawn frame by frame.
TEST_F(DrawBackendsTest, PointerTrailIsDrawnAlongThePath) {
  PointerHost host;
  host.cursor_position = [](int32_t* x, int32_t* y) {
    *x = gCursorX;
    *y = gCursorY;
    return true;
  };
  host.window_rect = [](PointerRect* r) {
    *r = PointerRect{0, 0, 800, 450};
    return true;
  };
  host.unpaused_clock = [] { return gClock; };
  host.game_clock = [] { return gClock; };
  Pointer::SetHost(host);
  Pointer& pointer = Pointer::Get();
  ASSERT_EQ(pointer.Start(), ModuleResult::Done);
  EXPECT_NE(pointer.TrailObject(), 0);
  PointerState& state = *pointer.GetPlayerState(0);
  state.suppressed = 0;
  gClock = 3000;
  state.last_clock_time = state.last_sample_time = gClock;

  // Each segment of history between two positions is drawn as 10 steps of 3
  // quads, so four positions far enough apart give 0, 30, 60 and 90 quads;
  // the first frame has no segment and draws nothing.
  const int32_t path[][2] = {{200, 100}, {260, 140}, {330, 150}, {400, 200}};
  ShaderCore::Picture picture;
  for (const auto& p : path) {
    ++gFrame;
    gClock += 120;
    gCursorX = p[0];
    gCursorY = p[1];
    ASSERT_TRUE(rig_.BeginFrame(640, 480, kClear));
    pointer.UpdatePointer(state, nullptr);
    pointer.DrawTrail(state);
    ASSERT_TRUE(rig_.EndFrame(&picture));
  }
  DrawnCounts r = GetDrawnCounts();
  ExpectCounts(r.pointerTrail.thisFrame, 1, 1, 90, 0);
  ExpectCounts(r.pointerTrail.lastFrame, 1, 1, 60, 0);
  ExpectCounts(r.pointerTrail.total, 3, 3, 180, 0);

  // The trail runs over the last positions, (200, 100) to (400, 200) of the
  // pointer space, (160, 107) to (320, 213) of the back buffer: light blue
  // over the grey there and nowhere else.
  const uint32_t clear = Pixel(picture, 20, 460);
  int inside = 0, outside = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = Pixel(picture, x, y);
      if (p == clear) continue;
      EXPECT_GT(p & 0xFF, clear & 0xFF);  // more blue
      (x >= 150 && x < 330 && y >= 97 && y < 223 ? inside : outside) += 1;
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);

  // Two frames on, the last one drew nothing.
  gFrame += 2;
  r = GetDrawnCounts();
  ExpectCounts(r.pointerTrail.lastFrame, 0, 0, 0, 0);
  ExpectCounts(r.pointerTrail.total, 3, 3, 180, 0);
  EXPECT_EQ(r.frame, gFrame);

  // Once removed, the pointer draws nowhere and the counts stay for the summary.
  RemoveDrawBackends();
  pointer.DrawTrail(state);
  ExpectCounts(GetDrawnCounts().pointerTrail.total, 3, 3, 180, 0);
}

// The edit overlays land on the picture with their textures: a key object's
// nine-slice frame around its rectangle and its lock mark in the middle;
// fully faded highlights draw nothing, and the coverflow-call icon is one
// quad at the bottom.
TEST_F(DrawBackendsTest, EditOverlaysReachThePicture) {
  const std::vector<uint32_t> white(64, 0xFFFFFFFFu), red(64, 0xFFFF0000u);
  ShaderCore::EngineTexture* box = ShaderCore::EngineTextureManager::CreateFromMemory(
      21, "object_highlight_box", 8, 8, white.data(), nullptr, 0, 0);
  ShaderCore::EngineTexture* lock = ShaderCore::EngineTextureManager::CreateFromMemory(
      21, "object_highlight_locked", 8, 8, red.data(), nullptr, 0, 0);
  ShaderCore::EngineTexture* icon = ShaderCore::EngineTextureManager::CreateFromMemory(
      21, "coverflowcall_icon", 8, 8, white.data(), nullptr, 0, 0);
  ShaderCoreOverlayBackend* backend = GetOverlayDrawBackend();
  ASSERT_NE(backend, nullptr);
  const EditOverlayObjects handles = CreateEditOverlayObjects(*backend);
  EXPECT_EQ(handles.handle[kOverlayHighlightBox], 1);
  EXPECT_EQ(handles.handle[kOverlayCoverflowIcon], 3);

  HighlightCandidate key;
  key.flags = 0x400;
  key.isKeyObject = true;
  key.hasShapes = true;
  key.rect = ScreenRect{100, 100, 300, 200};
  ASSERT_TRUE(rig_.BeginFrame(640, 480, kClear));
  DrawObjectHighlights({key}, true, 0.0f, handles, *backend);
  DrawObjectHighlights({key}, true, 1.0f, handles, *backend);
  ShaderCore::Picture picture;
  ASSERT_TRUE(rig_.EndFrame(&picture));
  ExpectCounts(GetDrawnCounts().overlays.thisFrame, 2, 2, 10, 0);

  // (100, 100) to (300, 200) of 800 x 450 is (80, 107) to (240, 213) of the
  // back buffer; the frame reaches 16 units (17 pixels) beyond it, the lock
  // mark (16 x 16 units) sits at its centre, (160, 160).
  const uint32_t clear = Pixel(picture, 600, 20);
  const uint32_t frame = Pixel(picture, 160, 98);
  EXPECT_NE(frame, clear);
  EXPECT_EQ(frame & 0xFF, (frame >> 8) & 0xFF);  // the white texture, untinted
  const uint32_t mark = Pixel(picture, 160, 160);
  EXPECT_GT((mark >> 16) & 0xFF, mark & 0xFF);  // red
  EXPECT_EQ(Pixel(picture, 160, 300), clear);

  ++gFrame;
  ASSERT_TRUE(rig_.BeginFrame(640, 480, kClear));
  CoverflowCallIcon call;
  call.SetShown(true);
  for (int i = 0; i < 10; ++i) DrawCoverflowCallIcon(call, 6000, 200.0f, handles, *backend);
  ASSERT_TRUE(rig_.EndFrame(&picture));
  ExpectCounts(GetDrawnCounts().overlays.thisFrame, 10, 10, 10, 0);
  EXPECT_NE(Pixel(picture, 320, 460), Pixel(picture, 320, 20));

  // A holder that kept the back end past the removal no longer draws.
  RemoveDrawBackends();
  EXPECT_EQ(GetOverlayDrawBackend(), nullptr);
  backend->DrawQuads(1, std::vector<OverlayQuad>(4));
  ExpectCounts(GetDrawnCounts().overlays.total, 12, 12, 20, 0);
  ReleaseDrawBackendObjects();
  for (ShaderCore::EngineTexture* t : {box, lock, icon}) ShaderCore::EngineTextureManager::Release(&t);
}

TEST_F(DrawBackendsTest, PhysicsDebugDrawReachesTheOutlineSink) {
  p2AABB box;
  box.lowerBound.Set(-100.0f, -100.0f);
  box.upperBound.Set(100.0f, 100.0f);
  auto world = std::make_unique<p2World>(box, p2Vec2(0.0f, -10.0f));
  p2BodyDef bodyDef;
  p2Body* body = world->CreateBody(&bodyDef);
  p2PolygonDef square;
  square.SetAsBox(1.0f, 1.0f);
  square.density = 1.0f;
  world->CreateShape(body, &square);
  p2CircleDef circle;
  circle.radius = 0.5f;
  circle.localPosition.Set(2.0f, 0.0f);
  circle.density = 1.0f;
  world->CreateShape(body, &circle);
  body->SetMassFromShapes();

  // The way the physics manager wires its world: its own sink, flags 67.
  GetPhysicsDebugDraw().SetFlags(67);
  world->SetDebugDraw(&GetPhysicsDebugDraw());
  world->DrawDebugData();
  // Square outline (4 lines), circle (kCircleLines), centre of mass (2 axes).
  ExpectCounts(GetDrawnCounts().physicsDebug.total, 3, 3, 0, 4 + kCircleLines + 2);

  RemoveDrawBackends();
  world->DrawDebugData();
  EXPECT_EQ(GetDrawnCounts().physicsDebug.total.draws, 3u);
}


// The pointer's ray comes from the view the frame hands the pointer: the ray
// through a pixel passes through every world point that the same view puts
// on that pixel, whatever the camera's place, turn and the target's shape.
TEST_F(DrawBackendsTest, PointerRayPassesThroughThePointItsPixelShows) {
  Pointer& pointer = Pointer::Get();
  ASSERT_EQ(pointer.Start(), ModuleResult::Done);
  PointerState& state = *pointer.GetPlayerState(0);
  cVector origin{}, direction{};
  Pointer::GetRay(&origin, &state, &direction);
  EXPECT_EQ(Length(direction), 0.0f);  // no frame yet: no ray

  const struct Camera {
    cVector position, target;
    int width, height;
  } cameras[] = {
      {V(0, 0, -20), V(0, 0, 0), 640, 480},
      {V(7, 4, -15), V(1, 2, 3), 640, 480},
      {V(-3, 9, 12), V(2, 0, -1), 640, 360},
  };
  const cVector points[] = {V(0, 0, 0), V(3, -2, 1), V(-4, 3, -2), V(1.5f, 2.5f, 4)};
  for (const Camera& c : cameras) {
    ASSERT_TRUE(rig_.BeginFrame(c.width, c.height, kClear));
    RFW::FrameData frame;
    frame.viewCount = 1;
    RFW::View& view = frame.views[0];
    view.target = rig_.MainView().target;
    view.camera.aspect = static_cast<float>(c.width) / static_cast<float>(c.height);
    sCameraUpdate camera{};
    camera.Pos = c.position;
    camera.Dir = Sub(c.target, c.position);
    camera.Up = V(0, 1, 0);
    camera.FovV = 60.0f;
    camera.Near = 0.5f;
    camera.Far = 500.0f;
    camera.ProjectionType = 1;
    RFW::RenderFramework::Get().SetupView(view, camera);
    NoteMainView(view);
    pointer.UpdatePointer(state, &frame);
    ShaderCore::Picture picture;
    ASSERT_TRUE(rig_.EndFrame(&picture));

    for (const cVector& p : points) {
      ASSERT_TRUE(MainViewToInterface(p.x, p.y, p.z, &state.x, &state.y));
      Pointer::GetRay(&origin, &state, &direction);
      EXPECT_NEAR(origin.x, c.position.x, 1e-4f);
      EXPECT_NEAR(origin.y, c.position.y, 1e-4f);
      EXPECT_NEAR(origin.z, c.position.z, 1e-4f);
      const cVector toPoint = Sub(p, origin);
      const cVector along = Normalise(direction);
      EXPECT_GT(Dot(toPoint, along), 0.0f);
      EXPECT_LT(Length(Cross(toPoint, along)), 1e-3f * Length(toPoint))
          << "pixel (" << state.x << ", " << state.y << ") of the camera at " << c.position.x;
    }
  }
  // The top-left corner of the screen is the view's own corner: up and to
  // the left of the camera's direction.
  state.x = 0;
  state.y = 0;
  Pointer::GetRay(&origin, &state, &direction);
  float x = 0, y = 0;
  const cVector far = Add(origin, Scale(direction, 10.0f));
  ASSERT_TRUE(MainViewToInterface(far.x, far.y, far.z, &x, &y));
  EXPECT_NEAR(x, 0.0f, 0.05f);
  EXPECT_NEAR(y, 0.0f, 0.05f);
  ForgetMainView();
}

}  // namespace
