/*
 * Checks the geometry, quantisation and colour helpers with GoogleTest, mostly through tables
 * whose rows pair inputs with worked results. The matrix tests share helpers that compare single
 * rows and check a whole basis for length, angle and handedness. Outputs often start from marker
 * values such as 42, 9, 77 or -1, so that a function that fails to write, or writes where it
 * should not, shows up. Two sweeps, over sampled ranges and a colour grid, test round trips
 * instead of fixed answers.
 */
#include "framework/math/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Rows 0-2 unit length, mutually perpendicular, X x Y = Z, w = 0.
void ExpectRightHandedBasis(const cMatrix& m) {
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(Dot3(m.m[r], m.m[r]), 1.0f, 1e-6f) << "row " << r;
    EXPECT_EQ(m.m[r][3], 0.0f);
    for (int s = r + 1; s < 3; ++s) EXPECT_NEAR(Dot3(m.m[r], m.m[s]), 0.0f, 1e-6f) << r << s;
  }
  const float* x = m.m[0];
  const float* y = m.m[1];
  // A mirrored basis passes the length and angle checks; the cross product of rows 0 and 1 tells
  // it apart, since it would come out as the negative of row 2.
  EXPECT_NEAR(x[1] * y[2] - x[2] * y[1], m.m[2][0], 1e-6f);
  EXPECT_NEAR(x[2] * y[0] - x[0] * y[2], m.m[2][1], 1e-6f);
  EXPECT_NEAR(x[0] * y[1] - x[1] * y[0], m.m[2][2], 1e-6f);
}

void ExpectRowNear(const cMatrix& m, int row, float x, float y, float z, float w, float tol) {
  EXPECT_NEAR(m.m[row][0], x, tol);
  EXPECT_NEAR(m.m[row][1], y, tol);
  EXPECT_NEAR(m.m[row][2], z, tol);
  EXPECT_NEAR(m.m[row][3], w, tol);
}

void ExpectVectorNear(const cVector& v, float x, float y, float z, float w, float tol) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
  EXPECT_NEAR(v.w, w, tol);
}

cMatrix Marked() {
  cMatrix m;
  for (auto& row : m.m) {
    for (float& v : row) v = 42.0f;
  }
  return m;
}

TEST(BasisTest, FromDirectionTakesItAsZIncludingNearVertical) {
  // (0, 1, 0), (0, -3, 0) and (0.1, 0.995, 0) normalise to |y| of 0.99 or more and so take the
  // tilted helper axis. The w of 5 in the last entry must have no effect.
  const cVector dirs[] = {
      {1, 0, 0, 0}, {0, 1, 0, 0}, {0, -3, 0, 0}, {0.1f, 0.995f, 0, 0}, {0.3f, -0.2f, 0.9f, 5}};
  for (const cVector& d : dirs) {
    cMatrix m = Marked();
    cMatrix::SetFromDirection(d, m);
    ExpectRightHandedBasis(m);
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    ExpectRowNear(m, 2, d.x / len, d.y / len, d.z / len, 0.0f, 1e-6f);
    ExpectRowNear(m, 3, 42, 42, 42, 42, 0.0f);
  }
  cMatrix m;
  cMatrix::SetFromDirection({1, 0, 0, 0}, m);
  ExpectRowNear(m, 0, 0, 0, -1, 0, 1e-6f);  // Y (0,1,0) x Z (1,0,0)
}

TEST(BasisTest, FromDirectionUpTakesItAsY) {
  const cVector dirs[] = {{0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0.05f, -1, 0}, {-0.4f, 0.8f, 0.1f, 0}};
  for (const cVector& d : dirs) {
    cMatrix m = Marked();
    cMatrix::SetFromDirectionUp(m, d);
    ExpectRightHandedBasis(m);
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    ExpectRowNear(m, 1, d.x / len, d.y / len, d.z / len, 0.0f, 1e-6f);
    ExpectRowNear(m, 3, 42, 42, 42, 42, 0.0f);
  }
}

TEST(BasisTest, ZeroDirectionGivesZeroAxesNotNaN) {
  cMatrix m = Marked();
  cMatrix::SetFromDirection({0, 0, 0, 0}, m);
  for (int r = 0; r < 3; ++r) ExpectRowNear(m, r, 0, 0, 0, 0, 0.0f);
  cMatrix::SetFromDirectionUp(m, {0, 0, 0, 0});
  for (int r = 0; r < 3; ++r) ExpectRowNear(m, r, 0, 0, 0, 0, 0.0f);
}

TEST(BasisTest, LookAtPointsZFromTargetToEye) {
  cMatrix m = Marked();
  cMatrix::SetLookAt({0, 0, 5, 0}, {0, 0, 0, 0}, m, {0, 1, 0, 0});
  ExpectRowNear(m, 0, 1, 0, 0, 0, 1e-6f);
  ExpectRowNear(m, 1, 0, 1, 0, 0, 1e-6f);
  ExpectRowNear(m, 2, 0, 0, 1, 0, 1e-6f);
  ExpectRowNear(m, 3, 0, 0, 0, 1, 0.0f);
  // a - b is (-3, 4, 0) with length 5, hence the expected Z row of (-0.6, 0.8, 0).
  cMatrix::SetLookAt({1, 2, 3, 0}, {4, -2, 3, 0}, m, {0, 0, 1, 0});
  ExpectRightHandedBasis(m);
  ExpectRowNear(m, 2, -0.6f, 0.8f, 0, 0, 1e-6f);
}

TEST(InterpolateTest, SlerpsRotationAndLerpsTranslation) {
  cMatrix a, b;
  cMatrix::SetRotationZ(a, 0.0f);
  cMatrix::SetRotationZ(b, 1.5707964f);
  b.m[3][0] = 10.0f;
  b.m[3][1] = 20.0f;
  b.m[3][2] = -30.0f;
  b.m[3][3] = 7.0f;  // not copied: the result is always affine
  cMatrix expected;
  cMatrix::SetRotationZ(expected, 0.78539819f);
  // out is both the first input and the destination, so its translation must be read before it is
  // overwritten. Halfway from 0 to b's 10, 20, -30 gives 5, 10, -15.
  cMatrix out = a;
  cMatrix::Interpolate(out, b, 0.5f, out);
  for (int r = 0; r < 3; ++r) {
    ExpectRowNear(out, r, expected.m[r][0], expected.m[r][1], expected.m[r][2], 0.0f, 3e-5f);
  }
  ExpectRowNear(out, 3, 5.0f, 10.0f, -15.0f, 1.0f, 1e-6f);
}

TEST(ScalarCurvesTest, ApproachValue) {
  struct Case {
    float f, current, target, expected;
  };
  // The 1e-8 case lies under the epsilon and snaps to the target. 7.00000005 rounds to 7 as a
  // float, so the last case has nothing left to approach.
  const Case cases[] = {
      {0.5f, 10.0f, 0.0f, 5.0f}, {0.25f, -4.0f, 4.0f, 2.0f},      {0.0f, 3.0f, 7.0f, 7.0f},
      {1e-8f, 3.0f, 7.0f, 7.0f}, {0.5f, 7.0f, 7.00000005f, 7.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ApproachValue(c.f, c.current, c.target), c.expected);
}

TEST(ScalarCurvesTest, ResponseCurveAndSignedPow) {
  EXPECT_FLOAT_EQ(ResponseCurve(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(ResponseCurve(-1.0f), -1.0f);
  EXPECT_NEAR(ResponseCurve(0.55f), 0.5f / 3.0f, 1e-6f);      // t = 0.5
  EXPECT_NEAR(ResponseCurve(-0.325f), -0.25f / 4.0f, 1e-6f);  // t = 0.25
  struct Case {
    float b, p, expected;
  };
  // (0, 0) expects 0 where std::pow alone would answer 1, and (-2, 2) expects -4 because the sign
  // of the base is kept.
  const Case cases[] = {{8, 1.0f / 3, 2}, {-8, 1.0f / 3, -2}, {0, 0, 0},
                        {2, -1, 0.5f},    {-2, 2, -4},        {-0.5f, 1.2f, -0.43527528f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(SignedPow(c.b, c.p), c.expected) << c.b << "^" << c.p;
}

TEST(VectorSafeTest, NormaliseSafe) {
  cVector out{9, 9, 9, 9};
  EXPECT_TRUE(cVector::NormaliseSafe({3, 4, 0, 7}, out));
  ExpectVectorNear(out, 0.6f, 0.8f, 0.0f, 7.0f, 1e-7f);
  out = {9, 9, 9, 9};
  EXPECT_FALSE(cVector::NormaliseSafe({1e-4f, 0, 0, 0}, out));  // squared length below epsilon
  EXPECT_FALSE(cVector::NormaliseSafe({kNaN, 0, 0, 0}, out));
  ExpectVectorNear(out, 9, 9, 9, 9, 0.0f);
}

TEST(SegmentIntersectTest, Codes) {
  // Segment 1 runs from p2 to p1 along z at x = 0; segment 2 from p4 to p3.
  const float slack = 1.0f / 131072.0f;
  struct Case {
    cVector p1, p2, p3, p4;
    int code;
    float x, z;
  };
  // In the third row the crossing lies one full length before p4 (ua = -1) and is rejected; in the
  // fifth it lies at ua = 2, past p3; in the last it lies at ub = -1, before p2.
  const Case cases[] = {
      {{0, 0, -1, 0}, {0, 0, 1, 0}, {1, 5, 0, 0}, {-1, 5, 0, 0}, 0, 0, 0},             // crossing
      {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, 1, 0, 0},               // parallel
      {{0, 0, -1, 0}, {0, 0, 1, 0}, {2, 0, 0, 0}, {1, 0, 0, 0}, 1, 0, 0},              // before p4
      {{0, 0, -1, 0}, {0, 0, 1, 0}, {1 + slack, 0, 0, 0}, {slack, 0, 0, 0}, 0, 0, 0},  // within slack
      {{0, 0, -1, 0}, {0, 0, 1, 0}, {-1, 0, 0, 0}, {-2, 0, 0, 0}, 2, 0, 0},            // beyond p3
      {{0, 0, 2, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {-1, 0, 0, 0}, 3, 0, 0},              // off segment 1
  };
  for (const Case& c : cases) {
    cVector out{9, 9, 9, 9};
    EXPECT_EQ(SegmentIntersectXZ(c.p1, c.p2, c.p3, c.p4, out), c.code);
    // Code 1 returns before out is written, so the point is compared only for the other codes. Its
    // y must be that of p4, 5 in the first row.
    if (c.code != 1) ExpectVectorNear(out, c.x, c.p4.y, c.z, 0.0f, 1e-6f);
  }
}

TEST(ClosestPointTest, EveryRegionOfATriangle) {
  const cVector a{0, 0, 0, 0}, b{4, 0, 0, 0}, c{0, 0, 4, 0};
  struct Case {
    cVector p;
    float x, y, z;
  };
  // For edge bc, p = (3, -1, 3) gives e1 = e2 = 16, so the answer is the midpoint (2, 0, 2). The
  // face case drops both the height of 5 and the w of 3.
  const Case cases[] = {
      {{1, 5, 1, 3}, 1, 0, 1},    // face
      {{-1, 2, -1, 0}, 0, 0, 0},  // vertex a
      {{6, 0, -1, 0}, 4, 0, 0},   // vertex b
      {{-1, 0, 6, 0}, 0, 0, 4},   // vertex c
      {{2, 1, -3, 0}, 2, 0, 0},   // edge ab
      {{-3, 0, 2, 0}, 0, 0, 2},   // edge ac
      {{3, -1, 3, 0}, 2, 0, 2},   // edge bc
  };
  for (const Case& k : cases) {
    cVector out;
    ExpectVectorNear(ClosestPointOnTriangle(out, a, b, c, k.p), k.x, k.y, k.z, 0.0f, 1e-6f);
  }
}

TEST(ClosestPointTest, DegenerateTriangleUsesItsEdges) {
  struct Case {
    cVector a, b, c, p;
    float x, y, z;
  };
  // In the collinear rows vc_w is 0 and edge ab claims the point: the second has d1 = 12 and d3 =
  // -4, and 12 / 16 of the way to x = 4 is 3. With three equal corners the vertex test for a
  // answers at once.
  const Case cases[] = {
      {{0, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}, {1, 0, 3, 0}, 1, 0, 0},  // collinear
      {{0, 0, 0, 0}, {4, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 0, 0}, 3, 0, 0},
      {{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {5, 5, 5, 0}, 1, 1, 1},  // a point
  };
  for (const Case& k : cases) {
    cVector out;
    ExpectVectorNear(ClosestPointOnTriangle(out, k.a, k.b, k.c, k.p), k.x, k.y, k.z, 0.0f, 1e-6f);
  }
}

TEST(QuantiseTest, LevelBitsAndRangeToLevels) {
  struct Case {
    float v, min, max, step;
    int bits;
    std::uint32_t index;
  };
  // The angle row works out as 6.2831854 / 0.0002 + 0.5, about 31416.4, so its top level is 31416
  // and needs 15 bits, 2^14 being only 16384.
  const Case cases[] = {
      {0.6f, 0, 1, 0.5f, 1, 1},
      {12, 0, 10, 0.5f, 4, 10},  // clamped to max
      {-1, 0, 10, 0.5f, 4, 0},   // clamped to min
      {3.3f, 0, 10, 0.5f, 4, 3},
      {3.5f, 0, 10, 0.5f, 4, 4},
      {5, 5, 5, 0.5f, 1, 0},                                      // empty range: one level
      {3.1415927f, -3.1415927f, 3.1415927f, 0.0001f, 15, 31416},  // stored angles
      {1e6f, 0, 1e6f, 1e-6f, 32, 0xFFFFFFFFu},                    // capped at 32 bits
      // Ranges that cannot be quantised store nothing.
      {1, 0, 10, 0.0f, 0, 0},
      {1, 0, 10, -0.5f, 0, 0},
      {1, 10, 0, 0.5f, 0, 0},
      {1, kNaN, 10, 0.5f, 0, 0},
      {1, 0, INFINITY, 0.5f, 0, 0},
      {kNaN, 0, 10, 0.5f, 4, 0},  // NaN value goes to min
  };
  for (const Case& c : cases) {
    // Even a range of 0 bits must overwrite these markers, with level 0 and a count of 0.
    std::uint32_t index = 77;
    int bits = -1;
    EXPECT_EQ(LevelBits(c.min, c.max, c.step), c.bits) << c.v << " in " << c.min << ".." << c.max;
    EXPECT_EQ(RangeToLevels(c.v, c.min, c.max, c.step, index, bits), c.bits);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(index, c.index) << c.v << " in " << c.min << ".." << c.max;
  }
  EXPECT_EQ(LevelBits(0, 10, 0.5f), 4);  // eleven levels
}

TEST(QuantiseTest, LevelsFitTheirBitsAndRestoreWithinAStep) {
  const float ranges[][3] = {
      {-3.1415927f, 3.1415927f, 0.0001f}, {0, 1, 0.5f}, {-2, 7, 0.3f}, {100, 100.5f, 0.01f}};
  for (const auto& r : ranges) {
    for (int i = 0; i <= 1000; ++i) {
      const float v = r[0] + (r[1] - r[0]) * static_cast<float>(i) / 1000.0f;
      std::uint32_t index;
      int bits;
      RangeToLevels(v, r[0], r[1], r[2], index, bits);
      ASSERT_LT(std::uint64_t{index}, std::uint64_t{1} << bits);
      const float restored = r[0] + static_cast<float>(index) * 2.0f * r[2];
      // Levels are two steps apart and v goes to the nearest, so the error is at most one step;
      // the small extra allows for float rounding.
      EXPECT_NEAR(restored, v, r[2] * 1.01f + 1e-5f);
    }
  }
}

TEST(ColourSpaceTest, RGBToHSVPrimariesAndGreys) {
  struct Case {
    PackedColour colour;
    float h, s, v;
  };
  // Ties matter here: 0x0000FFFF has c0 = c1 and goes to the c0 branch at 60 degrees, while
  // 0x00FF00FF has c0 = c2 and comes out at -60, wrapped to 300.
  const Case cases[] = {
      {0x000000FFu, 0, 1, 1},
      {0xFF0000FFu, 0, 1, 1},  // channel 3 ignored
      {0x0000FF00u, 1.0f / 3, 1, 1},
      {0x00FF0000u, 2.0f / 3, 1, 1},
      {0x0000FFFFu, 1.0f / 6, 1, 1},
      {0x00FF00FFu, 5.0f / 6, 1, 1},
      {0x00808080u, 0, 0, 128.0f / 255},
      {0x00000000u, 0, 0, 0},
      {0x00204080u, 1.0f / 18, 0.75f, 128.0f / 255},  // c0 128, c1 64, c2 32: 20 degrees
  };
  for (const Case& c : cases) {
    float h = -1, s = -1, v = -1;
    RGBToHSV(c.colour, h, s, v);
    EXPECT_NEAR(h, c.h, 1e-6f) << std::hex << c.colour;
    EXPECT_NEAR(s, c.s, 1e-6f) << std::hex << c.colour;
    EXPECT_NEAR(v, c.v, 1e-6f) << std::hex << c.colour;
  }
}

TEST(ColourSpaceTest, HSVToRGBKeepsChannelThree) {
  struct Case {
    float h, s, v;
    PackedColour expected;
  };
  // Value 0.5 times 255 is 127.5, truncated to 0x7F. NaN saturation and value are clamped to 0, so
  // the last row is black by way of the grey path.
  const Case cases[] = {
      {0, 1, 1, 0xAA0000FFu},           {1.0f / 3, 1, 1, 0xAA00FF00u},
      {2.0f / 3, 1, 1, 0xAAFF0000u},    {1.5f, 1, 1, 0xAAFFFF00u},  // hue wraps to its fraction: cyan
      {0.25f, 0, 0.5f, 0xAA7F7F7Fu},     // no saturation: grey of truncate(v x 255)
      {0.0f, 2.0f, -1.0f, 0xAA000000u},  // s and v clamped
      {-1e-9f, 1, 1, 0xAA0000FFu},       // a hair below 0 is still red, not black
      {kNaN, 1, 1, 0xAA000000u},         // no hue: black
      {0.5f, kNaN, kNaN, 0xAA000000u},
  };
  for (const Case& c : cases) {
    PackedColour colour = 0xAA123456u;
    // The new colour comes back both as the return value and through the argument, and the 0xAA in
    // channel 3 must survive.
    EXPECT_EQ(HSVToRGB(colour, c.h, c.s, c.v), c.expected) << c.h << " " << c.s << " " << c.v;
    EXPECT_EQ(colour, c.expected);
  }
}

TEST(ColourSpaceTest, RoundTripLosesAtMostTruncation) {
  // Steps of 15 hit both 0 and 255, giving 18 values per channel and 5832 colours.
  for (int c0 = 0; c0 < 256; c0 += 15) {
    for (int c1 = 0; c1 < 256; c1 += 15) {
      for (int c2 = 0; c2 < 256; c2 += 15) {
        const PackedColour in = 0x5A000000u | (c2 << 16) | (c1 << 8) | c0;
        float h, s, v;
        RGBToHSV(in, h, s, v);
        ASSERT_TRUE(h >= 0 && h < 1 && s >= 0 && s <= 1 && v >= 0 && v <= 1) << std::hex << in;
        PackedColour out = in;
        HSVToRGB(out, h, s, v);
        EXPECT_EQ(out >> 24, 0x5Au);
        for (int shift = 0; shift < 24; shift += 8) {
          const int a = (in >> shift) & 0xFF, b = (out >> shift) & 0xFF;
          // HSVToRGB truncates, so a product that lands just under a whole number loses one level;
          // a larger difference is an error.
          EXPECT_LE(std::abs(a - b), 1) << std::hex << in << " -> " << out;
        }
      }
    }
  }
}

}  // namespace
