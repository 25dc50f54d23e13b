/*
 * Sets up texture blocks on a test D3D9 device and reads the resulting levels back byte by byte. A
 * test calls MakeDevice, usually with the formats the device should offer, may widen the pitch
 * with SetPitchPadding, hands source bytes to Setup or SetupVolume, then compares what LevelDesc
 * and LevelRow report with the source or with worked-out values. The checks cover straight copies,
 * conversion to a fallback format, block decoding, palettes, dropped levels, refused input and
 * reuse of a texture. Device state carries over within a test, so one that builds a second device
 * calls Reset first.
 */
#include "shadercore/textures/texture_upload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/textures/texture_testutil.h"

namespace d3d9 = platform::d3d9;

namespace {

class TextureUploadTest : public TextureDeviceTest {
 protected:
  void TearDown() override {
    // The block can hold a device texture and a palette slot, so it is given up before the slots
    // are reset and before the base fixture tears down.
    ShaderCore::DestroyTextureBlock(&block_);
    ShaderCore::ResetPaletteSlots();
    TextureDeviceTest::TearDown();
  }
  ShaderCore::TextureBlock block_;
};

// Steps by 7 modulo 256, so the bytes repeat only after 256 of them: a row copied from an offset
// that is wrong by less than that cannot compare equal.
std::vector<std::uint8_t> Ramp(std::size_t n, std::uint8_t start = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i * 7);
  return v;
}

// Native copies land row by row at the locked pitch, whatever the source
// format's texel size; the bytes between rows stay untouched.
TEST_F(TextureUploadTest, NativeCopyHonoursThePitchForEveryRowSize) {
  struct Case {
    std::uint32_t format;
    std::uint32_t device;
    std::uint32_t bytes;
  } cases[] = {{0, d3d9::kFormatA8R8G8B8, 4}, {1, d3d9::kFormatR8G8B8, 3},    {3, d3d9::kFormatA1R5G5B5, 2},
               {19, d3d9::kFormatP8, 1},      {21, d3d9::kFormatA8R8G8B8, 4}, {23, d3d9::kFormatR5G6B5, 2},
               {28, d3d9::kFormatA8, 1}};
  MakeDevice({d3d9::kFormatA8R8G8B8, d3d9::kFormatR8G8B8, d3d9::kFormatA1R5G5B5, d3d9::kFormatP8,
              d3d9::kFormatR5G6B5, d3d9::kFormatA8});
  // An odd padding makes the pitch differ from the row size for each texel size, so a copy that
  // ignored the pitch would shift the rows after the first.
  d3d9::test::SetPitchPadding(13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ShaderCore::TextureBlock block;
    const std::uint32_t w = 8, h = 4;
    // Holds two tightly packed levels, 8x4 and 4x2. At 4 bytes a texel that is 128 + 32 = 160
    // bytes, exactly the size Setup is told.
    std::vector<std::uint8_t> source = Ramp(w * h * c.bytes + (w / 2) * (h / 2) * c.bytes, 3);
    std::vector<std::uint8_t> palette(1024, 9);
    ASSERT_TRUE(block.Setup(c.format, w, h, source.data(), 0, palette.data(), 0, 2, source.size()));
    ASSERT_NE(block.deviceTexture, nullptr);
    EXPECT_EQ(LevelDesc(block.deviceTexture, 0).format, c.device);
    for (std::uint32_t row = 0; row < h; ++row) {
      // Reads the row together with its 13 padding bytes; the last of them must still be zero.
      std::vector<std::uint8_t> got = LevelRow(block.deviceTexture, 0, row, w * c.bytes + 13);
      EXPECT_EQ(0, std::memcmp(got.data(), source.data() + row * w * c.bytes, w * c.bytes)) << row;
      EXPECT_EQ(got.back(), 0) << "padding written in row " << row;
    }
    // Row 1 of the second level starts after the whole first level and one half-width row: 128 +
    // 16 = 144 at 4 bytes a texel.
    std::vector<std::uint8_t> level1 = LevelRow(block.deviceTexture, 1, 1, (w / 2) * c.bytes);
    EXPECT_EQ(0,
              std::memcmp(level1.data(), source.data() + w * h * c.bytes + (w / 2) * c.bytes, level1.size()));
    ShaderCore::DestroyTextureBlock(&block);
  }
}

TEST_F(TextureUploadTest, LevelsAboveTheSizeLimitAreDropped) {
  MakeDevice({}, 384ull << 20);
  ASSERT_EQ(ShaderCore::TextureSizeLimit(), 256);
  std::vector<std::uint8_t> source;
  for (std::uint32_t s = 1024; s >= 1; s /= 2) {
    // The fill is the low byte of the level's size. Sizes 1024, 512 and 256 have a low byte of
    // zero and share 0x5A, so the first level with a value of its own is 128.
    std::vector<std::uint8_t> level(std::size_t{s} * s * 2, static_cast<std::uint8_t>(s & 0xFF ? s : 0x5A));
    source.insert(source.end(), level.begin(), level.end());
  }
  ASSERT_TRUE(block_.Setup(23, 1024, 1024, source.data(), 0, nullptr, 0, 11, source.size()));
  auto* texture = static_cast<d3d9::Texture*>(block_.deviceTexture);
  // Sizes 1024 and 512 exceed the limit of 256, which leaves 11 - 2 = 9 levels.
  EXPECT_EQ(texture->GetLevelCount(), 9u);
  EXPECT_EQ(LevelDesc(texture, 0).width, 256u);
  EXPECT_EQ(block_.width, 256);
  EXPECT_EQ(block_.MipCount(), 9u);
  EXPECT_EQ(LevelRow(texture, 0, 0, 1)[0], 0x5A);  // level 2 of the source (256: low byte 0)
  // This pins down which levels were dropped, because the first three source levels hold the same
  // byte. Level 1 must be the 128 one.
  EXPECT_EQ(LevelRow(texture, 1, 0, 1)[0], 128);

  // A single level larger than the limit goes up whole.
  ShaderCore::TextureBlock single;
  // Passing the whole chain's byte count with one level also shows that surplus source data is
  // accepted.
  ASSERT_TRUE(single.Setup(23, 1024, 1024, source.data(), 0, nullptr, 0, 1, source.size()));
  EXPECT_EQ(LevelDesc(single.deviceTexture, 0).width, 1024u);
  ShaderCore::DestroyTextureBlock(&single);
}

TEST_F(TextureUploadTest, ConversionsFallBackAndStayInsideTheirRows) {
  const std::uint16_t texel = (31 << 11) | (63 << 5) | 0;  // R5G6B5 red 31, green 63, blue 0
  const std::uint16_t dark = (0 << 11) | (1 << 5) | 0;     // green 1 only
  struct Case {
    std::vector<std::uint32_t> formats;
    std::uint32_t device;
    // Expected texels for `texel` and `dark`. Narrowing green from 6 to 5 bits turns 63 into 31
    // and 1 into 0; widening it to 8 turns 1 into 1 * 4 + 3 = 7.
    std::uint32_t bright, darkOut;
  } cases[] = {
      {{d3d9::kFormatX1R5G5B5, d3d9::kFormatA8R8G8B8}, d3d9::kFormatX1R5G5B5, (31u << 10) | (31u << 5), 0},
      {{d3d9::kFormatA1R5G5B5, d3d9::kFormatA8R8G8B8},
       d3d9::kFormatA1R5G5B5,
       0x8000u | (31u << 10) | (31u << 5),
       0x8000u},
      // Wider channels fill their new low bits with ones; alpha becomes opaque.
      {{d3d9::kFormatA8R8G8B8}, d3d9::kFormatA8R8G8B8, 0xFFFFFF07u, 0xFF070707u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ShaderCore::test::Reset();
    MakeDevice(c.formats);
    // A row of three 2-byte texels is 6 bytes, so the padding equals a whole row there and half a
    // row at 4 bytes a texel.
    d3d9::test::SetPitchPadding(6);
    std::vector<std::uint16_t> source(3 * 2, texel);
    source[1] = dark;
    ShaderCore::TextureBlock block;
    ASSERT_TRUE(block.Setup(23, 3, 2, source.data(), 0, nullptr, 0, 1, source.size() * 2));
    EXPECT_EQ(LevelDesc(block.deviceTexture, 0).format, c.device);
    std::uint32_t bytes = d3d9::BytesPerPixel(c.device);
    std::vector<std::uint8_t> row = LevelRow(block.deviceTexture, 0, 0, 3 * bytes + 6);
    // Starting from zero matters for the 2-byte formats: memcpy then fills just the low half, and
    // the upper half must compare as zero.
    std::uint32_t first = 0, second = 0;
    std::memcpy(&first, row.data(), bytes);
    std::memcpy(&second, row.data() + bytes, bytes);
    EXPECT_EQ(first, c.bright);
    EXPECT_EQ(second, c.darkOut);
    for (std::uint32_t i = 3 * bytes; i < row.size(); ++i) EXPECT_EQ(row[i], 0) << "past the row at " << i;
    ShaderCore::DestroyTextureBlock(&block);
  }
}

TEST_F(TextureUploadTest, ChannelWidths) {
  // Widening shifts the value up and sets the new low bits: 0 becomes 0b00000111 and 31 becomes
  // 248 + 7 = 255.
  EXPECT_EQ(ShaderCore::ConvertChannel(0, 5, 8), 7u);
  EXPECT_EQ(ShaderCore::ConvertChannel(31, 5, 8), 255u);
  // Narrowing keeps the top bits, so 0xAB loses its low four.
  EXPECT_EQ(ShaderCore::ConvertChannel(0xAB, 8, 4), 0xAu);
  EXPECT_EQ(ShaderCore::ConvertChannel(0, 0, 8), 255u);  // a missing channel is all ones
  EXPECT_EQ(ShaderCore::ConvertChannel(5, 5, 0), 0u);
}

TEST_F(TextureUploadTest, ThreeColourDxt1BlockShowsItsFourthColourAsMagenta) {
  // c0 <= c1 selects three colours; every texel index 3.
  const std::uint8_t block[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::uint16_t out[16] = {};
  ShaderCore::DecodeCompressedLevel(d3d9::kFormatDxt1, block, out, 4, 4);
  // 0xF81F is red 31, green 0, blue 31 in R5G6B5, the layout the decoder writes here.
  for (std::uint16_t texel : out) EXPECT_EQ(texel, 0xF81F);
}

TEST_F(TextureUploadTest, CompressedLevelsDecodeIntoTheFallbackAtThePitch) {
  // No DXT and no R5G6B5: DXT1 ends up as A8R8G8B8 rows.
  MakeDevice({d3d9::kFormatA8R8G8B8});
  d3d9::test::SetPitchPadding(4);
  // One 4x4 block: c0 = white, c1 = black, indices 0 on the top row and 1 below.
  const std::uint8_t block[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55};
  ASSERT_TRUE(block_.Setup(12, 4, 4, block, 0, nullptr, 0, 1, sizeof(block)));
  EXPECT_EQ(LevelDesc(block_.deviceTexture, 0).format, static_cast<std::uint32_t>(d3d9::kFormatA8R8G8B8));
  // A row is 4 texels of 4 bytes, then the 4 bytes of padding, hence 20.
  std::vector<std::uint8_t> top = LevelRow(block_.deviceTexture, 0, 0, 20);
  std::vector<std::uint8_t> next = LevelRow(block_.deviceTexture, 0, 1, 20);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(top[i], 0xFF) << i;
  // A8R8G8B8 lies in memory as blue, green, red, alpha, so byte 0 is blue and byte 3 is alpha.
  EXPECT_EQ(next[0], 0x07);  // 5-bit 0 widened with ones
  EXPECT_EQ(next[3], 0xFF);  // opaque
  for (int i = 16; i < 20; ++i) EXPECT_EQ(top[i], 0) << "past the row";
  // The state describes the texture that was made, not the DXT1 source.
  EXPECT_EQ(block_.state & ShaderCore::kStateCompressed, 0u);
}

TEST_F(TextureUploadTest, PalettisedTexturesTakeADevicePalette) {
  MakeDevice({d3d9::kFormatP8, d3d9::kFormatA8R8G8B8});
  std::vector<std::uint8_t> indices = Ramp(16);
  std::vector<std::uint8_t> palette(768);
  // Entry i is red i, green 0, blue 200, so an entry shows both its index and whether red and blue
  // were swapped.
  for (int i = 0; i < 256; ++i) palette[3 * i] = static_cast<std::uint8_t>(i), palette[3 * i + 2] = 200;
  ASSERT_TRUE(
      block_.Setup(41, 4, 4, indices.data(), ShaderCore::kPaletteFormatRgb, palette.data(), 0, 1, 16));
  EXPECT_NE(block_.state & ShaderCore::kStatePalettised, 0u);
  EXPECT_EQ(block_.paletteEntryBits, 24u);
  EXPECT_EQ(block_.paletteIndexBits, 8u);
  ASSERT_GE(block_.paletteSlot, 0);
  const d3d9::PaletteEntry* entries =
      d3d9::test::PaletteEntries(static_cast<std::uint32_t>(block_.paletteSlot));
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(entries[9].red, 9);
  EXPECT_EQ(entries[9].blue, 200);
  EXPECT_EQ(entries[9].flags, 255);
  // Destroying the block must release its slot for the next line to get number 0. TearDown
  // destroys the same block once more.
  ShaderCore::DestroyTextureBlock(&block_);
  EXPECT_EQ(ShaderCore::AllocPaletteSlot(), 0);  // the number came back

  // Without P8 the indices are expanded through the palette.
  ShaderCore::test::Reset();
  MakeDevice({d3d9::kFormatA8R8G8B8});
  ShaderCore::TextureBlock expanded;
  ASSERT_TRUE(
      expanded.Setup(41, 4, 4, indices.data(), ShaderCore::kPaletteFormatRgb, palette.data(), 0, 1, 16));
  std::vector<std::uint8_t> row = LevelRow(expanded.deviceTexture, 0, 0, 4);
  // Ramp starts at 1, so the first texel uses palette entry 1: blue 200, green 0, red 1, and alpha
  // is filled in as opaque.
  EXPECT_EQ(row, (std::vector<std::uint8_t>{200, 0, indices[0], 255}));
  ShaderCore::DestroyTextureBlock(&expanded);
}

TEST_F(TextureUploadTest, ShortDataAndDeviceFailuresLeaveNothingBehind) {
  MakeDevice();
  // Exactly one 16x16 level at 4 bytes a texel, 1024 bytes. One byte less is refused, and so are
  // two levels, which need 1280.
  std::vector<std::uint8_t> source = Ramp(16 * 16 * 4);
  const int before = d3d9::test::LiveObjects();
  EXPECT_FALSE(block_.Setup(21, 16, 16, source.data(), 0, nullptr, 0, 1, source.size() - 1));
  EXPECT_EQ(block_.deviceTexture, nullptr);
  // The second level is missing.
  EXPECT_FALSE(block_.Setup(21, 16, 16, source.data(), 0, nullptr, 0, 2, source.size()));
  // Two 8x8 levels need 256 + 64 = 320 bytes, well within the source, so the refusal comes from
  // the failing lock and not from the size check.
  d3d9::test::FailCall("LockRect", d3d9::kFail, 1, 1);
  EXPECT_FALSE(block_.Setup(21, 8, 8, source.data(), 0, nullptr, 0, 2, source.size()));
  d3d9::test::FailCall("CreateTexture");
  EXPECT_FALSE(block_.Setup(21, 8, 8, source.data(), 0, nullptr, 0, 1, source.size()));
  EXPECT_EQ(block_.deviceTexture, nullptr);
  EXPECT_EQ(d3d9::test::LiveObjects(), before);
  // Formats with no device format at all.
  for (std::uint32_t format : {20u, 26u, 51u, 999u}) {
    EXPECT_FALSE(block_.Setup(format, 8, 8, source.data(), 0, nullptr, 0, 1, source.size())) << format;
  }
}

TEST_F(TextureUploadTest, ASecondSetupOfAnotherShapeGetsItsOwnTexture) {
  MakeDevice();
  std::vector<std::uint8_t> small = Ramp(4 * 4 * 2), large = Ramp(32 * 32 * 4);
  ASSERT_TRUE(block_.Setup(24, 4, 4, small.data(), 0, nullptr, 0, 1, small.size()));
  // Counted with the small texture alive; an equal count after the next Setup means one texture
  // replaced the other.
  const int live = d3d9::test::LiveObjects();
  ASSERT_TRUE(block_.Setup(21, 32, 32, large.data(), 0, nullptr, 0, 1, large.size()));
  EXPECT_EQ(LevelDesc(block_.deviceTexture, 0).width, 32u);
  EXPECT_EQ(d3d9::test::LiveObjects(), live);  // the old one went
  // The same shape again fills the texture it has.
  d3d9::BaseTexture* kept = block_.deviceTexture;
  ASSERT_TRUE(block_.Setup(21, 32, 32, large.data(), 0, nullptr, 0, 1, large.size()));
  EXPECT_EQ(block_.deviceTexture, kept);
}

TEST_F(TextureUploadTest, VolumesCopySlicesAtTheirPitches) {
  MakeDevice();
  d3d9::test::SetPitchPadding(8);
  // A row is 8 bytes and a slice 16, tightly packed. Slice 1, row 1 therefore starts at (1 * 2 +
  // 1) * 8 = 24.
  std::vector<std::uint8_t> source = Ramp(4 * 2 * 3 * 2);  // 4x2, 3 slices, X1R5G5B5
  ASSERT_TRUE(block_.SetupVolume(24, 4, 2, 3, source.data(), 0, nullptr, 0, 1, source.size()));
  auto* volume = static_cast<d3d9::VolumeTexture*>(block_.deviceTexture);
  EXPECT_EQ(block_.depth, 3);
  const auto& level = volume->LevelAt(0);
  for (std::uint32_t slice = 0; slice < 3; ++slice) {
    for (std::uint32_t row = 0; row < 2; ++row) {
      // The device side steps by its own slice and row pitches, which the padding makes larger
      // than the source's. The byte after the row's 8 must stay zero.
      const std::uint8_t* at = level.bits.data() + slice * level.slice_pitch + row * level.row_pitch;
      EXPECT_EQ(0, std::memcmp(at, source.data() + (slice * 2 + row) * 8, 8));
      EXPECT_EQ(at[8], 0);
    }
  }
}

}  // namespace
