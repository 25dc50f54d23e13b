// Joints of the rigid-body engine: the common record, Create/Destroy by
// type, and the revolute, distance, mouse, prismatic, pulley and gear joints.
//
// Joint forces are accumulated as forces (impulse per step time): warm
// starting applies force x dt, and position errors are corrected by direct
// position impulses. Create refuses (null, with a report) an unknown type,
// missing or identical bodies, non-finite numbers, a distance joint shorter
// than the linear slop or with a negative length, a pulley without a
// positive ratio and a gear over anything but revolute or prismatic joints.
// Constraints between bodies that cannot move apply nothing instead of
// dividing by zero. A pulley's ground anchors are world points (the world
// has no ground body). A gear joint must be destroyed before the joints it
// couples. Main thread only.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_JOINT_H_
#define ZANVIL_PHYSICS_ENGINE_P2_JOINT_H_

#include <cstdint>

#include "physics/engine/p2_body.h"
#include "physics/engine/p2_math.h"

class p2BlockAllocator;

enum p2JointType {
  e_unknownJoint = 0,
  e_revoluteJoint = 1,
  e_prismaticJoint = 2,
  e_distanceJoint = 3,
  e_pulleyJoint = 4,
  e_mouseJoint = 5,
  e_gearJoint = 6,
};

enum p2LimitState { e_inactiveLimit = 0, e_atLowerLimit = 1, e_atUpperLimit = 2, e_equalLimits = 3 };

constexpr float kP2MinPulleyLength = 2.0f;

struct p2JointDef {
  p2JointType type = e_unknownJoint;
  void* userData = nullptr;
  p2Body* body1 = nullptr;
  p2Body* body2 = nullptr;
  bool collideConnected = false;
};

class p2Joint {
 public:
  // Null (with a report) for a definition that cannot be built.
  static p2Joint* Create(const p2JointDef* def, p2BlockAllocator* allocator);
  static void Destroy(p2Joint* joint, p2BlockAllocator* allocator);

  virtual ~p2Joint() = default;
  virtual p2Vec2 GetAnchor1() const = 0;
  virtual p2Vec2 GetAnchor2() const = 0;
  virtual p2Vec2 GetReactionForce() const = 0;
  virtual float GetReactionTorque() const = 0;
  virtual void InitVelocityConstraints(const p2TimeStep& step) = 0;
  virtual void SolveVelocityConstraints(const p2TimeStep& step) = 0;
  virtual void InitPositionConstraints() {}
  // True when the remaining error is within tolerance.
  virtual bool SolvePositionConstraints() = 0;

  p2JointType GetType() const { return mType; }
  p2Body* GetBody1() const { return mBody1; }
  p2Body* GetBody2() const { return mBody2; }
  p2Joint* GetNext() const { return mNext; }

  p2JointType mType;
  p2Joint* mPrev = nullptr;
  p2Joint* mNext = nullptr;
  p2JointEdge mNode1;
  p2JointEdge mNode2;
  p2Body* mBody1;
  p2Body* mBody2;
  float mInvDt = 0.0f;
  bool mIslandFlag = false;
  bool mCollideConnected;
  void* mUserData;

 protected:
  explicit p2Joint(const p2JointDef* def);
};

// Jacobian row of a two-body constraint.
struct p2Jacobian {
  p2Vec2 linear1;
  float angular1 = 0.0f;
  p2Vec2 linear2;
  float angular2 = 0.0f;
  void SetZero() { *this = p2Jacobian(); }
  void Set(const p2Vec2& x1, float a1, const p2Vec2& x2, float a2) {
    linear1 = x1;
    angular1 = a1;
    linear2 = x2;
    angular2 = a2;
  }
  float Compute(const p2Vec2& x1, float a1, const p2Vec2& x2, float a2) const {
    return p2Dot(linear1, x1) + angular1 * a1 + p2Dot(linear2, x2) + angular2 * a2;
  }
};

struct p2RevoluteJointDef : p2JointDef {
  p2RevoluteJointDef() { type = e_revoluteJoint; }
  void Initialize(p2Body* b1, p2Body* b2, const p2Vec2& anchor);
  p2Vec2 localAnchor1;
  p2Vec2 localAnchor2;
  float referenceAngle = 0.0f;
  bool enableLimit = false;
  float lowerAngle = 0.0f;
  float upperAngle = 0.0f;
  bool enableMotor = false;
  float motorSpeed = 0.0f;
  float maxMotorTorque = 0.0f;
};

class p2RevoluteJoint : public p2Joint {
 public:
  explicit p2RevoluteJoint(const p2RevoluteJointDef* def);
  p2Vec2 GetAnchor1() const override;
  p2Vec2 GetAnchor2() const override;
  p2Vec2 GetReactionForce() const override { return mPivotForce; }
  float GetReactionTorque() const override { return mLimitForce; }
  void InitVelocityConstraints(const p2TimeStep& step) override;
  void SolveVelocityConstraints(const p2TimeStep& step) override;
  bool SolvePositionConstraints() override;
  float GetJointAngle() const;
  float GetJointSpeed() const;
  float GetMotorTorque() const { return mMotorForce; }

  p2Vec2 mLocalAnchor1;
  p2Vec2 mLocalAnchor2;
  p2Vec2 mPivotForce;
  float mMotorForce = 0.0f;
  float mLimitForce = 0.0f;
  float mLimitPositionImpulse = 0.0f;
  p2Mat22 mPivotMass;
  float mMotorMass = 0.0f;
  bool mEnableMotor;
  float mMaxMotorTorque;
  float mMotorSpeed;
  bool mEnableLimit;
  float mReferenceAngle;
  float mLowerAngle;
  float mUpperAngle;
  p2LimitState mLimitState = e_inactiveLimit;
  // The anchors' arms from each body's centre, fixed while the velocity
  // rounds run (set by InitVelocityConstraints).
  p2Vec2 velocity_arm1;
  p2Vec2 velocity_arm2;
};

struct p2DistanceJointDef : p2JointDef {
  p2DistanceJointDef() { type = e_distanceJoint; }
  // Both lengths become the anchors' distance (a rod).
  void Initialize(p2Body* b1, p2Body* b2, const p2Vec2& anchor1, const p2Vec2& anchor2);
  p2Vec2 localAnchor1;
  p2Vec2 localAnchor2;
  float minLength = 1.0f;
  float maxLength = 1.0f;
  float frequencyHz = 0.0f;
  float dampingRatio = 0.0f;
  bool slack = false;
};

class p2DistanceJoint : public p2Joint {
 public:
  explicit p2DistanceJoint(const p2DistanceJointDef* def);
  p2Vec2 GetAnchor1() const override;
  p2Vec2 GetAnchor2() const override;
  p2Vec2 GetReactionForce() const override { return (mInvDt * mImpulse) * mU; }
  float GetReactionTorque() const override { return 0.0f; }
  void InitVelocityConstraints(const p2TimeStep& step) override;
  void SolveVelocityConstraints(const p2TimeStep& step) override;
  bool SolvePositionConstraints() override;

  p2Vec2 mLocalAnchor1;
  p2Vec2 mLocalAnchor2;
  p2Vec2 mU;
  float mFrequencyHz;
  float mDampingRatio;
  float mGamma = 0.0f;
  float mBias = 0.0f;
  float mImpulse = 0.0f;
  float mMass = 0.0f;
  float mMinLength;
  float mMaxLength;
  bool mSlack;
};

struct p2MouseJointDef : p2JointDef {
  p2MouseJointDef() { type = e_mouseJoint; }
  p2Vec2 target;
  float maxForce = 0.0f;
  float frequencyHz = 5.0f;
  float dampingRatio = 0.7f;
  float timeStep = 1.0f / 60.0f;
};

// Pulls a point of body 2 toward a target with a soft, force-limited spring.
class p2MouseJoint : public p2Joint {
 public:
  explicit p2MouseJoint(const p2MouseJointDef* def);
  p2Vec2 GetAnchor1() const override { return mTarget; }
  p2Vec2 GetAnchor2() const override;
  p2Vec2 GetReactionForce() const override { return mForce; }
  float GetReactionTorque() const override { return 0.0f; }
  void InitVelocityConstraints(const p2TimeStep& step) override;
  void SolveVelocityConstraints(const p2TimeStep& step) override;
  bool SolvePositionConstraints() override { return true; }
  void SetTarget(const p2Vec2& target);

  p2Vec2 mLocalAnchor;
  p2Vec2 mTarget;
  p2Vec2 mForce;
  p2Mat22 mMass;
  p2Vec2 mC;
  float mMaxForce;
  float mBeta = 0.0f;
  float mGamma = 0.0f;
};

struct p2PrismaticJointDef : p2JointDef {
  p2PrismaticJointDef() { type = e_prismaticJoint; }
  void Initialize(p2Body* b1, p2Body* b2, const p2Vec2& anchor, const p2Vec2& axis);
  p2Vec2 localAnchor1;
  p2Vec2 localAnchor2;
  p2Vec2 localAxis1{1.0f, 0.0f};
  float referenceAngle = 0.0f;
  bool enableLimit = false;
  float lowerTranslation = 0.0f;
  float upperTranslation = 0.0f;
  bool enableMotor = false;
  float maxMotorForce = 0.0f;
  float motorSpeed = 0.0f;
};

class p2PrismaticJoint : public p2Joint {
 public:
  explicit p2PrismaticJoint(const p2PrismaticJointDef* def);
  p2Vec2 GetAnchor1() const override;
  p2Vec2 GetAnchor2() const override;
  p2Vec2 GetReactionForce() const override;
  float GetReactionTorque() const override { return mTorque; }
  void InitVelocityConstraints(const p2TimeStep& step) override;
  void SolveVelocityConstraints(const p2TimeStep& step) override;
  bool SolvePositionConstraints() override;
  float GetJointTranslation() const;
  float GetMotorForce() const { return mMotorForce; }

  p2Vec2 mLocalAnchor1;
  p2Vec2 mLocalAnchor2;
  p2Vec2 mLocalXAxis1;
  p2Vec2 mLocalYAxis1;
  float mReferenceAngle;
  p2Jacobian mLinearJacobian;
  float mLinearMass = 0.0f;
  float mForce = 0.0f;
  float mAngularMass = 0.0f;
  float mTorque = 0.0f;
  p2Jacobian mMotorJacobian;
  float mMotorMass = 0.0f;
  float mMotorForce = 0.0f;
  float mLimitForce = 0.0f;
  float mLimitPositionImpulse = 0.0f;
  float mLowerTranslation;
  float mUpperTranslation;
  float mMaxMotorForce;
  float mMotorSpeed;
  bool mEnableLimit;
  bool mEnableMotor;
  p2LimitState mLimitState = e_inactiveLimit;
};

struct p2PulleyJointDef : p2JointDef {
  p2PulleyJointDef() {
    type = e_pulleyJoint;
    collideConnected = true;
  }
  p2Vec2 groundAnchor1;
  p2Vec2 groundAnchor2;
  p2Vec2 localAnchor1;
  p2Vec2 localAnchor2;
  float length1 = 0.0f;
  float maxLength1 = 0.0f;
  float length2 = 0.0f;
  float maxLength2 = 0.0f;
  float ratio = 1.0f;
};

// Two ropes over fixed ground points: length1 + ratio x length2 stays at
// most constant, and each rope at most its maximum.
class p2PulleyJoint : public p2Joint {
 public:
  explicit p2PulleyJoint(const p2PulleyJointDef* def);
  p2Vec2 GetAnchor1() const override;
  p2Vec2 GetAnchor2() const override;
  p2Vec2 GetReactionForce() const override { return mForce * mU2; }
  float GetReactionTorque() const override { return 0.0f; }
  void InitVelocityConstraints(const p2TimeStep& step) override;
  void SolveVelocityConstraints(const p2TimeStep& step) override;
  bool SolvePositionConstraints() override;
  float GetLength1() const;
  float GetLength2() const;

  p2Vec2 mGroundAnchor1;
  p2Vec2 mGroundAnchor2;
  p2Vec2 mLocalAnchor1;
  p2Vec2 mLocalAnchor2;
  p2Vec2 mU1;
  p2Vec2 mU2;
  float mConstant;
  float mRatio;
  float mMaxLength1;
  float mMaxLength2;
  float mPulleyMass = 0.0f;
  float mLimitMass1 = 0.0f;
  float mLimitMass2 = 0.0f;
  float mForce = 0.0f;
  float mLimitForce1 = 0.0f;
  float mLimitForce2 = 0.0f;
  float mPositionImpulse = 0.0f;
  float mLimitPositionImpulse1 = 0.0f;
  float mLimitPositionImpulse2 = 0.0f;
  p2LimitState mState = e_inactiveLimit;
  p2LimitState mLimitState1 = e_inactiveLimit;
  p2LimitState mLimitState2 = e_inactiveLimit;
};

struct p2GearJointDef : p2JointDef {
  p2GearJointDef() { type = e_gearJoint; }
  // Revolute or prismatic joints; each one's body 1 is its ground and its
  // body 2 the geared body.
  p2Joint* joint1 = nullptr;
  p2Joint* joint2 = nullptr;
  float ratio = 1.0f;
};

// Keeps coordinate1 + ratio x coordinate2 constant.
class p2GearJoint : public p2Joint {
 public:
  explicit p2GearJoint(const p2GearJointDef* def);
  p2Vec2 GetAnchor1() const override;
  p2Vec2 GetAnchor2() const override;
  p2Vec2 GetReactionForce() const override { return mForce * mJ.linear2; }
  float GetReactionTorque() const override { return mForce * mJ.angular2; }
  void InitVelocityConstraints(const p2TimeStep& step) override;
  void SolveVelocityConstraints(const p2TimeStep& step) override;
  bool SolvePositionConstraints() override;

  p2Body* mGround1;
  p2Body* mGround2;
  p2RevoluteJoint* mRevolute1 = nullptr;
  p2PrismaticJoint* mPrismatic1 = nullptr;
  p2RevoluteJoint* mRevolute2 = nullptr;
  p2PrismaticJoint* mPrismatic2 = nullptr;
  p2Vec2 mGroundAnchor1;
  p2Vec2 mGroundAnchor2;
  p2Vec2 mLocalAnchor1;
  p2Vec2 mLocalAnchor2;
  p2Jacobian mJ;
  float mConstant;
  float mRatio;
  float mMass = 0.0f;
  float mForce = 0.0f;
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_JOINT_H_
