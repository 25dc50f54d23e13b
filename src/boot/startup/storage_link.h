// The save device as the game program runs it: the boot chain's storage
// check (open the service, look for the save, load it, switch autosave on)
// before the title screen, the storage messages the player sees (printed
// on the alert channel, which is always on), the profile a loaded save
// brings (its sparks and unlocks reach the unlock manager at once), and the
// run's storage summary lines.
//
// Threading: main thread only. Nothing here writes a save by itself; the
// storage tasks and the level's save at quit do.
#ifndef ZANVIL_BOOT_STARTUP_STORAGE_LINK_H_
#define ZANVIL_BOOT_STARTUP_STORAGE_LINK_H_

#include <cstdint>

void InstallStorageLink();
void RemoveStorageLink();
// Starts the boot check of the save device (a presentation task).
void StartStorageBootCheck();
// True once the boot check has ended (or could not start).
bool StorageBootCheckDone();
// The presentation commands' storage tasks.
bool CreateStorageTaskFromCommand(int32_t kind);
// "zanvil: summary: storage: ..." and the profile the run ends with.
void PrintStorageSummary();

#endif  // ZANVIL_BOOT_STARTUP_STORAGE_LINK_H_
