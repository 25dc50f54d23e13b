#include "gameplay/cursor/result_popup.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/time/time_manager.h"
#include "frontend/puzzle/puzzle_screens.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

uint32_t gNow = 0;
uint32_t Now() { return gNow; }
int gDone = 0, gOther = 0;
void Done(void*) { ++gDone; }
void Other(void*) { ++gOther; }

constexpr uint32_t kKnownPuzzle = 0x5eed;
bool Lookup(uint32_t hash, PuzzleFacts* out) {
  if (hash != kKnownPuzzle) return false;
  out->name = "Theme_Park_Puzzle";
  out->descriptionKey = "PUZZLE_DESCRIPTION";
  return true;
}

class ResultPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The demo's own movies: what the pop-ups call must be in their contracts.
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/../../../data/demo/movies");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    TimeManager::SetMsSource(&Now);
    gNow = 1000;
    gDone = gOther = 0;
    strings.Start();
    tasks.Start();
    ResultPopup::SetPuzzleLookup(&Lookup);
  }
  void TearDown() override {
    ResultPopup::SetPuzzleLookup(nullptr);
    tasks.UpdateTasks();
    strings.Stop();
    TimeManager::SetMsSource(nullptr);
  }
  void RunFor(uint32_t ms) {
    for (uint32_t end = gNow + ms; gNow < end; gNow += 100) tasks.UpdateTasks();
  }
  static ResultPopupParameters Parameters(uint32_t puzzle) {
    ResultPopupParameters p;
    p.puzzleHash = puzzle;
    p.words[5] = 77;
    return p;
  }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
};

// The notice is up with the holder's state 3 until it times out; then the
// screen and its movie are gone and the completion runs once.
TEST_F(ResultPopupTest, MessageClosesByItselfAndCompletesOnce) {
  ResultPopup holder;
  ResultPopup::ShowMessage(&holder, {&Done, nullptr}, "$GUI_GENIUS", Parameters(9));
  ASSERT_NE(holder.Screen(), nullptr);
  ASSERT_TRUE(holder.Screen()->HasMovie());
  EXPECT_EQ(holder.Screen()->GetMovieSlot()->file, "FeGeniusMsg.gfx");
  EXPECT_EQ(holder.State(), ResultPopup::kUp);
  EXPECT_EQ(holder.Parameters().words[5], 77u);
  holder.Second()();  // the message's second delegate does nothing
  RunFor(1900);
  EXPECT_EQ(gDone, 0);
  RunFor(300);
  EXPECT_EQ(gDone, 1);
  EXPECT_EQ(holder.State(), 0);
  EXPECT_EQ(holder.Screen(), nullptr);
  EXPECT_FALSE(ScaleformGFxManager::IsMovieLoaded("FeGeniusMsg.gfx"));
  RunFor(3000);
  EXPECT_EQ(gDone, 1);
}

// The solution screen closes through OK and through Cancel alike; a puzzle
// the look-up does not know shows nothing and completes at once.
TEST_F(ResultPopupTest, SolutionClosesOnEitherButtonAndAnUnknownPuzzleCompletesAtOnce) {
  for (const char* button : {"Event_mOK", "Event_mCancel"}) {
    gDone = 0;
    ResultPopup holder;
    ResultPopup::ShowSolution({&Other, nullptr}, Parameters(kKnownPuzzle), &holder, {&Done, nullptr});
    ASSERT_NE(holder.Screen(), nullptr) << button;
    ASSERT_TRUE(holder.Screen()->HasMovie());
    EXPECT_EQ(holder.Screen()->GetMovieSlot()->file, "FePuzzleSolution.gfx");
    EXPECT_EQ(holder.State(), ResultPopup::kUp);
    mk::CallFunction(holder.Screen()->GetMovieSlot()->slot, button, {});
    EXPECT_EQ(gDone, 1) << button;
    EXPECT_EQ(holder.State(), 0);
    EXPECT_EQ(holder.Screen(), nullptr);
    EXPECT_FALSE(ScaleformGFxManager::IsMovieLoaded("FePuzzleSolution.gfx"));
  }
  EXPECT_EQ(gOther, 0);

  gDone = 0;
  ResultPopup holder;
  ResultPopup::ShowSolution({&Other, nullptr}, Parameters(1), &holder, {&Done, nullptr});
  EXPECT_EQ(holder.Screen(), nullptr);
  EXPECT_EQ(holder.State(), 0);
  EXPECT_EQ(gDone, 1);
}

// A second pop-up replaces the first, whose owner is not told it closed; a
// holder that goes takes its pop-up with it.
TEST_F(ResultPopupTest, ANewPopupReplacesTheOldOne) {
  {
    ResultPopup holder;
    ResultPopup::ShowMessage(&holder, {&Other, nullptr}, "$GUI_GENIUS", Parameters(0));
    ResultPopup::ShowSolution({}, Parameters(kKnownPuzzle), &holder, {&Done, nullptr});
    EXPECT_FALSE(ScaleformGFxManager::IsMovieLoaded("FeGeniusMsg.gfx"));
    EXPECT_TRUE(ScaleformGFxManager::IsMovieLoaded("FePuzzleSolution.gfx"));
    RunFor(3000);  // the replaced notice's time-out is gone with it
    EXPECT_EQ(gOther, 0);
    EXPECT_EQ(holder.State(), ResultPopup::kUp);
  }
  EXPECT_FALSE(ScaleformGFxManager::IsMovieLoaded("FePuzzleSolution.gfx"));
  EXPECT_EQ(gDone, 0);
}

}  // namespace
