// The block decoder against an independent decoder of the public
// block-compression format, over images that encoder compressed and over
// random blocks (which reach every mode). Known, intended differences are
// masked: a DXT1 block in three-colour mode shows index 3 as magenta where
// the reference gives clear black, and DXT3/DXT5 colour blocks with
// c0 <= c1 use the three-colour rule here while the reference always uses
// four colours. Everything else agrees to one step of the output's widths.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/textures/texture_upload.h"

namespace d3d9 = platform::d3d9;

namespace {

// A multiple of 4, so the image is 16 by 16 whole blocks and no block is cut off at an edge.
constexpr int kSize = 64;

// Smooth ramps in red and green, noise in blue and a pattern in alpha. The fixed seed gives the
// same image on every run.
std::vector<std::uint8_t> TestImage() {
  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  std::uint32_t state = 12345;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      state = state * 1103515245u + 12345u;
      std::uint8_t* p = &rgba[(y * kSize + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 4);
      // The noise adds 0 to 15, so the sum can pass 255 and wrap: at x = y = 63 with noise 15, 267
      // is stored as 11.
      p[2] = static_cast<std::uint8_t>((x + y) * 2 + (state >> 28));
      p[3] = static_cast<std::uint8_t>((x ^ y) * 4);
    }
  }
  return rgba;
}

std::vector<std::uint8_t> RandomBlocks(int flags) {
  std::vector<std::uint8_t> blocks(
      static_cast<std::size_t>(squish::GetStorageRequirements(kSize, kSize, flags)));
  std::uint32_t state = 777;
  for (std::uint8_t& b : blocks) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return blocks;
}

// Whether the colour block holding texel (x, y) uses the three-colour rule.
bool ThreeColour(const std::vector<std::uint8_t>& blocks, int flags, int x, int y) {
  const int bytes = flags == squish::kDxt1 ? 8 : 16;
  // Blocks lie row by row, 16 to a row, and the colour part is the last 8 bytes of each. Texel (5,
  // 9) is in block 2 * 16 + 1 = 33, so its colour part starts at byte 264 for DXT1 and at 33 * 16
  // + 8 = 536 otherwise.
  const std::uint8_t* b = &blocks[((y / 4) * (kSize / 4) + x / 4) * bytes + (bytes - 8)];
  // The endpoints are little-endian 16-bit values, and equal ones count as three-colour too.
  return (b[2] | b[3] << 8) >= (b[0] | b[1] << 8);
}

int Index(const std::vector<std::uint8_t>& blocks, int flags, int x, int y) {
  const int bytes = flags == squish::kDxt1 ? 8 : 16;
  const std::uint8_t* b = &blocks[((y / 4) * (kSize / 4) + x / 4) * bytes + (bytes - 8)];
  // One byte per row of texels, two bits per texel, lowest bits first. Texel (5, 9) reads byte
  // b[5], bits 2 and 3.
  return (b[4 + y % 4] >> (2 * (x % 4))) & 3;
}

void ExpectNear(int ours, int reference, int tolerance, int x, int y, const char* what) {
  EXPECT_LE(std::abs(ours - reference), tolerance) << what << " at " << x << "," << y;
}

// Decodes the same blocks both ways and compares in 5-6-5 bits, with the reference's 8-bit
// channels cut down to those widths.
void CompareDxt1(const std::vector<std::uint8_t>& blocks) {
  std::vector<std::uint8_t> reference(kSize * kSize * 4);
  squish::DecompressImage(reference.data(), kSize, kSize, blocks.data(), squish::kDxt1);
  std::vector<std::uint16_t> ours(kSize * kSize);
  ShaderCore::DecodeCompressedLevel(d3d9::kFormatDxt1, blocks.data(), ours.data(), kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (ThreeColour(blocks, squish::kDxt1, x, y) && Index(blocks, squish::kDxt1, x, y) == 3) {
        // Red 31, green 0, blue 31. This texel has no counterpart in the reference, so it is
        // checked exactly and then skipped.
        EXPECT_EQ(ours[y * kSize + x], 0xF81F);
        continue;
      }
      const std::uint8_t* r = &reference[(y * kSize + x) * 4];
      std::uint16_t t = ours[y * kSize + x];
      // A reference red of 200 becomes 25, so 24 to 26 pass; the two decoders may round blended
      // colours differently.
      ExpectNear(t >> 11, r[0] >> 3, 1, x, y, "red");
      ExpectNear((t >> 5) & 63, r[1] >> 2, 1, x, y, "green");
      ExpectNear(t & 31, r[2] >> 3, 1, x, y, "blue");
    }
  }
}

// Checks the 4-4-4-4 output for both formats, and for DXT5 also the alpha of the 32-bit output.
// The flags must be a bare format flag, since ThreeColour and Index compare them to tell the block
// size.
void CompareAlphaFormat(const std::vector<std::uint8_t>& blocks, int flags, std::uint32_t code) {
  std::vector<std::uint8_t> reference(kSize * kSize * 4);
  squish::DecompressImage(reference.data(), kSize, kSize, blocks.data(), flags);
  std::vector<std::uint16_t> ours(kSize * kSize);
  ShaderCore::DecodeCompressedLevel(code, blocks.data(), ours.data(), kSize, kSize);
  std::vector<std::uint8_t> wide(kSize * kSize * 4);
  ASSERT_TRUE(ShaderCore::DecodeCompressedLevelTo(code, blocks.data(), d3d9::kFormatA8R8G8B8, wide.data(),
                                                  kSize * 4, kSize, kSize));
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::uint8_t* r = &reference[(y * kSize + x) * 4];
      std::uint16_t t = ours[y * kSize + x];
      // No tolerance for alpha: a 4-bit DXT3 value of 11 widens to 187 in the reference, and 187
      // >> 4 is 11 again.
      ExpectNear(t >> 12, r[3] >> 4, 0, x, y, "alpha");
      // Alpha is the fourth byte of a texel, as A8R8G8B8 is stored blue first in memory.
      if (code == d3d9::kFormatDxt5) ExpectNear(wide[(y * kSize + x) * 4 + 3], r[3], 0, x, y, "alpha 8-bit");
      // Indices 0 and 1 are the endpoints themselves under either rule; only 2 and 3 are blended
      // differently. Alpha does not depend on the colour rule, so it is compared before this skip.
      if (ThreeColour(blocks, flags, x, y) && Index(blocks, flags, x, y) >= 2) continue;
      ExpectNear((t >> 8) & 15, r[0] >> 4, 1, x, y, "red");
      ExpectNear((t >> 4) & 15, r[1] >> 4, 1, x, y, "green");
      ExpectNear(t & 15, r[2] >> 4, 1, x, y, "blue");
    }
  }
}

TEST(DxtReferenceTest, Dxt1MatchesTheReference) {
  std::vector<std::uint8_t> image = TestImage();
  std::vector<std::uint8_t> blocks(
      static_cast<std::size_t>(squish::GetStorageRequirements(kSize, kSize, squish::kDxt1)));
  // The quality of the fit does not affect the result, because both decoders read the same
  // compressed blocks.
  squish::CompressImage(image.data(), kSize, kSize, blocks.data(), squish::kDxt1 | squish::kColourRangeFit);
  CompareDxt1(blocks);
  CompareDxt1(RandomBlocks(squish::kDxt1));
}

TEST(DxtReferenceTest, Dxt3AndDxt5MatchTheReference) {
  std::vector<std::uint8_t> image = TestImage();
  for (int flags : {squish::kDxt3, squish::kDxt5}) {
    SCOPED_TRACE(flags);
    // The reference library and the device name the same format by different values, so both are
    // passed on.
    std::uint32_t code = flags == squish::kDxt3 ? d3d9::kFormatDxt3 : d3d9::kFormatDxt5;
    std::vector<std::uint8_t> blocks(
        static_cast<std::size_t>(squish::GetStorageRequirements(kSize, kSize, flags)));
    squish::CompressImage(image.data(), kSize, kSize, blocks.data(), flags | squish::kColourRangeFit);
    CompareAlphaFormat(blocks, flags, code);
    CompareAlphaFormat(RandomBlocks(flags), flags, code);
  }
}

}  // namespace
