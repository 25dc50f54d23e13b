#include "framework/input/controller/controller_devices.h"

#include <cstring>
#include <string>

#include "framework/input/controller/controller_testutil.h"

namespace pi = platform::input;
using controller_testing::ControllerTest;
using controller_testing::gClock;

namespace {

int16_t MouseX() {
  int16_t x;
  std::memcpy(&x, MouseBlock(), 2);
  return x;
}

TEST_F(ControllerTest, DescriptorTablesCoverTheirDataBlocks) {
  EXPECT_EQ(KeyboardControlId(1), 76u);
  EXPECT_EQ(KeyboardControlId(83), 158u);
  EXPECT_EQ(KeyboardControlId(84), 0u);
  EXPECT_EQ(KeyboardControlId(86), 159u);
  EXPECT_EQ(KeyboardControlId(237), 219u);
  EXPECT_EQ(ControlKindOf(KeyboardDescriptors()[237]), kControlSigned16);
  EXPECT_EQ(ControlId(XInputDescriptors()[12]), kButtonA);
  EXPECT_EQ(XInputDescriptors()[19], kControlAxis16 | kControlCentred | kControlInverted | kLStickY);
  EXPECT_EQ(ControlId(DirectInputDescriptors()[43]), 75u);
}

TEST_F(ControllerTest, GamePadsAreListedUpToTheFirstGapThenJoysticksFollow) {
  pi::ConnectPad(0);
  pi::ConnectPad(2);
  AddMappedJoystick(0x11112222);
  ASSERT_TRUE(InitControllerDevices());
  AssignDirectInputPads();
  ControllerPad* pads[4];
  ASSERT_EQ(ListControllerPads(pads), 2);
  EXPECT_EQ(pads[0], &GetXInputPad(0));
  EXPECT_EQ(pads[1], &GetDirectInputPad(0));
  EXPECT_EQ(pads[2], nullptr);
}

TEST_F(ControllerTest, JoystickCandidatesNeedAMapEnoughControlsAndNoPadIdentity) {
  AddMappedJoystick(0x00010001, "ButtonA BUTTON1\r\n", 3, 12);  // a wheel with 3 axes
  AddMappedJoystick(0x00020002, "ButtonA BUTTON1\r\n", 4, 8);   // 8 buttons
  AddMappedJoystick(0x028E045E);                                // a game pad seen as joystick
  pi::AddPnpDeviceId("USB\\VID_045E&PID_028E&IG_00\\6&1234");
  pi::JoystickSpec unmapped;
  unmapped.productGuid = controller_testing::ProductGuid(0x00030003);
  pi::AddJoystick(unmapped);
  for (uint32_t i = 0; i < 17; ++i) AddMappedJoystick(0x00100000 + i);
  ASSERT_TRUE(InitControllerDevices());
  ASSERT_TRUE(EnumerateDirectInputPads());
  // Rejected devices take no place; the seventeenth acceptable one is never looked at.
  ASSERT_EQ(PadCandidateCount(), 16);
  EXPECT_EQ(PadCandidate(0).product_guid.data1, 0x00100000u);
  EXPECT_STREQ(PadCandidate(0).name, "Stick 1048576");
  EXPECT_EQ(PadCandidate(15).product_guid.data1, 0x0010000Fu);
}

TEST_F(ControllerTest, KeyboardBitmapDropsAltTab) {
  ASSERT_TRUE(InitControllerDevices());
  pi::PressKey(30);
  ASSERT_TRUE(ReadSystemKeyboard());
  EXPECT_EQ(KeyBitmap()[29 / 8], 1 << (29 % 8));
  pi::PressKey(56);
  pi::PressKey(15);
  ASSERT_TRUE(ReadSystemKeyboard());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(KeyBitmap()[i], 0) << i;
}

// Reads come once a frame and frames outnumber updates: a tap let go
// before the first read shows in every read until an update has taken it.
TEST_F(ControllerTest, AKeyTappedBetweenReadsShowsUntilTheUpdateTakesIt) {
  ASSERT_TRUE(InitControllerDevices());
  ASSERT_TRUE(ReadSystemKeyboard());
  pi::PressKey(57);
  pi::ReleaseKey(57);
  for (int read = 0; read < 2; ++read) {
    ASSERT_TRUE(ReadSystemKeyboard());
    EXPECT_EQ(KeyBitmap()[56 / 8], 1 << (56 % 8)) << "read " << read;
  }
  ForgetQuickPresses();
  ASSERT_TRUE(ReadSystemKeyboard());
  EXPECT_EQ(KeyBitmap()[56 / 8], 0);
}

// What `updates` updates read of key `scan` ('1' down, '0' up) and of mouse
// button `button`, each update after one device read, with the script's
// step after it as the game runs them.
std::string KeyLevels(uint32_t scan, int updates) {
  std::string levels;
  for (int u = 0; u < updates; ++u) {
    EXPECT_TRUE(ReadSystemKeyboard());
    levels += (KeyBitmap()[(scan - 1) / 8] >> ((scan - 1) % 8)) & 1 ? '1' : '0';
    ForgetQuickPresses();
    pi::PlayScript();
  }
  return levels;
}

std::string ButtonLevels(int32_t button, int updates) {
  std::string levels;
  for (int u = 0; u < updates; ++u) {
    EXPECT_TRUE(ReadSystemMouse());
    levels += (MouseBlock()[6] >> button) & 1 ? '1' : '0';
    ForgetQuickPresses();
    pi::PlayScript();
  }
  return levels;
}

void TapSpace(int taps) {
  for (int i = 0; i < taps; ++i) {
    pi::PressKey(57);
    pi::ReleaseKey(57);
  }
}

// Two presses made within one update are two presses to the updates: the
// second waits until an update has seen the key up, so a double tap of Space
// starts and stops play and "aa" typed quickly is two letters.
TEST_F(ControllerTest, EveryPressWithinOneUpdateIsItsOwnPress) {
  ASSERT_TRUE(InitControllerDevices());
  ASSERT_TRUE(ReadSystemKeyboard());
  ForgetQuickPresses();
  const struct {
    const char* what;
    void (*make)();
    const char* levels;
  } cases[] = {
      {"two taps", [] { TapSpace(2); }, "10100"},
      {"three taps", [] { TapSpace(3); }, "1010100"},
      {"tap then a held press",
       [] {
         TapSpace(1);
         pi::PressKey(57);
       },
       "10111"},
      {"scripted double tap",
       [] { ASSERT_TRUE(pi::LoadScript("0 key tap space\n0 key tap space\n", nullptr)); }, "010100"},
  };
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(KeyLevels(57, static_cast<int>(std::strlen(c.levels))), c.levels) << c.what;
    pi::LoadScript("", nullptr);
    pi::ReleaseAllKeys();
    KeyLevels(57, 2);
  }

  // A key the last update saw held, let go and pressed again before the next.
  pi::PressKey(30);
  EXPECT_EQ(KeyLevels(30, 1), "1");
  pi::ReleaseKey(30);
  pi::PressKey(30);
  EXPECT_EQ(KeyLevels(30, 3), "011");
  pi::ReleaseKey(30);
  KeyLevels(30, 1);

  // The changes after a waiting press wait with it: B typed after the
  // second A comes no sooner than that A.
  for (uint32_t scan : {30u, 30u, 48u}) {
    pi::PressKey(scan);
    pi::ReleaseKey(scan);
  }
  std::string a, b;
  for (int u = 0; u < 4; ++u) {
    ASSERT_TRUE(ReadSystemKeyboard());
    a += (KeyBitmap()[29 / 8] >> (29 % 8)) & 1 ? '1' : '0';
    b += (KeyBitmap()[47 / 8] >> (47 % 8)) & 1 ? '1' : '0';
    ForgetQuickPresses();
  }
  EXPECT_EQ(a, "1010");
  EXPECT_EQ(b, "0010");
}

TEST_F(ControllerTest, EveryClickWithinOneUpdateIsItsOwnClick) {
  ASSERT_TRUE(InitControllerDevices());
  pi::ClickMouseButton(0);
  pi::ClickMouseButton(0);
  EXPECT_EQ(ButtonLevels(0, 5), "10100");
  // A button held across updates, let go and pressed again.
  pi::SetMouseButton(1, true);
  EXPECT_EQ(ButtonLevels(1, 1), "1");
  pi::SetMouseButton(1, false);
  pi::SetMouseButton(1, true);
  pi::SetMouseButton(1, false);
  EXPECT_EQ(ButtonLevels(1, 4), "0100");
}

TEST_F(ControllerTest, LostKeyboardIsRetriedFiveTimesAtMost) {
  ASSERT_TRUE(InitControllerDevices());
  pi::SetAcquireInputLost(pi::kTypeKeyboard, -1);
  pi::LoseInput(pi::kTypeKeyboard);
  int32_t before = pi::AcquireCalls();
  EXPECT_FALSE(ReadSystemKeyboard());
  EXPECT_EQ(pi::AcquireCalls() - before, 5);
  pi::SetAcquireInputLost(pi::kTypeKeyboard, 0);
  pi::PressKey(30);
  EXPECT_TRUE(ReadSystemKeyboard());  // re-acquired: this read is empty
  EXPECT_EQ(KeyBitmap()[3], 0);
  EXPECT_TRUE(ReadSystemKeyboard());
  EXPECT_NE(KeyBitmap()[3], 0);
}

TEST_F(ControllerTest, MouseSpeedFollowsTheReadRateAndShortClicksShowUntilTheUpdateTakesThem) {
  ASSERT_TRUE(InitControllerDevices());
  gClock += 50;  // 60 reads per second
  pi::MoveMouse(5, 0, 0);
  ASSERT_TRUE(ReadSystemMouse());
  EXPECT_EQ(MouseX(), 600);

  pi::ClickMouseButton(1);
  for (int read = 0; read < 2; ++read) {
    gClock += 120;
    ASSERT_TRUE(ReadSystemMouse());
    EXPECT_EQ(MouseBlock()[6], 1 << 1) << "read " << read;
  }
  ForgetQuickPresses();
  gClock += 120;
  ASSERT_TRUE(ReadSystemMouse());
  EXPECT_EQ(MouseBlock()[6], 0);

  gClock += 1;  // a huge rate saturates
  pi::MoveMouse(1000, 0, 0);
  ASSERT_TRUE(ReadSystemMouse());
  EXPECT_EQ(MouseX(), 32767);
}

TEST_F(ControllerTest, FastReadsWithoutMotionCarryTheLastSpeedAndTakeItBack) {
  ASSERT_TRUE(InitControllerDevices());
  gClock += 30;  // 100 reads per second
  pi::MoveMouse(2, 0, 0);
  ASSERT_TRUE(ReadSystemMouse());
  ASSERT_EQ(MouseX(), 400);
  gClock += 30;  // no motion at 100 reads per second: 400 / (0.04 x 100)
  ASSERT_TRUE(ReadSystemMouse());
  EXPECT_EQ(MouseX(), 100);
  gClock += 30;  // measured over both intervals (rate 50), less the carried 100
  pi::MoveMouse(2, 0, 0);
  ASSERT_TRUE(ReadSystemMouse());
  EXPECT_EQ(MouseX(), 200 - 100);
}

TEST_F(ControllerTest, HatDirectionsAndFailedReads) {
  int32_t id = AddMappedJoystick(0x12340001);
  ASSERT_TRUE(InitControllerDevices());
  AssignDirectInputPads();
  DirectInputPad& pad = GetDirectInputPad(0);
  ASSERT_NE(pad.device, nullptr);
  EXPECT_FALSE(ReadDirectInputPad(pad));  // not yet acquired: this read acquires
  struct Case {
    uint32_t pov;
    uint8_t dir;
  };
  const Case cases[] = {{0, 1},     {4500, 0},  {9000, 2},  {13500, 0},          {18000, 4},
                        {27000, 8}, {31500, 0}, {35999, 1}, {pi::kPovCentred, 0}};
  for (const Case& c : cases) {
    pi::JoystickStateExtended s = pi::CentredJoystickState();
    s.pov[0] = c.pov;
    s.x = 40000;
    s.buttons[0] = 0x80;
    s.buttons[31] = 0x80;
    pi::SetJoystickState(id, s);
    ASSERT_TRUE(ReadDirectInputPad(pad));
    EXPECT_EQ(pad.data[20], c.dir) << c.pov;
    EXPECT_EQ(pad.data[0] | (pad.data[1] << 8), 32767);  // clamped
    EXPECT_EQ(pad.data[16], 1);
    EXPECT_EQ(pad.data[19], 0x80);
  }
  // A read that fails gives no input at all, not a pressed north.
  pi::FailJoystickReads(id, true);
  EXPECT_FALSE(ReadDirectInputPad(pad));
  for (uint8_t b : pad.data) EXPECT_EQ(b, 0);
}

TEST_F(ControllerTest, SlotsCarryKeyboardMouseAndTheirOwnPad) {
  pi::ConnectPad(0);
  ASSERT_TRUE(InitControllerDevices());
  pi::PadState ps;
  ps.buttons = 0x1000;
  ps.thumbLX = -5;
  pi::SetPad(0, ps);
  ReadControllerDevices();
  InputDeviceTable& t = InputDeviceTable::Get();
  t.rumble_level[0] = 0.5f;
  t.rumble_level[1] = 0.7f;
  t.Update();
  EXPECT_EQ(t.SlotFlags(0), 7);
  EXPECT_EQ(t.SlotFlags(1), 3);
  EXPECT_EQ(t.DescriptorCount(0), 238 + 12 + 22);
  EXPECT_EQ(t.DescriptorCount(1), 238 + 12);
  EXPECT_EQ(t.Data(0)[40 + 1], 0x10);  // the pad block follows the key bitmap and mouse block
  EXPECT_TRUE(t.rumble_sent);
  EXPECT_EQ(t.rumble_level[1], 0.0f);
  uint16_t left = 0, right = 0;
  pi::PadVibration(0, &left, &right);
  EXPECT_EQ(left, 9830);
  EXPECT_EQ(right, 32767);
}

TEST_F(ControllerTest, DeactivationReleasesEveryDevice) {
  AddMappedJoystick(0x12340002);
  ASSERT_TRUE(InitControllerDevices());
  AssignDirectInputPads();
  ASSERT_TRUE(pi::PadsEnabled());
  DeactivateControllerDevices();
  EXPECT_FALSE(pi::PadsEnabled());
  EXPECT_FALSE(pi::IsAcquired(*GetDirectInputPad(0).device));
  pi::PressKey(30);
  EXPECT_TRUE(ReadSystemKeyboard());  // the read re-acquires
  ActivateControllerDevices();
  EXPECT_TRUE(pi::IsAcquired(*GetDirectInputPad(0).device));
  EXPECT_FALSE(InitControllerDevices());  // once only
}

}  // namespace
