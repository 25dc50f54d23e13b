// The front end's storage tasks: the presentation tasks that drive the
// memory-card client of the storage system (open its service, check the
// save device at boot and load the save, autosave every two minutes while
// the player edits, save at once, save and wait) one step per update, and
// tell the player what the save device answered.
//
// The memory-card client works in the background and is observed only
// through its status records; every task polls them once per update. A save
// found damaged at boot is moved aside beside the save (never written over)
// and the game goes on with an empty profile; a save that fails names its
// cause (a full disk, a save folder that cannot be written, another error)
// in a storage message. The player hears every storage message through the
// message function of the hooks (the program prints it on the alert channel).
//
// Main thread only. Without a storage system or client the tasks wait (boot)
// or end having saved nothing, and say so; they never report a save that
// did not happen. Times are TimeManager milliseconds.
#ifndef ZANVIL_FRONTEND_STORAGE_STORAGE_TASKS_H_
#define ZANVIL_FRONTEND_STORAGE_STORAGE_TASKS_H_

#include <cstdint>
#include <string>

#include "frontend/tasks/task_handler.h"

namespace StorageSystem {
class PlimmcIface;
}

// What the storage tasks reach of the rest of the game. Null members answer
// "no" (or 0).
struct StorageTaskHooks {
  // A storage message the player must see.
  void (*message)(const char* text) = nullptr;
  // The game-flow state (3: GameRunning).
  int32_t (*gameFlowState)() = nullptr;
  bool (*editMode)() = nullptr;
  // The Game module's game mode (0 or 6 may autosave).
  int32_t (*gameMode)() = nullptr;
  // An online flow holds the storage (no autosave then).
  bool (*onlineHoldsStorage)() = nullptr;
  // Bit i: tutorial i completed (bit 0: the Chains tutorial).
  uint32_t (*tutorialFlags)() = nullptr;
  // Called once a boot check has ended, with what it found.
  void (*bootChecked)() = nullptr;
};
void SetStorageTaskHooks(const StorageTaskHooks& hooks);

// The memory-card client of the storage system; null before it exists.
StorageSystem::PlimmcIface* StorageClient();
// Opens the client's service with the game's entry texts (string keys
// "MCM_MEMCARD_GAME_TITLE", "ENTRYTYPE", "ENTRYCONTENT", or their defaults);
// true when it is open.
bool OpenStorageService();

// The device-storage preparation (open the service, check the save device,
// load the save): the one place that makes a `Task_PrepareDevStorage`.
// False when the task could not be made; the player is told, and the
// preparation stays requested.
bool StartStoragePreparation();
// A preparation or a boot-up check is under way.
bool StoragePreparationRunning();
// The boot flow's storage record. The request stands from the start of the
// run until a preparation has started, so a level that starts before any
// check of the save device (or after one that could not start) prepares
// it first; taking the request clears it. The storage flag is raised when
// the level start finds the boot chain never reached its storage step
// (its fonts and autosave icon are then the level start's to do).
bool TakeStoragePreparationRequest();
void NoteBootStorageStep();
bool BootStorageStepLeftOut();

// Bit 0 of the save-needed word: the player made progress since the last save.
void MarkSaveNeeded();
bool SaveNeeded();

// What the boot check and the saves found, for the run's report.
struct StorageReport {
  bool bootChecked = false;
  bool saveFound = false;   // an entry was there
  bool saveLoaded = false;  // and its profile and levels were taken in
  bool saveDamaged = false;
  std::string keptAside;  // where a damaged save now is
  int32_t savesDone = 0;
  int32_t savesFailed = 0;
  int32_t lastFailureStatus = 0;
  std::string lastFailure;
  std::string entryPath;
};
const StorageReport& GetStorageReport();
void ResetStorageReport();

// The player's words for a failed save of this card status.
std::string SaveFailureText(int32_t status);
// A save's end as the tasks see it: counts it and, when it failed, tells
// the player why (and that the save on the disk is as it was).
void NoteSaveResult(StorageSystem::PlimmcIface* client, bool succeeded, int32_t status);

// The boot-up check of the save device (one step per update).
class Task_Bootup : public Presentation::Task {
 public:
  explicit Task_Bootup(bool checkForSave);
  ~Task_Bootup() override;
  bool Start() override;
  bool Update() override;
  static Task_Bootup* sCurrent;

 private:
  // One step; true when the check has finished.
  bool Step();
  int32_t step_ = 0;
  bool checkForSave_;
};

// Opens the storage client's service once the texts are in.
class Task_CreatePMC : public Presentation::Task, public Presentation::InstanceLink<Task_CreatePMC> {
 public:
  Task_CreatePMC() : InstanceLink(this) {}
  bool Update() override;
};

// Boot: open the service, then check the device and load the save.
class Task_PrepareDevStorage : public Presentation::Task,
                               public Presentation::InstanceLink<Task_PrepareDevStorage> {
 public:
  Task_PrepareDevStorage() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;

 private:
  bool Step();
  int32_t step_ = 0;
};

// Runs the level's save preparation (the back-plane compression) and then
// the save itself; abort abandons it.
class Task_StorageSave : public Presentation::Task, public Presentation::InstanceLink<Task_StorageSave> {
 public:
  Task_StorageSave() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;
  bool abort = false;

 private:
  int32_t step_ = 0;
};

class Task_Autosave;

// Every two minutes of edit mode: an autosave when progress waits to be saved.
class Task_TimedAutosaveTrigger : public Presentation::Task,
                                  public Presentation::InstanceLink<Task_TimedAutosaveTrigger> {
 public:
  static constexpr int32_t kPeriodMs = 120000;
  Task_TimedAutosaveTrigger();
  bool Update() override;
  int32_t deadline;
};

class Task_Autosave : public Presentation::Task, public Presentation::InstanceLink<Task_Autosave> {
 public:
  Task_Autosave() : InstanceLink(this) {}
  bool Start() override;
  void End() override;
  bool Update() override;
  bool monitorOff = true;
  bool restart = false;
  // A snapshot save needs the storage: end without saving (a save under
  // way is abandoned).
  bool giveUp = false;

 private:
  static void OnAnswer(void* task, int32_t answer);
  // The retry question: the player's "yes" tries the save again.
  void Ask(const char* body);
  void StartSave();
  void KeepMonitorOff(StorageSystem::PlimmcIface* client);

  int32_t step_ = 0;
  bool switchedOffByMe_ = false;
  int32_t requiredState_ = 3;
  int32_t answer_ = -1;  // 0 try again, 1 no; -1 none yet
  bool dialogShown_ = false;
  int32_t failedBefore_ = 0;
};

// The forced save, the one course of "save at once" for the save-now task
// and the snapshot flows' profile save: the live profile goes into the save
// image and the back plane is encoded whole per pass; then the timed
// trigger's autosave is fired (stage 1, ends when that autosave has), or a
// running autosave is restarted or told to give up (stage 0, waiting for it
// before firing the trigger), or, with neither about, the caller's own save
// runs (stage 2, ends when it has and its finish has run).
class ForcedSave {
 public:
  struct OwnSave {
    bool (*start)() = nullptr;    // false: nothing to wait for
    bool (*running)() = nullptr;  // true while the own save runs
    void (*finish)() = nullptr;   // after it, may be null
  };
  // Save-now restarts a running autosave and hands the save to the timed
  // trigger only when its autosave would save now (so a save asked for is
  // never skipped); the profile save makes a running autosave give up and
  // fires the trigger whatever.
  enum class Kind { kSaveNow, kProfileSave };
  void Start(Kind kind, OwnSave own);
  bool Update();
  int32_t stage = 0;

 private:
  Kind kind_ = Kind::kSaveNow;
  OwnSave own_;
};

// Saves at once, written to the save device (the forced save, its own save
// being the storage save task).
class Task_SaveNow : public Presentation::Task, public Presentation::InstanceLink<Task_SaveNow> {
 public:
  Task_SaveNow() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;

 private:
  ForcedSave save_;
};

// Creates a save-now and ends when it has.
class Task_SaveAndWait : public Presentation::Task, public Presentation::InstanceLink<Task_SaveAndWait> {
 public:
  Task_SaveAndWait() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;
};

// Saves at once when progress waits and the first tutorial is done.
void AutosaveNow(Task_TimedAutosaveTrigger* trigger);
// The presentation commands' storage tasks built here: 3 makes the timed
// trigger (not while one exists). The autosave-mode switches (kinds 0 to 2)
// are the cursor's tasks; they and other kinds answer false here.
bool CreateStorageTask(int32_t kind);

#endif  // ZANVIL_FRONTEND_STORAGE_STORAGE_TASKS_H_
