#include "boot/startup/storage_link.h"

#include <string>
#include <vector>

#include "boot/game/keep_link.h"
#include "boot/game/tutorial_link.h"
#include "framework/input/controller/controller_update.h"
#include "framework/storage/plimmc_iface.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/presentation/presentation.h"
#include "frontend/presentation/presentation_commands.h"
#include "frontend/storage/boot_screens.h"
#include "frontend/storage/storage_message.h"
#include "frontend/storage/storage_tasks.h"
#include "gameplay/game/game.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/storage/storage_system.h"
#include "gameplay/unlock/unlock_manager.h"
#include "online/module/online_core.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace {

bool g_started = false;
bool g_checkFailed = false;
int32_t g_bootSparks = -1;

std::string Utf8(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != u'\0'; ++text) {
    const uint32_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void PlayerMessage(const char* text) {
  Plim::PrintWhole(Plim::kPrintChAlert, "zanvil: storage message: %s\n", text);
}

// The save store's own messages (save complete, load failed, overwrite the
// save?): the player reads them, and answers a question, in the storage
// message dialog; the run's log keeps them too.
void StoreMessage(Storage::System* system, bool hasMessage) {
  ShowStorageMessage(system, hasMessage);
  if (!hasMessage || system == nullptr || system->client() == nullptr) return;
  const std::string text = Utf8(system->client()->message_text());
  // "PMC" is the table's stand-in for a message the string tables lack: it
  // tells a player nothing, and the storage tasks say what happened anyway.
  Plim::PrintWhole(text == "PMC" ? Plim::kPrintChDebug : Plim::kPrintChAlert, "zanvil: storage message: %s\n",
                   text.c_str());
}

int32_t FlowState() {
  GameFlowStateController* flow = GameFlowStateController::sInstance;
  return flow != nullptr ? flow->CurrentStateId() : -1;
}
bool EditMode() { return Game::Instance().IsEditMode(); }
int32_t GameMode() { return Game::Instance().GameMode(); }
// The tutorials' own word: the profile's copy is only brought up to date
// when it is saved, so a tutorial finished since would not count.
uint32_t TutorialFlags() { return TutorialLinkFlags(); }

// The items of unlocking data (records of a key and its items, each record
// ending in 0, the list ending in an empty record).
int32_t CountUnlockItems(const uint32_t* words) {
  int32_t items = 0;
  if (words[0] != kUnlockingMarker) return 0;
  for (size_t at = 1; at < UnlockManager::kUnlockingDataWords && words[at] != 0; ++at) {
    for (++at; at < UnlockManager::kUnlockingDataWords && words[at] != 0; ++at) ++items;
  }
  return items;
}

// A loaded save's unlocks count from the boot on, before any level starts.
void BootChecked() {
  const StorageReport& report = GetStorageReport();
  LevelStorage& storage = LevelStorage::Get();
  if (report.saveLoaded && storage.initialised()) {
    // The unlock manager takes the records in once its memory is there (the
    // level link does that); the save's sparks are counted here.
    g_bootSparks = CountUnlockItems(storage.profile().UnlockingData);
  }
}

void AdvanceGameRandom() {
  if (RandomNumberManager::sInstance != nullptr) RandomNumberManager::sInstance->Next();
}

// The pad that pressed start at the title is the player's from then on.
void SetPrimaryController(int32_t pad) {
  int32_t old = 0;
  if (GetPrimaryPad(&old) && old == pad) return;
  SetPrimaryPad(pad);
  OnlineCore::SetControllerIndex(pad);
}

}  // namespace

void InstallStorageLink() {
  ResetStorageReport();
  g_started = false;
  g_checkFailed = false;
  g_bootSparks = -1;
  StorageTaskHooks hooks;
  hooks.message = &PlayerMessage;
  hooks.gameFlowState = &FlowState;
  hooks.editMode = &EditMode;
  hooks.gameMode = &GameMode;
  hooks.tutorialFlags = &TutorialFlags;
  hooks.bootChecked = &BootChecked;
  hooks.onlineHoldsStorage = &OnlineFlowHoldsStorage;
  SetStorageTaskHooks(hooks);
  Storage::System::SetMessageDialog(&StoreMessage);
  BootScreenHooks screens;
  screens.advanceRandom = &AdvanceGameRandom;
  screens.setPrimaryController = &SetPrimaryController;
  SetBootScreenHooks(screens);
}

void RemoveStorageLink() {
  SetBootScreenHooks({});
  ShowStorageMessage(nullptr, false);
  Storage::System::SetMessageDialog(nullptr);
  SetStorageTaskHooks({});
}

void StartStorageBootCheck() {
  g_started = true;
  NoteBootStorageStep();
  // A check that cannot start now stays requested: the first level's start
  // asks again.
  if (!StartStoragePreparation()) {
    g_checkFailed = true;
    return;
  }
  // Autosave is switched on once the check is over, as by any caller.
  PresentationEventHandler::Trigger("Storage.EnableAutosaveMode");
}

bool StorageBootCheckDone() { return !g_started || g_checkFailed || !StoragePreparationRunning(); }

bool CreateStorageTaskFromCommand(int32_t kind) { return CreateStorageTask(kind); }

void PrintStorageSummary() {
  const StorageReport& r = GetStorageReport();
  if (r.bootChecked) {
    std::string found;
    if (r.saveDamaged) {
      const size_t slash = r.keptAside.find_last_of('/');
      found = "the save was damaged, kept aside as " +
              (r.keptAside.empty() ? std::string("(left in place)") : r.keptAside.substr(slash + 1)) +
              "; the game went on with an empty profile";
    } else if (r.saveLoaded) {
      found =
          "continued from the save " + r.entryPath + " (" + std::to_string(g_bootSparks) + " sparks kept)";
    } else if (r.saveFound) {
      found = "a save was there but was not taken in";
    } else {
      found = "no save yet; a new profile";
    }
    Plim::PrintWhole(Plim::kPrintChStd, "zanvil: summary: storage: boot check done: %s\n", found.c_str());
  } else if (g_started) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: storage: the boot check did not finish\n");
  }
  if (r.savesDone > 0 || r.savesFailed > 0) {
    Plim::PrintWhole(Plim::kPrintChStd, "zanvil: summary: storage: %d save%s written, %d failed%s%s\n",
                     r.savesDone, r.savesDone == 1 ? "" : "s", r.savesFailed, r.savesFailed > 0 ? ": " : "",
                     r.savesFailed > 0 ? r.lastFailure.c_str() : "");
  }
  const int32_t solved = GetKeepReport().puzzlesSolved;
  const std::string puzzles =
      solved < 0
          ? std::string()
          : ", " + std::to_string(solved) + (solved == 1 ? " puzzle" : " puzzles") + " of the level solved";
  // The unlock records as the profile would save them now.
  std::vector<uint32_t> unlocking(UnlockManager::kUnlockingDataWords, 0);
  const int32_t items = UnlockManager::Get().SaveToProfile(unlocking.data(), unlocking.size())
                            ? CountUnlockItems(unlocking.data())
                            : -1;
  const std::string unlocks =
      items < 0 ? std::string()
                : "; unlock records hold " + std::to_string(items) + (items == 1 ? " item" : " items");
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: profile: %d sparks%s%s\n",
                     UnlockManager::Get().GetTotalSparks(), puzzles.c_str(), unlocks.c_str());
}
