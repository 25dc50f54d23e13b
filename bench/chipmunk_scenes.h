// Chipmunk2D scenes for the physics benchmarks, built through its public API
// only: a space with gravity -10 and a static ground slab, and boxes added to
// it. The scene owns what it adds and frees it on destruction.
#ifndef ZANVIL_BENCH_CHIPMUNK_SCENES_H_
#define ZANVIL_BENCH_CHIPMUNK_SCENES_H_

#include <chipmunk/chipmunk.h>

#include <memory>
#include <vector>

#include "physics/engine/p2_math.h"

struct ChipmunkScene {
  cpSpace* space = nullptr;
  std::vector<cpBody*> bodies;
  std::vector<cpShape*> shapes;
  std::vector<cpConstraint*> constraints;
  ~ChipmunkScene() {
    for (cpConstraint* c : constraints) {
      cpSpaceRemoveConstraint(space, c);
      cpConstraintFree(c);
    }
    for (cpShape* s : shapes) {
      cpSpaceRemoveShape(space, s);
      cpShapeFree(s);
    }
    for (cpBody* b : bodies) {
      cpSpaceRemoveBody(space, b);
      cpBodyFree(b);
    }
    cpSpaceFree(space);
  }
};

// The ground spans [-groundHalfWidth, groundHalfWidth] x [-1, 0]; the
// collision slop matches our engine's so both allow the same overlap.
inline std::unique_ptr<ChipmunkScene> MakeChipmunkSpace(int iterations, cpFloat groundHalfWidth,
                                                        cpFloat friction) {
  auto scene = std::make_unique<ChipmunkScene>();
  scene->space = cpSpaceNew();
  cpSpaceSetIterations(scene->space, iterations);
  cpSpaceSetGravity(scene->space, cpv(0, -10));
  cpSpaceSetCollisionSlop(scene->space, kP2LinearSlop);
  cpShape* ground = cpBoxShapeNew2(cpSpaceGetStaticBody(scene->space),
                                   cpBBNew(-groundHalfWidth, -1, groundHalfWidth, 0), 0);
  cpShapeSetFriction(ground, friction);
  cpSpaceAddShape(scene->space, ground);
  scene->shapes.push_back(ground);
  return scene;
}

// A w x h box (full sizes) centred at position.
inline cpBody* AddChipmunkBox(ChipmunkScene* scene, cpVect position, cpFloat w, cpFloat h, cpFloat density,
                              cpFloat friction) {
  cpFloat mass = density * w * h;
  cpBody* body = cpSpaceAddBody(scene->space, cpBodyNew(mass, cpMomentForBox(mass, w, h)));
  cpBodySetPosition(body, position);
  cpShape* shape = cpSpaceAddShape(scene->space, cpBoxShapeNew(body, w, h, 0));
  cpShapeSetFriction(shape, friction);
  scene->bodies.push_back(body);
  scene->shapes.push_back(shape);
  return body;
}

#endif  // ZANVIL_BENCH_CHIPMUNK_SCENES_H_
