// The geometry of putting a prop on the scenery: which surface points a
// prop may stand on, the matrix it stands with, and reading a placed prop's
// turn and scale back from its matrix.
//
// A prop stands on a surface whose normal is within about 30.7 degrees of
// straight up (normal . up above 0.86), and never within the band of the
// building plane (|z| <= 3), where the players' own objects live. Angles are
// radians in [0, 2 pi), scales 0.5 to 2.0 of the object's own scale factor.
// Pure functions, any thread. Degenerate input (a zero-area triangle, a
// zero axis, NaN) gives a refused snap or the identity turn, never NaN.
#ifndef ZANVIL_GAMEPLAY_MAGNET_MAGNET_SNAP_H_
#define ZANVIL_GAMEPLAY_MAGNET_MAGNET_SNAP_H_

#include "framework/math/vector_maths.h"

namespace magnet {

constexpr float kMinSurfaceUp = 0.86f;
constexpr float kPlaneBand = 3.0f;
constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 2.0f;

// The unit normal of the triangle (b - a) x (c - a); zero for a degenerate one.
cVector TriangleNormal(const cVector& a, const cVector& b, const cVector& c);

// True when a prop may stand at a point with that surface normal.
bool SurfaceAccepts(const cVector& normal, float z);

// The prop's matrix: `up` as its up axis (straight up when `upright` or
// when the surface is refused), turned by `angle` about that axis, scaled
// uniformly by `scale`, standing at `at`.
cMatrix SurfaceMatrix(const cVector& up, float angle, float scale, const cVector& at);

// One snap onto a surface hit: the world triangle hit and the hit point.
struct Snap {
  cMatrix matrix;
  bool fits = false;
};
Snap SnapOnTriangle(const cVector& a, const cVector& b, const cVector& c, const cVector& hit, bool placeVertical,
                    float angle, float scale);

// Angle wrapped into [0, 2 pi).
float WrapAngle(float angle);
float ClampScale(float scale);

// A placed prop's turn about its own up axis and its scale relative to
// `scaleFactor` (clamped), from its matrix.
void ReadAngleAndScale(const cMatrix& m, float scaleFactor, float* angle, float* scale);

}  // namespace magnet

#endif  // ZANVIL_GAMEPLAY_MAGNET_MAGNET_SNAP_H_
