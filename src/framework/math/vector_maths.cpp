/*
 * Implements the cosine and arc cosine approximations, matrix products and inverses, rotation
 * builders and quaternion conversions. FastCos is the base: FastSin shifts its argument, and the
 * rotation builders, axis-angle and angle conversions and Slerp take their sines and cosines from
 * the pair, with FastAcos giving Slerp its angle. Both matrix products end in MultiplyRows, and
 * the general inverse is assembled from Minor3. Matrix functions that turn one matrix into another
 * finish reading their input, or copy it, before the first store, so the output may be the input;
 * keep that order when editing.
 */
#include "framework/math/vector_maths.h"

#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Taylor coefficients (-1)^k / (2k)! as the stored single-precision values.
constexpr float kCosCoeff[9] = {1.0f,           -0.5f,           0.041666668f,
                                -0.0013888889f, 2.4801588e-05f,  -2.755732e-07f,
                                2.0876756e-09f, -1.1470746e-11f, 4.7794773e-14f};

// Above this |q1 . q0| the quaternions are so close that sin(omega) loses
// all precision, so slerp falls back to linear weights.
constexpr float kSlerpLinearLimit = 0.99999899f;  // 0x3F7FFFEF

// The shift by pi/2 means angles below -pi/2 reach FastCos below -pi, where it is less accurate.
float FastSin(float x) { return FastCos(x - kHalfPi); }

// Divides x, y, z by the length; a zero vector stays zero.
void Normalise3(float v[3]) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Only an exact 0 skips the division, which includes vectors so short that their squares
  // underflow to 0; those keep their components unscaled.
  if (len != 0.0f) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  }
}

void SetRow(cMatrix& m, int r, float a, float b, float c, float d) {
  m.m[r][0] = a;
  m.m[r][1] = b;
  m.m[r][2] = c;
  m.m[r][3] = d;
}

// out = a x b, reading b from any 4-byte-aligned address. Each result row is
// the rows of b scaled by the elements of a's row and summed left to right;
// the scalar and the SSE forms round identically (no fused multiply-add).
void MultiplyRows(float out[16], const float a[16], const float b[16]) {
#if defined(__SSE__)
  // Unaligned loads are needed because b may come from the middle of a record; _mm_load_ps would
  // require 16-byte alignment.
  const __m128 b0 = _mm_loadu_ps(b + 0);
  const __m128 b1 = _mm_loadu_ps(b + 4);
  const __m128 b2 = _mm_loadu_ps(b + 8);
  const __m128 b3 = _mm_loadu_ps(b + 12);
  __m128 rows[4];
  for (int r = 0; r < 4; ++r) {
    __m128 acc = _mm_mul_ps(_mm_set1_ps(a[r * 4 + 0]), b0);
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(a[r * 4 + 1]), b1));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(a[r * 4 + 2]), b2));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(a[r * 4 + 3]), b3));
    rows[r] = acc;
  }
  // Stored only after every row is formed so that out may alias a or b.
  for (int r = 0; r < 4; ++r) _mm_storeu_ps(out + r * 4, rows[r]);
#else
  // Collects the whole product first, as out may be a or b and later rows still read them.
  float tmp[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float acc = a[r * 4 + 0] * b[c];
      acc = acc + a[r * 4 + 1] * b[4 + c];
      acc = acc + a[r * 4 + 2] * b[8 + c];
      acc = acc + a[r * 4 + 3] * b[12 + c];
      tmp[r * 4 + c] = acc;
    }
  }
  std::memcpy(out, tmp, sizeof(tmp));
#endif
}

}  // namespace

float FastCos(float x) {
  // Removes whole turns toward zero, so x keeps its sign and ends between -2pi and 2pi.
  x = x - std::trunc(x * kInvTwoPi) * kTwoPi;
  const float folded = kTwoPi - x;
  // Uses cos(2pi - x) = cos(x) to bring angles above pi into 0 to pi; a negative x is already the
  // smaller and stays.
  if (folded < x) x = folded;
  const float reflected = kPi - x;
  // For x in 0 to pi this leaves at most pi/2, where the series converges quickly. x = 2 becomes
  // 1.1416, whose cosine 0.4161 is negated on return because cos(pi - x) = -cos(x).
  const float m = reflected < x ? reflected : x;
  const float t = m * m;
  float p = kCosCoeff[8];
  // Horner's scheme in m squared, so the sign of m does not matter.
  for (int k = 7; k >= 0; --k) p = p * t + kCosCoeff[k];
  return (reflected - m) == 0.0f ? -p : p;
}

// Computes acos|x| as the arc tangent of sqrt(1 - x^2) / |x|, then mirrors it for negative x. For
// x = 0.5 the ratio is 1.732, so h = 0.5774, its arc tangent is 0.5236, and pi/2 minus that gives
// 1.0472.
float FastAcos(float x) {
  const float a = std::fabs(x);
  // Must come before the division by a below.
  if (a == 0.0f) return kHalfPi;
  // Forcing s to 0 from 1 upwards keeps the square root away from negative arguments and makes the
  // angle exactly 0.
  const float s = a >= 1.0f ? 0.0f : std::sqrt(1.0f - x * x);
  const float f = s / a;
  float h, g, k;
  // Ratios above 1 use atan(f) = pi/2 - atan(1/f), so the rational approximation below only sees
  // arguments up to 1. At h = 1 it gives about 0.7854, which is pi/4.
  if (f > 1.0f || f < -1.0f) {
    h = 1.0f / f;
    g = h < 0.0f ? -kHalfPi : kHalfPi;
    k = -1.0f;
  } else {
    h = f;
    g = 0.0f;
    k = 1.0f;
  }
  const float h2 = h * h;
  const float angle = g + k * (h + 0.43157974f * h2 * h) / (1.0f + 0.76443946f * h2 + 0.05831938f * h2 * h2);
  return x < 0.0f ? kPi - angle : angle;
}

double Floor(float x) { return std::floor(static_cast<double>(x)); }

// Comparing squares avoids a square root but drops the limit's sign, so -5 acts like 5. The w
// component is ignored.
bool cVector::IsLongerThan(const cVector& v, float limit) {
  return v.x * v.x + v.y * v.y + v.z * v.z > limit * limit;
}

bool cVector::IsNonZero(const cVector& v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }

const cMatrix cMatrix::kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
const cMatrix cMatrix::kZeroUnitW = {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}};

// memmove keeps the copy defined even when dst and src overlap.
void cMatrix::Copy(cMatrix& dst, const cMatrix& src) { std::memmove(&dst, &src, sizeof(cMatrix)); }

void cMatrix::SetIdentity(cMatrix& m) { m = kIdentity; }

void cMatrix::Multiply(cMatrix& out, const cMatrix& a, const cMatrix& b) {
  MultiplyRows(&out.m[0][0], &a.m[0][0], &b.m[0][0]);
}

void cMatrix::MultiplyCopy(const cMatrix& a, cMatrix& out, const float* b) {
  // b is taken first: when it lies inside out, copying a would overwrite it.
  float b_copy[16];
  std::memcpy(b_copy, b, sizeof(b_copy));
  float a_copy[16];
  std::memcpy(a_copy, &a.m[0][0], sizeof(a_copy));
  MultiplyRows(&out.m[0][0], a_copy, b_copy);
}

// Relies on perpendicular axes without checking: the inverse is then the transpose with each axis
// divided by its squared length. An axis (2, 0, 0) becomes 2 / 4 = 0.5. Column 3 of the input is
// not read and is taken as 0, 0, 0, 1.
void cMatrix::InverseOrthogonal(cMatrix& out, const cMatrix& m) {
  const cMatrix src = m;
  float len2[3];
  for (int c = 0; c < 3; ++c) {
    len2[c] = src.m[c][0] * src.m[c][0] + src.m[c][1] * src.m[c][1] + src.m[c][2] * src.m[c][2];
  }
  // A collapsed axis has no inverse; mapping it to zero keeps NaNs and
  // infinities out of everything the matrix later touches.
  auto scaled = [&](float v, int c) { return len2[c] != 0.0f ? v / len2[c] : 0.0f; };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r][c] = scaled(src.m[c][r], c);
    out.m[r][3] = 0.0f;
  }
  const float* t = src.m[3];
  for (int c = 0; c < 3; ++c) {
    // Undoes the translation in the inverted axes: a translation of 1 along an axis of length 2
    // gives -(1 x 2) / 4 = -0.5.
    out.m[3][c] = scaled(-(t[0] * src.m[c][0] + t[1] * src.m[c][1] + t[2] * src.m[c][2]), c);
  }
  out.m[3][3] = 1.0f;
}

namespace {

// Determinant of the 3x3 minor of m without row skip_r and column skip_c.
float Minor3(const cMatrix& m, int skip_r, int skip_c) {
  float s[3][3];
  // i and j index the compacted 3x3 block; i advances only after a kept row, and j restarts with
  // each row.
  for (int r = 0, i = 0; r < 4; ++r) {
    if (r == skip_r) continue;
    for (int c = 0, j = 0; c < 4; ++c) {
      if (c == skip_c) continue;
      s[i][j++] = m.m[r][c];
    }
    ++i;
  }
  return s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
         s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
         s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
}

}  // namespace

void cMatrix::Inverse(const cMatrix& m, cMatrix& out) {
  float cof[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const float minor = Minor3(m, r, c);
      // Cofactor signs alternate like a chessboard, negative where r + c is odd.
      cof[r][c] = ((r + c) & 1) ? -minor : minor;
    }
  }
  const float det =
      m.m[0][0] * cof[0][0] + m.m[0][1] * cof[0][1] + m.m[0][2] * cof[0][2] + m.m[0][3] * cof[0][3];
  // Only a determinant of exactly 0 takes this exit; a nearly singular matrix is still divided and
  // can give very large elements.
  if (det == 0.0f) {
    out = cMatrix{};
    return;
  }
  // The adjugate is the transposed cofactor matrix; cof is complete before
  // out is written, so out may be m.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out.m[r][c] = cof[c][r] / det;
  }
}

void cMatrix::TransformPerspective(const cMatrix& m, const cVector& p, cVector& out) {
  // Copied first so that out may be p. The input's w is ignored and taken as 1.
  const float x = p.x, y = p.y, z = p.z;
  const float w = m.m[0][3] * x + m.m[1][3] * y + m.m[2][3] * z + m.m[3][3];
  const float ox = (m.m[0][0] * x + m.m[1][0] * y + m.m[2][0] * z + m.m[3][0]) / w;
  const float oy = (m.m[0][1] * x + m.m[1][1] * y + m.m[2][1] * z + m.m[3][1]) / w;
  const float oz = (m.m[0][2] * x + m.m[1][2] * y + m.m[2][2] * z + m.m[3][2]) / w;
  out = {ox, oy, oz, w};
}

void cMatrix::SetRotationY(cMatrix& m, float angle) {
  const float c = FastCos(angle), s = FastSin(angle);
  SetRow(m, 0, c, 0.0f, s, 0.0f);
  SetRow(m, 1, 0.0f, 1.0f, 0.0f, 0.0f);
  SetRow(m, 2, -s, 0.0f, c, 0.0f);
  SetRow(m, 3, 0.0f, 0.0f, 0.0f, 1.0f);
}

// As points are row vectors, a positive angle turns X toward -Y: a quarter turn sends (1, 0, 0) to
// (0, -1, 0).
void cMatrix::SetRotationZ(cMatrix& m, float angle) {
  const float c = FastCos(angle), s = FastSin(angle);
  SetRow(m, 0, c, -s, 0.0f, 0.0f);
  SetRow(m, 1, s, c, 0.0f, 0.0f);
  SetRow(m, 2, 0.0f, 0.0f, 1.0f, 0.0f);
  SetRow(m, 3, 0.0f, 0.0f, 0.0f, 1.0f);
}

// Writes out the product of the three rotations element by element instead of multiplying
// matrices. With x and y at 0 it reduces to the rows of SetRotationZ, a quick check after changing
// a sign.
void cMatrix::SetRotationFromAngles(cMatrix& m, const cVector& angles) {
  const float cx = FastCos(angles.x), sx = FastSin(angles.x);
  const float cy = FastCos(angles.y), sy = FastSin(angles.y);
  const float cz = FastCos(angles.z), sz = FastSin(angles.z);
  SetRow(m, 0, cz * cy, -sz * cy, sy, 0.0f);
  SetRow(m, 1, sy * cz * sx + sz * cx, cz * cx - sz * sy * sx, -sx * cy, 0.0f);
  SetRow(m, 2, sz * sx - sy * cz * cx, cz * sx + sz * sy * cx, cy * cx, 0.0f);
  SetRow(m, 3, 0.0f, 0.0f, 0.0f, 1.0f);
}

void cMatrix::Transpose3x3(cMatrix& out, const cMatrix& m) {
  const cMatrix src = m;
  // Carries over column 3 and row 3, which the loop does not touch.
  out = src;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r][c] = src.m[c][r];
  }
}

void OrthonormalBasisFromVectors(cMatrix& m) {
  float z[3] = {m.m[2][0], m.m[2][1], m.m[2][2]};
  Normalise3(z);
  const float* row1 = m.m[1];
  // Z must already have unit length here, or subtracting z x d would not remove all of Y's part
  // along it. With Z = (0, 0, 1), a row (1, 2, 0.5) has d = 0.5 and leaves (1, 2, 0).
  const float d = row1[0] * z[0] + row1[1] * z[1] + row1[2] * z[2];
  float y[3] = {row1[0] - z[0] * d, row1[1] - z[1] * d, row1[2] - z[2] * d};
  Normalise3(y);
  // Needs no normalising, being the product of two perpendicular unit vectors. The old row 0 plays
  // no part.
  const float x[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]};
  SetRow(m, 0, x[0], x[1], x[2], 0.0f);
  SetRow(m, 1, y[0], y[1], y[2], 0.0f);
  SetRow(m, 2, z[0], z[1], z[2], 0.0f);
}

void cQuat::FromAxisAngle(cQuat& out, const cVector& axis, float angle) {
  // A quaternion holds half the rotation angle, since it acts twice when applied.
  const float h = angle * 0.5f;
  const float w = FastCos(h);
  const float s = FastSin(h);
  float a[3] = {axis.x, axis.y, axis.z};
  Normalise3(a);
  float q[4] = {a[0] * s, a[1] * s, a[2] * s, w};
  // Takes out the small length error of the approximated sine and cosine. With a zero axis only w
  // is left, and this scales it to 1 or -1.
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (len != 0.0f) {
    for (float& v : q) v /= len;
  }
  out = {q[0], q[1], q[2], q[3]};
}

void cQuat::FromMatrix(const cMatrix& mat, cQuat& out) {
  const auto& m = mat.m;
  // For a rotation matrix each of these four terms is 4 times the square of one quaternion
  // component.
  const float qx = 1.0f + m[0][0] - m[1][1] - m[2][2];
  const float qy = 1.0f - m[0][0] + m[1][1] - m[2][2];
  const float qz = 1.0f - m[0][0] - m[1][1] + m[2][2];
  const float qw = 1.0f + m[0][0] + m[1][1] + m[2][2];
  // Ties go to w, then x, then y, then z. The four terms sum to 4, so the
  // largest is at least 1 and t never vanishes.
  int pick = 3;
  float largest = qw;
  const float candidates[3] = {qx, qy, qz};
  for (int i = 0; i < 3; ++i) {
    if (candidates[i] > largest) {
      pick = i;
      largest = candidates[i];
    }
  }
  // t is 4 times the chosen component, so t / 4 recovers it, and the others come from sums or
  // differences such as m21 - m12 = 4wx. Dividing by the largest keeps rounding errors small. The
  // identity gives qw = 4, t = 4 and w = 1.
  const float t = std::sqrt(4.0f * largest);
  cQuat q;
  switch (pick) {
    case 3:
      q = {(m[2][1] - m[1][2]) / t, (m[0][2] - m[2][0]) / t, (m[1][0] - m[0][1]) / t, t / 4.0f};
      break;
    case 0:
      q = {t / 4.0f, (m[1][0] + m[0][1]) / t, (m[2][0] + m[0][2]) / t, (m[2][1] - m[1][2]) / t};
      break;
    case 1:
      q = {(m[1][0] + m[0][1]) / t, t / 4.0f, (m[2][1] + m[1][2]) / t, (m[0][2] - m[2][0]) / t};
      break;
    default:
      q = {(m[2][0] + m[0][2]) / t, (m[2][1] + m[1][2]) / t, t / 4.0f, (m[1][0] - m[0][1]) / t};
      break;
  }
  out = q;
}

// Expects a unit quaternion; any other length gives a matrix that is not a pure rotation, as
// nothing is normalised here.
void cQuat::ToMatrix(cMatrix& out, const cQuat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  SetRow(out, 0, 1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y - 2.0f * w * z, 2.0f * x * z + 2.0f * w * y,
         0.0f);
  SetRow(out, 1, 2.0f * x * y + 2.0f * w * z, 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z - 2.0f * w * x,
         0.0f);
  SetRow(out, 2, 2.0f * x * z - 2.0f * w * y, 2.0f * y * z + 2.0f * w * x, 1.0f - 2.0f * x * x - 2.0f * y * y,
         0.0f);
  SetRow(out, 3, 0.0f, 0.0f, 0.0f, 1.0f);
}

// The result has unit length up to rounding, since the squares pair up as sin^2 + cos^2. With x =
// 0, angles y = 0.5 and z = 0.7 give b = 0.6, a turn of 1.2 about Z.
void cQuat::FromAngles(const cVector& angles, cQuat& out) {
  const float a = angles.x / 2.0f;
  const float b = (angles.y + angles.z) / 2.0f;
  const float c = (angles.y - angles.z) / 2.0f;
  const float sa = FastSin(a), ca = FastCos(a);
  out = {sa * FastCos(c), sa * FastSin(c), ca * FastSin(b), ca * FastCos(b)};
}

void cQuat::Slerp(const cQuat& q1, const cQuat& q0, cQuat& out, float t) {
  const cQuat a = q0, b = q1;
  const float d = b.x * a.x + b.y * a.y + b.z * a.z + b.w * a.w;
  // q and -q are the same rotation, so the angle is measured to the nearer of the two and stays
  // within pi/2.
  const float m = std::fabs(d);
  float w0, w1;
  if (m > kSlerpLinearLimit) {
    w0 = 1.0f - t;
    w1 = t;
  } else {
    // The limit above keeps omega away from 0, so the divisions by sin_omega are well defined. For
    // quaternions a quarter turn apart, d is 0.7071 and omega 0.7854, and t = 0.5 gives both
    // weights 0.5412.
    const float omega = FastAcos(m);
    const float sin_omega = FastSin(omega);
    w0 = FastSin((1.0f - t) * omega) / sin_omega;
    w1 = FastSin(t * omega) / sin_omega;
  }
  // Completes the choice made by fabs on either branch: a negative dot product means blending
  // toward -q1.
  if (d < 0.0f) w1 = -w1;
  out = {a.x * w0 + b.x * w1, a.y * w0 + b.y * w1, a.z * w0 + b.z * w1, a.w * w0 + b.w * w1};
}
