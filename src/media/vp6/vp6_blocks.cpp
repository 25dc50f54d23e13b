// Macroblock modes and motion vectors, coefficient tokens (bool- and
// Huffman-coded) and DC prediction.
#include <cstdlib>

#include "media/vp6/vp6_decoder.h"
#include "media/vp6/vp6_tables.h"

namespace qn::vp6 {

const uint8_t kVp6ModeRef[10] = {1, 0, 1, 1, 1, 2, 2, 1, 2, 2};

namespace {

// Reads one signed vector difference. A short tree covers magnitudes 0 to 7; the long form sends
// bits 0 to 2, then 7 down to 4, and bit 3 last because it may be implied.
int32_t ReadMvComponent(Vp6Decoder* d, int i) {
  Vp6BoolDecoder* b = &d->bool1;
  const Vp6Model& m = d->model;
  int32_t v = 0;
  if (Vp6BoolDecode(b, m.mv_long[i])) {
    static const int kOrder[7] = {0, 1, 2, 7, 6, 5, 4};
    for (int bit : kOrder) v |= Vp6BoolDecode(b, m.mv_bits[i][bit]) << bit;
    // A long form with nothing above bit 3 must be at least 8, as smaller values have the short
    // tree, so bit 3 is set without being read: bit 0 alone gives 9.
    if (v & 0xF0)
      v |= Vp6BoolDecode(b, m.mv_bits[i][3]) << 3;
    else
      v |= 8;
  } else {
    const uint8_t* s = m.mv_short[i];
    if (Vp6BoolDecode(b, s[0]))
      v = Vp6BoolDecode(b, s[4]) ? 6 + Vp6BoolDecode(b, s[6]) : 4 + Vp6BoolDecode(b, s[5]);
    else
      v = Vp6BoolDecode(b, s[1]) ? 2 + Vp6BoolDecode(b, s[3]) : Vp6BoolDecode(b, s[2]);
  }
  // Zero carries no sign bit; reading one would put the decoder out of step with the stream.
  if (v && Vp6BoolDecode(b, m.mv_sign[i])) v = -v;
  return v;
}

// Adds a decoded difference, x before y, to a prediction. Vp6FindNearVectors must have run for the
// same macroblock and `ref`; its nearest vector counts only when found among the first two
// candidates, otherwise the prediction is zero.
Vp6Mv ReadMv(Vp6Decoder* d, int32_t ref) {
  Vp6Mv pred;
  if (d->nearest_index[ref] < 2) pred = d->nearest[ref];
  Vp6Mv mv;
  mv.x = static_cast<int16_t>(pred.x + ReadMvComponent(d, 0));
  mv.y = static_cast<int16_t>(pred.y + ReadMvComponent(d, 1));
  return mv;
}

// Magnitude from nodes 2..10 of `t` (node 5 and up from `rest` for the DC).
int32_t ReadMagnitude(Vp6BoolDecoder* b, const uint8_t* t, const uint8_t* rest) {
  if (!Vp6BoolDecode(b, t[2])) return 1;
  if (!Vp6BoolDecode(b, t[3])) {
    if (!Vp6BoolDecode(b, t[4])) return 2;
    return Vp6BoolDecode(b, rest[5]) ? 4 : 3;
  }
  int cat;
  if (!Vp6BoolDecode(b, rest[6]))
    cat = Vp6BoolDecode(b, rest[7]) ? 6 : 5;
  else if (!Vp6BoolDecode(b, rest[8]))
    cat = Vp6BoolDecode(b, rest[9]) ? 8 : 7;
  else
    cat = Vp6BoolDecode(b, rest[10]) ? 10 : 9;
  int32_t extra = 0;
  for (int bit = kVp6CategoryBits[cat] - 1; bit >= 0; --bit)
    extra = (extra << 1) | Vp6BoolDecode(b, kVp6CategoryProbs[cat][bit]);
  return kVp6CategoryBase[cat] + extra;
}

// Returns a run of 1 to 72: small trees give 1..4 and 5..8, and the long form adds six bits,
// lowest first, to 9.
int32_t ReadZeroRun(Vp6BoolDecoder* b, const uint8_t* r) {
  if (!Vp6BoolDecode(b, r[0])) {
    if (!Vp6BoolDecode(b, r[1])) return 1 + Vp6BoolDecode(b, r[2]);
    return 3 + Vp6BoolDecode(b, r[3]);
  }
  if (!Vp6BoolDecode(b, r[4])) {
    if (!Vp6BoolDecode(b, r[5])) return 5 + Vp6BoolDecode(b, r[6]);
    return 7 + Vp6BoolDecode(b, r[7]);
  }
  int32_t run = 9;
  for (int k = 0; k < 6; ++k) run += Vp6BoolDecode(b, r[8 + k]) << k;
  return run;
}

int32_t HuffMagnitude(Vp6HuffReader* r, int sym) {
  int32_t v = kVp6CategoryBase[sym];
  if (sym >= 5) v += static_cast<int32_t>(Vp6HuffRead(r, kVp6CategoryBits[sym]));
  return Vp6HuffReadBit(r) ? -v : v;
}

}  // namespace

// Divides the sum of four luma vectors by 4, rounding to nearest with halves away from zero: 6
// gives 8 >> 2 = 2 and -6 gives -5 >> 2 = -2.
int16_t Vp6ChromaFromLumaSum(int32_t s) { return static_cast<int16_t>((s + 1 + (s >= 0 ? 1 : 0)) >> 2); }

// Scans up to 12 neighbours in candidate order for non-zero vectors of the given reference: the
// first is nearest, the first that differs from it is near. The result selects the mode
// probabilities: 0 when both exist, 1 for none, 2 for nearest alone.
int32_t Vp6FindNearVectors(Vp6Decoder* d, int32_t m, int32_t ref) {
  Vp6Mv nearest, near_mv;
  int32_t index = 12;
  bool have_near = false;
  for (int k = 0; k < 12; ++k) {
    const int32_t c = m + d->candidate_offsets[k];
    if (kVp6ModeRef[d->mb_modes[c] % 10] != ref) continue;
    const Vp6Mv v = d->mb_mvs[c];
    if (v.x == 0 && v.y == 0) continue;
    if (index == 12) {
      nearest = v;
      index = k;
    } else if (!(v == nearest)) {
      near_mv = v;
      have_near = true;
      break;
    }
  }
  // Stored even when nothing was found, so vectors of an earlier macroblock cannot linger; index
  // 12 stands for none.
  d->nearest[ref] = nearest;
  d->near_mv[ref] = near_mv;
  d->nearest_index[ref] = index;
  if (index == 12) return 1;
  return have_near ? 0 : 2;
}

void Vp6DecodeMacroblockModes(Vp6Decoder* d, int32_t m) {
  Vp6BoolDecoder* b = &d->bool1;
  // This search supplies both the probability context and the vectors that modes 2, 3, 4 and 7 use
  // later; the one for reference 2 runs just for the modes that need it.
  const int32_t c = Vp6FindNearVectors(d, m, 1);
  const uint8_t t = d->prev_mode;
  uint8_t mode;
  if (Vp6BoolDecode(b, d->model.same[c][t])) {
    mode = t;
  } else {
    const uint8_t* p = d->model.tree[c][t];
    if (Vp6BoolDecode(b, p[0])) {
      if (Vp6BoolDecode(b, p[2]))
        mode = static_cast<uint8_t>(Vp6BoolDecode(b, p[6]) ? 8 + Vp6BoolDecode(b, p[8])
                                                           : 5 + Vp6BoolDecode(b, p[7]));
      else
        mode = Vp6BoolDecode(b, p[5]) ? 7 : 1;
    } else if (Vp6BoolDecode(b, p[1])) {
      mode = static_cast<uint8_t>(3 + Vp6BoolDecode(b, p[4]));
    } else {
      mode = static_cast<uint8_t>(2 * Vp6BoolDecode(b, p[3]));
    }
  }
  d->prev_mode = mode;
  d->mb_modes[m] = mode;
  d->mb_mode = mode;
  Vp6Mv mv;
  switch (mode) {
    case 3:
      mv = d->nearest[1];
      break;
    case 4:
      mv = d->near_mv[1];
      break;
    case 2:
      mv = ReadMv(d, 1);
      break;
    case 6:
      Vp6FindNearVectors(d, m, 2);
      mv = ReadMv(d, 2);
      break;
    case 8:
    case 9:
      Vp6FindNearVectors(d, m, 2);
      mv = mode == 8 ? d->nearest[2] : d->near_mv[2];
      break;
    default:
      break;
  }
  if (mode != 7) {
    d->mb_mvs[m] = mv;
    for (int k = 0; k < 6; ++k) {
      d->block_mv[k] = mv;
      d->block_mode[k] = mode;
    }
    return;
  }
  static const uint8_t kSubMode[4] = {0, 2, 3, 4};
  int32_t sx = 0, sy = 0;
  // All four sub-modes precede the first vector in the stream, so this loop cannot be merged with
  // the next.
  for (int k = 0; k < 4; ++k) d->block_mode[k] = kSubMode[Vp6BoolLiteral(b, 2)];
  for (int k = 0; k < 4; ++k) {
    Vp6Mv v;
    switch (d->block_mode[k]) {
      case 3:
        v = d->nearest[1];
        break;
      case 4:
        v = d->near_mv[1];
        break;
      case 2:
        v = ReadMv(d, 1);
        break;
      default:
        break;
    }
    d->block_mv[k] = v;
    sx += v.x;
    sy += v.y;
  }
  d->block_mode[4] = d->block_mode[5] = 7;
  d->block_mv[4].x = d->block_mv[5].x = Vp6ChromaFromLumaSum(sx);
  d->block_mv[4].y = d->block_mv[5].y = Vp6ChromaFromLumaSum(sy);
  // Later neighbour searches see this macroblock through the vector of its last luma block.
  d->mb_mvs[m] = d->block_mv[3];
}

int32_t Vp6DecodeTokensBool(Vp6Decoder* d, int16_t* coeffs, int32_t pt, Vp6ContextEntry* above,
                            Vp6ContextEntry* left) {
  Vp6BoolDecoder* b = &d->bool2;
  const Vp6Model& m = d->model;
  int ct;
  {
    const uint8_t* c = m.dc_ctx[pt][above->nonzero + left->nonzero];
    const uint8_t* dc = m.dc[pt];
    uint8_t t[11];
    t[2] = c[2];
    t[3] = c[3];
    t[4] = c[4];
    if (!Vp6BoolDecode(b, c[0])) {
      above->nonzero = left->nonzero = 0;
      ct = 0;
    } else {
      above->nonzero = left->nonzero = 1;
      const int32_t mag = ReadMagnitude(b, t, dc);
      coeffs[0] = static_cast<int16_t>(Vp6BoolDecodeHalf(b) ? -mag : mag);
      ct = mag == 1 ? 1 : 2;
    }
  }
  int32_t i = 1;
  while (i < 64) {
    const uint8_t* t = m.ac[pt][ct][kVp6CoeffBand[i]];
    // A non-zero coefficient follows a zero run, so after one the zero and end checks are not in
    // the stream. At position 1 a `ct` of 0 comes from the DC, and both are still read.
    if (!(i > 1 && ct == 0)) {
      if (!Vp6BoolDecode(b, t[0])) {
        if (!Vp6BoolDecode(b, t[1])) return m.end[i];
        // A run may carry `i` beyond 63; the loop then ends before anything more is written.
        i += ReadZeroRun(b, m.run[i < 6 ? 0 : 1]);
        ct = 0;
        continue;
      }
    }
    const int32_t mag = ReadMagnitude(b, t, t);
    coeffs[d->token_pos[i]] = static_cast<int16_t>(Vp6BoolDecodeHalf(b) ? -mag : mag);
    ct = mag == 1 ? 1 : 2;
    ++i;
  }
  return m.end[63];
}

// Decodes a block whose zero DC or empty AC part may be covered by a run spanning several blocks,
// counted per `pt` in `dc_run` and `eob_run`. Both counters persist between calls, so blocks must
// be decoded in stream order.
int32_t Vp6DecodeTokensHuff(Vp6Decoder* d, int16_t* coeffs, int32_t pt) {
  Vp6HuffReader* r = &d->huff;
  const Vp6HuffTables& h = d->huff_tables;
  const Vp6Model& m = d->model;
  int ct;
  if (d->dc_run[pt] > 0) {
    --d->dc_run[pt];
    ct = 0;
  } else {
    const int sym = Vp6HuffDecodeSymbol(r, h.dc_lut[pt], h.dc_tree[pt]);
    if (sym == 11) return m.end[0];
    if (sym == 0) {
      ct = 0;
      int32_t run;
      // The run counts further zero DCs after this block: 0, 1, 2..5, 6..9 or 10..73.
      switch (Vp6HuffRead(r, 2)) {
        case 0:
          run = 0;
          break;
        case 1:
          run = 1;
          break;
        case 2:
          run = 2 + static_cast<int32_t>(Vp6HuffRead(r, 2));
          break;
        default:
          run = Vp6HuffReadBit(r) ? 10 + static_cast<int32_t>(Vp6HuffRead(r, 6))
                                  : 6 + static_cast<int32_t>(Vp6HuffRead(r, 2));
          break;
      }
      d->dc_run[pt] = run;
    } else {
      const int32_t v = HuffMagnitude(r, sym);
      coeffs[0] = static_cast<int16_t>(v);
      ct = std::abs(v) == 1 ? 1 : 2;
    }
  }
  // Checked after the DC, since a block inside such a run can still have a DC of its own.
  if (d->eob_run[pt] > 0) {
    --d->eob_run[pt];
    return m.end[0];
  }
  int32_t i = 1;
  while (i < 64) {
    const int band = ct * 12 + pt * 6 + kVp6CoeffBand[i];
    const int sym = Vp6HuffDecodeSymbol(r, h.ac_lut[band], h.ac_tree[band]);
    if (sym == 0) {
      const int g = i >= 6 ? 1 : 0;
      const int rs = Vp6HuffDecodeSymbol(r, h.run_lut[g], h.run_tree[g]);
      i += rs < 8 ? rs + 1 : 9 + static_cast<int32_t>(Vp6HuffRead(r, 6));
      ct = 0;
      continue;
    }
    if (sym == 11) {
      // An end at position 1, a block without AC, carries a run. Its length includes this block,
      // hence the - 1 below: codes 3, 1, 5 give 11 + 5 = 16 blocks and store 15.
      if (i == 1) {
        int32_t v = static_cast<int32_t>(Vp6HuffRead(r, 2)) + 1;
        if (v == 3)
          v = 3 + static_cast<int32_t>(Vp6HuffRead(r, 2));
        else if (v == 4)
          v = Vp6HuffReadBit(r) ? 11 + static_cast<int32_t>(Vp6HuffRead(r, 6))
                                : 7 + static_cast<int32_t>(Vp6HuffRead(r, 2));
        d->eob_run[pt] = v - 1;
      }
      return m.end[i - 1];
    }
    const int32_t v = HuffMagnitude(r, sym);
    coeffs[d->token_pos[i]] = static_cast<int16_t>(v);
    ct = std::abs(v) == 1 ? 1 : 2;
    ++i;
  }
  return m.end[63];
}

// Adds a predicted DC to the coded one. Only neighbours with the same reference take part; with
// none, the value last kept for this plane and reference stands in.
void Vp6PredictDc(Vp6Decoder* d, int16_t* coeffs, int32_t plane, Vp6ContextEntry* above,
                  Vp6ContextEntry* left, int32_t ref, uint8_t block_mode) {
  int count = 0;
  int32_t s = 0;
  if (above->ref == ref) {
    ++count;
    s += above->dc;
  }
  if (left->ref == ref) {
    ++count;
    s += left->dc;
  }
  int16_t* p = d->dc_pred[plane];
  int32_t pred;
  // The average of two takes bit 15 of the sum as its sign to round negative sums toward zero: 3
  // and -6 give (-3 + 1) >> 1 = -1.
  if (count == 0)
    pred = p[ref];
  else if (count == 1)
    pred = s;
  else
    pred = (s + static_cast<int32_t>((static_cast<uint32_t>(s) >> 15) & 1)) >> 1;
  coeffs[0] = static_cast<int16_t>(coeffs[0] + pred);
  p[ref] = coeffs[0];
  above->mode = left->mode = block_mode;
  above->dc = left->dc = coeffs[0];
  above->ref = left->ref = static_cast<uint16_t>(ref);
}

}  // namespace qn::vp6
