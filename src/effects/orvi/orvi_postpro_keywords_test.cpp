/*
 * Checks the post-processing keyword tables against the records they describe, and the plug-ins
 * against both. The first test walks each table's rows up to the terminator, claiming the bytes of
 * every field, then looks for the plug-in of the same name. The second lets each plug-in measure
 * its record and compares the sum with a fixed size. Row counts and packed sizes are written out
 * here, so a table or record that changes them needs a change here too.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "effects/orvi/orvi_postpro.h"
#include "framework/text/name_hash.h"

namespace {

// Every post-processing table: fields inside the record, no two sharing
// bytes (flags only their word), keywords hashed and unique, and each
// plug-in's table the one its records are blended by.
TEST(OrviPostProKeywordTables, EveryTableDescribesItsRecord) {
  const std::map<std::string, int> rows_in_record = {
      {"OrviPostProChannel", 12},
      {"OrviPostProPart", 1},
      {"BLOOM", 21},
      {"GLOOM", 21},
      {"BULGE", 6},
      {"CAMERASHAKE", 83},
      {"FASTTINT", 1},
      {"FLEXIBLETINT", 2},
      {"TEXTURETINT", 7},
      {"LENS", 4},
      {"MOTIONBLUR", 1},
  };
  size_t count = 0;
  const OefKeywordTable* tables = OrviPostProKeywordTables(&count);
  ASSERT_EQ(count, rows_in_record.size());
  for (size_t t = 0; t < count; ++t) {
    const OefKeywordTable& table = tables[t];
    SCOPED_TRACE(table.record);
    std::vector<int> owner(table.recordSize, -1);
    std::set<uint32_t> hashes;
    int rows = 0;
    const OefKeyword* row = table.rows;
    for (; row->type != kOefNone; ++row, ++rows) {
      SCOPED_TRACE(row->name);
      const uint32_t size = OefTypeSize(row->type);
      ASSERT_GT(size, 0u);
      // This has to end the test, not just fail it: the loop below writes owner up to offset +
      // size and would run past the vector.
      ASSERT_LE(row->offset + size, table.recordSize);
      const bool parameters = std::string(table.record).rfind("OrviPostPro", 0) != 0;
      if (parameters) {
        EXPECT_GE(row->offset, 4u) << "the first word links keys";
      }
      EXPECT_EQ(row->hash, StringHashUntil(row->name, 0));
      EXPECT_TRUE(hashes.insert(row->hash).second) << "keyword twice";
      // Flags in one word get the same id and may share its bytes: two flags at offset 8 are both
      // 100008. Other rows use their own row number, so a second claim on a byte fails.
      const int id = row->type == kOefFlag ? 100000 + static_cast<int>(row->offset) : rows;
      for (uint32_t b = row->offset; b < row->offset + size; ++b) {
        EXPECT_TRUE(owner[b] == -1 || owner[b] == id) << "overlaps at byte " << b;
        owner[b] = id;
      }
    }
    EXPECT_EQ(rows, rows_in_record.at(table.record));
    for (uint32_t k = 0; k < kOrviPostProKinds; ++k) {
      const OrviPostProPlugin* plugin = OrviPostProPluginManager::OfKind(static_cast<OrviPostProKind>(k));
      if (std::string(plugin->GetName()) != table.record) continue;
      EXPECT_EQ(plugin->GetKeywordTable(), table.rows);
      EXPECT_EQ(plugin->GetRecordSize(), table.recordSize);
    }
  }
}

// Records pack into definitions 16-aligned.
TEST(OrviPostProKeywordTables, PackedSizesRoundUpTheRecords) {
  const std::map<std::string, uint32_t> packed = {
      {"TEXTURETINT", 48},  {"FASTTINT", 16},     {"MOTIONBLUR", 16}, {"LENS", 32},  {"GLOOM", 96},
      {"FLEXIBLETINT", 32}, {"CAMERASHAKE", 400}, {"BULGE", 48},      {"BLOOM", 96},
  };
  for (uint32_t k = 0; k < kOrviPostProKinds; ++k) {
    const OrviPostProPlugin* plugin = OrviPostProPluginManager::OfKind(static_cast<OrviPostProKind>(k));
    // Starting at 4 shows that the record is rounded, not the running total: TEXTURETINT must end
    // at 4 + 48 = 52, which is no multiple of 16.
    uint32_t total = 4;
    plugin->MeasureRecord(true, &total);
    plugin->MeasureRecord(false, &total);
    EXPECT_EQ(total, 4 + packed.at(plugin->GetName())) << plugin->GetName();
  }
}

}  // namespace
