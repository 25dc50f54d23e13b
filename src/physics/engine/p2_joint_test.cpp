/*
 * Builds small scenes in a physics world, runs them and compares the joints' angles, lengths,
 * forces and limit states with hand-worked values. The scenes go through the world's own calls:
 * create bodies, fill a joint definition, create the joint, step, then read the result. Two tests
 * also call a joint's constraint methods directly with a hand-filled time step, so that a single
 * solver pass can be measured. The fixture owns the world, and the raw body and joint pointers are
 * used only while that world lives. The closing test leaves the fixture aside and checks only that
 * a crowded random scene stays finite.
 */
#include "physics/engine/p2_joint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;
// Radians in one degree, so 30.0f * kDegree is about 0.524.
constexpr float kDegree = kP2Pi / 180.0f;

// Supplies a world with sleeping switched off, so that a scene which comes to rest is still solved
// in each step and its joint forces stay current. The ground body gets no shape here, so it serves
// as an anchor for joints and nothing can collide with it.
class JointTest : public ::testing::Test {
 protected:
  explicit JointTest(p2Vec2 gravity = p2Vec2(0.0f, -10.0f))
      : world_(std::make_unique<p2World>(TestWorldBox(), gravity)) {
    world_->mAllowSleep = false;
    p2BodyDef def;
    ground_ = world_->CreateBody(&def);
  }
  // The downcast relies on the definition's constructor having set the type to e_revoluteJoint. A
  // refused definition stays null through the cast, so callers can still test for it.
  p2RevoluteJoint* Revolute(p2RevoluteJointDef* jd) {
    return static_cast<p2RevoluteJoint*>(world_->CreateJoint(jd));
  }
  std::unique_ptr<p2World> world_;
  p2Body* ground_;
};

// Without gravity, motion comes only from the joints and from the velocities a test sets, which
// keeps the expected numbers simple.
class FloatingJointTest : public JointTest {
 protected:
  FloatingJointTest() : JointTest(p2Vec2(0.0f, 0.0f)) {}
};

// Each definition leaves out or spoils something that Create insists on; the one good rod exists
// so that the gear has real joints of a wrong type to refuse.
TEST_F(JointTest, BadDefinitionsAreRefusedWithAReport) {
  ReportCapture reports;
  p2Body* a = AddBox(world_.get(), p2Vec2(0, 5), 0.5f, 0.5f, 1.0f);
  p2Body* b = AddBox(world_.get(), p2Vec2(3, 5), 0.5f, 0.5f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();

  p2JointDef unknown;
  unknown.body1 = a;
  unknown.body2 = b;
  p2JointDef beyond = unknown;
  // One past e_gearJoint (6), the highest type in the enum.
  beyond.type = static_cast<p2JointType>(7);
  p2RevoluteJointDef noBody;
  noBody.body1 = a;
  p2RevoluteJointDef sameBody;
  sameBody.Initialize(a, a, p2Vec2(0, 5));
  p2RevoluteJointDef nanAnchor;
  nanAnchor.Initialize(a, b, p2Vec2(1, 5));
  nanAnchor.localAnchor2.x = nan;
  p2DistanceJointDef zeroLength;
  // Both anchors are the same point, so Initialize yields a length of 0, which is below the linear
  // slop.
  zeroLength.Initialize(a, b, p2Vec2(1, 5), p2Vec2(1, 5));
  p2DistanceJointDef inverted;
  inverted.Initialize(a, b, p2Vec2(0, 5), p2Vec2(3, 5));
  // Initialize set both lengths to the anchors' distance of 3, so a minimum of 4 now exceeds the
  // maximum.
  inverted.minLength = 4.0f;
  p2PulleyJointDef noRatio;
  noRatio.body1 = a;
  noRatio.body2 = b;
  noRatio.ratio = 0.0f;
  p2DistanceJointDef rod;
  rod.Initialize(a, b, p2Vec2(0, 5), p2Vec2(3, 5));
  p2Joint* rodJoint = world_->CreateJoint(&rod);
  ASSERT_NE(rodJoint, nullptr);
  p2GearJointDef gearOverRods;
  gearOverRods.joint1 = rodJoint;
  gearOverRods.joint2 = rodJoint;
  p2GearJointDef gearMissing;

  const p2JointDef* bad[] = {&unknown,    &beyond,   &noBody,  &sameBody,     &nanAnchor,
                             &zeroLength, &inverted, &noRatio, &gearOverRods, &gearMissing};
  for (const p2JointDef* def : bad) {
    // Messages pile up across the loop, so the count is taken afresh for each definition; exactly
    // one new report is allowed per refusal.
    size_t before = ReportCapture::Messages().size();
    EXPECT_EQ(world_->CreateJoint(def), nullptr) << def->type;
    EXPECT_EQ(ReportCapture::Messages().size(), before + 1) << def->type;
  }
  // Only the rod may be in the world, which shows that refused definitions leave no trace in the
  // joint count.
  EXPECT_EQ(world_->mJointCount, 1);
}

TEST_F(JointTest, PendulumPeriodMatchesSmallAngleTheory) {
  const float L = 2.0f;
  const float theta0 = 0.05f;
  world_->mContinuousPhysics = false;
  // The bob starts L = 2 from the pivot at (0, 10), turned 0.05 rad from straight down, small
  // enough for the small-angle formula to apply.
  p2Body* bob =
      AddCircle(world_.get(), p2Vec2(L * std::sin(theta0), 10.0f - L * std::cos(theta0)), 0.05f, 1.0f);
  p2RevoluteJointDef jd;
  jd.Initialize(ground_, bob, p2Vec2(0.0f, 10.0f));
  ASSERT_NE(Revolute(&jd), nullptr);

  const float dt = 1.0f / 120.0f;
  // Time the zero crossings of the swing by linear interpolation.
  std::vector<float> crossings;
  float previous = bob->GetWorldCenter().x;
  // 1000 steps cover 8.3 s. The fifth crossing comes after two and a quarter periods, about 6.3 s,
  // so the loop normally ends on the crossing count.
  for (int i = 1; i <= 1000 && crossings.size() < 5; ++i) {
    world_->Step(dt);
    float x = bob->GetWorldCenter().x;
    // The fraction previous / (previous - x) places the crossing within the step: going from 0.003
    // to -0.001 gives 0.003 / 0.004, three quarters of a step after sample i - 1.
    if ((previous > 0.0f) != (x > 0.0f)) crossings.push_back((i - 1 + previous / (previous - x)) * dt);
    previous = x;
  }
  ASSERT_EQ(crossings.size(), 5u);
  // Successive crossings are half a period apart, so five of them span four halves, or two full
  // periods.
  float period = (crossings[4] - crossings[0]) / 2.0f;
  // Physical pendulum: 2 pi sqrt(I / (m g L)), where I / m about the pivot is L^2 plus r^2 / 2 for
  // the disc of radius 0.05. That is sqrt(4.00125 / 20) x 2 pi, about 2.81 s.
  float expected = 2.0f * kP2Pi * std::sqrt((L * L + 0.5f * 0.05f * 0.05f) / (10.0f * L));
  EXPECT_NEAR(period, expected, 0.01f * expected);
  EXPECT_NEAR(p2Distance(bob->GetWorldCenter(), p2Vec2(0.0f, 10.0f)), L, 0.01f);
}

TEST_F(JointTest, RevoluteLimitsHoldTheSwing) {
  // The box has a half width of 1 and is centred at x = 1, so the pivot sits at its left end and
  // gravity turns it clockwise, toward the negative lower limit.
  p2Body* arm = AddBox(world_.get(), p2Vec2(1.0f, 10.0f), 1.0f, 0.1f, 1.0f);
  p2RevoluteJointDef jd;
  jd.Initialize(ground_, arm, p2Vec2(0.0f, 10.0f));
  jd.enableLimit = true;
  jd.lowerAngle = -0.5f;
  jd.upperAngle = 0.25f;
  p2RevoluteJoint* joint = Revolute(&jd);
  float lowest = 0.0f;
  for (int i = 0; i < 240; ++i) {
    world_->Step(kDt);
    // Keeps the deepest angle reached, so that an overshoot at the moment of impact is caught as
    // well; it is allowed two slops, the resting angle only one.
    lowest = std::min(lowest, joint->GetJointAngle());
  }
  EXPECT_GT(lowest, -0.5f - 2.0f * kP2AngularSlop);
  EXPECT_NEAR(joint->GetJointAngle(), -0.5f, kP2AngularSlop);
  EXPECT_GT(joint->GetReactionTorque(), 0.0f) << "the lower limit pushes up";
}

TEST_F(FloatingJointTest, EqualLimitsHoldTheCommonAngleAndCorrectAtMostEightDegrees) {
  for (float limit : {0.0f, 0.5f}) {
    p2Body* wheel = AddCircle(world_.get(), p2Vec2(5.0f, 5.0f), 0.5f, 1.0f);
    wheel->SetXForm(p2Vec2(5.0f, 5.0f), limit + 30.0f * kDegree);
    p2RevoluteJointDef jd;
    // The fields are filled by hand and referenceAngle stays 0, so the wheel's turn of limit + 30
    // degrees counts in full as the joint angle and starts 30 degrees past the limit.
    jd.body1 = ground_;
    jd.body2 = wheel;
    jd.localAnchor1.Set(5.0f, 5.0f);
    jd.enableLimit = true;
    jd.lowerAngle = jd.upperAngle = limit;
    p2RevoluteJoint* joint = Revolute(&jd);

    p2TimeStep step;
    step.dt = kDt;
    step.inv_dt = 1.0f / kDt;
    // Must come before the position pass, because the limit state checked next is set here.
    joint->InitVelocityConstraints(step);
    EXPECT_EQ(joint->mLimitState, e_equalLimits);
    float before = joint->GetJointAngle();
    // One pass may turn the wheel back by 8 degrees at most. With 30 degrees of error about 22
    // remain, so the pass must report that it is not finished.
    EXPECT_FALSE(joint->SolvePositionConstraints());
    EXPECT_NEAR(before - joint->GetJointAngle(), 8.0f * kDegree, 1e-4f) << limit;

    wheel->mAngularVelocity = 3.0f;
    for (int i = 0; i < 60; ++i) world_->Step(kDt);
    EXPECT_NEAR(joint->GetJointAngle(), limit, kP2AngularSlop) << limit;
    world_->DestroyBody(wheel);
  }
}

TEST_F(FloatingJointTest, RevoluteMotorReachesItsSpeedWithinItsTorque) {
  p2Body* wheel = AddCircle(world_.get(), p2Vec2(0.0f, 0.0f), 1.0f, 1.0f);
  p2RevoluteJointDef jd;
  jd.Initialize(ground_, wheel, p2Vec2(0.0f, 0.0f));
  jd.enableMotor = true;
  jd.motorSpeed = 4.0f;
  jd.maxMotorTorque = 2.0f;
  p2RevoluteJoint* joint = Revolute(&jd);
  // I = m r^2 / 2 = pi / 2: at most 2 / I of acceleration.
  float maxAcceleration = 2.0f / (0.5f * kP2Pi);
  float lastSpeed = 0.0f;
  // At about 1.27 rad/s^2 the wheel needs some 3.1 s to reach 4 rad/s; 240 steps give it 4 s.
  for (int i = 0; i < 240; ++i) {
    world_->Step(kDt);
    EXPECT_LE(std::fabs(joint->GetMotorTorque()), 2.0f + 1e-5f);
    EXPECT_LE(wheel->mAngularVelocity - lastSpeed, maxAcceleration * kDt + 1e-4f);
    lastSpeed = wheel->mAngularVelocity;
  }
  EXPECT_NEAR(wheel->mAngularVelocity, 4.0f, 1e-3f);
  EXPECT_NEAR(joint->GetJointSpeed(), 4.0f, 1e-3f);
}

TEST_F(FloatingJointTest, DistanceRopeAndRod) {
  p2Body* a = AddCircle(world_.get(), p2Vec2(0.0f, 0.0f), 0.25f, 1.0f);
  p2Body* b = AddCircle(world_.get(), p2Vec2(3.0f, 0.0f), 0.25f, 1.0f);
  p2DistanceJointDef jd;
  jd.Initialize(a, b, a->GetWorldCenter(), b->GetWorldCenter());
  jd.minLength = 2.0f;
  jd.maxLength = 4.0f;
  jd.slack = true;
  auto* rope = static_cast<p2DistanceJoint*>(world_->CreateJoint(&jd));
  ASSERT_NE(rope, nullptr);

  p2TimeStep step;
  step.dt = kDt;
  step.inv_dt = 1.0f / kDt;
  // With warm starting off, the impulse of one pullAt call cannot carry over into the next, so the
  // results can be compared.
  step.warmStarting = false;
  // Puts b at the given distance from a on the x axis, moving away at the given speed, and runs a
  // single velocity pass. The returned impulse is negative when the rope pulls the bodies
  // together.
  auto pullAt = [&](float distance, float separatingSpeed) {
    b->SetXForm(p2Vec2(distance, 0.0f), 0.0f);
    a->mLinearVelocity.SetZero();
    b->mLinearVelocity.Set(separatingSpeed, 0.0f);
    rope->InitVelocityConstraints(step);
    rope->SolveVelocityConstraints(step);
    return rope->mImpulse;
  };
  EXPECT_EQ(pullAt(3.0f, 1.0f), 0.0f) << "slack";
  // The slack rope begins to brake before it is taut: at 3.8, 0.2 short of the maximum, the
  // impulse is half of what it is at 4.0 for the same speed.
  float half = pullAt(3.8f, 1.0f);
  EXPECT_LT(half, 0.0f);
  EXPECT_EQ(pullAt(3.8f, -1.0f), 0.0f) << "closing: no push";
  float full = pullAt(4.0f, 1.0f);
  EXPECT_NEAR(half, 0.5f * full, 1e-5f);
  EXPECT_NEAR(rope->GetReactionForce().x, full / kDt, 1e-3f);
  EXPECT_EQ(rope->GetReactionTorque(), 0.0f);

  // Beyond the maximum the position pass pulls it back.
  b->SetXForm(p2Vec2(4.3f, 0.0f), 0.0f);
  b->mLinearVelocity.SetZero();
  for (int i = 0; i < 30; ++i) world_->Step(kDt);
  EXPECT_LE(p2Distance(a->GetWorldCenter(), b->GetWorldCenter()), 4.0f + kP2LinearSlop);
  // The rope has to go before the rod is made, or both would constrain the same pair.
  world_->DestroyJoint(rope);

  // A rod keeps its length while spinning.
  p2DistanceJointDef rd;
  rd.Initialize(a, b, a->GetWorldCenter(), b->GetWorldCenter());
  // Taken from the definition, since the rod is built at whatever distance the rope's correction
  // left.
  float length = rd.maxLength;
  ASSERT_NE(world_->CreateJoint(&rd), nullptr);
  b->mLinearVelocity.Set(0.0f, 5.0f);
  for (int i = 0; i < 120; ++i) {
    world_->Step(kDt);
    EXPECT_NEAR(p2Distance(a->GetWorldCenter(), b->GetWorldCenter()), length, 0.01f);
  }
}

TEST_F(JointTest, PrismaticLimitsMotorAndEqualLimits) {
  p2Body* slider = AddBox(world_.get(), p2Vec2(0.0f, 10.0f), 0.5f, 0.5f, 1.0f);
  p2PrismaticJointDef jd;
  jd.Initialize(ground_, slider, p2Vec2(0.0f, 10.0f), p2Vec2(0.0f, 1.0f));
  jd.enableLimit = true;
  jd.lowerTranslation = -2.0f;
  jd.upperTranslation = 1.0f;
  jd.enableMotor = true;
  jd.maxMotorForce = 4.0f;  // less than the weight of 10
  jd.motorSpeed = 1.0f;
  auto* joint = static_cast<p2PrismaticJoint*>(world_->CreateJoint(&jd));
  ASSERT_NE(joint, nullptr);
  // The motor's 4 against a weight of 10 leaves a net 6 downward, so the 2 units to the lower
  // limit take about 0.8 s of these 3 s.
  for (int i = 0; i < 180; ++i) {
    world_->Step(kDt);
    EXPECT_LE(std::fabs(joint->GetMotorForce()), 4.0f + 1e-5f);
    EXPECT_NEAR(slider->GetWorldCenter().x, 0.0f, 0.01f);
    EXPECT_NEAR(slider->GetAngle(), 0.0f, 0.01f);
  }
  // Too weak to lift: it rests on the lower limit.
  EXPECT_NEAR(joint->GetJointTranslation(), -2.0f, 2.0f * kP2LinearSlop);

  joint->mMaxMotorForce = 40.0f;
  // With 40 the motor outweighs the box and climbs at 1 unit per second; the 3 units between the
  // limits fit into 4 s.
  for (int i = 0; i < 240; ++i) world_->Step(kDt);
  EXPECT_NEAR(joint->GetJointTranslation(), 1.0f, 2.0f * kP2LinearSlop);
  world_->DestroyJoint(joint);

  jd.enableMotor = false;
  // The definition still holds the anchors taken when the slider stood at y = 10, so translation
  // is measured from there. The slider now starts near 1.0 and has to come back to 0.5.
  jd.lowerTranslation = jd.upperTranslation = 0.5f;
  joint = static_cast<p2PrismaticJoint*>(world_->CreateJoint(&jd));
  for (int i = 0; i < 120; ++i) world_->Step(kDt);
  EXPECT_EQ(joint->mLimitState, e_equalLimits);
  EXPECT_NEAR(joint->GetJointTranslation(), 0.5f, 2.0f * kP2LinearSlop);
}

TEST_F(JointTest, PulleyKeepsItsRopesWithinTheConstant) {
  for (float ratio : {1.0f, 2.0f}) {
    p2Body* heavy = AddBox(world_.get(), p2Vec2(-3.0f, 5.0f), 0.5f, 0.5f, 2.0f);
    p2Body* light = AddBox(world_.get(), p2Vec2(3.0f, 5.0f), 0.5f, 0.5f, 0.5f);
    p2PulleyJointDef jd;
    jd.body1 = heavy;
    jd.body2 = light;
    jd.groundAnchor1.Set(-3.0f, 12.0f);
    jd.groundAnchor2.Set(3.0f, 12.0f);
    jd.length1 = 7.0f;
    jd.length2 = 7.0f;
    // Far longer than either rope gets in this one second, so only the shared constant constrains
    // the bodies, not the single-rope maximums.
    jd.maxLength1 = 20.0f;
    jd.maxLength2 = 20.0f;
    jd.ratio = ratio;
    auto* pulley = static_cast<p2PulleyJoint*>(world_->CreateJoint(&jd));
    ASSERT_NE(pulley, nullptr);
    // 14 for ratio 1 and 21 for ratio 2. With ratio 2, the heavy box sinking by 1 lifts the light
    // one by only 0.5.
    float constant = 7.0f + ratio * 7.0f;
    for (int i = 0; i < 60; ++i) {
      world_->Step(kDt);
      EXPECT_LE(pulley->GetLength1() + ratio * pulley->GetLength2(), constant + 2.0f * kP2LinearSlop)
          << ratio;
    }
    EXPECT_LT(heavy->GetWorldCenter().y, 5.0f) << ratio;
    EXPECT_GT(light->GetWorldCenter().y, 5.0f) << ratio;
    // The joint only forbids exceeding the constant, but the weight on both ends keeps the ropes
    // taut, so here the sum must also not fall short.
    EXPECT_NEAR(pulley->GetLength1() + ratio * pulley->GetLength2(), constant, 0.02f) << ratio;
    world_->DestroyBody(heavy);
    world_->DestroyBody(light);
  }
}

TEST_F(FloatingJointTest, GearTurnsTheSecondWheelByTheRatio) {
  p2Body* w1 = AddCircle(world_.get(), p2Vec2(0.0f, 0.0f), 1.0f, 1.0f);
  p2Body* w2 = AddCircle(world_.get(), p2Vec2(5.0f, 0.0f), 1.0f, 1.0f);
  p2RevoluteJointDef r1;
  r1.Initialize(ground_, w1, w1->GetWorldCenter());
  r1.enableMotor = true;
  r1.motorSpeed = 2.0f;
  r1.maxMotorTorque = 100.0f;
  p2RevoluteJointDef r2;
  r2.Initialize(ground_, w2, w2->GetWorldCenter());
  p2Joint* j1 = world_->CreateJoint(&r1);
  p2Joint* j2 = world_->CreateJoint(&r2);
  // body1 and body2 stay null: the geared bodies are body 2 of each coupled joint, here w1 and w2.
  p2GearJointDef gd;
  gd.joint1 = j1;
  gd.joint2 = j2;
  gd.ratio = 2.0f;
  p2Joint* gear = world_->CreateJoint(&gd);
  ASSERT_NE(gear, nullptr);
  for (int i = 0; i < 90; ++i) world_->Step(kDt);
  EXPECT_GT(w1->GetAngle(), 2.0f);
  // Both angles start at 0, so angle1 + 2 x angle2 stays 0 and the second wheel turns backwards at
  // half the rate.
  EXPECT_NEAR(w2->GetAngle(), -0.5f * w1->GetAngle(), 0.01f);
  // The gear refers to j1 and j2, so it is removed while both still exist.
  world_->DestroyJoint(gear);
}

TEST_F(JointTest, MouseJointPullsTowardTheTarget) {
  p2Body* box = AddBox(world_.get(), p2Vec2(0.0f, 5.0f), 0.5f, 0.5f, 1.0f);
  p2MouseJointDef md;
  md.body1 = ground_;
  md.body2 = box;
  // The target at creation picks the point of the box that is pulled, so it is the centre first
  // and only then moved by SetTarget.
  md.target = box->GetWorldCenter();
  md.maxForce = 1000.0f;
  md.timeStep = kDt;
  auto* mouse = static_cast<p2MouseJoint*>(world_->CreateJoint(&md));
  ASSERT_NE(mouse, nullptr);
  mouse->SetTarget(p2Vec2(2.0f, 6.0f));
  for (int i = 0; i < 180; ++i) world_->Step(kDt);
  // The spring is soft and sags under the weight: 5 Hz with a mass of 1 means a stiffness of about
  // 987, so a weight of 10 stretches it by roughly 0.01, well inside the tolerance.
  EXPECT_NEAR(box->GetWorldCenter().x, 2.0f, 0.05f);
  EXPECT_NEAR(box->GetWorldCenter().y, 6.0f, 0.05f);
  EXPECT_LE(mouse->GetReactionForce().Length(), 1000.0f + 1e-2f);
}

TEST_F(JointTest, JointsBetweenImmovableBodiesStayFinite) {
  // A body that cannot rotate or move (fixed rotation, no mass) jointed to
  // the static ground: every mass the joints compute is zero.
  p2BodyDef def;
  def.fixedRotation = true;
  def.position.Set(1.0f, 1.0f);
  p2Body* stuck = world_->CreateBody(&def);
  p2PolygonDef box;
  box.SetAsBox(0.5f, 0.5f);
  world_->CreateShape(stuck, &box);
  p2RevoluteJointDef rd;
  rd.Initialize(ground_, stuck, p2Vec2(1.0f, 1.0f));
  rd.enableMotor = true;
  rd.maxMotorTorque = 10.0f;
  // Both limits are left at 0, so this also takes the equal-limits case.
  rd.enableLimit = true;
  ASSERT_NE(world_->CreateJoint(&rd), nullptr);
  p2DistanceJointDef dd;
  dd.Initialize(ground_, stuck, p2Vec2(0.0f, 0.0f), p2Vec2(1.0f, 1.0f));
  dd.frequencyHz = 4.0f;
  ASSERT_NE(world_->CreateJoint(&dd), nullptr);
  p2MouseJointDef md;
  md.body1 = ground_;
  md.body2 = stuck;
  // The target stays at the origin while the body is at (1, 1), so the mouse joint pulls against
  // the other three joints. Only finite results are asked for, not a particular position.
  md.maxForce = 10.0f;
  ASSERT_NE(world_->CreateJoint(&md), nullptr);
  p2PrismaticJointDef pd;
  pd.Initialize(ground_, stuck, p2Vec2(1.0f, 1.0f), p2Vec2(1.0f, 0.0f));
  ASSERT_NE(world_->CreateJoint(&pd), nullptr);

  // Now give it mass and let everything run.
  p2MassData md2;
  md2.mass = 1.0f;
  stuck->SetMass(&md2);
  for (int i = 0; i < 30; ++i) world_->Step(kDt);
  EXPECT_TRUE(stuck->GetWorldCenter().IsValid());
  EXPECT_TRUE(stuck->mLinearVelocity.IsValid());
  for (p2Joint* j = world_->mJointList; j; j = j->GetNext()) {
    EXPECT_TRUE(j->GetReactionForce().IsValid()) << j->GetType();
    EXPECT_TRUE(p2IsValid(j->GetReactionTorque())) << j->GetType();
  }
}

TEST(EngineRobustnessTest, RandomScenesStayFinite) {
  // The fixed seed repeats the same scene from run to run. Adding, removing or reordering a draw
  // changes everything generated after it.
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
  p2BodyDef groundDef;
  p2Body* ground = world->CreateBody(&groundDef);
  p2PolygonDef floor;
  // The box is centred at y = -1 with a half height of 1, so the floor's surface lies at y = 0.
  floor.SetAsBox(30.0f, 1.0f, p2Vec2(0.0f, -1.0f), 0.0f);
  world->CreateShape(ground, &floor);

  // The ground comes first so that joints can attach to it too, and the later kicks skip it by
  // starting at index 1.
  std::vector<p2Body*> bodies{ground};
  for (int i = 0; i < 40; ++i) {
    p2BodyDef def;
    def.position.Set(8.0f * u(rng), 6.0f + 5.0f * u(rng));
    def.angle = 3.0f * u(rng);
    def.isBullet = i % 7 == 0;
    p2Body* b = world->CreateBody(&def);
    if (i % 3 == 0) {
      p2CircleDef cd;
      cd.radius = 0.2f + 0.5f * std::fabs(u(rng));
      cd.density = 1.0f;
      cd.restitution = std::fabs(u(rng));
      world->CreateShape(b, &cd);
    } else {
      p2PolygonDef pd;
      // Runs from 3 to 8 corners, set at growing angles around a circle, which makes them convex
      // and counter-clockwise.
      pd.vertexCount = 3 + i % 6;
      float r = 0.3f + 0.5f * std::fabs(u(rng));
      for (int k = 0; k < pd.vertexCount; ++k) {
        float angle = 2.0f * kP2Pi * k / pd.vertexCount;
        pd.vertices[k].Set(r * std::cos(angle), r * std::sin(angle));
      }
      // Of the polygons only i = 11 and i = 22 get zero density, which mixes bodies without mass
      // from their shape into the pile.
      pd.density = i % 11 == 0 ? 0.0f : 1.0f;
      pd.friction = std::fabs(u(rng));
      world->CreateShape(b, &pd);
    }
    b->SetMassFromShapes();
    if (i > 0 && i % 4 == 0) {
      // Drawn before b is added to the list, so a body is never joined to itself.
      p2Body* other = bodies[rng() % bodies.size()];
      if (i % 8 == 0) {
        p2RevoluteJointDef jd;
        jd.Initialize(other, b, b->GetWorldCenter());
        world->CreateJoint(&jd);
      } else {
        p2DistanceJointDef jd;
        jd.Initialize(other, b, other->GetWorldCenter(), b->GetWorldCenter());
        jd.slack = i % 3 == 0;
        // Leaves a range from half the starting distance to all of it. The result of CreateJoint
        // is ignored, because a random pair may lie too close together and be refused.
        jd.minLength *= 0.5f;
        world->CreateJoint(&jd);
      }
    }
    bodies.push_back(b);
  }
  for (int i = 0; i < 600; ++i) {
    world->Step(1.0f / 60.0f);
    // Twelve kicks over the run, each to one of the 40 bodies at indices 1 to 40.
    if (i % 50 == 0) bodies[1 + rng() % 40]->ApplyImpulse(p2Vec2(20.0f * u(rng), 30.0f), p2Vec2(0.0f, 0.0f));
  }
  for (p2Body* b = world->mBodyList; b; b = b->GetNext()) {
    EXPECT_TRUE(b->GetWorldCenter().IsValid());
    EXPECT_TRUE(b->mLinearVelocity.IsValid());
    EXPECT_TRUE(p2IsValid(b->GetAngle()));
  }
}

}  // namespace
