#include "services/jobs/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QV::Jobs {
namespace {

struct RunLog {
  std::mutex mutex;
  std::vector<int> order;
};

void Record(uintptr_t log, uintptr_t id, uintptr_t, uintptr_t) {
  auto* runLog = reinterpret_cast<RunLog*>(log);
  std::lock_guard<std::mutex> lock(runLog->mutex);
  runLog->order.push_back(static_cast<int>(id));
}

void Count(uintptr_t counter, uintptr_t, uintptr_t, uintptr_t) {
  reinterpret_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

void BlockUntil(uintptr_t gate, uintptr_t, uintptr_t, uintptr_t) {
  auto* flag = reinterpret_cast<std::atomic<bool>*>(gate);
  while (!flag->load()) std::this_thread::yield();
}

JobDesc Desc(uint8_t priority, uint8_t mask, JobFunction function = &Record) {
  JobDesc desc;
  desc.priority = priority;
  desc.classMask = mask;
  desc.function = function;
  return desc;
}

JobThreadDesc WorkerDesc(uint8_t mask) {
  JobThreadDesc desc;
  desc.classMask = mask;
  return desc;
}

// Jobs are made ready before the one worker starts, so the worker's choices
// show the picking order alone.
TEST(JobsTest, WorkerPicksBySharedClassesThenPriorityThenAge) {
  struct Case {
    const char* name;
    uint8_t workerMask;
    std::vector<std::pair<uint8_t, uint8_t>> jobs;  // {priority, mask}
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"same mask and priority: as added", 63, {{128, 63}, {128, 63}, {128, 63}}, {0, 1, 2}},
      {"smaller priority first", 63, {{200, 63}, {5, 63}, {128, 63}}, {1, 2, 0}},
      {"more shared classes first", 63, {{128, 1}, {128, 32}}, {1, 0}},
      {"shared classes beat priority", 3, {{0, 1}, {255, 3}}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manager manager;
    ASSERT_TRUE(manager.Init(128));
    RunLog log;
    std::vector<JobHandle> handles;
    for (size_t i = 0; i < c.jobs.size(); ++i) {
      handles.push_back(
          manager.AddJob(Desc(c.jobs[i].first, c.jobs[i].second), reinterpret_cast<uintptr_t>(&log), i));
    }
    for (const JobHandle& handle : handles) handle.Start();
    ASSERT_GE(manager.AddWorkerThread(WorkerDesc(c.workerMask)), 0);
    for (const JobHandle& handle : handles) handle.Wait();
    EXPECT_EQ(log.order, c.expected);
    manager.Shutdown();
  }
}

TEST(JobsTest, WorkerNeverRunsAJobOfOtherClasses) {
  Manager manager;
  ASSERT_TRUE(manager.Init(16));
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(1)), 0);
  std::atomic<int> other{0};
  std::atomic<int> mine{0};
  JobHandle foreign = manager.AddJob(Desc(0, 62, &Count), reinterpret_cast<uintptr_t>(&other));
  foreign.Start();
  JobHandle own = manager.AddJob(Desc(255, 1, &Count), reinterpret_cast<uintptr_t>(&mine));
  own.Start();
  own.Wait();
  EXPECT_EQ(mine.load(), 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(GetSlotState(manager, foreign.slot), kReady);
  EXPECT_TRUE(foreign.IsLive());
  // Shutdown drops the job that no worker could take.
  manager.Shutdown();
  EXPECT_EQ(other.load(), 0);
}

TEST(JobsTest, SubmittedJobRunsAfterAllPrerequisites) {
  Manager manager;
  ASSERT_TRUE(manager.Init(32));
  RunLog log;
  const uintptr_t logWord = reinterpret_cast<uintptr_t>(&log);
  std::atomic<bool> gate{false};
  JobBuilder first(Desc(200, 63, &BlockUntil), reinterpret_cast<uintptr_t>(&gate));
  JobHandle a = manager.AddBuiltJob(first);
  JobBuilder second(Desc(200, 63), logWord, 2);
  JobHandle b = manager.AddBuiltJob(second);
  // Highest priority, yet held back until both prerequisites have ended.
  JobBuilder joined(Desc(0, 63), logWord, 3);
  joined.AddPrerequisite(a);
  joined.AddPrerequisite(b);
  std::atomic<uint32_t> endMark{0};
  Notification mark;
  mark.kind = Notification::kStore;
  mark.value = 7;
  mark.target = &endMark;
  joined.AddNotification(mark, kListEnd);
  JobHandle c = manager.AddBuiltJob(joined);
  EXPECT_EQ(GetSlotState(manager, c.slot), kWaiting);
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(63)), 0);
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(63)), 0);
  b.Wait();
  EXPECT_TRUE(c.IsLive());
  EXPECT_EQ(GetSlotState(manager, c.slot), kWaiting);
  gate.store(true);
  c.Wait();
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.order, (std::vector<int>{2, 3}));
  }
  manager.Shutdown();
  EXPECT_EQ(endMark.load(), 7u);
}

void OpenGate(uintptr_t gate, uintptr_t, uintptr_t, uintptr_t) {
  reinterpret_cast<std::atomic<bool>*>(gate)->store(true);
}

// The released job must reach its sleeping worker while the job whose start
// released it still runs (it waits for the released one here); nothing else
// wakes that worker, as the test thread watches the gate without waiting.
TEST(JobsTest, JobReleasedByAStartRunsWhileThatJobRuns) {
  Manager manager;
  ASSERT_TRUE(manager.Init(8));
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(1)), 0);
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(2)), 0);
  std::atomic<bool> gate{false};
  const uintptr_t gateWord = reinterpret_cast<uintptr_t>(&gate);
  JobHandle blocked = manager.AddJob(Desc(128, 1, &BlockUntil), gateWord);
  JobBuilder opener(Desc(128, 2, &OpenGate), gateWord);
  opener.AddPrerequisite(blocked, kListStart);
  manager.AddBuiltJob(opener);
  blocked.Start();
  while (!gate.load()) std::this_thread::yield();
  blocked.Wait();
  manager.Shutdown();
}

TEST(JobsTest, FinishedJobsAnswerAtOnceAndTheirSlotsAreReclaimed) {
  Manager manager;
  ASSERT_TRUE(manager.Init(128));
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(63)), 0);
  std::atomic<int> count{0};
  std::vector<JobHandle> handles;
  for (int i = 0; i < 128; ++i) {
    handles.push_back(manager.AddJob(Desc(128, 63, &Count), reinterpret_cast<uintptr_t>(&count)));
    handles.back().Start();
  }
  for (const JobHandle& handle : handles) handle.Wait();
  for (uint32_t slot = 0; slot < 128; ++slot) {
    // The slot word is set to finished just after the generation moves on.
    while (GetSlotState(manager, slot) != kFinished) std::this_thread::yield();
  }
  // Wait on a handle whose job ran, and a notification attached after the end.
  handles.front().Wait();
  std::atomic<uint32_t> late{0};
  Notification notification;
  notification.value = 1;
  notification.target = &late;
  manager.AttachNotification(handles.front(), notification, kListEnd);
  EXPECT_EQ(late.load(), 1u);
  // The 129th job reclaims the finished slots.
  JobHandle extra = manager.AddJob(Desc(128, 63, &Count), reinterpret_cast<uintptr_t>(&count));
  EXPECT_EQ(GetSlotState(manager, extra.slot), kWaiting);
  extra.Start();
  extra.Wait();
  EXPECT_EQ(count.load(), 129);
  manager.Shutdown();
}

// A token holds its job back until the job it depends on has run; a
// dependent of a job already finished is released at once.
TEST(JobsTest, ATokenHoldsItsJobUntilTheJobItDependsOnHasRun) {
  Manager manager;
  ASSERT_TRUE(manager.Init(8));
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(63)), 0);
  RunLog log;
  std::atomic<bool> gate{false};
  const JobHandle first = manager.AddJob(Desc(128, 63, &BlockUntil), reinterpret_cast<uintptr_t>(&gate));
  const JobHandle second = manager.AddJob(Desc(128, 63), reinterpret_cast<uintptr_t>(&log), 2);
  // The second waits on its own start token and on the first's end.
  const Notification own = second.MakeToken();
  first.AddDependent(second.MakeToken());
  own.Fire();
  first.Start();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(GetSlotState(manager, second.slot), kWaiting);
  gate = true;
  second.Wait();
  EXPECT_EQ(log.order, std::vector<int>{2});
  // The first has finished: a new dependent of it runs without waiting.
  const JobHandle third = manager.AddJob(Desc(128, 63), reinterpret_cast<uintptr_t>(&log), 3);
  const Notification start = third.MakeToken();
  first.AddDependent(third.MakeToken());
  start.Fire();
  third.Wait();
  EXPECT_EQ(log.order, (std::vector<int>{2, 3}));
  // An empty handle's token does nothing, and its dependents go at once.
  JobHandle empty;
  empty.MakeToken().Fire();
  manager.Shutdown();
}

TEST(JobsTest, FullTableWaitsForAWorkerInsteadOfFailing) {
  Manager manager;
  ASSERT_TRUE(manager.Init(2));
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(63)), 0);
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(63)), 0);
  std::atomic<bool> gate{false};
  for (int i = 0; i < 2; ++i)
    manager.AddJob(Desc(128, 63, &BlockUntil), reinterpret_cast<uintptr_t>(&gate)).Start();
  std::atomic<int> count{0};
  std::atomic<bool> added{false};
  std::thread adder([&] {
    JobHandle handle = manager.AddJob(Desc(128, 63, &Count), reinterpret_cast<uintptr_t>(&count));
    added.store(true);
    handle.Start();
    handle.Wait();
  });
  EXPECT_FALSE(added.load());
  gate.store(true);
  adder.join();
  EXPECT_EQ(count.load(), 1);
  manager.Shutdown();
}

TEST(JobsTest, ManyNotificationsOnOneJobAllFire) {
  Manager manager;
  ASSERT_TRUE(manager.Init(8));
  JobHandle job = manager.AddJob(Desc(128, 63, nullptr));
  std::vector<std::atomic<uint32_t>> marks(40);
  for (size_t i = 0; i < marks.size(); ++i) {
    Notification notification;
    notification.value = static_cast<uintptr_t>(i + 1);
    notification.target = &marks[i];
    manager.AttachNotification(job, notification, static_cast<int32_t>(i % 2));
  }
  ASSERT_GE(manager.AddWorkerThread(WorkerDesc(63)), 0);
  job.Start();
  job.Wait();
  manager.Shutdown();
  for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i].load(), i + 1) << i;
}

}  // namespace
}  // namespace QV::Jobs
