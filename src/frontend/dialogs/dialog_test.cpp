/*
 * Checks the shared dialog from the outside. A test shows a dialog, plays the movie's part by
 * calling its events or the player's part by setting a button level and running task updates, then
 * looks at what the result delegate received. The delegate `Record` writes to file-level lists
 * that `SetUp` empties, so answers of an earlier test do not leak in. Button, clock and
 * dialog-active hook are small functions over globals, and the tests that install them take them
 * out again at their end.
 */
#include "frontend/dialogs/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

std::vector<int32_t> gAnswers;
std::vector<bool> gYes;
// Asks `DialogAnsweredYes` inside the delegate, because the keys belong to the dialog answered
// last: once another dialog is up, the same index could name a different key.
void Record(void*, int32_t answer) {
  gAnswers.push_back(answer);
  gYes.push_back(DialogAnsweredYes(answer));
}

std::u16string Dynamic(const char* name) {
  const char16_t* t = StringManager::FindDynamicString(name);
  return t != nullptr ? t : u"<none>";
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings.Start();
    tasks.Start();
    gAnswers.clear();
    gYes.clear();
  }
  // A test that stopped early can leave its dialog open, so it is cancelled here while the string
  // manager still runs.
  void TearDown() override {
    CancelDialog();
    strings.Stop();
  }
  // Needs a shown dialog, as `CurrentDialog()` is dereferenced unchecked.
  static int32_t View() { return CurrentDialog()->GetMovieSlot()->slot; }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
};

// The text count includes title and message: 3 texts mean one answer, 4 mean two. A single text
// gives the small HUD style no movie, yet the last row still gets the large one, so `large` does
// not depend on having answers.
TEST_F(DialogTest, MovieFollowsAnswerCountStyleAndSize) {
  struct Case {
    int32_t texts;
    bool hud, large;
    const char* movie;
  } cases[] = {{1, true, false, ""},
               {2, true, false, "HudDialog1.gfx"},
               {3, false, false, "FeDialog_OneOption.gfx"},
               {4, true, false, "HudDialog.gfx"},
               {6, false, false, "FeDialog_TwoOptions.gfx"},
               {1, false, true, "HudDialogLarge.gfx"}};
  for (const Case& c : cases) {
    DialogOptions options;
    options.hudStyle = c.hud;
    options.large = c.large;
    EXPECT_STREQ(FeDialog::MovieFor(options, c.texts), c.movie) << c.texts;
  }
}

TEST_F(DialogTest, FirstPressWinsAndTheAnswerIsReadByItsKey) {
  DialogOptions options;
  DialogOptions::Default(&options);
  // "$GUI_YES" stands second, so yes is answer 1 here; code that took index 0 for yes would fail
  // this test.
  ShowDialog({&Record, nullptr}, {"$T", "$M", "$GUI_NO", "$GUI_YES", "$GUI_MAYBE"}, options);
  EXPECT_EQ(Dynamic("DialogResponse2"), u"$GUI_MAYBE");
  EXPECT_EQ(CurrentDialog()->GetMovieSlot()->file, "HudDialog.gfx");
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 1);
  // Button 1 is pressed first and button 0 while the outro is due. The second press must not
  // replace the first, so the delegate later gets 1, whose key is "$GUI_YES".
  mk::CallFunction(View(), "Event_mcButtonResponse1", {});
  mk::CallFunction(View(), "Event_mcButtonResponse0", {});
  EXPECT_TRUE(gAnswers.empty());  // the outro still plays
  mk::CallFunction(View(), "Event_OnOutroEnd", {});
  EXPECT_EQ(gAnswers, std::vector<int32_t>{1});
  EXPECT_EQ(gYes, std::vector<bool>{true});
  EXPECT_FALSE(IsDialogShown());
  EXPECT_EQ(DialogScreenSlot().screen, nullptr);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
}

TEST_F(DialogTest, CancelAndReplacementTellTheCallerMinusOne) {
  DialogOptions options;
  ShowDialog({&Record, nullptr}, {"$T", "$M", "$GUI_YES"}, options);
  // The load serial tells two loads apart even when the new movie lands in the same slot number.
  const uint64_t first = mk::LoadSerial(View());
  ShowDialog({&Record, nullptr}, {"$T", "$M", "$GUI_YES"}, options);
  EXPECT_NE(mk::LoadSerial(View()), first);
  // One request, not two: the replaced dialog has given its focus back.
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 1);
  EXPECT_EQ(gAnswers, std::vector<int32_t>{-1});
  CancelDialog();
  EXPECT_EQ(gAnswers, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(gYes, (std::vector<bool>{false, false}));
  EXPECT_EQ(DialogScreenSlot().screen, nullptr);
  CancelDialog();  // nothing shown: nothing happens
  EXPECT_EQ(gAnswers.size(), 2u);
}

bool gButtonDown = false;
bool ButtonDown() { return gButtonDown; }
bool gDialogActive = false;

// A one-button message takes the player's accept from the moment it shows,
// or from the choice that asked for it, though its movie takes no keys yet;
// a press still held from before is not one, and a question of two buttons
// is never answered for the player.
TEST_F(DialogTest, AOneButtonMessageKeepsAnEarlyPress) {
  SetFreshPressReader(&ButtonDown);
  SetDialogActiveHook([](bool active) { gDialogActive = active; });
  const DialogTexts ok = {"$T", "$M", "$GUI_OK"};
  const DialogTexts yesNo = {"$T", "$M", "$GUI_YES", "$GUI_NO"};
  // The button's level ('1' down) at each update: `beforeShow` from the
  // choice (with an expectation) to the show, `afterShow` from the show on.
  const struct {
    const char* what;
    bool expect;
    const char* beforeShow;
    const DialogTexts* texts;
    const char* afterShow;
    int32_t answer;
  } cases[] = {
      {"held from before, then pressed", false, "", &ok, "1101", 0},
      {"held from before all along", false, "", &ok, "1111", kDialogCancelled},
      {"pressed on a question", false, "", &yesNo, "0101", kDialogCancelled},
      {"pressed between the choice and the show", true, "010", &ok, "0", 0},
      {"the choosing press held into the show", true, "11", &ok, "11", kDialogCancelled},
      {"the choosing press, let go and pressed again", true, "101", &ok, "1", 0},
      {"pressed before a question", true, "01", &yesNo, "00", kDialogCancelled},
      {"pressed long before the show", true, "0100000", &ok, "00", kDialogCancelled},
  };
  for (const auto& c : cases) {
    gAnswers.clear();
    // The level at the moment of the choice is the first character, which the loop then replays at
    // the first update. With "101" the choosing press is thus seen held, released, then pressed
    // anew, and counts. An empty string reads its terminator here, so the button starts up.
    gButtonDown = c.beforeShow[0] == '1';
    if (c.expect) ExpectDialog();
    for (const char* level = c.beforeShow; *level != 0; ++level) {
      gButtonDown = *level == '1';
      tasks.UpdateTasks();
    }
    // In the rows with an empty `beforeShow` the button is up during this call, yet "1111" must
    // stay unanswered: a release counts when an update sees it, not at the show.
    ShowDialog({&Record, nullptr}, *c.texts, DialogOptions());
    for (const char* level = c.afterShow; *level != 0; ++level) {
      gButtonDown = *level == '1';
      tasks.UpdateTasks();
      // The press is the dialog's while it shows: none reaches the level.
      EXPECT_TRUE(gDialogActive) << c.what;
    }
    // Stops the test here if the dialog is gone, because the next lines dereference it.
    ASSERT_TRUE(IsDialogShown()) << c.what;
    // `Answer()` already holds the kept press while the delegate has heard nothing; that waits for
    // the outro end below.
    EXPECT_EQ(CurrentDialog()->Answer(), c.answer) << c.what;
    if (c.answer != kDialogCancelled) {
      // The kept press plays the outro, as a press on the button does.
      mk::CallFunction(View(), "Event_OnOutroEnd", {});
      EXPECT_EQ(gAnswers, std::vector<int32_t>{c.answer}) << c.what;
      EXPECT_FALSE(gDialogActive) << c.what;
    }
    // Does nothing for an answered row, whose dialog is closed by now; otherwise it closes the
    // dialog for the next row.
    CancelDialog();
    gButtonDown = false;
    // One update with the button up lets ended tasks leave the handler, so a row does not start
    // with the watcher of the row before.
    tasks.UpdateTasks();
  }
  EXPECT_EQ(tasks.TaskCount(), 0);
  SetDialogActiveHook(nullptr);
  SetFreshPressReader(nullptr);
}

uint32_t gNow = 0;
uint32_t Now() { return gNow; }

// With a period of 1000 the delegate runs at creation (time 0), not at 600, again at 1001, not at
// 1500, and again at 2002: three ticks.
TEST_F(DialogTest, TimerFiresAtCreationAndEachPeriodAndStopsWithTheDialog) {
  TimeManager::SetMsSource(&Now);
  gNow = 0;
  int ticks = 0;
  DialogOptions options;
  options.timerPeriodMs = 1000;
  options.timer = {[](void* context, FeDialog* dialog) {
                     FeDialog::SetMessageNumber(++*static_cast<int*>(context), dialog, "$COUNT");
                   },
                   &ticks};
  ShowDialog({&Record, nullptr}, {"$T", "$M", "$GUI_OK"}, options);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(Dynamic("DialogMessage"), std::u16string(u"$COUNT\u20281"));
  for (uint32_t t : {600u, 1001u, 1500u, 2002u}) {
    gNow = t;
    tasks.UpdateTasks();
  }
  EXPECT_EQ(ticks, 3);
  // The pointer is fetched before the cancel, since there is no current dialog to ask afterwards,
  // and `finished` is read before the update that removes the task from the handler.
  Presentation::Task* timer = CurrentDialog()->TimerTask();
  ASSERT_NE(timer, nullptr);
  CancelDialog();
  EXPECT_TRUE(timer->finished);
  tasks.UpdateTasks();
  EXPECT_EQ(tasks.TaskCount(), 0);
  EXPECT_EQ(ticks, 3);
  TimeManager::SetMsSource(nullptr);
}

}  // namespace
