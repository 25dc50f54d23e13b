// Adaptive probability models of the video decoder: key-frame defaults, the
// per-frame updates read from the first partition, and the tables derived from
// them (mode probabilities, scan order and end positions, DC-context
// probabilities).
//
// Threading: a model belongs to one decoder context. Bad input: every value
// read is range-limited by its syntax; damaged data only gives other numbers.
#ifndef ZANVIL_MEDIA_VP6_VP6_MODELS_H_
#define ZANVIL_MEDIA_VP6_VP6_MODELS_H_

#include <cstdint>

#include "media/vp6/vp6_bits.h"

namespace qn::vp6 {

struct Vp6Model {
  uint8_t mode_a[3][10];
  uint8_t mode_b[3][10];
  uint8_t mv_long[2];
  uint8_t mv_short[2][7];
  uint8_t mv_sign[2];
  uint8_t mv_bits[2][8];
  uint8_t bands[64];
  uint8_t ac[2][3][6][11];  // [plane type][code type][band][node]
  uint8_t dc[2][11];
  uint8_t dc_ctx[2][3][5];
  uint8_t run[2][14];
  uint8_t same[3][10];
  uint8_t tree[3][10][9];
  uint8_t scan[64];
  uint8_t end[64];
};

// Mode statistics, motion-vector probabilities, scan bands (interlaced set or
// progressive) and the scan order.
void Vp6LoadKeyDefaults(Vp6Model* m, bool interlaced);
void Vp6BuildScanOrder(Vp6Model* m);
void Vp6ComputeModeProbs(Vp6Model* m);
// Inter frames: mode statistics (then the mode probabilities), then vectors.
void Vp6ReadModeUpdates(Vp6Model* m, Vp6BoolDecoder* d);
void Vp6ReadMvUpdates(Vp6Model* m, Vp6BoolDecoder* d);
// Every frame; a key frame resets what it does not update.
void Vp6ReadCoeffUpdates(Vp6Model* m, Vp6BoolDecoder* d, bool key);
void Vp6ComputeDcContext(Vp6Model* m);

// 7-bit probability: 2v, or 1 for v = 0.
inline uint8_t Vp6SevenBitProb(uint32_t v) { return v ? static_cast<uint8_t>(v << 1) : 1; }

// The syntax constants our encoder needs to write the same updates.
extern const uint8_t kVp6DcUpdateProbs[2][11];
extern const uint8_t kVp6RunUpdateProbs[2][14];
extern const uint8_t kVp6BandUpdateProbs[64];
extern const uint8_t kVp6MvLongUpdate[2], kVp6MvSignUpdate[2];
extern const uint8_t kVp6MvShortUpdate[2][7], kVp6MvBitsUpdate[2][8];
extern const uint8_t kVp6DefaultRun[2][14];
extern const uint8_t kVp6ProgressiveBands[64];
extern const uint8_t kVp6InterlacedBands[64];

}  // namespace qn::vp6

#endif  // ZANVIL_MEDIA_VP6_VP6_MODELS_H_
