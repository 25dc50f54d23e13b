/*
 * Tests the step tables, the shared stepping logic of the scripts and the puzzle tutorial. A fake
 * world stands in for the game: the tests set its fields to act as the player, call Update, and
 * then check the current step or the log of shown boxes. Plain table scripts exercise the base
 * class alone, while the last two tests drive `PuzzleTutorial` with its own Update. One Update
 * call stands for one frame, so the order of field changes and calls is part of each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameplay/tutorial/puzzle_tutorial.h"
#include "gameplay/tutorial/tutorial_script.h"
#include "gameplay/tutorial/tutorial_steps.h"

namespace {

// Answers the step conditions from public fields and logs each non-modal box as one string, so a
// test can compare what was shown and in which order. Modal messages go to `lastModal` and
// `modalY` instead and leave the log alone.
class FakeWorld : public TutorialWorld {
 public:
  // The check for negative modes keeps a script without a guide mode (-1) from matching the
  // initial `currentMode` of -1.
  bool IsGuideModeActive(int32_t mode) override { return mode >= 0 && mode == currentMode; }
  int32_t RadialMenuState() override { return radial; }
  bool PuzzleLoaded() override { return puzzle; }
  int32_t PuzzleScreenState() override { return screen; }
  bool TutorialTextsHidden() override { return hidden; }
  // The prompt shows as a "p" after the height: "sub 60p text" with it, "sub 60 text" without.
  void ShowSubtitleBoxMessage(const char* text, int32_t y, bool prompt) override {
    log.push_back("sub " + std::to_string(y) + (prompt ? "p " : " ") + text);
  }
  void ShowTutorialSideBoxMessage(const char* text, bool prompt) override {
    log.push_back(std::string("side ") + (prompt ? "p " : "") + text);
  }
  void SetModalMessagePosition(int32_t y) override { modalY = y; }
  // True means the message is still running, so setting `closed` plays the player dismissing it.
  bool OfferTutorialMessage(const char* text) override {
    lastModal = text;
    return !closed;
  }
  bool IsEditMode() override { return edit; }
  bool PlacementHasPreview() override { return preview; }
  uint32_t CountPlacedObjects() override { return placed; }
  int32_t PuzzleFlowState() override { return flow; }

  int32_t currentMode = -1, radial = 0, screen = 0, modalY = 0, flow = 0;
  bool puzzle = false, hidden = false, closed = false, edit = true, preview = false;
  uint32_t placed = 0;
  std::string lastModal;
  std::vector<std::string> log;
};

// A script with nothing but a name, which selects the table, so Update is the base version. It
// keeps the pointer it is given; the tests pass literals, which outlive it.
class TableScript : public TutorialScript {
 public:
  explicit TableScript(const char* name) : mName(name) {}
  const char* GetName() const override { return mName; }

 private:
  const char* mName;
};

// Pins the registry order, because saved masks depend on it, along with the table lengths and a
// sample of rows.
TEST(TutorialTables, RegistryOrderCountsAndGoldenRows) {
  const char* names[kTutorialScriptCount] = {"Chains",     "Puzzle",     "PreThemepark", "ThemePark1", "ThemePark2",
                                             "ThemePark3", "ThemePark4", "ThemePark5",   "ThemePark7", "ThemePark8",
                                             "ThemePark9", "ThemePark10", "Space3",      "FutureWorld1", "Pirate1",
                                             "Pirate2",    "Pirate5",    "Transport2",   "FreeZanvil"};
  // Lengths in the same order as `names`; adding or dropping a step means changing the number here
  // too.
  const uint32_t counts[kTutorialScriptCount] = {29, 8, 3, 10, 4, 12, 10, 9, 7, 9, 9, 9, 12, 4, 4, 4, 4, 4, 5};
  for (int i = 0; i < kTutorialScriptCount; ++i) {
    EXPECT_STREQ(TutorialTables()[i].name, names[i]);
    EXPECT_EQ(TutorialTables()[i].count, counts[i]) << names[i];
    EXPECT_EQ(TutorialRegistryIndex(names[i]), i);
    // Every script starts with a silent step and every fallback stays inside.
    EXPECT_STREQ(TutorialTables()[i].steps[0].text, "") << names[i];
    // A fallback outside the table would be refused by `GoToStep`, leaving the script on the step
    // whose condition failed.
    for (uint32_t s = 0; s < counts[i]; ++s) {
      EXPECT_GE(TutorialTables()[i].steps[s].fallback, 0);
      EXPECT_LT(static_cast<uint32_t>(TutorialTables()[i].steps[s].fallback), counts[i]);
    }
  }
  // A longer name that merely begins with a known one must not match.
  EXPECT_EQ(FindTutorialTable("Puzzle2"), nullptr);
  EXPECT_EQ(FindTutorialTable(nullptr), nullptr);

  // The expected members of one row, in the argument order of the table helper: text, kind,
  // conditions, fallback.
  struct Row {
    const char* script;
    int row;
    const char* text;
    int32_t kind;
    uint32_t conditions;
    int32_t fallback;
  } rows[] = {
      {"Chains", 6, "$GUI_SHOW_PAINT_THE_BRUSH_MESSAGE", 7, 1, 4},
      {"Chains", 8, "$GUI_FIRST_LINK_COMPLETE_MESSAGE", 10, 0, 0},
      {"Chains", 14, "$GUI_SHOW_SELECT_ROTATE_MESSAGE", 7, 3, 9},
      {"Chains", 18, "$GUI_TUTORIAL_CLOSE_OBJECTMENU", 7, 0, 18},
      {"Chains", 25, "$GUI_SHOW_USED_THE_DECORATOR_MESSAGE", 7, 1, 22},
      {"Puzzle", 3, "$GUI_TUTORIAL_PLACE_RAMP_MESSAGE", 7, 0, 0},
      {"ThemePark1", 8, "$PressStopAndModify", 0, 0, 0},
      {"ThemePark3", 3, "$Tutorial_03_Theme_Rocket_01", 7, 0, 0},
      {"ThemePark3", 9, "$Tutorial_03_Theme_Rocket_01", 7, 0, 0},
      {"ThemePark9", 6, "$Tutorial_09_Theme_Challenge_06", 7, 0, 0},
      {"Space3", 5, "$Tutorial_03_Space_Challenge_04", 9, 0, 0},
      {"FreeZanvil", 3, "$TUTORIAL_FREEZANVIL_3", 4, 0, 3},
      {"Transport2", 2, "$Tutorial_PickUpParty", 9, 0, 0},
  };
  for (const Row& r : rows) {
    const TutorialStep& s = FindTutorialTable(r.script)->steps[r.row];
    EXPECT_STREQ(s.text, r.text) << r.script << " " << r.row;
    EXPECT_EQ(s.kind, r.kind) << r.script << " " << r.row;
    EXPECT_EQ(s.conditions, r.conditions) << r.script << " " << r.row;
    EXPECT_EQ(s.fallback, r.fallback) << r.script << " " << r.row;
  }
}

// Enters five steps but expects three log entries, since the modal step and the silent one show no
// box on entry.
TEST(TutorialScript, StepKindsChooseTheBox) {
  FakeWorld world;
  TableScript chains("Chains"), puzzle("Puzzle"), park("ThemePark1");
  for (TutorialScript* s : {&chains, &puzzle, &park}) {
    s->Bind(&world);
    s->Reset(true);
  }
  chains.GoToStep(1);   // kind 4
  puzzle.GoToStep(2);   // kind 7
  park.GoToStep(3);     // kind 0
  chains.GoToStep(8);   // modal: nothing shown on entry
  chains.GoToStep(20);  // no text
  EXPECT_EQ(world.log, (std::vector<std::string>{"sub 60p $GUI_INTRO_MESSAGE1", "side $GUI_TUTORIAL_SELECT_RAMP_MESSAGE",
                                                 "sub 60 $Tutorial_00_Theme"}));
}

// The Puzzle table has eight rows, so 7 is the last valid index and 8 the first refused one.
TEST(TutorialScript, GoToStepRefusesIndicesOutsideTheTable) {
  FakeWorld world;
  TableScript puzzle("Puzzle");
  puzzle.Bind(&world);
  puzzle.Reset(true);
  ASSERT_TRUE(puzzle.GoToStep(7));
  EXPECT_FALSE(puzzle.GoToStep(8));
  EXPECT_FALSE(puzzle.GoToStep(-1));
  EXPECT_EQ(puzzle.CurrentStep(), 7);
  puzzle.NextStep();  // past the last row: stays
  EXPECT_EQ(puzzle.CurrentStep(), 7);
  // Step 7 is silent and the refused jumps show nothing, so no box may have appeared.
  EXPECT_TRUE(world.log.empty());
}

// Covers each condition bit the Chains rows use, first met and then failing, and a row that falls
// back to itself.
TEST(TutorialScript, FailedConditionsFallBackAndSelfFallbackStays) {
  FakeWorld world;
  TableScript chains("Chains");
  chains.Bind(&world);
  chains.Reset(true);
  // The number is arbitrary; the steps only need it to equal the world's `currentMode`.
  chains.SetGuideMode(5);
  GameActionSet none{};

  // Rows 11-19 need the guide's mode; leaving it returns to step 9.
  world.currentMode = 5;
  chains.GoToStep(12);
  chains.Update(none);
  EXPECT_EQ(chains.CurrentStep(), 12);
  world.currentMode = 0;
  chains.Update(none);
  EXPECT_EQ(chains.CurrentStep(), 9);

  // Rows 14-17 also need the context menu open.
  world.currentMode = 5;
  world.radial = 1;
  chains.GoToStep(15);
  chains.Update(none);
  EXPECT_EQ(chains.CurrentStep(), 15);
  world.radial = 0;
  chains.Update(none);
  EXPECT_EQ(chains.CurrentStep(), 9);

  // A row that names itself never moves back.
  TableScript free("FreeZanvil");
  free.Bind(&world);
  free.Reset(true);
  free.GoToStep(2);
  world.log.clear();
  free.Update(none);
  free.Update(none);
  EXPECT_EQ(free.CurrentStep(), 2);
}

// The message is offered on Update, not on entry, and the step holds until the world reports it
// closed. The second half checks that a hidden box returns with its text.
TEST(TutorialScript, ModalStepAdvancesOnceClosedAndHidingRestoresTheText) {
  FakeWorld world;
  TableScript chains("Chains");
  chains.Bind(&world);
  chains.Reset(true);
  GameActionSet none{};
  chains.GoToStep(8);
  chains.Update(none);
  EXPECT_EQ(world.modalY, 60);
  EXPECT_EQ(world.lastModal, "$GUI_FIRST_LINK_COMPLETE_MESSAGE");
  EXPECT_EQ(chains.CurrentStep(), 8);
  world.closed = true;
  chains.Update(none);
  EXPECT_EQ(chains.CurrentStep(), 9);

  chains.GoToStep(1);
  // Drops the entry logged by `GoToStep`, so the one expected below can only come from the text
  // being shown again.
  world.log.clear();
  world.hidden = true;
  chains.Update(none);
  world.hidden = false;
  chains.Update(none);
  EXPECT_EQ(world.log, std::vector<std::string>{"sub 60p $GUI_INTRO_MESSAGE1"});
}

// ThemePark1 is position 3 (0x8) and FreeZanvil position 18 (0x40000), together 0x40008. Chains is
// not done and leaves bit 0 clear; the unknown name sets nothing although it is done.
TEST(TutorialScript, CompletionMaskFollowsTheRegistry) {
  TableScript park("ThemePark1"), free("FreeZanvil"), chains("Chains"), odd("NotAScript");
  park.SetDone(true);
  free.SetDone(true);
  odd.SetDone(true);
  TutorialScript* all[] = {&chains, &park, &free, &odd};
  EXPECT_EQ(TutorialFlagBitsOf(all, 4), 0x40008u);
}

// Plays the whole tutorial in order, with an extra Update at several points to show that a step
// does not advance early.
TEST(PuzzleTutorial, WalksPlayPlaceDeleteAndTheFlow) {
  FakeWorld world;
  PuzzleTutorial t;
  t.Bind(&world);
  t.Reset(true);
  GameActionSet none{}, accept{};
  accept.actions[kActionAccept].changed = 1;

  EXPECT_TRUE(t.Update(none));
  EXPECT_EQ(t.CurrentStep(), 1);
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 1);  // not played yet
  // Playing alone is not enough: the step ends after a switch to play and back to edit.
  world.edit = false;
  t.Update(none);
  world.edit = true;
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 2);
  // The preview has to appear and then go away again before the step counts as done.
  world.preview = true;
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 2);
  world.preview = false;
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 3);
  t.Update(accept);  // nothing placed yet
  EXPECT_EQ(t.CurrentStep(), 3);
  world.placed = 1;
  t.Update(accept);
  EXPECT_EQ(t.CurrentStep(), 4);
  world.placed = 2;  // a second object raises the mark, no advance
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 4);
  // Dropping from the raised mark of 2 to 1 counts as the deletion, even though an object is still
  // placed.
  world.placed = 1;
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 5);
  world.flow = PuzzleTutorial::kFlowSolving;
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 6);
  world.flow = PuzzleTutorial::kFlowResults;
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 7);
  // On the last step Update answers false, which means the script has finished.
  EXPECT_FALSE(t.Update(none));
  // Steps 6 and 7 have no text, so the last box logged is that of step 5.
  EXPECT_EQ(world.log.back(), "side $GUI_TUTORIAL_TRY_PUZZLE_MESSAGE");
}

// The player starts solving while the script is still at step 1, skipping the steps in between.
TEST(PuzzleTutorial, SolvingEarlyJumpsToTheFlowSteps) {
  FakeWorld world;
  PuzzleTutorial t;
  t.Bind(&world);
  t.Reset(true);
  GameActionSet none{};
  t.Update(none);
  world.flow = PuzzleTutorial::kFlowSolving;
  t.Update(none);
  EXPECT_EQ(t.CurrentStep(), 6);  // jumped to 5, which sees the state at once
}

}  // namespace
