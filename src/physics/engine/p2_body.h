// Rigid body of the engine: transform, swept motion for continuous
// collision, velocities, accumulated force and torque, mass properties, its
// shapes and the edges that tie it to joints and contacts.
//
// Bodies are made and destroyed by the world (p2WorldBase holds what they
// share). Mass and transform changes are refused while the world is locked
// (the setters answer false). Non-finite or negative masses and inertias
// and non-finite positions in a definition are clamped to zero with a
// report. A body whose shapes leave the world box is frozen: no proxies, zero
// velocity. Units: metres, radians, seconds, kilograms. Main thread only.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_BODY_H_
#define ZANVIL_PHYSICS_ENGINE_P2_BODY_H_

#include <cstdint>

#include "physics/engine/p2_math.h"
#include "physics/engine/p2_shape.h"

class p2Body;
class p2Contact;
class p2Joint;
class p2WorldBase;

// One step of the solver as islands, contacts and joints see it.
struct p2TimeStep {
  float dt = 0.0f;
  float inv_dt = 0.0f;
  float dtRatio = 0.0f;
  int32_t maxIterations = 20;
  bool warmStarting = true;
  bool positionCorrection = true;
};

struct p2JointEdge {
  p2Body* other = nullptr;
  p2Joint* joint = nullptr;
  p2JointEdge* prev = nullptr;
  p2JointEdge* next = nullptr;
};

struct p2ContactEdge {
  p2Body* other = nullptr;
  p2Contact* contact = nullptr;
  p2ContactEdge* prev = nullptr;
  p2ContactEdge* next = nullptr;
};

struct p2BodyDef {
  p2MassData massData;
  void* userData = nullptr;
  p2Vec2 position;
  float angle = 0.0f;
  float linearDamping = 0.0f;
  float angularDamping = 0.0f;
  bool allowSleep = true;
  bool isSleeping = false;
  bool fixedRotation = false;
  bool isBullet = false;
};

class p2Body {
 public:
  enum {
    e_frozenFlag = 0x0002,
    e_islandFlag = 0x0004,
    e_sleepFlag = 0x0008,
    e_allowSleepFlag = 0x0010,
    e_bulletFlag = 0x0020,
    e_fixedRotationFlag = 0x0040,
  };
  enum { e_staticType = 0, e_dynamicType = 1 };

  p2Body(const p2BodyDef* bd, p2WorldBase* world);

  // Refused (no change) while the world is locked.
  void SetMass(const p2MassData* massData);
  void SetMassFromShapes(const p2Vec2* centerOverride = nullptr);

  // False while locked, for a frozen body, or when a shape leaves the world
  // box (the body is then frozen).
  bool SetXForm(const p2Vec2& position, float angle);
  bool SetXForm(const p2XForm& xf);
  bool CopyXForm(const p2Body* other);
  // Moves the origin keeping the rotation; shapes follow only with
  // synchronize set. False while locked or when the body froze.
  bool SetPosition(const p2Vec2& position, bool synchronize);

  // Moves every proxy over the swept box; false (body frozen) when one
  // leaves the world box.
  bool SynchronizeShapes();
  // Inline: the position passes call it after every correction, and the
  // call around the sine and cosine would only lengthen their chain.
  void SynchronizeTransform() {
    mXf.R.Set(mSweep.a);
    mXf.position = mSweep.c - p2Mul(mXf.R, mSweep.localCenter);
    ++mMoveCount;
  }
  void Freeze();
  // Moves the sweep start to time t of the step.
  void Advance(float t);

  void ApplyForce(const p2Vec2& force, const p2Vec2& point);
  void ApplyImpulse(const p2Vec2& impulse, const p2Vec2& point);
  void WakeUp() {
    mFlags &= ~e_sleepFlag;
    mSleepTime = 0.0f;
  }

  // Links a shape built by p2Shape::Create to this body (newest first) and
  // gives it a proxy when its box is inside the world box.
  void AttachShape(p2Shape* shape);

  const p2XForm& GetXForm() const { return mXf; }
  const p2Vec2& GetPosition() const { return mXf.position; }
  float GetAngle() const { return mSweep.a; }
  const p2Vec2& GetWorldCenter() const { return mSweep.c; }
  const p2Vec2& GetLocalCenter() const { return mSweep.localCenter; }
  p2Vec2 GetWorldPoint(const p2Vec2& localPoint) const { return p2Mul(mXf, localPoint); }
  p2Vec2 GetLocalPoint(const p2Vec2& worldPoint) const { return p2MulT(mXf, worldPoint); }
  p2Vec2 GetLinearVelocityFromWorldPoint(const p2Vec2& worldPoint) const {
    return mLinearVelocity + p2Cross(mAngularVelocity, worldPoint - mSweep.c);
  }
  float GetMass() const { return mMass; }
  float GetInertia() const { return mI; }
  bool IsStatic() const { return mType == e_staticType; }
  bool IsDynamic() const { return mType == e_dynamicType; }
  bool IsFrozen() const { return (mFlags & e_frozenFlag) != 0; }
  bool IsSleeping() const { return (mFlags & e_sleepFlag) != 0; }
  bool IsBullet() const { return (mFlags & e_bulletFlag) != 0; }
  p2Shape* GetShapeList() const { return mShapeList; }
  p2JointEdge* GetJointList() const { return mJointList; }
  p2ContactEdge* GetContactList() const { return mContactList; }
  p2Body* GetNext() const { return mNext; }

  uint16_t mFlags;
  int16_t mType;
  p2XForm mXf;
  p2Sweep mSweep;
  // Counts the changes of the sweep's centre and angle made through
  // SynchronizeTransform (or marked by a position pass that moves an
  // immovable body's sweep), so a position pass can tell a body it saw
  // before from one that moved since.
  uint32_t mMoveCount = 0;
  p2Vec2 mLinearVelocity;
  float mAngularVelocity = 0.0f;
  p2Vec2 mForce;
  float mTorque = 0.0f;
  p2WorldBase* mWorld;
  p2Body* mPrev = nullptr;
  p2Body* mNext = nullptr;
  p2Shape* mShapeList = nullptr;
  int32_t mShapeCount = 0;
  p2JointEdge* mJointList = nullptr;
  p2ContactEdge* mContactList = nullptr;
  float mMass = 0.0f;
  float mInvMass = 0.0f;
  float mI = 0.0f;
  float mInvI = 0.0f;
  float mLinearDamping;
  float mAngularDamping;
  float mSleepTime = 0.0f;
  // Scratch of the contact solver's ordering of the velocity rounds: the
  // first and last level at which this body is updated so far. Meaningless
  // outside p2ContactSolver::SolveVelocityIterations.
  int32_t schedule_first = 0;
  int32_t schedule_last = 0;
  // Scratch of the contact solver's colouring: the colours of the
  // constraints given to this body so far, one bit each.
  uint64_t schedule_colours = 0;
  void* mUserData;

 private:
  void UpdateType();
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_BODY_H_
