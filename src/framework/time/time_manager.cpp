/*
 * Drives the clocks from a millisecond source. Tick adds the capped elapsed time to a run clock,
 * then performs at most one fixed update and at most one render. An update advances the game and
 * unpaused clocks and records them under the update's time; a render interpolates them from the
 * last two records. Timing state lives in the process-wide gTime, while the TimeManager object
 * holds the running or paused state. Call Reset before ticking, since it sets the step and render
 * period, and SetCallbacks after Reset, which clears the callbacks.
 */
#include "framework/time/time_manager.h"

#include <chrono>
#include <cmath>
#include <new>

#include "framework/memory/memory_handler.h"
#include "framework/module/module.h"
#include "services/core/print.h"

namespace {

constexpr int64_t kOneMs = 65536;                // 1 ms as 16.16 time
constexpr int64_t kFixedStep = 40 * kOneMs;      // 0x280000
constexpr int64_t kMaxTickDelta = 100 * kOneMs;  // 0x640000
constexpr float kFallbackRefreshHz = 60.0f;

// A two-entry history of one clock: values paired with the update times they belong to. index
// names the newer entry, and index ^ 1 the older.
struct InterpolationRecord {
  int32_t value[2];
  int32_t stamp[2];
  int32_t index;
};

// The process-wide time block. It outlives the TimeManager object.
struct TimeBlock {
  int64_t clock;  // accumulated run time
  uint32_t lastSampleMs;
  bool hasSample;
  int64_t step;
  int64_t renderPeriod;
  // Can run ahead of clock, since an update is stamped at the end of the step it covers.
  int64_t latestUpdate;
  int64_t lastRender;
  int64_t updateStamps[2];
  int32_t stampIndex;
  int32_t clocks[2];  // [0] game clock, [1] unpaused clock
  int32_t runClock;
  int32_t renderTime;
  int32_t interpolated[2];         // game, unpaused
  InterpolationRecord records[2];  // game, unpaused
  TimeManagerCallbacks* callbacks;
};

TimeBlock gTime = {};
TimeManager* gTimeManager = nullptr;
void (*gPendingLoadsHook)() = nullptr;
Module* gStreamingModule = nullptr;

// Reset divides this by the refresh rate: 2 at 60 Hz gives a render period of about 33.3 ms.
int32_t gPresentationInterval = 2;
bool gPresentationChanged = false;

uint32_t SteadyClockMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TimeManager::MsSource gMsSource = SteadyClockMs;
uint32_t gMsBase = 0;
bool gHasMsBase = false;

// Clock values are 32-bit and wrap after about 8.3 days of run time; all
// arithmetic on them wraps instead of overflowing.
int32_t WrapToInt32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Converts 16.16 milliseconds to clock units of a third of a millisecond, 3000 per second. One 40
// ms step becomes 120.
int32_t ToClockValue(int64_t time1616) { return WrapToInt32(time1616 * 3 / 65536); }

void PushRecord(InterpolationRecord& record, int32_t stamp, int32_t value) {
  // Flipping first makes the older entry the one that gets overwritten.
  record.index ^= 1;
  record.stamp[record.index] = stamp;
  record.value[record.index] = value;
}

int32_t InterpolateRecord(const InterpolationRecord& record, int32_t r) {
  const int newer = record.index & 1;
  const int older = newer ^ 1;
  float x = 0.0f;
  // Equal stamps would divide by zero; x then stays 0 and the older value is returned.
  if (record.stamp[newer] != record.stamp[older] && r != record.stamp[older]) {
    // With stamps 120 and 240, r = 180 gives x = 0.5, halfway between the values. x is not limited
    // to 0..1, so an r outside the stamps extrapolates.
    x = static_cast<float>(WrapSub(r, record.stamp[older])) /
        static_cast<float>(WrapSub(record.stamp[newer], record.stamp[older]));
  }
  float offset = std::trunc(static_cast<float>(WrapSub(record.value[newer], record.value[older])) * x);
  // Keep the conversion defined for a render time far outside the stamps.
  if (!(offset > -2147483648.0f)) offset = -2147483648.0f;
  // 2147483520 is the largest float below 2^31; 2147483647 would round up to 2^31 and not fit the
  // int32_t.
  if (!(offset < 2147483648.0f)) offset = 2147483520.0f;
  return WrapAdd(record.value[older], static_cast<int32_t>(offset));
}

}  // namespace

// ---------------------------------------------------------------------------
// The object

void TimeManager::Instance() {
  if (gTimeManager != nullptr) return;
  void* memory = MemoryHandler::Alloc(sizeof(TimeManager), "TimeManager::Instance", __FILE__, __LINE__);
  if (memory == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "TimeManager: no memory for the time manager\n");
    return;
  }
  gTimeManager = new (memory) TimeManager();
}

TimeManager* TimeManager::Get() { return gTimeManager; }

void TimeManager::Destroy() {
  if (gTimeManager == nullptr) return;
  // The object was built by placement new in MemoryHandler memory, so it is destroyed by hand and
  // the memory goes back to the same handler.
  gTimeManager->~TimeManager();
  MemoryHandler::Free(gTimeManager);
  gTimeManager = nullptr;
}

// Without an object the state reads as running, so ticking still advances both clocks.
int32_t TimeManager::CurrentState() { return gTimeManager ? gTimeManager->state_ : kRunning; }

void TimeManager::SetCurrentState(int32_t state) {
  if (gTimeManager) gTimeManager->state_ = state;
}

// ---------------------------------------------------------------------------
// Clock source

int32_t TimeManager::GetTimeMs() {
  const uint32_t raw = gMsSource();
  // The first reading becomes the base, so time starts at 0 whatever the source counts from.
  if (!gHasMsBase) {
    gMsBase = raw;
    gHasMsBase = true;
  }
  return static_cast<int32_t>(raw - gMsBase);
}

void TimeManager::SetMsSource(MsSource source) {
  gMsSource = source ? source : SteadyClockMs;
  // Values of the new source have no relation to the old base, so the next reading sets a new one.
  gHasMsBase = false;
}

// ---------------------------------------------------------------------------
// Ticking

void TimeManager::ClearTimes() {
  // Step and render period become 0 as well, so the clocks stand still until Reset sets them
  // again. The state in the TimeManager object is kept.
  gTime = TimeBlock{};
  SetCurrentUpdatePass(0);
}

void TimeManager::Reset(float refreshHz) {
  // A device that reports no rate (0) runs at the display's default rate.
  if (!(refreshHz >= 1.0f) || !std::isfinite(refreshHz)) refreshHz = kFallbackRefreshHz;
  // The game and unpaused clocks, their records and the last sample are left alone, so those
  // clocks continue from their values across a Reset.
  gTime.clock = 0;
  gTime.lastRender = 0;
  gTime.latestUpdate = 0;
  gTime.updateStamps[0] = 0;
  gTime.updateStamps[1] = 0;
  gTime.stampIndex = 0;
  gTime.callbacks = nullptr;
  gTime.step = kFixedStep;
  const float periodMs = static_cast<float>(gPresentationInterval) / refreshHz * 1000.0f;
  const int64_t whole = static_cast<int64_t>(periodMs);
  const float fraction = periodMs - static_cast<float>(whole);
  gTime.renderPeriod = whole * kOneMs + static_cast<int64_t>(fraction * 65536.0f);
}

void TimeManager::SetCallbacks(TimeManagerCallbacks* callbacks) { gTime.callbacks = callbacks; }

// Returns true when an update or a render ran, and false for an idle tick.
bool TimeManager::Tick() {
  if (gPendingLoadsHook) gPendingLoadsHook();

  const uint32_t nowMs = static_cast<uint32_t>(GetTimeMs());
  // The first sample only sets the starting point and gives a difference of 0.
  if (!gTime.hasSample) {
    gTime.lastSampleMs = nowMs;
    gTime.hasSample = true;
  }
  // The millisecond count is 32-bit and wraps (its signed view after 24.8
  // days, the counter itself after 49.7); a wrapping difference stays small.
  // A source that steps backwards gives no time rather than a negative jump.
  const int32_t deltaMs = static_cast<int32_t>(nowMs - gTime.lastSampleMs);
  int64_t delta = deltaMs > 0 ? static_cast<int64_t>(deltaMs) * kOneMs : 0;
  // After a 500 ms stall the clock moves on by only 100 ms.
  if (delta > kMaxTickDelta) delta = kMaxTickDelta;
  gTime.clock += delta;
  gTime.lastSampleMs = nowMs;
  gTime.runClock = ToClockValue(gTime.clock);

  bool updated = false;
  // Updates run when the clock reaches the newest update's time. The first Tick after Reset
  // therefore updates at once, with latestUpdate at 40 ms and the clock still at 0.
  if (gTime.latestUpdate <= gTime.clock) {
    const int64_t next = gTime.latestUpdate + gTime.step;
    gTime.stampIndex ^= 1;
    gTime.updateStamps[gTime.stampIndex] = next;
    gTime.latestUpdate = next;
    const int32_t t = ToClockValue(next);
    // The clocks advance before OnUpdate, so the callback sees the values of the step it is about
    // to handle.
    AdvanceTimes(&t);
    if (gTime.callbacks) gTime.callbacks->OnUpdate(&t);
    updated = true;
  }
  // Time the updates cannot keep up with is dropped.
  if (gTime.latestUpdate < gTime.clock) gTime.latestUpdate = gTime.clock;

  bool rendered = false;
  const int64_t due = gTime.lastRender + gTime.renderPeriod;
  // Render time may not pass the newest update. After a first update at 40 ms a render due at 33.3
  // ms runs, but the next, at 66.7 ms, waits for the update to 80 ms.
  if (due <= gTime.latestUpdate) {
    gTime.lastRender = due;
    const int64_t olderStamp = gTime.updateStamps[gTime.stampIndex ^ 1];
    // A render time that has fallen behind jumps to the older stamp, since the records reach no
    // further back.
    if (gTime.lastRender < olderStamp) gTime.lastRender = olderStamp;
    const int32_t renderTime = ToClockValue(gTime.lastRender);
    // Has to come before OnRender, because it stores the renderTime whose address the callback
    // receives.
    Interpolate(&renderTime);
    if (gTime.callbacks) gTime.callbacks->OnRender(&gTime.renderTime);
    rendered = true;
  }

  if (!updated && !rendered) {
    if (gStreamingModule) gStreamingModule->LateUpdate(ClockOfPassPtr(GetCurrentUpdatePass()));
    return false;
  }
  return true;
}

// Serves the loads hook and the streaming module without sampling time. The time that passes
// meanwhile reaches the next Tick, up to its 100 ms cap.
void TimeManager::IdleTick() {
  if (gPendingLoadsHook) gPendingLoadsHook();
  if (gStreamingModule) gStreamingModule->LateUpdate(ClockOfPassPtr(GetCurrentUpdatePass()));
}

void TimeManager::AdvanceTimes(const int32_t* time) {
  const int32_t step = static_cast<int32_t>(gTime.step / kOneMs * 3);
  const int32_t state = CurrentState();
  // An inactive window stops both clocks; any other state than running stops just the game clock.
  if (state != kWindowInactive) gTime.clocks[1] = WrapAdd(gTime.clocks[1], step);
  if (state == kRunning) gTime.clocks[0] = WrapAdd(gTime.clocks[0], step);
  // Stopped clocks are recorded too. After two such updates both entries hold the same value, and
  // the interpolated clock stands still as well.
  PushRecord(gTime.records[0], *time, gTime.clocks[0]);
  PushRecord(gTime.records[1], *time, gTime.clocks[1]);
}

void TimeManager::Interpolate(const int32_t* renderTime) {
  const int32_t r = *renderTime;
  gTime.renderTime = r;
  gTime.interpolated[0] = InterpolateRecord(gTime.records[0], r);
  gTime.interpolated[1] = InterpolateRecord(gTime.records[1], r);
}

void TimeManager::SetPendingLoadsHook(void (*hook)()) { gPendingLoadsHook = hook; }
void TimeManager::SetStreamingModule(Module* module) { gStreamingModule = module; }

// ---------------------------------------------------------------------------
// Readers

int32_t TimeManager::GameClock() { return gTime.clocks[0]; }
int32_t TimeManager::UnpausedClock() { return gTime.clocks[1]; }
int32_t TimeManager::ClockOfPass(int32_t pass) { return *ClockOfPassPtr(pass); }

// For passes 0 and 1 the pointer leads to the live clock, so its value changes with later updates.
// Any other pass reads a constant 0.
const int32_t* TimeManager::ClockOfPassPtr(int32_t pass) {
  static const int32_t kNoClock = 0;
  return pass == 0 || pass == 1 ? &gTime.clocks[pass] : &kNoClock;
}

int32_t TimeManager::RunClock() { return gTime.runClock; }
int32_t TimeManager::RenderTime() { return gTime.renderTime; }
int32_t TimeManager::InterpolatedGameClock() { return gTime.interpolated[0]; }
int32_t TimeManager::InterpolatedUnpausedClock() { return gTime.interpolated[1]; }

int64_t TimeManager::Clock() { return gTime.clock; }
int64_t TimeManager::Step() { return gTime.step; }
int64_t TimeManager::RenderPeriod() { return gTime.renderPeriod; }
int64_t TimeManager::LatestUpdate() { return gTime.latestUpdate; }
int64_t TimeManager::LastRender() { return gTime.lastRender; }

// ---------------------------------------------------------------------------
// Presentation interval

int32_t GetPresentationInterval() { return gPresentationInterval; }
// The render period is computed in Reset, so a new interval changes the render rate only after the
// next Reset.
void SetPresentationInterval(int32_t interval) { gPresentationInterval = interval; }
bool IsPresentationChanged() { return gPresentationChanged; }
void SetPresentationChanged(bool changed) { gPresentationChanged = changed; }

float GetUpdateStepSeconds() {
  // The step is 0 before the first Reset and after ClearTimes; the fixed step then gives 0.04
  // seconds instead of 0.
  const int64_t step = gTime.step != 0 ? gTime.step : kFixedStep;
  return static_cast<float>(static_cast<double>(step) / static_cast<double>(kOneMs) / 1000.0);
}
