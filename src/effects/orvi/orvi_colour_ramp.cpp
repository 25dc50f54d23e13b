/*
 * Expands a few colour keys into a full table and tints colours from it by distance. Build
 * overwrites the keys with the table and derives scale from near and far, so it runs once per
 * fresh set of keys, before Apply. Apply turns distance into an entry, whose alpha is the blend
 * weight with 128 as full.
 */
#include "effects/orvi/orvi_colour_ramp.h"

#include <limits>

namespace {

struct Rgba {
  float c[4];
};

Rgba Unpack(uint32_t colour) {
  Rgba out;
  for (int i = 0; i < 4; ++i) out.c[i] = static_cast<float>((colour >> (8 * i)) & 0xffu);
  return out;
}

uint32_t Pack(const Rgba& colour) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    float v = colour.c[i];
    // Not-a-number fails both tests and packs as 0.
    uint32_t byte = v >= 255.0f ? 255u : (v >= 0.0f ? static_cast<uint32_t>(v) : 0u);
    out |= byte << (8 * i);
  }
  return out;
}

}  // namespace

void OrviColourRamp::Build(OrviColourRamp* ramp) {
  uint32_t count = ramp->count == 0 ? 1 : (ramp->count > kEntries ? kEntries : ramp->count);
  Rgba keys[kEntries];
  keys[0] = Unpack(ramp->entries[0]);
  // Each key is laid over the one before by its own alpha, and alphas add up to at most 128: 64
  // then 96 gives 128.
  for (uint32_t k = 1; k < count; ++k) {
    const Rgba key = Unpack(ramp->entries[k]);
    const Rgba& previous = keys[k - 1];
    const float w = key.c[3] / 128.0f;
    for (int i = 0; i < 3; ++i) keys[k].c[i] = previous.c[i] + (key.c[i] - previous.c[i]) * w;
    const float alpha = previous.c[3] + key.c[3];
    keys[k].c[3] = alpha < 128.0f ? alpha : 128.0f;
  }
  for (uint32_t j = 0; j < kEntries; ++j) {
    // With three keys, entry 128 lands exactly on the second; a single key fills the table.
    const float x = static_cast<float>(j) * static_cast<float>(count - 1) / 256.0f;
    const uint32_t m = static_cast<uint32_t>(x);
    const uint32_t n = m + 1 < count ? m + 1 : count - 1;
    const float f = x - static_cast<float>(m);
    Rgba entry;
    for (int i = 0; i < 4; ++i) entry.c[i] = keys[m].c[i] + (keys[n].c[i] - keys[m].c[i]) * f;
    ramp->entries[j] = Pack(entry);
  }
  const float depth = ramp->far - ramp->near;
  ramp->scale = depth != 0.0f ? 256.0f / depth : std::numeric_limits<float>::infinity();
}

uint32_t OrviColourRamp::Apply(uint32_t colour, const OrviColourRamp& ramp, float distance) {
  const float d = distance - ramp.near;
  if (!(d >= 0.0f)) return colour;
  // A ramp whose far is not beyond its near has an endless scale: every
  // distance past near reads the last entry, near itself the first.
  const float position = ramp.scale * d;
  uint32_t i;
  // Infinity times zero is not a number, which this negated test sends to entry 0.
  if (!(position >= 1.0f)) {
    i = 0;
  } else if (position > 254.0f) {
    i = 255;
  } else {
    i = static_cast<uint32_t>(position);
  }
  const Rgba e = Unpack(ramp.entries[i]);
  Rgba c = Unpack(colour);
  // An entry alpha of 64 moves the colour halfway and halves its alpha.
  const float w = e.c[3] / 128.0f;
  for (int k = 0; k < 3; ++k) c.c[k] = c.c[k] + (e.c[k] - c.c[k]) * w;
  c.c[3] = c.c[3] * (1.0f - w);
  return Pack(c);
}
