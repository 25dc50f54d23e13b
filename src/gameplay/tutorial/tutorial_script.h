// The base of the tutorial scripts: a script walks its step table, shows
// each step's text through the `TutorialWorld` it is bound to, falls back
// when a step's conditions fail, and shows modal steps through the world's
// message queue, moving on once the player has closed them. A script's own
// Update decides when its other steps are done.
//
// Also the completion mask: bit k is the done flag of the k-th script in
// registry order (`TutorialRegistryIndex`).
//
// Main thread only. Step numbers are bounded: `GoToStep` refuses an index
// outside the table (the current step stays as it was), so a bad fallback
// or jump can never read past a table. Heights are interface pixels.
#ifndef ZANVIL_GAMEPLAY_TUTORIAL_TUTORIAL_SCRIPT_H_
#define ZANVIL_GAMEPLAY_TUTORIAL_TUTORIAL_SCRIPT_H_

#include <cstdint>
#include <vector>

#include "gameplay/input/game_input.h"
#include "gameplay/tutorial/tutorial_steps.h"

// One live game object as the themed tutorials see it. Templates are the
// case-folding name hashes (`StringHashUntil`) of dictionary entry names.
struct TutorialObject {
  uint32_t templateHash = 0;
  const char* name = "";
  bool placed = false;    // put there by the player
  bool held = false;      // held by the magnet mode: not counted as placed
  bool mirrored = false;
  bool hasBody = false;
  float angle = 0.0f;     // degrees, of the body's rotation
  float position[3] = {0.0f, 0.0f, 0.0f};
  uint32_t attachedTemplate = 0;  // template of the object its body hangs on (0: none)
  uint32_t partNameHash = 0;      // of the part the placement mode selected
  bool partHooks = false;         // that part's physics hooks onto others
  // Objects joined to this one's body, as indices into the object list;
  // -1 for a joint to the world or to a body without an object.
  std::vector<int32_t> joints;
};

// What the steps test and how their texts are shown; the defaults answer
// "nothing there" and show nothing.
class TutorialWorld {
 public:
  virtual ~TutorialWorld() = default;
  // Step conditions.
  virtual bool IsGuideModeActive(int32_t modeIndex) { (void)modeIndex; return false; }
  virtual int32_t RadialMenuState() { return 0; }
  virtual bool PuzzleLoaded() { return false; }
  virtual int32_t PuzzleScreenState() { return 0; }
  // What the puzzle tutorial watches: edit or play, the placement mode's
  // preview, the placed objects, the puzzle flow's state.
  virtual bool IsEditMode() { return true; }
  virtual bool PlacementHasPreview() { return false; }
  virtual uint32_t CountPlacedObjects() { return 0; }
  virtual int32_t PuzzleFlowState() { return 0; }
  // What the themed tutorials watch: the editing camera, the placement
  // mode's held and selected objects, the live objects.
  virtual bool CameraSettled() { return false; }
  virtual bool CameraMoving() { return false; }
  // True once per zoom of the player (the zoom bit is read and cleared).
  virtual bool TakeZoomUse() { return false; }
  virtual uint32_t HeldTemplate() { return 0; }
  // Index into Objects(), -1 when nothing is selected.
  virtual int32_t SelectedObject() { return -1; }
  virtual float AdjustmentValue() { return 0.0f; }
  virtual int32_t ContextAction() { return 0; }
  virtual const std::vector<TutorialObject>& Objects() {
    static const std::vector<TutorialObject> kNone;
    return kNone;
  }
  virtual bool PuzzleFlowStarted() { return false; }
  virtual void RestartHighlightPulse() {}
  // The free-creation tutorial locks the input it does not teach.
  virtual void SetFreeCreationTutorial(bool on) { (void)on; }
  // The saved completion mask of all scripts.
  virtual uint32_t CompletionMask() { return 0; }
  // What the home level's Chains tutorial watches and drives: the game
  // clock (seconds), the creative chain, the magnet mode, the radial menu's
  // display phase (2 to 4: a submenu), the HUD, the level-select hub and
  // the editing camera.
  virtual float Now() { return 0.0f; }
  virtual bool InputFree() { return true; }
  virtual int32_t ChainLinkType() { return 0; }  // -1: no current link
  virtual bool ChainLinkActive() { return false; }
  virtual float ChainProgress() { return 0.0f; }
  virtual void AdvanceChain() {}
  virtual void SetMagnetHint(bool on) { (void)on; }
  virtual bool MagnetHasSelection() { return false; }
  virtual int32_t MagnetContextAction() { return 0; }
  virtual float MagnetRotation() { return 0.0f; }
  virtual float MagnetScale() { return 1.0f; }
  virtual void CreateNextProp() {}
  virtual int32_t RadialDisplayPhase() { return 0; }
  virtual bool CoverflowShown() { return false; }
  virtual bool TooltipVisible() { return false; }
  virtual bool HudUp() { return true; }
  virtual bool DialogShown() { return false; }
  virtual void SetHubIconsHidden(bool hidden) { (void)hidden; }
  virtual void ResetHubEffects() {}
  // False when the hub has no entry loaded by that object.
  virtual bool FocusCameraOnHubEntry(const char* loaderObject) { (void)loaderObject; return false; }
  virtual void ResetCameraFocus() {}
  // True while the boxes must stay hidden (radial menu open, no HUD up).
  virtual bool TutorialTextsHidden() { return false; }
  // The two non-modal boxes (at most one at a time) and the modal message.
  virtual void ShowSubtitleBoxMessage(const char* text, int32_t y, bool showPrompt) { (void)text, (void)y, (void)showPrompt; }
  virtual void ShowTutorialSideBoxMessage(const char* text, bool showPrompt) { (void)text, (void)showPrompt; }
  virtual void CloseTutorialBox() {}
  virtual void SetModalMessagePosition(int32_t y) { (void)y; }
  // True while the message runs; false once it has been shown and closed.
  virtual bool OfferTutorialMessage(const char* text) { (void)text; return false; }
};

class TutorialScript {
 public:
  virtual ~TutorialScript() = default;

  virtual const char* GetName() const = 0;
  // Clears the hold flag and the hidden state and sets the step table from
  // the script's name; the scripts also put the step back to 0.
  virtual bool Reset(bool firstStart);
  virtual void End() {}
  // True to keep running, false when the script has finished.
  virtual bool Update(GameActionSet& actions) { return UpdateCommon(actions), true; }
  virtual bool CanStart() { return true; }
  virtual bool RunsOnAnyLevel() { return false; }
  virtual void Restart() { GoToStep(0); }
  virtual int32_t GetLevelIndex() const { return 0; }

  void Bind(TutorialWorld* world) { mWorld = world; }
  TutorialWorld* World() const { return mWorld; }

  // False (and nothing changes) when the index is outside the table.
  bool GoToStep(int32_t index);
  void NextStep();
  // False when a condition of the current step failed and the script went
  // to the step's fallback.
  bool CheckStepConditions();

  int32_t CurrentStep() const { return mStep; }
  uint32_t StepCount() const { return mCount; }
  bool Done() const { return mDone; }
  void SetDone(bool done) { mDone = done; }
  bool Hold() const { return mHold; }
  void SetHold(bool hold) { mHold = hold; }
  // The creation mode that condition bit 0 asks for (-1: none).
  void SetGuideMode(int32_t mode) { mGuideMode = mode; }

 protected:
  // The common part of every Update: conditions, modal steps, hiding.
  void UpdateCommon(const GameActionSet& actions);
  // The step index set without showing anything.
  void SetStepIndex(int32_t index) { mStep = index; }
  // The boxes come back after being hidden (the step's text shows again).
  virtual void OnTextsShownAgain() {}

  bool mWaiting = false;

 private:
  TutorialWorld* mWorld = nullptr;
  int32_t mStep = 0;
  bool mHidden = false;
  bool mHold = false;
  int32_t mGuideMode = -1;
  const TutorialStep* mSteps = nullptr;
  uint32_t mCount = 0;
  bool mDone = false;
};

// The completion mask of the given scripts: each done script sets the bit
// of its registry position; scripts of unknown names set nothing.
uint32_t TutorialFlagBitsOf(TutorialScript* const* scripts, int count);

#endif  // ZANVIL_GAMEPLAY_TUTORIAL_TUTORIAL_SCRIPT_H_
