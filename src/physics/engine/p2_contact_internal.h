// The two ways the narrow phase collides a pair of polygons, apart: the one
// for two boxes (four vertices each) and the one for any vertex counts.
// Both answer the same manifold, bit for bit, for every pair of boxes;
// p2CollidePolygons and the polygon contacts pick between them. `rotations`
// tells that both transforms' matrices are pure rotations. Main thread only,
// like the rest of the narrow phase.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_CONTACT_INTERNAL_H_
#define ZANVIL_PHYSICS_ENGINE_P2_CONTACT_INTERNAL_H_

#include "physics/engine/p2_contact.h"

namespace p2_narrow_phase {

void CollideBoxes(p2Manifold* manifold, const p2PolygonShape* polyA, const p2XForm& xfA,
                  const p2PolygonShape* polyB, const p2XForm& xfB, bool rotations);
void CollideAnyPolygons(p2Manifold* manifold, const p2PolygonShape* polyA, const p2XForm& xfA,
                        const p2PolygonShape* polyB, const p2XForm& xfB, bool rotations);

}  // namespace p2_narrow_phase

#endif  // ZANVIL_PHYSICS_ENGINE_P2_CONTACT_INTERNAL_H_
