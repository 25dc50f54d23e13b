/*
 * Checks level names against the level table and the game's data, and reads the levels' puzzle
 * table in at start-up. ChooseLevel looks the name up first and then asks for the stream of the
 * row it found, so the path is built from the table's spelling. LoadLevelPuzzleTable leaves either
 * the file's table or an empty one installed.
 */
#include "boot/game/level_choice.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gameplay/levels/level_puzzles.h"
#include "gameplay/levels/level_table.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"
#include "services/fs/game_filesys.h"

const LevelTableEntry* ChooseLevel(const char* name) {
  if (name == nullptr) return nullptr;
  const LevelTableEntry* row = LevelTableFindByName(name);
  if (row == nullptr) {
    std::string names;
    // Row 0 is left out of the names told to the user; the first name printed, row 1, takes no
    // comma before it.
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

bool LoadLevelPuzzleTable() {
  std::string error = std::string("the data file ") + kLevelPuzzleTableFile + " is missing";
  std::vector<uint8_t> bytes;
  if (qn::core::filesystem::File* file = SAS::OpenFileBlocking(kLevelPuzzleTableFile)) {
    // One byte more than the table's size tells a longer file from the table.
    const uint64_t size = file->size;
    // The buffer is capped but the installer is given the file's full size, so the size has to be
    // judged before the bytes are used.
    bytes.resize(static_cast<size_t>(size < kLevelPuzzleTableBytes + 1 ? size : kLevelPuzzleTableBytes + 1));
    // An empty file skips the read and goes to the installer with size 0.
    const bool read = bytes.empty() ||
                      SAS::ReadFileBlocking(file, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    SAS::CloseFileBlocking(file);
    if (!read) error = std::string("the data file ") + kLevelPuzzleTableFile + " cannot be read";
    if (read && InstallLevelPuzzleTable(bytes.data(), static_cast<size_t>(size), &error)) return true;
  }
  // Every failure ends here, with no table installed.
  InstallLevelPuzzleTable(nullptr, 0, nullptr);
  Plim::PrintChannel(Plim::kPrintChAlert,
                     "zanvil: the levels' puzzle table %s is not usable (%s): the gallery numbers and searches "
                     "no puzzle\n",
                     kLevelPuzzleTableFile, error.c_str());
  return false;
}
