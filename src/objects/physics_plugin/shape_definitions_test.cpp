/*
 * Tests outline cutting and shape building through the public functions, using geometric
 * properties rather than exact vertex lists. Area and ConvexCcw measure the pieces: they must be
 * convex and counter-clockwise, and their areas must add up to the outline's, so a gap or overlap
 * shows as a difference. CaptureReports redirects engine reports into the list behind Reports,
 * which lets tests check whether dropped input was announced. Goc packs outlines into the byte
 * layout that gob::ValidateOutlines reads.
 */
#include "objects/physics_plugin/shape_definitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "physics/engine/p2_memory.h"

namespace {

// Kept in a function static because the report callback is a plain function without captures and
// needs somewhere to write.
std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

// Clears old messages on entry and removes the callback on exit, so each scope sees only its own
// reports. Scopes must not be nested, as the inner one would end the outer one's capture.
struct CaptureReports {
  CaptureReports() {
    Reports().clear();
    p2SetReportFunction([](const char* m) { Reports().push_back(m); });
  }
  ~CaptureReports() { p2SetReportFunction(nullptr); }
};

// Shoelace sum, positive for counter-clockwise order: 4 for kSquare and 3 for kL. Doubles limit
// the rounding error when many products cancel.
float Area(const p2Vec2* v, int32_t n) {
  double a = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const p2Vec2& p = v[i];
    const p2Vec2& q = v[(i + 1) % n];
    a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  return static_cast<float>(0.5 * a);
}

bool ConvexCcw(const p2Vec2* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (p2Cross(v[(i + 1) % n] - v[i], v[(i + 2) % n] - v[(i + 1) % n]) < 0.0f) return false;
  }
  // Collinear points pass the turn test with zeros, so a positive area is needed to reject them.
  return Area(v, n) > 0.0f;
}

// Starts at (r, 0) and goes counter-clockwise, the order DecomposeOutline needs.
std::vector<p2Vec2> RegularPolygon(int n, float r) {
  std::vector<p2Vec2> v;
  for (int i = 0; i < n; ++i) {
    float a = 2.0f * 3.14159265f * static_cast<float>(i) / static_cast<float>(n);
    v.emplace_back(r * std::cos(a), r * std::sin(a));
  }
  return v;
}

const std::vector<p2Vec2> kSquare = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
// The corner at (1,1) is reflex, so this outline cannot take the convex shortcut.
const std::vector<p2Vec2> kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

int32_t Decompose(const std::vector<p2Vec2>& outline, OutlinePiece* pieces) {
  return DecomposeOutline(outline.data(), static_cast<int32_t>(outline.size()), pieces, 64);
}

TEST(Decompose, KnownOutlines) {
  OutlinePiece pieces[64];
  ASSERT_EQ(1, Decompose(kSquare, pieces));
  EXPECT_EQ(4, pieces[0].count);

  // Clipping gives four triangles that all start at (0,0). The first two merge into one quad and
  // the last two into another; joining those would be concave at (1,1).
  ASSERT_EQ(2, Decompose(kL, pieces));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(ConvexCcw(pieces[i].vertices, pieces[i].count));
  EXPECT_FLOAT_EQ(3.0f,
                  Area(pieces[0].vertices, pieces[0].count) + Area(pieces[1].vertices, pieces[1].count));

  // Convex but over 8 vertices, so it is cut too. Eight triangles fan out from vertex 0; the first
  // grows to 8 vertices by absorbing five, and the remaining two join as a quad.
  std::vector<p2Vec2> ten = RegularPolygon(10, 2.0f);
  int32_t n = Decompose(ten, pieces);
  ASSERT_EQ(2, n);
  float area = 0.0f;
  for (int i = 0; i < n; ++i) {
    EXPECT_LE(pieces[i].count, 8);
    EXPECT_TRUE(ConvexCcw(pieces[i].vertices, pieces[i].count));
    area += Area(pieces[i].vertices, pieces[i].count);
  }
  EXPECT_NEAR(Area(ten.data(), 10), area, 1e-4f);

  // A 3-vertex triangle and a 65-vertex outline are out of range; so are 2.
  EXPECT_EQ(0, DecomposeOutline(kSquare.data(), 2, pieces, 64));
  // One vertex above kMaxOutlineVertices, so the call returns 0 before any cutting.
  std::vector<p2Vec2> big = RegularPolygon(65, 5.0f);
  EXPECT_EQ(0, Decompose(big, pieces));
}

// Star-shaped simple polygons: sorted random angles with random radii.
std::vector<p2Vec2> RandomOutline(std::mt19937& rng, int n) {
  std::uniform_real_distribution<float> angle(0.0f, 2.0f * 3.14159265f);
  std::uniform_real_distribution<float> radius(0.5f, 4.0f);
  std::vector<float> angles(static_cast<size_t>(n));
  for (float& a : angles) a = angle(rng);
  // Sorting by angle keeps the outline from crossing itself and normally makes it
  // counter-clockwise.
  std::sort(angles.begin(), angles.end());
  std::vector<p2Vec2> v;
  for (float a : angles) {
    float r = radius(rng);
    v.emplace_back(r * std::cos(a), r * std::sin(a));
  }
  return v;
}

TEST(Decompose, RandomOutlinesGiveConvexPiecesCoveringTheArea) {
  std::mt19937 rng(20261214);
  OutlinePiece pieces[64];
  for (int trial = 0; trial < 400; ++trial) {
    // Runs through the sizes 3 to 64, the full accepted range, at least six times each.
    int n = 3 + trial % 62;
    std::vector<p2Vec2> outline = RandomOutline(rng, n);
    float outlineArea = Area(outline.data(), n);
    // Points that all fall within a half turn can wind clockwise and give a negative area; those
    // and nearly flat outlines are skipped.
    if (outlineArea < 0.01f) continue;
    int32_t made = Decompose(outline, pieces);
    ASSERT_GT(made, 0) << "trial " << trial;
    double sum = 0.0;
    for (int32_t i = 0; i < made; ++i) {
      ASSERT_GE(pieces[i].count, 3);
      ASSERT_LE(pieces[i].count, 8);
      ASSERT_TRUE(ConvexCcw(pieces[i].vertices, pieces[i].count)) << "trial " << trial << " piece " << i;
      sum += Area(pieces[i].vertices, pieces[i].count);
    }
    // The tolerance grows with the outline: an area of 10 allows about 0.001.
    EXPECT_NEAR(outlineArea, sum, 1e-4 * outlineArea + 1e-5) << "trial " << trial << " of " << n;
  }
}

TEST(ShapeDefinitions, MirroredPiecesStayCounterClockwise) {
  CaptureReports capture;
  ShapeOutline outline{kL.data(), static_cast<int32_t>(kL.size())};
  PhysicsShapeSource source;
  source.polygons = &outline;
  source.polygonCount = 1;
  ShapeDefinitions defs;
  BuildShapeDefinitions(source, p2Vec2(3, 4), 2.0f, true, false, &defs);
  ASSERT_EQ(2, defs.count);
  float area = 0.0f;
  for (int32_t i = 0; i < defs.count; ++i) {
    const auto* poly = static_cast<const p2PolygonDef*>(defs.list[i]);
    EXPECT_TRUE(ConvexCcw(poly->vertices, poly->vertexCount));
    // The L lies at x >= 0, so its mirrored pieces must lie at x <= 0. The body position (3,4)
    // must not leak into the vertices.
    for (int32_t k = 0; k < poly->vertexCount; ++k) EXPECT_LE(poly->vertices[k].x, 0.0f);
    area += Area(poly->vertices, poly->vertexCount);
    EXPECT_EQ(1.0f, poly->density);
  }
  // Scale 2 multiplies the L's area of 3 by 4.
  EXPECT_FLOAT_EQ(12.0f, area);
  EXPECT_EQ(p2Vec2(3, 4), defs.bodyDef.position);
  EXPECT_TRUE(Reports().empty());
}

TEST(ShapeDefinitions, CircleSensorsAndDamping) {
  PhysicsShapeSource source;
  source.shape = 0;
  source.circlePos.Set(1, 2);
  source.circleRadius = 0.5f;
  source.friction = 0.7f;
  source.restitution = 0.3f;
  source.sensor = true;
  source.sensorSolidInEditMode = true;
  ShapeDefinitions defs;
  BuildShapeDefinitions(source, p2Vec2(), 2.0f, true, true, &defs);
  ASSERT_EQ(1, defs.count);
  ASSERT_EQ(&defs.circle, defs.list[0]);
  // Radius 0.5 times scale 2; the centre (1,2) is scaled and then mirrored to (-2,4).
  EXPECT_FLOAT_EQ(1.0f, defs.circle.radius);
  EXPECT_EQ(p2Vec2(-2, 4), defs.circle.localPosition);
  EXPECT_FLOAT_EQ(0.7f, defs.circle.friction);
  EXPECT_FLOAT_EQ(0.3f, defs.circle.restitution);
  EXPECT_FALSE(defs.circle.isSensor);  // solid while editing
  EXPECT_EQ(20.0f, defs.bodyDef.linearDamping);
  EXPECT_EQ(20.0f, defs.bodyDef.angularDamping);

  // Reuses the same output on purpose: the damping of 20 from the edit-mode build must be gone
  // afterwards.
  BuildShapeDefinitions(source, p2Vec2(), 1.0f, false, false, &defs);
  EXPECT_TRUE(defs.circle.isSensor);
  EXPECT_EQ(0.0f, defs.bodyDef.linearDamping);

  // sensorSolidInEditMode is still set here, but a teleporter does not depend on it.
  source.sensor = false;
  source.teleporter = true;
  BuildShapeDefinitions(source, p2Vec2(), 1.0f, false, true, &defs);
  EXPECT_FALSE(defs.circle.isSensor);
  BuildShapeDefinitions(source, p2Vec2(), 1.0f, false, false, &defs);
  EXPECT_TRUE(defs.circle.isSensor);
}

TEST(ShapeDefinitions, DegenerateOutlinesGiveNoShapesAndAMessage) {
  // Both the line and the sliver pass the convex shortcut as a single piece, so it is Validate
  // that refuses them, not ear clipping that fails.
  const std::vector<p2Vec2> line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  const std::vector<p2Vec2> sliver = {{0, 0}, {1, 0}, {2, 0.0001f}};
  struct Case {
    const char* name;
    std::vector<p2Vec2> outline;
    int shape;
  };
  const Case cases[] = {{"collinear", line, 1}, {"sliver", sliver, 1}, {"unknown kind", kSquare, 7}};
  for (const Case& c : cases) {
    // Made anew per case so that a message from one case cannot satisfy the next.
    CaptureReports capture;
    ShapeOutline outline{c.outline.data(), static_cast<int32_t>(c.outline.size())};
    PhysicsShapeSource source;
    source.shape = c.shape;
    source.polygons = &outline;
    source.polygonCount = 1;
    ShapeDefinitions defs;
    BuildShapeDefinitions(source, p2Vec2(), 1.0f, false, false, &defs);
    EXPECT_EQ(0, defs.count) << c.name;
    EXPECT_FALSE(Reports().empty()) << c.name;
  }
}

// Layout: the outline count, 16 vertex counts of 4 bytes each, then the vertices as float pairs.
// The header is 4 + 16 * 4 = 68 bytes, and at most 16 counts are written.
std::vector<uint8_t> Goc(const std::vector<std::vector<p2Vec2>>& outlines) {
  std::vector<uint8_t> out(68, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  put(0, static_cast<uint32_t>(outlines.size()));
  for (size_t i = 0; i < outlines.size() && i < 16; ++i)
    put(4 + 4 * i, static_cast<uint32_t>(outlines[i].size()));
  for (const auto& o : outlines) {
    for (const p2Vec2& v : o) {
      size_t at = out.size();
      out.resize(at + 8);
      std::memcpy(out.data() + at, &v.x, 4);
      std::memcpy(out.data() + at + 4, &v.y, 4);
    }
  }
  return out;
}

TEST(CollisionOutlines, OutlinesAreOffsetAndPreferred) {
  CaptureReports capture;
  std::vector<p2Vec2> nan = kSquare;
  nan[2].x = NAN;
  // One usable outline, then one with too few vertices, one with a NaN and one with too many. Only
  // the NaN outline is reported; the other two are skipped silently.
  std::vector<uint8_t> bytes = Goc({kSquare, {{0, 0}, {1, 0}}, nan, RegularPolygon(65, 3)});
  gob::CollisionOutlines set;
  const char* error = nullptr;
  ASSERT_TRUE(gob::ValidateOutlines(bytes.data(), static_cast<uint32_t>(bytes.size()), &set, &error));
  ShapeOutline ignored{kL.data(), 6};
  PhysicsShapeSource source;
  source.collision = &set;
  source.polygons = &ignored;
  source.polygonCount = 1;
  source.renderPosition.Set(10, 0);
  ShapeDefinitions defs;
  BuildShapeDefinitions(source, p2Vec2(), 1.0f, false, false, &defs);
  // The L in polygons would have given two pieces, so a count of 1 also shows that it was ignored.
  ASSERT_EQ(1, defs.count);
  const auto* poly = static_cast<const p2PolygonDef*>(defs.list[0]);
  EXPECT_EQ(4, poly->vertexCount);
  // The square's first x of -1 plus the render offset of 10.
  EXPECT_FLOAT_EQ(9.0f, poly->vertices[0].x);
  EXPECT_EQ(1u, Reports().size());  // the outline with a NaN
}

}  // namespace
