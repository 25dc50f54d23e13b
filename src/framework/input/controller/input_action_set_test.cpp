/*
 * Checks the action sets on two levels. Most tests use a private device table filled by hand, so
 * the data bytes, descriptors and mapping words are all known; the last one drives the ready-made
 * sets through platform key presses and the shared table. The usual order is to write input, call
 * Update and read the values and written bits back.
 */
#include "framework/input/controller/input_action_set.h"

#include <cstring>
#include <vector>

#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_testutil.h"

namespace {

// A slot table with keyboard and mouse in slot 0 and an XInput-shaped pad
// block, filled by the test.
struct Rig {
  InputDeviceTable table;
  std::vector<uint32_t> list;
  std::vector<uint8_t> flags;
  std::vector<uint8_t> buffer;
  InputActionSet set;

  // Appends the list end, so tests give only the words before it. The buffer starts as 0xAA to
  // show that Init clears it, and devices is redirected after Init because Init points it at the
  // shared table.
  Rig(std::vector<uint32_t> words, uint16_t actions = 8, uint8_t actionFlags = 0) : list(std::move(words)) {
    list.push_back(kListEnd);
    flags.assign(actions, actionFlags);
    buffer.assign(InputActionSet::BufferSize(actions), 0xAA);
    set.Init(actions, buffer.data(), flags.data(), list.data());
    set.devices = &table;
    // Update skips a slot whose flags are 0.
    table.slot_flags[0] = 7;
    std::memcpy(table.descriptors[0], KeyboardDescriptors(), 238 * 4);
    std::memcpy(table.descriptors[0] + 238, MouseDescriptors(), 12 * 4);
    std::memcpy(table.descriptors[0] + 250, XInputDescriptors(), 22 * 4);
    // 238 keyboard, 12 mouse and 22 pad descriptors, in the same order as their data.
    table.descriptor_count[0] = 272;
  }
  void Key(uint32_t scan, bool down) {
    // Scan codes start at 1, so code 30 is bit 5 of byte 3.
    uint8_t& b = table.data[0][(scan - 1) / 8];
    uint8_t bit = static_cast<uint8_t>(1u << ((scan - 1) % 8));
    b = down ? (b | bit) : (b & ~bit);
  }
  void MouseX(int16_t v) { std::memcpy(&table.data[0][32], &v, 2); }
  // The pad block starts at byte 40, and the stick's X axis 4 bytes into it.
  void LeftStickX(int16_t v) { std::memcpy(&table.data[0][40 + 4], &v, 2); }
  void LeftStickY(int16_t v) { std::memcpy(&table.data[0][40 + 6], &v, 2); }
};

uint32_t K(uint32_t scan) { return KeyboardControlId(scan); }

TEST(InputActionSetTest, InitClearsTheWholeBuffer) {
  Rig rig({MapEntry(K(30), 0)});
  for (uint8_t b : rig.buffer) EXPECT_EQ(b, 0);
}

TEST(InputActionSetTest, BitsGiveFullValueAndIgnoreInversion) {
  Rig rig({MapEntry(K(30), 0, true), MapEntry(K(31), 1), kSectionEnd});
  rig.Key(30, true);
  rig.set.Update();
  EXPECT_EQ(rig.set.Value(0, 0), 65535);
  EXPECT_TRUE(rig.set.Written(0, 0));
  EXPECT_EQ(rig.set.Value(0, 1), 0);  // mapped but up: written with 0
  EXPECT_TRUE(rig.set.Written(0, 1));
  EXPECT_FALSE(rig.set.Written(0, 2));  // nothing maps to it
  EXPECT_FALSE(rig.set.Written(1, 0));  // slot 1 has no flags
}

TEST(InputActionSetTest, CentredActionKeepsTheLargerDeflection) {
  struct Case {
    int16_t stick;
    bool key;
    uint16_t expected;
  };
  // The keyboard descriptors come first in the slot, so the key has stored 65535 before the stick
  // is read. A stick at -30000 reads 2768, only 29999 from the centre against the key's 32768, and
  // cannot replace it.
  const Case cases[] = {
      {0, true, 65535},       // a pressed key beats a stick at rest
      {-30000, true, 65535},  // the key replaces any earlier value
  };
  for (const Case& c : cases) {
    Rig rig({MapEntry(kLStickX, 0), MapEntry(K(30), 0)});
    rig.LeftStickX(c.stick);
    rig.Key(30, c.key);
    rig.set.Update();
    EXPECT_EQ(rig.set.Value(0, 0), c.expected) << c.stick;
  }
  // Two analog controls: the one farther from the centre wins.
  Rig rig({MapEntry(kLStickX, 0), MapEntry(kLStickY, 0)});
  // Reads as 33768, which is 1001 from the centre, against 5000 for the other axis.
  rig.LeftStickX(1000);
  rig.LeftStickY(5000);  // inverted descriptor: 32767 - 5000
  rig.set.Update();
  EXPECT_EQ(rig.set.Value(0, 0), 65535 - (5000 + 32768));
}

TEST(InputActionSetTest, MouseDataFollowsTheKeyboardPaddingDescriptor) {
  Rig rig({MapEntry(kMouseX, 3), MapEntry(kMouseX, 4, true)});
  rig.MouseX(100);
  rig.set.Update();
  // 100 + 32768; the inverted entry below gives 32667.
  EXPECT_EQ(rig.set.Value(0, 3), 32868);
  EXPECT_EQ(rig.set.Value(0, 4), 65535 - 32868);
}

TEST(InputActionSetTest, SectionsIncludesAndBadSelectors) {
  // The last section has no section end and is closed by the list end.
  Rig rig({MapEntry(K(30), 0), kSectionEnd,                                  // 0
           IncludeWord(0), MapEntry(K(31), 1), kSectionEnd,                  // 1
           IncludeWord(1), MapEntry(K(32), 2), kSectionEnd,                  // 2: nested include
           IncludeWord(4), MapEntry(K(33), 3), kSectionEnd,                  // 3: cycle 3 -> 4 -> 3
           IncludeWord(3), IncludeWord(4), MapEntry(K(34), 4), kSectionEnd,  // 4
           IncludeWord(9)});                                                 // 5: include past the end
  // With every mapped key held, the active actions show which sections were reached.
  for (uint32_t k : {30, 31, 32, 33, 34}) rig.Key(k, true);
  auto activeFor = [&](uint8_t selector) {
    rig.set.SetSelector(0, selector);
    rig.set.Update();
    std::vector<int> on;
    for (int a = 0; a < 8; ++a)
      if (rig.set.Value(0, a)) on.push_back(a);
    return on;
  };
  EXPECT_EQ(activeFor(0), (std::vector<int>{0}));
  EXPECT_EQ(activeFor(2), (std::vector<int>{0, 1, 2}));
  // Section 3 opens section 4, where the includes of 3 and of 4 itself are skipped, so the walk
  // ends after both entries.
  EXPECT_EQ(activeFor(3), (std::vector<int>{3, 4}));
  EXPECT_EQ(activeFor(5), (std::vector<int>{}));
  EXPECT_EQ(activeFor(200), (std::vector<int>{}));  // no such section
  EXPECT_EQ(rig.set.Selector(0), 200);              // selectors survive updates
}

TEST(InputActionSetTest, OverlongListStopsAtInit) {
  // One word over the limit, before the list end that Rig adds.
  std::vector<uint32_t> words(513, MapEntry(K(30), 0));
  EXPECT_DEATH(Rig rig(words), "longer than 512");
}

using controller_testing::ControllerTest;

TEST_F(ControllerTest, ConfiguredSetsHoldTheirLayouts) {
  struct Case {
    InputActionSet* set;
    uint8_t section;
    uint32_t scan;  // 0: mouse button `button`
    int32_t button;
    int32_t action;
  };
  // In the keyboard set, sections 2 to 9 are the eight combinations, so section 9 is the
  // left-handed layout with swapped buttons.
  const Case cases[] = {
      {&KeyboardMouseActionSet(), 0, 17, 0, 30},  // W
      {&KeyboardMouseActionSet(), 1, 23, 0, 30},  // I, left-handed
      {&KeyboardMouseActionSet(), 1, 54, 0, 19},  // right Shift
      {&KeyboardMouseActionSet(), 3, 0, 0, 1},    // swapped buttons
      {&KeyboardMouseActionSet(), 4, 9, 0, 22},   // key 8 on the left-handed sections
      {&KeyboardMouseActionSet(), 9, 0, 1, 0},
      {&NavigationActionSet(), 0, 0, 0, 8},
      {&NavigationActionSet(), 1, 0, 1, 8},
      {&NavigationActionSet(), 1, 28, 0, 7},  // Enter
      {&PadActionSet(), 1, 62, 0, 1},         // F4 through the include of section 0
  };
  ASSERT_TRUE(InitControllerDevices());
  for (const Case& c : cases) {
    // The cases share one set of devices, so whatever the last case pressed must be let go first.
    platform::input::ReleaseAllKeys();
    for (int b = 0; b < 8; ++b) platform::input::SetMouseButton(b, false);
    if (c.scan) {
      platform::input::PressKey(c.scan);
    } else {
      platform::input::SetMouseButton(c.button, true);
    }
    ReadControllerDevices();
    // The set reads the shared table, so the table has to be refreshed before the set's own
    // Update.
    InputDeviceTable::Get().Update();
    c.set->SetSelector(0, c.section);
    c.set->Update();
    EXPECT_EQ(c.set->Value(0, c.action), 65535) << "section " << int(c.section) << " scan " << c.scan;
  }
}

}  // namespace
