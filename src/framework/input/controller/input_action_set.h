// Input action sets: each turns the controls of the four controller slots
// into a fixed number of 16-bit actions per slot through a mapping list of
// control-to-action entries. The list is divided into sections and every
// slot selects one, so a set can hold several layouts and switch between
// them without rebuilding anything.
//
// Mapping-list words: 0xF0F0F0F0 ends a section (sections are numbered from
// 0), 0xFFFFFFFF ends the list (at most 512 words before it), 0xF000000N
// includes section N at that point, and any other word is an entry: control
// id in bits 16-31, invert in bit 15, action in bits 0-14.
//
// State buffer of a set with n actions and 4 slots: values (4 x n uint16;
// 0 inactive, 65535 full, 32767 a centred rest), then the written bits
// (4 blocks of n / 8 + 1 bytes), then one section selector byte per slot.
//
// Threading: main thread only; no allocation. Bad input: a list longer than
// 512 words stops the program at initialisation; a selector past the last
// section selects nothing; an include that would re-enter a section already
// on the include path is skipped, so cyclic lists terminate.
#ifndef ZANVIL_FRAMEWORK_INPUT_CONTROLLER_INPUT_ACTION_SET_H_
#define ZANVIL_FRAMEWORK_INPUT_CONTROLLER_INPUT_ACTION_SET_H_

#include <cstddef>
#include <cstdint>

class InputDeviceTable;

constexpr uint32_t kSectionEnd = 0xF0F0F0F0u;
constexpr uint32_t kListEnd = 0xFFFFFFFFu;
constexpr uint32_t kMaxMappingWords = 512;
constexpr uint32_t IncludeWord(uint32_t section) { return 0xF0000000u | section; }
constexpr uint32_t MapEntry(uint32_t control, uint32_t action, bool invert = false) {
  return (control << 16) | (invert ? 0x8000u : 0u) | (action & 0x7FFF);
}

class InputActionSet {
 public:
  static constexpr uint8_t kSlots = 4;
  static constexpr size_t BufferSize(uint16_t actions) { return kSlots * (actions / 8 + 2u * actions + 2u); }

  // Fills the record and clears the buffer (BufferSize(actionCount) bytes,
  // 2-byte aligned).
  void Init(uint16_t actionCount, uint8_t* buffer, const uint8_t* actionFlags, uint32_t* mappingList);
  // One refresh of every slot; the selectors stay.
  void Update();

  uint16_t Value(int32_t slot, int32_t action) const { return values_[slot * action_count_ + action]; }
  bool Written(int32_t slot, int32_t action) const;
  uint8_t Selector(int32_t slot) const { return selectors_[slot]; }
  void SetSelector(int32_t slot, uint8_t section) { selectors_[slot] = section; }
  uint16_t ActionCount() const { return action_count_; }
  uint32_t* MappingList() { return mapping_list_; }
  // First word of a section, or null when the list has fewer sections.
  const uint32_t* FindSection(uint32_t section) const;
  // Words from the start of `section` to the list end; 0 when it is missing.
  size_t RoomToListEnd(uint32_t section) const;

  InputDeviceTable* devices = nullptr;

 private:
  struct Walk;
  void ApplySlot(int32_t slot, const uint32_t* descriptors, int32_t count, const uint8_t* data);
  void WalkSection(Walk& walk, const uint32_t* section, int32_t depth);
  void MapControl(Walk& walk, uint32_t action, bool invert);

  const uint8_t* action_flags_ = nullptr;
  uint32_t* mapping_list_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint16_t* values_ = nullptr;
  uint8_t* written_ = nullptr;
  uint8_t* selectors_ = nullptr;
  uint8_t slot_count_ = kSlots;
  uint16_t action_count_ = 0;
};

// The configured sets, initialised on first use.
InputActionSet& KeyboardMouseActionSet();  // 35 actions
InputActionSet& NavigationActionSet();     // 19 actions
InputActionSet& PadActionSet();            // 25 actions

// Sections that hold the remapped joystick copies made by the controller map
// loader: the keyboard-and-mouse set's section 1 is copied into section 10,
// the navigation set's section 0 into section 2, the pad set's section 1
// into section 2. Each is the last section of its list with room to spare.
constexpr uint32_t kKeyboardMouseJoystickSection = 10;
constexpr uint32_t kNavigationJoystickSection = 2;
constexpr uint32_t kPadSetJoystickSection = 2;

#endif  // ZANVIL_FRAMEWORK_INPUT_CONTROLLER_INPUT_ACTION_SET_H_
