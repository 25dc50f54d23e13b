// Test harness world: creates and destroys bodies, shapes and joints and
// steps them the way the game's world does (collide, solve islands with
// sleeping, continuous collision), so tests and benchmarks can simulate
// scenes. Test and benchmark code only.
#ifndef PHYSICS_ENGINE_P2_WORLD_TESTUTIL_H_
#define PHYSICS_ENGINE_P2_WORLD_TESTUTIL_H_

#include "physics/engine/p2_body.h"
#include "physics/engine/p2_joint.h"
#include "physics/engine/p2_shape.h"
#include "physics/engine/p2_world_base.h"

class p2TestWorld : public p2WorldBase {
 public:
  p2TestWorld(const p2AABB& worldAABB, const p2Vec2& gravity);
  ~p2TestWorld() override;

  p2Body* CreateBody(const p2BodyDef* def);
  void DestroyBody(p2Body* body);
  p2Shape* CreateShape(p2Body* body, const p2ShapeDef* def);
  p2Joint* CreateJoint(const p2JointDef* def);
  void DestroyJoint(p2Joint* joint);
  void Step(float dt, int32_t iterations = 20);

  // Convenience for scenes: a box or circle body with its mass from shapes.
  p2Body* AddBox(const p2Vec2& position, float hx, float hy, float density, float angle = 0.0f,
                 float friction = 0.2f, float restitution = 0.0f);
  p2Body* AddCircle(const p2Vec2& position, float radius, float density, float friction = 0.2f,
                    float restitution = 0.0f);

 private:
  void Solve(const p2TimeStep& step);
  void SolveTOI(const p2TimeStep& step);
  void Refilter(p2Body* body1, p2Body* body2);
};

// World box used by most scenes.
p2AABB p2TestWorldBox();

#endif  // PHYSICS_ENGINE_P2_WORLD_TESTUTIL_H_
