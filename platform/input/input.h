// Input devices of the host: keyboards, mice and joysticks reached through a
// device system (enumeration, cooperative level, acquisition, immediate and
// buffered state, force-feedback effects), game pads addressed by user index
// 0-3, the keyboard layout that turns keys into text, and the plug-and-play
// device-id list that tells game pads apart from other joysticks.
//
// This build has no input hardware layer of its own: every device is a
// scripted one. Tests (and a headless run) attach devices, press keys, move
// the mouse, connect pads and set their axes frame by frame with the test
// controls at the end of this header; the game code sees the scripted input
// through the same calls it would use on real devices. A fresh world holds one
// keyboard and one mouse under the US layout.
//
// An input script can stand in for a person at the keyboard, mouse and pads
// of a headless run (see "Input script" below).
//
// Threading: main thread only; nothing is locked. Bad input: a state buffer
// of the wrong size, an unknown device id or user index gives a failure
// result and touches nothing; a malformed script is refused whole.
#ifndef ZANVIL_PLATFORM_INPUT_INPUT_H_
#define ZANVIL_PLATFORM_INPUT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::input {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};
bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

using WindowHandle = void*;

enum class Result : int32_t {
  kOk = 0,
  kInputLost,             // acquisition was lost; acquire again
  kNotAcquired,           // the device is not acquired
  kNotExclusiveAcquired,  // the operation needs exclusive acquisition
  kFailed,                // any other failure
};

// Device types as enumeration reports them (low byte of the type word).
enum DeviceType : uint32_t {
  kTypeMouse = 0x12,
  kTypeKeyboard = 0x13,
  kTypeJoystick = 0x14,
  kTypeGamepad = 0x15,
  kTypeDriving = 0x16,
  kTypeFlight = 0x17,
  kTypeFirstPerson = 0x18,
};

enum class DeviceClass { kAll, kGameControllers };

struct DeviceInstance {
  Guid instanceGuid;
  Guid productGuid;
  uint32_t type = 0;
  char instanceName[260] = {};
  char productName[260] = {};
};

// The aggregate system keyboard and mouse.
extern const Guid kSystemKeyboardGuid;
extern const Guid kSystemMouseGuid;

enum class DataFormat {
  kKeyboard,          // 256 bytes, bit 7 of byte i set while scan code i is down
  kMouse,             // MouseState
  kJoystick,          // JoystickState
  kJoystickExtended,  // JoystickStateExtended
};

struct MouseState {
  int32_t x, y, z;  // motion since the last read of this device object
  uint8_t buttons[8];
};
static_assert(sizeof(MouseState) == 20, "mouse state is 20 bytes");
constexpr uint32_t kMouseButtonOffset = 12;  // record offset of button 0

struct JoystickState {
  int32_t x, y, z, rx, ry, rz;
  int32_t slider[2];
  uint32_t pov[4];  // hundredths of a degree clockwise from north; 0xFFFFFFFF centred
  uint8_t buttons[32];
};
static_assert(sizeof(JoystickState) == 80, "joystick state is 80 bytes");

struct JoystickStateExtended {
  int32_t x, y, z, rx, ry, rz;
  int32_t slider[2];
  uint32_t pov[4];
  uint8_t buttons[128];
};

constexpr uint32_t kPovCentred = 0xFFFFFFFFu;

// One buffered change: offset of the field in the device's state, new value
// (a keyboard's offset is the scan code, its value 0x80 down or 0 up).
struct DataRecord {
  uint32_t offset = 0;
  uint32_t data = 0;
};

struct Capabilities {
  uint32_t axes = 0;
  uint32_t buttons = 0;
  uint32_t povs = 0;
  bool attached = false;
  bool forceFeedback = false;
};

enum CooperativeFlags : uint32_t {
  kExclusive = 1,
  kNonExclusive = 2,
  kForeground = 4,
  kBackground = 8,
  kNoWindowsKey = 16,
};

// What a force-feedback effect is asked to play.
struct EffectDescription {
  uint32_t coordinateFlags = 0;  // 1 Cartesian, 2 polar, 3 spherical
  uint32_t duration = 0;         // microseconds
  uint32_t samplePeriod = 0;
  uint32_t gain = 0;
  int32_t triggerButton = -1;  // -1 none
  int32_t triggerRepeat = -1;  // -1 infinite
  uint32_t axisCount = 0;
  int32_t axes[3] = {};
  int32_t directions[3] = {};
  bool hasEnvelope = false;
  uint32_t envelope[4] = {};  // attack level, attack time, fade level, fade time
  int32_t specific[6] = {};
  uint32_t specificCount = 0;
};

class Effect {
 public:
  virtual ~Effect() = default;
  virtual Result Start() = 0;
  virtual Result Stop() = 0;
  virtual Result IsPlaying(bool* playing) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Result SetDataFormat(DataFormat format) = 0;
  virtual Result SetCooperativeLevel(WindowHandle window, uint32_t flags) = 0;
  virtual Result Acquire() = 0;
  virtual Result Unacquire() = 0;
  virtual Result Poll() = 0;
  // `size` must match the data format.
  virtual Result GetState(void* out, size_t size) = 0;
  // In: *count = room in `out`; out: records delivered (oldest first).
  virtual Result GetBufferedData(DataRecord* out, uint32_t* count) = 0;
  virtual Result GetInfo(DeviceInstance* out) = 0;
  virtual Result GetCapabilities(Capabilities* out) = 0;
  virtual Result SetBufferSize(uint32_t records) = 0;
  virtual Result SetAutoCenter(bool on) = 0;
  // Axis objects of the device, by object id.
  virtual std::vector<uint32_t> ListAxisObjects() = 0;
  virtual Result SetAxisRange(uint32_t objectId, int32_t low, int32_t high) = 0;
  virtual std::vector<Guid> ListEffects() = 0;
  virtual std::unique_ptr<Effect> CreateEffect(const Guid& kind, const EffectDescription& description) = 0;
};

class System {
 public:
  virtual ~System() = default;
  virtual std::vector<DeviceInstance> EnumDevices(DeviceClass deviceClass) = 0;
  virtual std::unique_ptr<Device> CreateDevice(const Guid& instance) = 0;
};

// Null when the scripted world refuses (see `FailSystemCreation`).
std::unique_ptr<System> CreateSystem();

// The twelve force-feedback effect kinds, in bit order 1, 2, 4 ... 4096
// (bit 128 has no kind; index 7 holds a zero GUID).
extern const Guid kEffectKindGuids[13];

// --- Game pads ---------------------------------------------------------------
struct PadState {
  uint16_t buttons = 0;
  uint8_t leftTrigger = 0;
  uint8_t rightTrigger = 0;
  int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};
static_assert(sizeof(PadState) == 12, "pad state is 12 bytes");
constexpr uint32_t kPadSubtypeGamepad = 1;

// kFailed when no pad is connected at `user`.
Result GetPadState(int32_t user, uint32_t* packet, PadState* state);
Result GetPadCapabilities(int32_t user, uint32_t* subtype);
Result SetPadVibration(int32_t user, uint16_t left, uint16_t right);
void EnablePads(bool enable);

// Plug-and-play device ids of the machine; pads carry "IG_" in theirs.
std::vector<std::string> ListPnpDeviceIds();

// --- Keyboard layout and key state -------------------------------------------
using KeyboardLayout = uint32_t;
constexpr KeyboardLayout kLayoutUs = 0x0409;
constexpr KeyboardLayout kLayoutGerman = 0x0407;

KeyboardLayout GetKeyboardLayout();
// Virtual-key code of a scan code under `layout`; 0 for codes above 0x7F
// and for unknown keys.
uint32_t ScanCodeToVirtualKey(uint32_t scanCode, KeyboardLayout layout);
// Text of a key under `layout` and the given virtual-key state (bit 7 down,
// bit 0 toggled); number of UTF-16 units written (0 when none).
int32_t KeyToText(uint32_t virtualKey, uint32_t scanCode, const uint8_t keyState[256], char16_t* out,
                  int32_t capacity, KeyboardLayout layout);
// Virtual-key state of the keyboard: bit 7 down, bit 0 toggled.
void GetKeyboardState(uint8_t out[256]);
// Bits 7-15 set while down, bit 0 toggled.
int16_t GetKeyState(uint32_t virtualKey);
// Bit 15 down.
int16_t GetAsyncKeyState(uint32_t virtualKey);
// One byte of the OEM code page as UTF-16; false when it has no mapping.
bool OemByteToUtf16(uint8_t byte, char16_t* out);

// --- Test controls ------------------------------------------------------------
// Back to a fresh world: one keyboard, one mouse, no joysticks, no pads, US
// layout, nothing pressed, every counter zero.
void ResetForTesting();
void RemoveAllDevices();
int32_t AddKeyboard(const std::string& name);
int32_t AddMouse(const std::string& name);
struct JoystickSpec {
  std::string instanceName = "Joystick";
  std::string productName = "Joystick";
  Guid productGuid;
  uint32_t type = kTypeJoystick;
  uint32_t axes = 4;
  uint32_t buttons = 12;
  uint32_t povs = 1;
  bool forceFeedback = false;
  std::vector<Guid> effects;
};
int32_t AddJoystick(const JoystickSpec& spec);
// Unplugs a device: open objects of it read as lost from now on.
void RemoveDevice(int32_t id);
Guid InstanceGuidOf(int32_t id);
void SetJoystickState(int32_t id, const JoystickStateExtended& state);
JoystickStateExtended CentredJoystickState();
// While set, reads of the joystick's state fail.
void FailJoystickReads(int32_t id, bool fail);

void PressKey(uint32_t scanCode);
void ReleaseKey(uint32_t scanCode);
void ReleaseAllKeys();
void SetCapsLock(bool on);
void SetNumLock(bool on);
void SetKeyboardLayout(KeyboardLayout layout);

// Counts of motion; the desktop's cursor moves with them (platform/win).
void MoveMouse(int32_t dx, int32_t dy, int32_t dz);
void SetMouseButton(int32_t button, bool down);
// Press and release between two reads: the state never shows it, the
// buffered records do.
void ClickMouseButton(int32_t button);

// The next `count` acquisitions of devices of `type` (keyboard, mouse or any
// joystick type) answer input lost; -1 = all of them.
void SetAcquireInputLost(uint32_t type, int32_t count);
// Every open object of `type` loses its acquisition.
void LoseInput(uint32_t type);
int32_t AcquireCalls();
bool IsAcquired(const Device& device);
uint32_t CooperativeFlagsOf(const Device& device);
void FailSystemCreation(bool fail);

void ConnectPad(int32_t user, uint32_t subtype = kPadSubtypeGamepad);
void DisconnectPad(int32_t user);
void SetPad(int32_t user, const PadState& state);
void FailPadReads(int32_t user, bool fail);
void PadVibration(int32_t user, uint16_t* left, uint16_t* right);
bool PadsEnabled();

void AddPnpDeviceId(const std::string& id);
// The state last set for a pad, connected or not (zero for a bad user).
PadState PadStateOf(int32_t user);

// --- Input script ---------------------------------------------------------------
// A text script of timed device events that the scripted devices play into
// the game. The variable ZANVIL_INPUT_SCRIPT names the file. One event a
// line, "<seconds> <event>"; '#' starts a comment; blank lines are fine;
// words are separated by spaces or tabs; names ignore case.
//
//   key down|up|tap <key>          <key>: a-z, 0-9, space, enter, escape
//                                  (esc), tab, backspace, minus, equals,
//                                  up, down, left, right, home, end,
//                                  pageup, pagedown, insert, delete, f1-f12,
//                                  shift (lshift), rshift, ctrl (lctrl),
//                                  rctrl, alt (lalt), ralt, capslock, or a
//                                  scan code 0x01-0xff
//   mouse move <dx> <dy> [<dz>]    counts, each within +-32767
//   mouse to <x> <y>               one move that takes the cursor to that
//                                  place of the client area, in pixels
//   mouse down|up|click <button>   button 0-7
//   pad <user> connect|disconnect  user 0-3
//   pad <user> down|up|tap <btn>   a, b, x, y, start, back, lb, rb, ls, rs,
//                                  up, down, left, right (the d-pad)
//   pad <user> stick <lx> <ly> [<rx> <ry>]   -32768 to 32767, +y is up
//   pad <user> trigger <l> <r>     0-255
//   wait <name>                    hold the script's clock until the game
//                                  announces <name> (AnnounceToScript):
//                                  only for a moment nothing drawn shows
//                                  (tools/press_check/still_waiting.txt)
//   click <words>                  hold the script's clock until a button
//                                  the frame drew shows <words> (its label;
//                                  an unlabelled one by its call's name),
//                                  move the mouse onto its middle, and at
//                                  the next step click mouse button 0 there
//                                  (see SetButtonFinder)
//   see <words>                    hold the script's clock until such a
//                                  button, or a text of those words, is
//                                  drawn (no click)
//   gone <words>                   hold the script's clock until no such
//                                  button or text is drawn
//   window close                   the window's close button (a system
//                                  close command, platform::win::AskToClose)
//
// Seconds (a decimal number, 0 to 1000000, never less than the line
// before) count from the first step after the script is loaded, on the
// platform tick clock (platform/win/clock.h: the game clock of a scripted
// run, which moves one update step a tick; the fake clock in tests), to
// the millisecond. The controller layer steps the script once per fixed
// update, after that update: each step fires, in script order, every event
// whose time has come, so the device read that follows shows it to the next
// update. A tap or click goes down at its step and back up at the next step:
// the update in between sees it pressed, which a press and release between
// two device reads would not guarantee (reads outnumber updates). A press of
// a key or button that a tap or click of the same step still holds waits,
// with every event after it, for the next step: steps that come late (a
// loaded machine) play every tap, a step later, instead of merging them.
//
// Through the game's controls: Space is play/stop (game action 12) in every
// keyboard layout; accept (4) and back (5) are mouse buttons 0 and 1 (the
// other way round while the system swaps the buttons) and have no key. No
// pad button reaches these three actions: a pad feeds the menu navigation
// record (A accept, B back) and the pad-set record, not the game's actions.
//
// The load functions refuse a malformed or unreadable script whole: no
// script is left to play, and `error` (when not null) gets one line naming
// the file or the line number and the fault.

// True when ZANVIL_INPUT_SCRIPT is unset or empty, or names a script that
// loaded (and replaced any script before it).
bool LoadScriptFromEnvironment(std::string* error);
// Loads a script from text; an empty text clears the script.
bool LoadScript(const std::string& text, std::string* error);
// One step of the script (see above); nothing without a script. It also
// lets go of the real keys and buttons whose release came before any update
// saw them pressed (desk_input.h).
void PlayScript();
// The game announces a moment a script can wait for ("<seconds> wait
// <name>": the script's clock holds there until `name` is announced, then
// runs on from the wait's time). Announcements are kept, so one made before
// the wait is due lets it pass at once. Names compare without case.
void AnnounceToScript(const char* name);
// Why the script is held at a step that is due and never came true: a wait
// never announced, a click's or see's button not drawn in 10 s of the clock
// ("line N (click words) never came true; ..."), or "" when it is not: a run
// that ends there skipped every check after that step.
std::string StalledScriptWait();
// Events of the script not fired yet.
int PendingScriptEvents();
// Where the last frame drew a button named `words` (lower case, single
// spaces), or with `textsToo` a text of those words: its middle in the
// window's client area, in pixels. False while no such thing is drawn where
// a person sees it. The game installs it; without one a click, see or gone
// step holds the script for good, as a button never drawn does.
using ButtonFinder = bool (*)(const std::string& words, bool textsToo, int32_t* x, int32_t* y);
void SetButtonFinder(ButtonFinder finder);
// What holds the script's clock now, for a run's end to name: "wait <name>"
// or "click <words>"; "" when nothing does.
std::string ScriptHeldOn();

}  // namespace platform::input

#endif  // ZANVIL_PLATFORM_INPUT_INPUT_H_
