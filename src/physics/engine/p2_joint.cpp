/*
 * Checks, builds and solves the constraints that tie bodies together: pivot, slide, length,
 * pulley, drag to a point and gear. Create validates a definition and constructs the matching
 * class in block-allocator memory, and Destroy hands the same size back. Within a step
 * InitVelocityConstraints must run first, because it computes directions, effective masses and
 * limit states and replays the force or impulse kept from the step before (warm starting).
 * SolveVelocityConstraints then corrects body velocities and adds each correction to that kept
 * value, and SolvePositionConstraints shifts the body sweeps to take out remaining drift, reusing
 * results of the init call. Joints that share a body affect one another through its velocities and
 * sweep, so the order of solving changes the result.
 */
#include "physics/engine/p2_joint.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "physics/engine/p2_memory.h"

namespace {

// Turns a sum of inverse masses into an effective mass. Two immovable bodies give k = 0, and the 0
// returned makes later corrections vanish instead of becoming infinite. A NaN fails the comparison
// and also ends as 0.
float InverseOrZero(float k) { return k > kP2Epsilon && p2IsValid(k) ? 1.0f / k : 0.0f; }

bool FiniteOne(float a) { return p2IsValid(a); }
bool FiniteOne(const p2Vec2& v) { return v.IsValid(); }
// Folds the overloads above with &&, so floats and vectors can be mixed in one call and the test
// stops at the first value that is not finite.
template <typename... T>
bool Finite(const T&... values) {
  return (FiniteOne(values) && ...);
}

// Only bodies that can move get a new transform from a position pass; an
// immovable one still counts as moved, since its sweep took the (zero)
// correction too.
void Sync(p2Body* b) {
  // Either inverse alone is enough: a body that cannot turn but has mass still moves, and one that
  // can only spin still needs its rotation rebuilt.
  if (b->mInvMass != 0.0f || b->mInvI != 0.0f) {
    b->SynchronizeTransform();
  } else {
    ++b->mMoveCount;
  }
}

// Builds the matrix that maps an impulse at the shared point to the change in relative velocity
// there. With inverse masses 1 and 1 and zero arms it is 2 on the diagonal and 0 elsewhere, so a
// relative velocity of 4 is cancelled by an impulse of 2. The arms add the share that comes from
// rotation. The matrix is symmetric, hence the copied off-diagonal term.
p2Mat22 PointMass(const p2Body* b1, const p2Body* b2, const p2Vec2& r1, const p2Vec2& r2) {
  float invMass1 = b1->mInvMass, invMass2 = b2->mInvMass;
  float invI1 = b1->mInvI, invI2 = b2->mInvI;
  p2Mat22 K;
  K.col1.x = invMass1 + invMass2 + invI1 * r1.y * r1.y + invI2 * r2.y * r2.y;
  K.col2.x = -invI1 * r1.x * r1.y - invI2 * r2.x * r2.y;
  K.col1.y = K.col2.x;
  K.col2.y = invMass1 + invMass2 + invI1 * r1.x * r1.x + invI2 * r2.x * r2.x;
  return K;
}

// Impulse P at arm r on one body: velocities, or a position correction that
// also moves the body's transform.
void Push(p2Body* b, const p2Vec2& r, const p2Vec2& P) {
  b->mLinearVelocity += b->mInvMass * P;
  b->mAngularVelocity += b->mInvI * p2Cross(r, P);
}

// The sweep is changed before Sync, because the solvers read arms from the transform's rotation;
// without the refresh the next constraint would work with the old pose.
void Shift(p2Body* b, const p2Vec2& r, const p2Vec2& P) {
  b->mSweep.c += b->mInvMass * P;
  b->mSweep.a += b->mInvI * p2Cross(r, P);
  Sync(b);
}

// Equal and opposite impulses: body 1 takes -P, body 2 takes P.
void PushPair(p2Body* b1, p2Body* b2, const p2Vec2& r1, const p2Vec2& r2, const p2Vec2& P) {
  b1->mLinearVelocity -= b1->mInvMass * P;
  b1->mAngularVelocity -= b1->mInvI * p2Cross(r1, P);
  b2->mLinearVelocity += b2->mInvMass * P;
  b2->mAngularVelocity += b2->mInvI * p2Cross(r2, P);
}

// Position counterpart of PushPair. Both bodies are corrected before either transform is
// refreshed, and b1 and b2 must be different bodies, which Refusal ensures for joints that name
// their own bodies.
void ShiftPair(p2Body* b1, p2Body* b2, const p2Vec2& r1, const p2Vec2& r2, const p2Vec2& P) {
  b1->mSweep.c -= b1->mInvMass * P;
  b1->mSweep.a -= b1->mInvI * p2Cross(r1, P);
  b2->mSweep.c += b2->mInvMass * P;
  b2->mSweep.a += b2->mInvI * p2Cross(r2, P);
  Sync(b1);
  Sync(b2);
}

// Impulse P along a constraint's Jacobian, as velocities or as a position
// correction.
void PushAlong(p2Body* b1, p2Body* b2, const p2Jacobian& J, float P) {
  // The sign and any ratio sit in the Jacobian, so both bodies use += here, unlike PushPair.
  // Regrouping these products can change the last bits of a result, which GoldenTest compares.
  b1->mLinearVelocity += (b1->mInvMass * P) * J.linear1;
  b1->mAngularVelocity += b1->mInvI * P * J.angular1;
  b2->mLinearVelocity += (b2->mInvMass * P) * J.linear2;
  b2->mAngularVelocity += b2->mInvI * P * J.angular2;
}

void ShiftAlong(p2Body* b1, p2Body* b2, const p2Jacobian& J, float impulse) {
  b1->mSweep.c += (b1->mInvMass * impulse) * J.linear1;
  b1->mSweep.a += b1->mInvI * impulse * J.angular1;
  b2->mSweep.c += (b2->mInvMass * impulse) * J.linear2;
  b2->mSweep.a += b2->mInvI * impulse * J.angular2;
  Sync(b1);
  Sync(b2);
}

// Which side of its limits a joint coordinate is at. A limit newly reached
// starts from no force; limits closer than two slops count as one.
void UpdateLimitState(float value, float lower, float upper, float slop, p2LimitState* state, float* force) {
  // This case comes first, because with nearly equal limits a value could flip between the two
  // sides from step to step. The accumulated force is kept here, since an equal limit may push
  // either way.
  if (std::fabs(upper - lower) < 2.0f * slop) {
    *state = e_equalLimits;
  } else if (value <= lower) {
    // A force left from the upper limit has the opposite sign and would be replayed by warm
    // starting, so it is dropped on arrival. While the joint stays at the same limit the force is
    // kept as the starting guess.
    if (*state != e_atLowerLimit) *force = 0.0f;
    *state = e_atLowerLimit;
  } else if (value >= upper) {
    if (*state != e_atUpperLimit) *force = 0.0f;
    *state = e_atUpperLimit;
  } else {
    *state = e_inactiveLimit;
    *force = 0.0f;
  }
}

// Adds delta to a limit's accumulated force, which may only push away from
// the limit it is at; returns the change actually made.
float AccumulateLimitForce(p2LimitState state, float* total, float delta) {
  // With equal limits the joint is held from both sides, so the total may take either sign and
  // delta passes through unchanged.
  if (state == e_equalLimits) {
    *total += delta;
    return delta;
  }
  // The clamp is on the running total and not on delta, so a later iteration can take back what an
  // earlier one overdid. At the lower limit with a total of 3 and a delta of -5, the total becomes
  // 0 and -3 is returned. Callers must apply the returned value, or the bodies and the total drift
  // apart.
  float old = *total;
  *total = state == e_atLowerLimit ? std::max(*total + delta, 0.0f) : std::min(*total + delta, 0.0f);
  return *total - old;
}

// Position impulse for a one-sided limit with error C (past the lower limit
// below zero, past the upper one above), accumulated over the iterations in
// the same way as the forces.
float LimitPositionImpulse(p2LimitState state, float C, float slop, float maxCorrection, float mass,
                           float* total) {
  float old = *total;
  // Callers handle equal limits themselves; any state other than the lower limit is treated as the
  // upper one here.
  if (state == e_atLowerLimit) {
    // One slop of overlap is left in place so the limit stays in contact and does not switch on
    // and off. For C = -3 slops the clamped error is -2 slops, which gives a positive impulse of 2
    // slops times mass, provided maxCorrection is larger than that.
    float impulse = -mass * p2Clamp(C + slop, -maxCorrection, 0.0f);
    *total = std::max(*total + impulse, 0.0f);
  } else {
    float impulse = -mass * p2Clamp(C - slop, 0.0f, maxCorrection);
    *total = std::min(*total + impulse, 0.0f);
  }
  return *total - old;
}

// Returns the reason a definition cannot be used, or null if it can. The constructors rely on
// these checks: the pulley divides by its ratio, the prismatic joint normalizes its axis and the
// gear dereferences both sub-joints. The finite test comes before range tests, because comparisons
// with NaN are false and a test such as minLength < 0 would let it through.
const char* Refusal(const p2JointDef* def) {
  // A gear takes its bodies from the joints it couples.
  if (def->type != e_gearJoint) {
    if (!def->body1 || !def->body2) return "a joint needs two bodies";
    if (def->body1 == def->body2) return "a joint needs two different bodies";
  }
  switch (def->type) {
    case e_revoluteJoint: {
      auto* d = static_cast<const p2RevoluteJointDef*>(def);
      if (!Finite(d->localAnchor1, d->localAnchor2, d->referenceAngle, d->lowerAngle, d->upperAngle,
                  d->motorSpeed, d->maxMotorTorque)) {
        return "revolute joint with a non-finite value";
      }
      return nullptr;
    }
    case e_prismaticJoint: {
      auto* d = static_cast<const p2PrismaticJointDef*>(def);
      if (!Finite(d->localAnchor1, d->localAnchor2, d->localAxis1, d->referenceAngle, d->lowerTranslation,
                  d->upperTranslation, d->maxMotorForce, d->motorSpeed)) {
        return "prismatic joint with a non-finite value";
      }
      // The constructor normalizes this axis and derives the perpendicular from it, so a zero
      // vector would leave the joint without a direction to slide along or to hold against.
      if (d->localAxis1.Length() < kP2Epsilon) return "prismatic joint without an axis";
      return nullptr;
    }
    case e_distanceJoint: {
      auto* d = static_cast<const p2DistanceJointDef*>(def);
      if (!Finite(d->localAnchor1, d->localAnchor2, d->minLength, d->maxLength, d->frequencyHz,
                  d->dampingRatio)) {
        return "distance joint with a non-finite value";
      }
      if (d->minLength < 0.0f || d->maxLength < d->minLength)
        return "distance joint with a negative length range";
      // Below one slop InitVelocityConstraints sets the direction between the anchors to zero, so
      // a joint this short would have nothing to push along.
      if (d->maxLength < kP2LinearSlop) return "distance joint of zero length (use a revolute joint)";
      return nullptr;
    }
    case e_pulleyJoint: {
      auto* d = static_cast<const p2PulleyJointDef*>(def);
      if (!Finite(d->groundAnchor1, d->groundAnchor2, d->localAnchor1, d->localAnchor2, d->length1,
                  d->maxLength1, d->length2, d->maxLength2, d->ratio)) {
        return "pulley joint with a non-finite value";
      }
      if (!(d->ratio > kP2Epsilon)) return "pulley joint needs a positive ratio";
      return nullptr;
    }
    case e_mouseJoint: {
      auto* d = static_cast<const p2MouseJointDef*>(def);
      if (!Finite(d->target, d->maxForce, d->frequencyHz, d->dampingRatio, d->timeStep)) {
        return "mouse joint with a non-finite value";
      }
      return nullptr;
    }
    case e_gearJoint: {
      auto* d = static_cast<const p2GearJointDef*>(def);
      // The gear constructor treats whatever is not revolute as prismatic and casts accordingly,
      // so other types have to be turned away here.
      for (const p2Joint* j : {d->joint1, d->joint2}) {
        if (!j || (j->GetType() != e_revoluteJoint && j->GetType() != e_prismaticJoint)) {
          return "gear joint needs two revolute or prismatic joints";
        }
      }
      if (!Finite(d->ratio)) return "gear joint with a non-finite ratio";
      return nullptr;
    }
    default:
      return "unknown joint type";
  }
}

// T is the joint class and D its definition class. The static_cast is unchecked, so def->type must
// match D, which the switch in Create takes care of. A failed allocation gives null before
// anything is constructed.
template <typename T, typename D>
p2Joint* Make(const p2JointDef* def, p2BlockAllocator* allocator) {
  static_assert(sizeof(T) <= kP2MaxBlockSize, "joints come from the block allocator");
  void* memory = allocator->Allocate(sizeof(T));
  return memory ? new (memory) T(static_cast<const D*>(def)) : nullptr;
}

// Gives the block size for Destroy, which must equal the sizeof(T) that Make asked for. A new
// joint type needs a case here as well as in Refusal and Create; the 0 of the default case would
// not match an allocated block.
int32_t SizeOf(p2JointType type) {
  switch (type) {
    case e_revoluteJoint:
      return sizeof(p2RevoluteJoint);
    case e_prismaticJoint:
      return sizeof(p2PrismaticJoint);
    case e_distanceJoint:
      return sizeof(p2DistanceJoint);
    case e_pulleyJoint:
      return sizeof(p2PulleyJoint);
    case e_mouseJoint:
      return sizeof(p2MouseJoint);
    case e_gearJoint:
      return sizeof(p2GearJoint);
    default:
      return 0;
  }
}

}  // namespace

// Returns null both for a refused definition, which is reported, and for a failed allocation, so
// callers have to test the result. def itself must not be null, since its type is read at once.
p2Joint* p2Joint::Create(const p2JointDef* def, p2BlockAllocator* allocator) {
  if (const char* why = Refusal(def)) {
    p2Report("joint refused: %s", why);
    return nullptr;
  }
  switch (def->type) {
    case e_revoluteJoint:
      return Make<p2RevoluteJoint, p2RevoluteJointDef>(def, allocator);
    case e_prismaticJoint:
      return Make<p2PrismaticJoint, p2PrismaticJointDef>(def, allocator);
    case e_distanceJoint:
      return Make<p2DistanceJoint, p2DistanceJointDef>(def, allocator);
    case e_pulleyJoint:
      return Make<p2PulleyJoint, p2PulleyJointDef>(def, allocator);
    case e_mouseJoint:
      return Make<p2MouseJoint, p2MouseJointDef>(def, allocator);
    case e_gearJoint:
      return Make<p2GearJoint, p2GearJointDef>(def, allocator);
    default:
      return nullptr;
  }
}

void p2Joint::Destroy(p2Joint* joint, p2BlockAllocator* allocator) {
  if (!joint) return;
  // The size is looked up before the destructor runs, because mType may not be read once the
  // object's lifetime has ended.
  int32_t size = SizeOf(joint->mType);
  joint->~p2Joint();
  allocator->Free(joint, size);
}

p2Joint::p2Joint(const p2JointDef* def)
    : mType(def->type),
      mBody1(def->body1),
      mBody2(def->body2),
      mCollideConnected(def->collideConnected),
      mUserData(def->userData) {}

// Revolute joint.

void p2RevoluteJointDef::Initialize(p2Body* b1, p2Body* b2, const p2Vec2& anchor) {
  // The anchor is a world point stored in each body's own frame, so both bodies must already be in
  // their starting pose. The present angle difference becomes the zero of the joint angle: with
  // bodies at 0.2 and 0.5 the reference is 0.3, and limits and the joint angle count from there.
  body1 = b1;
  body2 = b2;
  localAnchor1 = b1->GetLocalPoint(anchor);
  localAnchor2 = b2->GetLocalPoint(anchor);
  referenceAngle = b2->GetAngle() - b1->GetAngle();
}

p2RevoluteJoint::p2RevoluteJoint(const p2RevoluteJointDef* def)
    : p2Joint(def),
      mLocalAnchor1(def->localAnchor1),
      mLocalAnchor2(def->localAnchor2),
      mEnableMotor(def->enableMotor),
      mMaxMotorTorque(def->maxMotorTorque),
      mMotorSpeed(def->motorSpeed),
      mEnableLimit(def->enableLimit),
      mReferenceAngle(def->referenceAngle),
      mLowerAngle(def->lowerAngle),
      mUpperAngle(def->upperAngle) {}

p2Vec2 p2RevoluteJoint::GetAnchor1() const { return mBody1->GetWorldPoint(mLocalAnchor1); }
p2Vec2 p2RevoluteJoint::GetAnchor2() const { return mBody2->GetWorldPoint(mLocalAnchor2); }
float p2RevoluteJoint::GetJointAngle() const { return mBody2->mSweep.a - mBody1->mSweep.a - mReferenceAngle; }
float p2RevoluteJoint::GetJointSpeed() const { return mBody2->mAngularVelocity - mBody1->mAngularVelocity; }

// Prepares the step. Arms run from each centre of mass to the pivot, in world orientation. Limit
// state and switched-off forces are settled before warm starting, so that a force which no longer
// applies is not replayed.
void p2RevoluteJoint::InitVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  // Kept for SolveVelocityConstraints, which reads these arms and not the transforms and so
  // depends on this call in the same step. The position pass computes its own arms, because it
  // moves the bodies.
  velocity_arm1 = r1;
  velocity_arm2 = r2;
  mPivotMass = PointMass(b1, b2, r1, r2).Invert();
  mMotorMass = InverseOrZero(b1->mInvI + b2->mInvI);
  if (!mEnableMotor) mMotorForce = 0.0f;

  if (mEnableLimit) {
    float jointAngle = b2->mSweep.a - b1->mSweep.a - mReferenceAngle;
    UpdateLimitState(jointAngle, mLowerAngle, mUpperAngle, kP2AngularSlop, &mLimitState, &mLimitForce);
  } else {
    mLimitForce = 0.0f;
  }

  // Forces, not impulses, are stored between steps. Multiplying by the current dt turns them into
  // impulses, so a step of a different length needs no separate rescaling. Without warm starting
  // the totals must be cleared, or the clamps below would count force that was never applied.
  if (step.warmStarting) {
    b1->mLinearVelocity -= step.dt * b1->mInvMass * mPivotForce;
    b1->mAngularVelocity -= step.dt * b1->mInvI * (p2Cross(r1, mPivotForce) + mMotorForce + mLimitForce);
    b2->mLinearVelocity += step.dt * b2->mInvMass * mPivotForce;
    b2->mAngularVelocity += step.dt * b2->mInvI * (p2Cross(r2, mPivotForce) + mMotorForce + mLimitForce);
  } else {
    mPivotForce.SetZero();
    mMotorForce = 0.0f;
    mLimitForce = 0.0f;
  }
  // Position impulses belong to a single step, unlike the forces, so their accumulator starts
  // again from zero each time.
  mLimitPositionImpulse = 0.0f;
}

// Solves pivot, motor and limit in turn, each against the velocities the one before has left. The
// limit comes last, so within an iteration it can undo motor speed that would drive the joint past
// its stop.
void p2RevoluteJoint::SolveVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  const p2Vec2 r1 = velocity_arm1;
  const p2Vec2 r2 = velocity_arm2;

  p2Vec2 pivotCdot = b2->mLinearVelocity + p2Cross(b2->mAngularVelocity, r2) - b1->mLinearVelocity -
                     p2Cross(b1->mAngularVelocity, r1);
  // Dividing by dt turns the needed impulse into a force, the unit in which the total is kept, and
  // the next step of the calculation multiplies by dt again to apply it.
  p2Vec2 pivotForce = -step.inv_dt * p2Mul(mPivotMass, pivotCdot);
  mPivotForce += pivotForce;
  PushPair(b1, b2, r1, r2, step.dt * pivotForce);

  // With equal limits the angle is held fixed, so a motor would only work against the limit.
  if (mEnableMotor && mLimitState != e_equalLimits) {
    float motorCdot = b2->mAngularVelocity - b1->mAngularVelocity - mMotorSpeed;
    float motorForce = -step.inv_dt * mMotorMass * motorCdot;
    float oldMotorForce = mMotorForce;
    // The torque limit applies to the accumulated value. With a maximum of 400, a total of 390 and
    // a wanted change of 25, the total stops at 400 and only 10 is applied.
    mMotorForce = p2Clamp(mMotorForce + motorForce, -mMaxMotorTorque, mMaxMotorTorque);
    motorForce = mMotorForce - oldMotorForce;
    float L = step.dt * motorForce;
    b1->mAngularVelocity -= b1->mInvI * L;
    b2->mAngularVelocity += b2->mInvI * L;
  }

  if (mEnableLimit && mLimitState != e_inactiveLimit) {
    // The target is zero relative spin. Motion away from the stop asks for a force of the wrong
    // sign, which AccumulateLimitForce cuts off, so the joint can leave the limit freely.
    float limitCdot = b2->mAngularVelocity - b1->mAngularVelocity;
    float limitForce = -step.inv_dt * mMotorMass * limitCdot;
    limitForce = AccumulateLimitForce(mLimitState, &mLimitForce, limitForce);
    float L = step.dt * limitForce;
    b1->mAngularVelocity -= b1->mInvI * L;
    b2->mAngularVelocity += b2->mInvI * L;
  }
}

// Closes the gap at the pivot, then corrects the angle if a limit is active. The result is judged
// on errors measured before each correction, so true means the pose was already within tolerance
// when this pass reached it.
bool p2RevoluteJoint::SolvePositionConstraints() {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  p2Vec2 ptpC = b2->mSweep.c + r2 - b1->mSweep.c - r1;
  float positionError = ptpC.Length();
  // The matrix is built from the current arms here rather than reusing mPivotMass, since earlier
  // position passes may have turned the bodies.
  ShiftPair(b1, b2, r1, r2, PointMass(b1, b2, r1, r2).Solve(-ptpC));

  float angularError = 0.0f;
  if (mEnableLimit && mLimitState != e_inactiveLimit) {
    float angle = b2->mSweep.a - b1->mSweep.a - mReferenceAngle;
    float limitImpulse = 0.0f;
    if (mLimitState == e_equalLimits) {
      // Held at the common limit (not at the reference angle, which only
      // coincides when the limits are 0).
      float limitC = p2Clamp(angle - mLowerAngle, -kP2MaxAngularCorrection, kP2MaxAngularCorrection);
      limitImpulse = -mMotorMass * limitC;
      angularError = std::fabs(limitC);
    } else if (mLimitState == e_atLowerLimit) {
      float limitC = angle - mLowerAngle;
      // Only the part past the limit counts as error; an angle inside the range gives 0. The slop
      // is left out of this figure and is taken into account by the final comparison.
      angularError = std::max(0.0f, -limitC);
      limitImpulse = LimitPositionImpulse(mLimitState, limitC, kP2AngularSlop, kP2MaxAngularCorrection,
                                          mMotorMass, &mLimitPositionImpulse);
    } else {
      float limitC = angle - mUpperAngle;
      angularError = std::max(0.0f, limitC);
      limitImpulse = LimitPositionImpulse(mLimitState, limitC, kP2AngularSlop, kP2MaxAngularCorrection,
                                          mMotorMass, &mLimitPositionImpulse);
    }
    b1->mSweep.a -= b1->mInvI * limitImpulse;
    b2->mSweep.a += b2->mInvI * limitImpulse;
    Sync(b1);
    Sync(b2);
  }
  return positionError <= kP2LinearSlop && angularError <= kP2AngularSlop;
}

// Distance joint.

void p2DistanceJointDef::Initialize(p2Body* b1, p2Body* b2, const p2Vec2& anchor1, const p2Vec2& anchor2) {
  body1 = b1;
  body2 = b2;
  localAnchor1 = b1->GetLocalPoint(anchor1);
  localAnchor2 = b2->GetLocalPoint(anchor2);
  // Both bounds come from the same value, so they compare exactly equal and the joint is treated
  // as a rigid rod. Changing just one of them afterwards makes it a joint with a length range.
  float length = (anchor2 - anchor1).Length();
  minLength = length;
  maxLength = length;
}

p2DistanceJoint::p2DistanceJoint(const p2DistanceJointDef* def)
    : p2Joint(def),
      mLocalAnchor1(def->localAnchor1),
      mLocalAnchor2(def->localAnchor2),
      mFrequencyHz(def->frequencyHz),
      mDampingRatio(def->dampingRatio),
      mMinLength(def->minLength),
      mMaxLength(def->maxLength),
      mSlack(def->slack) {}

p2Vec2 p2DistanceJoint::GetAnchor1() const { return mBody1->GetWorldPoint(mLocalAnchor1); }
p2Vec2 p2DistanceJoint::GetAnchor2() const { return mBody2->GetWorldPoint(mLocalAnchor2); }

// Finds the unit direction between the anchors and the effective mass along it, then softens both
// if the joint is a spring. SolveVelocityConstraints uses that direction unchanged for the whole
// velocity phase.
void p2DistanceJoint::InitVelocityConstraints(const p2TimeStep& step) {
  mInvDt = step.inv_dt;
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  p2Vec2 d = b2->mSweep.c + r2 - b1->mSweep.c - r1;
  float length = d.Length();
  // Near zero length the direction is undefined and dividing would blow up. A zero vector makes
  // the impulses along it vanish for this step.
  mU = length > kP2LinearSlop ? (1.0f / length) * d : p2Vec2();

  float cr1u = p2Cross(r1, mU);
  float cr2u = p2Cross(r2, mU);
  float k = b1->mInvMass + b1->mInvI * cr1u * cr1u + b2->mInvMass + b2->mInvI * cr2u * cr2u;
  mMass = InverseOrZero(k);
  mGamma = 0.0f;
  mBias = 0.0f;

  // For a rigid joint mGamma and mBias stay 0, which reduces the velocity equation to plain
  // cancelling of the closing speed. The tests on mMass and dt keep the divisions below from
  // dividing by zero.
  if (mFrequencyHz > 0.0f && mMass > 0.0f && step.dt > 0.0f) {
    float C = 0.0f;
    if (length < mMinLength) {
      C = length - mMinLength;
    } else if (length > mMaxLength) {
      C = length - mMaxLength;
    }
    float omega = 2.0f * kP2Pi * mFrequencyHz;
    float damping = 2.0f * mMass * mDampingRatio * omega;
    float stiffness = mMass * omega * omega;
    // Spring and damper become a softness and a velocity bias. With k = 1, frequency such that
    // omega = 10, damping ratio 0.5 and dt = 0.1: damping is 10, stiffness 100, mGamma = 1 / (0.1
    // * 20) = 0.5, mBias = C * 0.1 * 100 * 0.5 = 5C and mMass = 1 / 1.5. mMass is overwritten
    // last, because damping and stiffness need the unsoftened value.
    mGamma = 1.0f / (step.dt * (damping + step.dt * stiffness));
    mBias = C * step.dt * stiffness * mGamma;
    mMass = 1.0f / (k + mGamma);
  }

  if (step.warmStarting) {
    // This joint stores an impulse where the others store a force, so the stored value has to be
    // rescaled when the step length changes.
    mImpulse *= step.dtRatio;
    PushPair(b1, b2, r1, r2, mImpulse * mU);
  } else {
    mImpulse = 0.0f;
  }
}

void p2DistanceJoint::SolveVelocityConstraints(const p2TimeStep&) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  float h = (b2->mSweep.c + r2 - b1->mSweep.c - r1).Length();
  if (h < kP2Epsilon) h = 0.0f;
  const float L = mMaxLength;
  const float M = mMinLength;
  // Exact comparison is intended to work with Initialize, which gives both bounds the same float.
  bool rigid = L == M;
  // A rope pulls only once stretched past 90 % of its length.
  if (!(rigid || (mSlack && h >= 0.9f * L))) {
    // Dropping the total means the next warm start does not replay a pull that no longer applies.
    mImpulse = 0.0f;
    return;
  }
  p2Vec2 v1 = b1->mLinearVelocity + p2Cross(b1->mAngularVelocity, r1);
  p2Vec2 v2 = b2->mLinearVelocity + p2Cross(b2->mAngularVelocity, r2);
  float Cdot = p2Dot(mU, v2 - v1);
  // The pull fades in so that a rope does not jerk when it tightens. For a maximum of 10 it begins
  // at 9: at 9.5 the strength is (9.5 - 9) / 10 * 10 = 0.5, and from 10 on it is 1.
  float strength = rigid ? 1.0f : p2Clamp((h - 0.9f * L) / L * 10.0f, 0.0f, 1.0f);
  // A positive Cdot means the anchors are moving apart. A rope acts only then, while a rod resists
  // motion both ways.
  if (rigid || Cdot > 0.0f) {
    // Subtracting mGamma times the accumulated impulse makes a spring give way in proportion to
    // the load it already carries; for a rigid joint that term is 0.
    float delta = -mMass * (Cdot + mBias + mGamma * mImpulse) * strength;
    mImpulse += delta;
    PushPair(b1, b2, r1, r2, delta * mU);
  } else {
    mImpulse = 0.0f;
  }
}

bool p2DistanceJoint::SolvePositionConstraints() {
  // A spring is meant to be away from its rest length, and its bias already pulls it back in the
  // velocity phase, so a position correction would make it stiff.
  if (mFrequencyHz > 0.0f) return true;
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  p2Vec2 d = b2->mSweep.c + r2 - b1->mSweep.c - r1;
  float length = d.Normalize();
  if (length < kP2Epsilon) d.SetZero();
  // Lengths between the two bounds leave C at 0, so only a joint that is too short or too long is
  // moved. The clamp below limits how far one pass may go, which avoids overshoot from a large
  // error.
  float C = 0.0f;
  if (length < mMinLength) {
    C = length - mMinLength;
  } else if (length > mMaxLength) {
    C = length - mMaxLength;
  }
  C = p2Clamp(C, -kP2MaxLinearCorrection, kP2MaxLinearCorrection);
  float impulse = -mMass * C;
  mU = d;
  ShiftPair(b1, b2, r1, r2, impulse * mU);
  return std::fabs(C) < kP2LinearSlop;
}

// Mouse joint.

p2MouseJoint::p2MouseJoint(const p2MouseJointDef* def)
    : p2Joint(def), mTarget(def->target), mMaxForce(def->maxForce) {
  // The target is taken as the grab point in body coordinates, so the joint starts with no
  // position error and pulls only once the target or the body moves.
  mLocalAnchor = p2MulT(mBody2->mXf, mTarget);
  float mass = mBody2->mMass;
  float omega = 2.0f * kP2Pi * def->frequencyHz;
  float d = 2.0f * mass * def->dampingRatio * omega;
  // The time step of the definition enters the spring here, and InitVelocityConstraints uses the
  // resulting mGamma and mBeta as they are. The definition should therefore carry the step length
  // the world is run with.
  float k = def->timeStep * mass * omega * omega;
  // A body without mass cannot be pulled: leave the spring without effect.
  if (d + k > kP2Epsilon) {
    mGamma = 1.0f / (d + k);
    mBeta = k / (d + k);
  }
}

p2Vec2 p2MouseJoint::GetAnchor2() const { return mBody2->GetWorldPoint(mLocalAnchor); }

void p2MouseJoint::SetTarget(const p2Vec2& target) {
  // A non-finite target is ignored, because through mC it would reach the force and then the
  // body's velocity. A good one also wakes the body, since a sleeping body would not follow it.
  if (!target.IsValid()) return;
  mBody2->WakeUp();
  mTarget = target;
}

// Only mBody2 is pulled; the target acts as a fixed world point. This is the one-body form of
// PointMass, with mGamma added to the diagonal to soften it.
void p2MouseJoint::InitVelocityConstraints(const p2TimeStep& step) {
  p2Body* b = mBody2;
  p2Vec2 r = p2Mul(b->mXf.R, mLocalAnchor - b->GetLocalCenter());
  float invMass = b->mInvMass;
  float invI = b->mInvI;
  p2Mat22 K;
  K.col1.x = invMass + invI * r.y * r.y + mGamma;
  K.col2.x = -invI * r.x * r.y;
  K.col1.y = K.col2.x;
  K.col2.y = invMass + invI * r.x * r.x + mGamma;
  mMass = K.Invert();
  mC = b->mSweep.c + r - mTarget;
  // Two percent of the spin is removed per call, whatever the step length, to calm a dragged body.
  // After 60 calls about 0.98^60 = 0.30 of it would be left, so the effect per second depends on
  // the step rate.
  b->mAngularVelocity *= 0.98f;
  p2Vec2 P = step.dt * mForce;
  b->mLinearVelocity += invMass * P;
  b->mAngularVelocity += invI * p2Cross(r, P);
}

void p2MouseJoint::SolveVelocityConstraints(const p2TimeStep& step) {
  p2Body* b = mBody2;
  p2Vec2 r = p2Mul(b->mXf.R, mLocalAnchor - b->GetLocalCenter());
  p2Vec2 Cdot = b->mLinearVelocity + p2Cross(b->mAngularVelocity, r);
  p2Vec2 force = -step.inv_dt * p2Mul(mMass, Cdot + (mBeta * step.inv_dt) * mC + (mGamma * step.dt) * mForce);
  p2Vec2 oldForce = mForce;
  mForce += force;
  float forceMagnitude = mForce.Length();
  // Scaling the whole vector keeps its direction: a force of length 250 against a maximum of 100
  // is multiplied by 0.4. As with the other accumulated forces, only the difference from the old
  // total is then applied.
  if (forceMagnitude > mMaxForce) mForce *= mMaxForce / forceMagnitude;
  force = mForce - oldForce;
  p2Vec2 P = step.dt * force;
  b->mLinearVelocity += b->mInvMass * P;
  b->mAngularVelocity += b->mInvI * p2Cross(r, P);
}

// Prismatic joint.

void p2PrismaticJointDef::Initialize(p2Body* b1, p2Body* b2, const p2Vec2& anchor, const p2Vec2& axis) {
  body1 = b1;
  body2 = b2;
  localAnchor1 = b1->GetLocalPoint(anchor);
  localAnchor2 = b2->GetLocalPoint(anchor);
  // The axis is only rotated into the frame of b1, since it is a direction and has no position. It
  // turns with b1 from then on.
  localAxis1 = p2MulT(b1->GetXForm().R, axis);
  referenceAngle = b2->GetAngle() - b1->GetAngle();
}

p2PrismaticJoint::p2PrismaticJoint(const p2PrismaticJointDef* def)
    : p2Joint(def),
      mLocalAnchor1(def->localAnchor1),
      mLocalAnchor2(def->localAnchor2),
      mLocalXAxis1(def->localAxis1),
      mReferenceAngle(def->referenceAngle),
      mLowerTranslation(def->lowerTranslation),
      mUpperTranslation(def->upperTranslation),
      mMaxMotorForce(def->maxMotorForce),
      mMotorSpeed(def->motorSpeed),
      mEnableLimit(def->enableLimit),
      mEnableMotor(def->enableMotor) {
  mLocalXAxis1.Normalize();
  // Gives the axis turned by a quarter turn counter-clockwise, so (0.6, 0.8) becomes (-0.8, 0.6).
  // Normalizing has to come first, or the perpendicular would inherit the wrong length.
  mLocalYAxis1 = p2Cross(1.0f, mLocalXAxis1);
}

p2Vec2 p2PrismaticJoint::GetAnchor1() const { return mBody1->GetWorldPoint(mLocalAnchor1); }
p2Vec2 p2PrismaticJoint::GetAnchor2() const { return mBody2->GetWorldPoint(mLocalAnchor2); }

p2Vec2 p2PrismaticJoint::GetReactionForce() const {
  p2Vec2 ax1 = p2Mul(mBody1->mXf.R, mLocalXAxis1);
  p2Vec2 ay1 = p2Mul(mBody1->mXf.R, mLocalYAxis1);
  // The joint keeps scalar forces per axis. Limit and motor share the sliding axis, while mForce
  // holds the bodies on the line across it.
  return (mLimitForce + mMotorForce) * ax1 + mForce * ay1;
}

// Distance from the first anchor to the second along the axis, signed; the part across the axis is
// drift and does not count.
float p2PrismaticJoint::GetJointTranslation() const {
  p2Vec2 d = GetAnchor2() - GetAnchor1();
  return p2Dot(d, p2Mul(mBody1->mXf.R, mLocalXAxis1));
}

void p2PrismaticJoint::InitVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  float invMass1 = b1->mInvMass, invMass2 = b2->mInvMass;
  float invI1 = b1->mInvI, invI2 = b2->mInvI;

  p2Vec2 ay1 = p2Mul(b1->mXf.R, mLocalYAxis1);
  // Arm from the centre of b1 to the anchor on b2, not to its own anchor. The axis turns with b1,
  // so turning b1 sweeps the line past the other body's anchor, and the angular terms need this
  // longer arm.
  p2Vec2 e = b2->mSweep.c + r2 - b1->mSweep.c;
  mLinearJacobian.Set(-ay1, -p2Cross(e, ay1), ay1, p2Cross(r2, ay1));
  mLinearMass = InverseOrZero(invMass1 + invI1 * mLinearJacobian.angular1 * mLinearJacobian.angular1 +
                              invMass2 + invI2 * mLinearJacobian.angular2 * mLinearJacobian.angular2);
  mAngularMass = invI1 + invI2;
  // If neither body can turn, the sum stays 0 and the torque computed from it is 0 too, with no
  // division by zero.
  if (mAngularMass > kP2Epsilon) mAngularMass = 1.0f / mAngularMass;

  if (mEnableLimit || mEnableMotor) {
    p2Vec2 ax1 = p2Mul(b1->mXf.R, mLocalXAxis1);
    mMotorJacobian.Set(-ax1, -p2Cross(e, ax1), ax1, p2Cross(r2, ax1));
    mMotorMass = InverseOrZero(invMass1 + invI1 * mMotorJacobian.angular1 * mMotorJacobian.angular1 +
                               invMass2 + invI2 * mMotorJacobian.angular2 * mMotorJacobian.angular2);
    if (mEnableLimit) {
      // e - r1 is the vector between the two anchors, so this is the value GetJointTranslation
      // gives, without computing the anchors again.
      float jointTranslation = p2Dot(ax1, e - r1);
      UpdateLimitState(jointTranslation, mLowerTranslation, mUpperTranslation, kP2LinearSlop, &mLimitState,
                       &mLimitForce);
    }
  }
  if (!mEnableMotor) mMotorForce = 0.0f;
  if (!mEnableLimit) mLimitForce = 0.0f;

  if (step.warmStarting) {
    // Motor and limit act along the same Jacobian and can be replayed as one force. Both were
    // cleared above if their feature is off, so a stale mMotorJacobian is then multiplied by 0.
    float ml = mMotorForce + mLimitForce;
    p2Vec2 P1 = step.dt * (mForce * mLinearJacobian.linear1 + ml * mMotorJacobian.linear1);
    p2Vec2 P2 = step.dt * (mForce * mLinearJacobian.linear2 + ml * mMotorJacobian.linear2);
    float L1 = step.dt * (mForce * mLinearJacobian.angular1 - mTorque + ml * mMotorJacobian.angular1);
    float L2 = step.dt * (mForce * mLinearJacobian.angular2 + mTorque + ml * mMotorJacobian.angular2);
    b1->mLinearVelocity += invMass1 * P1;
    b1->mAngularVelocity += invI1 * L1;
    b2->mLinearVelocity += invMass2 * P2;
    b2->mAngularVelocity += invI2 * L2;
  } else {
    mForce = 0.0f;
    mTorque = 0.0f;
    mLimitForce = 0.0f;
    mMotorForce = 0.0f;
  }
  mLimitPositionImpulse = 0.0f;
}

// Works in the order sideways drift, relative rotation, motor, limit. The first two hold in both
// directions and need no clamp, while the motor is bounded by its maximum force and a one-sided
// limit by its sign.
void p2PrismaticJoint::SolveVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  float invI1 = b1->mInvI, invI2 = b2->mInvI;

  float linearCdot = mLinearJacobian.Compute(b1->mLinearVelocity, b1->mAngularVelocity, b2->mLinearVelocity,
                                             b2->mAngularVelocity);
  float force = -step.inv_dt * mLinearMass * linearCdot;
  mForce += force;
  PushAlong(b1, b2, mLinearJacobian, step.dt * force);

  float angularCdot = b2->mAngularVelocity - b1->mAngularVelocity;
  float torque = -step.inv_dt * mAngularMass * angularCdot;
  mTorque += torque;
  float L = step.dt * torque;
  b1->mAngularVelocity -= invI1 * L;
  b2->mAngularVelocity += invI2 * L;

  if (mEnableMotor && mLimitState != e_equalLimits) {
    float motorCdot = mMotorJacobian.Compute(b1->mLinearVelocity, b1->mAngularVelocity, b2->mLinearVelocity,
                                             b2->mAngularVelocity) -
                      mMotorSpeed;
    float motorForce = -step.inv_dt * mMotorMass * motorCdot;
    float oldMotorForce = mMotorForce;
    mMotorForce = p2Clamp(mMotorForce + motorForce, -mMaxMotorForce, mMaxMotorForce);
    motorForce = mMotorForce - oldMotorForce;
    PushAlong(b1, b2, mMotorJacobian, step.dt * motorForce);
  }

  if (mEnableLimit && mLimitState != e_inactiveLimit) {
    float limitCdot = mMotorJacobian.Compute(b1->mLinearVelocity, b1->mAngularVelocity, b2->mLinearVelocity,
                                             b2->mAngularVelocity);
    float limitForce = -step.inv_dt * mMotorMass * limitCdot;
    limitForce = AccumulateLimitForce(mLimitState, &mLimitForce, limitForce);
    PushAlong(b1, b2, mMotorJacobian, step.dt * limitForce);
  }
}

// Corrects sideways drift first, then rotation, then the limit. The Jacobians and effective masses
// are those of InitVelocityConstraints, while the errors are measured from the current pose.
bool p2PrismaticJoint::SolvePositionConstraints() {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  p2Vec2 d = b2->mSweep.c + r2 - b1->mSweep.c - r1;
  p2Vec2 ay1 = p2Mul(b1->mXf.R, mLocalYAxis1);
  float linearC = p2Clamp(p2Dot(ay1, d), -kP2MaxLinearCorrection, kP2MaxLinearCorrection);
  ShiftAlong(b1, b2, mLinearJacobian, -mLinearMass * linearC);
  float linearError = std::fabs(linearC);

  float angularC = p2Clamp(b2->mSweep.a - b1->mSweep.a - mReferenceAngle, -kP2MaxAngularCorrection,
                           kP2MaxAngularCorrection);
  float angularImpulse = -mAngularMass * angularC;
  b1->mSweep.a -= b1->mInvI * angularImpulse;
  b2->mSweep.a += b2->mInvI * angularImpulse;
  Sync(b1);
  Sync(b2);
  float angularError = std::fabs(angularC);

  if (mEnableLimit && mLimitState != e_inactiveLimit) {
    // The two corrections above moved the sweeps and refreshed the transforms, so arms, axis and
    // separation are taken anew before the translation is measured.
    r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
    r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
    d = b2->mSweep.c + r2 - b1->mSweep.c - r1;
    p2Vec2 ax1 = p2Mul(b1->mXf.R, mLocalXAxis1);
    float translation = p2Dot(ax1, d);
    float limitImpulse = 0.0f;
    if (mLimitState == e_equalLimits) {
      // Held at the common limit rather than at translation 0.
      float limitC =
          p2Clamp(translation - mLowerTranslation, -kP2MaxLinearCorrection, kP2MaxLinearCorrection);
      limitImpulse = -mMotorMass * limitC;
      // The error reported is the unclamped one, so a joint far from its common limit is not
      // reported as solved merely because one pass may move it only a little.
      linearError = std::max(linearError, std::fabs(translation - mLowerTranslation));
    } else if (mLimitState == e_atLowerLimit) {
      float limitC = translation - mLowerTranslation;
      linearError = std::max(linearError, -limitC);
      limitImpulse = LimitPositionImpulse(mLimitState, limitC, kP2LinearSlop, kP2MaxLinearCorrection,
                                          mMotorMass, &mLimitPositionImpulse);
    } else {
      float limitC = translation - mUpperTranslation;
      linearError = std::max(linearError, limitC);
      limitImpulse = LimitPositionImpulse(mLimitState, limitC, kP2LinearSlop, kP2MaxLinearCorrection,
                                          mMotorMass, &mLimitPositionImpulse);
    }
    ShiftAlong(b1, b2, mMotorJacobian, limitImpulse);
  }
  return linearError <= kP2LinearSlop && angularError <= kP2AngularSlop;
}

// Pulley joint.

p2PulleyJoint::p2PulleyJoint(const p2PulleyJointDef* def)
    : p2Joint(def),
      mGroundAnchor1(def->groundAnchor1),
      mGroundAnchor2(def->groundAnchor2),
      mLocalAnchor1(def->localAnchor1),
      mLocalAnchor2(def->localAnchor2),
      mRatio(def->ratio) {
  // The quantity length1 + ratio * length2 may not grow past this constant. Lengths of 5.5 and 5.5
  // with ratio 1.5 give 5.5 + 8.25 = 13.75.
  mConstant = def->length1 + mRatio * def->length2;
  // Each maximum is lowered if needed so that the other side keeps its minimum length. With a
  // constant of 13.75, ratio 1.5 and a minimum of, say, 2, a requested maximum of 9 stays for rope
  // 1 (13.75 - 3 = 10.75), but rope 2 is cut to (13.75 - 2) / 1.5, about 7.83.
  mMaxLength1 = std::min(def->maxLength1, mConstant - mRatio * kP2MinPulleyLength);
  mMaxLength2 = std::min(def->maxLength2, (mConstant - kP2MinPulleyLength) / mRatio);
}

p2Vec2 p2PulleyJoint::GetAnchor1() const { return mBody1->GetWorldPoint(mLocalAnchor1); }
p2Vec2 p2PulleyJoint::GetAnchor2() const { return mBody2->GetWorldPoint(mLocalAnchor2); }
float p2PulleyJoint::GetLength1() const { return (GetAnchor1() - mGroundAnchor1).Length(); }
float p2PulleyJoint::GetLength2() const { return (GetAnchor2() - mGroundAnchor2).Length(); }

namespace {

// Unit rope direction from the ground anchor, zero for a rope too short to
// have one.
float RopeDirection(p2Vec2* u, const p2Vec2& p, const p2Vec2& s) {
  *u = p - s;
  float length = u->Length();
  if (length > kP2LinearSlop) {
    *u *= 1.0f / length;
  } else {
    // The length is still returned as measured, so callers can compare it with the limits even
    // when there is no direction to pull along.
    u->SetZero();
  }
  return length;
}

// A rope held at its maximum length pulls its body and never pushes it.
void SolveRopeLimitVelocity(p2Body* b, const p2Vec2& r, const p2Vec2& u, float mass, float* force,
                            const p2TimeStep& step) {
  p2Vec2 v = b->mLinearVelocity + p2Cross(b->mAngularVelocity, r);
  // u points from the ground anchor to the body, so Cdot is negative when the rope is being
  // stretched. Moving away at speed 2 gives Cdot = -2, a positive delta and an impulse along -u,
  // back towards the anchor.
  float Cdot = -p2Dot(u, v);
  float delta = -step.inv_dt * mass * Cdot;
  float old = *force;
  *force = std::max(0.0f, *force + delta);
  delta = *force - old;
  Push(b, r, -step.dt * delta * u);
}

// The same as a position correction; refreshes the rope direction *u and
// returns how far the rope is stretched past its maximum.
float SolveRopeLimitPosition(p2Body* b, const p2Vec2& localAnchor, const p2Vec2& groundAnchor,
                             float maxLength, float mass, p2Vec2* u, float* positionImpulse) {
  p2Vec2 r = p2Mul(b->mXf.R, localAnchor - b->GetLocalCenter());
  float length = RopeDirection(u, b->mSweep.c + r, groundAnchor);
  float C = maxLength - length;
  float stretch = -C;
  // Mirrors the velocity rule: only a rope stretched by more than one slop gives a non-zero C, and
  // that C is never positive. The stretch returned was saved before this, so the caller sees the
  // true error.
  C = p2Clamp(C + kP2LinearSlop, -kP2MaxLinearCorrection, 0.0f);
  float impulse = -mass * C;
  float old = *positionImpulse;
  *positionImpulse = std::max(0.0f, *positionImpulse + impulse);
  impulse = *positionImpulse - old;
  Shift(b, r, -impulse * *u);
  return stretch;
}

}  // namespace

// Decides for the whole step which of three one-sided constraints are active: the shared rope and
// the maximum length of each side. Inactive ones lose their force so it is not replayed, and
// active ones start a fresh position impulse.
void p2PulleyJoint::InitVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
  float length1 = RopeDirection(&mU1, b1->mSweep.c + r1, mGroundAnchor1);
  float length2 = RopeDirection(&mU2, b2->mSweep.c + r2, mGroundAnchor2);

  // C above 0 means slack in the shared rope, and a slack rope does nothing. At 0 or below it is
  // taut and must not get longer.
  float C = mConstant - length1 - mRatio * length2;
  if (C > 0.0f) {
    mState = e_inactiveLimit;
    mForce = 0.0f;
  } else {
    mState = e_atUpperLimit;
    mPositionImpulse = 0.0f;
  }
  if (length1 < mMaxLength1) {
    mLimitState1 = e_inactiveLimit;
    mLimitForce1 = 0.0f;
  } else {
    mLimitState1 = e_atUpperLimit;
    mLimitPositionImpulse1 = 0.0f;
  }
  if (length2 < mMaxLength2) {
    mLimitState2 = e_inactiveLimit;
    mLimitForce2 = 0.0f;
  } else {
    mLimitState2 = e_atUpperLimit;
    mLimitPositionImpulse2 = 0.0f;
  }

  float cr1u1 = p2Cross(r1, mU1);
  float cr2u2 = p2Cross(r2, mU2);
  float k1 = b1->mInvMass + b1->mInvI * cr1u1 * cr1u1;
  float k2 = b2->mInvMass + b2->mInvI * cr2u2 * cr2u2;
  mLimitMass1 = InverseOrZero(k1);
  mLimitMass2 = InverseOrZero(k2);
  // The ratio is squared because it enters twice: it scales the force on b2 and again weighs that
  // body's speed in the constraint. With k1 = k2 = 1 and ratio 2 the sum is 5, so the effective
  // mass is 0.2.
  mPulleyMass = InverseOrZero(k1 + mRatio * mRatio * k2);

  if (step.warmStarting) {
    Push(b1, r1, step.dt * (-mForce - mLimitForce1) * mU1);
    Push(b2, r2, step.dt * (-mRatio * mForce - mLimitForce2) * mU2);
  } else {
    mForce = 0.0f;
    mLimitForce1 = 0.0f;
    mLimitForce2 = 0.0f;
  }
}

void p2PulleyJoint::SolveVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
  p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());

  if (mState == e_atUpperLimit) {
    p2Vec2 v1 = b1->mLinearVelocity + p2Cross(b1->mAngularVelocity, r1);
    p2Vec2 v2 = b2->mLinearVelocity + p2Cross(b2->mAngularVelocity, r2);
    // Rate of change of C. Bodies that move so that one side shortens exactly as the other,
    // weighted by the ratio, lengthens give 0 and feel no force.
    float Cdot = -p2Dot(mU1, v1) - mRatio * p2Dot(mU2, v2);
    float force = -step.inv_dt * mPulleyMass * Cdot;
    float old = mForce;
    mForce = std::max(0.0f, mForce + force);
    force = mForce - old;
    Push(b1, r1, -step.dt * force * mU1);
    Push(b2, r2, -step.dt * mRatio * force * mU2);
  }
  // The length limits follow the shared rope and so react to the speeds it has just changed.
  if (mLimitState1 == e_atUpperLimit) SolveRopeLimitVelocity(b1, r1, mU1, mLimitMass1, &mLimitForce1, step);
  if (mLimitState2 == e_atUpperLimit) SolveRopeLimitVelocity(b2, r2, mU2, mLimitMass2, &mLimitForce2, step);
}

// The states chosen in InitVelocityConstraints are kept, but lengths and directions are measured
// again in each block, as every correction before it may have moved the bodies. The result
// reflects the worst overstretch found; a rope with slack adds nothing.
bool p2PulleyJoint::SolvePositionConstraints() {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  float linearError = 0.0f;

  if (mState == e_atUpperLimit) {
    p2Vec2 r1 = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
    p2Vec2 r2 = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
    float length1 = RopeDirection(&mU1, b1->mSweep.c + r1, mGroundAnchor1);
    float length2 = RopeDirection(&mU2, b2->mSweep.c + r2, mGroundAnchor2);
    float C = mConstant - length1 - mRatio * length2;
    linearError = std::max(linearError, -C);
    C = p2Clamp(C + kP2LinearSlop, -kP2MaxLinearCorrection, 0.0f);
    float impulse = -mPulleyMass * C;
    float old = mPositionImpulse;
    mPositionImpulse = std::max(0.0f, mPositionImpulse + impulse);
    impulse = mPositionImpulse - old;
    Shift(b1, r1, -impulse * mU1);
    Shift(b2, r2, -mRatio * impulse * mU2);
  }
  if (mLimitState1 == e_atUpperLimit) {
    linearError = std::max(linearError, SolveRopeLimitPosition(b1, mLocalAnchor1, mGroundAnchor1, mMaxLength1,
                                                               mLimitMass1, &mU1, &mLimitPositionImpulse1));
  }
  if (mLimitState2 == e_atUpperLimit) {
    linearError = std::max(linearError, SolveRopeLimitPosition(b2, mLocalAnchor2, mGroundAnchor2, mMaxLength2,
                                                               mLimitMass2, &mU2, &mLimitPositionImpulse2));
  }
  return linearError < kP2LinearSlop;
}

// Gear joint.

namespace {

// Expects one of the two pointers to be set; the prismatic one is dereferenced without a test when
// the revolute one is null.
float Coordinate(const p2RevoluteJoint* revolute, const p2PrismaticJoint* prismatic) {
  return revolute ? revolute->GetJointAngle() : prismatic->GetJointTranslation();
}

// Sorts a coupled joint into revolute or prismatic and takes its anchors.
void TakeCoupledJoint(p2Joint* joint, p2RevoluteJoint** revolute, p2PrismaticJoint** prismatic,
                      p2Vec2* groundAnchor, p2Vec2* localAnchor) {
  // Only the matching pointer is written, so the other must already be null for Coordinate and the
  // later tests on mRevolute1 and mRevolute2 to pick the right kind.
  if (joint->GetType() == e_revoluteJoint) {
    *revolute = static_cast<p2RevoluteJoint*>(joint);
    *groundAnchor = (*revolute)->mLocalAnchor1;
    *localAnchor = (*revolute)->mLocalAnchor2;
  } else {
    *prismatic = static_cast<p2PrismaticJoint*>(joint);
    *groundAnchor = (*prismatic)->mLocalAnchor1;
    *localAnchor = (*prismatic)->mLocalAnchor2;
  }
}

}  // namespace

// Keeps pointers to both sub-joints and reads their coordinates in later steps, so those joints
// must outlive the gear. Each sub-joint's first body serves as its ground and its second body is
// the one geared.
p2GearJoint::p2GearJoint(const p2GearJointDef* def) : p2Joint(def), mRatio(def->ratio) {
  TakeCoupledJoint(def->joint1, &mRevolute1, &mPrismatic1, &mGroundAnchor1, &mLocalAnchor1);
  TakeCoupledJoint(def->joint2, &mRevolute2, &mPrismatic2, &mGroundAnchor2, &mLocalAnchor2);
  mGround1 = def->joint1->GetBody1();
  mGround2 = def->joint2->GetBody1();
  // The geared bodies are the sub-joints' second bodies, whatever the
  // definition names.
  mBody1 = def->joint1->GetBody2();
  mBody2 = def->joint2->GetBody2();
  // The combination of coordinates at creation is what the gear preserves. With ratio 0.5, a wheel
  // that turns by +1 requires the slider to move by -2, since 1 + 0.5 * (-2) = 0. mBody1 and
  // mBody2 are set before this, but the value comes from the sub-joints themselves.
  mConstant = Coordinate(mRevolute1, mPrismatic1) + mRatio * Coordinate(mRevolute2, mPrismatic2);
}

p2Vec2 p2GearJoint::GetAnchor1() const { return mBody1->GetWorldPoint(mLocalAnchor1); }
p2Vec2 p2GearJoint::GetAnchor2() const { return mBody2->GetWorldPoint(mLocalAnchor2); }

// Fills one half of the Jacobian per coupled joint: a revolute side contributes rotation only, a
// prismatic side motion along its axis plus the rotation caused by the anchor's arm. The terms are
// negative because the constraint is the constant minus the coordinates.
void p2GearJoint::InitVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  float K = 0.0f;
  mJ.SetZero();
  if (mRevolute1) {
    mJ.angular1 = -1.0f;
    K += b1->mInvI;
  } else {
    // The axis is stored in the frame of the sub-joint's first body, so it is rotated by the
    // ground body and not by the geared one. The ground bodies themselves receive no impulse from
    // the gear.
    p2Vec2 ug = p2Mul(mGround1->mXf.R, mPrismatic1->mLocalXAxis1);
    p2Vec2 r = p2Mul(b1->mXf.R, mLocalAnchor1 - b1->GetLocalCenter());
    float crug = p2Cross(r, ug);
    mJ.linear1 = -ug;
    mJ.angular1 = -crug;
    K += b1->mInvMass + b1->mInvI * crug * crug;
  }
  if (mRevolute2) {
    mJ.angular2 = -mRatio;
    K += mRatio * mRatio * b2->mInvI;
  } else {
    p2Vec2 ug = p2Mul(mGround2->mXf.R, mPrismatic2->mLocalXAxis1);
    p2Vec2 r = p2Mul(b2->mXf.R, mLocalAnchor2 - b2->GetLocalCenter());
    float crug = p2Cross(r, ug);
    mJ.linear2 = -mRatio * ug;
    mJ.angular2 = -mRatio * crug;
    K += mRatio * mRatio * (b2->mInvMass + b2->mInvI * crug * crug);
  }
  mMass = InverseOrZero(K);

  if (step.warmStarting) {
    PushAlong(b1, b2, mJ, step.dt * mForce);
  } else {
    mForce = 0.0f;
  }
}

// A gear transmits motion both ways, so the accumulated force is not clamped to a sign or a
// maximum.
void p2GearJoint::SolveVelocityConstraints(const p2TimeStep& step) {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  float Cdot =
      mJ.Compute(b1->mLinearVelocity, b1->mAngularVelocity, b2->mLinearVelocity, b2->mAngularVelocity);
  float force = -step.inv_dt * mMass * Cdot;
  mForce += force;
  PushAlong(b1, b2, mJ, step.dt * force);
}

bool p2GearJoint::SolvePositionConstraints() {
  p2Body* b1 = mBody1;
  p2Body* b2 = mBody2;
  // Coordinates are read afresh from the sub-joints, while mJ and mMass stay as
  // InitVelocityConstraints left them. The correction is applied in full, without clamp or slop,
  // and the constant true means a remaining gear error is not reported to the caller.
  float C = mConstant - (Coordinate(mRevolute1, mPrismatic1) + mRatio * Coordinate(mRevolute2, mPrismatic2));
  ShiftAlong(b1, b2, mJ, -mMass * C);
  return true;
}
