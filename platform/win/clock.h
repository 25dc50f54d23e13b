// Millisecond counters, the multimedia timer's resolution and sleeping.
//
// Both counters are unsigned 32-bit milliseconds that wrap after about 49.7
// days. They read the monotonic clock, a fake clock that tests advance by
// hand (on it Sleep advances the clock instead of waiting, so no test ever
// waits for real time), or the game clock of a scripted run, which moves
// only when the main loop steps it: one update step a tick, however long the
// machine took, so a scripted run does the same on any machine at any load.
// On the game clock Sleep waits for real (another thread's work goes on) and
// moves nothing. Safe to call from any thread.
#ifndef ZANVIL_PLATFORM_WIN_CLOCK_H_
#define ZANVIL_PLATFORM_WIN_CLOCK_H_

#include <cstdint>

namespace platform::win {

// System tick count: milliseconds of the monotonic clock.
std::uint32_t TickCountMs();
// The multimedia timer's count; the same clock as TickCountMs here.
std::uint32_t TimerMs();
// The finest resolution the multimedia timer offers, in milliseconds.
std::uint32_t TimerMinPeriodMs();
// Raising the timer resolution changes nothing on this clock; kept so the
// callers' begin/end pairs stay as they are.
void BeginTimerPeriod(std::uint32_t ms);
void EndTimerPeriod(std::uint32_t ms);
// 0 gives up the rest of the time slice.
void SleepMs(std::uint32_t ms);

// Switches the counters to the game clock (at `start_ms`); from then on only
// AdvanceGameClock moves them.
void UseGameClock(std::uint32_t start_ms);
bool IsGameClock();
void AdvanceGameClock(std::uint32_t ms);

// The calendar: milliseconds since 1970-01-01 00:00 UTC. The system's, or on
// the game clock a fixed moment (2026-01-01 00:00 UTC) moved on by the game
// clock, so that the dates a scripted run stores are the same everywhere.
std::int64_t CalendarMs();

namespace test {
void UseFakeClock(std::uint32_t start_ms);
void UseRealClock();
void AdvanceClock(std::uint32_t ms);
// Every read of a counter advances the fake clock by `ms` afterwards, so a
// loop that polls the clock moves forward on its own (0 switches it off).
void SetClockAutoAdvance(std::uint32_t ms);
}  // namespace test

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_CLOCK_H_
