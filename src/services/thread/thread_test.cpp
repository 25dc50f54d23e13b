/*
 * Checks the thread primitives against the answers their header promises. Since a lock taken again
 * by its own holder just nests, RunOnThread runs a lambda on a second thread to show what a
 * stranger gets. Tests that need blocked threads park them on a zero-count semaphore or a
 * condition, poll until shared state shows where they are, then post or signal and join with
 * WaitForEnd. The shared objects live on the test's stack, so threads have to end before the test
 * returns. Hooks are process-wide, so the test that replaces them puts the old ones back.
 */
#include "services/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace qn::core {
namespace {

// Runs `body` on a started thread and waits for it.
template <typename F>
int32_t RunOnThread(F body) {
  // A capturing lambda cannot become a plain ThreadFunction, so Box carries its address through
  // the context pointer and Call unwraps it. Box and body are locals here; the unlimited wait
  // below keeps them alive while the thread uses them.
  struct Box {
    F* body;
    static int32_t Call(void* p) { return (*static_cast<Box*>(p)->body)(); }
  } box{&body};
  Thread thread;
  thread.Begin(&Box::Call, &box);
  // A value no test expects, so an exit code that was not written shows up as a mismatch.
  int32_t code = -99;
  EXPECT_EQ(thread.WaitForEnd(kWaitForever, &code), 2);
  return code;
}

TEST(MutexTest, CountsNestedLocksAndTimesOutForOtherThreads) {
  Mutex mutex;
  EXPECT_EQ(mutex.Lock(kWaitForever), 1);
  EXPECT_EQ(mutex.Lock(0), 2);  // same thread: nested
  EXPECT_EQ(RunOnThread([&] { return mutex.Lock(0); }), -2);
  EXPECT_EQ(RunOnThread([&] { return mutex.Lock(TickCount() + 5); }), -2);
  EXPECT_EQ(RunOnThread([&] { return mutex.Unlock(); }), -1) << "not the holder";
  EXPECT_EQ(mutex.Unlock(), 1);
  EXPECT_EQ(mutex.Unlock(), 0);
  // Lock and Unlock must run in the same lambda, because a lock left held would belong to a thread
  // that has ended.
  EXPECT_EQ(RunOnThread([&] { return mutex.Lock(0) == 1 && mutex.Unlock() == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(mutex.Unlock(), -1) << "unlocking an unheld mutex changes nothing";
}

TEST(MutexTest, NamedMutexesShareOneLockAndUninitialisedOnesFail) {
  MutexParameters named;
  named.intraProcess = false;
  std::strcpy(named.name, "TestShared");
  Mutex a(&named), b(&named);
  ASSERT_EQ(a.Lock(kWaitForever), 1);
  // The lock is taken through a and refused through b, which shows that the name, not the object,
  // identifies it. Another thread has to ask, as the same thread would simply nest.
  EXPECT_EQ(RunOnThread([&] { return b.Lock(0); }), -2);
  a.Unlock();

  Mutex empty(nullptr, false);
  EXPECT_EQ(empty.Lock(0), -1);
  EXPECT_FALSE(empty.Init(nullptr));
}

TEST(MutexTest, AutoMutexReleasesOnException) {
  Mutex mutex;
  try {
    AutoMutex guard(&mutex);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(mutex.GetLockCount(), 0);
  // A zero count alone does not show that others can enter, so a second thread takes the lock. The
  // lambda answers Unlock's 0, or 7 if the lock was refused.
  EXPECT_EQ(RunOnThread([&] { return mutex.Lock(0) == 1 ? mutex.Unlock() : 7; }), 0);
}

TEST(SemaphoreTest, PostAndWaitKeepTheCount) {
  Semaphore sem(2);
  EXPECT_EQ(sem.Post(0), 2);
  EXPECT_EQ(sem.Post(-3), 2);
  EXPECT_EQ(sem.Wait(0), 1);
  EXPECT_EQ(sem.Wait(0), 0);
  EXPECT_EQ(sem.Wait(0), -2);
  // A parked waiter is counted as -1, so a wait that times out must add its one back; otherwise
  // the next Post would be spent on nobody.
  EXPECT_EQ(sem.GetCount(), 0) << "a waiter that gave up leaves no debt";
  EXPECT_EQ(sem.Wait(TickCount() + 3), -2);
  EXPECT_EQ(sem.GetCount(), 0);
  EXPECT_EQ(sem.Post(3), 3);

  SemaphoreParameters negative;
  negative.initialCount = -4;
  Semaphore clamped(&negative);
  EXPECT_EQ(clamped.GetCount(), 0);
}

// A negative count is the number of parked waiters. Three waiters give -3, Post(2) lifts it to -1
// and answers 0, and the second Post(2) wakes the last one and leaves 1 to take.
TEST(SemaphoreTest, PostWakesExactlyTheParkedWaiters) {
  Semaphore sem(0);
  std::atomic<int> woke{0};
  struct Ctx {
    Semaphore* sem;
    std::atomic<int>* woke;
  } ctx{&sem, &woke};
  auto waiter = [](void* p) -> int32_t {
    auto* c = static_cast<Ctx*>(p);
    int32_t r = c->sem->Wait(kWaitForever);
    c->woke->fetch_add(1);
    return r;
  };
  Thread threads[3];
  // The poll for -3 that follows makes sure all three are counted as waiting before the first
  // Post; a thread arriving later would change the counts checked here.
  for (auto& t : threads) t.Begin(waiter, &ctx);
  while (sem.GetCount() != -3) ThreadSleep(1);
  EXPECT_EQ(sem.Post(2), 0) << "one waiter still parked";
  while (woke.load() != 2) ThreadSleep(1);
  EXPECT_EQ(sem.GetCount(), -1);
  EXPECT_EQ(sem.Post(2), 1);
  for (auto& t : threads) EXPECT_EQ(t.WaitForEnd(kWaitForever), 2);
  EXPECT_EQ(sem.GetCount(), 1);
}

TEST(SemaphoreTest, KernelFormRefusesToPassItsMaximum) {
  SemaphoreParameters params;
  params.intraProcess = false;
  params.initialCount = Semaphore::kMaximumCount - 1;
  Semaphore sem(&params);
  // The count starts one below the maximum, so adding 2 would pass it by one. The whole post is
  // refused, not cut down to the one that fits, as the next two checks show.
  EXPECT_EQ(sem.Post(2), -1);
  EXPECT_EQ(sem.GetCount(), Semaphore::kMaximumCount - 1);
  EXPECT_EQ(sem.Wait(0), Semaphore::kMaximumCount - 2);
}

// The mutex guards waiting, released and go; the waiters and the tests touch them only while
// holding it once threads are running.
struct CondFixture {
  Mutex mutex;
  Condition cond;
  int waiting = 0;
  int released = 0;
  bool go = false;
};

int32_t CondWaiter(void* p) {
  auto* f = static_cast<CondFixture*>(p);
  f->mutex.Lock(kWaitForever);
  // Counted while the mutex is held, and the mutex is next let go inside Wait. A test that reads
  // the full count under the mutex therefore knows each waiter has got as far as Wait.
  ++f->waiting;
  // Wake-ups may be spurious, so go decides, not the return from Wait. A failing Wait ends the
  // loop instead of spinning.
  while (!f->go) {
    if (f->cond.Wait(&f->mutex, kWaitForever) != 0) break;
  }
  ++f->released;
  f->mutex.Unlock();
  return 0;
}

TEST(ConditionTest, BroadcastReleasesEveryWaiter) {
  CondFixture f;
  ConditionParameters params;
  ASSERT_TRUE(f.cond.Init(&params));
  EXPECT_TRUE(f.cond.Signal(false)) << "no waiters: nothing to do";
  Thread threads[3];
  for (auto& t : threads) t.Begin(CondWaiter, &f);
  for (;;) {
    // The guard lives for one pass only, so the mutex is free between passes and the waiters can
    // get in to count themselves.
    AutoMutex guard(&f.mutex);
    if (f.waiting == 3) break;
  }
  {
    AutoMutex guard(&f.mutex);
    // Set under the mutex and before the signal, so a waiter cannot test the old value and then
    // sleep through the wake-up.
    f.go = true;
  }
  EXPECT_TRUE(f.cond.Signal(true));
  for (auto& t : threads) EXPECT_EQ(t.WaitForEnd(kWaitForever), 2);
  EXPECT_EQ(f.released, 3);
}

TEST(ConditionTest, SignalWakesOneAndTimedWaitsTimeOut) {
  CondFixture f;
  ConditionParameters params;
  ASSERT_TRUE(f.cond.Init(&params));
  f.mutex.Lock(kWaitForever);
  EXPECT_EQ(f.cond.Wait(&f.mutex, TickCount() + 5), -2);
  EXPECT_EQ(f.mutex.GetLockCount(), 1) << "the mutex is held again after a time-out";
  f.mutex.Unlock();
  EXPECT_LT(f.cond.Wait(&f.mutex, 0), 0) << "waiting without holding the mutex";

  Thread threads[2];
  for (auto& t : threads) t.Begin(CondWaiter, &f);
  for (;;) {
    AutoMutex guard(&f.mutex);
    if (f.waiting == 2) break;
  }
  {
    AutoMutex guard(&f.mutex);
    f.go = true;
  }
  f.cond.Signal(false);
  while (true) {
    AutoMutex guard(&f.mutex);
    // At least one, not exactly one: go is already true, so a spurious wake-up may let the second
    // waiter out as well.
    if (f.released >= 1) break;
  }
  f.cond.Signal(false);
  for (auto& t : threads) EXPECT_EQ(t.WaitForEnd(kWaitForever), 2);
  EXPECT_EQ(f.released, 2);
}

class SevenRunner : public Runnable {
 public:
  int32_t Run(void* context) override {
    handle = GetCurrentThreadHandle();
    // The context is a small integer carried in the pointer and is not dereferenced; passing 1
    // gives exit code 8.
    return 7 + static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
  }
  ThreadHandle handle = nullptr;
};

TEST(ThreadTest, RunsFunctionsAndRunnablesAndReportsTheirEnd) {
  Thread empty;
  EXPECT_EQ(empty.GetStatus(), 0);
  EXPECT_EQ(empty.WaitForEnd(0), 0);

  SevenRunner runner;
  Thread thread;
  ThreadHandle handle = thread.Begin(&runner, reinterpret_cast<void*>(1));
  ASSERT_NE(handle, nullptr);
  int32_t code = 0;
  EXPECT_EQ(thread.WaitForEnd(kWaitForever, &code), 2);
  EXPECT_EQ(code, 8);
  EXPECT_EQ(runner.handle, handle) << "the thread sees the handle Begin answered";
  EXPECT_EQ(thread.GetStatus(), 2);
  EXPECT_EQ(GetCurrentThreadHandle(), GetCurrentThreadHandle());
  EXPECT_NE(GetCurrentThreadHandle(), handle);

  Semaphore gate(0);
  // Begin is called again on the same Thread object once its first thread has ended. The gate
  // holds the new thread, so the zero deadline must find it running.
  thread.Begin([](void* p) { return static_cast<Semaphore*>(p)->Wait(kWaitForever); }, &gate);
  EXPECT_EQ(thread.WaitForEnd(0), 1) << "still running at the deadline";
  EXPECT_EQ(thread.GetStatus(), 1);
  gate.Post(1);
  EXPECT_EQ(thread.WaitForEnd(kWaitForever), 2);
}

TEST(ThreadTest, MoreThreadsThanThePoolUseHeapRecordsThatAreFreed) {
  // The gate keeps all 140 threads alive together, so no pool record can be reused and at least
  // 140 - 128 = 12 come from the heap.
  constexpr int kCount = 140;
  Semaphore gate(0);
  std::vector<Thread> threads(kCount);
  for (auto& t : threads) {
    ASSERT_NE(t.Begin([](void* p) { return static_cast<Semaphore*>(p)->Wait(kWaitForever); }, &gate),
              nullptr);
  }
  EXPECT_GE(HeapThreadRecordsInUse(), kCount - 128);
  // Threads that have not reached Wait yet are covered too: the post leaves a positive count for
  // them to take.
  gate.Post(kCount);
  for (auto& t : threads) {
    EXPECT_EQ(t.WaitForEnd(kWaitForever), 2);
    t.Release();
  }
  // The ended threads drop their own references just after they report.
  for (int i = 0; i < 60000 && HeapThreadRecordsInUse() != 0; ++i) ThreadSleep(1);
  EXPECT_EQ(HeapThreadRecordsInUse(), 0);
}

// A scheduler that, like a normal priority class, takes only -2..2 and the
// two extremes.
std::vector<int32_t> gPriorities;
std::vector<int32_t> gProcessors;
// Records refused requests as well, so the last entry is the value at which the stepping stopped.
bool FakeSetPriority(ThreadHandle, int32_t p) {
  gPriorities.push_back(p);
  return (p >= -2 && p <= 2) || p == 15 || p == -15;
}
void FakeSetProcessor(ThreadHandle, int32_t p) { gProcessors.push_back(p); }

TEST(ThreadTest, PriorityStepsUpAndProcessorIsWrapped) {
  ThreadHooks saved = GetThreadHooks();
  ThreadHooks hooks;
  hooks.setPriority = FakeSetPriority;
  hooks.setIdealProcessor = FakeSetProcessor;
  hooks.processorCount = 4;
  SetThreadHooks(hooks);

  Semaphore gate(0);
  Thread thread;
  thread.Begin([](void* p) { return static_cast<Semaphore*>(p)->Wait(kWaitForever); }, &gate);
  // The last value tried is the lowest accepted one not below the request: -20 ends at -15, 5 at
  // 15, -5 at -2, and 1 is taken at once.
  const struct {
    int32_t asked;
    int32_t lastTried;
  } cases[] = {{-20, -15}, {5, 15}, {-5, -2}, {1, 1}};
  for (const auto& c : cases) {
    gPriorities.clear();
    EXPECT_TRUE(thread.SetPriority(c.asked));
    EXPECT_EQ(gPriorities.back(), c.lastTried) << "asked " << c.asked;
  }
  gProcessors.clear();
  thread.SetProcessor(-1);
  thread.SetProcessor(9);
  thread.SetProcessor(3);
  // With four processors 9 wraps to 9 % 4 = 1 and 3 stays; -1, meaning any, reaches the hook as
  // 32.
  EXPECT_EQ(gProcessors, (std::vector<int32_t>{32, 1, 3}));
  gate.Post(1);
  thread.WaitForEnd(kWaitForever);
  SetThreadHooks(saved);
}

TEST(AtomicTest, SixtyFourBitOperations) {
  std::atomic<int64_t> value{1};
  // The new value comes before the expected one, the reverse of std::atomic. Here 2 is expected
  // but 1 is stored, so nothing changes; the next call stores 2^40, which would not survive a cut
  // to 32 bits.
  EXPECT_FALSE(AtomicCompareExchange64(&value, 5, 2));
  EXPECT_TRUE(AtomicCompareExchange64(&value, int64_t{1} << 40, 1));
  EXPECT_EQ(AtomicExchange64(&value, 3), int64_t{1} << 40);
  EXPECT_EQ(AtomicRead64(&value), 3);
}

}  // namespace
}  // namespace qn::core
