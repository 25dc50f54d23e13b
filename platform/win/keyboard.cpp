/*
 * Holds keyboard state in memory: a word of flags per key and three accessibility records. Key
 * queries read the words that the test functions write, while the record getters and setters share
 * one size-checked copy. A reset restores the starting values of both.
 */
#include "platform/win/keyboard.h"

#include <array>

namespace platform::win {
namespace {

std::array<std::uint16_t, 256> g_keys{};

constexpr std::uint32_t kDefaultAccessFlags = kAccessAvailable | kAccessHotkeyActive | kAccessConfirmHotkey;

struct AccessibilityState {
  StickyKeysRecord sticky;
  ToggleKeysRecord toggle;
  FilterKeysRecord filter;
  AccessibilityState() {
    sticky.flags = kDefaultAccessFlags;
    toggle.flags = kDefaultAccessFlags;
    filter.flags = kDefaultAccessFlags;
    filter.wait_ms = 1000;
    filter.delay_ms = 500;
    filter.repeat_ms = 500;
  }
};
AccessibilityState g_access;

// Both records must carry their type's exact size, so a caller fills in the size before a get too;
// otherwise the target stays untouched.
template <typename Record>
bool CopyChecked(const Record& from, Record* to) {
  if (to == nullptr || from.size != sizeof(Record) || to->size != sizeof(Record)) return false;
  *to = from;
  return true;
}

}  // namespace

std::uint16_t KeyState(KeyCode key) { return g_keys[key]; }
std::uint16_t AsyncKeyState(KeyCode key) { return g_keys[key] & kKeyDown; }

bool GetStickyKeys(StickyKeysRecord* out) { return CopyChecked(g_access.sticky, out); }
bool SetStickyKeys(const StickyKeysRecord& in) { return CopyChecked(in, &g_access.sticky); }
bool GetToggleKeys(ToggleKeysRecord* out) { return CopyChecked(g_access.toggle, out); }
bool SetToggleKeys(const ToggleKeysRecord& in) { return CopyChecked(in, &g_access.toggle); }
bool GetFilterKeys(FilterKeysRecord* out) { return CopyChecked(g_access.filter, out); }
bool SetFilterKeys(const FilterKeysRecord& in) { return CopyChecked(in, &g_access.filter); }

namespace test {
void ResetKeyboard() {
  g_keys.fill(0);
  g_access = AccessibilityState();
}
void PressKey(KeyCode key) {
  // The toggle flips only as the key goes from up to down: after a reset, press, press, release,
  // press leaves it on, on, on, off.
  if ((g_keys[key] & kKeyDown) == 0) g_keys[key] ^= kKeyToggled;
  g_keys[key] |= kKeyDown;
}
void ReleaseKey(KeyCode key) { g_keys[key] &= static_cast<std::uint16_t>(~kKeyDown); }
void SetKeyToggled(KeyCode key, bool on) {
  g_keys[key] = static_cast<std::uint16_t>((g_keys[key] & ~kKeyToggled) | (on ? kKeyToggled : 0));
}
}  // namespace test

}  // namespace platform::win
