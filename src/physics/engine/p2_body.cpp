/*
 * Keeps a body's transform, sweep, mass data and shape proxies in step with each other. mXf places
 * the body origin, while the sweep holds the centre of mass at the start (c0, a0) and end (c, a)
 * of a step, so a setter that moves the centre writes c0 and c alike and leaves no path to sweep.
 * Mass setters finish in UpdateType, because the type follows from the inverse masses. A shape
 * that fails to synchronize leads to Freeze, after which SetXForm and CopyXForm refuse the body.
 */
#include "physics/engine/p2_body.h"

#include "physics/engine/p2_broad_phase.h"
#include "physics/engine/p2_memory.h"
#include "physics/engine/p2_world_base.h"

namespace {

// Masses and inertias must be finite, non-negative and large enough to
// have a finite inverse (a denormal density gives an infinite one).
float SanitizeMass(float value, const char* what) {
  // Zero is accepted before the division is tried, so a plain static body causes no report. For
  // 1e-41 the inverse would be 1e41, beyond float range, so the result is 0.
  if (p2IsValid(value) && value >= 0.0f && (value == 0.0f || p2IsValid(1.0f / value))) return value;
  p2Report("body %s %g clamped to 0", what, static_cast<double>(value));
  return 0.0f;
}

// Moves every proxy to where a teleported body now stands and commits the
// broad phase; a shape outside the world box freezes the body instead.
bool PlaceShapes(p2Body* body) {
  // The same transform serves as start and end, so each proxy covers only the new place and not
  // the path to it.
  for (p2Shape* s = body->mShapeList; s; s = s->mNext) {
    if (!s->Synchronize(body->mWorld->mBroadPhase, body->mXf, body->mXf)) {
      body->Freeze();
      return false;
    }
  }
  if (body->mWorld->mBroadPhase) body->mWorld->mBroadPhase->Commit();
  return true;
}

}  // namespace

p2Body::p2Body(const p2BodyDef* bd, p2WorldBase* world) : mWorld(world) {
  mFlags = 0;
  if (bd->isBullet) mFlags |= e_bulletFlag;
  if (bd->fixedRotation) mFlags |= e_fixedRotationFlag;
  if (bd->allowSleep) mFlags |= e_allowSleepFlag;
  if (bd->isSleeping) mFlags |= e_sleepFlag;

  p2Vec2 position = bd->position;
  float angle = bd->angle;
  // One bad value discards both: a finite angle is lost with a non-finite position.
  if (!position.IsValid() || !p2IsValid(angle)) {
    p2Report("body placed at a non-finite position; moved to the origin");
    position.SetZero();
    angle = 0.0f;
  }
  mXf.position = position;
  mXf.R.Set(angle);

  mSweep.localCenter = bd->massData.center.IsValid() ? bd->massData.center : p2Vec2();
  // A sweep start at the end of the step makes Advance a no-op until t0 is set lower.
  mSweep.t0 = 1.0f;
  mSweep.a0 = mSweep.a = angle;
  mSweep.c0 = mSweep.c = p2Mul(mXf, mSweep.localCenter);

  mLinearDamping = p2IsValid(bd->linearDamping) ? bd->linearDamping : 0.0f;
  mAngularDamping = p2IsValid(bd->angularDamping) ? bd->angularDamping : 0.0f;

  mMass = SanitizeMass(bd->massData.mass, "mass");
  if (mMass > 0.0f) mInvMass = 1.0f / mMass;
  // With fixed rotation mI and mInvI keep their initial 0, so no impulse can turn the body.
  if ((mFlags & e_fixedRotationFlag) == 0) mI = SanitizeMass(bd->massData.I, "inertia");
  if (mI > 0.0f) mInvI = 1.0f / mI;
  // Inertia alone is enough to make a body dynamic. No refiltering is needed here, since no shape
  // is attached yet.
  mType = (mInvMass != 0.0f || mInvI != 0.0f) ? e_dynamicType : e_staticType;
  mUserData = bd->userData;
}

void p2Body::UpdateType() {
  int16_t oldType = mType;
  mType = (mInvMass != 0.0f || mInvI != 0.0f) ? e_dynamicType : e_staticType;
  // Which pairs may collide depends on the type, so existing proxies are refiltered when it flips,
  // and only then.
  if (oldType != mType && mWorld->mBroadPhase) {
    for (p2Shape* s = mShapeList; s; s = s->mNext) s->RefilterProxy(mWorld->mBroadPhase, mXf);
  }
}

void p2Body::SetMass(const p2MassData* massData) {
  if (mWorld->mLock) return;
  // The inverses are cleared first because the lines below write them only for positive values; a
  // body made massless would otherwise keep its old ones.
  mInvMass = 0.0f;
  mI = 0.0f;
  mInvI = 0.0f;
  mMass = SanitizeMass(massData->mass, "mass");
  if (mMass > 0.0f) mInvMass = 1.0f / mMass;
  if ((mFlags & e_fixedRotationFlag) == 0) mI = SanitizeMass(massData->I, "inertia");
  if (mI > 0.0f) mInvI = 1.0f / mI;
  mSweep.localCenter = massData->center.IsValid() ? massData->center : p2Vec2();
  // The origin stays put and only the centre moves within the body, so the shapes need no
  // synchronizing.
  mSweep.c0 = mSweep.c = p2Mul(mXf, mSweep.localCenter);
  for (p2Shape* s = mShapeList; s; s = s->mNext) s->UpdateSweepRadius(mSweep.localCenter);
  UpdateType();
}

void p2Body::SetMassFromShapes(const p2Vec2* centerOverride) {
  if (mWorld->mLock) return;
  mMass = 0.0f;
  mInvMass = 0.0f;
  mI = 0.0f;
  mInvI = 0.0f;
  p2Vec2 center;
  for (p2Shape* s = mShapeList; s; s = s->mNext) {
    p2MassData massData;
    s->ComputeMass(&massData);
    mMass += massData.mass;
    // Until it is scaled by mInvMass below, center holds the mass-weighted sum of the shape
    // centres, not a position.
    center += massData.mass * massData.center;
    mI += massData.I;
  }
  // Shapes of zero density give a body without mass: keep the centre at the
  // origin instead of dividing by the zero total.
  mMass = SanitizeMass(mMass, "mass");
  mI = SanitizeMass(mI, "inertia");
  if (mMass > 0.0f) {
    mInvMass = 1.0f / mMass;
    center *= mInvMass;
  }
  // Shapes too large for float arithmetic overflow their moments.
  if (mMass > 0.0f && !center.IsValid()) {
    p2Report("body centre of mass is not finite; body made static");
    mMass = 0.0f;
    mInvMass = 0.0f;
    mI = 0.0f;
  }
  if (mMass == 0.0f) center.SetZero();
  if (mI > 0.0f && (mFlags & e_fixedRotationFlag) == 0) {
    // The summed inertia is about the body origin; this shifts it to the centre of mass. A 2 x 2
    // box of mass 4 centred at (2, 0) sums to 18.67, and taking off 4 * 4 leaves 2.67.
    mI -= mMass * p2Dot(center, center);
    if (mI > 0.0f && p2IsValid(1.0f / mI)) {
      mInvI = 1.0f / mI;
    } else {
      // Rounding in the subtraction can leave nothing positive. The body then keeps its mass but
      // cannot rotate.
      mI = 0.0f;
    }
  } else {
    mI = 0.0f;
  }
  // The override replaces only the centre; mI stays the value about the computed one.
  mSweep.localCenter = centerOverride && centerOverride->IsValid() ? *centerOverride : center;
  mSweep.c0 = mSweep.c = p2Mul(mXf, mSweep.localCenter);
  for (p2Shape* s = mShapeList; s; s = s->mNext) s->UpdateSweepRadius(mSweep.localCenter);
  UpdateType();
}

bool p2Body::SetXForm(const p2Vec2& position, float angle) {
  if (mWorld->mLock) return false;
  if (IsFrozen()) return false;
  if (!position.IsValid() || !p2IsValid(angle)) {
    p2Report("body transform with a non-finite value refused");
    return false;
  }
  mXf.R.Set(angle);
  mXf.position = position;
  mSweep.c0 = mSweep.c = p2Mul(mXf, mSweep.localCenter);
  mSweep.a0 = mSweep.a = angle;
  return PlaceShapes(this);
}

bool p2Body::SetXForm(const p2XForm& xf) {
  // The angle comes back within -pi to pi, so whole turns are lost: 7 radians becomes about 0.72.
  return SetXForm(xf.position, std::atan2(xf.R.col1.y, xf.R.col1.x));
}

bool p2Body::CopyXForm(const p2Body* other) {
  if (mWorld->mLock) return false;
  if (IsFrozen()) return false;
  mXf = other->mXf;
  // The centre is taken over as it stands, which presumes that both bodies have the same local
  // centre.
  mSweep.c0 = mSweep.c = other->mSweep.c;
  mSweep.a0 = mSweep.a = other->mSweep.a;
  return PlaceShapes(this);
}

bool p2Body::SetPosition(const p2Vec2& position, bool synchronize) {
  if (mWorld->mLock) return false;
  if (!position.IsValid()) {
    p2Report("body position with a non-finite value refused");
    return false;
  }
  mXf.position = position;
  mSweep.c0 = mSweep.c = p2Mul(mXf, mSweep.localCenter);
  if (synchronize) return PlaceShapes(this);
  // The proxies keep their old bounds on this path until the shapes are next synchronized.
  if (mWorld->mBroadPhase) mWorld->mBroadPhase->Commit();
  return true;
}

bool p2Body::SynchronizeShapes() {
  p2XForm xf1;
  xf1.R.Set(mSweep.a0);
  // The sweep stores centres but shapes are placed by origin, so the start origin is worked back
  // from c0 and a0. mXf must already match the sweep's end. Unlike PlaceShapes, this leaves the
  // broad phase commit to the caller.
  xf1.position = mSweep.c0 - p2Mul(xf1.R, mSweep.localCenter);
  bool inRange = true;
  for (p2Shape* s = mShapeList; s; s = s->mNext) {
    inRange = s->Synchronize(mWorld->mBroadPhase, xf1, mXf);
    if (!inRange) break;
  }
  if (!inRange) {
    Freeze();
    return false;
  }
  return true;
}

void p2Body::Freeze() {
  mFlags |= e_frozenFlag;
  mLinearVelocity.SetZero();
  mAngularVelocity = 0.0f;
  // The shapes stay linked to the body; they only lose their proxies.
  for (p2Shape* s = mShapeList; s; s = s->mNext) s->DestroyProxy(mWorld->mBroadPhase);
}

void p2Body::Advance(float t) {
  // The negated test also turns away a NaN time. A start already at the end of the step leaves no
  // interval to divide by.
  if (!(t > mSweep.t0) || 1.0f - mSweep.t0 <= kP2Epsilon) return;
  p2Vec2 oldC = mSweep.c;
  float oldA = mSweep.a;
  mSweep.Advance(t);
  // The end is pulled back onto the advanced start, so the body stands at time t and the rest of
  // its motion is dropped.
  mSweep.c = mSweep.c0;
  mSweep.a = mSweep.a0;
  // An unmoved body skips the sine and cosine and keeps its mMoveCount.
  if (!(mSweep.c == oldC) || mSweep.a != oldA) SynchronizeTransform();
}

void p2Body::ApplyForce(const p2Vec2& force, const p2Vec2& point) {
  WakeUp();
  mForce += force;
  // The lever arm runs from the centre of mass, not from the body origin.
  mTorque += p2Cross(point - mSweep.c, force);
}

void p2Body::ApplyImpulse(const p2Vec2& impulse, const p2Vec2& point) {
  WakeUp();
  // Velocity changes at once, without waiting for a step. Zero inverses leave a static body's
  // velocities as they were.
  mLinearVelocity += mInvMass * impulse;
  mAngularVelocity += mInvI * p2Cross(point - mSweep.c, impulse);
}

void p2Body::AttachShape(p2Shape* shape) {
  // Attaching does not touch the mass; SetMassFromShapes has to be called for the new shape to
  // count.
  shape->mNext = mShapeList;
  mShapeList = shape;
  ++mShapeCount;
  shape->mBody = this;
  if (mWorld->mBroadPhase) shape->CreateProxy(mWorld->mBroadPhase, mXf);
  shape->UpdateSweepRadius(mSweep.localCenter);
}
