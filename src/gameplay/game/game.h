// The Game module: the gameplay driver. Once per fixed update it reads the
// 27 game actions, runs the level driver, takes the play/stop request,
// forwards input to the interface movies, runs the menu input and the
// current creation mode, steps the physics world (four steps of 1/120 s,
// so 1/30 s per update) and, in play mode, advances play time and checks
// pickups, score and objectives. It switches between edit mode (the player
// builds; the world is frozen) and play mode, refusing play while any object
// is not ready, and on stop destroys what play spawned and rebuilds the
// world from the objects' stored start states.
//
// The world and its objects are reached through `PlayWorld`; the parts of
// the game the update drives but that live elsewhere (level flow, HUD,
// score and objectives, audio, tutorials, input source, presentation)
// through the interfaces of game_parts.h, installed together as `GameParts`,
// whose defaults do nothing. HUD invokes go to the HUD's movies and are
// skipped when a movie is missing.
//
// Clock values are ticks of 1/3000 s; play time is in seconds.
// Threading: main thread only. Bad input: a full update-callback table
// refuses a new callback (kNoCallbackSlot); nothing else reads outside data.
#ifndef ZANVIL_GAMEPLAY_GAME_GAME_H_
#define ZANVIL_GAMEPLAY_GAME_GAME_H_

#include <cstdint>
#include <string>

#include "framework/module/module.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/input/game_input.h"
#include "gameplay/overlays/edit_overlays.h"

namespace datamodel {
struct SolutionKit;
}

// The physics world and the live objects as play and stop need them.
class PlayWorld {
 public:
  virtual ~PlayWorld() = default;
  // Every live simulated object has a ready body with no pending work.
  virtual bool AreObjectsReady() = 0;
  virtual uint8_t GetEditMode() = 0;
  virtual void SetEditMode(uint8_t editMode) = 0;
  // Destroys every live object spawned during play (flag 0x10).
  virtual void DestroySpawnedObjects() = 0;
  virtual void ResetBodies() = 0;
  virtual void RebuildWorld() = 0;
  virtual void EnableAllBodies() = 0;
  virtual void SetGravity(float x, float y) = 0;
  // Play mode only: effects and bonuses of objects asked to be removed or
  // out of bounds, then at most one spawned object whose effects finished.
  virtual void ProcessRemovalRequests() = 0;
  virtual void DestroyOneFinishedSpawnedObject() = 0;
  virtual void ProcessPendingRemovals() = 0;
  virtual void Step(float seconds) = 0;
  virtual void ClearForces() = 0;
  // Pickups touched by a key object this play (flag 0x4 without 0x8) are
  // marked collected and reported once each; stop clears both marks.
  virtual void CollectTouchedPickups() = 0;
  virtual void ClearPickupMarks() = 0;
};

// A creation mode (tool style) as the Game drives it. Each mode is one
// static object linked into the Game's mode list; at most one is current.
// The Game calls OnGameStart and OnGameStop on every listed mode at its
// Start and Stop, Leave on the old and Enter on the new current mode when
// the mode changes, and the rest on the current mode only (never when none
// is current). Play does not leave the mode: OnPlayStarted and
// OnPlayStopped bracket the simulation while Update keeps running. The
// defaults are what a mode that does not supply an operation answers.
class ToolStyle {
 public:
  enum class Kind {
    kObjectPlacement,
    kMagnet,
    kStickyTag,
    kDecorate,
    kWeather,
    kFlipBook,
    kMusic,
    kPaint,
    kReskin,
    kAcetate,
    kOther,
  };
  virtual ~ToolStyle() = default;
  virtual Kind GetKind() const { return Kind::kOther; }
  virtual ActivityMode GetActivityMode() const { return ActivityMode::None; }
  // True while the magnet mode's current item is a creature.
  virtual bool PlacesCreatures() const { return false; }
  // Colour and icon of the HUD's mode icon; a mode without one answers
  // "Blue" and an empty icon.
  virtual const char* IconColour() const { return "Blue"; }
  virtual const char* IconName() const { return ""; }

  virtual void OnGameStart() {}
  virtual void OnGameStop() {}
  virtual void Enter() {}
  virtual void Leave() {}
  virtual void OnPlayStarted() {}
  virtual void OnPlayStopped() {}
  virtual void RenderFrame(RFW::FrameData* frame, const int32_t* time) {
    (void)frame;
    (void)time;
  }
  virtual void RenderView(RFW::View* view, const int32_t* time) {
    (void)view;
    (void)time;
  }
  virtual void Update(GameActionSet& actions) = 0;
  virtual const char* GetShortName() const = 0;
  virtual const char* GetStyleName() const = 0;
  // Restarting a puzzle or level from the front end.
  virtual void Restart() {}
  // Text keys of the radial menu's mode information.
  virtual const char* GetTitleKey() const { return "$GUI_MODE_TITLE_NONE"; }
  virtual const char* GetBodyKey() const { return "$GUI_MODE_BODY_NONE"; }
  // A coverflow choice by thumbnail name or by number.
  virtual void SelectByName(const char* name) { (void)name; }
  virtual void SelectByIndex(int32_t index) { (void)index; }
  // Lists the mode's thumbnails in the coverflow (see Game::FillThumbnails).
  virtual void FillThumbnails() {}
  // The level's objects were reset.
  virtual void OnWorldReset() {}
  // Hands the mode's items to the context menu; false when nothing is
  // selected and no menu opened.
  virtual bool OpenContextMenu() { return false; }
  // Where the context menu opens, in interface units; false for none.
  virtual bool GetContextMenuAnchor(float* x, float* y) {
    (void)x;
    (void)y;
    return false;
  }
  // A chosen context item's action code (ContextActionCode, never 0).
  virtual int32_t OnContextAction(int32_t code) {
    (void)code;
    return 0;
  }
  virtual void OnContextMenuClosed() {}
  // Whether the HUD filter panel applies to this mode's thumbnails.
  virtual bool SupportsFiltering() const { return true; }
  virtual void OnRadialMenuOpening() {}

  ToolStyle* nextMode = nullptr;
};

// Action codes of the context menu's item identifiers: "Rotate" 1, "Flip" 2,
// "Scale" 3, "Delete" 4, "Push" 5, "Pull" 6, "ToggleKeyObject" 7,
// "ToggleObjectA" 8, "ToggleObjectB" 9; 0 for any other (or no) identifier.
int32_t ContextActionCode(const char* identifier);
// After rotate, flip, scale, push and pull the context menu stays open;
// the other actions close it.
bool ContextActionKeepsMenuOpen(int32_t code);

// The descriptors a mode offers in the coverflow, indexed from 0: the name
// that becomes the thumbnail "Thumb:<name>", an identifier text for modes
// that report choices by name (null: the entry carries its index), and
// whether the unlock manager and the HUD filter let the entry through.
class ThumbnailSource {
 public:
  virtual ~ThumbnailSource() = default;
  virtual int32_t Count() = 0;
  virtual const char* Name(int32_t index) = 0;
  virtual const char* Id(int32_t index) {
    (void)index;
    return nullptr;
  }
  // The text keys of the entry's caption (null: none) and of its
  // information (null: none; asked only of an entry with a caption).
  virtual const char* Caption(int32_t index) {
    (void)index;
    return nullptr;
  }
  virtual const char* Info(int32_t index) {
    (void)index;
    return nullptr;
  }
  virtual bool IsUnlocked(int32_t index) = 0;
  virtual bool PassesFilter(int32_t index) {
    (void)index;
    return true;
  }
};

// A value that eases toward the newest of three pushed targets by the
// smoothstep u^2 (3 - 2u) of the elapsed part of each target's duration.
class SmoothedValue {
 public:
  void Reset(float value);
  void Push(float value, float seconds, int32_t now);
  float Evaluate(int32_t now);

 private:
  struct Key {
    float target = 0;
    int32_t start = 0;
    float duration = 0;
    bool done = true;
  };
  Key mKeys[3];
  int32_t mNewest = 0;
};

constexpr int32_t kUpdateCallbackSlots = 10;
constexpr int32_t kNoCallbackSlot = -1;
using UpdateCallback = void (*)(GameActionSet& actions, void* context);

enum PlayBlockBits : uint32_t {
  kPlayBlockNotReady = 1u << 0,
  kPlayBlockFaded = 1u << 2,
  kPlayBlockNotInLevel = 1u << 3,
  kPlayBlockResult = 1u << 4,
};

class Game : public Module {
 public:
  static Game& Instance();

  Game();
  const char* GetName() const override { return "Game"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;

  void SetWorld(PlayWorld* world) { mWorld = world; }
  // Installs every part at once; a null pointer installs the part that
  // does nothing.
  void SetParts(const GameParts& parts);
  void LinkMode(ToolStyle* mode);
  ToolStyle* ModeList() const { return mModeList; }
  // Leaves the old mode, closes the coverflow, hides the trash can, drops
  // the old thumbnails and tells the HUD, enters the new mode, asks for the
  // coverflow and updates the mode icon, with the mode sounds.
  void SetCurrentMode(ToolStyle* mode);
  void UpdateModeIcon();
  ToolStyle* CurrentMode() const { return mCurrentMode; }
  // Set when a mode asked for the coverflow while it could not open; the
  // menu input opens it once it can.
  bool CoverflowWanted() const { return mCoverflowWanted != 0; }
  void SetCoverflowWanted(bool wanted) { mCoverflowWanted = wanted ? 1 : 0; }
  // A coverflow choice for the current mode, after the choice sound.
  void CoverflowSelectIndex(int32_t index);
  void CoverflowSelectName(const char* name);
  bool CoverflowClosedBySelection() const { return mCoverflowClosedBySelection != 0; }
  void SetCoverflowClosedBySelection(bool closed) { mCoverflowClosedBySelection = closed ? 1 : 0; }
  // The mode information's keys; the "NONE" keys without a current mode.
  const char* ModeTitleKey() const;
  const char* ModeBodyKey() const;
  // A context item chosen by identifier: the current mode gets its action
  // code (an unknown identifier reaches no mode). True when the menu stays
  // open.
  bool ChooseContextItem(const char* identifier);
  void ContextMenuClosed();
  // The common thumbnail fill of the creation modes: nothing unless the
  // HUD's coverflow movie is loaded; every unlocked descriptor (and, in a
  // mode that supports filtering, every one the HUD filter accepts) becomes
  // "Thumb:<name>" with its index, or with its identifier text.
  void FillThumbnails(const ToolStyle& mode, ThumbnailSource& source);
  // The HUD's current-tool text, kept for a HUD that comes up again.
  void SetCurrentToolText(const char* text);
  const std::string& CurrentToolText() const { return mToolText; }

  bool AreObjectsReady();
  bool StartPlay();
  void StopPlay(bool force);
  void TogglePlayStop();
  void CountContraptionAttempts();
  void StepWorld();
  bool IsEditMode();

  void RequestPlayStop() { mPlayStopRequest = 1; }
  // Holds the player's input while a blocking task of the front end runs
  // (the update lets it go once none runs).
  void HoldInput() { mHoldInput = 1; }
  bool InputHeld() const { return mHoldInput != 0; }
  // The front end's notification byte: bit 0 is set once a level's
  // game-mode request has been carried out and when a puzzle flow ends.
  void SetFrontEndNotification(uint8_t bits) { mFrontEndNotification |= bits; }
  uint8_t FrontEndNotification() const { return mFrontEndNotification; }
  bool PlayStopRequested() const { return mPlayStopRequest != 0; }
  uint32_t PlayBlockFlags() const { return mPlayBlockFlags; }
  void SetPlayBlockFlags(uint32_t flags) { mPlayBlockFlags = flags; }
  uint32_t PlayBlockFlagsSentToHud() const { return mPlayPauseSent; }
  // Bits every game dialog sets as it opens (4: the budget is full), for
  // whoever must know what the player was told.
  void SetDialogFlags(uint32_t bits) { mDialogFlags |= bits; }
  uint32_t DialogFlags() const { return mDialogFlags; }
  // Set while a dialog of the front end is open: the player's actions go to
  // the interface only, so a click beside the dialog's buttons never
  // reaches the level behind it.
  void SetDialogActive(bool active) { mDialogActive = active ? 1 : 0; }
  bool DialogActive() const { return mDialogActive != 0; }
  // The input-lock word (bit 1: the free-creation tutorial): any set bit
  // locks the in-level menus' input.
  static constexpr uint32_t kInputLockFreeCreationTutorial = 1u << 1;
  void SetInputLockBits(uint32_t bits, bool on) {
    mInputLock = on ? (mInputLock | bits) : (mInputLock & ~bits);
  }
  uint32_t InputLock() const { return mInputLock; }
  void SetFreeCreationTutorial(bool on) { mFreeCreationTutorial = on ? 1 : 0; }
  bool FreeCreationTutorial() const { return mFreeCreationTutorial != 0; }
  // Starts the coverflow-call icon's bounce again at its next frame.
  void RestartHighlightPulse() { mCallIcon.restart = true; }
  // The puzzle the player makes: validated once its verifying play solved
  // it, and the solution kit being edited (a downloaded player puzzle's kit
  // becomes it). Reset before another player puzzle is applied and when a
  // puzzle is started from its start screen.
  struct PuzzleEditState {
    uint8_t validated = 0;
    // The kit a downloaded player-made puzzle brought: what its solver may place.
    const datamodel::SolutionKit* editedPuzzle = nullptr;
  };
  PuzzleEditState& PuzzleEdit() { return mPuzzleEdit; }
  void ResetPuzzleEdit() { mPuzzleEdit = PuzzleEditState(); }
  float PlayTime() const { return mPlayTime; }
  void SetResultSlowDown(float seconds) { mResultSlowDown = seconds; }

  void ForcePlayPauseUpdate();
  void ShowToolTip(int32_t x, int32_t y, int32_t width, int32_t height, const char* direction,
                   const char* text, const char* text2, int32_t flag);
  void HideToolTip(int32_t flag);
  void HideAllToolTips(int32_t flag);
  bool ToolTipVisible() const { return mToolTipVisible != 0; }
  // A numbered game audio event through the installed audio part.
  void PlayAudioEvent(int32_t event) { mParts.audio->PlayAudioEvent(event); }

  // Slot of the callback (the existing one when already added), or
  // kNoCallbackSlot when all ten slots are taken.
  int32_t AddUpdateCallback(UpdateCallback function, void* context);
  void SelectUpdateCallback(int32_t slot);  // kNoCallbackSlot: none
  // Drops the newest callback (deselected when it was the selected one).
  void RemoveLastUpdateCallback();
  void SuspendUpdateCallback(bool suspend) { mCallbackSuspended = suspend; }

  // Bit 0: the HUD trash can is shown; bit 1: the pointer is over it.
  uint32_t& GameFlags() { return mGameFlags; }
  void HideTrashCan();

  // Index of `value` in the 32 saved definition names, adding it ("%" and
  // the value in hex) when absent; -1 when absent and the table is full.
  int32_t RegisterDefinitionName(uint32_t value);
  const char* DefinitionName(int32_t index) const;

  int32_t GameMode() const { return mGameMode; }
  void SetGameMode(int32_t mode) { mGameMode = mode; }
  bool IsPuzzleMode() const { return mGameMode >= 2 && mGameMode <= 4; }

  // RenderFrame: the mode's frame step, the HUD's, and the context menu's
  // position on screen.
  ModuleResult RenderFrame(RFW::FrameData* frame, const int32_t* time) override;
  // RenderView of the main view: edit highlights, then the coverflow-call icon.
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;
  const CoverflowCallIcon& CallIcon() const { return mCallIcon; }
  const Welcome& GetWelcome() const { return mWelcome; }
  // The welcome runs (and takes the player's actions in a level).
  bool WelcomePlaying() const { return mParts.welcome != nullptr && mWelcome.Active(); }
  // Fades the level's objects out (or back in) through the script manager
  // over kObjectFadeSeconds; the HUD movies and overlays follow the object
  // fade's value.
  void SetObjectsFaded(bool faded, int32_t now);
  static constexpr float kObjectFadeSeconds = 1.0f;
  // The score a Tallyrama puzzle's first target asks for.
  static constexpr int32_t kFirstTallyramaTarget = 100;
  float ObjectFade(int32_t now) { return mObjectFade.Evaluate(now); }
  // The hub's view: it rests at kHubViewRest and the paint mode pushes
  // kHubViewPainting, which takes the hub's icons (loader objects, which
  // the object fade leaves alone) out of the picture with the rest of the
  // level. Advanced once per update.
  void PushHubView(float value, int32_t now) { mHubViewFade.Push(value, kHubViewSeconds, now); }
  float HubView() const { return mHubView; }
  // How opaque the hub's icons are at a hub view: whole at rest, gone at
  // kHubViewPainting.
  static float HubIconOpacity(float hubView);
  static constexpr float kHubViewRest = 0.8f;
  static constexpr float kHubViewPainting = 1.0f;
  static constexpr float kHubViewSeconds = 1.0f;

  // Mouse-up and key-up for every held action, so that no button stays
  // pressed in the interface when a screen takes the input.
  void HandlePointerInput();

  GameInput& Input() { return mInput; }
  const GameActionSet& Actions() const { return mActions; }

 private:
  void ConsumeAll();
  // Some button action (not the stick) went down this update, untaken.
  static bool FreshPress(const GameActionSet& set);
  void SendPlayStopWord(MovieSlot* movie);

  PlayWorld* mWorld = nullptr;
  GameParts mParts;  // every pointer set
  ToolStyle* mModeList = nullptr;
  ToolStyle* mCurrentMode = nullptr;
  GameInput mInput;
  GameActionSet mActions;
  uint8_t mToolTipVisible = 0;
  uint32_t mGameFlags = 0;
  struct DefinitionNameSlot {
    uint32_t value;
    char text[10];
  };
  static constexpr int32_t kDefinitionNames = 32;
  DefinitionNameSlot mDefinitionNames[kDefinitionNames] = {};
  int32_t mDefinitionNameCount = 0;
  int32_t mDefinitionNameUses = 0;
  uint8_t mPlayStopRequest = 0;
  uint8_t mHoldInput = 0;
  uint8_t mFrontEndNotification = 0;
  uint8_t mCoverflowWanted = 0;
  uint8_t mCoverflowClosedBySelection = 0;
  uint8_t mThumbnailWanted = 0;
  uint32_t mPlayBlockFlags = 0;
  uint32_t mDialogFlags = 0;
  uint8_t mDialogActive = 0;
  uint32_t mInputLock = 0;
  uint8_t mFreeCreationTutorial = 0;
  PuzzleEditState mPuzzleEdit;
  uint32_t mPlayPauseSent = 0;
  std::string mToolText;
  float mPlayTime = 0;
  EditOverlayObjects mOverlayObjects;
  CoverflowCallIcon mCallIcon;
  SmoothedValue mHubViewFade;
  float mHubView = kHubViewRest;
  SmoothedValue mObjectFade;
  Welcome mWelcome;
  float mResultSlowDown = 0;
  int32_t mGameMode = 0;
  int32_t mLastClock = 0;
  bool mHaveClock = false;
  struct CallbackSlot {
    UpdateCallback function;
    void* context;
  };
  CallbackSlot mCallbacks[kUpdateCallbackSlots] = {};
  int32_t mCallbackCount = 0;
  int32_t mSelectedCallback = 0;  // slot + 1, 0 = none
  bool mCallbackSuspended = false;
};

// Fills the Game module's slot of the static construction order (the
// module itself, made on first use).
void RegisterGameStatics();

// The play time of the current play, published for score and contact code.
float GetPublishedPlayTime();

#endif  // ZANVIL_GAMEPLAY_GAME_GAME_H_
