#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/vp6/vp6_decoder.h"
#include "tools/vp6_encoder/vp6_encoder.h"

namespace qn::vp6 {
namespace {

struct DecoderRig {
  Vp6Decoder* d = nullptr;
  std::vector<uint8_t> bytes;
  DecoderRig() {
    EXPECT_EQ(Vp6Decoder::Open(&d, 64, 48, 0), 1);
    Vp6LoadKeyDefaults(&d->model, false);
    Vp6SetQuantiser(d->quant, 30, *d->routines);
  }
  ~DecoderRig() { Vp6Decoder::Close(&d); }
  int32_t Mb(int r, int c) const { return (r + 3) * d->mbc + c + 3; }
  void Set(int r, int c, uint8_t mode, int16_t x, int16_t y) {
    d->mb_modes[Mb(r, c)] = mode;
    d->mb_mvs[Mb(r, c)] = Vp6Mv{x, y};
  }
  void Feed(enc::BoolEncoder* e, Vp6BoolDecoder* into) {
    bytes = e->Finish();
    Vp6BoolStart(into, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
};

TEST(Vp6Modes, CandidateSearch) {
  DecoderRig rig;
  Vp6Decoder* d = rig.d;
  // Top-left macroblock: only border neighbours.
  EXPECT_EQ(Vp6FindNearVectors(d, rig.Mb(0, 0), 1), 1);
  EXPECT_EQ(d->nearest_index[1], 12);
  EXPECT_EQ(d->nearest[1], (Vp6Mv{0, 0}));

  // Macroblock (2, 1): above (1,1) last with a zero vector is skipped; left
  // (2,0) is nearest; (1,0) is golden; (1,2) equals nearest; (0,1) is near.
  rig.Set(1, 1, 2, 0, 0);
  rig.Set(2, 0, 3, 4, -2);
  rig.Set(1, 0, 5, 9, 9);
  rig.Set(1, 2, 2, 4, -2);
  rig.Set(0, 1, 7, 1, 1);
  rig.Set(0, 0, 8, 6, 6);
  EXPECT_EQ(Vp6FindNearVectors(d, rig.Mb(2, 1), 1), 0);
  EXPECT_EQ(d->nearest_index[1], 1);
  EXPECT_EQ(d->nearest[1], (Vp6Mv{4, -2}));
  EXPECT_EQ(d->near_mv[1], (Vp6Mv{1, 1}));
  // Golden: (1,0) at index 2 is nearest, (0,0) at index 10 is near.
  Vp6FindNearVectors(d, rig.Mb(2, 1), 2);
  EXPECT_EQ(d->nearest_index[2], 2);
  EXPECT_EQ(d->nearest[2], (Vp6Mv{9, 9}));
  EXPECT_EQ(d->near_mv[2], (Vp6Mv{6, 6}));
  // Nearest without a near gives context 2.
  rig.Set(0, 1, 1, 0, 0);
  EXPECT_EQ(Vp6FindNearVectors(d, rig.Mb(2, 1), 1), 2);
}

TEST(Vp6Modes, ChromaVectorRounding) {
  const struct {
    int32_t sum;
    int16_t want;
  } cases[] = {{6, 2}, {-6, -2}, {-5, -1}, {5, 1}, {2, 1}, {-2, -1}, {1, 0}, {-1, 0}, {0, 0}, {7, 2}};
  for (const auto& c : cases) EXPECT_EQ(Vp6ChromaFromLumaSum(c.sum), c.want) << c.sum;
}

TEST(Vp6Modes, ModesAndVectorsDecodeFromTheirTrees) {
  DecoderRig rig;
  Vp6Decoder* d = rig.d;
  Vp6ComputeModeProbs(&d->model);
  // A hand-coded stream: macroblock (1, 1) whose left neighbour (1, 0) has
  // vector (4, -2); mode 2 with differences (+9 long form, -3 short), then
  // mode 7 with sub-modes 0, 2, 3, 4.
  rig.Set(1, 0, 2, 4, -2);
  enc::BoolEncoder e;
  const Vp6Model& m = d->model;
  // Context 2 (nearest, no near), previous mode 0.
  e.Encode(0, m.same[2][0]);
  e.Encode(0, m.tree[2][0][0]);
  e.Encode(0, m.tree[2][0][1]);
  e.Encode(1, m.tree[2][0][3]);  // mode 2
  // x: long form 9 = bits 0 and 3; bits 4..7 are 0 so bit 3 is implied.
  e.Encode(1, m.mv_long[0]);
  for (int bit : {0, 1, 2, 7, 6, 5, 4}) e.Encode(bit == 0, m.mv_bits[0][bit]);
  e.Encode(0, m.mv_sign[0]);
  // y: short tree 3 = (s0 0, s1 1, s3 1), negative.
  e.Encode(0, m.mv_long[1]);
  e.Encode(0, m.mv_short[1][0]);
  e.Encode(1, m.mv_short[1][1]);
  e.Encode(1, m.mv_short[1][3]);
  e.Encode(1, m.mv_sign[1]);
  rig.Feed(&e, &d->bool1);
  d->prev_mode = 0;
  Vp6DecodeMacroblockModes(d, rig.Mb(1, 1));
  EXPECT_EQ(d->mb_mode, 2);
  EXPECT_EQ(d->prev_mode, 2);
  EXPECT_EQ(d->mb_mvs[rig.Mb(1, 1)], (Vp6Mv{13, -5}));  // prediction (4, -2) from the left
  for (int b = 0; b < 6; ++b) EXPECT_EQ(d->block_mv[b], (Vp6Mv{13, -5}));

  // Mode 7 at (1, 2): left (1,1) is nearest (13,-5) at index 1, (1,0) near (4,-2).
  enc::BoolEncoder e2;
  const int ctx = 0;
  e2.Encode(0, m.same[ctx][2]);
  e2.Encode(1, m.tree[ctx][2][0]);
  e2.Encode(0, m.tree[ctx][2][2]);
  e2.Encode(1, m.tree[ctx][2][5]);  // mode 7
  e2.Literal(0, 2);                 // block 0: sub-mode 0
  e2.Literal(1, 2);                 // block 1: sub-mode 2, a decoded vector
  e2.Literal(2, 2);                 // block 2: nearest
  e2.Literal(3, 2);                 // block 3: near
  // Block 1's difference (+1, 0) on the prediction (13, -5).
  e2.Encode(0, m.mv_long[0]);
  e2.Encode(0, m.mv_short[0][0]);
  e2.Encode(0, m.mv_short[0][1]);
  e2.Encode(1, m.mv_short[0][2]);
  e2.Encode(0, m.mv_sign[0]);
  e2.Encode(0, m.mv_long[1]);
  e2.Encode(0, m.mv_short[1][0]);
  e2.Encode(0, m.mv_short[1][1]);
  e2.Encode(0, m.mv_short[1][2]);
  rig.Feed(&e2, &d->bool1);
  Vp6DecodeMacroblockModes(d, rig.Mb(1, 2));
  EXPECT_EQ(d->mb_mode, 7);
  EXPECT_EQ(d->block_mv[0], (Vp6Mv{0, 0}));
  EXPECT_EQ(d->block_mv[1], (Vp6Mv{14, -5}));
  EXPECT_EQ(d->block_mv[2], (Vp6Mv{13, -5}));
  EXPECT_EQ(d->block_mv[3], (Vp6Mv{4, -2}));
  // Sums (31, -12): chroma (8, -3).
  EXPECT_EQ(d->block_mv[4], (Vp6Mv{8, -3}));
  EXPECT_EQ(d->block_mode[5], 7);
  EXPECT_EQ(d->mb_mvs[rig.Mb(1, 2)], (Vp6Mv{4, -2}));
}

TEST(Vp6Tokens, BoolTokensRoundTripWithEndPositions) {
  DecoderRig rig;
  Vp6Decoder* d = rig.d;
  for (int k = 0; k < 64; ++k) d->token_pos[k] = d->quant->permutation[d->model.scan[k]];
  std::memset(d->model.ac, 120, sizeof d->model.ac);
  std::memset(d->model.dc, 140, sizeof d->model.dc);
  Vp6ComputeDcContext(&d->model);
  std::mt19937 rng(3);
  struct Case {
    std::vector<std::pair<int, int>> values;  // (scan index, value)
    int32_t want_end;                         // from the progressive default scan
  };
  const std::vector<Case> cases = {
      {{}, 2},                           // EOB at 1: end[1]
      {{{0, -7}}, 2},                    // DC only
      {{{0, 2114}, {1, -2114}}, 3},      // category 10 extremes; EOB at 2: end[2] = 1 + scan[2]
      {{{5, 1}, {63, 3}}, 64},           // zero runs before both; ran past 63
      {{{1, 1}, {2, 1}, {40, -35}}, 0},  // long zero run
  };
  enc::BoolEncoder e;
  std::vector<int32_t> want_ends;
  uint8_t enc_above = 0, enc_left = 0;
  for (const auto& c : cases) {
    int16_t coef[64] = {};
    for (auto [i, v] : c.values) coef[i] = static_cast<int16_t>(v);
    want_ends.push_back(enc::WriteTokensBool(&e, d->model, coef, 0, &enc_above, &enc_left));
  }
  rig.Feed(&e, &d->bool2);
  Vp6ContextEntry above, left;
  for (size_t n = 0; n < cases.size(); ++n) {
    alignas(32) int16_t coeffs[64] = {};
    const int32_t end = Vp6DecodeTokensBool(d, coeffs, 0, &above, &left);
    EXPECT_EQ(end, want_ends[n]) << n;
    if (cases[n].want_end) {
      EXPECT_EQ(end, cases[n].want_end) << n;
    }
    int16_t want[64] = {};
    for (auto [i, v] : cases[n].values) want[d->token_pos[i]] = static_cast<int16_t>(v);
    EXPECT_EQ(0, std::memcmp(coeffs, want, sizeof want)) << n;
    EXPECT_EQ(above.nonzero, want[0] != 0);
  }
}

// Huffman codes of the decoder's own tables for hand-made partitions.
struct HuffWriter {
  std::vector<uint8_t> bytes;
  int bits = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((bits & 7) == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits & 7));
      ++bits;
    }
  }
  void Sym(const Vp6HuffNode* tree, int sym) {
    std::string path;
    Find(tree, 0, "", sym, &path);
    for (char c : path) Put(c == '1', 1);
  }
  static bool Find(const Vp6HuffNode* t, uint32_t code, std::string p, int sym, std::string* out) {
    if (code & 1) {
      if (static_cast<int>(code >> 1) != sym) return false;
      *out = p;
      return true;
    }
    return Find(t, t[code >> 1].left, p + "0", sym, out) || Find(t, t[code >> 1].right, p + "1", sym, out);
  }
};

TEST(Vp6Tokens, HuffmanRunsAndEndPositions) {
  DecoderRig rig;
  Vp6Decoder* d = rig.d;
  for (int k = 0; k < 64; ++k) d->token_pos[k] = d->quant->permutation[d->model.scan[k]];
  std::memset(d->model.ac, 128, sizeof d->model.ac);
  std::memset(d->model.dc, 128, sizeof d->model.dc);
  std::memcpy(d->model.run, kVp6DefaultRun, sizeof d->model.run);
  Vp6BuildHuffTables(d->model, &d->huff_tables);
  const Vp6HuffTables& t = d->huff_tables;
  HuffWriter w;
  // Block A (luma): DC zero with run code 3, 1, 63: 73 more zero DCs; then the
  // first AC token is EOB with run code "4 then 1 then 5": 16 blocks in all.
  w.Sym(t.dc_tree[0], 0);
  w.Put(3, 2);
  w.Put(1, 1);
  w.Put(63, 6);
  w.Sym(t.ac_tree[0 * 12 + 0 * 6 + 0], 11);
  w.Put(3, 2);
  w.Put(1, 1);
  w.Put(5, 6);
  // Block B (chroma): DC 19 + 13 (category 8, 4 extra bits), negative; zero
  // run of 10 (long: symbol 8 + 6 bits of 1) from position 1 to 11; magnitude
  // 1 at 11; EOB at 12.
  w.Sym(t.dc_tree[1], 8);
  w.Put(13, 4);
  w.Put(1, 1);
  w.Sym(t.ac_tree[2 * 12 + 1 * 6 + 0], 0);
  w.Sym(t.run_tree[0], 8);
  w.Put(1, 6);
  w.Sym(t.ac_tree[0 * 12 + 1 * 6 + 3], 1);
  w.Put(0, 1);
  w.Sym(t.ac_tree[1 * 12 + 1 * 6 + 3], 11);
  // Block C (chroma): DC symbol 11, an empty block.
  w.Sym(t.dc_tree[1], 11);
  Vp6HuffStart(&d->huff, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  d->dc_run[0] = d->dc_run[1] = d->eob_run[0] = d->eob_run[1] = 0;
  alignas(32) int16_t coeffs[64] = {};
  EXPECT_EQ(Vp6DecodeTokensHuff(d, coeffs, 0), d->model.end[0]);
  EXPECT_EQ(d->dc_run[0], 73);
  EXPECT_EQ(d->eob_run[0], 15);
  int16_t zero[64] = {};
  EXPECT_EQ(0, std::memcmp(coeffs, zero, sizeof zero));
  EXPECT_EQ(Vp6DecodeTokensHuff(d, coeffs, 1), d->model.end[11]);
  EXPECT_EQ(coeffs[0], -32);
  EXPECT_EQ(coeffs[d->token_pos[11]], 1);
  std::memset(coeffs, 0, sizeof coeffs);
  EXPECT_EQ(Vp6DecodeTokensHuff(d, coeffs, 1), d->model.end[0]);
  EXPECT_EQ(0, std::memcmp(coeffs, zero, sizeof zero));
  EXPECT_EQ(d->huff.position, static_cast<uint64_t>(w.bits));
  // The next luma block reads nothing: its DC and AC are both covered by runs.
  const uint64_t at = d->huff.position;
  EXPECT_EQ(Vp6DecodeTokensHuff(d, coeffs, 0), d->model.end[0]);
  EXPECT_EQ(d->huff.position, at);
  EXPECT_EQ(d->dc_run[0], 72);
  EXPECT_EQ(d->eob_run[0], 14);
}

TEST(Vp6Tokens, DcPrediction) {
  struct Case {
    const char* name;
    uint16_t above_ref, left_ref;
    int16_t above_dc, left_dc;
    int32_t ref;
    int16_t coded;
    int16_t want;
  };
  const Case cases[] = {
      {"both", 1, 1, 3, -6, 1, 0, -1},
      {"both_positive", 2, 2, 5, 6, 2, 10, 15},
      {"one", 1, 0, 40, 99, 0, 1, 100},
      {"border_intra_luma", 4, 4, 50, 50, 0, 0, 0},
      {"wrap", 1, 1, 32767, 32767, 1, 5, -32764},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRig rig;
    Vp6Decoder* d = rig.d;
    d->dc_pred[0][0] = 0;
    Vp6ContextEntry a, l;
    a.ref = c.above_ref, a.dc = c.above_dc;
    l.ref = c.left_ref, l.dc = c.left_dc;
    int16_t coeffs[64] = {c.coded};
    Vp6PredictDc(d, coeffs, 0, &a, &l, c.ref, 7);
    EXPECT_EQ(coeffs[0], c.want);
    EXPECT_EQ(d->dc_pred[0][c.ref], c.want);
    EXPECT_EQ(a.dc, c.want);
    EXPECT_EQ(l.ref, c.ref);
    EXPECT_EQ(l.mode, 7);
  }
  // Chroma intra starts from 128.
  DecoderRig rig;
  rig.d->dc_pred[1][0] = 128;
  Vp6ContextEntry a, l;
  int16_t coeffs[64] = {-3};
  Vp6PredictDc(rig.d, coeffs, 1, &a, &l, 0, 1);
  EXPECT_EQ(coeffs[0], 125);
}

}  // namespace
}  // namespace qn::vp6
