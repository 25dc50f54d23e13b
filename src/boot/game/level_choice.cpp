#include "boot/game/level_choice.h"

#include <cstdint>

#include "gameplay/levels/level_table.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"
#include "services/fs/game_filesys.h"

const LevelTableEntry* ChooseLevel(const char* name) {
  if (name == nullptr) return nullptr;
  const LevelTableEntry* row = LevelTableFindByName(name);
  if (row == nullptr) {
    std::string names;
    for (int32_t i = 1; i < kLevelTableSize; ++i)
      names += std::string(i > 1 ? ", " : "") + LevelTable()[i].name;
    Plim::PrintWhole(Plim::kPrintChAlert,
                     "zanvil: there is no level named \"%s\" (names are case-sensitive)\n", name);
    Plim::PrintWhole(Plim::kPrintChAlert, "zanvil: the levels are %s\n", names.c_str());
    return nullptr;
  }
  const std::string stream = LevelStreamPath(*row);
  if (!SAS::FileExists(stream.c_str())) {
    Plim::PrintWhole(Plim::kPrintChAlert, "zanvil: the level %s is not in the game's data (%s is missing)\n",
                     row->name, stream.c_str());
    return nullptr;
  }
  return row;
}

std::string LevelStreamPath(const LevelTableEntry& level) {
  return std::string("Levels/") + level.name + ".str";
}
