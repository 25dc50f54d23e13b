#include "platform/d3d9/present_pacing.h"

#include <time.h>

#include <cerrno>

namespace platform::d3d9 {
namespace {

constexpr std::uint32_t kIntervalImmediate = 0x80000000u;

std::int64_t SystemNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SystemSleepUntilNs(std::int64_t deadline_ns) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
  until.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

const test::PacingClock kSystemClock = {&SystemNowNs, &SystemSleepUntilNs};

struct Pacing {
  bool enabled = false;
  const test::PacingClock* clock = &kSystemClock;
  bool started = false;
  std::int64_t epoch_ns = 0;  // tick 0 of the display clock
  std::int64_t last_tick = 0;
};
Pacing g_pacing;

// Display ticks an interval waits for: the device's interval values are bits
// (one 1, two 2, three 4, four 8); the default means one.
std::int64_t TicksOf(std::uint32_t interval) {
  switch (interval) {
    case kIntervalImmediate:
      return 0;
    case 2:
      return 2;
    case 4:
      return 3;
    case 8:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

void EnablePresentPacing(bool on) {
  g_pacing.enabled = on;
  g_pacing.started = false;
}

bool PresentPacingEnabled() { return g_pacing.enabled; }

void PacePresent(std::uint32_t presentation_interval) {
  if (!g_pacing.enabled) return;
  const std::int64_t ticks = TicksOf(presentation_interval);
  if (ticks == 0) return;
  const std::int64_t now = g_pacing.clock->now_ns();
  if (!g_pacing.started) {
    // The display clock starts with the first present, one tick ago; the
    // first present waits for the next tick whatever its interval.
    g_pacing.started = true;
    g_pacing.epoch_ns = now - kDisplayTickNs;
    g_pacing.last_tick = -8;
  }
  const std::int64_t next = (now - g_pacing.epoch_ns) / kDisplayTickNs + 1;
  const std::int64_t due = g_pacing.last_tick + ticks;
  const std::int64_t tick = due > next ? due : next;
  g_pacing.last_tick = tick;
  g_pacing.clock->sleep_until_ns(g_pacing.epoch_ns + tick * kDisplayTickNs);
}

namespace test {
void SetPacingClock(const PacingClock* clock) {
  g_pacing.clock = clock != nullptr ? clock : &kSystemClock;
  g_pacing.started = false;
}
}  // namespace test

}  // namespace platform::d3d9
