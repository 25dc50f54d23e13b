#include "media/vp6/vp6_models.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/vp6/vp6_huffman.h"
#include "tools/vp6_encoder/vp6_syntax_writer.h"

namespace qn::vp6 {
namespace {

// Writes updates with the encoder, reads them back with the decoder.
struct UpdateRig {
  Vp6Model enc_model{}, dec_model{};
  enc::BoolEncoder e;
  UpdateRig() {
    Vp6LoadKeyDefaults(&enc_model, false);
    Vp6LoadKeyDefaults(&dec_model, false);
  }
  void Coeffs(const enc::CoeffUpdates& u, bool key) {
    enc::WriteCoeffUpdates(&e, &enc_model, u, key);
    const auto bytes = e.Finish();
    Vp6BoolDecoder d;
    Vp6BoolStart(&d, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Vp6ReadCoeffUpdates(&dec_model, &d, key);
    ASSERT_EQ(0, std::memcmp(&enc_model, &dec_model, sizeof enc_model));
  }
  void Modes(const enc::ModeUpdates& u) {
    enc::WriteModeUpdates(&e, &enc_model, u);
    const auto bytes = e.Finish();
    Vp6BoolDecoder d;
    Vp6BoolStart(&d, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Vp6ReadModeUpdates(&dec_model, &d);
    ASSERT_EQ(0, std::memcmp(&enc_model, &dec_model, sizeof enc_model));
  }
};

TEST(Vp6Models, KeyFrameCoefficientDefaultsAndCarriedDefault) {
  {
    UpdateRig rig;
    std::memset(rig.dec_model.ac, 7, sizeof rig.dec_model.ac);
    std::memset(rig.enc_model.ac, 7, sizeof rig.enc_model.ac);
    rig.Coeffs(enc::CoeffUpdates{}, true);
    for (int pt = 0; pt < 2; ++pt)
      for (int n = 0; n < 11; ++n) EXPECT_EQ(rig.dec_model.dc[pt][n], 128);
    const uint8_t* ac = &rig.dec_model.ac[0][0][0][0];
    for (size_t i = 0; i < sizeof rig.dec_model.ac; ++i) ASSERT_EQ(ac[i], 128) << i;
    EXPECT_EQ(rig.dec_model.run[0][0], 198);
    EXPECT_EQ(rig.dec_model.run[1][13], 254);
  }
  {
    // Luma DC node 0 becomes 80 and carries to chroma; v = 0 gives 1, not 0;
    // an AC update feeds the default of the following AC entries.
    UpdateRig rig;
    enc::CoeffUpdates u;
    u.dc[0][0] = 40;
    u.dc[0][3] = 0;
    u.ac[0][0][2][4] = 100;
    rig.Coeffs(u, true);
    EXPECT_EQ(rig.dec_model.dc[0][0], 80);
    EXPECT_EQ(rig.dec_model.dc[1][0], 80);
    EXPECT_EQ(rig.dec_model.dc[0][3], 1);
    EXPECT_EQ(rig.dec_model.dc[1][3], 1);
    EXPECT_EQ(rig.dec_model.ac[0][0][0][0], 80);  // DC default still in force
    EXPECT_EQ(rig.dec_model.ac[0][0][2][4], 200);
    EXPECT_EQ(rig.dec_model.ac[0][0][3][4], 200);
    EXPECT_EQ(rig.dec_model.ac[1][2][5][4], 200);
    // Derived DC-context value: node 0, context 0 from 80: ((80 x 122 + 128) >> 8) + 133.
    EXPECT_EQ(rig.dec_model.dc_ctx[0][0][0], 171);
    EXPECT_EQ(rig.dec_model.dc_ctx[0][2][1], 1);  // node 1 is always 1
  }
  {
    // An inter frame keeps what it does not update.
    UpdateRig rig;
    std::memset(rig.dec_model.dc, 33, sizeof rig.dec_model.dc);
    std::memset(rig.enc_model.dc, 33, sizeof rig.enc_model.dc);
    enc::CoeffUpdates u;
    u.dc[1][5] = 3;
    rig.Coeffs(u, false);
    EXPECT_EQ(rig.dec_model.dc[0][5], 33);
    EXPECT_EQ(rig.dec_model.dc[1][5], 6);
  }
}

TEST(Vp6Models, BandMoveRebuildsScanOrderAndEnds) {
  UpdateRig rig;
  EXPECT_EQ(rig.dec_model.scan[1], 1);
  EXPECT_EQ(rig.dec_model.end[63], 64);
  enc::CoeffUpdates u;
  u.bands[63] = 0;
  rig.Coeffs(u, false);
  EXPECT_EQ(rig.dec_model.scan[1], 1);
  EXPECT_EQ(rig.dec_model.scan[2], 63);
  EXPECT_EQ(rig.dec_model.scan[3], 2);
  EXPECT_EQ(rig.dec_model.end[1], 2);
  EXPECT_EQ(rig.dec_model.end[2], 64);
}

TEST(Vp6Models, InterlacedDefaultScanFollowsItsBands) {
  Vp6Model m{};
  Vp6LoadKeyDefaults(&m, true);
  // Band 0 holds zigzag 2, band 1 holds 1, 3, 4.
  const uint8_t want[6] = {0, 2, 1, 3, 4, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.scan[i], want[i]) << i;
  EXPECT_EQ(m.end[1], 3);
}

TEST(Vp6Models, ModeStatisticsUpdatesClampAndGiveProbabilities) {
  UpdateRig rig;
  enc::ModeUpdates u;
  u.row[0] = 0;
  u.deltas[0] = true;
  u.delta[0][0] = -24;   // B0 9 - 24 clamps at 0
  u.delta[0][1] = 508;   // A0 15 + 508 clamps at 255
  u.delta[0][2] = 12;    // B1 32 + 12
  u.delta[0][3] = -4;    // A1 25 - 4
  u.delta[0][19] = 100;  // A9 4 + 100
  rig.Modes(u);
  const Vp6Model& m = rig.dec_model;
  EXPECT_EQ(m.mode_b[0][0], 0);
  EXPECT_EQ(m.mode_a[0][0], 255);
  EXPECT_EQ(m.mode_b[0][1], 44);
  EXPECT_EQ(m.mode_a[0][1], 21);
  EXPECT_EQ(m.mode_a[0][9], 104);
  EXPECT_EQ(m.mode_b[0][2], 7);  // row 0 pair 2 untouched by a zero delta
  // Context 1 keeps its defaults: same[1][0] = 255 - 255 x 229 / (8 + 229 + 1).
  EXPECT_EQ(m.same[1][0], 255 - 255 * 229 / 238);
  // tree[1][0][0]: weights 100 x A with A[0] zeroed: w0234 = 800, all = 800 + 100 + 400.
  EXPECT_EQ(m.tree[1][0][0], 1 + 255 * 800 / 1301);
  EXPECT_EQ(m.tree[1][0][3], 1);  // w0 = 0 against w02 = 800
}

TEST(Vp6Huffman, WeightsOfTheTokenTree) {
  uint8_t p[11];
  std::memset(p, 128, sizeof p);
  uint32_t w[12];
  Vp6TokenWeights(p, w);
  EXPECT_EQ(w[11], 64u);
  EXPECT_EQ(w[0], 63u);
  EXPECT_EQ(w[1], 63u);
  EXPECT_EQ(w[9], 3u);
  EXPECT_EQ(w[10], 3u);
  p[0] = 255;
  Vp6TokenWeights(p, w);
  EXPECT_EQ(w[1], 0u);
}

// Code of each symbol as a bit string, from the tree.
void Codes(const Vp6HuffNode* tree, uint32_t code, std::string prefix, std::vector<std::string>* out) {
  if (code & 1) {
    (*out)[code >> 1] = prefix;
    return;
  }
  Codes(tree, tree[code >> 1].left, prefix + "0", out);
  Codes(tree, tree[code >> 1].right, prefix + "1", out);
}

TEST(Vp6Huffman, TreeTieBreakAndZeroWeights) {
  struct Case {
    const char* name;
    std::vector<uint32_t> w;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases = {
      // Equal weights: the higher symbol is in front, so it becomes the left child.
      {"two_equal", {5, 5}, {"1", "0"}},
      // 1 and 2 (weight 1 after the zero rule) merge first; then 0 (3) and that pair (2)...
      {"zero_weight", {3, 0, 1, 10}, {"01", "001", "000", "1"}},
      {"skewed", {1, 2, 4, 8}, {"000", "001", "01", "1"}},
      // A tie between a new inner node and a leaf: the inner node goes in front.
      {"inner_first", {2, 2, 4}, {"01", "00", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vp6HuffNode tree[11];
    Vp6BuildHuffTree(c.w.data(), static_cast<int>(c.w.size()), tree);
    std::vector<std::string> got(c.w.size());
    Codes(tree, 0, "", &got);
    EXPECT_EQ(got, c.codes);
  }
}

TEST(Vp6Huffman, LookupTableAndDecodeOfLongCodes) {
  // Weights doubling per symbol give a code of up to 11 bits: symbol 0 is 00000000000.
  uint32_t w[12];
  for (int i = 0; i < 12; ++i) w[i] = 1u << i;
  Vp6HuffNode tree[11];
  Vp6BuildHuffTree(w, 12, tree);
  uint16_t lut[64];
  Vp6BuildHuffLookup(tree, lut);
  EXPECT_EQ(lut[63] >> 12, 1);  // "1" is symbol 11
  EXPECT_EQ(lut[63] & 0xFFF, 11 << 1 | 1);
  EXPECT_EQ(lut[0] >> 12, 6);  // six zeros reach an inner entry
  EXPECT_EQ(lut[0] & 1, 0);
  std::vector<std::string> codes(12);
  Codes(tree, 0, "", &codes);
  // Decode every symbol from a packed stream of all twelve codes.
  std::vector<uint8_t> bytes;
  int bits = 0;
  for (int s = 0; s < 12; ++s)
    for (char ch : codes[s]) {
      if ((bits & 7) == 0) bytes.push_back(0);
      if (ch == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (bits & 7));
      ++bits;
    }
  Vp6HuffReader r;
  Vp6HuffStart(&r, bytes.data(), static_cast<uint32_t>(bytes.size()));
  for (int s = 0; s < 12; ++s) EXPECT_EQ(Vp6HuffDecodeSymbol(&r, lut, tree), s);
  EXPECT_EQ(r.position, static_cast<uint64_t>(bits));
}

}  // namespace
}  // namespace qn::vp6
