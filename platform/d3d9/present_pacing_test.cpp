#include "platform/d3d9/present_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::d3d9 {
namespace {

constexpr std::int64_t kTick = kDisplayTickNs;

std::int64_t g_now = 0;
std::vector<std::int64_t> g_sleeps;  // deadlines, relative to the first present

std::int64_t FakeNow() { return g_now; }
void FakeSleepUntil(std::int64_t deadline) {
  g_sleeps.push_back(deadline);
  if (deadline > g_now) g_now = deadline;
}
const test::PacingClock kFake = {&FakeNow, &FakeSleepUntil};

class PresentPacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000 * kTick;
    g_sleeps.clear();
    test::SetPacingClock(&kFake);
    EnablePresentPacing(true);
  }
  void TearDown() override {
    EnablePresentPacing(false);
    test::SetPacingClock(nullptr);
  }
  // Presents after `work_ns` of frame work; returns the wait's deadline
  // relative to the first present's tick, or -1 for no wait.
  std::int64_t PresentAfter(std::int64_t work_ns, std::uint32_t interval) {
    g_now += work_ns;
    const size_t before = g_sleeps.size();
    PacePresent(interval);
    return g_sleeps.size() == before ? -1 : g_sleeps.back() - 1000 * kTick;
  }
};

TEST_F(PresentPacingTest, WaitsForTheTicksOfItsInterval) {
  // Default and one wait for the next tick, two, three and four (the bits 2,
  // 4 and 8) for that many ticks after the last present.
  const struct {
    std::uint32_t interval;
    std::int64_t ticks;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 3}, {8, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    SetUp();
    EXPECT_EQ(PresentAfter(0, c.interval), kTick);  // the first present waits one tick
    EXPECT_EQ(PresentAfter(kTick / 4, c.interval), kTick + c.ticks * kTick);
    EXPECT_EQ(PresentAfter(kTick / 4, c.interval), kTick + 2 * c.ticks * kTick);
  }
}

TEST_F(PresentPacingTest, ALatePresentWaitsOnlyForTheNextTick) {
  EXPECT_EQ(PresentAfter(0, 2), kTick);
  // Frame work of five and a half ticks: the next tick after now is the 7th.
  EXPECT_EQ(PresentAfter(5 * kTick + kTick / 2, 2), 7 * kTick);
}

TEST_F(PresentPacingTest, ImmediateAndSwitchedOffNeverWait) {
  EXPECT_EQ(PresentAfter(0, 0x80000000u), -1);
  EnablePresentPacing(false);
  EXPECT_EQ(PresentAfter(0, 1), -1);
  EXPECT_FALSE(PresentPacingEnabled());
}

}  // namespace
}  // namespace platform::d3d9
