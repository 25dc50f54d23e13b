/*
 * Runs `Stopwatch` on a counter moved by hand, so spans have exact lengths, and then once on the
 * steady clock. The fixture installs the counter before a watch is built, because a watch copies
 * its scale on construction.
 */
#include "services/thread/stopwatch.h"

#include <gtest/gtest.h>

namespace qn::core {
namespace {

uint64_t gNow = 1000;
uint64_t TestCounter() { return gNow; }

class StopwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000;
    SetPerformanceCounterSource(TestCounter, 1000);  // one tick a millisecond
  }
  // The source is global; null brings back the steady clock for whatever runs next.
  void TearDown() override { SetPerformanceCounterSource(nullptr, 0); }
};

TEST_F(StopwatchTest, SpansAccumulateAndNeverReadZero) {
  EXPECT_EQ(GetTimerCalibration().frequency, 1000u);
  EXPECT_EQ(GetTimerCalibration().readOverhead, 0u);
  Stopwatch watch;
  EXPECT_EQ(watch.GetTicks(), 0u);
  watch.Start();
  watch.Stop();
  EXPECT_EQ(watch.GetTicks(), 1u) << "stopping at once adds one tick";
  watch.Start();
  gNow += 40;
  // 1 tick from the first span plus 40 still running, at 1 ms a tick.
  EXPECT_FLOAT_EQ(watch.GetElapsed(), 41.0f) << "the running span counts without stopping";
  gNow += 2;
  watch.Stop();
  watch.Stop();  // not running: nothing changes
  gNow += 100;
  // 1 + 42: the 100 ticks after the stop are not counted.
  EXPECT_EQ(watch.GetTicks(), 43u);
}

TEST_F(StopwatchTest, CalibrationRunsOnceAndSubtractsTheReadCost) {
  CalibrateTimer();
  const TimerCalibration before = GetTimerCalibration();
  CalibrateTimer();
  EXPECT_EQ(GetTimerCalibration().frequency, before.frequency);
  SetPerformanceCounterSource(nullptr, 0);
  EXPECT_EQ(GetTimerCalibration().frequency, 1000000000u);
  EXPECT_FLOAT_EQ(GetTimerCalibration().millisecondsPerTick, 1e-6f);
  Stopwatch watch;
  watch.Start();
  watch.Stop();
  EXPECT_GE(watch.GetTicks(), 1u);
}

}  // namespace
}  // namespace qn::core
