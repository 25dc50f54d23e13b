/*
 * Loads a snapshot in two halves separated by a level load. LoadSnapshot checks the stored or
 * downloaded profile, finds its level in the table, leaves the profile in g_pending and asks for
 * the level. When the level is in, LevelIn takes the profile from there, starts or resets puzzles
 * by content type and has Apply bring in the content. The outcome is left in the CurrentSnapshot
 * record, which therefore has to stay alive, with its loadedSlot unchanged, between the halves.
 */
#include "online/snapshot/snapshot_load.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gameplay/levels/level_puzzles.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/levelstore/level_storage.h"
#include "services/core/print.h"

namespace {

SnapshotLoadHooks g_hooks;
// The profile of the snapshot whose level is on its way (for a download,
// the only copy outside the container).
datamodel::SnapshotProfile g_pending{};

// Returns false in every case so that callers can refuse in one return statement. It writes the
// state and the reason and leaves the record's other fields alone.
bool Refuse(CurrentSnapshot* record, const std::string& why) {
  record->loadState = SnapshotLoadState::kRefused;
  record->loadError = why;
  Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: snapshot not loaded: %s\n", why.c_str());
  return false;
}

// The profile sits at the head of its slot: slot 3 starts 3 * kSlotSize bytes after
// kUserSlotsOffset. The result points into the live save image, so LoadSnapshot copies it before
// going on.
const datamodel::SnapshotProfile* SlotProfile(int32_t slot) {
  LevelStorage& storage = LevelStorage::Get();
  if (storage.image() == nullptr || slot < 0 || slot >= kUserSlotCount) return nullptr;
  return reinterpret_cast<const datamodel::SnapshotProfile*>(storage.image() + kUserSlotsOffset +
                                                             static_cast<size_t>(slot) * kSlotSize);
}

const uint8_t* Download(uint32_t* size) {
  *size = 0;
  const uint8_t* data = g_hooks.download != nullptr ? g_hooks.download(size) : nullptr;
  // Only a download of exactly kContainerSize counts. On a wrong size *size keeps what the hook
  // wrote, so callers must test the pointer.
  return data != nullptr && *size == kContainerSize ? data : nullptr;
}

// The stored snapshot applied to the level now in; `puzzle` keeps only the
// key objects and hands the others to the kit. False with the storage's reason.
bool Apply(const CurrentSnapshot& record, bool puzzle, std::string* why) {
  LevelStorage& storage = LevelStorage::Get();
  if (record.loadedSlot >= 0) {
    if (storage.LoadSaveImage(record.loadedSlot, puzzle ? 1 : 0)) return true;
    *why = storage.last_error();
    return false;
  }
  uint32_t size = 0;
  // Fetched a second time because only the profile was kept while the level loaded; the bytes may
  // have gone since.
  const uint8_t* data = Download(&size);
  if (data == nullptr || storage.temp_buffer() == nullptr) {
    *why = "the download was gone when its level came in";
    return false;
  }
  // UnpackContent is given a size but no pointer, so the bytes must be in the temp buffer before
  // the call.
  std::memcpy(storage.temp_buffer(), data, size);
  if (storage.UnpackContent(size, puzzle) == UnpackResult::kOk) return true;
  *why = storage.last_error();
  return false;
}

void LevelIn(void* context) {
  auto* record = static_cast<CurrentSnapshot*>(context);
  const datamodel::SnapshotProfile& profile = g_pending;
  record->loadedProfile = profile;
  // Slot 2 with content type 0 gives 2; a download, or a stored solution or puzzle, gives 99.
  record->userSlot = record->loadedSlot < 0 || profile.ContentType != 0 ? 99 : record->loadedSlot;
  const uint32_t puzzleHash = static_cast<uint32_t>(profile.PuzzleNameHash);
  // False for a zero hash, without asking the hook, as well as for a missing hook or a puzzle the
  // layout lacks.
  const auto start = [puzzleHash]() {
    return puzzleHash != 0 && g_hooks.startPuzzle != nullptr && g_hooks.startPuzzle(puzzleHash);
  };
  std::string why;
  bool applied = false;
  switch (profile.ContentType) {
    case 1:
      // A solution means nothing without its puzzle: the level stays bare.
      if (!start()) {
        why = "the solution's puzzle is not in the level's layout";
        break;
      }
      applied = Apply(*record, false, &why);
      break;
    case 2:
      if (g_hooks.resetPuzzleEdit != nullptr) g_hooks.resetPuzzleEdit();
      applied = Apply(*record, true, &why);
      // The kit is handed over only if the content went in; after a failure the edit state stays
      // as the reset left it.
      if (applied && g_hooks.kitToEditedPuzzle != nullptr) g_hooks.kitToEditedPuzzle();
      break;
    default:
      // The result is dropped on purpose: other content is applied whether or not a puzzle could
      // be started.
      start();
      applied = Apply(*record, false, &why);
      break;
  }
  record->loadState = applied ? SnapshotLoadState::kApplied : SnapshotLoadState::kLevelOnly;
  record->loadError = applied ? "" : why;
  if (!applied) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the snapshot's level %s is in without it: %s\n",
                       record->loadedLevel.c_str(), why.c_str());
  }
  // Without hudShown the HUD counts as hidden here and showHud is still called, unlike in the
  // reporting flow.
  if (g_hooks.hudShown == nullptr || !g_hooks.hudShown()) {
    if (g_hooks.showHud != nullptr) g_hooks.showHud();
  }
}

}  // namespace

void SetSnapshotLoadHooks(const SnapshotLoadHooks& hooks) { g_hooks = hooks; }

bool LoadSnapshot(CurrentSnapshot* record) {
  record->loadError.clear();
  record->loadedLevel.clear();
  datamodel::SnapshotProfile profile{};
  const int32_t slot = record->loadedSlot;
  // Only -1 means the download. Other negative slots go to SlotProfile and are refused, so Apply
  // can take any negative slot for the download.
  if (slot == -1) {
    uint32_t size = 0;
    const uint8_t* data = Download(&size);
    if (data == nullptr) return Refuse(record, "there is no downloaded snapshot to load");
    if (!LevelStorage::Get().UnpackSnapshotProfile(data, size, &profile))
      return Refuse(record, "the downloaded snapshot's profile cannot be read");
    // Cleared whatever the download carried, and before the profile is copied to g_pending or
    // passed to SnapshotContentMode.
    profile.LocalSnapshot = 0;
  } else {
    const datamodel::SnapshotProfile* stored = SlotProfile(slot);
    if (stored == nullptr) return Refuse(record, "there is no user slot " + std::to_string(slot));
    // A slot naming neither a level nor a puzzle is free, whatever else it holds.
    if (stored->LevelNameHash == 0 && stored->PuzzleNameHash == 0)
      return Refuse(record, "user slot " + std::to_string(slot) + " holds no snapshot");
    std::memcpy(&profile, stored, sizeof(profile));
  }
  // Row 0 of the table is no level.
  const int32_t row = LevelIndexFromHash(static_cast<uint32_t>(profile.LevelNameHash));
  // The upper bound protects the table lookup below. A slot that names a puzzle but no level
  // passes the free-slot test and still has to find a row here.
  if (row <= 0 || row >= kLevelTableSize) {
    // The message takes 67 characters with its eight hex digits, so it fits with its terminator.
    char text[96];
    std::snprintf(text, sizeof(text), "the snapshot's level (name hash %08X) is not in the level table",
                  static_cast<uint32_t>(profile.LevelNameHash));
    return Refuse(record, text);
  }
  if (g_hooks.requestLevel == nullptr) return Refuse(record, "no level can be loaded here");
  const char* level = LevelTable()[row].name;
  // Must be filled before the level is asked for, since LevelIn reads the profile from here and
  // not from the record.
  g_pending = profile;
  record->loadedLevel = level;
  if (g_hooks.setLevelLoaded != nullptr) g_hooks.setLevelLoaded(FeDelegate{&LevelIn, record});
  if (!g_hooks.requestLevel(level)) {
    // Without this the next level to load, whoever asked for it, would run LevelIn and apply the
    // refused snapshot.
    if (g_hooks.setLevelLoaded != nullptr) g_hooks.setLevelLoaded(FeDelegate{});
    return Refuse(record, std::string("the level ") + level + " could not be asked for");
  }
  // Set only once the level is sure to come, so a refusal changes nothing.
  if (g_hooks.setContentMode != nullptr) g_hooks.setContentMode(SnapshotContentMode(profile));
  record->loadState = SnapshotLoadState::kWaitingForLevel;
  return true;
}

// The result is dropped; a refusal shows in the record's loadState and loadError.
void LoadSnapshotDelegate(void* record) { LoadSnapshot(static_cast<CurrentSnapshot*>(record)); }

void PlaySnapshot(CurrentSnapshot* record, int32_t slot) {
  record->loadedSlot = slot;
  record->playedSlotCopy = slot;
  record->loadState = SnapshotLoadState::kNone;
  record->loadError.clear();
  const FeDelegate load{&LoadSnapshotDelegate, record};
  Task_SaveProfile* save = CreateSaveProfileTask();
  if (save == nullptr) {
    // With no task to wait for, the load runs before PlaySnapshot returns, so the caller may find
    // the record already refused or waiting.
    load();
    return;
  }
  save->completion = load;
}
