// Short-interval timing: a one-time calibration of the performance counter
// (frequency, milliseconds per tick, the cost of one counter read) and a
// `Stopwatch` that sums the ticks of its start-stop spans, less that cost,
// and converts them to milliseconds. A started and stopped stopwatch never
// reads 0.
//
// The counter is the standard library's steady clock (1e9 ticks a second);
// tests may replace it with a counter of their own. Calibration and source
// changes belong to start-up; stopwatches are used by one thread each.
#ifndef ZANVIL_SERVICES_THREAD_STOPWATCH_H_
#define ZANVIL_SERVICES_THREAD_STOPWATCH_H_

#include <cstdint>

namespace qn::core {

struct TimerCalibration {
  uint64_t frequency = 1;  // ticks per second; 1 until calibrated
  float millisecondsPerTick = 0.0f;
  uint64_t readOverhead = 0;  // smallest difference of two back-to-back reads
};

// Runs once; later calls do nothing.
void CalibrateTimer();
const TimerCalibration& GetTimerCalibration();
uint64_t ReadPerformanceCounter();

using PerformanceCounterSource = uint64_t (*)();
// A counter of `frequency` ticks a second (null: the steady clock), for tests
// and for a scripted run's game clock; calibrates again.
void SetPerformanceCounterSource(PerformanceCounterSource source, uint64_t frequency);

class Stopwatch {
 public:
  static constexpr int32_t kPerformanceCounter = 4;

  Stopwatch();
  void Start();
  void Stop();
  float GetElapsed() const;   // milliseconds
  uint64_t GetTicks() const;  // accumulated, with the running span
  int32_t GetClockKind() const { return clockKind_; }

 private:
  uint64_t Span() const;
  uint64_t startCount_ = 0;  // 0: not running
  uint64_t accumulated_ = 0;
  int32_t clockKind_ = kPerformanceCounter;
  float scale_ = 0.0f;
};

}  // namespace qn::core

#endif  // ZANVIL_SERVICES_THREAD_STOPWATCH_H_
