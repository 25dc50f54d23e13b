/*
 * Checks the level table by itself, then drives the manager one update at a time against a fake
 * host and world. The tests change the fakes' fields between ticks to load or unload a puzzle,
 * switch the mode or move the puzzle flow, and read the outcome from the manager, the script's
 * done flag and the fakes' counters. Rig supplies the usual setup with one puzzle tutorial,
 * enabled and ready to start.
 */
#include "frontend/tutorials/tutorials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/name_hash.h"
#include "gameplay/tutorial/puzzle_tutorial.h"

namespace {

TEST(TutorialLevels, TableOfCases) {
  struct Case {
    int32_t index;
    const char* level;
    // Null means that no puzzle is loaded, which levels 0 and 2 require and level 1 rules out.
    const char* puzzle;
    int32_t mode;
    bool free;
    bool expected;
  } cases[] = {
      {0, "Home", nullptr, 0, false, true},
      {0, "home", "IntroPuzzle", 0, false, false},
      {1, "Anything", "IntroPuzzle", 0, false, true},
      {1, "Theme_Park", nullptr, 0, false, false},
      {2, "THEME_PARK", nullptr, 0, false, true},
      {2, "Theme_Park", "Theme_Park_Puzzle", 0, false, false},
      {3, "Theme_Park", "2_Rocket_Hoop_Shoot_(Object_Challenge)", 0, false, true},
      {3, "Space", "2_Rocket_Hoop_Shoot_(Object_Challenge)", 0, false, false},
      {11, "Space", "Puzzle3_PickupParty", 0, false, true},
      {16, "Transport", "(PickupParty)_2", 0, false, true},
      {17, "Free_Zanvil", nullptr, 0, true, true},
      {17, "Free_Zanvil", nullptr, 1, true, false},
      {18, "Home", nullptr, 0, true, false},
      {-1, "Home", nullptr, 0, true, false},
  };
  // userSlot keeps its default of 0, so the two rows for level 17 differ in the game mode alone.
  for (const Case& c : cases) {
    TutorialLevelState s;
    s.levelName = c.level;
    s.puzzleLoaded = c.puzzle != nullptr;
    s.puzzleHash = c.puzzle != nullptr ? StringHashUntil(c.puzzle, 0) : 0;
    s.gameMode = c.mode;
    s.freeCreationLevel = c.free;
    EXPECT_EQ(IsTutorialLevel(c.index, s), c.expected) << c.index << " " << c.level;
  }
}

// An empty puzzle name stands for no puzzle loaded. The mode field feeds GameMode but not
// LevelState, whose gameMode stays 0. The default level and puzzle fit level index 1 but not 2,
// since a loaded puzzle excludes the latter.
class FakeHost : public TutorialsHost {
 public:
  int32_t GameMode() override { return mode; }
  TutorialLevelState LevelState() override {
    TutorialLevelState s;
    // Points into the member string, so the state must be used before level changes.
    s.levelName = level.c_str();
    s.puzzleLoaded = !puzzle.empty();
    s.puzzleHash = StringHashUntil(puzzle.c_str(), 0);
    return s;
  }
  void ResetWorld() override { ++resets; }
  void CloseTutorialBox() override { ++closes; }
  void OnTutorialCompleted() override { ++completed; }
  int32_t mode = 0, resets = 0, closes = 0, completed = 0;
  std::string level = "Theme_Park", puzzle = "IntroPuzzle";
};

class FakeWorld : public TutorialWorld {
 public:
  bool IsEditMode() override { return edit; }
  int32_t PuzzleFlowState() override { return flow; }
  void ShowTutorialSideBoxMessage(const char* text, bool) override { shown.push_back(text); }
  bool edit = true;
  int32_t flow = 0;
  std::vector<std::string> shown;
};

class Named : public TutorialScript {
 public:
  explicit Named(const char* name, int32_t level) : mName(name), mLevel(level) {}
  const char* GetName() const override { return mName; }
  int32_t GetLevelIndex() const override { return mLevel; }

 private:
  const char* mName;
  int32_t mLevel;
};

struct Rig {
  // The script is added while the manager has no world yet, so it depends on Init to bind it
  // again. Enabling comes last because Init clears the flag.
  Rig() {
    manager.AddScript(&puzzle);
    manager.Init(&host, &world);
    manager.SetEnabled(true);
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // A fresh, empty action set each time: scripts advance here through the world's state, not
      // through player input.
      GameActionSet none{};
      manager.Update(none);
    }
  }
  FakeHost host;
  FakeWorld world;
  PuzzleTutorial puzzle;
  // Declared after the script, so the manager is destroyed before the object it points to.
  Tutorials manager;
};

TEST(Tutorials, StartsOnItsLevelFinishesOnceAndIsMarkedDone) {
  Rig r;
  r.Tick();
  ASSERT_EQ(r.manager.GetCurrent(), &r.puzzle);
  EXPECT_EQ(r.host.resets, 1);  // a puzzle is loaded: the world starts clean
  EXPECT_EQ(r.world.shown, std::vector<std::string>{"$GUI_TUTORIAL_PRESS_PLAY_AND_STOP_MESSAGE"});
  // Straight to the flow's results: 5, 6, 7, then the script ends.
  r.world.flow = PuzzleTutorial::kFlowSolving;
  r.Tick();
  r.world.flow = PuzzleTutorial::kFlowResults;
  r.Tick(2);
  EXPECT_EQ(r.manager.GetCurrent(), nullptr);
  EXPECT_TRUE(r.puzzle.Done());
  EXPECT_EQ(r.host.completed, 1);
  // The puzzle tutorial holds bit 1 of the mask, hence the value 2.
  EXPECT_EQ(r.manager.TutorialFlagBits(), 2u);
  r.Tick(3);  // done: never again by itself
  EXPECT_EQ(r.manager.GetCurrent(), nullptr);
  EXPECT_FALSE(r.manager.HasPendingTutorial());
  // Clears the done flag and starts the script at once, without waiting for a tick.
  EXPECT_TRUE(r.manager.RestartForLevel(true));  // the radial menu's reset
  EXPECT_EQ(r.manager.GetCurrent(), &r.puzzle);
  EXPECT_FALSE(r.puzzle.Done());
}

TEST(Tutorials, BlockingModesDisabledAndLeavingTheLevel) {
  Rig r;
  // The help prompts update whatever the mode, also with no tutorial on.
  struct Prompts : HelpPromptHost {
    float Now() override { return 400.0f; }
    bool InvokeHud(const char* method, const char*) override {
      shows += std::string(method) == "_root.HelpPromptShow" ? 1 : 0;
      return true;
    }
    int shows = 0;
  } prompts;
  // The second Init swaps in the prompt host and clears the enabled flag, so it has to be set
  // again.
  r.manager.Init(&r.host, &r.world, &prompts);
  r.manager.SetEnabled(true);
  for (int32_t mode : {1, 2, 3, 4, 5, 6}) {
    r.host.mode = mode;
    r.Tick();
    EXPECT_EQ(r.manager.GetCurrent(), nullptr) << mode;
  }
  // Six blocked ticks still reach the help prompts, which run before the mode check; with the
  // clock fixed, one show is expected.
  EXPECT_EQ(prompts.shows, 1);
  r.host.mode = 0;
  r.manager.SetEnabled(false);
  r.Tick();
  EXPECT_EQ(r.manager.GetCurrent(), nullptr);
  r.manager.SetEnabled(true);
  r.Tick(2);
  ASSERT_EQ(r.manager.GetCurrent(), &r.puzzle);
  // The puzzle unloads: abandoned, not done, and back at step 0 next time.
  r.host.puzzle.clear();
  // Without the puzzle the script no longer fits its level, so the manager closes the box and
  // drops it without setting the done flag.
  r.Tick();
  EXPECT_EQ(r.manager.GetCurrent(), nullptr);
  EXPECT_FALSE(r.puzzle.Done());
  EXPECT_EQ(r.host.closes, 1);
  r.host.puzzle = "IntroPuzzle";
  r.Tick();
  // Already 1 rather than 0, because the tick that restarts the script also runs its first update.
  EXPECT_EQ(r.puzzle.CurrentStep(), 1);
}

TEST(Tutorials, MaskRoundTripKeepsBitsOfOtherScripts) {
  Rig r;
  Named park("ThemePark1", 2), bogus("NoSuchScript", 0);
  EXPECT_TRUE(r.manager.AddScript(&park));
  EXPECT_FALSE(r.manager.AddScript(&park));
  EXPECT_FALSE(r.manager.AddScript(&bogus));
  // Together 0x8004000a: bit 1 for the puzzle tutorial, bit 3 for ThemePark1, and bits 18 and 31,
  // which no script added here claims.
  r.manager.ApplyTutorialFlagBits(0x40008u | 0x2u | 0x80000000u);
  EXPECT_TRUE(r.puzzle.Done());
  EXPECT_TRUE(park.Done());
  // FreeZanvil's bit has no script here but survives the next save; bits
  // above the nineteen do not.
  EXPECT_EQ(r.manager.TutorialFlagBits(), 0x4000au);
  // With the puzzle gone the level fits ThemePark1, so its done flag is what keeps it from
  // starting.
  r.host.puzzle.clear();
  r.Tick();
  EXPECT_EQ(r.manager.GetCurrent(), nullptr);  // ThemePark1 done too
}

}  // namespace
