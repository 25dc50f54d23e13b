#include "framework/math/vector_maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kPiD = 3.14159265358979323846;

cMatrix Rows(std::initializer_list<std::initializer_list<float>> rows) {
  cMatrix m{};
  int r = 0;
  for (const auto& row : rows) {
    int c = 0;
    for (float v : row) m.m[r][c++] = v;
    ++r;
  }
  return m;
}

// Reference product in double precision, p x M convention.
cMatrix RefMultiply(const cMatrix& a, const cMatrix& b) {
  cMatrix out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += static_cast<double>(a.m[r][k]) * b.m[k][c];
      out.m[r][c] = static_cast<float>(s);
    }
  }
  return out;
}

void ExpectMatrixNear(const cMatrix& expected, const cMatrix& actual, float tol) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tol) << "element " << r << c;
    }
  }
}

void ExpectQuatNear(const cQuat& e, const cQuat& a, float tol) {
  EXPECT_NEAR(e.x, a.x, tol);
  EXPECT_NEAR(e.y, a.y, tol);
  EXPECT_NEAR(e.z, a.z, tol);
  EXPECT_NEAR(e.w, a.w, tol);
}

// Three test matrices: an affine transform with scale, a general full-rank
// matrix, and a projection with a non-trivial last column.
const cMatrix kAffine = Rows({{0, 2, 0, 0}, {-3, 0, 0, 0}, {0, 0, 0.5f, 0}, {4, -5, 6, 1}});
const cMatrix kGeneral = Rows({{2, 1, 0, 3}, {1, 3, -1, 0}, {0, 2, 4, 1}, {1, 0, 1, 5}});
const cMatrix kProjection = Rows({{1.5f, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1.001f, 1}, {0, 0, -0.1f, 0}});

TEST(FastCosTest, ExactValuesAtQuarterTurns) {
  EXPECT_EQ(FastCos(0.0f), 1.0f);
  EXPECT_EQ(FastCos(3.1415927f), -1.0f);
  EXPECT_EQ(FastCos(6.2831855f), 1.0f);
  EXPECT_NEAR(FastCos(1.5707964f), 0.0f, 2e-7f);
  EXPECT_NEAR(FastCos(-1.5707964f), 0.0f, 2e-7f);
}

TEST(FastCosTest, ErrorBoundAgainstLibraryCosine) {
  // From -pi upwards the only errors are the single-precision range reduction
  // and rounding; they grow with the number of whole turns removed. (Below -pi
  // the series runs on an unfolded angle and is deliberately left less exact.)
  struct Range {
    float lo, hi, tol;
  };
  for (const Range& r : {Range{-3.1415927f, 6.2831855f, 6e-7f}, Range{6.2831855f, 31.415927f, 4e-6f}}) {
    double worst = 0.0;
    for (int i = 0; i <= 100000; ++i) {
      const float x = r.lo + (r.hi - r.lo) * static_cast<float>(i) / 100000.0f;
      worst = std::fmax(worst, std::fabs(FastCos(x) - std::cos(static_cast<double>(x))));
    }
    EXPECT_LT(worst, r.tol) << "range " << r.lo << ".." << r.hi;
  }
}

TEST(FastAcosTest, EndPointsAndErrorBound) {
  EXPECT_EQ(FastAcos(0.0f), 1.5707964f);
  EXPECT_EQ(FastAcos(1.0f), 0.0f);
  EXPECT_EQ(FastAcos(-1.0f), 3.1415927f);
  // Beyond the domain it saturates instead of producing NaN.
  EXPECT_EQ(FastAcos(1.5f), 0.0f);
  EXPECT_EQ(FastAcos(-1.5f), 3.1415927f);
  double worst = 0.0;
  for (int i = -1000; i <= 1000; ++i) {
    const float x = static_cast<float>(i) / 1000.0f;
    worst = std::fmax(worst, std::fabs(FastAcos(x) - std::acos(static_cast<double>(x))));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(FloorTest, RoundsTowardMinusInfinity) {
  EXPECT_EQ(Floor(-1.5f), -2.0);
  EXPECT_EQ(Floor(-0.0f), 0.0);
  EXPECT_EQ(Floor(2.0f), 2.0);
  EXPECT_EQ(Floor(8388607.5f), 8388607.0);
  EXPECT_EQ(Floor(-8388607.5f), -8388608.0);
}

TEST(MatrixTest, MultiplyMatchesReferenceAndAppliesLeftOperandFirst) {
  const cMatrix pairs[][2] = {{kAffine, kGeneral}, {kGeneral, kProjection}, {kProjection, kAffine}};
  for (const auto& p : pairs) {
    cMatrix out;
    cMatrix::Multiply(out, p[0], p[1]);
    ExpectMatrixNear(RefMultiply(p[0], p[1]), out, 1e-4f);
  }
  // A translation then a rotation about Z: the point moves first, then turns.
  cMatrix translate = cMatrix::kIdentity;
  translate.m[3][0] = 1.0f;
  cMatrix rotate;
  cMatrix::SetRotationZ(rotate, 1.5707964f);
  cMatrix both;
  cMatrix::Multiply(both, translate, rotate);
  // (0,0,0) -> (1,0,0) -> row 0 of the rotation (cos, -sin) = (0, -1).
  EXPECT_NEAR(both.m[3][0], 0.0f, 1e-6f);
  EXPECT_NEAR(both.m[3][1], -1.0f, 1e-6f);
}

TEST(MatrixTest, MultiplyAndMultiplyCopyToleratesAliasing) {
  const cMatrix expected = RefMultiply(kGeneral, kAffine);
  cMatrix a = kGeneral;
  cMatrix::Multiply(a, a, kAffine);
  ExpectMatrixNear(expected, a, 1e-4f);
  cMatrix b = kAffine;
  cMatrix::Multiply(b, kGeneral, b);
  ExpectMatrixNear(expected, b, 1e-4f);

  // The output being the right operand must not turn a x b into a x a.
  cMatrix c = kAffine;
  cMatrix::MultiplyCopy(kGeneral, c, c);
  ExpectMatrixNear(expected, c, 1e-4f);
  // b read from an address that is only 4-byte aligned, as inside a record.
  alignas(16) float buffer[17];
  std::memcpy(buffer + 1, &kAffine.m[0][0], 64);
  cMatrix d;
  cMatrix::MultiplyCopy(kGeneral, d, buffer + 1);
  ExpectMatrixNear(expected, d, 1e-4f);
}

TEST(MatrixTest, InverseTimesMatrixIsIdentity) {
  for (const cMatrix& m : {kAffine, kGeneral, kProjection}) {
    cMatrix inv;
    cMatrix::Inverse(m, inv);
    ExpectMatrixNear(cMatrix::kIdentity, RefMultiply(m, inv), 1e-5f);
    ExpectMatrixNear(cMatrix::kIdentity, RefMultiply(inv, m), 1e-5f);
  }
  // Closed form: a uniform scale by 2 with translation (2, 4, 6).
  const cMatrix st = Rows({{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {2, 4, 6, 1}});
  cMatrix inv = st;
  cMatrix::Inverse(inv, inv);
  ExpectMatrixNear(Rows({{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {-1, -2, -3, 1}}), inv, 1e-6f);
}

TEST(MatrixTest, InverseOfSingularMatrixIsAllZeros) {
  const cMatrix singular[] = {
      Rows({{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {1, 0, 0, 1}}),  // two proportional rows
      cMatrix::kZeroUnitW,
  };
  for (const cMatrix& m : singular) {
    cMatrix out = cMatrix::kIdentity;
    cMatrix::Inverse(m, out);
    ExpectMatrixNear(cMatrix{}, out, 0.0f);
  }
}

TEST(MatrixTest, InverseOrthogonalMatchesGeneralInverse) {
  // Orthogonal axes of lengths 2, 3 and 0.5 with a translation.
  cMatrix rs;
  cMatrix::SetRotationFromAngles(rs, {0.3f, -1.1f, 2.0f, 0.0f});
  const float scale[3] = {2.0f, 3.0f, 0.5f};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rs.m[r][c] *= scale[r];
  }
  rs.m[3][0] = 7.0f;
  rs.m[3][1] = -2.0f;
  rs.m[3][2] = 0.25f;
  cMatrix expected, actual;
  cMatrix::Inverse(rs, expected);
  cMatrix::InverseOrthogonal(actual, rs);
  ExpectMatrixNear(expected, actual, 1e-5f);
  cMatrix::InverseOrthogonal(rs, rs);
  ExpectMatrixNear(expected, rs, 1e-5f);
}

TEST(MatrixTest, InverseOrthogonalOfCollapsedAxisStaysFinite) {
  const cMatrix flat = Rows({{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 4, 0}, {1, 1, 1, 1}});
  cMatrix out;
  cMatrix::InverseOrthogonal(out, flat);
  ExpectMatrixNear(Rows({{0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0.25f, 0}, {-0.5f, 0, -0.25f, 1}}), out, 0.0f);
}

TEST(MatrixTest, Transpose3x3KeepsColumnThreeAndRowThree) {
  cMatrix out;
  cMatrix::Transpose3x3(out, kGeneral);
  ExpectMatrixNear(Rows({{2, 1, 0, 3}, {1, 3, 2, 0}, {0, -1, 4, 1}, {1, 0, 1, 5}}), out, 0.0f);
  cMatrix in_place = kGeneral;
  cMatrix::Transpose3x3(in_place, in_place);
  ExpectMatrixNear(out, in_place, 0.0f);
}

TEST(MatrixTest, TransformPerspectiveDividesByW) {
  cVector out;
  cMatrix::TransformPerspective(kProjection, {2.0f, -1.0f, 10.0f, 123.0f}, out);
  // w = z = 10; x = 1.5 * 2 / 10, y = 2 * -1 / 10, z = (1.001 * 10 - 0.1) / 10.
  EXPECT_FLOAT_EQ(out.x, 0.3f);
  EXPECT_FLOAT_EQ(out.y, -0.2f);
  EXPECT_FLOAT_EQ(out.z, 0.991f);
  EXPECT_FLOAT_EQ(out.w, 10.0f);
  cMatrix::TransformPerspective(kAffine, {1.0f, 1.0f, 2.0f, 0.0f}, out);
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  EXPECT_FLOAT_EQ(out.y, -3.0f);
  EXPECT_FLOAT_EQ(out.z, 7.0f);
  EXPECT_FLOAT_EQ(out.w, 1.0f);
}

TEST(MatrixTest, RotationBuildersAgreeWithClosedForms) {
  // Sines are FastCos(angle - pi/2), exact to single precision from -pi/2 up.
  for (float a : {0.0f, 0.7f, -1.5f, 3.0f, 5.5f, 14.0f}) {
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    cMatrix m;
    cMatrix::SetRotationY(m, a);
    ExpectMatrixNear(Rows({{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}, {0, 0, 0, 1}}), m, 3e-6f);
    cMatrix::SetRotationZ(m, a);
    ExpectMatrixNear(Rows({{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), m, 3e-6f);
  }
}

TEST(MatrixTest, RotationFromAnglesIsXThenYThenZ) {
  const float angles[][3] = {
      {0.4f, 0.0f, 0.0f}, {0.3f, -1.2f, 2.2f}, {2.9f, 0.5f, -0.1f}, {-1.4f, 4.0f, 6.0f}};
  for (const auto& a : angles) {
    const float cx = static_cast<float>(std::cos(a[0])), sx = static_cast<float>(std::sin(a[0]));
    const cMatrix rx = Rows({{1, 0, 0, 0}, {0, cx, -sx, 0}, {0, sx, cx, 0}, {0, 0, 0, 1}});
    cMatrix ry, rz;
    cMatrix::SetRotationY(ry, a[1]);
    cMatrix::SetRotationZ(rz, a[2]);
    cMatrix m;
    cMatrix::SetRotationFromAngles(m, {a[0], a[1], a[2], 0.0f});
    ExpectMatrixNear(RefMultiply(rx, RefMultiply(ry, rz)), m, 3e-6f);
  }
}

TEST(MatrixTest, OrthonormalBasisFromVectors) {
  cMatrix m = Rows({{5, 5, 5, 9}, {1, 2, 0.5f, 9}, {0, 0, 3, 9}, {7, 8, 9, 1}});
  OrthonormalBasisFromVectors(m);
  // Z keeps its direction, Y loses its Z part, X = Y x Z; translation kept.
  ExpectMatrixNear(
      Rows({{0.894427f, -0.447214f, 0, 0}, {0.447214f, 0.894427f, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1}}), m,
      1e-6f);

  // A zero Z row leaves Z and X zero instead of dividing by zero.
  cMatrix flat = Rows({{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}});
  OrthonormalBasisFromVectors(flat);
  ExpectMatrixNear(Rows({{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}), flat, 0.0f);
}

TEST(QuatTest, AxisAngleGivesTheSameMatricesAsTheRotationBuilders) {
  for (float a : {0.0f, 0.9f, -2.0f, 3.1f}) {
    cQuat q;
    cMatrix from_quat, expected;
    cQuat::FromAxisAngle(q, {0.0f, 0.0f, 5.0f, 0.0f}, a);  // axis length does not matter
    cQuat::ToMatrix(from_quat, q);
    cMatrix::SetRotationZ(expected, a);
    ExpectMatrixNear(expected, from_quat, 2e-6f);
    cQuat::FromAxisAngle(q, {0.0f, -0.5f, 0.0f, 0.0f}, -a);
    cQuat::ToMatrix(from_quat, q);
    cMatrix::SetRotationY(expected, a);
    ExpectMatrixNear(expected, from_quat, 2e-6f);
  }
  cQuat q;
  cQuat::FromAxisAngle(q, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f);
  ExpectQuatNear({0, 0, 0, 1}, q, 0.0f);
}

TEST(QuatTest, FromMatrixInvertsToMatrixOnEveryBranch) {
  cQuat id;
  cQuat::FromMatrix(cMatrix::kIdentity, id);
  ExpectQuatNear({0, 0, 0, 1}, id, 0.0f);

  // Unit quaternions whose largest component is w, x, y and z in turn, and
  // the ties: w beats x at 180-degree-free rotations, x beats y when equal.
  const cQuat cases[] = {
      {0.1f, -0.2f, 0.3f, 0.927362f},  {0.8f, 0.36f, -0.48f, 0.0f}, {-0.3f, 0.9f, 0.1f, 0.3f},
      {0.2f, 0.1f, -0.9f, -0.374166f}, {0.5f, 0.5f, 0.5f, 0.5f},    {0.707107f, 0.707107f, 0.0f, 0.0f},
  };
  for (const cQuat& q : cases) {
    cMatrix m;
    cQuat::ToMatrix(m, q);
    cQuat back;
    cQuat::FromMatrix(m, back);
    // q and -q are the same rotation; the chosen branch makes its component positive.
    const float dot = q.x * back.x + q.y * back.y + q.z * back.z + q.w * back.w;
    const float sign = dot < 0.0f ? -1.0f : 1.0f;
    ExpectQuatNear({q.x * sign, q.y * sign, q.z * sign, q.w * sign}, back, 2e-6f);
  }
}

TEST(QuatTest, FromAnglesComposesXWithAZRotation) {
  // x alone is a rotation about X; y and z alone add up to a rotation about Z.
  cQuat q;
  cQuat::FromAngles({0.6f, 0.0f, 0.0f, 0.0f}, q);
  ExpectQuatNear({static_cast<float>(std::sin(0.3)), 0, 0, static_cast<float>(std::cos(0.3))}, q, 1e-6f);
  cQuat::FromAngles({0.0f, 0.5f, 0.7f, 0.0f}, q);
  ExpectQuatNear({0, 0, static_cast<float>(std::sin(0.6)), static_cast<float>(std::cos(0.6))}, q, 1e-6f);
  cQuat::FromAngles({1.0f, -0.4f, 2.0f, 0.0f}, q);
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 2e-6f);
}

TEST(QuatTest, SlerpEndsMidpointAndShortestArc) {
  const cQuat q0 = {0, 0, 0, 1};
  cQuat q1;
  cQuat::FromAxisAngle(q1, {0, 0, 1, 0}, static_cast<float>(kPiD / 2));
  cQuat out;
  cQuat::Slerp(q1, q0, out, 0.0f);
  ExpectQuatNear(q0, out, 1e-6f);
  cQuat::Slerp(q1, q0, out, 1.0f);
  ExpectQuatNear(q1, out, 1e-6f);
  cQuat::Slerp(q1, q0, out, 0.5f);
  ExpectQuatNear({0, 0, static_cast<float>(std::sin(kPiD / 8)), static_cast<float>(std::cos(kPiD / 8))}, out,
                 2e-5f);

  // The same rotation written as -q1 is reached without going the long way.
  const cQuat neg = {-q1.x, -q1.y, -q1.z, -q1.w};
  cQuat::Slerp(neg, q0, out, 1.0f);
  ExpectQuatNear(q1, out, 1e-6f);
  cQuat::Slerp(neg, q0, out, 0.5f);
  ExpectQuatNear({0, 0, static_cast<float>(std::sin(kPiD / 8)), static_cast<float>(std::cos(kPiD / 8))}, out,
                 2e-5f);

  // Nearly equal quaternions use linear weights; out may alias an input.
  cQuat a = {0, 0, 0.0001f, 1.0f};
  cQuat::Slerp(q0, a, a, 0.25f);
  ExpectQuatNear({0, 0, 0.000075f, 1.0f}, a, 1e-9f);
}

TEST(VectorTest, LengthPredicates) {
  struct Case {
    cVector v;
    float limit;
    bool longer, non_zero;
  };
  const Case cases[] = {
      {{3, 4, 0, 99}, 4.99f, true, true},
      {{3, 4, 0, 0}, 5.0f, false, true},
      {{0, 0, 0, 7}, 0.0f, false, false},
      {{0, 0, -0.001f, 0}, 0.0f, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cVector::IsLongerThan(c.v, c.limit), c.longer);
    EXPECT_EQ(cVector::IsNonZero(c.v), c.non_zero);
  }
}

TEST(MathsConstantsTest, StaticState) {
  EXPECT_EQ(kMathsStartupSeed, 0xB05ADCA9u);  // one step of state x 17405 + 17 from 0x12345678
  EXPECT_EQ(WorldBounds.minX, -150.0f);
  EXPECT_EQ(WorldBounds.maxY, 100.0f);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&cMatrix::kIdentity) % 16, 0u);
}

}  // namespace
