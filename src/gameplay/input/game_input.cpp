/*
 * Turns pad bits and stick values into a set of 27 action flags, then lets several consumers read
 * and claim them. ReadActions refills the set and clears the consumed flags, so it has to run
 * before the other steps of an update. ForwardInputToInterface and HandleMenuInput mark what they
 * use as consumed, and since the down, pressed and triggered queries skip consumed actions,
 * whichever runs first wins. CountActivity only reads the set and adds to the shared statistics.
 * The object keeps the previous stick state, repeat counters and count stamps between updates.
 */
#include "gameplay/input/game_input.h"

#include <cmath>

#include "frontend/gfx/gfx_manager.h"
#include "frontend/stats/activity_stats.h"

namespace {

// Bit of the "down" half of each button action's pair; the changed bit is
// the next one. Actions 16-22 read the second word.
constexpr int8_t kActionBit[23] = {12, 14, 16, 18, 0, 2, 10, 8, 4, 6,  20, 22,
                                   24, 26, 28, 30, 0, 2, 6,  4, 8, 10, 12};
constexpr int32_t kFirstSecondWordAction = 16;
constexpr int32_t kFirstAxisAction = 23;

// Covers actions 0-12 only; ActionPadMask answers 0 for the rest, so those never produce mouse
// events.
constexpr uint32_t kPadMask[13] = {4, 8, 16, 32, 1, 2, 0x80, 0x40, 0x100, 0x200, 0x400, 0x800, 0x1000};

enum : uint32_t {
  kKeyBackspace = 0x08,
  kKeyTab = 0x09,
  kKeyReturn = 0x0D,
  kKeySpace = 0x20,
  kKeyPageUp = 0x21,
  kKeyEnd = 0x23,
  kKeyHome = 0x24,
  kKeyLeft = 0x25,
  kKeyUp = 0x26,
  kKeyRight = 0x27,
  kKeyDown = 0x28,
  kKeyInsert = 0x2D,
  kKeyDelete = 0x2E,
};
// Actions 13-22 have neither a key nor a pad mask, so forwarding skips them. Actions 23-26 reuse
// the four arrow codes of actions 0-3.
constexpr uint32_t kKeyCode[kGameActionCount] = {
    kKeyUp,     kKeyDown,  kKeyLeft, kKeyRight, kKeyReturn, kKeyBackspace,
    kKeyTab,    kKeySpace, kKeyHome, kKeyEnd,   kKeyInsert, kKeyDelete,
    kKeyPageUp, 0,         0,        0,         0,          0,
    0,          0,         0,        0,         0,          kKeyUp,
    kKeyDown,   kKeyLeft,  kKeyRight};

// The first repeat comes 350 ms after the press, then one every 100 ms.
constexpr int32_t kRepeatBase = 250;
constexpr int32_t kRepeatStep = 100;
// Total repeats due after a key has been held for ms: 349 gives 0, 350 gives 1, 450 gives 2.
// Without the lower bound, 0 ms would give -2, and the climb from -2 to 0 would be sent as two
// early repeats.
int32_t RepeatsUpTo(int32_t ms) {
  return ms >= kRepeatBase + kRepeatStep ? (ms - kRepeatBase) / kRepeatStep : 0;
}

bool Valid(int32_t index) { return index >= 0 && index < kGameActionCount; }

// Up/down are ignored while left or right is down, and the other way round.
bool MaskedByPair(int32_t index, const GameActionSet& set) {
  // Tests the raw down flags, so a direction that was already consumed still masks the other pair.
  // The stick actions 23-26 are not part of the masking.
  const GameAction* a = set.actions;
  if (index == kActionUp || index == kActionDown) return a[kActionLeft].down || a[kActionRight].down;
  if (index == kActionLeft || index == kActionRight) return a[kActionUp].down || a[kActionDown].down;
  return false;
}

// Hides the action from later queries until the next ReadActions clears the flag.
void Consume(GameActionSet* set, int32_t index) { set->actions[index].consumed = 1; }

class MovieManagerSink : public InterfaceInputSink {
 public:
  int32_t OnMouseDown(float x, float y, uint32_t m) override {
    return ScaleformGFxManager::OnMouseDown(x, y, m);
  }
  int32_t OnMouseUp(float x, float y, uint32_t m) override { return ScaleformGFxManager::OnMouseUp(x, y, m); }
  bool OnKeyDown(uint32_t code) override { return ScaleformGFxManager::OnKeyDown(code); }
  bool OnKeyUp(uint32_t code) override { return ScaleformGFxManager::OnKeyUp(code); }
};

// Activity table cells: a statistics slot, none, or the shares update.
constexpr int32_t kNone = -1;
constexpr int32_t kShares = -2;
struct ActivityRow {
  int32_t acceptPressed, acceptPressedOrHeld, backPressed, backPressedOrHeld;
};

// Picks the cells for one mode. In object placement with kind 1, an accept press counts slot 1,
// while a back press updates the shares and counts slot 1, which then counts again during a hold.
// A kind outside 0-3 counts nothing.
ActivityRow ActivityRowFor(ActivityMode mode, int32_t puzzleKind, bool magnetHoldsCreature) {
  switch (mode) {
    case ActivityMode::ObjectPlacement:
      if (puzzleKind == 1 || puzzleKind == 3) return {1, kNone, kShares, 1};
      if (puzzleKind == 0 || puzzleKind == 2) return {0, kNone, kShares, 3};
      return {kNone, kNone, kNone, kNone};
    case ActivityMode::Acetate:
      return {0, kNone, 3, 4};
    case ActivityMode::Magnet:
      return magnetHoldsCreature ? ActivityRow{4, kNone, 3, 4} : ActivityRow{0, kNone, 2, 3};
    case ActivityMode::Reskin:
    case ActivityMode::FlipBook:
      return {0, kNone, kNone, kNone};
    case ActivityMode::StickyTag:
      return {0, kNone, 2, 3};
    case ActivityMode::Weather:
      return {4, kNone, kNone, kNone};
    case ActivityMode::Decorate:
      return {4, 4, kNone, kNone};
    case ActivityMode::Paint:
      return {3, 0, kNone, kNone};
    case ActivityMode::Music:
    case ActivityMode::None:
      break;
  }
  return {kNone, kNone, kNone, kNone};
}

// Raises share 2 and scales all shares back to a sum of 1. With share 2 at 0.5 and a total of 1,
// it becomes 0.501 / 1.001, about 0.5005, and the others shrink slightly to make room.
void UpdateShares() {
  ActivityShares& s = GetActivityShares();
  s.share[2] += 0.001f;
  float sum = 0;
  for (float& v : s.share) {
    v *= 0.999f;
    sum += v;
  }
  if (sum > 0) {
    for (float& v : s.share) v /= sum;
  }
  s.redraw = true;
}

// Filters out both negative markers, so that only real slot numbers reach UpdateTimerSlot.
void Count(int32_t cell) {
  if (cell == kShares) {
    UpdateShares();
  } else if (cell != kNone) {
    UpdateTimerSlot(cell);
  }
}

// Half a second of game clock between counts of a held action.
constexpr int32_t kHeldCountTicks = 1500;

}  // namespace

// The sink is built on the first call and shared by all callers; it holds no state and must not be
// deleted.
InterfaceInputSink& MovieManagerInputSink() {
  static MovieManagerSink sink;
  return sink;
}

uint32_t ActionPadMask(int32_t action) { return action >= 0 && action < 13 ? kPadMask[action] : 0; }
uint32_t ActionKeyCode(int32_t action) { return Valid(action) ? kKeyCode[action] : 0; }

float CoverflowHalfWidth(bool is43Screen) { return is43Screen ? 266.67f : 200.0f; }

// The zone is a wedge with its tip at the bottom centre: the further x is from 400, the lower the
// pointer must be. At a distance of 100 on a 4:3 screen y must exceed 437.5; on a wide screen that
// distance is already outside the limit of 77.
bool InCoverflowOpenZone(float x, float y, bool is43Screen) {
  float d = std::fabs(x - 400.0f);
  return y > 402.5f + 0.35f * d && d < 0.385f * CoverflowHalfWidth(is43Screen);
}

// Call this once per update. Button changes come ready-made from the pad words, but stick changes
// are found by comparing with the previous call, so a second call with the same pad would lose
// them.
void GameInput::ReadActions(const GamePadState& pad, GameActionSet* set) {
  for (int32_t i = 0; i < kFirstAxisAction; ++i) {
    uint32_t word = i < kFirstSecondWordAction ? pad.buttons : pad.buttons2;
    int32_t bit = kActionBit[i];
    GameAction& a = set->actions[i];
    a.down = (word >> bit) & 1;
    // For accept, in bits 0 and 1, a word of 3 is a fresh press, 1 a hold and 2 a release.
    a.changed = (word >> (bit + 1)) & 1;
    a.consumed = 0;
  }
  const bool tests[4] = {pad.stick1[0]<-0.5f, pad.stick1[0]> 0.5f, pad.stick1[1]<-0.5f, pad.stick1[1]> 0.5f};
  for (int32_t k = 0; k < 4; ++k) {
    GameAction& a = set->actions[kFirstAxisAction + k];
    a.down = tests[k];
    a.changed = tests[k] != mPreviousAxis[k];
    a.consumed = 0;
    // Stored only after the comparison above, which needs the old value.
    mPreviousAxis[k] = tests[k];
  }
}

void GameInput::ReadActions(GameActionSet* set) { ReadActions(GetGamePadState(0), set); }

bool GameInput::IsActionDown(int32_t index, const GameActionSet& set) {
  return Valid(index) && set.actions[index].down && !set.actions[index].consumed;
}

// True only in the update where the action goes down. Unlike IsActionDown, it also applies the
// up/down versus left/right masking.
bool GameInput::IsActionPressed(int32_t index, const GameActionSet& set) {
  if (!Valid(index)) return false;
  const GameAction& a = set.actions[index];
  return a.down && a.changed && !a.consumed && !MaskedByPair(index, set);
}

// Reports the release, not the press; IsAnyActionTriggered below looks for presses instead.
bool GameInput::IsActionTriggered(int32_t index, const GameActionSet& set) {
  if (!Valid(index)) return false;
  const GameAction& a = set.actions[index];
  return !a.down && a.changed && !a.consumed;
}

bool GameInput::IsAnyActionTriggered(const GameActionSet& set) {
  for (int32_t i = 0; i < kGameActionCount; ++i) {
    if (IsActionPressed(i, set)) return true;
  }
  return false;
}

// Ignores the consumed flag, so it reports the release of accept even when another consumer has
// claimed it.
bool GameInput::IsActionEdge(const GameActionSet& set) {
  const GameAction& a = set.actions[kActionAccept];
  return !a.down && a.changed;
}

// Sends each action as a press, a release or a repeat, depending on its flags. mHeld remembers
// which presses were really sent, because only those may repeat.
void GameInput::ForwardInputToInterface(GameActionSet* set, float x, float y, int32_t elapsedMs,
                                        InterfaceInputSink& sink) {
  for (int32_t i = 0; i < kGameActionCount; ++i) {
    const uint32_t mask = ActionPadMask(i);
    const uint32_t key = ActionKeyCode(i);
    if (!mask && !key) continue;
    GameAction& a = set->actions[i];
    bool handled = false;
    auto mouseHandled = [&](int32_t result) {
      // A result of 1 claims any action, while 2 claims only accept and back.
      return result == 1 || (result == 2 && (i == kActionAccept || i == kActionBack));
    };
    if (IsActionPressed(i, *set)) {
      if (mask) handled |= mouseHandled(sink.OnMouseDown(x, y, mask));
      // The |= does not short-circuit, so the key event goes out even when the mouse event was
      // already handled.
      if (key) handled |= sink.OnKeyDown(key);
      mRepeat[i] = 0;
      mHeld[i] = true;
    } else if (!a.down && a.changed) {
      // Releases are sent without looking at the consumed flag, so the interface hears of them
      // even if the action was claimed.
      if (mask) handled |= mouseHandled(sink.OnMouseUp(x, y, mask));
      if (key) handled |= sink.OnKeyUp(key);
      mHeld[i] = false;
    } else if (a.down && a.changed) {
      // A press the pair masking ignored sends nothing, and so never repeats.
      mHeld[i] = false;
    } else if (a.down && key && mHeld[i]) {
      // Sends one key-down for each threshold crossed in this update. Going from 600 to 800 ms
      // raises the total from 3 to 5, so two are sent. Only key events repeat, and a negative
      // elapsed time counts as zero.
      const int32_t before = mRepeat[i];
      mRepeat[i] += elapsedMs > 0 ? elapsedMs : 0;
      for (int32_t n = RepeatsUpTo(before); n < RepeatsUpTo(mRepeat[i]); ++n) handled |= sink.OnKeyDown(key);
    }
    if (handled) a.consumed = 1;
  }
}

// Leaves mHeld and mRepeat alone, being static, and ignores what the sink returns.
void GameInput::ReleaseHeldActions(const GameActionSet& set, float x, float y, InterfaceInputSink& sink) {
  for (int32_t i = 0; i < kGameActionCount; ++i) {
    if (!IsActionDown(i, set)) continue;
    if (uint32_t mask = ActionPadMask(i)) sink.OnMouseUp(x, y, mask);
    if (uint32_t key = ActionKeyCode(i)) sink.OnKeyUp(key);
  }
}

// Runs the steps in order of priority, each consuming what it uses so that later steps and callers
// do not react to the same press.
void GameInput::HandleMenuInput(GameActionSet* set, float x, float y, MenuInputHost& host, bool* showIcon) {
  // 1. Focus above the HUD takes every action; the hub closes the menu.
  *showIcon = false;
  if (host.MovieHasFocusAboveHud()) {
    for (GameAction& a : set->actions) a.consumed = 1;
  }
  if (host.RadialMenuState() == 4 && host.LevelSelectHubTakesActions()) host.CloseRadialMenu();

  // 2. The radial button.
  int32_t radial = -1;
  if (IsActionPressed(kActionRadial, *set)) {
    radial = kActionRadial;
  } else if (IsActionPressed(kActionRadialAlt, *set)) {
    radial = kActionRadialAlt;
  }
  bool skipToConsume = false;
  if (radial >= 0) {
    // Consumed even when the menu is locked or the filter panel is open, so the press does nothing
    // further.
    Consume(set, radial);
    if (!host.MenuInputLocked() && !host.FilterPanelOpen()) {
      if (host.RadialMenuState() != 0 || host.RadialMenuPage() == 1) {
        host.CloseRadialMenu();
      } else {
        // Play is stopped and the coverflow hidden before the menu opens.
        if (host.IsPlaying()) host.TogglePlayStop();
        host.ShowCoverflow(false);
        if (host.HudFlowHoldsScreen()) {
          int32_t page = radial == kActionRadial ? 3 : (host.PaintModeCurrent() ? 5 : 8);
          host.OpenRadialMenu(page);
        }
      }
      // Keeps step 6 from toggling play a second time when both buttons go down together.
      Consume(set, kActionPlayStop);
      skipToConsume = true;
    }
  }

  if (!skipToConsume) {
    // States other than 0 and 4 match neither branch, so steps 3 and 4 do nothing for them.
    const int32_t state = host.RadialMenuState();
    if (state == 4) {
      // 3. Radial menu open.
      if (IsActionPressed(kActionAccept, *set)) host.RadialMenuAccept();
      if (IsActionPressed(kActionBack, *set)) {
        if (host.RadialMenuPage() == 1) {
          host.CloseRadialMenu();
        } else {
          host.SendRadialMenuCommand("RM:Back");
        }
      }
      if (host.RadialMenuPage() == 3 && IsActionPressed(6, *set)) host.SendRadialMenuCommand("RM:Pause");
    } else if (state == 0) {
      // 4. Radial menu idle: the coverflow.
      if (host.CoverflowWanted() && host.CoverflowCanOpenNow()) host.ShowCoverflow(true);
      // Asked after the possible opening above, so a coverflow shown just now already handles this
      // update's presses.
      if (host.CoverflowShown()) {
        const bool pointerAbove = y < 225.0f && !host.CoverflowSelectionPending() && !host.FilterPanelOpen();
        if (IsActionPressed(kActionBack, *set) || pointerAbove ||
            IsActionPressed(kActionCloseCoverflow, *set)) {
          host.ShowCoverflow(false);
          Consume(set, kActionBack);
          Consume(set, 7);
        }
        if (IsActionPressed(kActionAccept, *set)) {
          // While the flip book is changing books nothing is selected, but the press is still
          // consumed below.
          if (!host.FlipBookChangingBook()) host.CoverflowSelect();
          Consume(set, kActionAccept);
        }
      } else if (host.CreationModeCurrent() && host.EditMode() && host.HudUp() &&
                 IsActionPressed(kActionAccept, *set) && InCoverflowOpenZone(x, y, host.Is43Screen())) {
        // A click on the drawer's tab opens the drawer; it must not also
        // drop the object in the pointer onto the level behind the tab.
        host.ShowCoverflow(true);
        Consume(set, kActionAccept);
      } else if (host.CreationModeCurrent() && host.EditMode() && host.HudUp() &&
                 !IsActionDown(kActionAccept, *set) && !IsActionDown(kActionBack, *set)) {
        // Reached only with accept and back up or consumed, so moving through the zone with a
        // button held does not open the coverflow.
        if (InCoverflowOpenZone(x, y, host.Is43Screen())) {
          host.ShowCoverflow(true);
        } else {
          *showIcon = true;
        }
      }
    }
  }

  // 5. Panels keep their actions from the creation modes.
  const bool filterOpen = host.FilterPanelOpen();
  if (filterOpen || host.CoverflowShown()) {
    for (int32_t i : {4, 7, 10, 11, 13, 15, 16}) Consume(set, i);
    // The coverflow alone leaves the play button working; only the filter panel blocks it.
    if (filterOpen) Consume(set, kActionPlayStop);
  }

  // 6. The play button.
  if (!host.PlayBlockFlags() && IsActionPressed(kActionPlayStop, *set)) {
    // Consumed before the HUD check, so the press is used up even if play is not toggled.
    Consume(set, kActionPlayStop);
    if (host.HudFlowHoldsScreen()) host.TogglePlayStop();
  }
  if (host.PlayBlockFlags() != host.PlayBlockFlagsSentToHud()) host.ForcePlayPauseUpdate();
}

// A press counts both of its cells at once; a hold counts only the second, every 1500 ticks. In
// paint mode a press at tick 0 counts slots 3 and 0, and a hold reaching tick 1500 counts slot 0
// again.
void GameInput::CountActivity(const GameActionSet& set, ActivityMode mode, int32_t puzzleKind,
                              bool magnetHoldsCreature, int32_t nowTicks) {
  const ActivityRow row = ActivityRowFor(mode, puzzleKind, magnetHoldsCreature);
  struct Column {
    int32_t action, pressedCell, heldCell;
    int32_t* stamp;
  };
  for (const Column& c : {Column{kActionAccept, row.acceptPressed, row.acceptPressedOrHeld, &mAcceptStamp},
                          Column{kActionBack, row.backPressed, row.backPressedOrHeld, &mBackStamp}}) {
    if (IsActionPressed(c.action, set)) {
      Count(c.pressedCell);
      Count(c.heldCell);
      *c.stamp = nowTicks;
    } else if (c.heldCell != kNone && IsActionDown(c.action, set) && nowTicks - *c.stamp >= kHeldCountTicks) {
      // The stamp restarts from the current tick, so a late update counts once and does not catch
      // up on missed intervals.
      Count(c.heldCell);
      *c.stamp = nowTicks;
    }
  }
}
