// The distance colour ramp: 256 colours laid out between a near and a far
// distance, through which effect and material colours fade towards the fog
// colour with distance. The fog map builds the current ramp; particles and
// animated materials apply it.
//
// Colours are packed RGBA with red in bits 0-7 and 0x80 as full intensity.
// Before Build the entry area holds the key colours, each laid over the one
// before it by its alpha. Main thread only.
#ifndef ZANVIL_EFFECTS_ORVI_ORVI_COLOUR_RAMP_H_
#define ZANVIL_EFFECTS_ORVI_ORVI_COLOUR_RAMP_H_

#include <cstdint>

struct OrviColourRamp {
  static constexpr uint32_t kEntries = 256;

  uint32_t count;  // key colours (1..256; 0 counts as 1)
  float scale;     // 256 / (far - near), set by Build
  float near;
  float far;
  uint32_t entries[kEntries];

  // Turns the count key colours into the 256 entries and sets scale.
  static void Build(OrviColourRamp* ramp);
  // The colour faded towards the ramp's entry for distance; a distance below
  // near leaves it unchanged.
  static uint32_t Apply(uint32_t colour, const OrviColourRamp& ramp, float distance);
};

#endif  // ZANVIL_EFFECTS_ORVI_ORVI_COLOUR_RAMP_H_
