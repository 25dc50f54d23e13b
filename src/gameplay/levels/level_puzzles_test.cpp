/*
 * Builds table images in memory, installs them and checks the look-ups, then checks tables that
 * must be refused. The installed table is shared by the whole process, so each test installs its
 * own before asking anything of it.
 */
#include "gameplay/levels/level_puzzles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/name_hash.h"

namespace {

// Lays names out as the stored file has them: the hash of each goes into its level's row at its
// place in the list, low byte first, and the rest stays zero. Level 2, column 1 starts at byte (2
// * 10 + 1) * 4 = 84.
std::vector<uint8_t> Table(const std::vector<std::pair<int, std::vector<const char*>>>& rows) {
  std::vector<uint8_t> bytes(kLevelPuzzleTableBytes, 0);
  for (const auto& [level, names] : rows) {
    for (size_t c = 0; c < names.size(); ++c) {
      const uint32_t h = HashNameNoCase(names[c]);
      for (int b = 0; b < 4; ++b) bytes[(level * kLevelPuzzleColumns + c) * 4 + b] = (h >> (8 * b)) & 0xff;
    }
  }
  return bytes;
}

TEST(LevelPuzzles, ThePuzzleNumberIsTheColumnOfItsLevelsRow) {
  const auto bytes = Table({{1, {"Home_Puzzle"}}, {2, {"IntroPuzzle", "Theme_Park_Puzzle", "Fan"}},
                            {15, {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}}});
  std::string error;
  ASSERT_TRUE(InstallLevelPuzzleTable(bytes.data(), bytes.size(), &error)) << error;
  struct Case {
    const char* level;
    const char* puzzle;
    int32_t number;
  };
  const Case cases[] = {
      {"Theme_Park", "IntroPuzzle", 1}, {"Theme_Park", "theme_park_puzzle", 2},  // names fold case
      {"Theme_Park", "Fan", 3},         {"Home", "Home_Puzzle", 1},
      {"Future_World_II", "J", 10},     {"Transport", "Fan", 0},  // another level's puzzle
      {"Nowhere", "Fan", 0},            {"Theme_Park", "Missing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + "/" + c.puzzle);
    EXPECT_EQ(LevelPuzzleNumber(HashNameNoCase(c.level), HashNameNoCase(c.puzzle)), c.number);
  }
  EXPECT_EQ(LevelPuzzleNumber(HashNameNoCase("Theme_Park"), 0), 0);
  EXPECT_EQ(LevelIndexFromHash(HashNameNoCase("Free_Zanvil")), 16);
  EXPECT_EQ(LevelIndexFromHash(HashNameNoCase("Nowhere")), kNoLevelIndex);
  // Columns count from 0 here but puzzle numbers from 1, so puzzle number 2 is in column 1.
  EXPECT_EQ(LevelPuzzleHash(2, 1), HashNameNoCase("Theme_Park_Puzzle"));
  EXPECT_EQ(LevelPuzzleHash(2, 3), 0u);
  EXPECT_EQ(LevelPuzzleHash(17, 0), 0u);
  EXPECT_EQ(LevelPuzzleHash(2, 10), 0u);
}

TEST(LevelPuzzles, ATableOfTheWrongShapeIsRefusedWholeAndLeavesItEmpty) {
  const auto good = Table({{2, {"IntroPuzzle"}}});
  // Installed once, ahead of the loop, so the first refusal has a filled table to empty. The null
  // error pointer shows that the message is optional.
  ASSERT_TRUE(InstallLevelPuzzleTable(good.data(), good.size(), nullptr));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  // One four-byte entry less: 680 - 4 = 676.
  std::vector<uint8_t> shortTable(good.begin(), good.end() - 4);
  const Case cases[] = {
      {"short", shortTable, "676 bytes where 680"},
      {"a puzzle in NONE", Table({{0, {"X"}}}), "level NONE has a puzzle in column 1"},
      {"a puzzle in the free level", Table({{16, {"X"}}}), "level Free_Zanvil has a puzzle in column 1"},
      {"two in Home", Table({{1, {"X", "Y"}}}), "level Home has a puzzle in column 2, beyond the 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(InstallLevelPuzzleTable(c.bytes.data(), c.bytes.size(), &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_FALSE(LevelPuzzleTableInstalled());
    EXPECT_EQ(LevelPuzzleNumber(HashNameNoCase("Theme_Park"), HashNameNoCase("IntroPuzzle")), 0);
  }
}

}  // namespace
