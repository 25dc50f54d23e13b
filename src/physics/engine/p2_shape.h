// Collision shapes of the rigid-body engine: circles and convex polygons of
// at most 8 counter-clockwise vertices, built from shape definitions.
//
// A definition validates itself and names what is wrong; p2Shape::Create
// refuses (null, with a report) any definition that fails, so no shape in
// the world has too many vertices, a degenerate edge, a clockwise or
// non-convex outline, a non-finite number, or a coordinate, density,
// friction or restitution beyond 1e6 in magnitude.
// Shapes feed the broad phase with boxes, the narrow phase with geometry
// and the body with mass data.
// Geometry is in the body frame; transforms are the body's. Main thread only.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_SHAPE_H_
#define ZANVIL_PHYSICS_ENGINE_P2_SHAPE_H_

#include <cstdint>

#include "physics/engine/p2_math.h"

class p2Body;
class p2BlockAllocator;
class p2BroadPhase;

enum p2ShapeType { e_unknownShape = -1, e_circleShape = 0, e_polygonShape = 1, e_shapeTypeCount = 2 };

struct p2MassData {
  float mass = 0.0f;
  p2Vec2 center;
  // Rotational inertia about the body origin when computed by a shape.
  float I = 0.0f;
};

struct p2FilterData {
  uint16_t categoryBits = 0x0001;
  uint16_t maskBits = 0xFFFF;
  int16_t groupIndex = 0;
};

struct p2ShapeDef {
  virtual ~p2ShapeDef() = default;
  // True when a shape can be built from the definition; otherwise false
  // and *message names the first problem.
  virtual bool Validate(const char** message) const = 0;

  p2ShapeType type = e_unknownShape;
  void* userData = nullptr;
  float friction = 0.2f;
  float restitution = 0.0f;
  float density = 0.0f;
  bool isSensor = false;
  p2FilterData filter;

 protected:
  bool ValidateCommon(const char** message) const;
};

struct p2CircleDef : p2ShapeDef {
  p2CircleDef() { type = e_circleShape; }
  bool Validate(const char** message) const override;
  p2Vec2 localPosition;
  float radius = 1.0f;
};

struct p2PolygonDef : p2ShapeDef {
  p2PolygonDef() { type = e_polygonShape; }
  bool Validate(const char** message) const override;
  // Axis-aligned box of half extents hx, hy, optionally moved and turned.
  void SetAsBox(float hx, float hy);
  void SetAsBox(float hx, float hy, const p2Vec2& center, float angle);
  p2Vec2 vertices[kP2MaxPolygonVertices];
  int32_t vertexCount = 0;
};

// Oriented box around a polygon, used for cheap world boxes.
struct p2OBB {
  p2Mat22 R;
  p2Vec2 center;
  p2Vec2 extents;
};

class p2Shape {
 public:
  // Builds a shape from the block allocator; null (with a report) for a
  // definition that fails Validate or an unknown type.
  static p2Shape* Create(const p2ShapeDef* def, p2BlockAllocator* allocator);
  static void Destroy(p2Shape* shape, p2BlockAllocator* allocator);

  virtual ~p2Shape() = default;
  virtual bool TestPoint(const p2XForm& xf, const p2Vec2& p) const = 0;
  virtual bool TestSegment(const p2XForm& xf, float* lambda, p2Vec2* normal, const p2Vec2& p1,
                           const p2Vec2& p2, float maxLambda) const = 0;
  virtual void ComputeAABB(p2AABB* aabb, const p2XForm& xf) const = 0;
  virtual void ComputeTightAABB(p2AABB* aabb, const p2XForm& xf) const = 0;
  // The point itself when inside, else the nearest boundary point (body frame).
  virtual void ClosestPoint(p2Vec2* out, const p2Vec2& localPoint) const = 0;
  // Covers the shape at both transforms.
  void ComputeSweptAABB(p2AABB* aabb, const p2XForm& xf1, const p2XForm& xf2) const;
  virtual void ComputeMass(p2MassData* massData) const = 0;
  virtual void UpdateSweepRadius(const p2Vec2& center) = 0;

  p2ShapeType GetType() const { return mType; }
  bool IsSensor() const { return mIsSensor; }
  p2Body* GetBody() const { return mBody; }
  p2Shape* GetNext() const { return mNext; }
  float GetSweepRadius() const { return mSweepRadius; }

  // Broad-phase proxy handling; a box outside the world box leaves the shape
  // without proxy.
  void CreateProxy(p2BroadPhase* broadPhase, const p2XForm& xf);
  void DestroyProxy(p2BroadPhase* broadPhase);
  bool Synchronize(p2BroadPhase* broadPhase, const p2XForm& xf1, const p2XForm& xf2);
  void RefilterProxy(p2BroadPhase* broadPhase, const p2XForm& xf);

  p2ShapeType mType;
  p2Shape* mNext = nullptr;
  p2Body* mBody = nullptr;
  float mSweepRadius = 0.0f;
  float mDensity;
  float mFriction;
  float mRestitution;
  uint16_t mProxyId;
  p2FilterData mFilter;
  bool mIsSensor;
  void* mUserData;

 protected:
  explicit p2Shape(const p2ShapeDef* def);
};

class p2CircleShape : public p2Shape {
 public:
  explicit p2CircleShape(const p2CircleDef* def);
  bool TestPoint(const p2XForm& xf, const p2Vec2& p) const override;
  bool TestSegment(const p2XForm& xf, float* lambda, p2Vec2* normal, const p2Vec2& p1, const p2Vec2& p2,
                   float maxLambda) const override;
  void ComputeAABB(p2AABB* aabb, const p2XForm& xf) const override;
  void ComputeTightAABB(p2AABB* aabb, const p2XForm& xf) const override;
  void ClosestPoint(p2Vec2* out, const p2Vec2& localPoint) const override;
  void ComputeMass(p2MassData* massData) const override;
  void UpdateSweepRadius(const p2Vec2& center) override;

  p2Vec2 mLocalPosition;
  float mRadius;
};

class p2PolygonShape : public p2Shape {
 public:
  explicit p2PolygonShape(const p2PolygonDef* def);
  bool TestPoint(const p2XForm& xf, const p2Vec2& p) const override;
  bool TestSegment(const p2XForm& xf, float* lambda, p2Vec2* normal, const p2Vec2& p1, const p2Vec2& p2,
                   float maxLambda) const override;
  void ComputeAABB(p2AABB* aabb, const p2XForm& xf) const override;
  void ComputeTightAABB(p2AABB* aabb, const p2XForm& xf) const override;
  void ClosestPoint(p2Vec2* out, const p2Vec2& localPoint) const override;
  void ComputeMass(p2MassData* massData) const override;
  void UpdateSweepRadius(const p2Vec2& center) override;

  // Support point of the core in a world direction (world coordinates).
  p2Vec2 Support(const p2XForm& xf, const p2Vec2& d) const;

  p2Vec2 mCentroid;
  p2OBB mOBB;
  p2Vec2 mVertices[kP2MaxPolygonVertices];
  p2Vec2 mNormals[kP2MaxPolygonVertices];
  p2Vec2 mCoreVertices[kP2MaxPolygonVertices];
  int32_t mVertexCount;
  // For the narrow phase's cheap bounds: the distance from the centroid to
  // the nearest edge line (0 unless every normal is a unit vector and the
  // centroid lies inside) and the largest |x| + |y| of a vertex or the
  // centroid.
  float inner_radius = 0.0f;
  float extent = 0.0f;
  // The first four vertices and normals again, x and y apart, so that the
  // narrow phase reads a box's four corners as one register per coordinate
  // (unaligned: shapes live in partitions that promise 8 bytes).
  float lane_vertex_x[4] = {};
  float lane_vertex_y[4] = {};
  float lane_normal_x[4] = {};
  float lane_normal_y[4] = {};

  // The narrow phase's last placement of a four-vertex polygon in the world:
  // the transform it was made for and the corners, edge normals, rotation
  // rows and edge directions derived from it, by lanes. A shape meets several others each step
  // under the same transform; the first pair places it, the rest reuse the
  // very same bits. Written only by the narrow phase (main thread).
  struct QuadPlacement {
    float world_x[4];
    float world_y[4];
    float normal_x[4];
    float normal_y[4];
    float row_x[4];
    float row_y[4];
    float side_x[4];
    float side_y[4];
    float centroid_x;
    float centroid_y;
    // The transform's bits.
    unsigned char xf[sizeof(p2XForm)];
    bool valid;
  };
  mutable QuadPlacement quad_placement{};
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_SHAPE_H_
