// Geometry, quantisation and colour-space helpers used by cameras, level
// storage, physics glue and the paint tools. The matrix builders among them
// (cMatrix::SetFromDirection, SetFromDirectionUp, SetLookAt, Interpolate) and
// cVector::NormaliseSafe are declared with their types in vector_maths.h.
//
// Quantisation maps a float range onto 2 x step wide levels stored in a bit
// field: level i restores to min + i x 2 x step. Empty, inverted or unbounded
// ranges (step <= 0, NaN, infinities) quantise to 0 bits and level 0, and the
// level is always representable in the reported number of bits.
//
// Colour conversions read channels 0, 1, 2 of a packed colour (packed_colour.h)
// and keep channel 3; hue, saturation and value all lie in 0-1, and a NaN or
// out-of-range component never produces undefined conversions.
//
// Pure functions over plain records, safe from any thread.
#ifndef ZANVIL_FRAMEWORK_MATH_GEOMETRY_H_
#define ZANVIL_FRAMEWORK_MATH_GEOMETRY_H_

#include <cstdint>

#include "framework/math/packed_colour.h"
#include "framework/math/vector_maths.h"

// The single-precision machine epsilon (0x34000000).
inline constexpr float kMathsEpsilon = 1.1920929e-7f;

// target + (current - target) x f: f is the share of the remaining distance
// kept. Snaps to target when f is about 0, stays when already there.
float ApproachValue(float f, float current, float target);
// Analog stick response outside the 0.1 dead zone (callers test the dead zone
// first): rescales |x| to 0-1 and bends it as t / (5 - 4t), keeping the sign.
float ResponseCurve(float x);
// |b|^p with the sign of b (0 for b = 0), computed in double precision.
float SignedPow(float b, float p);

// Crossing of segment p1-p2 with segment p3-p4 in the x-z plane. Answers 1
// when parallel or when the crossing lies before p4 on p4->p3; otherwise the
// crossing goes to out (y from p4, w 0) and the answer is 0 when it lies on
// both segments, 2 beyond p3, 3 off segment p1-p2.
int SegmentIntersectXZ(const cVector& p1, const cVector& p2, const cVector& p3, const cVector& p4,
                       cVector& out);
// The point of triangle a, b, c nearest to p (w 0). A degenerate triangle is
// treated as its edges.
cVector& ClosestPointOnTriangle(cVector& out, const cVector& a, const cVector& b, const cVector& c,
                                const cVector& p);

// Bits needed for the levels of [min, max] at 2 x step per level.
int LevelBits(float min, float max, float step);
// Clamps v to [min, max], stores its level in index and the bit count in
// bits, and answers the bit count.
int RangeToLevels(float v, float min, float max, float step, std::uint32_t& index, int& bits);

void RGBToHSV(PackedColour colour, float& hue, float& saturation, float& value);
// Writes channels 0-2 from h, s, v (s and v clamped to 0-1, h wrapped to its
// fraction); channel 3 is kept. Answers the new colour.
PackedColour HSVToRGB(PackedColour& colour, float h, float s, float v);

#endif  // ZANVIL_FRAMEWORK_MATH_GEOMETRY_H_
