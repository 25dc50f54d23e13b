// The game side of contacts: PhysicsContactListener turns contact events into
// game behaviour (pickup and key-object links, teleporter touches, glue,
// buttons, bouncers, bursting and eating, objective contact callbacks,
// collision sounds paced per object and handed to the installed
// CollisionSoundSink, resting contacts) and keeps the bodies
// touching the body being placed; PhysicsBoundaryListener flags bodies that
// leave the world box for removal; PhysicsDebugDraw is the installed sink,
// which passes the geometry on to a sink the program sets (none by default).
//
// The listeners run inside p2World::Step with the world locked: they only set
// flags, bind references, apply forces and post sounds. Events whose bodies
// lack a game object or a physics component are ignored. Time comes from two
// installable sources: the play clock in seconds and the frame clock in
// counts of 1/3000 s (both 0 until installed). Main thread only.
#ifndef ZANVIL_PHYSICS_MANAGER_PHYSICS_CONTACT_LISTENER_H_
#define ZANVIL_PHYSICS_MANAGER_PHYSICS_CONTACT_LISTENER_H_

#include <cstdint>

#include "physics/engine/p2_contact.h"
#include "physics/world/p2_world.h"

class PhysicsContactListener : public p2ContactListener {
 public:
  static constexpr int32_t kMaxTouching = 32;
  static constexpr float kSoundInterval = 0.1f;

  void Add(const p2ContactPoint* point) override;
  void Persist(const p2ContactPoint* point) override;
  void Remove(const p2ContactPoint* point) override;
  void Result(const p2ContactResult* result) override;

  // Set and cleared by the placement mode.
  p2Body* mTrackedBody = nullptr;
  p2Body* mTouchingBodies[kMaxTouching] = {};
  int32_t mTouchingCount = 0;

 private:
  void Buttons(const p2ContactPoint* point);
  void CollisionSound(const p2ContactPoint* point);
  void AddTouching(p2Body* body);
};

class PhysicsBoundaryListener : public p2BoundaryListener {
 public:
  void Violation(p2Body* body) override;
};

// Solid shapes arrive as their outlines; everything goes on to the sink set
// with SetPhysicsDebugDrawSink, or nowhere while none is set.
class PhysicsDebugDraw : public p2DebugDraw {
 public:
  void DrawPolygon(const p2Vec2* vertices, int32_t count, const p2Color& color) override;
  void DrawSolidPolygon(const p2Vec2* vertices, int32_t count, const p2Color& color) override {
    DrawPolygon(vertices, count, color);
  }
  void DrawCircle(const p2Vec2& center, float radius, const p2Color& color) override;
  void DrawSolidCircle(const p2Vec2& center, float radius, const p2Vec2&, const p2Color& color) override {
    DrawCircle(center, radius, color);
  }
  void DrawSegment(const p2Vec2& p1, const p2Vec2& p2, const p2Color& color) override;
  void DrawXForm(const p2XForm& xf) override;
};

PhysicsContactListener& GetPhysicsContactListener();
PhysicsBoundaryListener& GetPhysicsBoundaryListener();
PhysicsDebugDraw& GetPhysicsDebugDraw();
// Where the debug draw's geometry goes; null sends it nowhere. The sink's own
// flags are not read: the manager's sink decides what the world sends.
void SetPhysicsDebugDrawSink(p2DebugDraw* sink);

using PlayClockSource = float (*)();
using FrameClockSource = int32_t (*)();
// The Game installs both; null restores the zero clock.
void SetPhysicsClockSources(PlayClockSource playClock, FrameClockSource frameClock);

#endif  // ZANVIL_PHYSICS_MANAGER_PHYSICS_CONTACT_LISTENER_H_
