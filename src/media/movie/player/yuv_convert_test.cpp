/*
 * Checks the converter on small hand-made planes whose results can be worked out on paper, and on
 * 64 x 48 planes of pseudo-random samples that libswscale converts as well. The small planes cover
 * single colours, refusals, the shifted start and the dither. The large ones compare whole
 * pictures, with a tolerance for the RGB modes and exact equality for the packed one. The last
 * test leaves the converter and checks the arithmetic that fits a movie between bars.
 */
#include "media/movie/player/yuv_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/movie/player/video_renderer.h"

namespace qn::movie {
namespace {

// Fields stand in the byte order of a pixel in memory. They are int because a byte would print as
// a character in a failure message.
struct Bgra {
  int b, g, r, a;
};

// Passes two equal luma samples, since a width of 1 would round down to 0 and convert nothing, and
// returns the first of the two pixels. The destination pitch of 8 is exactly two 4-byte pixels.
Bgra ConvertOne(uint8_t y, uint8_t u, uint8_t v) {
  alignas(16) uint8_t yp[2] = {y, y}, up[1] = {u}, vp[1] = {v};
  alignas(16) uint8_t out[16] = {};
  EXPECT_EQ(0, ConvertYuv420(out, kYuvToBgra, yp, up, vp, 2, 2, 1, 8));
  return {out[0], out[1], out[2], out[3]};
}

TEST(YuvConvert, TableVectors) {
  const struct {
    uint8_t y, u, v;
    Bgra want;
  } cases[] = {
      {16, 128, 128, {0, 0, 0, 255}},         // black
      {235, 128, 128, {255, 255, 255, 255}},  // white (1.164 x 219 = 255)
      {255, 128, 128, {255, 255, 255, 255}},  // saturates
      {128, 255, 128, {255, 80, 130, 255}},   // 130 + 256, 130 - 50
      {81, 90, 240, {0, 0, 255, 255}},        // saturates low and high
  };
  // Worked through for the last case: luma 81 gives 76. Blue is 76 - 77 = -1, cut to 0; green is
  // 76 + 15 - 91 = 0; red is 76 + 179 = 255, just at the limit.
  for (const auto& c : cases) {
    const Bgra got = ConvertOne(c.y, c.u, c.v);
    EXPECT_EQ(got.b, c.want.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(got.g, c.want.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(got.r, c.want.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(got.a, 255);
  }
}

TEST(YuvConvert, RefusesBadPitchesAndAddresses) {
  alignas(16) uint8_t planes[64] = {};
  alignas(16) uint8_t out[256] = {};
  // Each of the three refusals breaks one rule and keeps the other two, so the expected answer
  // does not depend on the order in which the converter checks them.
  EXPECT_EQ(2, ConvertYuv420(out, kYuvToBgra, planes, planes, planes, 3, 2, 2, 16));
  EXPECT_EQ(3, ConvertYuv420(out, kYuvToBgra, planes, planes, planes, 4, 2, 2, 12));
  EXPECT_EQ(4, ConvertYuv420(out + 2, kYuvToBgra, planes, planes, planes, 4, 2, 2, 16));
  EXPECT_EQ(0, ConvertYuv420(out, kYuvToBgra, planes, planes, planes, 4, 0, 2, 16));
  EXPECT_EQ(0, ConvertYuv420(out, kYuvToBgra, planes, planes, planes, 4, 2, -1, 16));
}

// A destination 4 but not 8 aligned starts one pixel later: the row's
// first pixel is lost and nothing is written before the destination.
TEST(YuvConvert, FourAlignedDestinationLosesTheFirstPixel) {
  // Luma 235 with neutral chroma gives 255 in all four bytes, so a written pixel cannot be
  // mistaken for the zeroed buffer.
  alignas(16) uint8_t y[4] = {235, 235, 235, 235}, u[2] = {128, 128}, v[2] = {128, 128};
  alignas(16) uint8_t out[32] = {};
  ASSERT_EQ(0, ConvertYuv420(out + 4, kYuvToBgra, y, u, v, 4, 4, 1, 16));
  // Bytes 0 to 3 lie before the destination and bytes 4 to 7 are the lost pixel.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(out[i], 255) << i;
  // width 4 - 1 rounds down to 2 pixels
  for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
}

// The public BT.601 limited-range conversion agrees within 2 per channel.
TEST(YuvConvert, WithinTwoOfLibswscale) {
  constexpr int w = 64, h = 48;
  // One chroma sample covers 2 x 2 luma samples, so each chroma plane has 32 x 24 = 768 bytes.
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed gives the same planes on every run. It takes
  // bits 16 to 23 because the lowest bits of such a generator repeat after very few steps.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  // In-gamut colours: random luma, chroma kept where the two conversions
  // neither clip differently nor round at the saturation edges.
  for (auto& p : y) p = static_cast<uint8_t>(16 + next() % 220);
  for (auto& p : u) p = static_cast<uint8_t>(64 + next() % 128);
  for (auto& p : v) p = static_cast<uint8_t>(64 + next() % 128);
  std::vector<uint8_t> ours(w * h * 4 + 16), theirs(w * h * 4);
  // Moves up to the next multiple of 8, for which the 16 spare bytes leave room: an address with
  // remainder 3 moves by 5, one with remainder 0 by (8 - 0) % 8 = 0. At remainder 4 the converter
  // would drop the first pixel of the row, and at an odd address it would refuse.
  uint8_t* dst = ours.data() + ((8 - reinterpret_cast<uintptr_t>(ours.data()) % 8) % 8);
  ASSERT_EQ(0, ConvertYuv420(dst, kYuvToBgra, y.data(), u.data(), v.data(), w, w, h, w * 4));
  // SWS_POINT takes the nearest chroma sample instead of blending neighbours, which would blur the
  // random chroma and spoil the comparison.
  SwsContext* sws =
      sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  const uint8_t* src[3] = {y.data(), u.data(), v.data()};
  const int src_stride[3] = {w, w / 2, w / 2};
  uint8_t* out[1] = {theirs.data()};
  const int out_stride[1] = {w * 4};
  sws_scale(sws, src, src_stride, 0, h, out, out_stride);
  sws_freeContext(sws);
  int worst = 0;
  // Both bytes promote to int before the subtraction, so a negative difference does not wrap.
  // Alpha is compared too.
  for (int i = 0; i < w * h * 4; ++i) worst = std::max(worst, std::abs(dst[i] - theirs[i]));
  EXPECT_LE(worst, 2);
}

// The libswscale reference of the same planes in another packed format.
std::vector<uint8_t> Reference(AVPixelFormat format, int w, int h, int bytes_per_pixel,
                               const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                               const std::vector<uint8_t>& v) {
  std::vector<uint8_t> out(static_cast<size_t>(w * h * bytes_per_pixel));
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, format, SWS_POINT | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
  // ASSERT_NE returns without a value and cannot stand in a function that returns a vector, hence
  // the separate test below, which hands back zeroed pixels.
  EXPECT_NE(sws, nullptr);
  if (!sws) return out;
  const uint8_t* src[3] = {y.data(), u.data(), v.data()};
  const int src_stride[3] = {w, w / 2, w / 2};
  uint8_t* dst[1] = {out.data()};
  const int dst_stride[1] = {w * bytes_per_pixel};
  sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

// The packed mode is the planes' bytes in Y0 U Y1 V order; every 5:6:5 mode
// is within 2 levels of each 5- or 6-bit channel of libswscale's, and the
// modes of one kind agree with each other.
TEST(YuvConvert, PackedAndSixteenBitModesAgreeWithLibswscale) {
  constexpr int w = 64, h = 48;
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (auto& p : y) p = static_cast<uint8_t>(16 + next() % 220);
  for (auto& p : u) p = static_cast<uint8_t>(64 + next() % 128);
  for (auto& p : v) p = static_cast<uint8_t>(64 + next() % 128);

  std::vector<uint8_t> yuyv(w * h * 2);
  ASSERT_EQ(0, ConvertYuv420(yuyv.data(), kYuvToYuyv, y.data(), u.data(), v.data(), w, w, h, w * 2));
  // Packing only reorders bytes and computes nothing, so equality is exact here.
  EXPECT_EQ(yuyv, Reference(AV_PIX_FMT_YUYV422, w, h, 2, y, u, v));

  const std::vector<uint8_t> theirs = Reference(AV_PIX_FMT_RGB565LE, w, h, 2, y, u, v);
  std::vector<uint8_t> first;
  for (int32_t mode = 2; mode <= 7; ++mode) {
    std::vector<uint8_t> ours(w * h * 2);
    ASSERT_EQ(0, ConvertYuv420(ours.data(), mode, y.data(), u.data(), v.data(), w, w, h, w * 2)) << mode;
    int worst = 0;
    for (int i = 0; i < w * h; ++i) {
      // Joins the two bytes low byte first, matching RGB565LE. Red is then a >> 11 (0 to 31),
      // green the middle six bits (0 to 63) and blue the low five.
      const int a = ours[2 * i] | ours[2 * i + 1] << 8, b = theirs[2 * i] | theirs[2 * i + 1] << 8;
      worst = std::max({worst, std::abs((a >> 11) - (b >> 11)), std::abs((a >> 5 & 63) - (b >> 5 & 63)),
                        std::abs((a & 31) - (b & 31))});
    }
    EXPECT_LE(worst, 2) << mode;
    // Mode 2 fills the reference, so its own comparison is trivial; modes 3 to 7 must then match
    // it byte for byte.
    if (first.empty()) first = ours;
    EXPECT_EQ(ours, first) << mode;
  }
  // The dither alternates: a flat grey differs between neighbouring pixels
  // and between rows.
  const uint8_t grey_y[4] = {100, 100, 100, 100}, grey_c[2] = {128, 128};
  // Luma 100 becomes 98 (1.164 x 84 = 97.8), which is a multiple of neither 8 nor 4, so it falls
  // between 5:6:5 levels and the dither shows. Entries 0 and 1 are the first row, 2 and 3 the
  // second.
  uint16_t grey[4] = {};
  ASSERT_EQ(
      0, ConvertYuv420(reinterpret_cast<uint8_t*>(grey), kYuvToRgb565, grey_y, grey_c, grey_c, 2, 2, 2, 4));
  EXPECT_NE(grey[0], grey[1]);
  EXPECT_NE(grey[0], grey[2]);

  std::vector<uint8_t> wide(2048 * 2);
  std::vector<uint8_t> wide_y(2048, 16), wide_c(1024, 128);
  // 1023 is refused although it would round down to the permitted 1022, so the limit applies to
  // the width as passed.
  EXPECT_EQ(5,
            ConvertYuv420(wide.data(), 7, wide_y.data(), wide_c.data(), wide_c.data(), 2048, 1023, 1, 2048));
  EXPECT_EQ(0,
            ConvertYuv420(wide.data(), 7, wide_y.data(), wide_c.data(), wide_c.data(), 2048, 1024, 1, 2048));
  EXPECT_EQ(6, ConvertYuv420(wide.data(), 8, wide_y.data(), wide_c.data(), wide_c.data(), 2048, 2, 1, 2048));
}

TEST(MovieFit, BarsKeepTheAspectRatio) {
  MovieQuad q[5];
  // 640 x 480 on a 1280 x 720 target: bars of 160 left and right.
  ASSERT_EQ(3, FitMovieQuads(640, 480, 1280, 720, 1280, 720, 0x80808080u, q));
  // The height limits the scale: 720 / 480 = 1.5, the picture is 640 x 1.5 = 960 wide, and (1280 -
  // 960) / 2 = 160 remains on each side. Entries 0 and 1 are the bars, entry 2 the picture.
  EXPECT_FLOAT_EQ(q[0].width, 160);
  EXPECT_FLOAT_EQ(q[1].x, 1120);
  EXPECT_FLOAT_EQ(q[2].x, 160);
  EXPECT_FLOAT_EQ(q[2].width, 960);
  EXPECT_FLOAT_EQ(q[2].height, 720);
  // 640 x 272 on 640 x 480: bars of 104 top and bottom.
  ASSERT_EQ(3, FitMovieQuads(640, 272, 640, 480, 640, 480, 0x80808080u, q));
  // The width already fits at scale 1, so (480 - 272) / 2 = 104 is left above and below, and the
  // lower bar starts at 480 - 104 = 376.
  EXPECT_FLOAT_EQ(q[0].height, 104);
  EXPECT_FLOAT_EQ(q[1].y, 376);
  EXPECT_FLOAT_EQ(q[2].y, 104);
  EXPECT_EQ(q[2].colour, 0x80808080u);
  EXPECT_EQ(q[0].colour, 0u);
}

}  // namespace
}  // namespace qn::movie
