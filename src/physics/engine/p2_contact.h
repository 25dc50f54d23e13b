// Contacts and narrow phase of the rigid-body engine.
//
// A contact exists for every pair of shapes whose broad-phase boxes overlap
// and that may collide; it keeps one manifold of up to two points from the
// collision function of its pair of shape types, matches new points to old
// ones by feature id (so the solver can warm start) and tells the contact
// listener which points were added, persisted or removed. p2ContactManager
// is the broad phase's pair callback. The collision functions are also
// usable on their own (queries). Main thread only; listeners run inside the
// step and must not create or destroy bodies or joints.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_CONTACT_H_
#define ZANVIL_PHYSICS_ENGINE_P2_CONTACT_H_

#include <cstdint>

#include "physics/engine/p2_body.h"
#include "physics/engine/p2_broad_phase.h"
#include "physics/engine/p2_math.h"
#include "physics/engine/p2_shape.h"

class p2BlockAllocator;
class p2WorldBase;
class p2CircleShape;
class p2PolygonShape;

constexpr uint8_t kP2NullFeature = 0xFF;

union p2ContactID {
  struct Features {
    uint8_t referenceEdge;
    uint8_t incidentEdge;
    uint8_t incidentVertex;
    uint8_t flip;
  } features;
  uint32_t key;
};

struct p2ManifoldPoint {
  p2Vec2 localPoint1;
  p2Vec2 localPoint2;
  float separation = 0.0f;
  float normalImpulse = 0.0f;
  float tangentImpulse = 0.0f;
  p2ContactID id;
};

struct p2Manifold {
  p2ManifoldPoint points[kP2MaxManifoldPoints];
  p2Vec2 normal;
  int32_t pointCount = 0;
};

// What the listener hears of one manifold point.
struct p2ContactPoint {
  p2Shape* shape1;
  p2Shape* shape2;
  p2Vec2 position;
  p2Vec2 velocity;
  p2Vec2 normal;
  float separation;
  float friction;
  float restitution;
  p2ContactID id;
};

struct p2ContactResult {
  p2Shape* shape1;
  p2Shape* shape2;
  p2Vec2 position;
  p2Vec2 normal;
  float normalImpulse;
  float tangentImpulse;
  p2ContactID id;
};

class p2ContactListener {
 public:
  virtual ~p2ContactListener() = default;
  virtual void Add(const p2ContactPoint* point) { (void)point; }
  virtual void Persist(const p2ContactPoint* point) { (void)point; }
  virtual void Remove(const p2ContactPoint* point) { (void)point; }
  virtual void Result(const p2ContactResult* result) { (void)result; }
};

// The default filter: equal non-zero groups decide by their sign, otherwise
// each shape's mask must hold a bit of the other's category.
class p2ContactFilter {
 public:
  virtual ~p2ContactFilter() = default;
  virtual bool ShouldCollide(p2Shape* shape1, p2Shape* shape2);
};

class p2BoundaryListener {
 public:
  virtual ~p2BoundaryListener() = default;
  virtual void Violation(p2Body* body) = 0;
};

// Narrow-phase collision functions; a manifold with pointCount 0 means no
// contact. Shape 1 of the polygon/circle case is the polygon.
void p2CollideCircles(p2Manifold* manifold, const p2CircleShape* circle1, const p2XForm& xf1,
                      const p2CircleShape* circle2, const p2XForm& xf2);
void p2CollidePolygonAndCircle(p2Manifold* manifold, const p2PolygonShape* polygon, const p2XForm& xf1,
                               const p2CircleShape* circle, const p2XForm& xf2);
void p2CollidePolygons(p2Manifold* manifold, const p2PolygonShape* polygon1, const p2XForm& xf1,
                       const p2PolygonShape* polygon2, const p2XForm& xf2);

class p2Contact {
 public:
  enum {
    e_nonSolidFlag = 0x0001,
    e_slowFlag = 0x0002,
    e_islandFlag = 0x0004,
    e_toiFlag = 0x0008,
  };

  // Through the registry of shape-type pairs; null for an unknown pair or a
  // full allocator. The pair may come back with its shapes exchanged.
  static p2Contact* Create(p2Shape* shape1, p2Shape* shape2, p2BlockAllocator* allocator);
  static void Destroy(p2Contact* contact, p2BlockAllocator* allocator);

  virtual ~p2Contact() = default;
  virtual p2Manifold* GetManifolds() = 0;
  virtual void Evaluate(p2ContactListener* listener) = 0;

  // Re-evaluates the manifold; wakes both bodies when its points vanish.
  void Update(p2ContactListener* listener);

  int32_t GetManifoldCount() const { return mManifoldCount; }
  bool IsSolid() const { return (mFlags & e_nonSolidFlag) == 0; }
  p2Shape* GetShape1() const { return mShape1; }
  p2Shape* GetShape2() const { return mShape2; }
  p2Contact* GetNext() const { return mNext; }

  uint32_t mFlags = 0;
  p2Contact* mPrev = nullptr;
  p2Contact* mNext = nullptr;
  p2ContactEdge mNode1;
  p2ContactEdge mNode2;
  p2Shape* mShape1;
  p2Shape* mShape2;
  int32_t mManifoldCount = 0;
  float mFriction = 0.0f;
  float mRestitution = 0.0f;
  float mToi = 0.0f;

 protected:
  p2Contact(p2Shape* shape1, p2Shape* shape2);
};

class p2ContactManager : public p2PairCallback {
 public:
  p2ContactManager();
  void SetWorld(p2WorldBase* world) { mWorld = world; }

  void* PairAdded(void* proxyUserData1, void* proxyUserData2) override;
  void PairRemoved(void* proxyUserData1, void* proxyUserData2, void* pairUserData) override;
  void Destroy(p2Contact* contact);
  void Collide();

  // Pairs that get no contact keep this one as their user data.
  p2Contact* GetNullContact() { return &mNullContact; }

 private:
  class NullContact : public p2Contact {
   public:
    NullContact() : p2Contact(nullptr, nullptr) {}
    p2Manifold* GetManifolds() override { return nullptr; }
    void Evaluate(p2ContactListener*) override {}
  };

  p2WorldBase* mWorld;
  NullContact mNullContact;
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_CONTACT_H_
