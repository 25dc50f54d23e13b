/*
 * Turns the raw control data of each input slot into 16-bit action values by way of a sectioned
 * mapping list. Update clears the last results and hands each active slot to ApplySlot, which
 * steps through descriptors and packed data together; WalkSection finds the entries for the
 * current control, following includes, and MapControl converts the reading and merges it into the
 * action. The selector bytes share the buffer with the results but survive a refresh. Init must
 * run first, since it lays out that buffer. The second half builds three ready-made lists that
 * live as long as the program.
 */
#include "framework/input/controller/input_action_set.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/input/controller/controller_devices.h"

namespace {

// Size of the include path, which counts the selected section itself, so at most 15 includes nest.
constexpr int32_t kMaxIncludeDepth = 16;

// True for the list end as well, since 0xFFFFFFFF has all the tested bits; the last section
// therefore needs no section end of its own.
bool IsMarker(uint32_t w) { return (w & kSectionEnd) == kSectionEnd; }

uint16_t ClampValue(double v) {
  // Written as a negated test so that NaN also becomes 0.
  if (!(v > 0.0)) return 0;
  if (v > 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

}  // namespace

// Cursor over one slot's descriptors and data. The current control sits at data and, for single
// bits, under mask; mask 1 means the cursor is at the start of a byte. path holds the sections
// that are open, from the selected one down to the current depth, and what lies beyond that depth
// is stale.
struct InputActionSet::Walk {
  int32_t slot = 0;
  uint32_t descriptor = 0;
  const uint8_t* data = nullptr;
  uint32_t mask = 1;
  const uint32_t* descriptors = nullptr;
  int32_t count = 0;
  uint32_t path[kMaxIncludeDepth] = {};
};

void InputActionSet::Init(uint16_t actionCount, uint8_t* buffer, const uint8_t* actionFlags,
                          uint32_t* mappingList) {
  devices = &InputDeviceTable::Get();
  action_flags_ = actionFlags;
  mapping_list_ = mappingList;
  buffer_ = buffer;
  slot_count_ = kSlots;
  action_count_ = actionCount;
  // The zeroed selectors start every slot on section 0.
  std::memset(buffer, 0, BufferSize(actionCount));
  values_ = reinterpret_cast<uint16_t*>(buffer);
  written_ = buffer + 2u * kSlots * actionCount;
  // With 35 actions the values take 280 bytes and the written bits 4 x 5, so the selectors start
  // at byte 300 of 304.
  selectors_ = written_ + kSlots * (actionCount / 8 + 1);
  if (mappingList) {
    uint32_t n = 0;
    while (mappingList[n] != kListEnd) {
      // Exactly 512 words pass; a 513th stops the program before a word beyond it is read.
      if (++n > kMaxMappingWords) {
        std::fprintf(stderr, "InputActionSet::Init: mapping list longer than %u words\n", kMaxMappingWords);
        std::abort();
      }
    }
  }
}

bool InputActionSet::Written(int32_t slot, int32_t action) const {
  // With 35 actions a slot owns 5 bytes, so slot 1, action 10 is bit 2 of byte 6.
  return (written_[slot * (action_count_ / 8 + 1) + action / 8] >> (action % 8)) & 1;
}

const uint32_t* InputActionSet::FindSection(uint32_t section) const {
  if (!mapping_list_) return nullptr;
  const uint32_t* p = mapping_list_;
  // The step after the last counted section end lands on the wanted section's first word. Section
  // 0 needs no step, and an empty final section counts as missing.
  for (uint32_t skipped = 0; skipped < section; ++p) {
    if (*p == kListEnd) return nullptr;
    if (*p == kSectionEnd) ++skipped;
  }
  return *p == kListEnd ? nullptr : p;
}

size_t InputActionSet::RoomToListEnd(uint32_t section) const {
  const uint32_t* start = FindSection(section);
  if (!start) return 0;
  // Section ends on the way are counted too, so the result is the section's own room only for the
  // last section.
  const uint32_t* p = start;
  while (*p != kListEnd) ++p;
  return static_cast<size_t>(p - start);
}

void InputActionSet::Update() {
  size_t valueBytes = 2u * kSlots * action_count_;
  // The length stops just before the selector bytes, which must outlive the refresh. Without
  // devices the set then reads as zero and unwritten throughout.
  std::memset(buffer_, 0, valueBytes + kSlots * (action_count_ / 8 + 1));
  if (!devices) return;
  int32_t k = devices->SlotCount() < slot_count_ ? devices->SlotCount() : slot_count_;
  for (int32_t s = 0; s < k; ++s) {
    if (devices->SlotFlags(s) == 0) continue;
    ApplySlot(s, devices->Descriptors(s), devices->DescriptorCount(s), devices->Data(s));
  }
}

void InputActionSet::ApplySlot(int32_t slot, const uint32_t* descriptors, int32_t count,
                               const uint8_t* data) {
  const uint32_t* section = FindSection(selectors_[slot]);
  if (!section || !descriptors || !data) return;
  Walk walk;
  walk.slot = slot;
  walk.data = data;
  walk.descriptors = descriptors;
  walk.count = count;
  walk.path[0] = selectors_[slot];
  const uint8_t* end = data + InputDeviceTable::kDataSize;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t d = descriptors[i];
    uint32_t kind = ControlKindOf(d);
    bool byteKind = kind == kControlSigned16 || kind == kControlAxis16 || kind == kControlUnsigned8 ||
                    kind == kControlSigned8 || kind == kControlAnalogButton;
    if (byteKind) {
      // A byte-sized control never shares a byte with bits: a partly used byte is left behind
      // first. After 3 bits the mask is 8, so the cursor moves on by one byte.
      if (walk.mask != 1) ++walk.data;
      walk.mask = 1;
    }
    size_t width = (kind == kControlSigned16 || kind == kControlAxis16) ? 2 : 1;
    // Descriptors never run past the slot's data block.
    if (walk.data + width > end) break;
    walk.descriptor = d;
    // A control with id 0 still uses up its data below but maps to nothing. This also keeps the
    // zero words of a reserved section from matching.
    if (ControlId(d) != 0) WalkSection(walk, section, 1);
    if (kind == kControlSigned16 || kind == kControlAxis16) {
      walk.data += 2;
    } else if (kind == kControlBit) {
      // Bits fill a byte from the lowest up; after the eighth the cursor moves to the next byte.
      if (walk.mask == 128) {
        walk.mask = 1;
        ++walk.data;
      } else {
        walk.mask <<= 1;
      }
    } else if (byteKind) {
      walk.data += 1;
    }
  }
}

void InputActionSet::WalkSection(Walk& walk, const uint32_t* section, int32_t depth) {
  for (const uint32_t* p = section; !IsMarker(*p); ++p) {
    uint32_t w = *p;
    // Words with the top four bits set are includes here, so an entry's control id must stay below
    // 0xF000.
    if (w > 0xEFFFFFFFu) {
      uint32_t target = w & 0xFFFF;
      bool onPath = false;
      // Only sections still open count, so a section may be included twice side by side but not
      // inside itself.
      for (int32_t i = 0; i < depth; ++i) onPath |= walk.path[i] == target;
      if (onPath || depth >= kMaxIncludeDepth) continue;
      const uint32_t* included = FindSection(target);
      if (!included) continue;
      walk.path[depth] = target;
      WalkSection(walk, included, depth + 1);
      continue;
    }
    // The walk goes on after a match, so one control can drive several actions.
    if ((w >> 16) == ControlId(walk.descriptor)) MapControl(walk, w & 0x7FFF, (w & 0x8000) != 0);
  }
}

void InputActionSet::MapControl(Walk& walk, uint32_t action, bool invert) {
  if (action >= action_count_) return;
  uint32_t d = walk.descriptor;
  uint32_t id = ControlId(d);
  uint32_t kind = ControlKindOf(d);
  uint16_t& value = values_[walk.slot * action_count_ + action];
  uint8_t& writtenByte = written_[walk.slot * (action_count_ / 8 + 1) + action / 8];
  uint8_t writtenBit = static_cast<uint8_t>(1u << (action % 8));
  bool prefersDigital = action_flags_ && (action_flags_[action] & 1);
  // Tells whether the slot also reports this control in another form, as a button may have both a
  // bit and a pressure byte.
  auto deviceHas = [&](uint32_t wantedKind) {
    for (int32_t i = 0; i < walk.count; ++i)
      if (ControlId(walk.descriptors[i]) == id && ControlKindOf(walk.descriptors[i]) == wantedKind)
        return true;
    return false;
  };

  bool analog = true;
  uint16_t v = 0;
  const uint8_t* p = walk.data;
  switch (kind) {
    case kControlSigned16:
      // The two bytes are taken low byte first and used unchanged, without a shift to the centre.
      v = static_cast<uint16_t>(p[0] | (p[1] << 8));
      break;
    case kControlAxis16:
      // Moves the signed range up: -32768 gives 0, 0 gives 32768 and 32767 gives 65535.
      v = static_cast<uint16_t>(static_cast<int16_t>(p[0] | (p[1] << 8)) + 32768);
      break;
    case kControlUnsigned8:
      // Multiplying by 257 stretches 255 to exactly 65535.
      v = static_cast<uint16_t>(p[0] * 257);
      break;
    case kControlSigned8:
      // 0 gives 32767 and 127 gives 65534; -128 falls slightly below zero and is clamped to 0.
      v = ClampValue((static_cast<int8_t>(p[0]) / 127.0 + 1.0) * 32767.0);
      break;
    case kControlAnalogButton:
      // When a control has both forms, bit 0 of the action's flags picks the single bit, and a
      // clear bit 0 picks the pressure byte. The form passed over marks the action written but
      // leaves its value alone.
      if (prefersDigital && deviceHas(kControlBit)) {
        writtenByte |= writtenBit;
        return;
      }
      v = static_cast<uint16_t>(p[0] * 257);
      break;
    case kControlBit:
      analog = false;
      if (!prefersDigital && deviceHas(kControlAnalogButton)) break;
      // Full value is the maximum, so it is stored without a comparison. A released bit stores
      // nothing.
      if (p[0] & walk.mask) value = 65535;
      break;
    default:
      analog = false;
      break;
  }
  if (analog) {
    // Descriptor and entry inversions are applied in turn, so the two together cancel out.
    if (d & kControlInverted) v = static_cast<uint16_t>(65535 - v);
    if (invert) v = static_cast<uint16_t>(65535 - v);
    if (!(writtenByte & writtenBit)) {
      value = v;
    } else if (d & kControlCentred) {
      auto distance = [](uint16_t x) { return x > 32767 ? x - 32767 : 32767 - x; };
      // The reading farther from 32767 wins, and a tie goes to the later one. 33768 is 1001 away
      // and 27767 is 5000 away, so 27767 is kept.
      if (distance(v) >= distance(value)) value = v;
    } else if (v > value) {
      value = v;
    }
  }
  writtenByte |= writtenBit;
}

// --- Configured sets ------------------------------------------------------------------

namespace {

uint32_t Key(uint32_t scan) { return KeyboardControlId(scan); }
uint32_t MouseButton(uint32_t b) { return kMouseButton0 + b; }

// Room for the remapped joystick copy of a section.
constexpr size_t kJoystickRoomWords = 72;

struct ListBuilder {
  uint32_t words[kMaxMappingWords + 1];
  size_t n = 0;
  void Add(uint32_t w) {
    // Words beyond the limit are dropped; the array has one place more, so Finish can always write
    // the list end.
    if (n < kMaxMappingWords) words[n++] = w;
  }
  void Entry(uint32_t control, uint32_t action) { Add(MapEntry(control, action)); }
  void EndSection() { Add(kSectionEnd); }
  void Room(size_t count) {
    for (size_t i = 0; i < count; ++i) Add(0);
  }
  void Finish() { words[n] = kListEnd; }
};

// Both layouts serve the same actions and differ only in scan codes. A key may feed two actions,
// as 46 does with 10 and 18, and an action may take two keys, as 13 does.
void KeyboardLayoutSection(ListBuilder& b, bool leftHanded) {
  b.Entry(Key(2), 2);
  b.Entry(Key(3), 3);
  b.Entry(Key(leftHanded ? 11 : 12), 5);
  b.Entry(Key(leftHanded ? 49 : 46), 10);
  b.Entry(Key(57), 12);
  b.Entry(Key(211), 13);
  b.Entry(Key(leftHanded ? 21 : 19), 13);
  b.Entry(Key(leftHanded ? 35 : 33), 14);
  b.Entry(Key(leftHanded ? 10 : 1), 16);
  b.Entry(MouseButton(2), 16);
  b.Entry(Key(15), 17);
  b.Entry(Key(leftHanded ? 49 : 46), 18);
  b.Entry(Key(leftHanded ? 54 : 42), 19);
  b.Entry(Key(leftHanded ? 22 : 18), 20);
  b.Entry(Key(leftHanded ? 24 : 16), 21);
  b.Entry(Key(200), 6);
  b.Entry(Key(208), 7);
  b.Entry(Key(203), 8);
  b.Entry(Key(205), 9);
  b.Entry(Key(leftHanded ? 23 : 17), 30);
  b.Entry(Key(leftHanded ? 37 : 31), 31);
  b.Entry(Key(leftHanded ? 36 : 30), 33);
  b.Entry(Key(leftHanded ? 38 : 32), 34);
  b.EndSection();
}

// The set keeps pointers into this object's own list, flags and buffer, so the object must stay
// where it was built. The other two set types work the same way.
struct KeyboardMouseSet {
  ListBuilder list;
  uint8_t flags[35] = {};
  alignas(4) uint8_t buffer[InputActionSet::BufferSize(35)];
  InputActionSet set;
  KeyboardMouseSet() {
    // MapControl tests bit 0 only: a 1 here prefers the digital form, a 2 does not.
    for (int a = 0; a <= 22; ++a) flags[a] = 1;
    for (int a : {23, 26, 29, 32}) flags[a] = 2;
    KeyboardLayoutSection(list, false);
    KeyboardLayoutSection(list, true);
    struct Combo {
      uint32_t layout;
      bool swapped;
      uint32_t keys[2];
    };
    // Combination i becomes section i + 2, after the two layouts, and a key of 0 means no second
    // key. Combination 1 is section 3, where mouse button 0 drives action 1.
    const Combo combos[8] = {{0, false, {59, 0}}, {0, true, {59, 0}}, {1, false, {9, 59}}, {1, true, {9, 59}},
                             {0, false, {3, 0}},  {0, true, {3, 0}},  {1, false, {9, 0}},  {1, true, {9, 0}}};
    for (const Combo& c : combos) {
      list.Add(IncludeWord(c.layout));
      list.Entry(MouseButton(0), c.swapped ? 1 : 0);
      list.Entry(MouseButton(1), c.swapped ? 0 : 1);
      list.Entry(MouseButton(2), 5);
      for (uint32_t k : c.keys)
        if (k) list.Entry(Key(k), 22);
      list.EndSection();
    }
    // These zeros follow the tenth section end, which makes them section 10,
    // kKeyboardMouseJoystickSection. Adding or removing a section above would shift that number.
    list.Room(kJoystickRoomWords);
    list.Finish();
    set.Init(35, buffer, flags, list.words);
  }
};

// Used for sections 0 and 1, which differ only in the mouse button that drives action 8.
void NavigationSection(ListBuilder& b, uint32_t mouseButton) {
  const uint32_t entries[][2] = {
      {kMouseX, 17},   {kMouseY, 18},  {MouseButton(mouseButton), 8},
      {Key(200), 0},   {Key(208), 1},  {Key(203), 3},
      {Key(205), 4},   {Key(28), 7},   {Key(57), 7},
      {Key(1), 9},     {Key(14), 9},   {Key(1), 6},
      {Key(25), 6},    {Key(211), 10}, {Key(16), 13},
      {Key(18), 14},   {Key(16), 15},  {Key(18), 16},
      {kDPadUp, 0},    {kDPadDown, 1}, {kDPadLeft, 3},
      {kDPadRight, 4}, {kButtonA, 7},  {kButtonX, 10},
      {kStart, 6},     {kButtonB, 9},  {kLStickX, 5},
      {kLStickY, 2},   {kLThumb, 13},  {kRThumb, 14},
      {kLB, 15},       {kRB, 16},
  };
  for (const auto& e : entries) b.Entry(e[0], e[1]);
  b.EndSection();
}

struct NavigationSet {
  ListBuilder list;
  uint8_t flags[19] = {};
  alignas(4) uint8_t buffer[InputActionSet::BufferSize(19)];
  InputActionSet set;
  NavigationSet() {
    flags[2] = flags[5] = 2;
    for (int a = 6; a <= 15; ++a) flags[a] = 1;
    flags[18] = 0xFF;
    NavigationSection(list, 0);
    NavigationSection(list, 1);
    list.Room(kJoystickRoomWords);
    list.Finish();
    set.Init(19, buffer, flags, list.words);
  }
};

struct PadSet {
  ListBuilder list;
  uint8_t flags[25] = {};
  alignas(4) uint8_t buffer[InputActionSet::BufferSize(25)];
  InputActionSet set;
  PadSet() {
    for (int a = 0; a <= 9; ++a) flags[a] = 1;
    for (int a : {10, 13, 16, 19, 22}) flags[a] = 2;
    const uint32_t section0[][2] = {{Key(62), 0},  {Key(62), 1},  {Key(72), 11}, {Key(80), 12},
                                    {Key(75), 14}, {Key(77), 15}, {Key(73), 17}, {Key(81), 18},
                                    {kMouseX, 19}, {kMouseY, 22}};
    for (const auto& e : section0) list.Entry(e[0], e[1]);
    list.EndSection();
    // Section 1 adds the pad controls to the keys and mouse axes of section 0.
    list.Add(IncludeWord(0));
    const uint32_t section1[][2] = {{kButtonB, 0},  {kButtonY, 1},   {kLT, 6},        {kRT, 7},
                                    {kLB, 3},       {kRB, 2},        {kButtonX, 8},   {kButtonA, 9},
                                    {kLStickX, 13}, {kLStickY, 10},  {kRStickX, 19},  {kRStickY, 22},
                                    {kDPadUp, 17},  {kDPadDown, 18}, {kDPadRight, 4}, {kDPadLeft, 5}};
    for (const auto& e : section1) list.Entry(e[0], e[1]);
    list.EndSection();
    list.Room(kJoystickRoomWords);
    list.Finish();
    set.Init(25, buffer, flags, list.words);
  }
};

}  // namespace

InputActionSet& KeyboardMouseActionSet() {
  // Built on the first call and never deleted, so the reference stays valid until the program
  // ends.
  static KeyboardMouseSet* s = new KeyboardMouseSet;
  return s->set;
}

InputActionSet& NavigationActionSet() {
  static NavigationSet* s = new NavigationSet;
  return s->set;
}

InputActionSet& PadActionSet() {
  static PadSet* s = new PadSet;
  return s->set;
}
