#include "frontend/puzzle/message_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

uint32_t gNow = 0;
uint32_t Now() { return gNow; }
int gCalls = 0;
void Count(void*) { ++gCalls; }

int CountLines(const std::string& needle) {
  int n = 0;
  for (const std::string& line : mk::Transcript()) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

class MessageFlowTest : public ::testing::Test {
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
  }
  void TearDown() override {
    FeMessageFlow::Destroy();
    tasks.UpdateTasks();
    strings.Stop();
    TimeManager::SetMsSource(nullptr);
  }
  void RunUntil(uint32_t t) {
    for (; gNow < t; gNow += 100) tasks.UpdateTasks();
    gNow = t;
    tasks.UpdateTasks();
  }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
};

TEST_F(MessageFlowTest, TimedMessageClosesByItselfAfterFiveSecondsAndCallsBackOnce) {
  FeMessageFlow::ShowTimedMessage({&Count, nullptr}, "$T", "$M");
  EXPECT_TRUE(FeMessageFlow::Active());
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 1);
  RunUntil(5999);
  EXPECT_EQ(gCalls, 0);
  EXPECT_NE(MessageFlowScreenSlot().screen, nullptr);
  RunUntil(7000);
  EXPECT_EQ(gCalls, 1);
  EXPECT_FALSE(FeMessageFlow::Active());
  EXPECT_EQ(MessageFlowScreenSlot().screen, nullptr);
  EXPECT_EQ(tasks.TaskCount(), 0);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
  EXPECT_EQ(StringManager::FindDynamicString("FeMessage"), nullptr);
  FeMessageFlow::Close();  // nothing is active: nobody is called again
  EXPECT_EQ(gCalls, 1);
}

// A timed message released early (replaced, or the flow torn down) must not
// leave its time-out task behind to reach the freed screen later.
TEST_F(MessageFlowTest, TimedMessageTornDownEarlyLeavesNothingBehind) {
  for (int teardown = 0; teardown < 2; ++teardown) {
    SCOPED_TRACE(teardown == 0 ? "replaced by another message" : "flow destroyed");
    gCalls = 0;
    mk::ClearTranscript();
    FeMessageFlow::ShowTimedMessage({&Count, nullptr}, "$T", "$M");
    Presentation::Task* task = FeMessageFlow::Current()->TimeOutTask();
    ASSERT_NE(task, nullptr);
    RunUntil(gNow + 2000);
    if (teardown == 0) {
      FeMessageFlow::ShowMessage({}, "$T2", "$M2");  // no time-out of its own
    } else {
      FeMessageFlow::Destroy();
    }
    EXPECT_TRUE(task->finished);
    RunUntil(gNow + 10000);
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(tasks.TaskCount(), 0);
    EXPECT_EQ(CountLines("PlayOutro"), 0);
    EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), teardown == 0 ? 1 : 0);
    FeMessageFlow::Destroy();
  }
}

TEST_F(MessageFlowTest, GameCompleteShowsTwoTimedMessagesThenCallsBackOnce) {
  struct Case {
    int32_t kind;
    uint32_t first, second;
    const char* secondBody;
  } cases[] = {{-1, 10000, 10000, "$FE_GAME_COMPLETE_ALLPUZZLES_BODY2"},
               {-2, 10000, 8000, "$FE_GAME_COMPLETE_ALLSPARKS_BODY3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    gCalls = 0;
    const uint32_t start = gNow;
    FeMessageFlow::ShowGameComplete({&Count, nullptr}, c.kind);
    RunUntil(start + c.first - 100);
    EXPECT_NE(std::u16string(StringManager::FindDynamicString("FeMessage")).find(u"BODY1"),
              std::u16string::npos);
    RunUntil(start + c.first + 100);
    EXPECT_EQ(gCalls, 0);
    const char16_t* body = StringManager::FindDynamicString("FeMessage");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::u16string(body),
              std::u16string(c.secondBody, c.secondBody + std::string(c.secondBody).size()));
    RunUntil(start + c.first + c.second - 200);
    EXPECT_EQ(gCalls, 0);
    RunUntil(start + c.first + c.second + 300);
    EXPECT_EQ(gCalls, 1);
    EXPECT_FALSE(FeMessageFlow::Active());
  }
}

TEST_F(MessageFlowTest, MessageWithoutMovieNeverCallsBackUntilClosed) {
  // No contract for the welcome movie: its outro can never come.
  FeMessageFlow::ShowWelcome({&Count, nullptr});
  RunUntil(gNow + 20000);
  EXPECT_EQ(gCalls, 0);
  EXPECT_EQ(tasks.TaskCount(), 0);
  FeMessageFlow::Close();
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(MessageFlowScreenSlot().screen, nullptr);
}

}  // namespace
