// The front end's flow as the program wires it: the presentation commands'
// and the game flow's hooks into the rest of the game, the movies' calls
// through the screens' command handlers and the front end's call host, and
// the boot walk: the storage check, the title screen (left on the player's
// start press), the autosave reminder, the profiles menu, then the level
// through the game-flow states
// (EnterLoadingState, LoadLevelState, GameRunning); once the flow announces
// the level loaded, the Game starts it as before.
//
// The start-up's own request for the global texts is already in flight when
// the boot flow runs, so the flow does not ask again (that would replace the
// start-up's callbacks); its chain starts at once. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_FRONTEND_FLOW_LINK_H_
#define ZANVIL_BOOT_STARTUP_FRONTEND_FLOW_LINK_H_

struct LevelTableEntry;

// Before the game services exist (the controller reports its first state).
void InstallFrontEndFlowLink();
void RemoveFrontEndFlowLink();

// After the boot flow's trigger: the level the walk ends in, a row that
// ChooseLevel (boot/game/level_choice.h) passed. True, and the Game starts
// it when the flow has loaded it; false for a null row.
bool StartFrontEndFlow(const LevelTableEntry* level, const char* puzzle);

// "zanvil: summary: front end: ..." with the game-flow states passed.
void PrintFrontEndFlowSummary();

#endif  // ZANVIL_BOOT_STARTUP_FRONTEND_FLOW_LINK_H_
