#include "platform/input/desk_input.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/input/input.h"
#include "platform/win/desk.h"

namespace platform::input {
namespace {

struct DeskKey {
  SDL_Scancode desk;
  uint32_t scan;
};

// The keyboard's set-1 scan codes (extended keys with bit 7 set), as the
// keyboard device's 256-byte state numbers them.
constexpr DeskKey kDeskKeys[] = {
    {SDL_SCANCODE_A, 0x1E},         {SDL_SCANCODE_B, 0x30},           {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_D, 0x20},         {SDL_SCANCODE_E, 0x12},           {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},         {SDL_SCANCODE_H, 0x23},           {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_J, 0x24},         {SDL_SCANCODE_K, 0x25},           {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32},         {SDL_SCANCODE_N, 0x31},           {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},         {SDL_SCANCODE_Q, 0x10},           {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_S, 0x1F},         {SDL_SCANCODE_T, 0x14},           {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_V, 0x2F},         {SDL_SCANCODE_W, 0x11},           {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15},         {SDL_SCANCODE_Z, 0x2C},           {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},         {SDL_SCANCODE_3, 0x04},           {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},         {SDL_SCANCODE_6, 0x07},           {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},         {SDL_SCANCODE_9, 0x0A},           {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_RETURN, 0x1C},    {SDL_SCANCODE_ESCAPE, 0x01},      {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},       {SDL_SCANCODE_SPACE, 0x39},       {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},    {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_SEMICOLON, 0x27},   {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},     {SDL_SCANCODE_COMMA, 0x33},       {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},     {SDL_SCANCODE_CAPSLOCK, 0x3A},    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},        {SDL_SCANCODE_F3, 0x3D},          {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},        {SDL_SCANCODE_F6, 0x40},          {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},        {SDL_SCANCODE_F9, 0x43},          {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_F11, 0x57},       {SDL_SCANCODE_F12, 0x58},         {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_PAUSE, 0xC5},     {SDL_SCANCODE_INSERT, 0xD2},      {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_PAGEUP, 0xC9},    {SDL_SCANCODE_DELETE, 0xD3},      {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},  {SDL_SCANCODE_RIGHT, 0xCD},       {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_DOWN, 0xD0},      {SDL_SCANCODE_UP, 0xC8},          {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_PLUS, 0x4E},   {SDL_SCANCODE_KP_ENTER, 0x9C},    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},      {SDL_SCANCODE_KP_3, 0x51},        {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},      {SDL_SCANCODE_KP_6, 0x4D},        {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},      {SDL_SCANCODE_KP_9, 0x49},        {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_LCTRL, 0x1D},       {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_LALT, 0x38},      {SDL_SCANCODE_LGUI, 0xDB},        {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_RSHIFT, 0x36},    {SDL_SCANCODE_RALT, 0xB8},        {SDL_SCANCODE_RGUI, 0xDC},
};

constexpr int kPads = 4;

struct DeskPads {
  // The controller of each user index, and its joystick instance id.
  std::array<SDL_GameController*, kPads> controller{};
  std::array<SDL_JoystickID, kPads> instance{-1, -1, -1, -1};
};

DeskPads& P() {
  static DeskPads pads;
  return pads;
}

int UserOf(SDL_JoystickID instance) {
  for (int user = 0; user < kPads; ++user)
    if (P().controller[user] != nullptr && P().instance[user] == instance) return user;
  return -1;
}

void PlugIn(int deviceIndex) {
  DeskPads& p = P();
  SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
  if (controller == nullptr) return;
  const SDL_JoystickID instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
  // The same pad announced twice (plugged in before the start) keeps its index.
  if (UserOf(instance) >= 0) {
    SDL_GameControllerClose(controller);
    return;
  }
  for (int user = 0; user < kPads; ++user) {
    if (p.controller[user] == nullptr) {
      p.controller[user] = controller;
      p.instance[user] = instance;
      ConnectPad(user);
      return;
    }
  }
  // A fifth pad has no user index to play on.
  SDL_GameControllerClose(controller);
}

void PullOut(SDL_JoystickID instance) {
  const int user = UserOf(instance);
  if (user < 0) return;
  SDL_GameControllerClose(P().controller[user]);
  P().controller[user] = nullptr;
  P().instance[user] = -1;
  DisconnectPad(user);
}

uint16_t PadBit(uint8_t button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return 0x0001;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return 0x0002;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return 0x0004;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return 0x0008;
    case SDL_CONTROLLER_BUTTON_START:
      return 0x0010;
    case SDL_CONTROLLER_BUTTON_BACK:
      return 0x0020;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
      return 0x0040;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
      return 0x0080;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return 0x0100;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return 0x0200;
    case SDL_CONTROLLER_BUTTON_A:
      return 0x1000;
    case SDL_CONTROLLER_BUTTON_B:
      return 0x2000;
    case SDL_CONTROLLER_BUTTON_X:
      return 0x4000;
    case SDL_CONTROLLER_BUTTON_Y:
      return 0x8000;
    default:
      return 0;
  }
}

// The display layer's sticks count down as positive; the pad's +y is up.
int16_t Upward(int16_t value) { return static_cast<int16_t>(std::min(32767, -static_cast<int32_t>(value))); }

void OnPadButton(const SDL_ControllerButtonEvent& e) {
  const int user = UserOf(e.which);
  const uint16_t bit = PadBit(e.button);
  if (user < 0 || bit == 0) return;
  PadState s = PadStateOf(user);
  s.buttons = static_cast<uint16_t>(e.state == SDL_PRESSED ? (s.buttons | bit) : (s.buttons & ~bit));
  SetPad(user, s);
}

void OnPadAxis(const SDL_ControllerAxisEvent& e) {
  const int user = UserOf(e.which);
  if (user < 0) return;
  PadState s = PadStateOf(user);
  // Triggers rest at 0 and go to 32767.
  const uint8_t trigger = static_cast<uint8_t>(std::max<int32_t>(0, e.value) * 255 / 32767);
  switch (e.axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
      s.thumbLX = e.value;
      break;
    case SDL_CONTROLLER_AXIS_LEFTY:
      s.thumbLY = Upward(e.value);
      break;
    case SDL_CONTROLLER_AXIS_RIGHTX:
      s.thumbRX = e.value;
      break;
    case SDL_CONTROLLER_AXIS_RIGHTY:
      s.thumbRY = Upward(e.value);
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
      s.leftTrigger = trigger;
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      s.rightTrigger = trigger;
      break;
    default:
      return;
  }
  SetPad(user, s);
}

int32_t MouseButton(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    case SDL_BUTTON_X1:
      return 3;
    case SDL_BUTTON_X2:
      return 4;
    default:
      return -1;
  }
}

// Keys and mouse buttons pressed since the last update step, and those of
// them whose release waits for the next one.
struct QuickPresses {
  std::vector<uint32_t> keysPressed;
  std::vector<int32_t> buttonsPressed;
  std::vector<uint32_t> keysWaiting;
  std::vector<int32_t> buttonsWaiting;
};

QuickPresses& Q() {
  static QuickPresses quick;
  return quick;
}

template <typename T>
bool Holds(const std::vector<T>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

template <typename T>
bool Drop(std::vector<T>* list, T value) {
  auto it = std::find(list->begin(), list->end(), value);
  if (it == list->end()) return false;
  list->erase(it);
  return true;
}

// A key pressed again while its quick release still waits is let go first:
// the device's records then hold both presses, which the game's read keeps
// apart, instead of one press held through both.
void KeyDown(uint32_t scan) {
  if (Drop(&Q().keysWaiting, scan)) ReleaseKey(scan);
  PressKey(scan);
  if (!Holds(Q().keysPressed, scan)) Q().keysPressed.push_back(scan);
}

void KeyUp(uint32_t scan) {
  if (Holds(Q().keysPressed, scan)) {
    if (!Holds(Q().keysWaiting, scan)) Q().keysWaiting.push_back(scan);
  } else {
    ReleaseKey(scan);
  }
}

void ButtonChange(int32_t button, bool down) {
  if (down) {
    if (Drop(&Q().buttonsWaiting, button)) SetMouseButton(button, false);
    SetMouseButton(button, true);
    if (!Holds(Q().buttonsPressed, button)) Q().buttonsPressed.push_back(button);
  } else if (Holds(Q().buttonsPressed, button)) {
    if (!Holds(Q().buttonsWaiting, button)) Q().buttonsWaiting.push_back(button);
  } else {
    SetMouseButton(button, false);
  }
}

// The keys on which the two layouts the game knows part ways, with what
// each types unshifted (letters in lower case, as the display's keymap
// names them). A keymap is scored by how many of them it agrees with.
struct LayoutKey {
  SDL_Scancode key;
  SDL_Keycode us;
  SDL_Keycode german;
};
constexpr LayoutKey kLayoutKeys[] = {
    {SDL_SCANCODE_Y, 'y', 'z'},
    {SDL_SCANCODE_Z, 'z', 'y'},
    {SDL_SCANCODE_MINUS, '-', 0xDF},
    {SDL_SCANCODE_LEFTBRACKET, '[', 0xFC},
    {SDL_SCANCODE_SEMICOLON, ';', 0xF6},
    {SDL_SCANCODE_APOSTROPHE, '\'', 0xE4},
    {SDL_SCANCODE_RIGHTBRACKET, ']', '+'},
    {SDL_SCANCODE_SLASH, '/', '-'},
};
constexpr int kLayoutKeyCount = static_cast<int>(sizeof kLayoutKeys / sizeof kLayoutKeys[0]);

// The game turns a key's scan code into a letter through its own layout
// tables, so a player whose keyboard is not the US one would type the
// letters printed on a US keyboard (the key marked Z on a German keyboard
// typed "y"). The game's layout is the one of its two nearest to the keymap
// the display uses now; a keymap that is neither (French, Dvorak) gets the
// nearer, the US one on a tie, and the log says so once.
void FollowDeskKeymap() {
  int us = 0;
  int german = 0;
  for (const LayoutKey& k : kLayoutKeys) {
    const SDL_Keycode typed = SDL_GetKeyFromScancode(k.key);
    us += typed == k.us;
    german += typed == k.german;
  }
  const KeyboardLayout layout = german > us ? kLayoutGerman : kLayoutUs;
  SetKeyboardLayout(layout);
  static bool told = false;
  if (!told && us < kLayoutKeyCount && german < kLayoutKeyCount) {
    told = true;
    std::fprintf(stderr,
                 "zanvil: the keyboard's layout is neither US nor German; typed letters follow the %s one\n",
                 layout == kLayoutGerman ? "German" : "US");
  }
}

// A scripted player presses keys by the US names of their places, so a run
// with a script keeps the headless stand-in's US layout.
bool Scripted() {
  const char* script = std::getenv("ZANVIL_INPUT_SCRIPT");
  return script != nullptr && *script != '\0';
}

// One notch of a wheel, in the mouse's z counts.
constexpr int32_t kWheelNotch = 120;

}  // namespace

uint32_t ScanCodeOfDeskKey(int deskScanCode) {
  for (const DeskKey& k : kDeskKeys)
    if (k.desk == deskScanCode) return k.scan;
  return 0;
}

void VibrateDeskPad(int32_t user, uint16_t left, uint16_t right) {
  if (user < 0 || user >= kPads || P().controller[user] == nullptr) return;
  // The game's setting holds until it sets another; the display layer's
  // rumble lasts at most this long.
  constexpr Uint32 kLongestRumbleMs = 0xFFFF;
  SDL_GameControllerRumble(P().controller[user], left, right, kLongestRumbleMs);
}

void StepDeskInput() {
  QuickPresses& q = Q();
  for (uint32_t scan : q.keysWaiting) ReleaseKey(scan);
  for (int32_t button : q.buttonsWaiting) SetMouseButton(button, false);
  // Capacity stays: the update step allocates nothing.
  q.keysPressed.clear();
  q.buttonsPressed.clear();
  q.keysWaiting.clear();
  q.buttonsWaiting.clear();
}

void UseDeskInput() {
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  platform::win::SetDeskEventHandler(&HandleDeskEvent);
  if (!Scripted()) FollowDeskKeymap();
}

void HandleDeskEvent(const void* event) {
  if (event == nullptr) return;
  const SDL_Event& e = *static_cast<const SDL_Event*>(event);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Held keys repeat in the display layer; the device only sees the
      // key go down once.
      if (e.key.repeat != 0) return;
      const uint32_t scan = ScanCodeOfDeskKey(e.key.keysym.scancode);
      if (scan == 0) return;
      if (e.type == SDL_KEYDOWN) {
        KeyDown(scan);
      } else {
        KeyUp(scan);
      }
      return;
    }
    case SDL_KEYMAPCHANGED:
      // The player switched layouts (or plugged in another keyboard) while
      // the game runs.
      if (!Scripted()) FollowDeskKeymap();
      return;
    case SDL_MOUSEMOTION:
      MoveMouse(e.motion.xrel, e.motion.yrel, 0);
      platform::win::PlaceCursorAtFramePixel(e.motion.x, e.motion.y);
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int32_t button = MouseButton(e.button.button);
      if (button >= 0) ButtonChange(button, e.type == SDL_MOUSEBUTTONDOWN);
      platform::win::PlaceCursorAtFramePixel(e.button.x, e.button.y);
      return;
    }
    case SDL_MOUSEWHEEL:
      MoveMouse(0, 0, e.wheel.y * kWheelNotch);
      return;
    case SDL_CONTROLLERDEVICEADDED:
      PlugIn(e.cdevice.which);
      return;
    case SDL_CONTROLLERDEVICEREMOVED:
      PullOut(e.cdevice.which);
      return;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      OnPadButton(e.cbutton);
      return;
    case SDL_CONTROLLERAXISMOTION:
      OnPadAxis(e.caxis);
      return;
    default:
      return;
  }
}

}  // namespace platform::input
