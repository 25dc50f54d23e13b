/*
 * Checks the polygon and circle shapes of the engine against results worked out by hand: which
 * definitions are refused, mass and inertia, core outline, point, segment and closest-point
 * queries, and bounding boxes. Definitions are tried through Validate and then through
 * p2Shape::Create, whose refusals are read back from a ReportCapture. The other tests build shapes
 * on the stack straight from a definition and need no world.
 */
#include "physics/engine/p2_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "physics/engine/p2_broad_phase.h"
#include "physics/engine/p2_memory.h"
#include "physics/engine/p2_testutil.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keeps the true vertex count but copies no more than the array holds, so an overlong list reaches
// Validate with its count intact and writes nothing past def.vertices. Nine points give
// vertexCount 9 with eight stored.
p2PolygonDef Polygon(std::vector<p2Vec2> vertices) {
  p2PolygonDef def;
  def.vertexCount = static_cast<int32_t>(vertices.size());
  for (size_t i = 0; i < vertices.size() && i < kP2MaxPolygonVertices; ++i) def.vertices[i] = vertices[i];
  return def;
}

TEST(ShapeDefTest, BadPolygonsNameTheirProblem) {
  struct Case {
    const char* name;
    std::vector<p2Vec2> vertices;
    const char* message;
  };
  std::vector<p2Vec2> nine;
  // Steps of 0.7 radians end at 5.6, short of a full turn, so the nine points are distinct and run
  // counter-clockwise; the count is the only thing wrong with them.
  for (int i = 0; i < 9; ++i) nine.emplace_back(std::cos(i * 0.7f), std::sin(i * 0.7f));
  // Neighbouring rows differ in which check fires first. In the slop row the corner at (1, 0)
  // still turns left, with a cross product of 1 * 0.003 = 0.003, so it passes the winding check
  // and fails only because (2, 0.003) lies too near the line of the first edge.
  const Case cases[] = {
      {"two vertices", {{0, 0}, {1, 0}}, "Too few verts for polygon (at least 3 required)"},
      {"nine vertices", nine, "Too many verts for polygon (maximum 8)"},
      {"repeated vertex", {{0, 0}, {1, 0}, {1, 0}, {0, 1}}, "polygon edge too short - almost 0 length"},
      {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, "polygon is not counter-clockwise"},
      {"dent", {{0, 0}, {2, 0}, {2, 2}, {1, 0.5f}, {0, 2}}, "polygon is not counter-clockwise"},
      {"reflex vertex without a turn back",
       {{0, 0}, {2, 0}, {2, 2}, {1.9f, 0.5f}, {0, 2}},
       "polygon is not counter-clockwise"},
      // The turn back to the first edge is never checked, so only the
      // convexity test catches a dent at vertex 0.
      {"dent at the first vertex", {{1, 0.5f}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, "Polygon is non-convex"},
      {"vertex within the slop of an edge line",
       {{0, 0}, {1, 0}, {2, 0.003f}, {1, 1}},
       "Polygon is very thin"},
      {"collinear triangle", {{0, 0}, {1, 0}, {2, 0}}, "Polygon is very thin"},
      {"not a number", {{0, 0}, {1, kNaN}, {0, 1}}, "Shape definition has a non-finite value"},
      {"far beyond any world", {{0, 0}, {1e7f, 0}, {0, 1e7f}}, "Shape definition is too large"},
  };
  for (const Case& c : cases) {
    p2PolygonDef def = Polygon(c.vertices);
    // Reset for each row, so a Validate that sets no message fails the comparison instead of
    // matching text left by the row before.
    const char* message = nullptr;
    EXPECT_FALSE(def.Validate(&message)) << c.name;
    EXPECT_STREQ(message, c.message) << c.name;
  }

  // A plain unit square has to pass, or a Validate that refused everything would satisfy the table
  // above.
  const char* message = nullptr;
  EXPECT_TRUE(Polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}).Validate(&message));
}

// Breaks one field of the same circle at a time and puts it back before breaking the next, so a
// refusal can be traced to a single field.
TEST(ShapeDefTest, BadCirclesAndSurfaceValues) {
  const char* message = nullptr;
  p2CircleDef circle;
  circle.radius = 1e-8f;
  EXPECT_FALSE(circle.Validate(&message));
  EXPECT_STREQ(message, "Circle radius is too small");
  circle.radius = kNaN;
  EXPECT_FALSE(circle.Validate(&message));
  circle.radius = 1.0f;
  circle.density = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(circle.Validate(&message));
  EXPECT_STREQ(message, "Shape definition has a non-finite value");
  circle.density = 1.0f;
  EXPECT_TRUE(circle.Validate(&message));
  // A finite radius, so the non-finite check lets it through, yet inertia grows with the fourth
  // power of the radius and would be far beyond what a float can hold.
  circle.radius = 7e16f;
  EXPECT_FALSE(circle.Validate(&message));
  EXPECT_STREQ(message, "Shape definition is too large");
  circle.radius = 1.0f;
  // Below the largest float, about 3.4e38, so this reaches the range check and not the non-finite
  // one.
  circle.restitution = 1e38f;
  EXPECT_FALSE(circle.Validate(&message));
  EXPECT_STREQ(message, "Shape definition has a value out of range");
}

TEST(ShapeDefTest, CreateRefusesWhatValidateRejects) {
  // Has to exist before the first Create, because its constructor installs the sink that the Saw
  // calls read.
  ReportCapture reports;
  p2BlockAllocator allocator;
  p2PolygonDef tooMany;
  // Only the count is set. It has to be refused before any loop trusts it, since 40 is more than
  // the vertex array holds.
  tooMany.vertexCount = 40;
  EXPECT_EQ(p2Shape::Create(&tooMany, &allocator), nullptr);
  EXPECT_TRUE(reports.Saw("Too many verts"));
  p2CircleDef tiny;
  tiny.radius = 0.0f;
  EXPECT_EQ(p2Shape::Create(&tiny, &allocator), nullptr);
  EXPECT_TRUE(reports.Saw("Circle radius is too small"));

  p2CircleDef fine;
  p2Shape* shape = p2Shape::Create(&fine, &allocator);
  // Stops the test on null, because the lines below dereference the shape.
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->GetType(), e_circleShape);
  EXPECT_EQ(shape->mProxyId, kP2NullProxy);
  EXPECT_FLOAT_EQ(shape->mFriction, 0.2f);
  p2Shape::Destroy(shape, &allocator);
}

TEST(ShapeMassTest, MatchesClosedForms) {
  // Box of half extents 1 x 0.5 centred at (2, 1): about its centre
  // I = m (w^2 + h^2) / 12; the shape reports it about the body origin.
  p2PolygonDef box;
  box.SetAsBox(1.0f, 0.5f, p2Vec2(2.0f, 1.0f), 0.0f);
  box.density = 3.0f;
  p2PolygonShape boxShape(&box);
  p2MassData md;
  boxShape.ComputeMass(&md);
  // Density 3 times the full width 2 and full height 1, as SetAsBox takes half extents: the mass
  // is 6.
  float m = 3.0f * 2.0f * 1.0f;
  EXPECT_NEAR(md.mass, m, 1e-5f);
  EXPECT_NEAR(md.center.x, 2.0f, 1e-5f);
  EXPECT_NEAR(md.center.y, 1.0f, 1e-5f);
  // The parallel axis term uses the squared distance of the centre from the origin, 2 * 2 + 1 * 1
  // = 5, so I = 6 * 5 / 12 + 6 * 5 = 32.5.
  EXPECT_NEAR(md.I, m * (4.0f + 1.0f) / 12.0f + m * 5.0f, 1e-3f);

  // Right triangle with legs 3 and 6 at the origin.
  p2PolygonDef triangle = Polygon({{0, 0}, {3, 0}, {0, 6}});
  triangle.density = 1.0f;
  p2PolygonShape triangleShape(&triangle);
  triangleShape.ComputeMass(&md);
  // The area 3 * 6 / 2 = 9 at density 1 gives the mass, and the mean of the corners gives the
  // centre (1, 2).
  EXPECT_NEAR(md.mass, 9.0f, 1e-5f);
  EXPECT_NEAR(md.center.x, 1.0f, 1e-5f);
  EXPECT_NEAR(md.center.y, 2.0f, 1e-5f);
  // Polar moment about the right-angle corner: m (a^2 + b^2) / 6.
  EXPECT_NEAR(md.I, 9.0f * (9.0f + 36.0f) / 6.0f, 1e-3f);
  EXPECT_NEAR(triangleShape.mCentroid.x, 1.0f, 1e-5f);

  p2CircleDef circle;
  circle.radius = 0.5f;
  circle.localPosition.Set(1.0f, -1.0f);
  circle.density = 2.0f;
  p2CircleShape circleShape(&circle);
  circleShape.ComputeMass(&md);
  float cm = 2.0f * kP2Pi * 0.25f;
  EXPECT_NEAR(md.mass, cm, 1e-5f);
  // Half the squared radius for the disc itself plus the squared offset 1 + 1 = 2, all times the
  // mass.
  EXPECT_NEAR(md.I, cm * (0.5f * 0.25f + 2.0f), 1e-5f);
  EXPECT_EQ(md.center, circle.localPosition);
}

TEST(ShapeGeometryTest, CoreIsInsetByTheSlop) {
  p2PolygonDef square = Polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  p2PolygonShape shape(&square);
  // Each edge moves inwards by 0.04, so the corner (0, 0) becomes (0.04, 0.04).
  const p2Vec2 expected[] = {{0.04f, 0.04f}, {0.96f, 0.04f}, {0.96f, 0.96f}, {0.04f, 0.96f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(shape.mCoreVertices[i].x, expected[i].x, 1e-5f) << i;
    EXPECT_NEAR(shape.mCoreVertices[i].y, expected[i].y, 1e-5f) << i;
  }
  shape.UpdateSweepRadius(p2Vec2(0.5f, 0.5f));
  // The sweep radius reaches from the given centre to the farthest core vertex, here 0.5 - 0.04 =
  // 0.46 away on both axes.
  EXPECT_NEAR(shape.GetSweepRadius(), std::sqrt(2.0f) * 0.46f, 1e-5f);

  p2CircleDef circle;
  circle.localPosition.Set(3.0f, 4.0f);
  p2CircleShape circleShape(&circle);
  circleShape.UpdateSweepRadius(p2Vec2());
  // The circle's centre is 5 from the origin (a 3-4-5 triangle); its default radius 1 is added and
  // the inset taken off, giving 5.96.
  EXPECT_NEAR(circleShape.GetSweepRadius(), 5.0f + 1.0f - 0.04f, 1e-5f);
}

TEST(ShapeGeometryTest, PointTestsAndClosestPoints) {
  p2PolygonDef box;
  box.SetAsBox(1.0f, 1.0f);
  p2PolygonShape shape(&box);
  // A quarter turn maps the square onto itself, so in the world it covers x from 9 to 11 and y
  // from -1 to 1.
  p2XForm xf(p2Vec2(10.0f, 0.0f), p2Mat22(0.5f * kP2Pi));
  EXPECT_TRUE(shape.TestPoint(xf, p2Vec2(10.5f, 0.9f)));
  EXPECT_FALSE(shape.TestPoint(xf, p2Vec2(11.1f, 0.0f)));

  p2Vec2 out;
  // ClosestPoint takes no transform and works in the shape's own frame. An inside point comes back
  // unchanged, one beyond a single face lands on that face, and one beyond two faces lands on
  // their corner.
  shape.ClosestPoint(&out, p2Vec2(0.3f, -0.2f));
  EXPECT_EQ(out, p2Vec2(0.3f, -0.2f));
  shape.ClosestPoint(&out, p2Vec2(3.0f, 0.5f));
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.y, 0.5f, 1e-6f);
  shape.ClosestPoint(&out, p2Vec2(2.0f, 2.0f));
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.y, 1.0f, 1e-6f);

  p2CircleDef circleDef;
  circleDef.radius = 2.0f;
  p2CircleShape circle(&circleDef);
  p2XForm at(p2Vec2(1.0f, 1.0f), p2Mat22());
  // Exactly 2 from the centre with radius 2: the boundary counts as inside.
  EXPECT_TRUE(circle.TestPoint(at, p2Vec2(3.0f, 1.0f)));
  EXPECT_FALSE(circle.TestPoint(at, p2Vec2(3.0f, 1.1f)));
  circle.ClosestPoint(&out, p2Vec2(0.0f, 6.0f));
  EXPECT_NEAR(out.y, 2.0f, 1e-6f);
}

TEST(ShapeGeometryTest, SegmentsHitFromOutsideOnly) {
  p2PolygonDef box;
  box.SetAsBox(1.0f, 1.0f);
  p2PolygonShape polygon(&box);
  p2CircleDef circleDef;
  p2CircleShape circle(&circleDef);
  p2XForm xf(p2Vec2(5.0f, 0.0f), p2Mat22());

  struct Case {
    const p2Shape* shape;
    p2Vec2 p1, p2;
    bool hit;
    float lambda;
    p2Vec2 normal;
  };
  // Lambda is the fraction of the segment travelled before the hit. Both shapes reach from x = 4
  // to x = 6, so a segment from 0 to 10 enters at 4 / 10 = 0.4, and the normal points back towards
  // its start.
  const Case cases[] = {
      {&polygon, {0, 0}, {10, 0}, true, 0.4f, {-1, 0}},
      {&polygon, {5, 5}, {5, -5}, true, 0.4f, {0, 1}},
      {&polygon, {5, 0}, {10, 0}, false, 0, {}},  // starts inside
      {&polygon, {0, 0}, {3, 0}, false, 0, {}},   // stops short
      {&polygon, {0, 3}, {10, 3}, false, 0, {}},  // passes by
      {&circle, {0, 0}, {10, 0}, true, 0.4f, {-1, 0}},
      {&circle, {5, 0.5f}, {10, 0}, false, 0, {}},  // starts inside
      {&circle, {0, 2}, {10, 2}, false, 0, {}},
  };
  for (const Case& c : cases) {
    float lambda = -1.0f;
    p2Vec2 normal;
    bool hit = c.shape->TestSegment(xf, &lambda, &normal, c.p1, c.p2, 1.0f);
    EXPECT_EQ(hit, c.hit) << c.p1.x << "," << c.p1.y;
    // The outputs are compared only after a hit, since a miss has no hit point to describe.
    if (hit && c.hit) {
      EXPECT_NEAR(lambda, c.lambda, 1e-5f);
      EXPECT_NEAR(normal.x, c.normal.x, 1e-5f);
      EXPECT_NEAR(normal.y, c.normal.y, 1e-5f);
    }
  }
  float lambda;
  p2Vec2 normal;
  // The face is reached at 0.4, beyond the limit of 0.3, so the same segment now misses.
  EXPECT_FALSE(polygon.TestSegment(xf, &lambda, &normal, p2Vec2(0, 0), p2Vec2(10, 0), 0.3f));
}

TEST(ShapeGeometryTest, BoxesCoverTheShape) {
  p2PolygonDef def = Polygon({{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-0.5f, 1}});
  p2PolygonShape shape(&def);
  p2XForm xf(p2Vec2(1.0f, -2.0f), p2Mat22(0.7f));
  p2AABB loose, tight;
  shape.ComputeAABB(&loose, xf);
  shape.ComputeTightAABB(&tight, xf);
  // The loose box may be larger than the tight one but not smaller; the tolerance allows for
  // rounding.
  EXPECT_LE(loose.lowerBound.x, tight.lowerBound.x + 1e-5f);
  EXPECT_LE(loose.lowerBound.y, tight.lowerBound.y + 1e-5f);
  EXPECT_GE(loose.upperBound.x, tight.upperBound.x - 1e-5f);
  EXPECT_GE(loose.upperBound.y, tight.upperBound.y - 1e-5f);

  // Same rotation, shifted by (3, 2), so the lower bound of the swept box comes from the start
  // pose and the upper bound from the end pose.
  p2XForm moved(p2Vec2(4.0f, 0.0f), p2Mat22(0.7f));
  p2AABB swept, end;
  shape.ComputeSweptAABB(&swept, xf, moved);
  shape.ComputeAABB(&end, moved);
  EXPECT_EQ(swept.lowerBound, loose.lowerBound);
  EXPECT_EQ(swept.upperBound.x, end.upperBound.x);
}

}  // namespace
