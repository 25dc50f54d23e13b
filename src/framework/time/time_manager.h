// The TimeManager: the game's millisecond clock, its fixed 40 ms update step
// and the pacing of rendered frames.
//
// Each `TimeManager::Tick` samples a millisecond source, advances the run
// clock by the elapsed time (at most 100 ms; a jump backwards counts as no
// time), runs at most one fixed update and, when due, one rendered frame,
// and hands both to the installed callbacks object. It also keeps the two
// game-facing clocks: the game clock stops while the game is paused (state 1)
// or the window is inactive (state 2); the unpaused clock stops only while
// the window is inactive. Both are interpolated for the instant a frame shows.
//
// Units: a "16.16 time" is a signed 64-bit count of milliseconds with 16
// fractional bits; a "clock value" is a signed 32-bit count of 1/3000 s
// (three per millisecond) that wraps after about 8.3 days of run time.
// Threading: main thread only; the time block is process-wide.
// Bad input: a refresh rate below 1 Hz (or not a number) is taken as 60 Hz.
#ifndef ZANVIL_FRAMEWORK_TIME_TIME_MANAGER_H_
#define ZANVIL_FRAMEWORK_TIME_TIME_MANAGER_H_

#include <cstdint>

class Module;

// Receives the updates and renders of a tick. The framework start installs
// it after `TimeManager::Reset`.
class TimeManagerCallbacks {
 public:
  virtual ~TimeManagerCallbacks() = default;
  // `time` points at the update's clock value (stamped one step ahead).
  virtual void OnUpdate(const int32_t* time) = 0;
  // `renderTime` points at the clock value of the instant being rendered.
  virtual void OnRender(const int32_t* renderTime) = 0;
};

class TimeManager {
 public:
  enum State : int32_t {
    kRunning = 0,
    kGamePaused = 1,      // written by the game flow
    kWindowInactive = 2,  // written by the window code and the main loop
  };

  // A raw, free-running millisecond counter that may wrap at 2^32.
  using MsSource = uint32_t (*)();

  virtual ~TimeManager() = default;

  int32_t GetState() const { return state_; }
  void SetState(int32_t state) { state_ = state; }

  // --- The object ---------------------------------------------------------
  // Creates the TimeManager (state 0) when there is none.
  static void Instance();
  // The TimeManager, or null while none exists.
  static TimeManager* Get();
  // Destroys the TimeManager; the time block stays.
  static void Destroy();
  // State of the TimeManager, 0 while none exists. The setter does nothing
  // while none exists.
  static int32_t CurrentState();
  static void SetCurrentState(int32_t state);

  // --- Clock source -------------------------------------------------------
  // Milliseconds since the first call, in wrapping 32-bit arithmetic.
  static int32_t GetTimeMs();
  // Installs the millisecond source (null = the default steady clock) and
  // forgets the base, so the next `GetTimeMs` starts again from 0.
  static void SetMsSource(MsSource source);

  // --- Ticking ------------------------------------------------------------
  // Zeroes the whole time block, including the callbacks and the update pass.
  static void ClearTimes();
  // Restarts the clocks for a display refresh rate: step 40 ms, render
  // period = presentation interval / rate seconds; drops the callbacks.
  static void Reset(float refreshHz);
  static void SetCallbacks(TimeManagerCallbacks* callbacks);
  // One tick; true when it updated or rendered. An idle tick gives the
  // streaming module one LateUpdate step instead and returns false.
  static bool Tick();
  // What an idle tick does (the pending loads, one streaming step) without
  // reading the clock: a tick for a clock that holds still.
  static void IdleTick();
  // The internal steps of a tick: advance the game clocks by one step at
  // update clock value `*time`; interpolate them for `*renderTime`.
  static void AdvanceTimes(const int32_t* time);
  static void Interpolate(const int32_t* renderTime);

  // --- Hooks into higher layers (null = skipped) ---------------------------
  // Called first in every tick: the renderer binds pending model textures.
  static void SetPendingLoadsHook(void (*hook)());
  // The streaming module stepped by idle ticks.
  static void SetStreamingModule(Module* module);

  // --- Clock values read by game code ---------------------------------------
  static int32_t GameClock();
  static int32_t UnpausedClock();
  // Pass 0 = the game clock, pass 1 = the unpaused clock.
  static int32_t ClockOfPass(int32_t pass);
  // Stable address of the clock of `pass` (pass 0 or 1; anything else is 0).
  static const int32_t* ClockOfPassPtr(int32_t pass);
  // The run clock at the last tick: "now" for most of the game.
  static int32_t RunClock();
  static int32_t RenderTime();
  static int32_t InterpolatedGameClock();
  static int32_t InterpolatedUnpausedClock();

  // --- 16.16 times -----------------------------------------------------------
  static int64_t Clock();
  static int64_t Step();
  static int64_t RenderPeriod();
  static int64_t LatestUpdate();
  static int64_t LastRender();

 private:
  TimeManager() = default;

  int32_t state_ = kRunning;
};

// Display refreshes per rendered frame (2 by default; 1 while a movie
// plays). `TimeManager::Reset` derives the render period from it. The
// changed flag tells the renderer to pick the new interval up.
int32_t GetPresentationInterval();
void SetPresentationInterval(int32_t interval);
bool IsPresentationChanged();
void SetPresentationChanged(bool changed);

// The TimeManager's fixed update step in seconds (its 16.16 milliseconds;
// the fixed 40 ms before the first reset).
float GetUpdateStepSeconds();

#endif  // ZANVIL_FRAMEWORK_TIME_TIME_MANAGER_H_
