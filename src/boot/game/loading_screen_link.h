// The level-loading screen as the game program shows it: the boot chain
// shows it as it starts loading the level, the level driver shows its
// proceed button once the level is in, waits for the player's press and
// closes it as the level begins. Hints come from the interface string table
// ("zanvil_pc.tx"); the screen's sounds go to the audio manager's object.
// The summary says which hint the screen showed and how it ended.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_LOADING_SCREEN_LINK_H_
#define ZANVIL_BOOT_GAME_LOADING_SCREEN_LINK_H_

void InstallLoadingScreenLink();
void RemoveLoadingScreenLink();
// The level starts to load.
void ShowLevelLoadingScreen();
// What the level driver asks of it.
bool LoadingScreenShown();
bool LoadingScreenProceedPressed();
void ShowLoadingScreenProceedButton();
void CloseLevelLoadingScreen();
// Every frame: a screen shown before the hints' table was in shows its hint.
void RefreshLevelLoadingScreen();
void PrintLoadingScreenSummary();

#endif  // ZANVIL_BOOT_GAME_LOADING_SCREEN_LINK_H_
