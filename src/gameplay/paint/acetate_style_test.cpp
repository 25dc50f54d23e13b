#include "gameplay/paint/acetate_style.h"

#include <gtest/gtest.h>

#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/painter_manager.h"

namespace {

class Links : public AcetateLinks {
 public:
  void PointerPosition(float* x, float* y) override {
    *x = 500;
    *y = 300;
  }
  void Laid(uint16_t key, float, float) override { keys.push_back(key); }
  void Refused() override { ++refused; }
  std::vector<uint16_t> keys;
  int refused = 0;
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

}  // namespace
