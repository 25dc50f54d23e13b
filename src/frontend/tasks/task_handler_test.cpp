/*
 * Drives a real handler with small tasks that write each call they get into a shared log, then
 * compares the log with the expected order. Tasks are built through the static Create, which finds
 * the fixture's handler through sInstance, and UpdateTasks is called by hand, one call standing
 * for one frame's walk. The later tests apply the same method to the dialog timer, a popup's
 * screen task and a video task.
 */
#include "frontend/tasks/task_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"

namespace {

std::vector<std::string> gLog;

// Runs from the task's destructor, which is why "done x" follows "end x" in the logs.
void Note(void* context) { gLog.push_back(std::string("done ") + static_cast<const char*>(context)); }

class LogTask : public Presentation::Task {
 public:
  LogTask(const char* name, bool starts, int updates) : name_(name), starts_(starts), updates_(updates) {
    // The delegate's context is a plain void pointer, hence the cast; Note turns it back into a
    // const string and does not write to it.
    completion = {&Note, const_cast<char*>(name)};
  }
  bool Start() override { return starts_; }
  void End() override { gLog.push_back(std::string("end ") + name_); }
  bool Update() override {
    gLog.push_back(std::string("update ") + name_);
    if (spawn != nullptr) {
      Presentation::TaskHandler::Create<LogTask>("t", spawn, true, 1);
      // Cleared so that a task with several updates left adds its follower once.
      spawn = nullptr;
    }
    // A count of 2 answers false at the first update (1 left) and true at the second (0 left).
    return --updates_ <= 0;
  }
  void OnFrame(RFW::FrameData*, const int32_t*) override { gLog.push_back(std::string("frame ") + name_); }
  const char* spawn = nullptr;

 private:
  const char* name_;
  bool starts_;
  int updates_;
};

class TaskHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is global and outlives a test. Tasks still listed at the end of one are ended by the
    // handler's destructor, and their lines would otherwise show up in the next.
    gLog.clear();
    handler.Start();
  }
  Presentation::TaskHandler handler;
};

TEST_F(TaskHandlerTest, FailedStartIsListedThenEndedOnceAtTheNextUpdate) {
  auto* task = Presentation::TaskHandler::Create<LogTask>("t", "a", false, 5);
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->finished);
  handler.FrameTasks(nullptr, nullptr);  // finished tasks still get frames
  handler.UpdateTasks();
  // There is no "update a": the finished flag set by the failed start keeps Update from being
  // called.
  EXPECT_EQ(gLog, (std::vector<std::string>{"frame a", "end a", "done a"}));
  EXPECT_EQ(handler.TaskCount(), 0);
}

TEST_F(TaskHandlerTest, TasksRunInOrderAddedIncludingOnesAddedDuringTheWalk) {
  auto* a = Presentation::TaskHandler::Create<LogTask>("t", "a", true, 1);
  Presentation::TaskHandler::Create<LogTask>("t", "b", true, 2);
  // Set after b is listed, so c is appended behind b and its update comes last. b has two updates
  // to give and stays listed after this walk.
  a->spawn = "c";
  handler.UpdateTasks();
  EXPECT_EQ(gLog, (std::vector<std::string>{"update a", "end a", "done a", "update b", "update c", "end c",
                                            "done c"}));
}

TEST_F(TaskHandlerTest, RemoveEndsAtOnceButNotDuringTheWalk) {
  auto* a = Presentation::TaskHandler::Create<LogTask>("t", "a", true, 9);
  a->finished = true;
  EXPECT_TRUE(handler.RemoveTask(a));
  EXPECT_EQ(gLog, (std::vector<std::string>{"end a", "done a"}));
  // The task is gone by now; the list is empty, so the old pointer is not followed.
  EXPECT_FALSE(handler.RemoveTask(a));
  EXPECT_FALSE(handler.RemoveTask(nullptr));

  // Static because a local class cannot use the automatic variables of the function around it.
  static bool refused = false;
  class Remover : public Presentation::Task {
   public:
    bool Update() override {
      refused = !Presentation::TaskHandler::sInstance->RemoveTask(this);
      // The refused removal leaves the task listed, so it ends the ordinary way, by answering
      // true.
      return true;
    }
  };
  ASSERT_NE(Presentation::TaskHandler::Create<Remover>("t"), nullptr);
  handler.UpdateTasks();
  EXPECT_TRUE(refused);
  EXPECT_EQ(handler.TaskCount(), 0);
}

TEST_F(TaskHandlerTest, SeventeenthTaskIsRefusedWithItsCompletionRun) {
  for (int i = 0; i < Presentation::TaskHandler::kMaxTasks; ++i)
    ASSERT_NE(Presentation::TaskHandler::Create<LogTask>("t", "x", true, 1), nullptr);
  EXPECT_EQ(Presentation::TaskHandler::Create<LogTask>("t", "17", true, 1), nullptr);
  // The refused task was neither started nor ended; its completion is the one trace it leaves.
  EXPECT_EQ(gLog, (std::vector<std::string>{"done 17"}));
  handler.UpdateTasks();
  EXPECT_EQ(handler.TaskCount(), 0);
  // All 16 pool nodes have been used once by now, so this succeeds only if the walk returned them
  // to the free list.
  EXPECT_NE(Presentation::TaskHandler::Create<LogTask>("t", "again", true, 1), nullptr);
}

uint32_t gNow = 0;
uint32_t Now() { return gNow; }

TEST_F(TaskHandlerTest, DialogTimerFiresEachTimeThePeriodHasPassed) {
  TimeManager::SetMsSource(&Now);
  gNow = 1000;
  int fired = 0;
  auto count = [](void* context, void*) { ++*static_cast<int*>(context); };
  auto* timer =
      Presentation::TaskHandler::Create<Presentation::DialogTimerTask>("t", count, &fired, 1000, nullptr);
  ASSERT_NE(timer, nullptr);
  // The timer starts at 1000. At 1500 and 2000 the gaps are 500 and 1000, not above the period;
  // 2001 gives 1001 and fires. Counting from there, 2500 gives 499 and 3002 gives 1001, the second
  // call.
  for (uint32_t t : {1500u, 2000u, 2001u, 2500u, 3002u}) {
    gNow = t;
    handler.UpdateTasks();
  }
  EXPECT_EQ(fired, 2);
  timer->finished = true;
  handler.UpdateTasks();
  EXPECT_EQ(handler.TaskCount(), 0);
  // The clock source is set for the whole program, so it is put back for the tests that follow.
  TimeManager::SetMsSource(nullptr);
}

}  // namespace

namespace {

class CountingPopupTask : public Presentation::ScreenTask {
 public:
  explicit CountingPopupTask(int* steps) : ScreenTask(nullptr), steps_(steps) {}
  void Step() override { ++*steps_; }

 private:
  int* steps_;
};

}  // namespace

// A popup's screen task steps at every update and stays listed until the
// popup marks it finished.
TEST_F(TaskHandlerTest, ScreenTaskStepsUntilItsPopupEndsIt) {
  int steps = 0;
  CountingPopupTask* task = Presentation::CreateScreenTask<CountingPopupTask>(&steps);
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->shown);
  for (int i = 0; i < 5; ++i) handler.UpdateTasks();
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(handler.TaskCount(), 1);
  task->finished = true;
  handler.UpdateTasks();
  // The count stays at 5 because the walk that ends a marked task does not step it.
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(handler.TaskCount(), 0);
}

namespace {

struct Playback : Presentation::VideoPlayback {
  bool StartVideo() override {
    gLog.push_back("video start");
    return starts;
  }
  bool UpdateVideo() override {
    gLog.push_back("video update");
    // With 2 frames the movie reports its stop at the second update.
    return --frames <= 0;
  }
  void StopVideo() override { gLog.push_back("video stop"); }
  bool starts = true;
  int frames = 2;
};

}  // namespace

// A video plays until its playback says it has stopped, and is stopped
// once whichever way the task ends: played out, removed early, or refused
// at its start.
TEST_F(TaskHandlerTest, VideoTaskStopsItsMovieOnceHoweverItEnds) {
  using Lines = std::vector<std::string>;
  Playback out;
  ASSERT_NE(Presentation::TaskHandler::Create<Presentation::VideoTask>("t", &out), nullptr);
  // The third walk finds no task left, so nothing is logged for it.
  for (int i = 0; i < 3; ++i) handler.UpdateTasks();
  EXPECT_EQ(gLog, (Lines{"video start", "video update", "video update", "video stop"}));

  gLog.clear();
  Playback early;
  auto* task = Presentation::TaskHandler::Create<Presentation::VideoTask>("t", &early);
  handler.UpdateTasks();
  EXPECT_TRUE(handler.RemoveTask(task));
  EXPECT_EQ(gLog, (Lines{"video start", "video update", "video stop"}));

  gLog.clear();
  Playback refused;
  refused.starts = false;
  ASSERT_NE(Presentation::TaskHandler::Create<Presentation::VideoTask>("t", &refused), nullptr);
  handler.UpdateTasks();
  // The handler calls End for a failed start too, so the playback hears a stop although it never
  // played.
  EXPECT_EQ(gLog, (Lines{"video start", "video stop"}));
  EXPECT_EQ(handler.TaskCount(), 0);
}
