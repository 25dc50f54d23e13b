#include "gameplay/magnet/magnet_snap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegrees = 3.14159265f / 180.0f;

// A triangle around `hit` on a surface tilted `degrees` from level about
// the z axis, wound so that its normal points up.
struct Tilted {
  cVector a, b, c;
};
Tilted TiltedAt(float degrees, const cVector& hit) {
  const float t = degrees * kDegrees;
  return {hit, {hit.x, hit.y, hit.z + 1, 0}, {hit.x + std::cos(t), hit.y - std::sin(t), hit.z, 0}};
}

TEST(MagnetSnap, SlopeAndPlaneBandDecideWhereAPropMayStand) {
  struct Case {
    float degrees;
    float z;
    bool fits;
  } cases[] = {
      {0, -6, true},   {30, -6, true},    {31, -6, false},  {30, 6, true},    {31, 6, false},
      {0, 3.0f, false}, {0, 3.01f, true}, {0, -3.0f, false}, {0, -3.01f, true}, {0, 0, false},
  };
  for (const Case& c : cases) {
    const cVector hit{1, 2, c.z, 0};
    const Tilted t = TiltedAt(c.degrees, hit);
    const magnet::Snap snap = magnet::SnapOnTriangle(t.a, t.b, t.c, hit, false, 0, 1);
    EXPECT_EQ(snap.fits, c.fits) << c.degrees << " degrees at z " << c.z;
    EXPECT_FLOAT_EQ(snap.matrix.m[3][2], c.z);
    // A refused prop stands upright; an accepted one along the surface.
    const float upY = c.fits ? std::cos(c.degrees * kDegrees) : 1.0f;
    EXPECT_NEAR(snap.matrix.m[1][1], upY, 1e-4f) << c.degrees << " degrees at z " << c.z;
  }
}

TEST(MagnetSnap, PlaceVerticalStandsUprightOnASlope) {
  const cVector hit{0, 1, -8, 0};
  const Tilted t = TiltedAt(25, hit);
  const magnet::Snap leaning = magnet::SnapOnTriangle(t.a, t.b, t.c, hit, false, 0, 2);
  const magnet::Snap upright = magnet::SnapOnTriangle(t.a, t.b, t.c, hit, true, 0, 2);
  EXPECT_TRUE(leaning.fits);
  EXPECT_TRUE(upright.fits);
  EXPECT_NEAR(leaning.matrix.m[1][0], 2 * std::sin(25 * kDegrees), 1e-4f);
  EXPECT_NEAR(upright.matrix.m[1][0], 0, 1e-6f);
  EXPECT_NEAR(upright.matrix.m[1][1], 2, 1e-6f);
}

TEST(MagnetSnap, DegenerateTrianglesAreRefusedWithAFiniteMatrix) {
  const cVector p{1, 1, -5, 0};
  const magnet::Snap snap = magnet::SnapOnTriangle(p, p, p, p, false, 1, 1);
  EXPECT_FALSE(snap.fits);
  for (const auto& row : snap.matrix.m) {
    for (float v : row) EXPECT_TRUE(std::isfinite(v));
  }
}

// The turn and scale of a prop come back from the matrix it was given, on
// level and tilted surfaces, past half a turn too.
TEST(MagnetSnap, AngleAndScaleReadBackFromThePropsMatrix) {
  for (float degrees : {0.0f, 20.0f}) {
    for (float angle : {0.0f, 1.0f, 2.5f, 4.0f, 6.0f}) {
      const Tilted t = TiltedAt(degrees, {0, 0, 0, 0});
      const cVector up = magnet::TriangleNormal(t.a, t.b, t.c);
      const cMatrix m = magnet::SurfaceMatrix(up, angle, 1.5f * 2.0f, {3, 4, -7, 0});
      float readAngle = -1, readScale = -1;
      magnet::ReadAngleAndScale(m, 2.0f, &readAngle, &readScale);
      // Angles just below a whole turn are the same turn as 0.
      const float apart = std::fabs(readAngle - angle);
      EXPECT_LT(std::min(apart, 6.28318530718f - apart), 2e-3f) << degrees << " " << angle << " " << readAngle;
      EXPECT_NEAR(readScale, 1.5f, 1e-4f);
    }
  }
  float angle = 0, scale = 0;
  magnet::ReadAngleAndScale(magnet::SurfaceMatrix({0, 1, 0, 0}, 0, 9, {}), 1, &angle, &scale);
  EXPECT_EQ(scale, magnet::kMaxScale);
  EXPECT_NEAR(magnet::WrapAngle(-0.1f), 6.28318530718f - 0.1f, 1e-5f);
  EXPECT_EQ(magnet::WrapAngle(NAN), 0.0f);
  EXPECT_EQ(magnet::ClampScale(0.1f), magnet::kMinScale);
}

}  // namespace
