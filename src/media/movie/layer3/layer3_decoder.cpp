/*
 * Turns blocks of Huffman-coded layer 3 granules into float samples at 16-bit PCM scale. TakeBlock
 * splits a block into one byte range per granule decoder, and Decode has the decoders fill planar
 * buffers pass by pass. A granule goes through side info, scale factors, Huffman values,
 * requantising, stereo, the hybrid filter bank and the synthesis, working in place on xr_ until
 * the samples land in frame_. The overlap and matrixing histories and the scale factors outlive a
 * granule, so the granules of a stream must be decoded in order by the same decoder. The constant
 * tables are built once and shared by the decoders.
 */
#include "media/movie/layer3/layer3_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/movie/layer3/layer3_tables_internal.h"
#include "media/movie/layer3/layer3_transforms_internal.h"
#include "services/core/print.h"

namespace qn::movie {
namespace {

using namespace layer3;  // the tables, the transforms and their lane type

constexpr int32_t kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// Band starts; the last entry is the end. Ends past the granule are limited when used.
constexpr int32_t kLongBands[9][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 580},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 580},
    {0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
     232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};
constexpr int32_t kShortBands[9][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 164, 194},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 164, 194},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 168},
};
// Added to the long-band scale factors when preflag is set, which lowers the upper bands further
// without spending bits on larger factors.
constexpr int32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
// Bit widths of the MPEG-1 scale factors by scalefac_compress: the first row serves the lower
// bands, the second the upper ones. A value of 4 gives 3 and 0 bits; zero bits means the factors
// are absent and read as 0.
constexpr int32_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                  {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// How many scale factors each of the four widths covers, indexed by table, then by kind (0 long, 1
// short, 2 mixed). The four counts add up to 21 for long, 36 for short (12 bands of 3 windows) and
// 33 for mixed (6 long and 9 * 3 short).
constexpr int32_t kLsfBands[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
// Extra bits that follow a value of 15, by table number. Tables 16 to 23 share one code tree and
// 24 to 31 another, differing just in this width. The largest value is 15 + 8191 = 8206, which
// sets the size of pow43.
constexpr int32_t kLinbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                                  1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

// Limits both ends of a band, so a band wholly past the limit becomes empty (lo == hi) instead of
// running over.
int32_t Band(int32_t v, int32_t limit) { return v < limit ? v : limit; }

// A subband sample as the fixed-point synthesis takes it: times 16384,
// rounded, kept as a 16-bit value (wrapping as 16-bit arithmetic does).
float Quantise16(float x) {
  // Wrapping differs from clamping: 2.0 scales to 32768, which wraps to -32768 and comes back as
  // -2.0.
  return static_cast<float>(static_cast<int16_t>(std::lrint(x * 16384.0f))) / 16384.0f;
}
// The vector overload calls this just in builds without SSE2, hence the attribute.
[[maybe_unused]] float RoundClamp16(float x) {
  return static_cast<float>(std::clamp(std::lrint(x), -32768L, 32767L));
}

// Quantise16 of n vectors in place.
void Quantise16(V4* x, int32_t n) {
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(16384.0f);
  __m128 largest = _mm_setzero_ps();
  // Clearing the sign bit with andnot gives magnitudes, so one running maximum covers both signs.
  for (int32_t i = 0; i < n; ++i)
    largest = _mm_max_ps(largest, _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_mul_ps(x[i].v, scale)));
  // Past the 32-bit range (only broken streams get there) the conversion
  // below would not keep the low 16 bits: those take the plain path, as does
  // NaN (the comparison is unordered).
  if (_mm_movemask_ps(_mm_cmpnlt_ps(largest, _mm_set1_ps(2147483648.0f))) == 0) {
    for (int32_t k = 0; k < n; ++k) {
      __m128i i = _mm_cvtps_epi32(_mm_mul_ps(x[k].v, scale));
      // Shifting up and arithmetically back down sign-extends the low 16 bits, the same wrap as
      // the int16_t cast in the scalar version: 32768 becomes -32768.
      i = _mm_srai_epi32(_mm_slli_epi32(i, 16), 16);
      x[k].v = _mm_mul_ps(_mm_cvtepi32_ps(i), _mm_set1_ps(1.0f / 16384.0f));
    }
    return;
  }
#endif
  // Taken without SSE2, and with it when the range test above failed; nothing has been written to
  // x by then, so the whole array is still to do.
  for (int32_t k = 0; k < n; ++k) {
    float f[4];
    Store(f, x[k]);
    x[k] = Set(Quantise16(f[0]), Quantise16(f[1]), Quantise16(f[2]), Quantise16(f[3]));
  }
}

V4 RoundClamp16(V4 x) {
#if defined(__SSE2__)
  // Clamping first rounds to the same value; NaN ends at -32768 either way.
  const __m128 c = _mm_min_ps(_mm_max_ps(x.v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  // This conversion rounds by the current rounding mode, as lrint does, so both builds agree on
  // halves.
  return {_mm_cvtepi32_ps(_mm_cvtps_epi32(c))};
#else
  return Set(RoundClamp16(x.f[0]), RoundClamp16(x.f[1]), RoundClamp16(x.f[2]), RoundClamp16(x.f[3]));
#endif
}

// Huffman look-up: the first 8 bits index the table directly; prefixes of
// longer code words point to a second table indexed by as many further bits
// as their longest code word needs. An entry holds the bits used (whole code
// word) in bits 0-4, a second-table flag in bit 5, that table's index width
// in bits 6-9, and above them the value (x << 4 | y, or the quadruple) or the
// second table's start.
constexpr uint32_t kLutSecond = 32;

// One code tree as a look-up of at most two steps. A tree that was never built keeps dimension 0,
// which ReadValues takes to mean that the pairs are zeros and use no bits.
struct HuffmanLut {
  int32_t dimension = 0;
  int32_t longest = 0;  // bits of the longest code word
  std::vector<uint32_t> entries;
  // Works in two passes over the code words. The first places the short ones and finds the longest
  // per 8-bit prefix; the second tables can be sized and placed only after that, and the last loop
  // fills them.
  void Build(const HuffmanSource& s, bool quadruples) {
    dimension = s.dimension;
    entries.assign(256, 0);
    int32_t deepest[256] = {};  // longest code word per first 8 bits
    const int32_t count = s.dimension * s.dimension;
    // For a pair, v is x * dimension + y: with dimension 16, v = 35 gives x = 2, y = 3 and the
    // value 0x23. A quadruple keeps v itself, one bit per value.
    auto payload = [&](int32_t v) {
      return static_cast<uint32_t>(quadruples ? v : (v / s.dimension) << 4 | v % s.dimension);
    };
    for (int32_t v = 0; v < count; ++v) {
      const int32_t length = s.lengths[v];
      const uint32_t code = s.codes[v];
      longest = std::max(longest, length);
      if (length <= 8) {
        // A short code word takes every entry that begins with it, whatever bits follow. The 5-bit
        // code 10110 leaves 3 bits open and fills entries 176 to 183.
        const uint32_t first = code << (8 - length);
        for (uint32_t r = 0; r < (1u << (8 - length)); ++r)
          entries[first + r] = payload(v) << 10 | static_cast<uint32_t>(length);
      } else {
        int32_t& l = deepest[code >> (length - 8)];
        l = std::max(l, length);
      }
    }
    for (uint32_t p = 0; p < 256; ++p) {
      if (deepest[p] == 0) continue;
      const uint32_t width = static_cast<uint32_t>(deepest[p] - 8);
      // The new table goes at the end of the same vector. Positions are kept as indices because
      // resize may move the storage.
      const uint32_t start = static_cast<uint32_t>(entries.size());
      entries.resize(entries.size() + (size_t{1} << width), 0);
      entries[p] = start << 10 | width << 6 | kLutSecond | 8;
    }
    for (int32_t v = 0; v < count; ++v) {
      const int32_t length = s.lengths[v];
      if (length <= 8) continue;
      const uint32_t code = s.codes[v];
      const uint32_t head = entries[code >> (length - 8)];
      const uint32_t width = head >> 6 & 15, start = head >> 10;
      const uint32_t rest = static_cast<uint32_t>(length - 8);
      // A code word shorter than its table's longest again fills a run: with 10 bits in a table of
      // width 3, its last 2 bits are shifted up by one and two entries are written. The stored
      // length is that of the whole code word, so the caller skips it in one go.
      const uint32_t first = start + ((code & ((1u << rest) - 1)) << (width - rest));
      for (uint32_t r = 0; r < (1u << (width - rest)); ++r)
        entries[first + r] = payload(v) << 10 | static_cast<uint32_t>(length);
    }
  }
  // The entry of the code word at the top of `bits`.
  uint32_t Find(uint64_t bits) const {
    // A second table has a width of at least 1, as it exists only for code words beyond 8 bits, so
    // the right shift below stays under 64.
    const uint32_t e = entries[bits >> 56];
    if (!(e & kLutSecond)) return e;
    return entries[(e >> 10) + static_cast<uint32_t>((bits << 8) >> (64 - (e >> 6 & 15)))];
  }
};

// Scale-factor exponents tabled: 2^(-k/2) for k below this, as std::pow
// gives it (the global gains 2^((g - 210)/4) are tabled the same way).
constexpr int32_t kHalfPowers = 160;

// Constant data computed once by GetTables and then only read, so decoders can share it. The
// vector members repeat scalar values in the lane layouts the transforms use.
struct Tables {
  HuffmanLut trees[32];
  HuffmanLut quad_a;
  float pow43[8207];
  float half_powers[kHalfPowers];  // 2^(-k/2)
  float gains[256];
  float window[512];
  // The windowing of the synthesis, output j (0..31), tap 2m (the slot 2m
  // back, matrixing row SynthEvenRow(j)) and 2m + 1 (the slot 2m + 1 back,
  // row SynthOddRow(j)); the signs of the rows folded in, each value in all
  // lanes.
  V4 synth_window[32][16];
  // Two forms of the same coefficients: scalar serves HybridSubband, one subband at a time, and
  // lanes serves Hybrid and Synthesise, which run four transforms side by side.
  TransformCoefficients<float> scalar;
  TransformCoefficients<V4> lanes;
  // Long windows with the IMDCT's output signs folded in (negative from 9 on).
  float window_long[4][36];
  V4 window_long_lanes[4][36];
  float imdct_short[12][6];
  float window_short[12];
  float cs[8], ca[8];
  // The eight alias factors of a boundary in two vectors: the plain ones hold the four nearest the
  // boundary, the high ones the next four. The reversed copies match lines below the boundary,
  // which lie in memory with the nearest one last.
  V4 alias_cs, alias_ca, alias_cs_reversed, alias_ca_reversed, alias_cs_high, alias_ca_high,
      alias_cs_high_reversed, alias_ca_high_reversed;
  Tables() {
    for (const HuffmanSource& s : layer3::kHuffmanSources) trees[s.table].Build(s, false);
    // These copies must come after the loop above, which builds trees 16 and 24 from the source
    // list.
    for (int32_t t = 16; t < 24; ++t) trees[t] = trees[16];
    for (int32_t t = 24; t < 32; ++t) trees[t] = trees[24];
    quad_a.Build(layer3::kCount1A, true);
    for (int32_t i = 0; i < 8207; ++i)
      pow43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    for (int32_t k = 0; k < kHalfPowers; ++k) half_powers[k] = std::pow(2.0f, -0.5f * static_cast<float>(k));
    // A global gain of 210 is a factor of 1; four steps more double the amplitude, so 214 gives 2.
    for (int32_t g = 0; g < 256; ++g) gains[g] = std::pow(2.0f, 0.25f * static_cast<float>(g - 210));
    // The second half mirrors the first; the signs follow 32-coefficient segments.
    static const int32_t kSegmentSign[16] = {1, -1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, 1, -1};
    for (int32_t i = 0; i < 512; ++i) {
      // For example, i = 300 reads coefficient 212, and i = 256 is the middle that both halves
      // share.
      const int32_t m = i <= 256 ? i : 512 - i;
      // The factor 32768 brings the synthesis output to 16-bit PCM scale. RoundClamp16 and the PCM
      // samples copied in by DecodeSamples rely on that scale.
      float w =
          layer3::kSynthesisWindowHalf[m] / 65536.0f * 32768.0f * static_cast<float>(kSegmentSign[i / 32]);
      // The first coefficients of segments 14 and 15 take the opposite sign to the rest of their
      // segment.
      if (i == 448 || i == 480) w = -w;
      window[i] = w;
    }
    // Output j < 16 takes +x[16 + j] from the even slots and -x[16 - j] from
    // the odd ones; output 16 + k takes -x[32 - k] (x[32] = 0) and -x[k].
    for (int32_t j = 0; j < 32; ++j)
      for (int32_t m = 0; m < 8; ++m) {
        synth_window[j][2 * m] = Splat(j < 16 ? window[64 * m + j] : -window[64 * m + j]);
        synth_window[j][2 * m + 1] = Splat(-window[64 * m + 32 + j]);
      }
    scalar.Fill([](double c) { return static_cast<float>(c); });
    lanes.Fill([](double c) { return Splat(static_cast<float>(c)); });
    for (int32_t i = 0; i < 12; ++i)
      for (int32_t k = 0; k < 6; ++k)
        imdct_short[i][k] = static_cast<float>(std::cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1)));
    // The four window shapes over 36 samples. Type 0 is a plain sine; type 1 rises long, holds 1.0
    // for 6 samples, falls over 6 and ends in 6 zeros; type 3 is its mirror image.
    for (int32_t i = 0; i < 36; ++i) {
      const float s36 = static_cast<float>(std::sin(M_PI / 36.0 * (i + 0.5)));
      float w[4];
      w[0] = s36;
      w[1] = i < 18   ? s36
             : i < 24 ? 1.0f
             : i < 30 ? static_cast<float>(std::sin(M_PI / 12.0 * (i - 18 + 0.5)))
                      : 0.0f;
      w[3] = i < 6    ? 0.0f
             : i < 12 ? static_cast<float>(std::sin(M_PI / 12.0 * (i - 6 + 0.5)))
             : i < 18 ? 1.0f
                      : s36;
      // Short blocks use window_short in HybridSubband, so the slot for type 2 holds zeros just to
      // keep the array indexed by block type.
      w[2] = 0.0f;
      for (int32_t type = 0; type < 4; ++type) {
        window_long[type][i] = i < 9 ? w[type] : -w[type];
        window_long_lanes[type][i] = Splat(window_long[type][i]);
      }
    }
    for (int32_t i = 0; i < 12; ++i) window_short[i] = static_cast<float>(std::sin(M_PI / 12.0 * (i + 0.5)));
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    // Since cs^2 + ca^2 = 1, each pair is a rotation and keeps the energy of the two lines. The
    // first coefficient, -0.6, gives about 0.857 and -0.514.
    for (int32_t i = 0; i < 8; ++i) {
      cs[i] = static_cast<float>(1.0 / std::sqrt(1.0 + c[i] * c[i]));
      ca[i] = static_cast<float>(c[i] / std::sqrt(1.0 + c[i] * c[i]));
    }
    alias_cs = Set(cs[0], cs[1], cs[2], cs[3]);
    alias_ca = Set(ca[0], ca[1], ca[2], ca[3]);
    alias_cs_high = Set(cs[4], cs[5], cs[6], cs[7]);
    alias_ca_high = Set(ca[4], ca[5], ca[6], ca[7]);
    alias_cs_reversed = Reverse(alias_cs);
    alias_ca_reversed = Reverse(alias_ca);
    alias_cs_high_reversed = Reverse(alias_cs_high);
    alias_ca_high_reversed = Reverse(alias_ca_high);
  }
};

// The tables are built on the first call; the language makes concurrent first calls wait for that
// one construction.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// Matrixing rows the synthesis windowing reads for output j (see synth_window).
constexpr int32_t SynthEvenRow(int32_t j) { return j < 16 ? 16 + j : 48 - j; }
// For output 20 the rows are 28 and 4. Output 16 reads even row 32, which Synthesise does not
// write: it is the constant zero of the matrixing, so the history needs a 33rd row that stays
// zero.
constexpr int32_t SynthOddRow(int32_t j) { return j < 16 ? 16 - j : j - 16; }

// Windowing of 4 x G consecutive time slots from column `column` of the
// matrixing history; writes their 32 samples each from out.
template <int32_t G>
void SynthWindow(const float* history, int32_t columns, int32_t column, bool fixed_point, float* out) {
  const Tables& t = GetTables();
  V4 sums[32][G];
  for (int32_t j = 0; j < 32; ++j) {
    // One row holds one matrixing output over time, so a four-lane load covers four consecutive
    // slots, and stepping back 2m columns reaches older ones. The oldest column read is column -
    // 15, so at least 15 earlier columns must be present.
    const float* even = history + SynthEvenRow(j) * columns + column;
    const float* odd = history + SynthOddRow(j) * columns + column - 1;
    const V4* w = t.synth_window[j];
    V4 a[G], b[G];
    for (int32_t g = 0; g < G; ++g) a[g] = b[g] = Zero();
    for (int32_t m = 0; m < 8; ++m) {
      const V4 we = w[2 * m], wo = w[2 * m + 1];
      for (int32_t g = 0; g < G; ++g) {
        a[g] = a[g] + Load(even + 4 * g - 2 * m) * we;
        b[g] = b[g] + Load(odd + 4 * g - 2 * m) * wo;
      }
    }
    for (int32_t g = 0; g < G; ++g) sums[j][g] = a[g] + b[g];
  }
  for (int32_t g = 0; g < G; ++g)
    for (int32_t q = 0; q < 32; q += 4) {
      // The sums hold one output across four slots; the transposition turns them into four
      // neighbouring outputs of one slot, which is how they are stored.
      V4 r[4] = {sums[q][g], sums[q + 1][g], sums[q + 2][g], sums[q + 3][g]};
      if (fixed_point)
        for (V4& v : r) v = RoundClamp16(v);
      Transpose(r[0], r[1], r[2], r[3]);
      for (int32_t l = 0; l < 4; ++l) Store(out + 32 * (4 * g + l) + q, r[l]);
    }
}

}  // namespace

uint32_t QvLayer3GranuleDecoder::BitReader::Read(int32_t n) {
  // Widths of 0 are normal for scale factors. They must return here, because a shift by 64 would
  // be undefined.
  if (n <= 0) return 0;
  const uint32_t v = static_cast<uint32_t>(Peek64() >> (64 - n));
  Skip(static_cast<uint32_t>(n));
  return v;
}

QvLayer3GranuleDecoder::QvLayer3GranuleDecoder(int32_t channels, bool fixed_point)
    : channels_(channels), fixed_point_(fixed_point) {
  // Builds the tables at construction if no decoder has done so yet, which keeps that cost out of
  // the first granule.
  GetTables();
}

// Reads one channel's fields in stream order and replaces si as a whole. Both branches on
// window_switching take 22 bits. An invalid block type is reported only at the end, after the
// remaining fields are read, so that the next channel's side info still starts at the right bit.
bool QvLayer3GranuleDecoder::ReadSideInfo(BitReader& br, SideInfo& si, bool mpeg1) {
  si = SideInfo{};
  si.part2_3_length = static_cast<int32_t>(br.Read(12));
  si.big_values = static_cast<int32_t>(br.Read(9));
  si.global_gain = static_cast<int32_t>(br.Read(8));
  si.scalefac_compress = static_cast<int32_t>(br.Read(mpeg1 ? 4 : 9));
  si.window_switching = br.Bit();
  bool valid = true;
  if (si.window_switching) {
    si.block_type = static_cast<int32_t>(br.Read(2));
    si.mixed = br.Bit();
    for (int32_t i = 0; i < 2; ++i) si.table_select[i] = static_cast<int32_t>(br.Read(5));
    for (int32_t i = 0; i < 3; ++i) si.subblock_gain[i] = static_cast<int32_t>(br.Read(3));
    // The counts add up to 20, so ReadValues finds the second region ending at band index 22, the
    // end of the granule. The third region is then empty, which is why two table numbers suffice
    // here.
    si.region0_count = (si.block_type == 2 && !si.mixed) ? 8 : 7;
    si.region1_count = 20 - si.region0_count;
    valid = si.block_type != 0;
  } else {
    for (int32_t i = 0; i < 3; ++i) si.table_select[i] = static_cast<int32_t>(br.Read(5));
    si.region0_count = static_cast<int32_t>(br.Read(4));
    si.region1_count = static_cast<int32_t>(br.Read(3));
  }
  // At the lower sample rates there is no such bit; ReadScaleFactors sets preflag there from the
  // range of scalefac_compress.
  si.preflag = mpeg1 ? br.Bit() : 0;
  si.scalefac_scale = br.Bit();
  si.count1_table = br.Bit();
  // 288 pairs are the 576 lines of a granule.
  if (si.big_values > 288) {
    Plim::PrintChannel(Plim::kPrintChCodec, "QVL3: big_values %d limited to 288\n", si.big_values);
    si.big_values = 288;
  }
  return valid;
}

// Reads the scale factors that precede a channel's Huffman values and leaves br at the first
// value. sf_ is updated in place rather than cleared, because granule 1 may keep groups from
// granule 0. At the lower rates it also records is_max_, the limit that Stereo needs.
void QvLayer3GranuleDecoder::ReadScaleFactors(BitReader& br, int32_t ch, int32_t gr, bool intensity_right) {
  const SideInfo& si = si_[ch];
  ScaleFactors& sf = sf_[ch];
  const bool shorts = si.window_switching && si.block_type == 2;
  if (mpeg1_) {
    const int32_t s1 = kSlen[0][si.scalefac_compress], s2 = kSlen[1][si.scalefac_compress];
    if (shorts) {
      int32_t sfb = 0;
      if (si.mixed) {
        for (; sfb < 8; ++sfb) sf.l[sfb] = static_cast<int32_t>(br.Read(s1));
        sfb = 3;
      }
      for (; sfb < 12; ++sfb)
        for (int32_t w = 0; w < 3; ++w) sf.s[sfb][w] = static_cast<int32_t>(br.Read(sfb < 6 ? s1 : s2));
      // The last short band carries no factor in the stream, yet Requantise reads it, so a value
      // left from earlier must not remain. The same holds for long band 21 below.
      for (int32_t w = 0; w < 3; ++w) sf.s[12][w] = 0;
    } else {
      static const int32_t kGroups[5] = {0, 6, 11, 16, 21};
      for (int32_t g = 0; g < 4; ++g) {
        // The top bit of the four belongs to group 0: a value of 8 keeps bands 0 to 5 and reads
        // the other three groups. A kept group takes no bits.
        if (gr == 1 && (scfsi_[ch] >> (3 - g) & 1)) continue;  // reused from granule 0
        for (int32_t sfb = kGroups[g]; sfb < kGroups[g + 1]; ++sfb)
          sf.l[sfb] = static_cast<int32_t>(br.Read(g < 2 ? s1 : s2));
      }
      sf.l[21] = sf.l[22] = 0;
    }
    return;
  }
  // Lower sample rates: lengths and band counts from scalefac_compress.
  int32_t slen[4] = {0, 0, 0, 0};
  int32_t table = 0;
  int32_t sfc = si.scalefac_compress;
  if (!intensity_right) {
    if (sfc < 400) {
      // Several widths are packed into one number. For example, 300 gives 300 >> 4 = 18, hence 3
      // and 3, then 12 >> 2 = 3 and 0.
      slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
      table = 0;
    } else if (sfc < 500) {
      sfc -= 400;
      slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
      table = 1;
    } else {
      sfc -= 500;
      slen[0] = sfc / 3, slen[1] = sfc % 3;
      // si refers to this same object, so Requantise sees the flag and adds the pretab values.
      si_[ch].preflag = 1;
      table = 2;
    }
  } else {
    // For the right channel of an intensity granule the lowest bit picks the attenuation step used
    // by Stereo, and the rest encodes the widths: 100 gives 100 / 36 = 2, then 28 / 6 = 4 and 28 %
    // 6 = 4.
    intensity_scale_ = sfc & 1;
    int32_t isc = sfc >> 1;
    if (isc < 180) {
      slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = (isc % 36) % 6;
      table = 3;
    } else if (isc < 244) {
      isc -= 180;
      slen[0] = (isc % 64) >> 4, slen[1] = (isc % 16) >> 2, slen[2] = isc % 4;
      table = 4;
    } else {
      isc -= 244;
      slen[0] = isc / 3, slen[1] = isc % 3;
      table = 5;
    }
  }
  const int32_t kind = shorts ? (si.mixed ? 2 : 1) : 0;
  int32_t values[40] = {};
  int32_t n = 0;
  for (int32_t part = 0; part < 4; ++part)
    for (int32_t i = 0; i < kLsfBands[table][kind][part] && n < 40; ++i) {
      values[n] = static_cast<int32_t>(br.Read(slen[part]));
      // The largest number the width can hold marks a band as not intensity coded: with 3 bits
      // that is 7. With 0 bits the limit is 0, so the value 0 already counts as the mark.
      is_max_[ch][n] = (1 << slen[part]) - 1;
      ++n;
    }
  int32_t at = 0;
  if (kind == 0) {
    // The values lie in stream order, one per band here and three per band, one for each window,
    // in the short part below.
    for (int32_t sfb = 0; sfb < 21; ++sfb) sf.l[sfb] = at < n ? values[at++] : 0;
    sf.l[21] = sf.l[22] = 0;
  } else {
    int32_t sfb = 0;
    if (kind == 2) {
      for (; sfb < 6; ++sfb) sf.l[sfb] = at < n ? values[at++] : 0;
      sfb = 3;
    }
    for (; sfb < 12; ++sfb)
      for (int32_t w = 0; w < 3; ++w) sf.s[sfb][w] = at < n ? values[at++] : 0;
    for (int32_t w = 0; w < 3; ++w) sf.s[12][w] = 0;
  }
}

// Decodes a channel's pairs and quadruples into xr_ and sets nonzero_ to one past the last line
// read. Whatever the values consumed, br ends at end_bit, so the next channel starts where the
// side info says.
void QvLayer3GranuleDecoder::ReadValues(BitReader& br, int32_t ch, size_t end_bit) {
  const Tables& t = GetTables();
  const SideInfo& si = si_[ch];
  // Values are requantised as they are read: |x|^(4/3) times the global gain,
  // with the value's sign bit moved onto the (non-negative) magnitude.
  float* xr = xr_[ch];
  const float gain = t.gains[si.global_gain & 255];
  auto put = [&t, xr, gain](int32_t at, int32_t value) {
    const float magnitude = t.pow43[std::min(std::abs(value), 8206)] * gain;
    uint32_t m;
    std::memcpy(&m, &magnitude, 4);
    m |= static_cast<uint32_t>(value) & 0x80000000u;
    std::memcpy(xr + at, &m, 4);
  };
  int32_t region1, region2;
  if (si.window_switching && si.block_type == 2) {
    region1 = 36;
    region2 = kGranuleSamples;
  } else {
    region1 = Band(kLongBands[sfreq_][std::min(si.region0_count + 1, 22)], kGranuleSamples);
    region2 =
        Band(kLongBands[sfreq_][std::min(si.region0_count + si.region1_count + 2, 22)], kGranuleSamples);
  }
  // The stream's next bits from `pos` on, first at the top of `cache`, which
  // holds them up to `cached_end`: the loops below shift through a register
  // and load again only when a value might need more than is left.
  size_t pos = br.pos;
  uint64_t cache = 0;
  size_t cached_end = pos;
  auto ensure = [&](size_t need) {
    if (pos + need <= cached_end) return;
    br.pos = pos;
    cache = br.Peek64();
    // The load starts at the byte containing pos, so 57 to 64 bits are usable. From pos = 21, 5
    // bits of the byte are already gone, 59 remain and cached_end is 80. A request through ensure
    // must therefore not exceed 57 bits.
    cached_end = pos + 64 - (pos & 7);
  };
  auto take = [&](uint32_t n) {
    cache <<= n;
    pos += n;
  };
  // Values are read up to the last one only; Requantise zeroes the rest.
  const int32_t big = std::min(si.big_values * 2, kGranuleSamples);
  int32_t i = 0;
  // The ends are forced into ascending order and below the last coded line, so a region can be
  // empty but never runs backwards.
  const int32_t ends[3] = {std::min(region1, big), std::min(std::max(region2, region1), big), big};
  for (int32_t region = 0; region < 3; ++region) {
    const int32_t table = si.table_select[region];
    const HuffmanLut& lut = t.trees[table];
    const int32_t end = ends[region];
    if (lut.dimension == 0) {
      // Table 0 (and the unused 4 and 14): zeros.
      for (; i < end; i += 2) xr[i] = xr[i + 1] = 0.0f;
      continue;
    }
    const int32_t linbits = kLinbits[table];
    // The longest pair: its code word, two values with linbits and a sign each.
    const size_t need = static_cast<size_t>(lut.longest + 2 * linbits + 2);
    for (; i < end; i += 2) {
      ensure(need);
      const uint32_t e = lut.Find(cache);
      // The value starts at bit 10 of the entry: y in its low four bits, x in the next four.
      int32_t x = static_cast<int32_t>(e >> 14 & 15), y = static_cast<int32_t>(e >> 10 & 15);
      take(e & 31);
      // 15 is an escape only in tables with linbits; elsewhere it is the value itself. The test
      // also keeps the shift below from reaching 64. The stream order is extra bits and sign of x,
      // then those of y.
      if (linbits && x == 15) {
        x += static_cast<int32_t>(cache >> (64 - linbits));
        take(static_cast<uint32_t>(linbits));
      }
      // Signs follow nonzero values only; taken without branches, as they are
      // as good as random.
      uint32_t has = x != 0;
      int32_t negative = static_cast<int32_t>(cache >> 63 & has);
      // With negative = 1 this is two's complement negation: 5 ^ -1 is -6, plus 1 is -5. With 0 it
      // leaves x alone.
      x = (x ^ -negative) + negative;
      take(has);
      if (linbits && y == 15) {
        y += static_cast<int32_t>(cache >> (64 - linbits));
        take(static_cast<uint32_t>(linbits));
      }
      has = y != 0;
      negative = static_cast<int32_t>(cache >> 63 & has);
      y = (y ^ -negative) + negative;
      take(has);
      put(i, x);
      put(i + 1, y);
    }
  }
  // Quadruples until part2_3_length; one that runs past the end is discarded.
  while (i + 4 <= kGranuleSamples && pos < end_bit) {
    ensure(10);
    uint32_t q;
    if (si.count1_table) {
      // This table is a plain 4-bit code with the bits inverted: 1111 stands for four zeros and
      // 0000 for four values of magnitude 1.
      q = 15 - static_cast<uint32_t>(cache >> 60);
      take(4);
    } else {
      const uint32_t e = t.quad_a.Find(cache);
      q = e >> 10;
      take(e & 31);
    }
    int32_t vals[4];
    for (int32_t k = 0; k < 4; ++k) {
      const uint32_t has = q >> (3 - k) & 1;
      const int32_t negative = static_cast<int32_t>(cache >> 63 & has);
      // The highest bit of q belongs to the first value. A set bit gives 1, or 1 - 2 = -1 when its
      // sign bit is set; a clear bit gives 0 and takes no sign bit.
      vals[k] = static_cast<int32_t>(has) - 2 * negative;
      take(has);
    }
    // Leaving before the values are stored keeps i at the last complete quadruple, so nonzero_
    // excludes this one.
    if (pos > end_bit) break;
    for (int32_t k = 0; k < 4; ++k) put(i + k, vals[k]);
    i += 4;
  }
  nonzero_[ch] = i;
  // Bits past the block read as zeros above; having needed them is an overrun.
  if (pos > br.size_bits) br.overrun = true;
  // This skips unused bits, and also steps back when a value ran past end_bit.
  br.pos = end_bit;
}

// Clears the lines past nonzero_ and applies the scale factors to the others; the global gain is
// already in. Short blocks are still in (band, window, line) order here, the order in which
// ReadValues wrote them, so n is a valid limit for them too.
void QvLayer3GranuleDecoder::Requantise(int32_t ch) {
  const Tables& t = GetTables();
  const SideInfo& si = si_[ch];
  const ScaleFactors& sf = sf_[ch];
  float* xr = xr_[ch];
  // ReadValues left the lines it read requantised; past them all are zero.
  const int32_t n = std::clamp(nonzero_[ch], 0, kGranuleSamples);
  std::fill(xr + n, xr + kGranuleSamples, 0.0f);
  // 2^-(mult s): the exponent in halves.
  const int32_t halves = si.scalefac_scale ? 2 : 1;
  auto scale = [&t](int32_t k) {
    return k < kHalfPowers ? t.half_powers[k] : std::pow(2.0f, -0.5f * static_cast<float>(k));
  };
  const bool shorts = si.window_switching && si.block_type == 2;
  int32_t long_end = std::min(shorts ? (si.mixed ? 36 : 0) : kGranuleSamples, n);
  for (int32_t sfb = 0; sfb < 22; ++sfb) {
    const int32_t lo = Band(kLongBands[sfreq_][sfb], long_end),
                  hi = Band(kLongBands[sfreq_][sfb + 1], long_end);
    // Bands ascend, so once one is emptied by the limit the following ones are empty as well.
    if (lo >= hi) break;
    const int32_t s = sf.l[sfb] + (si.preflag ? kPretab[sfb] : 0);
    if (s == 0) continue;
    const float f = scale(halves * s);
    for (int32_t i = lo; i < hi; ++i) xr[i] *= f;
  }
  if (!shorts) return;
  for (int32_t sfb = si.mixed ? 3 : 0; sfb < 13; ++sfb) {
    const int32_t start = kShortBands[sfreq_][sfb], width = kShortBands[sfreq_][sfb + 1] - start;
    if (3 * start >= n) break;
    for (int32_t w = 0; w < 3; ++w) {
      // A step of subblock gain is a factor of 1/4, or 4 halves. With gain 1, scale factor 2 and
      // the small step, k is 6 and the factor 2^-3 = 0.125.
      const float f = scale(4 * si.subblock_gain[w] + halves * sf.s[sfb][w]);
      const int32_t lo = std::min(3 * start + w * width, n);
      const int32_t hi = std::min(lo + width, n);
      if (f == 1.0f) continue;
      for (int32_t i = lo; i < hi; ++i) xr[i] *= f;
    }
  }
}

// Undoes joint stereo in place; other modes pass unchanged. Both channels must be requantised
// already, and neither may have been through Hybrid, since the band positions used here are those
// before its reordering.
void QvLayer3GranuleDecoder::Stereo() {
  if (granule_channels_ != 2 || mode_ != 1) return;
  const bool ms = (mode_ext_ & 2) != 0;
  const bool intensity = (mode_ext_ & 1) != 0;
  float* l = xr_[0];
  float* r = xr_[1];
  // Dividing by the square root of 2 makes the mid/side step energy preserving.
  const float k = static_cast<float>(1.0 / std::sqrt(2.0));
  if (!intensity) {
    if (!ms) return;
    // Lines past both channels' last value read stay zero.
    const int32_t n = std::clamp(std::max(nonzero_[0], nonzero_[1]), 0, kGranuleSamples);
    for (int32_t i = 0; i < n; ++i) {
      const float m = l[i], s = r[i];
      l[i] = (m + s) * k;
      r[i] = (m - s) * k;
    }
    return;
  }
  bool is_line[kGranuleSamples] = {};
  float kl[kGranuleSamples], kr[kGranuleSamples];
  if (intensity) {
    const SideInfo& si = si_[1];
    const bool shorts = si.window_switching && si.block_type == 2;
    // Turns a position into the left and right factors, or returns false for a band that is not
    // intensity coded. In MPEG-1, position 3 has tan = 1 and gives 0.5 to each side, while 6 sends
    // practically the whole signal left through a huge ratio. At the lower rates odd positions
    // attenuate the left side and even ones the right: position 4 with the larger step gives 1 and
    // 0.5.
    auto ratio = [&](int32_t pos, int32_t max, float* a, float* b) {
      if (mpeg1_) {
        if (pos >= 7) return false;
        const double t = pos == 6 ? 1e11 : std::tan(pos * M_PI / 12.0);
        *a = static_cast<float>(t / (1 + t));
        *b = static_cast<float>(1 / (1 + t));
        return true;
      }
      if (pos >= max) return false;
      const double io = intensity_scale_ ? std::sqrt(0.5) : std::pow(2.0, -0.25);
      if (pos & 1) {
        *a = static_cast<float>(std::pow(io, (pos + 1) / 2));
        *b = 1.0f;
      } else {
        *a = 1.0f;
        *b = static_cast<float>(std::pow(io, pos / 2));
      }
      return true;
    };
    if (!shorts) {
      // Intensity coding starts above the right channel's last nonzero line. A band that begins at
      // or below that line is left to ordinary or mid/side stereo.
      int32_t last = -1;
      for (int32_t i = kGranuleSamples - 1; i >= 0; --i)
        if (r[i] != 0.0f) {
          last = i;
          break;
        }
      for (int32_t sfb = 0; sfb < 22; ++sfb) {
        const int32_t lo = Band(kLongBands[sfreq_][sfb], kGranuleSamples);
        const int32_t hi = Band(kLongBands[sfreq_][sfb + 1], kGranuleSamples);
        if (lo <= last) continue;
        // The last band has no position of its own and takes that of the band below; the short
        // bands do the same with band 12.
        const int32_t band = sfb < 21 ? sfb : 20;
        float a, b;
        // Without a valid position the lines stay unmarked, and the final loop treats them as
        // mid/side if that is on.
        if (!ratio(sf_[1].l[band], is_max_[1][band], &a, &b)) continue;
        for (int32_t i = lo; i < hi; ++i) is_line[i] = true, kl[i] = a, kr[i] = b;
      }
    } else {
      // Each window has its own upper limit: one may be intensity coded from a lower band than the
      // others.
      for (int32_t w = 0; w < 3; ++w) {
        int32_t last_band = -1;
        for (int32_t sfb = 0; sfb < 13; ++sfb) {
          const int32_t start = kShortBands[sfreq_][sfb], width = kShortBands[sfreq_][sfb + 1] - start;
          const int32_t lo = std::min(3 * start + w * width, kGranuleSamples),
                        hi = std::min(lo + width, kGranuleSamples);
          for (int32_t i = lo; i < hi; ++i)
            if (r[i] != 0.0f) last_band = sfb;
        }
        for (int32_t sfb = std::max(last_band + 1, si.mixed ? 3 : 0); sfb < 13; ++sfb) {
          const int32_t start = kShortBands[sfreq_][sfb], width = kShortBands[sfreq_][sfb + 1] - start;
          const int32_t lo = std::min(3 * start + w * width, kGranuleSamples),
                        hi = std::min(lo + width, kGranuleSamples);
          const int32_t band = sfb < 12 ? sfb : 11;
          float a, b;
          if (!ratio(sf_[1].s[band][w], is_max_[1][std::min(band * 3 + w, 39)], &a, &b)) continue;
          for (int32_t i = lo; i < hi; ++i) is_line[i] = true, kl[i] = a, kr[i] = b;
        }
      }
    }
  }
  // Intensity lines take precedence over mid/side. For them the left spectrum holds the shared
  // signal, and the right one is overwritten with its scaled copy.
  for (int32_t i = 0; i < kGranuleSamples; ++i) {
    if (is_line[i]) {
      const float v = l[i];
      l[i] = v * kl[i];
      r[i] = v * kr[i];
    } else if (ms) {
      const float m = l[i], s = r[i];
      l[i] = (m + s) * k;
      r[i] = (m - s) * k;
    }
  }
}

// Turns a channel's 576 lines into 18 time samples for each of 32 subbands, in place. Long blocks
// run four subbands at a time; groups containing short blocks go through HybridSubband. Both use
// the same history layout, so block types can change from one granule to the next.
void QvLayer3GranuleDecoder::Hybrid(int32_t ch) {
  const Tables& t = GetTables();
  const SideInfo& si = si_[ch];
  float* xr = xr_[ch];
  const bool shorts = si.window_switching && si.block_type == 2;
  if (shorts) {
    // Reorder the short part from (band, window, line) to (line, window).
    float tmp[kGranuleSamples];
    // The reordering is a permutation whose source and target overlap, so it reads from a copy.
    std::memcpy(tmp, xr, sizeof tmp);
    for (int32_t sfb = si.mixed ? 3 : 0; sfb < 13; ++sfb) {
      const int32_t start = kShortBands[sfreq_][sfb], width = kShortBands[sfreq_][sfb + 1] - start;
      for (int32_t w = 0; w < 3; ++w)
        for (int32_t j = 0; j < width; ++j) {
          const int32_t src = 3 * start + w * width + j, dst = 3 * (start + j) + w;
          if (src < kGranuleSamples && dst < kGranuleSamples) xr[dst] = tmp[src];
        }
    }
  }
  // Alias reduction: none for short blocks, the first boundary only for mixed
  // ones. Lines below a boundary are taken in reverse, as are their factors.
  const int32_t boundaries = shorts ? (si.mixed ? 1 : 0) : 31;
  for (int32_t sb = 1; sb <= boundaries; ++sb) {
    float* at = xr + 18 * sb;
    for (int32_t half = 0; half < 2; ++half) {
      const V4 cs = half ? t.alias_cs_high : t.alias_cs, ca = half ? t.alias_ca_high : t.alias_ca;
      const V4 cs_r = half ? t.alias_cs_high_reversed : t.alias_cs_reversed,
               ca_r = half ? t.alias_ca_high_reversed : t.alias_ca_reversed;
      // Line -1 - i below the boundary pairs with line i above it. Both vectors are loaded before
      // either is stored, because each result needs the other side's old value.
      const V4 below = Load(at - 4 - 4 * half), above = Load(at + 4 * half);
      Store(at - 4 - 4 * half, below * cs_r - Reverse(above) * ca_r);
      Store(at + 4 * half, above * cs + Reverse(below) * ca);
    }
  }
  float* history = hybrid_history_[ch];
  // Odd subbands negate their odd time samples (frequency inversion).
  const V4 odd_lanes = Set(0.0f, -0.0f, 0.0f, -0.0f);
  for (int32_t group = 0; group < 8; ++group) {
    float* h = history + 72 * group;
    float* first = xr + 72 * group;
    const int32_t type = si.window_switching ? si.block_type : 0;
    // In a mixed granule the first group combines long subbands 0 and 1 with subbands of the block
    // type, so its four lanes cannot share one window.
    if (type == 2 || (si.mixed && group == 0 && si.window_switching)) {
      for (int32_t sb = 4 * group; sb < 4 * group + 4; ++sb) HybridSubband(ch, sb);
      continue;
    }
    // Four long subbands side by side, one per lane.
    V4 any = Zero(), any_history = Zero();
    for (int32_t q = 0; q < 72; q += 4) {
      any = Or(any, Load(first + q));
      any_history = Or(any_history, Load(h + q));
    }
    V4 o[18];
    // The transform of silence is zero, so the output is just the old overlap, and the stored
    // overlap becomes zero.
    if (!AnyNonZero(any)) {
      if (!AnyNonZero(any_history)) {
        // Silent, and nothing left over from the previous granule.
        std::memset(first, 0, 72 * sizeof(float));
        continue;
      }
      // Nothing to transform: only the overlap from the previous granule remains.
      for (int32_t i = 0; i < 18; ++i) {
        o[i] = Load(h + 4 * i);
        Store(h + 4 * i, Zero());
      }
    } else {
      V4 x[18];
      for (int32_t q = 0; q < 16; q += 4) {
        x[q] = Load(first + q), x[q + 1] = Load(first + 18 + q), x[q + 2] = Load(first + 36 + q),
        x[q + 3] = Load(first + 54 + q);
        Transpose(x[q], x[q + 1], x[q + 2], x[q + 3]);
      }
      x[16] = Set(first[16], first[34], first[52], first[70]);
      x[17] = Set(first[17], first[35], first[53], first[71]);
      V4 y[18];
      Dct4Of18(x, y, t.lanes);
      const V4* w = t.window_long_lanes[type];
      // The 18 transform outputs unfold by symmetry into 36 windowed samples. The first 18 are
      // added to the old overlap, and the last 18 replace it below, so this loop has to finish
      // reading h first.
      for (int32_t i = 0; i < 9; ++i) {
        o[i] = y[9 + i] * w[i] + Load(h + 4 * i);
        o[9 + i] = y[17 - i] * w[9 + i] + Load(h + 4 * (9 + i));
      }
      for (int32_t i = 0; i < 9; ++i) {
        Store(h + 4 * i, y[8 - i] * w[18 + i]);
        Store(h + 4 * (9 + i), y[i] * w[27 + i]);
      }
    }
    for (int32_t i = 1; i < 18; i += 2) o[i] = FlipSigns(o[i], odd_lanes);
    for (int32_t q = 0; q < 16; q += 4) {
      V4 r[4] = {o[q], o[q + 1], o[q + 2], o[q + 3]};
      Transpose(r[0], r[1], r[2], r[3]);
      for (int32_t l = 0; l < 4; ++l) Store(first + 18 * l + q, r[l]);
    }
    float tail[2][4];
    Store(tail[0], o[16]);
    Store(tail[1], o[17]);
    for (int32_t l = 0; l < 4; ++l) first[18 * l + 16] = tail[0][l], first[18 * l + 17] = tail[1][l];
  }
}

// Does the work of one lane of Hybrid for a single subband, including short windows. It expects
// Hybrid to have reordered the short lines and applied the alias reduction already.
void QvLayer3GranuleDecoder::HybridSubband(int32_t ch, int32_t sb) {
  const Tables& t = GetTables();
  const SideInfo& si = si_[ch];
  // In mixed granules the two lowest subbands use the normal long window whatever the block type.
  const int32_t type = si.window_switching ? ((si.mixed && sb < 2) ? 0 : si.block_type) : 0;
  // Four subbands are interleaved in the history, so steps of 4 stay in one lane: subband 6 starts
  // at 72 + 2.
  float* o = xr_[ch] + 18 * sb;
  // This subband's lane of its group's history.
  float* h = hybrid_history_[ch] + 72 * (sb >> 2) + (sb & 3);
  float z[36] = {};
  bool silent = true;
  for (int32_t k = 0; k < 18 && silent; ++k) silent = o[k] == 0.0f;
  if (silent) {
    // Nothing to transform: only the overlap from the previous granule remains.
  } else if (type != 2) {
    float y[18];
    Dct4Of18(o, y, t.scalar);
    const float* w = t.window_long[type];
    for (int32_t i = 0; i < 9; ++i) {
      z[i] = y[9 + i] * w[i];
      z[9 + i] = y[17 - i] * w[9 + i];
      z[18 + i] = y[8 - i] * w[18 + i];
      z[27 + i] = y[i] * w[27 + i];
    }
  } else {
    // Three 12-sample blocks overlap by half, at samples 6 to 17, 12 to 23 and 18 to 29; the
    // samples outside remain zero. After the reordering, the six lines of one window lie 3 apart.
    for (int32_t w = 0; w < 3; ++w)
      for (int32_t i = 0; i < 12; ++i) {
        float s = 0.0f;
        for (int32_t k = 0; k < 6; ++k) s += o[3 * k + w] * t.imdct_short[i][k];
        z[6 + 6 * w + i] += s * t.window_short[i];
      }
  }
  for (int32_t i = 0; i < 18; ++i) {
    o[i] = z[i] + h[4 * i];
    h[4 * i] = z[18 + i];
  }
  if (sb & 1)
    for (int32_t i = 1; i < 18; i += 2) o[i] = -o[i];
}

// Turns the 18 slots of subband samples into 576 samples in frame_. Matrixing results go into the
// history behind the kSynthKept columns carried over from the previous granule, which the
// windowing reaches back into.
void QvLayer3GranuleDecoder::Synthesise(int32_t ch) {
  const Tables& t = GetTables();
  float* history = synth_[ch];
  const float* xr = xr_[ch];
  float* out = frame_[ch];
  // The 32-point matrixing of four time slots at once, one per lane; the last
  // pass repeats slots 14 and 15 (with the same results) to stay in the granule.
  for (int32_t slot : {0, 4, 8, 12, 14}) {
    V4 s[32], x[32];
    for (int32_t k = 0; k < 32; ++k) s[k] = Load(xr + 18 * k + slot);
    if (fixed_point_) Quantise16(s, 32);
    Dct32Step<32>(s, x, t.lanes.dct32);
    for (int32_t k = 0; k < 32; ++k) Store(history + k * kSynthColumns + kSynthKept + slot, x[k]);
  }
  // The first call yields slots 0 to 15, the second slots 14 to 17; like the matrixing above, the
  // overlap recomputes two slots with equal results.
  SynthWindow<4>(history, kSynthColumns, kSynthKept, fixed_point_, out);
  SynthWindow<1>(history, kSynthColumns, kSynthKept + 14, fixed_point_, out + 32 * 14);
  for (int32_t k = 0; k < 32; ++k) {
    float* row = history + k * kSynthColumns;
    // Moves the newest columns to the front as the past of the next granule. The ranges may
    // overlap, hence memmove.
    std::memmove(row, row + 18, kSynthKept * sizeof(float));
  }
}

// Decodes one granule from its header byte into frame_ and sets granule_bytes_. The error returns
// come before Hybrid and Synthesise run, so a refused granule leaves the filter histories and
// frame_ as they were.
bool QvLayer3GranuleDecoder::DecodeGranule(const uint8_t* data, const uint8_t* end) {
  if (data >= end) return false;
  BitReader br{data, static_cast<size_t>(end - data) * 8};
  const int32_t header = static_cast<int32_t>(br.Read(8));
  const int32_t version = header >> 6;
  const int32_t rate_index = header >> 4 & 3;
  if (version == 1 || rate_index == 3) {
    Plim::PrintChannel(Plim::kPrintChCodec, "QVL3: unsupported granule header 0x%02x\n", header);
    return false;
  }
  mpeg1_ = version == 3;
  // Picks the band row: version 3 uses rows 0 to 2, version 2 rows 3 to 5, version 0 rows 6 to 8.
  // A header of 0xC4 is version 3, rate index 0 and mode 1, hence row 0.
  sfreq_ = (mpeg1_ ? 0 : version == 2 ? 3 : 6) + rate_index;
  mode_ = header >> 2 & 3;
  mode_ext_ = header & 3;
  granule_channels_ = mode_ == 3 ? 1 : 2;
  const int32_t gr = br.Bit();
  if (mpeg1_ && gr == 1)
    for (int32_t ch = 0; ch < granule_channels_; ++ch) scfsi_[ch] = br.Read(4);
  bool valid[2] = {true, true};
  // The side info of both channels comes before the data of either, so it needs a loop of its own.
  for (int32_t ch = 0; ch < granule_channels_; ++ch) valid[ch] = ReadSideInfo(br, si_[ch], mpeg1_);
  for (int32_t ch = 0; ch < granule_channels_; ++ch) {
    const size_t start = br.pos;
    // part2_3_length counts the scale factors and the Huffman values together.
    const size_t stop = start + static_cast<size_t>(si_[ch].part2_3_length);
    if (!valid[ch]) {
      // Window switching with block type 0: the channel is left silent.
      nonzero_[ch] = 0;
      br.pos = stop;
      continue;
    }
    ReadScaleFactors(br, ch, mpeg1_ ? gr : 0, !mpeg1_ && ch == 1 && mode_ == 1 && (mode_ext_ & 1));
    ReadValues(br, ch, stop);
  }
  if (br.overrun || br.pos > br.size_bits) {
    Plim::PrintChannel(Plim::kPrintChCodec, "QVL3: granule runs past its block\n");
    return false;
  }
  for (int32_t ch = 0; ch < granule_channels_; ++ch) Requantise(ch);
  Stereo();
  for (int32_t ch = 0; ch < granule_channels_; ++ch) {
    Hybrid(ch);
    Synthesise(ch);
  }
  // The stream's channel count decides what is delivered.
  for (int32_t ch = granule_channels_; ch < channels_; ++ch)
    std::memcpy(frame_[ch], frame_[0], sizeof(frame_[0]));
  // The next granule starts on a byte: 1001 bits take 126 bytes.
  granule_bytes_ = static_cast<int32_t>((br.pos + 7) / 8);
  return true;
}

// Points the decoder at new input without copying it, so the bytes must outlive their use.
// Undelivered samples are dropped, but the filter histories and the start skip carry on, so
// consecutive blocks join up. A negative sample count means no limit, and 0 means nothing is
// delivered.
void QvLayer3GranuleDecoder::Assign(const uint8_t* data, const uint8_t* end, int32_t samples) {
  input_ = data;
  end_ = end;
  samples_remaining_ = samples;
  available_ = 0;
  read_at_ = 0;
}

// Writes up to wanted samples per channel and returns how many. Fewer come back when the input
// ends, a granule fails or the sample limit is reached. Samples left in frame_ are kept for the
// next call.
int32_t QvLayer3GranuleDecoder::DecodeSamples(float* const* out, int32_t wanted) {
  if (samples_remaining_ == 0) return 0;
  if (samples_remaining_ > 0) wanted = std::min(wanted, samples_remaining_);
  int32_t delivered = 0;
  while (wanted > 0) {
    if (available_ == 0) {
      if (input_ >= end_) break;
      // Applies to the first granule after construction, not to each block, and drops the leading
      // output before anything is delivered.
      if (first_) skip_ = kLayer3StartSkip;
      first_ = false;
      // One byte that is not interpreted, then the granule.
      if (end_ - input_ < 2 || !DecodeGranule(input_ + 1, end_)) {
        // With no known length for the failed granule there is no way to find the next one, so the
        // rest of this input is given up.
        input_ = end_;
        break;
      }
      input_ += granule_bytes_ + 1;
      available_ = kGranuleSamples;
      read_at_ = 0;
      // A granule may be followed by plain samples that replace part of its output: the marker
      // byte, a 16-bit offset and count, then interleaved 16-bit samples, high bytes first. The
      // offset counts back from the granule's end: offset 200 and count 50 replace samples 376 to
      // 425.
      if (input_ < end_ && *input_ == 0xEE) {
        if (end_ - input_ < 5) {
          input_ = end_;
        } else {
          const int32_t offset = static_cast<int16_t>(input_[1] << 8 | input_[2]);
          const int32_t count = static_cast<int16_t>(input_[3] << 8 | input_[4]);
          const int64_t bytes = 5 + 2LL * std::max(count, 0) * channels_;
          // The samples must land inside the granule: 0 <= count <= offset <= 576.
          if (count < 0 || offset > kGranuleSamples || count > offset || end_ - input_ < bytes) {
            Plim::PrintChannel(Plim::kPrintChCodec, "QVL3: PCM block (offset %d, count %d) refused\n", offset,
                               count);
            input_ = end_;
          } else {
            const uint8_t* p = input_ + 5;
            for (int32_t i = 0; i < count; ++i)
              for (int32_t c = 0; c < channels_; ++c, p += 2)
                frame_[c][kGranuleSamples - offset + i] = static_cast<int16_t>(p[0] << 8 | p[1]);
            input_ += bytes;
          }
        }
      }
    }
    if (skip_ > 0) {
      // The skip can be longer than what is available; the remainder then carries over to the next
      // granule. Skipped samples do not count towards samples_remaining_.
      if (skip_ >= available_) {
        skip_ -= available_;
        available_ = 0;
        continue;
      }
      read_at_ += skip_;
      available_ -= skip_;
      skip_ = 0;
    }
    const int32_t n = std::min(wanted, available_);
    for (int32_t c = 0; c < channels_; ++c)
      std::memcpy(out[c] + delivered, frame_[c] + read_at_, n * sizeof(float));
    read_at_ += n;
    available_ -= n;
    wanted -= n;
    delivered += n;
    // wanted was limited to this count, so it stops exactly at 0 and cannot turn negative, which
    // would mean unlimited.
    if (samples_remaining_ > 0) samples_remaining_ -= n;
  }
  return delivered;
}

QvLayer3Decoder::QvLayer3Decoder() : fixed_point_(HasMmx()) {}
QvLayer3Decoder::QvLayer3Decoder(bool fixed_point) : fixed_point_(fixed_point) {}

// Prepares the decoders and output buffers for a format. channels_ is cleared first, so a refusal
// leaves it at 0. A sample rate of at least 32 guarantees a pass of at least one frame.
bool QvLayer3Decoder::Init(const AudioDecoderParams& params) {
  channels_ = 0;
  if (params.sample_rate < 32 || params.channels < 1 || params.channels > kQvxaMaxChannels) {
    Plim::PrintChannel(Plim::kPrintChCodec, "QVL3: refused %d Hz, %d channels\n", params.sample_rate,
                       params.channels);
    return false;
  }
  channels_ = params.channels;
  sample_rate_ = params.sample_rate;
  spare_ = params.spare;
  granules_.clear();
  // One or two channels share a single stream; with more, each channel is a mono stream of its
  // own.
  if (channels_ <= 2)
    granules_.emplace_back(channels_, fixed_point_);
  else
    for (int32_t c = 0; c < channels_; ++c) granules_.emplace_back(1, fixed_point_);
  // A pass is 1/32 second, for example 1378 frames at 44100 Hz.
  frames_per_pass_ = sample_rate_ / 32;
  buffer_.assign(static_cast<size_t>(frames_per_pass_) * channels_, 0.0f);
  // The buffer is planar, and these pointers lead into it, so it must not be resized while they
  // are in use.
  for (int32_t c = 0; c < channels_; ++c) outputs_[c] = buffer_.data() + c * frames_per_pass_;
  return true;
}

void QvLayer3Decoder::Release() {
  ReleaseBlock();
  granules_.clear();
  granules_.shrink_to_fit();
  buffer_.clear();
  buffer_.shrink_to_fit();
  channels_ = 0;
}

// Moves on to the next usable block, dropping those with a bad table, and returns false when there
// is no further one. A block begins with a sample count and one offset per channel, each 4 bytes
// with the high byte first; the offsets count from the end of that table.
bool QvLayer3Decoder::TakeBlock() {
  for (;;) {
    ReleaseBlock();
    // No stream may keep pointing into the released block.
    for (QvLayer3GranuleDecoder& g : granules_) g.Assign(nullptr, nullptr, 0);
    if (!FetchNextBlock()) return false;
    const uint8_t* data = block_->data;
    const uint64_t size = block_->size;
    // The table is sized by channels, not streams: a stereo block has 4 + 8 = 12 bytes of table
    // although only the first offset is used.
    const uint64_t table = 4 + 4 * static_cast<uint64_t>(channels_);
    const int32_t streams = static_cast<int32_t>(granules_.size());
    bool ok = size >= table;
    uint64_t starts[kQvxaMaxChannels] = {};
    const uint32_t count =
        ok ? (static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3]) : 0;
    for (int32_t s = 0; ok && s < streams; ++s) {
      const uint8_t* o = data + 4 + 4 * s;
      // The sum is formed in 64 bits, so a huge offset cannot wrap round and pass the test below.
      // A start equal to the size is allowed and gives an empty stream.
      starts[s] = table + (static_cast<uint32_t>(o[0]) << 24 | o[1] << 16 | o[2] << 8 | o[3]);
      ok = starts[s] <= size;
    }
    if (!ok) {
      Plim::PrintChannel(Plim::kPrintChCodec, "QVL3: block of %u bytes has a bad table; dropped\n",
                         block_->size);
      continue;
    }
    // Every stream moves to the new block: none may keep reading the released one.
    for (int32_t s = 0; s < streams; ++s)
      granules_[static_cast<size_t>(s)].Assign(data + starts[s], data + size,
                                               static_cast<int32_t>(count));  // negative: not limited
    return true;
  }
}

void QvLayer3Decoder::Decode(AudioDecodeRequest* request) {
  const int32_t streams = static_cast<int32_t>(granules_.size());
  // Tops up each stream to p frames, continuing at the position it has reached in this pass. A
  // lone stream fills both channel pointers from have[0]; otherwise each stream is mono and keeps
  // its own count, since streams may stop at different points.
  auto fill = [this, streams](int32_t* have, int32_t p) {
    int32_t last = 0;
    for (int32_t s = 0; s < streams; ++s) {
      float* outs[2];
      if (streams == 1) {
        for (int32_t c = 0; c < channels_; ++c) outs[c] = outputs_[c] + have[0];
      } else {
        outs[0] = outputs_[s] + have[s];
      }
      last = granules_[static_cast<size_t>(s)].DecodeSamples(outs, p - have[s]);
      have[s] += last;
    }
    return last;
  };
  DecodeInPasses(request, outputs_, frames_per_pass_, &total_frames_, fill, [this] { return TakeBlock(); });
}

namespace {
bool Layer3Accepts(uint32_t tag) { return tag == CodecTag('Q', 'V', 'L', '3'); }
}  // namespace

// Ties the 'QVL3' tag test to the size and construction function of this decoder.
const DecoderRegistration QvLayer3Decoder::kRegistration = {DecoderSize<QvLayer3Decoder>, Layer3Accepts,
                                                            ConstructDecoder<QvLayer3Decoder>, nullptr};

}  // namespace qn::movie
