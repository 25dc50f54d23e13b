/*
 * Turns device and action-set state into per-pad records once per update, and keeps the section
 * selectors in step with the kind of pad in slot 0. UpdateControllers drives the path: device
 * table, rumble timers, action sets, mode, records. Sections are chosen after the sets have been
 * refreshed, so a new choice reaches the records one update later. gState carries what must
 * survive between updates, including the old records from which the change bits are computed.
 * InitControllers comes before the first update.
 */
#include "framework/input/controller/controller_update.h"

#include <cmath>
#include <cstring>

#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_map.h"
#include "framework/input/controller/input_action_set.h"

namespace pi = platform::input;

namespace {

// slot0XInput and slot0DirectInput hold what RefreshControllers last saw in slot 0;
// UpdateControllerMode compares them with the live flags to notice a change.
struct UpdateState {
  bool leftHanded = false;
  int32_t mode = 0;
  bool slot0XInput = false;
  bool slot0DirectInput = false;
  bool firstCall = true;
  float rumbleTimers[4] = {};
  bool rumbleActive[4] = {};
  GamePadState gamePads[4];
  NavigationPadState navigation[4];
  PadSetState padSets[4];
} gState;

constexpr float kDeadZone = 0.29f;
// 1 / (1 - 0.29), which stretches the travel beyond the dead zone to 0..1. It must change together
// with kDeadZone.
constexpr float kDeadZoneScale = 1.4084507f;
constexpr float kInv32767 = 1.0f / 32767.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;

// Flattens small movements and keeps the ends: 0 gives 0, 0.5 gives 0.5 / 3 = 0.167, 1 gives 1.
// The divisor is 0 only at t = 1.25, where t itself is returned.
float Curve(float t) {
  float d = 5.0f - 4.0f * t;
  return d == 0.0f ? t : t / d;
}

// Returns only the two bits of button k, for the caller to OR together; `previous` must be the
// complete old word. For k = 12 (bits 24 and 25) a new press gives 3 in that pair, holding 1,
// release 2, rest 0.
uint32_t Pair(uint32_t previous, int32_t k, bool down) {
  bool wasDown = (previous >> (2 * k)) & 1;
  return (down ? 1u << (2 * k) : 0u) | (down != wasDown ? 1u << (2 * k + 1) : 0u);
}

bool SwapFlag() { return GetControllerHost().mouse_buttons_swapped(); }

// A joystick in slot 0 whose map is loaded navigates through the remapped
// copy of the navigation controls.
uint8_t NavigationSlot0Section() {
  const InputDeviceTable& t = InputDeviceTable::Get();
  // The GUID test matters when the joystick's map did not load: the remapped section would not
  // belong to it, so the choice falls back to sections 0 and 1.
  if (gState.slot0DirectInput && (t.slot_flags[0] & 8) && CompareGuid(t.product_guid[0], LastLoadedMapGuid()))
    return static_cast<uint8_t>(kNavigationJoystickSection);
  return SwapFlag() ? 1 : 0;
}

void UpdateRumbleTimers() {
  InputDeviceTable& t = InputDeviceTable::Get();
  // A pause clears the remaining time instead of holding it, so no countdown continues when the
  // game resumes.
  if (GetControllerHost().is_game_paused()) {
    StopRumble();
    return;
  }
  float step = GetControllerHost().update_step_seconds();
  for (int32_t s = 0; s < 4; ++s) {
    if (!(gState.rumbleTimers[s] > 0)) continue;
    gState.rumbleTimers[s] -= step;
    if (gState.rumbleTimers[s] < 0) gState.rumbleTimers[s] = 0;
    if (!(gState.rumbleTimers[s] > 0) && gState.rumbleActive[s] && t.rumble_sent) t.rumble_level[s] = 0;
  }
}

void UpdateControllerMode() {
  if (gState.firstCall) {
    gState.firstCall = false;
    // Must come first: it records the kind of pad in slot 0 and may load its map, and the section
    // choices below depend on both.
    RefreshControllers();
    SetKeyboardMouseSection(0, static_cast<uint8_t>(GetKeyboardMouseSection()));
    for (int32_t s = 1; s < 4; ++s) SetKeyboardMouseSection(s, 1);
    SetNavigationSection(NavigationSlot0Section());
    for (int32_t s = 0; s < 4; ++s) PadActionSet().SetSelector(s, 1);
    SetKeyboardHintMode(0);
  }
  int32_t flags = InputDeviceTable::Get().slot_flags[0];
  // True when a pad of either kind appeared in slot 0 or left it. RefreshControllers stores the
  // new flags, so one change is handled once, and the mode returns to 0.
  if (((flags & 4) != 0) != gState.slot0XInput || ((flags & 8) != 0) != gState.slot0DirectInput) {
    RefreshControllers();
    SetKeyboardHintMode(0);
  }
}

void UpdateGamePadState(int32_t pad) {
  const InputActionSet& set = KeyboardMouseActionSet();
  GamePadState& g = gState.gamePads[pad];
  // Built in locals because Pair needs the old words until the last button is done. Sixteen pairs
  // fill 32 bits, so actions 16-22 go to the second word as pairs 0-6.
  uint32_t buttons = 0, buttons2 = 0;
  for (int32_t a = 0; a < 16; ++a) buttons |= Pair(g.buttons, a, set.Value(pad, a) != 0);
  for (int32_t a = 16; a < 23; ++a) buttons2 |= Pair(g.buttons2, a - 16, set.Value(pad, a) != 0);
  g.buttons = buttons;
  g.buttons2 = buttons2;
  g.stick1[0] = AxisValue(set, pad, 23, 25, 24);
  g.stick1[1] = AxisValue(set, pad, 26, 28, 27);
  ApplyStickDeadZone(g.stick1[0], g.stick1[1]);
  g.stick2[0] = AxisValue(set, pad, 29, 31, 30);
  g.stick2[1] = AxisValue(set, pad, 32, 34, 33);
  ApplyStickDeadZone(g.stick2[0], g.stick2[1]);
}

void UpdateNavigationPadState(int32_t pad) {
  const InputActionSet& set = NavigationActionSet();
  NavigationPadState& n = gState.navigation[pad];
  float x = AxisValue(set, pad, 5, 4, 3);
  float y = AxisValue(set, pad, 2, 1, 0);
  auto writtenOn = [&](int32_t a) { return set.Written(pad, a) && set.Value(pad, a) != 0; };
  bool up = y < -0.3f || writtenOn(0);
  bool down = y > 0.3f || writtenOn(1);
  bool left = x < -0.3f || writtenOn(3);
  bool right = x > 0.3f || writtenOn(4);
  // Two directions at once cancel each other: holding Up and then adding Left reports up as
  // released and left as not pressed.
  if (up + down + left + right > 1) up = down = left = right = false;
  // The digital directions repeat the test on the actions alone, so a deflected stick axis does
  // not count here.
  bool dLeft = set.Value(pad, 3) != 0, dRight = set.Value(pad, 4) != 0;
  bool dUp = set.Value(pad, 0) != 0, dDown = set.Value(pad, 1) != 0;
  if (dLeft + dRight + dUp + dDown > 1) dLeft = dRight = dUp = dDown = false;
  auto on = [&](int32_t a) { return set.Value(pad, a) != 0; };

  // The position in the array is the button number k, so reordering it changes the record's
  // layout. Digital down no longer fits in 16 pairs and opens the second word.
  const bool word1[16] = {up,     down,  left,   right,  on(7),  on(8), on(9),  on(13),
                          on(14), on(6), on(10), on(11), on(12), dLeft, dRight, dUp};
  const bool word2[4] = {dDown, on(7), on(15), on(16)};
  uint32_t buttons = 0, buttons2 = 0;
  for (int32_t k = 0; k < 16; ++k) buttons |= Pair(n.buttons, k, word1[k]);
  for (int32_t k = 0; k < 4; ++k) buttons2 |= Pair(n.buttons2, k, word2[k]);
  n.buttons = buttons;
  n.buttons2 = buttons2;
  // 32767 is the rest position. Without the Written test, an action left at 0 would read as (0 -
  // 32767) / 32767 = -1.
  n.pointer_x = set.Written(pad, 17) ? (set.Value(pad, 17) - 32767) * kInv32767 : 0.0f;
  n.pointer_y = set.Written(pad, 18) ? (set.Value(pad, 18) - 32767) * kInv32767 : 0.0f;
}

void UpdatePadSetState() {
  const InputActionSet& set = PadActionSet();
  for (int32_t pad = 0; pad < 4; ++pad) {
    PadSetState& p = gState.padSets[pad];
    uint32_t buttons = 0;
    for (int32_t a = 0; a < 10; ++a) buttons |= Pair(p.buttons, a, set.Value(pad, a) != 0);
    // Actions 10-15 feed the axes below, so buttons 17 and 18 are packed down into pairs 10 and
    // 11.
    buttons |= Pair(p.buttons, 10, set.Value(pad, 17) != 0);
    buttons |= Pair(p.buttons, 11, set.Value(pad, 18) != 0);
    p.buttons = buttons;
    p.a = AxisValue(set, pad, 10, 12, 11);
    p.b = AxisValue(set, pad, 13, 15, 14);
    p.c = AxisValue(set, pad, 19, 21, 20);
    p.d = AxisValue(set, pad, 22, 24, 23);
    ApplyStickDeadZone(p.b, p.a);
    ApplyStickDeadZone(p.c, p.d);
  }
}

const char kClearSmokeKey[] = "GUI_GAMEPLAY_POTION_HINT_CLEARSMOKE01";
const char kClearSmokeKeyboardKey[] = "GUI_GAMEPLAY_POTION_HINT_CLEARSMOKE01_KB";

}  // namespace

// These accessors wrap the number with & 3, so 4 reads pad 0 and 5 reads pad 1.
GamePadState& GetGamePadState(int32_t pad) { return gState.gamePads[pad & 3]; }
NavigationPadState& GetNavigationPadState(int32_t pad) { return gState.navigation[pad & 3]; }
PadSetState& GetPadSetState(int32_t pad) { return gState.padSets[pad & 3]; }

void InitControllers() {
  InitControllerDevices();
  for (int32_t s = 0; s < 4; ++s) {
    gState.rumbleTimers[s] = 0;
    gState.rumbleActive[s] = false;
  }
  ClearControllerMapMemory();
  // The hook is optional; a host without one leaves it empty.
  if (GetControllerHost().install_key_remap_hook)
    GetControllerHost().install_key_remap_hook(FilterHintTextKey);
  // The configured sets exist before the first update reads them.
  KeyboardMouseActionSet();
  NavigationActionSet();
  PadActionSet();
}

void UpdateControllers() {
  InputDeviceTable::Get().Update();
  UpdateRumbleTimers();
  KeyboardMouseActionSet().Update();
  NavigationActionSet().Update();
  PadActionSet().Update();
  // Runs after the sets were updated, so the very first update still reads section 0 and the
  // sections set here count from the next one.
  UpdateControllerMode();
  for (int32_t pad = 0; pad < 4; ++pad) {
    UpdateGamePadState(pad);
    UpdateNavigationPadState(pad);
  }
  UpdatePadSetState();
  // Has to follow the record building, so that this update has already counted the short presses
  // being dropped.
  ForgetQuickPresses();
  // A scripted run's events for the next device read; the update after it
  // sees them.
  pi::PlayScript();
}

// Merges a centred axis with two one-way controls and returns the value of larger size. A full
// negative key with the axis at rest gives hi = 0, lo = -1, so -1. On a tie, as with both keys
// held, the negative side wins.
float AxisValue(const InputActionSet& set, int32_t slot, int32_t axis, int32_t positive, int32_t negative) {
  float u = set.Written(slot, axis) ? (set.Value(slot, axis) - 32767) * kInv32767 : 0.0f;
  float p = set.Written(slot, positive) ? set.Value(slot, positive) * kInv65535 : 0.0f;
  float n = set.Written(slot, negative) ? set.Value(slot, negative) * kInv65535 : 0.0f;
  float hi = p > u ? p : u;
  float lo = -n < u ? -n : u;
  return hi > -lo ? hi : lo;
}

void ApplyStickDeadZone(float& x, float& y) {
  float ax = std::fabs(x), ay = std::fabs(y);
  if (ax < kDeadZone && ay < kDeadZone) {
    x = y = 0;
  } else if (ax < kDeadZone) {
    x = 0;
    // For y = -0.645: (0.645 - 0.29) * 1.4084507 = 0.5, the curve gives 0.1667, and the sign is
    // put back.
    float c = Curve((ay - kDeadZone) * kDeadZoneScale);
    y = y > 0 ? c : -c;
  } else if (ay < kDeadZone) {
    y = 0;
    float c = Curve((ax - kDeadZone) * kDeadZoneScale);
    x = x > 0 ? c : -c;
  } else {
    // Both axes are outside the band, so the curve works on the length and keeps the direction.
    // (-1, -1) gives dx = dy = -0.71 and len = 1.004; m is capped at 1, and each axis becomes
    // -0.7071.
    auto offset = [](float v) { return v < -kDeadZone ? -kDeadZone : (v > kDeadZone ? kDeadZone : 0.0f); };
    float dx = x - offset(x), dy = y - offset(y);
    float len = std::sqrt(dx * dx + dy * dy);
    float m = len * kDeadZoneScale;
    if (m > 1) m = 1;
    float c = Curve(m);
    x = c * dx / len;
    y = c * dy / len;
  }
}

void RefreshControllers() {
  AssignDirectInputPads();
  InputDeviceTable& t = InputDeviceTable::Get();
  // Rebuilds the slot flags after the assignment; the lines below would otherwise read the old
  // ones.
  t.Update();
  gState.slot0XInput = (t.slot_flags[0] & 4) != 0;
  gState.slot0DirectInput = (t.slot_flags[0] & 8) != 0;
  // Skips the load when this product's map is already in place.
  if (gState.slot0DirectInput && !CompareGuid(t.product_guid[0], LastLoadedMapGuid()))
    LoadControllerMap(t.product_guid[0]);
}

bool SetPCControllerMode(uint8_t leftHanded) {
  gState.leftHanded = leftHanded != 0;
  SetKeyboardMouseSection(0, static_cast<uint8_t>(GetKeyboardMouseSection()));
  SetNavigationSection(NavigationSlot0Section());
  return SwapFlag();
}

void SetKeyboardHintMode(int32_t mode) {
  gState.mode = mode;
  // Mode 1 picks a pad section by the kind of pad in slot 0. With neither kind present it falls
  // through to the keyboard sections, although the stored mode stays 1.
  if (mode == 1) {
    if (gState.slot0XInput) {
      SetKeyboardMouseSection(0, 1);
      return;
    }
    if (gState.slot0DirectInput) {
      const InputDeviceTable& t = InputDeviceTable::Get();
      bool loaded = CompareGuid(t.product_guid[0], LastLoadedMapGuid());
      // A joystick without its loaded map uses section 2, the right-handed layout without button
      // swap.
      SetKeyboardMouseSection(0, static_cast<uint8_t>(loaded ? kKeyboardMouseJoystickSection : 2));
      return;
    }
  } else if (mode != 0) {
    return;
  }
  SetKeyboardMouseSection(0, static_cast<uint8_t>(GetKeyboardMouseSection()));
  SetNavigationSection(NavigationSlot0Section());
}

int32_t ControllerMode() { return gState.mode; }
uint8_t LeftHandedKeyboard() { return gState.leftHanded ? 1 : 0; }

// Right-handed gives 2 or 3, left-handed 4 or 5, the second of each when the buttons are swapped.
// The wrapper adds 4, so left-handed and swapped there is 9.
int32_t GetKeyboardMouseSection() {
  int32_t base = GetControllerHost().is_running_under_mac_wrapper() ? 4 : 0;
  bool swap = SwapFlag();
  if (gState.leftHanded) return base + (swap ? 5 : 4);
  return base + (swap ? 3 : 2);
}

void SetKeyboardMouseSection(int32_t slot, uint8_t section) {
  KeyboardMouseActionSet().SetSelector(slot & 3, section);
}
void SetNavigationSection(uint8_t section) { NavigationActionSet().SetSelector(0, section); }

bool IsPadControlHeld(int32_t pad) {
  if (pad > 3 || pad < 0) pad = 0;
  const NavigationPadState& n = gState.navigation[pad];
  // Only the value 3, down and changed, counts, so a button held since an earlier update does not.
  // Pair 12, which carries action 12, is left out.
  for (int32_t k = 0; k < 16; ++k) {
    if (k == 12) continue;
    if (((n.buttons >> (2 * k)) & 3) == 3) return true;
  }
  for (int32_t k = 0; k < 4; ++k)
    if (((n.buttons2 >> (2 * k)) & 3) == 3) return true;
  return false;
}

void StopRumble() {
  for (float& t : gState.rumbleTimers) t = 0;
  InputDeviceTable& table = InputDeviceTable::Get();
  if (table.rumble_sent) table.rumble_level[0] = 0;
}

void StartRumble(int32_t slot, float level, float seconds) {
  slot &= 3;
  InputDeviceTable::Get().rumble_level[slot] = level < 0 ? 0 : (level > 1 ? 1 : level);
  // Replaces the time left from an earlier call; the two are not added.
  gState.rumbleTimers[slot] = seconds;
  gState.rumbleActive[slot] = true;
}

// Returns either the caller's own pointer, null included, or a constant string, so there is
// nothing to free.
const char* FilterHintTextKey(const char* key) {
  if (gState.mode == 0 && key && std::strcmp(key, kClearSmokeKey) == 0) return kClearSmokeKeyboardKey;
  return key;
}

void ResetControllerUpdateForTesting() {
  // Sets firstCall again, so the next update repeats the first-time set-up.
  gState = UpdateState{};
  for (InputActionSet* set : {&KeyboardMouseActionSet(), &NavigationActionSet(), &PadActionSet()})
    for (int32_t s = 0; s < 4; ++s) set->SetSelector(s, 0);
}

namespace {
int32_t g_primaryPad = 0;
// A separate flag, because 0 is a valid pad number.
bool g_primaryPadSet = false;
}  // namespace

void SetPrimaryPad(int32_t pad) {
  // Keeps the low byte and does not wrap to 0-3, so the caller must pass a valid pad.
  g_primaryPad = pad & 0xFF;
  g_primaryPadSet = true;
}

void ClearPrimaryPad() { g_primaryPadSet = false; }

// A null `pad` just asks whether one is set. On false, *pad is left unchanged.
bool GetPrimaryPad(int32_t* pad) {
  if (!g_primaryPadSet) return false;
  if (pad != nullptr) *pad = g_primaryPad;
  return true;
}
