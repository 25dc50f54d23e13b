#include "gameplay/paint/sticky_tag_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/paint_testutil.h"
#include "paint/manager/sticky_tags.h"

namespace {

// A wall at z = 1 facing the camera at z = 2, 100 interface units to a
// world unit, its origin at the stage's centre.
class Wall : public PaintManager::StickyTagSurfaces {
 public:
  bool PointerRay(float x, float y, cVector* origin, cVector* direction) override {
    *origin = cVector{(x - 400) / 100, (225 - y) / 100, 2, 0};
    *direction = cVector{0, 0, -1, 0};
    return true;
  }
  bool NearestHit(const cVector& o, const cVector&, cVector* point, cVector* normal, uint32_t* owner) override {
    *point = cVector{o.x, o.y, 1, 0};
    *normal = cVector{0, 0, 1, 0};
    *owner = 3;
    return true;
  }
  void Triangles(uint32_t, const cMatrix& frame, const float half[3], std::vector<cVector>* out) override {
    if (std::fabs(frame.m[3][2] - 1) <= half[2] + 1e-4f)
      out->insert(out->end(), {{-50, -50, 1, 0}, {50, -50, 1, 0}, {0, 50, 1, 0}});
  }
};

class Links : public StickyTagLinks {
 public:
  bool WorldToScreen(const float p[3], float* x, float* y) override {
    *x = 400 + p[0] * 100;
    *y = 225 - p[1] * 100;
    return true;
  }
  void PointerPosition(float* x, float* y) override {
    *x = px;
    *y = py;
  }
  void Sprayed(const float*) override { ++stuck; }
  void Moved(const float*) override { ++moved; }
  void Refused() override { ++refused; }
  void RequestContextMenu() override { ++contextMenus; }
  void SendContextMenu(const ContextItem*, int32_t count) override { menuItems = count; }
  int stuck = 0, refused = 0, moved = 0, contextMenus = 0, menuItems = 0;
  float px = 400, py = 225;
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
    PaintManager::SetStickyTagSurfaces(&wall_);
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
    PaintManager::SetStickyTagSurfaces(nullptr);
  }
  void Step(bool down, bool changed) {
    GameActionSet set{};
    set.actions[kActionAccept] = {static_cast<uint8_t>(down), static_cast<uint8_t>(changed), 0};
    StickyTagStyle::Get().Update(set);
  }
  void Press(int32_t action, bool down, bool changed, float dx = 0) {
    links_.px += dx;
    GameActionSet set{};
    set.actions[action] = {static_cast<uint8_t>(down), static_cast<uint8_t>(changed), 0};
    StickyTagStyle::Get().Update(set);
  }

  Wall wall_;
  Links links_;
  Host host_;
  std::unique_ptr<PaintManager::StickyTagTable> table_;
  datamodel::StickyTagDescriptor tag_{};
};

TEST_F(StickyTagStyleTest, TheSixtyFifthTagIsRefusedAndAHeldButtonWaits) {
  Step(true, true);  // held on entry: nothing
  EXPECT_EQ(0, links_.stuck);
  Step(false, true);
  Step(true, true);  // picks a tag up: it hangs on the pointer
  Step(false, true);
  EXPECT_EQ(0, links_.stuck);
  EXPECT_EQ(1, StickyTagStyle::Get().holding);
  for (int i = 0; i < StickyTagStyle::kMaxTags; ++i) {
    Step(true, true);
    Step(false, true);
  }
  EXPECT_EQ(64, PaintManager::CountStickyTags(*table_));
  EXPECT_FLOAT_EQ(1.02f, table_->records[0].position.z);  // lifted off the surface
  EXPECT_EQ(0, StickyTagStyle::Get().holding);           // the budget is full
  EXPECT_TRUE(host_.messages.empty());
  Step(true, true);
  EXPECT_EQ(1, links_.refused);
  ASSERT_EQ(1u, host_.messages.size());
  EXPECT_EQ("$GUI_GENERAL_BUDGETBAR_FULL_STICKERS", host_.messages[0]);
}

// A click of at most six updates on a tag selects it and asks for its
// context menu (whose Flip mirrors it), a second click deselects it; a
// longer press moves it over the surface; the delete button takes the tag
// under the pointer away.
TEST_F(StickyTagStyleTest, TagsAreSelectedMovedAndDeleted) {
  tag_.Width = tag_.Height = 1;
  StickyTagStyle& mode = StickyTagStyle::Get();
  Step(false, false);
  for (int i = 0; i < 2; ++i) {
    Step(true, true);
    Step(false, true);
  }
  ASSERT_EQ(1, PaintManager::CountStickyTags(*table_));
  Press(kActionBack, true, true);
  Press(kActionBack, false, true);
  EXPECT_EQ(0, mode.selected);
  EXPECT_EQ(1, links_.contextMenus);
  EXPECT_EQ(0, table_->highlighted);  // the clicked tag pulses
  ASSERT_TRUE(mode.OpenContextMenu());
  EXPECT_EQ(4, links_.menuItems);
  // The menu's Flip mirrors the selected tag, not the one the tool holds.
  EXPECT_EQ(0, mode.OnContextAction(2));
  EXPECT_EQ(1, table_->records[0].flipped);
  EXPECT_EQ(0, table_->editFlipped);
  Press(kActionBack, true, true);
  Press(kActionBack, false, true);
  EXPECT_EQ(-1, mode.selected);
  EXPECT_EQ(1, links_.contextMenus);
  Press(kActionBack, true, true);
  for (int i = 0; i < 7; ++i) Press(kActionBack, true, false, 20);
  Press(kActionBack, false, true);
  EXPECT_EQ(1, links_.moved);
  EXPECT_EQ(-1, table_->highlighted);
  EXPECT_EQ(1, links_.contextMenus);
  ASSERT_EQ(1, PaintManager::CountStickyTags(*table_));
  const int32_t at = table_->head;
  EXPECT_NEAR(1.4f, table_->records[at].position.x, 1e-4f);
  Press(StickyTagStyle::kActionDelete, true, true, -100);  // off the tag
  EXPECT_EQ(1, PaintManager::CountStickyTags(*table_));
  Press(StickyTagStyle::kActionDelete, true, true, 100);
  EXPECT_EQ(0, PaintManager::CountStickyTags(*table_));
}

// A turning button wins over a scaling one in the same update; scales
// stay within 0.5 .. 2, and the tool's turn and scale go to the next tag.
TEST_F(StickyTagStyleTest, TurningWinsOverScalingAndScalesStayInRange) {
  StickyTagStyle& mode = StickyTagStyle::Get();
  GameActionSet both{};
  both.actions[kActionLeft] = {1, 0, 0};
  both.actions[kActionUp] = {1, 0, 0};
  for (int i = 0; i < 3; ++i) mode.Update(both);
  EXPECT_NEAR(-0.15f, mode.toolRotation, 1e-6f);
  EXPECT_FLOAT_EQ(1.0f, mode.toolScale);
  for (int i = 0; i < 30; ++i) Press(kActionUp, true, i == 0);
  EXPECT_FLOAT_EQ(2.0f, mode.toolScale);
  for (int i = 0; i < 60; ++i) Press(kActionDown, true, i == 0);
  EXPECT_FLOAT_EQ(0.5f, mode.toolScale);
  Step(false, false);
  Step(true, true);
  Step(false, true);
  Step(true, true);
  ASSERT_EQ(0, table_->head);
  EXPECT_FLOAT_EQ(0.5f, table_->records[0].scale);
  EXPECT_NEAR(-0.15f, table_->records[0].rotation, 1e-6f);
}

// The chosen tag's resources are held while the mode is current: a tag
// taken off the level leaves its descriptor loaded for the one in hand, and
// leaving the mode lets go of it.
TEST_F(StickyTagStyleTest, TheChosenTagStaysLoadedWhileTheModeIsCurrent) {
  datamodel::AddContentDataTypes();
  datamodel::BindDataTypes();
  paint_testkit::Descriptor<datamodel::StickyTagDescriptor> green;
  ASSERT_NE(nullptr, green.Bind("StickyTagDescriptor", "GreenTag")->type);
  StickyTagStyle& mode = StickyTagStyle::Get();
  const int32_t& held = green.record().NumberOfInstancesActive;
  mode.Leave();
  mode.chosen = &green.record();
  EXPECT_EQ(0, held);
  mode.Enter();
  EXPECT_EQ(1, held);
  mode.Enter();  // entered again: still one
  EXPECT_EQ(1, held);
  const int32_t at =
      PaintManager::AddStickyTag(*table_, &green.record(), cVector{0, 0, 1, 0}, cVector{0, 0, 1, 0}, 0, 1, 0, 0, 0);
  EXPECT_EQ(2, held);
  PaintManager::RemoveStickyTag(*table_, at);
  EXPECT_EQ(1, held);
  mode.SelectByIndex(5);  // no such tag: the chosen one stays
  EXPECT_EQ(1, held);
  mode.Leave();
  EXPECT_EQ(0, held);
  mode.chosen = &tag_;
  mode.Enter();
}

// The home level's larger memory budgets follow its name in any case, and
// no other level's.
TEST(PaintFamilyStyleTest, TheHomeLevelIsKnownWithoutCase) {
  const struct {
    const char* layout;
    bool home;
  } cases[] = {{"Home", true}, {"HOME", true}, {"home", true},  {"Homestead", false},
               {"Hom", false}, {"", false},    {nullptr, false}};
  for (const auto& c : cases)
    EXPECT_EQ(PaintFamilyStyle::IsHomeLayout(c.layout), c.home) << (c.layout ? c.layout : "(none)");
}

}  // namespace
