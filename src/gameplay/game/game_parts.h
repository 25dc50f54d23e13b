// The parts of the game that the Game module's update drives but that live
// elsewhere, one narrow interface per owner: the level flow, the HUD, score
// and objectives, audio, tutorials, the input source and the presentation.
// Each owner implements its own interface when it lands and a higher layer
// installs it with `Game::SetParts`; until then every method keeps a default
// that does nothing (or answers as if the owner had nothing to say), so a
// missing owner is harmless.
//
// Threading: main thread only. Clock values are ticks of 1/3000 s; pointer
// positions are in the 800 x 450 interface space.
#ifndef ZANVIL_GAMEPLAY_GAME_GAME_PARTS_H_
#define ZANVIL_GAMEPLAY_GAME_GAME_PARTS_H_

#include <cstdint>
#include <vector>

#include "gameplay/input/game_input.h"
#include "gameplay/overlays/edit_overlays.h"
#include "gameplay/rewards/rewards.h"

struct MovieSlot;
class ToolStyle;

// The level driver, level storage and the level-select hub: whether a level
// is running at all (a driver phase above 10), whether the update must stop
// early for a hub switch or swallow the actions for a pending load, and the
// reset flow that runs every update inside a level.
class GameLevelFlow {
 public:
  virtual ~GameLevelFlow() = default;
  virtual void LevelStorageUpdate() {}
  virtual void RunLevelDriver() {}
  virtual int32_t DriverPhase() { return 11; }
  // Fireworks or a finished chain in the level take the actions.
  virtual bool ActionsBlockedInLevel() { return false; }
  virtual void HubUpdate(GameActionSet& actions) { (void)actions; }
  virtual bool HubLevelSwitchInProgress() { return false; }
  // The hub's icons, in the main view's pass.
  virtual void RenderHub() {}
  virtual bool ResourceLoadPending() { return false; }
  virtual void RunResetFlow() {}
};

// The HUD: its three movies, which the Game invokes directly and skips when
// one is missing, the per-update score texts and budget bar, the per-frame
// step, the mode icon and where the context menu was last placed.
class GameHud {
 public:
  virtual ~GameHud() = default;
  // Main, interactable (the play/pause button) and message movies.
  virtual MovieSlot* HudMovie() { return nullptr; }
  virtual MovieSlot* HudInteractableMovie() { return nullptr; }
  virtual MovieSlot* HudMessageMovie() { return nullptr; }
  virtual void HudPerFrame() {}
  virtual void BudgetBarUpdate() {}
  virtual bool ScoreHudCleared() { return false; }  // paint mode or a result flow holds the HUD
  virtual void UpdateScoreHUD() {}
  // The mode icon: colour with its visible flag, then the icon name.
  virtual void SendModeIcon(const char* colour, bool visible, const char* icon) {
    (void)colour;
    (void)visible;
    (void)icon;
  }
  // The clamped context-menu anchor for the input system's position words.
  virtual void StoreMenuAnchor(float x, float y) {
    (void)x;
    (void)y;
  }
  virtual bool Is43Screen() { return false; }
  // What a mode change tells the HUD: the coverflow thumbnails are released
  // (the thumbnail manager), the mode panel flag cleared and the HUD filter
  // told of the new mode.
  virtual void ReleaseThumbnails() {}
  virtual void ClearModePanel() {}
  virtual void FilterModeChanged(const ToolStyle* oldMode, const ToolStyle* newMode) {
    (void)oldMode;
    (void)newMode;
  }
  // The coverflow list the modes fill: loaded when a HUD exists and its
  // coverflow movie has loaded; Begin fails without a HUD screen; Send
  // hands the list to the coverflow movie ("_level7.CoverflowCreate").
  virtual bool CoverflowLoaded() { return false; }
  virtual bool CoverflowBegin() { return false; }
  virtual void CoverflowAddThumbnail(const char* name, int32_t number) {
    (void)name;
    (void)number;
  }
  virtual void CoverflowAddThumbnailWithId(const char* name, const char* id) {
    (void)name;
    (void)id;
  }
  // An entry with text keys in the coverflow's caption and information
  // columns (a null information key leaves its column out).
  virtual void CoverflowAddThumbnailWithCaption(const char* name, int32_t number, const char* caption,
                                                const char* info) {
    (void)caption;
    (void)info;
    CoverflowAddThumbnail(name, number);
  }
  virtual void CoverflowSend() {}
  virtual void CoverflowFree() {}
};

// Score, objectives, the result of the current puzzle and what hangs off
// them: bonuses and spark pickups reached from play (the physics play world
// reports these too), the contraption hint, which objects the edit
// highlights may mark, fan stamps and unlocks.
class GameScore {
 public:
  virtual ~GameScore() = default;
  virtual void SetupObjectives() {}
  virtual void UpdateScore() {}
  virtual void UpdateObjectives() {}
  virtual bool ResultDecided() { return false; }
  virtual int32_t ResultTime() { return 0; }
  // Once per update: the window that limits how many score boxes show.
  virtual void AdvanceScoreBoxRing() {}
  // A bonus by name ("SELF_DESTRUCTION", "MULTIPLIER" ...) and a collected
  // spark pickup.
  virtual void AddBonus(const char* name) { (void)name; }
  virtual void AddSparkPickup() {}
  // Name hash of the current puzzle when a stop should count towards its
  // contraption hint (puzzle current and not yet completed, or a pickup
  // puzzle without collected sparks); false otherwise.
  virtual bool PuzzleCountsForHint(uint32_t* nameHash) {
    (void)nameHash;
    return false;
  }
  virtual void AskShowSolution(const char* hintMovie) { (void)hintMovie; }
  virtual int32_t PuzzleKind() { return 4; }  // 4 free creation
  // Edit highlights are drawn for no puzzle, a pickup puzzle, or a puzzle
  // without solution kits that is not a contraption puzzle.
  virtual bool PuzzleAllowsHighlights() { return true; }
  virtual std::vector<HighlightCandidate> HighlightCandidates() { return {}; }
  virtual void FanStamps() {}
  virtual void ClearUnlockPlayCounter() {}
  virtual bool HomeFamilyUnlocked() { return false; }
};

// Sounds: the per-update tick of the audio and effect bursts, and the
// numbered game audio events (play, stop, mode changes).
class GameAudio {
 public:
  virtual ~GameAudio() = default;
  virtual void TickAudioAndBursts(int32_t clock) { (void)clock; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
};

// Tutorials: their update inside a level, and whether a task that blocks
// the player's input is running.
class GameTutorials {
 public:
  virtual ~GameTutorials() = default;
  virtual void TutorialUpdate(GameActionSet& actions) { (void)actions; }
  virtual bool InputBlockingTaskRunning() { return false; }
  // Whether a task that keeps the Game's held input held runs (a message
  // shown over the level).
  virtual bool InputHoldingTaskRunning() { return InputBlockingTaskRunning(); }
};

// Where the input comes from and the in-level menus it drives: the pad state
// read into actions, the pointer in interface space and its projection onto
// the play plane, and the radial menu and coverflow host (none: no menu
// input).
class GameInputSource {
 public:
  virtual ~GameInputSource() = default;
  virtual const GamePadState& PadState();  // pad 0
  virtual float PointerX() { return 400; }
  virtual float PointerY() { return 225; }
  virtual void UpdatePointerOnPlane() {}
  virtual MenuInputHost* MenuHost() { return nullptr; }
};

// What play and stop change in how the world is shown: the camera's play
// bits, the paint manager's play start and stop, the object fade, the
// thumbnail buffer, and the render backend of the edit overlays (none: no
// overlays are drawn).
class GamePresentation {
 public:
  virtual ~GamePresentation() = default;
  virtual void SetCameraPlayBits(bool play) { (void)play; }
  virtual void PaintPlayStarted() {}
  virtual void PaintPlayStopped(float clockSeconds) { (void)clockSeconds; }
  // The object fade's current value for the paint manager, the three HUD
  // movies' alpha and the effect emitters.
  virtual void ApplyObjectFade(float value) { (void)value; }
  // Starts the level's thumbnail; false when none was started (none is
  // without a level storage to take it).
  virtual bool RequestThumbnailBuffer() { return false; }
  virtual OverlayRenderBackend* OverlayBackend() { return nullptr; }
};

// The installed parts, one pointer each; a null pointer stands for the
// shared part that does nothing.
struct GameParts {
  GameLevelFlow* level = nullptr;
  GameHud* hud = nullptr;
  GameScore* score = nullptr;
  GameAudio* audio = nullptr;
  GameTutorials* tutorials = nullptr;
  GameInputSource* input = nullptr;
  GamePresentation* presentation = nullptr;
  // What the once-a-run welcome shows and plays; without one the welcome
  // does not run (and takes no input).
  WelcomeHost* welcome = nullptr;
};

#endif  // ZANVIL_GAMEPLAY_GAME_GAME_PARTS_H_
