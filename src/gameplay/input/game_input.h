// Game input: turns the current pad's mapped state into the 27 game actions
// once per update, answers the action queries (with up/down versus
// left/right masking), forwards actions to the interface movies as mouse and
// key events with a key repeat, runs the in-level menu input (radial menu,
// coverflow and the play button) and feeds the activity statistics from the
// accept and back actions.
//
// Actions 0-3 are up, down, left, right; 4 accepts; 5 goes back; 12 toggles
// play and stop; 16 and 22 are the radial button; 23-26 come from the first
// stick. Pointer positions are in the 800 x 450 interface space (y grows
// downwards); times are ticks of 1/3000 s, repeat counters milliseconds.
//
// The HUD, radial menu, coverflow and play state belong to other parts of
// the game; the menu input reaches them through `MenuInputHost`.
//
// Threading: main thread only. Bad input: an action index outside 0-26
// answers false.
#ifndef ZANVIL_GAMEPLAY_INPUT_GAME_INPUT_H_
#define ZANVIL_GAMEPLAY_INPUT_GAME_INPUT_H_

#include <cstdint>

#include "framework/input/controller/controller_update.h"

constexpr int32_t kGameActionCount = 27;

enum GameActionIndex : int32_t {
  kActionUp = 0,
  kActionDown = 1,
  kActionLeft = 2,
  kActionRight = 3,
  kActionAccept = 4,
  kActionBack = 5,
  kActionPlayStop = 12,
  kActionCloseCoverflow = 15,
  kActionRadial = 16,
  kActionRadialAlt = 22,
};

struct GameAction {
  uint8_t down = 0;
  uint8_t changed = 0;
  uint8_t consumed = 0;
};

struct GameActionSet {
  GameAction actions[kGameActionCount];
};

// Where forwarded actions go: the front end's movie manager by default.
class InterfaceInputSink {
 public:
  virtual ~InterfaceInputSink() = default;
  virtual int32_t OnMouseDown(float x, float y, uint32_t padMask) = 0;
  virtual int32_t OnMouseUp(float x, float y, uint32_t padMask) = 0;
  virtual bool OnKeyDown(uint32_t keyCode) = 0;
  virtual bool OnKeyUp(uint32_t keyCode) = 0;
};
InterfaceInputSink& MovieManagerInputSink();

// Pad mask and key code of an action (0 = none).
uint32_t ActionPadMask(int32_t action);
uint32_t ActionKeyCode(int32_t action);

// What the in-level menu input reads and drives.
class MenuInputHost {
 public:
  virtual ~MenuInputHost() = default;
  virtual bool MovieHasFocusAboveHud() = 0;
  virtual bool LevelSelectHubTakesActions() = 0;
  virtual int32_t RadialMenuState() = 0;  // 0 idle, 4 open
  virtual int32_t RadialMenuPage() = 0;   // 1 context page, 3 pause page
  virtual void CloseRadialMenu() = 0;
  virtual void OpenRadialMenu(int32_t page) = 0;  // builds, loads, asks for a thumbnail buffer
  virtual void RadialMenuAccept() = 0;
  virtual void SendRadialMenuCommand(const char* command) = 0;  // "RM:Back", "RM:Pause"
  virtual bool MenuInputLocked() = 0;
  virtual bool FilterPanelOpen() = 0;
  virtual bool IsPlaying() = 0;
  virtual void TogglePlayStop() = 0;
  virtual bool HudFlowHoldsScreen() = 0;
  virtual bool PaintModeCurrent() = 0;
  virtual bool CoverflowShown() = 0;
  virtual bool CoverflowWanted() = 0;
  virtual bool CoverflowCanOpenNow() = 0;
  virtual void ShowCoverflow(bool show) = 0;
  virtual bool CoverflowSelectionPending() = 0;
  virtual bool FlipBookChangingBook() = 0;
  virtual void CoverflowSelect() = 0;  // "_level7.CoverflowSelect"
  virtual bool CreationModeCurrent() = 0;
  virtual bool EditMode() = 0;
  virtual bool HudUp() = 0;
  virtual bool Is43Screen() = 0;
  virtual uint32_t PlayBlockFlags() = 0;
  virtual uint32_t PlayBlockFlagsSentToHud() = 0;
  virtual void ForcePlayPauseUpdate() = 0;
};

// Creation modes as the activity statistics tell them apart.
enum class ActivityMode : int32_t {
  None,
  ObjectPlacement,
  Acetate,
  Magnet,
  Reskin,
  StickyTag,
  FlipBook,
  Weather,
  Decorate,
  Paint,
  Music,
};

// Half-width of the coverflow zone's base: 266.67 on 4:3 screens, else 200.
float CoverflowHalfWidth(bool is43Screen);
// The bottom-centre zone where the pointer opens the coverflow.
bool InCoverflowOpenZone(float x, float y, bool is43Screen);

class GameInput {
 public:
  // Fills the 27 actions from the pad's two button words and first stick.
  void ReadActions(const GamePadState& pad, GameActionSet* set);
  // Reads the current pad (pad 0 of the controller records).
  void ReadActions(GameActionSet* set);

  static bool IsActionDown(int32_t index, const GameActionSet& set);
  static bool IsActionPressed(int32_t index, const GameActionSet& set);
  static bool IsActionTriggered(int32_t index, const GameActionSet& set);
  static bool IsAnyActionTriggered(const GameActionSet& set);
  // Action 4 released (not down, changed).
  static bool IsActionEdge(const GameActionSet& set);

  // Presses, releases and repeats of every action with a mask or key code;
  // marks the actions the interface handled as consumed.
  void ForwardInputToInterface(GameActionSet* set, float pointerX, float pointerY, int32_t elapsedMs,
                               InterfaceInputSink& sink);
  // Mouse-up and key-up of every action that is down and not consumed, so
  // that no button stays pressed in the interface.
  static void ReleaseHeldActions(const GameActionSet& set, float pointerX, float pointerY,
                                 InterfaceInputSink& sink);

  // The in-level menu input; sets `showCoverflowCallIcon` (cleared first).
  void HandleMenuInput(GameActionSet* set, float pointerX, float pointerY, MenuInputHost& host,
                       bool* showCoverflowCallIcon);

  // Activity statistics of one update while a creation mode is current.
  // `puzzleKind` matters for the object placement mode, `magnetHoldsCreature`
  // for the magnet mode; `nowTicks` is the game clock.
  void CountActivity(const GameActionSet& set, ActivityMode mode, int32_t puzzleKind,
                     bool magnetHoldsCreature, int32_t nowTicks);

  int32_t RepeatCounter(int32_t action) const { return mRepeat[action]; }

 private:
  int32_t mRepeat[kGameActionCount] = {};
  bool mHeld[kGameActionCount] = {};  // pressed through the interface and not yet released
  bool mPreviousAxis[4] = {};
  int32_t mAcceptStamp = 0;
  int32_t mBackStamp = 0;
};

#endif  // ZANVIL_GAMEPLAY_INPUT_GAME_INPUT_H_
