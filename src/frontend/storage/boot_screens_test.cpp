#include "frontend/storage/boot_screens.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/input/controller/controller_update.h"

namespace {

std::vector<int32_t> g_primary;
int32_t g_randomSteps = 0;
int32_t g_exits = 0;
void RecordPrimary(int32_t pad) { g_primary.push_back(pad); }
void StepRandom() { ++g_randomSteps; }
void CountExit(void*) { ++g_exits; }

class BootScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetControllerUpdateForTesting();
    g_primary.clear();
    g_randomSteps = 0;
    g_exits = 0;
    BootScreenHooks hooks;
    hooks.advanceRandom = &StepRandom;
    hooks.setPrimaryController = &RecordPrimary;
    SetBootScreenHooks(hooks);
    handler_.Start();
  }
  void TearDown() override {
    handler_.Stop();
    SetBootScreenHooks({});
    ResetControllerUpdateForTesting();
  }
  static void Press(uint32_t bits) { GetNavigationPadState(0).buttons = bits; }
  Presentation::TaskHandler handler_;
};

// Only a click or accept press after the movie enabled start ends the
// title, and that pad becomes the player's; a held button (down, not
// changed), another button or a press before the start button is up does
// not.
TEST_F(BootScreensTest, TitleEndsOnARealStartPressOnceEnabled) {
  for (uint32_t press : {0xC00u, 0x300u}) {
    g_primary.clear();
    g_randomSteps = 0;
    g_exits = 0;
    auto* title = Presentation::TaskHandler::Create<Task_PCScreenTitlePage>("title");
    ASSERT_NE(title, nullptr);
    title->completion = {&CountExit, nullptr};
    ASSERT_NE(Task_IdleInputTimer::sCurrent, nullptr);

    Press(press);  // before the start button is enabled
    handler_.UpdateTasks();
    title->startEnabled = true;
    Press(press & 0x500u);  // held from before: no new press
    handler_.UpdateTasks();
    Press(0x3000);  // the back button
    handler_.UpdateTasks();
    EXPECT_EQ(g_exits, 0) << press;
    EXPECT_TRUE(g_primary.empty()) << press;
    EXPECT_EQ(g_randomSteps, 3) << press;

    Press(press);
    handler_.UpdateTasks();
    EXPECT_EQ(g_exits, 1) << press;
    EXPECT_EQ(g_primary, std::vector<int32_t>{0}) << press;
    EXPECT_EQ(Task_PCScreenTitlePage::sCurrent, nullptr) << press;
    // The idle timer goes with the title.
    handler_.UpdateTasks();
    EXPECT_EQ(Task_IdleInputTimer::sCurrent, nullptr) << press;
  }
}

// A title screen whose movie is missing cannot enable start: it ends at
// once through its exit delegate; a screen released before its task ends
// the task without calling its exit delegate.
TEST_F(BootScreensTest, TitleWithoutMovieEndsAndEarlyReleaseCallsNobody) {
  FeTitleScreen* title = FeTitleScreen::Create({&CountExit, nullptr});
  ASSERT_FALSE(title->HasMovie());
  handler_.UpdateTasks();
  EXPECT_EQ(g_exits, 1);
  ReleaseScreen(&title);

  FeTitleScreen* early = FeTitleScreen::Create({&CountExit, nullptr});
  ReleaseScreen(&early);
  handler_.UpdateTasks();
  handler_.UpdateTasks();
  EXPECT_EQ(g_exits, 1);
  EXPECT_EQ(Task_PCScreenTitlePage::sCurrent, nullptr);
}

// The reminder's message box cannot load here: the reminder is over at once
// rather than waiting for an outro nothing will play.
TEST_F(BootScreensTest, ReminderWithoutMessageBoxEndsAtOnce) {
  FeAutoSaveNotificationMessage* reminder = FeAutoSaveNotificationMessage::Create({&CountExit, nullptr});
  EXPECT_EQ(g_exits, 1);
  EXPECT_FALSE(reminder->Showing());
  ReleaseScreen(&reminder);
  EXPECT_EQ(g_exits, 1);
}

}  // namespace
