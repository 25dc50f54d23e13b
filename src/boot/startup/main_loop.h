// The game's message loop and the state it shares with the window procedure:
// quit and inactive flags, the inactivity count, the delay before sound
// resumes after reactivation, and the Caps Lock and Num Lock states that the
// keyboard layer reads.
//
// RunMainLoop takes window messages off the queue and, whenever none is
// waiting, runs one TimeManager tick. It never waits for a message; after a
// tick that neither updated nor rendered it sleeps until the next update is
// due, unless loading goes on. Times are milliseconds of the platform tick
// counter. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_MAIN_LOOP_H_
#define ZANVIL_BOOT_STARTUP_MAIN_LOOP_H_

#include <cstdint>

struct MainLoopState {
  bool quit = false;
  bool inactive = false;
  std::int32_t inactivityCount = 0;  // 0 or 1
  std::int32_t resumeDelay = 0;      // ms until "Resume_All"; 0 = none pending
  std::int32_t capsLockState = 0;    // non-zero = on
  std::int32_t numLockState = 0;
};

MainLoopState& GetMainLoopState();

// Runs until the quit message arrives; returns the message's exit code.
int RunMainLoop();

// The game stops taking input and time while the window is inactive: mouse
// and controllers released, cursor shown, the TimeManager set inactive once.
void EnterInactivity();

// Samples the lock keys: a key-down edge seen at sample time toggles the
// state, however many presses happened in between.
void UpdateLockKeys();
std::int32_t CapsLockState();
std::int32_t NumLockState();

// Ticks run by RunMainLoop since the process started.
std::uint64_t MainLoopTickCount();

// Shows the cursor (display count at least 1) or hides it (below 1).
void ShowCursorFully();
void HideCursorFully();

// Tests only: every field back to its starting value, lock keys unsampled.
void ResetMainLoopStateForTesting();

#endif  // ZANVIL_BOOT_STARTUP_MAIN_LOOP_H_
