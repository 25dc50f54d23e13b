// Constant tables of the video format shared by the decoder and our encoder.
#ifndef ZANVIL_MEDIA_VP6_VP6_TABLES_H_
#define ZANVIL_MEDIA_VP6_VP6_TABLES_H_

#include <cstdint>

namespace qn::vp6 {

// Predefined mode statistics: [context][row][mode pair], each pair (B, A).
extern const uint8_t kVp6ModeStatsRows[3][16][20];
// Update probabilities of the AC token probabilities: [code type][plane type][band][node].
extern const uint8_t kVp6AcUpdateProbs[3][2][6][11];

// Zigzag index to natural (row-major) position.
extern const uint8_t kVp6Zigzag[64];

// Band of the coefficient probabilities for each scan index.
extern const uint8_t kVp6CoeffBand[64];
// Coefficient categories 0-10: the smallest magnitude of each, its extra
// bits, and the probability of each extra bit (bit 0 first; read and
// written from the top bit down).
extern const int32_t kVp6CategoryBase[11];
extern const int32_t kVp6CategoryBits[11];
extern const uint8_t kVp6CategoryProbs[11][11];

}  // namespace qn::vp6

#endif  // ZANVIL_MEDIA_VP6_VP6_TABLES_H_
