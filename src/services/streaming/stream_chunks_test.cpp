/*
 * Tests the chunk walk on files built in memory by the stream writer. The usual path is a
 * collecting walk, then registration, then a look in the global resource table; removal reuses the
 * same walker with another kind. Malformed input is made by changing a good file or by assembling
 * chunks by hand. The table and the registration clock are global, so the fixture resets both.
 */
#include "services/streaming/stream_chunks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/streaming/resource_table.h"
#include "tools/streamfile/stream_writer.h"

namespace SAS {
namespace {

using streamfile::Chunk;
using streamfile::PutWord;
using streamfile::SetWord;
using streamfile::Tag;

// Adds no terminating NUL, so an asset's size equals the length of its text.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The type is part of the lookup, so the same name under another type is not found by this.
bool Loaded(const char* name, uint32_t typeCode) {
  ResourceKey key;
  key.name = name;
  key.nameHash = streamfile::AssetNameHash(name);
  key.typeHash = typeCode;
  ResourceEntry* e = FindResource(GetResourceManager(), &key);
  return e != nullptr && e->data != nullptr;
}

// Time as the budget test's clock reports it; that clock is a plain function pointer and cannot
// capture a local.
uint64_t gNow = 0;

class ChunkWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearResourceTable(); }
  void TearDown() override {
    ClearResourceTable();
    // Null brings back the steady clock, so a fake one does not reach the next test.
    SetRegistrationClock(nullptr);
  }
  // On the heap because a walker contains its full array of 8192 collected pairs.
  std::unique_ptr<ChunkWalker> walker = std::make_unique<ChunkWalker>();
};

TEST_F(ChunkWalkTest, RegistersAssetsInPlaceAndRemovesThemInTwoPhases) {
  // Rock carries one of the late-phase codes, the other two do not, so each removing phase has
  // something to take and something to leave.
  std::vector<uint8_t> file = streamfile::BuildStreamFile({{"maps/Level1.dare", 0x10, Bytes("level")},
                                                           {"Rock", 0x7AD1, Bytes("texture")},
                                                           {"Tree", 0x20, Bytes("t")}});
  const std::vector<uint8_t> original = file;
  ASSERT_TRUE(WalkChunks(walker.get(), file.data(), static_cast<uint32_t>(file.size())));
  EXPECT_EQ(walker->count, 3);
  EXPECT_EQ(ResourceEntriesInUse(), 0) << "collecting delivers nothing yet";
  ASSERT_TRUE(RegisterCollectedAssets(walker.get()));
  EXPECT_EQ(walker->count, -1);
  ResourceKey key;
  // The asset was written as maps/Level1.dare but is found as Level1, so directory and extension
  // play no part in the lookup.
  key.name = "Level1";
  key.nameHash = streamfile::AssetNameHash("Level1");
  key.typeHash = 0x10;
  ResourceEntry* level = FindResource(GetResourceManager(), &key);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(level->data), level->size), "level");
  // The table's pointer leads into the file buffer itself, which must therefore outlive the
  // registration.
  EXPECT_GE(static_cast<uint8_t*>(level->data), file.data());
  EXPECT_EQ(file, original) << "stored offsets stay as they are";

  // Reusing the walker also checks that a new walk recovers from the -1 left by the finished
  // registration.
  ChunkWalker& remover = *walker;
  remover.kind = WalkKind::Remove;
  remover.latePhase = false;
  ASSERT_TRUE(WalkChunks(&remover, file.data(), static_cast<uint32_t>(file.size())));
  EXPECT_FALSE(Loaded("Level1", 0x10));
  EXPECT_FALSE(Loaded("Tree", 0x20));
  EXPECT_TRUE(Loaded("Rock", 0x7AD1)) << "late-phase asset waits for the second phase";
  remover.latePhase = true;
  ASSERT_TRUE(WalkChunks(&remover, file.data(), static_cast<uint32_t>(file.size())));
  EXPECT_EQ(ResourceEntriesInUse(), 0);
}

TEST_F(ChunkWalkTest, RegistrationStopsAtTheBudgetAndResumes) {
  std::vector<streamfile::Asset> assets;
  for (int i = 0; i < 10; ++i) assets.push_back({"a" + std::to_string(i), 1, Bytes("x")});
  std::vector<uint8_t> file = streamfile::BuildStreamFile(assets);
  gNow = 0;
  SetRegistrationClock([] { return gNow += 1000; });  // each look at the clock: 1 ms later
  ASSERT_TRUE(WalkChunks(walker.get(), file.data(), static_cast<uint32_t>(file.size())));
  int calls = 1;
  while (!RegisterCollectedAssets(walker.get())) ++calls;
  // The first look gives 1000. After four deliveries the clock reads 5000, and 4000 is over the
  // budget of 3000, whereas exactly 3000 after the third was not. Ten assets therefore go out as
  // 4, 4 and 2, in three calls.
  EXPECT_GT(calls, 2);
  EXPECT_EQ(ResourceEntriesInUse(), 10);
}

TEST_F(ChunkWalkTest, MalformedFilesFailWithoutDeliveringAnything) {
  const std::vector<uint8_t> good =
      streamfile::BuildStreamFile({{"One", 1, Bytes("abc")}, {"Two", 2, Bytes("de")}});
  // Offsets below count from this chunk: its size is at +4 and its payload at +8, with data
  // offset, data size, name offset and extra offset at +16, +20, +24 and +28 of the payload.
  const size_t asset = streamfile::kFirstAssetChunk;
  struct Case {
    const char* fault;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Changes one word in a fresh copy, so each case holds a single fault and the cases do not
  // affect each other.
  auto damaged = [&](const char* fault, size_t offset, uint32_t value) {
    std::vector<uint8_t> f = good;
    SetWord(&f, offset, value);
    cases.push_back({fault, f});
  };
  damaged("chunk size 0", asset + 4, 0);
  damaged("chunk size below its header", asset + 4, 7);
  damaged("asset past its group", asset + 4, 0x1000);
  // Offset 4 is the size word of the outermost container.
  damaged("container past the file", 4, static_cast<uint32_t>(good.size() + 8));
  // An offset equal to the file size passes the first comparison; the asset is refused because its
  // 3 bytes exceed the 0 that are left.
  damaged("asset bytes outside the file", asset + 8 + 16, static_cast<uint32_t>(good.size()));
  // Added to the offset in 32 bits, a size this large could wrap to a small number; the walk
  // compares it with the remaining bytes instead.
  damaged("asset size outside the file", asset + 8 + 20, 0xFFFFFFF0u);
  damaged("asset name outside the file", asset + 8 + 24, static_cast<uint32_t>(good.size() + 3));
  damaged("asset extra offset outside the file", asset + 8 + 28, 0x7FFFFFFF);
  damaged("group header offset outside the file", streamfile::kGroupHeaderChunk + 12, 0xFFFFFFFFu);
  damaged("unknown tag", asset, Tag("JUNK"));
  {
    // An asset whose name runs to the very end of the file without a NUL.
    std::vector<uint8_t> aset;
    for (uint32_t w : {1u, 1u, 0u, 0u, 0u, 1u, 8u + 40u + 8u, 0u}) PutWord(&aset, w);
    std::vector<uint8_t> unterminated = Chunk(Tag("ASET"), aset);
    const std::vector<uint8_t> strs = Chunk(Tag("STRS"), Bytes("abc"));
    unterminated.insert(unterminated.end(), strs.begin(), strs.end());
    cases.push_back({"name not terminated", unterminated});
    // Five bytes are fewer than the eight a chunk header needs.
    cases.push_back({"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 5)});
  }
  {
    std::vector<uint8_t> nested = Chunk(Tag("PADD"), {});
    // Wraps the chunk in 18 containers, two more than the limit of 16.
    for (int i = 0; i < kMaxChunkDepth + 2; ++i) nested = Chunk(Tag("AGRP"), nested);
    cases.push_back({"nested too deeply", nested});
  }
  for (Case& c : cases) {
    // Starts each case from an empty table, so an entry counted below can only come from that
    // case.
    ClearResourceTable();
    EXPECT_FALSE(WalkChunks(walker.get(), c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.fault;
    // A failed walk leaves a count of 0, so this answers true at once and delivers nothing.
    EXPECT_TRUE(RegisterCollectedAssets(walker.get())) << c.fault;
    EXPECT_EQ(ResourceEntriesInUse(), 0) << c.fault;
    // Both outputs are null, so this also covers a caller who wants just the verdict.
    EXPECT_FALSE(InspectStreamFile(c.bytes.data(), c.bytes.size(), nullptr, nullptr)) << c.fault;
  }
}

TEST_F(ChunkWalkTest, MoreAssetsThanTheCollectionHoldsIsRefused) {
  std::vector<streamfile::Asset> assets(kMaxCollectedAssets + 1);
  // Empty data is valid, so the number of assets is the sole reason for the refusal.
  for (size_t i = 0; i < assets.size(); ++i) assets[i] = {"n" + std::to_string(i), 1, {}};
  std::vector<uint8_t> file = streamfile::BuildStreamFile(assets);
  EXPECT_FALSE(WalkChunks(walker.get(), file.data(), static_cast<uint32_t>(file.size())));
  std::vector<AssetView> views;
  // The limit belongs to the walker's fixed array; inspection fills a vector and accepts the same
  // file.
  EXPECT_TRUE(InspectStreamFile(file.data(), file.size(), &views, nullptr));
  EXPECT_EQ(views.size(), assets.size());
}

}  // namespace
}  // namespace SAS
