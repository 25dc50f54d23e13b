/*
 * Does the camera maths behind a view: it turns a position, a direction and an up vector into a
 * left-handed basis, inward-facing clip planes and a view matrix, and answers culling,
 * detail-level and corner-ray questions from them. A caller fills in a ViewCamera and runs
 * SetupCamera; the planes then hold until the position, basis, half angles or near value change.
 * The matrix, colour and box helpers further down keep no state and need no set-up.
 */
#include "render/framework/views.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RFW {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The order of the factors matters: up x direction gives right and direction x right gives up,
// while swapping them flips the sign.
cVector Cross(const cVector& a, const cVector& b) {
  return cVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

cVector Scale(const cVector& v, float s) { return cVector{v.x * s, v.y * s, v.z * s, 0.0f}; }
cVector Add(const cVector& a, const cVector& b) { return cVector{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
cVector Sub(const cVector& a, const cVector& b) { return cVector{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

// A zero vector stays as it is rather than turning into NaNs.
cVector Normalise(const cVector& v) {
  const float length = std::sqrt(Dot(v, v));
  if (length <= 0.0f) return v;
  return cVector{v.x / length, v.y / length, v.z / length, v.w};
}

// Setting d to minus the dot product puts the point exactly on the plane. The normal has to face
// the inside, and its w is cleared because Normalise carries it over.
ClipPlane PlaneThrough(const cVector& normal, const cVector& point) {
  ClipPlane plane;
  plane.normal = Normalise(normal);
  plane.normal.w = 0.0f;
  plane.d = -Dot(plane.normal, point);
  return plane;
}

cVector RotateAbout(const cVector& v, const cVector& axis, float angle) {
  cQuat q;
  cQuat::FromAxisAngle(q, axis, angle);
  return RotateByQuat(v, q);
}

// A wider field raises tanSquaredV and lowers the factor, so coarser levels start nearer. The
// default camera gives 1 / 0.5625, about 1.78; a tangent of 0 gives 0 rather than a division by
// zero.
float LodFactorOf(const ViewCamera& camera) {
  return camera.tanSquaredV == 0.0f ? 0.0f : camera.lodScale * camera.lodScale / camera.tanSquaredV;
}

}  // namespace

// The planes start as zeros, so until SetupCamera runs no point counts as outside.
ViewCamera::ViewCamera()
    : lodScale(1.0f),
      viewMatrix(cMatrix::kIdentity),
      orientation(cMatrix::kIdentity),
      planes{},
      position{},
      right{1.0f, 0.0f, 0.0f, 0.0f},
      up{0.0f, 1.0f, 0.0f, 0.0f},
      direction{0.0f, 0.0f, 1.0f, 0.0f},
      halfAngleH(kPi / 4.0f),
      halfAngleV(std::atan(std::tan(kPi / 4.0f) * 0.75f)),
      aspect(4.0f / 3.0f),
      tanSquaredV(0.0f),
      near(0.25f),
      far(16383.0f),
      lodFactor(0.0f),
      lodBias(0.0f),
      minLodLevel(0),
      extraByte(0),
      focusDistance(0.0f),
      focusRange(0.0f),
      focusEnabled(0.0f),
      stateBits(0) {
  const float t = std::tan(halfAngleV);
  tanSquaredV = t * t;
  lodFactor = LodFactorOf(*this);
}

View::View()
    : projection(cMatrix::kIdentity),
      viewMatrix(cMatrix::kIdentity),
      cullViewProjection(cMatrix::kIdentity),
      pixelViewProjection(cMatrix::kIdentity),
      spare(cMatrix::kIdentity),
      viewProjection(cMatrix::kIdentity),
      frameViewMatrix(nullptr),
      userValue(0),
      cameraIndex(0),
      target(-1),
      viewFlags(0),
      time(0) {}

// The copy is member by member, so both views end up with the same frameViewMatrix pointer.
void View::Assign(View& to, const View& from) { to = from; }

// halfAngleH and tanSquaredV are read as they stand and not derived from halfAngleV or aspect, so
// a caller that changes the field of view sets them too. An up vector parallel to direction leaves
// no usable right or up.
void View::SetupCamera(ViewCamera& c) {
  c.direction = Normalise(c.direction);
  c.right = Normalise(Cross(c.up, c.direction));
  // Rebuilt from the other two axes, so the caller's up only has to lean the right way, not be
  // perpendicular.
  c.up = Normalise(Cross(c.direction, c.right));

  c.planes[4].normal = c.direction;
  // direction may still hold the caller's w, which Normalise keeps.
  c.planes[4].normal.w = 0.0f;
  c.planes[4].d = -Dot(c.direction, Add(c.position, Scale(c.direction, c.near)));

  const cVector minusRight = Scale(c.right, -1.0f);
  const cVector minusUp = Scale(c.up, -1.0f);
  // Each side normal starts as an inward axis and is turned towards the view direction by the half
  // angle. At 45 degrees right (1, 0, 0) becomes about (0.707, 0, 0.707), which keeps points with
  // x >= -z as seen from the eye.
  c.planes[0] = PlaneThrough(RotateAbout(c.right, c.up, -c.halfAngleH), c.position);
  c.planes[1] = PlaneThrough(RotateAbout(minusRight, c.up, c.halfAngleH), c.position);
  c.planes[2] = PlaneThrough(RotateAbout(minusUp, c.right, -c.halfAngleV), c.position);
  c.planes[3] = PlaneThrough(RotateAbout(c.up, c.right, c.halfAngleV), c.position);

  c.viewMatrix = LookAt(c.position, Add(c.position, c.direction), c.up);
  cMatrix::Transpose3x3(c.orientation, c.viewMatrix);
  c.lodFactor = LodFactorOf(c);
}

// There is no far plane among the five, so a point beyond far is not outside.
bool View::IsPointOutside(const ViewCamera& camera, const cVector& point) {
  for (const ClipPlane& plane : camera.planes) {
    if (Dot(plane.normal, point) + plane.d < 0.0f) return true;
  }
  return false;
}

// True also for a sphere that only touches the frustum, and for some just outside near an edge, as
// each plane is tested alone.
bool View::IsSphereInside(const ViewCamera& camera, const cVector& centre, float radius) {
  for (const ClipPlane& plane : camera.planes) {
    if (Dot(plane.normal, centre) + plane.d < -radius) return false;
  }
  return true;
}

// The level grows with the squared distance. With lodFactor 1.78, both factors 1 and 4 levels,
// distance 2 gives (1 - 1.78 / 4) x 4 = 2.2, so level 2; up to a distance of about 1.33 it stays
// 0.
std::int32_t View::SelectLod(const ViewCamera& camera, const cVector& position, std::uint32_t levelCount,
                             float sizeFactor, float distanceScale) {
  // Without levels there is only the one model to draw.
  if (levelCount == 0) return 0;
  const cVector offset = Sub(position, camera.position);
  const float d2 = Dot(offset, offset);
  float t = (1.0f - camera.lodFactor * sizeFactor / (d2 * distanceScale)) * static_cast<float>(levelCount);
  // At the camera the quotient is infinite (or undefined): the finest level.
  if (!(t > 0.0f)) t = 0.0f;
  const float levels = camera.lodBias + std::min(t, static_cast<float>(levelCount));
  std::int32_t level = levels > 0.0f ? static_cast<std::int32_t>(levels) : 0;
  level = std::max(level, camera.minLodLevel);
  // The upper limit comes last, so a minLodLevel past the end still gives an existing level.
  // levelCount is at least 1 here, so the subtraction cannot wrap.
  return std::min(level, static_cast<std::int32_t>(levelCount - 1));
}

// Neighbouring side planes meet in an edge that runs along the cross product of their normals. The
// order of the factors makes the rays run forward; swapped, they would point behind the eye.
void View::GetCornerRays(const ViewCamera& camera, cVector* outPosition, cVector* outRay0, cVector* outRay1,
                         cVector* outRay2, cVector* outRay3) {
  const cVector& n0 = camera.planes[0].normal;
  const cVector& n1 = camera.planes[1].normal;
  const cVector& n2 = camera.planes[2].normal;
  const cVector& n3 = camera.planes[3].normal;
  *outPosition = camera.position;
  *outRay0 = Normalise(Cross(n2, n0));
  *outRay1 = Normalise(Cross(n1, n2));
  *outRay2 = Normalise(Cross(n3, n1));
  *outRay3 = Normalise(Cross(n0, n3));
}

void View::ComputeClipPlanes(const View& view, cVector* eye, cVector edges[4]) {
  // The camera keeps its side planes left, right, top, bottom, so the
  // corner rays come out top left, top right, bottom right, bottom left.
  cVector topLeft, topRight, bottomRight, bottomLeft;
  GetCornerRays(view.camera, eye, &topLeft, &topRight, &bottomRight, &bottomLeft);
  eye->w = 1.0f;
  edges[0] = topRight;
  edges[1] = topLeft;
  edges[2] = bottomLeft;
  edges[3] = bottomRight;
}

// The axes fill the columns and the translation the bottom row, so p x M takes the eye to the
// origin and the target onto +z.
cMatrix LookAt(const cVector& eye, const cVector& target, const cVector& up) {
  const cVector f = Normalise(Sub(target, eye));
  const cVector s = Normalise(Cross(up, f));
  const cVector u = Normalise(Cross(f, s));
  cMatrix m{};
  m.m[0][0] = s.x, m.m[0][1] = u.x, m.m[0][2] = f.x;
  m.m[1][0] = s.y, m.m[1][1] = u.y, m.m[1][2] = f.y;
  m.m[2][0] = s.z, m.m[2][1] = u.z, m.m[2][2] = f.z;
  m.m[3][0] = -Dot(s, eye);
  m.m[3][1] = -Dot(u, eye);
  m.m[3][2] = -Dot(f, eye);
  m.m[3][3] = 1.0f;
  return m;
}

cVector RotateByQuat(const cVector& v, const cQuat& q) {
  // v + 2w (q x v) + 2 q x (q x v), the expanded q v q^-1.
  const cVector axis{q.x, q.y, q.z, 0.0f};
  const cVector t = Scale(Cross(axis, v), 2.0f);
  const cVector r = Add(Add(v, Scale(t, q.w)), Cross(axis, t));
  return cVector{r.x, r.y, r.z, v.w};
}

// w becomes the view-space z. At z = near the depth is -near / near = -1, at z = far it is 1; near
// and far must differ.
cMatrix DepthRangePerspective(const ViewCamera& camera, float sx, float sy) {
  const float c = 1.0f / std::tan(camera.halfAngleV);
  const float k = camera.far / (camera.far - camera.near);
  cMatrix m{};
  m.m[0][0] = sx * c / camera.aspect;
  m.m[1][1] = sy * c;
  m.m[2][2] = 2.0f * k - 1.0f;
  m.m[2][3] = 1.0f;
  m.m[3][2] = -2.0f * camera.near * k;
  return m;
}

// Only the differences right - left and top - bottom count, so uneven bounds do not shift the
// picture. With near 1 and far 5, z = 1 gives depth 0 and z = 5 gives 1.
cMatrix OrthographicMatrix(float left, float right, float bottom, float top, float nearClip, float farClip) {
  cMatrix m{};
  m.m[0][0] = 2.0f / (right - left);
  m.m[1][1] = 2.0f / (top - bottom);
  m.m[2][2] = 1.0f / (farClip - nearClip);
  m.m[3][2] = -nearClip / (farClip - nearClip);
  m.m[3][3] = 1.0f;
  return m;
}

std::uint32_t PackColour128(const float colour[4]) {
  std::uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) {
    const float scaled = colour[i] * 128.0f;
    std::uint32_t channel = 0;
    // NaN and anything below one step give 0.
    if (scaled >= 255.0f) {
      channel = 255;
    } else if (scaled >= 1.0f) {
      channel = static_cast<std::uint32_t>(scaled);
    }
    packed |= channel << (8 * i);
  }
  return packed;
}

// The results come from local copies, so out may be the input box itself.
void ExtrudeBox(ShaderCore::Box* out, const cVector& direction, const ShaderCore::Box& box,
                const cMatrix& matrix) {
  ShaderCore::Box moved;
  ShaderCore::TransformBox(&moved, box, matrix);
  const cVector shift = Scale(direction, -1.0f);
  const cVector lo = Add(moved.min, shift);
  const cVector hi = Add(moved.max, shift);
  out->min = cVector{std::min(moved.min.x, lo.x), std::min(moved.min.y, lo.y), std::min(moved.min.z, lo.z),
                     moved.min.w};
  out->max = cVector{std::max(moved.max.x, hi.x), std::max(moved.max.y, hi.y), std::max(moved.max.z, hi.z),
                     moved.max.w};
}

}  // namespace RFW
