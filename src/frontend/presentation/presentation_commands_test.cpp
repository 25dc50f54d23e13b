/*
 * Tests the presentation commands through Trigger, with hooks that note their calls in gSeen or
 * gHintMode instead of reaching real services. The fixture installs the hooks and clears the boot
 * flag and pending level before each test, then removes the hooks afterwards. The tests cover the
 * answers of the table, argument splitting and the length limit, controller modes, the boot flow,
 * and pausing and resuming against a real GameFlowStateController.
 */
#include "frontend/presentation/presentation_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "frontend/presentation/game_flow.h"

namespace {

// The hooks are plain function pointers, so their lambdas cannot capture anything and have to
// record into globals.
std::vector<std::string> gSeen;
int32_t gHintMode = -1;
bool gPad = false;
bool gTaskExists = false;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    gHintMode = -1;
    gTaskExists = false;
    PresentationEventHandler::ResetBootFlowForTesting();
    PresentationCommandHooks hooks;
    hooks.setKeyboardHintMode = [](int32_t mode) { gHintMode = mode; };
    hooks.padPresent = [] { return gPad; };
    hooks.postQuit = [](int32_t code) { gSeen.push_back("quit " + std::to_string(code)); };
    hooks.createStorageTask = [](int32_t kind) {
      // Stands in for a storage that holds one timed trigger at a time: a second request of kind 3
      // is refused, while other kinds always succeed.
      if (kind == 3 && gTaskExists) return false;
      gTaskExists = gTaskExists || kind == 3;
      gSeen.push_back("task " + std::to_string(kind));
      return true;
    };
    hooks.setPendingLevel = [](const char* name) { gSeen.push_back(std::string("pending ") + name); };
    hooks.loadGlobalStringTable = [](void (*done)(void*), void* context) {
      gSeen.push_back(done != nullptr ? "global with callback" : "global");
      // Calls back at once, so the boot flag is already set when Trigger returns.
      if (done != nullptr) done(context);
    };
    hooks.startBootChain = [] { gSeen.push_back("boot chain"); };
    hooks.loadLocalisedStringTable = [](const char* code) {
      gSeen.push_back(std::string("localised ") + code);
    };
    hooks.languageCode = [] { return "EN-GB"; };
    PresentationEventHandler::SetHooks(hooks);
  }
  // The hooks outlive the fixture in a global, so they are emptied to keep later tests from
  // calling into these lambdas.
  void TearDown() override { PresentationEventHandler::SetHooks({}); }
};

TEST_F(CommandTest, TableAnswersAndNamesAreWholeAndCaseSensitive) {
  struct Case {
    const char* text;
    bool answer;
  } cases[] = {{"Presentation.Screens.IsScreenActive", false},
               {"Presentation.ContinueGame", true},
               {"Presentation.StorageTRCPopupActive", false},
               {"presentation.continuegame", false},
               {"Presentation.Continue", false},
               {"Presentation.ContinueGameNow", false},
               {"Storage.EnableAutosaveMode", false},
               {"SetPlayerCharacter 12", true},
               {"SetPlayerCharacter x", false},
               {"Presentation.SetPCControllerMode", false},
               {"QuitToWindows", true},
               {"", false}};
  for (const Case& c : cases) EXPECT_EQ(PresentationEventHandler::Trigger(c.text), c.answer) << c.text;
  // The autosave command answered false and still created its task, so an answer does not tell
  // whether a command acted. The refused names left no trace.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"task 1", "quit 0"}));
  EXPECT_STREQ(PresentationEventHandler::CommandName(51), "Presentation.ToggleTheme");
  EXPECT_EQ(PresentationEventHandler::CommandName(52), nullptr);
}

TEST_F(CommandTest, ArgumentIsEverythingAfterTheFirstBlankAndLongTextsAreRefused) {
  EXPECT_TRUE(PresentationEventHandler::Trigger("TriggerLoadDemoLevel"));
  EXPECT_TRUE(gSeen.empty()) << "no argument, no level";
  // The trailing blank makes the argument empty rather than missing, so a pending level with no
  // name is recorded. In the next call only the first blank splits, and the double blank inside
  // the name survives.
  EXPECT_TRUE(PresentationEventHandler::Trigger("TriggerLoadDemoLevel "));
  EXPECT_TRUE(PresentationEventHandler::Trigger("TriggerLoadDemoLevel My Level  2"));
  EXPECT_EQ(gSeen, (std::vector<std::string>{"pending ", "pending My Level  2"}));
  // The command name and its blank take 21 characters, so 234 letters bring the text to exactly
  // 255, the longest accepted. One more letter is refused and must leave the pending level as it
  // was.
  const std::string longest = "TriggerLoadDemoLevel " + std::string(255 - 21, 'a');
  EXPECT_TRUE(PresentationEventHandler::Trigger(longest.c_str()));
  EXPECT_FALSE(PresentationEventHandler::Trigger((longest + "a").c_str()));
  EXPECT_EQ(PresentationEventHandler::PendingLevel(), std::string(255 - 21, 'a'));
}

TEST_F(CommandTest, ControllerModeAndTimedTrigger) {
  struct Case {
    const char* argument;
    bool pad;
    int32_t mode;
  } cases[] = {{"0", true, 0},  {"1", true, 1}, {"1", false, 0},
               {"-5", true, 1}, {"2", true, 0}, {"7 x", true, 0}};
  for (const Case& c : cases) {
    gPad = c.pad;
    // Reset to a value no case expects, so a hook that was not called would show up as a failure.
    gHintMode = -1;
    EXPECT_TRUE(PresentationEventHandler::Trigger(
        (std::string("Presentation.SetPCControllerMode ") + c.argument).c_str()));
    EXPECT_EQ(gHintMode, c.mode) << c.argument;
  }
  EXPECT_TRUE(PresentationEventHandler::Trigger("Storage.CreateTimedAutosaveTrigger"));
  EXPECT_FALSE(PresentationEventHandler::Trigger("Storage.CreateTimedAutosaveTrigger"));
}

TEST_F(CommandTest, BootFlowLoadsTheTextsOnceThenMakesHomePending) {
  EXPECT_TRUE(PresentationEventHandler::Trigger("TriggerBootupFlow"));
  EXPECT_TRUE(PresentationEventHandler::BootFlowRan());
  EXPECT_TRUE(PresentationEventHandler::Trigger("TriggerBootupFlow"));
  // The first trigger passes a callback and starts the boot chain. The second passes none, then
  // loads the localised texts and sets the level, in that order.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"global with callback", "boot chain", "global",
                                             "localised EN-GB", "pending HOME"}));
}

TEST_F(CommandTest, PauseRemembersTheFirstStateAndResumeReturnsToIt) {
  TimeManager::Instance();
  GameFlowStateController controller;
  GameFlowPayload running;
  std::snprintf(running.levelName, sizeof(running.levelName), "Home");
  running.parameterWord2 = 7;
  ASSERT_TRUE(controller.RequestState(kStateGameRunning, &running));
  EXPECT_TRUE(PresentationEventHandler::Trigger("PauseSim"));
  EXPECT_EQ(controller.mPayload.parameterWord2, 0);
  EXPECT_EQ(TimeManager::CurrentState(), TimeManager::kGamePaused);
  // A second pause must not overwrite the remembered running state with the paused one, or the
  // resume below would come back to the pause.
  EXPECT_TRUE(PresentationEventHandler::Trigger("PauseSim"));
  EXPECT_EQ(controller.mRememberedState, kStateGameRunning);
  EXPECT_TRUE(PresentationEventHandler::Trigger("ResumeSim"));
  EXPECT_EQ(controller.CurrentStateId(), kStateGameRunning);
  EXPECT_EQ(controller.mPayload.parameterWord2, 7);
  EXPECT_EQ(TimeManager::CurrentState(), TimeManager::kRunning);
  EXPECT_EQ(controller.mRememberedState, 0);
  // The resume used up the remembered state, so there is nothing left to apply.
  EXPECT_FALSE(controller.ApplyPendingState());

  EXPECT_TRUE(PresentationEventHandler::Trigger("PauseSim"));
  EXPECT_TRUE(PresentationEventHandler::Trigger("QuitPauseSim"));
  // ResumeSim answers true even with nothing remembered; the unchanged paused state shows that the
  // pause was forgotten.
  EXPECT_TRUE(PresentationEventHandler::Trigger("ResumeSim"));
  EXPECT_EQ(controller.CurrentStateId(), kStateGuiControlGamePaused);
  TimeManager::Destroy();
}

}  // namespace
