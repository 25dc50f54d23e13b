/*
 * Holds the constant level rows and finds one by its exact name. The rows have static storage, so
 * returned pointers stay valid for the whole run.
 */
#include "gameplay/levels/level_table.h"

#include <cstring>

namespace {

// Callers index this array by level number, so a row's position must equal its id. With fewer rows
// than kLevelTableSize the rest would be zero-filled, and the null name would reach strcmp.
constexpr LevelTableEntry kRows[kLevelTableSize] = {
    {0, "NONE", "$GUI_LEVEL_NONE"},
    {1, "Home", "$GUI_LEVEL_HOME"},
    {2, "Theme_Park", "$GUI_LEVEL_THEME_PARK"},
    {3, "Transport", "$GUI_LEVEL_TRANSPORT"},
    {4, "Family_Home", "$GUI_LEVEL_FAMILY_HOME"},
    {5, "Space", "$GUI_LEVEL_SPACE"},
    {6, "Landscape", "$GUI_LEVEL_LANDSCAPE"},
    {7, "Ancient_History", "$GUI_LEVEL_ANCIENT_HISTORY"},
    {8, "Future_World", "$GUI_LEVEL_FUTURE_WORLD"},
    {9, "Skate", "$GUI_LEVEL_SKATE"},
    {10, "Pirate", "$GUI_LEVEL_PIRATE"},
    {11, "Gothic", "$GUI_LEVEL_GOTHIC"},
    {12, "Theme_Park_II", "$GUI_LEVEL_THEME_PARK_II"},
    {13, "Family_Home_II", "$GUI_LEVEL_FAMILY_HOME_II"},
    {14, "Space_II", "$GUI_LEVEL_SPACE_II"},
    {15, "Future_World_II", "$GUI_LEVEL_FUTURE_WORLD_II"},
    {16, "Free_Zanvil", "$GUI_LEVEL_FREE_ZANVIL"},
    {17, "Workshop", "$GUI_LEVEL_WORKSHOP"},
};

}  // namespace

const LevelTableEntry* LevelTable() { return kRows; }

const LevelTableEntry* LevelTableFindByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const LevelTableEntry& row : kRows) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}
