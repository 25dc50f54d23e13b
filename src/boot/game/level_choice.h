// The one check of a level name that comes from outside the game (the
// ZANVIL_LEVEL variable, the level-select hub): the level table has a row of
// that name and the game's data holds its stream, "Levels/<name>.str". What
// passes is the table row, and the row is what the front-end flow, the level
// assembly and the driver are handed from then on, so no one checks the name
// again.
//
// Names are compared byte for byte ("home" is not "Home"). A null or unknown
// name, or a missing stream, answers null with the reason on the alert
// channel (for an unknown name, the names there are). Main thread only (the
// file system's existence check).
#ifndef ZANVIL_BOOT_GAME_LEVEL_CHOICE_H_
#define ZANVIL_BOOT_GAME_LEVEL_CHOICE_H_

#include <string>

struct LevelTableEntry;

const LevelTableEntry* ChooseLevel(const char* name);

// "Levels/<name>.str".
std::string LevelStreamPath(const LevelTableEntry& level);

// Reads the levels' puzzle table from the game's data and installs it; a
// missing or damaged table is told on the alert channel and the gallery
// then knows no puzzle by number. False in that case.
bool LoadLevelPuzzleTable();

#endif  // ZANVIL_BOOT_GAME_LEVEL_CHOICE_H_
