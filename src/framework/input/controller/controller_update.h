// The controller update step: once per fixed update it rebuilds the
// controller slots, refreshes the three action sets, chooses their sections
// from the controller mode, the left-handed keyboard option and the mouse
// button swap, notices when the pad of slot 0 changes kind (loading the
// controller map of a new joystick), and folds every slot's actions into the
// per-pad records that game code and the front end read. Last, it steps the
// input script of a scripted run (platform/input), so the device read that
// follows carries the script's events.
//
// Button pairs: button k of a record uses bit 2k (down in this update) and
// bit 2k + 1 (changed since the previous update). Both set = pressed now;
// the changed bit alone = released now. Sticks are in [-1, 1] after a square
// dead zone of half-width 0.29 and the response curve t / (5 - 4t).
//
// Threading: main thread only; no allocation. Nothing fails: missing devices
// leave actions at 0; a pad number above 3 reads pad 0.
#ifndef ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_UPDATE_H_
#define ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_UPDATE_H_

#include <cstdint>

class InputActionSet;

struct GamePadState {
  uint32_t buttons = 0;   // pairs 0-15: actions 0-15 of the keyboard-and-mouse set
  uint32_t buttons2 = 0;  // pairs 0-6: actions 16-22
  float stick1[2] = {};
  float stick2[2] = {};  // W/S drive the first value, A/D the second
};

struct NavigationPadState {
  float pointer_x = 0;  // the mouse speed, -1 to 1
  float pointer_y = 0;
  // Pairs of bits per button k (bit 2k down, 2k+1 changed since the last
  // update): k 0-3 up, down, left, right; 4 accept; 5 click; 6 back ...
  uint32_t buttons = 0;
  uint32_t buttons2 = 0;  // 0 digital down; 1 accept again; 2, 3 actions 15, 16
};

struct PadSetState {
  uint32_t buttons = 0;  // pairs 0-9: actions 0-9; 10: action 17; 11: action 18
  float a = 0, b = 0, c = 0, d = 0;
};

GamePadState& GetGamePadState(int32_t pad);
NavigationPadState& GetNavigationPadState(int32_t pad);
PadSetState& GetPadSetState(int32_t pad);

// Start-up (after the input system): opens the controller devices and
// clears the rumble and controller-map memory.
void InitControllers();
void UpdateControllers();

// 1 = the left-handed keyboard layout. Returns whether the system swaps the
// mouse buttons.
bool SetPCControllerMode(uint8_t leftHanded);
// The flag last given to SetPCControllerMode (to re-apply the layout when the
// window becomes active).
uint8_t LeftHandedKeyboard();
// 0 keyboard and mouse, 1 pad; other values only store the mode.
void SetKeyboardHintMode(int32_t mode);
// The primary controller's pad (0-3), set once a player has claimed a pad;
// GetPrimaryPad is false while none is set.
void SetPrimaryPad(int32_t pad);
void ClearPrimaryPad();
bool GetPrimaryPad(int32_t* pad);
int32_t ControllerMode();
// Section 2-9 of the keyboard-and-mouse set for the current options.
int32_t GetKeyboardMouseSection();
void SetKeyboardMouseSection(int32_t slot, uint8_t section);
void SetNavigationSection(uint8_t section);
// True when a button of the pad's navigation record was pressed in this
// update.
bool IsPadControlHeld(int32_t pad);
void StopRumble();
// Runs a slot's rumble at `level` (0-1) for `seconds` of update time.
void StartRumble(int32_t slot, float level, float seconds);
// The keyboard variant of the one hint text that differs while the
// controller mode is 0; every other key unchanged.
const char* FilterHintTextKey(const char* key);

// The pieces of the step, for the record builders and tests.
float AxisValue(const InputActionSet& set, int32_t slot, int32_t axis, int32_t positive, int32_t negative);
void ApplyStickDeadZone(float& x, float& y);
void RefreshControllers();

// Back to the state at load (first call pending, options cleared, records
// zeroed), for tests.
void ResetControllerUpdateForTesting();

#endif  // ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_UPDATE_H_
