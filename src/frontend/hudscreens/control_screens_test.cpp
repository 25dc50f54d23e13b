/*
 * Drives the screens through their movie events and through hand-run task updates, then compares
 * what the host and the owner recorded. The two records are separate strings, so the order of
 * calls is checked within each but not between them.
 */
#include "frontend/hudscreens/control_screens.h"

#include <gtest/gtest.h>

#include "frontend/dialogs/dialog.h"
#include "frontend/hudscreens/hud_screens_testutil.h"

namespace {

using hudtest::gCalls;
using ControlScreensTest = hudtest::HudScreensTest;

TEST_F(ControlScreensTest, ControllerBackPlaysTheOutroOnceAndCallsTheOwner) {
  FeController* screen = FeController::Create({&hudtest::Owner, nullptr});
  ASSERT_TRUE(screen->HasMovie());
  EXPECT_EQ(host.calls, "audio 38;");
  Fire(screen, "Event_OnIntroEnd");
  EXPECT_EQ(gCalls, "");
  Fire(screen, "Event_Back");
  Fire(screen, "Event_Back");  // the outro is not played again
  // The owner has been called without any task update, so the outro's end arrives while the back
  // event is still being handled.
  EXPECT_EQ(gCalls, "owner;");
  ReleaseScreen(&screen);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
}

// Only a changed scheme is stored (and saved); an outro end before the
// accept press is not an answer.
TEST_F(ControlScreensTest, ControlSchemeIsStoredOnlyWhenItChanged) {
  struct Case {
    int32_t before;
    std::vector<MovieValue> change;  // empty: no change event
    const char* hostCalls;
  } cases[] = {
      {0, {MovieValue::Number(1)}, "store 1;changed;"},
      {1, {MovieValue::Bool(false)}, "store 0;changed;"},
      {1, {MovieValue::Number(7)}, ""},  // any non-zero is scheme 1
      {0, {}, ""},
  };
  // The cases share one fixture, so both records are emptied and the host's scheme is set anew for
  // each.
  for (const Case& c : cases) {
    host.calls.clear();
    gCalls.clear();
    host.scheme = c.before;
    FePCControlSelect* screen = FePCControlSelect::Create({&hudtest::Owner, nullptr}, 3);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 3);
    Fire(screen, "Event_ControlChange", {MovieValue::Number(1), MovieValue::Number(1)});  // two: ignored
    EXPECT_EQ(screen->SelectedScheme(), c.before);
    if (!c.change.empty()) Fire(screen, "Event_ControlChange", c.change);
    Fire(screen, "Event_OnOutroEnd");
    EXPECT_EQ(gCalls, "") << "an outro end before accept";
    Fire(screen, "Event_Accept");
    // The recording host leaves StorageExists at its default of false, so a changed scheme is
    // stored and marked but no save task starts.
    EXPECT_EQ(host.calls, c.hostCalls);
    EXPECT_EQ(gCalls, "owner;");
    // Checked before the release on purpose: it shows that the outro's end gave the focus back,
    // not the destructor.
    EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
    ReleaseScreen(&screen);
  }
}

TEST_F(ControlScreensTest, SolutionQuestionShowsTheMovieOnlyOnYes) {
  for (bool yes : {false, true}) {
    gCalls.clear();
    host.calls.clear();
    ContraptionSolutionRecord record;
    AskShowSolution(&record, {&hudtest::Owner, nullptr}, "FeContraptionSolution8.gfx");
    FeDialog* dialog = CurrentDialog();
    ASSERT_NE(dialog, nullptr);
    // Response 0 carries "$GUI_YES", response 1 "$GUI_NO".
    Fire(dialog, yes ? "Event_mcButtonResponse0" : "Event_mcButtonResponse1");
    if (!yes) {
      EXPECT_EQ(record.holder.screen, nullptr);
      EXPECT_EQ(host.calls, "leave hud;hud again;");
      EXPECT_EQ(gCalls, "owner;");
      continue;
    }
    // After a "yes" the HUD stays away and the owner waits until the solution screen has ended.
    ASSERT_NE(record.holder.screen, nullptr);
    EXPECT_EQ(std::string(record.holder.screen->GetMovieSlot()->file), "FeContraptionSolution8.gfx");
    EXPECT_EQ(gCalls, "");
    host.accept = true;  // held from the dialog: not a press yet
    tasks.UpdateTasks();
    EXPECT_EQ(gCalls, "");
    host.accept = false;
    tasks.UpdateTasks();
    host.accept = true;
    tasks.UpdateTasks();
    // The button is still down in this second update, which must not count as another press: the
    // owner appears once.
    tasks.UpdateTasks();
    EXPECT_EQ(gCalls, "owner;");
    EXPECT_EQ(record.holder.screen, nullptr);
    EXPECT_EQ(host.calls, "leave hud;audio 38;hud again;");
  }
  // Neither answer may leave a focus request behind, whether from the dialog or from the solution
  // screen.
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
}

}  // namespace
