/*
 * Turns a quantiser level into dequantisation factors, runs the inverse transform on 8x8 blocks
 * and holds the choice of routine set. Vp6SetQuantiser fills a state whose permutation says where
 * each zigzag coefficient is stored; the same set must then go to Vp6InverseTransform, since
 * storage order differs between sets. The residual that comes out is what the recon routines add
 * to 128, to source pixels or to a prediction. CPU detection feeds Vp6RoutinesFor, and
 * Vp6InitRoutines publishes its answer through one atomic pointer.
 */
#include "media/vp6/vp6_transform.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "media/vp6/vp6_tables.h"

namespace qn::vp6 {

// Strictly decreasing with no zero entry. Vp6SetQuantiser relies on both: a factor identifies its
// level uniquely, and 0 can mean that no tables are built.
const uint8_t kVp6AcQuant[64] = {94, 92, 90, 88, 86, 82, 78, 74, 70, 66, 62, 58, 54, 53, 52, 51,
                                 50, 49, 48, 47, 46, 45, 44, 43, 42, 40, 39, 37, 36, 35, 34, 33,
                                 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
// Has repeated values (levels 0 to 3 all give 47), so a DC factor could not serve as the key for
// rebuilding tables.
const uint8_t kVp6DcQuant[64] = {47, 47, 47, 47, 45, 43, 43, 43, 43, 43, 42, 41, 41, 40, 40, 40,
                                 40, 35, 35, 35, 35, 33, 33, 33, 33, 32, 32, 32, 27, 27, 26, 26,
                                 25, 25, 24, 24, 23, 23, 19, 19, 19, 19, 18, 18, 17, 16, 16, 16,
                                 16, 16, 15, 11, 11, 11, 10, 10, 9,  8,  7,  5,  3,  3,  2,  2};

namespace {

const int32_t kIdentity[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                               32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                               48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// The scalar set stores coefficient k at slot k, in zigzag order; ScalarIdct moves them to their
// row-major places itself.
const int32_t* PrepareIdentity(uint8_t inverse[64]) {
  for (int k = 0; k < 64; ++k) inverse[k] = static_cast<uint8_t>(k);
  return kIdentity;
}

// Fixed-point multiply by c / 65536. The right shift rounds toward minus infinity, as the vector
// high multiply does: M(-1, 46341) is -1, not 0.
inline int64_t M(int64_t v, int64_t c) { return (v * c) >> 16; }

// One 8-point butterfly; in and out may alias.
inline void Butterfly(const int64_t* x, int64_t* out) {
  // Every input is read into a local before out[0] is written, which is what makes aliasing work.
  const int64_t a = M(x[1], 64277) + M(x[7], 12785), b = M(x[1], 12785) - M(x[7], 64277);
  const int64_t c = M(x[3], 54491) + M(x[5], 36410), d = M(x[5], 54491) - M(x[3], 36410);
  const int64_t a2 = M(a - c, 46341), b2 = M(b - d, 46341), c2 = a + c, d2 = b + d;
  const int64_t e = M(x[0] + x[4], 46341), f = M(x[0] - x[4], 46341);
  const int64_t g = M(x[2], 60547) + M(x[6], 25080), h = M(x[2], 25080) - M(x[6], 60547);
  const int64_t e2 = e - g, g2 = e + g, a3 = f + a2, b3 = b2 + h, f2 = f - a2, h2 = b2 - h;
  out[0] = g2 + c2;
  out[1] = a3 + b3;
  out[2] = a3 - b3;
  out[3] = e2 + d2;
  out[4] = e2 - d2;
  out[5] = f2 + h2;
  out[6] = f2 - h2;
  out[7] = g2 - c2;
}

// rows: how many rows (and columns of the row results) can be nonzero.
void ScalarIdct(const int16_t* coeffs, const int16_t* table, int16_t* residual, int rows, int count) {
  int64_t d[64] = {};
  // Only the first count zigzag entries are read; the rest of d stays zero. The product of two
  // 16-bit values always fits in 32 bits.
  for (int k = 0; k < count; ++k)
    d[kVp6Zigzag[k]] = static_cast<int64_t>(static_cast<int32_t>(coeffs[k]) * table[k]);
  int64_t y[64] = {};
  for (int r = 0; r < rows; ++r) {
    const int64_t* x = d + 8 * r;
    bool zero = true;
    for (int i = 0; i < 8; ++i) zero &= x[i] == 0;
    // An all-zero row transforms to zeros, and y already holds them, so skipping changes no
    // result.
    if (zero) continue;
    int64_t out[8];
    Butterfly(x, out);
    // Row results are cut to 16 bits, the width of a vector lane between the passes.
    for (int i = 0; i < 8; ++i) y[8 * r + i] = static_cast<int16_t>(out[i]);
  }
  // All eight columns are needed even when few rows were run, because a single coefficient in a
  // row spreads over the whole row.
  for (int c = 0; c < 8; ++c) {
    int64_t col[8];
    bool zero = true;
    for (int i = 0; i < 8; ++i) {
      col[i] = y[8 * i + c];
      zero &= col[i] == 0;
    }
    if (zero) {
      // Residual arrives uninitialised, so a skipped column still has to be written.
      for (int i = 0; i < 8; ++i) residual[8 * i + c] = 0;
      continue;
    }
    int64_t out[8];
    Butterfly(col, out);
    // Adds half of 16 before dividing by 16, so 16375 becomes 16383 >> 4 = 1023.
    for (int i = 0; i < 8; ++i) residual[8 * i + c] = static_cast<int16_t>((out[i] + 8) >> 4);
  }
}

void ScalarIdctFull(const int16_t* coeffs, const int16_t* table, int16_t* residual) {
  ScalarIdct(coeffs, table, residual, 8, 64);
}
// Four rows are enough only while the first ten zigzag positions lie in rows 0 to 3.
void ScalarIdctTen(const int16_t* coeffs, const int16_t* table, int16_t* residual) {
  ScalarIdct(coeffs, table, residual, 4, 10);
}
void ScalarIdctDc(const int16_t* coeffs, const int16_t* table, int16_t* residual) {
  // One rounding replaces the two passes. Coefficient 10 with factor 188 gives (1880 + 15) >> 5 =
  // 59, and -10 gives -1865 >> 5 = -59.
  const int16_t v = static_cast<int16_t>((static_cast<int32_t>(coeffs[0]) * table[0] + 15) >> 5);
  for (int i = 0; i < 64; ++i) residual[i] = v;
}

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Reconstruction sums are exact (not wrapped at 16 bits): a residual near the
// 16-bit limit must still give 255, as the saturating vector sets do.
void ScalarReconIntra(uint8_t* dst, int32_t step, const int16_t* res) {
  for (int r = 0; r < 8; ++r, dst += step, res += 8)
    for (int c = 0; c < 8; ++c) dst[c] = Clamp(res[c] + 128);
}
void ScalarReconCopy(uint8_t* dst, const uint8_t* src, int32_t step, const int16_t* res) {
  for (int r = 0; r < 8; ++r, dst += step, src += step, res += 8)
    for (int c = 0; c < 8; ++c) dst[c] = Clamp(src[c] + res[c]);
}
void ScalarReconPred(uint8_t* dst, int32_t step, const int16_t* pred, const int16_t* res) {
  for (int r = 0; r < 8; ++r, dst += step, pred += 8, res += 8)
    for (int c = 0; c < 8; ++c) dst[c] = Clamp(pred[c] + res[c]);
}
void ScalarCopyPred(int16_t* pred, const uint8_t* src, int32_t stride) {
  for (int r = 0; r < 8; ++r, src += stride, pred += 8)
    for (int c = 0; c < 8; ++c) pred[c] = src[c];
}
void ScalarFilterPred(int16_t* pred, const uint8_t* p, int32_t stride, int32_t a, int32_t fx, int32_t fy) {
  // Each pair of weights sums to 128, matching the shift by 7: fx = 6 gives 32 and 96.
  const int32_t x0 = 128 - 16 * fx, x1 = 16 * fx, y0 = 128 - 16 * fy, y1 = 16 * fy;
  // One direction only: the fraction of the other axis is ignored. The second sample is read even
  // when its weight is 0, so it must be readable.
  if (a == 1 || a == stride) {
    const int32_t t0 = a == 1 ? x0 : y0, t1 = a == 1 ? x1 : y1;
    for (int r = 0; r < 8; ++r, p += stride, pred += 8)
      for (int c = 0; c < 8; ++c) pred[c] = static_cast<int16_t>((p[c] * t0 + p[c + a] * t1 + 64) >> 7);
    return;
  }
  // Two passes need a ninth row, since output row r blends filtered rows r and r + 1. The block
  // reads 9 by 9 samples, and the first pass rounds before the second, which affects the result.
  int32_t tmp[9][8];
  for (int r = 0; r < 9; ++r, p += stride)
    for (int c = 0; c < 8; ++c) tmp[r][c] = (p[c] * x0 + p[c + 1] * x1 + 64) >> 7;
  for (int r = 0; r < 8; ++r, pred += 8)
    for (int c = 0; c < 8; ++c)
      pred[c] = static_cast<int16_t>((tmp[r][c] * y0 + tmp[r + 1][c] * y1 + 64) >> 7);
}
void NoFinish() {}

// Filled by position, so the order must follow the fields of Vp6Routines. The three transforms
// share one signature, and swapping them would still compile.
const Vp6Routines kScalar = {"scalar",       PrepareIdentity,  ScalarIdctDc,    ScalarIdctTen,
                             ScalarIdctFull, ScalarReconIntra, ScalarReconCopy, ScalarReconPred,
                             ScalarCopyPred, ScalarFilterPred, NoFinish};

// Starts at the scalar set, so Vp6CurrentRoutines has a valid answer before any initialisation.
// Only the address is kept, so a selected set must outlive its use.
std::atomic<const Vp6Routines*> g_current{&kScalar};

}  // namespace

const Vp6Routines& Vp6ScalarRoutines() { return kScalar; }

// Vendor is exactly 12 bytes and needs no terminator. Bit 26 of the leaf 1 EDX value is the SSE2
// flag, and it is ignored for any other vendor string.
Vp6CpuFeatures Vp6FeaturesFrom(const char vendor[12], uint32_t leaf1_edx) {
  Vp6CpuFeatures f;
  f.mmx = true;
  const bool known =
      std::memcmp(vendor, "GenuineIntel", 12) == 0 || std::memcmp(vendor, "AuthenticAMD", 12) == 0;
  if (known && (leaf1_edx >> 26 & 1)) f.ext_mmx = f.sse2 = true;
  return f;
}

Vp6CpuFeatures Vp6QueryCpu() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // A blank vendor matches neither known string, so a failed query ends at the scalar set.
  if (!__get_cpuid(0, &a, &b, &c, &d)) return Vp6FeaturesFrom("            ", 0);
  char vendor[12];
  // CPUID returns the vendor text in the order EBX, EDX, ECX.
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  unsigned a1 = 0, b1 = 0, c1 = 0, d1 = 0;
  if (!__get_cpuid(1, &a1, &b1, &c1, &d1)) d1 = 0;
  return Vp6FeaturesFrom(vendor, d1);
#else
  return Vp6FeaturesFrom("            ", 0);
#endif
}

const Vp6Routines& Vp6RoutinesFor(const Vp6CpuFeatures& f) {
  // Both conditions matter: the CPU may have SSE2 while the build carries no such set.
  if (f.sse2 && Vp6Sse2Routines()) return *Vp6Sse2Routines();
  return kScalar;
}

void Vp6InitRoutines() { g_current.store(&Vp6RoutinesFor(Vp6QueryCpu())); }
const Vp6Routines& Vp6CurrentRoutines() { return *g_current.load(); }
void Vp6SelectRoutines(const Vp6Routines& set) { g_current.store(&set); }

void Vp6SetQuantiser(Vp6QuantState* s, int32_t q, const Vp6Routines& set) {
  q = std::clamp(q, 0, 63);
  s->q = q;
  s->ac_factor = kVp6AcQuant[q];
  // Compares the factor, not the set, so one state must stay with one set. A fresh state has a
  // null permutation and always builds.
  if (s->ac_factor == s->built_factor && s->permutation) return;
  s->built_factor = s->ac_factor;
  s->permutation = set.prepare_storage(s->inverse);
  const int16_t dc = static_cast<int16_t>(kVp6DcQuant[q] * 4), ac = static_cast<int16_t>(kVp6AcQuant[q] * 4);
  // Slot 0 holds the DC in both storage orders, and all other slots share one factor, so the table
  // needs no reordering. Level 0 gives 47 * 4 = 188 and 94 * 4 = 376.
  for (int i = 0; i < 64; ++i) s->luma[i] = s->chroma[i] = i == 0 ? dc : ac;
}

void Vp6InverseTransform(const Vp6Routines& set, int16_t* coeffs, const int16_t* table, int32_t end,
                         int16_t* residual) {
  // end is one past the last nonzero zigzag index; too small a value would leave coefficients
  // behind for the next block. An end of 0 lands here too and gives (0 + 15) >> 5 = 0. The branch
  // can affect pixels, as the DC shortcut and the full transform may differ by one.
  if (end <= 1) {
    set.idct_dc(coeffs, table, residual);
    coeffs[0] = 0;
  } else if (end <= 10) {
    set.idct_ten(coeffs, table, residual);
    // Every entry that holds one of the first ten zigzag positions in any storage order.
    std::memset(coeffs, 0, 32 * sizeof(int16_t));
  } else {
    set.idct_full(coeffs, table, residual);
    std::memset(coeffs, 0, 64 * sizeof(int16_t));
  }
}

}  // namespace qn::vp6
