// The rigid-body world: owns the bodies, their shapes, the joints and the
// contacts, and advances them with p2World::Step (collide, solve islands with
// sleeping and velocity caps, then continuous collision by time of impact).
// It also answers box queries and walks itself into a debug-draw sink.
//
// Units are metres, radians, seconds. Main thread only. While a step runs the
// world is locked: CreateBody answers null and DestroyBody does nothing, and
// listeners called from inside the step must not create or destroy joints.
// A joint definition the engine refuses gives a null joint. A shape
// definition that fails its own validation is refused (null shape, with the
// message reported) instead of reaching the fixed-size shape records.
#ifndef ZANVIL_PHYSICS_WORLD_P2_WORLD_H_
#define ZANVIL_PHYSICS_WORLD_P2_WORLD_H_

#include <cstdint>

#include "physics/engine/p2_body.h"
#include "physics/engine/p2_contact.h"
#include "physics/engine/p2_joint.h"
#include "physics/engine/p2_shape.h"
#include "physics/engine/p2_world_base.h"

struct p2Color {
  p2Color() = default;
  p2Color(float r_in, float g_in, float b_in) : r(r_in), g(g_in), b(b_in) {}
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

// Receives the world's geometry from p2World::DrawDebugData; the flags word
// selects what is sent.
class p2DebugDraw {
 public:
  enum {
    e_shapeBit = 0x0001,
    e_jointBit = 0x0002,
    e_coreShapeBit = 0x0004,
    e_aabbBit = 0x0008,
    e_obbBit = 0x0010,
    e_pairBit = 0x0020,
    e_centerOfMassBit = 0x0040,
  };
  virtual ~p2DebugDraw() = default;
  void SetFlags(uint32_t flags) { mDrawFlags = flags; }
  uint32_t GetFlags() const { return mDrawFlags; }

  virtual void DrawPolygon(const p2Vec2* vertices, int32_t vertexCount, const p2Color& color) = 0;
  virtual void DrawSolidPolygon(const p2Vec2* vertices, int32_t vertexCount, const p2Color& color) = 0;
  virtual void DrawCircle(const p2Vec2& center, float radius, const p2Color& color) = 0;
  virtual void DrawSolidCircle(const p2Vec2& center, float radius, const p2Vec2& axis,
                               const p2Color& color) = 0;
  virtual void DrawSegment(const p2Vec2& p1, const p2Vec2& p2, const p2Color& color) = 0;
  virtual void DrawXForm(const p2XForm& xf) = 0;

 private:
  uint32_t mDrawFlags = 0;
};

class p2World : public p2WorldBase {
 public:
  static constexpr int32_t kMaxIterations = 20;

  p2World(const p2AABB& worldAABB, const p2Vec2& gravity);
  ~p2World() override;

  // Null while locked or when the block allocator is exhausted.
  p2Body* CreateBody(const p2BodyDef* def);
  // Destroys the body's joints, shapes (and with them their contacts) and the
  // body; nothing while locked.
  void DestroyBody(p2Body* body);
  // Builds a shape on the body (newest first) with a proxy when its box lies
  // inside the world box; null while locked or when the definition is
  // refused. The body's mass is left to the caller.
  p2Shape* CreateShape(p2Body* body, const p2ShapeDef* def);
  p2Joint* CreateJoint(const p2JointDef* def);
  void DestroyJoint(p2Joint* joint);
  void Refilter(p2Shape* shape);
  // Fills shapes with at most maxCount (capped at 100) shapes whose boxes
  // overlap the box; answers the count.
  int32_t Query(const p2AABB& aabb, p2Shape** shapes, int32_t maxCount);
  void Step(float dt);

  void SetBoundaryListener(p2BoundaryListener* listener) { mBoundaryListener = listener; }
  void SetContactFilter(p2ContactFilter* filter);
  void SetContactListener(p2ContactListener* listener) { mContactListener = listener; }
  void SetDebugDraw(p2DebugDraw* debugDraw) { mDebugDraw = debugDraw; }
  void SetGravity(const p2Vec2& gravity) { mGravity = gravity; }
  const p2Vec2& GetGravity() const { return mGravity; }
  bool IsLocked() const { return mLock; }
  p2Body* GetBodyList() const { return mBodyList; }
  p2Joint* GetJointList() const { return mJointList; }
  p2Contact* GetContactList() const { return mContactList; }
  int32_t GetBodyCount() const { return mBodyCount; }
  int32_t GetJointCount() const { return mJointCount; }
  int32_t GetContactCount() const { return mContactCount; }

  void DrawDebugData();

  p2DebugDraw* mDebugDraw = nullptr;

 private:
  void Solve(const p2TimeStep& step);
  void SolveTOI(const p2TimeStep& step);
  void RefilterPair(p2Body* body1, p2Body* body2);
  void DrawShape(const p2Shape* shape, const p2XForm& xf, const p2Color& color, bool core);
  void DrawJoint(const p2Joint* joint);
};

#endif  // ZANVIL_PHYSICS_WORLD_P2_WORLD_H_
