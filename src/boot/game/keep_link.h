// Level storage and the cameras as the game program runs them.
//
// At construction level storage starts (its save image, the game's host:
// the level and puzzle in play, the game mode) and the camera manager is
// made, with the editing camera framing the level's camera box. When the
// level ends, the level as built (play stopped, the player's objects back
// where they were placed) is saved to the memory card through the storage
// client, the entry is read back into a cleared save image and the level is
// restarted from it; every object must come back. The summary says what
// was saved, where, its size and whether the reload matched.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_KEEP_LINK_H_
#define ZANVIL_BOOT_GAME_KEEP_LINK_H_

#include <cstdint>
#include <string>

struct KeepReport {
  bool saved = false;
  std::string path;
  uint64_t size = 0;
  int32_t objectsSaved = 0;
  int32_t objectsRestored = 0;
  bool restoredSame = false;
  // The Game's content mode when the level was saved: other than 0, the
  // level in play was a shared item or a user slot's creation, which the
  // save keeps apart from the player's own level.
  int32_t contentMode = 0;
  std::string objects;  // "Ramp_1 (entry Ramp) at (-12.00, 0.50)"
  std::string error;
  int32_t cameraUpdates = 0;
  float cameraPosition[3] = {};
  std::string camera;
  // The profile as the level ended: puzzles of the level solved (-1: no level ended).
  int32_t puzzlesSolved = -1;
};

void InstallKeepLink();
void RemoveKeepLink();
// A level is in: level storage picks its slot, the cameras reset to its box.
void KeepLevelStarted(const char* level);
// Before the level unloads: save, reload from the card, compare.
void SaveAndReloadLevel();
// The Game has started (the unlock manager is ready): a save loaded at boot
// gives it its sparks and unlocks.
void KeepGameStarted();
// The player changed the level: it is saved with the next save, and the
// autosave has something to save.
void MarkLevelEdited();
// A puzzle was decided: a solved one is saved (save and wait).
void KeepPuzzleDecided(bool solved);
const KeepReport& GetKeepReport();
// An online flow is taking a snapshot or writing the profile for one: the
// storage is its own until then, and the timed autosave waits.
bool OnlineFlowHoldsStorage();
// The summary lines of the run.
void PrintKeepSummary();

#endif  // ZANVIL_BOOT_GAME_KEEP_LINK_H_
