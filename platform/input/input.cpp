/*
 * Answers device, pad and keyboard queries from one process-wide World held in memory. The control
 * functions near the end write to that World, and key, button and motion events are also pushed
 * into the open DeviceObjects of the matching type. A caller goes from CreateSystem through
 * CreateDevice to a DeviceObject, where SetDataFormat must succeed before Acquire, and Acquire
 * before GetState or GetBufferedData. Keys, buttons and joystick axes are shared by all readers,
 * while motion, buffered records and acquisition belong to each object. Virtual keys are worked
 * out from scan codes on each call, so a layout change shows at once.
 */
#include "platform/input/input.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/input/desk_input.h"
#include "platform/win/window.h"

namespace platform::input {

bool operator==(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

const Guid kSystemKeyboardGuid = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0, 0}};
const Guid kSystemMouseGuid = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0, 0}};

// The index is a bit number. Because index 7 is empty, the data1 run resumes at index 8 with
// 0x13541C27, so from there the index is one ahead of the GUID's own numbering.
const Guid kEffectKindGuids[13] = {
    {0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C21, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C22, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C24, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C25, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C26, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {},
    {0x13541C27, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C28, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C29, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C2A, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
    {0x13541C2B, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}},
};

namespace {

// Relies on the joystick types being contiguous, 0x14 to 0x18. A new type outside that range would
// be refused a joystick data format and left out of the game-controller enumeration.
bool IsJoystickType(uint32_t type) { return type >= kTypeJoystick && type <= kTypeFirstPerson; }

// The World's side of a device, shared by every DeviceObject opened on its id. Unplugging clears
// `attached` but keeps the entry, so the id still resolves.
struct FakeDevice {
  int32_t id = 0;
  bool attached = true;
  DeviceInstance instance;
  JoystickSpec spec;
  JoystickStateExtended joystick = {};
  // Looked at in the joystick branch of GetState; keyboard and mouse reads ignore it.
  bool failReads = false;
};

class DeviceObject;

struct Pad {
  bool connected = false;
  uint32_t subtype = kPadSubtypeGamepad;
  // Goes up by one on each SetPad, even when the new state equals the old, and returns to 0 on
  // ConnectPad.
  uint32_t packet = 0;
  PadState state;
  bool failReads = false;
  uint16_t left = 0, right = 0;
};

struct World {
  std::vector<FakeDevice> devices;
  int32_t nextId = 1;
  // Borrowed pointers: a DeviceObject adds itself when built and takes itself out when destroyed.
  std::vector<DeviceObject*> open;
  // Indexed by scan code, holding 0x80 while down and 0 while up.
  uint8_t keys[256] = {};
  bool capsLock = false;
  bool numLock = false;
  KeyboardLayout layout = kLayoutUs;
  uint8_t mouseButtons[8] = {};
  // Acquisitions still to be refused, per KindIndex: a positive count runs down to 0, a negative
  // one never changes, and 0 refuses nothing.
  int32_t lostBudget[3] = {};  // keyboard, mouse, joysticks
  int32_t acquireCalls = 0;
  bool failSystem = false;
  Pad pads[4];
  bool padsEnabled = true;
  std::vector<std::string> pnpIds;
};

// Taking the array by reference keeps its size known here. Longer names are cut: a 300-character
// name gives 259 characters and a terminator at index 259.
void CopyName(char (&dst)[260], const std::string& src) {
  size_t n = std::min<size_t>(src.size(), sizeof dst - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// Puts the device id in the low bits of data1, so id 1 gives 0x5A000001. Ids are not reused, which
// keeps the GUIDs of successive devices apart.
Guid MakeInstanceGuid(int32_t id) {
  Guid g;
  g.data1 = 0x5A000000u | static_cast<uint32_t>(id);
  g.data2 = 0x1D;
  g.data3 = 0x11E0;
  std::memcpy(g.data4, "INSTANCE", 8);
  return g;
}

// Takes the World as a parameter because Populate runs while TheWorld is still initialising its
// static; calling TheWorld from here would re-enter that initialisation. Ids start at 1, which
// leaves 0 free for the aggregate devices.
int32_t AddDeviceTo(World& w, uint32_t type, const std::string& instanceName, const std::string& productName,
                    const Guid& product) {
  FakeDevice d;
  d.id = w.nextId++;
  d.instance.instanceGuid = MakeInstanceGuid(d.id);
  d.instance.productGuid = product;
  d.instance.type = type;
  CopyName(d.instance.instanceName, instanceName);
  CopyName(d.instance.productName, productName);
  // A zeroed hat would read as pointing north, so a new device starts from the centred state.
  d.joystick = CentredJoystickState();
  // Growing the vector can move its elements, so a FakeDevice pointer must not be kept across an
  // add.
  w.devices.push_back(d);
  return d.id;
}

void Populate(World& w) {
  AddDeviceTo(w, kTypeKeyboard, "Keyboard", "Keyboard", Guid{});
  AddDeviceTo(w, kTypeMouse, "Mouse", "Mouse", Guid{});
}

World& TheWorld() {
  // Never destroyed: device objects may be released during exit.
  static World* world = [] {
    auto* w = new World;
    Populate(*w);
    return w;
  }();
  return *world;
}

// Anything other than a keyboard or mouse counts as a joystick, so all joystick types share slot
// 2.
int KindIndex(uint32_t type) {
  if (type == kTypeKeyboard) return 0;
  if (type == kTypeMouse) return 1;
  return 2;
}

// Finds unplugged devices too; callers that care must test `attached`. Null once the entry itself
// has been cleared.
FakeDevice* FindDevice(int32_t id) {
  for (auto& d : TheWorld().devices)
    if (d.id == id) return &d;
  return nullptr;
}

int32_t AddDevice(uint32_t type, const std::string& instanceName, const std::string& productName,
                  const Guid& product) {
  return AddDeviceTo(TheWorld(), type, instanceName, productName, product);
}

// Borrows its device, which must still exist when Start is called. Nothing times the effect: once
// started it reports playing until Stop, whatever duration was asked for.
class EffectObject : public Effect {
 public:
  explicit EffectObject(DeviceObject* owner) : owner_(owner) {}
  Result Start() override;
  Result Stop() override {
    playing_ = false;
    return Result::kOk;
  }
  Result IsPlaying(bool* playing) override {
    *playing = playing_;
    return Result::kOk;
  }

 private:
  DeviceObject* owner_;
  bool playing_ = false;
};

// One opened handle on a device. It moves between unacquired, acquired and lost, and the input
// controls reach it through World::open.
class DeviceObject : public Device {
 public:
  // deviceId 0 = the aggregate system keyboard or mouse.
  DeviceObject(int32_t deviceId, uint32_t type) : device_id_(deviceId), type_(type) {
    TheWorld().open.push_back(this);
  }
  ~DeviceObject() override {
    auto& open = TheWorld().open;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }

  Result SetDataFormat(DataFormat format) override {
    // The format must suit the device type and cannot change while acquired, since GetState checks
    // the caller's buffer size against it.
    bool fits = (format == DataFormat::kKeyboard && type_ == kTypeKeyboard) ||
                (format == DataFormat::kMouse && type_ == kTypeMouse) ||
                ((format == DataFormat::kJoystick || format == DataFormat::kJoystickExtended) &&
                 IsJoystickType(type_));
    if (!fits || acquired_) return Result::kFailed;
    format_ = format;
    has_format_ = true;
    return Result::kOk;
  }
  Result SetCooperativeLevel(WindowHandle, uint32_t flags) override {
    // The two sharing modes contradict each other and are refused together; flags naming neither
    // are stored as given.
    if ((flags & kExclusive) && (flags & kNonExclusive)) return Result::kFailed;
    coop_ = flags;
    return Result::kOk;
  }
  Result Acquire() override {
    World& w = TheWorld();
    // Counts attempts, including those that fail below.
    ++w.acquireCalls;
    // Tested before the budget, so an attempt without a format or a present device does not use up
    // a scripted refusal.
    if (!has_format_ || !Present()) return Result::kFailed;
    int32_t& budget = w.lostBudget[KindIndex(type_)];
    // With a budget of 2, two calls answer kInputLost and the third acquires. With -1 the count is
    // never lowered, so each call is refused until the budget is set again.
    if (budget != 0) {
      if (budget > 0) --budget;
      return Result::kInputLost;
    }
    acquired_ = true;
    lost_ = false;
    return Result::kOk;
  }
  Result Unacquire() override {
    acquired_ = false;
    return Result::kOk;
  }
  Result Poll() override {
    if (!Present()) return Result::kInputLost;
    // lost_ tells an acquisition that was taken away from one that was never made or was given up
    // by the caller.
    if (!acquired_) return lost_ ? Result::kInputLost : Result::kNotAcquired;
    return Result::kOk;
  }
  Result GetState(void* out, size_t size) override {
    // The size is checked before anything is written, so a mismatched buffer stays untouched.
    if (!has_format_ || size != FormatSize()) return Result::kFailed;
    if (!Present()) return Result::kInputLost;
    if (!acquired_) return lost_ ? Result::kInputLost : Result::kNotAcquired;
    World& w = TheWorld();
    // Keyboards and mice read the World's shared keys and buttons whichever device id they were
    // opened with; joysticks read their own FakeDevice.
    if (type_ == kTypeKeyboard) {
      std::memcpy(out, w.keys, 256);
    } else if (type_ == kTypeMouse) {
      MouseState s = {dx_, dy_, dz_, {}};
      std::memcpy(s.buttons, w.mouseButtons, 8);
      // Motion is relative and reading consumes it: moves of 3 and 4 read as 7, then as 0. The
      // sums are per object, so one reader does not take another's motion.
      dx_ = dy_ = dz_ = 0;
      std::memcpy(out, &s, sizeof s);
    } else {
      // Cannot be null here: Present has just found the device, and joystick objects never use id
      // 0.
      FakeDevice* d = FindDevice(device_id_);
      if (d->failReads) return Result::kFailed;
      if (format_ == DataFormat::kJoystickExtended) {
        std::memcpy(out, &d->joystick, sizeof d->joystick);
      } else {
        JoystickState s;
        // Both joystick structs share the same first 48 bytes (six axes, two sliders, four hats).
        // After them the short format takes the first 32 of the 128 buttons, which makes 80 bytes.
        std::memcpy(&s, &d->joystick, offsetof(JoystickState, buttons));
        std::memcpy(s.buttons, d->joystick.buttons, sizeof s.buttons);
        std::memcpy(out, &s, sizeof s);
      }
    }
    return Result::kOk;
  }
  Result GetBufferedData(DataRecord* out, uint32_t* count) override {
    if (!Present()) return Result::kInputLost;
    if (!acquired_) return Result::kNotAcquired;
    uint32_t n = 0;
    // Delivered records leave the queue. With five queued and room for two, the caller gets the
    // two oldest and three wait for the next call.
    while (n < *count && !records_.empty()) {
      out[n++] = records_.front();
      records_.pop_front();
    }
    *count = n;
    return Result::kOk;
  }
  Result GetInfo(DeviceInstance* out) override {
    // The aggregate devices have no FakeDevice, so their description is built here, and it is
    // given even when no such device is attached.
    if (device_id_ == 0) {
      *out = DeviceInstance{};
      out->type = type_;
      out->instanceGuid = type_ == kTypeKeyboard ? kSystemKeyboardGuid : kSystemMouseGuid;
      CopyName(out->instanceName, type_ == kTypeKeyboard ? "Keyboard" : "Mouse");
      CopyName(out->productName, type_ == kTypeKeyboard ? "Keyboard" : "Mouse");
      return Result::kOk;
    }
    FakeDevice* d = FindDevice(device_id_);
    // The entry is gone after RemoveAllDevices or a reset; a device that was merely unplugged
    // still describes itself.
    if (!d) return Result::kFailed;
    *out = d->instance;
    return Result::kOk;
  }
  Result GetCapabilities(Capabilities* out) override {
    *out = Capabilities{};
    // An unplugged device still answers kOk, so callers must look at this flag and not just at the
    // result.
    out->attached = Present();
    FakeDevice* d = FindDevice(device_id_);
    if (IsJoystickType(type_) && d) {
      out->axes = d->spec.axes;
      out->buttons = d->spec.buttons;
      out->povs = d->spec.povs;
      out->forceFeedback = d->spec.forceFeedback;
    } else if (type_ == kTypeMouse) {
      out->axes = 3;
      out->buttons = 8;
    } else {
      out->buttons = 256;
    }
    return Result::kOk;
  }
  Result SetBufferSize(uint32_t records) override {
    // Must be set before acquiring. With the initial size of 0, AddRecord queues nothing.
    if (acquired_) return Result::kFailed;
    buffer_size_ = records;
    return Result::kOk;
  }
  Result SetAutoCenter(bool) override { return IsJoystickType(type_) ? Result::kOk : Result::kFailed; }
  std::vector<uint32_t> ListAxisObjects() override {
    std::vector<uint32_t> ids;
    uint32_t axes = 0;
    if (IsJoystickType(type_) && FindDevice(device_id_)) axes = FindDevice(device_id_)->spec.axes;
    if (type_ == kTypeMouse) axes = 3;
    // Object ids start at 0x100, the lowest that SetAxisRange accepts: four axes give 0x100 to
    // 0x103.
    for (uint32_t i = 0; i < axes; ++i) ids.push_back(0x100 + i);
    return ids;
  }
  // Checks its arguments but keeps no range: joystick reads return the values given to
  // SetJoystickState unscaled.
  Result SetAxisRange(uint32_t objectId, int32_t low, int32_t high) override {
    if (low >= high || objectId < 0x100) return Result::kFailed;
    return Result::kOk;
  }
  std::vector<Guid> ListEffects() override {
    FakeDevice* d = FindDevice(device_id_);
    if (!IsJoystickType(type_) || !d) return {};
    return d->spec.effects;
  }
  // Null unless the device's spec lists this kind. The description is not kept.
  std::unique_ptr<Effect> CreateEffect(const Guid& kind, const EffectDescription&) override {
    auto effects = ListEffects();
    if (std::find(effects.begin(), effects.end(), kind) == effects.end()) return nullptr;
    return std::make_unique<EffectObject>(this);
  }

  // An aggregate device is present while at least one attached device has its type, so unplugging
  // one of two keyboards does not lose it.
  bool Present() const {
    if (device_id_ == 0) {
      for (const auto& d : TheWorld().devices)
        if (d.attached && d.instance.type == type_) return true;
      return false;
    }
    const FakeDevice* d = FindDevice(device_id_);
    return d && d->attached;
  }
  size_t FormatSize() const {
    switch (format_) {
      case DataFormat::kKeyboard:
        return 256;
      case DataFormat::kMouse:
        return sizeof(MouseState);
      case DataFormat::kJoystick:
        return sizeof(JoystickState);
      case DataFormat::kJoystickExtended:
        return sizeof(JoystickStateExtended);
    }
    return 0;
  }
  // Motion while unacquired is dropped for this object, so acquiring does not bring a jump from
  // earlier moves.
  void AddMotion(int32_t dx, int32_t dy, int32_t dz) {
    if (!acquired_) return;
    dx_ += dx;
    dy_ += dy;
    dz_ += dz;
  }
  void AddRecord(const DataRecord& r) {
    if (!acquired_ || buffer_size_ == 0) return;
    // A full buffer drops the newest change, as an overflowing device does.
    if (records_.size() < buffer_size_) records_.push_back(r);
  }
  void Lose() {
    // Set only for an acquired object; one that was not acquired goes on answering as before.
    if (acquired_) lost_ = true;
    acquired_ = false;
  }

  int32_t device_id_;
  uint32_t type_;
  // Means nothing until has_format_ is set.
  DataFormat format_ = DataFormat::kKeyboard;
  bool has_format_ = false;
  bool acquired_ = false;
  bool lost_ = false;
  uint32_t coop_ = 0;
  uint32_t buffer_size_ = 0;
  std::deque<DataRecord> records_;
  int32_t dx_ = 0, dy_ = 0, dz_ = 0;
};

// Defined after DeviceObject because it needs the complete type. The cooperative flags are read at
// each Start, so an exclusive level must be in place by then.
Result EffectObject::Start() {
  if (!owner_->acquired_) return Result::kNotAcquired;
  if (!(owner_->coop_ & kExclusive)) return Result::kNotExclusiveAcquired;
  playing_ = true;
  return Result::kOk;
}

class SystemObject : public System {
 public:
  std::vector<DeviceInstance> EnumDevices(DeviceClass deviceClass) override {
    std::vector<DeviceInstance> out;
    for (const auto& d : TheWorld().devices) {
      if (!d.attached) continue;
      // Unplugged devices are left out of both classes; this test narrows the rest to joystick
      // types.
      if (deviceClass == DeviceClass::kGameControllers && !IsJoystickType(d.instance.type)) continue;
      out.push_back(d.instance);
    }
    return out;
  }
  std::unique_ptr<Device> CreateDevice(const Guid& instance) override {
    // The aggregate objects are made without looking for an attached device. If there is none, the
    // lack shows later, when Acquire fails.
    if (instance == kSystemKeyboardGuid) return std::make_unique<DeviceObject>(0, kTypeKeyboard);
    if (instance == kSystemMouseGuid) return std::make_unique<DeviceObject>(0, kTypeMouse);
    for (const auto& d : TheWorld().devices)
      if (d.attached && d.instance.instanceGuid == instance)
        return std::make_unique<DeviceObject>(d.id, d.instance.type);
    return nullptr;
  }
};

// --- Layouts ---------------------------------------------------------------

constexpr uint8_t kUsScanToVk[89] = {
    0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 189, 187, 8,   9,   'Q', 'W',
    'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 219, 221, 13,  17,  'A', 'S', 'D', 'F', 'G', 'H',
    'J', 'K', 'L', 186, 222, 192, 16,  220, 'Z', 'X', 'C', 'V', 'B', 'N', 'M', 188, 190, 191,
    16,  106, 18,  32,  20,  112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 144, 145, 36,
    38,  33,  109, 37,  12,  39,  107, 35,  40,  34,  45,  46,  0,   0,   226, 122, 123};

// The table covers scan codes 0 to 88 and larger ones give 0. German overrides only the keys that
// differ: scan 21 is 'Y' in the table but returns 'Z', while scan 16 falls through to 'Q'.
uint32_t LayoutVk(uint32_t scan, KeyboardLayout layout) {
  if (scan >= sizeof kUsScanToVk) return 0;
  uint32_t vk = kUsScanToVk[scan];
  if (layout == kLayoutGerman) {
    switch (scan) {
      case 21:
        return 'Z';
      case 44:
        return 'Y';
      case 12:
        return 219;
      case 13:
        return 221;
      case 26:
        return 186;
      case 27:
        return 187;
      case 39:
        return 192;
      case 40:
        return 222;
      case 41:
        return 220;
      case 43:
        return 191;
      case 53:
        return 189;
      default:
        break;
    }
  }
  return vk;
}

// Virtual key whose state a scan code drives, extended keys included.
uint32_t StateVk(uint32_t scan, KeyboardLayout layout) {
  // Extended keys share the virtual key of their main twin: scan 156 and scan 28 both give 13.
  // They are resolved here and not in LayoutVk, so ScanCodeToVirtualKey answers 0 for scan 200
  // although its key state lands on 38.
  switch (scan) {
    case 156:
      return 13;
    case 157:
      return 17;
    case 181:
      return 111;
    case 184:
      return 18;
    case 199:
      return 36;
    case 200:
      return 38;
    case 201:
      return 33;
    case 203:
      return 37;
    case 205:
      return 39;
    case 207:
      return 35;
    case 208:
      return 40;
    case 209:
      return 34;
    case 210:
      return 45;
    case 211:
      return 46;
    default:
      return LayoutVk(scan, layout);
  }
}

// Returns 0 for a key without text.
char16_t TextOf(uint32_t vk, bool shift, bool caps, KeyboardLayout layout) {
  // Shift and Caps Lock cancel out: either alone gives 'A' (65), both or neither give 'a' (65 + 32
  // = 97).
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>((shift != caps) ? vk : vk + 32);
  // The scan tables give navigation codes for the number pad, so these codes arrive only when a
  // caller passes them directly.
  if (vk >= 96 && vk <= 105) return static_cast<char16_t>('0' + vk - 96);
  switch (vk) {
    // For these keys the virtual-key code is already the character code.
    case 8:
    case 9:
    case 13:
    case 27:
    case 32:
      return static_cast<char16_t>(vk);
    case 106:
      return u'*';
    case 107:
      return u'+';
    case 109:
      return u'-';
    case 110:
      return u'.';
    case 111:
      return u'/';
    default:
      break;
  }
  if (layout == kLayoutGerman) {
    if (vk >= '0' && vk <= '9') {
      // Indexed by digit, starting with 0: Shift+2 gives the double quote.
      static const char16_t kShifted[] = u"=!\"\u00A7$%&/()";
      return shift ? kShifted[vk - '0'] : static_cast<char16_t>(vk);
    }
    switch (vk) {
      case 219:
        return shift ? u'?' : u'\u00DF';
      case 221:
        return shift ? u'`' : u'\u00B4';
      case 186:
        return shift ? u'\u00DC' : u'\u00FC';
      case 187:
        return shift ? u'*' : u'+';
      case 192:
        return shift ? u'\u00D6' : u'\u00F6';
      case 222:
        return shift ? u'\u00C4' : u'\u00E4';
      case 220:
        return shift ? u'\u00B0' : u'^';
      case 191:
        return shift ? u'\'' : u'#';
      case 189:
        return shift ? u'_' : u'-';
      case 188:
        return shift ? u';' : u',';
      case 190:
        return shift ? u':' : u'.';
      case 226:
        return shift ? u'>' : u'<';
      default:
        // Ends the German case here, so an unmapped key cannot pick up US text below.
        return 0;
    }
  }
  if (vk >= '0' && vk <= '9') {
    // Same order as the German table, from 0 up: Shift+2 gives '@'.
    static const char16_t kShifted[] = u")!@#$%^&*(";
    return shift ? kShifted[vk - '0'] : static_cast<char16_t>(vk);
  }
  switch (vk) {
    case 186:
      return shift ? u':' : u';';
    case 187:
      return shift ? u'+' : u'=';
    case 188:
      return shift ? u'<' : u',';
    case 189:
      return shift ? u'_' : u'-';
    case 190:
      return shift ? u'>' : u'.';
    case 191:
      return shift ? u'?' : u'/';
    case 192:
      return shift ? u'~' : u'`';
    case 219:
      return shift ? u'{' : u'[';
    case 220:
      return shift ? u'|' : u'\\';
    case 221:
      return shift ? u'}' : u']';
    case 222:
      return shift ? u'"' : u'\'';
    case 226:
      return shift ? u'|' : u'\\';
    default:
      return 0;
  }
}

// Indexed by byte minus 0x80, so 0x80 gives the first entry, U+00C7. All 128 entries are needed,
// as OemByteToUtf16 does no further range check.
constexpr char16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Rebuilds the whole table from the held scan codes on each call, so nothing has to be kept in
// step when keys or the layout change.
void VirtualKeyState(uint8_t out[256]) {
  World& w = TheWorld();
  std::memset(out, 0, 256);
  for (uint32_t scan = 1; scan < 256; ++scan) {
    if (!(w.keys[scan] & 0x80)) continue;
    // Several scan codes may set the same entry, which stays down until all are released. A right
    // Shift, scan 54, sets both 16 and its sided form 161.
    uint32_t vk = StateVk(scan, w.layout);
    if (vk) out[vk] |= 0x80;
    // The sided forms of the modifiers.
    if (scan == 42) out[160] |= 0x80;
    if (scan == 54) out[161] |= 0x80;
    if (scan == 29) out[162] |= 0x80;
    if (scan == 157) out[163] |= 0x80;
    if (scan == 56) out[164] |= 0x80;
    if (scan == 184) out[165] |= 0x80;
  }
  // The toggle bits come from the lock flags, not from key presses: holding Caps Lock sets bit 7
  // of entry 20 and leaves bit 0 alone.
  if (w.capsLock) out[20] |= 1;
  if (w.numLock) out[144] |= 1;
}

}  // namespace

// The returned object holds no state of its own, so several systems see the same devices.
std::unique_ptr<System> CreateSystem() {
  if (TheWorld().failSystem) return nullptr;
  return std::make_unique<SystemObject>();
}

// Either output may be null. While pads are disabled the call still succeeds with the true packet
// number, but the state reads as all zero.
Result GetPadState(int32_t user, uint32_t* packet, PadState* state) {
  if (user < 0 || user > 3) return Result::kFailed;
  Pad& p = TheWorld().pads[user];
  if (!p.connected || p.failReads) return Result::kFailed;
  if (packet) *packet = p.packet;
  if (state) *state = TheWorld().padsEnabled ? p.state : PadState{};
  return Result::kOk;
}

Result GetPadCapabilities(int32_t user, uint32_t* subtype) {
  if (user < 0 || user > 3) return Result::kFailed;
  Pad& p = TheWorld().pads[user];
  if (!p.connected) return Result::kFailed;
  *subtype = p.subtype;
  return Result::kOk;
}

// Keeps the levels for PadVibration to report, then passes them to the desk pad. A bad user or an
// unconnected pad changes neither.
Result SetPadVibration(int32_t user, uint16_t left, uint16_t right) {
  if (user < 0 || user > 3) return Result::kFailed;
  Pad& p = TheWorld().pads[user];
  if (!p.connected) return Result::kFailed;
  p.left = left;
  p.right = right;
  VibrateDeskPad(user, left, right);
  return Result::kOk;
}

void EnablePads(bool enable) { TheWorld().padsEnabled = enable; }

std::vector<std::string> ListPnpDeviceIds() { return TheWorld().pnpIds; }

KeyboardLayout GetKeyboardLayout() { return TheWorld().layout; }

uint32_t ScanCodeToVirtualKey(uint32_t scanCode, KeyboardLayout layout) { return LayoutVk(scanCode, layout); }

// Writes one unit at most, with no terminator, and ignores the scan code. Shift is read from entry
// 16 alone, so a caller who builds keyState by hand must set that and not just 160 or 161. With
// 'A' and entry 16 at 0x80 it writes u'A' and returns 1.
int32_t KeyToText(uint32_t virtualKey, uint32_t, const uint8_t keyState[256], char16_t* out, int32_t capacity,
                  KeyboardLayout layout) {
  if (capacity < 1 || virtualKey > 255) return 0;
  bool shift = (keyState[16] & 0x80) != 0;
  bool caps = (keyState[20] & 1) != 0;
  char16_t c = TextOf(virtualKey, shift, caps, layout);
  if (!c) return 0;
  out[0] = c;
  return 1;
}

void GetKeyboardState(uint8_t out[256]) { VirtualKeyState(out); }

int16_t GetKeyState(uint32_t virtualKey) {
  if (virtualKey > 255) return 0;
  uint8_t state[256];
  VirtualKeyState(state);
  // A down key sets bits 7 to 15, as callers test either bit.
  int16_t v = (state[virtualKey] & 0x80) ? static_cast<int16_t>(0xFF80) : 0;
  // A key both down and toggled gives 0xFF81.
  return static_cast<int16_t>(v | (state[virtualKey] & 1));
}

// Drops the toggle bit and the lower down bits, leaving -32768 or 0.
int16_t GetAsyncKeyState(uint32_t virtualKey) {
  return static_cast<int16_t>(GetKeyState(virtualKey) & static_cast<int16_t>(0x8000));
}

bool OemByteToUtf16(uint8_t byte, char16_t* out) {
  *out = byte < 0x80 ? static_cast<char16_t>(byte) : kOemHigh[byte - 0x80];
  return true;
}

// --- Test controls ------------------------------------------------------------

void ResetForTesting() {
  World& w = TheWorld();
  std::vector<DeviceObject*> open = w.open;  // device objects outlive a reset
  int32_t nextId = w.nextId;                 // and must not meet a new device under their old id
  // Assigned in place, so references to the World stay valid. Joystick objects still open lose
  // their device, since their old ids no longer resolve; aggregate ones find the new keyboard and
  // mouse.
  w = World{};
  w.open = open;
  w.nextId = nextId;
  Populate(w);
  // Clears the script, so events left from an earlier run cannot play into the fresh world.
  LoadScript(std::string(), nullptr);
}

// Erases the entries, where RemoveDevice only marks one as unplugged. nextId runs on, so an object
// left open cannot match a device added later.
void RemoveAllDevices() { TheWorld().devices.clear(); }

int32_t AddKeyboard(const std::string& name) { return AddDevice(kTypeKeyboard, name, name, Guid{}); }
int32_t AddMouse(const std::string& name) { return AddDevice(kTypeMouse, name, name, Guid{}); }

int32_t AddJoystick(const JoystickSpec& spec) {
  int32_t id = AddDevice(spec.type, spec.instanceName, spec.productName, spec.productGuid);
  // The entry was added just above, so the lookup succeeds. The spec supplies axis, button and
  // effect data, while the names and type were already copied into the instance.
  FindDevice(id)->spec = spec;
  return id;
}

void RemoveDevice(int32_t id) {
  if (FakeDevice* d = FindDevice(id)) d->attached = false;
}

Guid InstanceGuidOf(int32_t id) {
  FakeDevice* d = FindDevice(id);
  // The zero GUID matches no device, as instance GUIDs have a non-zero data1.
  return d ? d->instance.instanceGuid : Guid{};
}

// Replaces the whole state for the next GetState. No buffered records are made for joysticks.
void SetJoystickState(int32_t id, const JoystickStateExtended& state) {
  if (FakeDevice* d = FindDevice(id)) d->joystick = state;
}

JoystickStateExtended CentredJoystickState() {
  JoystickStateExtended s = {};
  for (auto& p : s.pov) p = kPovCentred;
  return s;
}

void FailJoystickReads(int32_t id, bool fail) {
  if (FakeDevice* d = FindDevice(id)) d->failReads = fail;
}

namespace {
// A key's change reaches the state and, in its order, every open keyboard
// object's buffer: presses and releases between two reads are not lost.
void SetKey(uint32_t scanCode, uint8_t value) {
  World& w = TheWorld();
  // An unchanged value is no event: pressing a held key again adds no second record.
  if (scanCode >= 256 || w.keys[scanCode] == value) return;
  w.keys[scanCode] = value;
  for (DeviceObject* o : w.open)
    if (o->type_ == kTypeKeyboard) o->AddRecord({scanCode, value});
}
}  // namespace

void PressKey(uint32_t scanCode) { SetKey(scanCode, 0x80); }
void ReleaseKey(uint32_t scanCode) { SetKey(scanCode, 0); }
void ReleaseAllKeys() {
  // Keys already up are skipped by SetKey, so releases are recorded only for those that were down.
  for (uint32_t scan = 0; scan < 256; ++scan) SetKey(scan, 0);
}
void SetCapsLock(bool on) { TheWorld().capsLock = on; }
void SetNumLock(bool on) { TheWorld().numLock = on; }
void SetKeyboardLayout(KeyboardLayout layout) { TheWorld().layout = layout; }

void MoveMouse(int32_t dx, int32_t dy, int32_t dz) {
  for (DeviceObject* o : TheWorld().open)
    if (o->type_ == kTypeMouse) o->AddMotion(dx, dy, dz);
  // The desktop's cursor goes with the mouse, whether or not a device object
  // is open to read the motion.
  platform::win::MoveCursorBy(dx, dy);
}

void SetMouseButton(int32_t button, bool down) {
  if (button < 0 || button > 7) return;
  World& w = TheWorld();
  uint8_t v = down ? 0x80 : 0;
  // As with keys, only a real change is recorded. Button 1 is then reported at offset 13.
  if (w.mouseButtons[button] == v) return;
  w.mouseButtons[button] = v;
  for (DeviceObject* o : w.open)
    if (o->type_ == kTypeMouse) o->AddRecord({kMouseButtonOffset + static_cast<uint32_t>(button), v});
}

void ClickMouseButton(int32_t button) {
  if (button < 0 || button > 7) return;
  // Goes around mouseButtons, so GetState never sees the click. Both records need room: an empty
  // buffer of size 1 keeps the press and drops the release.
  for (DeviceObject* o : TheWorld().open) {
    if (o->type_ != kTypeMouse) continue;
    o->AddRecord({kMouseButtonOffset + static_cast<uint32_t>(button), 0x80});
    o->AddRecord({kMouseButtonOffset + static_cast<uint32_t>(button), 0});
  }
}

// Replaces any count still left instead of adding to it.
void SetAcquireInputLost(uint32_t type, int32_t count) { TheWorld().lostBudget[KindIndex(type)] = count; }

void LoseInput(uint32_t type) {
  // Matched by kind, so naming one joystick type takes the acquisition from open objects of all of
  // them.
  for (DeviceObject* o : TheWorld().open)
    if (KindIndex(o->type_) == KindIndex(type)) o->Lose();
}

int32_t AcquireCalls() { return TheWorld().acquireCalls; }
// The cast holds for devices made by CreateDevice here; a Device of another class must not be
// passed.
bool IsAcquired(const Device& device) { return static_cast<const DeviceObject&>(device).acquired_; }
uint32_t CooperativeFlagsOf(const Device& device) { return static_cast<const DeviceObject&>(device).coop_; }
void FailSystemCreation(bool fail) { TheWorld().failSystem = fail; }

void ConnectPad(int32_t user, uint32_t subtype) {
  if (user < 0 || user > 3) return;
  Pad& p = TheWorld().pads[user];
  // Starts the slot afresh: packet, state, vibration and the read failure are cleared, so set
  // those after connecting.
  p = Pad{};
  p.connected = true;
  p.subtype = subtype;
}

void DisconnectPad(int32_t user) {
  // Clears just the flag; the last state stays readable through PadStateOf until the next
  // ConnectPad.
  if (user >= 0 && user <= 3) TheWorld().pads[user].connected = false;
}

void SetPad(int32_t user, const PadState& state) {
  if (user < 0 || user > 3) return;
  Pad& p = TheWorld().pads[user];
  p.state = state;
  ++p.packet;
}

void FailPadReads(int32_t user, bool fail) {
  if (user >= 0 && user <= 3) TheWorld().pads[user].failReads = fail;
}

void PadVibration(int32_t user, uint16_t* left, uint16_t* right) {
  // A bad user leaves both outputs as they were, so callers should initialise them.
  if (user < 0 || user > 3) return;
  *left = TheWorld().pads[user].left;
  *right = TheWorld().pads[user].right;
}

bool PadsEnabled() { return TheWorld().padsEnabled; }

void AddPnpDeviceId(const std::string& id) { TheWorld().pnpIds.push_back(id); }

// Reads the stored state directly, so disabled pads and failing reads do not affect it.
PadState PadStateOf(int32_t user) {
  return user >= 0 && user <= 3 ? TheWorld().pads[user].state : PadState{};
}

}  // namespace platform::input
