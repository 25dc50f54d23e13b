/*
 * Turns shape definitions into circles and convex polygons and answers the geometric questions
 * asked about them. Create checks the type, runs the definition's Validate and only then
 * constructs the shape in block memory; the constructors and queries rely on what Validate
 * established, such as counter-clockwise order and edges of usable length. The polygon constructor
 * derives everything the queries later read: normals, centroid, oriented box and a slightly
 * shrunken core. Geometry stays in the body frame, so queries either bring the world input into
 * that frame or carry the result out through the transform. A shape is known to the broad phase
 * only while mProxyId is not kP2NullProxy, and the proxy methods keep that id in step.
 */
#include "physics/engine/p2_shape.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "physics/engine/p2_broad_phase.h"
#include "physics/engine/p2_memory.h"

namespace {

// Squared so that it compares directly with LengthSquared, without a square root.
constexpr float kEdgeLengthSquaredMin = kP2Epsilon * kP2Epsilon;
const char* const kNonFinite = "Shape definition has a non-finite value";
const char* const kTooLarge = "Shape definition is too large";
// Far beyond any world box; larger shapes lose all float precision in the
// narrow phase and solver.
constexpr float kMaxCoordinate = 1.0e6f;
constexpr float kMaxSurfaceValue = 1.0e6f;

// A NaN compares false and would pass, so callers test for finite values first. Exactly 1e6 is
// still accepted.
bool TooLarge(const p2Vec2& v) { return std::fabs(v.x) > kMaxCoordinate || std::fabs(v.y) > kMaxCoordinate; }

}  // namespace

// Writes *message only on failure, as the Validate overrides do; Create relies on it being set
// whenever the answer is false.
bool p2ShapeDef::ValidateCommon(const char** message) const {
  if (!p2IsValid(friction) || !p2IsValid(restitution) || !p2IsValid(density)) {
    *message = kNonFinite;
    return false;
  }
  // Beyond this, impulses overflow to infinity within a step.
  if (std::fabs(friction) > kMaxSurfaceValue || std::fabs(restitution) > kMaxSurfaceValue ||
      std::fabs(density) > kMaxSurfaceValue) {
    *message = "Shape definition has a value out of range";
    return false;
  }
  return true;
}

bool p2CircleDef::Validate(const char** message) const {
  if (!ValidateCommon(message)) return false;
  if (!localPosition.IsValid() || !p2IsValid(radius)) {
    *message = kNonFinite;
    return false;
  }
  if (TooLarge(localPosition) || radius > kMaxCoordinate) {
    *message = kTooLarge;
    return false;
  }
  // Zero and negative radii end here; the size test above looks only at the upper side.
  if (!(radius > kP2Epsilon)) {
    *message = "Circle radius is too small";
    return false;
  }
  return true;
}

// The order of the checks matters: the count is bounded before anything indexes the fixed arrays,
// values are known finite before they are compared, and edges are known to have length before they
// are normalized.
bool p2PolygonDef::Validate(const char** message) const {
  if (vertexCount <= 2) {
    *message = "Too few verts for polygon (at least 3 required)";
    return false;
  }
  if (vertexCount > kP2MaxPolygonVertices) {
    *message = "Too many verts for polygon (maximum 8)";
    return false;
  }
  if (!ValidateCommon(message)) return false;
  for (int32_t i = 0; i < vertexCount; ++i) {
    if (!vertices[i].IsValid()) {
      *message = kNonFinite;
      return false;
    }
  }
  for (int32_t i = 0; i < vertexCount; ++i) {
    if (TooLarge(vertices[i])) {
      *message = kTooLarge;
      return false;
    }
  }
  p2Vec2 normals[kP2MaxPolygonVertices];
  for (int32_t i = 0; i < vertexCount; ++i) {
    p2Vec2 edge = vertices[i + 1 < vertexCount ? i + 1 : 0] - vertices[i];
    if (edge.LengthSquared() <= kEdgeLengthSquaredMin) {
      *message = "polygon edge too short - almost 0 length";
      return false;
    }
    // Turning an edge clockwise by a quarter gives the outward normal of a counter-clockwise
    // outline: a bottom edge (2, 0) becomes (0, -2), then (0, -1).
    normals[i] = p2Vec2(edge.y, -edge.x);
    normals[i].Normalize();
  }
  for (int32_t i = 1; i < vertexCount; ++i) {
    // The cross product of two unit normals is the sine of the turn between them, negative for a
    // right turn. Rounding can push it just past 1, where asin would give NaN, hence the clamp.
    float cross = p2Clamp(p2Cross(normals[i - 1], normals[i]), -1.0f, 1.0f);
    if (std::asin(cross) < 0.0f) {
      *message = "polygon is not counter-clockwise";
      return false;
    }
  }
  // Every vertex not on edge i must lie more than kP2LinearSlop behind it. A positive s means the
  // vertex sticks out past the edge; from -kP2LinearSlop to 0 the outline is too flat there, which
  // also refuses three vertices in a line (s = 0).
  for (int32_t i = 0; i < vertexCount; ++i) {
    int32_t i2 = i + 1 < vertexCount ? i + 1 : 0;
    for (int32_t j = 0; j < vertexCount; ++j) {
      if (j == i || j == i2) continue;
      float s = p2Dot(normals[i], vertices[j] - vertices[i]);
      if (s >= -kP2LinearSlop) {
        *message = s > 0.0f ? "Polygon is non-convex" : "Polygon is very thin";
        return false;
      }
    }
  }
  return true;
}

// Counter-clockwise from the lower left corner for positive half extents. If just one of them is
// negative the order becomes clockwise, which Validate refuses.
void p2PolygonDef::SetAsBox(float hx, float hy) {
  vertexCount = 4;
  vertices[0].Set(-hx, -hy);
  vertices[1].Set(hx, -hy);
  vertices[2].Set(hx, hy);
  vertices[3].Set(-hx, hy);
}

// Turns the box about its own middle first and then moves it to center.
void p2PolygonDef::SetAsBox(float hx, float hy, const p2Vec2& center, float angle) {
  SetAsBox(hx, hy);
  p2XForm xf(center, p2Mat22(angle));
  for (int32_t i = 0; i < vertexCount; ++i) vertices[i] = p2Mul(xf, vertices[i]);
}

// A larger shape would still be served, but as a raw partition block instead of a pooled one.
static_assert(sizeof(p2PolygonShape) <= kP2MaxBlockSize, "shapes come from the block allocator");

// The type field alone selects the class that def is cast to, so it must match the definition's
// real type. Null can also mean that the allocator had no memory, which is not reported here.
p2Shape* p2Shape::Create(const p2ShapeDef* def, p2BlockAllocator* allocator) {
  const char* message = "unknown shape type";
  if (def->type != e_circleShape && def->type != e_polygonShape) {
    p2Report("shape refused: %s", message);
    return nullptr;
  }
  if (!def->Validate(&message)) {
    p2Report("shape refused: %s", message);
    return nullptr;
  }
  if (def->type == e_circleShape) {
    void* memory = allocator->Allocate(sizeof(p2CircleShape));
    return memory ? new (memory) p2CircleShape(static_cast<const p2CircleDef*>(def)) : nullptr;
  }
  void* memory = allocator->Allocate(sizeof(p2PolygonShape));
  return memory ? new (memory) p2PolygonShape(static_cast<const p2PolygonDef*>(def)) : nullptr;
}

void p2Shape::Destroy(p2Shape* shape, p2BlockAllocator* allocator) {
  if (!shape) return;
  // Read before the destructor ends the object's life. The size passed to Free must equal the one
  // used in Create, because the block allocator finds the size class from it.
  p2ShapeType type = shape->mType;
  shape->~p2Shape();
  allocator->Free(shape, type == e_circleShape ? static_cast<int32_t>(sizeof(p2CircleShape))
                                               : static_cast<int32_t>(sizeof(p2PolygonShape)));
}

// A new shape has no proxy, no body and a sweep radius of 0; these are filled in later through
// CreateProxy, the owner and UpdateSweepRadius.
p2Shape::p2Shape(const p2ShapeDef* def)
    : mType(def->type),
      mDensity(def->density),
      mFriction(def->friction),
      mRestitution(def->restitution),
      mProxyId(kP2NullProxy),
      mFilter(def->filter),
      mIsSensor(def->isSensor),
      mUserData(def->userData) {}

// Overwrites mProxyId without looking at it, so an existing proxy must be destroyed first, as
// RefilterProxy does.
void p2Shape::CreateProxy(p2BroadPhase* broadPhase, const p2XForm& xf) {
  p2AABB aabb;
  ComputeAABB(&aabb, xf);
  mProxyId = broadPhase->InRange(aabb) ? broadPhase->CreateProxy(aabb, this) : kP2NullProxy;
}

// Clearing the id makes a second call harmless and keeps a stale id from reaching the broad phase.
void p2Shape::DestroyProxy(p2BroadPhase* broadPhase) {
  if (mProxyId == kP2NullProxy) return;
  broadPhase->DestroyProxy(mProxyId);
  mProxyId = kP2NullProxy;
}

void p2Shape::ComputeSweptAABB(p2AABB* aabb, const p2XForm& xf1, const p2XForm& xf2) const {
  p2AABB a1, a2;
  ComputeAABB(&a1, xf1);
  ComputeAABB(&a2, xf2);
  aabb->lowerBound = p2Min(a1.lowerBound, a2.lowerBound);
  aabb->upperBound = p2Max(a1.upperBound, a2.upperBound);
}

// False means the shape is not tracked at the new place: it has no proxy, or the swept box leaves
// the world. In the second case the proxy stays where it was with its old box, so the caller has
// to react to the answer.
bool p2Shape::Synchronize(p2BroadPhase* broadPhase, const p2XForm& xf1, const p2XForm& xf2) {
  if (mProxyId == kP2NullProxy) return false;
  p2AABB aabb;
  ComputeSweptAABB(&aabb, xf1, xf2);
  if (!broadPhase->InRange(aabb)) return false;
  broadPhase->MoveProxy(mProxyId, aabb);
  return true;
}

// Replaces the proxy instead of moving it, so the broad phase meets the shape as a new one. xf
// must be the current transform; if its box is out of range, the shape ends up without a proxy.
void p2Shape::RefilterProxy(p2BroadPhase* broadPhase, const p2XForm& xf) {
  if (mProxyId == kP2NullProxy) return;
  broadPhase->DestroyProxy(mProxyId);
  mProxyId = kP2NullProxy;
  CreateProxy(broadPhase, xf);
}

// Circle.

p2CircleShape::p2CircleShape(const p2CircleDef* def)
    : p2Shape(def), mLocalPosition(def->localPosition), mRadius(def->radius) {}

bool p2CircleShape::TestPoint(const p2XForm& xf, const p2Vec2& p) const {
  p2Vec2 d = p - p2Mul(xf, mLocalPosition);
  return p2Dot(d, d) <= mRadius * mRadius;
}

// Solves |s + t * r| = radius for the smaller t, the point of entry. With radius 1 at the origin
// and a segment from (-3, 0) to (1, 0): b = 8, c = -12, rr = 16, sigma = 16, a = 8, so lambda =
// 0.5, the hit is at (-1, 0) and the normal is (-1, 0). The outputs are written only on a hit.
bool p2CircleShape::TestSegment(const p2XForm& xf, float* lambda, p2Vec2* normal, const p2Vec2& p1,
                                const p2Vec2& p2, float maxLambda) const {
  p2Vec2 position = p2Mul(xf, mLocalPosition);
  p2Vec2 s = p1 - position;
  float b = p2Dot(s, s) - mRadius * mRadius;
  // A segment that starts inside the circle reports no hit.
  if (b < 0.0f) return false;
  p2Vec2 r = p2 - p1;
  float c = p2Dot(s, r);
  float rr = p2Dot(r, r);
  float sigma = c * c - rr * b;
  // A negative sigma means the whole line misses; a tiny rr means a segment with almost no length,
  // which would make the division below meaningless.
  if (sigma < 0.0f || rr < kP2Epsilon) return false;
  float a = -(c + std::sqrt(sigma));
  // Here a is still t * rr, so the limit is scaled by rr and the division waits until a hit is
  // certain. A negative a puts the entry point behind the start.
  if (0.0f <= a && a <= maxLambda * rr) {
    a /= rr;
    *lambda = a;
    *normal = s + a * r;
    normal->Normalize();
    return true;
  }
  return false;
}

void p2CircleShape::ComputeAABB(p2AABB* aabb, const p2XForm& xf) const {
  p2Vec2 p = p2Mul(xf, mLocalPosition);
  aabb->lowerBound.Set(p.x - mRadius, p.y - mRadius);
  aabb->upperBound.Set(p.x + mRadius, p.y + mRadius);
}

void p2CircleShape::ComputeTightAABB(p2AABB* aabb, const p2XForm& xf) const { ComputeAABB(aabb, xf); }

void p2CircleShape::ClosestPoint(p2Vec2* out, const p2Vec2& localPoint) const {
  p2Vec2 d = localPoint - mLocalPosition;
  if (d.LengthSquared() <= mRadius * mRadius) {
    *out = localPoint;
    return;
  }
  // Here d is longer than the radius, so it has a direction to normalize.
  d.Normalize();
  *out = mLocalPosition + mRadius * d;
}

// The inertia is that of a disc plus the shift to the body origin. With density 1, radius 1 and
// position (2, 0), the mass is pi and I = pi * (0.5 + 4) = 4.5 * pi.
void p2CircleShape::ComputeMass(p2MassData* massData) const {
  massData->mass = mDensity * kP2Pi * mRadius * mRadius;
  massData->center = mLocalPosition;
  massData->I = massData->mass * (0.5f * mRadius * mRadius + p2Dot(mLocalPosition, mLocalPosition));
}

// The farthest reach from center, less the slop by which polygon cores are shrunk too. center is
// in the body frame; call again when it changes.
void p2CircleShape::UpdateSweepRadius(const p2Vec2& center) {
  mSweepRadius = (mLocalPosition - center).Length() + mRadius - kP2ToiSlop;
}

// Polygon.

p2PolygonShape::p2PolygonShape(const p2PolygonDef* def) : p2Shape(def) {
  // Create refuses definitions that fail Validate; the clamp only keeps the
  // fixed arrays safe for direct construction.
  mVertexCount = p2Clamp(def->vertexCount, 0, kP2MaxPolygonVertices);
  for (int32_t i = 0; i < mVertexCount; ++i) mVertices[i] = def->vertices[i];
  for (int32_t i = 0; i < mVertexCount; ++i) {
    p2Vec2 edge = mVertices[i + 1 < mVertexCount ? i + 1 : 0] - mVertices[i];
    mNormals[i] = p2Vec2(edge.y, -edge.x);
    mNormals[i].Normalize();
  }
  // A triangle leaves the fourth lane at zero; polygons with more than four vertices mirror only
  // their first four here.
  for (int32_t i = 0; i < mVertexCount && i < 4; ++i) {
    lane_vertex_x[i] = mVertices[i].x;
    lane_vertex_y[i] = mVertices[i].y;
    lane_normal_x[i] = mNormals[i].x;
    lane_normal_y[i] = mNormals[i].y;
  }

  // Centroid of the triangles fanned from the body origin.
  p2Vec2 c;
  float area = 0.0f;
  for (int32_t i = 0; i < mVertexCount; ++i) {
    p2Vec2 p2 = mVertices[i];
    p2Vec2 p3 = mVertices[i + 1 < mVertexCount ? i + 1 : 0];
    // Signed, so when the body origin lies outside the polygon the surplus triangles cancel out.
    // For the square (0, 0) to (2, 2) the areas are 0, 2, 2, 0, the weighted sum is (4, 4), and
    // dividing by 4 gives the centroid (1, 1).
    float triangleArea = 0.5f * p2Cross(p2, p3);
    area += triangleArea;
    c += triangleArea * (1.0f / 3.0f) * (p2 + p3);
  }
  if (area > kP2Epsilon) {
    c *= 1.0f / area;
  } else {
    // With almost no area the division would blow up, so the plain average of the vertices stands
    // in.
    c.SetZero();
    for (int32_t i = 0; i < mVertexCount; ++i) c += mVertices[i];
    if (mVertexCount > 0) c *= 1.0f / static_cast<float>(mVertexCount);
  }
  mCentroid = c;

  // |x| + |y| is never less than the true length, so extent bounds the distance from the body
  // origin without a square root. A centered box of half extents 1 and 0.5 gets extent 1.5 and
  // inner_radius 0.5.
  extent = std::fabs(c.x) + std::fabs(c.y);
  bool unitNormals = true;
  float innerRadius = kP2MaxFloat;
  for (int32_t i = 0; i < mVertexCount; ++i) {
    extent = std::max(extent, std::fabs(mVertices[i].x) + std::fabs(mVertices[i].y));
    unitNormals = unitNormals && std::fabs(mNormals[i].LengthSquared() - 1.0f) < 1.0e-4f;
    innerRadius = std::min(innerRadius, p2Dot(mNormals[i], mVertices[i] - c));
  }
  inner_radius = unitNormals && innerRadius > 0.0f && mVertexCount > 0 ? innerRadius : 0.0f;

  // Smallest oriented box with one side on an edge; a later edge only wins
  // when clearly smaller, which keeps the choice stable.
  float minArea = kP2MaxFloat;
  mOBB.R.SetIdentity();
  mOBB.center = mCentroid;
  mOBB.extents.SetZero();
  for (int32_t i = 0; i < mVertexCount; ++i) {
    p2Vec2 root = mVertices[i];
    p2Vec2 ux = mVertices[i + 1 < mVertexCount ? i + 1 : 0] - root;
    ux.Normalize();
    p2Vec2 uy(-ux.y, ux.x);
    p2Vec2 lower(kP2MaxFloat, kP2MaxFloat);
    p2Vec2 upper(-kP2MaxFloat, -kP2MaxFloat);
    for (int32_t j = 0; j < mVertexCount; ++j) {
      p2Vec2 d = mVertices[j] - root;
      p2Vec2 r(p2Dot(ux, d), p2Dot(uy, d));
      lower = p2Min(lower, r);
      upper = p2Max(upper, r);
    }
    float boxArea = (upper.x - lower.x) * (upper.y - lower.y);
    // The first edge wins against kP2MaxFloat. The edges of a rectangle all give the same area, so
    // rounding cannot make the box jump to another edge.
    if (boxArea < 0.95f * minArea) {
      minArea = boxArea;
      mOBB.R.col1 = ux;
      mOBB.R.col2 = uy;
      p2Vec2 center = 0.5f * (lower + upper);
      // The box was measured along ux and uy from root, so its center is turned back and shifted
      // into the body frame.
      mOBB.center = root + p2Mul(mOBB.R, center);
      mOBB.extents = 0.5f * (upper - lower);
    }
  }

  // Core: every edge moved inward by the time-of-impact slop.
  for (int32_t i = 0; i < mVertexCount; ++i) {
    int32_t i1 = i - 1 >= 0 ? i - 1 : mVertexCount - 1;
    p2Vec2 n1 = mNormals[i1];
    p2Vec2 n2 = mNormals[i];
    p2Vec2 v = mVertices[i] - mCentroid;
    // The core vertex is where the two shifted edge lines meet, solved by Cramer's rule relative
    // to the centroid. For the corner (-1, -1) of a centered square, n1 = (-1, 0), n2 = (0, -1)
    // and det = 1, giving x = (-(1 - slop), -(1 - slop)).
    p2Vec2 d(p2Dot(n1, v) - kP2ToiSlop, p2Dot(n2, v) - kP2ToiSlop);
    float det = n1.x * n2.y - n1.y * n2.x;
    if (std::fabs(det) > kP2Epsilon) {
      det = 1.0f / det;
      p2Vec2 x(det * (n2.y * d.x - n1.y * d.y), det * (n1.x * d.y - n2.x * d.x));
      mCoreVertices[i] = mCentroid + x;
    } else {
      // Nearly parallel neighbouring edges have no usable crossing point, so the original vertex
      // is kept.
      mCoreVertices[i] = mVertices[i];
    }
  }
}

bool p2PolygonShape::TestPoint(const p2XForm& xf, const p2Vec2& p) const {
  p2Vec2 pLocal = p2MulT(xf, p);
  for (int32_t i = 0; i < mVertexCount; ++i) {
    // Strictly greater, so a point on the outline counts as inside.
    if (p2Dot(mNormals[i], pLocal - mVertices[i]) > 0.0f) return false;
  }
  return true;
}

// Clips the segment against each edge line and keeps the range [lower, upper] still inside. For a
// square of half extent 1 and a segment from (-3, 0) to (1, 0), the left edge gives numerator -2
// and denominator -4, so lower becomes 0.5 and that edge supplies the normal.
bool p2PolygonShape::TestSegment(const p2XForm& xf, float* lambda, p2Vec2* normal, const p2Vec2& p1,
                                 const p2Vec2& p2, float maxLambda) const {
  float lower = 0.0f, upper = maxLambda;
  p2Vec2 start = p2MulT(xf, p1);
  p2Vec2 end = p2MulT(xf, p2);
  p2Vec2 d = end - start;
  int32_t index = -1;
  for (int32_t i = 0; i < mVertexCount; ++i) {
    float numerator = p2Dot(mNormals[i], mVertices[i] - start);
    float denominator = p2Dot(mNormals[i], d);
    // A segment parallel to an edge and outside it can never enter.
    if (denominator == 0.0f && numerator < 0.0f) return false;
    // A negative denominator means the segment is entering across this edge. The test multiplies
    // instead of dividing, and the negative sign turns the comparison round: it holds when
    // numerator / denominator is above lower.
    if (denominator < 0.0f && numerator < lower * denominator) {
      lower = numerator / denominator;
      index = i;
    } else if (denominator > 0.0f && numerator < upper * denominator) {
      upper = numerator / denominator;
    }
    if (upper < lower) return false;
  }
  // No edge was entered when the segment starts inside the polygon, and that counts as no hit, as
  // for circles.
  if (index >= 0) {
    *lambda = lower;
    *normal = p2Mul(xf.R, mNormals[index]);
    return true;
  }
  return false;
}

// Works from the oriented box, so the cost does not grow with the vertex count, but the result can
// be looser than ComputeTightAABB. The absolute rotation adds up how far both box axes reach: a
// square of half extent 1 turned by 45 degrees gets about 1.414 each way.
void p2PolygonShape::ComputeAABB(p2AABB* aabb, const p2XForm& xf) const {
  p2Mat22 R = p2Mul(xf.R, mOBB.R);
  p2Mat22 absR = p2Abs(R);
  p2Vec2 h = p2Mul(absR, mOBB.extents);
  p2Vec2 position = xf.position + p2Mul(xf.R, mOBB.center);
  aabb->lowerBound = position - h;
  aabb->upperBound = position + h;
}

void p2PolygonShape::ComputeTightAABB(p2AABB* aabb, const p2XForm& xf) const {
  // Reads vertex 0 unconditionally, which is sound because Validate demands at least three.
  p2Vec2 lower = p2Mul(xf, mVertices[0]);
  p2Vec2 upper = lower;
  for (int32_t i = 1; i < mVertexCount; ++i) {
    p2Vec2 v = p2Mul(xf, mVertices[i]);
    lower = p2Min(lower, v);
    upper = p2Max(upper, v);
  }
  aabb->lowerBound = lower;
  aabb->upperBound = upper;
}

void p2PolygonShape::ClosestPoint(p2Vec2* out, const p2Vec2& localPoint) const {
  bool inside = true;
  for (int32_t i = 0; i < mVertexCount; ++i) {
    p2Vec2 edge = mVertices[i + 1 < mVertexCount ? i + 1 : 0] - mVertices[i];
    // Left at edge length, since only the sign of the dot product is used.
    p2Vec2 n(edge.y, -edge.x);
    if (p2Dot(n, localPoint - mVertices[i]) > 0.0f) {
      inside = false;
      break;
    }
  }
  if (inside) {
    *out = localPoint;
    return;
  }
  float best = kP2MaxFloat;
  for (int32_t i = 0; i < mVertexCount; ++i) {
    p2Vec2 a = mVertices[i];
    p2Vec2 b = mVertices[i + 1 < mVertexCount ? i + 1 : 0];
    p2Vec2 ab = b - a;
    float lengthSquared = ab.LengthSquared();
    // t is the projection onto the edge, held to its ends: 0 gives a and 1 gives b. The length
    // test avoids dividing by zero.
    float t = lengthSquared > 0.0f ? p2Clamp(p2Dot(localPoint - a, ab) / lengthSquared, 0.0f, 1.0f) : 0.0f;
    p2Vec2 q = a + t * ab;
    float distance = p2DistanceSquared(q, localPoint);
    if (distance < best) {
      best = distance;
      *out = q;
    }
  }
}

void p2PolygonShape::ComputeMass(p2MassData* massData) const {
  p2Vec2 center;
  float area = 0.0f;
  float I = 0.0f;
  const float inv3 = 1.0f / 3.0f;
  for (int32_t i = 0; i < mVertexCount; ++i) {
    p2Vec2 e1 = mVertices[i];
    p2Vec2 e2 = mVertices[i + 1 < mVertexCount ? i + 1 : 0];
    float D = p2Cross(e1, e2);
    float triangleArea = 0.5f * D;
    area += triangleArea;
    center += triangleArea * inv3 * (e1 + e2);
    float intx2 = inv3 * (0.25f * (e1.x * e1.x + e2.x * e1.x + e2.x * e2.x));
    float inty2 = inv3 * (0.25f * (e1.y * e1.y + e2.y * e1.y + e2.y * e2.y));
    I += D * (intx2 + inty2);
  }
  massData->mass = mDensity * area;
  // Taken from area instead of mass, so a shape of density 0 still reports a proper center.
  massData->center = area > kP2Epsilon ? (1.0f / area) * center : mCentroid;
  massData->I = mDensity * I;
}

// Measured over the core vertices, the same outline that Support returns points of. center is in
// the body frame.
void p2PolygonShape::UpdateSweepRadius(const p2Vec2& center) {
  mSweepRadius = 0.0f;
  for (int32_t i = 0; i < mVertexCount; ++i) {
    float d = (mCoreVertices[i] - center).Length();
    if (d > mSweepRadius) mSweepRadius = d;
  }
}

// Turning d into the body frame once saves transforming every vertex; only the winner is carried
// to the world. d need not be a unit vector, and on a tie the lowest index wins.
p2Vec2 p2PolygonShape::Support(const p2XForm& xf, const p2Vec2& d) const {
  p2Vec2 dLocal = p2MulT(xf.R, d);
  int32_t bestIndex = 0;
  float bestValue = p2Dot(mCoreVertices[0], dLocal);
  for (int32_t i = 1; i < mVertexCount; ++i) {
    float value = p2Dot(mCoreVertices[i], dLocal);
    if (value > bestValue) {
      bestIndex = i;
      bestValue = value;
    }
  }
  return p2Mul(xf, mCoreVertices[bestIndex]);
}
