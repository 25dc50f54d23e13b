/*
 * Combines packed colours with integer arithmetic on one byte per channel. Helpers in the unnamed
 * namespace compute by value, and the public functions store the finished word last, so `out` may
 * share storage with an operand. A blend is two scales joined by the saturating add, and float
 * weights and float channels become bytes through one shared conversion. Nothing is kept between
 * calls.
 */
#include "framework/math/packed_colour.h"

namespace {

constexpr std::uint32_t kEvenChannels = 0x00FF00FFu;

// Truncation toward zero that, like the hardware conversion the colour code
// was tuned on, turns NaN and out-of-range values into 0x80000000 instead of
// undefined behaviour. Only the low byte is ever used.
std::uint8_t LowByteOfTrunc(double v) {
  // NaN fails both comparisons and so lands here too. The open bounds still admit fractions such
  // as -2147483648.5, which truncates into range.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(v) & 0xFF);
}

// Channels 0 and 2 and channels 1 and 3 are scaled in two passes with 16 bits
// of room per channel, so no product carries into its neighbour.
PackedColour ScaleChannels(PackedColour a, std::uint32_t f) {
  // With f at most 255 a product is at most 65025, which fits its 16 bits; the mask then drops the
  // upper product's low byte, shifted into bits 8-15.
  const std::uint32_t even = (((a & kEvenChannels) * f) >> 8) & kEvenChannels;
  // These channels were moved down by 8 first, so each product's high byte already sits in its
  // final place and needs no shift back.
  const std::uint32_t odd = (((a >> 8) & kEvenChannels) * f) & ~kEvenChannels;
  return even | odd;
}

PackedColour Modulate(PackedColour a, PackedColour b) {
  PackedColour r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t p = ((a >> shift) & 0xFF) * ((b >> shift) & 0xFF);
    r |= (p >> 8) << shift;
  }
  return r;
}

PackedColour AddSaturate(PackedColour a, PackedColour b) {
  PackedColour r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t s = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
    r |= (s > 255 ? 255u : s) << shift;
  }
  return r;
}

PackedColour SubtractSaturate(PackedColour a, PackedColour b) {
  PackedColour r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Compared before subtracting, because 0x10 - 0x20 would wrap in unsigned arithmetic.
    const std::uint32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    r |= (x > y ? x - y : 0u) << shift;
  }
  return r;
}

// The weights sum to 255, so a channel reaches at most 254 and the add never clamps here. Each
// half is truncated separately: 0x80 and 0x40 with k = 127 give 64 + 31 = 95.
PackedColour BlendByte(PackedColour a, PackedColour b, std::uint8_t k) {
  return AddSaturate(ScaleChannels(a, 255u - k), ScaleChannels(b, k));
}

}  // namespace

PackedColour ColourModulate(const PackedColour& a, PackedColour b, PackedColour& out) {
  return out = Modulate(a, b);
}

PackedColour ColourModulateInPlace(PackedColour& a, PackedColour b, PackedColour& out) {
  return a = out = Modulate(a, b);
}

PackedColour ColourAddSaturate(const PackedColour& a, PackedColour b, PackedColour& out) {
  return out = AddSaturate(a, b);
}

PackedColour ColourAddSaturateInPlace(PackedColour& a, PackedColour b, PackedColour& out) {
  return a = out = AddSaturate(a, b);
}

PackedColour ColourSubtractSaturate(const PackedColour& a, PackedColour b, PackedColour& out) {
  return out = SubtractSaturate(a, b);
}

PackedColour ColourSubtractSaturateInPlace(PackedColour& a, PackedColour b, PackedColour& out) {
  return a = out = SubtractSaturate(a, b);
}

PackedColour ColourScaleByte(const PackedColour& a, std::uint8_t f, PackedColour& out) {
  return out = ScaleChannels(a, f);
}

PackedColour ColourScale(PackedColour& a, std::uint8_t f, PackedColour& out) {
  return a = out = ScaleChannels(a, f);
}

PackedColour BlendColoursByte(const PackedColour& a, PackedColour b, std::uint8_t k, PackedColour& out) {
  return out = BlendByte(a, b, k);
}

PackedColour BlendColours(const PackedColour& a, PackedColour b, float w, PackedColour& out) {
  // The product is exact in double, so truncation sees no rounding: 0.5 gives 127.5, then 127.
  return out = BlendByte(a, b, LowByteOfTrunc(static_cast<double>(w) * 255.0));
}

PackedColour ColourScaleByAlpha(const PackedColour& a, float w, PackedColour& out) {
  return out = ScaleChannels(a, LowByteOfTrunc(static_cast<double>(w) * 255.0));
}

PackedColour ColourFromFloats(const FloatColour& record, PackedColour& out) {
  const float c[4] = {record.c0, record.c1, record.c2, record.c3};
  PackedColour r = 0;
  // Widened before the shift; a byte promoted to int could reach the sign bit when moved up by 24.
  for (int i = 0; i < 4; ++i) r |= static_cast<PackedColour>(LowByteOfTrunc(c[i])) << (8 * i);
  return out = r;
}
