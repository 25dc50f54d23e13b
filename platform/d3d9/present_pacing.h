// Presentation pacing of the device stand-in. With pacing on, Present waits
// for a tick of a 60 Hz display clock the way the real device waits for the
// vertical blank: an interval of one (or the default) waits for the next tick,
// intervals two to four for that many ticks after the last present, and
// immediate presentation does not wait. A present that comes late waits only
// for the next tick, as a missed blank does.
//
// Pacing is off until the program turns it on (the game program does, unless
// ZANVIL_NO_VSYNC=1 asks for the free-running loop), so tests, tools and
// benchmarks that drive the device run as fast as they can. Main thread only.
#ifndef ZANVIL_PLATFORM_D3D9_PRESENT_PACING_H_
#define ZANVIL_PLATFORM_D3D9_PRESENT_PACING_H_

#include <cstdint>

namespace platform::d3d9 {

constexpr std::int64_t kDisplayTickNs = 1000000000 / 60;

void EnablePresentPacing(bool on);
bool PresentPacingEnabled();
// Called by Present with the swap chain's presentation interval.
void PacePresent(std::uint32_t presentation_interval);

namespace test {
// The clock pacing reads and the wait it makes, in nanoseconds of a
// monotonic clock; null restores the system's. Also restarts the tick grid.
struct PacingClock {
  std::int64_t (*now_ns)();
  void (*sleep_until_ns)(std::int64_t deadline_ns);
};
void SetPacingClock(const PacingClock* clock);
}  // namespace test

}  // namespace platform::d3d9

#endif  // ZANVIL_PLATFORM_D3D9_PRESENT_PACING_H_
