/*
 * Builds locks, counting semaphores, a condition and threads from the standard library, with waits
 * limited by a tick-count deadline rather than a duration. `Semaphore` keeps its count in an
 * atomic and parks waiters separately; `Condition` combines two semaphores with a mutex. A started
 * thread and its `Thread` object share one reference-counted record, so either may finish first.
 * Thread names, priorities and processors go out through replaceable hooks.
 */
#include "services/thread/thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "services/core/core_threads.h"

namespace qn::core {

namespace {

// Waits on `wake` until `done` holds or the deadline passes, looking at the
// tick counter again after every slice so that a test clock is followed.
template <typename Predicate>
bool WaitForDeadline(std::condition_variable& wake, std::unique_lock<std::mutex>& guard, uint32_t deadline,
                     Predicate done) {
  if (deadline == kWaitForever) {
    wake.wait(guard, done);
    return true;
  }
  for (;;) {
    if (done()) return true;
    const int32_t ms = DeadlineWaitMs(deadline);
    if (ms <= 0) return done();
    if (wake.wait_for(guard, std::chrono::milliseconds(ms), done)) return true;
  }
}

}  // namespace

uint32_t TickCount() { return Plim::GetSystemTickCount(); }

int32_t DeadlineWaitMs(uint32_t deadline) { return Plim::DeadlineWaitMs(deadline); }

// ---------------------------------------------------------------------------
// Mutex

struct Mutex::Impl {
  std::recursive_timed_mutex lock;
  // Lets `Unlock` turn away a thread that does not hold the lock; passing such a call on to the
  // standard mutex would be undefined behaviour.
  std::atomic<std::thread::id> owner{};
  int32_t depth = 0;  // changed only by the owner
};

namespace {

// Named mutexes of the process: opening a name again gives the same lock, as
// a named kernel object does.
std::mutex& NameTableLock() {
  static std::mutex lock;
  return lock;
}
// Weak entries let a lock die with its last `Mutex`; opening the name later finds the expired
// entry and puts a fresh lock in it.
std::map<std::string, std::weak_ptr<Mutex::Impl>>& NameTable() {
  static std::map<std::string, std::weak_ptr<Mutex::Impl>> table;
  return table;
}

}  // namespace

Mutex::Mutex(const MutexParameters* params, bool defaultInit) {
  if (params != nullptr) {
    Init(params);
  } else if (defaultInit) {
    MutexParameters defaults;
    Init(&defaults);
  }
}

Mutex::~Mutex() = default;

bool Mutex::Init(const MutexParameters* params) {
  if (params == nullptr) return false;
  intraProcess_ = params->intraProcess;
  lockCount_ = 0;
  const std::string name(params->name, strnlen(params->name, sizeof(params->name)));
  if (intraProcess_ || name.empty()) {
    impl_ = std::make_shared<Impl>();
    return true;
  }
  // Held over both the lookup and the store, so two threads opening one new name cannot end up
  // with different locks.
  std::lock_guard<std::mutex> guard(NameTableLock());
  auto& slot = NameTable()[name];
  impl_ = slot.lock();
  if (!impl_) {
    impl_ = std::make_shared<Impl>();
    slot = impl_;
  }
  return true;
}

int32_t Mutex::Lock(uint32_t deadline) {
  if (!impl_) return -1;
  if (deadline == kWaitForever) {
    impl_->lock.lock();
  } else {
    // The first try comes before the clock is read, so a free lock is taken even after the
    // deadline. A timed try may fail early, hence the loop.
    for (bool locked = impl_->lock.try_lock(); !locked;) {
      const int32_t ms = DeadlineWaitMs(deadline);
      if (ms <= 0) return -2;
      locked = impl_->lock.try_lock_for(std::chrono::milliseconds(ms));
    }
  }
  impl_->owner.store(std::this_thread::get_id());
  ++impl_->depth;
  return ++lockCount_;
}

int32_t Mutex::Unlock() {
  if (!impl_ || impl_->owner.load() != std::this_thread::get_id() || impl_->depth == 0) return -1;
  // Counts and owner change while the lock is still held; after the unlock they may belong to
  // another thread. Locked twice, the depth goes 2, 1, 0 and the owner is cleared only at 0.
  const int32_t count = --lockCount_;
  if (--impl_->depth == 0) impl_->owner.store(std::thread::id());
  impl_->lock.unlock();
  return count;
}

// ---------------------------------------------------------------------------
// Semaphore

// Where waiters park: a counting semaphore of the standard library's parts.
struct Semaphore::Park {
  std::mutex lock;
  std::condition_variable wake;
  int64_t permits = 0;

  bool Acquire(uint32_t deadline) {
    std::unique_lock<std::mutex> guard(lock);
    if (!WaitForDeadline(wake, guard, deadline, [this] { return permits > 0; })) return false;
    --permits;
    return true;
  }
  void Release(int64_t n) {
    {
      std::lock_guard<std::mutex> guard(lock);
      permits += n;
    }
    if (n == 1) {
      wake.notify_one();
    } else {
      wake.notify_all();
    }
  }
};

Semaphore::Semaphore(const SemaphoreParameters* params, bool defaultInit) {
  if (params != nullptr) {
    Init(params);
  } else if (defaultInit) {
    SemaphoreParameters defaults;
    Init(&defaults);
  }
}

Semaphore::Semaphore(int32_t initialCount) {
  SemaphoreParameters params;
  params.initialCount = initialCount;
  Init(&params);
}

Semaphore::~Semaphore() = default;

bool Semaphore::Init(const SemaphoreParameters* params) {
  if (params == nullptr || park_) return false;
  intraProcess_ = params->intraProcess;
  const int32_t initial = std::max<int32_t>(params->initialCount, 0);
  park_ = std::make_unique<Park>();
  // Two forms share these fields. Within a process `count_` decides, and below 0 it tells how many
  // waiters are owed a post; otherwise the park's permits decide and `count_` follows them.
  count_.store(initial);
  pendingWakeups_.store(0);
  // The kernel form parks on a semaphore that carries the count itself.
  if (!intraProcess_) park_->permits = initial;
  return true;
}

// Takes up to `k` waiters off a negative count without lifting it above 0. From -1 with `k` 1 the
// count becomes 0 and nothing is left; from 0 the loop does not run and the 1 goes to
// `pendingWakeups_`.
void Semaphore::ReturnWakeups(int32_t k) {
  int32_t count = count_.load();
  while (count < 0 && k > 0) {
    const int32_t wanted = std::min(count + k, 0);
    if (count_.compare_exchange_weak(count, wanted)) {
      k -= wanted - count;
      break;
    }
  }
  // Whatever is left was already released to the park for a waiter that has
  // given up; the next Post that finds waiters accounts for it.
  if (k > 0) pendingWakeups_.fetch_add(k);
}

int32_t Semaphore::Wait(uint32_t deadline) {
  if (!park_) return -1;
  if (!intraProcess_) {
    if (!park_->Acquire(deadline)) return -2;
    return count_.fetch_sub(1) - 1;
  }
  // The count drops first, and only a result below 0 parks: from 1 the caller gets 0 at once, from
  // 0 it becomes -1 and waits for a post.
  const int32_t count = count_.fetch_sub(1) - 1;
  if (count < 0) {
    if (!park_->Acquire(deadline)) {
      ReturnWakeups(1);
      return -2;
    }
    return 0;
  }
  return count;
}

int32_t Semaphore::Post(int32_t n) {
  if (!park_) return -1;
  if (n < 1) return count_.load();
  if (!intraProcess_) {
    const int32_t old = count_.fetch_add(n);
    // Summed in 64 bits because the 32-bit sum could overflow; the addition is taken back before
    // failing, and no permit is released.
    if (static_cast<int64_t>(old) + n > kMaximumCount) {
      count_.fetch_sub(n);
      return -1;
    }
    park_->Release(n);
    return old + n;
  }
  // Settles posts whose waiter gave up. Their permit stayed in the park, so a later waiter could
  // take it at once yet leave the count at -1. That is raised to 0 here, without a new permit,
  // before `n` is added.
  if (pendingWakeups_.load() > 0 && count_.load() < 0) {
    const int32_t pending = pendingWakeups_.exchange(0);
    if (pending > 0) ReturnWakeups(pending);
  }
  const int32_t old = count_.fetch_add(n);
  // Releases no more permits than the count owes: from -3, an `n` of 2 releases 2 and leaves -1;
  // from -1, an `n` of 3 releases 1 and leaves 2.
  if (old < 0) park_->Release(std::min(n, -old));
  return std::max(old + n, 0);
}

// ---------------------------------------------------------------------------
// Condition

Condition::Condition() = default;
Condition::~Condition() = default;

bool Condition::Init(const ConditionParameters* params) {
  if (params == nullptr) return false;
  SemaphoreParameters queue;
  queue.intraProcess = params->intraProcess;
  std::memcpy(queue.name, params->name, sizeof(queue.name));
  SemaphoreParameters lock = queue;
  // One permit makes this semaphore a lock that a different thread may release, which `Mutex`
  // forbids: `Signal` takes it and the last woken waiter gives it back.
  lock.initialCount = 1;
  const bool a = blockQueue_.Init(&queue);
  const bool b = blockLock_.Init(&lock);
  const bool c = unblockLock_.Init(params);
  return a && b && c;
}

int32_t Condition::Wait(Mutex* mutex, uint32_t deadline) {
  // Joining under the block lock keeps a new waiter out of a signal that is
  // still being delivered to the waiters before it.
  if (blockLock_.Wait(kWaitForever) < 0) return -1;
  waitersBlocked_.fetch_add(1);
  blockLock_.Post(1);

  // Let go only after the waiter has been counted, so a signal sent by the next holder of the
  // mutex already sees it.
  const int32_t unlocked = mutex->Unlock();
  if (unlocked < 0) {
    // Not ours to wait with: undo the registration as a waiter that left.
    unblockLock_.Lock(kWaitForever);
    ++waitersGone_;
    unblockLock_.Unlock();
    return unlocked;
  }

  const int32_t waited = blockQueue_.Wait(deadline);

  unblockLock_.Lock(kWaitForever);
  const int32_t signalsWereLeft = waitersToUnblock_;
  // While signals are due, a returning waiter uses up one, timed out or not. Otherwise it left by
  // itself and is noted in `waitersGone_`, to be subtracted when a new delivery starts.
  if (signalsWereLeft != 0) {
    --waitersToUnblock_;
  } else if (++waitersGone_ == Semaphore::kMaximumCount) {
    blockLock_.Wait(kWaitForever);
    waitersBlocked_.fetch_sub(waitersGone_);
    blockLock_.Post(1);
    waitersGone_ = 0;
  }
  unblockLock_.Unlock();
  // The last waiter of a delivery reopens the block lock that `Signal` closed, letting new waiters
  // join.
  if (signalsWereLeft == 1) blockLock_.Post(1);

  // The mutex is taken back without a deadline, so the caller holds it again after a timeout too.
  if (mutex->Lock(kWaitForever) < 0) return -1;
  return waited < 0 ? waited : 0;
}

bool Condition::Signal(bool broadcast) {
  if (unblockLock_.Lock(kWaitForever) < 0) return false;
  int32_t toSignal = 0;
  // A delivery is under way and the block lock is already closed, so this signal only adds to it:
  // with 1 due and 2 blocked, a broadcast makes it 3.
  if (waitersToUnblock_ != 0) {
    if (waitersBlocked_.load() == 0) {
      unblockLock_.Unlock();
      return true;
    }
    if (broadcast) {
      toSignal = waitersBlocked_.exchange(0);
    } else {
      toSignal = 1;
      waitersBlocked_.fetch_sub(1);
    }
    waitersToUnblock_ += toSignal;
  } else if (waitersBlocked_.load() > waitersGone_) {
    // Keeps new waiters out and is not posted here; `Wait` does that once `waitersToUnblock_` has
    // run down. Where both locks are held together, `unblockLock_` is taken first, and changing
    // that order could deadlock.
    if (blockLock_.Wait(kWaitForever) < 0) {
      unblockLock_.Unlock();
      return false;
    }
    // Departed waiters must not be sent permits: 3 blocked and 1 gone leaves 2 for a broadcast.
    if (waitersGone_ != 0) {
      waitersBlocked_.fetch_sub(waitersGone_);
      waitersGone_ = 0;
    }
    if (broadcast) {
      toSignal = waitersBlocked_.exchange(0);
    } else {
      toSignal = 1;
      waitersBlocked_.fetch_sub(1);
    }
    waitersToUnblock_ = toSignal;
  } else {
    unblockLock_.Unlock();
    return true;
  }
  // Released before the post, because woken waiters need this lock first.
  unblockLock_.Unlock();
  blockQueue_.Post(toSignal);
  return true;
}

// ---------------------------------------------------------------------------
// Threads

struct ThreadHandleRecord {
  std::mutex lock;
  std::condition_variable changed;
  bool resumed = false;  // a started thread waits for this, as if made suspended
  bool ended = false;
  int32_t exitCode = 0;
  // The system's id of the thread, published by the thread itself before it
  // waits to be resumed (0 until then).
  int64_t systemId = 0;
};

struct Thread::Data {
  std::atomic<int32_t> inUse{0};  // pool records only
  bool fromHeap = false;
  ThreadHandleRecord handle;
  bool hasHandle = false;
  std::atomic<int32_t> state{0};
  ThreadFunction function = nullptr;
  Runnable* runnable = nullptr;
  void* context = nullptr;
  // One for the `Thread` object and one for the running thread; whichever drops the last one gives
  // the record back.
  std::atomic<int32_t> references{0};
  char name[64] = {};
};

namespace {

constexpr int kPoolSize = 128;

std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}
ThreadHooks& Hooks() {
  static ThreadHooks hooks;
  return hooks;
}

std::atomic<int32_t> gProcessorCounter{0};
std::atomic<int32_t> gHeapRecords{0};
thread_local ThreadHandle tCurrentHandle = nullptr;

}  // namespace

void SetThreadHooks(const ThreadHooks& hooks) {
  std::lock_guard<std::mutex> guard(HooksLock());
  Hooks() = hooks;
}

ThreadHooks GetThreadHooks() {
  std::lock_guard<std::mutex> guard(HooksLock());
  return Hooks();
}

int32_t HeapThreadRecordsInUse() { return gHeapRecords.load(); }

namespace {

Thread::Data* PoolRecord(int index) {
  // Never destroyed: detached threads may still drop their reference while
  // the process winds down.
  static Thread::Data* pool = new Thread::Data[kPoolSize];
  return &pool[index];
}

void ResetRecord(Thread::Data* data) {
  data->hasHandle = false;
  data->state.store(0);
  data->function = nullptr;
  data->runnable = nullptr;
  data->context = nullptr;
  data->name[0] = 0;
  std::lock_guard<std::mutex> guard(data->handle.lock);
  data->handle.resumed = false;
  data->handle.ended = false;
  data->handle.exitCode = 0;
  data->handle.systemId = 0;
}

int64_t CallingThreadSystemId() { return static_cast<int64_t>(syscall(SYS_gettid)); }

Thread::Data* ClaimRecord() {
  for (int i = 0; i < kPoolSize; ++i) {
    Thread::Data* data = PoolRecord(i);
    int32_t expected = 0;
    if (data->inUse.compare_exchange_strong(expected, 1)) {
      data->fromHeap = false;
      return data;
    }
  }
  auto* data = new Thread::Data;
  data->fromHeap = true;
  gHeapRecords.fetch_add(1);
  return data;
}

void DropReference(Thread::Data* data) {
  if (data->references.fetch_sub(1) != 1) return;
  if (data->fromHeap) {
    delete data;
    gHeapRecords.fetch_sub(1);
  } else {
    // Cleared before `inUse` turns 0, as another thread may claim the record from that moment.
    ResetRecord(data);
    data->inUse.store(0);
  }
}

int32_t ProcessorCount() {
  const int32_t configured = GetThreadHooks().processorCount;
  if (configured > 0) return configured;
  // The library may report 0 when it does not know the number; `SetProcessor` divides by the
  // result, so it is at least 1.
  return std::max<int32_t>(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

// The body of a started thread. It waits until `Start` has passed on name, priority and processor,
// so the caller's function does not run before that.
void Trampoline(Thread::Data* data) {
  ThreadHandleRecord* handle = &data->handle;
  {
    std::unique_lock<std::mutex> guard(handle->lock);
    handle->systemId = CallingThreadSystemId();
    handle->changed.notify_all();
    handle->changed.wait(guard, [handle] { return handle->resumed; });
  }
  tCurrentHandle = handle;
  data->state.store(1);
  if (data->name[0] != 0) {
    ThreadHooks hooks = GetThreadHooks();
    if (hooks.setName) hooks.setName(handle, data->name);
  }
  const int32_t exitCode =
      data->runnable ? data->runnable->Run(data->context) : data->function(data->context);
  tCurrentHandle = nullptr;
  {
    std::lock_guard<std::mutex> guard(handle->lock);
    handle->exitCode = exitCode;
    handle->ended = true;
    data->state.store(2);
  }
  handle->changed.notify_all();
  // Comes last, since `handle` lies inside the record and may be gone afterwards.
  DropReference(data);
}

}  // namespace

Thread::~Thread() { Release(); }

// Gives up this object's reference without waiting for the thread, which runs on with its own.
void Thread::Release() {
  if (data_ != nullptr) {
    Data* data = data_;
    data_ = nullptr;
    DropReference(data);
  }
}

ThreadHandle Thread::GetHandle() const { return data_ && data_->hasHandle ? &data_->handle : nullptr; }

ThreadHandle Thread::Begin(ThreadFunction function, void* context, const ThreadParameters* params) {
  return Start(function, nullptr, context, params);
}

ThreadHandle Thread::Begin(Runnable* runnable, void* context, const ThreadParameters* params) {
  return Start(nullptr, runnable, context, params);
}

ThreadHandle Thread::Start(ThreadFunction function, Runnable* runnable, void* context,
                           const ThreadParameters* params) {
  Release();
  Data* data = ClaimRecord();
  ResetRecord(data);
  // Both references are in place before the thread exists; counted later, the thread's own drop
  // could free a record still in use here.
  data->references.store(2);
  data->function = function;
  data->runnable = runnable;
  data->context = context;
  data_ = data;
  try {
    std::thread(Trampoline, data).detach();
  } catch (...) {
    data_ = nullptr;
    // No thread was made that could drop the second reference, so a single drop has to free the
    // record.
    data->references.store(1);
    DropReference(data);
    return nullptr;
  }
  data->hasHandle = true;
  if (params != nullptr) {
    SetName(params->name);
    if (params->priority != 0) SetPriority(params->priority);
  }
  int32_t processor;
  if (params != nullptr && params->processor >= 0) {
    processor = params->processor;
    int32_t current = gProcessorCounter.load();
    if (processor == current) gProcessorCounter.compare_exchange_strong(current, current + 1);
  } else if (runnable == nullptr) {
    // Takes processors in turn: a counter at 4 gives 5. At 32, the number `SetProcessor` uses for
    // no preference, the turn goes back to 0.
    processor = gProcessorCounter.fetch_add(1) + 1;
    if (processor == 32) {
      int32_t expected = 32;
      gProcessorCounter.compare_exchange_strong(expected, 0);
      processor = 0;
    }
  } else {
    processor = gProcessorCounter.fetch_add(1) + 1;
  }
  SetProcessor(processor);
  {
    std::lock_guard<std::mutex> guard(data->handle.lock);
    data->handle.resumed = true;
  }
  data->handle.changed.notify_all();
  return &data->handle;
}

// Returns 0 if no thread was begun by the deadline, 1 if it still runs and 2 if it ended; the exit
// code is written only for 2.
int32_t Thread::WaitForEnd(uint32_t deadline, int32_t* exitCode) {
  while (data_ == nullptr || !data_->hasHandle) {
    if (DeadlineWaitMs(deadline) == 0) return 0;
    ThreadSleep(1);
  }
  ThreadHandleRecord* handle = &data_->handle;
  std::unique_lock<std::mutex> guard(handle->lock);
  if (!WaitForDeadline(handle->changed, guard, deadline, [handle] { return handle->ended; })) return 1;
  data_->state.store(2);
  if (exitCode != nullptr) *exitCode = handle->exitCode;
  return 2;
}

int32_t Thread::GetStatus() {
  if (data_ == nullptr || !data_->hasHandle) return 0;
  std::lock_guard<std::mutex> guard(data_->handle.lock);
  return data_->handle.ended ? 2 : 1;
}

bool Thread::SetPriority(int32_t priority) {
  if (data_ == nullptr) return false;
  ThreadHooks hooks = GetThreadHooks();
  if (!hooks.setPriority) return true;
  ThreadHandle handle = &data_->handle;
  if (hooks.setPriority(handle, priority)) return true;
  // Step upwards to the first level the scheduler takes, ending at the
  // extremes it always takes.
  int32_t value = priority;
  while (value > -15 && value < 15) {
    if (hooks.setPriority(handle, value)) return true;
    ++value;
  }
  // If 13 is refused, 13 and 14 are tried in the loop and then 15 here; a refused value at or
  // below -15 goes straight to -15.
  return hooks.setPriority(handle, value >= 15 ? 15 : -15);
}

void Thread::SetProcessor(int32_t processor) {
  if (data_ == nullptr) return;
  if (processor < 0) {
    processor = 32;  // no preference
  } else {
    const int32_t count = ProcessorCount();
    // On 4 processors, 9 becomes 1.
    if (processor >= count) processor %= count;
  }
  ThreadHooks hooks = GetThreadHooks();
  if (hooks.setIdealProcessor) hooks.setIdealProcessor(&data_->handle, processor);
}

void Thread::SetName(const char* name) {
  if (data_ == nullptr || name == nullptr) return;
  std::strncpy(data_->name, name, sizeof(data_->name) - 1);
  data_->name[sizeof(data_->name) - 1] = 0;
  if (data_->hasHandle && data_->name[0] != 0) {
    ThreadHooks hooks = GetThreadHooks();
    if (hooks.setName) hooks.setName(&data_->handle, data_->name);
  }
}

ThreadHandle GetCurrentThreadHandle() {
  if (tCurrentHandle == nullptr) {
    // A thread we did not start: its record lives as long as the thread.
    thread_local ThreadHandleRecord own;
    own.systemId = CallingThreadSystemId();
    tCurrentHandle = &own;
  }
  return tCurrentHandle;
}

int64_t ThreadSystemId(ThreadHandle thread) {
  if (thread == nullptr) return 0;
  std::unique_lock<std::mutex> guard(thread->lock);
  // A thread just begun publishes its id before it waits to be resumed.
  thread->changed.wait(guard, [thread] { return thread->systemId != 0 || thread->ended; });
  return thread->systemId;
}

void ThreadSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

bool AtomicCompareExchange64(std::atomic<int64_t>* target, int64_t newValue, int64_t expected) {
  // `expected` is a local copy, so the caller learns only whether the swap happened, not which
  // value was found.
  return target->compare_exchange_strong(expected, newValue);
}

int64_t AtomicExchange64(std::atomic<int64_t>* target, int64_t newValue) {
  return target->exchange(newValue);
}

int64_t AtomicRead64(std::atomic<int64_t>* target) {
  int64_t value = target->load();
  // Swapping the value for itself changes nothing when it matches; when it does not, the exchange
  // loads the current one into `value`.
  target->compare_exchange_strong(value, value);
  return value;
}

}  // namespace qn::core
