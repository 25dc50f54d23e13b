/*
 * Checks how interface resources enter and leave the shared tables. The cases build files in
 * memory, pass them to a resource handler through the fixture's two helpers, and then read the
 * tables or ask the free lookup functions what they find. The movie table hands back the caller's
 * own buffer pointer, so the buffers stay in the test body until the checks are done.
 */
#include "frontend/gfx/gfx_resource_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "frontend/gfx/gfx_testutil.h"

namespace {

using Kind = GFxResourceHandler::Kind;

// The result has exactly the text's length, with no terminating zero added.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class ResourceTablesTest : public ::testing::Test {
 protected:
  bool Arrive(Kind kind, std::vector<uint8_t>* data, const char* name) {
    entries.emplace_back();
    entries.back().name = name;
    return GFxResourceHandler(kind).Activate(data->data(), static_cast<uint32_t>(data->size()),
                                             &entries.back());
  }
  // Builds a new entry instead of reusing the one from Arrive, so a removal that succeeds here
  // cannot have depended on the entry's address.
  bool Leave(Kind kind, std::vector<uint8_t>* data, const char* name) {
    SAS::ResourceEntry entry;
    entry.name = name;
    return GFxResourceHandler(kind).Deactivate(data->data(), static_cast<uint32_t>(data->size()), &entry);
  }
  GFxResourceTables tables;
  // A deque keeps its elements in place when it grows at the end, so the entry addresses given to
  // Activate stay valid through later arrivals.
  std::deque<SAS::ResourceEntry> entries;
};

TEST_F(ResourceTablesTest, DamagedRecordAndLanguageFilesAreRefusedAndStoreNothing) {
  // 156 bytes in all: a 16-byte header, then 68 + 3 for "a" and 68 + 1 for "b". The length of "a"
  // sits at 16 + 64 = 80.
  std::vector<uint8_t> good = WriteRecordFile({{"a", {1, 2, 3}}, {"b", {4}}});
  struct Case {
    const char* what;
    Kind kind;
    std::vector<uint8_t> data;
  } cases[] = {
      {"shorter than the header", Kind::kTca, std::vector<uint8_t>(12, 0)},
      {"101 records", Kind::kTca, WriteRecordFile(std::vector<TestRecord>(101, TestRecord{"x", {}}))},
      {"count beyond the records", Kind::kFep, WriteRecordFile({{"a", {1}}}, 2)},
      {"huge count", Kind::kFep, WriteRecordFile({{"a", {1}}}, 0xFFFFFFFFll)},
      {"length past the end", Kind::kTca,
       [&] {
         std::vector<uint8_t> d = good;
         // The data of "a" starts at 84, so a length of 200 would end at 284 in a file of 156
         // bytes.
         d[16 + 64] = 200;
         return d;
       }()},
      {"length that wraps", Kind::kTca,
       [&] {
         std::vector<uint8_t> d = good;
         // A length of 0xFFFFFFFF added to offset 84 in 32 bits gives 83, which a plain comparison
         // with the file size would let through.
         std::memset(d.data() + 16 + 64, 0xFF, 4);
         return d;
       }()},
      {"26 languages", Kind::kFcb, WriteLanguageFile(std::vector<TestLanguage>(26))},
      {"languages past the end", Kind::kFcb, WriteLanguageFile({TestLanguage{}}, 2)},
      {"5 mappings", Kind::kFcb, WriteLanguageFile({TestLanguage{"EN-GB", "Fonts.gfx", {}, 5}})},
  };
  for (Case& c : cases) {
    EXPECT_FALSE(Arrive(c.kind, &c.data, "Interface/bad")) << c.what;
  }
  for (const GFxRecordFile& f : tables.tca) EXPECT_TRUE(f.IsFree());
  for (const GFxRecordFile& f : tables.fep) EXPECT_TRUE(f.IsFree());
  EXPECT_EQ(tables.fcb.data, nullptr);
  // The sound file goes in and its records are found.
  ASSERT_TRUE(Arrive(Kind::kTca, &good, "Interface\\good"));
  // The record is stored as "b", so this also shows that lookups ignore case.
  EXPECT_EQ(TcaLookup("B").size, 1u);
}

TEST_F(ResourceTablesTest, TcaLookupTakesTheEarlierEntryAndForgetsRemovedFiles) {
  std::vector<uint8_t> first = WriteRecordFile({{"Icon", {1}}, {"Other", {2, 2}}});
  std::vector<uint8_t> second = WriteRecordFile({{"icon", {9, 9, 9}}});
  ASSERT_TRUE(Arrive(Kind::kTca, &first, "A\\first.tca"));
  ASSERT_TRUE(Arrive(Kind::kTca, &second, "A/second.tca"));
  // Both files hold this name when case is ignored; size 1 and value 1 identify the one that
  // arrived first.
  GFxBlock icon = TcaLookup("ICON");
  ASSERT_EQ(icon.size, 1u);
  EXPECT_EQ(icon.data[0], 1);
  // The name is normalised before hashing, so either separator removes it.
  EXPECT_TRUE(Leave(Kind::kTca, &first, "A/first.tca"));
  // With the first file gone the same name falls through to the second file's three bytes.
  icon = TcaLookup("Icon");
  ASSERT_EQ(icon.size, 3u);
  EXPECT_EQ(TcaLookup("Missing").data, nullptr);
}

TEST_F(ResourceTablesTest, FullTablesRefuse) {
  std::vector<uint8_t> file = WriteRecordFile({{"r", {1}}});
  // The same buffer and name are accepted repeatedly and take a new slot each time, so duplicates
  // are enough to fill the table.
  for (int i = 0; i < GFxResourceTables::kTcaFiles; ++i) ASSERT_TRUE(Arrive(Kind::kTca, &file, "t"));
  EXPECT_FALSE(Arrive(Kind::kTca, &file, "t"));
  std::vector<uint8_t> movie = Bytes("method _root.x\n");
  for (int i = 0; i < GFxResourceTables::kGfxFiles; ++i) ASSERT_TRUE(Arrive(Kind::kGfx, &movie, "m.gfx"));
  EXPECT_FALSE(Arrive(Kind::kGfx, &movie, "m.gfx"));
}

TEST_F(ResourceTablesTest, GfxFilesAreFoundByBaseNameAndLeaveTheirNameBehind) {
  std::vector<uint8_t> title = Bytes("method _root.PlayOutro\n");
  std::vector<uint8_t> options = Bytes("method _root.x\n");
  std::vector<uint8_t> empty;
  ASSERT_TRUE(Arrive(Kind::kGfx, &title, "Interface\\Screens\\FeTitleScreen.gfx"));
  ASSERT_TRUE(Arrive(Kind::kGfx, &options, "Interface/FeOptionsAudio.gfx"));
  ASSERT_TRUE(Arrive(Kind::kGfx, &options, "Standalone.gfx"));
  // A null pointer with a nonzero size is refused.
  EXPECT_FALSE(GFxResourceHandler(Kind::kGfx).Activate(nullptr, 4, &entries.back()));
  const GFxMovieFile* found = GfxFindFile("FeTitleScreen.gfx");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, title.data());
  ASSERT_NE(GfxFindFile("feoptionsaudio.gfx"), nullptr);
  ASSERT_NE(GfxFindFile("Standalone.gfx"), nullptr);
  // A file of size 0 is taken and ignored.
  entries.emplace_back();
  entries.back().name = "Empty.gfx";
  // A real address is passed, so the size of 0 is the one unusual thing about this call.
  uint8_t byte = 0;
  EXPECT_TRUE(GFxResourceHandler(Kind::kGfx).Activate(&byte, 0, &entries.back()));
  EXPECT_EQ(GfxFindFile("Empty.gfx"), nullptr);

  SAS::ResourceEntry entry;
  entry.name = "x";
  // The entry's name and the size of 0 do not match the arrival, so the file is found by its data
  // pointer.
  EXPECT_TRUE(GFxResourceHandler(Kind::kGfx).Deactivate(title.data(), 0, &entry));
  found = GfxFindFile("FeTitleScreen.gfx");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, nullptr);
  // The slot's pointer was cleared by the first removal, so nothing matches any more.
  EXPECT_FALSE(GFxResourceHandler(Kind::kGfx).Deactivate(title.data(), 0, &entry));
}

TEST_F(ResourceTablesTest, ASecondLanguageFileReplacesTheFirst) {
  std::vector<uint8_t> first = WriteLanguageFile({{"EN-GB", "Fonts_en.gfx", {{"Body", "Arial", 0x41}}}});
  std::vector<uint8_t> second =
      WriteLanguageFile({{"PL-PL", "Fonts_pl.gfx", {}}, {"RU-RU", "Fonts_ru.gfx", {}}});
  ASSERT_TRUE(Arrive(Kind::kFcb, &first, "Fonts/en.fcb"));
  GFxLanguageRecord r = ReadLanguageRecord(tables.fcb.records[0]);
  EXPECT_STREQ(r.fontMovie, "Fonts_en.gfx");
  ASSERT_EQ(r.mappingCount, 1u);
  EXPECT_STREQ(r.mappings[0].mappedFontName, "Arial");
  ASSERT_TRUE(Arrive(Kind::kFcb, &second, "Fonts/all.fcb"));
  // Removing a file that has already been replaced succeeds but must not clear its successor,
  // whose two languages are checked next.
  EXPECT_TRUE(Leave(Kind::kFcb, &first, "Fonts/en.fcb"));
  ASSERT_EQ(tables.fcb.count, 2u);
  EXPECT_STREQ(ReadLanguageRecord(tables.fcb.records[1]).name, "RU-RU");
  EXPECT_TRUE(Leave(Kind::kFcb, &second, "Fonts/all.fcb"));
  EXPECT_EQ(tables.fcb.count, 0u);
}

}  // namespace
