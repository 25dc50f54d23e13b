// The boot's profiles step as the program runs it: the profiles menu over
// the game's storage client, level storage's live profile and the
// presentation commands, and the step that shows the menu after the title
// and the autosave reminder.
//
// The step works on the save store the boot's storage check opened (it
// opens nothing itself, and says so when the store is not open), waits for
// the store's boot-up check, then shows the menu in the boot's screen slot
// until the menu has gone. Until the storage message screen exists,
// the step acknowledges the store's notices (a message with one answer,
// such as "saved") itself and logs them; questions are left to the player.
//
// ZANVIL_SKIP_PROFILES_MENU=1 leaves the menu out (the run keeps the empty
// profile), for scripted players that do not choose a profile.
//
// Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_PROFILES_LINK_H_
#define ZANVIL_BOOT_STARTUP_PROFILES_LINK_H_

struct FeScreenSlot;

void InstallProfilesLink();
void RemoveProfilesLink();

// One call per update of the boot chain: starts the step on the first call,
// answers true once the menu has gone (or was left out).
bool RunProfilesMenuStep(FeScreenSlot* slot);

// "zanvil: summary: profiles menu: ..." with what the player chose.
void PrintProfilesSummary();

#endif  // ZANVIL_BOOT_STARTUP_PROFILES_LINK_H_
