/*
 * Runs the level tutorials as step machines that poll the world and the player's actions on every
 * update. Each script tests the condition of its current step, moves on, back or ahead when it
 * holds, and returns false from Update once it has finished. The level scripts share a base that
 * jumps to the end when the puzzle is solved and hands everything else to their Step method; the
 * home level's script stands apart and drives a menu guide of its own. MakeLevelTutorials builds
 * the whole set.
 */
#include "gameplay/tutorial/level_tutorials.h"

#include <cmath>
#include <cstring>

#include "framework/text/name_hash.h"

uint32_t TutorialTemplateHash(const char* name) { return StringHashUntil(name, 0); }

namespace {

// Joints and the selection are plain indices, so the range check sits here and callers test for
// null instead. The pointer refers into the world's vector and must not be kept across updates.
const TutorialObject* ObjectAt(TutorialWorld& w, int32_t index) {
  const std::vector<TutorialObject>& objects = w.Objects();
  if (index < 0 || static_cast<size_t>(index) >= objects.size()) return nullptr;
  return &objects[static_cast<size_t>(index)];
}

// Compares only the length of the wanted name, so "JumboRamp" also matches an object called
// "JumboRamp2".
bool NameBegins(const TutorialObject& o, const char* name) {
  return o.name != nullptr && name != nullptr && std::strncmp(o.name, name, std::strlen(name)) == 0;
}

}  // namespace

uint32_t CountPlacedObjects(TutorialWorld& w) {
  uint32_t n = 0;
  for (const TutorialObject& o : w.Objects()) n += o.placed && !o.held ? 1 : 0;
  return n;
}

// Unlike CountPlacedObjects this does not leave out held objects, so the two totals follow
// different rules.
uint32_t CountPlacedObjectsOfTemplate(TutorialWorld& w, uint32_t templateHash) {
  uint32_t n = 0;
  for (const TutorialObject& o : w.Objects()) n += o.placed && o.templateHash == templateHash ? 1 : 0;
  return n;
}

// Goes by the name prefix alone; neither the placed nor the held flag is read.
bool IsObjectPlaced(TutorialWorld& w, const char* name) {
  for (const TutorialObject& o : w.Objects())
    if (NameBegins(o, name)) return true;
  return false;
}

bool IsObjectPlacedMirrored(TutorialWorld& w, const char* name) {
  for (const TutorialObject& o : w.Objects())
    if (NameBegins(o, name) && o.mirrored) return true;
  return false;
}

// The range is half open: an angle of 90 counts, 180 does not. Objects without a body are passed
// over whatever their angle.
bool IsObjectPointingUp(TutorialWorld& w, const char* name) {
  for (const TutorialObject& o : w.Objects())
    if (NameBegins(o, name) && o.hasBody && o.angle >= 90.0f && o.angle < 180.0f) return true;
  return false;
}

bool IsAttachedToTemplate(TutorialWorld& w, uint32_t templateHash) {
  for (const TutorialObject& o : w.Objects())
    if (o.attachedTemplate != 0 && o.attachedTemplate == templateHash) return true;
  return false;
}

namespace {

// Walks the joints depth first from one object. Wheels are taken only from the joints of girders,
// but the walk goes on through objects of every template, so girders linked by other parts still
// add theirs. It stops at three wheels or twenty visited objects, which bounds the recursion on
// large structures.
void Collect(TutorialWorld& w, int32_t index, std::vector<int32_t>* found, std::vector<int32_t>* visited) {
  if (found->size() >= 3 || visited->size() >= 20) return;
  const TutorialObject* o = ObjectAt(w, index);
  if (o == nullptr) return;
  for (int32_t v : *visited)
    if (v == index) return;
  // Marked before the recursion below, so joints that lead back round to this object end there
  // instead of looping.
  visited->push_back(index);
  static const uint32_t kGirder = TutorialTemplateHash("Prim_Girder");
  static const uint32_t kWheel = TutorialTemplateHash("Prim_DWheel");
  if (o->templateHash == kGirder) {
    for (int32_t j : o->joints) {
      const TutorialObject* other = ObjectAt(w, j);
      if (other == nullptr || other->templateHash != kWheel || found->size() >= 3) continue;
      bool known = false;
      // A wheel joined to two girders is met twice and must count once.
      for (int32_t f : *found) known = known || f == j;
      if (!known) found->push_back(j);
    }
  }
  for (int32_t j : o->joints) Collect(w, j, found, visited);
}

}  // namespace

// The limit of three includes whatever is already in the list, so pass it in empty.
void CollectWheelsOnGirders(TutorialWorld& w, int32_t start, std::vector<int32_t>* found) {
  std::vector<int32_t> visited;
  Collect(w, start, found, &visited);
}

namespace {

constexpr int32_t kScreenNone = 0, kScreenSolved = 6;
constexpr int32_t kActionRadialMenu = kActionRadial;
constexpr int32_t kActionSixth = 6;

// A press: down and changed, not yet taken; testing takes it.
bool Press(GameActionSet& a, int32_t n) {
  GameAction& x = a.actions[n];
  const bool pressed = x.down && x.changed && !x.consumed;
  // Taken even when the test fails, so a second Press on the same action is false until the
  // consumed flag is cleared. The order in which a step tests its actions therefore matters.
  x.consumed = 1;
  return pressed;
}

// Takes the set as const, so unlike Press it leaves the action untaken for a later test in the
// same update.
bool Release(const GameActionSet& a, int32_t n) { return GameInput::IsActionTriggered(n, a); }

// Base of the scripts tied to one level. A subclass supplies Step, which returns false when the
// script is done, and gives the step to jump to once the puzzle is solved, or -1 to deal with that
// itself.
class LevelScript : public TutorialScript {
 public:
  LevelScript(const char* name, int32_t level, int32_t solvedStep)
      : mName(name), mLevel(level), mSolvedStep(solvedStep) {}
  const char* GetName() const override { return mName; }
  int32_t GetLevelIndex() const override { return mLevel; }
  void Restart() override {}
  bool Reset(bool firstStart) override {
    TutorialScript::Reset(firstStart);
    GoToStep(0);
    mWaiting = false;
    // Runs last, so a subclass clears its own state with the script already back at step 0 and the
    // latch down.
    OnReset();
    return false;
  }
  bool Update(GameActionSet& actions) override {
    UpdateCommon(actions);
    // Stays alive without a world. The steps below may then use W() without a test of their own.
    if (World() == nullptr) return true;
    // Tested on each update ahead of Step, so a solved puzzle ends the script from any step, the
    // intro included. The number given must be a step for which the subclass returns false:
    // ThemePark3 gives 11 and finishes in its case 11.
    if (mSolvedStep >= 0 && Screen() == kScreenSolved) GoToStep(mSolvedStep);
    return Step(actions);
  }

 protected:
  virtual void OnReset() {}
  virtual bool Step(GameActionSet& actions) = 0;

  // Dereferences without a check, so it is valid only after World() has been found not null.
  TutorialWorld& W() { return *World(); }
  int32_t Screen() { return W().PuzzleScreenState(); }
  bool Held(uint32_t hash) { return W().HeldTemplate() == hash; }
  uint32_t Count(uint32_t hash) { return CountPlacedObjectsOfTemplate(W(), hash); }
  const TutorialObject* Selected() { return ObjectAt(W(), W().SelectedObject()); }
  bool SelectedIs(uint32_t hash) {
    const TutorialObject* o = Selected();
    return o != nullptr && o->templateHash == hash;
  }
  // Steps 0 and 1 of the puzzle levels: the camera's flight in, then the
  // puzzle's start screens gone.
  bool Intro() {
    // True means the intro has dealt with this update and the caller must return, which also holds
    // for the update that moves on. The caller's own steps therefore start at 2.
    if (CurrentStep() == 0) {
      if (W().CameraSettled()) NextStep();
      return true;
    }
    if (CurrentStep() == 1) {
      if (Screen() == kScreenNone) NextStep();
      return true;
    }
    return false;
  }
  // A press of `second`; once action 4 has been seen not pressed, a press of
  // action 4 counts too.
  bool PressPatternA(GameActionSet& a, int32_t second) {
    // Accept may still be pressed from whatever came before, so it counts only after one update
    // without a press. Accept pressed on update 1 is taken but ignored, update 2 without it sets
    // the latch, and a press on update 3 returns true.
    if (!mWaiting) {
      if (!Press(a, kActionAccept)) mWaiting = true;
      return Press(a, second);
    }
    // When accept is pressed the second action is not tested, and so stays untaken.
    return Press(a, kActionAccept) || Press(a, second);
  }
  // As pattern A, with the latch set by a release of action 4.
  bool PressPatternB(GameActionSet& a, int32_t second) {
    // Until the latch is set accept is only read through Release, so a press of it is not taken
    // here as pattern A would.
    if (!mWaiting) {
      if (Release(a, kActionAccept)) mWaiting = true;
      return Press(a, second);
    }
    return Press(a, kActionAccept) || Press(a, second);
  }

 private:
  const char* mName;
  int32_t mLevel;
  int32_t mSolvedStep;
};

// The static sits inside the function that uses the macro, so each name is hashed once, on the
// first run through that line.
#define ZANVIL_TEMPLATE(var, name) static const uint32_t var = TutorialTemplateHash(name)


// --- the home level: Chains and its creation-mode guide --------------------

// Leads the player through the radial menu to one creation mode with side
// box texts; done once the mode is current and the menu closed.
class ModeGuide {
 public:
  // The texts are numbered 0 to 4, so 5 equals none of them and makes the next comparison send its
  // text.
  static constexpr int32_t kNothingShown = 5;
  static constexpr int32_t kTooltipUpdates = 80;

  // Must be called before Update is of use, as a new guide counts as finished. sDisplayed is left
  // alone here, since it tells what was last sent to the box by any guide.
  void Start(int32_t mode, bool firstTime) {
    mState = 0;
    mMode = mode;
    mFirstTime = firstTime;
    mRepeat = false;
    mVisible = false;
    mCounter = 0;
  }
  // True while running.
  bool Update(TutorialWorld& w) {
    // The first update after Start only arms the guide; the world is first read on the one after.
    if (mState == 0) {
      mState = 1;
      return true;
    }
    if (mState == 1) {
      if (Step(w)) return true;
      mState = 2;
    }
    return false;
  }
  static void ForgetShown() { sDisplayed = kNothingShown; }

 private:
  bool Step(TutorialWorld& w) {
    // The tables turn a mode into a category and that into the submenu holding its icon. Mode 5
    // gives category 2, whose menu is 12; its icon text is "$GUI_CLICK_PROPS_ICON" and its palette
    // text "$GUI_SELECT_PROPS_PALETTE".
    static const int32_t kCategory[10] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    static const int32_t kCategoryMenu[4] = {3, 10, 12, 11};
    static const char* const kCategoryText[4] = {"$GUI_CLICK_OBJECT_FOR_TOOL", "$GUI_CLICK_PAINT_FOR_TOOL_H",
                                                  "$GUI_CLICK_WORLD_FOR_TOOL", "$GUI_CLICK_SKY_FOR_TOOL"};
    static const char* const kIconText[10] = {
        "$GUI_CLICK_OBJECT_FOR_TOOL", "$GUI_CLICK_PAINTBRUSH_ICON", "$GUI_CLICK_RESKIN_ICON",
        "$GUI_CLICK_SPRITES_ICON",    "$GUI_CLICK_STICKYTAGS_ICON", "$GUI_CLICK_PROPS_ICON",
        "$GUI_CLICK_CREATURES_ICON",  "$GUI_CLICK_ACETATES_ICON",   "$GUI_CLICK_FLIPBOOKS_ICON",
        "$GUI_CLICK_WEATHER_ICON"};
    static const char* const kPaletteText[10] = {
        "$GUI_CLICK_OBJECT_FOR_TOOL",    "$GUI_SELECT_COVERFLOW_PALETTE", "$GUI_SELECT_RESKIN_PALETTE",
        "$GUI_SELECT_SPRITES_PALETTE",   "$GUI_SELECT_COVERFLOW_PALETTE", "$GUI_SELECT_PROPS_PALETTE",
        "$GUI_SELECT_COVERFLOW_PALETTE", "$GUI_SELECT_COVERFLOW_PALETTE", "$GUI_SELECT_COVERFLOW_PALETTE",
        "$GUI_SELECT_COVERFLOW_PALETTE"};
    // With the HUD down or a dialog up the guide closes its box once and forgets what it showed,
    // so the text is sent afresh when the screen is free. It keeps running meanwhile.
    if (!w.HudUp() || w.DialogShown()) {
      if (mVisible) {
        mVisible = false;
        w.CloseTutorialBox();
      }
      sDisplayed = kNothingShown;
      return true;
    }
    mVisible = true;
    // Guards the ten-entry tables; a mode outside 0 to 9 falls back to the radial menu text.
    const bool known = mMode >= 0 && mMode <= 9;
    bool active = w.IsGuideModeActive(mMode);
    const int32_t menu = w.RadialMenuState();
    const int32_t phase = w.RadialDisplayPhase();
    const bool cover = w.CoverflowShown();
    const bool inSubmenu = phase >= 2 && phase <= 4;
    const bool menuShown = inSubmenu || cover;
    const bool back = menu == 3 && inSubmenu;
    bool right = false, wrong = false;
    // Reached with a menu on screen that is not 1, 2 or 3. The flag wrong is set for all of these
    // and right narrows it, so right has to be tested first below. For mode 5, menu 12 sets both
    // and asks for the icon, while menu 10 sets only wrong and asks for the way back.
    if (!back && !((menu >= 1 && menu <= 3) || !menuShown)) {
      wrong = true;
      right = menu == 0 || (known && menu == kCategoryMenu[kCategory[mMode]]);
    }
    // After the intro message the guide cannot finish while the tooltip is up. The count must run
    // without a gap, as a hidden tooltip puts it back to 0.
    if (w.TooltipVisible() && mRepeat) {
      if (++mCounter >= kTooltipUpdates) {
        mRepeat = false;
        active = false;
        // Pretends text 4 was the last one sent, so if state 1 still holds it is sent again. The
        // first-time flag is down by then, so the category text takes the place of the intro
        // message.
        sDisplayed = 4;
      }
    } else {
      mCounter = 0;
      if (active && !menuShown) return false;
    }
    // State 0 also covers menus that fit no branch, such as menu 1 shown as a submenu.
    int32_t state = 0;
    if (!menuShown) {
      state = 0;
    } else if (back) {
      state = 1;
    } else if (right) {
      // An open coverflow gets the palette text only if the wanted mode is the active one;
      // otherwise the text starts over from the radial menu.
      state = !cover ? 2 : (active ? 3 : 0);
    } else if (menu == 2 || (wrong && !cover)) {
      state = 4;
    }
    // The text is sent only when the state changes, not on every update.
    if (state == sDisplayed) return true;
    sDisplayed = state;
    const char* text = "$GUI_PRESS_FOR_RADIAL";
    if (state == 1) {
      if (mFirstTime) {
        text = "$GUI_SHOW_LEVEL1_INTRO_MESSAGE";
        mFirstTime = false;
        // Arms the tooltip count above, which later swaps this one-time message for the ordinary
        // text.
        mRepeat = true;
      } else {
        text = known ? kCategoryText[kCategory[mMode]] : text;
      }
    } else if (state == 2) {
      text = known ? kIconText[mMode] : text;
    } else if (state == 3) {
      text = known ? kPaletteText[mMode] : text;
    } else if (state == 4) {
      text = "$GUI_CLICK_BACK_ICON";
    }
    w.ShowTutorialSideBoxMessage(text, false);
    return true;
  }

  // Shared by all guides, so each knows what another last put in the box.
  static int32_t sDisplayed;
  // 0 is started, 1 running and 2 finished.
  int32_t mState = 2;
  int32_t mMode = -1;
  bool mFirstTime = false;
  bool mRepeat = false;
  bool mVisible = false;
  int32_t mCounter = 0;
};

int32_t ModeGuide::sDisplayed = ModeGuide::kNothingShown;

// Leads through three creation modes: reskinning in steps 4 to 7, placing and handling props with
// the magnet in 9 to 19, and decorating in 22 to 25. Steps 26 to 28 point to the first puzzle and
// end. The chain link's type can cut the middle short, and some steps, such as 8, are not advanced
// by the switch.
class Chains : public TutorialScript {
 public:
  static constexpr int32_t kReskinMode = 2, kMagnetMode = 5, kDecorateMode = 3;
  static constexpr int32_t kLinkDone = 2, kNoLink = -1;
  static constexpr int32_t kActionMagnetMove = 5;

  const char* GetName() const override { return "Chains"; }
  int32_t GetLevelIndex() const override { return 0; }
  bool RunsOnAnyLevel() override { return true; }
  bool Reset(bool firstStart) override {
    TutorialScript::Reset(firstStart);
    mMoveLatch = false;
    // -1 means no count has been taken yet; zero would not do, as any number of placed objects
    // reaches it.
    mCount11 = -1;
    if (World() != nullptr) {
      World()->SetHubIconsHidden(true);
      World()->ResetHubEffects();
    }
    return false;
  }
  bool Update(GameActionSet& a) override {
    UpdateCommon(a);
    if (World() == nullptr) return true;
    TutorialWorld& w = *World();
    const float now = w.Now();
    const int32_t type = w.ChainLinkType();
    // The link's state overrides the current step, so a player who finishes early is not held at
    // prompts already answered. The timer has to be set along with the jump because step 20 waits
    // on it: at time 10 it is set to 13.
    if (CurrentStep() >= 4 && CurrentStep() <= 19 && type == kLinkDone) {
      GoToStep(20);
      mTimer = now + 3.0f;
    } else if (CurrentStep() < 26 && type == kNoLink) {
      GoToStep(26);
      mTimer = now + 5.0f;
    }
    const int32_t placed = static_cast<int32_t>(CountPlacedObjects(w));
    // Cleared on every update and set again only where wanted, so no step can leave the hint on by
    // accident.
    w.SetMagnetHint(false);
    // Shows the hint only while the prop placed in step 11 is still there. If that step recorded 6
    // objects and one is removed, 5 is below the mark and the hint goes until another is placed.
    if (CurrentStep() >= 12 && CurrentStep() <= 18 && mCount11 != -1 && placed >= mCount11) w.SetMagnetHint(true);
    switch (CurrentStep()) {
      case 0:
        NextStep();
        // The latch starts set, so step 1 takes accept without waiting for a release first.
        mWaiting = true;
        break;
      case 1:
      case 3:
        if (PatternB(a)) NextStep();
        break;
      case 2:
        if (PatternB(a)) {
          w.AdvanceChain();
          NextStep();
        }
        break;
      case 4:
      case 9:
      case 22: {
        const int32_t mode = CurrentStep() == 4 ? kReskinMode : CurrentStep() == 9 ? kMagnetMode : kDecorateMode;
        // The guide is started here and updated in the next step. Only the reskin round counts as
        // the first time and so gets the long intro message.
        mGuide.Start(mode, CurrentStep() == 4);
        SetGuideMode(mode);
        NextStep();
        break;
      }
      case 5: {
        const bool running = mGuide.Update(w);
        // The guide is updated first in any case, so its text keeps up. This step also ends as
        // soon as the mode is active, even with the menu open, where steps 10 and 23 wait for the
        // guide to finish.
        if (!running || w.IsGuideModeActive(kReskinMode)) NextStep();
        break;
      }
      case 10:
      case 23:
        if (!mGuide.Update(w)) NextStep();
        break;
      case 6:
      case 25:
        if (w.ChainLinkActive()) {
          // Read by the step that follows, 7 or 26, which also waits for input to be free.
          mTimer = now + 5.0f;
          NextStep();
        }
        break;
      case 7:
        w.SetMagnetHint(true);
        if (mTimer <= now && w.InputFree()) {
          // Baseline for step 11, which wants one object more: with 4 placed here, the fifth moves
          // it on and is recorded as the mark for the hint.
          mCount7 = placed;
          NextStep();
        }
        break;
      case 11:
        if (placed > mCount7) {
          mCount11 = placed;
          NextStep();
        }
        break;
      case 12:
        // The latch stays set until Reset, so this step passes at once if it is entered again.
        if (mMoveLatch || (w.MagnetHasSelection() && Release(a, kActionMagnetMove))) {
          mMoveLatch = true;
          NextStep();
        }
        break;
      case 13:
        if (w.RadialMenuState() == 1) NextStep();
        break;
      case 14:
        if (w.MagnetContextAction() == 1) NextStep();
        break;
      case 15:
        // The turn must differ from zero by more than 0.1 in either direction when the action
        // triggers, so a button press alone does not pass.
        if (std::fabs(w.MagnetRotation()) > 0.1f && Release(a, kActionAccept)) NextStep();
        break;
      case 16:
        if (w.MagnetContextAction() == 2) NextStep();
        break;
      case 17:
        // A scale of 1 is unchanged: 0.95 is off by 0.05 and is not enough, 1.2 passes.
        if (std::fabs(1.0f - w.MagnetScale()) > 0.1f && Release(a, kActionAccept)) NextStep();
        break;
      case 18:
        if (w.RadialMenuState() != 1) {
          // The hint was switched on earlier in this same update, so it has to be cleared again on
          // the way out.
          w.SetMagnetHint(false);
          w.CreateNextProp();
          NextStep();
        }
        break;
      case 19:
        if (w.ChainLinkActive()) {
          mTimer = now + 3.0f;
          NextStep();
        }
        break;
      case 20:
      case 26:
        if (mTimer <= now && w.InputFree()) NextStep();
        break;
      case 21:
        // Closing the message advances it; so does accept pressed once the
        // player has let go of it (or pressed the radial button).
        if (!mWaiting) {
          // Arming and accepting sit in separate branches, so the press that sets the latch cannot
          // also close the message.
          if (Release(a, kActionAccept) || Press(a, kActionRadialMenu)) mWaiting = true;
        } else if (Press(a, kActionAccept)) {
          NextStep();
        }
        break;
      case 24:
        if (w.ChainProgress() > 0.0f) NextStep();
        break;
      case 27:
        w.SetHubIconsHidden(false);
        // The flag is static and Reset does not restore it, so the camera is turned to the puzzle
        // once per run of the program, however often the script restarts.
        if (sFocusOnce) {
          sFocusOnce = false;
          w.FocusCameraOnHubEntry("Puzzle_IntroPuzzle");
        }
        // The box asks for a puzzle: one already under way answers it too.
        // A player quick through the hub takes the door before this step
        // shows, and the puzzle's start screen has gone by the time it does;
        // waiting for the next puzzle screen kept the box up over the
        // building with nothing that could close it.
        if (w.PuzzleScreenState() != 0 || w.PuzzleFlowStarted()) {
          w.ResetCameraFocus();
          NextStep();
        }
        break;
      case 28:
        return false;
      default:
        break;
    }
    return true;
  }

 protected:
  // Without this the guide would take its text as still showing and send nothing.
  void OnTextsShownAgain() override { ModeGuide::ForgetShown(); }

 private:
  // Same rule as LevelScript::PressPatternB with the radial button as the second action. Chains
  // derives from TutorialScript directly and so has no access to that one.
  bool PatternB(GameActionSet& a) {
    if (!mWaiting) {
      if (Release(a, kActionAccept)) mWaiting = true;
      return Press(a, kActionRadialMenu);
    }
    return Press(a, kActionAccept) || Press(a, kActionRadialMenu);
  }

  static bool sFocusOnce;
  ModeGuide mGuide;
  float mTimer = 0.0f;
  bool mMoveLatch = false;
  int32_t mCount7 = 0;
  int32_t mCount11 = -1;
};

bool Chains::sFocusOnce = true;

// --- home, intro and free levels ------------------------------------------

class PreThemepark : public LevelScript {
 public:
  PreThemepark() : LevelScript("PreThemepark", 0, -1) {}
  // The mask must be exactly 3, the two lowest bits and no others; 1 and 7 both fail.
  bool CanStart() override { return World() != nullptr && World()->CompletionMask() == 3u; }

 protected:
  bool Step(GameActionSet&) override {
    switch (CurrentStep()) {
      case 0:
        NextStep();
        return true;
      case 1:
        if (W().PuzzleFlowStarted()) NextStep();
        return true;
      case 2:
        return false;
      default:
        return true;
    }
  }
};

class ThemePark1 : public LevelScript {
 public:
  static constexpr int32_t kZoomUses = 30;
  ThemePark1() : LevelScript("ThemePark1", 2, -1) {}

 protected:
  void OnReset() override { mZooms = 0; }
  bool Step(GameActionSet&) override {
    ZANVIL_TEMPLATE(kRamp, "JumboRamp");
    switch (CurrentStep()) {
      case 0:
        // Waits for the camera to start moving before step 1 asks whether it has settled, since a
        // camera that has not set off yet could pass for a settled one.
        if (W().CameraMoving()) NextStep();
        break;
      case 1:
        if (W().CameraSettled()) NextStep();
        break;
      case 2:
        if (Screen() != kScreenNone) {
          // The count rises only when a zoom use was taken, and the thirtieth moves on. A puzzle
          // screen showing up first ends the script instead.
          GoToStep(9);
        } else if (W().TakeZoomUse() && ++mZooms >= kZoomUses) {
          NextStep();
        }
        break;
      case 3:
        if (Screen() != kScreenNone) GoToStep(9);
        break;
      case 4:
        if (Screen() == kScreenNone) NextStep();
        break;
      case 5:
        if (Held(kRamp)) NextStep();
        break;
      case 6:
        if (Count(kRamp) > 0) NextStep();
        break;
      case 7:
        if (Hold()) NextStep();
        break;
      case 8:
        // Solved is tested before the hold, so letting go at the moment of success does not send
        // the script back to step 7. The base does not catch it here, as this script passes -1.
        if (Screen() == kScreenSolved) {
          NextStep();
        } else if (!Hold()) {
          GoToStep(7);
        }
        break;
      case 9:
        return false;
      default:
        break;
    }
    return true;
  }

 private:
  int32_t mZooms = 0;
};

class FreeZanvil : public LevelScript {
 public:
  FreeZanvil() : LevelScript("FreeZanvil", 17, -1) {}
  // Clears the flag that OnReset sets. The two belong together, or the world would keep it after
  // the script has ended.
  void End() override {
    if (World() != nullptr) World()->SetFreeCreationTutorial(false);
  }

 protected:
  void OnReset() override { W().SetFreeCreationTutorial(true); }
  bool Step(GameActionSet& a) override {
    switch (CurrentStep()) {
      case 0:
        NextStep();
        break;
      case 1:
      case 2:
        // The same condition serves two messages, each needing a press of its own.
        if (PressPatternA(a, kActionRadialMenu)) NextStep();
        break;
      case 3:
        if (PressPatternB(a, kActionRadialMenu)) NextStep();
        break;
      case 4:
        return false;
      default:
        break;
    }
    return true;
  }
};

// --- themed puzzle levels -------------------------------------------------

class ThemePark2 : public LevelScript {
 public:
  ThemePark2() : LevelScript("ThemePark2", 3, 3) {}

 protected:
  bool Step(GameActionSet&) override {
    if (Intro()) return true;
    if (CurrentStep() == 2 && Screen() == kScreenSolved) GoToStep(3);
    return CurrentStep() != 3;
  }
};

// One modal message, queued by the common update; the script is done at
// once and the message stays up until the player closes it.
class OneMessage : public LevelScript {
 public:
  OneMessage(const char* name, int32_t level) : LevelScript(name, level, 3) {}

 protected:
  bool Step(GameActionSet&) override {
    if (Intro()) return true;
    // Read before NextStep, so the update that leaves step 2 still returns true and the script
    // ends on the next one.
    const int32_t step = CurrentStep();
    if (step == 2) NextStep();
    return step != 3;
  }
};

// Accepts rocket and ramp in either order. Rocket first runs through steps 4 to 6 to turn it up,
// then 7 and 8 for the ramp; ramp first goes to 7 and 8, then 9 for the rocket and back to 4. Both
// ways meet in step 10, which waits for the solution.
class ThemePark3 : public LevelScript {
 public:
  ThemePark3() : LevelScript("ThemePark3", 4, 11) {}

 protected:
  void OnReset() override { mPulse[0] = mPulse[1] = mPulse[2] = true; }
  bool Step(GameActionSet&) override {
    if (Intro()) return true;
    const bool rocket = IsObjectPlaced(W(), "InstantRocket");
    const bool ramp = IsObjectPlaced(W(), "JumboRamp");
    const bool up = IsObjectPointingUp(W(), "InstantRocket");
    const bool mirrored = IsObjectPlacedMirrored(W(), "JumboRamp");
    const bool menu = W().RadialMenuState() == 1;
    switch (CurrentStep()) {
      case 3:
        Pulse(0);
        if (rocket) {
          NextStep();
        } else if (ramp) {
          GoToStep(7);
        }
        break;
      case 4:
        if (up) GoToStep(ramp ? 10 : 6);
        if (menu && W().ContextAction() == 1) NextStep();
        break;
      case 5:
        // Judged only once the menu is closed, as the angle may still change before that. A rocket
        // not pointing up goes back to step 4.
        if (!menu) {
          if (!up) {
            GoToStep(4);
          } else if (ramp) {
            GoToStep(10);
          } else {
            NextStep();
          }
        }
        break;
      case 6:
        Pulse(1);
        if (ramp) NextStep();
        break;
      case 7:
        if (mirrored) NextStep();
        break;
      case 8:
        // With the menu closed, a ramp not mirrored returns to step 7. A mirrored one goes to 10
        // if the rocket is there and to 9 if it is still missing.
        if (!menu) GoToStep(mirrored ? (rocket ? 10 : 9) : 7);
        break;
      case 9:
        Pulse(2);
        // Step 4 then checks the angle and, with the ramp already in place, goes straight to 10.
        if (rocket) GoToStep(4);
        break;
      case 10:
        if (Screen() == kScreenSolved) NextStep();
        break;
      case 11:
        return false;
      default:
        break;
    }
    return true;
  }

 private:
  void Pulse(int i) {
    // The steps call this on every update, so the flag lets the highlight restart once for each
    // prompt; OnReset arms all three again.
    if (!mPulse[i]) return;
    W().RestartHighlightPulse();
    mPulse[i] = false;
  }
  bool mPulse[3] = {true, true, true};
};

class ThemePark4 : public LevelScript {
 public:
  ThemePark4() : LevelScript("ThemePark4", 5, 9) {}

 protected:
  bool Step(GameActionSet&) override {
    ZANVIL_TEMPLATE(kFan, "Fan");
    if (Intro()) return true;
    switch (CurrentStep()) {
      case 2:
        if (!W().IsEditMode()) NextStep();
        break;
      case 3:
        if (W().IsEditMode()) NextStep();
        break;
      case 4:
      case 5:
        // Step 4 passes on picking the fan up, but a fan already placed skips ahead from either
        // step.
        if (CurrentStep() == 4 && Held(kFan)) {
          NextStep();
        } else if (Count(kFan) > 0) {
          mFirstChange = true;
          GoToStep(6);
        }
        break;
      case 6:
        // The first value that differs from the stored one only becomes the baseline, and the next
        // difference counts as the player's change. With 0 stored, a fan reading 0.5 sets the
        // baseline and a later 0.7 moves on.
        if (SelectedIs(kFan) && W().AdjustmentValue() != mAdjustment) {
          if (mFirstChange) {
            mFirstChange = false;
            mAdjustment = W().AdjustmentValue();
          } else {
            NextStep();
          }
        }
        break;
      case 7:
        if (Hold()) NextStep();
        break;
      case 8:
        if (Screen() == kScreenSolved) GoToStep(9);
        break;
      case 9:
        return false;
      default:
        break;
    }
    return true;
  }

 private:
  bool mFirstChange = false;
  float mAdjustment = 0.0f;
};

class ThemePark5 : public LevelScript {
 public:
  ThemePark5() : LevelScript("ThemePark5", 6, 8) {}

 protected:
  bool Step(GameActionSet&) override {
    ZANVIL_TEMPLATE(kBalloon, "Balloon");
    ZANVIL_TEMPLATE(kGiftBox, "GiftBox");
    ZANVIL_TEMPLATE(kFan, "Fan");
    if (Intro()) return true;
    switch (CurrentStep()) {
      case 2:
        if (Held(kBalloon)) NextStep();
        break;
      case 3:
        if (Count(kBalloon) > 0) NextStep();
        break;
      case 4:
      case 5: {
        const TutorialObject* selected = Selected();
        // Selecting an object with partHooks set leads to step 5, while an attachment to the gift
        // box completes both steps at once.
        if (CurrentStep() == 4 && selected != nullptr && selected->partHooks) {
          NextStep();
        } else if (IsAttachedToTemplate(W(), kGiftBox)) {
          GoToStep(6);
        }
        break;
      }
      case 6:
        if (Count(kFan) > 0) NextStep();
        break;
      case 7:
        if (Screen() == kScreenSolved) NextStep();
        break;
      case 8:
        return false;
      default:
        break;
    }
    return true;
  }
};

class ThemePark7 : public LevelScript {
 public:
  ThemePark7() : LevelScript("ThemePark7", 7, 6) {}

 protected:
  bool Step(GameActionSet& a) override {
    if (Intro()) return true;
    switch (CurrentStep()) {
      case 2:
      case 3:
      case 4:
        if (PressPatternA(a, kActionSixth)) NextStep();
        break;
      case 5:
        if (Screen() == kScreenSolved) NextStep();
        break;
      case 6:
        return false;
      default:
        break;
    }
    return true;
  }
};

class ThemePark8 : public LevelScript {
 public:
  static constexpr float kMoved = 0.2f;
  ThemePark8() : LevelScript("ThemePark8", 8, 8) {}
  void Restart() override {
    GoToStep(0);
    mArmed[0] = mArmed[1] = true;
    mPosition[0] = mPosition[1] = mPosition[2] = 0.0f;
  }
  bool Reset(bool firstStart) override {
    // Calls the base above LevelScript, so OnReset is not run for this class; Restart puts back
    // its own state instead.
    TutorialScript::Reset(firstStart);
    Restart();
    mWaiting = false;
    return false;
  }

 protected:
  bool Step(GameActionSet&) override {
    ZANVIL_TEMPLATE(kLong, "Prim_LongPlank");
    ZANVIL_TEMPLATE(kMid, "Prim_MidPlank");
    ZANVIL_TEMPLATE(kGirder, "Prim_Girder");
    if (Intro()) return true;
    const TutorialObject* selected = Selected();
    const bool beam = selected != nullptr && (selected->templateHash == kLong || selected->templateHash == kMid ||
                                              selected->templateHash == kGirder);
    switch (CurrentStep()) {
      case 4:
        if (Held(kLong) || Held(kMid) || Held(kGirder)) NextStep();
        break;
      case 5:
        // The three kinds are added up, so any mix of four passes, such as two long planks, one
        // mid plank and one girder.
        if (Count(kLong) + Count(kMid) + Count(kGirder) > 3) NextStep();
        break;
      case 6:
      case 7: {
        // Step 6 wants a joined beam moved and step 7 a loose one, each with its own arming flag.
        const int arm = CurrentStep() - 6;
        const bool joined = beam && !selected->joints.empty();
        // Losing the selection or picking the wrong kind arms the step again, so the distance is
        // measured afresh from the next fitting beam. Testing beam first also keeps a null
        // selection from being read below.
        if (!beam || joined != (arm == 0)) {
          mArmed[arm] = true;
        } else if (mArmed[arm]) {
          for (int i = 0; i < 3; ++i) mPosition[i] = selected->position[i];
          mArmed[arm] = false;
        } else {
          const float dx = selected->position[0] - mPosition[0], dy = selected->position[1] - mPosition[1],
                      dz = selected->position[2] - mPosition[2];
          // Straight-line distance from the recorded position: a move of 0.1 and 0.2 along two
          // axes gives about 0.224, which is over the 0.2 limit.
          if (std::sqrt(dx * dx + dy * dy + dz * dz) > kMoved) NextStep();
        }
        break;
      }
      case 8:
        return false;
      default:
        break;
    }
    return true;
  }

 private:
  bool mArmed[2] = {true, true};
  float mPosition[3] = {0.0f, 0.0f, 0.0f};
};

class ThemePark9 : public LevelScript {
 public:
  ThemePark9() : LevelScript("ThemePark9", 9, 8) {}

 protected:
  bool Step(GameActionSet&) override {
    ZANVIL_TEMPLATE(kWheel, "Prim_DWheel");
    ZANVIL_TEMPLATE(kGirder, "Prim_Girder");
    if (Intro()) return true;
    switch (CurrentStep()) {
      case 3:
        if (Held(kWheel)) NextStep();
        break;
      case 4:
        if (Count(kWheel) > 1) NextStep();
        break;
      case 6:
        for (const TutorialObject& o : W().Objects()) {
          if (!o.placed || o.templateHash != kGirder) continue;
          int wheels = 0;
          for (int32_t j : o.joints) {
            const TutorialObject* other = ObjectAt(W(), j);
            wheels += other != nullptr && other->templateHash == kWheel ? 1 : 0;
          }
          // Both must hang on the same girder; one wheel on each of two girders does not pass. The
          // break below leaves the loop over the objects, so the step advances once however many
          // girders qualify.
          if (wheels > 1) {
            NextStep();
            break;
          }
        }
        break;
      case 7:
        if (Screen() == kScreenSolved) NextStep();
        break;
      case 8:
        return false;
      default:
        break;
    }
    return true;
  }
};

class ThemePark10 : public LevelScript {
 public:
  ThemePark10() : LevelScript("ThemePark10", 10, -1) {}

 protected:
  bool Step(GameActionSet&) override {
    ZANVIL_TEMPLATE(kGirder, "Prim_Girder");
    ZANVIL_TEMPLATE(kPivot, "Prim_Pivot");
    ZANVIL_TEMPLATE(kLong, "Prim_LongPlank");
    // Solved: straight to the end, without showing anything on the way.
    if (Screen() == kScreenSolved && CurrentStep() < 8) {
      // SetStepIndex is used in place of GoToStep so that no later text comes up. The constructor
      // passes -1 for the same reason, as the base's own jump goes through GoToStep.
      W().CloseTutorialBox();
      SetStepIndex(8);
    }
    if (Intro()) return true;
    const std::vector<TutorialObject>& objects = W().Objects();
    switch (CurrentStep()) {
      case 2:
        for (size_t i = 0; i < objects.size(); ++i) {
          if (!objects[i].placed || objects[i].templateHash != kGirder) continue;
          // A new list for each starting girder, so wheels of separate structures are not added
          // together.
          std::vector<int32_t> wheels;
          CollectWheelsOnGirders(W(), static_cast<int32_t>(i), &wheels);
          if (wheels.size() >= 3) {
            // Baseline for step 4, which asks for two girders more than this.
            mGirders = Count(kGirder);
            NextStep();
            break;
          }
        }
        break;
      case 3:
        if (Held(kGirder)) NextStep();
        break;
      case 4: {
        const uint32_t girders = Count(kGirder);
        // Removing girders lowers the baseline too, so two more are always enough: from 5,
        // dropping to 4 makes the goal 6 and not 7.
        if (girders < mGirders) mGirders = girders;
        if (girders >= mGirders + 2) NextStep();
        break;
      }
      case 5: {
        uint32_t joined = 0;
        for (const TutorialObject& o : objects) {
          if (!o.placed || o.templateHash != kPivot) continue;
          for (int32_t j : o.joints) {
            const TutorialObject* other = ObjectAt(W(), j);
            if (other != nullptr && other->templateHash == kGirder) {
              ++joined;
              // Counts each pivot once, even when it joins two girders; the test below needs two
              // such pivots.
              break;
            }
          }
        }
        if (Count(kPivot) > 1 && joined > 1) NextStep();
        break;
      }
      case 6:
        if (Count(kLong) > 1) NextStep();
        break;
      case 7:
        if (Screen() == kScreenSolved) NextStep();
        break;
      case 8:
        return false;
      default:
        break;
    }
    return true;
  }

 private:
  uint32_t mGirders = 0;
};

class Space3 : public LevelScript {
 public:
  Space3() : LevelScript("Space3", 11, 11) {}

 protected:
  void OnReset() override { mPlaySeen = false; }
  bool Step(GameActionSet&) override {
    ZANVIL_TEMPLATE(kTeleport, "Teleport");
    ZANVIL_TEMPLATE(kExit, "exit");
    if (Intro()) return true;
    const TutorialObject* selected = Selected();
    const bool exitSelected = selected != nullptr && selected->templateHash == kTeleport && selected->partNameHash == kExit;
    switch (CurrentStep()) {
      case 2:
      case 9: {
        const bool play = !W().IsEditMode();
        // Wants play mode seen and then edit mode again, so merely being in edit mode does not
        // pass. The flag is shared with step 9 and cleared here, so that step needs a round of its
        // own.
        if (!play && mPlaySeen) {
          mPlaySeen = false;
          NextStep();
        } else {
          mPlaySeen = play;
        }
        break;
      }
      case 4:
        if (Held(kTeleport)) NextStep();
        break;
      case 6:
        if (Count(kTeleport) > 0) NextStep();
        break;
      case 7:
        if (exitSelected) {
          // Records the value as it stands when the exit is selected, so step 8 passes on any
          // difference from it.
          mAdjustment = W().AdjustmentValue();
          NextStep();
        }
        break;
      case 8:
        if (exitSelected && W().AdjustmentValue() != mAdjustment) NextStep();
        break;
      case 10:
        if (Count(kTeleport) > 2) NextStep();
        break;
      case 11:
        return false;
      default:
        break;
    }
    return true;
  }

 private:
  bool mPlaySeen = false;
  float mAdjustment = 0.0f;
};

#undef ZANVIL_TEMPLATE

}  // namespace

// Each call builds new scripts owned by the caller, but the static members of Chains and ModeGuide
// carry over from one set to the next.
std::vector<std::unique_ptr<TutorialScript>> MakeLevelTutorials() {
  std::vector<std::unique_ptr<TutorialScript>> s;
  s.emplace_back(new Chains());
  s.emplace_back(new PreThemepark());
  s.emplace_back(new ThemePark1());
  s.emplace_back(new ThemePark2());
  s.emplace_back(new ThemePark3());
  s.emplace_back(new ThemePark4());
  s.emplace_back(new ThemePark5());
  s.emplace_back(new ThemePark7());
  s.emplace_back(new ThemePark8());
  s.emplace_back(new ThemePark9());
  s.emplace_back(new ThemePark10());
  s.emplace_back(new Space3());
  s.emplace_back(new OneMessage("FutureWorld1", 12));
  s.emplace_back(new OneMessage("Pirate1", 13));
  s.emplace_back(new OneMessage("Pirate2", 14));
  s.emplace_back(new OneMessage("Pirate5", 15));
  s.emplace_back(new OneMessage("Transport2", 16));
  s.emplace_back(new FreeZanvil());
  return s;
}
