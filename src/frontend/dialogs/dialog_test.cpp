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
  void TearDown() override {
    CancelDialog();
    strings.Stop();
  }
  static int32_t View() { return CurrentDialog()->GetMovieSlot()->slot; }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
};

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
  ShowDialog({&Record, nullptr}, {"$T", "$M", "$GUI_NO", "$GUI_YES", "$GUI_MAYBE"}, options);
  EXPECT_EQ(Dynamic("DialogResponse2"), u"$GUI_MAYBE");
  EXPECT_EQ(CurrentDialog()->GetMovieSlot()->file, "HudDialog.gfx");
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 1);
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
  const uint64_t first = mk::LoadSerial(View());
  ShowDialog({&Record, nullptr}, {"$T", "$M", "$GUI_YES"}, options);
  EXPECT_NE(mk::LoadSerial(View()), first);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 1);
  EXPECT_EQ(gAnswers, std::vector<int32_t>{-1});
  CancelDialog();
  EXPECT_EQ(gAnswers, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(gYes, (std::vector<bool>{false, false}));
  EXPECT_EQ(DialogScreenSlot().screen, nullptr);
  CancelDialog();  // nothing shown: nothing happens
  EXPECT_EQ(gAnswers.size(), 2u);
}

uint32_t gNow = 0;
uint32_t Now() { return gNow; }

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
