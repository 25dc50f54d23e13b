/*
 * Two flags pick the source behind both counters: the game clock first, then the fake one, else
 * the monotonic clock. The game and fake clocks share one stored count, so switching to either
 * overwrites it with a new start. SleepMs and CalendarMs check the flags for themselves instead of
 * going through ReadClock.
 */
#include "platform/win/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace platform::win {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<bool> g_game{false};
std::atomic<std::uint32_t> g_fake_ms{0};
std::atomic<std::uint32_t> g_auto_advance{0};

std::uint32_t ReadClock() {
  if (g_game.load(std::memory_order_relaxed)) return g_fake_ms.load(std::memory_order_relaxed);
  if (g_fake.load(std::memory_order_relaxed)) {
    // fetch_add returns the count before the step: from 100 with a step of 5, successive reads
    // give 100, 105, 110.
    return g_fake_ms.fetch_add(g_auto_advance.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncation to 32 bits is the wrap every caller expects.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace

std::uint32_t TickCountMs() { return ReadClock(); }
std::uint32_t TimerMs() { return ReadClock(); }
std::uint32_t TimerMinPeriodMs() { return 1; }
void BeginTimerPeriod(std::uint32_t) {}
void EndTimerPeriod(std::uint32_t) {}

void SleepMs(std::uint32_t ms) {
  if (g_fake.load(std::memory_order_relaxed)) {
    g_fake_ms.fetch_add(ms, std::memory_order_relaxed);
    return;
  }
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal can cut nanosleep short; it then writes the time left into ts, so the next pass waits
  // only for the remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void UseGameClock(std::uint32_t start_ms) {
  g_fake_ms.store(start_ms);
  g_auto_advance.store(0);
  g_fake.store(false);
  g_game.store(true);
}
bool IsGameClock() { return g_game.load(std::memory_order_relaxed); }
void AdvanceGameClock(std::uint32_t ms) { g_fake_ms.fetch_add(ms, std::memory_order_relaxed); }

std::int64_t CalendarMs() {
  constexpr std::int64_t kGameCalendarStartMs = 1767225600000;  // 2026-01-01 00:00 UTC
  // The start value counts too: a game clock at 1500 gives 1.5 seconds past midnight. As the count
  // is 32 bits, the date falls back when it wraps.
  if (IsGameClock()) return kGameCalendarStartMs + g_fake_ms.load(std::memory_order_relaxed);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace test {
void UseFakeClock(std::uint32_t start_ms) {
  g_fake_ms.store(start_ms);
  g_auto_advance.store(0);
  g_game.store(false);
  g_fake.store(true);
}
void UseRealClock() {
  g_fake.store(false);
  g_game.store(false);
  g_auto_advance.store(0);
}
void AdvanceClock(std::uint32_t ms) { g_fake_ms.fetch_add(ms); }
void SetClockAutoAdvance(std::uint32_t ms) { g_auto_advance.store(ms); }
}  // namespace test

}  // namespace platform::win
