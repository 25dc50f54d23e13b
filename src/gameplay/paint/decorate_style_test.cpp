/*
 * Drives the decorate mode through its public Update with hand-made button states and checks what
 * reaches the links, the budget dialog and the painter's stamps. The links stand in for the world:
 * they choose where each ray lands and record sounds, effects and refusals. The mode and the
 * budget bar are single shared objects, so the fixture resets them before each test and detaches
 * its own objects afterwards. Most steps depend on the mode having first seen the button up twice.
 */
#include "gameplay/paint/decorate_style.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/painter_manager.h"

namespace {

// Every ray meets a level floor, each at a new place.
class Links : public DecorateLinks {
 public:
  bool SurfaceUnder(float, float, float point[3], float normal[3], uint32_t* owner) override {
    // In fixed mode each ray lands on the origin, or misses if hitsSomething is off, so the erase
    // test knows the exact hit point.
    if (fixed) {
      point[0] = point[1] = point[2] = 0;
      normal[0] = normal[2] = 0;
      normal[1] = 1;
      return hitsSomething;
    }
    // Walks a grid 40 wide with a spacing of 1: ray 85 lands at x 5, z 2. That is wider than the
    // brush's Proximity of 0.5, so no stamp is turned down for standing too close.
    point[0] = static_cast<float>(hits % 40);
    point[1] = 0;
    point[2] = static_cast<float>(hits / 40);
    ++hits;
    normal[0] = 0;
    normal[1] = facing;
    normal[2] = 0;
    *owner = 9;
    return true;
  }
  void Sprayed(const float*) override { ++sprayed; }
  void Refused() override { ++refused; }
  void Erased(int32_t count) override { erased += count; }
  void PlayAudioEvent(int32_t event) override { events.push_back(event); }
  // Handles count up from 1, which lets a test tell ring slots apart and avoids 0, the value for
  // no effect.
  uint32_t RequestEffect(const char*) override { return ++requested; }
  void StartEffect(uint32_t handle, const float*) override { started.push_back(handle); }
  void StopEffect(uint32_t handle) override { stopped.push_back(handle); }
  void ReleaseEffect(uint32_t) override { ++released; }
  int hits = 0, sprayed = 0, refused = 0, erased = 0;
  float facing = 1.0f;
  bool fixed = false, hitsSomething = true;
  std::vector<int32_t> events;
  uint32_t requested = 0;
  int released = 0;
  std::vector<uint32_t> started, stopped;
};

class Host : public BudgetBarHost {
 public:
  void ShowDialog(const char*, const char* body, const char*, int32_t, int32_t, bool,
                  std::function<void()>) override {
    messages.push_back(body);
  }
  const ToolStyle* CurrentMode() override { return &DecorateStyle::Get(); }
  std::vector<std::string> messages;
};

class DecorateStyleTest : public ::testing::Test {
 protected:
  // The order matters: OnGameStart clears the chosen brush, so brush_ is set after it, and before
  // Enter, which would otherwise look for the first loaded brush.
  void SetUp() override {
    BudgetBar::Instance().SetHost(&host_);
    BudgetBar::Instance().Init();
    painter_ = std::make_unique<cPainterManager>();
    brush_.Proximity = 0.5f;
    DecorateStyle& mode = DecorateStyle::Get();
    mode.SetLinks(&links_);
    mode.SetPainter(painter_.get());
    mode.OnGameStart();
    mode.chosen = &brush_;
    mode.Enter();
  }
  // Leave comes first because it still calls the links and the painter. The mode outlives the
  // fixture, so both pointers are cleared before the objects go away.
  void TearDown() override {
    DecorateStyle& mode = DecorateStyle::Get();
    mode.Leave();
    mode.SetLinks(nullptr);
    mode.SetPainter(nullptr);
    painter_.reset();
    BudgetBar::Instance().SetHost(nullptr);
  }
  // One update with just the place button set: (true, true) is a fresh press, (true, false) a
  // button still held, (false, true) a release.
  void Step(bool down, bool changed) {
    GameActionSet set{};
    set.actions[kActionAccept] = {static_cast<uint8_t>(down), static_cast<uint8_t>(changed), 0};
    DecorateStyle::Get().Update(set);
  }

  Links links_;
  Host host_;
  std::unique_ptr<cPainterManager> painter_;
  datamodel::SpriteBrushDescriptor brush_{};
};

// Entered with the button held, the mode sprays only after it has seen the
// button up twice; then one stamp an update, on upward faces only.
TEST_F(DecorateStyleTest, SprayingWaitsForTheButtonToBeSeenUpTwice) {
  Step(true, true);
  Step(true, false);
  // This is the first update that sees the button up, so the press after it still sprays nothing.
  Step(false, true);
  Step(true, true);
  EXPECT_EQ(0, links_.sprayed);
  Step(false, true);
  Step(false, false);
  Step(true, true);
  Step(true, false);
  EXPECT_EQ(2, links_.sprayed);
  // Below the limit of 0.2 for the normal's y, so the ray hits but no stamp is placed.
  links_.facing = 0.1f;  // a steep face
  Step(true, false);
  EXPECT_EQ(2, links_.sprayed);
}

TEST_F(DecorateStyleTest, TheThousandAndFirstStampIsRefused) {
  Step(false, false);
  Step(false, false);
  Step(true, true);
  // The press above placed the first stamp; these 999 held updates bring the count to 1000.
  for (int i = 1; i < DecorateStyle::kMaxStamps; ++i) Step(true, false);
  EXPECT_EQ(1000, painter_->stamps.Count());
  EXPECT_TRUE(host_.messages.empty());
  Step(true, false);  // held: no more stamps, no message
  Step(false, true);
  Step(true, true);   // a fresh press is told
  EXPECT_EQ(1000, painter_->stamps.Count());
  EXPECT_EQ(1, links_.refused);
  ASSERT_EQ(1u, host_.messages.size());
  EXPECT_EQ("$GUI_GENERAL_BUDGETBAR_FULL_DECORATORS", host_.messages[0]);
}

// The erase buttons remove every stamp within 0.75 of where the ray hits,
// whatever its brush; a ray that meets nothing changes nothing and is not
// heard.
TEST_F(DecorateStyleTest, ErasingRemovesTheStampsNearTheHit) {
  datamodel::SpriteBrushDescriptor other{};
  PaintManager::SpriteStamp near, beside, far;
  near.descriptor = &brush_;
  beside.descriptor = &other;
  // Half a unit on each axis is about 0.87 in a straight line, yet this stamp is expected to go,
  // so the 0.75 is not compared with the full 3D distance.
  beside.position[0] = beside.position[1] = beside.position[2] = 0.5f;
  far.descriptor = &brush_;
  far.position[0] = 0.75f;  // on the edge: not strictly within
  // The small proximity of 0.1 lets near and far, which share a brush, stand 0.75 apart.
  for (const auto& s : {near, beside, far}) ASSERT_EQ(1, painter_->stamps.Add(0.1f, s));
  links_.fixed = true;
  links_.hitsSomething = false;
  // Erasing needs the same arming as spraying, hence two updates with the button up.
  Step(false, false);
  Step(false, false);
  GameActionSet erase{};
  erase.actions[DecorateStyle::kActionErase] = {1, 1, 0};
  DecorateStyle::Get().Update(erase);
  EXPECT_EQ(3, painter_->stamps.Count());
  EXPECT_TRUE(links_.events.empty());
  links_.hitsSomething = true;
  // Not a fresh press: erasing works on every update the button is down.
  erase.actions[DecorateStyle::kActionErase] = {1, 0, 0};
  DecorateStyle::Get().Update(erase);
  EXPECT_EQ(1, painter_->stamps.Count());
  EXPECT_EQ(2, links_.erased);
  EXPECT_EQ(std::vector<int32_t>{59}, links_.events);
}

// Each stamp starts a burst from a ring of sixteen effects; the
// seventeenth takes the oldest over, stopping it first.
TEST_F(DecorateStyleTest, TheSeventeenthBurstReusesTheOldestEffect) {
  DecorateStyle& mode = DecorateStyle::Get();
  mode.PrepareEffects("EL_Daisy_Burst");
  // Sixteen in total also shows that Enter asked for no effects for brush_.
  EXPECT_EQ(16u, links_.requested);
  Step(false, false);
  Step(false, false);
  Step(true, true);
  // The links keep the default clock, which stays at 0, so no burst grows old enough for
  // RunEffects to stop it. The one stop recorded below must come from the ring being reused.
  for (int i = 1; i < 17; ++i) Step(true, false);
  ASSERT_EQ(17, links_.sprayed);
  ASSERT_EQ(17u, links_.started.size());
  // The seventeenth start wraps round to slot 0, which holds handle 1.
  EXPECT_EQ(1u, links_.started[16]);
  EXPECT_EQ(std::vector<uint32_t>{1}, links_.stopped);
  mode.PrepareEffects("");
  EXPECT_EQ(16, links_.released);
  EXPECT_FALSE(mode.effectsReady);
}

}  // namespace
