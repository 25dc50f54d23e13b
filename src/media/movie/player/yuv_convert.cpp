/*
 * Converts planar YUV 4:2:0 pictures to 32-bit B, G, R, A pixels, to dithered 16-bit 5-6-5 pixels
 * or to packed YUYV. ConvertYuv420 checks its arguments before it writes anything, then walks the
 * rows, two pixels per step because a pair shares one U and one V. Both RGB paths add up entries
 * of the same lookup tables, which are built once on first use; the 32-bit path does so with SSE2,
 * the 16-bit path one pixel at a time.
 */
#include "media/movie/player/yuv_convert.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace qn::movie {

namespace {

// Lanes B, G, R, A of each table, as 16-bit values.
struct Tables {
  int16_t y[256][4];
  int16_t u[256][4];
  int16_t v[256][4];
  // Each entry is one component's rounded share of the four channels, so a pixel is the sum of
  // three entries. Y of 16 gives 0, 235 gives 255 and 0 gives -19, hence signed lanes. Only the Y
  // entry holds 255 in the A lane, U and V hold 0, so A sums to 255.
  Tables() {
    for (int i = 0; i < 256; ++i) {
      const int16_t k = static_cast<int16_t>(std::lround(1.164 * (i - 16)));
      const int16_t y4[4] = {k, k, k, 255};
      const int16_t u4[4] = {static_cast<int16_t>(std::lround(2.018 * (i - 128))),
                             static_cast<int16_t>(std::lround(-0.391 * (i - 128))), 0, 0};
      const int16_t v4[4] = {0, static_cast<int16_t>(std::lround(-0.813 * (i - 128))),
                             static_cast<int16_t>(std::lround(1.596 * (i - 128))), 0};
      std::memcpy(y[i], y4, sizeof y4);
      std::memcpy(u[i], u4, sizeof u4);
      std::memcpy(v[i], v4, sizeof v4);
    }
  }
};

// A function-local static is initialised once, even if several threads make the first call
// together.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// Ordered dither added before a channel is cut to 5 or 6 bits: a 2 x 2
// pattern, the second row the first one turned round.
constexpr int kDither5[2][2] = {{0, 4}, {6, 2}};
constexpr int kDither6[2][2] = {{0, 2}, {3, 1}};

uint8_t Saturate(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// With U and V at 128, Y = 100 gives 98 in each channel. At row 0, column 0 nothing is added and
// the fields are 12, 24, 12; at row 1, column 0 the dither adds 6 and 3, making 13, 25, 13.
uint16_t Pixel565(const Tables& t, uint8_t y, uint8_t u, uint8_t v, int row, int column) {
  const int b = t.y[y][0] + t.u[u][0] + t.v[v][0];
  const int g = t.y[y][1] + t.u[u][1] + t.v[v][1];
  const int r = t.y[y][2] + t.u[u][2] + t.v[v][2];
  const int d5 = kDither5[row & 1][column & 1], d6 = kDither6[row & 1][column & 1];
  // Clamped again after the dither: 255 + 6 would shift down to 32, which overflows five bits into
  // the next field.
  return static_cast<uint16_t>((Saturate(Saturate(r) + d5) >> 3) << 11 |
                               (Saturate(Saturate(g) + d6) >> 2) << 5 | Saturate(Saturate(b) + d5) >> 3);
}

// Modes 0 and 2 to 7, a row pair at a time.
void ConvertRow(uint8_t* out, int32_t mode, const uint8_t* yr, const uint8_t* ur, const uint8_t* vr,
                int32_t width, int32_t row) {
  const Tables& t = T();
  // The width must be even, as yr[x + 1] is read at each step; ConvertYuv420 rounds it down
  // beforehand.
  for (int32_t x = 0; x < width; x += 2) {
    const uint8_t u = ur[x / 2], v = vr[x / 2];
    if (mode == kYuvToYuyv) {
      const uint8_t packed[4] = {yr[x], u, yr[x + 1], v};
      std::memcpy(out + 2 * x, packed, 4);
      continue;
    }
    const uint16_t pair[2] = {Pixel565(t, yr[x], u, v, row, x), Pixel565(t, yr[x + 1], u, v, row, x + 1)};
    std::memcpy(out + 2 * x, pair, 4);
  }
}

}  // namespace

int32_t ConvertYuv420(uint8_t* destination, int32_t mode, const uint8_t* y, const uint8_t* u,
                      const uint8_t* v, int32_t y_pitch, int32_t width, int32_t height,
                      int32_t destination_pitch) {
  // Chroma rows are stepped by y_pitch / 2, which needs an even pitch.
  if (y_pitch & 1) return 2;
  if (mode < 0 || mode > 7) return 6;
  if (mode != kYuvToBgra) {
    // Tested before the width is rounded: 1022 and 1024 pass, 1023 and 1026 are refused.
    if (mode == 7 && width > 1022 && width != 1024) return 5;
    width &= ~1;
    if (width <= 0 || height <= 0) return 0;
    // Two luma rows share a chroma row through row / 2. A height of 5 also reads chroma row 2 for
    // its last row.
    for (int32_t row = 0; row < height; ++row)
      ConvertRow(destination + static_cast<ptrdiff_t>(row) * destination_pitch, mode,
                 y + static_cast<ptrdiff_t>(row) * y_pitch,
                 u + static_cast<ptrdiff_t>(row / 2) * (y_pitch / 2),
                 v + static_cast<ptrdiff_t>(row / 2) * (y_pitch / 2), width, row);
    return 0;
  }
  // Keeps all rows at the same offset from an 8-byte boundary, so the adjustment of the start
  // below holds for each of them.
  if (destination_pitch % 8 != 0) return 3;
  const uintptr_t at = reinterpret_cast<uintptr_t>(destination);
  if (at & 3) return 4;
  // Moves up one 4-byte pixel so that the 8-byte stores fall on 8-byte boundaries. The lost pixel
  // and the rounding turn a width of 64 into 62.
  if (at & 4) {
    destination += 4;
    width -= 1;
  }
  width &= ~1;
  if (width <= 0 || height <= 0) return 0;
  const Tables& t = T();
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* out = destination + static_cast<ptrdiff_t>(row) * destination_pitch;
    const uint8_t* yr = y + static_cast<ptrdiff_t>(row) * y_pitch;
    const uint8_t* ur = u + static_cast<ptrdiff_t>(row / 2) * (y_pitch / 2);
    const uint8_t* vr = v + static_cast<ptrdiff_t>(row / 2) * (y_pitch / 2);
    for (int32_t x = 0; x < width; x += 2) {
      // Two pixels share one U and V: eight 16-bit lanes, added with
      // saturation and packed to bytes with unsigned saturation.
      __m128i uv = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.u[ur[x / 2]])),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.u[ur[x / 2]])));
      __m128i vv = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.v[vr[x / 2]])),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.v[vr[x / 2]])));
      __m128i yy = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.y[yr[x]])),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.y[yr[x + 1]])));
      // The sums stay far inside 16 bits (blue peaks at 278 + 256 = 534), so the clamping to
      // 0..255 is done by the pack below.
      __m128i sum = _mm_adds_epi16(_mm_adds_epi16(yy, uv), vv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(sum, sum));
    }
  }
  return 0;
}

}  // namespace qn::movie
