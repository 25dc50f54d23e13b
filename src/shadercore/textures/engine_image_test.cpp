/*
 * Checks the engine image reader against files built in memory by the image writer. Two tests run
 * over the shared fixture set, one for the verdict on each file and one for the wording of the
 * refusals. The others write small files of their own and compare the resulting pointers, counts
 * and formats with values worked out by hand.
 */
#include "shadercore/textures/engine_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/engine_image/image_writer.h"

namespace {

using engine_image::Entry;
using engine_image::File;
using engine_image::PatternImage;

TEST(EngineImageTest, EveryFixtureIsAcceptedOrRefusedWithAReason) {
  // One index serves all fixtures in turn, so a message left over from a refused file would show
  // up when the next good one is read.
  static ShaderCore::EngineImage index;
  for (const engine_image::Fixture& f : engine_image::FixtureSet()) {
    SCOPED_TRACE(f.name);
    bool ok = ShaderCore::ReadEngineImage(&index, f.bytes.data(), f.bytes.size());
    EXPECT_EQ(ok, f.valid) << (index.error != nullptr ? index.error : "");
    if (ok) {
      EXPECT_EQ(index.error, nullptr);
      EXPECT_GE(index.imageCount, 1);
    } else {
      ASSERT_NE(index.error, nullptr);
      EXPECT_GT(std::string(index.error).size(), 5u);
    }
  }
}

TEST(EngineImageTest, RefusalsNameTheirFault) {
  static ShaderCore::EngineImage index;
  // Each reason is a fragment of the expected message, so the wording can change around it, but
  // these words must stay in the reader's texts.
  const struct {
    const char* fixture;
    const char* reason;
  } cases[] = {
      {"chain_circle.shp", "circle"},
      {"chain_back_and_forth.shp", "circle"},
      {"images_161.shp", "160"},
      {"cut_level.shp", "level"},
      {"cut_palette.shp", "palette"},
      {"next_past_end.shp", "outside"},
      {"next_before_start.shp", "outside"},
      {"cut_directory.shp", "directory"},
      {"cut_header.shp", "header"},
      {"bad_magic.shp", "magic"},
  };
  auto set = engine_image::FixtureSet();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const engine_image::Fixture* f = nullptr;
    for (const auto& candidate : set) {
      if (candidate.name == c.fixture) f = &candidate;
    }
    // Stops at a fixture name that is no longer in the set, before the null pointer is used.
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(ShaderCore::ReadEngineImage(&index, f->bytes.data(), f->bytes.size()));
    EXPECT_NE(std::string(index.error).find(c.reason), std::string::npos) << index.error;
  }
}

TEST(EngineImageTest, CompressedMipChainIsIndexedByItsCompressedLevels) {
  File file;
  file.entries.push_back(Entry{0, {PatternImage(96, 128, 64, 8)}});
  // Code 124 is one of the blocks that are passed over: it must add neither an image nor a
  // palette.
  file.entries[0].chain.push_back(engine_image::Block{124, 0, 0, 0, 0, std::vector<std::uint8_t>(16, 0)});
  std::vector<std::uint8_t> bytes = engine_image::Write(file);
  static ShaderCore::EngineImage index;
  ASSERT_TRUE(ShaderCore::ReadEngineImage(&index, bytes.data(), bytes.size())) << index.error;
  EXPECT_EQ(index.imageCount, 1);
  const ShaderCore::EngineImageRecord& r = index.images[0];
  EXPECT_EQ(ShaderCore::EngineImageFormat(r.block), 12u);
  EXPECT_EQ(r.levelCount, 8u);
  // The first level follows the file header (16), one directory entry (8) and the block header
  // (16), 40 bytes in.
  EXPECT_EQ(r.levels[0], bytes.data() + 16 + 8 + 16);
  // 128x64 DXT1 is 4096 bytes, then 1024, 256, 64, 16, 8 (padded to 16) ...
  EXPECT_EQ(r.levels[1] - r.levels[0], 4096);
  EXPECT_EQ(r.levels[2] - r.levels[1], 1024);
  EXPECT_EQ(r.levels[5] - r.levels[4], 16);
  EXPECT_EQ(r.levels[6] - r.levels[5], 16);
  // The header gives eight levels, 0 to 7, so the slot after them must still be null from the
  // reset. The last level is 1x0 by shifting alone and counts as 1x1.
  EXPECT_EQ(r.levels[8], nullptr);
  EXPECT_EQ(r.paletteEntries, nullptr);
}

TEST(EngineImageTest, EntriesPalettesAndByteOrders) {
  for (const char* magic : {"SHPI", "SHPG"}) {
    SCOPED_TRACE(magic);
    File file;
    file.magic = magic;
    file.entries.push_back(Entry{0, {PatternImage(123, 8, 8, 1), engine_image::Palette(36)}});
    file.entries.push_back(Entry{1, {PatternImage(125, 4, 4, 1), engine_image::Palette(42)}});
    std::vector<std::uint8_t> bytes = engine_image::Write(file);
    static ShaderCore::EngineImage index;
    ASSERT_TRUE(ShaderCore::ReadEngineImage(&index, bytes.data(), bytes.size())) << index.error;
    EXPECT_EQ(index.count, 2u);
    ASSERT_EQ(index.imageCount, 2);
    for (int i = 0; i < 2; ++i) {
      const ShaderCore::EngineImageRecord& r = index.images[i];
      ASSERT_NE(r.paletteEntries, nullptr);
      // The entries start right after the palette's 16-byte header, so stepping back 16 bytes
      // reaches its record code.
      const std::uint8_t* palette = r.paletteEntries - 16;
      // The low byte of word 0 is the record code in both kinds of file, because header words are
      // read as little-endian even under SHPG.
      EXPECT_EQ(r.palette[0] & 0xFF, i == 0 ? 36u : 42u);
      EXPECT_EQ(ShaderCore::EngineImageFormat(palette), i == 0 ? 0x2001u : 0u);
      EXPECT_EQ(ShaderCore::EngineImageBlockKind(palette), ShaderCore::kEngineImagePalette);
    }
    EXPECT_EQ(ShaderCore::EngineImageFormat(index.images[0].block), 41u);
    EXPECT_EQ(ShaderCore::EngineImageFormat(index.images[1].block), 21u);
  }
  EXPECT_EQ(ShaderCore::ByteSwap32(0x11223344u), 0x44332211u);
}

TEST(EngineImageTest, InvalidCodeEndsOnlyItsChain) {
  File file;
  // The image listed behind the code 0 block must not be reached, while the second entry's image
  // must be: one image in all, not two.
  file.entries.push_back(Entry{0, {engine_image::Block{0, 0, 0, 0, 0, {}}, PatternImage(125, 4, 4, 1, 1)}});
  file.entries.push_back(Entry{1, {PatternImage(125, 4, 4, 1, 2)}});
  std::vector<std::uint8_t> bytes = engine_image::Write(file);
  static ShaderCore::EngineImage index;
  ASSERT_TRUE(ShaderCore::ReadEngineImage(&index, bytes.data(), bytes.size()));
  EXPECT_EQ(index.imageCount, 1);
}

}  // namespace
