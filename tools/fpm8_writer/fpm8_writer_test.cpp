// Lit models as the game loads them: each shape's file goes through the
// model loader, and the strip it stores must draw a closed solid whose
// triangles face outwards and agree with their vertices' normals.
#include "tools/fpm8_writer/fpm8_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/models/fpm_loader.h"
#include "shadercore/frame/primitive_builder.h"

namespace {

using V3 = std::array<float, 3>;

// Gives the edge from b to a; the order matters, since swapping the operands flips the winding
// that Cross reports.
V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Widens to double before multiplying, so the summed volumes and the tight tolerances below do not
// suffer from float rounding in the products.
double Dot(const V3& a, const V3& b) {
  return double{a[0]} * b[0] + double{a[1]} * b[1] + double{a[2]} * b[2];
}

// The file in a 16-aligned block, as the streaming system delivers it.
class Block {
 public:
  explicit Block(const std::vector<std::uint8_t>& bytes) : size_(static_cast<std::uint32_t>(bytes.size())) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the length is rounded up
    // to 16; the extra 16 keep the request above zero for an empty file. A file of 100 bytes gets
    // 112 + 16 = 128.
    data_ = static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes.size() + 15) / 16 * 16 + 16));
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~Block() { std::free(data_); }
  // The destructor frees data_, so a copy would free the same block twice.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // Passes the file's true length, not the padded one. The primitive's stride may be worked out
  // during loading, so tests call this before they look at PrimitiveAt.
  bool Load() { return RFW::FpmLoader::Load(data_, size_); }
  // `at` is a byte offset from the start of the file, as File::at records it; the reference is
  // good only while the Block lives.
  const ShaderCore::Primitive& PrimitiveAt(std::uint32_t at) const {
    return *reinterpret_cast<const ShaderCore::Primitive*>(data_ + at);
  }

 private:
  std::uint8_t* data_;
  std::uint32_t size_;
};

// Positions, normals and colours run in parallel, one entry a vertex, and strip indexes them.
// skins stays empty unless the file was read as skinned.
struct Stored {
  std::vector<V3> positions, normals;
  std::vector<std::uint32_t> colours;
  std::vector<std::int16_t> skins;
  std::vector<std::uint16_t> strip;
};

// What the file holds, read field by field at the stored stride.
Stored Read(const fpm8::File& file, std::uint32_t stride, bool skinned) {
  Stored s;
  const std::uint32_t prim = file.at.at("prim0");
  // The vertex data begins 16 bytes after the recorded offset.
  const std::uint32_t vertices = file.at.at("vertices0") + 16;
  // The primitive holds its vertex count at byte 38 and its index count at byte 34. Both come from
  // the file's own bytes, which the loader never touches because Block works on a copy.
  for (std::uint32_t i = 0; i < file.Get16(prim + 38); ++i) {
    const std::uint8_t* v = &file.bytes[vertices + i * stride];
    V3 p, n;
    std::memcpy(p.data(), v, 12);
    v += 12;
    // The skinning values sit between position and colour, so the cursor must pass their 8 bytes
    // before the shared fields are read.
    if (skinned) {
      std::int16_t skin[4];
      std::memcpy(skin, v, 8);
      s.skins.push_back(skin[0]);
      EXPECT_EQ(skin[1] | skin[2] | skin[3], 0);
      v += 8;
    }
    std::uint32_t colour;
    std::memcpy(&colour, v, 4);
    std::memcpy(n.data(), v + 4, 12);
    std::int16_t uv[2];
    std::memcpy(uv, v + 16, 4);
    // In 4.12 fixed point 4096 is 1.0, so this holds both texture coordinates to the range 0 to 1.
    EXPECT_TRUE(uv[0] >= 0 && uv[0] <= 4096 && uv[1] >= 0 && uv[1] <= 4096);
    s.positions.push_back(p);
    s.normals.push_back(n);
    s.colours.push_back(colour);
  }
  for (std::uint32_t k = 0; k < file.Get16(prim + 34); ++k)
    s.strip.push_back(file.Get16(file.at.at("indices0") + 2 * k));
  return s;
}

// The volume a strip encloses (divergence theorem): it equals the solid's
// only when every face is there, closed and wound outwards. Each real
// triangle must also lie flat in its face, facing the way its normals do.
double EnclosedVolume(const Stored& s) {
  double volume = 0;
  // Adding 2 to k, rather than taking 2 from the size, keeps the unsigned bound right for a strip
  // of fewer than three indices.
  for (std::size_t k = 0; k + 2 < s.strip.size(); ++k) {
    std::uint16_t a = s.strip[k], b = s.strip[k + 1], c = s.strip[k + 2];
    // Skips the joining triangles, but k still counts them: winding alternates by place in the
    // strip, not by how many real triangles came before.
    if (a == b || b == c || a == c) continue;
    if (k % 2 == 1) std::swap(a, b);
    const V3 g = Cross(Sub(s.positions[b], s.positions[a]), Sub(s.positions[c], s.positions[a]));
    // The cross product's length is twice the triangle's area.
    const double area2 = std::sqrt(Dot(g, g));
    EXPECT_GT(area2, 1e-9) << "triangle " << k << " has no area";
    for (std::uint16_t i : {a, b, c}) {
      // This is the cosine between the triangle's normal and the stored one only if the stored
      // normal has unit length, so a wrongly scaled normal fails too.
      EXPECT_NEAR(Dot(g, s.normals[i]) / area2, 1.0, 1e-4) << "triangle " << k;
    }
    // Adds the signed volume of the tetrahedron from the origin to the triangle. On a closed
    // surface the parts outside the solid cancel, so the origin need not lie inside it.
    volume += Dot(s.positions[a], Cross(s.positions[b], s.positions[c])) / 6;
  }
  return volume;
}

TEST(Fpm8LitShapes, EachShapeLoadsAsAClosedOutwardFacingSolidOfItsSize) {
  // A right triangle of area 9 * 5 / 2 = 22.5; drawn 3 deep it encloses 67.5.
  const std::vector<std::array<float, 2>> ramp = {{0, 0}, {9, 0}, {0, 5}};
  // Twelve triangles of 1/2 * sin 30° = 0.25 each.
  const double twelveGon = 3.0;  // area of a 12-gon of radius 1
  const struct {
    const char* name;
    std::function<void(fpm8::Shapes&)> build;
    double volume;
    double tolerance;
    V3 min, max;
  } cases[] = {
      {"box",
       [](fpm8::Shapes& s) {
         s.Box({-1, -0.5f, 0}, {2, 0.5f, 3}, 0xFF112233u);
       },
       9,
       1e-5,
       {-1, -0.5f, 0},
       {2, 0.5f, 3}},
      {"ramp prism",
       [&](fpm8::Shapes& s) { s.Prism(ramp, -1.5f, 1.5f, 0xFF112233u); },
       22.5 * 3,
       1e-4,
       {0, 0, -1.5f},
       {9, 5, 1.5f}},
      {"clockwise outline",
       [&](fpm8::Shapes& s) {
         // The same ramp with its outline reversed and z0 above z1: neither order may turn the
         // faces inwards.
         s.Prism({ramp[2], ramp[1], ramp[0]}, 1.5f, -1.5f, 0xFF112233u);
       },
       22.5 * 3,
       1e-4,
       {0, 0, -1.5f},
       {9, 5, 1.5f}},
      // A polyhedron inside the sphere: short of 4/3 pi r^3 = 0.26808, by
      // less than 15 per cent.
      {"sphere",
       [](fpm8::Shapes& s) {
         // The middle value 0.248 with 8 per cent either way accepts about 0.228 to 0.268, which
         // stays just under the true sphere.
         s.Sphere({1, 2, 3}, 0.4f, 0xFF112233u);
       },
       0.2681 * 0.925,
       0.08,
       {0.6f, 1.6f, 2.6f},
       {1.4f, 2.4f, 3.4f}},
      {"cylinder on y",
       [](fpm8::Shapes& s) {
         // Twelve sides put a vertex every 30 degrees, so the outline touches both cross axes at
         // each end and the box reaches the full radius.
         s.Cylinder({0, 0, 0}, 1, 1, 2, 0xFF112233u);
       },
       2 * twelveGon,
       1e-4,
       {-1, -1, -1},
       {1, 1, 1}},
      {"cylinder on z",
       [](fpm8::Shapes& s) {
         s.Cylinder({0, 0, 5}, 1, 2, 0.5f, 0xFF112233u);
       },
       0.5 * twelveGon,
       1e-4,
       {-1, -1, 4.75f},
       {1, 1, 5.25f}},
      {"two solids",
       [](fpm8::Shapes& s) {
         // Both solids share one strip, so the join between them must keep the winding parity; the
         // volumes add up to 1 + 0.5.
         s.Box({0, 0, 0}, {1, 1, 1}, 0xFF112233u);
         s.Prism({{0, 0}, {1, 0}, {0, 1}}, 5, 6, 0xFF112233u);
       },
       1.5,
       1e-5,
       {0, 0, 0},
       {1, 1, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fpm8::LitModel model;
    model.texture = "ModelWhite";
    c.build(model.shapes);
    const fpm8::File file = fpm8::WriteLit(model);
    ASSERT_FALSE(file.bytes.empty());
    Block block(file.bytes);
    ASSERT_TRUE(block.Load()) << RFW::FpmLastError();
    const ShaderCore::Primitive& p = block.PrimitiveAt(file.at.at("prim0"));
    EXPECT_EQ(p.batchFormat, fpm8::kLitVertexFormat);
    EXPECT_EQ(p.stride, fpm8::kLitVertexStride);  // from the format, as the loader counts it
    EXPECT_EQ(p.type, 5);
    // A strip of n indices counts n - 2 triangles, degenerate ones included.
    EXPECT_EQ(p.primitiveCount, p.indexCount - 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file.bytes[file.at.at("texname0")])), "ModelWhite");

    const Stored s = Read(file, fpm8::kLitVertexStride, false);
    EXPECT_NEAR(EnclosedVolume(s), c.volume, c.volume * c.tolerance);
    // Starts inside out, so the first vertex sets both ends on every axis.
    V3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const V3& q : s.positions) {
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], q[i]);
        hi[i] = std::max(hi[i], q[i]);
      }
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(lo[i], c.min[i], 1e-6) << "axis " << i;
      EXPECT_NEAR(hi[i], c.max[i], 1e-6) << "axis " << i;
      // The model's own box is the shape's.
      float stored[2];
      std::memcpy(&stored[0], &file.bytes[file.at.at("model") + 64 + 4 * i], 4);
      std::memcpy(&stored[1], &file.bytes[file.at.at("model") + 80 + 4 * i], 4);
      // Exact equality holds because a minimum or maximum picks one of the stored floats and
      // rounds nothing.
      EXPECT_EQ(stored[0], lo[i]);
      EXPECT_EQ(stored[1], hi[i]);
    }
    for (std::uint32_t colour : s.colours) EXPECT_EQ(colour, 0xFF112233u);
  }
}

TEST(Fpm8LitShapes, ASkinnedModelNamesItsBonesAndEachVertexItsSlot) {
  fpm8::LitModel model;
  model.kind = 4;
  model.texture = "ModelWhite";
  model.boneNames = {"bone0", "bone1"};
  model.restPositions = {{0, 0, 0}, {2, 0, 0}};
  model.locatorBone = "bone0";
  model.lightingBone = "bone1";
  model.shapes.Box({0, 0, 0}, {1, 1, 1}, 0xFF00FF00u, 0);
  // Bone 1's box begins at its rest position, x = 2, leaving a gap after the first box so that x =
  // 1.5 tells the two bones apart below.
  model.shapes.Box({2, 0, 0}, {3, 1, 1}, 0xFF00FF00u, 1);
  const fpm8::File file = fpm8::WriteLit(model);
  ASSERT_FALSE(file.bytes.empty());
  Block block(file.bytes);
  ASSERT_TRUE(block.Load()) << RFW::FpmLastError();
  const ShaderCore::Primitive& p = block.PrimitiveAt(file.at.at("prim0"));
  EXPECT_EQ(p.batchFormat, fpm8::kSkinnedVertexFormat);
  EXPECT_EQ(p.stride, fpm8::kSkinnedVertexStride);

  const Stored s = Read(file, fpm8::kSkinnedVertexStride, true);
  EXPECT_NEAR(EnclosedVolume(s), 2.0, 1e-5);
  for (std::size_t i = 0; i < s.positions.size(); ++i)
    EXPECT_EQ(s.skins[i], s.positions[i][0] < 1.5f ? 0 : 1);

  const std::uint32_t skeleton = file.at.at("skeleton");
  EXPECT_EQ(file.Get16(skeleton), 2);
  // Names are reached in two steps: the skeleton gives the offset of a table, whose 4-byte entries
  // are offsets of the strings from the file's start. Entry 1 is at names + 4.
  const std::uint32_t names = file.Get32(skeleton + 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(&file.bytes[file.Get32(names + 4)]), "bone1");
  EXPECT_STREQ(reinterpret_cast<const char*>(&file.bytes[file.Get32(file.at.at("model") + 152)]), "bone0");
  EXPECT_STREQ(reinterpret_cast<const char*>(&file.bytes[file.Get32(file.at.at("model") + 156)]), "bone1");
  // Slot i is bone i in every level; bone 1's bind matrix takes its rest
  // position to the origin.
  const std::uint32_t slots = file.Get32(skeleton + 20);
  EXPECT_EQ(file.Get16(slots + 2), 1);
  EXPECT_EQ(file.Get16(skeleton + 24), 2);
  float move;
  // Bind matrices start 32 bytes into the skeleton and take 64 each; byte 48 of the second is its
  // x translation, and 2 - 2 = 0.
  std::memcpy(&move, &file.bytes[skeleton + 32 + 64 + 48], 4);
  EXPECT_EQ(move, -2.0f);
  const std::uint32_t list = file.at.at("bonelist");
  EXPECT_EQ(file.Get32(file.at.at("mesh0") + 40), list);
  // The list opens with its count, then one byte a slot, so byte 2 is slot 1.
  EXPECT_EQ(file.bytes[list], 2);
  EXPECT_EQ(file.bytes[list + 2], 1);
}

TEST(Fpm8LitShapes, AModelPastSixteenBitCountsIsNotWritten) {
  fpm8::LitModel model;
  model.texture = "ModelWhite";
  // The 98 bands between the pole bands have 200 four-cornered faces each, and faces share no
  // vertices: 98 * 200 * 4 = 78,400, past 65,535.
  model.shapes.Sphere({0, 0, 0}, 1, 0xFFFFFFFFu, 200, 100);
  EXPECT_TRUE(fpm8::WriteLit(model).bytes.empty());
}

// The fixture cube that the render and effect goldens draw: its strip must
// close the 2x2x2 box, each triangle lying in a face and facing out.
TEST(Fpm8Fixture, TheCubeStripClosesTheBoxFacingOutwards) {
  const fpm8::File file = fpm8::Write(fpm8::Cube());
  const std::uint32_t vertices = file.at.at("vertices0") + 16;
  auto corner = [&](std::uint16_t v) {
    V3 q;
    std::memcpy(q.data(), &file.bytes[vertices + v * fpm8::kVertexStride], 12);
    return q;
  };
  const std::uint32_t indices = file.at.at("indices0");
  std::vector<std::uint16_t> strip;
  for (std::uint32_t k = 0; k < fpm8::kCubeIndices; ++k) strip.push_back(file.Get16(indices + 2 * k));
  double volume = 0;
  int faceTriangles[3][2] = {};
  // A face's two triangles tile its square only when the edge they share
  // is the square's diagonal.
  std::vector<std::uint16_t> firstOnFace[3][2];
  for (std::size_t k = 0; k + 2 < strip.size(); ++k) {
    std::uint16_t a = strip[k], b = strip[k + 1], c = strip[k + 2];
    // Unlike the lit strips this one has no joins: 14 indices give exactly 12 triangles, two for
    // each face.
    ASSERT_TRUE(a != b && b != c && a != c) << "triangle " << k << " is degenerate";
    if (k % 2 == 1) std::swap(a, b);
    const V3 pa = corner(a), pb = corner(b), pc = corner(c);
    const V3 g = Cross(Sub(pb, pa), Sub(pc, pa));
    int axis = -1;
    for (int i = 0; i < 3; ++i)
      if (pa[i] == pb[i] && pb[i] == pc[i]) axis = i;
    ASSERT_NE(axis, -1) << "triangle " << k << " cuts through the inside";
    // The box is centred on the origin, so the sign of pa[axis] tells which side the face is on,
    // and an outward normal has the same sign.
    EXPECT_GT(g[axis] * pa[axis], 0) << "triangle " << k << " faces inwards";
    std::vector<std::uint16_t>& first = firstOnFace[axis][pa[axis] > 0];
    if (first.empty()) {
      first = {a, b, c};
    } else {
      std::vector<std::uint16_t> shared;
      for (std::uint16_t v : {a, b, c})
        if (std::find(first.begin(), first.end(), v) != first.end()) shared.push_back(v);
      ASSERT_EQ(shared.size(), 2u) << "triangle " << k;
      // Between corners of a 2-unit square the differences sum to 2 along a side and 2 + 2 = 4
      // across the diagonal.
      const V3 d = Sub(corner(shared[0]), corner(shared[1]));
      EXPECT_EQ(std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]), 4.0f) << "triangle " << k << " overlaps";
    }
    ++faceTriangles[axis][pa[axis] > 0];
    volume += Dot(pa, Cross(pb, pc)) / 6;
  }
  EXPECT_NEAR(volume, 8.0, 1e-6);
  for (const auto& axis : faceTriangles) {
    EXPECT_EQ(axis[0], 2);
    EXPECT_EQ(axis[1], 2);
  }
}

}  // namespace
