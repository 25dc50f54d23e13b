// Core threads, events, critical sections, ticks, timers and exit handlers.
//
// Free functions over small records that the caller owns and zeroes; the
// records hold opaque handles made here. Everything sits on the C++ standard
// library, so a few operations can only be approximated (see the notes at
// each declaration): stack sizes and priorities are recorded, not applied.
//
// Two clocks:
//  - the system tick counter: unsigned 32-bit milliseconds that wrap, the base
//    of the absolute deadlines that other libraries' waits take (-1 = no
//    limit, 0 = try once); tests may replace its source with a clock of their
//    own, and every wait below then follows that clock;
//  - the core tick count: signed ticks at GetTickRate() (1000 per second)
//    since the last ResetTicks, driven by the system tick counter.
//
// Threads: ThreadRecord functions also accept null (the registered main
// thread) and CallingThreadRecord() (the calling thread). Timers and
// TimerService belong to the registered main thread; registration, events,
// critical sections and exit handlers may be used from any thread. No
// function logs; failures are answered as false and leave the record as it
// was. Null records and records without a handle do nothing.
#ifndef ZANVIL_SERVICES_CORE_CORE_THREADS_H_
#define ZANVIL_SERVICES_CORE_CORE_THREADS_H_

#include <cstddef>
#include <cstdint>

namespace Plim {

// ---- System tick counter ----

uint32_t GetSystemTickCount();
using SystemTickSource = uint32_t (*)();
// Tests only: null restores the steady clock.
void SetSystemTickSource(SystemTickSource source);

constexpr uint32_t kNoDeadline = 0xFFFFFFFFu;
// How long a wait for `deadline` may block now, in milliseconds: -1 without
// limit, 0 once the deadline has passed (or for deadline 0), else the time
// left. With a test clock installed the answer is at most 1, so that a waiter
// wakes up to look at the clock again instead of sleeping through its moves.
int32_t DeadlineWaitMs(uint32_t deadline);

// ---- Threads ----

struct ThreadHandle;
struct ThreadRecord {
  uintptr_t owner_word;
  ThreadHandle* handle;
  uint32_t id;
};

// The special record value that stands for the calling thread.
inline ThreadRecord* CallingThreadRecord() { return reinterpret_cast<ThreadRecord*>(~uintptr_t{0}); }

// The argument travels unchanged; in this 64-bit build it may carry a pointer.
using ThreadEntry = int32_t (*)(uintptr_t argument);

// Priority levels -3 (idle) to 3 (time critical); others count as 0.
// Returns once the new thread runs its entry. A null record makes a detached
// thread. The stack size is not applied: the standard library gives each
// thread its default stack.
bool ThreadCreate(ThreadRecord* record, ThreadEntry entry, uintptr_t argument, uint32_t stack_size,
                  int32_t priority);
// Recorded on the handle and read back; the scheduler is not told.
bool ThreadSetPriority(ThreadRecord* record, int32_t level);
int32_t ThreadGetPriority(ThreadRecord* record);
// Timeout 0 waits without limit; otherwise ticks, converted at the tick rate, plus 1 ms.
bool ThreadJoin(ThreadRecord* record, int32_t timeout_ticks);
bool ThreadHasEnded(ThreadRecord* record);
// Marks the thread ended with exit code 0 for every waiter and closes the
// handle. Portable code cannot stop a running thread: it goes on, detached,
// until its entry returns. With CallingThreadRecord() it is ThreadExit.
void ThreadTerminate(ThreadRecord* record);
// Ends the calling thread with exit code 0 by unwinding to its start (stack
// objects are destroyed). Only for threads made by ThreadCreate; any other
// thread aborts the process.
[[noreturn]] void ThreadExit();
void ThreadSleep(uint32_t milliseconds);
void ThreadSleepTicks(int32_t ticks);
bool IsCurrentThread(ThreadRecord* record);
void ThreadRegisterMain();
void ThreadUnregisterMain();

// ---- Critical sections (recursive, like the ones they stand for) ----

struct CriticalSectionHandle;
struct CriticalSectionRecord {
  uintptr_t owner_word;
  CriticalSectionHandle* section;
};

bool CriticalSectionInit(CriticalSectionRecord* record);
void CriticalSectionDelete(CriticalSectionRecord* record);
void CriticalSectionEnter(CriticalSectionRecord* record);
int32_t CriticalSectionLeave(CriticalSectionRecord* record);

// ---- Events ----

struct EventHandle;
struct EventRecord {
  uintptr_t owner_word;
  EventHandle* event;
};

// Unsignalled at first. An auto-reset event lets one wait or test through per
// set; a manual-reset one stays signalled until EventReset.
bool EventCreate(EventRecord* record, bool manual_reset = false);
void EventSet(EventRecord* record);
void EventReset(EventRecord* record);
// Without waiting; consumes the signal of an auto-reset event.
bool EventTest(EventRecord* record);
bool EventWait(EventRecord* record);
// Ticks at the tick rate; 0 or less tries once. True when signalled.
bool EventWaitTicks(EventRecord* record, int32_t ticks);
// Only once no thread waits on the event any more.
void EventDestroy(EventRecord* record);

// ---- Core tick count ----

int32_t GetTicks();
int32_t GetTickDelta();
void ResetTicks();
int32_t SetTickDeadline(int32_t ticks);
bool IsTickDeadlinePassed();
// Service the timers and sleep 1 ms per pass until the ticks have passed;
// answer the overshoot in ticks.
int32_t WaitTicks(int32_t ticks);
int32_t WaitTickDeadline();
int32_t GetTickRate();

// ---- Timers (16 entries) ----

using TimerCallback = void (*)(uintptr_t context, int32_t lateness_ticks);

// Period in ticks: -1 fires at every TimerService, 0 counts as 1. Adding a
// callback again updates its entry. False when all entries are taken.
bool TimerAdd(TimerCallback callback, int32_t period, int32_t delay, uintptr_t context);
void TimerRemove(TimerCallback callback);
// Runs due callbacks; does nothing off the registered main thread.
void TimerService();

// ---- Exit handlers (64 entries) ----

using ExitHandler = void (*)();

// True when the handler is in the table (also when it already was).
bool RegisterExitHandler(ExitHandler handler);
void UnregisterExitHandler(ExitHandler handler);
// Runs each handler once, from the highest entry to the lowest, and empties the table.
void RunExitHandlers();
[[noreturn]] void RunExitHandlersAndExit();

// ---- Block routines ----

void MemoryZero(void* destination, size_t count);
void MemoryFill(void* destination, int value, size_t count);
// The blocks must not overlap.
void MemoryCopy(void* destination, const void* source, size_t count);

}  // namespace Plim

#endif  // ZANVIL_SERVICES_CORE_CORE_THREADS_H_
