#include "physics/engine/p2_contact.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "physics/engine/p2_contact_internal.h"
#include "physics/engine/p2_joint.h"
#include "physics/engine/p2_memory.h"
#include "physics/engine/p2_world_base.h"

bool p2ContactFilter::ShouldCollide(p2Shape* shape1, p2Shape* shape2) {
  const p2FilterData& f1 = shape1->mFilter;
  const p2FilterData& f2 = shape2->mFilter;
  if (f1.groupIndex == f2.groupIndex && f1.groupIndex != 0) return f1.groupIndex > 0;
  return (f1.maskBits & f2.categoryBits) != 0 && (f1.categoryBits & f2.maskBits) != 0;
}

// Collision functions.

void p2CollideCircles(p2Manifold* manifold, const p2CircleShape* circle1, const p2XForm& xf1,
                      const p2CircleShape* circle2, const p2XForm& xf2) {
  manifold->pointCount = 0;
  p2Vec2 p1 = p2Mul(xf1, circle1->mLocalPosition);
  p2Vec2 p2 = p2Mul(xf2, circle2->mLocalPosition);
  p2Vec2 d = p2 - p1;
  float distSqr = p2Dot(d, d);
  float r1 = circle1->mRadius;
  float r2 = circle2->mRadius;
  float radiusSum = r1 + r2;
  if (distSqr > radiusSum * radiusSum) return;

  float separation;
  if (distSqr < kP2Epsilon) {
    separation = -radiusSum;
    manifold->normal.Set(0.0f, 1.0f);
  } else {
    float dist = std::sqrt(distSqr);
    separation = dist - radiusSum;
    manifold->normal = (1.0f / dist) * d;
  }
  manifold->pointCount = 1;
  p2ManifoldPoint& mp = manifold->points[0];
  mp.id.key = 0;
  mp.separation = separation;
  p1 += r1 * manifold->normal;
  p2 -= r2 * manifold->normal;
  p2Vec2 p = 0.5f * (p1 + p2);
  mp.localPoint1 = p2MulT(xf1, p);
  mp.localPoint2 = p2MulT(xf2, p);
}

void p2CollidePolygonAndCircle(p2Manifold* manifold, const p2PolygonShape* polygon, const p2XForm& xf1,
                               const p2CircleShape* circle, const p2XForm& xf2) {
  manifold->pointCount = 0;
  p2Vec2 c = p2Mul(xf2, circle->mLocalPosition);
  p2Vec2 cLocal = p2MulT(xf1, c);
  int32_t normalIndex = 0;
  float separation = -kP2MaxFloat;
  const float radius = circle->mRadius;
  const int32_t vertexCount = polygon->mVertexCount;
  const p2Vec2* vertices = polygon->mVertices;
  const p2Vec2* normals = polygon->mNormals;

  for (int32_t i = 0; i < vertexCount; ++i) {
    float s = p2Dot(normals[i], cLocal - vertices[i]);
    if (s > radius) return;
    if (s > separation) {
      separation = s;
      normalIndex = i;
    }
  }

  p2ManifoldPoint& mp = manifold->points[0];
  if (separation < kP2Epsilon) {
    manifold->pointCount = 1;
    manifold->normal = p2Mul(xf1.R, normals[normalIndex]);
    mp.id.features.referenceEdge = 0;
    mp.id.features.incidentEdge = static_cast<uint8_t>(normalIndex);
    mp.id.features.incidentVertex = kP2NullFeature;
    mp.id.features.flip = 0;
    p2Vec2 position = c - radius * manifold->normal;
    mp.localPoint1 = p2MulT(xf1, position);
    mp.localPoint2 = p2MulT(xf2, position);
    mp.separation = separation - radius;
    return;
  }

  int32_t vertIndex1 = normalIndex;
  int32_t vertIndex2 = vertIndex1 + 1 < vertexCount ? vertIndex1 + 1 : 0;
  p2Vec2 e = vertices[vertIndex2] - vertices[vertIndex1];
  float length = e.Normalize();
  float u = p2Dot(cLocal - vertices[vertIndex1], e);
  p2Vec2 pLocal;
  if (u <= 0.0f) {
    pLocal = vertices[vertIndex1];
    mp.id.features.incidentEdge = kP2NullFeature;
    mp.id.features.incidentVertex = static_cast<uint8_t>(vertIndex1);
  } else if (u >= length) {
    pLocal = vertices[vertIndex2];
    mp.id.features.incidentEdge = kP2NullFeature;
    mp.id.features.incidentVertex = static_cast<uint8_t>(vertIndex2);
  } else {
    pLocal = vertices[vertIndex1] + u * e;
    mp.id.features.incidentEdge = static_cast<uint8_t>(normalIndex);
    mp.id.features.incidentVertex = kP2NullFeature;
  }
  p2Vec2 d = cLocal - pLocal;
  float dist = d.Normalize();
  if (dist > radius) return;

  manifold->pointCount = 1;
  manifold->normal = p2Mul(xf1.R, d);
  p2Vec2 position = c - radius * manifold->normal;
  mp.localPoint1 = p2MulT(xf1, position);
  mp.localPoint2 = p2MulT(xf2, position);
  mp.separation = dist - radius;
  mp.id.features.referenceEdge = 0;
  mp.id.features.flip = 0;
}

namespace {

struct ClipVertex {
  p2Vec2 v;
  p2ContactID id;
};

inline int32_t ClipSegmentToLine(ClipVertex out[2], const ClipVertex in[2], const p2Vec2& normal,
                                 float offset) {
  int32_t count = 0;
  float distance0 = p2Dot(normal, in[0].v) - offset;
  float distance1 = p2Dot(normal, in[1].v) - offset;
  if (distance0 <= 0.0f) out[count++] = in[0];
  if (distance1 <= 0.0f) out[count++] = in[1];
  if (distance0 * distance1 < 0.0f) {
    float interp = distance0 / (distance0 - distance1);
    out[count].v = in[0].v + interp * (in[1].v - in[0].v);
    out[count].id = distance0 > 0.0f ? in[0].id : in[1].id;
    ++count;
  }
  return count;
}

// Whether a matrix turns without scaling, as every matrix built from an
// angle does (to a few float epsilons).
inline bool IsRotation(const p2Mat22& R) {
  return R.col2.x == -R.col1.y && R.col2.y == R.col1.x && std::fabs(p2Dot(R.col1, R.col1) - 1.0f) < 1.0e-5f;
}

// One polygon of a pair with its vertices and centroid in the world. Every
// separation, the incident edge and the reference edge read world vertices;
// a pair transforms each vertex once instead of once per use, with the same
// arithmetic, so the results are the same bits.
//
// kCount is the vertex count when known at compile time (0: read it from
// the shape). The run-time count is the plain reference every faster form
// of the pair is held to.
template <int32_t kCount>
struct PlacedPolygon {
  const p2PolygonShape* shape;
  const p2XForm* xf;
  int32_t count;
  p2Vec2 centroid;
  p2Vec2 vertices[kP2MaxPolygonVertices];

  PlacedPolygon(const p2PolygonShape* polygon, const p2XForm& transform, const PlacedPolygon* = nullptr)
      : shape(polygon), xf(&transform), count(kCount > 0 ? kCount : polygon->mVertexCount) {
    centroid = p2Mul(transform, polygon->mCentroid);
    for (int32_t i = 0; i < Count(); ++i) vertices[i] = p2Mul(transform, polygon->mVertices[i]);
  }
  int32_t Count() const { return kCount > 0 ? kCount : count; }
  p2Vec2 Vertex(int32_t i) const { return vertices[i]; }
  p2Vec2 WorldNormal(int32_t i) const { return p2Mul(xf->R, shape->mNormals[i]); }
  // The unit direction of edge i (to vertex next) in the world.
  p2Vec2 SideNormal(int32_t i, int32_t next) const {
    p2Vec2 side = p2Mul(xf->R, shape->mVertices[next] - shape->mVertices[i]);
    side.Normalize();
    return side;
  }
};

// The edge of poly1 whose normal points most along dLocal1 (poly1's frame),
// the first of equals.
template <int32_t kCount>
inline int32_t FacingEdge(const PlacedPolygon<kCount>& poly1, const p2Vec2& dLocal1) {
  const p2Vec2* normals1 = poly1.shape->mNormals;
  int32_t edge = 0;
  float maxDot = -kP2MaxFloat;
  for (int32_t i = 0; i < poly1.Count(); ++i) {
    float dot = p2Dot(normals1[i], dLocal1);
    if (dot > maxDot) {
      maxDot = dot;
      edge = i;
    }
  }
  return edge;
}

// The first of `count` vectors with the smallest dot product with
// `direction`. Which one wins flips with the slightest turn of a resting
// box, so the choice is made without a branch.
inline int32_t FirstMinDot(const p2Vec2* vectors, int32_t count, const p2Vec2& direction) {
  int32_t index = 0;
  float minDot = kP2MaxFloat;
  for (int32_t i = 0; i < count; ++i) {
    float dot = p2Dot(vectors[i], direction);
    bool smaller = dot < minDot;
    index = smaller ? i : index;
    minDot = smaller ? dot : minDot;
  }
  return index;
}

// The vertex of poly2 deepest along a normal in poly2's frame.
template <int32_t kCount>
inline int32_t DeepestVertex(const PlacedPolygon<kCount>& poly2, const p2Vec2& normal) {
  return FirstMinDot(poly2.shape->mVertices, poly2.Count(), normal);
}

// The edge of poly2 whose normal points most against a normal in poly2's
// frame.
template <int32_t kCount>
inline int32_t MostAntiParallelEdge(const PlacedPolygon<kCount>& poly2, const p2Vec2& normal) {
  return FirstMinDot(poly2.shape->mNormals, poly2.Count(), normal);
}

#if defined(__SSE2__)

// Boxes meet boxes most of the time. A box of a pair has its four corners,
// edge normals and edge directions in the world by lanes (x and y apart),
// so the four dots of each search are one multiply-add of lanes; the shape
// keeps that placement for its other pairs under the same transform. Each
// lane does the scalar arithmetic of its vertex in the scalar order (no
// fused multiply-add, nothing reassociated) and every pick keeps the scalar
// rule, the first of equals, so a box pair answers the same bits as any
// other polygon pair.
struct PlacedBox {
  const p2PolygonShape* shape;
  const p2XForm* xf;
  const p2PolygonShape::QuadPlacement* at;
  p2Vec2 centroid;

  // `other` is the pair's box placed first: when it is this very shape under
  // another transform, its placement stays and this one is made aside.
  PlacedBox(const p2PolygonShape* polygon, const p2XForm& transform, const PlacedBox* other = nullptr)
      : shape(polygon), xf(&transform), at(&polygon->quad_placement) {
    p2PolygonShape::QuadPlacement* q = &polygon->quad_placement;
    // Bits, not values: NaN and -0 must not pass for another transform.
    if (!q->valid || std::memcmp(q->xf, &transform, sizeof(p2XForm)) != 0) {
      if (other && other->at == q) q = &aside_;
      Place(q, polygon, transform);
      at = q;
    }
    centroid.Set(at->centroid_x, at->centroid_y);
  }
  PlacedBox(const PlacedBox&) = delete;
  PlacedBox& operator=(const PlacedBox&) = delete;

  static void Place(p2PolygonShape::QuadPlacement* q, const p2PolygonShape* polygon,
                    const p2XForm& transform) {
    const p2Vec2 centroid = p2Mul(transform, polygon->mCentroid);
    q->centroid_x = centroid.x;
    q->centroid_y = centroid.y;
    std::memcpy(q->xf, &transform, sizeof(p2XForm));
    q->valid = true;
    const __m128 head = _mm_loadu_ps(&transform.position.x);
    const __m128 columns = _mm_loadu_ps(&transform.R.col1.x);
    const __m128 px = _mm_shuffle_ps(head, head, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 py = _mm_shuffle_ps(head, head, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 c1x = _mm_shuffle_ps(columns, columns, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 c1y = _mm_shuffle_ps(columns, columns, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 c2x = _mm_shuffle_ps(columns, columns, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 c2y = _mm_shuffle_ps(columns, columns, _MM_SHUFFLE(3, 3, 3, 3));
    _mm_storeu_ps(q->row_x, _mm_shuffle_ps(columns, columns, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(q->row_y, _mm_shuffle_ps(columns, columns, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 x = _mm_loadu_ps(polygon->lane_vertex_x);
    const __m128 y = _mm_loadu_ps(polygon->lane_vertex_y);
    // p + (c1 * v.x + c2 * v.y), as p2Mul(xf, v) adds.
    _mm_storeu_ps(q->world_x, _mm_add_ps(px, _mm_add_ps(_mm_mul_ps(c1x, x), _mm_mul_ps(c2x, y))));
    _mm_storeu_ps(q->world_y, _mm_add_ps(py, _mm_add_ps(_mm_mul_ps(c1y, x), _mm_mul_ps(c2y, y))));
    const __m128 nx = _mm_loadu_ps(polygon->lane_normal_x);
    const __m128 ny = _mm_loadu_ps(polygon->lane_normal_y);
    _mm_storeu_ps(q->normal_x, _mm_add_ps(_mm_mul_ps(c1x, nx), _mm_mul_ps(c2x, ny)));
    _mm_storeu_ps(q->normal_y, _mm_add_ps(_mm_mul_ps(c1y, nx), _mm_mul_ps(c2y, ny)));
    // Each edge's unit direction, as p2Mul(R, v[i + 1] - v[i]) and then
    // Normalize (which leaves a vector shorter than kP2Epsilon alone).
    const __m128 ex = _mm_sub_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 3, 2, 1)), x);
    const __m128 ey = _mm_sub_ps(_mm_shuffle_ps(y, y, _MM_SHUFFLE(0, 3, 2, 1)), y);
    const __m128 sx = _mm_add_ps(_mm_mul_ps(c1x, ex), _mm_mul_ps(c2x, ey));
    const __m128 sy = _mm_add_ps(_mm_mul_ps(c1y, ex), _mm_mul_ps(c2y, ey));
    const __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)));
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), length);
    const __m128 keep = _mm_cmplt_ps(length, _mm_set1_ps(kP2Epsilon));
    _mm_storeu_ps(q->side_x, _mm_or_ps(_mm_and_ps(keep, sx), _mm_andnot_ps(keep, _mm_mul_ps(sx, inv))));
    _mm_storeu_ps(q->side_y, _mm_or_ps(_mm_and_ps(keep, sy), _mm_andnot_ps(keep, _mm_mul_ps(sy, inv))));
  }
  static constexpr int32_t Count() { return 4; }
  p2Vec2 Vertex(int32_t i) const { return p2Vec2(at->world_x[i], at->world_y[i]); }
  p2Vec2 WorldNormal(int32_t i) const { return p2Vec2(at->normal_x[i], at->normal_y[i]); }
  p2Vec2 SideNormal(int32_t i, int32_t) const { return p2Vec2(at->side_x[i], at->side_y[i]); }

 private:
  // Left unset until needed.
  p2PolygonShape::QuadPlacement aside_;
};

// Lanes of a.x * b.x + a.y * b.y, each as p2Dot adds.
inline __m128 DotLanes(const float* ax, const float* ay, float bx, float by) {
  return _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(ax), _mm_set1_ps(bx)),
                    _mm_mul_ps(_mm_loadu_ps(ay), _mm_set1_ps(by)));
}

// The first lane holding the smallest value below kP2MaxFloat, else 0: what
// `if (value < min)` from min = kP2MaxFloat picks. Every lane that loop
// skips (NaN, kP2MaxFloat and above) becomes exactly kP2MaxFloat, so the
// minimum is a lane's own value and no NaN reaches it; when every lane was
// skipped, all four hold the minimum and lane 0 is the first.
inline int32_t FirstMinLane(__m128 values) {
  const __m128 v = _mm_min_ps(values, _mm_set1_ps(kP2MaxFloat));
  __m128 m = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  return __builtin_ctz(static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(v, m))));
}

// The first lane holding the largest value above -kP2MaxFloat, else 0.
inline int32_t FirstMaxLane(__m128 values) {
  const __m128 v = _mm_max_ps(values, _mm_set1_ps(-kP2MaxFloat));
  __m128 m = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  return __builtin_ctz(static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(v, m))));
}

inline int32_t FacingEdge(const PlacedBox& poly1, const p2Vec2& dLocal1) {
  return FirstMaxLane(DotLanes(poly1.shape->lane_normal_x, poly1.shape->lane_normal_y, dLocal1.x, dLocal1.y));
}

inline float EdgeSeparation(const PlacedBox& poly1, int32_t edge, const PlacedBox& poly2, p2Vec2* normalIn2) {
  const float nx = poly1.at->normal_x[edge];
  const float ny = poly1.at->normal_y[edge];
  const __m128 n = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(nx), _mm_loadu_ps(poly2.at->row_x)),
                              _mm_mul_ps(_mm_set1_ps(ny), _mm_loadu_ps(poly2.at->row_y)));
  const __m128 dots = _mm_add_ps(
      _mm_mul_ps(_mm_loadu_ps(poly2.shape->lane_vertex_x), _mm_shuffle_ps(n, n, _MM_SHUFFLE(0, 0, 0, 0))),
      _mm_mul_ps(_mm_loadu_ps(poly2.shape->lane_vertex_y), _mm_shuffle_ps(n, n, _MM_SHUFFLE(1, 1, 1, 1))));
  const int32_t index = FirstMinLane(dots);
  alignas(16) float normal[4];
  _mm_store_ps(normal, n);
  normalIn2->Set(normal[0], normal[1]);
  return (poly2.at->world_x[index] - poly1.at->world_x[edge]) * nx +
         (poly2.at->world_y[index] - poly1.at->world_y[edge]) * ny;
}

// Every edge's bound at once.
struct BoxEdgesBelow {
  int mask;
  bool operator()(int32_t edge) const { return ((mask >> edge) & 1) != 0; }
};

inline BoxEdgesBelow EdgesSurelyBelow(const PlacedBox& poly1, const PlacedBox& poly2, float s, float margin) {
  const __m128 dx = _mm_sub_ps(_mm_set1_ps(poly2.centroid.x), _mm_loadu_ps(poly1.at->world_x));
  const __m128 dy = _mm_sub_ps(_mm_set1_ps(poly2.centroid.y), _mm_loadu_ps(poly1.at->world_y));
  const __m128 bound = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(dx, _mm_loadu_ps(poly1.at->normal_x)),
                                             _mm_mul_ps(dy, _mm_loadu_ps(poly1.at->normal_y))),
                                  _mm_set1_ps(poly2.shape->inner_radius));
  return {_mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(bound, _mm_set1_ps(margin)), _mm_set1_ps(s)))};
}

inline int32_t MostAntiParallelEdge(const PlacedBox& poly2, const p2Vec2& normal) {
  return FirstMinLane(DotLanes(poly2.shape->lane_normal_x, poly2.shape->lane_normal_y, normal.x, normal.y));
}

#endif  // __SSE2__

// Separation of poly2 from edge `edge` of poly1: the deepest vertex of poly2
// along the edge's normal. The normal in poly2's frame is handed back for
// the incident-edge search.
template <typename Placed>
inline float EdgeSeparation(const Placed& poly1, int32_t edge, const Placed& poly2, p2Vec2* normalIn2) {
  p2Vec2 normal1World = poly1.WorldNormal(edge);
  p2Vec2 normal1 = p2MulT(poly2.xf->R, normal1World);
  int32_t index = DeepestVertex(poly2, normal1);
  *normalIn2 = normal1;
  return p2Dot(poly2.Vertex(index) - poly1.Vertex(edge), normal1World);
}

// Whether the separation of poly2 from edge `edge` of poly1 is certainly
// below `s`, without computing it. No vertex of poly2 lies deeper along the
// edge's unit normal than its centroid less its inner radius; `margin`
// covers every rounding of both ways of computing, so a true answer means
// the exact separation would lose every comparison against `s`.
template <typename Placed>
inline bool SeparationSurelyBelow(const Placed& poly1, int32_t edge, const Placed& poly2, float s,
                                  float margin) {
  p2Vec2 normal1World = poly1.WorldNormal(edge);
  float bound = p2Dot(poly2.centroid - poly1.Vertex(edge), normal1World) - poly2.shape->inner_radius;
  return bound + margin < s;
}

template <typename Placed>
struct EdgesBelow {
  const Placed& poly1;
  const Placed& poly2;
  float s;
  float margin;
  bool operator()(int32_t edge) const { return SeparationSurelyBelow(poly1, edge, poly2, s, margin); }
};

template <typename Placed>
inline EdgesBelow<Placed> EdgesSurelyBelow(const Placed& poly1, const Placed& poly2, float s, float margin) {
  return {poly1, poly2, s, margin};
}

// Largest separation of poly2 from an edge of poly1, searched from the edge
// facing poly2's centroid; any positive value ends the search. On a
// non-positive answer, *edgeIndex is the edge and *normalIn2 its normal in
// poly2's frame.
//
// A neighbour of the first edge only matters when its separation exceeds
// the first edge's; one that surely does not is skipped, which is what a
// resting box's side edges always are. A skipped neighbour fails every
// comparison below, as the computed one would.
template <typename Placed>
__attribute__((always_inline)) inline float FindMaxSeparation(int32_t* edgeIndex, p2Vec2* normalIn2,
                                                              const Placed& poly1, const Placed& poly2,
                                                              float margin) {
  const int32_t count1 = poly1.Count();
  p2Vec2 dLocal1 = p2MulT(poly1.xf->R, poly2.centroid - poly1.centroid);
  int32_t edge = FacingEdge(poly1, dLocal1);
  p2Vec2 n;
  float s = EdgeSeparation(poly1, edge, poly2, &n);
  if (s > 0.0f) return s;
  const auto surelyBelow = EdgesSurelyBelow(poly1, poly2, s, margin);
  const float kSkipped = -kP2MaxFloat;
  int32_t prevEdge = edge - 1 >= 0 ? edge - 1 : count1 - 1;
  p2Vec2 nPrev;
  float sPrev = kSkipped;
  if (!surelyBelow(prevEdge)) {
    sPrev = EdgeSeparation(poly1, prevEdge, poly2, &nPrev);
    if (sPrev > 0.0f) return sPrev;
  }
  int32_t nextEdge = edge + 1 < count1 ? edge + 1 : 0;
  p2Vec2 nNext;
  float sNext = kSkipped;
  if (!surelyBelow(nextEdge)) {
    sNext = EdgeSeparation(poly1, nextEdge, poly2, &nNext);
    if (sNext > 0.0f) return sNext;
  }

  int32_t bestEdge;
  float bestSeparation;
  p2Vec2 bestNormal;
  int32_t increment;
  if (sPrev > s && sPrev > sNext) {
    increment = -1;
    bestEdge = prevEdge;
    bestSeparation = sPrev;
    bestNormal = nPrev;
  } else if (sNext > s) {
    increment = 1;
    bestEdge = nextEdge;
    bestSeparation = sNext;
    bestNormal = nNext;
  } else {
    *edgeIndex = edge;
    *normalIn2 = n;
    return s;
  }
  // A convex polygon has at most count1 edges to walk.
  for (int32_t step = 0; step < count1; ++step) {
    if (increment == -1) {
      edge = bestEdge - 1 >= 0 ? bestEdge - 1 : count1 - 1;
    } else {
      edge = bestEdge + 1 < count1 ? bestEdge + 1 : 0;
    }
    s = EdgeSeparation(poly1, edge, poly2, &n);
    if (s > 0.0f) return s;
    if (s > bestSeparation) {
      bestEdge = edge;
      bestSeparation = s;
      bestNormal = n;
    } else {
      break;
    }
  }
  *edgeIndex = bestEdge;
  *normalIn2 = bestNormal;
  return bestSeparation;
}

// The edge of poly2 most against the reference normal (given in poly2's
// frame).
template <typename Placed>
inline void FindIncidentEdge(ClipVertex c[2], int32_t edge1, const p2Vec2& normal1, const Placed& poly2) {
  int32_t i1 = MostAntiParallelEdge(poly2, normal1);
  int32_t i2 = i1 + 1 < poly2.Count() ? i1 + 1 : 0;
  c[0].v = poly2.Vertex(i1);
  c[0].id.features.referenceEdge = static_cast<uint8_t>(edge1);
  c[0].id.features.incidentEdge = static_cast<uint8_t>(i1);
  c[0].id.features.incidentVertex = 0;
  c[0].id.features.flip = 0;
  c[1].v = poly2.Vertex(i2);
  c[1].id.features.referenceEdge = static_cast<uint8_t>(edge1);
  c[1].id.features.incidentEdge = static_cast<uint8_t>(i1);
  c[1].id.features.incidentVertex = 1;
  c[1].id.features.flip = 0;
}

template <typename Placed>
void CollidePlaced(p2Manifold* manifold, const p2PolygonShape* polyA, const p2XForm& xfA,
                   const p2PolygonShape* polyB, const p2XForm& xfB, bool rotations) {
  const Placed placedA(polyA, xfA);
  const Placed placedB(polyB, xfB, &placedA);
  // Every world value of the pair is below this in magnitude; each is off
  // its exact value by a few float epsilons of it at most. The margin is
  // ten times what the quick bounds and the separations can disagree by.
  // The bounds hold for rotations only: any other matrix turns the
  // skipping off.
  float magnitude = std::fabs(xfA.position.x) + std::fabs(xfA.position.y) + std::fabs(xfB.position.x) +
                    std::fabs(xfB.position.y) + polyA->extent + polyB->extent;
  float margin =
      rotations ? 1000.0f * kP2Epsilon * (magnitude + 1.0f) : std::numeric_limits<float>::infinity();

  int32_t edgeA = 0;
  p2Vec2 normalA;
  float separationA = FindMaxSeparation(&edgeA, &normalA, placedA, placedB, margin);
  if (separationA > 0.0f) return;
  int32_t edgeB = 0;
  p2Vec2 normalB;
  float separationB = FindMaxSeparation(&edgeB, &normalB, placedB, placedA, margin);
  if (separationB > 0.0f) return;

  const Placed* poly1;
  const Placed* poly2;
  int32_t edge1;
  p2Vec2 normal1;
  uint8_t flip;
  // Prefer A as reference unless B is clearly better, so the choice does not
  // flicker between steps.
  const float kRelativeTol = 0.98f;
  const float kAbsoluteTol = 0.001f;
  if (separationB > kRelativeTol * separationA + kAbsoluteTol) {
    poly1 = &placedB;
    poly2 = &placedA;
    edge1 = edgeB;
    normal1 = normalB;
    flip = 1;
  } else {
    poly1 = &placedA;
    poly2 = &placedB;
    edge1 = edgeA;
    normal1 = normalA;
    flip = 0;
  }

  ClipVertex incidentEdge[2];
  FindIncidentEdge(incidentEdge, edge1, normal1, *poly2);

  int32_t count1 = poly1->Count();
  int32_t edge1Next = edge1 + 1 < count1 ? edge1 + 1 : 0;
  p2Vec2 sideNormal = poly1->SideNormal(edge1, edge1Next);
  p2Vec2 frontNormal = p2Cross(sideNormal, 1.0f);
  const p2Vec2 v11 = poly1->Vertex(edge1);
  const p2Vec2 v12 = poly1->Vertex(edge1Next);
  float frontOffset = p2Dot(frontNormal, v11);
  float sideOffset1 = -p2Dot(sideNormal, v11);
  float sideOffset2 = p2Dot(sideNormal, v12);

  ClipVertex clipPoints1[2];
  ClipVertex clipPoints2[2];
  if (ClipSegmentToLine(clipPoints1, incidentEdge, -sideNormal, sideOffset1) < 2) return;
  if (ClipSegmentToLine(clipPoints2, clipPoints1, sideNormal, sideOffset2) < 2) return;

  manifold->normal = flip ? -frontNormal : frontNormal;
  int32_t pointCount = 0;
  for (int32_t i = 0; i < kP2MaxManifoldPoints; ++i) {
    float separation = p2Dot(frontNormal, clipPoints2[i].v) - frontOffset;
    if (separation <= 0.0f) {
      p2ManifoldPoint& cp = manifold->points[pointCount];
      cp.separation = separation;
      cp.localPoint1 = p2MulT(xfA, clipPoints2[i].v);
      cp.localPoint2 = p2MulT(xfB, clipPoints2[i].v);
      cp.id = clipPoints2[i].id;
      cp.id.features.flip = flip;
      ++pointCount;
    }
  }
  manifold->pointCount = pointCount;
}

}  // namespace

namespace p2_narrow_phase {

void CollideBoxes(p2Manifold* manifold, const p2PolygonShape* polyA, const p2XForm& xfA,
                  const p2PolygonShape* polyB, const p2XForm& xfB, bool rotations) {
  manifold->pointCount = 0;
#if defined(__SSE2__)
  CollidePlaced<PlacedBox>(manifold, polyA, xfA, polyB, xfB, rotations);
#else
  CollidePlaced<PlacedPolygon<4>>(manifold, polyA, xfA, polyB, xfB, rotations);
#endif
}

void CollideAnyPolygons(p2Manifold* manifold, const p2PolygonShape* polyA, const p2XForm& xfA,
                        const p2PolygonShape* polyB, const p2XForm& xfB, bool rotations) {
  manifold->pointCount = 0;
  CollidePlaced<PlacedPolygon<0>>(manifold, polyA, xfA, polyB, xfB, rotations);
}

}  // namespace p2_narrow_phase

namespace {

inline void CollidePolygons(p2Manifold* manifold, const p2PolygonShape* polyA, const p2XForm& xfA,
                            const p2PolygonShape* polyB, const p2XForm& xfB, bool rotations) {
  if (polyA->mVertexCount == 4 && polyB->mVertexCount == 4) {
    p2_narrow_phase::CollideBoxes(manifold, polyA, xfA, polyB, xfB, rotations);
  } else {
    p2_narrow_phase::CollideAnyPolygons(manifold, polyA, xfA, polyB, xfB, rotations);
  }
}

}  // namespace

void p2CollidePolygons(p2Manifold* manifold, const p2PolygonShape* polyA, const p2XForm& xfA,
                       const p2PolygonShape* polyB, const p2XForm& xfB) {
  CollidePolygons(manifold, polyA, xfA, polyB, xfB, IsRotation(xfA.R) && IsRotation(xfB.R));
}

// Contacts.

namespace {

void FillPoint(p2ContactPoint* cp, const p2Contact* contact, const p2ManifoldPoint& mp,
               const p2Vec2& normal) {
  p2Body* body1 = contact->mShape1->GetBody();
  p2Body* body2 = contact->mShape2->GetBody();
  cp->shape1 = contact->mShape1;
  cp->shape2 = contact->mShape2;
  cp->position = body1->GetWorldPoint(mp.localPoint1);
  p2Vec2 v1 = body1->GetLinearVelocityFromWorldPoint(body1->GetWorldPoint(mp.localPoint1));
  p2Vec2 v2 = body2->GetLinearVelocityFromWorldPoint(body2->GetWorldPoint(mp.localPoint2));
  cp->velocity = v2 - v1;
  cp->normal = normal;
  cp->separation = mp.separation;
  cp->friction = contact->mFriction;
  cp->restitution = contact->mRestitution;
  cp->id = mp.id;
}

// Circle-circle and polygon-circle contacts keep a single point.
template <typename Shape1, typename Shape2,
          void (*Collide)(p2Manifold*, const Shape1*, const p2XForm&, const Shape2*, const p2XForm&)>
class SinglePointContact : public p2Contact {
 public:
  SinglePointContact(p2Shape* s1, p2Shape* s2) : p2Contact(s1, s2) {}
  p2Manifold* GetManifolds() override { return &mManifold; }

  void Evaluate(p2ContactListener* listener) override {
    p2Body* body1 = mShape1->GetBody();
    p2Body* body2 = mShape2->GetBody();
    p2Manifold m0 = mManifold;
    Collide(&mManifold, static_cast<const Shape1*>(mShape1), body1->GetXForm(),
            static_cast<const Shape2*>(mShape2), body2->GetXForm());
    p2ContactPoint cp;
    if (mManifold.pointCount > 0) {
      mManifoldCount = 1;
      p2ManifoldPoint& mp = mManifold.points[0];
      if (m0.pointCount == 0) {
        mp.normalImpulse = 0.0f;
        mp.tangentImpulse = 0.0f;
        if (listener) {
          FillPoint(&cp, this, mp, mManifold.normal);
          listener->Add(&cp);
        }
      } else {
        mp.normalImpulse = m0.points[0].normalImpulse;
        mp.tangentImpulse = m0.points[0].tangentImpulse;
        if (listener) {
          FillPoint(&cp, this, mp, mManifold.normal);
          listener->Persist(&cp);
        }
      }
    } else {
      mManifoldCount = 0;
      if (m0.pointCount > 0 && listener) {
        FillPoint(&cp, this, m0.points[0], m0.normal);
        listener->Remove(&cp);
      }
    }
  }

  p2Manifold mManifold;
};

using CircleContact = SinglePointContact<p2CircleShape, p2CircleShape, p2CollideCircles>;
using PolyAndCircleContact = SinglePointContact<p2PolygonShape, p2CircleShape, p2CollidePolygonAndCircle>;

class PolygonContact : public p2Contact {
 public:
  PolygonContact(p2Shape* s1, p2Shape* s2) : p2Contact(s1, s2) {}
  p2Manifold* GetManifolds() override { return &mManifold; }

  void Evaluate(p2ContactListener* listener) override {
    p2Body* body1 = mShape1->GetBody();
    p2Body* body2 = mShape2->GetBody();
    p2Manifold m0 = mManifold;
    // A body's rotation is always built from its angle.
    CollidePolygons(&mManifold, static_cast<const p2PolygonShape*>(mShape1), body1->GetXForm(),
                    static_cast<const p2PolygonShape*>(mShape2), body2->GetXForm(), true);
    bool match[kP2MaxManifoldPoints] = {false, false};
    p2ContactPoint cp;
    if (mManifold.pointCount > 0) {
      for (int32_t i = 0; i < mManifold.pointCount; ++i) {
        p2ManifoldPoint& mp = mManifold.points[i];
        mp.normalImpulse = 0.0f;
        mp.tangentImpulse = 0.0f;
        bool found = false;
        for (int32_t j = 0; j < m0.pointCount; ++j) {
          if (match[j]) continue;
          if (m0.points[j].id.key == mp.id.key) {
            match[j] = true;
            mp.normalImpulse = m0.points[j].normalImpulse;
            mp.tangentImpulse = m0.points[j].tangentImpulse;
            found = true;
            if (listener) {
              FillPoint(&cp, this, mp, mManifold.normal);
              listener->Persist(&cp);
            }
            break;
          }
        }
        if (!found && listener) {
          FillPoint(&cp, this, mp, mManifold.normal);
          listener->Add(&cp);
        }
      }
      mManifoldCount = 1;
    } else {
      mManifoldCount = 0;
    }
    if (!listener) return;
    for (int32_t j = 0; j < m0.pointCount; ++j) {
      if (match[j]) continue;
      FillPoint(&cp, this, m0.points[j], m0.normal);
      listener->Remove(&cp);
    }
  }

  p2Manifold mManifold;
};

static_assert(sizeof(CircleContact) <= kP2MaxBlockSize, "contacts come from the block allocator");
static_assert(sizeof(PolygonContact) <= kP2MaxBlockSize, "contacts come from the block allocator");

template <typename T>
p2Contact* CreateContact(p2Shape* s1, p2Shape* s2, p2BlockAllocator* allocator) {
  void* memory = allocator->Allocate(sizeof(T));
  return memory ? new (memory) T(s1, s2) : nullptr;
}

template <typename T>
void DestroyContact(p2Contact* contact, p2BlockAllocator* allocator) {
  static_cast<T*>(contact)->~T();
  allocator->Free(contact, sizeof(T));
}

struct ContactRegister {
  p2Contact* (*createFcn)(p2Shape*, p2Shape*, p2BlockAllocator*);
  void (*destroyFcn)(p2Contact*, p2BlockAllocator*);
  bool primary;
};

const ContactRegister kRegisters[e_shapeTypeCount][e_shapeTypeCount] = {
    {{CreateContact<CircleContact>, DestroyContact<CircleContact>, true},
     {CreateContact<PolyAndCircleContact>, DestroyContact<PolyAndCircleContact>, false}},
    {{CreateContact<PolyAndCircleContact>, DestroyContact<PolyAndCircleContact>, true},
     {CreateContact<PolygonContact>, DestroyContact<PolygonContact>, true}},
};

bool ValidType(p2ShapeType type) { return type == e_circleShape || type == e_polygonShape; }

}  // namespace

p2Contact::p2Contact(p2Shape* shape1, p2Shape* shape2) : mShape1(shape1), mShape2(shape2) {
  if (!shape1 || !shape2) return;
  if (shape1->IsSensor() || shape2->IsSensor()) mFlags |= e_nonSolidFlag;
  mFriction = std::sqrt(shape1->mFriction * shape2->mFriction);
  mRestitution = shape1->mRestitution > shape2->mRestitution ? shape1->mRestitution : shape2->mRestitution;
}

p2Contact* p2Contact::Create(p2Shape* shape1, p2Shape* shape2, p2BlockAllocator* allocator) {
  p2ShapeType type1 = shape1->GetType();
  p2ShapeType type2 = shape2->GetType();
  if (!ValidType(type1) || !ValidType(type2)) return nullptr;
  const ContactRegister& reg = kRegisters[type1][type2];
  return reg.primary ? reg.createFcn(shape1, shape2, allocator) : reg.createFcn(shape2, shape1, allocator);
}

void p2Contact::Destroy(p2Contact* contact, p2BlockAllocator* allocator) {
  p2ShapeType type1 = contact->mShape1->GetType();
  p2ShapeType type2 = contact->mShape2->GetType();
  kRegisters[type1][type2].destroyFcn(contact, allocator);
}

void p2Contact::Update(p2ContactListener* listener) {
  int32_t oldCount = mManifoldCount;
  Evaluate(listener);
  p2Body* body1 = mShape1->GetBody();
  p2Body* body2 = mShape2->GetBody();
  if (mManifoldCount == 0 && oldCount > 0) {
    body1->WakeUp();
    body2->WakeUp();
  }
  if (body1->IsStatic() || body1->IsBullet() || body2->IsStatic() || body2->IsBullet()) {
    mFlags &= ~e_slowFlag;
  } else {
    mFlags |= e_slowFlag;
  }
}

// Contact manager.

p2ContactManager::p2ContactManager() : mWorld(nullptr) {}

void* p2ContactManager::PairAdded(void* proxyUserData1, void* proxyUserData2) {
  p2Shape* shape1 = static_cast<p2Shape*>(proxyUserData1);
  p2Shape* shape2 = static_cast<p2Shape*>(proxyUserData2);
  p2Body* body1 = shape1->GetBody();
  p2Body* body2 = shape2->GetBody();
  if (body1->IsStatic() && body2->IsStatic()) return &mNullContact;
  if (body1 == body2) return &mNullContact;
  for (p2JointEdge* jn = body2->mJointList; jn; jn = jn->next) {
    if (jn->other == body1) {
      if (!jn->joint->mCollideConnected) return &mNullContact;
      break;
    }
  }
  if (mWorld->mContactFilter && !mWorld->mContactFilter->ShouldCollide(shape1, shape2)) return &mNullContact;

  p2Contact* c = p2Contact::Create(shape1, shape2, &mWorld->mBlockAllocator);
  if (!c) return &mNullContact;
  shape1 = c->mShape1;
  shape2 = c->mShape2;
  body1 = shape1->GetBody();
  body2 = shape2->GetBody();

  c->mPrev = nullptr;
  c->mNext = mWorld->mContactList;
  if (mWorld->mContactList) mWorld->mContactList->mPrev = c;
  mWorld->mContactList = c;

  c->mNode1.contact = c;
  c->mNode1.other = body2;
  c->mNode1.prev = nullptr;
  c->mNode1.next = body1->mContactList;
  if (body1->mContactList) body1->mContactList->prev = &c->mNode1;
  body1->mContactList = &c->mNode1;

  c->mNode2.contact = c;
  c->mNode2.other = body1;
  c->mNode2.prev = nullptr;
  c->mNode2.next = body2->mContactList;
  if (body2->mContactList) body2->mContactList->prev = &c->mNode2;
  body2->mContactList = &c->mNode2;

  ++mWorld->mContactCount;
  return c;
}

void p2ContactManager::PairRemoved(void*, void*, void* pairUserData) {
  if (!pairUserData) return;
  p2Contact* c = static_cast<p2Contact*>(pairUserData);
  if (c == &mNullContact) return;
  Destroy(c);
}

void p2ContactManager::Destroy(p2Contact* c) {
  p2Body* body1 = c->mShape1->GetBody();
  p2Body* body2 = c->mShape2->GetBody();
  int32_t manifoldCount = c->mManifoldCount;
  if (manifoldCount > 0 && mWorld->mContactListener) {
    p2Manifold* manifolds = c->GetManifolds();
    p2ContactPoint cp;
    for (int32_t i = 0; i < manifoldCount; ++i) {
      for (int32_t j = 0; j < manifolds[i].pointCount; ++j) {
        FillPoint(&cp, c, manifolds[i].points[j], manifolds[i].normal);
        mWorld->mContactListener->Remove(&cp);
      }
    }
  }

  if (c->mPrev) c->mPrev->mNext = c->mNext;
  if (c->mNext) c->mNext->mPrev = c->mPrev;
  if (c == mWorld->mContactList) mWorld->mContactList = c->mNext;

  if (c->mNode1.prev) c->mNode1.prev->next = c->mNode1.next;
  if (c->mNode1.next) c->mNode1.next->prev = c->mNode1.prev;
  if (&c->mNode1 == body1->mContactList) body1->mContactList = c->mNode1.next;

  if (c->mNode2.prev) c->mNode2.prev->next = c->mNode2.next;
  if (c->mNode2.next) c->mNode2.next->prev = c->mNode2.prev;
  if (&c->mNode2 == body2->mContactList) body2->mContactList = c->mNode2.next;

  if (manifoldCount > 0) {
    body1->WakeUp();
    body2->WakeUp();
  }
  p2Contact::Destroy(c, &mWorld->mBlockAllocator);
  --mWorld->mContactCount;
}

void p2ContactManager::Collide() {
  for (p2Contact* c = mWorld->mContactList; c; c = c->mNext) {
    p2Body* body1 = c->mShape1->GetBody();
    p2Body* body2 = c->mShape2->GetBody();
    if (body1->IsSleeping() && body2->IsSleeping()) continue;
    c->Update(mWorld->mContactListener);
  }
}
