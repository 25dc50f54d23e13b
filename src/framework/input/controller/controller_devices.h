// The controller devices: the system keyboard and mouse, up to four game
// pads and up to four joysticks that have a controller map, presented per
// player slot (four slots) as a list of 32-bit control descriptors and one
// data block that the descriptors walk. The action sets turn these into
// game actions.
//
// A control descriptor holds the control id in bits 0-15 (0 = no control,
// its data is skipped), the kind in bits 16-21 and two flags: the value is
// inverted (bit 22) and the axis rests in the middle of its range (bit 23).
// Descriptors walk their data block in order: bits from the least
// significant bit of a byte upwards, a non-bit kind that follows a partly
// used byte starts at the next byte, 16-bit kinds take two bytes.
//
// Every slot carries the same keyboard and mouse; slots differ by their pad.
// Devices are read once per rendered frame and the slots rebuilt once per
// fixed update. Mouse values are speeds in units of two mouse counts per
// second, saturated to 16 bits.
//
// Threading: main thread only. Failures are silent: a missing device leaves
// its block zero; re-acquisitions are given up after five attempts; a pad
// read that fails gives no input.
#ifndef ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_DEVICES_H_
#define ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_DEVICES_H_

#include <cstdint>

#include "platform/input/input.h"

// --- Control descriptors -----------------------------------------------------
enum ControlKind : uint32_t {
  kControlSigned16 = 0x10000,
  kControlAxis16 = 0x20000,
  kControlUnsigned8 = 0x40000,
  kControlSigned8 = 0x80000,
  kControlAnalogButton = 0x100000,
  kControlBit = 0x200000,
  kControlKindMask = 0x3F0000,
  kControlInverted = 0x400000,
  kControlCentred = 0x800000,
};
inline uint32_t ControlId(uint32_t descriptor) { return descriptor & 0xFFFF; }
inline uint32_t ControlKindOf(uint32_t descriptor) { return descriptor & kControlKindMask; }

// Pad control ids (the names of the controller map files).
enum PadControlId : uint32_t {
  kLStickX = 12,
  kLStickY,
  kRStickX,
  kRStickY,
  kLT,
  kRT,
  kDPadUp,
  kDPadDown,
  kDPadLeft,
  kDPadRight,
  kStart,
  kBack,
  kLThumb,
  kRThumb,
  kLB,
  kRB,
  kButtonY,
  kButtonB,
  kButtonA,
  kButtonX,
};
// Joystick control ids: X 32 ... RZ 37, sliders 38-39, buttons 40-71, POV
// north, east, south, west 72-75.
constexpr uint32_t kJoystickX = 32;
constexpr uint32_t kJoystickButton1 = 40;
constexpr uint32_t kJoystickPovN = 72;
constexpr uint32_t kMouseX = 1, kMouseY = 2, kMouseWheel = 3, kMouseButton0 = 4;

// Control id of a keyboard scan code (76-219), 0 for unlisted codes.
uint32_t KeyboardControlId(uint32_t scanCode);

constexpr int32_t kKeyboardDescriptorCount = 238;
constexpr int32_t kMouseDescriptorCount = 12;
constexpr int32_t kXInputDescriptorCount = 22;
constexpr int32_t kDirectInputDescriptorCount = 44;
const uint32_t* KeyboardDescriptors();
const uint32_t* MouseDescriptors();
const uint32_t* XInputDescriptors();
const uint32_t* DirectInputDescriptors();

// --- Host hooks ----------------------------------------------------------------
// What the controller layer needs from the window, the main loop and the
// game. Unset entries take the defaults in brackets.
struct ControllerHost {
  platform::input::WindowHandle (*main_window)() = nullptr;  // [null]
  bool (*is_full_screen)() = nullptr;                        // [true]
  int32_t (*unpaused_clock)() = nullptr;                     // [the TimeManager's, 1/3000 s]
  float (*update_step_seconds)() = nullptr;                  // [the TimeManager's step]
  bool (*mouse_buttons_swapped)() = nullptr;                 // [false]
  bool (*is_running_under_mac_wrapper)() = nullptr;          // [false]
  bool (*is_game_paused)() = nullptr;                        // [false]: either pause flag
  // Installs the string tables' KeyRemapHook [skipped].
  void (*install_key_remap_hook)(const char* (*remap)(const char* key)) = nullptr;
};
void SetControllerHost(const ControllerHost& host);
const ControllerHost& GetControllerHost();  // with the defaults filled in

// --- Pads ----------------------------------------------------------------------
class ControllerPad {
 public:
  virtual ~ControllerPad() = default;
  virtual const uint8_t* GetData() const = 0;
  virtual int32_t GetDataSize() const = 0;
  virtual const uint32_t* GetDescriptors() const = 0;
  virtual int32_t GetDescriptorCount() const = 0;
  virtual uint32_t GetKindFlags() const = 0;  // 4 game pad, 8 joystick
  virtual void SetRumble(float level) = 0;
  virtual void GetProductGuid(platform::input::Guid* out) const = 0;
};

class XInputPad : public ControllerPad {
 public:
  const uint8_t* GetData() const override { return reinterpret_cast<const uint8_t*>(&state); }
  int32_t GetDataSize() const override { return 12; }
  const uint32_t* GetDescriptors() const override { return XInputDescriptors(); }
  int32_t GetDescriptorCount() const override { return kXInputDescriptorCount; }
  uint32_t GetKindFlags() const override { return 4; }
  void SetRumble(float level) override;
  void GetProductGuid(platform::input::Guid* out) const override { *out = platform::input::Guid{}; }

  int32_t userIndex = -1;
  uint32_t packet = 0;
  platform::input::PadState state;
};

class DirectInputPad : public ControllerPad {
 public:
  const uint8_t* GetData() const override { return data; }
  int32_t GetDataSize() const override { return 24; }
  const uint32_t* GetDescriptors() const override { return DirectInputDescriptors(); }
  int32_t GetDescriptorCount() const override { return kDirectInputDescriptorCount; }
  uint32_t GetKindFlags() const override { return 8; }
  void SetRumble(float) override {}
  void GetProductGuid(platform::input::Guid* out) const override { *out = product_guid; }
  void Clear();

  platform::input::Guid instance_guid;
  platform::input::Guid product_guid;
  char16_t name[260] = {};
  platform::input::Device* device = nullptr;  // null: no controller
  // X, Y, Z, RX, RY, RZ, slider 1, slider 2 (int16), 32 button bits, the
  // point-of-view byte (N 1, E 2, S 4, W 8), 3 spare bytes.
  uint8_t data[24] = {};
};

XInputPad& GetXInputPad(int32_t i);
DirectInputPad& GetDirectInputPad(int32_t i);

// --- Joystick candidates ---------------------------------------------------------
struct DirectInputPadRecord {
  uint32_t axes = 0, povs = 0, buttons = 0;
  platform::input::Guid instance_guid;
  platform::input::Guid product_guid;
  char name[260] = {};
  char16_t wide_name[260] = {};
};
constexpr int32_t kMaxPadCandidates = 16;
int32_t PadCandidateCount();
const DirectInputPadRecord& PadCandidate(int32_t i);

// --- Slot table ------------------------------------------------------------------
class InputDeviceTable {
 public:
  static constexpr int32_t kSlots = 4;
  static constexpr int32_t kDataSize = 100;
  static constexpr int32_t kMaxDescriptors = 300;

  static InputDeviceTable& Get();
  void Init();
  // Rebuilds the four slots from the keyboard, the mouse and the listed pads.
  void Update();
  int32_t SlotCount() const { return kSlots; }
  uint8_t SlotFlags(int32_t slot) const { return static_cast<uint8_t>(slot_flags[slot]); }
  int32_t DescriptorCount(int32_t slot) const { return descriptor_count[slot]; }
  const uint32_t* Descriptors(int32_t slot) const { return descriptors[slot]; }
  const uint8_t* Data(int32_t slot) const { return data[slot]; }

  platform::input::Guid product_guid[kSlots];
  float rumble_level[kSlots] = {};
  int32_t slot_flags[kSlots] = {};  // bit 0 keyboard, bit 1 mouse, bit 2 game pad, bit 3 joystick
  int32_t descriptor_count[kSlots] = {};
  uint8_t data[kSlots][kDataSize] = {};
  uint32_t descriptors[kSlots][kMaxDescriptors] = {};
  bool keyboard_enabled = true;
  bool mouse_enabled = true;
  bool pads_enabled = true;
  bool rumble_sent = false;
};

// --- Operations -------------------------------------------------------------------
// Once only: false when already done or when the device system is missing.
bool InitControllerDevices();
void ActivateControllerDevices();
void DeactivateControllerDevices();
// Once per rendered frame; false before initialisation. A key or mouse
// button pressed since the last update's turn (ForgetQuickPresses) reads
// as down even when let go again: frames outnumber updates, and a press
// the first read saw must still reach the update. Each press is one press
// to the updates: a key or button pressed again before an update has seen
// it let go shows up for one update and down at the next, the changes after
// it following in their order.
bool ReadControllerDevices();
// The update's turn: the presses it has now seen stop reading as down.
void ForgetQuickPresses();
bool ReadSystemKeyboard();
bool ReadSystemMouse();
bool ReadDirectInputPad(DirectInputPad& pad);
// Re-enumerates the joysticks with a map and gives the first four to the
// four joystick objects.
void AssignDirectInputPads();
bool EnumerateDirectInputPads();
// Up to four pads, game pads first; returns the count.
int32_t ListControllerPads(ControllerPad* out[4]);
bool IsXInputDevice(const platform::input::Guid& productGuid);
bool OpenDirectInputPad(DirectInputPad& pad, const DirectInputPadRecord& candidate);

// The 32-byte key bitmap (bit i: scan code i + 1 down) and the 8-byte mouse
// block (X, Y, wheel as int16, the button byte, one spare byte).
const uint8_t* KeyBitmap();
const uint8_t* MouseBlock();

// Drops every device and the initialised flag, so a test can start again.
void ResetControllerDevicesForTesting();

#endif  // ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_DEVICES_H_
