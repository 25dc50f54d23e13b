/*
 * Reads keyboard, mouse, game pads and joysticks and lays them out per player slot as descriptors
 * plus matching data bytes. ReadControllerDevices fills the state in the Layer singleton and the
 * pad objects; InputDeviceTable::Update copies that state into the four slots; ForgetQuickPresses
 * then marks the presses as seen. Key and button changes pass through a PressFold, which holds
 * back presses that one update could not tell apart. InitControllerDevices has to run before reads
 * yield anything, and joysticks appear only after AssignDirectInputPads. The descriptor tables and
 * the data layouts depend on each other bit by bit.
 */
#include "framework/input/controller/controller_devices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/input/controller/controller_map.h"
#include "framework/time/time_manager.h"

namespace pi = platform::input;

namespace {

// --- Descriptor tables ---------------------------------------------------------

struct Tables {
  // Indexed by scan code; 0 means the code has no control. The keyboard descriptors are shifted by
  // one, so scan code s sits at index s - 1.
  uint16_t keyIds[256] = {};
  uint32_t keyboard[kKeyboardDescriptorCount] = {};
  uint32_t mouse[kMouseDescriptorCount] = {};
  uint32_t xinput[kXInputDescriptorCount] = {};
  uint32_t directInput[kDirectInputDescriptorCount] = {};

  Tables() {
    // Ids continue right after the joystick's hat directions, 72 to 75. Scan codes 1 to 83 take 76
    // to 158, and the 61 codes in kMore take 159 to 219 in list order, so inserting a code in the
    // middle renumbers those after it.
    uint16_t id = 76;
    for (uint32_t s = 1; s <= 83; ++s) keyIds[s] = id++;
    static const uint8_t kMore[] = {86,  87,  88,  100, 101, 102, 112, 115, 121, 123, 125, 126, 141,
                                    144, 145, 146, 147, 148, 149, 150, 151, 153, 156, 157, 160, 161,
                                    162, 164, 174, 176, 178, 179, 181, 183, 184, 197, 199, 200, 201,
                                    203, 205, 207, 208, 209, 210, 211, 219, 220, 221, 222, 223, 227,
                                    229, 230, 231, 232, 233, 234, 235, 236, 237};
    for (uint8_t s : kMore) keyIds[s] = id++;
    // Unlisted codes still get a bit descriptor, with id 0, because the walk must step over their
    // bit in the bitmap for later keys to line up.
    for (uint32_t s = 1; s <= 237; ++s) keyboard[s - 1] = kControlBit | keyIds[s];
    // 237 bits end inside byte 29, so this two-byte kind starts at byte 30 and covers bytes 30 and
    // 31. Without it the mouse data after the bitmap would be read from the wrong place.
    keyboard[237] = kControlSigned16;  // completes the 32 bytes

    mouse[0] = kControlAxis16 | kMouseX;
    mouse[1] = kControlAxis16 | kMouseY;
    mouse[2] = kControlAxis16 | kMouseWheel;
    for (uint32_t b = 0; b < 8; ++b) mouse[3 + b] = kControlBit | (kMouseButton0 + b);
    // Steps over the spare byte 7 of the mouse block, so the pad data that follows starts at the
    // right byte.
    mouse[11] = kControlUnsigned8;

    // Ordered by the bit positions of the pad's button word, lowest bit first. Bits 10 and 11
    // carry no control but need their zero entries to keep A, B, X and Y on bits 12 to 15.
    static const uint32_t kPadBits[16] = {kDPadUp,  kDPadDown, kDPadLeft, kDPadRight, kStart, kBack,
                                          kLThumb,  kRThumb,   kLB,       kRB,        0,      0,
                                          kButtonA, kButtonB,  kButtonX,  kButtonY};
    for (int i = 0; i < 16; ++i) xinput[i] = kControlBit | kPadBits[i];
    xinput[16] = kControlUnsigned8 | kLT;
    xinput[17] = kControlUnsigned8 | kRT;
    xinput[18] = kControlAxis16 | kControlCentred | kLStickX;
    xinput[19] = kControlAxis16 | kControlCentred | kControlInverted | kLStickY;
    xinput[20] = kControlAxis16 | kControlCentred | kRStickX;
    xinput[21] = kControlAxis16 | kControlCentred | kControlInverted | kRStickY;

    for (uint32_t a = 0; a < 6; ++a) directInput[a] = kControlAxis16 | kControlCentred | (kJoystickX + a);
    // The two sliders rest at an end rather than in the middle, so they lack the centred flag the
    // six axes have.
    directInput[6] = kControlAxis16 | 38;
    directInput[7] = kControlAxis16 | 39;
    for (uint32_t b = 0; b < 32; ++b) directInput[8 + b] = kControlBit | (kJoystickButton1 + b);
    // Four bits of the hat byte at offset 20, after 16 axis bytes and 4 button bytes. The 3 spare
    // bytes behind it need no descriptor, since pad data comes last in a slot.
    for (uint32_t p = 0; p < 4; ++p) directInput[40 + p] = kControlBit | (kJoystickPovN + p);
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// --- Host ------------------------------------------------------------------------

pi::WindowHandle NoWindow() { return nullptr; }
bool Yes() { return true; }
bool No() { return false; }
int32_t TimeManagerUnpausedClock() { return TimeManager::UnpausedClock(); }
float TimeManagerStepSeconds() {
  // Step() counts milliseconds in 1/65536 parts: 1048576 is 16 ms and gives 0.016.
  return static_cast<float>(static_cast<double>(TimeManager::Step()) / 65536.0 * 0.001);
}

// Fills the unset hooks so that the code here can call them without a null test.
// install_key_remap_hook gets no default and may stay null, so its users must check it.
ControllerHost WithDefaults(const ControllerHost& in) {
  ControllerHost h = in;
  if (!h.main_window) h.main_window = NoWindow;
  if (!h.is_full_screen) h.is_full_screen = Yes;
  if (!h.unpaused_clock) h.unpaused_clock = TimeManagerUnpausedClock;
  if (!h.update_step_seconds) h.update_step_seconds = TimeManagerStepSeconds;
  if (!h.mouse_buttons_swapped) h.mouse_buttons_swapped = No;
  if (!h.is_running_under_mac_wrapper) h.is_running_under_mac_wrapper = No;
  if (!h.is_game_paused) h.is_game_paused = No;
  return h;
}

ControllerHost gHost = WithDefaults(ControllerHost{});

// --- Layer state -------------------------------------------------------------------

constexpr int32_t kMaxAcquireAttempts = 5;
// Key changes kept between two reads: more than a person types in an update.
constexpr uint32_t kKeyRecords = 64;
// Mouse changes (motion too) kept between two reads.
constexpr uint32_t kMouseRecords = 16;

// The presses of keys or buttons in the order they were made, folded into
// the one level an update reads of each. A level cannot show two presses in
// one update, nor a release and a press again: the update would see the
// control down twice and take it for one press. So a second press of a
// control this update has already shown pressed, or a press right after a
// release of one the last update saw down, waits for the next update, and
// every change after it waits too so their order holds. Each press is then
// one edge: two taps of Space start and stop, two clicks are two clicks.
template <uint32_t kControls>
struct PressFold {
  // Records that came after the last one taken; more than a person makes
  // in two updates.
  static constexpr uint32_t kRoom = 128;
  uint8_t physical[kControls] = {};  // where each control stands after the records taken
  uint8_t shown[kControls] = {};     // what this update reads
  uint8_t seen[kControls] = {};      // what the last update read
  // Set when a press is taken and cleared by Turn. While set, a release changes only physical, and
  // a second press has to wait.
  bool pressedHere[kControls] = {};
  pi::DataRecord queue[kRoom] = {};
  uint32_t queued = 0;

  // `records` of one read; offsets outside [base, base + kControls) are not
  // this fold's.
  void Take(const pi::DataRecord* records, uint32_t n, uint32_t base) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t c = records[i].offset - base;
      // A full queue drops the change; the device's state puts the level right
      // once the queue has drained (Settle).
      if (records[i].offset < base || c >= kControls || queued == kRoom) continue;
      // Only bit 7, the pressed bit, is kept, and the offset is stored relative to the fold's
      // first control.
      queue[queued++] = {c, records[i].data & 0x80};
    }
    // Runs even when no new records came, because changes left waiting by an earlier read may be
    // due now.
    uint32_t taken = 0;
    for (; taken < queued; ++taken) {
      const uint32_t c = queue[taken].offset;
      if (queue[taken].data != 0) {
        // Two quick taps: the first press shows, its release only clears physical, and the second
        // press stops here. After Turn, seen is set and shown is 0, so it stops here once more and
        // the update sees the key up. After the next Turn, seen is 0 and the press is taken.
        if (pressedHere[c] || (seen[c] != 0 && shown[c] == 0)) break;
        // Settle can have raised the level from the device state before the matching record
        // arrives.
        if (physical[c] != 0) continue;  // already down: no new press
        physical[c] = shown[c] = 0x80;
        pressedHere[c] = true;
      } else {
        physical[c] = 0;
        // A press of this update shows until the update has taken it.
        if (!pressedHere[c]) shown[c] = 0;
      }
    }
    // The remaining records move to the front in their order; the ranges may overlap, hence
    // memmove.
    std::memmove(queue, queue + taken, sizeof(pi::DataRecord) * (queued - taken));
    queued -= taken;
  }
  // The device's own state, for changes the buffer missed (it overflowed,
  // or the device was not acquired); only once nothing waits, since waiting
  // changes are behind the state.
  void Settle(const uint8_t* now) {
    if (queued != 0) return;
    for (uint32_t c = 0; c < kControls; ++c) {
      const uint8_t level = now[c] & 0x80;
      if (level == physical[c]) continue;
      physical[c] = level;
      // pressedHere stays clear for a press found this way, so unlike a recorded press it is not
      // held until the update if its release comes first.
      if (!pressedHere[c]) shown[c] = level;
    }
  }
  // The update has read `read` (its levels, bit 7): the next update starts
  // from where the controls stand.
  void Turn(const uint8_t* read) {
    for (uint32_t c = 0; c < kControls; ++c) {
      // Taken from what the game was really given, not from shown: the two differ when a keyboard
      // read was blanked.
      seen[c] = read[c] & 0x80;
      shown[c] = physical[c];
      pressedHere[c] = false;
    }
  }
};

struct Layer {
  // Declared before the devices so that it is destroyed after them, members being destroyed in
  // reverse order.
  std::unique_ptr<pi::System> system;
  std::unique_ptr<pi::Device> keyboard;
  std::unique_ptr<pi::Device> mouse;
  std::unique_ptr<pi::Device> pads[4];  // owned devices of the joystick objects
  bool initialised = false;
  uint8_t keyState[256] = {};
  uint8_t keyBitmap[32] = {};
  int16_t mouseX = 0, mouseY = 0, mouseWheel = 0;
  uint8_t mouseButtons = 0;
  PressFold<256> keys;
  PressFold<8> buttons;
  // The speed last filled in for a read without motion, waiting to be subtracted while carry is
  // set.
  int16_t carryX = 0, carryY = 0, carryWheel = 0;
  bool carry = false;
  // Clock value of the last read whose motion was measured; fill-in reads leave it alone.
  int32_t lastMouseRead = 0;
  uint8_t mouseBlock[8] = {};
  DirectInputPadRecord candidates[kMaxPadCandidates];
  int32_t candidateCount = 0;
};

Layer& L() {
  static Layer layer;
  return layer;
}

XInputPad gXInputPads[4];
DirectInputPad gDirectInputPads[4];

int16_t Clamp16(double v) {
  if (!(v > -32768.0)) return -32768;  // also catches NaN
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(v);
}

// Works in double so the result saturates instead of wrapping: 30000 - (-10000) gives 32767.
int16_t SaturatingSub16(int16_t a, int16_t b) { return Clamp16(static_cast<double>(a) - b); }

// Acquire after a failed read; true when the device is acquired again.
bool Reacquire(pi::Device* device) {
  // Only a lost device is tried again, up to five calls in all; any other result ends the loop at
  // once.
  pi::Result r = device->Acquire();
  for (int32_t attempt = 1; r == pi::Result::kInputLost && attempt < kMaxAcquireAttempts; ++attempt)
    r = device->Acquire();
  return r == pi::Result::kOk;
}

void PutInt16(uint8_t* at, int16_t v) {
  // Low byte first whatever the machine's byte order: -2 is 0xFFFE and is stored as FE FF.
  uint16_t u = static_cast<uint16_t>(v);
  at[0] = static_cast<uint8_t>(u & 0xFF);
  at[1] = static_cast<uint8_t>(u >> 8);
}

// Finds the owner by the pad's address, so a DirectInputPad outside gDirectInputPads has no device
// here.
pi::Device* OwnedPadDevice(const DirectInputPad& pad) {
  for (int32_t i = 0; i < 4; ++i)
    if (&gDirectInputPads[i] == &pad) return L().pads[i].get();
  return nullptr;
}

// Destroys the owned device and then clears the pad, whose device pointer merely borrows it.
void ReleasePadDevice(DirectInputPad& pad) {
  for (int32_t i = 0; i < 4; ++i)
    if (&gDirectInputPads[i] == &pad) L().pads[i].reset();
  pad.Clear();
}

void OpenSystemKeyboard() {
  Layer& l = L();
  l.keyboard = l.system->CreateDevice(pi::kSystemKeyboardGuid);
  if (!l.keyboard) return;
  uint32_t flags = pi::kNonExclusive | pi::kForeground;
  // Decided when the device is opened; a later switch between window and full screen does not
  // change the flag.
  if (gHost.is_full_screen()) flags |= pi::kNoWindowsKey;
  l.keyboard->SetCooperativeLevel(gHost.main_window(), flags);
  l.keyboard->SetDataFormat(pi::DataFormat::kKeyboard);
  // A key pressed and let go between two reads still counts as pressed.
  l.keyboard->SetBufferSize(kKeyRecords);
}

void OpenSystemMouse() {
  Layer& l = L();
  // Starts the time measurement at opening, so the first read does not divide its motion by the
  // whole time since the clock began.
  l.lastMouseRead = gHost.unpaused_clock();
  l.carryX = l.carryY = l.carryWheel = 0;
  l.carry = false;
  l.mouse = l.system->CreateDevice(pi::kSystemMouseGuid);
  if (!l.mouse) return;
  l.mouse->SetCooperativeLevel(gHost.main_window(), pi::kExclusive | pi::kForeground);
  l.mouse->SetDataFormat(pi::DataFormat::kMouse);
  // Presses between two reads stay visible through the buffer.
  l.mouse->SetBufferSize(kMouseRecords);
}

// Fills the candidate and tells whether to keep it. The record may be left partly filled on
// rejection; the caller then uses the same slot for the next device.
bool AcceptDirectInputPad(DirectInputPadRecord& candidate, const pi::DeviceInstance& instance) {
  if (!HasControllerMap(instance)) return false;
  // Such a pad is already read through the XInput objects and would otherwise take two player
  // slots.
  if (IsXInputDevice(instance.productGuid)) return false;
  candidate = DirectInputPadRecord{};
  candidate.instance_guid = instance.instanceGuid;
  candidate.product_guid = instance.productGuid;
  std::memcpy(candidate.name, instance.instanceName, sizeof candidate.name);
  candidate.name[259] = 0;
  // Names are 8-bit text of the system code page; ASCII is all the game shows.
  for (int32_t i = 0; i < 260; ++i) candidate.wide_name[i] = static_cast<unsigned char>(candidate.name[i]);
  // Opened just to ask for the counts and closed again at the end of the block. If either step
  // fails the counts stay 0 and the test below rejects the device.
  if (std::unique_ptr<pi::Device> dev = L().system->CreateDevice(instance.instanceGuid)) {
    pi::Capabilities caps;
    if (dev->GetCapabilities(&caps) == pi::Result::kOk) {
      candidate.axes = caps.axes;
      candidate.povs = caps.povs;
      candidate.buttons = caps.buttons;
    }
  }
  return candidate.axes >= 4 && candidate.buttons >= 10;
}

}  // namespace

uint32_t KeyboardControlId(uint32_t scanCode) { return scanCode < 256 ? GetTables().keyIds[scanCode] : 0; }
const uint32_t* KeyboardDescriptors() { return GetTables().keyboard; }
const uint32_t* MouseDescriptors() { return GetTables().mouse; }
const uint32_t* XInputDescriptors() { return GetTables().xinput; }
const uint32_t* DirectInputDescriptors() { return GetTables().directInput; }

// Replaces the whole set: a hook left unset goes back to its default, not to the one set earlier.
void SetControllerHost(const ControllerHost& host) { gHost = WithDefaults(host); }
const ControllerHost& GetControllerHost() { return gHost; }

// The mask wraps the index instead of failing: 5 gives pad 1, and -1 gives pad 3.
XInputPad& GetXInputPad(int32_t i) { return gXInputPads[i & 3]; }
DirectInputPad& GetDirectInputPad(int32_t i) { return gDirectInputPads[i & 3]; }
int32_t PadCandidateCount() { return L().candidateCount; }
const DirectInputPadRecord& PadCandidate(int32_t i) { return L().candidates[i & (kMaxPadCandidates - 1)]; }
const uint8_t* KeyBitmap() { return L().keyBitmap; }
const uint8_t* MouseBlock() { return L().mouseBlock; }

void XInputPad::SetRumble(float level) {
  if (userIndex < 0) return;
  // The level has to lie between 0 and 1, or the conversion to 16 bits is undefined. The left
  // motor gets 30 percent of the right: 0.5 gives 9830 and 32767.
  auto left = static_cast<uint16_t>(level * 65535.0f * 0.3f);
  auto right = static_cast<uint16_t>(level * 65535.0f);
  pi::SetPadVibration(userIndex, left, right);
}

void DirectInputPad::Clear() {
  instance_guid = pi::Guid{};
  product_guid = pi::Guid{};
  std::memset(name, 0, sizeof name);
  // Only forgets the pointer; destroying the device is the job of ReleasePadDevice.
  device = nullptr;
  std::memset(data, 0, sizeof data);
}

// --- Operations ----------------------------------------------------------------------

bool InitControllerDevices() {
  Layer& l = L();
  if (l.initialised) return false;
  l.system = pi::CreateSystem();
  if (!l.system) return false;
  // A missing keyboard or mouse does not fail the initialisation; the reads test for each.
  OpenSystemKeyboard();
  OpenSystemMouse();
  // Until now the index is -1, which makes reading, listing and rumble skip the pad.
  for (int32_t i = 0; i < 4; ++i) gXInputPads[i].userIndex = i;
  l.initialised = true;
  ActivateControllerDevices();
  return true;
}

void ActivateControllerDevices() {
  Layer& l = L();
  if (l.keyboard) l.keyboard->Acquire();
  if (l.mouse) l.mouse->Acquire();
  pi::EnablePads(true);
  for (auto& d : l.pads)
    if (d) d->Acquire();
}

void DeactivateControllerDevices() {
  Layer& l = L();
  if (l.keyboard) l.keyboard->Unacquire();
  if (l.mouse) l.mouse->Unacquire();
  pi::EnablePads(false);
  for (auto& d : l.pads)
    if (d) d->Unacquire();
}

bool ReadControllerDevices() {
  Layer& l = L();
  if (!l.initialised) return false;
  ReadSystemKeyboard();
  ReadSystemMouse();
  for (XInputPad& pad : gXInputPads)
    if (pad.userIndex >= 0) pi::GetPadState(pad.userIndex, &pad.packet, &pad.state);
  for (DirectInputPad& pad : gDirectInputPads) ReadDirectInputPad(pad);
  return true;
}

void ForgetQuickPresses() {
  Layer& l = L();
  l.keys.Turn(l.keyState);
  uint8_t buttons[8];
  // Unpacks the button byte into the bit 7 levels Turn expects.
  for (int32_t b = 0; b < 8; ++b) buttons[b] = (l.mouseButtons & (1u << b)) ? 0x80 : 0;
  l.buttons.Turn(buttons);
}

bool ReadSystemKeyboard() {
  Layer& l = L();
  // Cleared before any early return, so a missing or lost keyboard leaves no key stuck down.
  std::memset(l.keyState, 0, sizeof l.keyState);
  std::memset(l.keyBitmap, 0, sizeof l.keyBitmap);
  if (!l.keyboard) return false;
  uint8_t now[256];
  const bool stateRead = l.keyboard->GetState(now, sizeof now) == pi::Result::kOk;
  if (!stateRead && !Reacquire(l.keyboard.get())) return false;
  pi::DataRecord records[kKeyRecords];
  uint32_t n = kKeyRecords;
  // A failed buffer read counts as no new records, but Take still runs to release waiting changes.
  if (l.keyboard->GetBufferedData(records, &n) != pi::Result::kOk) n = 0;
  l.keys.Take(records, n, 0);
  // A keyboard that was lost shows nothing down in the read that finds it back.
  if (stateRead) {
    l.keys.Settle(now);
    std::memcpy(l.keyState, l.keys.shown, sizeof l.keyState);
  }
  // Alt+Tab never reaches the game.
  if ((l.keyState[56] & 0x80) && (l.keyState[15] & 0x80)) std::memset(l.keyState, 0, sizeof l.keyState);
  // Scan code 57 becomes bit 56, which is byte 7, bit 0. Code 0 has no place in the bitmap.
  for (uint32_t scan = 1; scan < 256; ++scan)
    if (l.keyState[scan] & 0x80) l.keyBitmap[(scan - 1) >> 3] |= static_cast<uint8_t>(1u << ((scan - 1) & 7));
  return true;
}

bool ReadSystemMouse() {
  Layer& l = L();
  if (!l.mouse) return false;
  // Kept before the clearing below, since a read without motion may reuse them.
  int16_t prevX = l.mouseX, prevY = l.mouseY, prevWheel = l.mouseWheel;
  l.mouseX = l.mouseY = l.mouseWheel = 0;
  l.mouseButtons = 0;
  std::memset(l.mouseBlock, 0, sizeof l.mouseBlock);

  pi::MouseState s = {};
  const bool stateRead = l.mouse->GetState(&s, sizeof s) == pi::Result::kOk;
  if (!stateRead) {
    // A failed read counts as no motion, though after reacquiring, the buttons still come from the
    // fold.
    s = pi::MouseState{};
    if (!Reacquire(l.mouse.get())) return false;
  }
  pi::DataRecord records[kMouseRecords];
  uint32_t n = kMouseRecords;
  if (l.mouse->GetBufferedData(records, &n) != pi::Result::kOk) n = 0;
  l.buttons.Take(records, n, pi::kMouseButtonOffset);
  if (stateRead) l.buttons.Settle(s.buttons);
  for (int32_t b = 0; b < 8; ++b)
    if (l.buttons.shown[b] != 0) l.mouseButtons |= static_cast<uint8_t>(1u << b);

  int32_t now = gHost.unpaused_clock();
  int32_t elapsed = now - l.lastMouseRead;
  // The clock runs at 3000 ticks a second, so this turns motion per read into speed: 5 counts over
  // 50 ticks give a rate of 60 and 2 * 5 * 60 = 600.
  double rate = elapsed != 0 ? 3000.0 / elapsed : 1.0;
  // Two reads in the same millisecond, such as ticks 3000 and 3002, would give a huge rate and use
  // 1 instead. So do gaps of a second or more and a clock that went backwards.
  if (now / 3 == l.lastMouseRead / 3 || !(rate > 1.0)) rate = 1.0;
  l.mouseX = Clamp16(std::trunc(2.0 * s.x * rate));
  l.mouseY = Clamp16(std::trunc(2.0 * s.y * rate));
  l.mouseWheel = Clamp16(std::trunc(2.0 * s.z * rate));

  bool stored = true;
  // A rate above 50 means fewer than 60 ticks, or 20 ms, since the last measured read.
  if (l.mouseX == 0 && l.mouseY == 0 && l.mouseWheel == 0 && rate > 50.0) {
    // Reads come faster than updates: keep the last speed for this read and
    // take it back from the next read that sees motion.
    double stepRate = static_cast<double>(gHost.update_step_seconds()) * rate;
    // The share of an update step that has passed. At a step of 0.02 s and 30 ticks the rate is
    // 100 and f is about 0.5, so a previous speed of 600 is filled in as 300. A step of 0 fills in
    // nothing.
    double f = stepRate > 0.0 ? 1.0 / stepRate : 0.0;
    l.mouseX = l.carryX = Clamp16(std::trunc(prevX * f));
    l.mouseY = l.carryY = Clamp16(std::trunc(prevY * f));
    l.mouseWheel = l.carryWheel = Clamp16(std::trunc(prevWheel * f));
    l.carry = true;
    stored = false;
  } else if (l.carry) {
    // Takes back what was shown in advance: with 300 carried, a measured 1000 reads as 700.
    l.mouseX = SaturatingSub16(l.mouseX, l.carryX);
    l.mouseY = SaturatingSub16(l.mouseY, l.carryY);
    l.mouseWheel = SaturatingSub16(l.mouseWheel, l.carryWheel);
    l.carry = false;
  }
  // After a fill-in the old time stays, so the next measured motion is divided by the whole time
  // since the last measured read.
  if (stored) l.lastMouseRead = now;
  PutInt16(l.mouseBlock, l.mouseX);
  PutInt16(l.mouseBlock + 2, l.mouseY);
  PutInt16(l.mouseBlock + 4, l.mouseWheel);
  l.mouseBlock[6] = l.mouseButtons;
  return true;
}

bool ReadDirectInputPad(DirectInputPad& pad) {
  std::memset(pad.data, 0, sizeof pad.data);
  pi::Device* dev = OwnedPadDevice(pad);
  if (!pad.device || !dev) return false;
  pi::JoystickState s;
  if (dev->GetState(&s, sizeof s) != pi::Result::kOk) {
    // A failed read gives no input at all: a cleared state would read as a
    // pressed north on the hat.
    Reacquire(dev);
    return false;
  }
  const int32_t axes[8] = {s.x, s.y, s.z, s.rx, s.ry, s.rz, s.slider[0], s.slider[1]};
  // Values are cut, not scaled, which relies on the axis range set in OpenDirectInputPad.
  for (int32_t i = 0; i < 8; ++i) PutInt16(pad.data + 2 * i, Clamp16(axes[i]));
  // Button index 9 goes to byte 17, bit 1.
  for (int32_t b = 0; b < 32; ++b)
    if (s.buttons[b] & 0x80) pad.data[16 + (b >> 3)] |= static_cast<uint8_t>(1u << (b & 7));
  // Only the first hat is used. Its angle is in hundredths of a degree clockwise from north, and a
  // low word of 0xFFFF means centred. At most one direction is set: 9000 gives 2 for east, 35000
  // gives 1 for north.
  uint32_t pov = s.pov[0];
  uint8_t dir = 0;
  if ((pov & 0xFFFF) != 0xFFFF) {
    if (pov < 4500 || pov > 31500)
      dir = 1;
    else if (pov > 4500 && pov < 13500)
      dir = 2;
    else if (pov > 13500 && pov < 22500)
      dir = 4;
    else if (pov > 22500 && pov < 31500)
      dir = 8;
  }
  pad.data[20] = dir;
  return true;
}

bool EnumerateDirectInputPads() {
  Layer& l = L();
  l.candidateCount = 0;
  if (!l.system) return false;
  for (const pi::DeviceInstance& instance : l.system->EnumDevices(pi::DeviceClass::kGameControllers)) {
    if (l.candidateCount >= kMaxPadCandidates) break;
    // The record is written in place and the count moves on only when it is accepted, so the list
    // has no gaps.
    if (AcceptDirectInputPad(l.candidates[l.candidateCount], instance)) ++l.candidateCount;
  }
  return true;
}

void AssignDirectInputPads() {
  // A failed enumeration leaves the count at 0, which releases all four joysticks below. Devices
  // are reopened even when unchanged, and are not acquired here: that happens in
  // ActivateControllerDevices or after a failed read.
  EnumerateDirectInputPads();
  for (int32_t i = 0; i < 4; ++i) {
    if (i < L().candidateCount) {
      OpenDirectInputPad(gDirectInputPads[i], L().candidates[i]);
    } else {
      ReleasePadDevice(gDirectInputPads[i]);
    }
  }
}

bool OpenDirectInputPad(DirectInputPad& pad, const DirectInputPadRecord& candidate) {
  ReleasePadDevice(pad);
  int32_t index = static_cast<int32_t>(&pad - gDirectInputPads);
  // The subtraction only means something for a pad inside gDirectInputPads, whose index also
  // selects the owning entry.
  if (index < 0 || index > 3 || !L().system) return false;
  pad.instance_guid = candidate.instance_guid;
  pad.product_guid = candidate.product_guid;
  std::memcpy(pad.name, candidate.wide_name, sizeof pad.name);
  std::unique_ptr<pi::Device> dev = L().system->CreateDevice(candidate.instance_guid);
  if (!dev) {
    pad.Clear();
    return false;
  }
  // A windowed game shares the joystick and may read it in the background; full screen takes it
  // exclusively.
  uint32_t flags =
      gHost.is_full_screen() ? (pi::kExclusive | pi::kForeground) : (pi::kNonExclusive | pi::kBackground);
  if (dev->SetCooperativeLevel(gHost.main_window(), flags) != pi::Result::kOk ||
      dev->SetDataFormat(pi::DataFormat::kJoystick) != pi::Result::kOk) {
    pad.Clear();
    return false;
  }
  // Without a symmetric range, an axis running from 0 to 65535 would be cut to 32767 over its
  // upper half. A failure ends the loop, but the pad still opens.
  for (uint32_t object : dev->ListAxisObjects())
    if (dev->SetAxisRange(object, -32767, 32767) != pi::Result::kOk) break;
  // Must come before the move, which empties dev; the object itself stays where it is, so the
  // borrowed pointer remains valid.
  pad.device = dev.get();
  L().pads[index] = std::move(dev);
  return true;
}

bool IsXInputDevice(const pi::Guid& productGuid) {
  for (const std::string& id : pi::ListPnpDeviceIds()) {
    // IG_ in a device id marks a device that XInput serves.
    if (id.find("IG_") == std::string::npos) continue;
    unsigned vid = 0, pid = 0;
    size_t v = id.find("VID_");
    if (v != std::string::npos && std::sscanf(id.c_str() + v, "VID_%4X", &vid) != 1) vid = 0;
    size_t p = id.find("PID_");
    if (p != std::string::npos && std::sscanf(id.c_str() + p, "PID_%4X", &pid) != 1) pid = 0;
    // The first field of the product id holds the vendor in its low half and the product in its
    // high half: VID_1234 with PID_ABCD compares as 0xABCD1234.
    if (((pid << 16) | vid) == productGuid.data1) return true;
  }
  return false;
}

int32_t ListControllerPads(ControllerPad* out[4]) {
  int32_t n = 0;
  // Stops at the first index without a game pad, so index 2 is listed only if 0 and 1 answered.
  for (XInputPad& pad : gXInputPads) {
    uint32_t subtype = 0;
    if (pad.userIndex < 0 || pi::GetPadCapabilities(pad.userIndex, &subtype) != pi::Result::kOk ||
        subtype != pi::kPadSubtypeGamepad)
      break;
    out[n++] = &pad;
  }
  // Joysticks take the places left over: with two game pads and three joysticks, the first two
  // joysticks are listed.
  for (DirectInputPad& pad : gDirectInputPads) {
    if (n >= 4 || !pad.device) break;
    out[n++] = &pad;
  }
  // InputDeviceTable::Update walks all four entries without the count and relies on these nulls.
  for (int32_t i = n; i < 4; ++i) out[i] = nullptr;
  return n;
}

// --- Slot table ------------------------------------------------------------------------

InputDeviceTable& InputDeviceTable::Get() {
  // Built once and never deleted, so references to it hold until the process ends.
  static InputDeviceTable* table = [] {
    auto* t = new InputDeviceTable;
    t->Init();
    return t;
  }();
  return *table;
}

void InputDeviceTable::Init() {
  keyboard_enabled = mouse_enabled = pads_enabled = true;
  rumble_sent = false;
  for (int32_t s = 0; s < kSlots; ++s) {
    product_guid[s] = pi::Guid{};
    rumble_level[s] = 0;
    slot_flags[s] = 0;
    descriptor_count[s] = 0;
  }
  std::memset(data, 0, sizeof data);
  std::memset(descriptors, 0, sizeof descriptors);
}

void InputDeviceTable::Update() {
  ControllerPad* pads[4];
  ListControllerPads(pads);
  rumble_sent = false;
  // A slot without a pad would otherwise keep the id of the pad it had before.
  for (auto& g : product_guid) g = pi::Guid{};
  for (int32_t s = 0; s < kSlots; ++s) {
    ControllerPad* pad = pads[s];
    // The keyboard and mouse bits are set even while those devices are disabled. A game pad gives
    // 3 | 4 = 7, a joystick 3 | 8 = 11.
    slot_flags[s] = 3 | (pad ? static_cast<int32_t>(pad->GetKindFlags()) : 0);
    if (pad) pad->GetProductGuid(&product_guid[s]);
    int32_t nd = 0;
    // Appends without a bounds check. The fullest slot has 238 + 12 + 44 = 294 of 300 descriptors
    // and 32 + 8 + 24 = 64 of 100 data bytes, so a new device kind must be checked against both
    // limits.
    auto addDescriptors = [&](const uint32_t* d, int32_t count) {
      std::memcpy(descriptors[s] + nd, d, sizeof(uint32_t) * static_cast<size_t>(count));
      nd += count;
    };
    int32_t nb = 0;
    auto addData = [&](const uint8_t* d, int32_t size) {
      std::memcpy(data[s] + nb, d, static_cast<size_t>(size));
      nb += size;
    };
    if (keyboard_enabled) addDescriptors(KeyboardDescriptors(), kKeyboardDescriptorCount);
    if (mouse_enabled) addDescriptors(MouseDescriptors(), kMouseDescriptorCount);
    if (pad && pads_enabled) addDescriptors(pad->GetDescriptors(), pad->GetDescriptorCount());
    // Entries past this count, and data bytes past those they cover, can be left over from an
    // earlier update.
    descriptor_count[s] = nd;
    // Order and conditions must match the descriptor blocks above, because the descriptors find
    // their values purely by walking the data.
    if (keyboard_enabled) addData(KeyBitmap(), 32);
    if (mouse_enabled) addData(MouseBlock(), 8);
    if (pad && pads_enabled) {
      addData(pad->GetData(), pad->GetDataSize());
      rumble_sent = true;
      pad->SetRumble(rumble_level[s]);
    } else {
      // Dropping the level keeps a pad that appears later from starting with an old rumble.
      rumble_level[s] = 0;
    }
  }
}

void ResetControllerDevicesForTesting() {
  Layer& l = L();
  for (DirectInputPad& pad : gDirectInputPads) ReleasePadDevice(pad);
  for (XInputPad& pad : gXInputPads) pad = XInputPad{};
  // The devices go before the system that created them. The assignment below replaces members in
  // declaration order, system first, so it could not be left to do this. The host hooks are not
  // reset.
  l.keyboard.reset();
  l.mouse.reset();
  l.system.reset();
  l = Layer{};
  InputDeviceTable::Get().Init();
}
