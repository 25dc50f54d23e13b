/*
 * Checks look-ups by name, near misses included, and then that each row agrees with its own index
 * and name.
 */
#include "gameplay/levels/level_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

TEST(LevelTable, NamesAreFoundExactlyAndOnlyExactly) {
  struct Case {
    const char* name;
    int32_t row;  // -1: not found
  };
  const Case cases[] = {
      {"Home", 1},         {"home", -1},      {"HOME", -1},          {"NONE", 0},
      {"Free_Zanvil", 16}, {"Theme_Park", 2}, {"Theme_Park_II", 12}, {"Theme_Park_", -1},
      {"Space_II", 14},    {"", -1},          {"Home ", -1},         {nullptr, -1},
  };
  for (const Case& c : cases) {
    const LevelTableEntry* row = LevelTableFindByName(c.name);
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    if (c.row < 0) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      // Compares addresses, so the answer must be the table's own row and not a copy.
      EXPECT_EQ(row, LevelTable() + c.row);
      EXPECT_EQ(row->id, c.row);
    }
  }
}

TEST(LevelTable, EveryRowIsNumberedByItsIndexAndKeyedByItsName) {
  for (int32_t i = 0; i < kLevelTableSize; ++i) {
    const LevelTableEntry& row = LevelTable()[i];
    EXPECT_EQ(row.id, i);
    // The title key is the name upper-cased behind "$GUI_LEVEL_".
    std::string key = "$GUI_LEVEL_";
    // Underscores pass through toupper unchanged, so Space_II becomes SPACE_II.
    for (const char* p = row.name; *p != '\0'; ++p) key += static_cast<char>(std::toupper(*p));
    EXPECT_EQ(key, row.titleKey);
    // This also proves the names unique: for a repeated name the search would return the earlier
    // row, whose address differs.
    EXPECT_EQ(LevelTableFindByName(row.name), &row);
  }
  EXPECT_STREQ(LevelTable()[7].name, "Ancient_History");
  EXPECT_STREQ(LevelTable()[15].titleKey, "$GUI_LEVEL_FUTURE_WORLD_II");
}

}  // namespace
