// What the physics plug-in draws once per view: distance joints as sagging
// string tubes between their anchors, axle pegs on building blocks, and the
// pulsing silhouette of an object waiting at a blocked teleporter exit.
//
// Strings follow a parabola through both anchors and a sagged mid-point;
// tubes have 24 segments of 8 sides, or 16 of 6 once 31 strings were drawn
// in this view or the last. Everything is submitted as transient primitives
// through the installed PhysicsRenderServices; without them nothing is
// drawn, while the string counts and the teleport reservations still run.
// Units: metres; colours are 0xAARRGGBB. Main thread only.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_STRINGS_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_STRINGS_H_

#include <cstdint>

#include "objects/physics_plugin/physics_render.h"
#include "physics/engine/p2_math.h"

namespace gob {

class GameObject;

// x(t) = x0 + dx t, y(t) = y0 + c1 t + c2 t^2 for t in [0, 1], from B to A.
struct StringCoefficients {
  float x0 = 0.0f, y0 = 0.0f;
  float dx = 0.0f;
  float c1 = 0.0f, c2 = 0.0f;
  // The rest length, or the anchors' distance for a straight string.
  float length = 0.0f;
};

// A rest length above 1000 draws a straight line.
constexpr float kStraightStringLength = 1000.0f;

StringCoefficients StringCurve(const p2Vec2& a, const p2Vec2& b, float length);

// Adds one string to `counts` and draws it unless it is fully faded;
// `second` picks the second string look (teleporter beams).
void AddStringSegment(void* view, const StringCoefficients& curve, float fade, bool second);

// The axle peg of a building block drawn in the frame `rows` (rotation rows
// and translation of a 4 x 4 matrix).
void DrawAxlePeg(void* view, const float (&rows)[4][4], bool hinged, float fade);

// The per-view pass over the physics components.
void RenderPhysicsView(void* view);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_STRINGS_H_
