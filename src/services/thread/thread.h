// Thread primitives of the core library: a recursive mutex with deadline
// locking, a counting semaphore, a condition built from two semaphores and a
// mutex, a reference-counted thread object, the calling thread's handle, an
// alertable sleep and 64-bit atomics.
//
// Every wait takes a deadline: an absolute value of the millisecond tick
// counter `TickCount()`. kWaitForever (all bits set) waits without limit and
// 0 tries once. Deadlines are compared unsigned, so a deadline that already
// passed behaves like 0. Waits answer 0 or more on success, -2 on time-out and
// -1 on any other failure. No wait spins: blocked callers sleep in the
// standard library's waits.
//
// Misuse is answered, not crashed on: unlocking a mutex the caller does not
// hold answers -1 and changes nothing; a condition waited on with a mutex the
// caller does not hold answers a negative value.
//
// Threads are built on std::thread. Priority, ideal processor and the
// debugger name go through replaceable `ThreadHooks` (the platform layer or a
// test installs them); the defaults accept every request and do nothing.
#ifndef ZANVIL_SERVICES_THREAD_THREAD_H_
#define ZANVIL_SERVICES_THREAD_THREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qn::core {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The system tick counter (milliseconds, wrapping at 2^32) of the core
// library; tests may drive it with a clock of their own.
uint32_t TickCount();
// How long a wait for `deadline` may block now: -1 without limit, 0 once it
// has passed, else the time left (at most 1 under a test clock).
int32_t DeadlineWaitMs(uint32_t deadline);

struct MutexParameters {
  bool intraProcess = true;  // false: the named ("kernel") form
  char name[16] = {};        // only the named form uses it; empty = unnamed
};

class Mutex {
 public:
  // With parameters: initialised from them. Without, and with defaultInit:
  // an unnamed intra-process mutex. Otherwise left uninitialised (Init later).
  explicit Mutex(const MutexParameters* params = nullptr, bool defaultInit = true);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Init(const MutexParameters* params);
  // New lock count (1 or more), -2 on time-out, -1 when uninitialised.
  int32_t Lock(uint32_t deadline);
  // New lock count; -1 (and no change) when the caller does not hold it.
  int32_t Unlock();
  int32_t GetLockCount() const { return lockCount_; }
  bool IsIntraProcess() const { return intraProcess_; }

  struct Impl;  // defined in the .cpp

 private:
  std::shared_ptr<Impl> impl_;  // shared between mutexes of the same name
  int32_t lockCount_ = 0;
  bool intraProcess_ = true;
};

// Holds a mutex for a scope, also when an exception leaves it.
class AutoMutex {
 public:
  explicit AutoMutex(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(kWaitForever); }
  ~AutoMutex() { mutex_->Unlock(); }
  AutoMutex(const AutoMutex&) = delete;
  AutoMutex& operator=(const AutoMutex&) = delete;

 private:
  Mutex* mutex_;
};

struct SemaphoreParameters {
  int32_t initialCount = 0;  // negative counts as 0
  bool intraProcess = true;
  char name[16] = {};
};

class Semaphore {
 public:
  static constexpr int32_t kMaximumCount = 0x3FFFFFFF;

  explicit Semaphore(const SemaphoreParameters* params = nullptr, bool defaultInit = true);
  explicit Semaphore(int32_t initialCount);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool Init(const SemaphoreParameters* params);
  // The count left (0 when none), -2 on time-out, -1 when uninitialised.
  int32_t Wait(uint32_t deadline);
  // Adds n (n below 1: nothing). Answers the new count, 0 while waiters remain
  // parked, -1 when the kernel form would pass its maximum.
  int32_t Post(int32_t n);
  int32_t GetCount() const { return count_.load(); }
  int32_t GetPendingWakeups() const { return pendingWakeups_.load(); }

 private:
  struct Park;
  void ReturnWakeups(int32_t k);

  std::unique_ptr<Park> park_;
  std::atomic<int32_t> count_{0};
  std::atomic<int32_t> pendingWakeups_{0};
  bool intraProcess_ = true;
};

using ConditionParameters = MutexParameters;

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  bool Init(const ConditionParameters* params);
  // The caller holds `mutex` (once). 0 on wake-up; the time-out result of the
  // inner wait; -1 when re-locking failed; negative when the caller did not
  // hold the mutex. Wake-ups may be spurious: callers re-check their state.
  int32_t Wait(Mutex* mutex, uint32_t deadline);
  bool Signal(bool broadcast);

 private:
  std::atomic<int32_t> waitersBlocked_{0};
  int32_t waitersToUnblock_ = 0;
  int32_t waitersGone_ = 0;
  Semaphore blockQueue_{nullptr, false};
  Semaphore blockLock_{nullptr, false};
  Mutex unblockLock_{nullptr, false};
};

struct ThreadParameters {
  uint32_t stackSize = 0;  // 0 = default; std::thread keeps its own default
  int32_t priority = 0;    // 0 = leave unchanged
  int32_t processor = -1;  // -1 = any
  const char* name = "";
};

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual int32_t Run(void* context) = 0;
};

using ThreadFunction = int32_t (*)(void* context);

struct ThreadHandleRecord;
using ThreadHandle = ThreadHandleRecord*;

// Platform seams: the real scheduler calls, or test doubles. Each may refuse.
struct ThreadHooks {
  bool (*setPriority)(ThreadHandle thread, int32_t priority) = nullptr;
  void (*setIdealProcessor)(ThreadHandle thread, int32_t processor) = nullptr;
  void (*setName)(ThreadHandle thread, const char* name) = nullptr;
  int32_t processorCount = 0;  // 0: std::thread::hardware_concurrency()
};
void SetThreadHooks(const ThreadHooks& hooks);
ThreadHooks GetThreadHooks();

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  ThreadHandle Begin(ThreadFunction function, void* context, const ThreadParameters* params = nullptr);
  ThreadHandle Begin(Runnable* runnable, void* context, const ThreadParameters* params = nullptr);
  // 0 no thread, 1 still running at the deadline, 2 ended.
  int32_t WaitForEnd(uint32_t deadline, int32_t* exitCode = nullptr);
  // 0 no thread, 1 running (or not yet running), 2 ended.
  int32_t GetStatus();
  bool SetPriority(int32_t priority);
  void SetProcessor(int32_t processor);
  void SetName(const char* name);
  void Release();
  ThreadHandle GetHandle() const;

  struct Data;  // defined in the .cpp

 private:
  ThreadHandle Start(ThreadFunction function, Runnable* runnable, void* context,
                     const ThreadParameters* params);
  Data* data_ = nullptr;
};

// A handle of the calling thread; stable for the thread's life. A thread
// started by Begin gets the handle Begin answered.
ThreadHandle GetCurrentThreadHandle();
// The system's id of the thread (what the scheduler and the process's task
// list know it by); waits for a thread just begun to publish it.
int64_t ThreadSystemId(ThreadHandle thread);
// Sleeps; 0 yields.
void ThreadSleep(uint32_t milliseconds);

bool AtomicCompareExchange64(std::atomic<int64_t>* target, int64_t newValue, int64_t expected);
int64_t AtomicExchange64(std::atomic<int64_t>* target, int64_t newValue);
int64_t AtomicRead64(std::atomic<int64_t>* target);

// Threads whose records came from the heap because the static pool of 128
// was in use, still alive. Exposed for leak checks.
int32_t HeapThreadRecordsInUse();

}  // namespace qn::core

#endif  // ZANVIL_SERVICES_THREAD_THREAD_H_
