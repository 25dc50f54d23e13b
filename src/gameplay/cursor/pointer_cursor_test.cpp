#include "gameplay/cursor/pointer_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/input/pointer/pointer.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

AutosaveFacts gSave;
CursorFacts gFacts;

class PointerCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The demo's own cursor movie: the calls must be in its contract.
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/../../../data/demo/movies");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    gSave = AutosaveFacts();
    gFacts = CursorFacts();
    SetPointerCursorHooks({[] { return gFacts; }, [] { return gSave; }});
  }
  void TearDown() override {
    PointerCursor::Release();
    SetPointerCursorHooks({});
    Pointer::Get().is_suppressed = nullptr;
    Pointer::Get().suppressed_changed = nullptr;
  }
  // The transcript lines of the cursor movie's invokes since the last call.
  std::vector<std::string> Invokes() {
    std::vector<std::string> out;
    for (const std::string& line : mk::Transcript())
      if (line.rfind("PointerCursor.gfx:_", 0) == 0) out.push_back(line.substr(18));
    mk::ClearTranscript();
    return out;
  }
};

TEST(CursorQueryTest, AnswersInTheOrderOfItsFacts) {
  struct Case {
    int32_t value;
    CursorFacts facts;
    bool shown;
  } cases[] = {
      {1, {false, true, false, true, true, false, false, false}, true},    // a positive value wins
      {0, {true, true, false, true, true, false, false, false}, true},     // the HUD-start latch
      {0, {false, true, false, true, false, true, false, false}, false},   // a HUD screen exists
      {0, {false, false, true, false, false, true, false, false}, false},  // a storage message says no
      {0, {false, false, true, true, true, false, false, false}, true},    // ... or yes
      {0, {false, false, false, true, true, true, true, true}, true},      // a tutorial box allows it
      {0, {false, false, false, true, true, true, true, false}, false},
      {0, {false, false, false, true, false, true, false, false}, true},  // a front-end screen, no dialog
      {0, {false, false, false, true, true, true, false, false}, false},  // a dialog is open
      {0, {}, false},                                                     // nothing holds the screen
  };
  for (const Case& c : cases) EXPECT_EQ(CursorQuery(c.value, c.facts), c.shown) << &c - cases;
}

// The cursor replaces the current pop-up screen, takes input at any focus
// level, and the mode icon, the show/hide notification and the query reach
// its movie through the calls of its contract.
TEST_F(PointerCursorTest, ShowReplacesThePopupAndTheCallsReachTheMovie) {
  FeScreen* before = new FeScreen(LoadScreenMovie("HUDMessage.gfx"), nullptr, nullptr);
  SetActivePopupScreen(before);
  PointerCursorScreen* screen = PointerCursor::Show();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(screen->HasMovie());
  EXPECT_EQ(ActivePopupScreenSlot().screen, screen);
  EXPECT_EQ(PointerCursor::Screen(), screen);
  EXPECT_EQ(screen->GetMovieSlot()->drawLevel, ActivePopupScreenSlot().drawLevel);
  EXPECT_NE(screen->GetMovieSlot()->flags & kMovieInputAnyFocus, 0u);
  EXPECT_NE(screen->GetMovieSlot()->flags & kMovieDisplayPassAdvance, 0u);
  mk::ClearTranscript();

  PointerCursor::ShowModeIcon("Green", "ModeIconObject");
  PointerCursor::ShowModeIcon("Blue", "");
  EXPECT_EQ(Invokes(), (std::vector<std::string>{
                           "_root.SetCursorState(0, \"Green\", \"Pointer\", true)",
                           "_root.SetCursorImage(0, \"ModeIconObject\")",
                           "_root.SetCursorState(0, \"Blue\", \"Pointer\", false)",
                           "_root.SetCursorImage(0, \"\")",
                       }));

  // The pointer asks the query; a change of answer hides or shows the arrow.
  Pointer& pointer = Pointer::Get();
  ASSERT_NE(pointer.is_suppressed, nullptr);
  gFacts.hudScreenExists = true;
  EXPECT_TRUE(pointer.is_suppressed(0));
  gFacts.hudStartLatch = true;
  EXPECT_FALSE(pointer.is_suppressed(0));
  pointer.suppressed_changed(0, true);
  pointer.suppressed_changed(0, false);
  EXPECT_EQ(Invokes(), (std::vector<std::string>{"_root.HideCursor(0)", "_root.ShowCursor(0)"}));

  // Without a movie the calls do nothing.
  PointerCursor::Release();
  EXPECT_EQ(PointerCursor::Screen(), nullptr);
  PointerCursor::SetHidden(nullptr, true);
  PointerCursor::ShowModeIcon("Green", "X");
  EXPECT_TRUE(Invokes().empty());
}

// The icon shows while an autosave writes (steps 4 and 7, not finished, no
// message up), and each change is sent once.
TEST_F(PointerCursorTest, AutosaveIconFollowsTheSaveAndSendsEachChangeOnce) {
  PointerCursorScreen* screen = PointerCursor::Show();
  ASSERT_TRUE(screen->HasMovie());
  AutosaveIconTask task(screen->GetMovieSlot());
  mk::ClearTranscript();
  EXPECT_FALSE(task.Update());  // nothing saves: the icon made shown goes
  gSave = {true, true, 4, false, false};
  EXPECT_FALSE(task.Update());
  EXPECT_FALSE(task.Update());
  gSave.messageShown = true;  // a message up hides it
  EXPECT_FALSE(task.Update());
  gSave = {true, true, 7, false, false};
  EXPECT_FALSE(task.Update());
  gSave.step = 5;
  EXPECT_FALSE(task.Update());
  gSave = {true, false, 4, false, false};  // not an autosave
  EXPECT_FALSE(task.Update());
  EXPECT_EQ(Invokes(), (std::vector<std::string>{"_level1.HideAutosaveIcon()", "_level1.ShowAutosaveIcon()",
                                                 "_level1.HideAutosaveIcon()", "_level1.ShowAutosaveIcon()",
                                                 "_level1.HideAutosaveIcon()"}));
  // Once the screen goes, the task lets go of its movie.
  screen->autosaveTask = &task;
  task.owner = screen;
  PointerCursor::Release();
  EXPECT_EQ(task.mMovie, nullptr);
  EXPECT_EQ(task.owner, nullptr);
  EXPECT_TRUE(task.finished);
}

}  // namespace
