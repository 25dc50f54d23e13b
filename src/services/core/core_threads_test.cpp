/*
 * Exercises threads, main-thread registration, critical sections, events and deadline waits with
 * real threads. Several tests start the same worker, which blocks on a release event so that the
 * test can examine a live thread, then let it finish and learn of its end by a join or a done
 * event. Timed waits run on a test clock that a helper thread moves or that stands still, so
 * results hang on ticks rather than machine speed. Workers borrow objects from the test's stack,
 * so a test has to release its worker before it returns.
 */
#include "services/core/core_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "services/core/core_clock_testutil.h"

namespace Plim {
namespace {

// Keeps a fake clock moving 1 ms per real millisecond until stopped, so a
// timed wait under test ends after a few real milliseconds whatever it waits for.
class ClockMover {
 public:
  ClockMover()
      : thread_([this] {
          while (!stop_) {
            TestClock::Advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  // The flag has to be set before the join, which would otherwise never return. The thread calls
  // TestClock until then, so the tests hold the mover in an inner block that ends before the clock
  // does.
  ~ClockMover() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared ahead of thread_ because members are initialised in declaration order and the new
  // thread reads this flag at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Gate {
  Gate() { EXPECT_TRUE(EventCreate(&event)); }
  ~Gate() { EventDestroy(&event); }
  EventRecord event{};
};

// Passed to the worker by address, so it must outlive the worker's use of it. A test that leaves
// record null skips the identity check.
struct Shared {
  Gate release;
  Gate done;
  std::atomic<int> runs{0};
  std::atomic<bool> was_current{false};
  ThreadRecord* record = nullptr;
};

// Counts its run before blocking, so the entry stays active until release is set. The identity
// check happens after the release, when ThreadCreate has returned and filled the record.
int32_t WaitForRelease(uintptr_t argument) {
  auto* shared = reinterpret_cast<Shared*>(argument);
  ++shared->runs;
  EventWait(&shared->release.event);
  if (shared->record != nullptr) shared->was_current = IsCurrentThread(shared->record);
  EventSet(&shared->done.event);
  return 5;
}

TEST(CoreThreadTest, CreateReturnsOnceTheEntryRunsAndJoinWaitsForItsEnd) {
  Shared shared;
  ThreadRecord record{};
  shared.record = &record;
  ASSERT_TRUE(ThreadCreate(&record, &WaitForRelease, reinterpret_cast<uintptr_t>(&shared), 4096, 0));
  // The new thread has started: it has its identifier, and it is not this one.
  EXPECT_NE(record.handle, nullptr);
  EXPECT_NE(record.id, 0u);
  // Cannot race with the worker's end, since the worker is still blocked on release.
  EXPECT_FALSE(ThreadHasEnded(&record));
  EXPECT_FALSE(IsCurrentThread(&record));

  EventSet(&shared.release.event);
  // Timeout 0 means no limit, so release must be set first or this join would hang.
  EXPECT_TRUE(ThreadJoin(&record, 0));
  EXPECT_TRUE(ThreadHasEnded(&record));
  EXPECT_EQ(shared.runs.load(), 1);
  EXPECT_TRUE(shared.was_current);
  ThreadTerminate(&record);  // closes the handle of the ended thread
  EXPECT_EQ(record.handle, nullptr);
  // Without a handle the answer is false, even though the thread did end.
  EXPECT_FALSE(ThreadHasEnded(&record));
}

TEST(CoreThreadTest, DetachedThreadKeepsRunningAfterCreate) {
  Shared shared;
  ASSERT_TRUE(ThreadCreate(nullptr, &WaitForRelease, reinterpret_cast<uintptr_t>(&shared), 0, 1));
  EventSet(&shared.release.event);
  EXPECT_TRUE(EventWait(&shared.done.event));
  EXPECT_EQ(shared.runs.load(), 1);
}

TEST(CoreThreadTest, PriorityLevelsMapBothWays) {
  Shared shared;
  ThreadRecord record{};
  ASSERT_TRUE(ThreadCreate(&record, &WaitForRelease, reinterpret_cast<uintptr_t>(&shared), 0, 2));
  EXPECT_EQ(ThreadGetPriority(&record), 2);
  // Levels from -3 to 3 read back unchanged; 7 and -4 lie just outside or beyond that range and
  // read back as 0.
  const struct {
    int32_t level;
    int32_t read_back;
  } cases[] = {{3, 3}, {1, 1}, {0, 0}, {-1, -1}, {-2, -2}, {-3, -3}, {7, 0}, {-4, 0}};
  for (const auto& c : cases) {
    EXPECT_TRUE(ThreadSetPriority(&record, c.level));
    EXPECT_EQ(ThreadGetPriority(&record), c.read_back) << c.level;
  }
  // A record without a handle accepts the call but has nowhere to keep the level, so it reads back
  // as 0.
  ThreadRecord empty{};
  EXPECT_TRUE(ThreadSetPriority(&empty, 3));
  EXPECT_EQ(ThreadGetPriority(&empty), 0);

  EventSet(&shared.release.event);
  EXPECT_TRUE(ThreadJoin(&record, 0));
  ThreadTerminate(&record);
}

TEST(CoreThreadTest, TimedJoinFollowsTheTickClock) {
  TestClock clock;
  Shared shared;
  ThreadRecord record{};
  ASSERT_TRUE(ThreadCreate(&record, &WaitForRelease, reinterpret_cast<uintptr_t>(&shared), 0, 0));
  {
    ClockMover mover;
    const uint32_t before = GetSystemTickCount();
    EXPECT_FALSE(ThreadJoin(&record, 5));
    // Five ticks are 5 ms at 1000 ticks per second, and the join adds 1 ms, hence at least 6. The
    // unsigned difference stays right if the counter wraps.
    EXPECT_GE(GetSystemTickCount() - before, 6u);
  }
  EventSet(&shared.release.event);
  // A join that timed out leaves the record usable, so the same thread can be joined again.
  EXPECT_TRUE(ThreadJoin(&record, 0));
  ThreadTerminate(&record);
}

// Each level holds one Guard. Starting from depth 3 the calls go 3, 2, 1, 0, so four guards are
// alive when ThreadExit runs, and unwinding must destroy all four.
void LeaveFromDeepInside(int depth, std::atomic<int>* destroyed) {
  struct Guard {
    std::atomic<int>* count;
    ~Guard() { ++*count; }
  } guard{destroyed};
  if (depth < 0) return;
  if (depth == 0) ThreadExit();
  LeaveFromDeepInside(depth - 1, destroyed);
}

int32_t ExitEarly(uintptr_t argument) {
  LeaveFromDeepInside(3, reinterpret_cast<std::atomic<int>*>(argument));
  return 9;
}

TEST(CoreThreadTest, ThreadExitUnwindsTheThreadStack) {
  std::atomic<int> destroyed{0};
  ThreadRecord record{};
  ASSERT_TRUE(ThreadCreate(&record, &ExitEarly, reinterpret_cast<uintptr_t>(&destroyed), 0, 0));
  EXPECT_TRUE(ThreadJoin(&record, 0));
  // Read only after the join, when the unwinding is over; an end without unwinding would leave 0
  // here.
  EXPECT_EQ(destroyed.load(), 4);
  ThreadTerminate(&record);
}

TEST(CoreThreadTest, TerminateReleasesABlockedThreadsRecord) {
  Shared shared;
  ThreadRecord record{};
  ASSERT_TRUE(ThreadCreate(&record, &WaitForRelease, reinterpret_cast<uintptr_t>(&shared), 0, 0));
  ThreadTerminate(&record);
  EXPECT_EQ(record.handle, nullptr);
  // The thread itself runs on until its entry returns.
  EventSet(&shared.release.event);
  // The record has no handle left to join, so the done event is the only sign that the worker got
  // this far.
  EXPECT_TRUE(EventWait(&shared.done.event));
}

TEST(CoreThreadTest, MainThreadRegistration) {
  ThreadUnregisterMain();
  EXPECT_FALSE(IsCurrentThread(nullptr));
  EXPECT_TRUE(IsCurrentThread(CallingThreadRecord()));
  ThreadRegisterMain();
  EXPECT_TRUE(IsCurrentThread(nullptr));
  // Starts as true so that only an answer from the other thread can make it false.
  bool elsewhere = true;
  std::thread([&] {
    ThreadRegisterMain();  // the first registration stays
    elsewhere = IsCurrentThread(nullptr);
  }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(IsCurrentThread(nullptr));
  ThreadUnregisterMain();
  EXPECT_FALSE(IsCurrentThread(nullptr));
}

TEST(CoreCriticalSectionTest, ExcludesOtherThreadsAndNestsInOne) {
  CriticalSectionRecord section{};
  ASSERT_TRUE(CriticalSectionInit(&section));
  CriticalSectionEnter(&section);
  CriticalSectionEnter(&section);
  // Two enters need two leaves. With one missing, this thread would still own the section and the
  // workers below would block forever.
  EXPECT_EQ(CriticalSectionLeave(&section), 0);
  EXPECT_EQ(CriticalSectionLeave(&section), 0);

  int counter = 0;  // deliberately plain: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionEnter(&section);
        counter = counter + 1;
        CriticalSectionLeave(&section);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 20000 steps. Unprotected, two threads could read the same value and one step
  // would be lost.
  EXPECT_EQ(counter, 80000);
  CriticalSectionDelete(&section);
  EXPECT_EQ(section.section, nullptr);
  CriticalSectionEnter(&section);  // no section: nothing happens
}

TEST(CoreEventTest, AutoResetEventPassesOneWaitPerSet) {
  EventRecord event{};
  ASSERT_TRUE(EventCreate(&event));
  EXPECT_FALSE(EventTest(&event));
  EventSet(&event);
  EventSet(&event);  // not a counter
  EXPECT_TRUE(EventTest(&event));
  EXPECT_FALSE(EventTest(&event));
  EventSet(&event);
  EXPECT_TRUE(EventWait(&event));
  // The wait above used up the signal, and 0 ticks tries once without blocking.
  EXPECT_FALSE(EventWaitTicks(&event, 0));
  EventDestroy(&event);
  EXPECT_FALSE(EventTest(&event));
}

TEST(CoreEventTest, ManualResetEventStaysSetAndReleasesEveryWaiter) {
  EventRecord event{};
  ASSERT_TRUE(EventCreate(&event, true));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (EventWait(&event)) ++woken;
    });
  }
  // A waiter may reach its wait before or after this call; it passes either way because the signal
  // stays until EventReset.
  EventSet(&event);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(EventTest(&event));
  EXPECT_TRUE(EventWaitTicks(&event, 10));
  EventReset(&event);
  EXPECT_FALSE(EventTest(&event));
  EventDestroy(&event);
}

TEST(CoreEventTest, TimedWaitEndsOnTheTickClockOrTheSignal) {
  TestClock clock;
  EventRecord event{};
  ASSERT_TRUE(EventCreate(&event));
  {
    ClockMover mover;
    const uint32_t before = GetSystemTickCount();
    EXPECT_FALSE(EventWaitTicks(&event, 8));
    EXPECT_GE(GetSystemTickCount() - before, 8u);
  }
  // The clock stands still: only the signal can end this wait.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EventSet(&event);
  });
  // One tick never passes on the standing clock, so a true answer can only come from the setter,
  // about 2 real milliseconds later.
  EXPECT_TRUE(EventWaitTicks(&event, 1));
  setter.join();
  // The successful wait consumed the auto-reset signal.
  EXPECT_FALSE(EventTest(&event));
  EventDestroy(&event);
}

TEST(CoreClockTest, DeadlineWaitAnswersTheTimeLeft) {
  {
    TestClock clock(0xFFFFFFF0u);
    // The clock stands at 0xFFFFFFF0. Deadline 0xFFFFFFE0 lies 16 ms behind and gives 0, while
    // 0x10 lies 32 ms ahead, since 0x10 - 0xFFFFFFF0 is 0x20 modulo 2^32, and is cut to 1.
    const struct {
      uint32_t deadline;
      int32_t wait;
    } cases[] = {
        {kNoDeadline, -1}, {0, 0},     {0xFFFFFFF0u, 0}, {0xFFFFFFE0u, 0},
        {0xFFFFFFF1u, 1},  {0x10u, 1},  // ahead across the wrap; a test clock caps waits at 1 ms
    };
    for (const auto& c : cases) EXPECT_EQ(DeadlineWaitMs(c.deadline), c.wait) << std::hex << c.deadline;
  }
  // Runs outside the test clock's block, where the 1 ms cap does not apply; the lower bound leaves
  // a second for a slow machine.
  const int32_t left = DeadlineWaitMs(GetSystemTickCount() + 10000);
  EXPECT_GT(left, 9000);
  EXPECT_LE(left, 10000);
}

}  // namespace
}  // namespace Plim
