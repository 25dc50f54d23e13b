#include "boot/draw/recording_draw.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/input/pointer/pointer.h"
#include "physics/manager/physics_contact_listener.h"
#include "physics/world/p2_world.h"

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

class RecordingDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFrame = 10;
    SetDrawFrameSource([] { return gFrame; });
    InstallRecordingDrawBackends();
  }
  void TearDown() override {
    RemoveRecordingDrawBackends();
    SetDrawFrameSource(nullptr);
    Pointer::SetHost(PointerHost{});
  }
};

TEST_F(RecordingDrawTest, PointerTrailCountsItsQuadsPerFrameAndInTotal) {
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
  EXPECT_NE(pointer.TrailObject(), 0);  // made through the recording back end
  PointerState& state = *pointer.GetPlayerState(0);
  state.suppressed = 0;
  gClock = 3000;
  state.last_clock_time = state.last_sample_time = gClock;

  // Each segment of history between two positions is drawn as 10 steps of 3
  // quads, so four positions far enough apart give 0, 30, 60 and 90 quads.
  const int32_t path[][2] = {{200, 100}, {260, 140}, {330, 150}, {400, 200}};
  for (const auto& p : path) {
    ++gFrame;
    gClock += 120;
    gCursorX = p[0];
    gCursorY = p[1];
    pointer.UpdatePointer(state, nullptr);
    pointer.DrawTrail(state);
  }
  RecordedDraws r = GetRecordedDraws();
  ExpectCounts(r.pointerTrail.thisFrame, 1, 1, 90, 0);
  ExpectCounts(r.pointerTrail.lastFrame, 1, 1, 60, 0);
  ExpectCounts(r.pointerTrail.total, 4, 4, 180, 0);

  // The next frame has not drawn yet; two frames on, the last one drew nothing.
  ++gFrame;
  r = GetRecordedDraws();
  ExpectCounts(r.pointerTrail.thisFrame, 0, 0, 0, 0);
  ExpectCounts(r.pointerTrail.lastFrame, 1, 1, 90, 0);
  gFrame += 2;
  r = GetRecordedDraws();
  ExpectCounts(r.pointerTrail.lastFrame, 0, 0, 0, 0);
  ExpectCounts(r.pointerTrail.total, 4, 4, 180, 0);
  EXPECT_EQ(r.frame, gFrame);

  // Once removed, the pointer draws nowhere and the counts stay for the summary.
  RemoveRecordingDrawBackends();
  pointer.DrawTrail(state);
  ExpectCounts(GetRecordedDraws().pointerTrail.total, 4, 4, 180, 0);
}

TEST_F(RecordingDrawTest, EditOverlaysCountOneDrawPerQuadList) {
  RecordingOverlayBackend* backend = GetRecordingOverlayBackend();
  ASSERT_NE(backend, nullptr);
  const EditOverlayObjects handles = CreateEditOverlayObjects(*backend);
  EXPECT_EQ(handles.handle[kOverlayHighlightBox], 1);
  EXPECT_EQ(handles.handle[kOverlayHighlightLock], 2);
  EXPECT_EQ(handles.handle[kOverlayCoverflowIcon], 3);

  // A locked key object: a nine-slice frame and a lock mark.
  HighlightCandidate key;
  key.flags = 0x400;
  key.isKeyObject = true;
  key.hasShapes = true;
  key.rect = ScreenRect{100, 100, 200, 150};
  DrawObjectHighlights({key, key}, true, 0.0f, handles, *backend);
  ExpectCounts(GetRecordedDraws().overlays.thisFrame, 2, 2, 20, 0);

  // Fully faded highlights draw nothing; the icon is one quad.
  DrawObjectHighlights({key}, true, 1.0f, handles, *backend);
  CoverflowCallIcon icon;
  icon.SetShown(true);
  DrawCoverflowCallIcon(icon, 0, 200.0f, handles, *backend);
  ExpectCounts(GetRecordedDraws().overlays.total, 3, 3, 21, 0);

  RemoveRecordingDrawBackends();
  EXPECT_EQ(GetRecordedDraws().overlays.total.quads, 21u);
  EXPECT_EQ(GetRecordingOverlayBackend(), nullptr);
  // A holder that kept the back end past the removal is no longer counted.
  backend->DrawQuads(1, std::vector<OverlayQuad>(4));
  EXPECT_EQ(GetRecordedDraws().overlays.total.quads, 21u);

  // Installing again starts from zero.
  InstallRecordingDrawBackends();
  ExpectCounts(GetRecordedDraws().overlays.total, 0, 0, 0, 0);
}

TEST_F(RecordingDrawTest, PhysicsDebugDrawReachesTheRecordingSink) {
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
  ExpectCounts(GetRecordedDraws().physicsDebug.total, 3, 3, 0, 4 + kCircleLines + 2);

  RemoveRecordingDrawBackends();
  world->DrawDebugData();
  EXPECT_EQ(GetRecordedDraws().physicsDebug.total.draws, 3u);
}

}  // namespace
