/*
 * Checks the budget bar against a recording host, a loaded HUD movie and a real heap partition.
 * Category values go in through the bar's setters or through allocations in the partition; results
 * are read from the level, from the movie calls in the transcript and from the host's log. Each
 * test gets a fresh bar, host and memory map from the fixture, so registrations do not carry over.
 */
#include "gameplay/budget/budget_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/memory/memory_map.h"
#include "frontend/gfx/gfx_manager.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

using Lines = std::vector<std::string>;

// Logs actions in call order, so tests can compare the whole sequence. The queries HudMovie, HudUp
// and CurrentMode are left out of the log and answer from fields a test can change.
class RecordingHost : public BudgetBarHost {
 public:
  MovieSlot* HudMovie() override { return hud; }
  bool HudUp() override { return hudUp; }
  void SetDialogFlags(uint32_t bits) override { log.push_back("dialog flags " + std::to_string(bits)); }
  void PlayAudioEvent(int32_t event) override { log.push_back("audio " + std::to_string(event)); }
  bool RemoveHudTask() override {
    log.push_back("remove HUD task");
    return taskRemovable;
  }
  void CloseRadialMenu() override { log.push_back("close radial menu"); }
  const ToolStyle* CurrentMode() override { return mode; }
  void ShowDialog(const char* title, const char* body, const char* button, int32_t width, int32_t height,
                  bool modal, std::function<void()> onClose) override {
    log.push_back("dialog '" + std::string(title) + "' " + body + " " + button + " " + std::to_string(width) +
                  "x" + std::to_string(height) + (modal ? " modal" : ""));
    // Kept rather than run, so the test decides when the player closes the dialog.
    closed = std::move(onClose);
  }
  void StartHudFlow() override { log.push_back("start HUD flow"); }

  MovieSlot* hud = nullptr;
  bool hudUp = true;
  bool taskRemovable = true;
  const ToolStyle* mode = nullptr;
  std::function<void()> closed;
  Lines log;
};

class MemoryHost : public IMemoryMapHost {
 public:
  void* Alloc(uint32_t size, uint32_t) override {
    // The spare bytes cover the rounding below, which moves the address up to the next multiple of
    // 128 and so skips at most 127 bytes.
    blocks.push_back(std::make_unique<char[]>(size + 256));
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(blocks.back().get()) + 127) &
                                   ~uintptr_t{127});
  }
  // Nothing to do: the vector owns the memory and releases it with the host.
  void Free(void*, uint32_t) override {}
  void ReportError(const char* text) override { errors.push_back(text); }
  void ReportInfo(const char*) override {}
  std::vector<std::unique_ptr<char[]>> blocks;
  Lines errors;
};

class BudgetBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    host.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
    ASSERT_TRUE(host.hud && host.hud->IsLoaded());
    bar.SetHost(&host);
    // Drops what loading the movie recorded, so the first Invokes sees only the bar's calls.
    mk::ClearTranscript();

    MemoryMap::SetHost(&memoryHost);
    // The tree of group, container and partition is linked before the map is registered and
    // activated, because categories look their partition up by name in the current map.
    map.AddGroup(&group);
    group.AddContainer(&container);
    container.AddPartition(&texture);
    MemoryMap::Register(&map);
    MemoryMap::Activate("BudgetTestMap");
    ASSERT_TRUE(MemoryMap::SwitchInContainer("BudgetTestContainer"));
  }
  void TearDown() override {
    // Blocks still allocated go back to the partition while the map is registered.
    for (void* b : blocks) texture.Free(b);
    MemoryMap::Unregister(&map);
    MemoryMap::SetHost(nullptr);
    ScaleformGFxManager::ReleaseMovie(host.hud);
  }
  // Reading also clears, so each call returns only what was recorded since the last one.
  Lines Invokes() {
    Lines lines = mk::Transcript();
    mk::ClearTranscript();
    return lines;
  }
  // ASSERT_NE needs a function returning void, and a failure leaves only this helper, not the
  // calling test.
  void Allocate(int count, uint32_t size) {
    for (int i = 0; i < count; ++i) {
      void* b = texture.Allocate(size, "budget test", __LINE__);
      ASSERT_NE(b, nullptr);
      blocks.push_back(b);
    }
  }
  // Erasing shifts the later blocks down by one index, which callers that loop have to allow for.
  void FreeBlock(size_t index) {
    texture.Free(blocks[index]);
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(index));
  }

  RecordingHost host;
  BudgetBar bar;
  // Declared before the map and the partition, so it is destroyed after them and their memory
  // lasts as long as they do.
  MemoryHost memoryHost;
  MemoryMap map{"BudgetTestMap"};
  MemoryGroup group{"BudgetTestGroup", 0};
  MemoryContainer container{"BudgetTestContainer"};
  MemoryPartition texture{{"PartitionTexture", PartitionKind::Heap, 16, 100000}, false};
  std::vector<void*> blocks;
};

TEST_F(BudgetBarTest, ShownAboveFiftyHiddenBelowFortyAndKeptInBetween) {
  bar.Update();
  EXPECT_EQ(bar.Level(), 0);  // nothing registered
  EXPECT_TRUE(bar.HasRoom());

  // A limit of 100 makes the count equal to the percentage.
  const int32_t slots = bar.AddCountCategory("StickyTagsSlots", 100);
  struct Step {
    int32_t count;
    Lines invokes;
  };
  // Each step starts from the state the one before left, so the order matters: 45 is silent at
  // first but is sent after 60, when the bar is up. The limits themselves are tried too: 40 is not
  // below 40 and keeps the bar, and 50 is not above 50 and does not bring it up.
  const Step steps[] = {
      {45, {}},
      {55, {"HUD.gfx:_level0.BudgetBarShow()", "HUD.gfx:_level0.BudgetBarSet(55)"}},
      {60, {"HUD.gfx:_level0.BudgetBarSet(60)"}},
      {45, {"HUD.gfx:_level0.BudgetBarSet(45)"}},
      {40, {"HUD.gfx:_level0.BudgetBarSet(40)"}},
      {35, {"HUD.gfx:_level0.BudgetBarHide()"}},
      {50, {}},
      {51, {"HUD.gfx:_level0.BudgetBarShow()", "HUD.gfx:_level0.BudgetBarSet(51)"}},
  };
  for (const Step& s : steps) {
    bar.SetCount(slots, s.count);
    bar.Update();
    EXPECT_EQ(bar.Level(), s.count);
    EXPECT_EQ(Invokes(), s.invokes) << "count " << s.count;
  }

  // Without a HUD the bar forgets it was shown and shows itself again once
  // the HUD is back.
  MovieSlot* hud = host.hud;
  host.hud = nullptr;
  bar.Update();
  EXPECT_FALSE(bar.Shown());
  host.hud = hud;
  bar.Update();
  EXPECT_EQ(Invokes(), (Lines{"HUD.gfx:_level0.BudgetBarShow()", "HUD.gfx:_level0.BudgetBarSet(51)"}));
}

TEST_F(BudgetBarTest, CountsAreClampedToTheirLimitAndAFullCountLeavesNoRoom) {
  const int32_t tags = bar.AddCountCategory("StickyTagsSlots", 64);
  // 63 of 64 is 98.4 %, which becomes level 98.
  bar.SetCount(tags, 63);
  EXPECT_TRUE(bar.HasRoom());
  bar.SetCount(tags, 70);
  EXPECT_EQ(bar.Category(tags).value, 64);
  EXPECT_FALSE(bar.HasRoom());
  EXPECT_EQ(bar.Level(), 100);
  bar.SetCount(tags, -5);
  EXPECT_EQ(bar.Category(tags).value, 0);
  bar.SetCount(-1, 5);  // ignored
  // The first index past the array.
  bar.SetCount(BudgetBar::kCategories, 5);
  EXPECT_TRUE(bar.HasRoom());
}

TEST_F(BudgetBarTest, AFragmentedPartitionCountsAsFullUpToItsLargestBlock) {
  const int32_t size = static_cast<int32_t>(texture.size());
  const int32_t index = bar.AddPartitionCategory("Texture", 0, 100);
  EXPECT_EQ(bar.Category(index).limit, size);
  EXPECT_EQ(bar.Category(index).full, size);

  // One block in use: the largest free block is most of the partition, so
  // the free bytes count.
  Allocate(1, 10000);
  bar.UpdateAllPartitionUsage();
  EXPECT_EQ(bar.Category(index).value, size - static_cast<int32_t>(texture.free_bytes()));

  // Twenty blocks with every other one freed: about half is free, but in
  // pieces no larger than a tenth, so the bar counts it as nearly full.
  FreeBlock(0);
  Allocate(20, 4900);
  // Because FreeBlock erases as it goes, stepping the index by one skips a block each time: blocks
  // 0, 2, 4 and so on to 18 are freed and ten remain.
  for (size_t i = 0; i < blocks.size(); ++i) FreeBlock(i);
  const uint32_t largest = texture.GetLargestFreeBlock();
  ASSERT_GT(texture.free_bytes(), 40000u);
  ASSERT_LE(largest, texture.size() / 5);
  // The returned value is that of the last partition category, here the only one.
  EXPECT_EQ(bar.UpdateAllPartitionUsage(), size - static_cast<int32_t>(largest));
  bar.Update();
  // With the largest block at most a fifth of the size, at least four fifths count as used.
  EXPECT_GE(bar.Level(), 80);
}

TEST_F(BudgetBarTest, PartitionBaseAndFullPercentsScaleTheLevel) {
  struct Case {
    int32_t base, full;
    uint32_t used;
    int32_t level;
  };
  // 30 % and 50 %: 40 % in use is half way; 90 % is over full and shows 100.
  // Full equal to base: 0 % at or below the base, 100 % past it.
  const Case cases[] = {
      {30, 50, 40000, 50}, {30, 50, 20000, 0}, {0, 60, 90000, 100}, {50, 50, 40000, 0}, {50, 50, 60000, 100}};
  for (const Case& c : cases) {
    // Forgets the category of the previous case, so only the new one decides the level.
    bar.Reset();
    const int32_t index = bar.AddPartitionCategory("Texture", c.base, c.full);
    // Allocating exactly `used` bytes is not possible with block headers;
    // the category's value is what the level is computed from.
    Allocate(1, c.used);
    bar.UpdatePartitionUsage(index);
    const int32_t value = bar.Category(index).value;
    ASSERT_NEAR(value, static_cast<int32_t>(c.used), 256);
    // For 30 and 50 with 40000 used, 10000 of a range of 20000 gives 50. For 0 and 60 with 90000
    // used, the ratio is 150 % and is clamped to 100.
    bar.Update();
    EXPECT_NEAR(bar.Level(), c.level, 1) << c.base << " " << c.full << " " << c.used;
    // The next case has to start from an empty partition.
    FreeBlock(0);
  }
}

TEST_F(BudgetBarTest, AMissingPartitionIsReportedAndHoldsNothing) {
  const int32_t missing = bar.AddPartitionCategory("Nowhere", 0, 80);
  const int32_t tags = bar.AddCountCategory("StickyTagsSlots", 10);
  EXPECT_EQ(memoryHost.errors, Lines{"Couldn't find partition PartitionNowhere"});
  EXPECT_EQ(bar.Registered(), 2);
  bar.UpdateAllPartitionUsage();
  // The category's limit is 0 without a partition, so the 5 is clamped to 0.
  bar.SetCount(missing, 5);
  bar.SetCount(tags, 3);
  bar.Update();
  // 3 of 10 tags is 30 %, and the missing partition adds nothing to the maximum.
  EXPECT_EQ(bar.Level(), 30);
}

TEST_F(BudgetBarTest, TheThirtyThirdRegistrationReplacesTheFirst) {
  for (int32_t i = 0; i < BudgetBar::kCategories; ++i) {
    // The name's buffer is gone after this statement, which is fine because registration copies
    // it.
    EXPECT_EQ(bar.AddCountCategory(("Count" + std::to_string(i)).c_str(), 10), i);
  }
  // Gives entry 0 a value, so the check below shows that replacing it starts again from 0.
  bar.SetCount(0, 10);
  EXPECT_EQ(bar.AddCountCategory("ANameLongerThanNineteen", 1000), 0);
  EXPECT_EQ(bar.Registered(), BudgetBar::kCategories);
  // The name field holds 19 characters and the terminator, so "teen" is cut off.
  EXPECT_STREQ(bar.Category(0).name, "ANameLongerThanNine");
  EXPECT_EQ(bar.Category(0).value, 0);
  EXPECT_EQ(bar.Category(0).limit, 1000);
}

TEST_F(BudgetBarTest, ClearEmptiesTheCategoriesKeepsThemAndHidesTheBar) {
  const int32_t tags = bar.AddCountCategory("StickyTagsSlots", 10);
  const int32_t memory = bar.AddPartitionCategory("Texture", 0, 60);
  bar.SetCount(tags, 9);
  // 9 of 10 is 90 %, enough to show the bar.
  bar.Update();
  ASSERT_TRUE(bar.Shown());
  // Discards the show and set calls, leaving only what Clear sends.
  Invokes();
  bar.Clear();
  EXPECT_EQ(Invokes(), Lines{"HUD.gfx:_level0.BudgetBarHide()"});
  EXPECT_FALSE(bar.Shown());
  EXPECT_EQ(bar.Registered(), 2);
  EXPECT_EQ(bar.Category(memory).partition, &texture);
  EXPECT_EQ(bar.Category(tags).value, 0);
  bar.Update();
  EXPECT_EQ(bar.Level(), 0);
  bar.Clear();  // hidden already: the HUD hears nothing
  EXPECT_TRUE(Invokes().empty());
}

// Only GetKind matters to the message; the other overrides satisfy the interface.
struct KindMode : ToolStyle {
  explicit KindMode(Kind k) : kind(k) {}
  Kind GetKind() const override { return kind; }
  void Update(GameActionSet&) override {}
  const char* GetShortName() const override { return "kind"; }
  const char* GetStyleName() const override { return "KindStyle"; }
  Kind kind;
};

TEST_F(BudgetBarTest, TheFullMessageNamesWhatTheModeFills) {
  using K = ToolStyle::Kind;
  struct Case {
    K kind;
    const char* key;
  };
  // The last two kinds have no text of their own and fall to the generic one.
  const Case cases[] = {
      {K::kMagnet, "$GUI_GENERAL_BUDGETBAR_FULL_SCENE_PROPS"},
      {K::kObjectPlacement, "$GUI_GENERAL_BUDGETBAR_FULL_GAME_OBJECTS"},
      {K::kDecorate, "$GUI_GENERAL_BUDGETBAR_FULL_DECORATORS"},
      {K::kAcetate, "$GUI_GENERAL_BUDGETBAR_FULL_ACETATE"},
      {K::kStickyTag, "$GUI_GENERAL_BUDGETBAR_FULL_STICKERS"},
      {K::kReskin, "$GUI_GENERAL_BUDGETBAR_FULL_TEXTURE"},
      {K::kPaint, "$GUI_GENERAL_BUDGETBAR_FULL_GENERIC"},
      {K::kMusic, "$GUI_GENERAL_BUDGETBAR_FULL_GENERIC"},
  };
  for (const Case& c : cases) {
    KindMode mode(c.kind);
    EXPECT_STREQ(BudgetFullMessageKey(&mode), c.key);
  }
  EXPECT_STREQ(BudgetFullMessageKey(nullptr), "$GUI_GENERAL_BUDGETBAR_FULL_GENERIC");

  KindMode acetates(K::kAcetate);
  host.mode = &acetates;
  // The host reports its HUD as up by default, so the flags, the sound and the task removal come
  // before the dialog.
  bar.ShowFullMessage();
  EXPECT_EQ(host.log, (Lines{"dialog flags 4", "audio 62", "remove HUD task", "close radial menu",
                             "dialog '' $GUI_GENERAL_BUDGETBAR_FULL_ACETATE $GUI_OK 320x180 modal"}));
  // The HUD went away while the message was up: closing it brings the HUD
  // back.
  host.log.clear();
  host.hudUp = false;
  // The callback asks the host again at closing time, so the flag changed after the dialog opened
  // counts.
  host.closed();
  EXPECT_EQ(host.log, Lines{"start HUD flow"});
}

TEST_F(BudgetBarTest, TheFullMessageWaitsForTheHudTaskAndRestoresOnlyAHudThatWasUp) {
  host.taskRemovable = false;
  bar.ShowFullMessage();
  EXPECT_EQ(host.log, (Lines{"dialog flags 4", "audio 62", "remove HUD task"}));
  // The refused removal ended the call before any dialog was opened, so no callback was handed
  // over.
  EXPECT_FALSE(host.closed);

  host.log.clear();
  host.hudUp = false;
  // With no HUD up, the flags, the sound and the task removal are skipped; a null mode gives the
  // generic text.
  bar.ShowFullMessage();
  EXPECT_EQ(host.log, (Lines{"close radial menu",
                             "dialog '' $GUI_GENERAL_BUDGETBAR_FULL_GENERIC $GUI_OK 320x180 modal"}));
  host.log.clear();
  // The HUD is still down, but it was down when the dialog opened too, so closing does not start
  // it.
  host.closed();
  EXPECT_TRUE(host.log.empty());
}

}  // namespace
