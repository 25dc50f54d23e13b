/*
 * Keeps the puzzle hashes in a grid of level rows and puzzle columns, and answers both ways: the
 * hash at a position, or the position of a hash within its level. InstallLevelPuzzleTable parses
 * into a local grid and then copies it over the shared one, so a half-parsed table is not seen by
 * readers. The puzzle look-ups do not consult g_installed: an empty table is all zeros, and they
 * answer 0 from it.
 */
#include "gameplay/levels/level_puzzles.h"

#include <cstring>

#include "framework/text/name_hash.h"
#include "gameplay/levels/level_table.h"

namespace {

uint32_t g_rows[kLevelTableSize][kLevelPuzzleColumns] = {};
bool g_installed = false;

// How many columns a row may fill: none for "NONE" and the free level,
// Home's one, ten for every themed level.
int32_t ColumnsOf(int32_t level) {
  if (level <= 0 || level >= kLevelTableSize - 1) return 0;
  return level == 1 ? 1 : kLevelPuzzleColumns;
}

}  // namespace

bool ParseLevelPuzzleTable(const uint8_t* bytes, size_t size, uint32_t (*rows)[kLevelPuzzleColumns],
                           std::string* error) {
  if (bytes == nullptr || size != kLevelPuzzleTableBytes) {
    if (error != nullptr)
      *error = "the table has " + std::to_string(bytes == nullptr ? 0 : size) + " bytes where " +
               std::to_string(kLevelPuzzleTableBytes) + " are expected";
    return false;
  }
  for (int32_t level = 0; level < kLevelTableSize; ++level) {
    for (int32_t column = 0; column < kLevelPuzzleColumns; ++column) {
      const uint8_t* p = bytes + (static_cast<size_t>(level) * kLevelPuzzleColumns + column) * 4;
      // Built byte by byte, so the host's byte order does not matter: 78 56 34 12 gives
      // 0x12345678.
      const uint32_t hash = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      if (hash != 0 && column >= ColumnsOf(level)) {
        if (error != nullptr)
          *error = std::string("level ") + LevelTable()[level].name + " has a puzzle in column " +
                   std::to_string(column + 1) + ", beyond the " + std::to_string(ColumnsOf(level)) +
                   " it may have";
        // Entries before this one are already in rows, so a caller must discard them on false.
        return false;
      }
      rows[level][column] = hash;
    }
  }
  return true;
}

bool InstallLevelPuzzleTable(const uint8_t* bytes, size_t size, std::string* error) {
  uint32_t rows[kLevelTableSize][kLevelPuzzleColumns] = {};
  g_installed = ParseLevelPuzzleTable(bytes, size, rows, error);
  // Wipes what was parsed before the refusal, so the copy below empties the shared grid.
  if (!g_installed) std::memset(rows, 0, sizeof rows);
  std::memcpy(g_rows, rows, sizeof g_rows);
  return g_installed;
}

bool LevelPuzzleTableInstalled() { return g_installed; }

uint32_t LevelPuzzleHash(int32_t level, int32_t column) {
  if (level < 0 || level >= kLevelTableSize || column < 0 || column >= kLevelPuzzleColumns) return 0;
  return g_rows[level][column];
}

int32_t LevelIndexFromHash(uint32_t levelHash) {
  for (int32_t i = 0; i < kLevelTableSize; ++i) {
    if (HashNameNoCase(LevelTable()[i].name) == levelHash) return i;
  }
  return kNoLevelIndex;
}

int32_t LevelPuzzleNumber(uint32_t levelHash, uint32_t puzzleHash) {
  const int32_t level = LevelIndexFromHash(levelHash);
  // Hash 0 has to be turned away here, or it would match the first unused column: a level with
  // three puzzles would answer 4.
  if (level == kNoLevelIndex || puzzleHash == 0) return 0;
  for (int32_t column = 0; column < kLevelPuzzleColumns; ++column) {
    if (g_rows[level][column] == puzzleHash) return column + 1;
  }
  return 0;
}
