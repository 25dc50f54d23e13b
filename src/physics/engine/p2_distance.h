// Distance and time of impact for continuous collision.
//
// p2Distance answers the distance between the cores of two shapes (circles
// shrunk by the time-of-impact slop, polygons' core vertices) and the
// closest points, by a simplex search of at most 20 iterations; 0 when the
// cores overlap or for unknown shape types. p2TimeOfImpact answers the
// fraction of the remaining step at which two sweeping shapes first come
// within about 1.5 slops of each other, by conservative advancement (at most
// 20 advances); 1 when they never do. Pure functions; the iteration count of
// the last search is kept for diagnostics only.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_DISTANCE_H_
#define ZANVIL_PHYSICS_ENGINE_P2_DISTANCE_H_

#include <cstdint>

#include "physics/engine/p2_math.h"
#include "physics/engine/p2_shape.h"

float p2Distance(p2Vec2* x1, p2Vec2* x2, const p2Shape* shape1, const p2XForm& xf1, const p2Shape* shape2,
                 const p2XForm& xf2);

float p2TimeOfImpact(const p2Shape* shape1, const p2Sweep& sweep1, const p2Shape* shape2,
                     const p2Sweep& sweep2);

// Iterations of the last simplex search.
int32_t p2GetDistanceIterations();

#endif  // ZANVIL_PHYSICS_ENGINE_P2_DISTANCE_H_
