// The level driver: the Game's phase machine, run once at the start of every
// update. It takes a requested level through storage preparation, the level
// start, the puzzle-start flow, waiting for resources and physics readiness,
// the loading screen's proceed prompt, the one-shot game-mode request, the
// camera flights and celebration of newly unlocked level loaders and the HUD
// show into the in-level phase (11). In level it waits for the objectives'
// result and hands success and failure to the front end's result flows,
// recording sparks with the unlock manager. It also owns the objectives and
// the Tallyrama score as the Game reaches them (`GameScore`) and the level
// operations that apply, leave, reset and reload a level.
//
// The driver is the Game's `GameLevelFlow` and `GameScore`. What it asks of
// the front end and the cameras goes through `DriverFrontEnd`, of the spark
// records through `DriverUnlocks`, and of the neighbours that keep level
// state (paint, magnet, tutorials, level storage, creative chains, weather)
// through `DriverLevelServices`; each defaults to doing nothing. Numbered
// sounds go to the installed `GameAudio`, sounds by name to the sound engine
// through the installed `LayoutLinks`.
//
// Phases are 0-15, game-mode requests 0-6 (anything else is refused). Clock
// values are ticks of 1/3000 s. Threading: main thread only. Nothing here
// reads outside data; puzzle records come from relocated blocks.
#ifndef ZANVIL_GAMEPLAY_DRIVER_LEVEL_DRIVER_H_
#define ZANVIL_GAMEPLAY_DRIVER_LEVEL_DRIVER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "datamodel/schema_objects/schema_objects.h"
#include "gameplay/game/game.h"
#include "gameplay/game/fan_stamps.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/puzzles/puzzle_objectives.h"
#include "gameplay/scoring/tallyrama_score.h"

struct LevelTableEntry;

class ObjectLevelManager;
class LayoutLinks;

struct DriverPoint {
  float x = 0, y = 0, z = 0;
};

// What the results flow of a solved puzzle is given, in the front end's order.
struct PuzzleResults {
  const datamodel::Puzzle* puzzle = nullptr;
  const datamodel::SolutionKit* solutionKit = nullptr;
  // Objects left under PuzzleObjectLimit (kit and contraption puzzles), or
  // the score (score puzzles).
  int32_t objectsLeftOrScore = 0;
  int32_t itemsAvailable = 0;  // before recording
  int32_t newItems = 0;        // less the committed pickups
  int32_t committedPickups = 0;
  int32_t levelSparks = 0;
  int32_t recordAsked = 0;  // or the pickups of this play
  int32_t score = 0;        // score puzzles only
};

// The last solved puzzle, kept for the online features.
struct LastPuzzleResult {
  uint32_t puzzleNameHash = 0;
  int32_t score = 0;
};

// The front end's flows, screens and the cameras, as the driver starts
// them. Completions are called by the front end when its flow ends.
class DriverFrontEnd {
 public:
  virtual ~DriverFrontEnd() = default;
  // --- level start ---
  // The game-flow state controller is in its state 3.
  virtual bool GameFlowReady() { return true; }
  // The boot flow asked for a storage preparation; taking it clears it.
  virtual bool TakeStoragePreparationRequest() { return false; }
  // Creates and adds "Presentation:TaskHandler::Task_PrepareDevStorage";
  // false when it could not be allocated.
  virtual bool StartStoragePreparationTask() { return false; }
  virtual bool StoragePreparationRunning() { return false; }
  // The boot flow's storage flag.
  virtual bool StorageFlag() { return false; }
  virtual void InstallFontsAndShowAutosaveIcon() {}
  // Restores the stored state of the level and records it as visited.
  virtual void RestoreStoredLevel() {}
  virtual void RecordLevelVisited() {}
  virtual bool ResourceLoadPending() { return false; }
  // --- HUD ---
  virtual bool HudExists() { return false; }
  virtual bool HudShown() { return false; }
  virtual void ShowHud() {}
  virtual void RefreshHudPanels() {}
  // A screen of the HUD flow in its state 2 shows its prompt.
  virtual void ShowHudScreenPrompt() {}
  virtual bool HudTaskCancellable() { return true; }
  virtual void CancelHudTask() {}
  virtual void ShowDialog(const char* body, const char* yes, const char* no) {
    (void)body;
    (void)yes;
    (void)no;
  }
  virtual void SetFrontEndFlagBit0() {}
  virtual void CloseCoverflow() {}
  // Unlock-event flags, the spark effect slots and the hub's level switch.
  virtual void ClearUnlockEventFlags() {}
  virtual void RefreshHubLevelStates() {}
  // --- loading screen ---
  virtual bool LoadingScreenExists() { return false; }
  virtual bool LoadingScreenConfirmed() { return true; }
  virtual void InvokeProceedButton() {}
  // Closing it posts "level_load_screen_stop" through the driver.
  virtual void CloseLoadingScreen() {}
  virtual void StartScreenFade(float seconds) { (void)seconds; }
  // --- flows ---
  virtual void StartPuzzleInfoFlow(const datamodel::Puzzle* puzzle, std::function<void()> done) {
    (void)puzzle;
    (void)done;
  }
  virtual void ShowPuzzleStartScreen(const datamodel::Puzzle* puzzle) { (void)puzzle; }
  virtual void BeginPuzzleFlow(const datamodel::Puzzle* puzzle) { (void)puzzle; }
  virtual void StartSolutionReplayFlow() {}
  virtual void ShowPlayerPuzzleStartScreen() {}
  // gameMode 3 or 4.
  virtual void ShowPlayerPuzzleResults(int32_t gameMode) { (void)gameMode; }
  virtual void ShowPlayerPuzzleVerified() {}
  // A contraption level's solution offer, with its hint movie.
  virtual void AskShowSolution(const char* movie) { (void)movie; }
  // The "$GUI_GENIUS" results flow; null results for the solution replay.
  virtual void StartGeniusFlow(const PuzzleResults* results) { (void)results; }
  // --- cameras ---
  // A point of the world on the interface screen (800 x 450, y down) as the
  // main view shows it; false while there is no view or it is behind the
  // camera.
  virtual bool WorldToInterface(float x, float y, float z, float* screenX, float* screenY) {
    (void)x;
    (void)y;
    (void)z;
    (void)screenX;
    (void)screenY;
    return false;
  }
  virtual void StartPreviewCameras(const datamodel::Puzzle* puzzle) { (void)puzzle; }
  virtual void StartLayoutPreviewCameras() {}
  virtual void StartStartGoalPreviewCameras(const DriverPoint& start, const DriverPoint& goal) {
    (void)start;
    (void)goal;
  }
  virtual DriverPoint CameraFocusOffset() { return {}; }
  virtual void CameraFocusPosition(const DriverPoint& at) { (void)at; }
  virtual bool CameraFlightRunning() { return false; }
  virtual void CameraResetFocus() {}
  virtual void CameraReset() {}
  virtual void SetCameraModeBits(uint32_t bits) { (void)bits; }
  // --- the reset flow ---
  // The splash screen over a reset: shown with the input focus it holds,
  // and let go with that focus.
  virtual void ShowSplashScreen() {}
  virtual void ReleaseSplashScreen() {}
};

// The spark records, as the unlock manager keeps them.
class DriverUnlocks {
 public:
  virtual ~DriverUnlocks() = default;
  // Items of the puzzle's first n not yet recorded under the current level.
  virtual int32_t CountCompleted(const char* puzzleName, int32_t n) {
    (void)puzzleName;
    return n;
  }
  // Records items 0..n-1; how many were new.
  virtual int32_t RecordSparks(const char* puzzleName, int32_t n) {
    (void)puzzleName;
    (void)n;
    return 0;
  }
  virtual void AddPickup(const char* puzzleName) { (void)puzzleName; }
  virtual int32_t PendingPickups() { return 0; }
  virtual void ClearPendingPickups() {}
  virtual int32_t CommitPickups(const char* levelName) {
    (void)levelName;
    return 0;
  }
  // Spark pickups of the puzzle recorded under the level (at most 3).
  virtual int32_t CountPickups(const char* levelName, const char* puzzleName) {
    (void)levelName;
    (void)puzzleName;
    return 0;
  }
  virtual int32_t GetCount(const char* levelName) {
    (void)levelName;
    return 0;
  }
  // The newly unlocked level loaders (name hashes); 0 for none.
  virtual uint32_t FirstNewlyUnlocked() { return 0; }
  virtual void RemoveNewlyUnlocked(uint32_t loaderHash) { (void)loaderHash; }
  // Whether the level loader ("Level_" and the family's name) is unlocked.
  virtual bool IsLevelLoaderUnlocked(const char* loaderName) {
    (void)loaderName;
    return false;
  }
};

// Neighbours that keep level state the level operations reset.
class DriverLevelServices {
 public:
  virtual ~DriverLevelServices() = default;
  virtual void ClearHudModePanel() {}
  virtual void StopCreativeChain() {}
  virtual void ResetMagnetProps() {}
  virtual void DestroyMagnetPreview() {}
  virtual void ClearPaint() {}  // acetates, sprite stamps, sticky tags
  virtual void ResetHudFilter() {}
  virtual void RaiseRedraw() {}
  virtual void ResetTutorial() {}
  virtual void ResetPlacementState() {}
  virtual void RelinkGlueGroups() {}
  virtual void ResetReskinMode() {}
  virtual void RestoreTheme() {}
  virtual void StopWeather() {}
  virtual void LoadStoredCreation() {}
  virtual void PlayLayoutMusic() {}
  virtual void FillThumbnails() {}
};

enum class LevelPhase : int32_t {
  kNoLevel = 0,
  kRequested = 1,
  kStorage = 2,
  kPuzzleStart = 3,
  kWaitResources = 4,
  kProceed = 5,
  kUnlockFlight = 6,
  kUnlockCelebrate = 7,
  kChoose = 8,
  kWaitPuzzleStart = 9,
  kShowHud = 10,
  kInLevel = 11,
  kSuccessWait = 12,
  kSuccess = 13,
  kFailureWait = 14,
  kFailure = 15,
};

class LevelDriver : public GameLevelFlow, public GameScore {
 public:
  static constexpr int32_t kCelebrationUpdates = 60;
  static constexpr int32_t kResultWaitTicks = 900;  // 0.3 s

  LevelDriver(Game& game, ObjectLevelManager& levels);
  ~LevelDriver() override;
  LevelDriver(const LevelDriver&) = delete;
  LevelDriver& operator=(const LevelDriver&) = delete;

  // Null restores the part that does nothing.
  void SetFrontEnd(DriverFrontEnd* frontEnd);
  void SetUnlocks(DriverUnlocks* unlocks);
  void SetServices(DriverLevelServices* services);
  // The Game's update steps level storage (the thumbnail's compression).
  void LevelStorageUpdate() override;
  void SetAudio(GameAudio* audio);
  void SetSoundLinks(LayoutLinks* links);
  void SetHud(GameHud* hud);
  void SetScoreEffects(tallyrama::ScoreEffects* effects);
  // The clock the result waits read; null: the game clock.
  void SetClock(int32_t (*clock)());

  // --- GameLevelFlow ---
  void RunLevelDriver() override { RunPhaseMachine(); }
  int32_t DriverPhase() override { return mPhase; }
  bool ResourceLoadPending() override;
  // The reset flow: the splash screen, the level restored as stored, then
  // the splash held until 3 s after the restore. States 0 (idle) to 4.
  void RunResetFlow() override;
  // Starts it from state 1; nothing while one runs.
  void StartResetFlow();
  int32_t ResetFlowState() const { return mResetFlow; }
  static constexpr int32_t kResetSplashTicks = 9000;  // 3 s

  // --- the phase machine ---
  void RunPhaseMachine();
  // Plays the level flourish (game audio event 60) when one is pending.
  void SetPhase(int32_t phase);
  // The pending flourish is played now, not at the next phase change.
  void ClearLevelFlourish();
  bool FlourishPending() const { return mPendingSound; }
  // Bit 0: the level's objects are being remade for a test or a puzzle
  // started straight from a screen; cleared when the level is in again.
  void SetLevelBusy(uint32_t bits) { mLevelBusy |= bits; }
  uint32_t LevelBusy() const { return mLevelBusy; }
  // A level by its level-table name; false for a name the table lacks.
  bool RequestLevel(const char* levelName);
  // A level by its level-table row (kept, not copied); false for null.
  bool RequestLevel(const LevelTableEntry* level);
  // "" before a level was requested.
  const char* LevelName() const;
  // 0-6; false for anything else.
  bool SetGameModeRequest(int32_t request);
  int32_t GameModeRequest() const { return mRequest; }
  int32_t SavedGameMode() const { return mSavedGameMode; }
  // Leaves a test of the player's own puzzle for the mode it was started
  // from (normal building, or editing a user slot; anything else is normal
  // building). Saves in a test keep no level, so a test that is never left
  // would drop everything built since.
  void ReturnFromTest();
  void SetContinuation(std::function<void()> continuation) { mContinuation = std::move(continuation); }
  void SetHudCountdown(int32_t updates) { mHudCountdown = updates; }
  // Whether the phase machine may show the HUD; a request (1-6) allows it.
  void SetHudAllowed(bool allowed) { mHudAllowed = allowed; }
  void SetFreeGoalFlag() { mFreeGoal = true; }
  bool FreeGoalFlag() const { return mFreeGoal; }
  bool ResultFlowRunning() const { return mResultFlowRunning; }
  int32_t UnlockCountdown() const { return mUnlockCountdown; }
  uint32_t UnlockedLoader() const { return mUnlockedLoader; }
  const LastPuzzleResult& LastResult() const { return mLastResult; }
  const PuzzleResults& LastResults() const { return mLastResults; }

  // --- level operations ---
  // Starts the level when no resource load is pending.
  void CommitLevelProgress();
  void ApplyLevelLayout();
  void UnloadLevel();
  void ResetWorld();
  void ReloadLevelState();
  bool FocusPickup();
  void StartPuzzleFlow(const datamodel::Puzzle* puzzle);
  void ClearFreeGoalFlag();

  // --- GameScore ---
  void SetupObjectives() override;
  void UpdateScore() override;
  void UpdateObjectives() override;
  bool ResultDecided() override;
  int32_t ResultTime() override;
  void AddBonus(const char* name) override;
  void AddSparkPickup() override;
  void AdvanceScoreBoxRing() override;
  int32_t PuzzleKind() override;
  bool PuzzleCountsForHint(uint32_t* nameHash) override;
  void AskShowSolution(const char* hintMovie) override { mFrontEnd->AskShowSolution(hintMovie); }
  bool PuzzleAllowsHighlights() override;
  // The HUD's tool tips say whether the home family of levels is open.
  bool HomeFamilyUnlocked() override { return mUnlocks->IsLevelLoaderUnlocked("Level_Family_Home"); }
  // The live root objects the edit highlights may mark, each with the
  // interface rectangle of its bodies' shapes (none when it has no shapes or
  // no point of it can be put on the screen).
  std::vector<HighlightCandidate> HighlightCandidates() override;
  void ClearUnlockPlayCounter() override;
  // Fans (live objects whose physics descriptor has a FanPower) blow the
  // host's stamps, placed where the front end projects their bodies.
  void FanStamps() override;
  // Null: nothing is blown.
  void SetFanStampHost(FanStampHost* host) { mFanStamps = host; }

  PuzzleObjectives& Objectives() { return mObjectives; }
  // The HUD's score texts come from here (`UpdateScoreHUD`).
  tallyrama::TallyramaScore& Score() { return *mScore; }
  // The Game's Start: the score's bonus table.
  void Start();

 private:
  class ScoreLinks;
  friend class ScoreLinks;
  FanStampHost* mFanStamps = nullptr;

  void StepPhase();
  void ApplyGameModeRequest();
  void SuccessHandOff();
  void RecordSparksAndResults();
  bool HudShow();
  int32_t Now();
  ObjectiveLevel CurrentLevel() const;
  void PlaySoundByName(const char* name);
  void PlayAudio(int32_t event);
  void SelectObjectPlacementMode();
  const char* CurrentPuzzleName() const;

  Game& mGame;
  ObjectLevelManager& mLevels;
  DriverFrontEnd* mFrontEnd;
  DriverUnlocks* mUnlocks;
  DriverLevelServices* mServices;
  GameAudio* mAudio = nullptr;
  LayoutLinks* mSoundLinks = nullptr;
  GameHud* mHud = nullptr;
  int32_t (*mClock)() = nullptr;

  PuzzleObjectives mObjectives;
  std::unique_ptr<ScoreLinks> mScoreLinks;
  std::unique_ptr<tallyrama::TallyramaScore> mScore;

  int32_t mPhase = 0;
  int32_t mRequest = 0;
  int32_t mSavedGameMode = 0;
  const LevelTableEntry* mLevel = nullptr;  // a row of the level table
  bool mPendingSound = false;
  uint32_t mLevelBusy = 0;
  bool mPuzzleStartFinished = false;
  bool mHudAllowed = true;
  bool mResultFlowRunning = false;
  bool mFreeGoal = false;
  bool mFontsInstalled = false;
  // The puzzle's preview flight waits for the loading screen to go: run
  // behind it, its first shot is over before the player sees the level.
  bool mPreviewPending = false;
  bool mHubRefreshed = false;
  int32_t mHudCountdown = 0;
  int32_t mWaitStart = 0;
  int32_t mWaitLength = 0;
  uint32_t mUnlockedLoader = 0;
  int32_t mUnlockCountdown = 0;
  int32_t mResetFlow = 0;
  int32_t mResetStart = 0;
  std::function<void()> mContinuation;
  LastPuzzleResult mLastResult;
  PuzzleResults mLastResults;
};

#endif  // ZANVIL_GAMEPLAY_DRIVER_LEVEL_DRIVER_H_
