/*
 * Turns keyboards, mice and joysticks into a queue of input events and runs force-feedback
 * effects. GetInputDeviceManager creates the one current manager, whose constructor enumerates and
 * opens the devices. Update throws away unread events and polls each device; a poll works out what
 * changed, updates its saved state and pushes events into the manager's ring, from which PopEvent
 * takes them. Deleting a device removes it from its manager, and teardown relies on that. The
 * current manager, the Alt-code digits and the tick and lock-key sources are globals without a
 * lock, so callers must keep to one thread.
 */
#include "framework/input/events/input_device_layer.h"

#include <cstring>
#include <new>
#include <thread>

#include "services/core/core_threads.h"

namespace pi = platform::input;

namespace {

InputDeviceManagerBase* gCurrentManager = nullptr;
// Numbers the joysticks in the order they are enumerated. The manager's constructor sets it back
// to 0 when it is done, so the next manager counts from 0 again.
int32_t gJoystickCounter = 0;

uint32_t SteadyTicks() { return static_cast<uint32_t>(Plim::GetTicks()); }
// Never null, like the two lock-key sources below: the setters put the default back when given
// null, so calls need no check.
uint32_t (*gTickSource)() = SteadyTicks;

int32_t KeyboardCapsLock() { return pi::GetKeyState(20) & 1; }
int32_t KeyboardNumLock() { return pi::GetKeyState(144) & 1; }
int32_t (*gCapsLock)() = KeyboardCapsLock;
int32_t (*gNumLock)() = KeyboardNumLock;

// Alt-code composition, shared by every keyboard of the process.
struct AltCode {
  // Set while Alt is held. The change from false to true clears the digits of an earlier code.
  bool composing = false;
  int32_t count = 0;
  char digits[4] = {};
} gAltCode;

// Acquisitions that keep answering "input lost" are given up after this many
// attempts, so a device that never comes back cannot hang the main thread.
constexpr int32_t kMaxAcquireAttempts = 5;

// Retries only while the answer is input lost, yielding between tries; any other failure ends the
// loop at once. The result is 0 for success and 4 otherwise.
int32_t AcquireBounded(pi::Device* device) {
  pi::Result r = device->Acquire();
  for (int32_t attempt = 1; r == pi::Result::kInputLost && attempt < kMaxAcquireAttempts; ++attempt) {
    std::this_thread::yield();
    r = device->Acquire();
  }
  return r == pi::Result::kOk ? 0 : 4;
}

void CopyName(char (&dst)[260], const char* src) {
  // One byte is kept for the terminator, so a longer name is cut to 259 bytes.
  size_t n = strnlen(src, 259);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Serves keys that exist twice, such as left and right shift; the high bit marks a key as down.
bool KeyDown(const uint8_t* state, int32_t a, int32_t b) { return (state[a] & 0x80) || (state[b] & 0x80); }

// The character of a pressed key by its virtual key, with the US punctuation
// whatever the layout: the front end's text entry expects these bytes.
int32_t TranslateCharacter(uint32_t scanCode, uint32_t vk) {
  int32_t b = static_cast<int32_t>(vk & 0xFF);
  int32_t c = 0;
  // Scan codes from 199 up replace the virtual key here, so that the NumLock table at the end
  // cannot match them. Scan code 200 with virtual key 38 gives no character, while the same
  // virtual key from a scan code not listed gives '8' under NumLock.
  switch (scanCode) {
    case 156:
      c = 13;
      break;
    case 181:
    case 199:
    case 200:
    case 201:
    case 203:
    case 205:
    case 207:
    case 208:
    case 209:
    case 210:
    case 211:
      b = static_cast<int32_t>(scanCode);
      break;
    default:
      break;
  }
  int32_t ch;
  switch (b) {
    case 8:
    case 9:
    case 13:
    case 27:
    case 32:
      ch = b;
      break;
    case 106:
      ch = '*';
      break;
    case 107:
      ch = '+';
      break;
    case 109:
      ch = '-';
      break;
    case 181:
      ch = '/';
      break;
    default:
      ch = c;
      break;
  }
  // For letters and digits the virtual key is the ASCII code itself, upper case for letters, which
  // is why 32 is added when caps lock is off.
  if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) ch = b;
  if (!(pi::GetKeyState(20) & 1) && ch >= 'A' && ch <= 'Z') ch += 32;
  if (pi::GetKeyState(16) & 0x80) {
    static const char kShiftedDigits[] = ")!@#$%^&*(";
    if (b >= '0' && b <= '9') {
      // Indexed by the digit: '1' gives '!' and '0' gives ')'.
      ch = kShiftedDigits[b - '0'];
    } else {
      switch (b) {
        case 186:
          ch = ':';
          break;
        case 187:
          ch = '+';
          break;
        case 188:
          ch = '<';
          break;
        case 189:
          ch = '_';
          break;
        case 190:
          ch = '>';
          break;
        case 191:
          ch = '?';
          break;
        case 192:
          ch = '~';
          break;
        case 219:
          ch = '{';
          break;
        case 220:
          ch = '|';
          break;
        case 221:
          ch = '}';
          break;
        case 222:
          ch = '"';
          break;
        default:
          // Shift flips whatever case caps lock chose: with caps lock on, the letter arrives as
          // 'A' and leaves as 'a'.
          if (ch >= 'a' && ch <= 'z')
            ch -= 32;
          else if (ch >= 'A' && ch <= 'Z')
            ch += 32;
          break;
      }
    }
  } else {
    switch (b) {
      case 186:
        ch = ';';
        break;
      case 187:
        ch = '=';
        break;
      case 188:
        ch = ',';
        break;
      case 189:
        ch = '-';
        break;
      case 190:
        ch = '.';
        break;
      case 191:
        ch = '/';
        break;
      case 192:
        ch = '`';
        break;
      case 219:
        ch = '[';
        break;
      case 220:
        ch = '\\';
        break;
      case 221:
        ch = ']';
        break;
      case 222:
        ch = '\'';
        break;
      default:
        break;
    }
  }
  // The codes below have matched no earlier case, and with NumLock on they give their characters
  // whether or not shift is down.
  if (gNumLock()) {
    switch (b) {
      case 12:
        ch = '5';
        break;
      case 33:
        ch = '9';
        break;
      case 34:
        ch = '3';
        break;
      case 35:
        ch = '1';
        break;
      case 36:
        ch = '7';
        break;
      case 37:
        ch = '4';
        break;
      case 38:
        ch = '8';
        break;
      case 39:
        ch = '6';
        break;
      case 40:
        ch = '2';
        break;
      case 45:
        ch = '0';
        break;
      case 46:
        ch = '.';
        break;
      default:
        break;
    }
  }
  return ch;
}

// Returns a zero byte, not the character '0', for a key that is no keypad digit, so the caller can
// test the result as true or false.
char AltCodeDigit(uint32_t vk) {
  switch (vk) {
    case 45:
      return '0';
    case 35:
      return '1';
    case 40:
      return '2';
    case 34:
      return '3';
    case 37:
      return '4';
    case 12:
      return '5';
    case 39:
      return '6';
    case 36:
      return '7';
    case 38:
      return '8';
    case 33:
      return '9';
    default:
      return 0;
  }
}

// Collects keypad digits while Alt is down and, on the first key change handled with Alt up, puts
// the finished character into that event's text. PushChange calls it after the normal text is set,
// because text[0] is overwritten here. The digits 6 and 5 make 65.
void ComposeAltCode(InputEvent& event, uint32_t vk) {
  if (pi::GetAsyncKeyState(18) & 0x8000) {
    if (!gAltCode.composing) {
      gAltCode = AltCode{};
      gAltCode.composing = true;
    }
    char digit = AltCodeDigit(vk);
    // Presses only, or the release of the same key would add the digit again. A fifth digit is
    // ignored.
    if (gAltCode.count < 4 && event.type == kInputEventPressed && digit)
      gAltCode.digits[gAltCode.count++] = digit;
    return;
  }
  if (gAltCode.count > 0) {
    int32_t value = 0;
    for (int32_t i = 0; i < gAltCode.count; ++i) value = value * 10 + (gAltCode.digits[i] - '0');
    // Larger numbers leave the event's own text in place. A leading 0 takes the number directly as
    // a UTF-16 unit, so 0233 gives 233; without it the number is an OEM byte and has to be
    // converted, which may fail and also leave the text alone.
    if (value < 256) {
      if (gAltCode.digits[0] == '0') {
        event.text[0] = static_cast<uint16_t>(value);
      } else {
        char16_t unit;
        if (pi::OemByteToUtf16(static_cast<uint8_t>(value), &unit)) event.text[0] = unit;
      }
    }
    gAltCode.count = 0;
  }
  gAltCode.composing = false;
}

}  // namespace

void SetInputTickSource(uint32_t (*source)()) { gTickSource = source ? source : SteadyTicks; }
void SetLockKeySources(int32_t (*capsLock)(), int32_t (*numLock)()) {
  gCapsLock = capsLock ? capsLock : KeyboardCapsLock;
  gNumLock = numLock ? numLock : KeyboardNumLock;
}
uint32_t InputTickCount() { return gTickSource(); }
void ResetAltCodeComposition() { gAltCode = AltCode{}; }

void CopyInputEvent(InputEvent& dst, const InputEvent& src) {
  dst.device = src.device;
  dst.type = src.type;
  dst.control_class = src.control_class;
  dst.index = src.index;
  dst.time = src.time;
  dst.virtual_key = src.virtual_key;
  dst.character = src.character;
  dst.modifiers = src.modifiers;
  std::memcpy(dst.text, src.text, sizeof dst.text);
}

// --- Ring --------------------------------------------------------------------

InputEventRing::InputEventRing(int32_t capacity) : slots_(capacity > 0 ? capacity : 32) {}

// Returns 1 and drops the new event when the ring is full, so the oldest events are the ones kept.
// One slot stays unused to tell full from empty: 32 slots hold 31 events. The copy made before the
// check lands in that unused slot, not on an unread event.
int32_t InputEventRing::Push(const InputEvent& event) {
  CopyInputEvent(slots_[write_], event);
  size_t next = (write_ + 1) % slots_.size();
  if (next == read_) return 1;
  write_ = next;
  return 0;
}

// The pointer leads into the ring, and its contents last only until later pushes come round to
// that slot.
InputEvent* InputEventRing::Pop() {
  if (read_ == write_) return nullptr;
  InputEvent* e = &slots_[read_];
  read_ = (read_ + 1) % slots_.size();
  return e;
}

// --- Devices -------------------------------------------------------------------

DirectInputDevice::~DirectInputDevice() {
  DirectInputDevice::Close();
  // This is how the manager's array shrinks; the teardown loops that delete devices_[0] end only
  // because of it.
  if (manager) manager->RemoveDevice(this);
}

// Creates the platform device, then sets its data format and cooperative level. Null means that
// some step failed, yet device_ may be set all the same, so callers use the result only to decide
// on further setup.
pi::Device* DirectInputDevice::Open(const pi::DeviceInstance& instance, pi::DataFormat format) {
  auto* mgr = static_cast<InputDeviceManager*>(manager);
  if (!mgr || !mgr->System()) return nullptr;
  std::unique_ptr<pi::Device> dev = mgr->System()->CreateDevice(instance.instanceGuid);
  if (!dev) return nullptr;
  pi::DeviceInstance info;
  if (dev->GetInfo(&info) == pi::Result::kOk) {
    CopyName(instance_name, info.instanceName);
    CopyName(product_name, info.productName);
  }
  // The device is kept even when a later step fails; it then reads nothing.
  device_ = std::move(dev);
  device = device_.get();
  if (device_->SetDataFormat(format) != pi::Result::kOk) return nullptr;
  // Without a window the cooperative level is not set at all, and that does not count as a
  // failure.
  if (mgr->Params().window &&
      device_->SetCooperativeLevel(mgr->Params().window, pi::kNonExclusive | pi::kForeground) !=
          pi::Result::kOk)
    return nullptr;
  return device_.get();
}

int32_t DirectInputDevice::Acquire() {
  if (!device_) return 4;
  return AcquireBounded(device_.get());
}

int32_t DirectInputDevice::Close() {
  if (device_) {
    device_->Unacquire();
    device_.reset();
  }
  device = nullptr;
  return 0;
}

// The event of one key's change, its text and modifiers as the keyboard
// stands right after it (`keys`: the running state, this key included).
void KeyboardInputDevice::PushChange(uint32_t scan, bool down, InputEventRing* ring) {
  InputEvent event;
  event.device = this;
  event.time = InputTickCount();
  event.type = down ? kInputEventPressed : kInputEventReleased;
  event.control_class = kControlButton;
  event.index = static_cast<int32_t>(scan);
  event.character = 0;

  pi::KeyboardLayout layout = pi::GetKeyboardLayout();
  uint32_t vk = pi::ScanCodeToVirtualKey(scan, layout);
  uint8_t keys[256];
  pi::GetKeyboardState(keys);
  // Shift as it stood when this key changed, not as it stands now: a
  // capital typed and let go within one poll keeps its shift.
  if (KeyDown(state, 42, 54)) {
    keys[16] |= 0x80;
  } else {
    keys[16] &= static_cast<uint8_t>(~0x80);
  }
  if (gCapsLock()) {
    keys[20] |= 1;
  } else {
    keys[20] &= static_cast<uint8_t>(~1);
  }
  char16_t text[4] = {};
  // Works from the adjusted key table rather than the live one, so shift and caps lock match this
  // change. A count of zero or less copies nothing.
  int32_t units = pi::KeyToText(vk, scan, keys, text, 4, layout);
  for (int32_t i = 0; i < units && i < 4; ++i) event.text[i] = text[i];
  // The text entry reads these two codes as caret moves.
  if (pi::GetAsyncKeyState(37) & 0x8000) event.text[0] = 0x25;
  if (pi::GetAsyncKeyState(39) & 0x8000) event.text[0] = 0x27;
  event.virtual_key = static_cast<int32_t>(vk & 0xFF);
  ComposeAltCode(event, vk);
  // Read from state, which Poll updates one change at a time, so an event carries the modifiers
  // that held at its own place in the sequence.
  event.modifiers = (KeyDown(state, 42, 54) ? 1 : 0) | (KeyDown(state, 29, 157) ? 2 : 0) |
                    (KeyDown(state, 56, 184) ? 4 : 0);
  if (event.type == kInputEventPressed) {
    int32_t ch = TranslateCharacter(scan, vk);
    // With Alt down the character stays 0; digits typed then belong to ComposeAltCode.
    if (!(pi::GetAsyncKeyState(18) & 0x8000)) event.character = ch;
  }
  ring->Push(event);
}

// Replays the buffered key changes first and then compares the full snapshot with the result, so a
// change already replayed is not reported twice. Returns 5 without a device and 0 otherwise, even
// when the read failed.
int32_t KeyboardInputDevice::Poll() {
  if (!device_) return 5;
  uint8_t now[256];
  if (device_->GetState(now, sizeof now) != pi::Result::kOk) {
    // state is left alone, so keys found changed after the device comes back are reported by a
    // later poll.
    Acquire();
    return 0;
  }
  InputEventRing* ring = manager ? manager->Ring() : nullptr;
  if (!ring) return 0;

  // The keys' changes since the last poll, in the order they were made: a
  // tap between two polls is a press and a release, and letters typed
  // faster than the polls keep their order.
  pi::DataRecord records[kKeyRecords];
  uint32_t n = kKeyRecords;
  // With no records, the snapshot comparison below has to find the changes by itself.
  if (device_->GetBufferedData(records, &n) != pi::Result::kOk) n = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t scan = records[i].offset;
    const uint8_t value = (records[i].data & 0x80) ? 0x80 : 0;
    // Drops records that only repeat the known state, and offsets outside the table. For a tap,
    // state goes from 0 to 0x80 and back and gives two events; the snapshot then agrees and adds
    // none.
    if (scan >= 256 || state[scan] == value) continue;
    state[scan] = value;
    PushChange(scan, value != 0, ring);
  }
  // What the buffer missed (it overflowed, or changes came while the
  // device was not acquired) still reaches the state.
  for (uint32_t scan = 0; scan < 256; ++scan) {
    if (now[scan] == state[scan]) continue;
    state[scan] = now[scan];
    PushChange(scan, (now[scan] & 0x80) != 0, ring);
  }
  return 0;
}

int32_t MouseInputDevice::Poll() {
  if (!device_) return 5;
  pi::MouseState now;
  if (device_->GetState(&now, sizeof now) != pi::Result::kOk) {
    Acquire();
    return 0;
  }
  InputEventRing* ring = manager ? manager->Ring() : nullptr;
  if (!ring) return 0;
  // One event is reused for the pushes of this poll, which works because Push copies it.
  InputEvent event;
  event.device = this;
  event.time = InputTickCount();
  // The axes are treated as movement, not position: any nonzero one is news by itself, without a
  // comparison. state keeps the latest movement and is not cleared when the mouse rests.
  if (now.x || now.y || now.z) {
    state.x = now.x;
    state.y = now.y;
    state.wheel = now.z;
    event.type = kInputEventMoved;
    event.control_class = kControlMouseMotion;
    event.index = 0;
    ring->Push(event);
  }
  for (int32_t i = 0; i < 8; ++i) {
    if (now.buttons[i] == state.buttons[i]) continue;
    state.buttons[i] = now.buttons[i];
    event.type = now.buttons[i] ? kInputEventPressed : kInputEventReleased;
    event.control_class = kControlButton;
    event.index = i;
    ring->Push(event);
  }
  return 0;
}

// Unlike the other two polls, this one has the device refresh itself before the state is read.
// Returns 5 without a device, 6 when reading the state fails and 0 otherwise, also after a failed
// refresh, which only tries to acquire the device again.
int32_t JoystickInputDevice::Poll() {
  if (!device_) return 5;
  if (device_->Poll() != pi::Result::kOk) {
    AcquireBounded(device_.get());
    return 0;
  }
  pi::JoystickStateExtended now;
  if (device_->GetState(&now, sizeof now) != pi::Result::kOk) return 6;
  InputEventRing* ring = manager ? manager->Ring() : nullptr;
  if (!ring) return 0;
  InputEvent event;
  event.device = this;
  event.time = InputTickCount();
  auto push = [&](int32_t type, int32_t cls, int32_t index) {
    event.type = type;
    event.control_class = cls;
    event.index = index;
    ring->Push(event);
  };
  // Sent once, ahead of the device's first changes.
  if (!first_poll_done) {
    push(kInputEventAttached, kControlNone, 0);
    first_poll_done = true;
  }
  // One event covers all three axes and does not carry their positions; those are in state, which
  // is updated before the push.
  if (now.x != state.x || now.y != state.y || now.z != state.z) {
    state.x = now.x;
    state.y = now.y;
    state.z = now.z;
    push(kInputEventMoved, kControlAxes, 0);
  }
  if (now.rx != state.rx || now.ry != state.ry || now.rz != state.rz) {
    state.rx = now.rx;
    state.ry = now.ry;
    state.rz = now.rz;
    push(kInputEventMoved, kControlRotationAxes, 0);
  }
  for (int32_t i = 0; i < 2; ++i) {
    if (now.slider[i] == state.sliders[i]) continue;
    state.sliders[i] = now.slider[i];
    push(kInputEventMoved, kControlSlider, i);
  }
  // The count comes from the device's capabilities and may exceed the saved array, hence the
  // second limit. The buttons below are bounded the same way.
  for (int32_t i = 0; i < pov_count && i < 4; ++i) {
    if (now.pov[i] == state.pov[i]) continue;
    state.pov[i] = now.pov[i];
    push(kInputEventMoved, kControlPov, i);
  }
  for (int32_t i = 0; i < button_count && i < 128; ++i) {
    if (now.buttons[i] == state.buttons[i]) continue;
    state.buttons[i] = now.buttons[i];
    push(now.buttons[i] ? kInputEventPressed : kInputEventReleased, kControlButton, i);
  }
  return 0;
}

// Takes the first free effect slot of the current manager and builds the effect there; null when
// the device has no force feedback or no slot is free. Nothing plays until Start is called on the
// slot, which is returned even if building failed. The slots are found through gCurrentManager, so
// there must be a published manager.
ForceFeedbackEffect* JoystickInputDevice::StartEffect(const ForceFeedbackEffectParams& params) {
  if (!(capability_flags & 2)) return nullptr;
  auto* mgr = static_cast<InputDeviceManager*>(gCurrentManager);
  if (!mgr || !mgr->EffectSlots()) return nullptr;
  for (int32_t i = 0; i < mgr->EffectSlotCount(); ++i) {
    ForceFeedbackEffect& slot = mgr->EffectSlots()[i];
    if (slot.InUse()) continue;
    last_effect_ = &slot;
    slot.Begin(this, params);
    return &slot;
  }
  return nullptr;
}

// --- Force feedback ------------------------------------------------------------

ForceFeedbackEffect::~ForceFeedbackEffect() {
  if (effect_) {
    bool playing = false;
    if (effect_->IsPlaying(&playing) == pi::Result::kOk && playing) effect_->Stop();
  }
}

// Only stores the values; they reach the device when the effect is built again. Null changes
// nothing.
void ForceFeedbackEffect::SetParams(const ForceFeedbackEffectParams* params) {
  if (params) params_ = *params;
}

void ForceFeedbackEffect::Begin(JoystickInputDevice* device, const ForceFeedbackEffectParams& params) {
  device_ = device;
  params_ = params;
  playing_ = 0;
  in_use_ = true;
  effect_.reset();
  Build();
}

// Creates the platform effect from the stored parameters. The checks come before the old effect is
// dropped, so a missing device or an unusable kind returns false and leaves the old effect as it
// was.
bool ForceFeedbackEffect::Build() {
  if (!device_ || !device_->device) return false;
  pi::EffectDescription d;
  d.coordinateFlags = static_cast<uint32_t>(params_.coordinates);
  d.duration = params_.duration;
  d.samplePeriod = params_.sample_period;
  d.gain = static_cast<uint32_t>(params_.gain);
  d.triggerButton = params_.trigger_button;
  d.triggerRepeat = params_.trigger_repeat;
  // Limited to 0 to 3, the number of axes and directions copied below.
  d.axisCount =
      static_cast<uint32_t>(params_.axis_count < 0 ? 0 : (params_.axis_count > 3 ? 3 : params_.axis_count));
  for (int32_t i = 0; i < 3; ++i) {
    d.axes[i] = params_.axes[i];
    d.directions[i] = params_.directions[i];
  }
  // Levels alone make no envelope; one of the two times must be nonzero.
  if (params_.attack_time || params_.fade_time) {
    d.hasEnvelope = true;
    d.envelope[0] = static_cast<uint32_t>(params_.attack_level);
    d.envelope[1] = static_cast<uint32_t>(params_.attack_time);
    d.envelope[2] = static_cast<uint32_t>(params_.fade_level);
    d.envelope[3] = static_cast<uint32_t>(params_.fade_time);
  }
  int32_t kindIndex = -1;
  // kind must be exactly one bit: 1 << 3 gives index 3, while two bits together match nothing and
  // fail. Index 7 is refused as well, here and in EnumDevice.
  for (int32_t bit = 0; bit < 13; ++bit)
    if (params_.kind == (1u << bit)) kindIndex = bit;
  if (kindIndex < 0 || kindIndex == 7) return false;
  switch (params_.kind) {
    case kEffectConstant:
      d.specific[0] = params_.magnitude;
      d.specificCount = 1;
      break;
    case kEffectRamp:
      d.specific[0] = params_.k[0];
      d.specific[1] = params_.k[1];
      d.specificCount = 2;
      break;
    case kEffectSpring:
    case kEffectDamper:
    case kEffectInertia:
    case kEffectFriction:
      for (int32_t i = 0; i < 6; ++i) d.specific[i] = params_.k[i];
      d.specificCount = 6;
      break;
    case kEffectCustom:
      // The order differs from the other kinds: the axis count comes first, then k[1] before k[0].
      d.specific[0] = static_cast<int32_t>(d.axisCount);
      d.specific[1] = params_.k[1];
      d.specific[2] = params_.k[0];
      d.specificCount = 3;
      break;
    default:  // the periodic kinds
      for (int32_t i = 0; i < 4; ++i) d.specific[i] = params_.k[i];
      d.specificCount = 4;
      break;
  }
  // Remembered so that rebuilding a playing effect does not silence it: the old effect is stopped
  // and released, and the new one is started at the end.
  bool wasPlaying = false;
  if (effect_) {
    bool playing = false;
    if (effect_->IsPlaying(&playing) == pi::Result::kOk && playing) {
      effect_->Stop();
      playing_ = 0;
      wasPlaying = true;
    }
    effect_.reset();
  }
  description_ = d;
  effect_ = device_->device->CreateEffect(pi::kEffectKindGuids[kindIndex], d);
  if (!effect_) return false;
  if (wasPlaying) Start();
  return true;
}

// A failure that means the device is not properly acquired gets one more try after acquiring it;
// other failures are returned at once.
bool ForceFeedbackEffect::Start() {
  if (!effect_) return false;
  pi::Result r = effect_->Start();
  if ((r == pi::Result::kNotExclusiveAcquired || r == pi::Result::kNotAcquired ||
       r == pi::Result::kInputLost) &&
      device_ && device_->Acquire() == 0)
    r = effect_->Start();
  if (r == pi::Result::kOk) playing_ = 1;
  return r == pi::Result::kOk;
}

bool ForceFeedbackEffect::Stop() {
  if (!effect_) return false;
  bool playing = false;
  if (effect_->IsPlaying(&playing) == pi::Result::kOk && playing && effect_->Stop() == pi::Result::kOk)
    playing_ = 0;
  return playing_ == 0;
}

// Asks the platform effect, so one that ran out by itself is noticed. If the query fails, the last
// known answer stands.
bool ForceFeedbackEffect::IsPlaying() {
  if (effect_) {
    bool playing = false;
    if (effect_->IsPlaying(&playing) == pi::Result::kOk) playing_ = playing ? 1 : 0;
  }
  return playing_ != 0;
}

// --- Managers ------------------------------------------------------------------

InputDeviceManagerBase::InputDeviceManagerBase(const InputDeviceManagerParams& params) : params_(params) {
  // If this allocation returns null, polls return before they change their state and PopEvent
  // gives null.
  ring_.reset(new (std::nothrow) InputEventRing(params.ring_capacity));
}

InputDeviceManagerBase::~InputDeviceManagerBase() {
  ring_.reset();
  while (device_count_ > 0) delete devices_[0];
}

// On the last reference the manager deletes itself and must not be touched afterwards. The
// allocator pointer is copied first because params_ goes with the object, and its release matches
// the AddRef in GetInputDeviceManager.
void InputDeviceManagerBase::Release() {
  if (--ref_count_ > 0) return;
  if (gCurrentManager == this) gCurrentManager = nullptr;
  ITaggedAllocator* allocator = params_.allocator;
  delete this;
  if (allocator) allocator->Release();
}

void InputDeviceManagerBase::Update() {
  // Events last for one update: whatever has not been popped by now is lost.
  if (ring_) ring_->DiscardUnread();
  for (int32_t i = 0; i < device_count_; ++i) devices_[i]->Poll();
}

InputEvent* InputDeviceManagerBase::PopEvent() { return ring_ ? ring_->Pop() : nullptr; }

void InputDeviceManagerBase::AddDevice(InputDevice* device) {
  if (device_count_ >= kMaxDevices) return;
  devices_[device_count_++] = device;
  // These shortcuts point to the device of their kind added last.
  if (device->kind == kDeviceKeyboard) keyboard_ = device;
  if (device->kind == kDeviceMouse) mouse_ = device;
  if (device->kind == kDeviceJoystick) joystick_ = device;
}

void InputDeviceManagerBase::RemoveDevice(InputDevice* device) {
  for (int32_t i = 0; i < device_count_; ++i) {
    if (devices_[i] != device) continue;
    // The last device fills the gap, so the order of the array can change. Deleting devices_[0]
    // again and again therefore empties it.
    devices_[i] = devices_[--device_count_];
    devices_[device_count_] = nullptr;
    break;
  }
  // A shortcut is cleared even when another device of that kind is still in the array.
  if (keyboard_ == device) keyboard_ = nullptr;
  if (mouse_ == device) mouse_ = nullptr;
  if (joystick_ == device) joystick_ = nullptr;
}

InputDeviceManager::InputDeviceManager(const InputDeviceManagerParams& params)
    : InputDeviceManagerBase(params) {
  if (params.effect_slots > 0) effects_.reset(new (std::nothrow) ForceFeedbackEffect[params.effect_slots]);
  system_ = pi::CreateSystem();
  if (system_) {
    for (const auto& instance : system_->EnumDevices(pi::DeviceClass::kAll)) EnumDevice(instance);
  }
  gJoystickCounter = 0;
}

InputDeviceManager::~InputDeviceManager() {
  // Repeats the base class teardown because the base destructor runs only after the members of
  // this class are gone. The devices came from system_, so it goes last.
  ring_.reset();
  while (device_count_ > 0) delete devices_[0];
  effects_.reset();
  system_.reset();
}

// Opens one enumerated device and adds it to the manager. A device that fails to open is still
// added, but without the setup that follows. Types other than mouse, keyboard and the joystick
// range are ignored.
void InputDeviceManager::EnumDevice(const pi::DeviceInstance& instance) {
  uint32_t type = instance.type & 0xFF;
  DirectInputDevice* dev = nullptr;
  if (type == pi::kTypeMouse) {
    // One accepted mouse is enough. The flag is set only at the end, so a mouse refused by the
    // filter leaves room for the next one; keyboards work alike.
    if (mouse_found_) return;
    auto* mouse = new (std::nothrow) MouseInputDevice;
    if (!mouse) return;
    mouse->kind = kDeviceMouse;
    mouse->manager = this;
    if (mouse->Open(instance, pi::DataFormat::kMouse)) {
      mouse->Acquire();
      mouse->state = MouseInputDevice::State{};
    }
    dev = mouse;
  } else if (type == pi::kTypeKeyboard) {
    if (keyboard_found_) return;
    auto* keyboard = new (std::nothrow) KeyboardInputDevice;
    if (!keyboard) return;
    keyboard->kind = kDeviceKeyboard;
    keyboard->manager = this;
    if (pi::Device* d = keyboard->Open(instance, pi::DataFormat::kKeyboard)) {
      // DirectInput takes a new buffer size only while the device is not acquired, so this has to
      // precede Acquire.
      d->SetBufferSize(KeyboardInputDevice::kKeyRecords);
      keyboard->Acquire();
      // A key already held differs from this cleared state, so a later poll reports it as pressed.
      Plim::MemoryFill(keyboard->state, 0, sizeof keyboard->state);
    }
    dev = keyboard;
  } else if (type >= pi::kTypeJoystick && type <= pi::kTypeFirstPerson) {
    auto* joystick = new (std::nothrow) JoystickInputDevice;
    if (!joystick) return;
    joystick->kind = kDeviceJoystick;
    joystick->manager = this;
    // Counted before the filter runs, so a refused joystick leaves a gap in the numbers.
    joystick->joystick_number = gJoystickCounter++;
    joystick->has_window = params_.window != nullptr;
    if (pi::Device* d = joystick->Open(instance, pi::DataFormat::kJoystickExtended)) {
      if (d->GetCapabilities(&joystick->caps) == pi::Result::kOk) {
        joystick->axis_count = static_cast<int32_t>(joystick->caps.axes);
        joystick->button_count = static_cast<int32_t>(joystick->caps.buttons);
        joystick->pov_count = static_cast<int32_t>(joystick->caps.povs);
        // The value 2 is what StartEffect checks before it takes a slot.
        joystick->capability_flags =
            (joystick->caps.attached ? 1u : 0u) | (joystick->caps.forceFeedback ? 2u : 0u);
      }
      d->SetAutoCenter(false);
      joystick->Acquire();
      joystick->state = JoystickInputDevice::State{};
      if (joystick->capability_flags & 2) {
        // The mask uses the same bit positions as the effect kinds, so a kind value can be tested
        // against it directly.
        for (const pi::Guid& g : d->ListEffects())
          for (int32_t bit = 0; bit < 13; ++bit)
            if (bit != 7 && g == pi::kEffectKindGuids[bit]) joystick->effect_mask |= 1u << bit;
      }
    }
    dev = joystick;
  } else {
    return;
  }
  if (DeviceCount() >= kMaxDevices) {
    delete dev;
    return;
  }
  // Added before the filter is asked, so the filter sees the manager with the device in it.
  // Deleting a refused device takes it out again through its destructor.
  AddDevice(dev);
  if (params_.filter && !params_.filter(dev, params_.filter_context, this)) {
    delete dev;
    return;
  }
  if (type == pi::kTypeMouse) mouse_found_ = true;
  if (type == pi::kTypeKeyboard) keyboard_found_ = true;
}

InputDeviceManagerBase* GetInputDeviceManager(const InputDeviceManagerParams& params) {
  // An existing manager is returned as it is: the new parameters are ignored and no reference is
  // added here.
  if (gCurrentManager) return gCurrentManager;
  if (params.allocator) params.allocator->AddRef();
  auto* manager = new (std::nothrow) InputDeviceManager(params);
  if (!manager) {
    if (params.allocator) params.allocator->Release();
    return nullptr;
  }
  // Published only after construction, so with no earlier manager CurrentInputDeviceManager gives
  // null while the devices are being enumerated.
  gCurrentManager = manager;
  return manager;
}

InputDeviceManagerBase* CurrentInputDeviceManager() { return gCurrentManager; }
