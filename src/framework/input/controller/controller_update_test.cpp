#include "framework/input/controller/controller_update.h"

#include <cstring>
#include <string>

#include "framework/input/controller/controller_testutil.h"
#include "platform/win/clock.h"

namespace pi = platform::input;
using controller_testing::ControllerTest;

namespace {

TEST(ControllerUpdateTest, StickDeadZone) {
  struct Case {
    float x, y, ex, ey;
  };
  const Case cases[] = {
      {0.5f, 0.1f, 0.0775f, 0.0f},         // y inside the band: snapped to the axis
      {-1.0f, 0.0f, -1.0f, 0.0f},          // W alone
      {-1.0f, -1.0f, -0.7071f, -0.7071f},  // W and A
      {0.2f, -0.28f, 0.0f, 0.0f},          // the centre square
      {0.0f, 0.29f, 0.0f, 0.0f},           // the edge of the square maps to 0
      {0.0f, -0.645f, 0.0f, -0.16667f},    // curve(0.5) = 0.5 / 3
  };
  for (const Case& c : cases) {
    float x = c.x, y = c.y;
    ApplyStickDeadZone(x, y);
    EXPECT_NEAR(x, c.ex, 1e-4) << c.x << "," << c.y;
    EXPECT_NEAR(y, c.ey, 1e-4) << c.x << "," << c.y;
  }
}

TEST_F(ControllerTest, KeysBecomeButtonPairsAndSticks) {
  InitControllers();
  pi::PressKey(17);  // W
  pi::PressKey(57);  // Space: action 12
  Frame();
  const GamePadState& g = GetGamePadState(0);
  EXPECT_EQ((g.buttons >> 24) & 3, 3u);  // pressed in this update
  EXPECT_NEAR(g.stick2[0], -1.0f, 1e-5);
  EXPECT_EQ(g.stick2[1], 0.0f);
  EXPECT_EQ(g.stick1[0], 0.0f);
  EXPECT_EQ(GetGamePadState(3).buttons, GetGamePadState(0).buttons);  // every slot has the keyboard
  Frame();
  EXPECT_EQ((GetGamePadState(0).buttons >> 24) & 3, 1u);  // held: down without change
  pi::PressKey(30);                                       // A
  Frame();
  EXPECT_NEAR(GetGamePadState(0).stick2[0], -0.7071f, 1e-4);
  EXPECT_NEAR(GetGamePadState(0).stick2[1], -0.7071f, 1e-4);
  pi::ReleaseAllKeys();
  Frame();
  EXPECT_EQ((GetGamePadState(0).buttons >> 24) & 3, 2u);  // released: change alone
  Frame();
  EXPECT_EQ((GetGamePadState(0).buttons >> 24) & 3, 0u);
}

TEST_F(ControllerTest, ScriptedTapOfSpaceIsOnePressOfPlayStop) {
  platform::win::test::UseFakeClock(0);
  InitControllers();
  std::string error;
  ASSERT_TRUE(pi::LoadScript("0.1 key tap space\n", &error)) << error;
  // Pair 12 of the record: the button that play/stop reads.
  auto playStop = [] { return (GetGamePadState(0).buttons >> 24) & 3; };
  Frame();  // the script's clock starts at this update
  platform::win::test::AdvanceClock(100);
  Frame();  // the tap goes down after this update
  EXPECT_EQ(playStop(), 0u);
  ReadControllerDevices();  // frames can read more often than the game updates
  Frame();
  EXPECT_EQ(playStop(), 3u);
  Frame();
  EXPECT_EQ(playStop(), 2u);
  Frame();
  EXPECT_EQ(playStop(), 0u);
  platform::win::test::UseRealClock();
}

TEST_F(ControllerTest, NavigationDirectionsAllowNoDiagonals) {
  InitControllers();
  pi::PressKey(200);  // Up
  Frame();
  EXPECT_EQ(GetNavigationPadState(0).buttons & 0xFF, 0x03u);    // up pressed
  EXPECT_EQ((GetNavigationPadState(0).buttons >> 30) & 3, 3u);  // digital up
  pi::PressKey(203);                                            // and Left
  Frame();
  EXPECT_EQ(GetNavigationPadState(0).buttons & 0xFF, 0x02u);    // up released, no left
  EXPECT_EQ((GetNavigationPadState(0).buttons >> 26) & 3, 0u);  // no digital left
  EXPECT_EQ(GetNavigationPadState(0).buttons2 & 3, 0u);
}

TEST_F(ControllerTest, PadStickNavigatesAndMouseDrivesThePointer) {
  pi::ConnectPad(0);
  InitControllers();
  pi::PadState ps;
  ps.thumbLY = 30000;  // up: the descriptor inverts it
  pi::SetPad(0, ps);
  pi::MoveMouse(10, 0, 0);
  Frame();
  EXPECT_EQ(GetNavigationPadState(0).buttons & 3, 3u);
  EXPECT_GT(GetNavigationPadState(0).pointer_x, 0.0f);
  EXPECT_EQ(GetNavigationPadState(1).buttons & 3, 0u);  // slot 1 has no pad
  EXPECT_EQ(GetPadSetState(0).a, 0.0f);                 // the pad set selects its pad section from now on
  Frame();
  // LStickY drives action 10: (2767 - 32767) / 32767 through the dead zone.
  EXPECT_NEAR(GetPadSetState(0).a, -0.5970f, 1e-3);
}

TEST_F(ControllerTest, AnyNewPressCountsAsHeldForItsPad) {
  InitControllers();
  pi::PressKey(28);  // Enter: navigation accept
  Frame();
  EXPECT_TRUE(IsPadControlHeld(0));
  EXPECT_TRUE(IsPadControlHeld(7));  // out of range reads pad 0
  Frame();
  EXPECT_FALSE(IsPadControlHeld(0));  // held from before does not count
}

TEST_F(ControllerTest, FirstUpdateSetsTheSectionsForTheNextOne) {
  InitControllers();
  pi::SetMouseButton(0, true);
  Frame();
  // The first update still ran on section 0, which has no mouse buttons.
  EXPECT_EQ(GetGamePadState(0).buttons & 3, 0u);
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), 2);
  EXPECT_EQ(KeyboardMouseActionSet().Selector(1), 1);
  EXPECT_EQ(PadActionSet().Selector(3), 1);
  Frame();
  EXPECT_EQ(GetGamePadState(0).buttons & 3, 3u);  // seen as a new press now
}

TEST_F(ControllerTest, LayoutAndButtonSwapChooseTheSection) {
  InitControllers();
  Frame();
  controller_testing::gSwapped = true;
  EXPECT_TRUE(SetPCControllerMode(1));
  EXPECT_EQ(LeftHandedKeyboard(), 1);
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), 5);
  EXPECT_EQ(NavigationActionSet().Selector(0), 1);
  controller_testing::gSwapped = false;
  EXPECT_FALSE(SetPCControllerMode(0));
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), 2);
  EXPECT_EQ(NavigationActionSet().Selector(0), 0);
}

TEST_F(ControllerTest, ControllerModeFollowsThePadInSlotZero) {
  InitControllers();
  Frame();
  SetKeyboardHintMode(1);  // no pad: as mode 0
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), 2);
  EXPECT_STREQ(FilterHintTextKey("GUI_GAMEPLAY_POTION_HINT_CLEARSMOKE01"),
               "GUI_GAMEPLAY_POTION_HINT_CLEARSMOKE01");
  SetKeyboardHintMode(5);  // stores the mode only
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), 2);
  EXPECT_EQ(ControllerMode(), 5);
  SetKeyboardHintMode(0);
  EXPECT_STREQ(FilterHintTextKey("GUI_GAMEPLAY_POTION_HINT_CLEARSMOKE01"),
               "GUI_GAMEPLAY_POTION_HINT_CLEARSMOKE01_KB");
  EXPECT_STREQ(FilterHintTextKey("OTHER"), "OTHER");

  pi::ConnectPad(0);
  Frame();  // the slot sees the pad
  Frame();  // the mode step notices the new kind
  SetKeyboardHintMode(1);
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), 1);
  pi::DisconnectPad(0);
  Frame();
  Frame();  // unplugging resets the mode to keyboard and mouse
  EXPECT_EQ(ControllerMode(), 0);
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), 2);
}

TEST_F(ControllerTest, JoystickInSlotZeroLoadsItsMapAndPlays) {
  int32_t id = AddMappedJoystick(0x0BAD0001, "ButtonA BUTTON1\r\nDPadUp POVN\r\nButtonB BUTTON2\r\n");
  InitControllers();
  Frame();  // first update: refresh assigns the joystick and loads its map
  EXPECT_EQ(LastLoadedMapGuid(), controller_testing::ProductGuid(0x0BAD0001));
  EXPECT_EQ(InputDeviceTable::Get().SlotFlags(0), 11);
  EXPECT_EQ(NavigationActionSet().Selector(0), kNavigationJoystickSection);
  SetKeyboardHintMode(1);
  EXPECT_EQ(KeyboardMouseActionSet().Selector(0), kKeyboardMouseJoystickSection);
  pi::JoystickStateExtended s = pi::CentredJoystickState();
  s.buttons[0] = 0x80;  // BUTTON1 plays ButtonA: navigation accept
  pi::SetJoystickState(id, s);
  Frame();  // the first read after assignment acquires the joystick and gives nothing
  EXPECT_EQ((GetNavigationPadState(0).buttons >> 8) & 3, 0u);
  Frame();
  EXPECT_EQ((GetNavigationPadState(0).buttons >> 8) & 3, 3u);  // pair 4: accept
  EXPECT_EQ(GetNavigationPadState(0).buttons & 0xFF, 0u);      // the centred hat presses nothing
}

TEST_F(ControllerTest, RumbleRunsOutAndStopsWhilePaused) {
  pi::ConnectPad(0);
  InitControllers();
  Frame();
  StartRumble(0, 1.0f, 0.05f);
  Frame();
  uint16_t left = 0, right = 0;
  pi::PadVibration(0, &left, &right);
  EXPECT_EQ(right, 65535);
  EXPECT_EQ(left, 19660);
  Frame();  // 0.05 s less two steps of 0.04 s: over
  Frame();
  pi::PadVibration(0, &left, &right);
  EXPECT_EQ(right, 0);
  StartRumble(0, 1.0f, 10.0f);
  Frame();
  controller_testing::gPaused = true;
  Frame();
  Frame();
  pi::PadVibration(0, &left, &right);
  EXPECT_EQ(right, 0);
}

}  // namespace
