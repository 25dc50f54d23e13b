// The encoder's side of the probability-update syntax: each writer emits the
// flags and values in the decoder's reading order and applies the same change
// to the encoder's copy of the model, so both sides stay in step.
#ifndef ZANVIL_TOOLS_VP6_ENCODER_VP6_SYNTAX_WRITER_H_
#define ZANVIL_TOOLS_VP6_ENCODER_VP6_SYNTAX_WRITER_H_

#include <array>
#include <cstdint>

#include "media/vp6/vp6_models.h"
#include "vp6_bool_encoder.h"

namespace qn::vp6::enc {

// -1 leaves a value alone; otherwise the 7-bit value v (probability 2v, or 1).
struct CoeffUpdates {
  int8_t dc[2][11];
  int8_t run[2][14];
  int8_t ac[3][2][6][11];  // [code type][plane type][band][node], the reading order
  int8_t bands[64];        // new band 0..15 of a zigzag index
  CoeffUpdates();
};

struct ModeUpdates {
  int8_t row[3] = {-1, -1, -1};  // predefined row per context
  bool deltas[3] = {false, false, false};
  // Deltas per context: B then A for each mode, interleaved as read. Each is
  // one of 0, +-4, +-8, +-12, +-16, +-20, +-24 or 4 x (0..127) with a sign.
  int16_t delta[3][20] = {};
};

struct MvUpdates {
  int8_t long_form[2] = {-1, -1};
  int8_t sign[2] = {-1, -1};
  int8_t short_tree[2][7];
  int8_t bits[2][8];
  MvUpdates();
};

void WriteCoeffUpdates(BoolEncoder* e, Vp6Model* m, const CoeffUpdates& u, bool key);
void WriteModeUpdates(BoolEncoder* e, Vp6Model* m, const ModeUpdates& u);
void WriteMvUpdates(BoolEncoder* e, Vp6Model* m, const MvUpdates& u);

}  // namespace qn::vp6::enc

#endif  // ZANVIL_TOOLS_VP6_ENCODER_VP6_SYNTAX_WRITER_H_
