/*
 * Turns a surface hit into the matrix a prop stands with, and turns such a matrix back into an
 * angle and a scale. SnapOnTriangle takes the triangle's normal, lets SurfaceAccepts judge it
 * together with the hit's depth, and has SurfaceMatrix build the result. ReadAngleAndScale undoes
 * SurfaceMatrix, so the two must keep the same alignment call and the same multiplication order.
 */
#include "gameplay/magnet/magnet_snap.h"

#include <algorithm>
#include <cmath>

namespace magnet {
namespace {

constexpr float kTwoPi = 6.28318530718f;

cVector Sub(const cVector& a, const cVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0}; }

cVector Cross(const cVector& a, const cVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}

float Length(const cVector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

cVector TriangleNormal(const cVector& a, const cVector& b, const cVector& c) {
  const cVector n = Cross(Sub(b, a), Sub(c, a));
  const float length = Length(n);
  // The negated comparison refuses a NaN length too. The zero normal then fails SurfaceAccepts, as
  // 0 is not above 0.86.
  if (!(length > 1e-12f) || !std::isfinite(length)) return {0, 0, 0, 0};
  return {n.x / length, n.y / length, n.z / length, 0};
}

bool SurfaceAccepts(const cVector& normal, float z) {
  return normal.y > kMinSurfaceUp && !(z >= -kPlaneBand && z <= kPlaneBand);
}

cMatrix SurfaceMatrix(const cVector& up, float angle, float scale, const cVector& at) {
  cMatrix align = cMatrix::kIdentity;
  cMatrix::SetFromDirectionUp(align, up);
  // The turn about the up axis comes first, in the prop's own frame.
  cMatrix turn = cMatrix::kIdentity;
  cMatrix::SetRotationY(turn, angle);
  cMatrix m;
  cMatrix::Multiply(m, turn, align);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[r][c] *= scale;
    m.m[r][3] = 0;
  }
  m.m[3][0] = at.x;
  m.m[3][1] = at.y;
  m.m[3][2] = at.z;
  m.m[3][3] = 1;
  return m;
}

Snap SnapOnTriangle(const cVector& a, const cVector& b, const cVector& c, const cVector& hit, bool placeVertical,
                    float angle, float scale) {
  Snap snap;
  cVector n = TriangleNormal(a, b, c);
  snap.fits = SurfaceAccepts(n, hit.z);
  if (placeVertical || !snap.fits) n = {0, 1, 0, 0};
  snap.matrix = SurfaceMatrix(n, angle, scale, hit);
  return snap;
}

float WrapAngle(float angle) {
  if (!std::isfinite(angle)) return 0;
  angle = std::fmod(angle, kTwoPi);
  if (angle < 0) angle += kTwoPi;
  // A tiny negative angle plus 2 pi can round to 2 pi itself, which is outside the range.
  return angle >= kTwoPi ? 0 : angle;
}

float ClampScale(float scale) {
  if (!std::isfinite(scale)) return 1.0f;
  return std::clamp(scale, kMinScale, kMaxScale);
}

void ReadAngleAndScale(const cMatrix& m, float scaleFactor, float* angle, float* scale) {
  const cVector up{m.m[1][0], m.m[1][1], m.m[1][2], 0};
  // The scale is uniform, so one row's length gives it: length 3 with a scaleFactor of 2 reads
  // back as 1.5.
  const float upLength = Length(up);
  *scale = ClampScale(scaleFactor > 0 && upLength > 0 ? upLength / scaleFactor : 1.0f);
  if (!(upLength > 1e-12f)) {
    *angle = 0;
    return;
  }
  // Remove the alignment to the up axis; what is left is the turn about it.
  cMatrix align = cMatrix::kIdentity;
  cMatrix::SetFromDirectionUp(align, {up.x / upLength, up.y / upLength, up.z / upLength, 0});
  cMatrix inverse;
  cMatrix::InverseOrthogonal(inverse, align);
  cMatrix turn;
  cMatrix::Multiply(turn, m, inverse);
  const float cosine = std::clamp(turn.m[0][0] / upLength, -1.0f, 1.0f);
  float a = std::acos(cosine);
  // acos covers just half a turn; the sign of this term tells the other half apart.
  if (turn.m[0][2] < 0) a = -a;
  *angle = WrapAngle(a);
}

}  // namespace magnet
