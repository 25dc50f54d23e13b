/*
 * Exercises p2Body through a real p2World, and the engine's sine and cosine on their own. The
 * world is never stepped: the tests call the setters directly, or write public fields such as
 * mSweep and mLock by hand, and then read back the body, its proxy bounds and the world's contact
 * count. Contacts therefore come and go here purely through the proxy work that the setters
 * trigger.
 */
#include "physics/engine/p2_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

// Gives each test a fresh world without gravity.
class BodyTest : public ::testing::Test {
 protected:
  BodyTest() : world_(std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, 0.0f))) {}
  std::unique_ptr<p2World> world_;
};

TEST_F(BodyTest, ConstructionTakesTheDefinition) {
  p2BodyDef def;
  def.position.Set(1.0f, 2.0f);
  def.angle = 0.5f;
  def.massData.mass = 2.0f;
  def.massData.I = 4.0f;
  def.massData.center.Set(1.0f, 0.0f);
  def.isBullet = true;
  p2Body* b = world_->CreateBody(&def);
  EXPECT_TRUE(b->IsDynamic());
  EXPECT_TRUE(b->IsBullet());
  EXPECT_FLOAT_EQ(b->mInvMass, 0.5f);
  EXPECT_FLOAT_EQ(b->mInvI, 0.25f);
  // The local centre (1, 0) is turned by 0.5 radians and added to the origin (1, 2).
  EXPECT_NEAR(b->GetWorldCenter().x, 1.0f + std::cos(0.5f), 1e-6f);
  EXPECT_NEAR(b->GetWorldCenter().y, 2.0f + std::sin(0.5f), 1e-6f);
  EXPECT_EQ(b->mSweep.t0, 1.0f);

  // The definition still asks for an inertia of 4, so the zeros below come from the flag alone.
  def.fixedRotation = true;
  p2Body* fixed = world_->CreateBody(&def);
  EXPECT_EQ(fixed->mI, 0.0f);
  EXPECT_EQ(fixed->mInvI, 0.0f);
}

TEST_F(BodyTest, BadMassesAndPositionsAreClampedWithAReport) {
  ReportCapture reports;
  p2BodyDef def;
  def.massData.mass = std::numeric_limits<float>::quiet_NaN();
  def.massData.I = -3.0f;
  def.position.Set(std::numeric_limits<float>::infinity(), 0.0f);
  p2Body* b = world_->CreateBody(&def);
  // Both inverses ended at 0, and that is what makes a body static.
  EXPECT_TRUE(b->IsStatic());
  EXPECT_EQ(b->mInvMass, 0.0f);
  EXPECT_EQ(b->mInvI, 0.0f);
  EXPECT_TRUE(b->GetPosition().IsValid());
  EXPECT_TRUE(reports.Saw("mass"));
  EXPECT_TRUE(reports.Saw("inertia"));
  EXPECT_TRUE(reports.Saw("non-finite position"));

  // A denormal mass would have an infinite inverse.
  p2BodyDef tiny;
  // This value is denormal: its inverse, 1e41, exceeds the largest float, about 3.4e38.
  tiny.massData.mass = 1e-41f;
  tiny.massData.I = 1e-41f;
  EXPECT_TRUE(world_->CreateBody(&tiny)->IsStatic());
}

TEST_F(BodyTest, ZeroMassMakesTheBodyStaticAndDropsStaticPairs) {
  p2Body* a = AddBox(world_.get(), p2Vec2(0.0f, 0.0f), 1.0f, 1.0f, 1.0f);
  // The boxes reach 1 to each side, so centres 1.5 apart overlap and give one contact.
  p2Body* b = AddBox(world_.get(), p2Vec2(1.5f, 0.0f), 1.0f, 1.0f, 1.0f);
  ASSERT_EQ(world_->mContactCount, 1);

  p2MassData none;
  // Keeping the centre means that only the mass changes.
  none.center = a->GetLocalCenter();
  a->SetMass(&none);
  EXPECT_TRUE(a->IsStatic());
  // The proxy was rebuilt, and the static/dynamic pair still has a contact.
  EXPECT_NE(a->GetShapeList()->mProxyId, kP2NullProxy);
  EXPECT_EQ(world_->mContactCount, 1);

  b->SetMass(&none);
  EXPECT_TRUE(b->IsStatic());
  // Two static bodies do not collide, so refiltering the second one drops the pair.
  EXPECT_EQ(world_->mContactCount, 0);

  p2MassData some;
  some.mass = 1.0f;
  some.I = 1.0f;
  b->SetMass(&some);
  EXPECT_TRUE(b->IsDynamic());
  // Nothing moved; the change back to dynamic alone restores the contact.
  EXPECT_EQ(world_->mContactCount, 1);
}

TEST_F(BodyTest, MassFromShapesAndCentreOverride) {
  p2BodyDef def;
  p2Body* b = world_->CreateBody(&def);
  p2PolygonDef box;
  // The box sits off the origin so that the centre and the inertia shift are both put to the test.
  // The circle of zero density adds a shape but must not pull the centre back from x = 2.
  box.SetAsBox(1.0f, 1.0f, p2Vec2(2.0f, 0.0f), 0.0f);
  box.density = 1.0f;
  world_->CreateShape(b, &box);
  p2CircleDef circle;
  circle.radius = 1.0f;
  circle.density = 0.0f;
  world_->CreateShape(b, &circle);
  b->SetMassFromShapes();
  EXPECT_NEAR(b->GetMass(), 4.0f, 1e-5f);
  EXPECT_NEAR(b->GetLocalCenter().x, 2.0f, 1e-5f);
  // About its own centre: m (w^2 + h^2) / 12.
  float I = 4.0f * 8.0f / 12.0f;
  // The expected value is 2.67. Without the shift from the origin to the centre it would be 16
  // higher.
  EXPECT_NEAR(b->GetInertia(), I, 1e-4f);

  p2Vec2 override(0.5f, 0.5f);
  b->SetMassFromShapes(&override);
  EXPECT_EQ(b->GetLocalCenter(), override);
  // The inertia is not recomputed about the overriding centre.
  EXPECT_NEAR(b->GetInertia(), I, 1e-4f);

  // All densities zero: no mass, centre at the origin, no NaN.
  p2Body* empty = world_->CreateBody(&def);
  world_->CreateShape(empty, &circle);
  empty->SetMassFromShapes();
  EXPECT_TRUE(empty->IsStatic());
  EXPECT_EQ(empty->GetLocalCenter(), p2Vec2());
}

TEST_F(BodyTest, TransformSettersRespectTheWorldBoxAndTheLock) {
  p2Body* b = AddBox(world_.get(), p2Vec2(0.0f, 0.0f), 1.0f, 1.0f, 1.0f);
  EXPECT_TRUE(b->SetXForm(p2Vec2(10.0f, 5.0f), 0.25f));
  EXPECT_NEAR(b->GetWorldCenter().x, 10.0f, 1e-6f);
  EXPECT_EQ(b->GetAngle(), 0.25f);

  world_->mLock = true;
  EXPECT_FALSE(b->SetXForm(p2Vec2(20.0f, 5.0f), 0.0f));
  EXPECT_NEAR(b->GetPosition().x, 10.0f, 1e-6f);
  // The lock has to be released first, or the refusal below would not show that the world box
  // caused it.
  world_->mLock = false;

  b->mLinearVelocity.Set(3.0f, 0.0f);
  // x = 500 lies outside the test world's box, so the call fails and freezes the body as well.
  EXPECT_FALSE(b->SetXForm(p2Vec2(500.0f, 0.0f), 0.0f));
  EXPECT_TRUE(b->IsFrozen());
  EXPECT_EQ(b->GetShapeList()->mProxyId, kP2NullProxy);
  EXPECT_EQ(b->mLinearVelocity, p2Vec2());
  // A valid place does not thaw the body; the frozen flag refuses the move.
  EXPECT_FALSE(b->SetXForm(p2Vec2(0.0f, 0.0f), 0.0f));
}

TEST_F(BodyTest, SetPositionMovesProxiesOnlyWhenAsked) {
  p2Body* b = AddBox(world_.get(), p2Vec2(0.0f, 0.0f), 1.0f, 1.0f, 1.0f);
  const p2BroadPhase* bp = world_->mBroadPhase;
  uint16_t id = b->GetShapeList()->mProxyId;
  uint16_t l0[2], u0[2], l1[2], u1[2];
  bp->GetProxyBounds(id, l0, u0);
  EXPECT_TRUE(b->SetPosition(p2Vec2(5.0f, 0.0f), false));
  bp->GetProxyBounds(id, l1, u1);
  // The quantized bound is unchanged although the centre has already moved to x = 5.
  EXPECT_EQ(l0[0], l1[0]);
  EXPECT_NEAR(b->GetWorldCenter().x, 5.0f, 1e-6f);
  // The position is the same as before, so any change in the bounds is due to the synchronize
  // argument.
  EXPECT_TRUE(b->SetPosition(p2Vec2(5.0f, 0.0f), true));
  bp->GetProxyBounds(id, l1, u1);
  EXPECT_GT(l1[0], l0[0]);
}

TEST_F(BodyTest, AdvanceMovesTheSweepStartForwardOnly) {
  p2Body* b = AddBox(world_.get(), p2Vec2(0.0f, 0.0f), 1.0f, 1.0f, 1.0f);
  // The sweep is set by hand to run from x = 0 to 4 and from angle 0 to 1 over the times 0.5 to 1.
  b->mSweep.c0.Set(0.0f, 0.0f);
  b->mSweep.c.Set(4.0f, 0.0f);
  b->mSweep.a0 = 0.0f;
  b->mSweep.a = 1.0f;
  b->mSweep.t0 = 0.5f;
  // A time before t0 must change nothing, since the sweep cannot run backwards.
  b->Advance(0.25f);
  EXPECT_EQ(b->mSweep.c, p2Vec2(4.0f, 0.0f));
  EXPECT_EQ(b->mSweep.t0, 0.5f);
  b->Advance(0.75f);
  // Time 0.75 is halfway from 0.5 to 1, which gives x = 2 and angle 0.5.
  EXPECT_NEAR(b->mSweep.c.x, 2.0f, 1e-6f);
  EXPECT_NEAR(b->mSweep.a, 0.5f, 1e-6f);
  EXPECT_EQ(b->mSweep.c0, b->mSweep.c);
  EXPECT_EQ(b->mSweep.t0, 0.75f);
  // The transform follows the sweep; the box's centre is its origin, so both read 2.
  EXPECT_NEAR(b->GetPosition().x, 2.0f, 1e-6f);
}

TEST_F(BodyTest, ForcesAndImpulsesActAboutTheCentreAndWake) {
  p2Body* b = AddBox(world_.get(), p2Vec2(0.0f, 0.0f), 1.0f, 1.0f, 1.0f);
  b->mFlags |= p2Body::e_sleepFlag;
  b->mSleepTime = 1.0f;
  b->ApplyForce(p2Vec2(0.0f, 2.0f), p2Vec2(1.0f, 0.0f));
  EXPECT_FALSE(b->IsSleeping());
  EXPECT_EQ(b->mSleepTime, 0.0f);
  EXPECT_EQ(b->mForce, p2Vec2(0.0f, 2.0f));
  // An arm of (1, 0) crossed with the force (0, 2) gives a torque of 1 * 2 = 2.
  EXPECT_FLOAT_EQ(b->mTorque, 2.0f);
  b->ApplyImpulse(p2Vec2(0.0f, 4.0f), p2Vec2(1.0f, 0.0f));
  // The box has mass 4, so an impulse of 4 adds a speed of 1.
  EXPECT_NEAR(b->mLinearVelocity.y, 1.0f, 1e-6f);
  EXPECT_NEAR(b->mAngularVelocity, 4.0f * b->mInvI, 1e-6f);
}

// The engine's own sine and cosine stay within a float's rounding of the
// exact values in every quarter turn, at both signs and far from zero, and
// hand NaN on.
TEST(SinCos, MatchesTheExactValuesToAFloatsRounding) {
  for (double a = -2000.0; a <= 2000.0; a += 0.0137) {
    // The scaled copy samples the range from -2 to 2 a thousand times more finely.
    for (float angle : {static_cast<float>(a), static_cast<float>(a * 1e-3)}) {
      float s = 0.0f, c = 0.0f;
      p2SinCos(angle, &s, &c);
      // The tolerance is about the spacing of floats just above 1.
      ASSERT_NEAR(s, std::sin(static_cast<double>(angle)), 1.2e-7) << angle;
      ASSERT_NEAR(c, std::cos(static_cast<double>(angle)), 1.2e-7) << angle;
    }
  }
  float s = 0.0f, c = 0.0f;
  p2SinCos(std::numeric_limits<float>::quiet_NaN(), &s, &c);
  EXPECT_TRUE(std::isnan(s) && std::isnan(c));
  // Floats of this size lie 2 apart, more than a quarter turn; only the unit length of the pair is
  // checked here.
  p2SinCos(3.0e7f, &s, &c);
  EXPECT_NEAR(s * s + c * c, 1.0f, 1e-6f);
}

}  // namespace
