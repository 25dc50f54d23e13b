// Core tick count, timer table, exit handlers and block routines.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "services/core/core_threads.h"

namespace Plim {
namespace {

constexpr int32_t kTickRate = 1000;  // the core ticks are the system counter's milliseconds
constexpr int kTimerCount = 16;
constexpr int kExitHandlerCount = 64;

// Adds as unsigned because signed overflow is undefined in C++; a sum past 0x7FFFFFFF wraps to
// negative values, which TicksBetween can still compare.
int32_t AddTicks(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Signed difference, correct across the counter's wrap.
int32_t TicksBetween(int32_t from, int32_t to) {
  // From 0x7FFFFFFE to 0x80000001 gives 3 although the second value is negative as a signed
  // number. The sign is only meaningful while the two lie less than 2^31 ticks apart, about 24
  // days.
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// origin is the system count at which the core ticks are 0. previous and deadline are core ticks,
// so they only make sense relative to the current origin.
struct TickState {
  std::atomic<uint32_t> origin;
  std::atomic<int32_t> previous{0};
  std::atomic<int32_t> deadline{0};
};

// Built on first use, so the core ticks count from that moment until ResetTicks moves the origin.
TickState& Ticks() {
  static TickState state{{GetSystemTickCount()}};
  return state;
}

// A null callback marks a free entry. period is already normalised, with 0 meaning due again at
// once, and due is an absolute core tick. busy is set while the callback runs, so a TimerService
// call made from inside it skips this entry.
struct TimerEntry {
  TimerCallback callback;
  uintptr_t context;
  int32_t period;
  int32_t due;
  bool busy;
};

// The table is locked for bookkeeping only; callbacks run unlocked so that
// they may add and remove timers.
std::mutex g_timer_mutex;
// Static storage starts zeroed, so the table begins with its entries free.
TimerEntry g_timers[kTimerCount];

std::mutex g_exit_mutex;
ExitHandler g_exit_handlers[kExitHandlerCount];

// Goes through memcpy because the tail may be written to an address that is not a multiple of
// sizeof(T).
template <typename T>
void Store(unsigned char* d, T value) {
  std::memcpy(d, &value, sizeof(T));
}

// Only the destination gets aligned, so the source may be read at any address; memcpy allows that.
template <typename T>
T Load(const unsigned char* s) {
  T value;
  std::memcpy(&value, s, sizeof(T));
  return value;
}

// The block routines step the destination up to an 8-byte boundary, move
// 32-byte blocks, then 8-byte words, then a 4-, 2- and 1-byte tail.
template <typename Move>
void BlockWalk(unsigned char* d, size_t count, Move move) {
  // Captures d by reference, so each test sees the pointer as the previous step left it. With an
  // address ending in 5 and count 80, the steps are 1 and 2 bytes up to the boundary, then 32, 32,
  // 8, 4 and 1.
  const auto misaligned = [&](uintptr_t bit) { return (reinterpret_cast<uintptr_t>(d) & bit) != 0; };
  if (count >= 1 && misaligned(1)) d = move(d, 1), --count;
  if (count >= 2 && misaligned(2)) d = move(d, 2), count -= 2;
  if (count >= 4 && misaligned(4)) d = move(d, 4), count -= 4;
  for (; count >= 32; count -= 32) d = move(d, 32);
  for (; count >= 8; count -= 8) d = move(d, 8);
  // Fewer than 8 bytes are left, so the low three bits of count name the pieces still to move.
  if (count & 4) d = move(d, 4);
  if (count & 2) d = move(d, 2);
  if (count & 1) move(d, 1);
}

void PortableFill(void* destination, int value, size_t count) {
  const uint8_t byte = static_cast<uint8_t>(value);
  // The multiplication repeats the byte in all eight positions: 0x1A5 is first cut to 0xA5 and
  // becomes 0xA5A5A5A5A5A5A5A5. The narrower stores can therefore take any part of it.
  const uint64_t word = 0x0101010101010101ull * byte;
  BlockWalk(static_cast<unsigned char*>(destination), count, [&](unsigned char* d, size_t n) {
    switch (n) {
      case 1:
        Store<uint8_t>(d, byte);
        break;
      case 2:
        Store<uint16_t>(d, static_cast<uint16_t>(word));
        break;
      case 4:
        Store<uint32_t>(d, static_cast<uint32_t>(word));
        break;
      case 8:
        Store<uint64_t>(d, word);
        break;
      default:
        for (int i = 0; i < 4; ++i) Store<uint64_t>(d + 8 * i, word);
    }
    return d + n;
  });
}

void PortableCopy(void* destination, const void* source, size_t count) {
  const unsigned char* s = static_cast<const unsigned char*>(source);
  BlockWalk(static_cast<unsigned char*>(destination), count, [&](unsigned char* d, size_t n) {
    switch (n) {
      case 1:
        Store(d, Load<uint8_t>(s));
        break;
      case 2:
        Store(d, Load<uint16_t>(s));
        break;
      case 4:
        Store(d, Load<uint32_t>(s));
        break;
      case 8:
        Store(d, Load<uint64_t>(s));
        break;
      default:
        for (int i = 0; i < 4; ++i) Store(d + 8 * i, Load<uint64_t>(s + 8 * i));
    }
    // The source moves in step with the destination, which BlockWalk advances by the returned
    // pointer.
    s += n;
    return d + n;
  });
}

void (*g_fill)(void*, int, size_t) = &PortableFill;
void (*g_copy)(void*, const void*, size_t) = &PortableCopy;

}  // namespace

// ---- Core tick count ----

int32_t GetTicks() { return static_cast<int32_t>(GetSystemTickCount() - Ticks().origin.load()); }

int32_t GetTickDelta() {
  const int32_t now = GetTicks();
  // Stores the new count and fetches the old one in one step. At tick 5 after a reset the first
  // call answers 5, and a second call in the same tick answers 0.
  return TicksBetween(Ticks().previous.exchange(now), now);
}

// Timer entries are left alone, so their due ticks keep the values they had.
void ResetTicks() {
  Ticks().origin = GetSystemTickCount();
  Ticks().previous = 0;
  Ticks().deadline = 0;
}

int32_t SetTickDeadline(int32_t ticks) {
  const int32_t deadline = AddTicks(GetTicks(), ticks);
  Ticks().deadline = deadline;
  return deadline;
}

// The deadline tick itself counts as passed, and so does the deadline 0 left by a reset.
bool IsTickDeadlinePassed() { return TicksBetween(Ticks().deadline.load(), GetTicks()) >= 0; }

namespace {

// Sleeps 1 ms per pass rather than yielding, so a waiting main thread leaves
// the core to the workers it waits for.
int32_t ServiceUntil(int32_t target) {
  for (;;) {
    // Comes before the time check, so even a wait of 0 ticks services the timers once, and time
    // spent in callbacks counts towards the overshoot.
    TimerService();
    const int32_t overshoot = TicksBetween(target, GetTicks());
    if (overshoot >= 0) return overshoot;
    ThreadSleep(1);
  }
}

}  // namespace

int32_t WaitTicks(int32_t ticks) { return ServiceUntil(AddTicks(GetTicks(), ticks)); }

// The deadline is read once; a callback that sets another one does not move this wait.
int32_t WaitTickDeadline() { return ServiceUntil(Ticks().deadline.load()); }

int32_t GetTickRate() { return kTickRate; }

// ---- Timers ----

bool TimerAdd(TimerCallback callback, int32_t period, int32_t delay, uintptr_t context) {
  if (callback == nullptr) return false;
  if (period == -1) {
    period = 0;
  } else if (period == 0) {
    period = 1;
  }
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  TimerEntry* chosen = nullptr;
  // The whole table is searched for the callback before a free entry is considered. Otherwise a
  // gap ahead of the existing entry would produce a duplicate, and TimerRemove stops at the first
  // match.
  for (TimerEntry& entry : g_timers) {
    if (entry.callback == callback) chosen = &entry;
  }
  for (TimerEntry& entry : g_timers) {
    if (chosen != nullptr) break;
    if (entry.callback == nullptr) chosen = &entry;
  }
  if (chosen == nullptr) return false;
  // An entry freed by its own running callback still carries the mark, which must not pass to the
  // new timer.
  chosen->busy = false;
  chosen->context = context;
  chosen->period = period;
  chosen->callback = callback;
  chosen->due = AddTicks(GetTicks(), delay);
  return true;
}

void TimerRemove(TimerCallback callback) {
  if (callback == nullptr) return;
  std::lock_guard<std::mutex> lock(g_timer_mutex);
  for (TimerEntry& entry : g_timers) {
    if (entry.callback == callback) {
      entry.callback = nullptr;
      return;
    }
  }
}

void TimerService() {
  if (!IsCurrentThread(nullptr)) return;
  std::unique_lock<std::mutex> lock(g_timer_mutex);
  for (TimerEntry& entry : g_timers) {
    const TimerCallback callback = entry.callback;
    if (callback == nullptr || entry.busy) continue;
    const int32_t lateness = TicksBetween(entry.due, GetTicks());
    if (lateness < 0) continue;
    entry.busy = true;
    // Copied while the lock is held, because the entry may change once it is released.
    const uintptr_t context = entry.context;
    lock.unlock();
    callback(context, lateness);
    lock.lock();
    entry.busy = false;
    // The callback may have removed itself, and the entry may now serve another.
    if (entry.callback == callback) entry.due = AddTicks(GetTicks(), entry.period);
  }
}

// ---- Exit handlers ----

bool RegisterExitHandler(ExitHandler handler) {
  if (handler == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_exit_mutex);
  ExitHandler* free_entry = nullptr;
  for (ExitHandler& entry : g_exit_handlers) {
    // A free entry is only remembered here, since the handler may still turn up further on. The
    // lowest free entry wins.
    if (entry == handler) return true;
    if (entry == nullptr && free_entry == nullptr) free_entry = &entry;
  }
  if (free_entry == nullptr) return false;
  *free_entry = handler;
  return true;
}

void UnregisterExitHandler(ExitHandler handler) {
  if (handler == nullptr) return;
  std::lock_guard<std::mutex> lock(g_exit_mutex);
  for (ExitHandler& entry : g_exit_handlers) {
    if (entry == handler) {
      entry = nullptr;
      return;
    }
  }
}

void RunExitHandlers() {
  for (int i = kExitHandlerCount - 1; i >= 0; --i) {
    ExitHandler handler;
    {
      // The entry is emptied and the lock released before the call, so a handler may use the table
      // itself, and a nested run does not call it again.
      std::lock_guard<std::mutex> lock(g_exit_mutex);
      handler = g_exit_handlers[i];
      g_exit_handlers[i] = nullptr;
    }
    if (handler != nullptr) handler();
  }
}

void RunExitHandlersAndExit() {
  RunExitHandlers();
  // Handlers from the table run before std::exit destroys static objects.
  std::exit(0);
}

// ---- Block routines ----

void MemoryZero(void* destination, size_t count) { g_fill(destination, 0, count); }

void MemoryFill(void* destination, int value, size_t count) { g_fill(destination, value, count); }

void MemoryCopy(void* destination, const void* source, size_t count) { g_copy(destination, source, count); }

}  // namespace Plim
