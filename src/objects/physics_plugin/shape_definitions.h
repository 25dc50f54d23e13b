// Shape definitions of a physics part: one circle, or convex polygons of at
// most 8 counter-clockwise vertices cut from the part's outlines (the loaded
// collision outlines, else the descriptor's polygons), with the body
// definition that goes with them.
//
// Concave outlines are cut by ear clipping into triangles, which are then
// merged across shared edges while the result stays convex and within 8
// vertices. Mirrored parts negate x and reverse the vertex order, so pieces
// stay counter-clockwise. Outlines of fewer than 3 or more than 64 vertices
// contribute nothing; a piece the engine would refuse (degenerate, too thin,
// not finite) is dropped with a report, as is a shape kind other than circle
// or polygons. The output is rebuilt on every call; no heap allocation.
// Main thread only.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_SHAPE_DEFINITIONS_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_SHAPE_DEFINITIONS_H_

#include <cstdint>

#include "objects/collision/collision_mesh.h"
#include "physics/engine/p2_body.h"
#include "physics/engine/p2_shape.h"

constexpr int32_t kMaxOutlineVertices = 64;
constexpr int32_t kMaxShapeDefinitions = 64;

struct OutlinePiece {
  p2Vec2 vertices[kP2MaxPolygonVertices];
  int32_t count = 0;
};

// Cuts one counter-clockwise outline (3..64 vertices) into convex pieces;
// answers how many were written (at most maxPieces).
int32_t DecomposeOutline(const p2Vec2* vertices, int32_t count, OutlinePiece* pieces, int32_t maxPieces);

// An outline as count (x, y) float pairs, 8 bytes each, in any alignment
// (stored Vector2D arrays and p2Vec2 arrays alike).
struct ShapeOutline {
  const void* vertices = nullptr;
  int32_t count = 0;
};

// The shape part of a physics descriptor.
struct PhysicsShapeSource {
  int32_t shape = 1;  // 0 circle, 1 polygons
  p2Vec2 circlePos;
  float circleRadius = 0.0f;
  const ShapeOutline* polygons = nullptr;
  int32_t polygonCount = 0;
  // The loaded collision outlines, when the part names an asset.
  const gob::CollisionOutlines* collision = nullptr;
  // The part's render position; it offsets the collision outlines.
  p2Vec2 renderPosition;
  float friction = 0.2f;
  float restitution = 0.0f;
  bool teleporter = false;
  bool sensor = false;
  bool sensorSolidInEditMode = false;
};

struct ShapeDefinitions {
  p2BodyDef bodyDef;
  p2CircleDef circle;
  p2PolygonDef polygons[kMaxShapeDefinitions];
  const p2ShapeDef* list[kMaxShapeDefinitions] = {};
  int32_t count = 0;
};

void BuildShapeDefinitions(const PhysicsShapeSource& source, const p2Vec2& position, float scale,
                           bool mirrored, bool editMode, ShapeDefinitions* out);

// The plug-in's shared definitions, reused for every body.
ShapeDefinitions& SharedShapeDefinitions();

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_SHAPE_DEFINITIONS_H_
