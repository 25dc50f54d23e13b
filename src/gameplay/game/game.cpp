/*
 * Runs the game one update at a time and switches it between building and playing. Update reads
 * the pad into mActions and passes that set down a fixed chain of steps; a step that takes input
 * marks it consumed, so the order decides who gets a press. StartPlay and StopPlay flip the
 * world's edit mode, which other steps ask for through IsEditMode, and mPlayBlockFlags holds back
 * the toggle between them. The current ToolStyle gets the input left over, then the world is
 * stepped; RenderView and RenderFrame draw from the state this leaves.
 */
#include "gameplay/game/game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gameplay/script_manager/script_manager.h"
#include "gameplay/statics/gameplay_statics.h"
#include "objects/gob/game_objects.h"

namespace {

// Four sub steps of 1/120 second make the 1/30 second that play time gains per update, so a change
// to one of these three constants needs the others changed too, or the play clock and the world
// drift apart.
constexpr float kSubStepSeconds = 1.0f / 120.0f;
constexpr int32_t kSubSteps = 4;
constexpr float kPlaySecondsPerUpdate = 1.0f / 30.0f;
// The clock runs at 3000 ticks a second; this and kTicksPerSecond state the same rate and have to
// agree.
constexpr int32_t kTicksPerMs = 3;
constexpr float kTicksPerSecond = 3000.0f;

enum GameAudioEvent : int32_t { kAudioPlay = 12, kAudioStop = 13 };

float gPublishedPlayTime = 0;

// The shared parts that do nothing, for every part not installed.
GameParts NoParts() {
  // Static, so the pointers handed out stay valid after the return and repeated calls give the
  // same objects.
  static GameLevelFlow level;
  static GameHud hud;
  static GameScore score;
  static GameAudio audio;
  static GameTutorials tutorials;
  static GameInputSource input;
  static GamePresentation presentation;
  return {&level, &hud, &score, &audio, &tutorials, &input, &presentation};
}

// Stand-in world for a Game that has none installed: everything is ready,
// nothing moves.
class NoWorld : public PlayWorld {
 public:
  bool AreObjectsReady() override { return true; }
  uint8_t GetEditMode() override { return mEditMode; }
  void SetEditMode(uint8_t e) override { mEditMode = e; }
  void DestroySpawnedObjects() override {}
  void ResetBodies() override {}
  void RebuildWorld() override {}
  void EnableAllBodies() override {}
  void SetGravity(float, float) override {}
  void ProcessRemovalRequests() override {}
  void DestroyOneFinishedSpawnedObject() override {}
  void ProcessPendingRemovals() override {}
  void Step(float) override {}
  void ClearForces() override {}
  void CollectTouchedPickups() override {}
  void ClearPickupMarks() override {}

 private:
  // Starts in edit mode, so a Game without an installed world begins in building rather than in
  // play.
  uint8_t mEditMode = 1;
};

PlayWorld& DefaultWorld() {
  static NoWorld world;
  return world;
}

}  // namespace

const GamePadState& GameInputSource::PadState() { return GetGamePadState(0); }

float GetPublishedPlayTime() { return gPublishedPlayTime; }

Game& Game::Instance() {
  static Game game;
  return game;
}

Game::Game() : mWorld(&DefaultWorld()), mParts(NoParts()) {}

// A null part is replaced by its do-nothing twin, which is why the other methods call through
// mParts without null checks. The welcome is the exception: it may stay null and is used only
// behind WelcomePlaying. Just the pointers are taken, so installed parts have to outlive their use
// here.
void Game::SetParts(const GameParts& parts) {
  const GameParts none = NoParts();
  mParts.level = parts.level ? parts.level : none.level;
  mParts.hud = parts.hud ? parts.hud : none.hud;
  mParts.score = parts.score ? parts.score : none.score;
  mParts.audio = parts.audio ? parts.audio : none.audio;
  mParts.tutorials = parts.tutorials ? parts.tutorials : none.tutorials;
  mParts.input = parts.input ? parts.input : none.input;
  mParts.presentation = parts.presentation ? parts.presentation : none.presentation;
  mParts.welcome = parts.welcome;
}

// Puts the mode at the head of a list threaded through the modes themselves. Link a mode once
// only: a second link would close the list into a loop, and the walks in Start and Stop would not
// end.
void Game::LinkMode(ToolStyle* mode) {
  mode->nextMode = mModeList;
  mModeList = mode;
}

ModuleResult Game::Start() {
  mPlayBlockFlags = 0;
  mPlayPauseSent = 0;
  mPlayStopRequest = 0;
  mHoldInput = 0;
  mInputLock = 0;
  mFreeCreationTutorial = 0;
  mFrontEndNotification = 0;
  mCoverflowWanted = 0;
  mCoverflowClosedBySelection = 0;
  mThumbnailWanted = 0;
  mToolTipVisible = 0;
  mCurrentMode = nullptr;
  for (ToolStyle* m = mModeList; m; m = m->nextMode) m->OnGameStart();
  mGameMode = 0;
  // Setting the count to zero is enough to forget the callbacks, since slots at or beyond it are
  // not read. The same goes for the definition names below.
  mCallbackCount = 0;
  mSelectedCallback = 0;
  mDefinitionNameCount = 0;
  mDefinitionNameUses = 0;
  mGameFlags = 0;
  mCallbackSuspended = false;
  // Makes the next Update count zero elapsed time instead of the gap since a clock value from an
  // earlier run.
  mHaveClock = false;
  mHubViewFade.Reset(kHubViewRest);
  mHubView = kHubViewRest;
  mObjectFade.Reset(0.0f);
  mCallIcon = CoverflowCallIcon();
  mWelcome.Reset();
  if (AwardsService* awards = GetAwardsService()) awards->Initialise();
  if (OverlayRenderBackend* backend = mParts.presentation->OverlayBackend())
    mOverlayObjects = CreateEditOverlayObjects(*backend);
  return ModuleResult::Done;
}

ModuleResult Game::Stop() {
  if (AwardsService* awards = GetAwardsService()) awards->Shutdown();
  for (ToolStyle* m = mModeList; m; m = m->nextMode) m->OnGameStop();
  return ModuleResult::Done;
}

// An action already consumed does not count, so a press taken by the selected update callback
// cannot also end the welcome.
bool Game::FreshPress(const GameActionSet& set) {
  // The stick's directions (23-26) are left out: a resting stick drifts.
  for (int32_t i = 0; i < 23; ++i) {
    const GameAction& a = set.actions[i];
    if (a.down && a.changed && !a.consumed) return true;
  }
  return false;
}

// Consumed actions stay in the set with their other fields intact: later steps still receive them
// and have to look at the flag themselves.
void Game::ConsumeAll() {
  for (GameAction& a : mActions.actions) a.consumed = 1;
}

// The world owns this flag and any value but 0 means building. The answer therefore changes in the
// middle of StartPlay and StopPlay, at their SetEditMode calls.
bool Game::IsEditMode() { return mWorld->GetEditMode() != 0; }

ModuleResult Game::Update(const int32_t* time) {
  const int32_t clock = time ? *time : 0;
  // Whole milliseconds since the last update: clocks 3000 and 3100 give 33. The first update and a
  // clock that runs backwards give 0.
  const int32_t elapsedMs = mHaveClock ? std::max(0, (clock - mLastClock) / kTicksPerMs) : 0;
  mLastClock = clock;
  mHaveClock = true;

  // 1-4: sounds and effects, score boxes, storage and the level driver.
  mParts.audio->TickAudioAndBursts(clock);
  mParts.score->AdvanceScoreBoxRing();
  mParts.level->LevelStorageUpdate();
  mParts.level->RunLevelDriver();
  // Read once, after the driver has run, so the rest of the update agrees on one answer.
  const bool inLevel = mParts.level->DriverPhase() > 10;

  // 5-8: actions, the selected callback, the pointer, blocking.
  mActions = GameActionSet();
  mInput.ReadActions(mParts.input->PadState(), &mActions);
  // The selection is stored as slot + 1, with 0 for none. A running callback takes the whole
  // input, so the steps after it see the actions as consumed.
  if (mSelectedCallback > 0 && !mCallbackSuspended) {
    const CallbackSlot& cb = mCallbacks[mSelectedCallback - 1];
    cb.function(mActions, cb.context);
    ConsumeAll();
  }
  mParts.input->UpdatePointerOnPlane();
  // A player who presses during the welcome wants to play: the welcome makes
  // way and the press goes on to the level rather than being lost.
  if (inLevel && WelcomePlaying() && FreshPress(mActions)) mWelcome.Skip(*mParts.welcome);
  if ((inLevel && (WelcomePlaying() || mParts.level->ActionsBlockedInLevel())) ||
      mParts.tutorials->InputBlockingTaskRunning())
    ConsumeAll();

  // 9: the movies' play/stop request is taken once, or dropped.
  if (inLevel && mPlayStopRequest && !mPlayBlockFlags) TogglePlayStop();
  mPlayStopRequest = 0;

  // 10-11: the interface and the in-level menus.
  const float px = mParts.input->PointerX(), py = mParts.input->PointerY();
  mInput.ForwardInputToInterface(&mActions, px, py, elapsedMs, MovieManagerInputSink());
  // Comes after the interface has had its input, so the movies can still answer a dialog while the
  // menus and the level get nothing.
  if (mDialogActive) ConsumeAll();
  MenuInputHost* menu = mParts.input->MenuHost();
  if (inLevel && menu) {
    bool showIcon = false;
    mInput.HandleMenuInput(&mActions, px, py, *menu, &showIcon);
    mCallIcon.SetShown(showIcon);
  }

  // 12: held input stays held while a blocking task runs.
  if (mHoldInput) {
    if (mParts.tutorials->InputHoldingTaskRunning()) {
      ConsumeAll();
    } else {
      // The hold ends by itself on the first update that finds no holding task; that update's
      // input goes through.
      mHoldInput = 0;
    }
  }

  // 13-15: hub, mode icon, loads, and leaving when not in a level.
  mHubView = mHubViewFade.Evaluate(clock);
  mParts.level->HubUpdate(mActions);
  // Ends the update early during a level switch: the tools, the world and play time all stand
  // still until it is over.
  if (mParts.level->HubLevelSwitchInProgress()) return ModuleResult::Done;
  UpdateModeIcon();
  if (mParts.level->ResourceLoadPending()) ConsumeAll();
  if (!inLevel) {
    // Outside a level this flag keeps TogglePlayStop from acting, and the nonzero flags make the
    // call below hide the play button.
    mPlayBlockFlags |= kPlayBlockNotInLevel;
    ForcePlayPauseUpdate();
    return ModuleResult::Done;
  }

  // 17-18: the welcome or the tutorials; accept or back stop play.
  mPlayBlockFlags &= ~kPlayBlockNotInLevel;
  if (WelcomePlaying()) {
    mWelcome.Update(*mParts.welcome);
  } else {
    mParts.tutorials->TutorialUpdate(mActions);
  }
  if (!IsEditMode()) {
    if ((GameInput::IsActionPressed(kActionAccept, mActions) ||
         GameInput::IsActionPressed(kActionBack, mActions)) &&
        !mPlayBlockFlags) {
      TogglePlayStop();
    }
    // Taken even when the toggle was blocked. After a successful stop the game is already back in
    // edit mode, and without this the same press would go on to the current mode further down.
    mActions.actions[kActionAccept].consumed = 1;
    mActions.actions[kActionBack].consumed = 1;
  }

  // 19-22: fades, budget bar, reset flow, the creation mode.
  mParts.presentation->ApplyObjectFade(mObjectFade.Evaluate(clock));
  mParts.hud->BudgetBarUpdate();
  mParts.level->RunResetFlow();
  if (mCurrentMode) {
    mInput.CountActivity(mActions, mCurrentMode->GetActivityMode(), mParts.score->PuzzleKind(),
                         mCurrentMode->PlacesCreatures(), clock);
  }
  if (mCurrentMode) {
    const ToolStyle::Kind kind = mCurrentMode->GetKind();
    // Modes of these four kinds pause while the radial menu is open on a page other than 1, so
    // input meant for the menu does not also move the tool. Other kinds keep updating, and so do
    // these when there is no menu host.
    const bool menuMode = kind == ToolStyle::Kind::kObjectPlacement || kind == ToolStyle::Kind::kMagnet ||
                          kind == ToolStyle::Kind::kAcetate || kind == ToolStyle::Kind::kStickyTag;
    const bool radialQuiet = !menu || menu->RadialMenuState() == 0 || menu->RadialMenuPage() == 1;
    if (radialQuiet || !menuMode) mCurrentMode->Update(mActions);
  }

  // 23-24: the world, then play time and the play checks.
  if (IsEditMode() || mPlayTime > 0) StepWorld();
  gPublishedPlayTime = mPlayTime;
  if (!IsEditMode()) {
    mPlayTime += kPlaySecondsPerUpdate;
    gPublishedPlayTime = mPlayTime;
    // Once the result is decided, pickups, score and objectives stand still, while play time keeps
    // running.
    if (!mParts.score->ResultDecided()) {
      mWorld->CollectTouchedPickups();
      mParts.score->UpdateScore();
      mParts.score->UpdateObjectives();
    }
  }

  // 25-27: HUD score texts, fans, awards.
  if (mParts.hud->ScoreHudCleared()) {
    MovieSlot* hud = mParts.hud->HudMovie();
    InvokeMovie(hud, "_level4.SetScoreText", "%s %d", {MovieValue::String(""), MovieValue::Number(0)});
    InvokeMovie(hud, "_level4.SetMultiplierText", "%s", {MovieValue::String("")});
    InvokeMovie(hud, "_level0.SetObjectiveText", "%s", {MovieValue::String("")});
  } else {
    mParts.hud->UpdateScoreHUD();
  }
  if (!IsEditMode()) mParts.score->FanStamps();
  if (AwardsService* awards = GetAwardsService()) UpdateAwards(*awards);
  return ModuleResult::Done;
}

bool Game::AreObjectsReady() { return mWorld->AreObjectsReady(); }

// Returns false and changes nothing when the objects are not ready or play is already running.
bool Game::StartPlay() {
  if (!AreObjectsReady() || !IsEditMode()) return false;
  mParts.presentation->SetCameraPlayBits(true);
  if (MenuInputHost* menu = mParts.input->MenuHost()) menu->ShowCoverflow(false);
  HideAllToolTips(0);
  mPlayStopRequest = 0;
  if (mCurrentMode) mCurrentMode->OnPlayStarted();
  // From here on IsEditMode is false. SendPlayStopWord picks its word by that, so it has to stay
  // below this line to send Stop.
  mWorld->SetEditMode(0);
  mParts.presentation->PaintPlayStarted();
  mWorld->ResetBodies();
  mWorld->RebuildWorld();
  // The world is stepped while building too, so gravity is on in play alone; StopPlay sets it back
  // to zero.
  mWorld->SetGravity(0, -10);
  mPlayTime = 0;
  mParts.score->SetupObjectives();
  SendPlayStopWord(mParts.hud->HudInteractableMovie());
  // If no buffer can be had now, the wish is kept in mThumbnailWanted; StopPlay drops it.
  if (!mParts.presentation->RequestThumbnailBuffer()) mThumbnailWanted = 1;
  return true;
}

// Without force, a call while already building just drops the thumbnail wish. With force the whole
// return to building runs whatever the mode, including the rebuild of the world and the reset of
// play time.
void Game::StopPlay(bool force) {
  if (!force && IsEditMode()) {
    mThumbnailWanted = 0;
    return;
  }
  mParts.presentation->SetCameraPlayBits(false);
  mPlayStopRequest = 0;
  mWorld->DestroySpawnedObjects();
  mWorld->SetEditMode(1);
  mParts.presentation->PaintPlayStopped(static_cast<float>(mLastClock) / kTicksPerSecond);
  mWorld->ClearPickupMarks();
  mWorld->RebuildWorld();
  mWorld->EnableAllBodies();
  mWorld->SetGravity(0, 0);
  mPlayTime = 0;
  gPublishedPlayTime = 0;
  mParts.score->SetupObjectives();
  mParts.score->ClearUnlockPlayCounter();
  if (mCurrentMode) mCurrentMode->OnPlayStopped();
  SendPlayStopWord(mParts.hud->HudInteractableMovie());
  mThumbnailWanted = 0;
}

void Game::TogglePlayStop() {
  if (mPlayBlockFlags) return;
  if (IsEditMode()) {
    mParts.audio->PlayAudioEvent(kAudioPlay);
    StartPlay();
  } else {
    // Has to come before StopPlay: the offer of a solution is made only while the game is still
    // out of edit mode.
    CountContraptionAttempts();
    mParts.audio->PlayAudioEvent(kAudioStop);
    StopPlay(false);
  }
}

// Does nothing for a puzzle that does not count towards hints; otherwise the stop is counted under
// the puzzle's name hash. A movie coming back from the count is offered to the player as the
// solution.
void Game::CountContraptionAttempts() {
  uint32_t nameHash = 0;
  if (!mParts.score->PuzzleCountsForHint(&nameHash)) return;
  const char* movie = CountContraptionStop(nameHash);
  if (movie && !mPlayBlockFlags && !IsEditMode()) mParts.score->AskShowSolution(movie);
}

void Game::StepWorld() {
  if (!IsEditMode()) {
    mWorld->ProcessRemovalRequests();
    mWorld->DestroyOneFinishedSpawnedObject();
  }
  mWorld->ProcessPendingRemovals();
  float step = kSubStepSeconds;
  // Slows the world to a halt after the result. With mResultSlowDown at 2, one second after the
  // result the step is halved to 1/240, and from two seconds on it is 0, so the sub steps still
  // run but advance no time.
  if (mParts.score->ResultDecided() && mResultSlowDown > 0) {
    const float since = static_cast<float>(mLastClock - mParts.score->ResultTime()) / kTicksPerSecond;
    step *= 1.0f - std::min(1.0f, std::max(0.0f, since / mResultSlowDown));
  }
  for (int32_t i = 0; i < kSubSteps; ++i) mWorld->Step(step);
  mWorld->ClearForces();
}

// The HUD's update of its play/stop button carries the button's word, Play
// while building and Stop while playing: the movie has no other way to know
// the game's state.
void Game::SendPlayStopWord(MovieSlot* movie) {
  InvokeMovie(movie, "_root.ForcePlayPauseUpdate", "%s",
              {MovieValue::String(IsEditMode() ? "$GUI_HUD_PLAY" : "$GUI_HUD_STOP")});
}

// Sends the button's visibility and word without comparing them with what was sent last, then
// notes the flags it sent in mPlayPauseSent.
void Game::ForcePlayPauseUpdate() {
  MovieSlot* movie = mParts.hud->HudInteractableMovie();
  InvokeMovie(movie, mPlayBlockFlags ? "_root.HidePlayPause" : "_root.ShowPlayPause");
  SendPlayStopWord(movie);
  mPlayPauseSent = mPlayBlockFlags;
}

void Game::ShowToolTip(int32_t x, int32_t y, int32_t width, int32_t height, const char* direction,
                       const char* text, const char* text2, int32_t flag) {
  // The format and the list go in step, nine marks for nine values; a new argument has to be added
  // to both, in the same place.
  InvokeMovie(mParts.hud->HudMessageMovie(), "_level0.showToolTip", "%d %d %d %d %s %s %s %d %d",
              {MovieValue::Number(x), MovieValue::Number(y), MovieValue::Number(width),
               MovieValue::Number(height), MovieValue::String(direction ? direction : ""),
               MovieValue::String(text ? text : ""), MovieValue::String(text2 ? text2 : ""),
               MovieValue::Number(flag), MovieValue::Number(mParts.score->HomeFamilyUnlocked() ? 1 : 0)});
  mToolTipVisible = 1;
}

void Game::HideToolTip(int32_t flag) {
  InvokeMovie(mParts.hud->HudMessageMovie(), "_level0.hideToolTip", "%d", {MovieValue::Number(flag)});
  mToolTipVisible = 0;
}

void Game::HideAllToolTips(int32_t flag) {
  InvokeMovie(mParts.hud->HudMessageMovie(), "_level0.hideAllToolTips", "%d", {MovieValue::Number(flag)});
  mToolTipVisible = 0;
}

// Callbacks are told apart by function alone: adding one again returns its old slot and keeps the
// old context. A null function or a full table gives kNoCallbackSlot.
int32_t Game::AddUpdateCallback(UpdateCallback function, void* context) {
  for (int32_t i = 0; i < mCallbackCount; ++i) {
    if (mCallbacks[i].function == function) return i;
  }
  if (mCallbackCount >= kUpdateCallbackSlots || !function) return kNoCallbackSlot;
  mCallbacks[mCallbackCount] = {function, context};
  return mCallbackCount++;
}

// A slot outside the registered ones clears the selection, so Update can index mCallbacks without
// a check of its own.
void Game::SelectUpdateCallback(int32_t slot) {
  mSelectedCallback = slot >= 0 && slot < mCallbackCount ? slot + 1 : 0;
}

// Removal goes from the end, so the remaining slots keep their numbers. A selection of the removed
// slot is dropped: with two callbacks and slot 1 selected, the stored 2 exceeds the new count of 1
// and becomes 0.
void Game::RemoveLastUpdateCallback() {
  if (mCallbackCount == 0) return;
  --mCallbackCount;
  mCallbacks[mCallbackCount] = {};
  if (mSelectedCallback > mCallbackCount) mSelectedCallback = 0;
}

namespace {
enum ModeAudioEvent : int32_t {
  kAudioEnterObjectMode = 21,
  kAudioLeaveObjectMode = 22,
  kAudioCoverflowChoice = 58,
};
// Null counts as not being object mode, which lets SetCurrentMode compare old and new without
// checking for a missing mode.
bool IsObjectMode(const ToolStyle* m) { return m && m->GetKind() == ToolStyle::Kind::kObjectPlacement; }

struct ContextAction {
  const char* identifier;
  int32_t code;
};
constexpr ContextAction kContextActions[] = {
    {"Rotate", 1},          {"Flip", 2},          {"Scale", 3},
    {"Delete", 4},          {"Push", 5},          {"Pull", 6},
    {"ToggleKeyObject", 7}, {"ToggleObjectA", 8}, {"ToggleObjectB", 9},
};
}  // namespace

// The match is exact, including case. 0 is no action's code and stands for a null or unknown
// identifier.
int32_t ContextActionCode(const char* identifier) {
  if (!identifier) return 0;
  for (const ContextAction& a : kContextActions) {
    if (std::strcmp(a.identifier, identifier) == 0) return a.code;
  }
  return 0;
}

// Rotate, Flip, Scale, Push and Pull leave the menu open for another go; Delete, the three toggles
// and unknown codes do not.
bool ContextActionKeepsMenuOpen(int32_t code) {
  return code == 1 || code == 2 || code == 3 || code == 5 || code == 6;
}

// Null is allowed and leaves no mode current. The old mode leaves while it is still current, and
// the new one enters after the panels are cleared and the filter has been told. Choosing the
// current mode again runs its Leave and Enter once more.
void Game::SetCurrentMode(ToolStyle* mode) {
  ToolStyle* old = mCurrentMode;
  if (old) old->Leave();
  MenuInputHost* menu = mParts.input->MenuHost();
  if (menu) menu->ShowCoverflow(false);
  HideTrashCan();
  mParts.hud->ReleaseThumbnails();
  mParts.hud->ClearModePanel();
  // The filter refills the coverflow for the mode it restores: the new mode
  // is current by then.
  mCurrentMode = mode;
  mParts.hud->FilterModeChanged(old, mode);
  if (mode) {
    mode->Enter();
    if (menu && menu->CoverflowCanOpenNow()) {
      menu->ShowCoverflow(true);
    } else {
      // With no menu host, or a coverflow that cannot open yet, the wish to show it is remembered
      // instead.
      mCoverflowWanted = 1;
    }
  }
  UpdateModeIcon();
  // Going from one object mode to another is silent. The leave sound also plays when the first
  // mode chosen from none is not an object mode.
  if (IsObjectMode(mode) && !IsObjectMode(old)) {
    mParts.audio->PlayAudioEvent(kAudioEnterObjectMode);
  } else if ((IsObjectMode(old) && !IsObjectMode(mode)) || (!old && mode)) {
    mParts.audio->PlayAudioEvent(kAudioLeaveObjectMode);
  }
}

void Game::CoverflowSelectIndex(int32_t index) {
  mParts.audio->PlayAudioEvent(kAudioCoverflowChoice);
  mCoverflowClosedBySelection = 0;
  if (mCurrentMode) mCurrentMode->SelectByIndex(index);
}

void Game::CoverflowSelectName(const char* name) {
  mParts.audio->PlayAudioEvent(kAudioCoverflowChoice);
  mCoverflowClosedBySelection = 0;
  if (mCurrentMode && name) mCurrentMode->SelectByName(name);
}

const char* Game::ModeTitleKey() const {
  return mCurrentMode ? mCurrentMode->GetTitleKey() : "$GUI_MODE_TITLE_NONE";
}

const char* Game::ModeBodyKey() const {
  return mCurrentMode ? mCurrentMode->GetBodyKey() : "$GUI_MODE_BODY_NONE";
}

// The answer tells the menu whether to stay open; the action itself has already run by then.
bool Game::ChooseContextItem(const char* identifier) {
  const int32_t code = ContextActionCode(identifier);
  if (code == 0 || !mCurrentMode) return true;  // nothing happened; the menu stays as it is
  mCurrentMode->OnContextAction(code);
  return ContextActionKeepsMenuOpen(code);
}

void Game::ContextMenuClosed() {
  if (mCurrentMode) mCurrentMode->OnContextMenuClosed();
}

// Gives up without sending anything if the coverflow is not loaded or refuses to begin. Locked
// items are left out, and filtered ones too if the mode supports filtering. A thumbnail sent with
// a number carries the source's own index, not its place in the row: with item 1 locked, the
// others still go out as 0 and 2.
void Game::FillThumbnails(const ToolStyle& mode, ThumbnailSource& source) {
  GameHud& hud = *mParts.hud;
  if (!hud.CoverflowLoaded() || !hud.CoverflowBegin()) return;
  const bool filtered = mode.SupportsFiltering();
  const int32_t count = source.Count();
  for (int32_t i = 0; i < count; ++i) {
    if (!source.IsUnlocked(i)) continue;
    if (filtered && !source.PassesFilter(i)) continue;
    const char* name = source.Name(i);
    const std::string thumb = std::string("Thumb:") + (name ? name : "");
    // An id wins over a caption, and such an entry is sent without its index.
    if (const char* id = source.Id(i)) {
      hud.CoverflowAddThumbnailWithId(thumb.c_str(), id);
    } else if (const char* caption = source.Caption(i)) {
      hud.CoverflowAddThumbnailWithCaption(thumb.c_str(), i, caption, source.Info(i));
    } else {
      hud.CoverflowAddThumbnail(thumb.c_str(), i);
    }
  }
  hud.ReleaseThumbnails();
  hud.CoverflowSend();
  hud.CoverflowFree();
}

void Game::SetCurrentToolText(const char* text) {
  mToolText = text != nullptr ? text : "";
  // No tool is still something to say: the line never stands empty.
  InvokeMovie(mParts.hud->HudMovie(), "_level0.SetCurrentToolText", "%s",
              {MovieValue::String(mToolText.empty() ? "$GUI_HUD_NO_TOOL" : mToolText)});
}

// A pending load replaces the icon but keeps the mode's colour. IconName must not return null,
// since its first character is read to tell whether there is an icon to show.
void Game::UpdateModeIcon() {
  const char* colour = mCurrentMode ? mCurrentMode->IconColour() : "Blue";
  const char* icon = mCurrentMode ? mCurrentMode->IconName() : "";
  if (mParts.level->ResourceLoadPending()) icon = "Loading";
  mParts.hud->SendModeIcon(colour, icon[0] != '\0', icon);
}

void Game::SetObjectsFaded(bool faded, int32_t now) {
  // Loader objects (kind 2) stand for the hub's icons, not for the scene,
  // and stay as they are.
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if (o->kind != 2) ScriptManager::Get().StartFade(o, kObjectFadeSeconds, faded ? 1 : 0);
  }
  // The same length as the script fades started above, so what follows mObjectFade keeps pace with
  // the objects.
  mObjectFade.Push(faded ? 1.0f : 0.0f, kObjectFadeSeconds, now);
  if (faded) {
    mPlayBlockFlags |= kPlayBlockFaded;
  } else {
    // Play is allowed again as soon as the fade back begins, not when it ends.
    mPlayBlockFlags &= ~kPlayBlockFaded;
  }
}

ModuleResult Game::RenderView(RFW::View* view, const int32_t* time) {
  if (mCurrentMode) mCurrentMode->RenderView(view, time);
  mParts.level->RenderHub();
  OverlayRenderBackend* backend = mParts.presentation->OverlayBackend();
  // The mode and the hub have drawn by now; without a backend just the highlights and the call
  // icon are missing.
  if (!backend) return ModuleResult::Done;
  const int32_t now = time ? *time : mLastClock;
  if (IsEditMode() && mParts.score->PuzzleAllowsHighlights()) {
    DrawObjectHighlights(mParts.score->HighlightCandidates(), IsPuzzleMode(), mObjectFade.Evaluate(now),
                         mOverlayObjects, *backend);
  }
  DrawCoverflowCallIcon(mCallIcon, now, CoverflowHalfWidth(mParts.hud->Is43Screen()), mOverlayObjects,
                        *backend);
  return ModuleResult::Done;
}

namespace {
// Differences and remaining weights below this count as arrived in SmoothedValue::Evaluate, which
// then returns the exact target.
constexpr float kArrived = 1.1920929e-07f;
}

// Falls in a straight line from 1 at kHubViewRest to 0 at kHubViewPainting and is held to that
// range beyond either end.
float Game::HubIconOpacity(float hubView) {
  return std::clamp((kHubViewPainting - hubView) / (kHubViewPainting - kHubViewRest), 0.0f, 1.0f);
}

// Fills all three keys as finished, so Evaluate gives this value at any clock until the next Push.
void SmoothedValue::Reset(float value) {
  for (Key& k : mKeys) k = {value, 0, 0, true};
  mNewest = 0;
}

// The three keys form a ring and a push overwrites the oldest. The move before it is kept, so a
// change of target halfway blends on from the running move instead of jumping to its end.
void SmoothedValue::Push(float value, float seconds, int32_t now) {
  mNewest = (mNewest + 1) % 3;
  mKeys[mNewest] = {value, now, seconds, false};
}

// Starts at the oldest key's target and bends that value towards the two newer ones in turn, along
// a smooth curve. After Reset(0) and Push(1, 2, 0), clock 3000 gives u = 0.5, weight 0.25 * 2 =
// 0.5 and so the value 0.5.
float SmoothedValue::Evaluate(int32_t now) {
  const int32_t oldest = (mNewest + 1) % 3;
  float v = mKeys[oldest].target;
  for (int32_t i = 1; i < 3; ++i) {
    Key& k = mKeys[(oldest + i) % 3];
    const float elapsed = static_cast<float>(now - k.start) / kTicksPerSecond;
    // A finished key stays finished even if the clock goes back. Lengths of zero or less end here
    // too, which keeps the division below from meeting them.
    if (!k.done && (k.duration <= 0 || elapsed >= k.duration)) k.done = true;
    const float diff = k.target - v;
    if (k.done || std::fabs(diff) < kArrived) {
      v = k.target;
      continue;
    }
    const float u = std::max(0.0f, elapsed / k.duration);
    const float weight = u * u * (3.0f - 2.0f * u);
    if (1.0f - weight < kArrived) {
      v = k.target;
    } else {
      v += diff * weight;
    }
  }
  return v;
}

ModuleResult Game::RenderFrame(RFW::FrameData* frame, const int32_t* time) {
  if (mCurrentMode) mCurrentMode->RenderFrame(frame, time);
  mParts.hud->HudPerFrame();
  MenuInputHost* menu = mParts.input->MenuHost();
  float x = 0, y = 0;
  if (mCurrentMode && menu && menu->RadialMenuPage() == 1 && mCurrentMode->GetContextMenuAnchor(&x, &y)) {
    const bool narrow = mParts.hud->Is43Screen();
    // Keeps the menu away from the screen's edges, further in on a 4:3 screen. On a wide one an
    // anchor at (50, 400) becomes (145, 325) and goes to the movie as (116, 260), while the HUD
    // stores the unscaled pair.
    x = std::clamp(x, narrow ? 200.0f : 145.0f, narrow ? 600.0f : 655.0f);
    y = std::clamp(y, 125.0f, 325.0f);
    // The menu movie works in 640 x 360.
    InvokeMovie(mParts.hud->HudMovie(), "_level6.SetMenuPosition", "%f %f",
                {MovieValue::Number(x * 0.8f), MovieValue::Number(y * 0.8f)});
    mParts.hud->StoreMenuAnchor(x, y);
  }
  return ModuleResult::Done;
}

void Game::HideTrashCan() {
  // Bit 0 of mGameFlags guards the call, so repeated hides send nothing more to the movie.
  if (!(mGameFlags & 1u)) return;
  mGameFlags &= ~1u;
  InvokeMovie(mParts.hud->HudMovie(), "_level0.HideTrashCan");
}

// Returns the value's slot, the old one if it is already known, or -1 when the table is full. The
// use count rises in all three cases.
int32_t Game::RegisterDefinitionName(uint32_t value) {
  ++mDefinitionNameUses;
  for (int32_t i = 0; i < mDefinitionNameCount; ++i) {
    if (mDefinitionNames[i].value == value) return i;
  }
  if (mDefinitionNameCount >= kDefinitionNames) return -1;
  DefinitionNameSlot& d = mDefinitionNames[mDefinitionNameCount];
  d.value = value;
  // The text is a percent sign and the value in lower case hex: 255 becomes %ff.
  std::snprintf(d.text, sizeof(d.text), "%%%x", value);
  return mDefinitionNameCount++;
}

// An index out of range gives null, so the -1 of a full table can be passed straight in.
const char* Game::DefinitionName(int32_t index) const {
  return index >= 0 && index < mDefinitionNameCount ? mDefinitionNames[index].text : nullptr;
}

// Reads the pad into a set of its own, so mActions and its consumed flags stay as the last Update
// left them.
void Game::HandlePointerInput() {
  GameActionSet fresh;
  mInput.ReadActions(mParts.input->PadState(), &fresh);
  GameInput::ReleaseHeldActions(fresh, mParts.input->PointerX(), mParts.input->PointerY(),
                                MovieManagerInputSink());
}

void RegisterGameStatics() {
  // The callback builds the one Game if nothing has asked for it before; later calls to Instance
  // return that same object.
  RegisterStaticObject(
      StaticObject::kGameModule, [] { Game::Instance(); }, nullptr);
}
