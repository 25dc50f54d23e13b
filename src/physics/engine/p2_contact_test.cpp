#include "physics/engine/p2_contact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "physics/engine/p2_contact_internal.h"
#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

struct Event {
  enum Kind { kAdd, kPersist, kRemove } kind;
  uint32_t id;
  p2Shape* shape1;
};

class RecordingListener : public p2ContactListener {
 public:
  void Add(const p2ContactPoint* p) override { events.push_back({Event::kAdd, p->id.key, p->shape1}); }
  void Persist(const p2ContactPoint* p) override {
    events.push_back({Event::kPersist, p->id.key, p->shape1});
  }
  void Remove(const p2ContactPoint* p) override { events.push_back({Event::kRemove, p->id.key, p->shape1}); }
  void Result(const p2ContactResult* r) override { results.push_back(*r); }
  int Count(Event::Kind kind) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  void Clear() {
    events.clear();
    results.clear();
  }
  std::vector<Event> events;
  std::vector<p2ContactResult> results;
};

p2XForm At(float x, float y, float angle = 0.0f) { return p2XForm(p2Vec2(x, y), p2Mat22(angle)); }

std::unique_ptr<p2CircleShape> Circle(float radius) {
  p2CircleDef def;
  def.radius = radius;
  return std::make_unique<p2CircleShape>(&def);
}

std::unique_ptr<p2PolygonShape> Box(float hx, float hy) {
  p2PolygonDef def;
  def.SetAsBox(hx, hy);
  return std::make_unique<p2PolygonShape>(&def);
}

TEST(NarrowPhaseTest, CircleCases) {
  auto c1 = Circle(1.0f);
  auto c2 = Circle(0.5f);
  p2Manifold m;
  p2CollideCircles(&m, c1.get(), At(2, 3), c2.get(), At(2, 3));
  ASSERT_EQ(m.pointCount, 1);
  EXPECT_EQ(m.normal, p2Vec2(0.0f, 1.0f));
  EXPECT_FLOAT_EQ(m.points[0].separation, -1.5f);

  p2CollideCircles(&m, c1.get(), At(0, 0), c2.get(), At(1.2f, 0));
  ASSERT_EQ(m.pointCount, 1);
  EXPECT_NEAR(m.normal.x, 1.0f, 1e-6f);
  EXPECT_NEAR(m.points[0].separation, -0.3f, 1e-6f);
  // Midway between the two surface points, stored in each body's frame.
  EXPECT_NEAR(m.points[0].localPoint1.x, 0.85f, 1e-6f);
  EXPECT_NEAR(m.points[0].localPoint2.x, -0.35f, 1e-6f);
  EXPECT_EQ(m.points[0].id.key, 0u);

  p2CollideCircles(&m, c1.get(), At(0, 0), c2.get(), At(1.51f, 0));
  EXPECT_EQ(m.pointCount, 0);
}

TEST(NarrowPhaseTest, PolygonAndCircleFeatures) {
  auto box = Box(1.0f, 1.0f);
  auto circle = Circle(0.5f);
  p2Manifold m;

  // Centre inside: face feature, normal of the nearest face.
  p2CollidePolygonAndCircle(&m, box.get(), At(0, 0), circle.get(), At(0.8f, 0.1f));
  ASSERT_EQ(m.pointCount, 1);
  EXPECT_NEAR(m.normal.x, 1.0f, 1e-6f);
  EXPECT_EQ(m.points[0].id.features.incidentVertex, kP2NullFeature);
  EXPECT_NEAR(m.points[0].separation, -0.2f - 0.5f, 1e-6f);

  // Near a corner: vertex feature and a normal from corner to centre.
  p2CollidePolygonAndCircle(&m, box.get(), At(0, 0), circle.get(), At(1.3f, 1.3f));
  ASSERT_EQ(m.pointCount, 1);
  EXPECT_EQ(m.points[0].id.features.incidentEdge, kP2NullFeature);
  EXPECT_NE(m.points[0].id.features.incidentVertex, kP2NullFeature);
  EXPECT_NEAR(m.normal.x, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(m.normal.y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(m.points[0].separation, std::sqrt(0.18f) - 0.5f, 1e-5f);

  // Facing an edge from outside: edge feature.
  p2CollidePolygonAndCircle(&m, box.get(), At(0, 0, 0.0f), circle.get(), At(0.2f, 1.4f));
  ASSERT_EQ(m.pointCount, 1);
  EXPECT_NE(m.points[0].id.features.incidentEdge, kP2NullFeature);
  EXPECT_NEAR(m.normal.y, 1.0f, 1e-6f);

  p2CollidePolygonAndCircle(&m, box.get(), At(0, 0), circle.get(), At(1.4f, 1.4f));
  EXPECT_EQ(m.pointCount, 0);
}

TEST(NarrowPhaseTest, PolygonsClipToTheOverlap) {
  auto ground = Box(5.0f, 0.5f);
  auto box = Box(0.5f, 0.5f);
  p2Manifold m;
  p2CollidePolygons(&m, ground.get(), At(0, 0), box.get(), At(1.0f, 0.99f));
  ASSERT_EQ(m.pointCount, 2);
  EXPECT_NEAR(m.normal.y, 1.0f, 1e-6f);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(m.points[i].separation, -0.01f, 1e-5f);
    // The point lies on the box's bottom face, inside the ground's width.
    p2Vec2 world = p2Mul(At(0, 0), m.points[i].localPoint1);
    EXPECT_NEAR(world.y, 0.49f, 1e-5f);
    EXPECT_LE(std::fabs(world.x - 1.0f), 0.5f + 1e-5f);
  }
  EXPECT_NE(m.points[0].id.key, m.points[1].id.key);

  // Box hanging over the ground's end: the clipped point stays on the ground.
  p2CollidePolygons(&m, ground.get(), At(0, 0), box.get(), At(5.3f, 0.99f));
  ASSERT_EQ(m.pointCount, 2);
  for (int i = 0; i < 2; ++i) EXPECT_LE(p2Mul(At(0, 0), m.points[i].localPoint1).x, 5.0f + 1e-5f);

  // Seen from the other side the normal flips.
  p2CollidePolygons(&m, box.get(), At(1.0f, 0.99f), ground.get(), At(0, 0));
  ASSERT_EQ(m.pointCount, 2);
  EXPECT_NEAR(m.normal.y, -1.0f, 1e-6f);

  p2CollidePolygons(&m, ground.get(), At(0, 0), box.get(), At(1.0f, 1.01f));
  EXPECT_EQ(m.pointCount, 0);
}

// A small box resting near the end of a long plank faces the plank's end
// edge (its centroid lies far along the plank), yet the deepest axis is the
// plank's top: the search must reach the neighbour edge rather than settle
// on the facing one, whichever polygon comes first.
TEST(NarrowPhaseTest, PolygonsFindTheTopFaceBesideTheFacingEnd) {
  auto plank = Box(5.0f, 0.1f);
  auto box = Box(0.2f, 0.2f);
  struct Case {
    float x, y, angle;
    int32_t points;
    float separation;
  };
  const Case cases[] = {
      {4.9f, 0.28f, 0.0f, 2, -0.02f},
      {-4.85f, 0.29f, 0.0f, 2, -0.01f},
      // Turned: one corner dips below the top, the other stays above it.
      {4.8f, 0.3f, 0.1f, 1, 0.3f - 0.2f * (std::sin(0.1f) + std::cos(0.1f)) - 0.1f},
      // Clear of the top: the neighbour edge's positive separation wins.
      {4.9f, 0.32f, 0.0f, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "box at " << c.x << ", " << c.y << " turned " << c.angle);
    for (bool plankFirst : {true, false}) {
      p2Manifold m;
      if (plankFirst) {
        p2CollidePolygons(&m, plank.get(), At(0, 0), box.get(), At(c.x, c.y, c.angle));
      } else {
        p2CollidePolygons(&m, box.get(), At(c.x, c.y, c.angle), plank.get(), At(0, 0));
      }
      ASSERT_EQ(m.pointCount, c.points);
      if (c.points == 0) continue;
      EXPECT_NEAR(m.normal.x, 0.0f, 1e-5f);
      EXPECT_NEAR(m.normal.y, plankFirst ? 1.0f : -1.0f, 1e-5f);
      float deepest = m.points[0].separation;
      for (int32_t i = 1; i < m.pointCount; ++i) deepest = std::min(deepest, m.points[i].separation);
      EXPECT_NEAR(deepest, c.separation, 1e-5f);
    }
  }
}

// The neighbour-edge shortcut of the search relies on rotations; a matrix
// that also scales (no body has one, a caller might) gets the full search.
// Here the half-size box past the plank's end would otherwise lose the
// plank's top face to its end.
TEST(NarrowPhaseTest, ScalingTransformsGetTheFullSearch) {
  auto plank = Box(5.0f, 0.1f);
  auto box = Box(0.2f, 0.2f);
  p2XForm half(p2Vec2(5.05f, 0.18f), p2Mat22(p2Vec2(0.5f, 0.0f), p2Vec2(0.0f, 0.5f)));
  p2Manifold m;
  p2CollidePolygons(&m, plank.get(), At(0, 0), box.get(), half);
  ASSERT_GT(m.pointCount, 0);
  EXPECT_NEAR(m.normal.y, 1.0f, 1e-5f);
  EXPECT_NEAR(m.points[0].separation, -0.02f, 1e-5f);
}

// Pairs of four-vertex polygons take their own faster path; it must answer
// what the path for any vertex count answers, to the bit, for every input:
// ties (coincident, edge to edge, quarter turns), near and far pairs, tiny
// and huge coordinates, matrices that scale, and NaN or infinite transforms.
class BoxPairGenerator {
 public:
  BoxPairGenerator() : rng_(20261215u) {
    for (int i = 0; i < 60; ++i) shapes_.push_back(MakeQuad(i));
  }

  const p2PolygonShape* Shape() { return shapes_[Below(static_cast<uint32_t>(shapes_.size()))].get(); }

  // Transform of B: around A's position at a distance scaled to the
  // shapes, or far, or the very same transform.
  void Pair(p2XForm* xfA, p2XForm* xfB, float size) {
    const float scale = Pick({1.0f, 1.0f, 1.0f, 1.0e-3f, 1.0e4f});
    xfA->position.Set(Uniform(-50.0f, 50.0f) * scale, Uniform(-50.0f, 50.0f) * scale);
    xfA->R = Rotation();
    if (Below(16) == 0) {
      *xfB = *xfA;
      return;
    }
    const float reach = Pick({0.5f, 1.0f, 1.0f, 2.0f, 100.0f});
    xfB->position = xfA->position + p2Vec2(Uniform(-reach, reach) * size, Uniform(-reach, reach) * size);
    if (Below(4) == 0) xfB->position = p2Vec2(Grid(xfB->position.x), Grid(xfB->position.y));
    xfB->R = Rotation();
    if (Below(12) == 0) Scale(Below(2) == 0 ? xfA : xfB);
    if (Below(10) == 0) Spoil(Below(2) == 0 ? xfA : xfB);
  }

  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(rng_() >> 8) * 0x1.0p-24f; }
  float Pick(std::initializer_list<float> values) {
    return values.begin()[Below(static_cast<uint32_t>(values.size()))];
  }
  float Grid(float v) { return std::round(v * 4.0f) / 4.0f; }

  p2Mat22 Rotation() {
    switch (Below(6)) {
      case 0:
        return p2Mat22(0.0f);
      case 1:
        return p2Mat22(static_cast<float>(Below(8)) * 0.5f * kP2Pi);
      case 2: {
        // Exact quarter turns: every product with them is exact, so dots tie.
        const float c[4] = {1.0f, 0.0f, -1.0f, 0.0f};
        const uint32_t k = Below(4);
        return p2Mat22(p2Vec2(c[k], c[(k + 3) % 4]), p2Vec2(-c[(k + 3) % 4], c[k]));
      }
      case 3:
        return p2Mat22(Uniform(-1.0e-3f, 1.0e-3f));
      default:
        return p2Mat22(Uniform(-kP2Pi, kP2Pi));
    }
  }

  void Scale(p2XForm* xf) {
    const float s = Pick({0.5f, 2.0f, 1.0e-20f, 1.0e20f});
    xf->R.col1 *= s;
    xf->R.col2 *= Below(2) == 0 ? s : 1.0f;
  }

  void Spoil(p2XForm* xf) {
    const float bad = Pick({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()});
    float* fields[6] = {&xf->position.x, &xf->position.y, &xf->R.col1.x,
                        &xf->R.col1.y,   &xf->R.col2.x,   &xf->R.col2.y};
    *fields[Below(6)] = bad;
  }

  // Boxes (plain, with a corner at the origin, moved and turned, tiny, huge),
  // diamonds and other convex quads.
  std::unique_ptr<p2PolygonShape> MakeQuad(int i) {
    p2PolygonDef def;
    const float hx =
        Pick({0.5f, 0.25f, 5.0f, 1.0e-3f, 1.0e3f}) * (Below(2) == 0 ? 1.0f : Uniform(0.2f, 2.0f));
    const float hy = Below(3) == 0 ? hx : hx * Uniform(0.05f, 3.0f);
    if (i % 6 == 0) {
      def.SetAsBox(hx, hy);
    } else if (i % 6 == 1) {
      // Zero coordinates: an infinite normal meets them in NaN lanes among
      // infinite ones.
      def.SetAsBox(hx, hy, p2Vec2(hx, hy), 0.0f);
    } else if (i % 6 == 2) {
      def.vertexCount = 4;
      def.vertices[0].Set(0.0f, -hy);
      def.vertices[1].Set(hx, 0.0f);
      def.vertices[2].Set(0.0f, hy);
      def.vertices[3].Set(-hx, 0.0f);
    } else if (i % 6 == 3) {
      def.SetAsBox(hx, hy, p2Vec2(Uniform(-hx, hx), Uniform(-hy, hy)), Uniform(-kP2Pi, kP2Pi));
    } else {
      // Large enough that most random outlines are not too thin to pass.
      const float radius = std::max(hx, 0.2f);
      const char* message = nullptr;
      do {
        float angles[4];
        for (float& a : angles) a = Uniform(0.0f, 2.0f * kP2Pi);
        std::sort(angles, angles + 4);
        def.vertexCount = 4;
        for (int k = 0; k < 4; ++k) {
          const float r = radius * Uniform(0.5f, 1.5f);
          def.vertices[k].Set(r * std::cos(angles[k]), r * std::sin(angles[k]));
        }
      } while (!def.Validate(&message));
    }
    return std::make_unique<p2PolygonShape>(&def);
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<p2PolygonShape>> shapes_;
};

std::string Describe(const p2Manifold& m) {
  std::string out = "points " + std::to_string(m.pointCount) + " normal " + std::to_string(m.normal.x) +
                    ", " + std::to_string(m.normal.y);
  for (const p2ManifoldPoint& p : m.points) {
    out += " | sep " + std::to_string(p.separation) + " id " + std::to_string(p.id.key) + " p1 " +
           std::to_string(p.localPoint1.x) + ", " + std::to_string(p.localPoint1.y);
  }
  return out;
}

TEST(NarrowPhaseTest, BoxPairsAnswerWhatAnyPolygonPairAnswers) {
#if defined(NDEBUG)
  constexpr int kPairs = 400000;
#else
  constexpr int kPairs = 120000;
#endif
  BoxPairGenerator gen;
  int touching = 0;
  for (int n = 0; n < kPairs; ++n) {
    const p2PolygonShape* a = gen.Shape();
    const p2PolygonShape* b = gen.Shape();
    p2XForm xfA, xfB;
    gen.Pair(&xfA, &xfB, std::max(a->extent, b->extent));
    const bool rotations = gen.Below(4) != 0;
    // Same start bits in both, so a field one path writes and the other
    // leaves alone shows too.
    p2Manifold box, any;
    std::memset(static_cast<void*>(&box), 0xA5, sizeof(box));
    std::memset(static_cast<void*>(&any), 0xA5, sizeof(any));
    p2_narrow_phase::CollideBoxes(&box, a, xfA, b, xfB, rotations);
    p2_narrow_phase::CollideAnyPolygons(&any, a, xfA, b, xfB, rotations);
    touching += any.pointCount > 0;
    // Again, now that both shapes keep their placement from the first call.
    p2Manifold again;
    std::memset(static_cast<void*>(&again), 0xA5, sizeof(again));
    p2_narrow_phase::CollideBoxes(&again, a, xfA, b, xfB, rotations);
    if (std::memcmp(&box, &any, sizeof(box)) != 0 || std::memcmp(&again, &any, sizeof(again)) != 0) {
      ADD_FAILURE() << "pair " << n << " A at " << xfA.position.x << ", " << xfA.position.y << " B at "
                    << xfB.position.x << ", " << xfB.position.y << "\n box: " << Describe(box)
                    << "\n any: " << Describe(any);
      return;
    }
  }
  // The mix must keep exercising the clipping, not only the early outs.
  EXPECT_GT(touching, kPairs / 5);
}

class SceneTest : public ::testing::Test {
 protected:
  explicit SceneTest(p2Vec2 gravity = p2Vec2(0.0f, -10.0f))
      : world_(std::make_unique<p2World>(TestWorldBox(), gravity)) {
    world_->mContactListener = &listener_;
    p2BodyDef def;
    ground_ = world_->CreateBody(&def);
    p2PolygonDef box;
    box.SetAsBox(20.0f, 0.5f);
    box.friction = 0.5f;
    world_->CreateShape(ground_, &box);
  }
  RecordingListener listener_;
  std::unique_ptr<p2World> world_;
  p2Body* ground_;
};

TEST_F(SceneTest, FeatureIdsPersistWhileResting) {
  // Asleep, the pair would not be evaluated at all.
  world_->mAllowSleep = false;
  AddBox(world_.get(), p2Vec2(0.0f, 1.0f), 0.5f, 0.5f, 1.0f);
  for (int i = 0; i < 60; ++i) world_->Step(1.0f / 60.0f);
  ASSERT_EQ(world_->mContactCount, 1);
  p2Contact* contact = world_->mContactList;
  ASSERT_EQ(contact->GetManifoldCount(), 1);
  p2Manifold before = *contact->GetManifolds();
  ASSERT_EQ(before.pointCount, 2);

  listener_.Clear();
  for (int i = 0; i < 10; ++i) world_->Step(1.0f / 60.0f);
  EXPECT_EQ(listener_.Count(Event::kAdd), 0);
  EXPECT_EQ(listener_.Count(Event::kRemove), 0);
  EXPECT_EQ(listener_.Count(Event::kPersist), 20);
  p2Manifold after = *contact->GetManifolds();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(after.points[i].id.key, before.points[i].id.key);
    // Warm starting carries the weight of the box, split over two points.
    EXPECT_NEAR(after.points[i].normalImpulse, 0.5f * 10.0f / 60.0f, 0.02f);
  }
}

TEST_F(SceneTest, ContactsComeAndGoWithTheirPoints) {
  p2Body* ball = AddCircle(world_.get(), p2Vec2(0.0f, 0.9f), 0.5f, 1.0f);
  world_->Step(1.0f / 60.0f);
  EXPECT_EQ(listener_.Count(Event::kAdd), 1);
  listener_.Clear();
  ball->SetXForm(p2Vec2(0.0f, 1.3f), 0.0f);
  ball->mLinearVelocity.Set(0.0f, 5.0f);
  world_->Step(1.0f / 60.0f);
  EXPECT_EQ(listener_.Count(Event::kRemove), 1);
  // Moving far away ends the pair, and the contact with it.
  ball->SetXForm(p2Vec2(0.0f, 10.0f), 0.0f);
  EXPECT_EQ(world_->mContactCount, 0);
}

TEST_F(SceneTest, NoContactsForStaticPairsSameBodyFiltersAndJoints) {
  p2BodyDef def;
  def.position.Set(0.0f, 0.8f);
  p2Body* shelf = world_->CreateBody(&def);
  p2PolygonDef box;
  box.SetAsBox(1.0f, 0.5f);
  world_->CreateShape(shelf, &box);
  EXPECT_EQ(world_->mContactCount, 0) << "two static bodies";

  p2Body* twoPart = world_->CreateBody(&def);
  box.density = 1.0f;
  world_->CreateShape(twoPart, &box);
  box.SetAsBox(0.5f, 0.5f, p2Vec2(0.5f, 0.0f), 0.0f);
  world_->CreateShape(twoPart, &box);
  twoPart->SetXForm(p2Vec2(30.0f, 5.0f), 0.0f);
  twoPart->SetMassFromShapes();
  EXPECT_EQ(world_->mContactCount, 0) << "two shapes of one body";

  p2PolygonDef grouped;
  grouped.SetAsBox(0.5f, 0.5f);
  grouped.density = 1.0f;
  grouped.filter.groupIndex = -3;
  grouped.filter.maskBits = 0xFFFF;
  p2BodyDef at;
  at.position.Set(-10.0f, 5.0f);
  p2Body* g1 = world_->CreateBody(&at);
  world_->CreateShape(g1, &grouped);
  g1->SetMassFromShapes();
  at.position.Set(-9.5f, 5.0f);
  p2Body* g2 = world_->CreateBody(&at);
  world_->CreateShape(g2, &grouped);
  g2->SetMassFromShapes();
  EXPECT_EQ(world_->mContactCount, 0) << "same negative group";

  p2Body* a = AddBox(world_.get(), p2Vec2(10.0f, 5.0f), 0.5f, 0.5f, 1.0f);
  p2Body* b = AddBox(world_.get(), p2Vec2(10.8f, 5.0f), 0.5f, 0.5f, 1.0f);
  ASSERT_EQ(world_->mContactCount, 1);
  p2RevoluteJointDef jd;
  jd.Initialize(a, b, p2Vec2(10.4f, 5.0f));
  p2Joint* joint = world_->CreateJoint(&jd);
  EXPECT_EQ(world_->mContactCount, 0) << "a joint that does not let them collide";
  world_->DestroyJoint(joint);
  EXPECT_EQ(world_->mContactCount, 1);
}

TEST_F(SceneTest, SensorsReportButAreNotSolved) {
  p2BodyDef def;
  def.position.Set(0.0f, 0.6f);
  p2Body* body = world_->CreateBody(&def);
  p2PolygonDef box;
  box.SetAsBox(0.5f, 0.5f);
  box.density = 1.0f;
  box.isSensor = true;
  world_->CreateShape(body, &box);
  body->SetMassFromShapes();
  world_->Step(1.0f / 60.0f);
  EXPECT_GT(listener_.Count(Event::kAdd), 0);
  EXPECT_TRUE(listener_.results.empty());
  // Falls through the ground as if it were not there.
  EXPECT_LT(body->mLinearVelocity.y, 0.0f);
  EXPECT_NEAR(body->mLinearVelocity.y, -10.0f / 60.0f, 1e-5f);
}

class ZeroGravityScene : public SceneTest {
 protected:
  ZeroGravityScene() : SceneTest(p2Vec2(0.0f, 0.0f)) {}
};

TEST_F(ZeroGravityScene, RestitutionOnlyAboveTheThreshold) {
  struct Case {
    float speed;
    float expected;
  };
  // The ball starts 0.001 inside the ground (within the slop).
  for (const Case& c : {Case{0.5f, 0.0f}, Case{5.0f, 0.8f * 5.0f}}) {
    p2Body* ball = AddCircle(world_.get(), p2Vec2(0.0f, 0.999f), 0.5f, 1.0f, 0.2f, 0.8f);
    ball->mLinearVelocity.Set(0.0f, -c.speed);
    world_->Step(1.0f / 60.0f);
    EXPECT_NEAR(ball->mLinearVelocity.y, c.expected, 1e-3f) << c.speed;
    world_->DestroyBody(ball);
  }
}

TEST_F(ZeroGravityScene, PenetrationWithinTheSlopIsLeftAlone) {
  struct Case {
    float depth;
    bool pushedApart;
  };
  for (const Case& c : {Case{0.003f, false}, Case{0.05f, true}}) {
    p2Body* box = AddBox(world_.get(), p2Vec2(0.0f, 1.0f - c.depth), 0.5f, 0.5f, 1.0f);
    world_->Step(1.0f / 60.0f);
    float y = box->GetWorldCenter().y;
    if (c.pushedApart) {
      EXPECT_GT(y, 1.0f - c.depth + 0.01f) << c.depth;
    } else {
      EXPECT_FLOAT_EQ(y, 1.0f - c.depth) << c.depth;
    }
    world_->DestroyBody(box);
  }
}

TEST_F(SceneTest, FrictionStaysInsideTheConeAndStopsASlide) {
  p2Body* box = AddBox(world_.get(), p2Vec2(0.0f, 0.999f), 0.5f, 0.5f, 1.0f, 0.0f, 0.5f);
  box->mLinearVelocity.Set(3.0f, 0.0f);
  float friction = std::sqrt(0.5f * 0.5f);
  float lastSpeed = 3.0f;
  int steps = 0;
  for (; steps < 120 && box->mLinearVelocity.x > 0.01f; ++steps) {
    listener_.Clear();
    world_->Step(1.0f / 60.0f);
    ASSERT_FALSE(listener_.results.empty());
    for (const p2ContactResult& r : listener_.results) {
      EXPECT_LE(std::fabs(r.tangentImpulse), friction * r.normalImpulse + 1e-6f);
    }
    EXPECT_LT(box->mLinearVelocity.x, lastSpeed);
    lastSpeed = box->mLinearVelocity.x;
  }
  // Sliding friction decelerates at mu g: 3 / 5 = 0.6 s.
  EXPECT_NEAR(steps / 60.0f, 0.6f, 0.05f);
}

TEST_F(SceneTest, TenBoxStackComesToRestAndStays) {
  std::vector<p2Body*> boxes;
  for (int i = 0; i < 10; ++i)
    boxes.push_back(AddBox(world_.get(), p2Vec2(0.0f, 1.0f + 1.02f * i), 0.5f, 0.5f, 1.0f));
  for (int i = 0; i < 600; ++i) world_->Step(1.0f / 60.0f);
  std::vector<p2Vec2> rest;
  for (int i = 0; i < 10; ++i) {
    p2Vec2 c = boxes[i]->GetWorldCenter();
    EXPECT_NEAR(c.x, 0.0f, 0.05f) << i;
    EXPECT_NEAR(c.y, 1.0f + i, 0.05f) << i;
    EXPECT_NEAR(boxes[i]->GetAngle(), 0.0f, 0.02f) << i;
    EXPECT_TRUE(boxes[i]->IsSleeping()) << i;
    rest.push_back(c);
  }
  for (int i = 0; i < 300; ++i) world_->Step(1.0f / 60.0f);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(boxes[i]->GetWorldCenter().x, rest[i].x, 1e-3f) << i;
    EXPECT_NEAR(boxes[i]->GetWorldCenter().y, rest[i].y, 1e-3f) << i;
  }
}

}  // namespace
