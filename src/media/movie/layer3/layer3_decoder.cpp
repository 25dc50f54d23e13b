#include "media/movie/layer3/layer3_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/movie/layer3/layer3_tables_internal.h"
#include "services/core/print.h"

namespace qn::movie {
namespace {

using layer3::HuffmanSource;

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
constexpr int32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr int32_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                  {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
constexpr int32_t kLsfBands[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
constexpr int32_t kLinbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                                  1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

int32_t Band(int32_t v, int32_t limit) { return v < limit ? v : limit; }

// Binary decoding tree per Huffman table: node pairs; a negative entry is a leaf.
struct HuffmanTree {
  static constexpr int32_t kPeekBits = 8;
  std::vector<int32_t> nodes;  // [2 * node + bit] -> child index, or -(value + 1)
  int32_t dimension = 0;
  // The walk of every 8-bit prefix: bits consumed (low byte) and either the
  // value (bit 8 clear) or the node to go on from (bit 8 set) above them.
  uint32_t first[1 << kPeekBits] = {};
  void BuildFirst() {
    for (uint32_t p = 0; p < (1u << kPeekBits); ++p) {
      int32_t node = 0;
      uint32_t entry = 0;
      int32_t depth = 0;
      for (; depth < kPeekBits; ++depth) {
        const int32_t next = nodes[static_cast<size_t>(2 * node + (p >> (kPeekBits - 1 - depth) & 1))];
        if (next <= 0) {
          // A leaf, or no code word (taken as 0).
          entry = static_cast<uint32_t>(next < 0 ? -next - 1 : 0) << 9 | static_cast<uint32_t>(depth + 1);
          break;
        }
        node = next;
      }
      if (depth == kPeekBits) entry = static_cast<uint32_t>(node) << 9 | 0x100u | kPeekBits;
      first[p] = entry;
    }
  }
  void Build(const HuffmanSource& s) {
    dimension = s.dimension;
    nodes.assign(2, 0);
    for (int32_t v = 0; v < s.dimension * s.dimension; ++v) {
      int32_t node = 0;
      for (int32_t b = s.lengths[v] - 1; b >= 0; --b) {
        const int32_t bit = s.codes[v] >> b & 1;
        int32_t& slot = nodes[static_cast<size_t>(2 * node + bit)];
        if (b == 0) {
          slot = -(v + 1);
        } else {
          if (slot == 0) {
            slot = static_cast<int32_t>(nodes.size() / 2);
            nodes.resize(nodes.size() + 2, 0);
          }
          node = nodes[static_cast<size_t>(2 * node + bit)];
        }
      }
    }
    BuildFirst();
  }
};

struct Tables {
  HuffmanTree trees[32];
  HuffmanTree quad_a;
  float pow43[8207];
  float window[512];
  // The transforms' tables are stored input-major ([k][output]), so that the
  // loops below accumulate all outputs of one input at a time: each output
  // still sums its terms in the same order, and the compiler can work on
  // several outputs at once.
  // Matrixing cos(m (2k + 1) pi / 64) for m = 0..32: input 31 - k meets
  // (-1)^m times the cosine of input k, so even outputs need only the sums
  // s[k] + s[31 - k] and odd outputs the differences, over k = 0..15.
  float matrix_even[16][17];  // m = 2e
  float matrix_odd[16][16];   // m = 2o + 1
  // The long IMDCT: output 17 - i is minus output i and output 53 - i equals
  // output i, so only outputs 0..8 and 18..26 are summed (columns 0..17).
  float imdct_long[18][18];
  float imdct_short[12][6];
  float window_long[4][36];
  float window_short[12];
  float cs[8], ca[8];
  Tables() {
    for (const HuffmanSource& s : layer3::kHuffmanSources) trees[s.table].Build(s);
    for (int32_t t = 16; t < 24; ++t) trees[t] = trees[16];
    for (int32_t t = 24; t < 32; ++t) trees[t] = trees[24];
    quad_a.Build(layer3::kCount1A);
    for (int32_t i = 0; i < 8207; ++i)
      pow43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    // The second half mirrors the first; the signs follow 32-coefficient segments.
    static const int32_t kSegmentSign[16] = {1, -1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, 1, -1};
    for (int32_t i = 0; i < 512; ++i) {
      const int32_t m = i <= 256 ? i : 512 - i;
      float w =
          layer3::kSynthesisWindowHalf[m] / 65536.0f * 32768.0f * static_cast<float>(kSegmentSign[i / 32]);
      if (i == 448 || i == 480) w = -w;
      window[i] = w;
    }
    for (int32_t k = 0; k < 16; ++k) {
      for (int32_t e = 0; e <= 16; ++e)
        matrix_even[k][e] = static_cast<float>(std::cos(2 * e * (2 * k + 1) * M_PI / 64.0));
      for (int32_t o = 0; o < 16; ++o)
        matrix_odd[k][o] = static_cast<float>(std::cos((2 * o + 1) * (2 * k + 1) * M_PI / 64.0));
    }
    for (int32_t c = 0; c < 18; ++c) {
      const int32_t i = c < 9 ? c : c + 9;
      for (int32_t k = 0; k < 18; ++k)
        imdct_long[k][c] = static_cast<float>(std::cos(M_PI / 72.0 * (2 * i + 1 + 18) * (2 * k + 1)));
    }
    for (int32_t i = 0; i < 12; ++i)
      for (int32_t k = 0; k < 6; ++k)
        imdct_short[i][k] = static_cast<float>(std::cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1)));
    for (int32_t i = 0; i < 36; ++i) {
      const float s36 = static_cast<float>(std::sin(M_PI / 36.0 * (i + 0.5)));
      window_long[0][i] = s36;
      window_long[1][i] = i < 18   ? s36
                          : i < 24 ? 1.0f
                          : i < 30 ? static_cast<float>(std::sin(M_PI / 12.0 * (i - 18 + 0.5)))
                                   : 0.0f;
      window_long[3][i] = i < 6    ? 0.0f
                          : i < 12 ? static_cast<float>(std::sin(M_PI / 12.0 * (i - 6 + 0.5)))
                          : i < 18 ? 1.0f
                                   : s36;
      window_long[2][i] = 0.0f;
    }
    for (int32_t i = 0; i < 12; ++i) window_short[i] = static_cast<float>(std::sin(M_PI / 12.0 * (i + 0.5)));
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int32_t i = 0; i < 8; ++i) {
      cs[i] = static_cast<float>(1.0 / std::sqrt(1.0 + c[i] * c[i]));
      ca[i] = static_cast<float>(c[i] / std::sqrt(1.0 + c[i] * c[i]));
    }
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

uint32_t QvLayer3GranuleDecoder::BitReader::Read(int32_t n) {
  uint32_t v = 0;
  if (n > 0 && n <= 32 && pos + static_cast<size_t>(n) <= size_bits) {
    // Whole: take the bits a byte's worth at a time.
    while (n > 0) {
      const int32_t offset = static_cast<int32_t>(pos & 7);
      const int32_t take = std::min(8 - offset, n);
      const uint32_t bits =
          static_cast<uint32_t>(start[pos >> 3] >> (8 - offset - take)) & ((1u << take) - 1);
      v = v << take | bits;
      pos += static_cast<size_t>(take);
      n -= take;
    }
    return v;
  }
  for (int32_t i = 0; i < n; ++i) v = v << 1 | static_cast<uint32_t>(Bit());
  return v;
}

QvLayer3GranuleDecoder::QvLayer3GranuleDecoder(int32_t channels, bool fixed_point)
    : channels_(channels), fixed_point_(fixed_point) {
  GetTables();
}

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
    si.region0_count = (si.block_type == 2 && !si.mixed) ? 8 : 7;
    si.region1_count = 20 - si.region0_count;
    valid = si.block_type != 0;
  } else {
    for (int32_t i = 0; i < 3; ++i) si.table_select[i] = static_cast<int32_t>(br.Read(5));
    si.region0_count = static_cast<int32_t>(br.Read(4));
    si.region1_count = static_cast<int32_t>(br.Read(3));
  }
  si.preflag = mpeg1 ? br.Bit() : 0;
  si.scalefac_scale = br.Bit();
  si.count1_table = br.Bit();
  if (si.big_values > 288) {
    Plim::PrintChannel(Plim::kPrintChCodec, "QVL3: big_values %d limited to 288\n", si.big_values);
    si.big_values = 288;
  }
  return valid;
}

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
      for (int32_t w = 0; w < 3; ++w) sf.s[12][w] = 0;
    } else {
      static const int32_t kGroups[5] = {0, 6, 11, 16, 21};
      for (int32_t g = 0; g < 4; ++g) {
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
      slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
      table = 0;
    } else if (sfc < 500) {
      sfc -= 400;
      slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
      table = 1;
    } else {
      sfc -= 500;
      slen[0] = sfc / 3, slen[1] = sfc % 3;
      si_[ch].preflag = 1;
      table = 2;
    }
  } else {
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
      is_max_[ch][n] = (1 << slen[part]) - 1;
      ++n;
    }
  int32_t at = 0;
  if (kind == 0) {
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

void QvLayer3GranuleDecoder::ReadValues(BitReader& br, int32_t ch, size_t end_bit) {
  const Tables& t = GetTables();
  const SideInfo& si = si_[ch];
  int32_t* v = values_[ch];
  std::memset(v, 0, sizeof(values_[ch]));
  int32_t region1, region2;
  if (si.window_switching && si.block_type == 2) {
    region1 = 36;
    region2 = kGranuleSamples;
  } else {
    region1 = Band(kLongBands[sfreq_][std::min(si.region0_count + 1, 22)], kGranuleSamples);
    region2 =
        Band(kLongBands[sfreq_][std::min(si.region0_count + si.region1_count + 2, 22)], kGranuleSamples);
  }
  const int32_t big = si.big_values * 2;
  int32_t i = 0;
  auto decode = [&](const HuffmanTree& tree) {
    const uint32_t entry = tree.first[br.Peek8()];
    br.Skip(entry & 0xFF);
    if (!(entry & 0x100u)) return static_cast<int32_t>(entry >> 9);
    int32_t node = static_cast<int32_t>(entry >> 9);
    for (int32_t depth = HuffmanTree::kPeekBits; depth < 32; ++depth) {
      const int32_t next = tree.nodes[static_cast<size_t>(2 * node + br.Bit())];
      if (next < 0) return -next - 1;
      if (next == 0) return 0;  // not a code word: take 0
      node = next;
    }
    return 0;
  };
  for (; i < big && i + 1 < kGranuleSamples; i += 2) {
    const int32_t table = si.table_select[i < region1 ? 0 : i < region2 ? 1 : 2];
    const HuffmanTree& tree = t.trees[table];
    if (tree.dimension == 0) continue;  // table 0 (and the unused 4 and 14): zeros
    const int32_t value = decode(tree);
    int32_t x = value / tree.dimension, y = value % tree.dimension;
    const int32_t linbits = kLinbits[table];
    if (linbits && x == 15) x += static_cast<int32_t>(br.Read(linbits));
    if (x && br.Bit()) x = -x;
    if (linbits && y == 15) y += static_cast<int32_t>(br.Read(linbits));
    if (y && br.Bit()) y = -y;
    v[i] = x;
    v[i + 1] = y;
  }
  // Quadruples until part2_3_length; one that runs past the end is discarded.
  while (i + 4 <= kGranuleSamples && br.pos < end_bit) {
    int32_t q;
    if (si.count1_table)
      q = 15 - static_cast<int32_t>(br.Read(4));
    else
      q = decode(t.quad_a);
    int32_t vals[4] = {q >> 3 & 1, q >> 2 & 1, q >> 1 & 1, q & 1};
    for (int32_t& val : vals)
      if (val && br.Bit()) val = -1;
    if (br.pos > end_bit) break;
    for (int32_t k = 0; k < 4; ++k) v[i + k] = vals[k];
    i += 4;
  }
  nonzero_[ch] = i;
  br.pos = end_bit;
}

void QvLayer3GranuleDecoder::Requantise(int32_t ch) {
  const Tables& t = GetTables();
  const SideInfo& si = si_[ch];
  const ScaleFactors& sf = sf_[ch];
  float* xr = xr_[ch];
  const int32_t* v = values_[ch];
  const float gain = std::pow(2.0f, 0.25f * static_cast<float>(si.global_gain - 210));
  // Values past the last one read are zero.
  const int32_t n = std::clamp(nonzero_[ch], 0, kGranuleSamples);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = std::min(std::abs(v[i]), 8206);
    const float m = t.pow43[a] * gain;
    xr[i] = v[i] < 0 ? -m : m;
  }
  std::fill(xr + n, xr + kGranuleSamples, 0.0f);
  const float mult = si.scalefac_scale ? 1.0f : 0.5f;
  const bool shorts = si.window_switching && si.block_type == 2;
  int32_t long_end = shorts ? (si.mixed ? 36 : 0) : kGranuleSamples;
  for (int32_t sfb = 0; sfb < 22; ++sfb) {
    const int32_t lo = Band(kLongBands[sfreq_][sfb], long_end),
                  hi = Band(kLongBands[sfreq_][sfb + 1], long_end);
    if (lo >= hi) break;
    const int32_t s = sf.l[sfb] + (si.preflag ? kPretab[sfb] : 0);
    if (s == 0) continue;
    const float f = std::pow(2.0f, -mult * static_cast<float>(s));
    for (int32_t i = lo; i < hi; ++i) xr[i] *= f;
  }
  if (!shorts) return;
  for (int32_t sfb = si.mixed ? 3 : 0; sfb < 13; ++sfb) {
    const int32_t start = kShortBands[sfreq_][sfb], width = kShortBands[sfreq_][sfb + 1] - start;
    for (int32_t w = 0; w < 3; ++w) {
      const float f = std::pow(
          2.0f, -2.0f * static_cast<float>(si.subblock_gain[w]) - mult * static_cast<float>(sf.s[sfb][w]));
      const int32_t lo = std::min(3 * start + w * width, kGranuleSamples);
      const int32_t hi = std::min(lo + width, kGranuleSamples);
      if (f == 1.0f) continue;
      for (int32_t i = lo; i < hi; ++i) xr[i] *= f;
    }
  }
}

void QvLayer3GranuleDecoder::Stereo() {
  if (granule_channels_ != 2 || mode_ != 1) return;
  const bool ms = (mode_ext_ & 2) != 0;
  const bool intensity = (mode_ext_ & 1) != 0;
  float* l = xr_[0];
  float* r = xr_[1];
  bool is_line[kGranuleSamples] = {};
  float kl[kGranuleSamples], kr[kGranuleSamples];
  if (intensity) {
    const SideInfo& si = si_[1];
    const bool shorts = si.window_switching && si.block_type == 2;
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
        const int32_t band = sfb < 21 ? sfb : 20;
        float a, b;
        if (!ratio(sf_[1].l[band], is_max_[1][band], &a, &b)) continue;
        for (int32_t i = lo; i < hi; ++i) is_line[i] = true, kl[i] = a, kr[i] = b;
      }
    } else {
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
  const float k = static_cast<float>(1.0 / std::sqrt(2.0));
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

void QvLayer3GranuleDecoder::Hybrid(int32_t ch) {
  const Tables& t = GetTables();
  const SideInfo& si = si_[ch];
  float* xr = xr_[ch];
  const bool shorts = si.window_switching && si.block_type == 2;
  if (shorts) {
    // Reorder the short part from (band, window, line) to (line, window).
    float tmp[kGranuleSamples];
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
  // Alias reduction: none for short blocks, the first boundary only for mixed ones.
  const int32_t boundaries = shorts ? (si.mixed ? 1 : 0) : 31;
  for (int32_t sb = 1; sb <= boundaries; ++sb)
    for (int32_t i = 0; i < 8; ++i) {
      float& a = xr[18 * sb - 1 - i];
      float& b = xr[18 * sb + i];
      const float x = a, y = b;
      a = x * t.cs[i] - y * t.ca[i];
      b = y * t.cs[i] + x * t.ca[i];
    }
  float* history = hybrid_history_[ch];
  for (int32_t sb = 0; sb < 32; ++sb) {
    const int32_t type = si.window_switching ? ((si.mixed && sb < 2) ? 0 : si.block_type) : 0;
    const float* in = xr + 18 * sb;
    float z[36] = {};
    bool silent = true;
    for (int32_t k = 0; k < 18 && silent; ++k) silent = in[k] == 0.0f;
    if (silent) {
      // Nothing to transform: only the overlap from the previous granule remains.
    } else if (type != 2) {
      float half[18] = {};
      for (int32_t k = 0; k < 18; ++k) {
        const float v = in[k];
        for (int32_t c = 0; c < 18; ++c) half[c] += v * t.imdct_long[k][c];
      }
      float sums[36];
      for (int32_t i = 0; i < 9; ++i) {
        sums[i] = half[i];
        sums[17 - i] = -half[i];
        sums[18 + i] = half[9 + i];
        sums[35 - i] = half[9 + i];
      }
      for (int32_t i = 0; i < 36; ++i) z[i] = sums[i] * t.window_long[type][i];
    } else {
      for (int32_t w = 0; w < 3; ++w)
        for (int32_t i = 0; i < 12; ++i) {
          float s = 0.0f;
          for (int32_t k = 0; k < 6; ++k) s += in[3 * k + w] * t.imdct_short[i][k];
          z[6 + 6 * w + i] += s * t.window_short[i];
        }
    }
    float* h = history + 18 * sb;
    float* o = xr + 18 * sb;
    for (int32_t i = 0; i < 18; ++i) {
      o[i] = z[i] + h[i];
      h[i] = z[18 + i];
    }
    // Frequency inversion: odd time samples of odd subbands.
    if (sb & 1)
      for (int32_t i = 1; i < 18; i += 2) o[i] = -o[i];
  }
}

void QvLayer3GranuleDecoder::Synthesise(int32_t ch) {
  const Tables& t = GetTables();
  float* v = synth_[ch];
  float* out = frame_[ch];
  for (int32_t slot = 0; slot < 18; ++slot) {
    float s[32];
    for (int32_t k = 0; k < 32; ++k) s[k] = xr_[ch][18 * k + slot];
    if (fixed_point_) {
      // Subband samples as 16-bit values scaled by 16384; wrapping as 16-bit arithmetic does.
      for (float& x : s) x = static_cast<float>(static_cast<int16_t>(std::lrint(x * 16384.0f))) / 16384.0f;
    }
    int32_t& off = synth_offset_[ch];
    off = (off - 64) & 1023;
    // Matrixing row 16 + i: cos(j x) for j = 16..79 folds onto j = 0..32, since
    // cos((64 - m) x) = cos((64 + m) x) = -cos(m x) for the odd multiples x of pi/64.
    float even[17] = {}, odd[16] = {};
    for (int32_t k = 0; k < 16; ++k) {
      const float sum = s[k] + s[31 - k], difference = s[k] - s[31 - k];
      for (int32_t e = 0; e <= 16; ++e) even[e] += t.matrix_even[k][e] * sum;
      for (int32_t o = 0; o < 16; ++o) odd[o] += t.matrix_odd[k][o] * difference;
    }
    float x[33];
    for (int32_t e = 0; e <= 16; ++e) x[2 * e] = even[e];
    for (int32_t o = 0; o < 16; ++o) x[2 * o + 1] = odd[o];
    // Row 16 + i takes x[16 + i] up to row 32, then -x[48 - i], then -x[i - 48].
    float* row = v + off;
    for (int32_t i = 0; i <= 16; ++i) row[i] = x[16 + i];
    for (int32_t i = 17; i <= 48; ++i) row[i] = -x[48 - i];
    for (int32_t i = 49; i < 64; ++i) row[i] = -x[i - 48];
    // off is a multiple of 64, so each run of 32 history values below is
    // contiguous.
    float sums[32] = {};
    for (int32_t m = 0; m < 8; ++m) {
      const float* a = v + ((off + 128 * m) & 1023);
      const float* b = v + ((off + 128 * m + 96) & 1023);
      const float* wa = t.window + 64 * m;
      const float* wb = wa + 32;
      for (int32_t j = 0; j < 32; ++j) {
        sums[j] += a[j] * wa[j];
        sums[j] += b[j] * wb[j];
      }
    }
    for (int32_t j = 0; j < 32; ++j) {
      float sum = sums[j];
      if (fixed_point_) sum = static_cast<float>(std::clamp(std::lrint(sum), -32768L, 32767L));
      out[32 * slot + j] = sum;
    }
  }
}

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
  sfreq_ = (mpeg1_ ? 0 : version == 2 ? 3 : 6) + rate_index;
  mode_ = header >> 2 & 3;
  mode_ext_ = header & 3;
  granule_channels_ = mode_ == 3 ? 1 : 2;
  const int32_t gr = br.Bit();
  if (mpeg1_ && gr == 1)
    for (int32_t ch = 0; ch < granule_channels_; ++ch) scfsi_[ch] = br.Read(4);
  bool valid[2] = {true, true};
  for (int32_t ch = 0; ch < granule_channels_; ++ch) valid[ch] = ReadSideInfo(br, si_[ch], mpeg1_);
  for (int32_t ch = 0; ch < granule_channels_; ++ch) {
    const size_t start = br.pos;
    const size_t stop = start + static_cast<size_t>(si_[ch].part2_3_length);
    if (!valid[ch]) {
      // Window switching with block type 0: the channel is left silent.
      std::memset(values_[ch], 0, sizeof(values_[ch]));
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
  granule_bytes_ = static_cast<int32_t>((br.pos + 7) / 8);
  return true;
}

void QvLayer3GranuleDecoder::Assign(const uint8_t* data, const uint8_t* end, int32_t samples) {
  input_ = data;
  end_ = end;
  samples_remaining_ = samples;
  available_ = 0;
  read_at_ = 0;
}

int32_t QvLayer3GranuleDecoder::DecodeSamples(float* const* out, int32_t wanted) {
  if (samples_remaining_ == 0) return 0;
  if (samples_remaining_ > 0) wanted = std::min(wanted, samples_remaining_);
  int32_t delivered = 0;
  while (wanted > 0) {
    if (available_ == 0) {
      if (input_ >= end_) break;
      if (first_) skip_ = kLayer3StartSkip;
      first_ = false;
      // One byte that is not interpreted, then the granule.
      if (end_ - input_ < 2 || !DecodeGranule(input_ + 1, end_)) {
        input_ = end_;
        break;
      }
      input_ += granule_bytes_ + 1;
      available_ = kGranuleSamples;
      read_at_ = 0;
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
    if (samples_remaining_ > 0) samples_remaining_ -= n;
  }
  return delivered;
}

QvLayer3Decoder::QvLayer3Decoder() : fixed_point_(HasMmx()) {}
QvLayer3Decoder::QvLayer3Decoder(bool fixed_point) : fixed_point_(fixed_point) {}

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
  if (channels_ <= 2)
    granules_.emplace_back(channels_, fixed_point_);
  else
    for (int32_t c = 0; c < channels_; ++c) granules_.emplace_back(1, fixed_point_);
  frames_per_pass_ = sample_rate_ / 32;
  buffer_.assign(static_cast<size_t>(frames_per_pass_) * channels_, 0.0f);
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

bool QvLayer3Decoder::TakeBlock() {
  for (;;) {
    ReleaseBlock();
    // No stream may keep pointing into the released block.
    for (QvLayer3GranuleDecoder& g : granules_) g.Assign(nullptr, nullptr, 0);
    if (!FetchNextBlock()) return false;
    const uint8_t* data = block_->data;
    const uint64_t size = block_->size;
    const uint64_t table = 4 + 4 * static_cast<uint64_t>(channels_);
    const int32_t streams = static_cast<int32_t>(granules_.size());
    bool ok = size >= table;
    uint64_t starts[kQvxaMaxChannels] = {};
    const uint32_t count =
        ok ? (static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3]) : 0;
    for (int32_t s = 0; ok && s < streams; ++s) {
      const uint8_t* o = data + 4 + 4 * s;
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

const DecoderRegistration QvLayer3Decoder::kRegistration = {DecoderSize<QvLayer3Decoder>, Layer3Accepts,
                                                            ConstructDecoder<QvLayer3Decoder>, nullptr};

}  // namespace qn::movie
