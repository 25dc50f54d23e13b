/*
 * Turns storage work into small state machines: one step starts a request on the storage client,
 * and later updates poll its record until it is done. For preparation, Task_PrepareDevStorage runs
 * Task_CreatePMC if the service is not open, then Task_Bootup, which fills g_report. Saves run
 * through Task_StorageSave, started by Task_Autosave or as the own save of a ForcedSave. The timed
 * trigger and the autosave follow each other: the trigger creates an autosave and ends, and the
 * autosave's End brings the next trigger. Tasks wait for one another by watching sCurrent, where
 * null means that none is running.
 */
#include "frontend/storage/storage_tasks.h"

#include <cstdio>

#include "framework/time/time_manager.h"
#include "frontend/dialogs/dialog.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/storage/storage_system.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"
#include "services/memcard/memcard.h"

namespace mc = Plim::MemCard;

namespace {

StorageTaskHooks g_hooks;
StorageReport g_report;
// Bit 0 is set by MarkSaveNeeded and cleared by a successful save or a report reset. A failed or
// refused save leaves it set, so a later autosave still finds something to write.
uint32_t g_saveNeeded = 0;
bool g_preparationRequested = true;
bool g_bootStorageStep = false;

int32_t NowMs() { return TimeManager::GetTimeMs(); }

void Tell(const std::string& text) {
  if (g_hooks.message != nullptr) {
    g_hooks.message(text.c_str());
  } else {
    Plim::PrintWhole(Plim::kPrintChAlert, "storage: %s\n", text.c_str());
  }
}

// A notice of the save store goes on by itself: the storage tasks tell the
// player what came of the step anyway. A question (overwrite the player's
// own save) is the player's, answered in the storage message dialog; only
// without one is it taken as yes, as a save asked for is meant.
void Acknowledge(StorageSystem::PlimmcIface* client) {
  if (client == nullptr || !client->awaiting_answer()) return;
  const bool question = client->option_count() == 2;
  // Leaving the question open keeps the client's request unfinished, so the calling task stays in
  // its polling step until the player has answered.
  if (question && Storage::System::HasMessageDialog()) return;
  // Clearing first closes the dialog that shows the notice.
  client->ClearMessage();
  client->AnswerMessage(question ? mc::kAnswerYes : mc::kAnswerContinue);
}

// The initialised test comes first, so the level storage's host is not asked before there is one
// to ask.
bool LevelLoaded() {
  LevelStorage& storage = LevelStorage::Get();
  return storage.initialised() && storage.host().LevelLoaded();
}

}  // namespace

void SetStorageTaskHooks(const StorageTaskHooks& hooks) { g_hooks = hooks; }

StorageSystem::PlimmcIface* StorageClient() {
  Storage::System* system = Storage::System::sInstance;
  return system != nullptr ? system->client() : nullptr;
}

void MarkSaveNeeded() { g_saveNeeded |= 1u; }
// Two sources count: the mark kept here and bit 0 of the level storage's own flags. Clearing the
// mark alone therefore need not make this false.
bool SaveNeeded() {
  LevelStorage& storage = LevelStorage::Get();
  return (g_saveNeeded & 1u) != 0 || (storage.initialised() && (storage.flags() & 1u) != 0);
}

const StorageReport& GetStorageReport() { return g_report; }
// Resets more than the report: the save mark is dropped, the preparation is requested again and
// the boot's storage step counts as not reached. The hooks stay installed.
void ResetStorageReport() {
  g_report = StorageReport();
  g_saveNeeded = 0;
  g_preparationRequested = true;
  g_bootStorageStep = false;
}

bool StartStoragePreparation() {
  if (Presentation::TaskHandler::Create<Task_PrepareDevStorage>(
          "Presentation:TaskHandler::Task_PrepareDevStorage") == nullptr) {
    Tell("the save device could not be checked now; nothing will be saved until it is");
    return false;
  }
  // Cleared only after the task exists. On the failure path above the request is left as it was,
  // so a level start can still take it.
  g_preparationRequested = false;
  return true;
}

bool StoragePreparationRunning() {
  // Both tasks are tested because a Task_Bootup can also be created by itself, without a
  // Task_PrepareDevStorage around it.
  return Task_PrepareDevStorage::sCurrent != nullptr || Task_Bootup::sCurrent != nullptr;
}

bool TakeStoragePreparationRequest() {
  const bool requested = g_preparationRequested;
  g_preparationRequested = false;
  return requested;
}

void NoteBootStorageStep() { g_bootStorageStep = true; }
bool BootStorageStepLeftOut() { return !g_bootStorageStep; }

std::string SaveFailureText(int32_t status) {
  switch (status) {
    case mc::STATUS_INSUFFICIENT_SPACE:
      return "the disk holding the saves is full (or your disk quota is used up); free some space and "
             "save again";
    case mc::STATUS_CANNOTMOUNT:
      return "the save folder cannot be written (it is read-only or you may not write there); make it "
             "writable and save again";
    case mc::STATUS_CARD_ERROR:
      return "the save folder could not be written (its path is blocked or the disk reported an error)";
    default: {
      // StatusName may give null for a status it does not know, and building a std::string from
      // null is undefined, hence the fallback words.
      const char* name = mc::StatusName(status);
      return std::string("the save device reported ") + (name != nullptr ? name : "an unknown status");
    }
  }
}

// Shared end of a save for Task_StorageSave. The savesFailed count raised here is also how
// Task_Autosave learns that its save failed, so a failure that skips the count would bring no
// retry question.
void NoteSaveResult(StorageSystem::PlimmcIface* client, bool succeeded, int32_t status) {
  if (client != nullptr) g_report.entryPath = client->entry_path();
  if (succeeded) {
    ++g_report.savesDone;
    // Clears bit 0 alone. Progress flagged in the level storage is not touched here.
    g_saveNeeded &= ~1u;
    // A truncated level still counts as a save done: the file was written, and the player is only
    // told that part of the level is not in it.
    LevelStorage& storage = LevelStorage::Get();
    if (storage.initialised() && storage.capture_truncated())
      Tell("the game was saved, but the level did not fit its save space: some of it was left out");
    return;
  }
  ++g_report.savesFailed;
  g_report.lastFailureStatus = status;
  g_report.lastFailure = SaveFailureText(status);
  const char* name = mc::StatusName(status);
  Tell("the game was NOT saved: " + g_report.lastFailure + " (status " + std::to_string(status) + ", " +
       (name != nullptr ? name : "?") + "); the save on the disk is as it was before");
}

// ---- Boot-up check ----

Task_Bootup* Task_Bootup::sCurrent = nullptr;

Task_Bootup::Task_Bootup(bool checkForSave) : checkForSave_(checkForSave) { sCurrent = this; }

Task_Bootup::~Task_Bootup() {
  // Compared first because a newer check may already have registered itself. Clearing without the
  // test would make that running check look ended to Task_PrepareDevStorage.
  if (sCurrent == this) sCurrent = nullptr;
}

bool Task_Bootup::Start() {
  step_ = 0;
  return true;
}

// Steps that need not wait for the save device follow each other in the
// same update, so the boot reaches the title without idle frames.
bool Task_Bootup::Update() {
  // An unchanged step means the check is waiting, so the update ends there. The longest course, 0,
  // 1, 2, 3, 4, 8, takes six calls of Step, so the limit of 10 does not cut it short and only
  // bounds the loop.
  for (int32_t i = 0; i < 10; ++i) {
    const int32_t before = step_;
    if (Step()) return true;
    if (step_ == before) return false;
  }
  return false;
}

bool Task_Bootup::Step() {
  StorageSystem::PlimmcIface* client = StorageClient();
  switch (step_) {
    case 0:
      if (client == nullptr || !client->has_service()) return false;
      // Without a save to look for, the file search of steps 1 and 2 is skipped and the course is
      // 0, 3, 4, 8.
      step_ = checkForSave_ ? 1 : 3;
      return false;
    case 1:
      if (client == nullptr) return false;
      mc::SetMonitor(0, 1);
      mc::SetMonitor(1, 2);
      client->SetSlot(0);
      client->FindFiles();
      step_ = 2;
      return false;
    case 2:
      if (client == nullptr) return false;
      Acknowledge(client);
      // The search has to be over before step 3 asks IsKnownEntry whether the save's entry exists.
      if (client->GetFindResults().done != 0) step_ = 3;
      return false;
    case 3: {
      if (client == nullptr) return false;
      if (checkForSave_) {
        client->SetSlot(0);
        // From here on checkForSave_ means "a save is there to load". With no entry the device
        // check still runs, but step 4 reports saveFound as false and tells the player nothing.
        if (!client->IsKnownEntry(client->EntryNameForSlot(0).c_str())) checkForSave_ = false;
      }
      mc::SetMonitor(0, 2);
      mc::SetMonitor(0, 1);
      client->PerformBootupCheck(0, checkForSave_);
      step_ = 4;
      return false;
    }
    case 4: {
      if (client == nullptr) return false;
      Acknowledge(client);
      const StorageSystem::BootupResult& result = client->GetBootupResult();
      // The rest of the result is read only once done is set; until then the step stays at 4 and
      // the next update polls again.
      if (result.done == 0) return false;
      g_report.bootChecked = true;
      g_report.entryPath = client->entry_path();
      g_report.saveFound = checkForSave_;
      if (checkForSave_ && result.corrupted != 0) {
        // A damaged save is never written over: it moves aside, the player
        // hears where, and the game goes on with an empty profile.
        g_report.saveDamaged = true;
        // An empty path means the move failed. Task_StorageSave tests saveDamaged together with an
        // empty keptAside and then refuses to write.
        g_report.keptAside = client->SetEntryAside();
        // Takes the last part of the path for the message: "/saves/ZANVIL0-damaged" has its last
        // slash at 6, so substr(7) gives "ZANVIL0-damaged". A path without a slash is used whole.
        const size_t slash = g_report.keptAside.find_last_of('/');
        const std::string aside =
            slash == std::string::npos ? g_report.keptAside : g_report.keptAside.substr(slash + 1);
        Tell("your saved game " + client->EntryNameForSlot(0) + " is damaged and could not be loaded");
        Tell(g_report.keptAside.empty()
                 ? std::string("it could not be moved and is left where it is")
                 : "it is kept aside, not saved over, as " + aside + " in " + client->save_folder());
        Tell("the game goes on with a new, empty profile");
      } else if (checkForSave_ && result.status == mc::STATUS_OK && client->load().done != 0 &&
                 client->load().result == mc::RESULT_SUCCESS) {
        // Only a check that ended well loaded this boot's save: the load
        // record alone may still hold an earlier request's answer.
        g_report.saveLoaded = !LevelStorage::Get().read_only();
        if (!g_report.saveLoaded)
          Tell("your saved game (" + g_report.entryPath +
               ") was written by another version of the game; it is kept as it is and nothing is saved "
               "this session");
      } else if (checkForSave_) {
        Tell("your saved game (" + g_report.entryPath + ") could not be read (" +
             SaveFailureText(result.status) + "); it is left as it is");
      }
      step_ = 8;
      return false;
    }
    case 8:
      // The step moves on before the hook runs, so a further call of Step would fall to the
      // default case and not announce the check twice.
      step_ = 9;
      if (g_hooks.bootChecked != nullptr) g_hooks.bootChecked();
      return true;
    default:
      return true;
  }
}

// ---- Opening the service ----

bool Task_CreatePMC::Update() {
  // Returning false keeps the task alive, so the opening is tried again each update until there is
  // a client and its service is open.
  Storage::System* system = Storage::System::sInstance;
  if (system == nullptr || system->client() == nullptr) return false;
  return OpenStorageService();
}

bool OpenStorageService() {
  Storage::System* system = Storage::System::sInstance;
  Storage::ClientPMCGameInterface* client = system != nullptr ? system->client() : nullptr;
  if (client == nullptr) return false;
  // An open service is left alone, which makes repeated calls harmless to requests already under
  // way.
  if (client->has_service()) return true;
  const char16_t* title = client->FindText("MCM_MEMCARD_GAME_TITLE");
  const char16_t* type = client->FindText("ENTRYTYPE");
  const char16_t* content = client->FindText("ENTRYCONTENT");
  const StorageSystem::OpenSettings settings{client,
                                             title != nullptr ? title : u"Dev Game Title",
                                             type != nullptr ? type : u"FileType_One",
                                             content != nullptr ? content : u"FileName_One",
                                             Storage::ClientPMCGameInterface::kSaveHeaderLength,
                                             kSaveImageSize,
                                             nullptr,
                                             &MemCardMessages::Text};
  client->Open(settings);
  // Success is read back from the client after Open, so callers learn whether the service is
  // really there and not merely that it was asked for.
  return client->has_service();
}

bool Task_PrepareDevStorage::Start() {
  step_ = 0;
  return true;
}

bool Task_PrepareDevStorage::Update() {
  // Steps 0, 1 and 2 can run in one update when nothing has to be waited for; four passes cover
  // them. Normally the loop stops at step 1 or 2, where the step number stays the same while the
  // created task lives.
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t before = step_;
    if (Step()) return true;
    if (step_ == before) return false;
  }
  return false;
}

bool Task_PrepareDevStorage::Step() {
  switch (step_) {
    case 0: {
      StorageSystem::PlimmcIface* client = StorageClient();
      if (client == nullptr || !client->has_service())
        Presentation::TaskHandler::Create<Task_CreatePMC>("Presentation:TaskHandler::Task_CreatePMC");
      step_ = 1;
      return false;
    }
    case 1:
      // The boot check is made only after the opening task has gone.
      if (Task_CreatePMC::sCurrent != nullptr) return false;
      Presentation::TaskHandler::Create<Task_Bootup>("Presentation:TaskHandler::Task_Bootup", true);
      step_ = 2;
      return false;
    case 2:
      // Task_Bootup registers itself in its constructor, so a check created a moment ago in step 1
      // is already seen as running here.
      if (Task_Bootup::sCurrent != nullptr) return false;
      step_ = 4;
      return true;
    default:
      return true;
  }
}

// ---- Saving ----

bool Task_StorageSave::Start() {
  step_ = 0;
  return true;
}

// A missing client or service is tested on each update, so losing it in the middle of a save also
// ends the task as a counted failure.
bool Task_StorageSave::Update() {
  StorageSystem::PlimmcIface* client = StorageClient();
  if (client == nullptr || !client->has_service()) {
    NoteSaveResult(client, false, mc::STATUS_NO_CARD);
    return true;
  }
  switch (step_) {
    case 0:
      // Looked at only before SaveGame is called; from step 1 on the task waits for the client's
      // answer. An aborted save counts neither as done nor as failed.
      if (abort) return true;
      if (g_report.saveDamaged && g_report.keptAside.empty()) {
        // The damaged save could not be moved aside: a save now would take
        // its place, so none is written this session.
        ++g_report.savesFailed;
        g_report.lastFailure = "the damaged save could not be moved aside and is not saved over";
        Tell("the game was NOT saved: " + g_report.lastFailure + "; move " + client->entry_path() +
             " away and save again");
        return true;
      }
      // A level is saved as built, never in the middle of play.
      if (LevelLoaded() && g_hooks.editMode != nullptr && !g_hooks.editMode()) return false;
      // The level's back plane is compressed a slice per update first.
      if (LevelLoaded() && !LevelStorage::Get().RunSaveTask()) return false;
      client->SetSlot(0);
      client->SaveGame();
      step_ = 1;
      return false;
    case 1:
      Acknowledge(client);
      if (client->save().done == 0) return false;
      // Tested before NoteSaveResult so that a refusal is not counted in savesFailed. Otherwise an
      // autosave would take it for a failure and ask whether to try again.
      if (client->save().result == mc::RESULT_CANCELLED) {
        // The player's own "no" to overwriting the save: nothing failed.
        Tell("the game was not saved: the player kept the save that was on the disk");
        step_ = 2;
        return true;
      }
      NoteSaveResult(client, client->save().result == mc::RESULT_SUCCESS, client->last_status());
      step_ = 2;
      return true;
    default:
      return true;
  }
}

Task_TimedAutosaveTrigger::Task_TimedAutosaveTrigger() : InstanceLink(this), deadline(NowMs() + kPeriodMs) {}

namespace {
bool ChainsTutorialDone() { return g_hooks.tutorialFlags != nullptr && (g_hooks.tutorialFlags() & 1u) != 0; }
}  // namespace

bool Task_TimedAutosaveTrigger::Update() {
  const int32_t now = NowMs();
  // The deadline itself still waits: a trigger made at 5000 ms has its deadline at 125000 and goes
  // on from 125001.
  if (now - deadline <= 0) return false;
  // The deadline is not moved here, so a trigger that comes due during play acts on the first
  // update back in edit mode.
  if (g_hooks.editMode == nullptr || !g_hooks.editMode()) return false;
  const bool onlineHolds = g_hooks.onlineHoldsStorage != nullptr && g_hooks.onlineHoldsStorage();
  const int32_t mode = g_hooks.gameMode != nullptr ? g_hooks.gameMode() : 0;
  if (!onlineHolds && (mode == 0 || mode == 6) && SaveNeeded() && ChainsTutorialDone()) {
    Presentation::TaskHandler::Create<Task_Autosave>("Presentation:TaskHandler::Task_Autosave");
    // Ending here leaves the autosave without a trigger beside it; Task_Autosave::End makes the
    // next one.
    return true;
  }
  // When any condition fails, a whole new period is waited instead of testing again on each
  // update.
  deadline = now + kPeriodMs;
  return false;
}

// The deadline is pushed back even when nothing gets saved. Only when an autosave is created is
// the trigger marked finished, so that the autosave's End can bring its successor.
void AutosaveNow(Task_TimedAutosaveTrigger* trigger) {
  if (trigger != nullptr) trigger->deadline = NowMs() + Task_TimedAutosaveTrigger::kPeriodMs;
  if (!SaveNeeded() || !ChainsTutorialDone()) return;
  Presentation::TaskHandler::Create<Task_Autosave>("Presentation:TaskHandler::Task_Autosave");
  if (trigger != nullptr) trigger->finished = true;
}

bool Task_Autosave::Start() {
  step_ = 0;
  switchedOffByMe_ = false;
  restart = false;
  giveUp = false;
  answer_ = -1;
  return true;
}

void Task_Autosave::End() {
  // A new two-minute trigger follows every autosave.
  CreateStorageTask(3);
  // The question goes with the task: its answer has nobody to reach.
  if (dialogShown_) ReleaseScreen(&DialogScreenSlot().screen);
  dialogShown_ = false;
}

void Task_Autosave::OnAnswer(void* task, int32_t answer) {
  auto* self = static_cast<Task_Autosave*>(task);
  // Cleared because the question is settled; End would otherwise release a dialog screen that is
  // no longer this task's.
  self->dialogShown_ = false;
  // Whatever the button's place, only the "yes" key tries again.
  self->answer_ = DialogAnsweredYes(answer) ? 0 : 1;
}

void Task_Autosave::Ask(const char* body) {
  // Forgets the previous answer before showing the dialog. A leftover 0 or 1 would settle the new
  // question at the next update.
  answer_ = -1;
  dialogShown_ = true;
  DialogOptions options;
  DialogOptions::Default(&options);
  ShowDialog({&OnAnswer, this}, {"", body, "$GUI_YES", "$GUI_NO"}, options);
}

void Task_Autosave::StartSave() {
  // Step 3 compares against this count: with 2 failures before and 3 after, this save failed. An
  // aborted or refused save leaves it at 2, and no retry is offered.
  failedBefore_ = g_report.savesFailed;
  Presentation::TaskHandler::Create<Task_StorageSave>("Presentation:TaskHandler::Task_StorageSave");
}

void Task_Autosave::KeepMonitorOff(StorageSystem::PlimmcIface* client) {
  if (!client->awaiting_answer() || monitorOff) return;
  switchedOffByMe_ = true;
  client->MonitorOff();
  monitorOff = true;
}

// Runs one step per update. Step 0 waits for the game state, 1 and 2 ask about a removed card, 3
// waits for the save, 5 and 6 check the device again after a "yes", 8 awaits the retry answer and
// 9 ends the task.
bool Task_Autosave::Update() {
  StorageSystem::PlimmcIface* client = StorageClient();
  if (client == nullptr) return true;
  switch (step_) {
    case 0:
      if (giveUp) {
        step_ = 9;
        return false;
      }
      if (g_hooks.gameFlowState == nullptr || g_hooks.gameFlowState() != requiredState_) return false;
      switchedOffByMe_ = false;
      if (client->card_removed() != 0) {
        // Cleared as soon as it is seen, so one removal raises one question.
        client->ClearCardRemoved();
        if (!monitorOff) {
          switchedOffByMe_ = true;
          client->MonitorOff();
          monitorOff = true;
        }
        Tell("the save folder went away; the player is asked whether to go on without autosave");
        step_ = 1;
      } else if (client->autosave_on() != 0) {
        StartSave();
        step_ = 3;
      } else {
        step_ = 9;
      }
      return false;
    case 1:
      Ask("$GUI_MEMORYCARD_REMOVED_DISABLE_AUTOSAVE");
      step_ = 2;
      return false;
    case 2:
    case 8:
      if (giveUp) {
        step_ = 9;
        return false;
      }
      if (answer_ < 0) return false;
      // A "yes" (0) goes to the device check in step 5, a "no" (1) to the end in step 9.
      step_ = answer_ == 0 ? 5 : 9;
      if (step_ == 9) Tell("the player chose not to try the save again");
      return false;
    case 3:
      if (Task_StorageSave::sCurrent != nullptr) {
        // The save task is asked to stop and is then waited for; a second one is not started while
        // it exists. With restart the next save begins below, with giveUp the task goes on to its
        // end.
        if (restart || giveUp) Task_StorageSave::sCurrent->abort = true;
        return false;
      }
      // Comes before the failure test, so a failure of the save being replaced is not put to the
      // player. StartSave takes a new failure count, and giveUp wins when both flags are set.
      if (restart && !giveUp) {
        // Save-now asked for a fresh save of what is live now.
        restart = false;
        StartSave();
        return false;
      }
      if (!giveUp && g_report.savesFailed > failedBefore_) {
        Tell("the autosave failed; the player is asked whether to try again");
        Ask("$TRC_CARD_REMOVED_RETRY");
        step_ = 8;
        return false;
      }
      step_ = 9;
      return false;
    case 5:
      if (client->autosave_on() != 0) {
        client->MonitorOn();
      } else {
        client->MonitorOff();
      }
      client->ClearAwaitingAnswer();
      client->SaveCheck();
      step_ = 6;
      return false;
    case 6: {
      KeepMonitorOff(client);
      const StorageSystem::RequestState& check = client->GetSaveCheckResult();
      if (check.done == 0) return false;
      if (check.result == 0) {
        // The device answers: the save runs again, as the first one did.
        StartSave();
        step_ = 3;
      } else if (check.result == 1 || check.result == 2) {
        Ask("$TRC_CARD_REMOVED_RETRY");
        step_ = 8;
      }
      return false;
    }
    case 9:
    default:
      step_ = 10;
      if (switchedOffByMe_) monitorOff = false;
      return true;
  }
}

// The live profile goes into the save image before any save is started, so whichever course is
// chosen below writes current values. For example, save-now beside a trigger with the tutorial not
// done gives handOver false, and with no autosave running the own save is used (stage 2).
void ForcedSave::Start(Kind kind, OwnSave own) {
  kind_ = kind;
  own_ = own;
  LevelStorage& storage = LevelStorage::Get();
  storage.StoreProfile();
  storage.SetForcedSave(true);
  const bool handOver = kind == Kind::kProfileSave || (SaveNeeded() && ChainsTutorialDone());
  if (Task_TimedAutosaveTrigger::sCurrent != nullptr && handOver) {
    AutosaveNow(Task_TimedAutosaveTrigger::sCurrent);
    stage = 1;
  } else if (Task_Autosave::sCurrent != nullptr) {
    (kind == Kind::kProfileSave ? Task_Autosave::sCurrent->giveUp : Task_Autosave::sCurrent->restart) = true;
    stage = 0;
  } else {
    // When start reports false, running is dropped, so stage 2 does not wait and calls finish at
    // the next update.
    if (own_.start != nullptr && !own_.start()) own_.running = nullptr;
    stage = 2;
  }
}

bool ForcedSave::Update() {
  switch (stage) {
    case 0:
      if (Task_Autosave::sCurrent != nullptr) return false;
      LevelStorage::Get().SetForcedSave(true);
      if (Task_TimedAutosaveTrigger::sCurrent == nullptr) {
        // The restarted autosave has saved; one that gave up leaves the
        // save to the trigger its end brings.
        return kind_ == Kind::kSaveNow;
      }
      // After a restarted autosave has saved, AutosaveNow creates another only if progress is
      // still marked; if not, stage 1 ends at the next update.
      AutosaveNow(Task_TimedAutosaveTrigger::sCurrent);
      stage = 1;
      return false;
    case 1:
      // If AutosaveNow created nothing, there is no autosave to wait for and the forced save ends
      // here at once.
      return Task_Autosave::sCurrent == nullptr;
    default:
      if (own_.running != nullptr && own_.running()) return false;
      // Runs once, since returning true right after it ends the forced save.
      if (own_.finish != nullptr) own_.finish();
      return true;
  }
}

bool Task_SaveNow::Start() {
  ForcedSave::OwnSave own;
  // The lambdas capture nothing because OwnSave holds plain function pointers, to which only
  // captureless lambdas convert.
  own.start = [] {
    return Presentation::TaskHandler::Create<Task_StorageSave>("Presentation:TaskHandler::Task_StorageSave") !=
           nullptr;
  };
  own.running = [] { return Task_StorageSave::sCurrent != nullptr; };
  save_.Start(ForcedSave::Kind::kSaveNow, own);
  return true;
}

bool Task_SaveNow::Update() { return save_.Update(); }

bool Task_SaveAndWait::Start() {
  Presentation::TaskHandler::Create<Task_SaveNow>("Presentation:TaskHandler::Task_SaveNow");
  return true;
}

// Ends at once when no save-now task could be created, as sCurrent is then null.
bool Task_SaveAndWait::Update() { return Task_SaveNow::sCurrent == nullptr; }

bool CreateStorageTask(int32_t kind) {
  if (kind != 3) return false;
  // Keeps one trigger, and so one deadline, at a time. Task_Autosave::End can therefore ask for a
  // new trigger without checking for an existing one.
  if (Task_TimedAutosaveTrigger::sCurrent != nullptr) return false;
  return Presentation::TaskHandler::Create<Task_TimedAutosaveTrigger>(
             "Presentation:TaskHandler::Task_TimedAutosaveTrigger") != nullptr;
}
