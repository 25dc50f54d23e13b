#include "gameplay/paint/sticky_tag_style.h"

#include <gtest/gtest.h>

#include <memory>

#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/sticky_tags.h"

namespace {

class Links : public DecorateLinks {
 public:
  bool SurfaceUnder(float, float, float point[3], float normal[3], uint32_t* owner) override {
    point[0] = point[1] = 0;
    point[2] = 1;
    normal[0] = normal[1] = 0;
    normal[2] = 1;
    *owner = 3;
    return true;
  }
  void Sprayed(const float*) override { ++stuck; }
  void Refused() override { ++refused; }
  int stuck = 0, refused = 0;
};

class Host : public BudgetBarHost {
 public:
  void ShowDialog(const char*, const char* body, const char*, int32_t, int32_t, bool,
                  std::function<void()>) override {
    messages.push_back(body);
  }
  const ToolStyle* CurrentMode() override { return &StickyTagStyle::Get(); }
  std::vector<std::string> messages;
};

class StickyTagStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BudgetBar::Instance().SetHost(&host_);
    BudgetBar::Instance().Init();
    table_ = std::make_unique<PaintManager::StickyTagTable>();
    StickyTagStyle& mode = StickyTagStyle::Get();
    mode.SetLinks(&links_);
    mode.SetTable(table_.get());
    mode.OnGameStart();
    mode.chosen = &tag_;
    mode.Enter();
  }
  void TearDown() override {
    StickyTagStyle& mode = StickyTagStyle::Get();
    mode.Leave();
    mode.SetLinks(nullptr);
    mode.SetTable(nullptr);
    PaintManager::ClearStickyTags(*table_);
    BudgetBar::Instance().SetHost(nullptr);
  }
  void Step(bool down, bool changed) {
    GameActionSet set{};
    set.actions[kActionAccept] = {static_cast<uint8_t>(down), static_cast<uint8_t>(changed), 0};
    StickyTagStyle::Get().Update(set);
  }

  Links links_;
  Host host_;
  std::unique_ptr<PaintManager::StickyTagTable> table_;
  datamodel::StickyTagDescriptor tag_{};
};

TEST_F(StickyTagStyleTest, TheSixtyFifthTagIsRefusedAndAHeldButtonWaits) {
  Step(true, true);  // held on entry: nothing
  EXPECT_EQ(0, links_.stuck);
  Step(false, true);
  for (int i = 0; i < StickyTagStyle::kMaxTags; ++i) {
    Step(true, true);
    Step(false, true);
  }
  EXPECT_EQ(64, PaintManager::CountStickyTags(*table_));
  EXPECT_FLOAT_EQ(1.02f, table_->records[0].position.z);  // lifted off the surface
  EXPECT_TRUE(host_.messages.empty());
  Step(true, true);
  EXPECT_EQ(1, links_.refused);
  ASSERT_EQ(1u, host_.messages.size());
  EXPECT_EQ("$GUI_GENERAL_BUDGETBAR_FULL_STICKERS", host_.messages[0]);
}

}  // namespace
