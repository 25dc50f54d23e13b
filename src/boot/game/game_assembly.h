// The gameplay half of the program, put together. Static construction
// builds the game's modules (the game objects' module with its plug-ins, the
// physics manager, the Game module with the gameplay statics, the level
// types' clients); after the game services exist, `StartGameLevel` asks the
// streaming system for a level stream, and when it is in applies the level's
// layout, shows the HUD movies and hands the Game its play world and movie
// calls. The level driver takes the level from there: it applies the layout,
// starts the chosen puzzle, runs the objectives and the score in play and
// hands results to the front end's puzzle screens (puzzle_screens_link.h).
// The in-level menu's play button is reached through a stand-in of the
// menu host.
//
// The run report keeps what a person would have seen: the level, its
// objects, how long play ran and how far the objects moved in it, the
// puzzle, its objectives, the result, tier and score.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_GAME_ASSEMBLY_H_
#define ZANVIL_BOOT_GAME_GAME_ASSEMBLY_H_

#include <cstdint>
#include <string>

struct LevelTableEntry;

// Static construction's gameplay step; its reverse.
void ConstructGameModules();
void DestroyGameModules();

// The level the program starts in when none is named.
constexpr const char* kStartLevel = "Home";

// Asks for the stream of the level, "Levels/<name>.str" in the game's
// archives (a row ChooseLevel passed, level_choice.h), to load into the
// chapter slot; once in, the driver takes the level in and, when `puzzle` is
// a name, that puzzle of the level's layout is started. False, with a report
// on the alert channel, when no chapter slot exists; false for a null row.
bool StartGameLevel(const LevelTableEntry* level, const char* puzzle);
// Unloads the level and the HUD movies; before the framework shuts down.
void StopGameLevel();
// The quit sequence's unload: the level is saved and checked as at shutdown,
// then left; the shutdown after it finds no level to save again.
void StopGameLevelForQuit();
// Unloads the level and the HUD movies without saving, for another level.
void LeaveGameLevel();

// For a snapshot being loaded into the level: `loaded(context)` runs once,
// when the next level's layout is in (after the level's own stored state);
// a later call replaces it and a null function clears it.
void SetLevelLoadedCallback(void (*loaded)(void* context), void* context);
// The Game's content mode (0-6) the driver applies to the next level; false
// when refused or without a driver.
bool RequestContentMode(int32_t mode);
// Starts the current layout's first puzzle whose name hash this is; false
// (nothing started) when there is none.
bool StartLayoutPuzzle(uint32_t nameHash);
// Shows the level's HUD again when the HUD flow holds none.
void ShowLevelHudAgain();
// The player's own creation has reached its goal (the free-creation goal).
bool FreeCreationGoalReachedInLevel();

// Once per rendered frame: the interface movies advance by the frame's time.
void AdvanceGameMovies(const int32_t* renderTime);

struct GameRunReport {
  std::string level;         // "" until a level was applied
  int32_t objects = 0;       // live game objects when the level went in
  int32_t plays = 0;         // times play started
  double secondsPlayed = 0;  // game time simulated in play, all plays
  int32_t objectsMoved = 0;  // objects that moved at least 0.1 units in a play
  double farthestMove = 0;   // the largest distance one object moved in a play
  std::string farthestObject;
  std::string devices;  // powered devices that ran in play ("fan fan_1, rocket r")
  std::string placed;   // what the player placed ("Ramp_1 at (-12.00, 0.50)")
  std::string budgetFull;      // the budget-full messages the player was shown, by key ("a,b")
  int32_t budgetFullShown = 0;  // how often one was shown
  // The puzzle, as the driver ran it.
  std::string puzzle;            // "" without a puzzle
  int32_t objectives = 0;        // armed at the last arming
  std::string objectiveResults;  // "type 1 reached, type 2 (fails the puzzle) not reached"
  std::string result;            // "solved", "failed" or "" while undecided
  int32_t tier = -1;             // 1-3 once solved
  int32_t score = 0;             // the Tallyrama score at the result
  float resultPlayTime = 0;      // seconds of play when the result was decided
  int32_t sparksRecorded = 0;
};
const GameRunReport& GetGameRunReport();

#endif  // ZANVIL_BOOT_GAME_GAME_ASSEMBLY_H_
