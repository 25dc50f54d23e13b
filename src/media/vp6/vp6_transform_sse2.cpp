// The 128-bit vector routine set. Coefficients are stored transposed, so one
// register holds a column of the dequantised block and the row pass runs on
// all eight rows at once; one transpose sits between the passes.
#include "media/vp6/vp6_transform.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace qn::vp6 {
namespace {

// Zigzag index k lives at slot kSse2Storage[k], so index 1 goes to slot 8, the start of the second
// register. The first ten indices reach no further than slot 24, which is why Vp6InverseTransform
// may clear just 32 entries after the ten-coefficient transform.
const int32_t kSse2Storage[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                  33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                  28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                  23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

const int32_t* PrepareSse2(uint8_t inverse[64]) {
  // Maps slot back to zigzag index, for example inverse[8] = 1. The table is a permutation, so all
  // 64 entries get written.
  for (int k = 0; k < 64; ++k) inverse[kSse2Storage[k]] = static_cast<uint8_t>(k);
  return kSse2Storage;
}

// (v x c) >> 16 for an unsigned 16-bit constant: the signed multiply sees
// c - 65536 for c >= 32768, which takes v off the result; add it back.
template <int C>
inline __m128i M(__m128i v) {
  // For C = 46341 the multiplier is -19195: with v = 1000 the high half is -293, and adding 1000
  // gives 707, the same as 46341000 >> 16.
  if constexpr (C >= 32768) {
    return _mm_add_epi16(_mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<int16_t>(C - 65536))), v);
  } else {
    return _mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<int16_t>(C)));
  }
}

// Same arithmetic as the scalar butterfly, done on eight independent lanes in place. The adds wrap
// at 16 bits where the scalar ones are 64-bit, so results match only while sums fit.
inline void Butterfly(__m128i* x) {
  const __m128i a = _mm_add_epi16(M<64277>(x[1]), M<12785>(x[7]));
  const __m128i b = _mm_sub_epi16(M<12785>(x[1]), M<64277>(x[7]));
  const __m128i c = _mm_add_epi16(M<54491>(x[3]), M<36410>(x[5]));
  const __m128i d = _mm_sub_epi16(M<54491>(x[5]), M<36410>(x[3]));
  const __m128i a2 = M<46341>(_mm_sub_epi16(a, c)), b2 = M<46341>(_mm_sub_epi16(b, d));
  const __m128i c2 = _mm_add_epi16(a, c), d2 = _mm_add_epi16(b, d);
  const __m128i e = M<46341>(_mm_add_epi16(x[0], x[4])), f = M<46341>(_mm_sub_epi16(x[0], x[4]));
  const __m128i g = _mm_add_epi16(M<60547>(x[2]), M<25080>(x[6]));
  const __m128i h = _mm_sub_epi16(M<25080>(x[2]), M<60547>(x[6]));
  const __m128i e2 = _mm_sub_epi16(e, g), g2 = _mm_add_epi16(e, g);
  const __m128i a3 = _mm_add_epi16(f, a2), b3 = _mm_add_epi16(b2, h);
  const __m128i f2 = _mm_sub_epi16(f, a2), h2 = _mm_sub_epi16(b2, h);
  // From here x is overwritten; all inputs have been consumed into locals above.
  x[0] = _mm_add_epi16(g2, c2);
  x[1] = _mm_add_epi16(a3, b3);
  x[2] = _mm_sub_epi16(a3, b3);
  x[3] = _mm_add_epi16(e2, d2);
  x[4] = _mm_sub_epi16(e2, d2);
  x[5] = _mm_add_epi16(f2, h2);
  x[6] = _mm_sub_epi16(f2, h2);
  x[7] = _mm_sub_epi16(g2, c2);
}

// Interleaves 16-bit, then 32-bit, then 64-bit units. After the first two steps b0 starts with
// lane 0 of r[0] to r[3] and b4 with lane 0 of r[4] to r[7], so joining their low halves yields
// the new r[0].
inline void Transpose(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

void Sse2IdctFull(const int16_t* coeffs, const int16_t* table, int16_t* residual) {
  __m128i x[8];
  for (int i = 0; i < 8; ++i) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * i));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * i));
    // Keeps the low 16 bits of each product, so a dequantised value outside that range wraps here.
    // Table and coefficients must share the storage order for the lanes to pair up.
    x[i] = _mm_mullo_epi16(c, t);
  }
  // x[i] holds column i with one row per lane, so combining x[0] to x[7] transforms along the
  // rows.
  Butterfly(x);  // rows, all eight at once
  // Afterwards x[i] holds row i. The second butterfly therefore works down the columns and leaves
  // rows in the registers, ready to store row-major without another transpose.
  Transpose(x);
  Butterfly(x);  // columns
  // Rounding term for the arithmetic shift by 4. It is added in 16 bits, so the sum must fit as
  // well.
  const __m128i eight = _mm_set1_epi16(8);
  for (int i = 0; i < 8; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * i),
                     _mm_srai_epi16(_mm_add_epi16(x[i], eight), 4));
}

// The DC is formed in 32 bits, as in the scalar set: a 16-bit lane would wrap
// 32753 + 15 to a negative value and give a different picture on this set.
void Sse2IdctDc(const int16_t* coeffs, const int16_t* table, int16_t* residual) {
  const int16_t v = static_cast<int16_t>((static_cast<int32_t>(coeffs[0]) * table[0] + 15) >> 5);
  const __m128i r = _mm_set1_epi16(v);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * i), r);
}

// Reads exactly eight bytes and widens them with zeros, so pixels stay 0 to 255 in signed lanes.
inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i Res(const int16_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); }
// The pack saturates signed lanes to 0..255, which does the clamping. It takes two registers, so v
// is passed twice and only the low eight bytes are written.
inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

void Sse2ReconIntra(uint8_t* dst, int32_t step, const int16_t* res) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  // Handles two rows per turn, since one pack fills 16 bytes; hence the double step in dst and the
  // 16 residuals.
  for (int r = 0; r < 8; r += 2, dst += 2 * step, res += 16) {
    // Saturating before the bias gives the same clamp as the scalar code: 200 becomes 127 and then
    // 255, while -300 becomes -128 and then 0.
    const __m128i s = _mm_packs_epi16(Res(res), Res(res + 8));  // saturate to -128..127
    const __m128i u = _mm_xor_si128(s, bias);                   // + 128
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), u);
    // The upper eight bytes are the second row of the pair.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + step), _mm_srli_si128(u, 8));
  }
}

// The add must saturate: 32767 + 255 stays at 32767 and packs to 255, whereas a wrapping add would
// turn negative and store 0.
void Sse2ReconCopy(uint8_t* dst, const uint8_t* src, int32_t step, const int16_t* res) {
  for (int r = 0; r < 8; ++r, dst += step, src += step, res += 8)
    Store8(dst, _mm_adds_epi16(Load8(src), Res(res)));
}

// Uses the saturating add for the same reason as Sse2ReconCopy; here the prediction is already 16
// bits wide.
void Sse2ReconPred(uint8_t* dst, int32_t step, const int16_t* pred, const int16_t* res) {
  for (int r = 0; r < 8; ++r, dst += step, pred += 8, res += 8)
    Store8(dst, _mm_adds_epi16(Res(pred), Res(res)));
}

void Sse2CopyPred(int16_t* pred, const uint8_t* src, int32_t stride) {
  for (int r = 0; r < 8; ++r, src += stride, pred += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pred), Load8(src));
}

void Sse2FilterPred(int16_t* pred, const uint8_t* p, int32_t stride, int32_t a, int32_t fx, int32_t fy) {
  const __m128i round = _mm_set1_epi16(64);
  auto mix = [&](__m128i u, __m128i v, __m128i t0, __m128i t1) {
    // With samples up to 255 and weights summing to 128, the largest sum is 255 * 128 + 64 =
    // 32704, so 16-bit lanes hold it and the logical shift is correct. The result is again at most
    // 255, which lets mix run on its own output.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(u, t0), _mm_mullo_epi16(v, t1)), round),
                          7);
  };
  const __m128i x0 = _mm_set1_epi16(static_cast<int16_t>(128 - 16 * fx)),
                x1 = _mm_set1_epi16(static_cast<int16_t>(16 * fx));
  const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(128 - 16 * fy)),
                y1 = _mm_set1_epi16(static_cast<int16_t>(16 * fy));
  if (a == 1 || a == stride) {
    const __m128i t0 = a == 1 ? x0 : y0, t1 = a == 1 ? x1 : y1;
    for (int r = 0; r < 8; ++r, p += stride, pred += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pred), mix(Load8(p), Load8(p + a), t0, t1));
    return;
  }
  // Row 0 is filtered horizontally ahead of the loop. Each later row is used as the lower row once
  // and then as the upper one, so nine horizontal passes serve eight output rows.
  __m128i prev = mix(Load8(p), Load8(p + 1), x0, x1);
  for (int r = 0; r < 8; ++r, pred += 8) {
    // Advances first, because the lower neighbour of output row r is source row r + 1.
    p += stride;
    const __m128i next = mix(Load8(p), Load8(p + 1), x0, x1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pred), mix(prev, next, y0, y1));
    prev = next;
  }
}

// This set uses XMM registers only, so there is no MMX state to reset after a block.
void NoFinish() {}

// The full transform also fills the ten-coefficient slot. That is correct because it reads all 64
// entries, which relies on the unused ones being zero, as Vp6InverseTransform leaves them.
const Vp6Routines kSse2 = {"sse2",       PrepareSse2,    Sse2IdctDc,    Sse2IdctFull,
                           Sse2IdctFull, Sse2ReconIntra, Sse2ReconCopy, Sse2ReconPred,
                           Sse2CopyPred, Sse2FilterPred, NoFinish};

}  // namespace

const Vp6Routines* Vp6Sse2Routines() { return &kSse2; }

}  // namespace qn::vp6

#else

namespace qn::vp6 {
// Null makes Vp6RoutinesFor fall back to the scalar set even when the CPU reports SSE2.
const Vp6Routines* Vp6Sse2Routines() { return nullptr; }
}  // namespace qn::vp6

#endif
