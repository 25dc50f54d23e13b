/*
 * Drives p2World through its public calls and compares body state, contact counts and debug-draw
 * calls with expected values. Each test gets a fresh world with zero gravity from the fixture,
 * adds bodies with AddBox or AddCircle, then steps at 1/120 s unless it checks something that
 * needs no step. The last test is the largest: it fills the broad phase beyond its starting
 * capacity and checks where each box ends up.
 */
#include "physics/world/p2_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

p2AABB WorldBox() {
  p2AABB box;
  box.lowerBound.Set(-150.0f, -100.0f);
  box.upperBound.Set(150.0f, 100.0f);
  return box;
}

// hx and hy are half sizes, so 0.5 gives a box 1 m wide. Mass is computed last because it sums
// over the shapes already attached; a density of 0 leaves the body static. The body is used
// unchecked, so call this only while the world is unlocked.
p2Body* AddBox(p2World& w, p2Vec2 pos, float hx, float hy, float density) {
  p2BodyDef bd;
  bd.position = pos;
  p2Body* b = w.CreateBody(&bd);
  p2PolygonDef sd;
  sd.SetAsBox(hx, hy);
  sd.density = density;
  w.CreateShape(b, &sd);
  b->SetMassFromShapes();
  return b;
}

p2Body* AddCircle(p2World& w, p2Vec2 pos, float radius, float density) {
  p2BodyDef bd;
  bd.position = pos;
  p2Body* b = w.CreateBody(&bd);
  p2CircleDef sd;
  sd.radius = radius;
  sd.density = density;
  w.CreateShape(b, &sd);
  b->SetMassFromShapes();
  return b;
}

struct WorldTest : ::testing::Test {
  std::unique_ptr<p2World> world = std::make_unique<p2World>(WorldBox(), p2Vec2(0.0f, 0.0f));
};

TEST_F(WorldTest, ZeroStepOnlyCollides) {
  world->SetGravity(p2Vec2(0.0f, -10.0f));
  p2Body* ground = AddBox(*world, p2Vec2(0, 0), 5, 0.5f, 0);
  // The ground's top is at 0.5 and this box's bottom at 0.95 - 0.5 = 0.45, so they overlap by 0.05
  // and the first step finds a contact.
  p2Body* box = AddBox(*world, p2Vec2(0, 0.95f), 0.5f, 0.5f, 1);
  box->mLinearVelocity.Set(1.0f, 0.0f);
  world->Step(1.0f / 120.0f);
  EXPECT_GT(world->GetContactCount(), 0);
  p2Vec2 before = box->GetPosition();
  p2Vec2 velocity = box->mLinearVelocity;
  world->Step(0.0f);
  EXPECT_EQ(before, box->GetPosition());
  EXPECT_EQ(velocity, box->mLinearVelocity);
  EXPECT_EQ(0.0f, world->mInvDt0);
  EXPECT_NE(nullptr, ground);
}

TEST_F(WorldTest, FreeFallIsSemiImplicitEuler) {
  world->SetGravity(p2Vec2(0.0f, -10.0f));
  p2Body* b = AddCircle(*world, p2Vec2(0, 50), 0.5f, 1);
  float v = 0.0f, y = 50.0f;
  const float dt = 1.0f / 120.0f;
  for (int i = 0; i < 4; ++i) {
    world->Step(dt);
    // Velocity is updated before position, and position uses the new velocity. Swapping the two
    // lines would give explicit Euler and fail the exact comparisons below, which rely on the same
    // float operations in the same order.
    v += dt * -10.0f;
    y += dt * v;
  }
  EXPECT_EQ(v, b->mLinearVelocity.y);
  EXPECT_EQ(y, b->GetWorldCenter().y);
}

TEST_F(WorldTest, RestingIslandSleepsAfterHalfASecond) {
  world->SetGravity(p2Vec2(0.0f, -10.0f));
  AddBox(*world, p2Vec2(0, 0), 10, 0.5f, 0);
  p2Body* a = AddBox(*world, p2Vec2(-2, 1), 0.5f, 0.5f, 1);
  p2Body* b = AddBox(*world, p2Vec2(-2, 2), 0.5f, 0.5f, 1);
  // A lone body far away with no motion sleeps on its own schedule.
  p2Body* lone = AddCircle(*world, p2Vec2(100, 50), 0.5f, 1);
  // Gravity is cleared before the first step, so the lone circle is still from the start and its
  // sleep time counts from step one.
  world->SetGravity(p2Vec2(0.0f, 0.0f));
  int steps = 0;
  // The limit of 200 steps ends the loop if the body never sleeps; the bounds below then fail
  // instead of the test hanging.
  while (!lone->IsSleeping() && steps < 200) {
    world->Step(1.0f / 120.0f);
    ++steps;
  }
  // 0.5 s of 1/120 s steps (the float sum of 60 steps falls just short).
  EXPECT_GE(steps, 60);
  EXPECT_LE(steps, 61);
  EXPECT_TRUE(lone->IsSleeping());
  for (int i = 0; i < 240; ++i) world->Step(1.0f / 120.0f);
  EXPECT_TRUE(a->IsSleeping());
  EXPECT_TRUE(b->IsSleeping());
  EXPECT_EQ(0.0f, a->mLinearVelocity.Length());
}

TEST_F(WorldTest, VelocitiesAreCapped) {
  p2Body* b = AddCircle(*world, p2Vec2(0, 0), 0.5f, 1);
  // Both speeds start above their caps, 300 against 200 and 400 against 250. The angular check
  // also shows that the cap keeps the sign.
  b->mLinearVelocity.Set(0.0f, -300.0f);
  b->mAngularVelocity = -400.0f;
  world->Step(1.0f / 120.0f);
  EXPECT_FLOAT_EQ(200.0f, b->mLinearVelocity.Length());
  EXPECT_FLOAT_EQ(-250.0f, b->mAngularVelocity);
}

TEST_F(WorldTest, NonCollidingJointRemovesExistingContact) {
  p2Body* a = AddBox(*world, p2Vec2(0, 0), 1, 1, 1);
  // The boxes span x from -1 to 1 and from 0.5 to 2.5, so they overlap by 0.5 and share one
  // contact after a step.
  p2Body* b = AddBox(*world, p2Vec2(1.5f, 0), 1, 1, 1);
  world->Step(1.0f / 120.0f);
  ASSERT_EQ(1, world->GetContactCount());
  p2RevoluteJointDef jd;
  jd.Initialize(a, b, p2Vec2(0.75f, 0));
  ASSERT_NE(nullptr, world->CreateJoint(&jd));
  // The contact is expected to be gone only after this step, not straight after CreateJoint.
  world->Step(1.0f / 120.0f);
  EXPECT_EQ(0, world->GetContactCount());
}

class CreatingListener : public p2ContactListener {
 public:
  // Runs inside Step while the world is locked, so CreateBody should give null and the victim
  // should survive. The results are stored and checked after the step.
  void Add(const p2ContactPoint*) override {
    p2BodyDef bd;
    created.push_back(world->CreateBody(&bd));
    world->DestroyBody(victim);
  }
  p2World* world = nullptr;
  p2Body* victim = nullptr;
  std::vector<p2Body*> created;
};

TEST_F(WorldTest, BodiesCannotBeMadeOrDestroyedDuringAStep) {
  CreatingListener listener;
  listener.world = world.get();
  world->SetContactListener(&listener);
  AddBox(*world, p2Vec2(0, 0), 1, 1, 1);
  listener.victim = AddBox(*world, p2Vec2(1.5f, 0), 1, 1, 1);
  world->Step(1.0f / 120.0f);
  // Proves that the callback ran; without it the body count of 2 would show nothing, and
  // created[0] could not be read.
  ASSERT_FALSE(listener.created.empty());
  EXPECT_EQ(nullptr, listener.created[0]);
  EXPECT_EQ(2, world->GetBodyCount());
  EXPECT_FALSE(world->IsLocked());
}

TEST_F(WorldTest, FastBodyStopsAtThinWall) {
  AddBox(*world, p2Vec2(10, 0), 0.05f, 5, 0);
  p2Body* bullet = AddCircle(*world, p2Vec2(0, 0), 0.1f, 1);
  // At 190 m/s the circle covers about 1.58 m a step, while the wall is 0.1 m thick. Unhindered it
  // would go from 9.5 to about 11.08 in the seventh step, so only continuous collision can stop
  // it. The speed stays under the cap of 200.
  bullet->mLinearVelocity.Set(190.0f, 0.0f);
  for (int i = 0; i < 8; ++i) world->Step(1.0f / 120.0f);
  EXPECT_LT(bullet->GetPosition().x, 10.0f);
}

TEST_F(WorldTest, QueryFindsShapesByBox) {
  AddBox(*world, p2Vec2(0, 0), 1, 1, 1);
  AddBox(*world, p2Vec2(20, 0), 1, 1, 1);
  p2AABB box;
  box.lowerBound.Set(-2, -2);
  box.upperBound.Set(2, 2);
  p2Shape* shapes[100];
  // No step is needed first, since CreateShape already gives the shape its proxy. The second box
  // starts at x = 19, well outside the query.
  ASSERT_EQ(1, world->Query(box, shapes, 100));
  EXPECT_FLOAT_EQ(0.0f, shapes[0]->GetBody()->GetPosition().x);
}

TEST_F(WorldTest, RefusedShapeDefinitionGivesNoShape) {
  p2BodyDef bd;
  p2Body* b = world->CreateBody(&bd);
  p2PolygonDef sd;
  // Two vertices cannot form a polygon, so validation refuses the definition, and the body's shape
  // list must stay empty.
  sd.vertexCount = 2;
  EXPECT_EQ(nullptr, world->CreateShape(b, &sd));
  EXPECT_EQ(nullptr, b->GetShapeList());
}

// Logs the kind of each draw call, with the vertex count for polygons, so a test can compare both
// what was drawn and in which order.
class RecordingDraw : public p2DebugDraw {
 public:
  void DrawPolygon(const p2Vec2*, int32_t n, const p2Color&) override {
    log.push_back("poly" + std::to_string(n));
  }
  void DrawSolidPolygon(const p2Vec2*, int32_t n, const p2Color&) override {
    log.push_back("solidpoly" + std::to_string(n));
  }
  void DrawCircle(const p2Vec2&, float, const p2Color&) override { log.push_back("circle"); }
  void DrawSolidCircle(const p2Vec2&, float, const p2Vec2&, const p2Color&) override {
    log.push_back("solidcircle");
  }
  void DrawSegment(const p2Vec2&, const p2Vec2&, const p2Color&) override { log.push_back("segment"); }
  void DrawXForm(const p2XForm&) override { log.push_back("xform"); }
  std::vector<std::string> log;
};

TEST_F(WorldTest, DebugDrawFollowsFlags) {
  p2Body* a = AddBox(*world, p2Vec2(0, 0), 1, 1, 1);
  p2Body* b = AddCircle(*world, p2Vec2(5, 0), 1, 1);
  p2MouseJointDef md;
  md.body1 = a;
  md.body2 = b;
  md.target = p2Vec2(5, 0);
  md.maxForce = 10.0f;
  ASSERT_NE(nullptr, world->CreateJoint(&md));
  p2DistanceJointDef dd;
  dd.Initialize(a, b, a->GetPosition(), b->GetPosition());
  ASSERT_NE(nullptr, world->CreateJoint(&dd));

  RecordingDraw draw;
  world->SetDebugDraw(&draw);
  world->DrawDebugData();
  EXPECT_TRUE(draw.log.empty());

  // 67 is 1 + 2 + 64: shapes, joints and centres of mass.
  draw.SetFlags(67);
  world->DrawDebugData();
  // Newest body first: the circle, then the box; one segment for the distance
  // joint and none for the mouse joint; then the two centres of mass.
  std::vector<std::string> expected = {"solidcircle", "solidpoly4", "segment", "xform", "xform"};
  EXPECT_EQ(expected, draw.log);

  draw.log.clear();
  // Only four-vertex outlines are counted below, so segments drawn for pairs would not change the
  // result. The circle adds a proxy box but no oriented box.
  draw.SetFlags(p2DebugDraw::e_aabbBit | p2DebugDraw::e_pairBit | p2DebugDraw::e_obbBit);
  world->DrawDebugData();
  // Two proxy boxes and the world box, and the box's oriented box.
  EXPECT_EQ(4, std::count(draw.log.begin(), draw.log.end(), "poly4"));
}

}  // namespace

// More shapes than the broad phase first holds: every box still lands on the
// ground instead of falling through it.
TEST_F(WorldTest, BoxesPastTheInitialProxyPoolLandOnTheGround) {
  world->SetGravity(p2Vec2(0.0f, -10.0f));
  AddBox(*world, p2Vec2(0.0f, -0.5f), 140.0f, 0.5f, 0.0f);
  // Twice the starting capacity, plus the ground, forces the proxy pool to grow while shapes are
  // being added.
  constexpr int kBoxes = 2 * kP2InitialProxyCapacity;
  std::vector<p2Body*> boxes;
  for (int i = 0; i < kBoxes; ++i) {
    // Columns 2 m apart, rows 1.5 m apart: each box falls onto the one below.
    float x = -127.0f + 2.0f * static_cast<float>(i % 128);
    // Row 0 starts with its bottom at 0.5, half a metre above the ground's top at y = 0. x runs
    // from -127 to 127, inside the ground's 140 m half width.
    float y = 1.0f + 1.5f * static_cast<float>(i / 128);
    boxes.push_back(AddBox(*world, p2Vec2(x, y), 0.5f, 0.5f, 1.0f));
  }
  for (int i = 0; i < 240; ++i) world->Step(1.0f / 120.0f);
  for (int i = 0; i < kBoxes; ++i) {
    // A box resting on the ground has its centre near 0.5, so 0.4 allows a little penetration yet
    // catches a box that fell through.
    EXPECT_GT(boxes[i]->GetPosition().y, 0.4f) << "box " << i;
    EXPECT_FALSE(boxes[i]->IsFrozen()) << "box " << i;
  }
}
