// Single-precision vector, matrix and quaternion maths shared by every
// subsystem: the 4x4 matrix cMatrix, the vectors cVector and cQuat, a fast
// polynomial cosine and arc cosine, products, inverses, rotations and
// spherical interpolation.
//
// Conventions: cMatrix is row-major; rows 0-2 are the X, Y and Z axes and row 3
// the translation. Points are row vectors transformed as p x M, so A x B applies
// A first. Angles are radians; sines are FastCos(angle - pi/2) throughout so
// that every rotation builder agrees with every other to the last bit.
//
// Everything is a plain function over plain records: no allocation, no shared
// mutable state, safe from any thread. Degenerate input never divides by zero:
// zero-length vectors stay zero, a singular matrix inverts to all zeros.
#ifndef ZANVIL_FRAMEWORK_MATH_VECTOR_MATHS_H_
#define ZANVIL_FRAMEWORK_MATH_VECTOR_MATHS_H_

#include <cstdint>

// Constants with the exact single-precision bit patterns the results depend on.
inline constexpr float kInvTwoPi = 0.15915494f;  // 0x3E22F983
inline constexpr float kTwoPi = 6.2831855f;      // 0x40C90FDB
inline constexpr float kPi = 3.1415927f;         // 0x40490FDB
inline constexpr float kHalfPi = 1.5707964f;     // 0x3FC90FDB

// Cosine from range reduction and the even Taylor series up to x^16. Accurate
// to single precision for angles from -pi upwards; below -pi the reduction
// leaves the angle negative and accuracy falls off towards -2pi.
float FastCos(float x);
// Arc cosine in [0, pi]; inputs beyond [-1, 1] answer 0 or pi.
float FastAcos(float x);
double Floor(float x);

struct cVector {
  float x, y, z, w;

  // x^2 + y^2 + z^2 > limit^2.
  static bool IsLongerThan(const cVector& v, float limit);
  static bool IsNonZero(const cVector& v);
  // False, and out untouched, when the squared length is not above the
  // single-precision epsilon; otherwise out's x, y, z become v's direction.
  static bool NormaliseSafe(const cVector& v, cVector& out);
};
static_assert(sizeof(cVector) == 16, "cVector is four floats");

struct cMatrix;

struct cQuat {
  float x, y, z, w;  // w is the scalar part

  // The axis need not be normalised; a zero axis gives the pure-w quaternion.
  static void FromAxisAngle(cQuat& out, const cVector& axis, float angle);
  static void FromMatrix(const cMatrix& m, cQuat& out);
  static void ToMatrix(cMatrix& out, const cQuat& q);
  static void FromAngles(const cVector& angles, cQuat& out);
  // From q0 (t = 0) to q1 (t = 1) along the shorter arc; not renormalised.
  // out may be q0 or q1.
  static void Slerp(const cQuat& q1, const cQuat& q0, cQuat& out, float t);
};
static_assert(sizeof(cQuat) == 16, "cQuat is four floats");

struct alignas(16) cMatrix {
  float m[4][4];

  static const cMatrix kIdentity;
  // All zero except m33 = 1.
  static const cMatrix kZeroUnitW;

  static void Copy(cMatrix& dst, const cMatrix& src);
  static void SetIdentity(cMatrix& m);
  // out = a x b; out may be a or b.
  static void Multiply(cMatrix& out, const cMatrix& a, const cMatrix& b);
  // out = a x b with b read as 16 floats from any 4-byte-aligned address
  // (matrices embedded in loaded records). Any operands may alias.
  static void MultiplyCopy(const cMatrix& a, cMatrix& out, const float* b);
  static void MultiplyCopy(const cMatrix& a, cMatrix& out, const cMatrix& b) {
    MultiplyCopy(a, out, &b.m[0][0]);
  }
  // Inverse of an affine matrix whose three axes are orthogonal, of any
  // length; a zero-length axis maps to zero instead of dividing by zero.
  static void InverseOrthogonal(cMatrix& out, const cMatrix& m);
  // General inverse by cofactors; all zeros when the determinant is 0.
  static void Inverse(const cMatrix& m, cMatrix& out);
  // (x, y, z, 1) x m, with x, y, z divided by the resulting w and w kept in
  // out.w (a point on the w = 0 plane projects to infinity).
  static void TransformPerspective(const cMatrix& m, const cVector& p, cVector& out);
  static void SetRotationY(cMatrix& m, float angle);
  static void SetRotationZ(cMatrix& m, float angle);
  // Rx x Ry x Rz of the three angles (x rotation applied first).
  static void SetRotationFromAngles(cMatrix& m, const cVector& angles);
  // Transposes the upper-left 3x3 block; column 3 and row 3 are kept.
  static void Transpose3x3(cMatrix& out, const cMatrix& m);

  // Geometry helpers; see geometry.h for their free-function companions.
  // Rows 0-2 from a direction taken as Z; row 3 untouched.
  static void SetFromDirection(const cVector& direction, cMatrix& m);
  // Rows 0-2 from a direction taken as Y; row 3 untouched.
  static void SetFromDirectionUp(cMatrix& m, const cVector& direction);
  // Z points from b to a, X is up x Z; translation is zero.
  static void SetLookAt(const cVector& a, const cVector& b, cMatrix& m, const cVector& up);
  // Rotation by slerp and translation by lerp from a (t = 0) to b (t = 1).
  static void Interpolate(const cMatrix& a, const cMatrix& b, float t, cMatrix& out);
};
static_assert(sizeof(cMatrix) == 64 && alignof(cMatrix) == 16, "cMatrix is 16 aligned floats");

// Rebuilds the axes in place as an orthonormal basis: Z keeps its direction,
// Y is made perpendicular to it, X = Y x Z; the translation is kept.
void OrthonormalBasisFromVectors(cMatrix& m);

// The play field of the 2D physics, in physics units.
struct WorldRect {
  float minX, minY, maxX, maxY;
};
inline constexpr WorldRect WorldBounds{-150.0f, -100.0f, 150.0f, 100.0f};

// The common library's random state starts at 0x12345678 and is stepped once
// (state x 17405 + 17) before anything runs; that value is the start-up seed.
inline constexpr std::uint32_t kMathsStartupSeed = 0x12345678u * 17405u + 17u;

#endif  // ZANVIL_FRAMEWORK_MATH_VECTOR_MATHS_H_
