/*
 * Drives the puzzle screens, and the flow that chains them, without a real movie player or game.
 * FakeHost supplies fixed figures and records requests, the moviekit transcript shows what the
 * screens sent, and CallFunction plays the part of the movie by firing its events. Time moves only
 * through gNow, which RunFor advances while it updates the tasks. The fixture installs all of this
 * before a test and takes it down afterwards, so a test only has to release the screens it
 * created.
 */
#include "frontend/puzzle/puzzle_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "frontend/puzzle/puzzle_flow.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"

namespace mk = platform::moviekit;

namespace {

// The fake clock in milliseconds. SetUp hands Now to TimeManager, so timed steps depend on the
// test and not on the machine.
uint32_t gNow = 0;
uint32_t Now() { return gNow; }

class FakeHost : public PuzzleScreenHost {
 public:
  // With the 6 from GetPuzzleSparks, the 5 placed pickups make the start screen's total 11.
  int32_t CountPlacedObjectsOfType(const PuzzleFacts&, int32_t which) override { return which == 0 ? 5 : 2; }
  int32_t CountCompleted(const char*, int32_t n) override {
    // Keeps the n that was asked for. It stays 0 when the screen never calls this, which is how
    // the pickup case is told apart.
    askedN = n;
    return 1;
  }
  int32_t GetPuzzleSparks(const char*) override { return 6; }
  int32_t TotalSparks() override { return total; }
  // The closing 0 stands for an empty table entry; it is never above a total here and so is passed
  // over.
  std::vector<int32_t> LevelLoaderThresholds() override { return {5, 20, 0}; }
  // Ignores the count on purpose of the interface's limit, so that the cut made by the screen
  // itself can be seen.
  std::vector<UnlockImage> UnlockedItems(int32_t) override { return items; }
  int32_t CountUnsolvedPuzzles() override { return unsolved; }
  // Taking the value clears it, as the interface demands; otherwise the same unlock would be
  // reported at every call.
  int32_t TakePendingUnlock() override {
    const int32_t p = pending;
    pending = 0;
    return p;
  }
  void StartPuzzleDirect(const char* name) override { started.push_back(name); }
  void StopPlay() override { ++stops; }
  void RefreshHubAfterPuzzle(const char* name) override { hub.push_back(std::string("refresh ") + name); }
  void MarkNextHubPuzzle() override { hub.push_back("mark next"); }
  int32_t askedN = 0, total = 12, unsolved = 0, pending = 0, stops = 0;
  std::vector<UnlockImage> items;
  std::vector<std::string> started;
  std::vector<std::string> hub;  // what the flow asked of the level-select hub
};

int gCalls = 0;
// Serves as a delegate that counts its calls, so a test can tell one callback from two.
void Count(void*) { ++gCalls; }

// The last transcript line of a method, "" when none.
std::string LastCall(const std::string& method) {
  // The ":" before and "(" after make the whole method name match, so "_root.Unlock" does not find
  // a longer name that begins the same way.
  std::string found;
  for (const std::string& line : mk::Transcript())
    if (line.find(":" + method + "(") != std::string::npos) found = line;
  return found;
}

int32_t View(FeScreen* screen) { return screen->GetMovieSlot()->slot; }

class PuzzleScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    TimeManager::SetMsSource(&Now);
    gNow = 1000;
    gCalls = 0;
    strings.Start();
    tasks.Start();
    SetPuzzleScreenHost(&host);
  }
  void TearDown() override {
    SetPuzzleScreenHost(nullptr);
    // One more update lets the handler drop tasks that were marked finished when their screen was
    // released.
    tasks.UpdateTasks();
    strings.Stop();
    TimeManager::SetMsSource(nullptr);
  }
  void RunFor(uint32_t ms) {
    // Updates first and then steps by 100 ms. RunFor(2100) from 1000 updates at 1000 up to 3000,
    // 21 times, and leaves the clock at 3100.
    for (uint32_t end = gNow + ms; gNow < end; gNow += 100) tasks.UpdateTasks();
  }
  // Sets at most one kind flag; 0 sets none and so gives Tallyrama. The limit of 10 with
  // boundaries 4 and 2 leads to the targets 6 and 8.
  static PuzzleFacts Puzzle(int32_t kind) {
    PuzzleFacts p;
    p.name = "P";
    p.isPickupPuzzle = kind == 2;
    p.isContraptionPuzzle = kind == 1;
    p.hasSolutionKit = kind == 3;
    p.sparksForVictory = 3;
    p.puzzleObjectLimit = 10;
    p.par2SparkBoundary = 4;
    p.par3SparkBoundary = 2;
    p.mabbin2SparkBoundary = 500;
    p.mabbin3SparkBoundary = 900;
    return p;
  }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
  FakeHost host;
};

TEST_F(PuzzleScreensTest, StartScreenCountsSparksByKindAndStartsThePuzzleOnce) {
  struct Case {
    int32_t kind;
    int32_t askedN;
    const char16_t* collected;                                                      // total - missing, total
  } cases[] = {{2, 0, u"$GUI_PUZZLE_START_RATIO_SPARKS_COMPLETED\u20289\u202811"},  // pickups: 2 missing
               {3, 3, u"$GUI_PUZZLE_START_RATIO_SPARKS_COMPLETED\u202810\u202811"},
               {0, 6, u"$GUI_PUZZLE_START_RATIO_SPARKS_COMPLETED\u202810\u202811"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Reset for each case, because the pickup row expects 0 to prove that CountCompleted was not
    // asked.
    host.askedN = 0;
    host.started.clear();
    gCalls = 0;
    FePuzzleStart* screen = FePuzzleStart::Create({&Count, nullptr}, {}, Puzzle(c.kind));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(host.askedN, c.askedN);
    EXPECT_EQ(std::u16string(StringManager::FindDynamicString("GUI_PUZZLE_START_COLLECTED")), c.collected);
    // Three presses arrive before the outro ends. Only the first may count, so the result stays 1
    // and the puzzle starts once.
    mk::CallFunction(View(screen), "Event_mOK", {});
    mk::CallFunction(View(screen), "Event_mOK", {});
    mk::CallFunction(View(screen), "Event_mCancel", {});
    EXPECT_EQ(screen->Result(), 1);
    mk::CallFunction(View(screen), "Event_OnOutroEnd", {});
    EXPECT_EQ(host.started, std::vector<std::string>{"P"});
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(StringManager::FindDynamicString("GUI_PUZZLE_START_COLLECTED"), nullptr);
    ReleaseScreenObject(screen);
  }
  // Every screen was released inside the loop, so a count above 0 would mean that one kept its
  // focus request.
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
}

TEST_F(PuzzleScreensTest, InfoPopupTargetsAndPromptNeedsAFreshPress) {
  // Static, so that the lambda can read it without a capture; only a lambda without captures
  // converts to the plain function pointer ShowPrompt takes.
  static bool down = true;
  FePuzzleInfoPopup* popup = FePuzzleInfoPopup::Create({&Count, nullptr}, Puzzle(1));
  EXPECT_NE(LastCall("_root.SetTargetObjects").find("(0, 6, 8)"), std::string::npos)
      << LastCall("_root.SetTargetObjects");
  FePuzzleInfoPopup::ShowPrompt(popup, [] { return down; });
  tasks.UpdateTasks();  // held since before the prompt: not a press
  EXPECT_TRUE(popup->PromptRunning());
  down = false;
  tasks.UpdateTasks();
  down = true;
  tasks.UpdateTasks();
  EXPECT_FALSE(popup->PromptRunning());
  EXPECT_NE(LastCall("_level0.PlayOutro"), "");
  mk::CallFunction(View(popup), "Event_OnOutroEnd", {});
  EXPECT_EQ(gCalls, 1);
  // A popup released while its prompt waits ends the prompt without an outro.
  FePuzzleInfoPopup::ShowPrompt(popup, [] { return false; });
  // Destroying the popup only marks its task as finished. The handler removes it during an update,
  // so the count is checked after one.
  ReleaseScreenObject(popup);
  tasks.UpdateTasks();
  EXPECT_EQ(tasks.TaskCount(), 0);
}

TEST_F(PuzzleScreensTest, ResultsThresholdsShowWhatThisRunReachedAndWhatWasThereBefore) {
  PuzzleResultRecord r;
  r.hasPuzzle = true;
  r.puzzle = Puzzle(0);
  // A run value of 3 reaches the first two tiers. With 2 of 6 sparks missing the player already
  // had 4, which covers the same two but not the third.
  r.runValue = 3;
  r.sparksMissing = 2;
  r.scoreFigure = 750;
  FePuzzleResults* screen = FePuzzleResults::Create({}, r);
  EXPECT_EQ(screen->GetMovieSlot()->file, "FePuzzleResults.gfx");
  EXPECT_NE(LastCall("_root.SetThreshold1").find("(2, L\"500\", 2, 2, 1)"), std::string::npos)
      << LastCall("_root.SetThreshold1");
  EXPECT_NE(LastCall("_root.SetThreshold2").find("(3, L\"900\", 3, 0, 0)"), std::string::npos);
  // The 100 comes from the base class, as FakeHost does not override FirstTallyramaTarget.
  EXPECT_NE(LastCall("_root.SetCompletion").find("(1, L\"100\", 1, 1, 1)"), std::string::npos);
  // No new sparks: nothing listed, "Unlock" 0.
  EXPECT_NE(LastCall("_root.AddUnlockImages").find("([])"), std::string::npos)
      << LastCall("_root.AddUnlockImages");
  EXPECT_NE(LastCall("_root.Unlock").find("(0)"), std::string::npos);
  ReleaseScreenObject(screen);
}

TEST_F(PuzzleScreensTest, UnlockImagesAreCutAtTheNewSparkCount) {
  // Three items against two new sparks: the third must be dropped. The captions cover both forms,
  // a key that gains a "$" and a bracketed one that does not.
  host.items = {{"a", "GUI_PR_UNLOCK_GAME_OBJECT"}, {"b", "[CREATURE_ICON]"}, {"c", "GUI_PR_UNLOCK_PAINT"}};
  PuzzleResultRecord r;
  r.hasPuzzle = true;
  r.puzzle = Puzzle(3);
  r.sparksRecorded = 2;
  r.sparksMissing = 3;
  FePuzzleResults* screen = FePuzzleResults::Create({}, r);
  EXPECT_EQ(screen->GetMovieSlot()->file, "FePuzzleResultsPO.gfx");
  // All 3 sparks were missing before the run and 2 were recorded, hence 3 in all, 0 before and 2
  // now.
  EXPECT_NE(LastCall("_root.SetTotalNumSparks").find("(3, 0, 2)"), std::string::npos);
  const std::string images = LastCall("_root.AddUnlockImages");
  EXPECT_NE(images.find("[\"Thumb:a\", 0, \"$GUI_PR_UNLOCK_GAME_OBJECT\"]"), std::string::npos) << images;
  EXPECT_NE(images.find("[\"Thumb:b\", 1, \"[CREATURE_ICON]\"]"), std::string::npos) << images;
  EXPECT_EQ(images.find("Thumb:c"), std::string::npos);
  EXPECT_NE(LastCall("_root.Unlock").find("(2)"), std::string::npos);
  ReleaseScreenObject(screen);
}

// The cases cover a total below the first threshold (5 - 3 = 2), one between two (20 - 12 = 8),
// one exactly on the last (610 - 20 = 590, none ahead), and the home exception, which clears the
// sparks but leaves ahead true.
TEST_F(PuzzleScreensTest, SparksToUnlockTakeTheFirstThresholdAbove) {
  struct Case {
    int32_t total;
    bool home;
    int32_t sparks;
    bool ahead;
  } cases[] = {{3, false, 2, true}, {12, false, 8, true}, {20, false, 590, false}, {12, true, 0, true}};
  for (const Case& c : cases) {
    const SparksToUnlock s = ComputeSparksToUnlock(c.total, {5, 20, 0}, c.home);
    EXPECT_EQ(s.sparks, c.sparks) << c.total;
    EXPECT_EQ(s.ahead, c.ahead) << c.total;
  }
}

// Genius message, results, challenge unlocked (its puzzle marked on the
// hub), level unlocked, summary;
// "back to the puzzle" stops play and ends the flow.
TEST_F(PuzzleScreensTest, ResultsFlowRunsThroughItsScreensToTheSummary) {
  // One unsolved puzzle and one pending unlock make the flow pass through both unlock screens
  // between the results and the summary.
  host.unsolved = 1;
  host.pending = 1;
  FePuzzleFlow flow;
  PuzzleResultRecord r;
  r.hasPuzzle = true;
  r.hasSolutionKit = true;
  r.puzzle = Puzzle(3);
  r.sparksMissing = 3;
  r.sparksRecorded = 3;
  flow.ShowPuzzleResultsFlow({&Count, nullptr}, "$GUI_GENIUS", r);
  EXPECT_EQ(flow.State(), FePuzzleFlow::kGenius);
  RunFor(2100);
  ASSERT_EQ(flow.State(), FePuzzleFlow::kResults);
  mk::CallFunction(View(flow.Screen()), "Event_OnOutroEnd", {});
  ASSERT_EQ(flow.State(), FePuzzleFlow::kUnlock);
  EXPECT_EQ(flow.Screen()->GetMovieSlot()->file, "FePuzzleUnlockMsg.gfx");
  // The hub's cog takes the new sparks and the next challenge shows on it.
  EXPECT_EQ(host.hub, (std::vector<std::string>{"refresh " + r.puzzle.name, "mark next"}));
  // The puzzles still to solve come in words, not as a bare figure.
  const char16_t* count = StringManager::FindDynamicString("FeMessageCount");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(std::u16string(count), u"$GUI_CHALLENGE_UNSOLVED_COUNT\u2028" "1");
  RunFor(3100);
  EXPECT_EQ(flow.Screen()->GetMovieSlot()->file, "FeLevelUnlock.gfx");
  RunFor(3100);
  ASSERT_EQ(flow.State(), FePuzzleFlow::kSummary);
  // The fake total is 12 and the next threshold 20, which leaves 8.
  EXPECT_NE(LastCall("_root.SetSparksToUnlock").find("(8, true)"), std::string::npos);
  mk::CallFunction(View(flow.Screen()), "Event_BackToPuzzle", {});
  EXPECT_EQ(flow.State(), FePuzzleFlow::kIdle);
  EXPECT_EQ(flow.SummaryChoice(), FePuzzleResultsSummary::kBackToPuzzle);
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(gCalls, 1);
  // With the flow idle, no screen may still hold focus and no task may still be waiting.
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
  EXPECT_EQ(tasks.TaskCount(), 0);
}

}  // namespace
