/*
 * Drives the clock through its public calls with a fake millisecond counter and checks the
 * updates, renders and clock values that come out. `TickAt` sets the counter and runs one tick,
 * while `RecordingCallbacks` keeps the stamps handed over, so a test can compare plain lists. The
 * time block outlives the TimeManager object, so the fixture clears it before a test and takes the
 * hooks out afterwards. Tests that loop over cases restart the clock themselves for each case,
 * because the fixture runs once per test.
 */
#include "framework/time/time_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/module/module.h"

namespace {

// One millisecond as a 16.16 time: `33 * kMs + 21845` is 33 ms and 21845/65536, about 33.333 ms.
constexpr int64_t kMs = 65536;

// A `MsSource` is a plain function pointer with no context argument, so the fake count has to be a
// global.
uint32_t gFakeMs = 0;
uint32_t FakeMs() { return gFakeMs; }

struct RecordingCallbacks : TimeManagerCallbacks {
  void OnUpdate(const int32_t* time) override { updates.push_back(*time); }
  void OnRender(const int32_t* renderTime) override { renders.push_back(*renderTime); }
  std::vector<int32_t> updates;
  std::vector<int32_t> renders;
};

// Keeps the clock value passed to each idle step, which shows both that a step ran and which clock
// the current pass selected.
class StreamingStandIn : public Module {
 public:
  const char* GetName() const override { return "StreamingStandIn"; }
  ModuleResult LateUpdate(const int32_t* time) override {
    times.push_back(*time);
    return ModuleResult::Done;
  }
  std::vector<int32_t> times;
};

int gPendingLoadCalls = 0;
void CountPendingLoads() { ++gPendingLoadCalls; }

class TimeManagerTest : public ::testing::Test {
 protected:
  // Installing the source forgets the base, so a test's first sample counts as 0 ms whatever the
  // test before it left behind.
  void SetUp() override {
    gFakeMs = 0;
    TimeManager::SetMsSource(FakeMs);
    TimeManager::ClearTimes();
    SetPresentationInterval(2);
    TimeManager::Instance();
  }
  void TearDown() override {
    TimeManager::Destroy();
    TimeManager::SetMsSource(nullptr);
    TimeManager::SetStreamingModule(nullptr);
    TimeManager::SetPendingLoadsHook(nullptr);
    SetCurrentUpdatePass(0);
  }
  // `Reset` drops the callbacks, so they have to be installed after it.
  void Start(float refreshHz) {
    TimeManager::Reset(refreshHz);
    TimeManager::SetCallbacks(&callbacks);
  }
  bool TickAt(uint32_t ms) {
    gFakeMs = ms;
    return TimeManager::Tick();
  }

  RecordingCallbacks callbacks;
};

TEST_F(TimeManagerTest, FirstTickAt60HzUpdatesAheadAndRenders) {
  Start(60.0f);
  EXPECT_EQ(TimeManager::RenderPeriod(), 33 * kMs + 21845);
  EXPECT_EQ(TimeManager::Step(), 0x280000);

  EXPECT_TRUE(TickAt(0));
  // The update is stamped one step ahead: 40 ms times 3 is 120. The render falls one period after
  // 0, and 33.333 ms times 3 lies just under 100, which truncates to 99.
  EXPECT_EQ(callbacks.updates, (std::vector<int32_t>{120}));
  EXPECT_EQ(callbacks.renders, (std::vector<int32_t>{99}));
  EXPECT_EQ(TimeManager::Clock(), 0);
  EXPECT_EQ(TimeManager::LatestUpdate(), 40 * kMs);
  EXPECT_EQ(TimeManager::GameClock(), 120);
  EXPECT_EQ(TimeManager::UnpausedClock(), 120);
  EXPECT_EQ(TimeManager::RenderTime(), 99);
  EXPECT_EQ(TimeManager::InterpolatedGameClock(), 99);
  EXPECT_EQ(TimeManager::InterpolatedUnpausedClock(), 99);
}

TEST_F(TimeManagerTest, At999HzRendersEveryTickUntilCaughtUp) {
  Start(999.0f);
  // The fraction of 2000 / 999 ms, about 0.002002, times 65536 is 131.2 and truncates to 131.
  EXPECT_EQ(TimeManager::RenderPeriod(), 2 * kMs + 131);
  // No time passes: the first tick updates to 40 ms, then renders follow one
  // per tick, each a period later, until the next one would pass 40 ms.
  int ticks = 0;
  while (TickAt(0)) ++ticks;
  // Nineteen periods end near 38.04 ms. A twentieth would end near 40.04 ms, past the update at 40
  // ms, so the twentieth tick is idle and ends the loop.
  EXPECT_EQ(ticks, 19);
  EXPECT_EQ(callbacks.updates.size(), 1u);
  ASSERT_EQ(callbacks.renders.size(), 19u);
  for (size_t i = 1; i < callbacks.renders.size(); ++i)
    EXPECT_GT(callbacks.renders[i], callbacks.renders[i - 1]);
  EXPECT_EQ(TimeManager::LastRender(), 19 * (2 * kMs + 131));
}

TEST_F(TimeManagerTest, StallAdvancesAtMost100MsAndDropsTheBacklog) {
  Start(60.0f);
  TickAt(0);
  callbacks.updates.clear();
  EXPECT_TRUE(TickAt(500));
  EXPECT_EQ(TimeManager::Clock(), 100 * kMs);
  EXPECT_EQ(TimeManager::RunClock(), 300);
  EXPECT_EQ(callbacks.updates, (std::vector<int32_t>{240}));  // stamped 80 ms
  // The one update was for 80 ms, yet the latest update now stands level with the clock, so later
  // ticks do not catch up the missed time.
  EXPECT_EQ(TimeManager::LatestUpdate(), 100 * kMs);
}

TEST_F(TimeManagerTest, StateDecidesWhichClocksAdvance) {
  struct Case {
    int32_t state;
    int32_t game;
    int32_t unpaused;
  };
  for (const Case& c : {Case{0, 360, 360}, Case{1, 0, 360}, Case{2, 0, 0}}) {
    SCOPED_TRACE(c.state);
    TimeManager::ClearTimes();
    Start(60.0f);
    TimeManager::SetCurrentState(c.state);
    callbacks.updates.clear();
    for (uint32_t ms : {0u, 40u, 80u}) TickAt(ms);
    // Updates go on in all three states with the same stamps; the state stops only the clocks
    // checked below, where three steps of 120 make 360.
    EXPECT_EQ(callbacks.updates, (std::vector<int32_t>{120, 240, 360}));
    EXPECT_EQ(TimeManager::GameClock(), c.game);
    EXPECT_EQ(TimeManager::UnpausedClock(), c.unpaused);
    EXPECT_EQ(TimeManager::ClockOfPass(0), c.game);
    EXPECT_EQ(TimeManager::ClockOfPass(1), c.unpaused);
  }
}

TEST_F(TimeManagerTest, StateIsRunningWhileNoObjectExists) {
  TimeManager::Destroy();
  TimeManager::SetCurrentState(2);  // ignored
  EXPECT_EQ(TimeManager::CurrentState(), 0);
  // The time block needs no object: the tick still works and, with the state read as 0, the game
  // clock advances.
  Start(60.0f);
  TickAt(0);
  EXPECT_EQ(TimeManager::GameClock(), 120);
  TimeManager::Instance();
  EXPECT_EQ(TimeManager::CurrentState(), 0);
}

TEST_F(TimeManagerTest, Interpolation) {
  struct Case {
    const char* what;
    std::vector<int32_t> stamps;  // AdvanceTimes calls, each adds 120
    int32_t renderTime;
    int32_t expected;
  };
  // The clocks start with value 0 at stamp 0. After stamps 120 and 240 the values are 120 and 240,
  // so render time 150 is (150 - 120) / 120, a quarter of the way, and gives 120 + 30 = 150. Equal
  // stamps hold the values 120 and 240 with no span to divide by, so the older value is expected.
  const Case cases[] = {
      {"between stamps", {120}, 60, 60},
      {"at the older stamp", {120}, 0, 0},
      {"at the newer stamp", {120, 240}, 240, 240},
      {"equal stamps give the older value", {120, 120}, 200, 120},
      {"a quarter of the way", {120, 240}, 150, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimeManager::ClearTimes();
    TimeManager::Reset(60.0f);
    for (int32_t stamp : c.stamps) TimeManager::AdvanceTimes(&stamp);
    TimeManager::Interpolate(&c.renderTime);
    EXPECT_EQ(TimeManager::RenderTime(), c.renderTime);
    EXPECT_EQ(TimeManager::InterpolatedGameClock(), c.expected);
    EXPECT_EQ(TimeManager::InterpolatedUnpausedClock(), c.expected);
  }
}

TEST_F(TimeManagerTest, IdleTickStepsStreamingAndReturnsFalse) {
  StreamingStandIn streaming;
  TimeManager::SetStreamingModule(&streaming);
  TimeManager::SetPendingLoadsHook(CountPendingLoads);
  gPendingLoadCalls = 0;
  Start(60.0f);

  EXPECT_TRUE(TickAt(0));
  EXPECT_TRUE(streaming.times.empty());
  EXPECT_FALSE(TickAt(10));                                 // no update (40 ms ahead) and no render due
  EXPECT_EQ(streaming.times, (std::vector<int32_t>{120}));  // game clock, pass 0
  // Pausing the game parts the two clocks: the update at 40 ms takes the unpaused clock to 240 and
  // leaves the game clock at 120, so the 240 below shows that pass 1 was used.
  SetCurrentUpdatePass(1);
  TimeManager::SetCurrentState(1);
  TickAt(40);  // updates: only the unpaused clock advances
  EXPECT_FALSE(TickAt(41));
  EXPECT_EQ(streaming.times.back(), 240);  // unpaused clock, pass 1
  // Busy and idle ticks both call the hook: those at 0, 10, 40 and 41 ms.
  EXPECT_EQ(gPendingLoadCalls, 4);

  TimeManager::SetStreamingModule(nullptr);
  EXPECT_FALSE(TickAt(42));
}

TEST_F(TimeManagerTest, MillisecondWrapIsNoJump) {
  struct Case {
    const char* what;
    std::vector<uint32_t> samples;  // raw source values, one tick each
    int64_t lastDeltaMs;            // clock advance of the last tick
  };
  // From 0xFFFFFFF0 to 0x10 there are 16 counts up to the wrap and 16 after it, 32 in all. In the
  // second case the jump to 0x7FFFFFF0 is capped at 100 ms, so the last tick alone is measured.
  const Case cases[] = {
      {"counter wraps at 2^32", {0xFFFFFFF0u, 0x00000010u}, 32},
      {"signed count wraps at 2^31", {0, 0x7FFFFFF0u, 0x80000010u}, 32},
      {"source steps backwards", {1000, 990}, 0},
      {"ordinary step", {5, 25}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installing the source again drops the base, so the case's first raw value counts as 0 ms,
    // however large it is.
    TimeManager::SetMsSource(FakeMs);
    TimeManager::ClearTimes();
    Start(60.0f);
    int64_t before = 0;
    for (uint32_t raw : c.samples) {
      before = TimeManager::Clock();
      TickAt(raw);
    }
    EXPECT_EQ(TimeManager::Clock() - before, c.lastDeltaMs * kMs);
  }
}

TEST_F(TimeManagerTest, ResetDerivesThePeriodAndDropsCallbacks) {
  struct Case {
    int32_t interval;
    float refreshHz;
    int64_t period;
  };
  const Case cases[] = {
      {2, 60.0f, 33 * kMs + 21845}, {2, 999.0f, 2 * kMs + 131},
      {2, 0.0f, 33 * kMs + 21845},  // no rate reported: 60 Hz
      {2, -5.0f, 33 * kMs + 21845}, {2, NAN, 33 * kMs + 21845},
      {1, 50.0f, 20 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refreshHz);
    SetPresentationInterval(c.interval);
    TimeManager::SetCallbacks(&callbacks);
    TimeManager::Reset(c.refreshHz);
    EXPECT_EQ(TimeManager::RenderPeriod(), c.period);
    EXPECT_EQ(TimeManager::Clock(), 0);
    EXPECT_EQ(TimeManager::LatestUpdate(), 0);
  }
  // The last `Reset` ran after `SetCallbacks`, so this tick has no callbacks to reach and the list
  // must stay empty.
  callbacks.updates.clear();
  TickAt(0);
  EXPECT_TRUE(callbacks.updates.empty());
}

}  // namespace
