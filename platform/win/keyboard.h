// Key states and the accessibility-key settings of the keyboard.
//
// A key state is 16 bits: kKeyDown (bit 15) while the key is held and
// kKeyToggled (bit 0) for a lock key that is on; each press of a key flips
// its toggled bit. Headless, keys move only through the test controls.
//
// The sticky-, toggle- and filter-key records are the system's settings, held
// by the stand-in; Get and Set refuse a record whose size field is not the
// record's size. Main thread only.
#ifndef ZANVIL_PLATFORM_WIN_KEYBOARD_H_
#define ZANVIL_PLATFORM_WIN_KEYBOARD_H_

#include <cstdint>

namespace platform::win {

using KeyCode = std::uint8_t;
constexpr KeyCode kKeyShift = 0x10;
constexpr KeyCode kKeyAlt = 0x12;
constexpr KeyCode kKeyCapsLock = 0x14;
constexpr KeyCode kKeyLeft = 0x25;
constexpr KeyCode kKeyRight = 0x27;
constexpr KeyCode kKeyNumLock = 0x90;

constexpr std::uint16_t kKeyDown = 0x8000;
constexpr std::uint16_t kKeyToggled = 0x0001;

// Down and toggled bits of the key.
std::uint16_t KeyState(KeyCode key);
// The down bit of the key as it is at this instant.
std::uint16_t AsyncKeyState(KeyCode key);

// Flags of the three accessibility records.
enum : std::uint32_t {
  kAccessFeatureOn = 0x1,
  kAccessAvailable = 0x2,
  kAccessHotkeyActive = 0x4,  // the short-cut switches the feature on
  kAccessConfirmHotkey = 0x8,
};

struct StickyKeysRecord {
  std::uint32_t size = sizeof(StickyKeysRecord);
  std::uint32_t flags = 0;
};
struct ToggleKeysRecord {
  std::uint32_t size = sizeof(ToggleKeysRecord);
  std::uint32_t flags = 0;
};
struct FilterKeysRecord {
  std::uint32_t size = sizeof(FilterKeysRecord);
  std::uint32_t flags = 0;
  std::uint32_t wait_ms = 0;
  std::uint32_t delay_ms = 0;
  std::uint32_t repeat_ms = 0;
  std::uint32_t bounce_ms = 0;
};
static_assert(sizeof(StickyKeysRecord) == 8 && sizeof(ToggleKeysRecord) == 8 &&
              sizeof(FilterKeysRecord) == 24);

bool GetStickyKeys(StickyKeysRecord* out);
bool SetStickyKeys(const StickyKeysRecord& in);
bool GetToggleKeys(ToggleKeysRecord* out);
bool SetToggleKeys(const ToggleKeysRecord& in);
bool GetFilterKeys(FilterKeysRecord* out);
bool SetFilterKeys(const FilterKeysRecord& in);

namespace test {
// Every key up and off; the accessibility records back to their defaults
// (available, short-cut active and confirmed, feature off).
void ResetKeyboard();
void PressKey(KeyCode key);    // down, toggled bit flips
void ReleaseKey(KeyCode key);  // up
void SetKeyToggled(KeyCode key, bool on);
}  // namespace test

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_KEYBOARD_H_
