/*
 * Checks the manager's geometric queries against real bodies. The fixture sets up the partition
 * and the object pool, starts the manager, and builds boxes and circles through it; the tests then
 * ask about touching, points, segments and overlaps at places worked out by hand. The manager is
 * shared by the process, so each test starts it and stops it again.
 */
#include <gtest/gtest.h>

#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/physics_objects_testutil.h"

namespace {

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.Init(nullptr);
    manager.Start();
  }
  // Runs before the fixture's members are destroyed, so the manager stops while the objects and
  // the memory map still exist.
  void TearDown() override {
    manager.Stop();
    manager.SetEditMode(0);
  }
  TestObject* Box(uint32_t id, float x, float y, float h = 0.5f) {
    TestObject* o = objects.Make(id);
    o->hx = o->hy = h;
    objects.Build(o, x, y);
    return o;
  }
  TestObject* Circle(uint32_t id, float x, float y, float r) {
    TestObject* o = objects.Make(id);
    o->radius = r;
    objects.Build(o, x, y);
    return o;
  }

  // Members are destroyed in reverse order, so the objects go before the memory map; keep the map
  // first.
  PhysicsTestMemory memory;
  TestObjects objects;
  c2DPhysicsManager& manager = PhysicsManager();
};

TEST_F(QueryTest, TouchingNeedsOverlapAndGivesTheMidpoint) {
  TestObject* a = Box(1, 0, 0);
  // Half extents of 0.5 put the facing sides at 0.5 and 0.51, a gap of 0.01.
  TestObject* apart = Box(2, 1.01f, 0);
  EXPECT_FALSE(manager.AreObjectsTouching(Handle(a), Handle(apart)));
  EXPECT_FALSE(manager.AreBodiesTouching(a->physics.body, a->physics.body));
  EXPECT_FALSE(manager.AreBodiesTouching(a->physics.body, nullptr));

  TestObject* b = Box(3, 0.9f, 0.2f);
  p2Vec2 point(99, 99);
  ASSERT_TRUE(manager.AreObjectsTouching(Handle(a), Handle(b), &point));
  // The boxes share the strip from x = 0.4 to 0.5, whose middle is 0.45.
  EXPECT_NEAR(0.45f, point.x, 0.06f);
  EXPECT_GT(point.y, -0.5f);
  EXPECT_LT(point.y, 0.5f);

  // Circle first, polygon second: the swapped case gives the same point.
  TestObject* c = Circle(4, 10, 0, 0.5f);
  TestObject* d = Box(5, 10.9f, 0);
  p2Vec2 cd, dc;
  ASSERT_TRUE(manager.AreObjectsTouching(Handle(c), Handle(d), &cd));
  ASSERT_TRUE(manager.AreObjectsTouching(Handle(d), Handle(c), &dc));
  EXPECT_NEAR(cd.x, dc.x, 1e-5f);
  EXPECT_NEAR(10.45f, cd.x, 0.06f);

  // Made but not built, so it has a physics state with no body.
  TestObject* bare = objects.Make(6);
  EXPECT_FALSE(manager.AreObjectsTouching(Handle(bare), Handle(a)));
}

TEST_F(QueryTest, PointInsideUsesASmallProbe) {
  TestObject* c = Circle(1, 5, 5, 1.0f);
  TestObject* b = Box(2, -5, -5);
  EXPECT_TRUE(manager.IsPointInsideObject(Handle(c), 5, 5));
  EXPECT_TRUE(manager.IsPointInsideObject(Handle(c), 6.0f, 5));    // on the rim
  EXPECT_TRUE(manager.IsPointInsideObject(Handle(c), 6.009f, 5));  // within the probe
  EXPECT_FALSE(manager.IsPointInsideObject(Handle(c), 6.02f, 5));
  EXPECT_TRUE(manager.IsPointInsideObject(Handle(b), -5.2f, -4.7f));
  // The box ends at x = -4.5, so the point is 0.1 outside, ten times the probe's radius.
  EXPECT_FALSE(manager.IsPointInsideObject(Handle(b), -4.4f, -5));
}

TEST_F(QueryTest, SegmentReportsTheNearestPolygonCrossing) {
  // The body stands at (20, 20) while the segments lie near the origin, which shows that the query
  // works in the body's frame.
  TestObject* b = Box(1, 20, 20, 1.0f);
  p2Vec2 hit;
  // Body frame: the box spans -1..1; the segment crosses both vertical edges.
  ASSERT_TRUE(manager.TestSegmentObject(Handle(b), &hit, 3, 0.5f, -3, 0.5f));
  EXPECT_FLOAT_EQ(1.0f, hit.x);
  EXPECT_FLOAT_EQ(0.5f, hit.y);
  ASSERT_TRUE(manager.TestSegmentObject(Handle(b), &hit, -3, 0.5f, 3, 0.5f));
  EXPECT_FLOAT_EQ(-1.0f, hit.x);
  // A miss leaves the out point at the segment's end.
  EXPECT_FALSE(manager.TestSegmentObject(Handle(b), &hit, 3, 3, 4, 4));
  EXPECT_FLOAT_EQ(4.0f, hit.x);

  // The segment runs right through the circle, but a circle has no edges to cross.
  TestObject* c = Circle(2, 0, 0, 1.0f);
  EXPECT_FALSE(manager.TestSegmentObject(Handle(c), &hit, -3, 0, 3, 0));
}

TEST_F(QueryTest, OverlapSkipsSensorsEmptyCategoriesAndWorldObjects) {
  TestObject* solid = Box(1, 0, 0);
  TestObject* sensor = Box(2, 10, 0);
  sensor->physics.body->GetShapeList()->mIsSensor = true;
  TestObject* ghost = Box(3, 20, 0);
  ghost->physics.body->GetShapeList()->mFilter.categoryBits = 0;
  TestObject* scenery = Box(4, 30, 0);
  scenery->traits.worldObject = true;

  p2PolygonDef probe;
  probe.SetAsBox(0.3f, 0.3f);
  p2XForm xf;
  // The probe lies on the sensor, on the shape without categories, on the world object, and at
  // last on empty ground, so the first three misses come from the skip rules.
  for (float x : {10.0f, 20.0f, 30.0f, 40.0f}) {
    xf.position.Set(x, 0);
    EXPECT_EQ(nullptr, manager.FindBodyOverlappingShape(&probe, xf)) << x;
  }
  // The probe spans 0.3 to 0.9 and the solid box reaches 0.5, so they overlap by 0.2.
  xf.position.Set(0.6f, 0);
  EXPECT_EQ(solid->physics.body, manager.FindBodyOverlappingShape(&probe, xf));
  p2CircleDef round;
  // Centred at 0.6, the circle reaches back to 0.4, inside the box.
  round.radius = 0.2f;
  EXPECT_EQ(solid->physics.body, manager.FindBodyOverlappingShape(&round, xf));
  EXPECT_EQ(nullptr, manager.FindBodyOverlappingShape(nullptr, xf));
  p2PolygonDef broken;
  // The definition fails validation, and the query gives null before building a probe from it.
  broken.vertexCount = 12;
  EXPECT_EQ(nullptr, manager.FindBodyOverlappingShape(&broken, xf));
}

}  // namespace
