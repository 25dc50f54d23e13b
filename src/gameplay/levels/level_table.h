// The level table: the sixteen themed levels, the "NONE" row and, last,
// the demo's "Workshop" of devices, each with its number, its internal name (by which levels, layouts and
// saved records are found) and the text key of its display name. The number of a row is its index.
//
// Look-ups compare names byte for byte, so "home" is not "Home". Row 0 is
// a real row; callers treat it as no level.
//
// Threading: constant data, safe on any thread. A null name finds nothing.
#ifndef ZANVIL_GAMEPLAY_LEVELS_LEVEL_TABLE_H_
#define ZANVIL_GAMEPLAY_LEVELS_LEVEL_TABLE_H_

#include <cstdint>

struct LevelTableEntry {
  int32_t id;
  const char* name;
  const char* titleKey;
};

constexpr int32_t kLevelTableSize = 18;

// The rows in order; `kLevelTableSize` of them.
const LevelTableEntry* LevelTable();

// The first row whose name equals `name` exactly, or null.
const LevelTableEntry* LevelTableFindByName(const char* name);

#endif  // ZANVIL_GAMEPLAY_LEVELS_LEVEL_TABLE_H_
