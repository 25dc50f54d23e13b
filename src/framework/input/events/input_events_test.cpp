/*
 * Drives the device layer and `PlimInputSystem` with scripted keys, mouse moves, joysticks and
 * failures, and checks the events that come out. A typical test scripts a change through `pi`,
 * runs one update or poll, then compares the drained events with the expected ones. The scripted
 * platform, the current manager and the Alt-code composition are process-wide, so the fixture
 * resets them around each test. A change is reported once, so several tests poll in between just
 * to swallow events they don't want to count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/input/events/input_device_layer.h"
#include "framework/input/events/input_system.h"
#include "platform/input/input.h"

namespace pi = platform::input;

namespace {

class InputEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so a test adds its own devices and failures to the default ones
    // before it creates a manager, which enumerates on creation.
    pi::ResetForTesting();
    ResetAltCodeComposition();
    // A constant tick makes the time stamp of an event exactly checkable.
    SetInputTickSource([] { return 1234u; });
    SetLockKeySources(nullptr, nullptr);
  }
  // Loops until no manager is current, so a test may end, or fail an assertion, without releasing
  // its own. Otherwise the next test would get the old manager with its old device list.
  void TearDown() override {
    while (InputDeviceManagerBase* m = CurrentInputDeviceManager()) m->Release();
    SetInputTickSource(nullptr);
  }

  // The window only has to be non-null, because a null one leaves the cooperative level unset. If
  // a manager already exists it is returned and these parameters have no effect.
  static InputDeviceManagerBase* KeyboardMouseManager() {
    InputDeviceManagerParams params;
    params.window = reinterpret_cast<void*>(1);
    params.filter = AcceptKeyboardOrMouse;
    return GetInputDeviceManager(params);
  }

  // Copies each event, since `PopEvent` hands out pointers to ring slots that later updates reuse.
  // The device pointers in the copies are still those of the manager's devices.
  static std::vector<InputEvent> Drain(InputDeviceManagerBase* m) {
    std::vector<InputEvent> out;
    while (InputEvent* e = m->PopEvent()) out.push_back(*e);
    return out;
  }

  // Polls and returns the events of the keyboard only.
  static std::vector<InputEvent> PollKeys(InputDeviceManagerBase* m) {
    // An update discards unread events before it polls, so the ring has to be drained before the
    // next call.
    m->Update();
    std::vector<InputEvent> keys;
    for (const InputEvent& e : Drain(m))
      if (e.device->kind == kDeviceKeyboard) keys.push_back(e);
    return keys;
  }
};

TEST_F(InputEventsTest, RingKeepsTheFirstThirtyOneChangesOfAnUpdate) {
  InputDeviceManagerBase* m = KeyboardMouseManager();
  ASSERT_NE(m, nullptr);
  // All 40 presses fit in the 64 key records of one poll, so the ring is the limit: 32 slots with
  // one kept free leave scans 1 to 31 readable, and 32 to 40 are dropped.
  for (uint32_t scan = 1; scan <= 40; ++scan) pi::PressKey(scan);
  std::vector<InputEvent> events = PollKeys(m);
  ASSERT_EQ(events.size(), 31u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].index, static_cast<int32_t>(i + 1));
    EXPECT_EQ(events[i].type, kInputEventPressed);
    EXPECT_EQ(events[i].time, 1234u);
  }
  // The next update starts from an empty ring.
  EXPECT_TRUE(PollKeys(m).empty());
}

TEST_F(InputEventsTest, CharacterFollowsTheUsTableWhileTextFollowsTheLayout) {
  struct Case {
    pi::KeyboardLayout layout;
    uint32_t key;
    bool shift;
    int32_t character;
    uint16_t text;
  };
  // Shift with key 3 on the German layout tells the two fields apart: the character is '@' as on a
  // US keyboard, the text is '"'. Key 21 there gives z in both, although a US keyboard has y in
  // that place.
  const Case cases[] = {
      {pi::kLayoutUs, 3, true, '@', u'@'},       {pi::kLayoutGerman, 3, true, '@', u'"'},
      {pi::kLayoutGerman, 21, false, 'z', u'z'}, {pi::kLayoutUs, 30, false, 'a', u'a'},
      {pi::kLayoutUs, 30, true, 'A', u'A'},      {pi::kLayoutUs, 12, true, '_', u'_'},
      {pi::kLayoutUs, 57, false, ' ', u' '},
  };
  InputDeviceManagerBase* m = KeyboardMouseManager();
  for (const Case& c : cases) {
    // Letting go of the previous case's keys and polling at once keeps their release events, and a
    // held Shift, out of this case.
    pi::ReleaseAllKeys();
    PollKeys(m);
    pi::SetKeyboardLayout(c.layout);
    if (c.shift) pi::PressKey(42);
    // Takes the Shift press in a poll of its own, so the next one holds exactly one event, that of
    // the key under test.
    PollKeys(m);
    pi::PressKey(c.key);
    std::vector<InputEvent> events = PollKeys(m);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].character, c.character) << "key " << c.key;
    EXPECT_EQ(events[0].text[0], c.text) << "key " << c.key;
    EXPECT_EQ(events[0].modifiers, c.shift ? 1 : 0);
  }
}

TEST_F(InputEventsTest, AltCodesComposeOnTheReleaseOfAlt) {
  struct Case {
    std::vector<uint32_t> keypad;  // scan codes typed while Alt is held
    uint16_t text;
  };
  // Keypad scan codes: 0 = 82, 2 = 80, 3 = 81, 6 = 77, 5 = 76, 9 = 73.
  const Case cases[] = {
      {{82, 80, 81, 81}, 233},      // a leading 0 takes the value as it is
      {{77, 76}, u'A'},             // otherwise through the OEM code page
      {{82, 80, 81, 81, 73}, 233},  // a fifth digit is not kept
      {{80, 76, 77}, 0},            // 256 and above change nothing
  };
  InputDeviceManagerBase* m = KeyboardMouseManager();
  for (const Case& c : cases) {
    pi::PressKey(56);
    PollKeys(m);
    // Digits by case: 0, 2, 3, 3 gives 233; 6, 5 gives 65, which is 'A'; a 9 after 0233 is
    // dropped, so 233 stays; 2, 5, 6 gives 256, one too many, and the text stays 0.
    for (uint32_t key : c.keypad) {
      pi::PressKey(key);
      std::vector<InputEvent> pressed = PollKeys(m);
      ASSERT_EQ(pressed.size(), 1u);
      EXPECT_EQ(pressed[0].character, 0);  // Alt is down
      EXPECT_NE(pressed[0].virtual_key, 0);
      pi::ReleaseKey(key);
      PollKeys(m);
    }
    // The composed character arrives in the text of Alt's release event, not with any of the
    // digits. The release also ends the composition, so the next case starts afresh.
    pi::ReleaseKey(56);
    std::vector<InputEvent> released = PollKeys(m);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].type, kInputEventReleased);
    EXPECT_EQ(released[0].index, 56);
    EXPECT_EQ(released[0].text[0], c.text);
  }
}

TEST_F(InputEventsTest, HeldArrowKeysReplaceTheTextWithCaretCodes) {
  InputDeviceManagerBase* m = KeyboardMouseManager();
  pi::PressKey(203);  // Left arrow
  // Swallows the arrow's own press; it stays held and so affects the text of the keys that follow.
  PollKeys(m);
  pi::PressKey(30);
  std::vector<InputEvent> events = PollKeys(m);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text[0], 0x25);
  EXPECT_EQ(events[0].character, 'a');
  // Left is still down, so this press happens with both arrows held. The text becomes 0x27, the
  // virtual key of Right, instead of 0x25.
  pi::PressKey(205);  // Right wins over Left
  events = PollKeys(m);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text[0], 0x27);
}

TEST_F(InputEventsTest, NumLockAndKeypadCharacters) {
  int32_t numLock = 0;
  static int32_t* sNum = &numLock;
  SetLockKeySources(nullptr, [] { return *sNum; });
  InputDeviceManagerBase* m = KeyboardMouseManager();
  pi::PressKey(71);  // keypad 7 / Home
  EXPECT_EQ(PollKeys(m)[0].character, 0);
  pi::ReleaseKey(71);
  PollKeys(m);
  // Key 71 was let go and polled, so pressing it again counts as a new change. The lock value is
  // all that differs: 0 gave no character, 1 gives '7'.
  numLock = 1;
  pi::PressKey(71);
  EXPECT_EQ(PollKeys(m)[0].character, '7');
  pi::PressKey(156);  // keypad Enter
  EXPECT_EQ(PollKeys(m)[0].character, 13);
}

TEST_F(InputEventsTest, OnlyTheFirstKeyboardAndMouseStayAndJoysticksAreRejected) {
  // These join the default "Keyboard" and "Mouse", which are enumerated first and therefore stay.
  pi::AddKeyboard("Second keyboard");
  pi::AddMouse("Second mouse");
  pi::AddJoystick(pi::JoystickSpec{});
  InputDeviceManagerBase* m = KeyboardMouseManager();
  ASSERT_EQ(m->DeviceCount(), 2);
  EXPECT_STREQ(m->GetKeyboard()->instance_name, "Keyboard");
  EXPECT_STREQ(m->GetMouse()->instance_name, "Mouse");
  EXPECT_EQ(m->GetJoystick(), nullptr);
}

TEST_F(InputEventsTest, JoystickReportsAttachedThenEachChangedGroup) {
  pi::JoystickSpec spec;
  spec.buttons = 4;
  spec.povs = 1;
  int32_t id = pi::AddJoystick(spec);
  // Default parameters have no filter, so the joystick is accepted along with the keyboard and
  // mouse.
  InputDeviceManagerParams params;
  InputDeviceManagerBase* m = GetInputDeviceManager(params);
  ASSERT_NE(m->GetJoystick(), nullptr);
  m->Update();
  std::vector<InputEvent> first;
  for (const InputEvent& e : Drain(m))
    if (e.device->kind == kDeviceJoystick) first.push_back(e);
  // Attached, then the centred POV differs from the zeroed state block.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].type, kInputEventAttached);
  EXPECT_EQ(first[1].control_class, kControlPov);

  // Starting from the centred state leaves the POV as it was last polled, so just the fields set
  // below count as changes.
  pi::JoystickStateExtended s = pi::CentredJoystickState();
  s.x = 100;
  s.rz = 5;
  s.slider[1] = 7;
  s.buttons[2] = 128;
  s.buttons[9] = 128;  // beyond the device's 4 buttons
  pi::SetJoystickState(id, s);
  m->Update();
  std::vector<std::pair<int32_t, int32_t>> seen;
  for (const InputEvent& e : Drain(m)) seen.push_back({e.control_class, e.index});
  std::vector<std::pair<int32_t, int32_t>> expected = {
      {kControlAxes, 0}, {kControlRotationAxes, 0}, {kControlSlider, 1}, {kControlButton, 2}};
  // Events come in group order: x gives axes, rz gives rotation axes, then slider 1, then button
  // 2. Axis groups report index 0 whichever axis moved, and button 9 yields nothing.
  EXPECT_EQ(seen, expected);
  auto* joy = static_cast<JoystickInputDevice*>(m->GetJoystick());
  EXPECT_EQ(joy->state.x, 100);
  EXPECT_EQ(joy->state.buttons[2], 128u);
}

TEST_F(InputEventsTest, ReleasingTheLastReferenceLetsANewManagerEnumerateAgain) {
  InputDeviceManagerBase* first = KeyboardMouseManager();
  // Asking again returns the same manager without adding a reference, which is why the single
  // `Release` below ends it.
  EXPECT_EQ(KeyboardMouseManager(), first);
  first->Release();
  EXPECT_EQ(CurrentInputDeviceManager(), nullptr);
  pi::RemoveAllDevices();
  pi::AddMouse("Only mouse");
  InputDeviceManagerBase* second = KeyboardMouseManager();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetKeyboard(), nullptr);
  EXPECT_STREQ(second->GetMouse()->instance_name, "Only mouse");
}

TEST_F(InputEventsTest, LostInputIsReacquiredAFewTimesAtMost) {
  InputDeviceManagerBase* m = KeyboardMouseManager();
  // With -1 the acquisition keeps answering "input lost" until the setting is changed to 0 further
  // down.
  pi::SetAcquireInputLost(pi::kTypeKeyboard, -1);
  pi::LoseInput(pi::kTypeKeyboard);
  // Creating the manager may already have acquired devices, so the limits apply to the difference:
  // between 2 and 5 calls for one poll.
  int32_t before = pi::AcquireCalls();
  pi::PressKey(30);
  EXPECT_TRUE(PollKeys(m).empty());
  EXPECT_LE(pi::AcquireCalls() - before, 5);
  EXPECT_GT(pi::AcquireCalls() - before, 1);
  // Once the device answers again the key shows up.
  pi::SetAcquireInputLost(pi::kTypeKeyboard, 0);
  EXPECT_TRUE(PollKeys(m).empty());  // this poll only re-acquires
  // Key 30 is still held from before, so the first poll that can read the keyboard again reports
  // its press.
  EXPECT_EQ(PollKeys(m).size(), 1u);
}

TEST_F(InputEventsTest, ForceFeedbackSlotsStartOnDevicesThatSupportThem) {
  pi::JoystickSpec spec;
  spec.forceFeedback = true;
  spec.effects = {pi::kEffectKindGuids[0], pi::kEffectKindGuids[3]};
  pi::AddJoystick(spec);
  InputDeviceManagerParams params;
  params.effect_slots = 1;
  InputDeviceManagerBase* m = GetInputDeviceManager(params);
  auto* joy = static_cast<JoystickInputDevice*>(m->GetJoystick());
  ASSERT_NE(joy, nullptr);
  // GUIDs 0 and 3 map to bits 1 and 8, so the mask is 9.
  EXPECT_EQ(joy->effect_mask, kEffectConstant | kEffectSine);
  ForceFeedbackEffectParams p;
  // A non-zero attack time is enough to give the description an envelope.
  p.attack_time = 10;
  ForceFeedbackEffect* e = joy->StartEffect(p);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(joy->GetEffect(), e);
  EXPECT_TRUE(e->LastDescription().hasEnvelope);
  EXPECT_EQ(e->LastDescription().specific[0], 10000);
  // The device is acquired non-exclusively: the start re-acquires, and the
  // stand-in still refuses, so nothing plays.
  EXPECT_FALSE(e->Start());
  EXPECT_FALSE(e->IsPlaying());
  EXPECT_EQ(joy->StartEffect(p), nullptr);  // the only slot is in use
  // Freeing just clears the slot's in-use flag, which lets the next `StartEffect` take the same
  // slot.
  e->Free();
  EXPECT_NE(joy->StartEffect(p), nullptr);
}

// --- Input system ---------------------------------------------------------------

class FailingAllocator : public ITaggedAllocator {
 public:
  // Refuses every request, but first records the name it was made under, so a test can tell which
  // buffer was asked for.
  void* AllocWithParams(size_t, const AllocParam* params) override {
    AllocRequest request;
    ParseAllocParams(params, &request);
    lastName = request.name;
    return nullptr;
  }
  void Free(void*, size_t) override {}
  // Counting starts at 0 and nothing is deleted at the end, so `refs` shows exactly how many
  // references the code under test holds.
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }
  std::string lastName;
  int refs = 0;
};

TEST_F(InputEventsTest, KeysChangedBetweenTwoPollsComeInTheirOrderWithTheirShift) {
  InputDeviceManagerBase* m = KeyboardMouseManager();
  ASSERT_NE(m, nullptr);
  // "Zoe" typed faster than the polls: Z with shift, then o, then e (whose
  // scan code is the lower one), each let go before the next poll.
  pi::PressKey(42);
  pi::PressKey(44);
  pi::ReleaseKey(44);
  pi::ReleaseKey(42);
  for (uint32_t scan : {24u, 18u}) {
    pi::PressKey(scan);
    pi::ReleaseKey(scan);
  }
  std::u16string typed;
  std::string order;
  for (const InputEvent& e : PollKeys(m)) {
    order += (e.type == kInputEventPressed ? "+" : "-") + std::to_string(e.index) + " ";
    if (e.type == kInputEventPressed && e.index != 42) typed += static_cast<char16_t>(e.text[0]);
  }
  // Shift is already up when the poll runs, so the capital Z proves that each press is translated
  // with the Shift state of its own moment.
  EXPECT_EQ(typed, u"Zoe");
  EXPECT_EQ(order, "+42 +44 -44 -42 +24 -24 +18 -18 ");
  EXPECT_TRUE(PollKeys(m).empty());
}

TEST_F(InputEventsTest, InputSystemQueuesEveryChangeSinceThePreviousPoll) {
  PlimInputSystem input(nullptr, reinterpret_cast<void*>(1));
  EXPECT_EQ(PlimInputSystem::Instance(), &input);
  input.Poll();
  EXPECT_EQ(input.count, 0);
  for (int32_t i = 0; i < PlimInputSystem::kQueueSize; ++i) EXPECT_EQ(input.queue[i].device, nullptr);

  pi::PressKey(30);
  pi::ReleaseKey(30);  // a tap between two polls is still a press
  pi::PressKey(31);
  pi::MoveMouse(3, 0, 0);
  input.Poll();
  // Press and release of 30, press of 31 and one mouse motion make four.
  ASSERT_EQ(input.count, 4);
  // `CopyInputEvent` skips the header, so the queue's own zero has to survive.
  for (int32_t i = 0; i < input.count; ++i) EXPECT_EQ(input.queue[i].header, 0u);
  int32_t kinds = 0;
  for (int32_t i = 0; i < input.count; ++i) kinds |= 1 << input.queue[i].device->kind;
  EXPECT_EQ(kinds, (1 << kDeviceKeyboard) | (1 << kDeviceMouse));
  EXPECT_EQ(input.queue[0].index, 30);
  EXPECT_EQ(input.queue[0].type, kInputEventPressed);
  EXPECT_EQ(input.queue[1].type, kInputEventReleased);

  // Pretends that two events were read, to show that a poll resets the read position together with
  // the count.
  input.read_index = 2;
  input.Poll();  // unread or not, the old events are gone
  EXPECT_EQ(input.count, 0);
  EXPECT_EQ(input.read_index, 0);
}

TEST_F(InputEventsTest, InputSystemTakesTheMouseExclusivelyAndReleasesOnlyIt) {
  pi::AddJoystick(pi::JoystickSpec{});
  PlimInputSystem input(nullptr, reinterpret_cast<void*>(1));
  InputDeviceManagerBase* m = input.DeviceManager();
  ASSERT_NE(m->GetMouse(), nullptr);
  EXPECT_EQ(m->GetJoystick(), nullptr);
  // The mouse is exclusive while the keyboard stays shared; both levels depend on the non-null
  // window passed above.
  EXPECT_EQ(pi::CooperativeFlagsOf(*m->GetMouse()->device), pi::kExclusive | pi::kForeground);
  EXPECT_EQ(pi::CooperativeFlagsOf(*m->GetKeyboard()->device), pi::kNonExclusive | pi::kForeground);
  input.UnacquireMouse();
  EXPECT_FALSE(pi::IsAcquired(*m->GetMouse()->device));
  EXPECT_TRUE(pi::IsAcquired(*m->GetKeyboard()->device));
  input.AcquireMouse();
  EXPECT_TRUE(pi::IsAcquired(*m->GetMouse()->device));
}

TEST_F(InputEventsTest, InputSystemWithoutAQueueOrDevicesStaysEmpty) {
  FailingAllocator failing;
  {
    PlimInputSystem input(&failing, nullptr);
    EXPECT_EQ(input.queue, nullptr);
    EXPECT_EQ(failing.lastName, "Plim::InputSystem::QueueBuffer");
    // The system holds one reference to its allocator even though the queue allocation failed, and
    // gives it back on destruction, which the check after the block confirms.
    EXPECT_EQ(failing.refs, 1);
    pi::PressKey(30);
    input.Poll();
    EXPECT_EQ(input.count, 0);
  }
  EXPECT_EQ(PlimInputSystem::Instance(), nullptr);
  EXPECT_EQ(failing.refs, 0);
  // From here no device manager can be created, so polling and releasing the mouse must cope
  // without any devices.
  pi::FailSystemCreation(true);
  PlimInputSystem input(nullptr, nullptr);
  input.Poll();
  EXPECT_EQ(input.count, 0);
  input.UnacquireMouse();
}

}  // namespace
