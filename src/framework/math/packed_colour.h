// Packed colours: 32-bit words of four 8-bit channels, channel 0 in bits 0-7
// up to channel 3 in bits 24-31, combined channel by channel without going
// through floats. Every operation treats the four channels alike.
//
// Scaling divides by 256, not 255: a factor of 255 darkens every non-zero
// channel by one step, and a blend with weight 0 gives a x 255 / 256. Float
// weights and channels are truncated toward zero and wrap to their low 8 bits;
// a NaN or a value outside the 32-bit integer range counts as 0.
//
// Each operation writes its result through `out` and returns it; the in-place
// forms also store it into their first operand. Pure functions, any thread.
#ifndef ZANVIL_FRAMEWORK_MATH_PACKED_COLOUR_H_
#define ZANVIL_FRAMEWORK_MATH_PACKED_COLOUR_H_

#include <cstdint>

using PackedColour = std::uint32_t;

// Four channel values meant in 0-255, channels 0-3 in order.
struct FloatColour {
  float c0, c1, c2, c3;
};

// (a_i x b_i) >> 8
PackedColour ColourModulate(const PackedColour& a, PackedColour b, PackedColour& out);
PackedColour ColourModulateInPlace(PackedColour& a, PackedColour b, PackedColour& out);
// min(a_i + b_i, 255)
PackedColour ColourAddSaturate(const PackedColour& a, PackedColour b, PackedColour& out);
PackedColour ColourAddSaturateInPlace(PackedColour& a, PackedColour b, PackedColour& out);
// max(a_i - b_i, 0)
PackedColour ColourSubtractSaturate(const PackedColour& a, PackedColour b, PackedColour& out);
PackedColour ColourSubtractSaturateInPlace(PackedColour& a, PackedColour b, PackedColour& out);
// (a_i x f) >> 8 for an 8-bit factor f; ColourScale is the in-place form.
PackedColour ColourScaleByte(const PackedColour& a, std::uint8_t f, PackedColour& out);
PackedColour ColourScale(PackedColour& a, std::uint8_t f, PackedColour& out);
// a scaled by 255 - k plus b scaled by k, saturating.
PackedColour BlendColoursByte(const PackedColour& a, PackedColour b, std::uint8_t k, PackedColour& out);
// BlendColoursByte with k = low 8 bits of trunc(w x 255.0).
PackedColour BlendColours(const PackedColour& a, PackedColour b, float w, PackedColour& out);
// ColourScaleByte with the factor low 8 bits of trunc(w x 255.0).
PackedColour ColourScaleByAlpha(const PackedColour& a, float w, PackedColour& out);
// Channel i = low 8 bits of trunc(c_i).
PackedColour ColourFromFloats(const FloatColour& record, PackedColour& out);

#endif  // ZANVIL_FRAMEWORK_MATH_PACKED_COLOUR_H_
