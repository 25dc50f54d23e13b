/*
 * Turns requested probability changes into bool-coded flags and values, storing each change in the
 * caller's Vp6Model as it is written. An unchanged coefficient or vector probability still costs a
 * flag, so the loop order is the stream order and cannot be rearranged. Tables derived from the
 * model are rebuilt only after the entries they depend on.
 */
#include "vp6_syntax_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/vp6/vp6_tables.h"

namespace qn::vp6::enc {

// Filling bytes with -1 works because each element is an int8_t; a default object therefore
// changes nothing.
CoeffUpdates::CoeffUpdates() {
  std::memset(dc, -1, sizeof dc);
  std::memset(run, -1, sizeof run);
  std::memset(ac, -1, sizeof ac);
  std::memset(bands, -1, sizeof bands);
}

MvUpdates::MvUpdates() {
  std::memset(short_tree, -1, sizeof short_tree);
  std::memset(bits, -1, sizeof bits);
}

namespace {

// Writes the flag with update probability p and, when set, the 7-bit value;
// returns the probability now in force.
bool Update7(BoolEncoder* e, uint32_t p, int8_t v, uint8_t* slot) {
  // The flag is coded even for "no change". Returns true only when the slot was written, which the
  // key-frame defaults rely on.
  e->Encode(v >= 0, p);
  if (v < 0) return false;
  e->Literal(static_cast<uint32_t>(v), 7);
  *slot = Vp6SevenBitProb(static_cast<uint32_t>(v));
  return true;
}

// Magnitudes must be multiples of 4 up to 508, since the long form sends v / 4 in 7 bits. For -40
// it writes nonzero, negative, not small, not in the table, then the literal 10.
void WriteDelta(BoolEncoder* e, int d) {
  e->Encode(d != 0, 205);
  if (d == 0) return;
  e->EncodeHalf(d < 0);
  const int v = std::abs(d);
  if (v == 4 || v == 8) {
    e->Encode(0, 171);
    e->Encode(v == 4, 83);
    return;
  }
  e->Encode(1, 171);
  const bool table = v == 12 || v == 16 || v == 20 || v == 24;
  e->Encode(!table, 199);
  if (!table) {
    e->Literal(static_cast<uint32_t>(v / 4), 7);
    return;
  }
  // The table is a unary code: 12 is 1, 16 is 01, 20 is 001 and 24 is 000.
  e->Encode(v == 12, 140);
  if (v == 12) return;
  e->Encode(v == 16, 125);
  if (v == 16) return;
  e->Encode(v == 20, 104);
}

}  // namespace

void WriteCoeffUpdates(BoolEncoder* e, Vp6Model* m, const CoeffUpdates& u, bool key) {
  // Last value sent for each node, carried over plane types and from DC into AC. On a key frame,
  // if dc[0][3] is sent as 50 (probability 100) and dc[1][3] is not, the latter also becomes 100;
  // a node never sent becomes 128. Inter frames keep their old values instead.
  uint8_t def[11];
  std::memset(def, 128, sizeof def);
  for (int pt = 0; pt < 2; ++pt)
    for (int n = 0; n < 11; ++n) {
      if (Update7(e, kVp6DcUpdateProbs[pt][n], u.dc[pt][n], &m->dc[pt][n]))
        def[n] = m->dc[pt][n];
      else if (key)
        m->dc[pt][n] = def[n];
    }
  if (key) std::memcpy(m->run, kVp6DefaultRun, sizeof m->run);
  bool any_band = false;
  // Index 0 has no band entry in the syntax, so both loops start at 1.
  for (int k = 1; k < 64; ++k) any_band |= u.bands[k] >= 0;
  e->Encode(any_band, 128);
  if (any_band) {
    for (int k = 1; k < 64; ++k) {
      e->Encode(u.bands[k] >= 0, kVp6BandUpdateProbs[k]);
      if (u.bands[k] >= 0) {
        e->Literal(static_cast<uint32_t>(u.bands[k]), 4);
        m->bands[k] = static_cast<uint8_t>(u.bands[k]);
      }
    }
    Vp6BuildScanOrder(m);
  }
  for (int g = 0; g < 2; ++g)
    for (int n = 0; n < 14; ++n) Update7(e, kVp6RunUpdateProbs[g][n], u.run[g][n], &m->run[g][n]);
  for (int ct = 0; ct < 3; ++ct)
    for (int pt = 0; pt < 2; ++pt)
      for (int b = 0; b < 6; ++b)
        for (int n = 0; n < 11; ++n) {
          // The update set is indexed by code type first, the model by plane type first.
          if (Update7(e, kVp6AcUpdateProbs[ct][pt][b][n], u.ac[ct][pt][b][n], &m->ac[pt][ct][b][n]))
            def[n] = m->ac[pt][ct][b][n];
          else if (key)
            m->ac[pt][ct][b][n] = def[n];
        }
  Vp6ComputeDcContext(m);
}

void WriteModeUpdates(BoolEncoder* e, Vp6Model* m, const ModeUpdates& u) {
  for (int c = 0; c < 3; ++c) {
    e->Encode(u.row[c] >= 0, 174);
    if (u.row[c] >= 0) {
      e->Literal(static_cast<uint32_t>(u.row[c]), 4);
      const uint8_t* row = kVp6ModeStatsRows[c][u.row[c]];
      for (int t = 0; t < 10; ++t) {
        m->mode_b[c][t] = row[2 * t];
        m->mode_a[c][t] = row[2 * t + 1];
      }
    }
    e->Encode(u.deltas[c], 254);
    if (u.deltas[c]) {
      // Deltas apply on top of a row loaded just above, and clamp: 254 + 4 gives 255.
      for (int t = 0; t < 10; ++t) {
        WriteDelta(e, u.delta[c][2 * t]);
        m->mode_b[c][t] = static_cast<uint8_t>(std::clamp(m->mode_b[c][t] + u.delta[c][2 * t], 0, 255));
        WriteDelta(e, u.delta[c][2 * t + 1]);
        m->mode_a[c][t] = static_cast<uint8_t>(std::clamp(m->mode_a[c][t] + u.delta[c][2 * t + 1], 0, 255));
      }
    }
  }
  Vp6ComputeModeProbs(m);
}

void WriteMvUpdates(BoolEncoder* e, Vp6Model* m, const MvUpdates& u) {
  for (int i = 0; i < 2; ++i) {
    Update7(e, kVp6MvLongUpdate[i], u.long_form[i], &m->mv_long[i]);
    Update7(e, kVp6MvSignUpdate[i], u.sign[i], &m->mv_sign[i]);
  }
  // Both components' long and sign entries precede any short tree, and both short trees precede
  // the long-form bits.
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 7; ++k) Update7(e, kVp6MvShortUpdate[i][k], u.short_tree[i][k], &m->mv_short[i][k]);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 8; ++k) Update7(e, kVp6MvBitsUpdate[i][k], u.bits[i][k], &m->mv_bits[i][k]);
}

}  // namespace qn::vp6::enc
