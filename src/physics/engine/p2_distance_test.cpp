/*
 * Checks the distance search and the time-of-impact solver at three levels. Fixed poses compare
 * against hand-computed gaps, random polygon poses against a slow vertex-to-edge measurement, and
 * a stepped world shows that fast balls stay on their side of a thin wall. Expected values refer
 * to the shrunken cores, so they differ from the nominal sizes by the slop.
 */
#include "physics/engine/p2_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

p2XForm At(float x, float y, float angle = 0.0f) { return p2XForm(p2Vec2(x, y), p2Mat22(angle)); }

// Projects p on the segment and clamps to its ends; a and b must differ. For (0,0), (4,0) and p =
// (1,3), t is 4/16 = 0.25 and the result is 3.
float SegmentPointDistance(const p2Vec2& a, const p2Vec2& b, const p2Vec2& p) {
  p2Vec2 ab = b - a;
  float t = p2Clamp(p2Dot(p - a, ab) / p2Dot(ab, ab), 0.0f, 1.0f);
  return p2Distance(a + t * ab, p);
}

// Distance between two convex cores by vertex/edge pairs; 0 on overlap.
float BruteForce(const p2PolygonShape& a, const p2XForm& xa, const p2PolygonShape& b, const p2XForm& xb) {
  auto inside = [](const p2PolygonShape& s, const p2XForm& xf, const p2Vec2& p) {
    p2Vec2 local = p2MulT(xf, p);
    for (int i = 0; i < s.mVertexCount; ++i) {
      if (p2Dot(s.mNormals[i], local - s.mCoreVertices[i]) > 0.0f) return false;
    }
    return true;
  };
  float best = kP2MaxFloat;
  // The nearest pair of two separate convex polygons includes a vertex of at least one of them, so
  // each polygon takes a turn at supplying the vertices.
  for (int pass = 0; pass < 2; ++pass) {
    const p2PolygonShape& s = pass ? b : a;
    const p2XForm& xs = pass ? xb : xa;
    const p2PolygonShape& t = pass ? a : b;
    const p2XForm& xt = pass ? xa : xb;
    for (int i = 0; i < s.mVertexCount; ++i) {
      p2Vec2 p = p2Mul(xs, s.mCoreVertices[i]);
      if (inside(t, xt, p)) return 0.0f;
      for (int j = 0; j < t.mVertexCount; ++j) {
        p2Vec2 q1 = p2Mul(xt, t.mCoreVertices[j]);
        p2Vec2 q2 = p2Mul(xt, t.mCoreVertices[(j + 1) % t.mVertexCount]);
        best = std::min(best, SegmentPointDistance(q1, q2, p));
      }
    }
  }
  return best;
}

TEST(DistanceTest, CirclesMeasureBetweenCores) {
  p2CircleDef def;
  def.radius = 1.0f;
  p2CircleShape a(&def), b(&def);
  p2Vec2 x1, x2;
  // Each core radius is 0.96, so the gap is 3 - 1.92 = 1.08. The later calls cover overlap with
  // distinct centres and with coincident ones.
  EXPECT_NEAR(p2Distance(&x1, &x2, &a, At(0, 0), &b, At(3, 0)), 1.08f, 1e-5f);
  EXPECT_NEAR(x1.x, 0.96f, 1e-5f);
  EXPECT_NEAR(x2.x, 2.04f, 1e-5f);
  EXPECT_EQ(p2Distance(&x1, &x2, &a, At(0, 0), &b, At(1.5f, 0)), 0.0f);
  EXPECT_EQ(p2Distance(&x1, &x2, &a, At(0, 0), &b, At(0, 0)), 0.0f);
}

TEST(DistanceTest, PolygonsAndCirclesMatchABruteForceOracle) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  p2PolygonDef defA, defB;
  defA.SetAsBox(1.0f, 0.5f);
  // A hexagon for the other side.
  defB.vertexCount = 6;
  for (int i = 0; i < 6; ++i)
    defB.vertices[i].Set(0.8f * std::cos(i * kP2Pi / 3), 0.8f * std::sin(i * kP2Pi / 3));
  p2PolygonShape a(&defA), b(&defB);
  int separated = 0;
  for (int trial = 0; trial < 200; ++trial) {
    p2XForm xa = At(u(rng), u(rng), 3.0f * u(rng));
    p2XForm xb = At(3.0f * u(rng), 3.0f * u(rng), 3.0f * u(rng));
    p2Vec2 x1, x2;
    float d = p2Distance(&x1, &x2, &a, xa, &b, xb);
    float expected = BruteForce(a, xa, b, xb);
    // The relative part matches the search's 1% stopping rule; the absolute part covers gaps near
    // zero.
    EXPECT_NEAR(d, expected, 0.01f * expected + 1e-4f) << trial;
    if (expected > 0.0f) {
      ++separated;
      EXPECT_NEAR(p2Distance(x1, x2), d, 0.01f * d + 1e-4f) << trial;
    }
  }
  // Guards against a run in which nearly all poses overlap and the closest points go unchecked.
  EXPECT_GT(separated, 50);

  // Box against a circle: the circle's core is radius - slop.
  p2CircleDef circleDef;
  circleDef.radius = 0.5f;
  p2CircleShape circle(&circleDef);
  p2Vec2 x1, x2;
  float d = p2Distance(&x1, &x2, &a, At(0, 0), &circle, At(3.0f, 0.0f));
  EXPECT_NEAR(d, 3.0f - 0.96f - 0.46f, 1e-4f);
  // Outputs are passed in swapped order too, so x2 again receives the circle's point, at 3 - 0.46
  // = 2.54.
  float swapped = p2Distance(&x2, &x1, &circle, At(3.0f, 0.0f), &a, At(0, 0));
  EXPECT_NEAR(swapped, d, 1e-6f);
  EXPECT_NEAR(x2.x, 2.54f, 1e-4f);
  EXPECT_EQ(p2Distance(&x1, &x2, &a, At(0, 0), &circle, At(1.2f, 0.0f)), 0.0f);
}

p2Sweep Sweep(p2Vec2 from, p2Vec2 to, float a0 = 0.0f, float a1 = 0.0f) {
  p2Sweep s;
  s.c0 = from;
  s.c = to;
  s.a0 = a0;
  s.a = a1;
  s.t0 = 0.0f;
  return s;
}

TEST(TimeOfImpactTest, SeparatingShapesNeverHit) {
  p2CircleDef def;
  def.radius = 0.5f;
  p2CircleShape a(&def), b(&def);
  a.UpdateSweepRadius(p2Vec2());
  b.UpdateSweepRadius(p2Vec2());
  // The gap is 1.08 and the closing speed -2, so the first advance is (1.08 - 0.06) / -2 = -0.51,
  // which the solver turns into 1.
  EXPECT_EQ(p2TimeOfImpact(&a, Sweep({0, 0}, {-1, 0}), &b, Sweep({2, 0}, {3, 0})), 1.0f);
}

TEST(TimeOfImpactTest, FastCircleStopsShortOfAThinWall) {
  p2CircleDef circleDef;
  circleDef.radius = 0.1f;
  p2CircleShape bullet(&circleDef);
  bullet.UpdateSweepRadius(p2Vec2());
  p2PolygonDef wallDef;
  wallDef.SetAsBox(0.05f, 2.0f);
  p2PolygonShape wall(&wallDef);
  wall.UpdateSweepRadius(p2Vec2());

  p2Sweep moving = Sweep({-5, 0}, {5, 0});
  p2Sweep still = Sweep({0, 0}, {0, 0});
  // The cores start 5 - 0.06 - 0.01 = 4.93 apart and the target is 0.06. At 10 units per step the
  // advance is 4.87 / 10, so alpha is about 0.487 and the circle stops near x = -0.13.
  float alpha = p2TimeOfImpact(&bullet, moving, &wall, still);
  ASSERT_GT(alpha, 0.0f);
  ASSERT_LT(alpha, 1.0f);
  p2XForm xf1, xf2;
  moving.GetXForm(&xf1, alpha);
  still.GetXForm(&xf2, alpha);
  EXPECT_LT(xf1.position.x, 0.0f) << "stopped on the near side";
  p2Vec2 x1, x2;
  float gap = p2Distance(&x1, &x2, &bullet, xf1, &wall, xf2);
  EXPECT_NEAR(gap, 1.5f * kP2ToiSlop, 0.05f * kP2ToiSlop);
}

TEST(TimeOfImpactTest, AFastBodyDoesNotTunnelThroughAThinStaticBox) {
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, 0.0f));
  p2BodyDef def;
  p2Body* wall = world->CreateBody(&def);
  p2PolygonDef wallDef;
  wallDef.SetAsBox(0.05f, 3.0f);
  world->CreateShape(wall, &wallDef);

  // At 60 steps a second these speeds cover nominally 1, 2.5 and 6.7 units per step, against a
  // wall 0.1 thick.
  for (float speed : {60.0f, 150.0f, 400.0f}) {
    p2Body* ball = AddCircle(world.get(), p2Vec2(-4.0f, 0.3f), 0.1f, 1.0f);
    ball->mLinearVelocity.Set(speed, 0.0f);
    for (int i = 0; i < 30; ++i) world->Step(1.0f / 60.0f);
    EXPECT_LT(ball->GetWorldCenter().x, 0.0f) << speed;
    EXPECT_TRUE(ball->GetWorldCenter().IsValid());
    world->DestroyBody(ball);
  }

  // Without continuous collision the same shot goes straight through.
  world->mContinuousPhysics = false;
  p2Body* ball = AddCircle(world.get(), p2Vec2(-4.0f, 0.3f), 0.1f, 1.0f);
  // Nominal positions are -4, -1.5 and 1, so no step ends at the wall.
  ball->mLinearVelocity.Set(150.0f, 0.0f);
  for (int i = 0; i < 5; ++i) world->Step(1.0f / 60.0f);
  EXPECT_GT(ball->GetWorldCenter().x, 0.0f);
}

}  // namespace
