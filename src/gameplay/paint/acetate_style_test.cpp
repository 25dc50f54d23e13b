#include "gameplay/paint/acetate_style.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/painter_manager.h"

namespace {

class Links : public AcetateLinks {
 public:
  void PointerPosition(float* x, float* y) override {
    *x = px;
    *y = py;
  }
  void Laid(uint16_t key, float, float) override { keys.push_back(key); }
  void Refused() override { ++refused; }
  void RequestContextMenu() override { ++contextMenus; }
  void SendContextMenu(const ContextItem* items, int32_t count) override {
    menu.assign(items, items + count);
  }
  void Thrown(uint16_t key, float vx, float vy) override { throws.push_back({static_cast<float>(key), vx, vy}); }
  float px = 500, py = 300;
  std::vector<uint16_t> keys;
  int refused = 0;
  int contextMenus = 0;
  std::vector<ContextItem> menu;
  std::vector<std::array<float, 3>> throws;
};

// Records the budget's full message.
class Host : public BudgetBarHost {
 public:
  void ShowDialog(const char*, const char* body, const char*, int32_t, int32_t, bool,
                  std::function<void()>) override {
    messages.push_back(body);
  }
  const ToolStyle* CurrentMode() override { return &AcetateStyle::Get(); }
  std::vector<std::string> messages;
};

class AcetateStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BudgetBar::Instance().SetHost(&host_);
    BudgetBar::Instance().Init();
    sheet_.Width = 40;
    sheet_.Height = 30;
    AcetateStyle& mode = AcetateStyle::Get();
    mode.SetLinks(&links_);
    mode.SetPainter(&painter_);
    mode.OnGameStart();
    mode.Enter();
    mode.chosen = &sheet_;
  }
  void TearDown() override {
    AcetateStyle& mode = AcetateStyle::Get();
    mode.Leave();
    mode.SetLinks(nullptr);
    mode.SetPainter(nullptr);
    painter_.acetates.Clear();
    BudgetBar::Instance().SetHost(nullptr);
  }
  void Step(bool down, bool changed) {
    GameActionSet set{};
    set.actions[kActionAccept] = {static_cast<uint8_t>(down), static_cast<uint8_t>(changed), 0};
    AcetateStyle::Get().Update(set);
  }
  void Click() {
    Step(true, true);
    Step(false, true);
  }
  // One update with the select button down (or just let go) and the
  // pointer moved by (dx, dy).
  void Select(bool down, bool changed, float dx = 0, float dy = 0) {
    links_.px += dx;
    links_.py += dy;
    GameActionSet set{};
    set.actions[kActionBack] = {static_cast<uint8_t>(down), static_cast<uint8_t>(changed), 0};
    AcetateStyle::Get().Update(set);
  }
  // Lays sheets at x = 500 and at `second`, lets go of the tool so that
  // the select button reaches the sheets, and lets the pointer rest.
  void LayTwo(float second) {
    Step(false, false);
    links_.px = 500;
    Click();
    links_.px = second;
    Click();
    Select(true, true);
    Select(false, true);
    for (int i = 0; i < 6; ++i) Step(false, false);
  }

  Links links_;
  Host host_;
  cPainterManager painter_;
  datamodel::AcetateDescriptor sheet_{};
};

// A hundred sheets fill the budget; the 101st is refused with the player's
// message and the ring keeps its oldest.
TEST_F(AcetateStyleTest, TheHundredAndFirstSheetIsRefused) {
  Step(false, false);
  for (int i = 0; i < AcetateStyle::kMaxAcetates; ++i) Click();
  ASSERT_EQ(100u, links_.keys.size());
  EXPECT_FLOAT_EQ(100.0f, painter_.acetates.At(0)->position[0]);  // 500 less the plane's centre
  EXPECT_FLOAT_EQ(75.0f, painter_.acetates.At(0)->position[1]);
  EXPECT_TRUE(host_.messages.empty());
  Click();
  EXPECT_EQ(1, links_.refused);
  EXPECT_EQ(100, painter_.acetates.Count());
  EXPECT_EQ(1, painter_.acetates.At(0)->key);
  ASSERT_EQ(1u, host_.messages.size());
  EXPECT_EQ("$GUI_GENERAL_BUDGETBAR_FULL_ACETATE", host_.messages[0]);
}

TEST_F(AcetateStyleTest, EnteringWithTheButtonHeldLaysNothingUntilReleased) {
  Step(true, true);
  Step(true, false);
  EXPECT_TRUE(links_.keys.empty());
  Step(false, true);
  Click();
  EXPECT_EQ(1u, links_.keys.size());
}

// Held past six updates, the select button drags the sheet under the
// pointer, brings it in front and throws it on release: a fast release at
// no more than 20, a slow one leaves it where it was dropped.
TEST_F(AcetateStyleTest, ALongPressDragsASheetToTheFrontAndThrowsIt) {
  struct Case {
    float step;
    float speed;  // expected length of the throw
  };
  for (const Case c : {Case{200.0f, 20.0f}, Case{1.0f, 0.0f}}) {
    SCOPED_TRACE(c.step);
    painter_.acetates.Clear();
    links_.throws.clear();
    links_.px = 500;
    AcetateStyle::Get().holding = 1;
    LayTwo(560);
    links_.px = 490;  // over the first sheet only
    const uint16_t first = painter_.acetates.At(0)->key;
    Select(true, true);
    for (int i = 1; i < 8; ++i) Select(true, false, c.step, 0);
    EXPECT_EQ(first, painter_.acetates.At(1)->key);  // in front now
    EXPECT_EQ(first, painter_.heldAcetate);
    Select(false, true, c.step, 0);
    ASSERT_EQ(1u, links_.throws.size());
    EXPECT_NEAR(c.speed, std::hypot(links_.throws[0][1], links_.throws[0][2]), 1e-4f);
    EXPECT_EQ(0.0f, links_.throws[0][2]);
    EXPECT_EQ(0, painter_.heldAcetate);
    EXPECT_EQ(0, links_.contextMenus);
  }
}

// A short click on a sheet asks for its context menu, whose items flip,
// reorder and delete it.
TEST_F(AcetateStyleTest, AClickOpensTheContextMenuOfTheSheet) {
  AcetateStyle& mode = AcetateStyle::Get();
  LayTwo(620);
  EXPECT_EQ(nullptr, painter_.acetatePreview.descriptor);  // nothing in hand
  links_.px = 500;
  Select(true, true);
  Select(true, false);
  Select(false, true);
  EXPECT_EQ(1, links_.contextMenus);
  const uint16_t first = painter_.acetates.At(0)->key;
  ASSERT_EQ(first, mode.selectedKey);
  ASSERT_TRUE(mode.OpenContextMenu());
  ASSERT_EQ(6u, links_.menu.size());
  EXPECT_STREQ("Push", links_.menu[5].identifier);
  mode.OnContextAction(2);
  EXPECT_EQ(1, painter_.acetates.Find(first)->flipped);
  mode.OnContextAction(6);  // pull forward
  EXPECT_EQ(first, painter_.acetates.At(1)->key);
  mode.OnContextAction(5);  // push back
  EXPECT_EQ(first, painter_.acetates.At(0)->key);
  mode.OnContextAction(4);
  EXPECT_EQ(1, painter_.acetates.Count());
  EXPECT_EQ(nullptr, painter_.acetates.Find(first));
  EXPECT_EQ(-1, mode.OnContextAction(2));  // nothing selected any more
}

// Turning buttons count from their second update; turning and scaling go
// to the tool's sheet while it is in hand, scales stay within 0.1 .. 2.5.
TEST_F(AcetateStyleTest, ButtonsTurnAndScaleTheSheetInHand) {
  AcetateStyle& mode = AcetateStyle::Get();
  for (int i = 0; i < 3; ++i) {
    GameActionSet set{};
    set.actions[kActionLeft] = {1, static_cast<uint8_t>(i == 0), 0};
    mode.Update(set);
  }
  EXPECT_NEAR(0.2f, mode.toolRotation, 1e-6f);
  for (int i = 0; i < 40; ++i) {
    GameActionSet set{};
    set.actions[kActionUp] = {1, static_cast<uint8_t>(i == 0), 0};
    mode.Update(set);
  }
  EXPECT_FLOAT_EQ(2.5f, mode.toolScale);
  // The sheet in hand hangs on the pointer as it will be laid.
  EXPECT_EQ(&sheet_, painter_.acetatePreview.descriptor);
  EXPECT_FLOAT_EQ(2.5f, painter_.acetatePreview.scale);
  EXPECT_FLOAT_EQ(100.0f, painter_.acetatePreview.position[0]);
  Step(false, false);
  Click();
  EXPECT_FLOAT_EQ(2.5f, painter_.acetates.At(0)->scale);
  EXPECT_NEAR(0.2f, painter_.acetates.At(0)->rotation, 1e-6f);
}

// With the budget full a chosen sheet may shrink but not grow; growing is
// refused with the player's message.
TEST_F(AcetateStyleTest, AFullBudgetLetsSheetsShrinkButNotGrow) {
  AcetateStyle& mode = AcetateStyle::Get();
  Step(false, false);
  for (int i = 0; i < AcetateStyle::kMaxAcetates; ++i) Click();
  ASSERT_EQ(100, painter_.acetates.Count());
  const uint16_t newest = painter_.acetates.At(99)->key;
  mode.selectedKey = newest;
  mode.contextOpen = 1;
  auto hold = [&mode](int32_t action) {
    for (int i = 0; i < 2; ++i) {
      GameActionSet set{};
      set.actions[action] = {1, static_cast<uint8_t>(i == 0), 0};
      mode.Update(set);
    }
  };
  hold(kActionUp);
  EXPECT_FLOAT_EQ(1.0f, painter_.acetates.Find(newest)->scale);
  ASSERT_EQ(1u, host_.messages.size());
  hold(kActionDown);
  EXPECT_FLOAT_EQ(0.9f, painter_.acetates.Find(newest)->scale);
}

}  // namespace
