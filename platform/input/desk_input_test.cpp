/*
 * Sends hand-built SDL events to the desk input handler and reads the outcome back through the
 * keyboard, mouse and pad interfaces, often comparing it with the same action played from an input
 * script. The desk layer remembers fresh presses between events, so the place of StepDeskInput or
 * PlayScript in a test decides whether a release acts at once or waits. The pad test takes its
 * events from SDL's own queue instead, fed by a virtual controller.
 */
#include "platform/input/desk_input.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/input/input.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"

namespace pi = platform::input;

namespace {

class DeskInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desk layer's lists of fresh presses are static and outlive a test. The step lets go of
    // whatever still waits and empties them; it precedes the reset so that those late releases
    // cannot land on freshly reset input.
    pi::StepDeskInput();
    pi::ResetForTesting();
    platform::win::test::MoveCursorTo(0, 0);
    platform::win::test::UseFakeClock(5000);
    keyboard = Open(pi::kSystemKeyboardGuid, pi::DataFormat::kKeyboard);
    mouse = Open(pi::kSystemMouseGuid, pi::DataFormat::kMouse);
  }
  void TearDown() override {
    keyboard.reset();
    mouse.reset();
    pi::ResetForTesting();
    platform::win::test::UseRealClock();
  }

  std::unique_ptr<pi::Device> Open(const pi::Guid& guid, pi::DataFormat format) {
    std::unique_ptr<pi::Device> d = system->CreateDevice(guid);
    d->SetDataFormat(format);
    d->Acquire();
    return d;
  }
  // The 256 bytes are indexed by scan code, and a key that is down reads 0x80: space, for example,
  // at 0x39.
  std::string Keys() {
    std::string keys(256, '\0');
    EXPECT_EQ(keyboard->GetState(keys.data(), keys.size()), pi::Result::kOk);
    return keys;
  }
  pi::MouseState Mouse() {
    pi::MouseState s = {};
    EXPECT_EQ(mouse->GetState(&s, sizeof s), pi::Result::kOk);
    return s;
  }
  // One line of an input script, played at once.
  static void Script(const std::string& line) {
    std::string error;
    // The leading 0 makes the line due at once. PlayScript also runs the desk layer's update step,
    // so a call to this helper ends any waiting quick release too. Loading an empty script
    // afterwards leaves no line behind for later steps.
    ASSERT_TRUE(pi::LoadScript("0 " + line + "\n", &error)) << error;
    pi::PlayScript();
    pi::LoadScript("", nullptr);
  }
  static void Key(Uint32 type, SDL_Scancode key, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = key;
    e.key.repeat = repeat;
    pi::HandleDeskEvent(&e);
  }

  std::unique_ptr<pi::System> system = pi::CreateSystem();
  std::unique_ptr<pi::Device> keyboard;
  std::unique_ptr<pi::Device> mouse;
};

// A real key leaves the keyboard as the script's line of the same key does.
TEST_F(DeskInputTest, KeysReachTheKeyboardAsTheScriptsKeysDo) {
  const struct {
    const char* name;
    SDL_Scancode key;
  } cases[] = {
      {"a", SDL_SCANCODE_A},           {"z", SDL_SCANCODE_Z},
      {"0", SDL_SCANCODE_0},           {"space", SDL_SCANCODE_SPACE},
      {"escape", SDL_SCANCODE_ESCAPE}, {"enter", SDL_SCANCODE_RETURN},
      {"up", SDL_SCANCODE_UP},         {"pagedown", SDL_SCANCODE_PAGEDOWN},
      {"delete", SDL_SCANCODE_DELETE}, {"lshift", SDL_SCANCODE_LSHIFT},
      {"rctrl", SDL_SCANCODE_RCTRL},   {"ralt", SDL_SCANCODE_RALT},
      {"f1", SDL_SCANCODE_F1},         {"f12", SDL_SCANCODE_F12},
      {"minus", SDL_SCANCODE_MINUS},
  };
  for (const auto& c : cases) {
    Script(std::string("key down ") + c.name);
    const std::string scripted = Keys();
    Script(std::string("key up ") + c.name);
    ASSERT_EQ(Keys(), std::string(256, '\0'));
    Key(SDL_KEYDOWN, c.key);
    EXPECT_EQ(Keys(), scripted) << c.name;
    // Ends the key's time as a fresh press. Without this step the key-up would be held back as a
    // quick tap and the key would still read as down.
    pi::StepDeskInput();
    Key(SDL_KEYUP, c.key);
    EXPECT_EQ(Keys(), std::string(256, '\0')) << c.name;
  }
  // A held key's repeats are not presses; a key the game has no code for is
  // nothing.
  Key(SDL_KEYDOWN, SDL_SCANCODE_B);
  // With the fresh press forgotten, a key-up would act at once, so the key staying down below
  // shows that the repeat flag alone made the handler ignore the event.
  pi::StepDeskInput();
  Key(SDL_KEYUP, SDL_SCANCODE_B, 1);
  EXPECT_NE(Keys(), std::string(256, '\0'));
  Key(SDL_KEYUP, SDL_SCANCODE_B);
  Key(SDL_KEYDOWN, SDL_SCANCODE_APPLICATION);
  EXPECT_EQ(Keys(), std::string(256, '\0'));
}

// A tap quicker than an update (both events before the game reads the
// keyboard) stays down until the update step after it, as a script's tap.
TEST_F(DeskInputTest, QuickTapsAndClicksLastUntilTheNextUpdateStep) {
  Key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
  Key(SDL_KEYUP, SDL_SCANCODE_SPACE);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_LEFT;
  pi::HandleDeskEvent(&click);
  click.type = SDL_MOUSEBUTTONUP;
  pi::HandleDeskEvent(&click);
  EXPECT_EQ(Keys()[0x39], '\x80');
  EXPECT_EQ(Mouse().buttons[0], 0x80);
  pi::PlayScript();  // the update step, with or without a script
  EXPECT_EQ(Keys()[0x39], '\0');
  EXPECT_EQ(Mouse().buttons[0], 0);
}

// Two taps (or clicks) before one update step: the devices' records hold
// both presses in order, not one press held through both.
TEST_F(DeskInputTest, TwoQuickTapsBeforeOneStepAreTwoPresses) {
  for (pi::Device* device : {keyboard.get(), mouse.get()}) {
    // The buffer size is changed while the device is unacquired. Sixteen records leave ample room
    // for the four changes expected of each input.
    device->Unacquire();
    device->SetBufferSize(16);
    device->Acquire();
  }
  SDL_Event click{};
  click.button.button = SDL_BUTTON_LEFT;
  // The first release waits. The second press finds it waiting, lets the key go and presses it
  // again, and the second release waits in turn until PlayScript below. That gives down, up, down,
  // up; a plain state read would show only the end result.
  for (int tap = 0; tap < 2; ++tap) {
    Key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    Key(SDL_KEYUP, SDL_SCANCODE_SPACE);
    click.type = SDL_MOUSEBUTTONDOWN;
    pi::HandleDeskEvent(&click);
    click.type = SDL_MOUSEBUTTONUP;
    pi::HandleDeskEvent(&click);
  }
  pi::PlayScript();
  // Spells the changes at one offset as letters, d for down and u for up, by bit 0x80 of the data.
  // The count n goes in as the array's capacity and comes back as the number of records filled.
  auto changes = [](pi::Device* device, uint32_t offset) {
    pi::DataRecord records[16];
    uint32_t n = 16;
    EXPECT_EQ(device->GetBufferedData(records, &n), pi::Result::kOk);
    std::string seen;
    for (uint32_t i = 0; i < n; ++i)
      if (records[i].offset == offset) seen += (records[i].data & 0x80) ? 'd' : 'u';
    return seen;
  };
  EXPECT_EQ(changes(keyboard.get(), 0x39), "dudu");
  EXPECT_EQ(changes(mouse.get(), pi::kMouseButtonOffset), "dudu");
}

TEST_F(DeskInputTest, MouseMovesTheDeviceAndPutsTheCursorWhereThePointerIs) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 300;
  e.motion.y = 200;
  e.motion.xrel = 12;
  e.motion.yrel = -5;
  pi::HandleDeskEvent(&e);
  pi::MouseState s = Mouse();
  EXPECT_EQ(s.x, 12);
  EXPECT_EQ(s.y, -5);
  int x = 0, y = 0;
  ASSERT_TRUE(platform::win::GetCursorPosition(&x, &y));
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 200);

  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 310;
  e.button.y = 190;
  pi::HandleDeskEvent(&e);
  Script("mouse down 1");
  const pi::MouseState scripted = Mouse();
  Script("mouse up 1");
  // The script's release let the button go, so the same press is sent again. The step after it
  // changes nothing, as no button-up has arrived to wait for it.
  pi::HandleDeskEvent(&e);
  pi::StepDeskInput();
  s = Mouse();
  EXPECT_EQ(s.buttons[1], 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.buttons), 8),
            std::string(reinterpret_cast<const char*>(scripted.buttons), 8));
  ASSERT_TRUE(platform::win::GetCursorPosition(&x, &y));
  // No motion event came in between: the button event's own position moved the cursor.
  EXPECT_EQ(x, 310);

  e = SDL_Event{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -2;
  pi::HandleDeskEvent(&e);
  // Two notches towards the player at 120 counts each: -2 * 120 = -240.
  EXPECT_EQ(Mouse().z, -240);
}

// A pad plugged in through the game-controller layer (a virtual one here)
// takes user 0; its buttons and sticks reach the pad state as the script's
// pad lines do, the game's vibration reaches its motors; pulled out, the user
// is free again.
TEST_F(DeskInputTest, PadsArePluggedInPlayedAndPulledOut) {
  // Set before the joystick subsystem starts, because SDL reads it while starting.
  setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  // Stands in for the desk window's event loop: the update makes SDL queue controller changes, and
  // the loop hands them on until the queue is empty.
  const auto pump = [] {
    SDL_GameControllerUpdate();
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) pi::HandleDeskEvent(&e);
  };
  pump();
  uint32_t packet = 0;
  pi::PadState state;
  ASSERT_EQ(pi::GetPadState(0, &packet, &state), pi::Result::kFailed);

  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  // Sized by the game-controller enums, so their values serve below as the virtual pad's button
  // and axis numbers.
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  std::pair<Uint16, Uint16> rumble{0, 0};
  // SDL keeps this pointer for the callback, so the pair must outlive the attached pad.
  desc.userdata = &rumble;
  desc.Rumble = [](void* userdata, Uint16 low, Uint16 high) {
    *static_cast<std::pair<Uint16, Uint16>*>(userdata) = {low, high};
    return 0;
  };
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  pump();
  ASSERT_EQ(pi::GetPadState(0, &packet, &state), pi::Result::kOk);
  EXPECT_EQ(pi::GetPadState(1, &packet, &state), pi::Result::kFailed);
  // The game's vibration reaches the real pad's motors.
  ASSERT_EQ(pi::SetPadVibration(0, 1000, 40000), pi::Result::kOk);
  // Two different strengths, so swapped motors would show: left is the low-frequency one, right
  // the high-frequency one.
  EXPECT_EQ(rumble, (std::pair<Uint16, Uint16>{1000, 40000}));

  SDL_Joystick* stick = SDL_JoystickOpen(index);
  ASSERT_NE(stick, nullptr);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_PRESSED);
  // The extreme case of the flipped axis: negating -32768 gives 32768, which does not fit 16 bits
  // and is capped at 32767, the value the script line below uses.
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 16000);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  pump();
  ASSERT_EQ(pi::GetPadState(0, &packet, &state), pi::Result::kOk);
  // Kept aside because the script's run reads into the same variable.
  const pi::PadState real = state;

  pi::ResetForTesting();
  Script("pad 0 connect");
  Script("pad 0 down a");
  Script("pad 0 down left");
  Script("pad 0 stick 16000 32767");
  Script("pad 0 trigger 0 255");
  ASSERT_EQ(pi::GetPadState(0, &packet, &state), pi::Result::kOk);
  EXPECT_EQ(real.buttons, state.buttons);
  EXPECT_EQ(real.thumbLX, state.thumbLX);
  EXPECT_EQ(real.thumbLY, state.thumbLY);
  EXPECT_EQ(real.rightTrigger, state.rightTrigger);
  EXPECT_EQ(real.leftTrigger, 0);

  // The script's run took the scripted pad; the real one still holds user 0.
  pi::ResetForTesting();
  // Marks user 0 as connected again, so the failure expected at the end has to come from the pad
  // being pulled out and not from the reset.
  pi::ConnectPad(0);
  SDL_JoystickClose(stick);
  SDL_JoystickDetachVirtual(index);
  // The removal event names the pad by instance id, not by device index as the plug-in event did;
  // the handler finds user 0 through the id it stored.
  pump();
  EXPECT_EQ(pi::GetPadState(0, &packet, &state), pi::Result::kFailed);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace
