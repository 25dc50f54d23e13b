/*
 * Steps the quit sequence by hand through a task handler owned by the fixture, with hooks that log
 * their calls and flags that decide when the save and the fade are over. Comparing the whole log
 * checks the order of the steps as well as their presence.
 */
#include "frontend/quit/quit_application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

namespace {

// Kept at namespace scope because the hooks are plain function pointers, so their lambdas cannot
// capture anything.
std::vector<std::string> gCalls;
bool gRunning = false;
bool gSaving = false;
bool gFadeDone = false;

class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks.Start();
    gCalls.clear();
    gRunning = gSaving = gFadeDone = false;
    QuitHooks hooks;
    hooks.gameRunning = [] { return gRunning; };
    hooks.stopPlay = [] { gCalls.push_back("stop play"); };
    hooks.startSaveNow = [] {
      gCalls.push_back("save");
      // The save stays running until a test clears the flag.
      gSaving = true;
      return true;
    };
    hooks.saveNowRunning = [] { return gSaving; };
    hooks.startFadeOut = [](float seconds) {
      // to_string gives "0.500000"; the first three characters make "0.5".
      gCalls.push_back("fade " + std::to_string(seconds).substr(0, 3));
    };
    hooks.fadeFinished = [] { return gFadeDone; };
    hooks.unloadLevel = [] { gCalls.push_back("unload"); };
    hooks.postQuit = [](int32_t code) { gCalls.push_back("quit " + std::to_string(code)); };
    FeQuitApplication::SetHooks(hooks);
  }
  void TearDown() override {
    FeQuitApplication::Close();
    FeQuitApplication::SetHooks({});
    tasks.Stop();
  }
  void Run(int updates) {
    for (int i = 0; i < updates; ++i) tasks.UpdateTasks();
  }
  Presentation::TaskHandler tasks;
};

TEST_F(QuitTest, FromAMenuFadesHalfASecondAndQuitsWithoutSaving) {
  FeQuitApplication::Show({});
  ASSERT_NE(FeQuitApplication::sQuitScreen, nullptr);
  EXPECT_EQ(QuitScreenSlot().screen, FeQuitApplication::sQuitScreen->screen);
  // The first update goes from step 0 to 2, the second starts the fade, and the other three wait
  // in step 3.
  Run(5);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"fade 0.5"}));
  EXPECT_EQ(FeQuitApplication::TaskStep(), 3);  // waits for the fade
  gFadeDone = true;
  // One update leaves step 3, the next unloads and quits; the third finds no task.
  Run(3);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"fade 0.5", "unload", "quit 0"}));
  EXPECT_EQ(FeQuitApplication::TaskStep(), -1);
}

TEST_F(QuitTest, InALevelStopsPlaySavesAndWaitsForTheSave) {
  gRunning = true;
  gFadeDone = true;
  FeQuitApplication::Show({});
  // The first update stops play and starts the save; the other three wait in step 1.
  Run(4);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"stop play", "save"}));
  gSaving = false;
  Run(5);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"stop play", "save", "fade 0.5", "unload", "quit 0"}));
}

TEST_F(QuitTest, WithoutATaskHandlerQuitsAtOnce) {
  tasks.Stop();
  Presentation::TaskHandler* saved = Presentation::TaskHandler::sInstance;
  // Show tests sInstance, so it is null just for this call and put back afterwards.
  Presentation::TaskHandler::sInstance = nullptr;
  FeQuitApplication::Show({});
  Presentation::TaskHandler::sInstance = saved;
  EXPECT_EQ(gCalls, (std::vector<std::string>{"quit 0"}));
  // Started again so that the Stop in TearDown has a running handler.
  tasks.Start();
}

}  // namespace
