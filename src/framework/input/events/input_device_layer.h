// The event device layer: a device manager, created on first use from a
// parameter record, enumerates the attached keyboards, mice and joysticks,
// keeps up to 32 device objects, polls them on request and turns every state
// change it sees into an `InputEvent` in a ring of event slots. Joysticks can
// also play force-feedback effects from a pool of effect slots.
//
// Events carry no values for axes and motion: the new values are in the
// device's state block, reached through the event's device pointer. The ring
// keeps one slot free, so a ring of capacity N holds N - 1 readable events
// per update; later events of the same update are lost without notice.
//
// Threading: main thread only; the current manager, the joystick counter and
// the Alt-code composition are process-wide. Failures are silent: a device
// that cannot be opened or read produces no events, and acquisitions that
// keep answering "input lost" are given up after a few attempts.
#ifndef ZANVIL_FRAMEWORK_INPUT_EVENTS_INPUT_DEVICE_LAYER_H_
#define ZANVIL_FRAMEWORK_INPUT_EVENTS_INPUT_DEVICE_LAYER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/memory/allocator.h"
#include "platform/input/input.h"

enum InputEventType : int32_t {
  kInputEventAttached = 0,
  kInputEventPressed = 2,
  kInputEventReleased = 3,
  kInputEventMoved = 4,
};

enum InputControlClass : int32_t {
  kControlNone = 0,
  kControlButton = 1,
  kControlMouseMotion = 2,
  kControlAxes = 3,
  kControlRotationAxes = 4,
  kControlSlider = 5,
  kControlPov = 6,
};

class InputDevice;
class InputDeviceManagerBase;

struct InputEvent {
  uint32_t header = 0;  // reserved; copies leave it out, so it stays 0 in the queue
  InputDevice* device = nullptr;
  int32_t type = kInputEventReleased;
  int32_t control_class = 0;
  int32_t index = 0;
  uint32_t time = 0;
  int32_t virtual_key = 0;  // keyboard only
  int32_t character = 0;    // keyboard only: translated 8-bit character of a press
  int32_t modifiers = 0;    // keyboard only: 1 Shift, 2 Ctrl, 4 Alt
  uint16_t text[4] = {};    // keyboard only: UTF-16 text under the current layout
};

// Copies every field but the header.
void CopyInputEvent(InputEvent& dst, const InputEvent& src);

class InputEventRing {
 public:
  explicit InputEventRing(int32_t capacity);
  // 1 when the ring was full (the event is not readable and the next push
  // overwrites it), else 0.
  int32_t Push(const InputEvent& event);
  // Null when empty.
  InputEvent* Pop();
  void DiscardUnread() { read_ = write_; }
  int32_t Capacity() const { return static_cast<int32_t>(slots_.size()); }

 private:
  std::vector<InputEvent> slots_;
  size_t write_ = 0;
  size_t read_ = 0;
};

using InputDeviceFilter = bool (*)(InputDevice* device, void* context, InputDeviceManagerBase* manager);

struct InputDeviceManagerParams {
  ITaggedAllocator* allocator = nullptr;           // the layer holds one reference while a manager lives
  platform::input::WindowHandle window = nullptr;  // null leaves the cooperative level unset
  InputDeviceFilter filter = nullptr;              // null accepts every device
  void* filter_context = nullptr;
  int32_t ring_capacity = 32;
  int32_t effect_slots = 0;
};

enum InputDeviceKind : int32_t {
  kDeviceNone = 0,
  kDeviceKeyboard = 1,
  kDeviceMouse = 2,
  kDeviceJoystick = 3
};

// Effect kinds as bits; each has one of the platform's effect GUIDs.
enum ForceFeedbackKind : uint32_t {
  kEffectConstant = 1,
  kEffectRamp = 2,
  kEffectSquare = 4,
  kEffectSine = 8,
  kEffectTriangle = 16,
  kEffectSawtoothUp = 32,
  kEffectSawtoothDown = 64,
  kEffectSpring = 256,
  kEffectDamper = 512,
  kEffectInertia = 1024,
  kEffectFriction = 2048,
  kEffectCustom = 4096,
};

struct ForceFeedbackEffectParams {
  uint32_t kind = kEffectConstant;
  int32_t gain = 10000;
  int32_t magnitude = 10000;
  uint32_t duration = 1000000;  // microseconds
  uint32_t unused = 0;
  uint32_t sample_period = 0;
  int32_t trigger_button = -1;
  int32_t trigger_repeat = -1;
  int32_t coordinates = 1;  // 1 Cartesian, 2 polar, 3 spherical
  int32_t axis_count = 2;
  int32_t axes[3] = {0, 1, 2};
  int32_t directions[3] = {};
  int32_t attack_level = 0, attack_time = 0, fade_level = 0, fade_time = 0;
  int32_t k[6] = {};
};

class JoystickInputDevice;

class ForceFeedbackEffect {
 public:
  virtual ~ForceFeedbackEffect();
  virtual bool Start();
  virtual bool Stop();
  virtual bool IsPlaying();
  virtual JoystickInputDevice* GetDevice() { return device_; }
  virtual void SetParams(const ForceFeedbackEffectParams* params);
  // (Re)creates the platform effect from the parameters.
  virtual bool Build();
  virtual void Begin(JoystickInputDevice* device, const ForceFeedbackEffectParams& params);
  virtual void Free() { in_use_ = false; }

  bool InUse() const { return in_use_; }
  const platform::input::EffectDescription& LastDescription() const { return description_; }

 private:
  ForceFeedbackEffectParams params_;
  JoystickInputDevice* device_ = nullptr;
  int32_t playing_ = 0;
  bool in_use_ = false;
  std::unique_ptr<platform::input::Effect> effect_;
  platform::input::EffectDescription description_;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual void* GetState() = 0;
  virtual int32_t Acquire() { return 0; }
  virtual int32_t Close() { return 0; }
  virtual int32_t Poll() { return 0; }
  virtual ForceFeedbackEffect* StartEffect(const ForceFeedbackEffectParams&) { return nullptr; }
  virtual ForceFeedbackEffect* GetEffect() { return nullptr; }
  virtual uint8_t IsKeyDown(int32_t) { return 0; }

  int32_t kind = kDeviceNone;
  int32_t joystick_number = 0;
  char instance_name[260] = {};
  char product_name[260] = {};
  platform::input::Device* device = nullptr;  // for outside readers; owned below
  int32_t axis_count = 0, pov_count = 0, button_count = 0;
  uint32_t capability_flags = 0;  // bit 0 attached, bit 1 force feedback
  uint32_t effect_mask = 0;
  InputDeviceManagerBase* manager = nullptr;
};

// Base of the three kinds: owns the platform device.
class DirectInputDevice : public InputDevice {
 public:
  ~DirectInputDevice() override;
  int32_t Acquire() override;
  int32_t Close() override;
  // Null on failure (the device stays listed without a platform device).
  platform::input::Device* Open(const platform::input::DeviceInstance& instance,
                                platform::input::DataFormat format);

 protected:
  std::unique_ptr<platform::input::Device> device_;
};

class KeyboardInputDevice : public DirectInputDevice {
 public:
  // Key changes a poll can take in order; more than a person types between two.
  static constexpr uint32_t kKeyRecords = 64;
  void* GetState() override { return state; }
  int32_t Poll() override;
  uint8_t IsKeyDown(int32_t scanCode) override {
    return scanCode >= 0 && scanCode < 256 ? state[scanCode] : 0;
  }
  uint8_t state[256] = {};

 private:
  void PushChange(uint32_t scan, bool down, InputEventRing* ring);
};

class MouseInputDevice : public DirectInputDevice {
 public:
  struct State {
    int32_t x = 0, y = 0, wheel = 0;
    uint8_t buttons[8] = {};
  };
  void* GetState() override { return &state; }
  int32_t Poll() override;
  State state;
};

class JoystickInputDevice : public DirectInputDevice {
 public:
  struct State {
    int32_t x = 0, y = 0, z = 0;
    uint32_t buttons[128] = {};
    int32_t rx = 0, ry = 0, rz = 0;
    int32_t sliders[2] = {};
    uint32_t pov[4] = {};
  };
  void* GetState() override { return &state; }
  int32_t Poll() override;
  ForceFeedbackEffect* StartEffect(const ForceFeedbackEffectParams& params) override;
  ForceFeedbackEffect* GetEffect() override { return last_effect_; }

  State state;
  platform::input::Capabilities caps;
  bool has_window = false;
  bool first_poll_done = false;

 private:
  friend class InputDeviceManager;
  ForceFeedbackEffect* last_effect_ = nullptr;
};

class InputDeviceManagerBase {
 public:
  static constexpr int32_t kMaxDevices = 32;

  explicit InputDeviceManagerBase(const InputDeviceManagerParams& params);
  virtual ~InputDeviceManagerBase();
  virtual void AddRef() { ++ref_count_; }
  virtual void Release();
  // Discards unread events, then polls every device in list order.
  virtual void Update();
  virtual InputDevice* GetJoystick() { return joystick_; }
  virtual InputDevice* GetMouse() { return mouse_; }
  virtual InputDevice* GetKeyboard() { return keyboard_; }
  // Null when the ring is empty or missing.
  virtual InputEvent* PopEvent();

  // Appends while fewer than 32 devices are listed and fills the kind slot.
  void AddDevice(InputDevice* device);
  // Takes the device out (the last listed device moves into its place).
  void RemoveDevice(InputDevice* device);
  const InputDeviceManagerParams& Params() const { return params_; }
  InputEventRing* Ring() { return ring_.get(); }
  int32_t DeviceCount() const { return device_count_; }
  InputDevice* Device(int32_t i) const { return i >= 0 && i < device_count_ ? devices_[i] : nullptr; }
  int32_t RefCount() const { return ref_count_; }

 protected:
  InputDeviceManagerParams params_;
  int32_t ref_count_ = 1;
  InputDevice* devices_[kMaxDevices] = {};
  int32_t device_count_ = 0;
  InputDevice* mouse_ = nullptr;
  InputDevice* keyboard_ = nullptr;
  InputDevice* joystick_ = nullptr;
  std::unique_ptr<InputEventRing> ring_;
};

class InputDeviceManager : public InputDeviceManagerBase {
 public:
  explicit InputDeviceManager(const InputDeviceManagerParams& params);
  ~InputDeviceManager() override;

  platform::input::System* System() { return system_.get(); }
  ForceFeedbackEffect* EffectSlots() { return effects_.get(); }
  int32_t EffectSlotCount() const { return params_.effect_slots; }

 private:
  void EnumDevice(const platform::input::DeviceInstance& instance);

  std::unique_ptr<platform::input::System> system_;
  std::unique_ptr<ForceFeedbackEffect[]> effects_;
  bool keyboard_found_ = false;
  bool mouse_found_ = false;
};

// The current manager, or a new one from `params` (null when that fails).
InputDeviceManagerBase* GetInputDeviceManager(const InputDeviceManagerParams& params);
InputDeviceManagerBase* CurrentInputDeviceManager();

// Hooks into the layers around the device layer. Null restores the default.
// The tick counter stamps events (default: the core library's tick count); the
// lock-key states are the main loop's Caps Lock and Num Lock (default: the
// keyboard's own toggles).
void SetInputTickSource(uint32_t (*source)());
void SetLockKeySources(int32_t (*capsLock)(), int32_t (*numLock)());
uint32_t InputTickCount();

// Forgets the Alt-code composition in progress.
void ResetAltCodeComposition();

#endif  // ZANVIL_FRAMEWORK_INPUT_EVENTS_INPUT_DEVICE_LAYER_H_
