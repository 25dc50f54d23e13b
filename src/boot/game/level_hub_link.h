// The level-select hub in the game: the hub and its sparks counter answered
// by the level's objects, the unlock manager, the pointer, the HUD movies
// and the render camera; its icons drawn through the overlay draw backend;
// the level it chooses loaded through the front end's game flow; the quit
// and return-home questions of the radial menu; and the quit sequence's
// hooks (save-now, fade).
//
// The hub runs only when the start-up enables it (the game started without
// a level named): the start level's loader objects become its entries. A
// door opens the level's start screen and then the profile statistics (the
// progress saved) before the level loads; a puzzle's cog opens the puzzle's
// start screen, whose OK starts the puzzle in the level, and the hub rests
// until the player returns from it. The cog over a hovered puzzle is one of
// the reward effects' spark-cog slots. A puzzle named at start-up is played
// in the first level the player picks (for runs without a cog to click).
//
// A scripted player can wait for the moments the hub announces: "hub<k>_<level>"
// when the k-th level of the run is in, "back_<level>" on the return from a
// puzzle.
//
// Main thread only. The run summary says what the hub did.
#ifndef ZANVIL_BOOT_GAME_LEVEL_HUB_LINK_H_
#define ZANVIL_BOOT_GAME_LEVEL_HUB_LINK_H_

#include <functional>

#include "gameplay/game/game_parts.h"

class LevelDriver;
struct MovieSlot;

struct LevelHubHooks {
  std::function<MovieSlot*()> hud;  // the HUD's first movie, null while none
  std::function<bool()> hudShown;   // the HUD flow holds the HUD
  std::function<void(bool)> showHud;
  // Leaves the current level for another one (no save, no report).
  std::function<void()> leaveLevel;
};

// Wraps the driver's level flow so that the Game's update runs the hub and
// its view pass draws it; the driver answers everything else.
GameLevelFlow* InstallLevelHubLink(LevelDriver* driver, LevelHubHooks hooks);
void RemoveLevelHubLink();

// Loads a level through the front end's game flow (its loading screen and
// load states); the front end's flow link installs it.
using HubLevelLoader = bool (*)(const char* level, const char* puzzle);
void SetHubLevelLoader(HubLevelLoader loader);

// A level asked for from outside the hub (a snapshot to be loaded): it
// loads at the Game's next update as one the hub chose does, replacing any
// level the hub had pending. With the hub off its icons stay off. False
// before the hub link is installed.
bool RequestHubLevel(const char* level);
// Home asked for the same way, its puzzle icons shown; `requestReturn`
// leaves the puzzle the hub is suspended for first.
bool RequestHubHome(bool requestReturn);

// The start-up: the game starts in the hub; `puzzle` (may be null) waits
// for the first level chosen there.
void EnableLevelSelectHub(const char* puzzle);
bool LevelSelectHubEnabled();

// The radial menu's "Quit" and "Return home"; false when the hub is off.
bool HubAskQuit();
bool HubAskReturnHome();
// The radial menu's sparks counter: asked to show while the main menu opens,
// hidden when it closes.
void HubShowSparksCounter(bool show);
// The puzzle summary's "back to the level"; false when the hub is off.
bool HubReturnToLevel();
// The test of the player's own puzzle ended back in building: what the
// solver placed goes, and the objects the test held back in its kit come
// back from the state stored before the test; the hub wakes again.
void EndUserPuzzleTest();

// "zanvil: summary: level-select hub: ..." (nothing when the hub is off).
void PrintLevelHubSummary();

#endif  // ZANVIL_BOOT_GAME_LEVEL_HUB_LINK_H_
