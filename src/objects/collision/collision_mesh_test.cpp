/*
 * Checks the collision mesh loaders, decoders and queries on small shapes whose answers can be
 * worked out by hand. A typical test writes a shape to bytes in memory, validates them into a
 * view, casts a ray, box or second mesh at it, and compares what the query object has kept with
 * the expected result. The refusal tests patch fields of a valid file before loading it. Several
 * tests repeat their checks with and without a box tree, because the tree may change the work done
 * but not the answer. Random triangles are also judged by a separate clipping test and a separate
 * edge-crossing test. A view refers to the bytes it was made from, so those bytes must outlive it.
 */
#include "objects/collision/collision_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tools/colmesh/colmesh.h"

namespace gob {
namespace {

// Copies byte by byte because a field may sit at an unaligned address, where reading through a
// uint32_t pointer would be undefined. There is no range check: at + 4 must not pass the end of
// the vector.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void SetHalf(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// The mesh is a view into `bytes`, so the two travel together. Moving a Loaded keeps the vector's
// buffer and the view stays good; a copy's mesh would still point into the source's buffer.
struct Loaded {
  std::vector<uint8_t> bytes;
  CollisionMesh mesh;
};

// Uses EXPECT because ASSERT macros return without a value and so compile only in void functions.
// A refused file therefore fails the test here, but the caller still goes on with the mesh it gets
// back.
Loaded Load(const colmesh::Shape& s, colmesh::Options o = {}) {
  Loaded l;
  l.bytes = colmesh::WriteCol9(s, o);
  const char* why = "";
  EXPECT_TRUE(ValidateCol9(l.bytes.data(), static_cast<uint32_t>(l.bytes.size()), &l.mesh, &why)) << why;
  return l;
}

cVector P(float x, float y, float z) { return cVector{x, y, z, 0}; }

// Leaves the reject argument alone, so what it is offered counts as a hit. The number of reports
// then tells "nothing was offered" from "offered but rejected", which the hit flag alone cannot.
class CountingQuery : public CollisionQuery {
 public:
  explicit CountingQuery(bool stopAtFirst) : stopAtFirst(stopAtFirst) {}
  void Report(const CollisionReport&, bool&, bool& stop) override {
    ++reports;
    stop = stopAtFirst;
  }
  bool stopAtFirst;
  int reports = 0;
};

TEST(CollisionLoad, HandlersLoadWrittenMeshesAndForgetThemOnUnload) {
  for (bool tree : {false, true}) {
    // The three options are, in order, whether to write a tree, whether to store normals, and the
    // largest number of triangles in a leaf.
    std::vector<uint8_t> col = colmesh::WriteCol9(colmesh::Ramp(4, 1, 2), {tree, true, 2});
    std::vector<uint8_t> bare = colmesh::WriteBareMesh(colmesh::Cube(1), {tree, false, 2});
    ColTypeHandler colHandler;
    Goc3dTypeHandler goc3d;
    uint32_t n = static_cast<uint32_t>(col.size());
    ASSERT_TRUE(colHandler.CanHandle(col.data(), n, nullptr));
    EXPECT_FALSE(colHandler.CanHandle(bare.data(), static_cast<uint32_t>(bare.size()), nullptr));
    ASSERT_TRUE(colHandler.Load(col.data(), n, nullptr));
    ASSERT_TRUE(goc3d.Load(bare.data(), static_cast<uint32_t>(bare.size()), nullptr));
    const CollisionMesh* ramp = FindCollisionMesh(col.data());
    const CollisionMesh* cube = FindCollisionMesh(bare.data());
    ASSERT_NE(ramp, nullptr);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(ramp->triangleCount, 8u);
    EXPECT_EQ(cube->triangleCount, 12u);
    EXPECT_EQ(ramp->nodeCount > 0, tree);
    EXPECT_NEAR(ramp->bounds[1], 4.0f, 1e-6f);
    // Unloading must come before the vectors go out of scope. The table is keyed by block address,
    // and the next pass may be given the same address for different bytes.
    colHandler.Unload(col.data(), n, nullptr);
    goc3d.Unload(bare.data(), static_cast<uint32_t>(bare.size()), nullptr);
    // The bytes are still alive here, so a null answer can only come from the table entry being
    // gone.
    EXPECT_EQ(FindCollisionMesh(col.data()), nullptr);
  }
}

// Each case damages a written cube (with tree, leaves of 2) at one place.
TEST(CollisionLoad, TruncatedOrLyingFilesAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>& b);
    const char* message;
  };
  auto rec = [](const std::vector<uint8_t>& b) { return Word(b, 8); };
  // Static, so that the case lambdas can use these helpers without capturing them; a lambda with a
  // capture does not convert to the plain function pointer in Case. Word 8 of the file holds the
  // record's offset, record + 68 the tree's offset, and tree + 4 the offset of the node array.
  static auto tree = [](const std::vector<uint8_t>& b) { return Word(b, Word(b, 8) + 68); };
  static auto nodes = [](const std::vector<uint8_t>& b) { return Word(b, tree(b) + 4); };
  (void)rec;
  // The message column picks out which check refused the file, so each damage has to get past the
  // checks made before its own. "truncated" repairs the size word after cutting 8 bytes, leaving
  // the cut to be found by a later check; its message is empty, and strstr finds an empty string
  // in any text.
  const Case cases[] = {
      {"magic", [](std::vector<uint8_t>& b) { b[0] ^= 1; }, "not a COL9 file"},
      {"size word", [](std::vector<uint8_t>& b) { SetWord(b, 4, Word(b, 4) + 1); }, "size word"},
      {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 8), SetWord(b, 4, b.size()); }, ""},
      {"header only", [](std::vector<uint8_t>& b) { b.resize(8); }, "shorter than the file header"},
      {"mesh offset", [](std::vector<uint8_t>& b) { SetWord(b, 8, Word(b, 4) - 10); }, "mesh record outside"},
      {"triangle count", [](std::vector<uint8_t>& b) { SetWord(b, Word(b, 8) + 4, 100000); },
       "triangle count"},
      {"triangle offset", [](std::vector<uint8_t>& b) { SetWord(b, Word(b, 8) + 60, Word(b, 4)); },
       "triangle array outside"},
      {"vertex index", [](std::vector<uint8_t>& b) { SetHalf(b, Word(b, Word(b, 8) + 60), 60000); },
       "vertex array too short"},
      {"normals", [](std::vector<uint8_t>& b) { SetWord(b, Word(b, 8) + 64, Word(b, 4) - 6); },
       "normal array"},
      {"node count", [](std::vector<uint8_t>& b) { SetHalf(b, tree(b), 5000); }, "tree nodes run past"},
      {"cycle",
       [](std::vector<uint8_t>& b) {
         // 28 steps over the root and 24 is the child list field, so the first child of node 1
         // becomes node 0. Children must come after their parent, so index 0 can never be a child.
         SetHalf(b, Word(b, nodes(b) + 28 + 24), 0);
       },  // node 1 points at the root
       "refers back up"},
      {"two parents",
       [](std::vector<uint8_t>& b) {
         // Child lists hold 16-bit indices, so list + 2 is the root's second child. Copying the
         // first over it keeps both indices in range and after their parent, which leaves the
         // one-parent rule as the one broken.
         uint32_t list = Word(b, nodes(b) + 24);
         uint16_t first;
         std::memcpy(&first, &b[list], 2);
         SetHalf(b, list + 2, first);
       },
       "two parents"},
      {"child past count", [](std::vector<uint8_t>& b) { SetHalf(b, Word(b, nodes(b) + 24), 999); },
       "child index past"},
      {"child list", [](std::vector<uint8_t>& b) { SetWord(b, nodes(b) + 24, 0); }, "child list outside"},
  };
  // The file is written anew for each case so that damages do not add up. It goes through the
  // handler, not ValidateCol9, because the test also covers the recorded message and the table: a
  // refused block must not be found afterwards.
  for (const Case& c : cases) {
    std::vector<uint8_t> b = colmesh::WriteCol9(colmesh::Cube(1), {true, true, 2});
    c.damage(b);
    ColTypeHandler handler;
    EXPECT_FALSE(handler.Load(b.data(), static_cast<uint32_t>(b.size()), nullptr)) << c.name;
    EXPECT_NE(std::strstr(LastCollisionRefusal(), c.message), nullptr)
        << c.name << ": " << LastCollisionRefusal();
    EXPECT_EQ(FindCollisionMesh(b.data()), nullptr) << c.name;
  }
}

TEST(CollisionLoad, LeafListsAreCheckedButAParentsTriangleListIsIgnored) {
  std::vector<uint8_t> b = colmesh::WriteCol9(colmesh::Cube(1), {true, true, 2});
  uint32_t nodes = Word(b, Word(b, Word(b, 8) + 68) + 4);
  // The root has children: a wild triangle list there is never read.
  SetHalf(b, nodes + 16, 400);
  // Far outside the block. With 400 two-byte entries the end, reckoned in 32 bits, would wrap
  // round to 544, so a check that did run on this list could also be misled by the overflow.
  SetWord(b, nodes + 20, 0xFFFFFF00u);
  CollisionMesh mesh;
  const char* why = "";
  ASSERT_TRUE(ValidateCol9(b.data(), static_cast<uint32_t>(b.size()), &mesh, &why)) << why;
  NearestHitQuery q;
  // The walk starts at the root, so this cast would go through the wild list if the triangles of a
  // node with children were used.
  EXPECT_TRUE(RayCastTree(MakeCollisionRay(P(0.1f, 0.2f, -5), P(0, 0, 10)), cMatrix::kIdentity, mesh, q));
  // The last node is a leaf: its list must lie in the data and name triangles.
  uint32_t last = nodes + (mesh.nodeCount - 1) * kTreeNodeSize;
  // Each leaf damage starts from `b`, which still carries the root's wild list but has just been
  // shown to validate, so a refusal below is due to the leaf alone.
  std::vector<uint8_t> c = b;
  // The cube has 12 triangles, numbered 0 to 11, so 12 is the first index out of range.
  SetHalf(c, Word(c, last + 20), 12);
  EXPECT_FALSE(ValidateCol9(c.data(), static_cast<uint32_t>(c.size()), &mesh, &why));
  EXPECT_STREQ(why, "leaf triangle index past the triangle count");
  c = b;
  // One byte is left from here to the end of the block, and a single index needs two.
  SetWord(c, last + 20, static_cast<uint32_t>(c.size()) - 1);
  EXPECT_FALSE(ValidateCol9(c.data(), static_cast<uint32_t>(c.size()), &mesh, &why));
}

TEST(CollisionDecode, NormalsStoredOrFromTheVerticesAndDegenerateStaysZero) {
  colmesh::Shape s = colmesh::Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 7);
  // The three points lie on one line, so the cross product of the edges is zero and there is no
  // direction to normalise.
  s.Add(colmesh::Triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
  for (bool stored : {true, false}) {
    Loaded l = Load(s, {false, stored, 4});
    CollisionTriangle t;
    DecodeTriangle(l.mesh, 0, &t);
    EXPECT_NEAR(t.normal.z, 1.0f, 1e-4f);
    EXPECT_NEAR(t.normal.x, 0.0f, 1e-4f);
    EXPECT_EQ(t.material, 7);
    cVector n;
    EXPECT_EQ(DecodeNormal(0, l.mesh, &n), stored);
    if (!stored) {
      DecodeTriangle(l.mesh, 1, &t);
      EXPECT_EQ(t.normal.x, 0.0f);
      EXPECT_EQ(t.normal.y, 0.0f);
      EXPECT_EQ(t.normal.z, 0.0f);
      NearestHitQuery q;
      // The ray passes through the point (1, 1, 1) of the flat triangle and still must not hit it.
      // It also misses the first triangle, where x + y reaches at most 1.
      EXPECT_FALSE(RayCastAll(MakeCollisionRay(P(1, 1, 5), P(0, 0, -10)), cMatrix::kIdentity, l.mesh, q));
    }
  }
}

TEST(CollisionRayCast, FrontAndEdgesHitBackMissesAndShortSegmentsFindNothing) {
  // A triangle in z = 0 facing +z, with vertices on quantisation steps.
  Loaded l = Load(colmesh::Triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}), {false, false, 4});
  struct Case {
    const char* name;
    cVector origin, delta;
    bool hit;
  };
  // The triangle covers x + y up to 4, so (2, 2) is on its long edge and counts, while 2.01 + 2.01
  // = 4.02 is outside. The last segment does cross the plane, from 0.0001 to -0.0001, but its
  // squared length of 4e-8 is below kMinSegmentLengthSq, about 1.19e-7.
  const Case cases[] = {
      {"front", P(1, 1, 2), P(0, 0, -4), true},
      {"back side, along the normal", P(1, 1, -2), P(0, 0, 4), false},
      {"stops short", P(1, 1, 2), P(0, 0, -1), false},
      {"on the edge y = 0", P(2, 0, 2), P(0, 0, -4), true},
      {"on the hypotenuse", P(2, 2, 2), P(0, 0, -4), true},
      {"on a corner", P(0, 4, 2), P(0, 0, -4), true},
      {"just past the hypotenuse", P(2.01f, 2.01f, 2), P(0, 0, -4), false},
      {"outside", P(3, 3, 2), P(0, 0, -4), false},
      {"shorter than the epsilon", P(1, 1, 0.0001f), P(0, 0, -0.0002f), false},
  };
  for (const Case& c : cases) {
    NearestHitQuery q;
    EXPECT_EQ(RayCastAll(MakeCollisionRay(c.origin, c.delta), cMatrix::kIdentity, l.mesh, q), c.hit)
        << c.name;
  }
  NearestHitQuery q;
  ASSERT_TRUE(RayCastAll(MakeCollisionRay(P(1, 1, 2), P(0, 0, -4)), cMatrix::kIdentity, l.mesh, q));
  EXPECT_NEAR(q.bestDistance, 4.0f, 1e-4f);  // squared
  EXPECT_NEAR(q.point.z, 0.0f, 1e-5f);
}

// A cube's faces are two triangles each, split along a diagonal: rays
// through a face's centre, or anywhere along that diagonal, meet the face.
TEST(CollisionRayCast, RaysAlongAFacesDiagonalHitTheFace) {
  for (bool tree : {false, true}) {
    Loaded l = Load(colmesh::Cube(1), {tree, false, 4});
    // 0 is the face's centre, where both signs give the same ray, and 0.99 comes close to a
    // corner. A gap between the two triangles of a face would let one of these rays through.
    for (float t : {-0.5f, 0.0f, 0.25f, 0.99f}) {
      struct Ray {
        cVector origin, delta, expected;
      };
      // Each face's diagonal runs through (t, t) or (t, -t) of its plane,
      // whichever way the cube is split; both are tried.
      for (float sign : {1.0f, -1.0f}) {
        const Ray rays[] = {
            {P(t, sign * t, 5), P(0, 0, -10), P(t, sign * t, 1)},
            {P(t, 5, sign * t), P(0, -10, 0), P(t, 1, sign * t)},
            {P(-5, t, sign * t), P(10, 0, 0), P(-1, t, sign * t)},
        };
        for (const Ray& r : rays) {
          NearestHitQuery q;
          const CollisionRay ray = MakeCollisionRay(r.origin, r.delta);
          const bool hit = tree ? RayCastTree(ray, cMatrix::kIdentity, l.mesh, q)
                                : RayCastAll(ray, cMatrix::kIdentity, l.mesh, q);
          ASSERT_TRUE(hit) << "tree " << tree << " t " << t << " from " << r.origin.x << "," << r.origin.y
                           << "," << r.origin.z;
          EXPECT_NEAR(q.point.x, r.expected.x, 1e-4f);
          EXPECT_NEAR(q.point.y, r.expected.y, 1e-4f);
          EXPECT_NEAR(q.point.z, r.expected.z, 1e-4f);
        }
      }
    }
  }
}

// Casts the same segments at one grid stored without and with a tree. The object is turned and
// moved, so an error in taking rays into its frame or hit points back out would show as well.
TEST(CollisionRayCast, TreeAndAllAgreeOnNearestHitsInAMovedObject) {
  colmesh::Shape grid = colmesh::Grid(12, 12, 1.0f);
  Loaded flat = Load(grid, {false, true, 4});
  Loaded tree = Load(grid, {true, true, 3});
  cMatrix m;
  cMatrix::SetRotationY(m, 0.6f);
  m.m[3][0] = 3;
  m.m[3][1] = -1;
  m.m[3][2] = 2;
  // The fixed seed repeats the same sequence on each run, so the index printed on failure can be
  // tried again.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.0f, 14.0f);
  int hits = 0;
  for (int i = 0; i < 300; ++i) {
    cVector from = P(u(rng), 3, u(rng));
    cVector to = P(u(rng), -1, u(rng));
    // World segment through the object's matrix, cast in its frame.
    cVector wf, wt;
    // Both ends are transformed as points and then subtracted, which cancels the object's position
    // out of the delta. Transforming the delta itself as a point would add the position to it.
    cMatrix::TransformPerspective(m, from, wf);
    cMatrix::TransformPerspective(m, to, wt);
    CollisionRay world = MakeCollisionRay(wf, P(wt.x - wf.x, wt.y - wf.y, wt.z - wf.z));
    CollisionRay local = TransformCollisionRay(world, m);
    NearestHitQuery a, b;
    bool ha = RayCastAll(local, m, flat.mesh, a);
    bool hb = RayCastTree(local, m, tree.mesh, b);
    // Stops at a mismatch, since the distance and point compared next mean something only when
    // both casts hit.
    ASSERT_EQ(ha, hb) << i;
    if (ha) {
      ++hits;
      EXPECT_NEAR(a.bestDistance, b.bestDistance, 1e-3f);
      EXPECT_NEAR(a.point.x, b.point.x, 1e-3f);
      EXPECT_NEAR(a.point.z, b.point.z, 1e-3f);
    }
  }
  // Without this the loop would also pass if both casts missed every time.
  EXPECT_GT(hits, 100);
}

TEST(CollisionRayCast, AnEmptyLeafReportsNothing) {
  std::vector<uint8_t> b = colmesh::WriteCol9(colmesh::Cube(1), {true, true, 12});  // one leaf: the root
  uint32_t nodes = Word(b, Word(b, Word(b, 8) + 68) + 4);
  // Offset 16 of a node is its triangle count. A count of zero is still a valid file, so the query
  // has to cope with it.
  SetHalf(b, nodes + 16, 0);
  CollisionMesh mesh;
  const char* why = "";
  ASSERT_TRUE(ValidateCol9(b.data(), static_cast<uint32_t>(b.size()), &mesh, &why)) << why;
  CountingQuery q(false);
  // The ray enters the cube's near face at y = 0.04, so it would be reported if the leaf still
  // listed its triangles.
  EXPECT_FALSE(RayCastTree(MakeCollisionRay(P(0, 0, -5), P(0, 0.1f, 10)), cMatrix::kIdentity, mesh, q));
  EXPECT_EQ(q.reports, 0);
}

TEST(CollisionQueries, SlopeFilterKeepsWallsAndCeilingsAndIgnoresFloors) {
  struct Case {
    const char* name;
    cVector normal;
    bool hit, stop;
  };
  // With a threshold of 0.7, a world normal whose y is 1 is rejected, while 0.6 counts and ends
  // the query. The ceiling counts but lets the query go on, which is why hit and stop are checked
  // apart.
  const Case cases[] = {
      {"floor", P(0, 1, 0), false, false},
      {"wall", P(1, 0, 0), true, true},
      {"ceiling", P(0, -1, 0), true, false},
      {"steep", P(0.8f, 0.6f, 0), true, true},
  };
  for (const Case& c : cases) {
    SlopeFilterQuery q(0.7f);
    CollisionTriangle t;
    t.normal = c.normal;
    CollisionReport r;
    r.triangle = &t;
    r.matrix = &cMatrix::kIdentity;
    EXPECT_EQ(q.Offer(r), c.stop) << c.name;
    EXPECT_EQ(q.hit, c.hit) << c.name;
  }
  // The normal is taken to world space: a floor of an object lying on its side is a wall.
  SlopeFilterQuery q(0.7f);
  CollisionTriangle t;
  t.normal = P(0, 1, 0);
  cMatrix m;
  // A quarter turn about z brings the local up normal into the horizontal, so its world y is about
  // 0 and it counts as a wall. Judged in local space it would be rejected as a floor.
  cMatrix::SetRotationZ(m, 1.5707964f);
  CollisionReport r;
  r.triangle = &t;
  r.matrix = &m;
  EXPECT_TRUE(q.Offer(r));
}

TEST(CollisionQueries, NearestKeepsTheCloserHitAndOverlapFilterSkipsLowFloors) {
  NearestObjectHitQuery q;
  int objects[2];
  CollisionReport r;
  // Offers 5, then 2, then 3, so the kept hit is neither the first nor the last. bestDistance
  // starts at 0, so the first hit could not be kept by a plain "closer than the best" test.
  r.distance = 5;
  r.object = &objects[0];
  q.Offer(r);
  r.distance = 2;
  r.object = &objects[1];
  q.Offer(r);
  r.distance = 3;
  r.object = &objects[0];
  q.Offer(r);
  float d;
  void* o;
  ASSERT_TRUE(q.GetHitMatrix(&d, &o, nullptr, nullptr, nullptr));
  EXPECT_EQ(d, 2);
  EXPECT_EQ(o, &objects[1]);

  CollisionTriangle floor;
  floor.normal = P(0, 1, 0);
  CollisionReport pair;
  pair.triangle = &floor;
  pair.segment[0] = P(0, 0.1f, 0);
  pair.segment[1] = P(1, 0.1f, 0);
  OverlapFilterQuery f;
  // With both ends at 0.1, under the limit of 0.2, the upward-facing pair is rejected. Raising
  // just one end to 0.3 is enough to make it count and end the query.
  f.heightTest = true;
  f.heightLimit = 0.2f;
  EXPECT_FALSE(f.Offer(pair));
  EXPECT_FALSE(f.hit);
  pair.segment[1].y = 0.3f;
  EXPECT_TRUE(f.Offer(pair));
  EXPECT_TRUE(f.hit);
  // A new query, because the hit flag of `f` is already set and would hide whether the skipped
  // pair was counted.
  OverlapFilterQuery skip;
  pair.skip = true;
  EXPECT_FALSE(skip.Offer(pair));
  EXPECT_FALSE(skip.hit);
}

TEST(CollisionBoxes, SlabTestAndOrientedBoxSeparation) {
  CollisionBox box{{0, 0, 0}, {1, 1, 1}};
  float d;
  cVector p;
  // The box's near face is at x = -1, 4 units from the origin of the ray, though the delta is just
  // 1 long.
  ASSERT_TRUE(CollisionBoxQuery(MakeCollisionRay(P(-5, 0.5f, 0), P(1, 0, 0)), box, &d, &p));
  EXPECT_NEAR(d, 4.0f, 1e-5f);  // beyond the segment's own length
  EXPECT_NEAR(p.x, -1.0f, 1e-5f);
  EXPECT_FALSE(CollisionBoxQuery(MakeCollisionRay(P(-5, 1.5f, 0), P(1, 0, 0)), box, &d, &p));
  EXPECT_FALSE(CollisionBoxQuery(MakeCollisionRay(P(-5, 0, 0), P(-1, 0, 0)), box, &d, &p));

  // Two unit cubes 2.2 apart on x: apart; the second turned 45 degrees about z reaches across.
  const float h[3] = {1, 1, 1};
  PickingCollision a, b;
  a.SetTransform(cMatrix::kIdentity, h);
  cMatrix m = cMatrix::kIdentity;
  m.m[3][0] = 2.2f;
  b.SetTransform(m, h);
  EXPECT_FALSE(a.Overlaps(b));
  // Turned by 45 degrees, the cube reaches 1.414 along x instead of 1. The two then meet up to a
  // distance of 1 + 1.414 = 2.414, which takes in 2.2.
  cMatrix::SetRotationZ(m, 0.7853982f);
  m.m[3][0] = 2.2f;
  b.SetTransform(m, h);
  EXPECT_TRUE(a.Overlaps(b));
  EXPECT_TRUE(b.Overlaps(a));
  // Diagonal apart: the bounding spheres overlap but an edge axis separates them.
  cMatrix::SetRotationZ(m, 0.7853982f);
  // Just beyond 2.414, leaving a gap of about 0.036 along x, while the bounding spheres, of radius
  // 1.732 each, still overlap by far.
  m.m[3][0] = 2.45f;
  m.m[3][1] = 0.0f;
  b.SetTransform(m, h);
  EXPECT_FALSE(a.Overlaps(b));

  PickingCollision t;
  t.SetTransform(cMatrix::kIdentity, h);
  // The centre moves by 0.5 and the half-extent drops by 0.5, so the far face stays at z = 1 and
  // the near one moves from -1 to 0.
  t.Trim(1.0f);
  EXPECT_NEAR(t.matrix.m[3][2], 0.5f, 1e-6f);
  EXPECT_NEAR(t.half[2], 0.5f, 1e-6f);
  const float lo[3] = {-1, 0, 0}, hi[3] = {3, 2, 2};
  cMatrix scaled = cMatrix::kIdentity;
  scaled.m[0][0] = 2;
  // On x the corners -1 and 3 have their middle at 1 and a half-difference of 2. The scale of 2
  // turns these into a centre of 2 and a half-extent of 4, and the row itself is left at unit
  // length so the scale is not applied twice.
  t.SetFromBounds(lo, hi, scaled);
  EXPECT_NEAR(t.matrix.m[3][0], 2.0f, 1e-6f);
  EXPECT_NEAR(t.half[0], 4.0f, 1e-6f);
  EXPECT_NEAR(t.matrix.m[0][0], 1.0f, 1e-6f);
}

TEST(CollisionBoxes, BoxQueriesFindTheFacesTheBoxTouches) {
  for (bool tree : {false, true}) {
    Loaded cube = Load(colmesh::Cube(1), {tree, true, 2});
    cMatrix m = cMatrix::kIdentity;
    m.m[3][0] = 10;
    PickingCollision objectBox;
    const float one[3] = {1, 1, 1};
    objectBox.SetFromBox(MeshBoundsBox(cube.mesh), one, m);
    const float h[3] = {0.2f, 0.2f, 0.2f};
    PickingCollision probe;
    cMatrix at = cMatrix::kIdentity;
    // The cube spans 9 to 11 on x and the probe 10.9 to 11.3. The probe sits at the middle of the
    // face, across its diagonal, so both triangles of the face are reported.
    at.m[3][0] = 11.1f;  // straddles the +x face only
    probe.SetTransform(at, h);
    CountingQuery all(false), walk(false);
    EXPECT_TRUE(BoxQueryAll(probe, m, objectBox, cube.mesh, all));
    EXPECT_TRUE(BoxQueryTree(probe, m, cube.mesh, walk));
    EXPECT_EQ(all.reports, 2);
    EXPECT_EQ(walk.reports, 2);
    // The probe now spans 9.8 to 10.2. The mesh is a surface and not a solid, so a box wholly
    // inside finds nothing.
    at.m[3][0] = 10.0f;  // inside, touching nothing
    probe.SetTransform(at, h);
    CountingQuery none(false);
    EXPECT_FALSE(BoxQueryAll(probe, m, objectBox, cube.mesh, none));
    EXPECT_FALSE(BoxQueryTree(probe, m, cube.mesh, none));
  }
}

TEST(CollisionPrimitives, TriangleTriangleSegmentsAndCoplanarPairs) {
  const cVector a[3] = {P(0, 0, 0), P(2, 0, 0), P(0, 2, 0)};
  // This triangle cuts z = 0 along the line from (0.5, 0.5) to (1.5, -1), which leaves the first
  // triangle at its edge y = 0. The shared segment ends near (0.833, 0, 0).
  const cVector crossing[3] = {P(0.5f, 0.5f, -1), P(0.5f, 0.5f, 1), P(1.5f, -1, 0)};
  bool coplanar;
  cVector s0, s1;
  ASSERT_TRUE(TriangleTriangleSegment(a, crossing, &coplanar, &s0, &s1));
  EXPECT_FALSE(coplanar);
  EXPECT_NEAR(s0.z, 0.0f, 1e-6f);
  EXPECT_NEAR(s1.z, 0.0f, 1e-6f);
  const cVector above[3] = {P(0, 0, 1), P(2, 0, 1), P(0, 2, 1.5f)};
  EXPECT_FALSE(TriangleTriangleSegment(a, above, &coplanar, &s0, &s1));
  // The corner (1, 1) lies exactly on the first triangle's edge x + y = 2, so for coplanar pairs
  // touching already counts as meeting.
  const cVector flat[3] = {P(1, 1, 0), P(3, 1, 0), P(1, 3, 0)};
  ASSERT_TRUE(TriangleTriangleSegment(a, flat, &coplanar, &s0, &s1));
  EXPECT_TRUE(coplanar);
  EXPECT_EQ(s0.x, 0.0f);
  const cVector flatApart[3] = {P(3, 3, 0), P(5, 3, 0), P(3, 5, 0)};
  EXPECT_FALSE(TriangleTriangleSegment(a, flatApart, &coplanar, &s0, &s1));

  const float c[3] = {0, 0, 0}, h[3] = {1, 1, 1};
  // The points lie in the plane x + y = 1.5, short of the box's edge at 1 + 1 = 2, so the box is
  // cut. The next triangle lies in x + y = 2.2 and misses, although its extents on x, y and z all
  // overlap the box's.
  const cVector diagonal[3] = {P(1.5f, 0, -3), P(0, 1.5f, -3), P(0.75f, 0.75f, 3)};  // cuts the corner region
  const cVector outside[3] = {P(2.2f, 0, -3), P(0, 2.2f, -3),
                              P(1.1f, 1.1f, 3)};  // only the edge axis separates
  EXPECT_TRUE(TriangleBoxOverlap(c, h, diagonal));
  EXPECT_FALSE(TriangleBoxOverlap(c, h, outside));
}

TEST(CollisionPairs, MeshPairsWithAndWithoutTreesAndFirstHitStops) {
  // Bit 0 gives the first mesh a tree and bit 1 the second, so the four passes cover each
  // combination.
  for (int variant = 0; variant < 4; ++variant) {
    Loaded a = Load(colmesh::Cube(1), {(variant & 1) != 0, true, 2});
    Loaded b = Load(colmesh::Cube(1), {(variant & 2) != 0, true, 2});
    const float one[3] = {1, 1, 1};
    cMatrix ma = cMatrix::kIdentity, mb = cMatrix::kIdentity;
    // The cubes overlap in part, so their surfaces cross. The small y and z shifts keep the faces
    // off each other's planes, so no pair is coplanar.
    mb.m[3][0] = 1.5f;
    mb.m[3][1] = 0.3f;
    mb.m[3][2] = 0.2f;
    PickingCollision boxA, boxB;
    boxA.SetFromBox(MeshBoundsBox(a.mesh), one, ma);
    boxB.SetFromBox(MeshBoundsBox(b.mesh), one, mb);
    CountingQuery every(false), first(true);
    EXPECT_TRUE(MeshPairTest(a.mesh, ma, boxA, b.mesh, mb, boxB, every)) << variant;
    EXPECT_TRUE(MeshPairTest(a.mesh, ma, boxA, b.mesh, mb, boxB, first)) << variant;
    EXPECT_GT(every.reports, 1) << variant;
    EXPECT_EQ(first.reports, 1) << variant;
    mb.m[3][0] = 2.5f;
    // The picking box holds its own placement and does not follow `mb`, so it is rebuilt after the
    // move. The cubes now end at 1 and start at 1.5, and the box test should end the query before
    // any triangle is offered.
    boxB.SetFromBox(MeshBoundsBox(b.mesh), one, mb);
    CountingQuery apart(false);
    EXPECT_FALSE(MeshPairTest(a.mesh, ma, boxA, b.mesh, mb, boxB, apart)) << variant;
    EXPECT_EQ(apart.reports, 0);
  }
}

TEST(CollisionOutlines, CountsAreCheckedAgainstTheData) {
  std::vector<uint8_t> ok =
      colmesh::WriteOutlines({{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}});
  GocTypeHandler handler;
  ASSERT_TRUE(handler.Load(ok.data(), static_cast<uint32_t>(ok.size()), nullptr));
  const CollisionOutlines* o = FindCollisionOutlines(ok.data());
  ASSERT_NE(o, nullptr);
  float x, y;
  ASSERT_TRUE(OutlineVertex(*o, 1, 2, &x, &y));
  EXPECT_EQ(x, 2.0f);
  // The second outline has 4 vertices, so index 4 is one past its end and is refused like a
  // coordinate that is not finite.
  EXPECT_FALSE(OutlineVertex(*o, 1, 4, &x, &y));
  handler.Unload(ok.data(), static_cast<uint32_t>(ok.size()), nullptr);

  std::vector<uint8_t> tooMany = ok;
  // One more than kMaxOutlines, the size of the count table in the header.
  SetWord(tooMany, 0, 17);
  EXPECT_FALSE(handler.Load(tooMany.data(), static_cast<uint32_t>(tooMany.size()), nullptr));
  std::vector<uint8_t> lying = ok;
  // At 8 bytes a vertex the true size is 2^33, which is 0 in 32 bits, so a check done in 32 bits
  // would take the outline for an empty one.
  SetWord(lying, 8, 0x40000000u);  // 8 x count wraps 32 bits
  EXPECT_FALSE(handler.Load(lying.data(), static_cast<uint32_t>(lying.size()), nullptr));
  // These bytes loaded before; now 60 is given as their size, less than the 68-byte header, so the
  // counts may not be trusted.
  EXPECT_FALSE(handler.Load(ok.data(), 60, nullptr));
}

}  // namespace
}  // namespace gob

namespace gob {
namespace {

// Independent answers for random pairs: a triangle meets a box when clipping
// it by the six faces leaves something; two triangles in general position
// meet when an edge of one crosses the other.
float D(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
cVector S(const cVector& a, const cVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
cVector X(const cVector& a, const cVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}

// Cuts the triangle by one face plane after another, keeping the part inside. The box is centred
// on the origin, so callers must pass the triangle relative to the box's centre.
bool ClipOracle(const float h[3], const cVector tri[3]) {
  std::vector<cVector> poly(tri, tri + 3);
  for (int axis = 0; axis < 3; ++axis) {
    for (float sign : {1.0f, -1.0f}) {
      std::vector<cVector> out;
      // Covers both faces of an axis: with sign -1 the test reads p >= -h. A point on the face is
      // inside. Indexing from &p.x relies on x, y and z lying next to each other in cVector.
      auto inside = [&](const cVector& p) { return sign * (&p.x)[axis] <= h[axis]; };
      for (size_t i = 0; i < poly.size(); ++i) {
        const cVector& a = poly[i];
        const cVector& b = poly[(i + 1) % poly.size()];
        if (inside(a)) out.push_back(a);
        // The two ends are on different sides, so their coordinates differ and the division below
        // cannot be by zero. From 0.2 to 1.2 with a face at 0.7, t is 0.5.
        if (inside(a) != inside(b)) {
          float t = (sign * h[axis] - (&a.x)[axis]) / ((&b.x)[axis] - (&a.x)[axis]);
          out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), 0});
        }
      }
      poly.swap(out);
      if (poly.empty()) return false;
    }
  }
  return true;
}

// Solves for where the line from p to q meets the triangle's plane: u and v place the point within
// the triangle and s along the edge. `d` is not normalised, so s runs from 0 at p to 1 at q.
bool EdgeCrosses(const cVector& p, const cVector& q, const cVector t[3]) {
  cVector d = S(q, p), e1 = S(t[1], t[0]), e2 = S(t[2], t[0]);
  cVector pv = X(d, e2);
  float det = D(e1, pv);
  // The edge is parallel to the plane or the triangle has no area. Answering false leaves coplanar
  // pairs undetected, which is acceptable here because random triangles are practically never
  // coplanar.
  if (std::fabs(det) < 1e-9f) return false;
  cVector tv = S(p, t[0]);
  float u = D(tv, pv) / det;
  cVector qv = X(tv, e1);
  float v = D(d, qv) / det;
  float s = D(e2, qv) / det;
  return u >= 0 && v >= 0 && u + v <= 1 && s >= 0 && s <= 1;
}

TEST(CollisionPrimitives, RandomPairsAgreeWithIndependentTests) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  auto tri = [&](cVector* t) {
    for (int k = 0; k < 3; ++k) t[k] = {u(rng), u(rng), u(rng), 0};
  };
  const float c[3] = {0, 0, 0}, h[3] = {0.7f, 0.5f, 0.9f};
  int boxHits = 0, pairHits = 0;
  for (int i = 0; i < 3000; ++i) {
    cVector a[3], b[3];
    tri(a);
    tri(b);
    bool box = TriangleBoxOverlap(c, h, a);
    ASSERT_EQ(box, ClipOracle(h, a)) << i;
    boxHits += box;
    bool coplanar;
    cVector s0, s1;
    bool meet = TriangleTriangleSegment(a, b, &coplanar, &s0, &s1);
    bool oracle = false;
    for (int k = 0; k < 3 && !oracle; ++k) {
      // Both directions are needed: a small triangle can pass through the middle of a large one,
      // and then none of the large one's edges crosses the small one.
      oracle = EdgeCrosses(a[k], a[(k + 1) % 3], b) || EdgeCrosses(b[k], b[(k + 1) % 3], a);
    }
    ASSERT_EQ(meet, oracle) << i;
    if (meet) {
      ++pairHits;
      // The segment lies in both planes.
      cVector na = X(S(a[1], a[0]), S(a[2], a[0])), nb = X(S(b[1], b[0]), S(b[2], b[0]));
      for (const cVector& p : {s0, s1}) {
        // Dividing by the normal's length turns the dot product into a distance from the plane;
        // otherwise the tolerance would depend on the triangle's size.
        EXPECT_NEAR(D(na, S(p, a[0])) / std::sqrt(D(na, na)), 0.0f, 1e-3f);
        EXPECT_NEAR(D(nb, S(p, b[0])) / std::sqrt(D(nb, nb)), 0.0f, 1e-3f);
      }
    }
  }
  // Makes sure the random pairs include plenty that meet, since agreement on misses alone would
  // prove little.
  EXPECT_GT(boxHits, 300);
  EXPECT_GT(pairHits, 100);
}

}  // namespace
}  // namespace gob
