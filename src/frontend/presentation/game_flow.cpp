/*
 * Takes the game from one level to the next with a state machine that the render framework's
 * update callbacks drive each frame. LoadLevelByName records the level in LevelManager and asks
 * the controller for the loading state, which fades out or goes straight on to the state that
 * unloads the old level and loads the new one in numbered phases. The states share the
 * controller's payload, load flags and phase, and slot callbacks set or clear the flag that the
 * phases wait for. The controller must exist before its states run, and a LevelManager before a
 * level is requested by name.
 */
#include "frontend/presentation/game_flow.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/input/controller/controller_update.h"
#include "framework/time/time_manager.h"
#include "gameplay/levels/level_table.h"
#include "render/framework/render_framework.h"
#include "render/framework/zone_visibility.h"
#include "services/core/print.h"
#include "services/gameslots/game_slots.h"
#include "services/streaming/stream_queue.h"
#include "services/streaming/stream_reader.h"

GameFlowStateController* GameFlowStateController::sInstance = nullptr;
LevelManager* LevelManager::sInstance = nullptr;

namespace {

// Optional links to the rest of the game; each is tested for null before it is called, so the flow
// also runs with none installed.
GameFlowHooks gHooks;

GameFlowStateController* Controller() { return GameFlowStateController::sInstance; }

// The level slot manager has requests in hand or the stream loader works.
bool StreamingPending() {
  SAS::StreamQueueHandler* queue = SAS::GetStreamQueue();
  return (queue != nullptr && !queue->IsBusyEmpty()) || SAS::Stream::AnySlotEmptying();
}

bool EventSlotsBusy() { return SAS::GKEventSlotManager::Get().IsAnySlotBusy(); }

// Variant 0 is the level's main slot and variant 1 the localised one. Answers -1 when the group is
// not found or has no slots.
int32_t LevelSlot(uint32_t key, int variant) {
  SAS::SlotGroupRecord* record = SAS::GlobalSlotManager::FindSlotGroup(key, variant);
  return record != nullptr && record->slotCount != 0 ? record->firstSlot : -1;
}

// Phase 12 of the load reads this: 0 means finished, a positive value means wait, and a negative
// one, also given without a hook, means that the level slot's own flag decides.
int LevelResourceState() { return gHooks.levelResourceState != nullptr ? gHooks.levelResourceState() : -1; }

void VibrationOff() {
  if (gHooks.setPadVibrationOff != nullptr) gHooks.setPadVibrationOff();
}

class SimpleState : public FSMState {
 public:
  SimpleState(int id, const char* name) : id_(id), name_(name) {}
  // ChangeState only asks whether this is zero, so 1 and 2 both let the state be entered.
  int CanEnter() override { return 2; }
  int GetId() const override { return id_; }
  const char* GetName() const override { return name_; }

 private:
  int id_;
  const char* name_;
};

// First stage of a load. It either fades the old picture out over half a second or, for a level
// without a table id, hands over to LoadLevelState on its first update.
class EnterLoadingState : public FSMState {
 public:
  int CanEnter() override { return 2; }
  int GetId() const override { return kStateEnterLoading; }
  const char* GetName() const override { return "EnterLoadingState"; }

  void Enter() override {
    GameFlowStateController* c = Controller();
    // Clears the low seven flags before kLoadDirect may be set below; the higher bits carry over
    // from the previous load.
    c->mLoadFlags &= ~0x7Fu;
    c->mLoadPhase = 0;
    VibrationOff();
    step_ = 0;
    if (LevelManager::sInstance == nullptr || LevelManager::sInstance->currentTableLevelId == 0) {
      c->mLoadFlags |= GameFlowStateController::kLoadDirect;
      if (LevelResourceState() < 0) c->StartFade(0.0f);
    }
  }
  void Exit() override { step_ = 0; }

  // Returning true after a successful hand-over makes the machine update the new state within the
  // same frame; false ends this frame's work.
  bool Update() override {
    GameFlowStateController* c = Controller();
    if (step_ == 0) {
      if ((c->mLoadFlags & GameFlowStateController::kLoadDirect) != 0) return HandOver(c);
      if (gHooks.screenFadedOut == nullptr || !gHooks.screenFadedOut()) c->StartFade(0.5f);
      step_ = 1;
      return false;
    }
    if (c->FadeRunning()) return false;
    return HandOver(c);
  }

 private:
  static bool HandOver(GameFlowStateController* c) {
    // The copy is needed because RequestState resets mPayload's parameters before it reads the
    // payload passed in; given mPayload itself it would read back the defaults.
    const GameFlowPayload copy = c->mPayload;
    return c->RequestState(kStateLoadLevel, &copy);
  }
  int step_ = 0;
};

// Second stage of a load. Each frame runs one phase, and as the listener of the level's main slot
// it learns when that slot fills or empties.
class LoadLevelState : public FSMState, public SAS::SlotListener {
 public:
  LoadLevelState() { AttachSlots(); }
  ~LoadLevelState() override { DetachSlots(); }
  int CanEnter() override { return 1; }
  int GetId() const override { return kStateLoadLevel; }
  const char* GetName() const override { return "LoadLevelState"; }

  void Enter() override {
    // Tried again on entry because at construction there may have been no LevelManager or no slot
    // group for its key yet; without the listener the loaded flag would never follow the slot.
    AttachSlots();
    VibrationOff();
    Controller()->StartFade(0.0f);
  }

  bool Update() override {
    GameFlowStateController* c = Controller();
    // A reference into the controller, so the phase lives there rather than in this state.
    // Entering the previous state sets it to 0, which the next line turns into 1.
    int& phase = c->mLoadPhase;
    if (phase == 0) phase = 1;
    switch (phase) {
      case 1:
        c->StartFade(0.0f);
        phase = 2;
        break;
      case 2:
        phase = 3;
        break;
      case 3:
        // Phases 3 and 4 alternate until no event slot is busy: requests are serviced, streaming
        // is given time to finish, and the slots are looked at again.
        if (EventSlotsBusy()) {
          SAS::GlobalSlotManager::ServiceRequests();
          phase = 4;
        } else {
          phase = 5;
        }
        break;
      case 4:
        if (!StreamingPending()) phase = 3;
        break;
      case 5:
        phase = 6;
        break;
      case 6:
        // The old strings are unloaded only when no streaming is pending, and phase 7 then waits
        // for the streaming that the unload itself may cause.
        if (StreamingPending()) break;
        if (LevelManager::sInstance != nullptr) LevelManager::sInstance->UnloadLevelStrings();
        phase = 7;
        break;
      case 7:
        if (!StreamingPending()) phase = 8;
        break;
      case 8:
        phase = 9;
        break;
      case 9:
        c->StartFade(0.0f);
        // Waits until OnSlotEmptied or OnCancelled has cleared the flag, so the heaps are
        // consolidated only after the old level's slot is gone. The zero-length fade above is
        // started again on each waiting frame.
        if ((c->mLoadFlags & GameFlowStateController::kLoadLevelSlotLoaded) != 0) break;
        if (gHooks.consolidateLevelHeaps != nullptr) gHooks.consolidateLevelHeaps();
        phase = 10;
        break;
      case 10:
        phase = 11;
        break;
      case 11:
        if (LevelManager::sInstance != nullptr) LevelManager::sInstance->LoadLevelStrings(c->mPayload);
        phase = 12;
        break;
      case 12: {
        const int resources = LevelResourceState();
        // A state of 0 completes the load whatever the slot flag says. A negative state needs the
        // new level's slot to have arrived, and a positive one keeps the phase at 12.
        if (resources == 0 ||
            (resources < 0 && (c->mLoadFlags & GameFlowStateController::kLoadLevelSlotLoaded) != 0)) {
          c->mLoadFlags |= GameFlowStateController::kLoadCompleted;
          phase = 15;
        }
        break;
      }
      case 15:
        // Reset before the state change, so whatever the change sets off finds phase 0 and a new
        // load starts from the beginning.
        phase = 0;
        c->RequestState(kStateGameRunning, nullptr);
        if (gHooks.trigger != nullptr) gHooks.trigger("OnLevelLoadComplete");
        if (LevelManager::sInstance != nullptr) {
          // Undoes what LoadLevelByName set. It comes after the trigger, so a handler of that
          // trigger still sees the level manager as busy.
          LevelManager::sInstance->flags &= ~1u;
          LevelManager::sInstance->busy = false;
        }
        break;
      default:
        break;
    }
    return false;
  }

  // The slot callbacks: the level slot's arrival and departure.
  void OnLoaded(int32_t slot, int32_t, const char*) override {
    SAS::Slot* s = SAS::GlobalSlotManager::GetSlot(slot);
    // The report counts only when the slot really is in the loaded state and is the current
    // level's main slot; other slots must not let phase 12 finish.
    if (s != nullptr && s->mState == SAS::kSlotLoaded && IsLevelSlot(slot))
      Controller()->mLoadFlags |= GameFlowStateController::kLoadLevelSlotLoaded;
  }
  void OnSlotEmptied(int32_t slot, int32_t) override {
    if (IsLevelSlot(slot)) Controller()->mLoadFlags &= ~GameFlowStateController::kLoadLevelSlotLoaded;
  }
  void OnCancelled(int32_t slot, int32_t, const char*) override {
    if (IsLevelSlot(slot)) Controller()->mLoadFlags &= ~GameFlowStateController::kLoadLevelSlotLoaded;
  }

 private:
  static int32_t Slot() {
    return LevelManager::sInstance != nullptr ? LevelSlot(LevelManager::sInstance->chapterSlotKey, 0) : -1;
  }
  // The range check matters because Slot() answers -1 when there is no level slot, and a callback
  // with -1 must not match it.
  static bool IsLevelSlot(int32_t slot) { return slot >= 0 && slot == Slot(); }
  void AttachSlots() {
    if (SAS::Slot* s = SAS::GlobalSlotManager::GetSlot(Slot())) s->mpListener2 = this;
  }
  void DetachSlots() {
    // Searches all slots instead of asking Slot(), because the level key may have changed since
    // the listener was attached. Slots that carry another listener are left alone.
    for (int32_t n = 0; n < SAS::GlobalSlotManager::SlotCount(); ++n) {
      SAS::Slot* s = SAS::GlobalSlotManager::GetSlot(n);
      if (s->mpListener2 == this) s->mpListener2 = nullptr;
    }
  }
};

// On refusal the buffer stays untouched. Accepted names have at most 255 characters, so the copy
// is not cut short.
bool CopyName(char (&out)[256], const char* name) {
  if (!IsSafeLevelName(name)) return false;
  std::snprintf(out, sizeof(out), "%s", name);
  return true;
}

}  // namespace

// --- Payload and state machine -----------------------------------------------------

void GameFlowPayload::ResetParameters() {
  parameterByte1 = 0;
  parameterWord1 = 0;
  parameterWord2 = 255;
  parameterWord3 = 255;
  parameterByte2 = 0;
  parameterByte3 = 0;
}

void FiniteStateMachine::Init() {
  // Frees the states of an earlier Init first, so it can be called again. Place 0 then gets a
  // static state that the machine does not own.
  Free();
  static FSMState nullState;
  mStates.assign(kStateCapacity, nullptr);
  mStates[0] = &nullState;
  mStateCapacity = kStateCapacity;
  mGroupCapacity = 1;
}

void FiniteStateMachine::Free() {
  // Starts at 1 because place 0 holds the static null state, which must not be deleted. The
  // current state's Exit is not called.
  for (size_t i = 1; i < mStates.size(); ++i) delete mStates[i];
  mStates.clear();
  mStateCapacity = mGroupCapacity = 0;
  mPrevious = mCurrent = mChangeCounter = mGroup = 0;
}

// Takes ownership in every case: a state whose id is out of range or already taken is deleted
// here. Null is accepted, as the constructor's allocations can yield it.
void FiniteStateMachine::RegisterState(FSMState* state) {
  if (state == nullptr) return;
  const int id = state->GetId();
  if (id <= 0 || id >= mStateCapacity || mStates[id] != nullptr) {
    delete state;
    return;
  }
  mStates[id] = state;
}

// Id 0 also answers null, so the null state is never updated, left or entered, and after Free the
// capacity of 0 makes every id unknown.
FSMState* FiniteStateMachine::State(int id) const {
  return id > 0 && id < mStateCapacity ? mStates[id] : nullptr;
}

bool FiniteStateMachine::ChangeState(int id) {
  // Everything is checked before anything changes, so a refusal leaves the
  // machine as it was.
  FSMState* next = State(id);
  if (next == nullptr || next->CanEnter() == 0) return false;
  FSMState* previous = State(mCurrent);
  // The ids change before Exit and Enter run, so both methods already see the new state as
  // current. Asking for the current state again leaves and re-enters it.
  mPrevious = mCurrent;
  mCurrent = id;
  mChangeCounter = 0;
  if (previous != nullptr) previous->Exit();
  // Groups: only the null group exists.
  if (next->GetGroup() != mGroup) mGroup = next->GetGroup();
  next->Enter();
  return true;
}

void FiniteStateMachine::Update() {
  // Runs on as long as a state returns true, which lets a hand-over go ahead in the same frame.
  // The limit stops states that would keep handing on to each other.
  for (int calls = 0; calls < kMaxUpdateCalls; ++calls) {
    FSMState* state = State(mCurrent);
    if (state == nullptr || !state->Update()) return;
  }
}

// --- Controller ------------------------------------------------------------------------

void GameFlowStateController::SetHooks(const GameFlowHooks& hooks) { gHooks = hooks; }
const GameFlowHooks& GameFlowStateController::Hooks() { return gHooks; }

GameFlowStateController::GameFlowStateController() {
  // Set before the states are made, because they reach the controller through it.
  sInstance = this;
  mMachine.Init();
  mMachine.RegisterState(new (std::nothrow) SimpleState(kStateIdle, "Idle"));
  mMachine.RegisterState(new (std::nothrow) SimpleState(kStateGuiControlGamePaused, "GuiControlGamePaused"));
  mMachine.RegisterState(new (std::nothrow) SimpleState(kStateGameRunning, "GameRunning"));
  mMachine.RegisterState(new (std::nothrow) EnterLoadingState());
  mMachine.RegisterState(new (std::nothrow) LoadLevelState());
  mRunning = true;
  // Goes to the machine directly, leaving payload and game time alone, so the hook has to be told
  // here.
  if (mMachine.ChangeState(kStateIdle) && gHooks.stateEntered != nullptr) gHooks.stateEntered("Idle");
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  rfw.SetPreUpdateCallback(&GameFlowStateController::FrameUpdate);
  rfw.SetUpdateCallback(&GameFlowStateController::StateMachineUpdate);
}

GameFlowStateController::~GameFlowStateController() {
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  // Each callback is removed only if it is still the one set here, so a replacement installed by
  // others survives.
  if (rfw.GetPreUpdateCallback() == &GameFlowStateController::FrameUpdate) rfw.SetPreUpdateCallback(nullptr);
  if (rfw.GetUpdateCallback() == &GameFlowStateController::StateMachineUpdate) rfw.SetUpdateCallback(nullptr);
  // The states go while sInstance is still set: the load state's destructor takes its listener off
  // the slots, so no slot callback is left that would look for a missing controller.
  mMachine.Free();
  if (sInstance == this) sInstance = nullptr;
}

const char* GameFlowStateController::CurrentStateName() const {
  FSMState* state = mMachine.State(mMachine.CurrentId());
  return state != nullptr ? state->GetName() : "FSMStateIdNull";
}

void GameFlowStateController::PauseGameTime() {
  mPausedByGameFlow = true;
  TimeManager::SetCurrentState(TimeManager::kGamePaused);
}

void GameFlowStateController::ResumeGameTime() {
  mPausedByGameFlow = false;
  // The window-inactive pause is the window code's to lift.
  if (TimeManager::CurrentState() == TimeManager::kGamePaused)
    TimeManager::SetCurrentState(TimeManager::kRunning);
}

bool GameFlowStateController::RequestState(int id, const GameFlowPayload* payload) {
  // With a null payload only the parameters return to their defaults; the level name from the last
  // payload remains.
  mPayload.ResetParameters();
  if (payload != nullptr) mPayload = *payload;
  // Pausing and resuming come before the change, so the new state's Enter already runs under the
  // right game time. The flag test keeps repeated requests from pausing or resuming twice.
  if ((id == kStateGuiControlGamePaused || id == kStateLoadLevel) && !mPausedByGameFlow) PauseGameTime();
  if ((id == kStateGameRunning || id == kStateEnterLoading) && mPausedByGameFlow) ResumeGameTime();
  const bool changed = mMachine.ChangeState(id);
  if (changed && gHooks.stateEntered != nullptr) gHooks.stateEntered(CurrentStateName());
  return changed;
}

bool GameFlowStateController::ApplyPendingState() {
  if (mRememberedState == 0) return false;
  const GameFlowPayload remembered = mRememberedPayload;
  const bool result = RequestState(mRememberedState, &remembered);
  // The pending request is dropped whether or not the change succeeded, and so is one remembered
  // while the new state was being entered.
  ForgetPendingState();
  return result;
}

void GameFlowStateController::ForgetPendingState() {
  mRememberedState = 0;
  mRememberedPayload.ResetParameters();
}

// Like RequestState for the loading state, but the payload is built here from the name alone. A
// refused name leaves payload, game time and state as they were.
bool GameFlowStateController::RequestLevelLoad(const char* name) {
  GameFlowPayload payload;
  if (!CopyName(payload.levelName, name)) {
    Plim::PrintChannel(Plim::kPrintChAlert, "game flow: level name refused: %.64s\n",
                       name != nullptr ? name : "");
    return false;
  }
  mPayload = payload;
  if (mPausedByGameFlow) ResumeGameTime();
  const bool changed = mMachine.ChangeState(kStateEnterLoading);
  if (changed && gHooks.stateEntered != nullptr) gHooks.stateEntered(CurrentStateName());
  return changed;
}

void GameFlowStateController::UpdateFSM() {
  if (mRunning) mMachine.Update();
}

void GameFlowStateController::ShutdownStateMachine() {
  mRunning = false;
  mMachine.Free();
}

// The length is kept here too, so FadeRunning works without a hook: 0.5 becomes 500 ms, and 0
// counts as finished at once because the comparison is strict.
void GameFlowStateController::StartFade(float seconds) {
  if (gHooks.startScreenFade != nullptr) gHooks.startScreenFade(seconds);
  mFadeStartMs = TimeManager::GetTimeMs();
  mFadeMs = static_cast<int32_t>(seconds * 1000.0f);
}

bool GameFlowStateController::FadeRunning() const {
  return TimeManager::GetTimeMs() - mFadeStartMs < mFadeMs;
}

void GameFlowStateController::FrameUpdate() {
  // The controllers are read even when there is no game flow controller; only the frame count
  // needs one.
  UpdateControllers();
  if (sInstance != nullptr) ++sInstance->mFrameUpdates;
}

void GameFlowStateController::StateMachineUpdate() {
  if (sInstance != nullptr) sInstance->UpdateFSM();
}

bool IsGamePaused() {
  return GameFlowStateController::sInstance != nullptr &&
         GameFlowStateController::sInstance->mPausedByGameFlow;
}

// --- Levels --------------------------------------------------------------------------------

bool IsSafeLevelName(const char* name) {
  // The name becomes part of a file path, so empty names, names of 256 characters or more, ".."
  // and path separators are refused. "Home" passes, "a/b" does not.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= 256) return false;
  if (std::strstr(name, "..") != nullptr || std::strpbrk(name, "/\\:") != nullptr) return false;
  return true;
}

LevelManager::LevelManager() { sInstance = this; }
LevelManager::~LevelManager() {
  if (sInstance == this) sInstance = nullptr;
}

void LevelManager::LoadLevelStrings(const GameFlowPayload& payload) {
  VisibilityModule::Get().zoneSet = nullptr;
  if (!IsSafeLevelName(payload.levelName)) return;
  const char* language = gHooks.languageCode != nullptr ? gHooks.languageCode() : nullptr;
  char path[300];
  // A name of 255 characters makes 267 bytes with the terminator, which fits the 300.
  std::snprintf(path, sizeof(path), "Levels/%s.str", payload.levelName);
  const int32_t main = LevelSlot(chapterSlotKey, 0);
  if (main >= 0) SAS::LoadSlotWithCompanion(main, path, nullptr);
  const int32_t localised = LevelSlot(chapterSlotKey, 1);
  // The localised strings are optional. The language goes into the path as well and so must pass
  // the same name check: level "Home" with "en" gives "Levels/Home/en.str".
  if (localised >= 0 && language != nullptr && language[0] != '\0' && IsSafeLevelName(language)) {
    std::snprintf(path, sizeof(path), "Levels/%s/%s.str", payload.levelName, language);
    SAS::LoadSlotWithCompanion(localised, path, nullptr);
  }
}

void LevelManager::UnloadLevelStrings() {
  // Counts calls, not slots, so it also rises when neither slot is found.
  ++stringSlotsReleased;
  // The level's zones leave with its data (the renderer drops its reference).
  VisibilityModule::Get().zoneSet = nullptr;
  const int32_t main = LevelSlot(chapterSlotKey, 0);
  if (main >= 0) SAS::UnloadSlotWithCompanion(main);
  const int32_t localised = LevelSlot(chapterSlotKey, 1);
  if (localised >= 0) SAS::UnloadSlot(localised);
}

bool IsHomeLevel() {
  // Compared without regard to case, and false while there is no level manager.
  return LevelManager::sInstance != nullptr && strcasecmp(LevelManager::sInstance->currentLevelName, "Home") == 0;
}

bool IsFreeCreationLevel() {
  return LevelManager::sInstance != nullptr &&
         strcasecmp(LevelManager::sInstance->currentLevelName, "Free_Zanvil") == 0;
}

bool LoadLevelByName(const char* name) {
  GameFlowStateController* c = GameFlowStateController::sInstance;
  LevelManager* levels = LevelManager::sInstance;
  // The copy comes last in the condition and before the unload, so a missing manager or a refused
  // name leaves the running level and the stored name as they were.
  if (c == nullptr || levels == nullptr || !CopyName(levels->currentLevelName, name)) return false;
  const LevelTableEntry* row = LevelTableFindByName(name);
  if (gHooks.unloadLevel != nullptr) gHooks.unloadLevel();
  // The id is set before the request: entering the loading state reads it
  // to choose between the fade and a direct load.
  if (row != nullptr) {
    levels->currentTableLevelId = row->id;
  } else {
    // A level outside the table gets id 0, which makes the loading state skip the timed fade, and
    // its event slots are released here.
    levels->currentTableLevelId = 0;
    SAS::GKEventSlotManager::Get().ReleaseAllSlots();
  }
  // Stays set through the whole load; phase 15 of the load state clears both.
  levels->flags |= 1u;
  levels->busy = true;
  if (!c->RequestLevelLoad(row != nullptr ? row->name : name)) return false;
  char command[300];
  // The fixed text, 255 characters of name and the terminator come to 269 bytes, within the 300.
  std::snprintf(command, sizeof(command), "LevelLoading %s", name);
  if (gHooks.trigger != nullptr) gHooks.trigger(command);
  return true;
}
