/*
 * Implements threads, critical sections and events on the standard library, behind small
 * caller-owned records that point to heap handles. ThreadCreate starts ThreadTrampoline on a
 * detached thread and waits until it has reported its id; the handle is reference counted because
 * record and thread can each outlive the other. Joins and event waits share WaitUntil, which
 * measures deadlines on the system tick counter, and that counter can be replaced through
 * SetSystemTickSource. In the thread calls a null record stands for the registered main thread,
 * except in ThreadCreate, where it means that no record is kept.
 */
#include "services/core/core_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace Plim {

// The mutex guards started, ended and exit_code, and changed is notified after started or ended is
// set. entry and argument are written before the thread starts, so the thread reads them without
// the lock.
struct ThreadHandle {
  std::atomic<int32_t> references{1};
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool ended = false;
  int32_t exit_code = 0;
  uint32_t id = 0;
  // Atomic because the priority calls use it without taking the mutex.
  std::atomic<int32_t> os_priority{0};
  ThreadEntry entry = nullptr;
  uintptr_t argument = 0;
};

// Recursive, so the owning thread may enter again, but it must leave as many times as it entered.
struct CriticalSectionHandle {
  std::recursive_mutex mutex;
};

struct EventHandle {
  std::mutex mutex;
  std::condition_variable signalled_changed;
  bool signalled = false;
  bool manual_reset = false;
};

namespace {

std::atomic<SystemTickSource> g_tick_source{nullptr};

// Unwinds a thread made by ThreadCreate back to its trampoline.
struct ThreadExitUnwind {};

std::atomic<uint32_t> g_next_thread_id{1};
// 0 means no id yet; ids are handed out from 1 when a thread first needs one.
thread_local uint32_t t_thread_id = 0;
// Null on threads not started by ThreadCreate, including a registered main thread. The running
// thread's own reference keeps the handle alive.
thread_local ThreadHandle* t_current_handle = nullptr;

std::mutex g_main_mutex;
std::atomic<ThreadHandle*> g_main_handle{nullptr};
std::atomic<uint32_t> g_main_id{0};

uint32_t CurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  return t_thread_id;
}

// The acquire-release order lets whichever side deletes the handle see the other side's last
// writes.
void ReleaseHandle(ThreadHandle* handle) {
  if (handle->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete handle;
}

// Returns a borrowed pointer without adding a reference. It is null for an unregistered main
// thread, for a calling thread not made by ThreadCreate, and for a record whose handle was
// cleared.
ThreadHandle* Resolve(ThreadRecord* record) {
  if (record == nullptr) return g_main_handle.load();
  if (record == CallingThreadRecord()) return t_current_handle;
  return record->handle;
}

// Priority levels and the scheduler values they stand for.
constexpr struct {
  int32_t level;
  int32_t os_value;
} kPriorityMap[] = {{3, 15}, {2, 2}, {1, 1}, {0, 0}, {-1, -1}, {-2, -2}, {-3, -15}};

// A level outside -3 to 3 becomes 0.
int32_t LevelToOs(int32_t level) {
  for (const auto& row : kPriorityMap) {
    if (row.level == level) return row.os_value;
  }
  return 0;
}

int32_t OsToLevel(int32_t os_value) {
  for (const auto& row : kPriorityMap) {
    if (row.os_value == os_value) return row.level;
  }
  return 0;
}

// Ticks to milliseconds at the tick rate (100 per second should the rate ever be 0).
int64_t TicksToMs(int32_t ticks) {
  const int32_t rate = GetTickRate() != 0 ? GetTickRate() : 100;
  // Widened before multiplying so that large tick counts do not overflow. The division truncates:
  // 5 ticks at 60 per second give 83 ms.
  return static_cast<int64_t>(ticks) * 1000 / rate;
}

// A deadline `ms` from now that never lands on one of the two special values.
uint32_t DeadlineIn(int64_t ms) {
  // The sum may wrap past 0, which DeadlineWaitMs allows for. A result of 0 would read as already
  // expired and kNoDeadline as endless, so both are moved by one millisecond.
  const uint32_t deadline = GetSystemTickCount() + static_cast<uint32_t>(ms);
  if (deadline == 0) return 1;
  if (deadline == kNoDeadline) return kNoDeadline - 1;
  return deadline;
}

// The caller holds the lock, and ready runs under it. The condition is tested before the deadline,
// so a deadline of 0 is a plain poll and a change that arrives with the timeout still counts.
// Looping also absorbs spurious wakeups.
template <typename Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t deadline,
               Ready ready) {
  while (!ready()) {
    const int32_t ms = DeadlineWaitMs(deadline);
    if (ms == 0) return false;
    if (ms < 0) {
      cv.wait(lock);
    } else {
      cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
  }
  return true;
}

void ThreadTrampoline(ThreadHandle* handle) {
  t_current_handle = handle;
  const ThreadEntry entry = handle->entry;
  const uintptr_t argument = handle->argument;
  {
    // The id is stored before started becomes true, both under the lock, so ThreadCreate can copy
    // a valid id once its wait ends.
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->id = CurrentThreadId();
    handle->started = true;
  }
  handle->changed.notify_all();

  int32_t exit_code = 0;
  try {
    exit_code = entry(argument);
  } catch (const ThreadExitUnwind&) {
    exit_code = 0;
  }

  {
    std::lock_guard<std::mutex> lock(handle->mutex);
    // A terminated thread keeps the exit code 0 it was given.
    if (!handle->ended) {
      handle->ended = true;
      handle->exit_code = exit_code;
    }
  }
  handle->changed.notify_all();
  t_current_handle = nullptr;
  // Must come last, as this may free the handle.
  ReleaseHandle(handle);
}

bool WaitEvent(EventRecord* record, uint32_t deadline) {
  if (record == nullptr || record->event == nullptr) return false;
  EventHandle& event = *record->event;
  std::unique_lock<std::mutex> lock(event.mutex);
  if (!WaitUntil(event.signalled_changed, lock, deadline, [&] { return event.signalled; })) return false;
  // Cleared under the same lock that saw the signal, so one set lets a single waiter through.
  if (!event.manual_reset) event.signalled = false;
  return true;
}

}  // namespace

// ---- System tick counter ----

uint32_t GetSystemTickCount() {
  const SystemTickSource source = g_tick_source.load(std::memory_order_acquire);
  if (source != nullptr) return source();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Cutting to 32 bits makes the counter wrap about every 49.7 days.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetSystemTickSource(SystemTickSource source) { g_tick_source.store(source, std::memory_order_release); }

// Gives -1 for an endless wait, 0 for an expired deadline and otherwise the milliseconds to wait.
// With a deadline of 0x10 and a counter of 0xFFFFFFF0, 32 remain. Deadlines must lie less than
// 2^31 ms ahead, or they look expired.
int32_t DeadlineWaitMs(uint32_t deadline) {
  if (deadline == kNoDeadline) return -1;
  if (deadline == 0) return 0;
  // A signed difference keeps deadlines right across the counter's wrap.
  const int32_t left = static_cast<int32_t>(deadline - GetSystemTickCount());
  if (left <= 0) return 0;
  // A replaced source need not move with real time, so waiters look again every millisecond to
  // notice when it advances.
  return g_tick_source.load(std::memory_order_acquire) != nullptr ? 1 : left;
}

// ---- Threads ----

bool ThreadCreate(ThreadRecord* record, ThreadEntry entry, uintptr_t argument, uint32_t /*stack_size*/,
                  int32_t priority) {
  if (entry == nullptr || record == CallingThreadRecord()) return false;
  ThreadHandle* handle = new (std::nothrow) ThreadHandle;
  if (handle == nullptr) return false;
  // Set before the thread starts; otherwise a thread that finishes at once could free the handle
  // while it is still in use here.
  handle->references = 2;  // the record's and the running thread's
  handle->entry = entry;
  handle->argument = argument;
  handle->os_priority = LevelToOs(priority);
  try {
    std::thread(ThreadTrampoline, handle).detach();
  } catch (const std::system_error&) {
    // No thread was started, so nobody else holds the handle and it is deleted directly, whatever
    // its count.
    delete handle;
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(handle->mutex);
    handle->changed.wait(lock, [&] { return handle->started; });
  }
  if (record == nullptr) {
    ReleaseHandle(handle);
    return true;
  }
  // A reused record would otherwise keep the previous thread's handle forever.
  if (record->handle != nullptr) ReleaseHandle(record->handle);
  record->handle = handle;
  // IsCurrentThread compares this copy, which stays in the record after ThreadTerminate clears the
  // handle.
  record->id = handle->id;
  return true;
}

bool ThreadSetPriority(ThreadRecord* record, int32_t level) {
  if (ThreadHandle* handle = Resolve(record)) handle->os_priority = LevelToOs(level);
  return true;
}

int32_t ThreadGetPriority(ThreadRecord* record) {
  ThreadHandle* handle = Resolve(record);
  return handle != nullptr ? OsToLevel(handle->os_priority) : 0;
}

bool ThreadJoin(ThreadRecord* record, int32_t timeout_ticks) {
  ThreadHandle* handle = Resolve(record);
  if (handle == nullptr) return false;
  // A timeout of 0 waits without limit. The added millisecond makes up for the fraction TicksToMs
  // drops: 5 ticks at 60 per second are 83.3 ms, so the wait is 84.
  const uint32_t deadline = timeout_ticks == 0 ? kNoDeadline : DeadlineIn(TicksToMs(timeout_ticks) + 1);
  std::unique_lock<std::mutex> lock(handle->mutex);
  return WaitUntil(handle->changed, lock, deadline, [&] { return handle->ended; });
}

bool ThreadHasEnded(ThreadRecord* record) {
  ThreadHandle* handle = Resolve(record);
  if (handle == nullptr) return false;
  std::lock_guard<std::mutex> lock(handle->mutex);
  return handle->ended;
}

// Marks the thread as ended and wakes its joiners. The thread itself runs on until its entry
// returns, with its own reference keeping the handle valid. The record loses its handle, so a
// later ThreadJoin on it returns false.
void ThreadTerminate(ThreadRecord* record) {
  if (record == CallingThreadRecord()) ThreadExit();
  ThreadHandle* handle = Resolve(record);
  if (handle == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(handle->mutex);
    if (!handle->ended) {
      handle->ended = true;
      handle->exit_code = 0;
    }
  }
  handle->changed.notify_all();
  // The main thread's handle belongs to its registration.
  if (record == nullptr) return;
  record->handle = nullptr;
  ReleaseHandle(handle);
}

// Throwing runs the destructors of the thread's locals on the way to the trampoline. An entry that
// swallows all exceptions would stop the unwinding. Threads without a trampoline have nothing to
// catch it, hence the abort.
void ThreadExit() {
  if (t_current_handle == nullptr) std::abort();
  throw ThreadExitUnwind{};
}

void ThreadSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void ThreadSleepTicks(int32_t ticks) {
  const int64_t ms = TicksToMs(ticks);
  // Negative tick counts become 0, which just yields.
  ThreadSleep(ms > 0 ? static_cast<uint32_t>(ms) : 0);
}

bool IsCurrentThread(ThreadRecord* record) {
  if (record == CallingThreadRecord()) return true;
  if (record == nullptr) return g_main_handle.load() != nullptr && g_main_id.load() == CurrentThreadId();
  return record->id == CurrentThreadId();
}

// Must be called on the main thread itself, because the caller's id is recorded. A second call
// changes nothing.
void ThreadRegisterMain() {
  std::lock_guard<std::mutex> lock(g_main_mutex);
  if (g_main_handle.load() != nullptr) return;
  ThreadHandle* handle = new ThreadHandle;
  handle->started = true;
  handle->id = CurrentThreadId();
  // Stored before the handle, so a reader that finds the handle in IsCurrentThread also finds the
  // id.
  g_main_id = handle->id;
  g_main_handle = handle;
}

void ThreadUnregisterMain() {
  std::lock_guard<std::mutex> lock(g_main_mutex);
  ThreadHandle* handle = g_main_handle.exchange(nullptr);
  g_main_id = 0;
  if (handle != nullptr) ReleaseHandle(handle);
}

// ---- Critical sections ----

bool CriticalSectionInit(CriticalSectionRecord* record) {
  if (record == nullptr) return false;
  CriticalSectionHandle* section = new (std::nothrow) CriticalSectionHandle;
  if (section == nullptr) return false;
  record->section = section;
  return true;
}

// No thread may hold or wait for the section at this point. Clearing the pointer turns later
// enter, leave and delete calls into no-ops.
void CriticalSectionDelete(CriticalSectionRecord* record) {
  if (record == nullptr) return;
  delete record->section;
  record->section = nullptr;
}

void CriticalSectionEnter(CriticalSectionRecord* record) {
  if (record != nullptr && record->section != nullptr) record->section->mutex.lock();
}

int32_t CriticalSectionLeave(CriticalSectionRecord* record) {
  if (record != nullptr && record->section != nullptr) record->section->mutex.unlock();
  return 0;
}

// ---- Events ----

bool EventCreate(EventRecord* record, bool manual_reset) {
  if (record == nullptr) return false;
  EventHandle* event = new (std::nothrow) EventHandle;
  if (event == nullptr) return false;
  event->manual_reset = manual_reset;
  record->event = event;
  return true;
}

void EventSet(EventRecord* record) {
  if (record == nullptr || record->event == nullptr) return;
  EventHandle& event = *record->event;
  // Notified under the lock: a woken waiter may destroy the event as soon as it returns.
  std::lock_guard<std::mutex> lock(event.mutex);
  event.signalled = true;
  // A manual-reset event stays signalled and can release all waiters; otherwise the first one
  // awake consumes the signal, so waking one is enough.
  if (event.manual_reset) {
    event.signalled_changed.notify_all();
  } else {
    event.signalled_changed.notify_one();
  }
}

void EventReset(EventRecord* record) {
  if (record == nullptr || record->event == nullptr) return;
  std::lock_guard<std::mutex> lock(record->event->mutex);
  record->event->signalled = false;
}

// Polls without blocking, yet still consumes the signal of an event that is not manual-reset.
bool EventTest(EventRecord* record) { return WaitEvent(record, 0); }

bool EventWait(EventRecord* record) { return WaitEvent(record, kNoDeadline); }

bool EventWaitTicks(EventRecord* record, int32_t ticks) {
  // Zero or fewer ticks means a poll, unlike ThreadJoin, where 0 waits without limit.
  return WaitEvent(record, ticks <= 0 ? 0 : DeadlineIn(TicksToMs(ticks)));
}

void EventDestroy(EventRecord* record) {
  if (record == nullptr) return;
  delete record->event;
  record->event = nullptr;
}

}  // namespace Plim
