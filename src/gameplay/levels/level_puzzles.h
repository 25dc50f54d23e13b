// The puzzle table: for each level number of the level table, the name
// hashes (case-folding `StringHashUntil`) of its puzzles in the order the
// level's layout lists them, ten columns a row. Rows 0 ("NONE") and 16
// ("Free_Zanvil") hold none and Home's row at most one; an unused column is
// 0. The gallery numbers a puzzle by its column and searches by its hash.
//
// The rows come with the game's level data: the data tool writes them as
// `kLevelPuzzleTableFile`, 17 x 10 little-endian 32-bit words, and the boot
// installs them. A table of another size or with a hash where the shape
// above has none is refused whole, and the table stays empty.
//
// Threading: installed once on the main thread at boot, read on it after.
#ifndef ZANVIL_GAMEPLAY_LEVELS_LEVEL_PUZZLES_H_
#define ZANVIL_GAMEPLAY_LEVELS_LEVEL_PUZZLES_H_

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t kLevelPuzzleColumns = 10;
constexpr size_t kLevelPuzzleTableBytes = 17 * kLevelPuzzleColumns * 4;
constexpr const char* kLevelPuzzleTableFile = "Levels/PuzzleHashes.tbl";
// What `LevelIndexFromHash` answers for a name that is no level's.
constexpr int32_t kNoLevelIndex = 18;

// The rows as the stored file lays them out; nothing is installed.
bool ParseLevelPuzzleTable(const uint8_t* bytes, size_t size, uint32_t (*rows)[kLevelPuzzleColumns],
                           std::string* error);
// Parses and installs; on a refusal the installed table is emptied.
bool InstallLevelPuzzleTable(const uint8_t* bytes, size_t size, std::string* error);
bool LevelPuzzleTableInstalled();

// The hash in a row's column (level 0-16, column 0-9); 0 outside or unset.
uint32_t LevelPuzzleHash(int32_t level, int32_t column);
// The level number of a level-name hash, `kNoLevelIndex` when none.
int32_t LevelIndexFromHash(uint32_t levelHash);
// 1 + the column of the puzzle among its level's puzzles; 0 when the level
// or the puzzle is unknown or the puzzle hash is 0.
int32_t LevelPuzzleNumber(uint32_t levelHash, uint32_t puzzleHash);

#endif  // ZANVIL_GAMEPLAY_LEVELS_LEVEL_PUZZLES_H_
