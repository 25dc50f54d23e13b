// Millisecond counters, the multimedia timer's resolution and sleeping.
//
// Both counters are unsigned 32-bit milliseconds that wrap after about 49.7
// days. They read the monotonic clock, or a fake clock that tests advance by
// hand; on the fake clock Sleep advances the clock instead of waiting, so no
// test ever waits for real time. Safe to call from any thread.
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
