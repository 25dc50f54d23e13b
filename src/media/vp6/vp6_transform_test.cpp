/*
 * Checks the routine sets against worked values and against each other. Most tests loop over
 * Sets(), so the same expectations apply to the scalar set and, where built, the SSE2 set.
 * Coefficients go in through each state's permutation, since the sets store them in different
 * orders, while residuals and pixels come out in one layout and can be compared directly. The
 * random tests use fixed seeds, so a failing trial can be repeated.
 */
#include "media/vp6/vp6_transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/vp6/vp6_tables.h"

namespace qn::vp6 {
namespace {

// The scalar set is always present, so the loops never run empty in a build without SSE2.
std::vector<const Vp6Routines*> Sets() {
  std::vector<const Vp6Routines*> sets = {&Vp6ScalarRoutines()};
  if (Vp6Sse2Routines()) sets.push_back(Vp6Sse2Routines());
  return sets;
}

TEST(Vp6Transform, QuantiserTables) {
  struct Case {
    int q;
    int16_t dc, ac;
  };
  for (const Vp6Routines* set : Sets()) {
    // Expected values are four times the table entries: level 17 has DC 35 and AC 49, giving 140
    // and 196.
    for (const Case c : {Case{0, 188, 376}, Case{63, 8, 4}, Case{17, 140, 196}}) {
      SCOPED_TRACE(std::string(set->name) + " q" + std::to_string(c.q));
      // A new state for each case, so the tables are really built instead of kept from the
      // previous level.
      Vp6QuantState s;
      Vp6SetQuantiser(&s, c.q, *set);
      EXPECT_EQ(s.luma[0], c.dc);
      EXPECT_EQ(s.chroma[0], c.dc);
      for (int i = 1; i < 64; ++i) ASSERT_EQ(s.luma[i], c.ac);
      EXPECT_EQ(s.chroma[63], c.ac);
      // The state keeps the unscaled AC factor, hence the division by 4.
      EXPECT_EQ(s.built_factor, c.ac / 4);
      EXPECT_EQ(s.permutation[0], 0);
      // Storing through permutation and looking up through inverse must lead back to k, which also
      // proves that no two indices share a slot.
      for (int k = 0; k < 64; ++k) ASSERT_EQ(s.inverse[s.permutation[k]], k);
    }
  }
}

TEST(Vp6Transform, DcOnlyValuesAgreeInEverySet) {
  struct Case {
    int16_t coeff, factor;
    int16_t want;
  };
  // The middle pair sits on the 16-bit edge: 32752 + 15 = 32767 gives 1023, and 32753 + 15 = 32768
  // gives 1024. A 16-bit sum would wrap and give -1024.
  const Case cases[] = {{10, 188, 59}, {32752, 1, 1023}, {32753, 1, 1024}, {-10, 188, -59}, {0, 188, 0}};
  for (const Vp6Routines* set : Sets()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(set->name) + " " + std::to_string(c.coeff));
      alignas(32) int16_t coeffs[64] = {};
      alignas(32) int16_t table[64];
      // One factor everywhere keeps the case independent of storage order.
      for (int16_t& t : table) t = c.factor;
      coeffs[0] = c.coeff;
      alignas(32) int16_t res[64];
      Vp6InverseTransform(*set, coeffs, table, 1, res);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(res[i], c.want) << i;
      EXPECT_EQ(coeffs[0], 0);
    }
  }
}

TEST(Vp6Transform, FullTransformOfAPureDcDiffersByOneFromDcOnly) {
  alignas(32) int16_t coeffs[64] = {}, table[64], res[64];
  for (int16_t& t : table) t = 1;
  coeffs[0] = 32753;
  // An end of 11 forces the full transform although only the DC is set.
  Vp6InverseTransform(Vp6ScalarRoutines(), coeffs, table, 11, res);
  // The two passes round down separately: 32753 becomes 23159, then 16375, and (16375 + 8) >> 4 is
  // 1023, where the DC-only route gives 1024.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(res[i], 1023) << i;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(coeffs[i], 0);
}

TEST(Vp6Transform, SetsAgreeOnRandomBlocksWithinSixteenBits) {
  if (!Vp6Sse2Routines()) GTEST_SKIP() << "no SSE2 set in this build";
  const Vp6Routines& a = Vp6ScalarRoutines();
  const Vp6Routines& b = *Vp6Sse2Routines();
  std::mt19937 rng(11);
  for (int trial = 0; trial < 3000; ++trial) {
    // Two states, because each one carries the permutation of its own set.
    Vp6QuantState sa, sb;
    const int q = static_cast<int>(rng() % 64);
    Vp6SetQuantiser(&sa, q, a);
    Vp6SetQuantiser(&sb, q, b);
    // Dense blocks of small values, and sparse blocks of large ones, all with
    // dequantised values and sums inside 16 bits.
    const bool dense = trial % 2;
    const int count = dense ? 64 : 1 + static_cast<int>(rng() % 10);
    const int end = dense ? 64 : static_cast<int>(rng() % 64) + 1;
    const int limit = dense ? 1200 : 4000;
    int16_t zz[64] = {};
    for (int i = 0; i < count; ++i) {
      // Sparse positions may repeat, in which case the later value replaces the earlier one.
      const int k = dense ? i : static_cast<int>(rng() % std::max(end, 1));
      const int factor = k == 0 ? sa.luma[0] : sa.luma[1];
      // Bounds the dequantised size, not the coefficient: factor 376 with limit 4000 allows
      // coefficients from -10 to 10. At least 1 is kept so large factors still yield nonzero
      // values.
      const int bound = std::max(1, limit / factor);
      zz[k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * bound + 1)) - bound);
    }
    // Recomputed from the block, because drawn values can be zero; an empty block gives e = 0 and
    // takes the DC branch.
    int e = 0;
    for (int k = 0; k < 64; ++k)
      if (zz[k]) e = k + 1;
    if (!dense && e <= 10 && e > 1 && rng() % 2) e = 11;  // the full transform of a sparse block
    alignas(32) int16_t ca[64] = {}, cb[64] = {}, ra[64], rb[64];
    for (int k = 0; k < 64; ++k) {
      // Same coefficients, each placed in the order its set expects.
      ca[sa.permutation[k]] = zz[k];
      cb[sb.permutation[k]] = zz[k];
    }
    Vp6InverseTransform(a, ca, sa.luma, e, ra);
    Vp6InverseTransform(b, cb, sb.luma, e, rb);
    ASSERT_EQ(0, std::memcmp(ra, rb, sizeof ra)) << "trial " << trial << " end " << e;
    // A leftover coefficient would show here, including one missed by the shorter clear of the
    // ten-coefficient branch.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(cb[i], 0);
  }
}

TEST(Vp6Transform, ReconstructionClampsInEverySet) {
  for (const Vp6Routines* set : Sets()) {
    SCOPED_TRACE(set->name);
    alignas(32) int16_t res[64], pred[64];
    for (int i = 0; i < 64; ++i) {
      // Covers underflow, overflow, the 16-bit extreme and values that stay in range; i = 3 gives
      // -37, so the intra pixel is 91.
      res[i] = static_cast<int16_t>(i % 4 == 0 ? -300 : i % 4 == 1 ? 200 : i % 4 == 2 ? 32767 : i - 40);
      pred[i] = static_cast<int16_t>(i * 4);
    }
    uint8_t src[8 * 16], dst[8 * 16];
    for (int i = 0; i < 8 * 16; ++i) src[i] = static_cast<uint8_t>(255 - i);
    set->recon_intra(dst, 16, res);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        // The reference sum is formed in int and cannot wrap, so it exposes a set that loses the
        // sign near 32767.
        const int v = res[8 * r + c] + 128;
        ASSERT_EQ(dst[16 * r + c], v < 0 ? 0 : v > 255 ? 255 : v);
      }
    set->recon_copy(dst, src, 16, res);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int v = res[8 * r + c] + src[16 * r + c];
        ASSERT_EQ(dst[16 * r + c], v < 0 ? 0 : v > 255 ? 255 : v);
      }
    set->recon_pred(dst, 16, pred, res);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int v = res[8 * r + c] + pred[8 * r + c];
        ASSERT_EQ(dst[16 * r + c], v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
}

TEST(Vp6Transform, BilinearPredictionInEverySet) {
  const int stride = 24;
  std::vector<uint8_t> img(stride * 12);
  std::mt19937 rng(5);
  for (auto& v : img) v = static_cast<uint8_t>(rng());
  // Starts one row and one column inside the image, leaving room for the ninth row and column that
  // the two-way filter reads.
  const uint8_t* p = img.data() + stride + 1;
  for (const Vp6Routines* set : Sets()) {
    SCOPED_TRACE(set->name);
    alignas(32) int16_t pred[64];
    // Horizontal, 6 eighths toward the right-hand sample.
    set->filter_pred(pred, p, stride, 1, 6, 0);
    // pred[9] is row 1, column 1. Checking it rather than pred[0] also catches a wrong row step.
    EXPECT_EQ(pred[9], (p[stride + 1] * 32 + p[stride + 2] * 96 + 64) >> 7);
    // Vertical, 1 eighth.
    set->filter_pred(pred, p, stride, stride, 0, 1);
    EXPECT_EQ(pred[9], (p[stride + 1] * 112 + p[2 * stride + 1] * 16 + 64) >> 7);
    // Both: horizontal first, rounded, then vertical.
    set->filter_pred(pred, p, stride, stride + 1, 3, 7);
    // Fraction 3 gives weights 80 and 48, and 7 gives 16 and 112. Rounding up and down separately
    // mirrors the intermediate rounding of the filter.
    const int up = (p[0] * 80 + p[1] * 48 + 64) >> 7, down = (p[stride] * 80 + p[stride + 1] * 48 + 64) >> 7;
    EXPECT_EQ(pred[0], (up * 16 + down * 112 + 64) >> 7);
    set->copy_pred(pred, p, stride);
    EXPECT_EQ(pred[63], p[7 * stride + 7]);
  }
  if (!Vp6Sse2Routines()) return;
  // Goes through all 64 fraction pairs for each of the three distances and needs bit-exact
  // agreement.
  for (int fx = 0; fx < 8; ++fx)
    for (int fy = 0; fy < 8; ++fy)
      for (int a : {1, stride, stride + 1}) {
        alignas(32) int16_t x[64], y[64];
        Vp6ScalarRoutines().filter_pred(x, p, stride, a, fx, fy);
        Vp6Sse2Routines()->filter_pred(y, p, stride, a, fx, fy);
        ASSERT_EQ(0, std::memcmp(x, y, sizeof x)) << fx << " " << fy << " " << a;
      }
}

TEST(Vp6Transform, RoutineChoiceByVendor) {
  const uint32_t sse2 = 1u << 26;
  EXPECT_TRUE(Vp6FeaturesFrom("GenuineIntel", sse2).sse2);
  EXPECT_TRUE(Vp6FeaturesFrom("AuthenticAMD", sse2).sse2);
  EXPECT_FALSE(Vp6FeaturesFrom("GenuineIntel", 0).sse2);
  // The SSE2 bit is set here too, so it is the vendor string alone that leads to the scalar set.
  const Vp6CpuFeatures other = Vp6FeaturesFrom("CentaurHauls", sse2);
  EXPECT_FALSE(other.sse2);
  EXPECT_TRUE(other.mmx);
  EXPECT_STREQ(Vp6RoutinesFor(other).name, "scalar");
  if (Vp6Sse2Routines()) {
    EXPECT_STREQ(Vp6RoutinesFor(Vp6FeaturesFrom("GenuineIntel", sse2)).name, "sse2");
  }
}

}  // namespace
}  // namespace qn::vp6
