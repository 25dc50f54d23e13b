#include "frontend/radial_actions/radial_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/dialogs/dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/hudscreens/hud_screens_testutil.h"
#include "frontend/strings/string_manager.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

using Lines = std::vector<std::string>;

class FakeHost : public RadialActionHost {
 public:
  bool CancelHudTask() override { return log.push_back("leave HUD"), hudLeavable; }
  void ShowHud() override { log.push_back("show HUD"); }
  void StopPlay() override { log.push_back("stop play"); }
  void BuildMenu(int32_t page) override { log.push_back("build " + std::to_string(page)); }
  void LoadMenu() override { log.push_back("load menu"); }
  const char* LevelName() override { return level; }
  int32_t GameMode() override { return mode; }
  bool PaintModeCurrent() override { return paint; }
  const char* ModeTitleKey() override { return "$GUI_MODE_TITLE_OBJECT"; }
  const char* ModeBodyKey() override { return "$GUI_MODE_BODY_OBJECT"; }
  void ResetWorld() override { log.push_back("reset world"); }
  void ReloadLevelState() override { log.push_back("reload level state"); }
  void RequestHomeReset() override { log.push_back("home reset"); }
  void RequestPaintReset() override { log.push_back("paint reset"); }
  void RestartTutorial() override { log.push_back("restart tutorial"); }
  bool HasScreen(int32_t action) override { return action == screen; }
  void OpenScreen(int32_t action) override { log.push_back("screen " + std::to_string(action)); }

  bool hudLeavable = true, paint = false;
  const char* level = "Theme_Park";
  int32_t mode = 0, screen = 0;
  Lines log;
};

class RadialActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings.Start();
  }
  void TearDown() override {
    CancelDialog();
    strings.Stop();
  }
  // The shown dialog's texts as the movie got them, then a press on button
  // `button` (its outro ends at once).
  static void Press(int32_t button) {
    ASSERT_TRUE(IsDialogShown());
    mk::CallFunction(CurrentDialog()->GetMovieSlot()->slot, "Event_mcButtonResponse" + std::to_string(button),
                     {});
  }
  StringManager::Manager strings;
  FakeHost host;
};

// Button 0 carries "$GUI_YES" and button 1 "$GUI_NO" on these prompts.
TEST_F(RadialActionsTest, ResetPromptsActOnlyOnYes) {
  struct Case {
    int32_t action;
    int32_t button;
    const char* level;
    Lines after;  // what the answer did
  } cases[] = {
      {19, 0, "Theme_Park", {"reset world", "show HUD", "stop play"}},
      {19, 1, "Theme_Park", {"show HUD", "stop play", "build 3", "load menu"}},
      {20, 0, "Theme_Park", {"restart tutorial", "reset world", "show HUD", "stop play"}},
      {20, 1, "Theme_Park", {"show HUD", "stop play", "build 7", "load menu"}},
      {21, 0, "hOME", {"home reset", "show HUD", "stop play"}},
      {21, 0, "Theme_Park", {"reload level state", "show HUD", "stop play"}},
      {21, 1, "Home", {"show HUD", "stop play", "build 3", "load menu"}},
      {22, 0, "Theme_Park", {"paint reset", "show HUD", "stop play"}},
      {22, 1, "Theme_Park", {"show HUD", "stop play", "build 3", "load menu"}},
  };
  for (const Case& c : cases) {
    host.level = c.level;
    host.log.clear();
    ASSERT_TRUE(RadialActions::Run(c.action, host)) << c.action;
    EXPECT_EQ(host.log, Lines{"leave HUD"}) << c.action;
    host.log.clear();
    Press(c.button);
    EXPECT_FALSE(IsDialogShown());
    EXPECT_EQ(host.log, c.after) << c.action << " button " << c.button << " on " << c.level;
  }
}

TEST_F(RadialActionsTest, ModeInformationReturnsToThePaintOrHelpPage) {
  for (bool paint : {false, true}) {
    host.paint = paint;
    host.log.clear();
    ASSERT_TRUE(RadialActions::Run(31, host));
    // The help only informs: its one button is an OK.
    EXPECT_STREQ(DialogAnswerKey(0), "$GUI_OK");
    EXPECT_EQ(DialogAnswerKey(1), nullptr);
    Press(0);
    EXPECT_EQ(host.log, (Lines{"leave HUD", "show HUD", "stop play", paint ? "build 6" : "build 7"}));
  }
}

// The help box takes an accept pressed as soon as it shows, before its
// movie takes keys, or since the choice that asked for it; an accept still
// held from the page that opened it does not count, and once the box was
// answered by a click a later accept does nothing more.
TEST_F(RadialActionsTest, ModeHelpTakesAnEarlyAcceptOnce) {
  Presentation::TaskHandler tasks;
  hudtest::RecordingHost pad;
  TimeManager::SetMsSource(&hudtest::Now);
  tasks.Start();
  SetHudScreenHost(&pad);
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) tasks.UpdateTasks();
  };
  pad.accept = true;  // the Enter that chose the page's button
  ASSERT_TRUE(RadialActions::Run(31, host));
  settle();
  EXPECT_TRUE(IsDialogShown());
  pad.accept = false;
  settle();
  EXPECT_TRUE(IsDialogShown());
  pad.accept = true;  // pressed as the box is drawn
  settle();
  EXPECT_FALSE(IsDialogShown());
  EXPECT_EQ(host.log, (Lines{"leave HUD", "show HUD", "stop play", "build 7"}));

  pad.accept = false;
  host.log.clear();
  ASSERT_TRUE(RadialActions::Run(31, host));
  settle();
  Press(0);
  pad.accept = true;
  settle();
  EXPECT_EQ(host.log, (Lines{"leave HUD", "show HUD", "stop play", "build 7"}));

  // Chosen by a click, the box comes at the next update: an Enter pressed
  // in between is its answer.
  pad.accept = false;
  host.log.clear();
  ExpectDialog();
  pad.accept = true;
  tasks.UpdateTasks();
  ASSERT_TRUE(RadialActions::Run(31, host));
  settle();
  EXPECT_FALSE(IsDialogShown());
  EXPECT_EQ(host.log, (Lines{"leave HUD", "show HUD", "stop play", "build 7"}));
  SetHudScreenHost(nullptr);
  tasks.UpdateTasks();
  TimeManager::SetMsSource(nullptr);
}

TEST_F(RadialActionsTest, DroppedWhenTheHudStaysOrNothingAnswers) {
  host.hudLeavable = false;
  EXPECT_FALSE(RadialActions::Run(21, host));
  EXPECT_FALSE(RadialActions::Run(37, host));
  EXPECT_FALSE(IsDialogShown());
  host.hudLeavable = true;
  host.log.clear();
  for (int32_t action : {0, 12, 32, 33, 34, 43, 13}) EXPECT_FALSE(RadialActions::Run(action, host)) << action;
  EXPECT_TRUE(host.log.empty()) << "a missing screen leaves the HUD up";
  host.screen = 13;
  EXPECT_TRUE(RadialActions::Run(13, host));
  EXPECT_EQ(host.log, (Lines{"leave HUD", "screen 13"}));
  host.screen = 26;
  host.log.clear();
  EXPECT_TRUE(RadialActions::Run(26, host));
  EXPECT_EQ(host.log, Lines{"screen 26"}) << "the gallery does not wait for the HUD to go";
}

}  // namespace
