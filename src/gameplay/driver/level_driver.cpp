/*
 * Runs a level from the request for it to its result. RequestLevel stores the table entry and
 * enters the requested phase; RunPhaseMachine then steps through phases that wait for storage and
 * resources, apply the layout, start the puzzle and set the game mode. In the level,
 * UpdateObjectives decides the result, the phase machine reads its bits and SuccessHandOff picks
 * the screen that follows. Front end, unlocks and services are replaceable and never null, while
 * HUD, audio, sound links and clock may be null. Score and objectives reach the driver through
 * ScoreLinks.
 */
#include "gameplay/driver/level_driver.h"

#include <algorithm>
#include <cstring>

#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/scoring/score_objects.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/gob/game_objects.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/vfx/vfx_plugin.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/soundkit/sound_kit.h"

namespace {

// The score and the objectives get this fixed step, whatever time a frame really took.
constexpr float kUpdateSeconds = 1.0f / 30.0f;
constexpr int32_t kCelebrationClearBelow = 53;
constexpr int32_t kFocusCountdown = 50;
constexpr float kBurstHeight = 5.0f;
constexpr float kFocusOffsetScale = 4.0f;
constexpr float kLoadingFadeSeconds = 0.5f;
constexpr int32_t kPickupsPerPuzzle = 3;
constexpr int32_t kEffectTimedContact = 21;


enum PuzzleKindValue : int32_t {
  kKindScore = 0,
  kKindContraption = 1,
  kKindPickup = 2,
  kKindObject = 3,
  kKindFreeCreation = 4,
};

enum DriverAudioEvent : int32_t {
  kAudioSuccess = 3,
  kAudioFailure = 4,
  kAudioScoreCountStop = 34,
  kAudioLoadingClosed = 41,
  kAudioPhaseSound = 60,
  kAudioHudTaskCancelled = 62,
};

constexpr uint32_t kCameraResultBits = (1u << 2) | (1u << 3);
constexpr uint32_t kCameraPuzzleFlowBit = 1u << 0;

// While nothing is installed, mFrontEnd points to this shared object, so the driver calls it
// without a null check. The two functions below do the same for the unlocks and the services.
DriverFrontEnd& NoFrontEnd() {
  static DriverFrontEnd none;
  return none;
}
DriverUnlocks& NoUnlocks() {
  static DriverUnlocks none;
  return none;
}
DriverLevelServices& NoServices() {
  static DriverLevelServices none;
  return none;
}

// Compares root objects only, by a hash that ignores case. Null means the loader has no object in
// the present level, and callers treat that as a normal case.
gob::GameObject* FindLoaderObject(uint32_t loaderHash) {
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o; o = objects.NextObject(o)) {
    if (o->GetRoot() == o && HashNameNoCase(o->name) == loaderHash) return o;
  }
  return nullptr;
}

// The flag may be a mask of several bits, as one shared bit is enough to match. The first root
// object in the manager's order wins.
gob::GameObject* FindFlagged(uint32_t flag) {
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o; o = objects.NextObject(o)) {
    if (o->GetRoot() == o && (o->flags & flag)) return o;
  }
  return nullptr;
}

gob::GameObject* FindByName(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return gob::GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
}

// The puzzle's objects placed on a hook hang from what their record names:
// the first part with a hook is attached to that object.
void AttachPuzzleHooks(const datamodel::Puzzle& puzzle, const datamodel::StoredBlock& block) {
  const datamodel::GameObjectInstance* items = puzzle.PuzzleObjects.In(block);
  if (items == nullptr) return;
  for (uint32_t i = 0; i < puzzle.PuzzleObjects.count; ++i) {
    gob::GameObject* target = FindByName(items[i].AttachHookToObject.In(block));
    gob::GameObject* object = FindByName(items[i].ObjectInstanceName.In(block));
    // Either name may be empty or name an object that is not in the level. Such a record is
    // skipped and the others are still attached.
    if (target == nullptr || object == nullptr) continue;
    for (gob::GameObject* part = object; part != nullptr; part = part->GetNextPart()) {
      const gob::PhysicsComponent* physics = gob::GetPhysicsComponent(part);
      if (physics != nullptr && physics->descriptor != nullptr && physics->descriptor->Hook != 0) {
        PhysicsManager().AttachObject(target, part);
        break;
      }
    }
  }
}

// The translation is in the matrix's row 3, so this is the object's origin and not the centre of
// its shapes.
DriverPoint PositionOf(const gob::GameObject& o) {
  return {o.matrix.m[3][0], o.matrix.m[3][1], o.matrix.m[3][2]};
}

}  // namespace

// What the score and the objectives need of the driver and the Game.
class LevelDriver::ScoreLinks : public tallyrama::ScoreContext,
                                public ObjectiveScoreSink,
                                public tallyrama::ScoreEffects {
 public:
  // Runs from the driver's constructor before the score exists, so it may keep the reference but
  // must not call through it yet.
  explicit ScoreLinks(LevelDriver& driver) : hud(driver), mDriver(driver) {}

  // ScoreContext
  bool ResultDecided() override { return mDriver.mObjectives.ResultDecided(); }
  bool EditMode() override { return mDriver.mGame.IsEditMode(); }
  bool PuzzleCurrent() override { return gCurrentPuzzle != nullptr; }
  int32_t PuzzleKind() override { return mDriver.PuzzleKind(); }
  bool SolutionKitCurrent() override { return gCurrentSolutionKit != nullptr; }
  float PlayTime() override { return mDriver.mGame.PlayTime(); }
  float UpdateStep() override { return kUpdateSeconds; }
  bool AudioOn() override { return mDriver.mAudio != nullptr; }
  void PlayAudioEvent(int32_t event) override { mDriver.PlayAudio(event); }
  MovieSlot* HudMovie() override { return mDriver.mHud ? mDriver.mHud->HudMovie() : nullptr; }

  // The objectives' texts (the puzzle's objective) go to the level's HUD.
  class ObjectiveHud final : public ObjectiveFeedback {
   public:
    explicit ObjectiveHud(LevelDriver& driver) : mDriver(driver) {}
    const MovieSlot* HudMovie() override { return mDriver.mHud ? mDriver.mHud->HudMovie() : nullptr; }
    // The contact's effect grows with the time held, so the player sees how
    // much longer it must last.
    void ShowTimedProgress(gob::GameObject* object, bool active, float fraction) override {
      if (gob::EffectEmitter* emitter = gob::GetEffectEmitter(object))
        emitter->SetPurpose(kEffectTimedContact, active, fraction);
    }

   private:
    LevelDriver& mDriver;
  };
  // Through the main view onto the interface stage. The score scales what
  // this answers by 0.8 to the stage, so it answers on a render target of
  // 1000 x 562.5: its boxes then land where the object shows.
  bool ProjectToScreen(const cVector& point, float* x, float* y) override {
    // Dividing by 0.8 cancels the factor the score applies: an interface x of 400 is answered as
    // 500, and 500 times 0.8 is 400 again. When the projection fails, x and y are left unwritten.
    float sx = 0, sy = 0;
    if (!mDriver.mFrontEnd->WorldToInterface(point.x, point.y, point.z, &sx, &sy)) return false;
    *x = sx / kStageFromTarget;
    *y = sy / kStageFromTarget;
    return true;
  }
  static constexpr float kStageFromTarget = 0.8f;

  // ObjectiveScoreSink
  void ResetScore() override { mDriver.mScore->ResetScore(); }
  void AddBonus(const char* name, gob::GameObject* object) override {
    mDriver.mScore->AwardBonusRow(tallyrama::TallyramaScore::FindBonusRow(name), object);
  }
  int32_t Score() override { return mDriver.mScore->Score(); }
  void StopCountingAtResult() override {
    // The stop sound belongs to the end of a running count, so a score that is not counting gets
    // neither the call nor the sound.
    if (!mDriver.mScore->Counting()) return;
    mDriver.mScore->OnResultDecided();
    mDriver.PlayAudio(kAudioScoreCountStop);
  }

  // ScoreEffects: the installed effects, or none playing.
  bool IsPlaying(int32_t slot) override { return effects && effects->IsPlaying(slot); }
  void Play(int32_t slot, const char* definition, const cVector& position, float scale) override {
    if (effects) effects->Play(slot, definition, position, scale);
  }
  void StopAll() override {
    if (effects) effects->StopAll();
  }

  tallyrama::GameScoreObjects objects;
  tallyrama::ScoreEffects* effects = nullptr;
  ObjectiveHud hud;

 private:
  LevelDriver& mDriver;
};

LevelDriver::LevelDriver(Game& game, ObjectLevelManager& levels)
    : mGame(game),
      mLevels(levels),
      mFrontEnd(&NoFrontEnd()),
      mUnlocks(&NoUnlocks()),
      mServices(&NoServices()),
      mScoreLinks(std::make_unique<ScoreLinks>(*this)) {
  // One ScoreLinks object serves the score both as its context and as its effects, and also owns
  // the score objects, so it has to exist before the score.
  mScore = std::make_unique<tallyrama::TallyramaScore>(*mScoreLinks, mScoreLinks->objects, *mScoreLinks);
  mObjectives.SetScoreSink(mScoreLinks.get());
  mObjectives.SetFeedback(&mScoreLinks->hud);
}

// The objectives hold plain pointers into mScoreLinks. The destructor body runs before the members
// are destroyed, so they are detached while the target is still alive.
LevelDriver::~LevelDriver() {
  mObjectives.SetScoreSink(nullptr);
  mObjectives.SetFeedback(nullptr);
}

void LevelDriver::SetFrontEnd(DriverFrontEnd* frontEnd) { mFrontEnd = frontEnd ? frontEnd : &NoFrontEnd(); }
void LevelDriver::SetUnlocks(DriverUnlocks* unlocks) { mUnlocks = unlocks ? unlocks : &NoUnlocks(); }
void LevelDriver::SetServices(DriverLevelServices* services) {
  mServices = services ? services : &NoServices();
}
void LevelDriver::SetAudio(GameAudio* audio) { mAudio = audio; }
void LevelDriver::LevelStorageUpdate() { LevelStorage::Get().Update(); }
void LevelDriver::SetSoundLinks(LayoutLinks* links) { mSoundLinks = links; }
void LevelDriver::SetHud(GameHud* hud) { mHud = hud; }
void LevelDriver::SetScoreEffects(tallyrama::ScoreEffects* effects) { mScoreLinks->effects = effects; }
void LevelDriver::SetClock(int32_t (*clock)()) { mClock = clock; }

void LevelDriver::Start() { mScore->Start(); }

// The result waits, the reset flow and the objectives' clock all read the time here, so an
// installed clock moves them together.
int32_t LevelDriver::Now() { return mClock ? mClock() : TimeManager::GameClock(); }

void LevelDriver::PlayAudio(int32_t event) {
  if (mAudio) mAudio->PlayAudioEvent(event);
}

// Named sounds go through the sound links and numbered events through mAudio. The two are
// installed separately, so one can be silent while the other plays.
void LevelDriver::PlaySoundByName(const char* name) {
  if (!mSoundLinks || !mSoundLinks->IsAudioEnabled()) return;
  platform::soundkit::PostEvent(mSoundLinks->SoundEventId(name), mSoundLinks->GlobalSoundObject());
}

bool LevelDriver::ResourceLoadPending() { return mFrontEnd->ResourceLoadPending(); }

bool LevelDriver::RequestLevel(const char* levelName) {
  return RequestLevel(LevelTableFindByName(levelName));
}

const char* LevelDriver::LevelName() const { return mLevel ? mLevel->name : ""; }

// Only stores the entry and restarts the phase machine; the layout is applied in a later step. A
// null entry is refused and leaves the present level and phase as they are.
bool LevelDriver::RequestLevel(const LevelTableEntry* level) {
  if (!level) return false;
  mLevel = level;
  SetPhase(static_cast<int32_t>(LevelPhase::kRequested));
  return true;
}

// Accepts 0 to 6 and keeps the former request otherwise. ApplyGameModeRequest uses the request up
// in the proceed phase and sets it back to 0, so one set after that waits for the next pass.
bool LevelDriver::SetGameModeRequest(int32_t request) {
  if (request < 0 || request > 6) return false;
  mRequest = request;
  return true;
}

// A pending phase sound is played by the next change of phase and then forgotten. UnloadLevel
// raises the flag right before its own call here, so its sound plays at once.
void LevelDriver::SetPhase(int32_t phase) {
  ClearLevelFlourish();
  if (phase == static_cast<int32_t>(LevelPhase::kInLevel)) mLevelBusy = 0;
  mPhase = phase;
}

void LevelDriver::ClearLevelFlourish() {
  if (!mPendingSound) return;
  mPendingSound = false;
  PlayAudio(kAudioPhaseSound);
}

// Puzzle names are stored relative to the level's block, so without a block there is no name to
// read. The answer is an empty string and not null, because callers pass it straight on to the
// unlock calls and the name hash.
const char* LevelDriver::CurrentPuzzleName() const {
  const datamodel::StoredBlock* block = mLevels.CurrentBlock();
  if (!gCurrentPuzzle || !block) return "";
  const char* name = gCurrentPuzzle->PuzzleName.In(*block);
  return name ? name : "";
}

// A placement mode that is already current is left alone, so it is not entered a second time. If
// the list has no such mode, the current one stays.
void LevelDriver::SelectObjectPlacementMode() {
  for (ToolStyle* m = mGame.ModeList(); m; m = m->nextMode) {
    if (m->GetKind() == ToolStyle::Kind::kObjectPlacement) {
      if (mGame.CurrentMode() != m) mGame.SetCurrentMode(m);
      return;
    }
  }
}

// True means that this call showed the HUD. False covers a missing HUD, one that is already up and
// one that is not allowed yet.
bool LevelDriver::HudShow() {
  if (!mFrontEnd->HudExists() || mFrontEnd->HudShown() || !mHudAllowed) return false;
  mFrontEnd->ShowHud();
  return true;
}

void LevelDriver::RunPhaseMachine() {
  // Acts once, in the step that takes the count from 1 to 0. A count of 0 is idle.
  if (mHudCountdown > 0 && --mHudCountdown == 0) {
    mGame.ForcePlayPauseUpdate();
    mFrontEnd->RefreshHudPanels();
  }
  StepPhase();
  // Read after the step, because the step itself can change the not-ready bit. The result bit is
  // then derived from the phase alone: clear in the level and in the failure phase, set in the
  // others.
  const uint32_t flags = mGame.PlayBlockFlags();
  if (mPhase == static_cast<int32_t>(LevelPhase::kInLevel) ||
      mPhase == static_cast<int32_t>(LevelPhase::kFailure)) {
    mGame.SetPlayBlockFlags(flags & ~kPlayBlockResult);
  } else {
    mGame.SetPlayBlockFlags(flags | kPlayBlockResult);
  }
}

// Handles one phase per call. Returning without SetPhase means the phase is still waiting and is
// asked again in the next step. The exception is kShowHud, which calls back in so that the level
// phase is evaluated in the same step.
void LevelDriver::StepPhase() {
  switch (static_cast<LevelPhase>(mPhase)) {
    case LevelPhase::kNoLevel:
      return;
    case LevelPhase::kRequested:
      if (!mFrontEnd->GameFlowReady()) return;
      if (mFrontEnd->TakeStoragePreparationRequest()) {
        // A task that could not be made leaves nothing to wait for: phase 2
        // moves on at its first step.
        mFrontEnd->StartStoragePreparationTask();
        SetPhase(static_cast<int32_t>(LevelPhase::kStorage));
        return;
      }
      CommitLevelProgress();
      return;
    case LevelPhase::kStorage:
      if (mFrontEnd->StoragePreparationRunning()) return;
      CommitLevelProgress();
      return;
    case LevelPhase::kPuzzleStart:
      if (gCurrentPuzzle && mFrontEnd->HudExists() && mRequest == 0) {
        // Cleared before the flow starts, since the callback that sets it could run within the
        // start call itself. The kWaitPuzzleStart phase waits for this flag.
        mPuzzleStartFinished = false;
        // The callback captures the driver, so it must not be run after the driver is destroyed.
        mFrontEnd->StartPuzzleInfoFlow(gCurrentPuzzle, [this] {
          if (mFrontEnd->HudExists() && !mFrontEnd->HudShown()) mFrontEnd->ShowHud();
          mPuzzleStartFinished = true;
          SelectObjectPlacementMode();
        });
      } else {
        mPuzzleStartFinished = true;
      }
      SetPhase(static_cast<int32_t>(LevelPhase::kWaitResources));
      return;
    case LevelPhase::kWaitResources:
      // Play stays blocked through the not-ready bit until both the resources and the objects are
      // there; the bit is cleared in the step that moves on.
      if (mFrontEnd->ResourceLoadPending() || !mGame.AreObjectsReady()) {
        mGame.SetPlayBlockFlags(mGame.PlayBlockFlags() | kPlayBlockNotReady);
        return;
      }
      mGame.SetPlayBlockFlags(mGame.PlayBlockFlags() & ~kPlayBlockNotReady);
      mPreviewPending = gCurrentPuzzle && mRequest == 0;
      // Attaching resolves names to live objects, so it has to wait until the objects report
      // ready.
      if (gCurrentPuzzle && mLevels.CurrentBlock())
        AttachPuzzleHooks(*gCurrentPuzzle, *mLevels.CurrentBlock());
      mFrontEnd->ShowHudScreenPrompt();
      SetPhase(static_cast<int32_t>(LevelPhase::kProceed));
      return;
    case LevelPhase::kProceed:
      if (mFrontEnd->ResourceLoadPending()) return;
      // The flag latches, so later levels skip the installation.
      if (!mFontsInstalled && mFrontEnd->StorageFlag()) {
        mFontsInstalled = true;
        mFrontEnd->InstallFontsAndShowAutosaveIcon();
      }
      // The proceed button is invoked in each step until the loading screen is confirmed. A set
      // storage flag skips this wait.
      if (mFrontEnd->LoadingScreenExists() && !mFrontEnd->LoadingScreenConfirmed() &&
          !mFrontEnd->StorageFlag()) {
        mFrontEnd->InvokeProceedButton();
        return;
      }
      if (mPreviewPending) {
        mPreviewPending = false;
        if (gCurrentPuzzle) mFrontEnd->StartPreviewCameras(gCurrentPuzzle);
      }
      if (mContinuation) {
        // Moved out and cleared before the call, so it runs once and may install a successor. The
        // phase is not changed here, so unless the continuation changes it, the game mode request
        // is applied in the next step.
        std::function<void()> continuation = std::move(mContinuation);
        mContinuation = nullptr;
        continuation();
        return;
      }
      ApplyGameModeRequest();
      return;
    case LevelPhase::kUnlockFlight: {
      if (mFrontEnd->CameraFlightRunning()) return;
      mUnlockCountdown = kCelebrationUpdates;
      mHubRefreshed = false;
      // If the loader's object is gone by now, the burst and the sound are left out, but the
      // countdown runs all the same. The burst takes the loader's x and y with a fixed height of
      // 5.
      if (gob::GameObject* loader = FindLoaderObject(mUnlockedLoader)) {
        const DriverPoint at = PositionOf(*loader);
        mScore->SpawnBurstEffect({at.x, at.y, kBurstHeight, 1});
        PlaySoundByName("GUI_level_unlock");
      }
      SetPhase(static_cast<int32_t>(LevelPhase::kUnlockCelebrate));
      return;
    }
    case LevelPhase::kUnlockCelebrate:
      --mUnlockCountdown;
      // Counting down, 52 is the first value to pass. The loader must be removed before
      // FocusPickup is called below, which would otherwise be given the same loader again and
      // repeat the flight.
      if (mUnlockCountdown < kCelebrationClearBelow && !mHubRefreshed) {
        mHubRefreshed = true;
        mUnlocks->RemoveNewlyUnlocked(mUnlockedLoader);
        mFrontEnd->RefreshHubLevelStates();
      }
      if (mUnlockCountdown > 0) return;
      // When another loader is waiting, FocusPickup has already entered the flight phase. The
      // camera's focus is reset only after the last one.
      if (FocusPickup()) return;
      mFrontEnd->CameraResetFocus();
      SetPhase(static_cast<int32_t>(LevelPhase::kInLevel));
      return;
    case LevelPhase::kChoose:
      SetPhase(static_cast<int32_t>(gCurrentPuzzle ? LevelPhase::kWaitPuzzleStart : LevelPhase::kShowHud));
      return;
    case LevelPhase::kWaitPuzzleStart:
      if (mPuzzleStartFinished) SetPhase(static_cast<int32_t>(LevelPhase::kShowHud));
      return;
    case LevelPhase::kShowHud:
      HudShow();
      mHudAllowed = true;
      SetPhase(static_cast<int32_t>(LevelPhase::kInLevel));
      StepPhase();
      return;
    case LevelPhase::kInLevel: {
      mResultFlowRunning = false;
      const uint8_t bits = mObjectives.ResultBits();
      // Success is tested first, so it wins when both bits are set.
      if (bits & kResultSuccess) {
        mWaitStart = Now();
        mWaitLength = kResultWaitTicks;
        PlayAudio(kAudioSuccess);
        SetPhase(static_cast<int32_t>(LevelPhase::kSuccessWait));
      } else if (bits & kResultFailure) {
        mWaitStart = Now();
        mWaitLength = kResultWaitTicks;
        mFrontEnd->BeginPuzzleFlow(gCurrentPuzzle);
        PlayAudio(kAudioFailure);
        SetPhase(static_cast<int32_t>(LevelPhase::kFailureWait));
      }
      return;
    }
    case LevelPhase::kSuccessWait:
      if (Now() - mWaitStart >= mWaitLength) SetPhase(static_cast<int32_t>(LevelPhase::kSuccess));
      return;
    case LevelPhase::kSuccess:
      SuccessHandOff();
      return;
    case LevelPhase::kFailureWait:
      if (Now() - mWaitStart >= mWaitLength) SetPhase(static_cast<int32_t>(LevelPhase::kFailure));
      return;
    case LevelPhase::kFailure:
      // The failure phase has no time limit: it lasts until the objectives drop the failure bit,
      // and then the level goes on.
      if (!(mObjectives.ResultBits() & kResultFailure)) SetPhase(static_cast<int32_t>(LevelPhase::kInLevel));
      return;
  }
}

// Only mode 6 is restored, and only on the way out of mode 2. Mode 2 with a saved 6 gives 6; mode
// 3 with a saved 6 gives 0.
void LevelDriver::ReturnFromTest() {
  int32_t mode = 0;
  if (mGame.GameMode() == 2 && mSavedGameMode == 6) mode = 6;
  mGame.SetGameMode(mode);
}

// Turns the stored request into a game mode and a next phase. Request 0 goes on through kChoose to
// the puzzle start and the HUD, while the others enter the level directly. A loading screen still
// up is closed at the end, after the mode is in place.
void LevelDriver::ApplyGameModeRequest() {
  const int32_t request = mRequest;
  switch (request) {
    case 0:
      mGame.SetGameMode(0);
      SetPhase(static_cast<int32_t>(LevelPhase::kChoose));
      // FocusPickup replaces the kChoose phase set just above when it finds a loader, so that
      // assignment has to stay in front of this test.
      if (mUnlocks->FirstNewlyUnlocked() != 0 && std::strcmp(LevelName(), "Home") == 0 && !gCurrentPuzzle) {
        // A loader not in the level is cleared by the look-up itself.
        FocusPickup();
      } else if (!gCurrentPuzzle) {
        mFrontEnd->StartLayoutPreviewCameras();
      }
      break;
    case 1:
      mFrontEnd->StartSolutionReplayFlow();
      mFrontEnd->CloseCoverflow();
      mFrontEnd->ClearUnlockEventFlags();
      mGame.SetGameMode(1);
      SetPhase(static_cast<int32_t>(LevelPhase::kInLevel));
      break;
    case 2:
    case 3:
    case 4: {
      mFrontEnd->ShowPlayerPuzzleStartScreen();
      mFrontEnd->ClearUnlockEventFlags();
      mGame.SetCurrentMode(nullptr);
      // Has to be read before SetGameMode overwrites it; ReturnFromTest uses it to find the way
      // back.
      if (request == 2) mSavedGameMode = mGame.GameMode();
      mGame.SetGameMode(request);
      if (request != 2) {
        gob::GameObject* start = FindFlagged(gob::kFlagStartObject);
        gob::GameObject* goal = FindFlagged(gob::kFlagGoalObject);
        // The preview needs both ends, so a level that lacks the start or the goal object goes
        // without it.
        if (start && goal) mFrontEnd->StartStartGoalPreviewCameras(PositionOf(*start), PositionOf(*goal));
      }
      SetPhase(static_cast<int32_t>(LevelPhase::kInLevel));
      break;
    }
    default:  // 5 and 6
      mFrontEnd->CloseCoverflow();
      mFrontEnd->ClearUnlockEventFlags();
      mGame.SetGameMode(request);
      SetPhase(static_cast<int32_t>(LevelPhase::kInLevel));
      break;
  }
  mFrontEnd->SetFrontEndFlagBit0();
  if (request == 0 || request == 5 || request == 6) HudShow();
  if (request != 0) mHudAllowed = true;
  if (mFrontEnd->LoadingScreenExists()) {
    mFrontEnd->CloseLoadingScreen();
    PlaySoundByName("level_load_screen_stop");
    mFrontEnd->StartScreenFade(kLoadingFadeSeconds);
    PlayAudio(kAudioLoadingClosed);
  }
  mRequest = 0;
}

// Called in each step while the success phase lasts, with mResultFlowRunning keeping a started
// hand-off from starting again. The cases are tested in order: mode 2, modes 3 and 4, a reached
// free creation goal, mode 1, then an ordinary puzzle. The phase itself ends only when the game is
// back in edit mode.
void LevelDriver::SuccessHandOff() {
  if (!mResultFlowRunning) {
    const int32_t mode = mGame.GameMode();
    if (mode == 2) {
      // While the HUD task cannot be cancelled, the flag stays false and the next step tries
      // again.
      if (!mFrontEnd->HudTaskCancellable()) return;
      mFrontEnd->ShowDialog("$GUI_TEST_UGP_COMPLETE", "$GUI_YES", "$GUI_NO");
      mResultFlowRunning = true;
      return;
    }
    if (mode == 3 || mode == 4) {
      if (mode == 4) mFrontEnd->CancelHudTask();
      mFrontEnd->ShowPlayerPuzzleResults(mode);
      mResultFlowRunning = true;
      return;
    }
    if (mFreeGoal) {
      if (CountUserObjects() > 0) {
        mFrontEnd->ShowPlayerPuzzleVerified();
        mResultFlowRunning = true;
        return;
      }
      mFreeGoal = false;
      mObjectives.ClearFreeCreationGoal();
      if (!mFrontEnd->HudTaskCancellable()) return;
      // It only tells; its one button acknowledges it and must not read as a yes to saving.
      mFrontEnd->ShowDialog("$GUI_TEST_UGP_NO_SOLUTION_KIT", "$GUI_OK", nullptr);
      mResultFlowRunning = true;
      return;
    }
    if (mode == 1) {
      mFrontEnd->StartGeniusFlow(nullptr);
      mResultFlowRunning = true;
      return;
    }
    // A pickup puzzle is handed off even with a result tier of 0; other puzzles need at least tier
    // 1.
    if (gCurrentPuzzle && (mObjectives.ResultTier() > 0 || gCurrentPuzzle->IsPickupPuzzle)) {
      // The flow is given a pointer to mLastResults, so the results must be complete before it
      // starts.
      RecordSparksAndResults();
      mFrontEnd->StartGeniusFlow(&mLastResults);
      mResultFlowRunning = true;
    }
  }
  // Armed here and played by the next SetPhase, which is the one that leaves this phase.
  mPendingSound = true;
  if (mGame.IsEditMode()) {
    mResultFlowRunning = false;
    SetPhase(static_cast<int32_t>(LevelPhase::kInLevel));
    PlaySoundByName("Reset_object_volume");
  }
}

// A pickup puzzle counts while no pickup is recorded for it, and other puzzles count while
// CountCompleted answers more than 0. The hash is written only when the answer is true, and the
// pointer may be null.
bool LevelDriver::PuzzleCountsForHint(uint32_t* nameHash) {
  if (!gCurrentPuzzle) return false;
  const char* name = CurrentPuzzleName();
  bool counts;
  if (gCurrentPuzzle->IsPickupPuzzle) {
    counts = mUnlocks->CountPickups(LevelName(), name) == 0;
  } else {
    // Contraption puzzles and puzzles without a solution kit ask with 6, the others with their
    // SparksForVictory. RecordSparksAndResults uses the same rule, so the two have to change
    // together.
    const bool sixSparks = gCurrentPuzzle->IsContraptionPuzzle || gCurrentPuzzle->PuzzleSolutionKits.count == 0;
    counts = mUnlocks->CountCompleted(name, sixSparks ? 6 : gCurrentPuzzle->SparksForVictory) > 0;
  }
  if (counts && nameHash) *nameHash = StringHashUntil(name, '\0');
  return counts;
}

// Writes the solved puzzle's sparks or pickups to the unlocks and collects the figures for the
// result screen. It dereferences gCurrentPuzzle at once, so the caller must have checked it, as
// SuccessHandOff does.
void LevelDriver::RecordSparksAndResults() {
  const datamodel::Puzzle& puzzle = *gCurrentPuzzle;
  const char* name = CurrentPuzzleName();
  const int32_t kind = PuzzleKind();
  const bool noKits = puzzle.PuzzleSolutionKits.count == 0;
  const bool sixSparks = puzzle.IsContraptionPuzzle || noKits;
  PuzzleResults r;
  r.puzzle = gCurrentPuzzle;
  const datamodel::StoredBlock* block = mLevels.CurrentBlock();
  if (puzzle.PuzzleSolutionKits.count > 0 && block) r.solutionKit = puzzle.PuzzleSolutionKits.In(*block);
  int32_t newItems = 0;
  int32_t committed = 0;
  if (!puzzle.IsPickupPuzzle) {
    const int32_t n = sixSparks ? 6 : puzzle.SparksForVictory;
    // Asked before RecordSparks, so that it shows what was available before this result was
    // written.
    r.itemsAvailable = mUnlocks->CountCompleted(name, n);
    int32_t tier = mObjectives.ResultTier();
    if (tier < 1) tier = 1;
    if (tier > 3) tier = 3;
    // On the six-spark scale, tiers 1, 2 and 3 ask for 1, 3 and 6, since 3 * 4 / 2 = 6. On the
    // other scale the tier is the number itself.
    r.recordAsked = sixSparks ? tier * (tier + 1) / 2 : tier;
    newItems = mUnlocks->RecordSparks(name, r.recordAsked);
  } else {
    // With one pickup already counted, 3 - 1 leaves 2 available. This and the pending count are
    // read before the commit, which may change both.
    r.itemsAvailable = kPickupsPerPuzzle - mUnlocks->CountPickups(LevelName(), name);
    r.recordAsked = mUnlocks->PendingPickups();
    committed = mUnlocks->CommitPickups(LevelName());
    newItems = committed;
  }
  if (newItems > 0) mServices->FillThumbnails();
  const int32_t score = mScore->Score();
  if (kind == kKindObject || kind == kKindContraption) {
    // Every object the player spent counts, the kit's world objects (the
    // ramp) too: "1 of 2" after one of two, not "2 of 2".
    r.objectsLeftOrScore = puzzle.PuzzleObjectLimit - CountObjectsUsed();
  } else if (kind == kKindScore) {
    r.objectsLeftOrScore = score;
  }
  // For a pickup puzzle the two numbers are equal, so this is 0 and the gain shows only as
  // committed pickups. For other puzzles the committed count is 0 and the full gain stays here.
  r.newItems = newItems - committed;
  r.committedPickups = committed;
  // Read after the recording, so the level's total can include what was just won.
  r.levelSparks = mUnlocks->GetCount(LevelName());
  r.score = kind == kKindScore ? score : 0;
  mLastResults = r;
  mLastResult = {puzzle.PuzzleName.hash, score};
}

// Starts the camera flight to the next newly unlocked loader; false means none is left. A loader
// without an object in the level is removed and the next one is tried, so the loop ends only
// because the removal changes the next answer.
bool LevelDriver::FocusPickup() {
  for (;;) {
    const uint32_t loader = mUnlocks->FirstNewlyUnlocked();
    if (loader == 0) return false;
    gob::GameObject* object = FindLoaderObject(loader);
    if (!object) {
      mUnlocks->RemoveNewlyUnlocked(loader);
      continue;
    }
    const DriverPoint at = PositionOf(*object);
    const DriverPoint offset = mFrontEnd->CameraFocusOffset();
    // Aims beside the loader, at four times the camera's focus offset: a loader at x = 10 with an
    // offset of 0.5 gives 10 + 4 * 0.5 = 12.
    mFrontEnd->CameraFocusPosition({at.x + kFocusOffsetScale * offset.x, at.y + kFocusOffsetScale * offset.y,
                                    at.z + kFocusOffsetScale * offset.z});
    // The later phases look the object up again by this hash, so no object pointer is kept across
    // the flight.
    mUnlockedLoader = loader;
    mUnlockCountdown = kFocusCountdown;
    SetPhase(static_cast<int32_t>(LevelPhase::kUnlockFlight));
    return true;
  }
}

// While resources are loading this returns with the phase unchanged, so the calling phase tries
// again in the next step. The stored level is restored after the layout, because applying the
// layout first clears the physics world.
void LevelDriver::CommitLevelProgress() {
  if (mFrontEnd->ResourceLoadPending()) return;
  ApplyLevelLayout();
  mFrontEnd->RestoreStoredLevel();
  if (mRequest == 0) mFrontEnd->RecordLevelVisited();
  SetPhase(static_cast<int32_t>(LevelPhase::kPuzzleStart));
}

void LevelDriver::StartPuzzleFlow(const datamodel::Puzzle* puzzle) {
  if (mFrontEnd->HudExists()) {
    mFrontEnd->CancelHudTask();
    PlayAudio(kAudioHudTaskCancelled);
  }
  mFrontEnd->SetCameraModeBits(kCameraPuzzleFlowBit);
  mFrontEnd->ShowPuzzleStartScreen(puzzle);
}

// The order matters: the world is emptied before the layout is applied, the bodies are reset and
// enabled afterwards, and the objectives are set up last, from the layout and puzzle then current.
void LevelDriver::ApplyLevelLayout() {
  PhysicsManager().ClearWorld();
  mLevels.ApplyLayout();
  mFrontEnd->CameraReset();
  PhysicsManager().ResetBodies();
  PhysicsManager().EnableAllBodies();
  PhysicsManager().SetEditMode(1);
  SetupObjectives();
}

// Transient objects go first, then the puzzle and then the layout. The level entry is kept and the
// phase returns to kRequested, so the phase machine starts over with it unless another level is
// requested.
void LevelDriver::UnloadLevel() {
  mFrontEnd->CloseCoverflow();
  mServices->ClearHudModePanel();
  mServices->StopCreativeChain();
  mLevels.DestroyTransientObjects(true);
  mLevels.UnloadPuzzle();  // clears the solution kit too
  mLevels.UnloadLayout();
  mServices->ResetMagnetProps();
  mServices->ClearPaint();
  mServices->RaiseRedraw();
  mGame.StopPlay(false);
  mFreeGoal = false;
  if (mHud) mHud->SendModeIcon("Blue", false, "");
  mServices->ResetHudFilter();
  mGame.SetCurrentMode(nullptr);
  mPendingSound = true;
  SetPhase(static_cast<int32_t>(LevelPhase::kRequested));
}

// Takes the world back without unloading anything: puzzle mode passes false for the transient
// objects, other modes true. The current tool is told after they are destroyed, so its handler
// sees the world as it is then.
void LevelDriver::ResetWorld() {
  mGame.StopPlay(false);
  mServices->ResetTutorial();
  mLevels.DestroyTransientObjects(!mGame.IsPuzzleMode());
  ToolStyle* mode = mGame.CurrentMode();
  if (mode && mode->GetKind() == ToolStyle::Kind::kObjectPlacement) mServices->ResetPlacementState();
  if (mode) mode->OnWorldReset();
  mServices->RaiseRedraw();
}

// Goes further than ResetWorld: paint, reskin mode, theme and weather are reset too, and the
// stored creation is loaded again. The current tool is told only after that load. The reset flow
// runs this behind its splash screen.
void LevelDriver::ReloadLevelState() {
  mGame.StopPlay(true);
  mServices->RelinkGlueGroups();
  mServices->DestroyMagnetPreview();
  mLevels.DestroyTransientObjects(true);
  mServices->ResetMagnetProps();
  mServices->ClearPaint();
  mServices->ResetReskinMode();
  mServices->RestoreTheme();
  mServices->StopWeather();
  mServices->LoadStoredCreation();
  if (ToolStyle* mode = mGame.CurrentMode()) mode->OnWorldReset();
  mServices->PlayLayoutMusic();
  mServices->RaiseRedraw();
  mServices->RaiseRedraw();
}

// Only an idle flow can start, so asking again during a reset does not restart it.
void LevelDriver::StartResetFlow() {
  if (mResetFlow == 0) mResetFlow = 1;
}

// State 1 shows the splash screen, 2 reloads, 3 waits for resources and 4 holds the splash. Each
// step handles one state, so the splash is requested a step before the reload begins.
void LevelDriver::RunResetFlow() {
  switch (mResetFlow) {
    case 1:
      mFrontEnd->ShowSplashScreen();
      mResetFlow = 2;
      break;
    case 2:
      ReloadLevelState();
      // Taken right after the reload call, so time spent waiting in state 3 counts towards the
      // splash time.
      mResetStart = Now();
      mResetFlow = ResourceLoadPending() ? 3 : 4;
      break;
    case 3:
      if (!ResourceLoadPending()) mResetFlow = 4;
      break;
    case 4:
      // Clock values wrap; the difference does not.
      if (static_cast<int32_t>(static_cast<uint32_t>(Now()) - static_cast<uint32_t>(mResetStart)) >
          kResetSplashTicks) {
        mFrontEnd->ReleaseSplashScreen();
        mResetFlow = 0;
      }
      break;
    default:
      break;
  }
}

void LevelDriver::ClearFreeGoalFlag() {
  mServices->RaiseRedraw();
  const int32_t mode = mGame.GameMode();
  // The redraw is raised in any case, but the goal survives while a puzzle is loaded or the game
  // is in mode 2, 3 or 4.
  if (!gCurrentPuzzle && mode != 2 && mode != 3 && mode != 4) {
    mFreeGoal = false;
    mObjectives.ClearFreeCreationGoal();
  }
}

ObjectiveLevel LevelDriver::CurrentLevel() const {
  ObjectiveLevel level;
  level.layout = gCurrentLayout;
  level.puzzle = gCurrentPuzzle;
  level.block = mLevels.CurrentBlock();
  level.solutionKitHasObjects = gCurrentSolutionKit != nullptr;
  level.gameMode = mGame.GameMode();
  // A puzzle's names and lists are read through its block, so a puzzle without one is passed on as
  // no puzzle.
  if (level.puzzle && !level.block) level.puzzle = nullptr;
  return level;
}

void LevelDriver::SetupObjectives() { mObjectives.SetupObjectives(CurrentLevel()); }

// Only success is acted on here, and it blocks play at once without waiting for the next phase
// step. A failure is picked up by the phase machine from the result bits.
void LevelDriver::UpdateObjectives() {
  const ObjectivePlayClock clock{mGame.PlayTime(), kUpdateSeconds, Now()};
  const ObjectiveOutcome outcome = mObjectives.UpdateObjectives(CurrentLevel(), clock);
  if (outcome != ObjectiveOutcome::kSucceeded) return;
  mFrontEnd->SetCameraModeBits(kCameraResultBits);
  mGame.SetPlayBlockFlags(mGame.PlayBlockFlags() | kPlayBlockResult);
  if (mObjectives.FreeCreationGoalReached()) mFreeGoal = true;
}

void LevelDriver::UpdateScore() { mScore->UpdateScore(); }
bool LevelDriver::ResultDecided() { return mObjectives.ResultDecided(); }
int32_t LevelDriver::ResultTime() { return mObjectives.ResultTime(); }

void LevelDriver::AddBonus(const char* name) {
  mScore->AwardBonusRow(tallyrama::TallyramaScore::FindBonusRow(name), nullptr);
}

void LevelDriver::AdvanceScoreBoxRing() { mScore->AdvanceScoreBoxRing(); }

void LevelDriver::AddSparkPickup() {
  // Pickups are booked under the puzzle's name, so outside a puzzle there is nothing to book and
  // the call does nothing.
  if (gCurrentPuzzle) mUnlocks->AddPickup(CurrentPuzzleName());
}

// The order decides when several properties hold: a pickup puzzle that is also a contraption
// counts as a pickup puzzle. A puzzle with neither flag and no solution kit is judged by score.
int32_t LevelDriver::PuzzleKind() {
  const datamodel::Puzzle* p = gCurrentPuzzle;
  if (!p) return kKindFreeCreation;
  if (p->IsPickupPuzzle) return kKindPickup;
  if (p->IsContraptionPuzzle) return kKindContraption;
  if (p->PuzzleSolutionKits.count > 0) return kKindObject;
  return kKindScore;
}

bool LevelDriver::PuzzleAllowsHighlights() {
  const int32_t kind = PuzzleKind();
  return kind == kKindFreeCreation || kind == kKindPickup || kind == kKindScore;
}

// Lists the root objects that would get a mark, each with its rectangle on the interface. The
// boxes of the shapes in all parts are joined into one world box, whose four corners are projected
// at z = 0 and enclosed again.
std::vector<HighlightCandidate> LevelDriver::HighlightCandidates() {
  std::vector<HighlightCandidate> candidates;
  const bool puzzleMode = Game::Instance().IsPuzzleMode();
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if (o->GetRoot() != o) continue;
    HighlightCandidate c;
    c.flags = o->flags;
    c.isKeyObject = o->role == kRoleKeyObject;
    c.isWorldObject = o->entry != nullptr && o->entry->WorldObject != 0;
    // Only objects that would get a mark are measured; a stand-in rectangle
    // asks whether one would.
    c.hasShapes = true;
    if (HighlightMarks(c, puzzleMode) == kMarkNone) continue;
    // From here the flag tells whether the box holds a value yet: the first shape sets the box and
    // later ones widen it.
    c.hasShapes = false;
    p2AABB box;
    for (gob::GameObject* part = o; part != nullptr; part = part->GetNextPart()) {
      gob::PhysicsComponent* physics = gob::GetPhysicsComponent(part);
      if (physics == nullptr || physics->body == nullptr) continue;
      for (p2Shape* shape = physics->body->GetShapeList(); shape != nullptr; shape = shape->GetNext()) {
        p2AABB b;
        shape->ComputeAABB(&b, physics->body->GetXForm());
        box.lowerBound = c.hasShapes ? p2Min(box.lowerBound, b.lowerBound) : b.lowerBound;
        box.upperBound = c.hasShapes ? p2Max(box.upperBound, b.upperBound) : b.upperBound;
        c.hasShapes = true;
      }
    }
    if (c.hasShapes) {
      const float xs[2] = {box.lowerBound.x, box.upperBound.x}, ys[2] = {box.lowerBound.y, box.upperBound.y};
      bool first = true;
      for (float x : xs) {
        for (float y : ys) {
          float sx = 0, sy = 0;
          // A corner that cannot be projected is left out, and the rectangle encloses the ones
          // that remain.
          if (!mFrontEnd->WorldToInterface(x, y, 0.0f, &sx, &sy)) continue;
          c.rect.left = first ? sx : std::min(c.rect.left, sx);
          c.rect.right = first ? sx : std::max(c.rect.right, sx);
          c.rect.top = first ? sy : std::min(c.rect.top, sy);
          c.rect.bottom = first ? sy : std::max(c.rect.bottom, sy);
          first = false;
        }
      }
      // If no corner could be projected, first is still true and the candidate is listed without a
      // rectangle.
      c.hasShapes = !first;
    }
    candidates.push_back(c);
  }
  return candidates;
}

void LevelDriver::ClearUnlockPlayCounter() { mUnlocks->ClearPendingPickups(); }

// Takes the stamps' motions, gathers the fans that can be projected, lets BlowSpriteStamps work on
// the local list and writes the velocities back. With no stamps it returns before it walks the
// objects.
void LevelDriver::FanStamps() {
  if (mFanStamps == nullptr) return;
  std::vector<StampMotion> stamps = mFanStamps->Stamps();
  if (stamps.empty()) return;
  std::vector<FanSource> fans;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    // Child parts are examined too, since a fan can be one part of a larger object. That is why
    // the mirrored flag below is taken from the root.
    if (o->part == nullptr || o->part->Physics.FanPower == 0.0f) continue;
    gob::PhysicsComponent* physics = gob::GetPhysicsComponent(o);
    if (physics == nullptr || physics->body == nullptr) continue;
    const p2Vec2& at = physics->body->GetPosition();
    float x = 0, y = 0;
    // The point is then rescaled and flipped for the push rule: interface (400, 225) becomes (0,
    // 0), and (0, 0) becomes (1, 1).
    if (!mFrontEnd->WorldToInterface(at.x, at.y, 0.0f, &x, &y)) continue;
    // The projected place the push rule takes, from the interface point.
    fans.push_back(FanSource::FromProjected(1.0f - x / 400.0f, 1.0f - y / 225.0f, physics->body->GetAngle(),
                                            (o->GetRoot()->flags & gob::kFlagMirrored) != 0));
  }
  BlowSpriteStamps(&stamps, fans);
  mFanStamps->SetVelocities(stamps);
}
