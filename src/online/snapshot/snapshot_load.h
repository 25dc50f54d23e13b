// Loading a snapshot back into the game: a stored one (a user slot of the
// save image) or the one just downloaded (the content store's download
// buffer). The snapshot's profile decides the Game's content mode and names
// its level; that level is loaded through the level-select hub, and once it
// is in, the snapshot is applied to it: the creation's objects, a
// solution's puzzle started first, a puzzle's objects handed to its kit.
//
// The callers (the gallery's play, the challenges flow, the hub) set the
// record's loaded slot first and queue the profile save with the load as its
// completion (`PlaySnapshot`), so the progress is in the image before the
// level goes.
//
// Refusals: a slot out of range or not in use, a download that is missing
// or whose profile cannot be read, and a level that is not in the level
// table are refused before anything changes: the level in play stays as it
// is and `loadError` says why. A snapshot whose records the level storage
// refuses once its level is in leaves that level without the snapshot and
// says so. A solution whose puzzle is not in the level's layout loads the
// level and stops there.
//
// What the load reaches of the running game goes through the hooks the game
// installs; without `requestLevel` nothing can be loaded and every load is
// refused. Main thread only.
#ifndef ZANVIL_ONLINE_SNAPSHOT_SNAPSHOT_LOAD_H_
#define ZANVIL_ONLINE_SNAPSHOT_SNAPSHOT_LOAD_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "online/snapshot/snapshot_save.h"

struct SnapshotLoadHooks {
  // Asks the level-select hub to load the level (its pending load replaced);
  // false when it is refused.
  bool (*requestLevel)(const char* levelName) = nullptr;
  // `loaded` runs once, after the next level's layout is in.
  void (*setLevelLoaded)(FeDelegate loaded) = nullptr;
  // The Game's content mode for the level to come.
  void (*setContentMode)(int32_t mode) = nullptr;
  // Starts the puzzle of the current layout whose name hash this is; false
  // (nothing started) when the layout has none.
  bool (*startPuzzle)(uint32_t puzzleNameHash) = nullptr;
  // A player puzzle about to be applied: the Game's puzzle-edit state is
  // reset before, and the kit becomes the edited puzzle after.
  void (*resetPuzzleEdit)() = nullptr;
  void (*kitToEditedPuzzle)() = nullptr;
  bool (*hudShown)() = nullptr;
  void (*showHud)() = nullptr;
  // The accepted download: its bytes and size (null when there is none).
  const uint8_t* (*download)(uint32_t* size) = nullptr;
};
void SetSnapshotLoadHooks(const SnapshotLoadHooks& hooks);

// Loads the snapshot named by the record's loaded slot (-1: the download).
// False when it is refused at once (the reason in `loadError`); true when its
// level was asked for, the snapshot applied once that level is in.
bool LoadSnapshot(CurrentSnapshot* record);
// LoadSnapshot as a completion delegate's function (context: the record).
void LoadSnapshotDelegate(void* record);

// A snapshot chosen to be played (-1 the download, else a user slot): the
// loaded slot and the played slot copy become `slot`, and the profile save
// runs with LoadSnapshot as its completion (at once without a task handler).
void PlaySnapshot(CurrentSnapshot* record, int32_t slot);

#endif  // ZANVIL_ONLINE_SNAPSHOT_SNAPSHOT_LOAD_H_
