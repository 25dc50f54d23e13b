/*
 * Measures spans in counter ticks and turns them into milliseconds. The counter is reached through
 * a replaceable function pointer, and one shared calibration holds its rate and the cost of a
 * read. `Stopwatch` triggers the calibration when built, and adds a running span to its sum only
 * when stopped.
 */
#include "services/thread/stopwatch.h"

#include <chrono>

namespace qn::core {

namespace {

constexpr uint64_t kSteadyFrequency = 1000000000ull;

uint64_t SteadyCounter() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

PerformanceCounterSource gSource = SteadyCounter;
uint64_t gSourceFrequency = kSteadyFrequency;
TimerCalibration gCalibration;

}  // namespace

uint64_t ReadPerformanceCounter() { return gSource(); }

void CalibrateTimer() {
  if (gCalibration.frequency > 1) return;
  gCalibration.frequency = gSourceFrequency;
  gCalibration.millisecondsPerTick = 1000.0f / static_cast<float>(gCalibration.frequency);
  // The smallest of eight gaps is kept, so a pair of reads that was interrupted does not inflate
  // the cost.
  uint64_t smallest = ~uint64_t{0};
  for (int i = 0; i < 8; ++i) {
    const uint64_t a = gSource();
    const uint64_t b = gSource();
    if (b - a < smallest) smallest = b - a;
  }
  gCalibration.readOverhead = smallest;
}

const TimerCalibration& GetTimerCalibration() {
  CalibrateTimer();
  return gCalibration;
}

void SetPerformanceCounterSource(PerformanceCounterSource source, uint64_t frequency) {
  gSource = source != nullptr ? source : SteadyCounter;
  // Rates of 0 and 1 are replaced, since 1 is the mark of a timer not yet calibrated.
  gSourceFrequency = source != nullptr && frequency > 1 ? frequency : kSteadyFrequency;
  gCalibration = TimerCalibration();
  CalibrateTimer();
}

// The scale is copied here, so changing the source later does not reach a watch that already
// exists.
Stopwatch::Stopwatch() : scale_(GetTimerCalibration().millisecondsPerTick) {}

void Stopwatch::Start() { startCount_ = ReadPerformanceCounter(); }

uint64_t Stopwatch::Span() const {
  const uint64_t span = ReadPerformanceCounter() - startCount_;
  const uint64_t overhead = GetTimerCalibration().readOverhead;
  // A span no longer than the read cost counts as 1 tick, which also keeps the subtraction from
  // wrapping.
  return span > overhead ? span - overhead : 1;
}

void Stopwatch::Stop() {
  if (startCount_ == 0) return;
  accumulated_ += Span();
  startCount_ = 0;
}

uint64_t Stopwatch::GetTicks() const { return accumulated_ + (startCount_ != 0 ? Span() : 0); }

float Stopwatch::GetElapsed() const { return static_cast<float>(GetTicks()) * scale_; }

}  // namespace qn::core
