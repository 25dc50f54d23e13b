/*
 * Checks the input code by feeding it hand-built pad words or action sets and comparing the
 * results with expected flags and call logs. The reading tests go through ReadActions and the
 * static queries. The forwarding tests use a sink that records mouse and key events as short
 * strings, and the menu tests use a host that logs the calls it receives. The statistics test
 * works on global counters, so it resets them first, and its later expectations build on its
 * earlier calls.
 */
#include "gameplay/input/game_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/stats/activity_stats.h"

namespace {

// Kept apart from the table in the implementation, so a wrong bit there shows up as a mismatch
// here.
struct Pair {
  int32_t action;
  bool secondWord;
  int32_t downBit;
};

// Which button pair of the pad state drives each button action.
const Pair kPairs[] = {{0, false, 12},  {1, false, 14},  {2, false, 16},  {3, false, 18},  {4, false, 0},
                       {5, false, 2},   {6, false, 10},  {7, false, 8},   {8, false, 4},   {9, false, 6},
                       {10, false, 20}, {11, false, 22}, {12, false, 24}, {13, false, 26}, {14, false, 28},
                       {15, false, 30}, {16, true, 0},   {17, true, 2},   {18, true, 6},   {19, true, 4},
                       {20, true, 8},   {21, true, 10},  {22, true, 12}};

// Builds a pad with a single pair set. For accept, changed gives the word 3, a fresh press;
// without it the word is 1, a hold.
GamePadState Press(const Pair& p, bool changed = true) {
  GamePadState pad;
  uint32_t bits = (1u << p.downBit) | (changed ? 1u << (p.downBit + 1) : 0u);
  (p.secondWord ? pad.buttons2 : pad.buttons) = bits;
  return pad;
}

TEST(GameInputTest, EachButtonPairDrivesExactlyItsAction) {
  GameInput input;
  for (const Pair& p : kPairs) {
    GameActionSet set;
    input.ReadActions(Press(p), &set);
    // Goes through all 27 actions, so a pair that also drove a second action would fail too.
    for (int32_t i = 0; i < kGameActionCount; ++i) {
      EXPECT_EQ(GameInput::IsActionPressed(i, set), i == p.action)
          << "pair of action " << p.action << " at " << i;
    }
    // With the changed bit clear the action is held: still down, but no longer a press.
    input.ReadActions(Press(p, false), &set);
    EXPECT_TRUE(GameInput::IsActionDown(p.action, set));
    EXPECT_FALSE(GameInput::IsActionPressed(p.action, set));
    GamePadState released;
    (p.secondWord ? released.buttons2 : released.buttons) = 1u << (p.downBit + 1);
    // Only the changed bit is set now, which is how a release looks.
    input.ReadActions(released, &set);
    EXPECT_TRUE(GameInput::IsActionTriggered(p.action, set));
  }
}

// The pad carries no changed bits for the stick, so one GameInput must serve all the reads here:
// it remembers the previous state.
TEST(GameInputTest, StickActionsReportChangesAgainstThePreviousRead) {
  GameInput input;
  GameActionSet set;
  GamePadState pad;
  pad.stick1[0] = -0.6f;
  pad.stick1[1] = 0.7f;
  input.ReadActions(pad, &set);
  EXPECT_TRUE(GameInput::IsActionPressed(23, set));
  EXPECT_TRUE(GameInput::IsActionPressed(26, set));
  EXPECT_FALSE(GameInput::IsActionDown(24, set));
  // The same pad again: nothing differs from the last read, so the press turns into a hold.
  input.ReadActions(pad, &set);
  EXPECT_TRUE(GameInput::IsActionDown(23, set));
  EXPECT_FALSE(GameInput::IsActionPressed(23, set));
  pad.stick1[0] = -0.5f;  // the test is strict
  // At exactly -0.5 the action counts as off, and the step from on to off is reported as a
  // release.
  input.ReadActions(pad, &set);
  EXPECT_TRUE(GameInput::IsActionTriggered(23, set));
  // An index beyond the 27 actions must answer false without touching the array.
  EXPECT_FALSE(GameInput::IsActionPressed(99, set));
}

TEST(GameInputTest, UpDownAndLeftRightMaskEachOther) {
  GameInput input;
  GameActionSet set;
  GamePadState pad;
  // Shifting 3 sets both bits of up, a fresh press, while shifting 1 sets only the down bit of
  // left, a hold.
  pad.buttons = (3u << 12) | (1u << 16);  // up pressed while left is held
  input.ReadActions(pad, &set);
  EXPECT_FALSE(GameInput::IsActionPressed(kActionUp, set));
  pad.buttons = (3u << 16) | (1u << 12);  // left pressed while up is held
  input.ReadActions(pad, &set);
  EXPECT_FALSE(GameInput::IsActionPressed(kActionLeft, set));
  // Up is held without a change and the left press is masked, so no action counts as pressed.
  EXPECT_FALSE(GameInput::IsAnyActionTriggered(set));
  // With up no longer down, the same left press gets through.
  pad.buttons = 3u << 16;
  input.ReadActions(pad, &set);
  EXPECT_TRUE(GameInput::IsActionPressed(kActionLeft, set));
  EXPECT_TRUE(GameInput::IsAnyActionTriggered(set));
}

// Logs each event as a two-letter tag and its number, so accept gives md1 and kd13 on a press.
// Only the mouse-down result can be set; the other calls report the event as not handled.
class RecordingSink : public InterfaceInputSink {
 public:
  int32_t OnMouseDown(float, float, uint32_t m) override {
    log.push_back("md" + std::to_string(m));
    return mouseResult;
  }
  int32_t OnMouseUp(float, float, uint32_t m) override {
    log.push_back("mu" + std::to_string(m));
    return 0;
  }
  bool OnKeyDown(uint32_t k) override {
    log.push_back("kd" + std::to_string(k));
    ++keyDowns;
    return false;
  }
  bool OnKeyUp(uint32_t k) override {
    log.push_back("ku" + std::to_string(k));
    return false;
  }
  std::vector<std::string> log;
  int32_t mouseResult = 0;
  int32_t keyDowns = 0;
};

TEST(GameInputTest, HeldAcceptRepeatsAt350ThenEvery100Ms) {
  GameInput input;
  RecordingSink sink;
  GameActionSet set;
  GamePadState pad;
  pad.buttons = 3;  // accept pressed
  input.ReadActions(pad, &set);
  // The 40 ms passed here do not count towards the first repeat, because the press sets the
  // counter to zero.
  input.ForwardInputToInterface(&set, 400, 225, 40, sink);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"md1", "kd13"}));
  // Just the down bit, so the following updates see a hold.
  pad.buttons = 1;
  std::vector<int32_t> repeatTimes;
  for (int32_t t = 50; t <= 600; t += 50) {
    int32_t before = sink.keyDowns;
    input.ReadActions(pad, &set);
    input.ForwardInputToInterface(&set, 400, 225, 50, sink);
    // Notes the held time of each update that sent another key-down.
    if (sink.keyDowns > before) repeatTimes.push_back(t);
  }
  EXPECT_EQ(repeatTimes, (std::vector<int32_t>{350, 450, 550}));
  // A long update that crosses two steps sends two repeats.
  int32_t before = sink.keyDowns;
  // The loop left the counter at 600 ms, where 3 repeats are due. Adding 200 makes 800, where 5
  // are due, hence two more.
  input.ForwardInputToInterface(&set, 400, 225, 200, sink);
  EXPECT_EQ(sink.keyDowns - before, 2);
  sink.log.clear();
  // Only the changed bit of accept is left, so this update sends the release events.
  pad.buttons = 2;
  input.ReadActions(pad, &set);
  input.ForwardInputToInterface(&set, 400, 225, 40, sink);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"mu1", "ku13"}));
}

TEST(GameInputTest, AMaskedPressNeitherReachesTheInterfaceNorRepeats) {
  GameInput input;
  RecordingSink sink;
  GameActionSet set;
  GamePadState pad;
  // Left has no changed bit, so it is already held and sends no press of its own.
  pad.buttons = 1u << 16;  // left held
  input.ReadActions(pad, &set);
  pad.buttons = (1u << 16) | (3u << 12);  // up pressed while left is held
  input.ReadActions(pad, &set);
  sink.log.clear();
  input.ForwardInputToInterface(&set, 0, 0, 40, sink);
  // Up turns from a masked press into a hold. The loop below adds up to 1000 ms, long enough for 7
  // repeats if the press had been remembered as sent.
  pad.buttons = (1u << 16) | (1u << 12);
  for (int i = 0; i < 20; ++i) {
    input.ReadActions(pad, &set);
    input.ForwardInputToInterface(&set, 0, 0, 50, sink);
  }
  // 38 is the key code 0x26 of up.
  for (const std::string& e : sink.log) EXPECT_NE(e, "kd38");
}

TEST(GameInputTest, PartialHandlingConsumesOnlyAcceptAndBack) {
  GameInput input;
  RecordingSink sink;
  // A result of 2 claims only accept and back, so the action 6 press stays available.
  sink.mouseResult = 2;
  GameActionSet set;
  GamePadState pad;
  pad.buttons = 3u | (3u << 10);  // accept and action 6
  input.ReadActions(pad, &set);
  input.ForwardInputToInterface(&set, 0, 0, 40, sink);
  EXPECT_TRUE(set.actions[kActionAccept].consumed);
  EXPECT_FALSE(set.actions[6].consumed);
  sink.mouseResult = 1;
  // Reading again clears the consumed flags of the first round, so the check below proves what a
  // result of 1 does.
  input.ReadActions(pad, &set);
  input.ForwardInputToInterface(&set, 0, 0, 40, sink);
  EXPECT_TRUE(set.actions[6].consumed);

  sink.log.clear();
  // Accept is made free and action 6 consumed by hand, so only accept should get its mouse-up and
  // key-up.
  set.actions[kActionAccept].consumed = 0;
  set.actions[6].consumed = 1;
  GameInput::ReleaseHeldActions(set, 0, 0, sink);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"mu1", "ku13"}));
}

TEST(GameInputTest, CoverflowZoneOn43AndWideScreens) {
  struct Case {
    float x, y;
    bool is43, inside;
  };
  // The points sit close to each limit. At a distance of 100 the edge lies at y 437.5, so 440 is
  // inside and 437 outside; x 300 checks the same distance on the left.
  const Case cases[] = {
      {400, 403, true, true},  {400, 402, true, false},  {400, 403, false, true},   // y > 402.5 at the centre
      {500, 440, true, true},  {500, 437, true, false},  {500, 440, false, false},  // d 100: 4:3 only
      {470, 440, false, true}, {477, 440, false, false},                            // wide: d < 77
      {502, 449, true, true},  {503, 449, true, false},                             // 4:3: d < 102.67
      {300, 440, true, true},  {400, 225, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InCoverflowOpenZone(c.x, c.y, c.is43), c.inside) << c.x << "," << c.y << " 4:3 " << c.is43;
  }
}

// Its calls are logged but mostly change nothing: closing the radial menu or toggling play leaves
// radialState and playing as the test set them. Only ShowCoverflow updates its own state.
class FakeHost : public MenuInputHost {
 public:
  bool MovieHasFocusAboveHud() override { return focusAbove; }
  bool LevelSelectHubTakesActions() override { return false; }
  int32_t RadialMenuState() override { return radialState; }
  int32_t RadialMenuPage() override { return radialPage; }
  void CloseRadialMenu() override { log.push_back("close radial"); }
  void OpenRadialMenu(int32_t page) override { log.push_back("open radial " + std::to_string(page)); }
  void RadialMenuAccept() override { log.push_back("radial accept"); }
  void SendRadialMenuCommand(const char* c) override { log.push_back(c); }
  bool MenuInputLocked() override { return false; }
  bool FilterPanelOpen() override { return false; }
  bool IsPlaying() override { return playing; }
  void TogglePlayStop() override { log.push_back("toggle"); }
  bool HudFlowHoldsScreen() override { return true; }
  bool PaintModeCurrent() override { return false; }
  bool CoverflowShown() override { return coverflowShown; }
  bool CoverflowWanted() override { return false; }
  bool CoverflowCanOpenNow() override { return true; }
  // Logs changes only, because the radial button path hides the coverflow even when it is not
  // shown.
  void ShowCoverflow(bool show) override {
    if (show != coverflowShown) log.push_back(show ? "show coverflow" : "hide coverflow");
    coverflowShown = show;
  }
  bool CoverflowSelectionPending() override { return false; }
  bool FlipBookChangingBook() override { return false; }
  void CoverflowSelect() override { log.push_back("select"); }
  bool CreationModeCurrent() override { return true; }
  bool EditMode() override { return !playing; }
  bool HudUp() override { return true; }
  bool Is43Screen() override { return true; }
  uint32_t PlayBlockFlags() override { return playBlock; }
  // Fixed at 0, so any nonzero playBlock counts as not yet sent and leads to a forced update.
  uint32_t PlayBlockFlagsSentToHud() override { return 0; }
  void ForcePlayPauseUpdate() override { log.push_back("force play/pause"); }

  bool focusAbove = false, playing = false, coverflowShown = false;
  int32_t radialState = 0, radialPage = 0;
  uint32_t playBlock = 0;
  std::vector<std::string> log;
};

// Marks the given actions as freshly pressed and not consumed. HandleMenuInput never clears the
// consumed flag, so reusing a set carries it into the next call.
GameActionSet Pressed(std::initializer_list<int32_t> actions) {
  GameActionSet set;
  for (int32_t a : actions) set.actions[a] = {1, 1, 0};
  return set;
}

TEST(GameInputTest, PointerOpensCoverflowInTheZoneAndClosesItAbove225) {
  GameInput input;
  FakeHost host;
  bool icon = true;
  GameActionSet set;
  // Above the zone and with no coverflow shown, only the icon appears.
  input.HandleMenuInput(&set, 400, 300, host, &icon);
  EXPECT_TRUE(icon);
  EXPECT_FALSE(host.coverflowShown);
  input.HandleMenuInput(&set, 400, 440, host, &icon);
  EXPECT_FALSE(icon);
  EXPECT_TRUE(host.coverflowShown);
  // Between the closing line at 225 and the opening zone, the coverflow keeps its state.
  input.HandleMenuInput(&set, 400, 300, host, &icon);
  EXPECT_TRUE(host.coverflowShown);
  // The pointer alone closes it here, yet back is consumed as well, as if it had been pressed.
  input.HandleMenuInput(&set, 400, 200, host, &icon);
  EXPECT_FALSE(host.coverflowShown);
  EXPECT_TRUE(set.actions[kActionBack].consumed && set.actions[7].consumed);
}

TEST(GameInputTest, CoverflowKeepsTheRadialButtonAndAcceptFromTheModes) {
  GameInput input;
  FakeHost host;
  host.coverflowShown = true;
  bool icon = false;
  GameActionSet set = Pressed({kActionAccept});
  // Held without a change, so the radial step ignores it; it is the open coverflow that consumes
  // it later.
  set.actions[kActionRadial] = {1, 0, 0};  // held radial button
  input.HandleMenuInput(&set, 400, 440, host, &icon);
  EXPECT_EQ(host.log, (std::vector<std::string>{"select"}));
  EXPECT_FALSE(GameInput::IsActionDown(kActionRadial, set));
  EXPECT_FALSE(GameInput::IsActionDown(kActionAccept, set));
}

TEST(GameInputTest, RadialButtonAndPlayButton) {
  GameInput input;
  FakeHost host;
  host.playing = true;
  bool icon = false;
  // Both buttons go down while playing. The radial button stops play and opens page 3, and it
  // consumes the play button, so toggle appears only once.
  GameActionSet set = Pressed({kActionRadial, kActionPlayStop});
  input.HandleMenuInput(&set, 400, 225, host, &icon);
  EXPECT_EQ(host.log, (std::vector<std::string>{"toggle", "open radial 3"}));  // play button not taken too
  host.log.clear();
  host.radialState = 4;
  host.radialPage = 1;
  set = Pressed({kActionRadialAlt});
  input.HandleMenuInput(&set, 400, 225, host, &icon);
  EXPECT_EQ(host.log, (std::vector<std::string>{"close radial"}));
  host.log.clear();
  host.radialPage = 3;
  // On page 3 back and action 6 each send their own command in the same update.
  set = Pressed({kActionBack, 6});
  input.HandleMenuInput(&set, 400, 225, host, &icon);
  EXPECT_EQ(host.log, (std::vector<std::string>{"RM:Back", "RM:Pause"}));
  host.log.clear();
  host.radialState = 0;
  set = Pressed({kActionPlayStop});
  // A nonzero block value stops the toggle, and since it differs from the value last sent, an
  // update is forced.
  host.playBlock = 2;
  input.HandleMenuInput(&set, 400, 225, host, &icon);
  EXPECT_EQ(host.log, (std::vector<std::string>{"force play/pause"}));
  host.log.clear();
  host.playBlock = 0;
  // The same set works again because a blocked press is not consumed.
  input.HandleMenuInput(&set, 400, 225, host, &icon);
  EXPECT_EQ(host.log, (std::vector<std::string>{"toggle"}));
  EXPECT_TRUE(set.actions[kActionPlayStop].consumed);
  host.log.clear();
  host.focusAbove = true;
  // With the focus above the HUD, both presses are consumed before any step can act on them.
  set = Pressed({kActionPlayStop, kActionRadial});
  input.HandleMenuInput(&set, 400, 225, host, &icon);
  EXPECT_TRUE(host.log.empty());
}

TEST(GameInputTest, ActivityStatisticsByModeAndHeldTime) {
  ResetActivityStatsForTesting();
  GameInput input;
  GameActionSet pressed = Pressed({kActionAccept});
  GameActionSet held;
  held.actions[kActionAccept] = {1, 0, 0};
  // In paint mode a press counts slot 3 for the press and slot 0 for the pressed-or-held cell.
  input.CountActivity(pressed, ActivityMode::Paint, 0, false, 0);
  EXPECT_EQ(TimerSlotCount(3), 1);
  EXPECT_EQ(TimerSlotCount(0), 1);
  // One tick short of the interval, so nothing is added; the call at 1500 adds one to slot 0 only.
  input.CountActivity(held, ActivityMode::Paint, 0, false, 1499);
  EXPECT_EQ(TimerSlotCount(0), 1);
  input.CountActivity(held, ActivityMode::Paint, 0, false, 1500);
  EXPECT_EQ(TimerSlotCount(0), 2);
  EXPECT_EQ(TimerSlotCount(3), 1);

  input.CountActivity(Pressed({kActionAccept}), ActivityMode::Magnet, 0, true, 0);
  EXPECT_EQ(TimerSlotCount(4), 1);
  // Kind 4 and the music mode have empty rows, so slots 0-2 still total the 2 counted in paint
  // mode.
  input.CountActivity(Pressed({kActionAccept}), ActivityMode::ObjectPlacement, 4, false, 0);
  input.CountActivity(Pressed({kActionAccept}), ActivityMode::Music, 0, false, 0);
  EXPECT_EQ(TimerSlotCount(0) + TimerSlotCount(1) + TimerSlotCount(2), 2);

  // The timer slots move the shares too; the back press then moves share 2.
  const float before = GetActivityShares().share[2];
  // In kind 1 a back press both updates the shares and counts slot 1.
  input.CountActivity(Pressed({kActionBack}), ActivityMode::ObjectPlacement, 1, false, 0);
  const ActivityShares& s = GetActivityShares();
  EXPECT_TRUE(s.redraw);
  EXPECT_GT(s.share[2], before);
  float sum = 0;
  for (float v : s.share) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_EQ(TimerSlotCount(1), 1);  // back pressed or held in kind 1
}

}  // namespace
