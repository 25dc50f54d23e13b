// The boot's profiles step as the program runs it: the profiles menu over
// the game's storage client, level storage's live profile and the
// presentation commands, and the step that shows the menu after the title
// and the autosave reminder.
//
// The step works on the save store the boot's storage check opened (it
// opens nothing itself, and says so when the store is not open); the boot
// shows the menu once the store's boot-up check is over, and the menu
// stays until the player leaves it. Until the storage message screen exists,
// the step acknowledges the store's notices (a message with one answer,
// such as "saved") itself and logs them; questions are left to the player.
//
// ZANVIL_SKIP_PROFILES_MENU=1 leaves the menu out (the run keeps the empty
// profile and, as the menu's exit would, starts the timed autosave when
// autosave is on), for scripted players that do not choose a profile.
//
// Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_PROFILES_LINK_H_
#define ZANVIL_BOOT_STARTUP_PROFILES_LINK_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

void InstallProfilesLink();
void RemoveProfilesLink();

// The store's boot-up check is over (or there is no store); acknowledges
// the store's notices meanwhile.
bool ProfilesStoreReady();
// The menu for the boot's profiles step, taking the input at `drawLevel`;
// null when the menu is left out. Its exit comes once the player left it.
FeScreen* CreateProfilesMenuScreen(FeDelegate exit, int32_t drawLevel);
// Once per update while the boot runs: the store's notices are answered.
void ServiceProfilesMenu();

// "zanvil: summary: profiles menu: ..." with what the player chose.
void PrintProfilesSummary();

#endif  // ZANVIL_BOOT_STARTUP_PROFILES_LINK_H_
