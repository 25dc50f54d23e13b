/*
 * Keeps the probability model of a decoder context in step with the bitstream. A key frame starts
 * from Vp6LoadKeyDefaults, an inter frame from the model as the last frame left it plus mode and
 * vector updates; both then read coefficient updates. All state lives in Vp6Model, and a function
 * that changes source values also rebuilds what derives from them: same and tree from the mode
 * statistics, scan and end from bands, dc_ctx from dc. Every flag and literal advances the shared
 * bool decoder, so the order of reads is part of the format and must match the encoder's.
 */
#include "media/vp6/vp6_models.h"

#include <algorithm>
#include <cstring>

#include "media/vp6/vp6_tables.h"

namespace qn::vp6 {

const uint8_t kVp6Zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t kVp6DcUpdateProbs[2][11] = {{146, 255, 181, 207, 232, 243, 238, 251, 244, 250, 249},
                                          {179, 255, 214, 240, 250, 255, 244, 255, 255, 255, 255}};
const uint8_t kVp6RunUpdateProbs[2][14] = {
    {219, 246, 238, 249, 232, 239, 249, 255, 248, 253, 239, 244, 241, 248},
    {198, 232, 251, 253, 219, 241, 253, 255, 248, 249, 244, 238, 251, 255}};
// Entry 0 is not used by the update loop, which starts at 1: coefficient 0 stays at the head of
// the scan whatever its band.
const uint8_t kVp6BandUpdateProbs[64] = {0,   132, 132, 159, 153, 151, 161, 170, 164, 162, 136, 110, 103,
                                         114, 129, 118, 124, 125, 132, 136, 114, 110, 142, 135, 134, 123,
                                         143, 126, 153, 183, 166, 161, 171, 180, 179, 164, 203, 218, 225,
                                         217, 215, 206, 203, 217, 229, 241, 248, 243, 253, 255, 253, 255,
                                         255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
const uint8_t kVp6MvLongUpdate[2] = {237, 231};
const uint8_t kVp6MvSignUpdate[2] = {246, 243};
const uint8_t kVp6MvShortUpdate[2][7] = {{253, 253, 254, 254, 254, 254, 254},
                                         {245, 253, 254, 254, 254, 254, 254}};
const uint8_t kVp6MvBitsUpdate[2][8] = {{254, 254, 254, 254, 254, 250, 250, 252},
                                        {254, 254, 254, 254, 254, 251, 251, 254}};
const uint8_t kVp6DefaultRun[2][14] = {{198, 197, 196, 146, 198, 204, 169, 142, 130, 136, 149, 149, 191, 249},
                                       {135, 201, 181, 154, 98, 117, 132, 126, 146, 169, 184, 240, 246, 254}};
// The bands never decrease along the zigzag, so the resulting scan is the plain zigzag: scan[i] =
// i and end[i] = i + 1.
const uint8_t kVp6ProgressiveBands[64] = {0,  0,  1,  1,  1,  2,  2,  2,  2,  2,  2,  3,  3,  4,  4,  4,
                                          5,  5,  5,  5,  6,  6,  7,  7,  7,  7,  7,  8,  8,  9,  9,  9,
                                          9,  9,  9,  10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12,
                                          12, 13, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15};
const uint8_t kVp6InterlacedBands[64] = {0, 1, 0,  1,  1,  2,  5,  3,  2,  2,  2,  2,  4,  7,  8,  10,
                                         9, 7, 5,  4,  2,  3,  5,  6,  8,  9,  11, 12, 13, 12, 11, 10,
                                         9, 7, 5,  4,  6,  7,  9,  11, 12, 12, 13, 13, 14, 12, 11, 9,
                                         7, 9, 11, 12, 14, 14, 14, 15, 13, 11, 13, 15, 15, 15, 15, 15};

namespace {

const uint8_t kDefaultModeA[3][10] = {
    {42, 2, 7, 42, 22, 3, 2, 5, 1, 0}, {8, 1, 8, 0, 0, 2, 1, 0, 1, 0}, {35, 1, 6, 34, 0, 2, 1, 1, 1, 0}};
const uint8_t kDefaultModeB[3][10] = {
    {69, 1, 1, 44, 6, 1, 0, 1, 0, 0}, {229, 1, 0, 0, 0, 1, 0, 0, 1, 0}, {122, 1, 1, 46, 0, 1, 0, 0, 1, 0}};
const uint8_t kDefaultMvLong[2] = {162, 164};
const uint8_t kDefaultMvShort[2][7] = {{225, 146, 172, 147, 214, 39, 156},
                                       {204, 170, 119, 235, 140, 230, 228}};
const uint8_t kDefaultMvBits[2][8] = {{247, 210, 135, 68, 138, 220, 239, 246},
                                      {244, 184, 201, 44, 173, 221, 239, 253}};

// DC-context derivation (m, a) by [node][context].
const int kDcCtxM[5][3] = {{122, 133, 142}, {0, 0, 0}, {78, 169, 221}, {139, 214, 246}, {168, 210, 203}};
const int kDcCtxA[5][3] = {{133, 51, -16}, {1, 1, 1}, {171, 71, -30}, {117, 44, -3}, {79, 38, 17}};

// Returns a signed multiple of 4, or 0 when the first flag is clear. The sign comes before the
// magnitude. Magnitudes 4 to 24 have short codes; the 7-bit literal form reaches 4 x 127 = 508,
// enough to drive a statistic from one end of its range to the other.
int ReadDelta(Vp6BoolDecoder* d) {
  if (!Vp6BoolDecode(d, 205)) return 0;
  const int negative = Vp6BoolDecodeHalf(d);
  int v;
  if (Vp6BoolDecode(d, 171)) {
    if (Vp6BoolDecode(d, 199)) {
      v = 4 * static_cast<int>(Vp6BoolLiteral(d, 7));
    } else if (Vp6BoolDecode(d, 140)) {
      v = 12;
    } else if (Vp6BoolDecode(d, 125)) {
      v = 16;
    } else if (Vp6BoolDecode(d, 104)) {
      v = 20;
    } else {
      v = 24;
    }
  } else {
    v = Vp6BoolDecode(d, 83) ? 4 : 8;
  }
  return negative ? -v : v;
}

// For mode statistics, where 0 is a legal value; Vp6ComputeModeProbs adds 1 to its divisors for
// that reason.
uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// A stable sort of coefficients 1 to 63 by band, with ties in zigzag order and coefficient 0 fixed
// in front. Each index is placed exactly once, so n ends at 64. Moving index 63 to band 0 of the
// progressive set gives 0, 1, 63, 2 and so on.
void Vp6BuildScanOrder(Vp6Model* m) {
  int n = 0;
  m->scan[n++] = 0;
  for (int b = 0; b < 16; ++b)
    for (int k = 1; k < 64; ++k)
      if (m->bands[k] == b) m->scan[n++] = static_cast<uint8_t>(k);
  // A band above 15 cannot be read (4-bit literals), but keep the order whole.
  for (int k = 1; k < 64 && n < 64; ++k)
    if (m->bands[k] > 15) m->scan[n++] = static_cast<uint8_t>(k);
  // end[i] is one past the highest zigzag index among the first i + 1 scan entries. The interlaced
  // scan 0, 2, 1, 3 gives ends 1, 3, 3, 4.
  int high = 0;
  for (int i = 0; i < 64; ++i) {
    high = std::max<int>(high, m->scan[i]);
    m->end[i] = static_cast<uint8_t>(high + 1);
  }
}

// Leaves ac, dc, run and dc_ctx alone; Vp6ReadCoeffUpdates with key set fills those. The derived
// tables are built last because they read the bands and statistics copied above.
void Vp6LoadKeyDefaults(Vp6Model* m, bool interlaced) {
  std::memcpy(m->mode_a, kDefaultModeA, sizeof m->mode_a);
  std::memcpy(m->mode_b, kDefaultModeB, sizeof m->mode_b);
  std::memcpy(m->mv_long, kDefaultMvLong, sizeof m->mv_long);
  m->mv_sign[0] = m->mv_sign[1] = 128;
  std::memcpy(m->mv_short, kDefaultMvShort, sizeof m->mv_short);
  std::memcpy(m->mv_bits, kDefaultMvBits, sizeof m->mv_bits);
  std::memcpy(m->bands, interlaced ? kVp6InterlacedBands : kVp6ProgressiveBands, 64);
  Vp6BuildScanOrder(m);
  Vp6ComputeModeProbs(m);
}

void Vp6ComputeModeProbs(Vp6Model* m) {
  for (int c = 0; c < 3; ++c) {
    for (int t = 0; t < 10; ++t) {
      const uint32_t a_t = m->mode_a[c][t], b_t = m->mode_b[c][t];
      // Falls as mode_b grows against mode_a. Context 1, mode 0 has A = 8 and B = 229: 255 - 58395
      // / 238 = 255 - 245 = 10. The result stays within 1 to 255.
      m->same[c][t] = static_cast<uint8_t>(255 - (255 * b_t) / (a_t + b_t + 1));
      uint32_t w[10];
      for (int k = 0; k < 10; ++k) w[k] = 100u * m->mode_a[c][k];
      // Mode t is left out, so the tree only divides the weight among the other nine modes.
      w[t] = 0;
      const uint32_t w02 = w[0] + w[2], w34 = w[3] + w[4], w0234 = w02 + w34, w17 = w[1] + w[7];
      const uint32_t w56 = w[5] + w[6], w89 = w[8] + w[9], w5689 = w56 + w89, all = w0234 + w17 + w5689;
      const uint32_t q[9] = {w0234, w02, w17, w[0], w[3], w[1], w56, w[5], w[8]};
      const uint32_t r[9] = {all, w0234, w17 + w5689, w02, w34, w17, w5689, w56, w89};
      // Each q is part of its r, so the result lies in 1 to 255 even when a branch has no weight.
      // For context 1, t = 0, the root is 1 + 255 x 800 / 1301 = 157. The largest product, 255 x 9
      // x 25500, fits 32 bits.
      for (int n = 0; n < 9; ++n) m->tree[c][t][n] = static_cast<uint8_t>(1 + 255 * q[n] / (r[n] + 1));
    }
  }
}

void Vp6ReadModeUpdates(Vp6Model* m, Vp6BoolDecoder* d) {
  for (int c = 0; c < 3; ++c) {
    if (Vp6BoolDecode(d, 174)) {
      // The 4-bit literal covers exactly the 16 rows. If deltas follow for this context, they
      // apply on top of the new row, B before A as in the row itself.
      const uint8_t* row = kVp6ModeStatsRows[c][Vp6BoolLiteral(d, 4)];
      for (int t = 0; t < 10; ++t) {
        m->mode_b[c][t] = row[2 * t];
        m->mode_a[c][t] = row[2 * t + 1];
      }
    }
    if (Vp6BoolDecode(d, 254)) {
      for (int t = 0; t < 10; ++t) {
        m->mode_b[c][t] = Clamp255(m->mode_b[c][t] + ReadDelta(d));
        m->mode_a[c][t] = Clamp255(m->mode_a[c][t] + ReadDelta(d));
      }
    }
  }
  // Runs once, after all three contexts have their final statistics.
  Vp6ComputeModeProbs(m);
}

void Vp6ReadMvUpdates(Vp6Model* m, Vp6BoolDecoder* d) {
  for (int i = 0; i < 2; ++i) {
    if (Vp6BoolDecode(d, kVp6MvLongUpdate[i])) m->mv_long[i] = Vp6SevenBitProb(Vp6BoolLiteral(d, 7));
    if (Vp6BoolDecode(d, kVp6MvSignUpdate[i])) m->mv_sign[i] = Vp6SevenBitProb(Vp6BoolLiteral(d, 7));
  }
  // A separate loop because the stream has the long and sign updates of both components before any
  // short ones; merging the loops would misread every later flag.
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 7; ++k)
      if (Vp6BoolDecode(d, kVp6MvShortUpdate[i][k]))
        m->mv_short[i][k] = Vp6SevenBitProb(Vp6BoolLiteral(d, 7));
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 8; ++k)
      if (Vp6BoolDecode(d, kVp6MvBitsUpdate[i][k])) m->mv_bits[i][k] = Vp6SevenBitProb(Vp6BoolLiteral(d, 7));
}

// On a key frame, an entry without an update takes def, the last value read for the same node, or
// 128 at first. def carries on from DC into AC: a literal of 40 for dc[0][0] gives 80, which
// dc[1][0] and the AC entries of node 0 inherit until another update. Bands must already hold this
// key frame's defaults.
void Vp6ReadCoeffUpdates(Vp6Model* m, Vp6BoolDecoder* d, bool key) {
  uint8_t def[11];
  std::memset(def, 128, sizeof def);
  for (int pt = 0; pt < 2; ++pt) {
    for (int n = 0; n < 11; ++n) {
      if (Vp6BoolDecode(d, kVp6DcUpdateProbs[pt][n])) {
        m->dc[pt][n] = def[n] = Vp6SevenBitProb(Vp6BoolLiteral(d, 7));
      } else if (key) {
        m->dc[pt][n] = def[n];
      }
    }
  }
  // Run probabilities reset to their own table, not to def, and before the updates further down so
  // those are not overwritten.
  if (key) std::memcpy(m->run, kVp6DefaultRun, sizeof m->run);
  if (Vp6BoolDecode(d, 128)) {
    for (int k = 1; k < 64; ++k)
      if (Vp6BoolDecode(d, kVp6BandUpdateProbs[k])) m->bands[k] = static_cast<uint8_t>(Vp6BoolLiteral(d, 4));
    // Needed only when bands may have moved; otherwise scan and end still match.
    Vp6BuildScanOrder(m);
  }
  for (int g = 0; g < 2; ++g)
    for (int n = 0; n < 14; ++n)
      if (Vp6BoolDecode(d, kVp6RunUpdateProbs[g][n])) m->run[g][n] = Vp6SevenBitProb(Vp6BoolLiteral(d, 7));
  for (int ct = 0; ct < 3; ++ct) {
    for (int pt = 0; pt < 2; ++pt) {
      for (int b = 0; b < 6; ++b) {
        for (int n = 0; n < 11; ++n) {
          if (Vp6BoolDecode(d, kVp6AcUpdateProbs[ct][pt][b][n])) {
            // The stream goes by code type and then plane type, while the array is indexed the
            // other way round. The loop order also decides which entries inherit def.
            m->ac[pt][ct][b][n] = def[n] = Vp6SevenBitProb(Vp6BoolLiteral(d, 7));
          } else if (key) {
            m->ac[pt][ct][b][n] = def[n];
          }
        }
      }
    }
  }
  Vp6ComputeDcContext(m);
}

void Vp6ComputeDcContext(Vp6Model* m) {
  for (int pt = 0; pt < 2; ++pt)
    for (int x = 0; x < 3; ++x)
      for (int n = 0; n < 5; ++n) {
        // A rounded linear map of the first five DC nodes for each context. 80 at node 0, context
        // 0 gives (9760 + 128) >> 8 = 38, plus 133 = 171. Negative offsets can go below zero: 1 at
        // node 2, context 2 gives 1 - 30 = -29, which the clamp raises to 1, as a probability of 0
        // is not allowed.
        const int v = ((m->dc[pt][n] * kDcCtxM[n][x] + 128) >> 8) + kDcCtxA[n][x];
        m->dc_ctx[pt][x][n] = static_cast<uint8_t>(std::clamp(v, 1, 255));
      }
}

}  // namespace qn::vp6
