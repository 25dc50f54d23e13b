/*
 * Exercises the camera manager and its game camera by stepping time by hand and checking the
 * resulting view, ring and current camera. CameraTest registers three cameras with the shared
 * manager, and ZanvilCameraTest adds access to the game camera on the same setup. Input, bounds,
 * scenery and moving objects come from a scripted host whose fields a test changes between steps.
 * The manager outlives each test, so the fixture has to take its cameras and host out again at the
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gameplay/cameras/camera_manager.h"
#include "gameplay/cameras/game_cameras.h"

namespace {

constexpr int32_t kSecond = kCameraTicksPerSecond;

struct ScriptedHost : GameCameraHost {
  CameraInput ReadInput() override { return input; }
  CameraMoveBounds Bounds() override { return bounds; }
  bool CastScenery(const cVector& from, const cVector& to, cVector* hit) override {
    // Two ends on the same side of the plane give a positive product and no hit. Otherwise t is
    // the share of the way to the plane: from z = 0 to z = 20 with the wall at 10 it is 0.5.
    if (!wall) return false;
    // A wall across the view at z = wallZ.
    if ((from.z - wallZ) * (to.z - wallZ) > 0) return false;
    const float t = (wallZ - from.z) / (to.z - from.z);
    *hit = cVector{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, wallZ, 0};
    return true;
  }
  std::vector<TrackedObject> TrackedObjects() override { return tracked; }
  bool AnyObjectMoving() override { return moving; }

  CameraInput input;
  CameraMoveBounds bounds;
  bool wall = false;
  float wallZ = 0;
  std::vector<TrackedObject> tracked;
  bool moving = false;
};

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.SetWaitForGame(false);
    manager_.game_camera().SetHost(&host_);
    manager_.Start();
    // The three x positions differ, so X() alone shows which cameras contribute to the view.
    // Register leaves the state as set here.
    a_.state.position = cVector{0, 0, -10, 0};
    b_.state.position = cVector{10, 0, -10, 0};
    c_.state.position = cVector{20, 0, -10, 0};
    a_.Register("A");
    b_.Register("B");
    c_.Register("C");
  }
  // The cameras and the host are members of the fixture, while the manager keeps raw pointers and
  // lives on, so all of them are detached before the fixture is destroyed.
  void TearDown() override {
    a_.Unregister();
    b_.Unregister();
    c_.Unregister();
    manager_.Stop();
    manager_.game_camera().SetHost(nullptr);
  }
  float X() const { return manager_.final_matrix().m[3][0]; }
  // Fixed steps of 40 ms from `now_`.
  void Run(int32_t steps) {
    // 25 steps make one second. Tests that call Step directly with another time do not move now_.
    for (int32_t i = 0; i < steps; ++i) {
      now_ += 120;
      manager_.Step(now_);
    }
  }
  int32_t ActiveEntries() const {
    int32_t n = 0;
    for (int32_t i = 0; i < CameraManager::kRingSize; ++i) n += manager_.ring(i).active ? 1 : 0;
    return n;
  }

  CameraManager& manager_ = CameraManager::Get();
  ScriptedHost host_;
  Camera a_, b_, c_;
  int32_t now_ = 30000;
};

TEST_F(CameraTest, BlendsWithSmoothstepAndDropsTheOldView) {
  EXPECT_FLOAT_EQ(0.5f, BlendWeight(0.5f));
  EXPECT_FLOAT_EQ(0.15625f, BlendWeight(0.25f));
  // Brings the manager's clock, which carries over from earlier tests, to this fixture's time, so
  // the switch below gets the right start stamp.
  manager_.Step(now_);
  manager_.SetCamera("A", 0.5f, true);
  Run(20);
  EXPECT_FLOAT_EQ(0.0f, X());
  manager_.SetCamera("B", 2.0f, false);
  const int32_t start = now_;
  manager_.Step(start + kSecond);
  EXPECT_NEAR(5.0f, X(), 1e-3f);  // weight 0.5 half-way
  // Expiry needs elapsed time strictly above the duration. At exactly two seconds the weight would
  // be 1 but the old entry would still be active; three ticks more drop it.
  manager_.Step(start + 2 * kSecond + 3);
  EXPECT_NEAR(10.0f, X(), 1e-4f);
  EXPECT_EQ(1, ActiveEntries());
  // Three quick switches stack: the oldest blending entry is the base.
  manager_.SetCamera("C", 1.0f, false);
  manager_.Step(start + 2 * kSecond + 300);
  manager_.SetCamera("A", 1.0f, false);
  // B is the base at 10. C, 597 ticks in, has weight about 0.103 and moves x to about 11.03; A,
  // 300 ticks in, has weight 0.028 and pulls it back to about 10.7.
  manager_.Step(start + 2 * kSecond + 600);
  EXPECT_EQ(3, ActiveEntries());
  EXPECT_GT(X(), 0.0f);
  EXPECT_LT(X(), 20.0f);
  // The last switch is now 1.9 seconds old against a one-second blend, so it replaces the whole
  // stack.
  manager_.Step(start + 4 * kSecond);
  EXPECT_NEAR(0.0f, X(), 1e-4f);
  EXPECT_EQ(1, ActiveEntries());
}

TEST_F(CameraTest, SwitchesStoreTheirBlendAndOccupyOneEntry) {
  manager_.SetCamera("A", 0.0f, false);
  EXPECT_FLOAT_EQ(1.0f, a_.defaultBlend);
  EXPECT_FLOAT_EQ(1.0f, manager_.ring(manager_.newest()).duration);
  const int32_t newest = manager_.newest();
  manager_.SetCamera("A", 3.0f, false);  // already current: nothing
  EXPECT_EQ(newest, manager_.newest());
  manager_.SetCamera("Nobody", 1.0f, false);
  EXPECT_EQ(&a_, manager_.current());
  EXPECT_EQ(nullptr, manager_.ReleaseCamera("Nobody", 1.0f));
  // A 33rd camera is not findable.
  std::vector<std::unique_ptr<Camera>> more;
  // Starting from the current count fills the free slots and tries one more. With 5 registered, i
  // runs from 5 to 32 and makes 28 cameras, the last of which, extra32, finds the registry full.
  for (int i = manager_.camera_count(); i < CameraManager::kMaxCameras + 1; ++i) {
    more.emplace_back(new Camera());
    more.back()->Register(("extra" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(CameraManager::kMaxCameras, manager_.camera_count());
  EXPECT_EQ(nullptr, manager_.FindCamera(("extra" + std::to_string(CameraManager::kMaxCameras)).c_str()));
  for (auto& c : more) c->Unregister();
}

TEST_F(CameraTest, ReleaseFallsBackToTheMostRecentlyActivatedCamera) {
  // Releasing clears the active flag, which keeps the game camera out of the fallback choice.
  manager_.ReleaseCamera("ZanvilCamera", -1);  // only A, B and C take part
  manager_.Step(now_);
  manager_.SetCamera("A", 1, false);
  // Two steps put 240 ticks between activations, far beyond the 3-tick tolerance, so B is clearly
  // newer than A.
  Run(2);
  manager_.SetCamera("B", 1, false);
  Run(2);
  manager_.SetCamera("C", 1, false);
  ASSERT_EQ(manager_.ReleaseCamera("C", 0.25f), &manager_);
  EXPECT_EQ(&b_, manager_.current());
  EXPECT_FLOAT_EQ(0.25f, manager_.ring(manager_.newest()).duration);
  // Within a millisecond the later camera in the registry wins.
  b_.activationTime = a_.activationTime + 2;
  manager_.SetCamera("C", 1, false);
  manager_.ReleaseCamera("C", -1);
  EXPECT_EQ(&b_, manager_.current());
  // Three ticks is the smallest lead that lets A, earlier in the registry, hold out against B;
  // with a lead of two B would win.
  a_.activationTime = b_.activationTime + 3;
  manager_.SetCamera("C", 1, false);
  // A negative blend selects the duration stored by SetCamera; the 0.25 passed to the earlier
  // release did not replace it.
  manager_.ReleaseCamera("C", -1);
  EXPECT_EQ(&a_, manager_.current());
  EXPECT_FLOAT_EQ(1.0f, manager_.ring(manager_.newest()).duration);  // C's own blend
}

TEST_F(CameraTest, ProjectsPointsInFrontOnly) {
  a_.state.position = cVector{0, 0, -10, 0};
  a_.state.target = cVector{0, 0, 0, 0};
  a_.state.FovV = 90;
  manager_.SetCamera("A", 1, true);
  Run(40);
  float x = 0, y = 0;
  ASSERT_TRUE(manager_.ProjectToScreen(cVector{0, 5, 0, 0}, &x, &y));
  EXPECT_NEAR(0.0f, x, 1e-5f);
  EXPECT_NEAR(0.5f * 1.7777778f, y, 1e-4f);
  // This point lies ten units behind the eye, so its depth is negative.
  EXPECT_FALSE(manager_.ProjectToScreen(cVector{0, 0, -20, 0}, &x, &y));
}

class ZanvilCameraTest : public CameraTest {
 protected:
  ZanvilCamera& z() { return manager_.game_camera(); }
};

TEST_F(ZanvilCameraTest, AClickZoomsAndAHeldPressPans) {
  ASSERT_EQ(1, z().zoom);
  // Held for six frames and released: a click, one level in.
  host_.input.pan = true;
  host_.input.px = 0.9f;
  Run(6);
  host_.input.pan = false;
  host_.input.click = true;
  // Dropping the pan and raising the click in the same frame plays the release of the button.
  Run(1);
  host_.input.click = false;
  EXPECT_EQ(0, z().zoom);
  EXPECT_FLOAT_EQ(0.0f, z().panVelocity[0]);
  Run(20);
  EXPECT_NEAR(12.0f, z().distance.value(), 1e-3f);
  // From the nearest level a click wraps to the farthest around the same target.
  const cVector focus = z().focus;
  host_.input.click = true;
  Run(1);
  host_.input.click = false;
  EXPECT_EQ(2, z().zoom);
  Run(20);
  EXPECT_NEAR(44.0f, z().distance.value(), 1e-3f);
  EXPECT_FLOAT_EQ(focus.x, z().focus.x);
  // A seventh held frame makes it a pan: no zoom on release.
  host_.input.pan = true;
  Run(7);
  EXPECT_GT(z().panVelocity[0], 0.0f);
  host_.input.pan = false;
  host_.input.click = true;
  Run(1);
  EXPECT_EQ(2, z().zoom);
}

TEST_F(ZanvilCameraTest, TheLeftBoundHoldsTheViewAndDampsThePan) {
  host_.bounds = CameraMoveBounds{-30, 30, -20, 20};
  Run(2);
  host_.input.axes[1] = -1;  // push left
  // Eight seconds of pushing is enough to reach the bound; ten more frames must then leave the
  // focus in place.
  Run(200);
  const float x = z().focus.x;
  Run(10);
  EXPECT_NEAR(x, z().focus.x, 1e-3f);
  host_.input.axes[1] = 0;
  const float v = z().panVelocity[0];
  Run(1);
  // The first frame without input leaves 0.8 * 0.9 = 0.72 of the velocity.
  EXPECT_NEAR(v * 0.8f * 0.9f, z().panVelocity[0], 1e-4f);
}

TEST_F(ZanvilCameraTest, BoundsNarrowerThanTheViewCentreItWithoutBouncing) {
  // The yard of the demo: far narrower than the view at any zoom.
  host_.bounds = CameraMoveBounds{-20, 20, -2, 15};
  Run(20);
  const cVector settled = z().focus;
  // One extra frame is enough to expose a view that jumps between opposing bounds from frame to
  // frame.
  Run(1);
  EXPECT_NEAR(settled.x, z().focus.x, 1e-3f);
  EXPECT_NEAR(settled.y, z().focus.y, 1e-3f);
}

TEST_F(ZanvilCameraTest, BlockedViewsPullInAtOnceAndBackOutSlowly) {
  Run(5);
  const float full = z().distance.value();
  // Scenery behind the target stands in no view.
  host_.wall = true;
  host_.wallZ = -10;
  Run(1);
  EXPECT_NEAR(full, z().collision, 1e-3f);
  host_.wallZ = 10;
  // The wall now stands between the target and the camera, and a single frame has to bring the
  // camera in by more than ten units.
  Run(1);
  const float in = std::sqrt(std::pow(z().state.position.x - z().focus.x, 2.0f) +
                             std::pow(z().state.position.y - z().focus.y, 2.0f) +
                             std::pow(z().state.position.z - z().focus.z, 2.0f));
  EXPECT_LT(in, full - 10);
  host_.wall = false;
  Run(1);
  // The way back closes a tenth of the remaining gap per frame, so a gap of 20 would shrink to 18.
  // After 200 such frames practically nothing is left.
  EXPECT_NEAR(in + (full - in) * 0.1f, z().collision, 1e-3f);
  Run(200);
  EXPECT_NEAR(full, z().collision, 1e-3f);
}

TEST_F(ZanvilCameraTest, TheSimulationCameraReturnsTwoSecondsAfterTheLastInput) {
  host_.moving = true;
  host_.tracked = {{cVector{1, 2, 0, 0}, cVector{1, 0, 0, 0}}};
  z().playState |= ZanvilCamera::kPlayMode;
  Run(1);
  EXPECT_EQ(manager_.FindCamera("SimulationCamera"), manager_.current());
  // The player moves the camera: control comes back.
  host_.input.axes[0] = 1;
  Run(1);
  host_.input.axes[0] = 0;
  EXPECT_EQ(&z(), manager_.current());
  Run(49);  // 1.96 s
  EXPECT_EQ(&z(), manager_.current());
  // These bring the wait to 51 frames, or 2.04 seconds, so the checks fall on either side of the
  // two-second limit and not on it.
  Run(2);
  EXPECT_EQ(manager_.FindCamera("SimulationCamera"), manager_.current());
  // Stop hands back to the editing camera.
  z().playState |= ZanvilCamera::kPlayStopped;
  Run(1);
  EXPECT_EQ(&z(), manager_.current());
}

TEST_F(ZanvilCameraTest, APreviewWithoutPostPreviewFlagEndsOnTheFirstTarget) {
  const PreviewCameraRecord records[3] = {{5, 1, 20, 0, 0, 0.2f, 0.2f, false},
                                          {-5, 2, 20, 0, 0, 0.2f, 0.2f, false},
                                          {8, 3, 20, 0, 0, 0.2f, 0.2f, false}};
  z().SetupPreviewCameras(false, records, 3, 5, true);
  EXPECT_EQ(1, z().zoomAfterPreview);
  Run(1);
  EXPECT_STREQ("PreviewCamera0", manager_.current()->name());
  Run(60);
  EXPECT_EQ(0, z().bits & ZanvilCamera::kPreviewRunning);
  EXPECT_NE(0, z().bits & ZanvilCamera::kPreviewFinished);
  // The focus ends on the x and y of the first record, 5 and 1, and not on those of the last one
  // shown.
  EXPECT_FLOAT_EQ(5.0f, z().focus.x);
  EXPECT_FLOAT_EQ(1.0f, z().focus.y);
  EXPECT_EQ(&z(), manager_.current());
}

TEST_F(ZanvilCameraTest, TheLevelUnlockFlightArcsToItsGoalInFourSeconds) {
  Run(1);
  z().FocusPosition(cVector{40, 0, 0, 0});
  EXPECT_TRUE(z().IsFocusMoving());
  Run(50);  // 2 s: half-way along, at the top of the arc
  const float mid = z().unlock.state.position.z;
  // Makes 101 frames in all, 4.04 seconds, just past the end of the flight.
  Run(51);
  EXPECT_FALSE(z().IsFocusMoving());
  EXPECT_NEAR(40.0f, z().unlock.state.target.x, 1e-3f);
  EXPECT_NEAR(20.0f, z().unlock.state.position.z, 1e-3f);
  EXPECT_GT(mid, 20.0f);
  // Resetting after a flight moves the game camera's focus to where the flight ended.
  z().ResetFocus();
  EXPECT_NEAR(40.0f, z().focus.x, 1e-3f);
  // A second reset, with no flight under way, leaves the view where it is.
  z().focus = cVector{12, 7, 0, 0};
  z().ResetFocus();
  EXPECT_NEAR(12.0f, z().focus.x, 1e-3f);
  EXPECT_NEAR(7.0f, z().focus.y, 1e-3f);
}

// A reset asked for before any flight (a tutorial's, on a level where its
// flight found nothing to fly to) keeps the level's view: the unlock
// camera's never-set place is the origin.
TEST_F(ZanvilCameraTest, AResetWithoutAFlightKeepsTheView) {
  host_.bounds = CameraMoveBounds{-100, 100, -100, 100};
  z().focus = cVector{5, 3, 0, 0};
  Run(2);
  const cVector before = z().focus;
  // The view must sit well away from the origin, or a reset that jumped there would go unnoticed.
  ASSERT_GT(before.y, 1.0f);
  z().ResetFocus();
  Run(2);
  EXPECT_NEAR(before.x, z().focus.x, 1e-3f);
  EXPECT_NEAR(before.y, z().focus.y, 1e-3f);
}

}  // namespace
