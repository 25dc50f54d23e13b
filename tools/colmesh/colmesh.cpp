/*
 * Generates simple triangle shapes and serialises them, with 16-bit quantised positions, into one
 * growing byte buffer. Both mesh writers go through Write, which reserves a fixed record, has
 * Build split the triangles into a box tree if asked, picks a scale and offset per axis, and
 * appends the arrays with Grow before storing their positions in the record. These positions count
 * from the start of the buffer, and code keeps them as indices because any growth can move the
 * memory. Outlines take a separate path and keep their coordinates as plain floats.
 */
#include "tools/colmesh/colmesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace colmesh {
namespace {

using V3 = std::array<float, 3>;

// The Put helpers copy in the host's byte order and accept unaligned positions. They do not grow
// the buffer, so the target bytes must exist.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void PutF(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }
// Starts the new zeroed block on a multiple of 4, for instance at 88 when the buffer holds 85
// bytes. The returned index stays valid after later growth, where a pointer might not.
size_t Grow(std::vector<uint8_t>& b, size_t bytes) {
  size_t at = (b.size() + 3) & ~size_t{3};
  b.resize(at + bytes, 0);
  return at;
}

// A leaf fills only `triangles`; an inner node fills only `children`, with two indices into the
// node list.
struct Node {
  float lo[3], hi[3];
  std::vector<uint16_t> triangles;
  std::vector<uint16_t> children;
};

// Covers just the vertices that the listed triangles use. An empty list leaves the box inverted
// (lo above hi), which Write replaces by zeros for an empty shape.
void Bounds(const Shape& s, const std::vector<uint16_t>& tris, float lo[3], float hi[3]) {
  for (int i = 0; i < 3; ++i) {
    lo[i] = 3.4e38f;
    hi[i] = -3.4e38f;
  }
  for (uint16_t t : tris) {
    for (uint16_t v : s.triangles[t]) {
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], s.vertices[v][i]);
        hi[i] = std::max(hi[i], s.vertices[v][i]);
      }
    }
  }
}

// Pre-order: a node's index comes before its children's.
void Build(const Shape& s, std::vector<uint16_t> tris, int leaf, std::vector<Node>& nodes) {
  // Kept as an index, not a reference: the recursive calls append to `nodes` and may move every
  // element.
  size_t me = nodes.size();
  nodes.emplace_back();
  Bounds(s, tris, nodes[me].lo, nodes[me].hi);
  // With `leaf` at least 1, a split always has two or more triangles, so both halves are non-empty
  // and the recursion ends.
  if (static_cast<int>(tris.size()) <= leaf) {
    nodes[me].triangles = std::move(tris);
    return;
  }
  int axis = 0;
  for (int i = 1; i < 3; ++i) {
    // Strictly greater, so equal extents keep the earlier axis; a cube splits along x.
    if (nodes[me].hi[i] - nodes[me].lo[i] > nodes[me].hi[axis] - nodes[me].lo[axis]) axis = i;
  }
  auto centre = [&](uint16_t t) {
    const auto& tri = s.triangles[t];
    // The sum is three times the centroid, which sorts the same way without a division.
    return s.vertices[tri[0]][axis] + s.vertices[tri[1]][axis] + s.vertices[tri[2]][axis];
  };
  std::sort(tris.begin(), tris.end(), [&](uint16_t a, uint16_t b) { return centre(a) < centre(b); });
  // An odd count puts the extra triangle on the right: 5 become 2 and 3.
  size_t half = tris.size() / 2;
  std::vector<uint16_t> left(tris.begin(), tris.begin() + half), right(tris.begin() + half, tris.end());
  // Build appends its own node first, so the current size is the index the child is about to get.
  // It has to be read before the call.
  nodes[me].children.push_back(static_cast<uint16_t>(nodes.size()));
  Build(s, std::move(left), leaf, nodes);
  nodes[me].children.push_back(static_cast<uint16_t>(nodes.size()));
  Build(s, std::move(right), leaf, nodes);
}

std::vector<uint8_t> Write(const Shape& s, const Options& o, bool header) {
  std::vector<uint8_t> b;
  size_t record = header ? 12 : 0;
  // The record is 72 bytes, behind a 12-byte header if there is one. Both starts are multiples of
  // 4, so the arrays follow without padding.
  b.resize(record + 72, 0);
  std::vector<uint16_t> all(s.triangles.size());
  std::iota(all.begin(), all.end(), 0);
  std::vector<Node> nodes;
  // At least 1 per leaf: with 0, a single triangle would be split into none and itself without
  // end.
  if (o.tree && !s.triangles.empty()) Build(s, all, std::max(1, o.leafTriangles), nodes);

  float lo[3], hi[3], scale[3], offset[3];
  Bounds(s, all, lo, hi);
  if (s.triangles.empty()) {
    for (int i = 0; i < 3; ++i) lo[i] = hi[i] = 0;
  }
  for (int i = 0; i < 3; ++i) {
    // Node half-extents decode with the offset added, so the offset may not
    // lie above 0.
    offset[i] = std::min(lo[i], 0.0f);
    float top = hi[i];
    // Half-extents share the scale of the positions, so the range must reach them too. With lo -10
    // and hi -8 the root's half-extent is 1, which raises top from -8 to 1 and the range to 11.
    for (const Node& n : nodes) top = std::max(top, (n.hi[i] - n.lo[i]) * 0.5f);
    float range = top - offset[i];
    // Dividing by 65000 instead of 65535 leaves spare steps at the top for half-extents that are
    // rounded up. A range of 13 gives steps of 0.0002; a range of 0 takes scale 1 to avoid
    // dividing by zero.
    scale[i] = range > 0 ? range / 65000.0f : 1.0f;
  }
  // Inverse of q * scale + offset. The clamp matters for vertices no triangle uses, since the
  // bounds do not include them.
  auto q = [&](float v, int i) {
    float x = std::round((v - offset[i]) / scale[i]);
    return static_cast<uint16_t>(std::clamp(x, 0.0f, 65535.0f));
  };
  uint8_t* r = nullptr;
  Put32(b, record + 4, static_cast<uint32_t>(s.triangles.size()));
  for (int i = 0; i < 3; ++i) {
    // The pairs are interleaved by axis: lo x at 8, hi x at 12, lo y at 16 and so on. Scale and
    // offset follow the same pattern from 32.
    PutF(b, record + 8 + 8 * i, lo[i]);
    PutF(b, record + 12 + 8 * i, hi[i]);
    PutF(b, record + 32 + 8 * i, scale[i]);
    PutF(b, record + 36 + 8 * i, offset[i]);
  }
  (void)r;
  size_t vertices = Grow(b, s.vertices.size() * 6);
  for (size_t v = 0; v < s.vertices.size(); ++v) {
    for (int i = 0; i < 3; ++i) Put16(b, vertices + v * 6 + 2 * i, q(s.vertices[v][i], i));
  }
  size_t triangles = Grow(b, s.triangles.size() * 8);
  for (size_t t = 0; t < s.triangles.size(); ++t) {
    for (int i = 0; i < 3; ++i) Put16(b, triangles + t * 8 + 2 * i, s.triangles[t][i]);
    // Each triangle takes 8 bytes: three vertex indices and the material, 0 where the shape lists
    // none.
    Put16(b, triangles + t * 8 + 6, t < s.materials.size() ? s.materials[t] : 0);
  }
  // 0 means no normals; it cannot be a real position, because the record comes before every array.
  size_t normals = 0;
  if (o.normals && !s.triangles.empty()) {
    normals = Grow(b, s.triangles.size() * 6);
    for (size_t t = 0; t < s.triangles.size(); ++t) {
      const auto& tri = s.triangles[t];
      V3 a = s.vertices[tri[0]], bb = s.vertices[tri[1]], c = s.vertices[tri[2]];
      V3 e1{bb[0] - a[0], bb[1] - a[1], bb[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // Cross product of two edges, pointing towards the side from which the triangle runs
      // counter-clockwise.
      V3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int i = 0; i < 3; ++i) {
        // Maps -1 to 0 and 1 to 65535. A triangle without area has no direction and gets 0 on each
        // axis, stored as 32768.
        float u = l > 0 ? n[i] / l : 0.0f;
        Put16(b, normals + t * 6 + 2 * i, static_cast<uint16_t>(std::lround((u + 1.0f) * 65535.0f / 2.0f)));
      }
    }
  }
  size_t tree = 0;
  if (!nodes.empty()) {
    tree = Grow(b, 8);
    // All nodes are reserved in one block ahead of their lists, so node k stays at k * 28 from its
    // start.
    size_t nodeArray = Grow(b, nodes.size() * 28);
    Put16(b, tree, static_cast<uint16_t>(nodes.size()));
    Put32(b, tree + 4, static_cast<uint32_t>(nodeArray));
    for (size_t k = 0; k < nodes.size(); ++k) {
      const Node& n = nodes[k];
      size_t at = nodeArray + k * 28;
      for (int i = 0; i < 3; ++i) {
        float quantum = scale[i];
        // Centre to the nearest step, half-extent rounded out by a step so
        // the decoded box still holds every vertex.
        float c = (n.lo[i] + n.hi[i]) * 0.5f;
        uint16_t qc = q(c, i);
        float dc = qc * scale[i] + offset[i];
        // Measured from the decoded centre, which can be up to half a step off the true one. For a
        // box from 0 to 13 with step 0.0002, the centre is 32500 and the half-extent comes out at
        // about 32501.
        float h = std::max(n.hi[i] - dc, dc - n.lo[i]) + quantum;
        float x = std::ceil((h - offset[i]) / scale[i]);
        Put16(b, at + 2 * i, qc);
        Put16(b, at + 6 + 2 * i, static_cast<uint16_t>(std::clamp(x, 0.0f, 65535.0f)));
      }
      Put16(b, at + 14, static_cast<uint16_t>(n.children.size()));
      Put16(b, at + 16, static_cast<uint16_t>(n.triangles.size()));
      const std::vector<uint16_t>& list = n.children.empty() ? n.triangles : n.children;
      size_t listAt = Grow(b, list.size() * 2);
      for (size_t i = 0; i < list.size(); ++i) Put16(b, listAt + 2 * i, list[i]);
      // A leaf stores its list position at 20 and an inner node at 24; the other field stays 0.
      Put32(b, at + (n.children.empty() ? 20 : 24), list.empty() ? 0 : static_cast<uint32_t>(listAt));
    }
  }
  // Grow returns a non-zero position even for no bytes, so empty arrays are set to 0 explicitly.
  Put32(b, record + 56, s.vertices.empty() ? 0 : static_cast<uint32_t>(vertices));
  Put32(b, record + 60, s.triangles.empty() ? 0 : static_cast<uint32_t>(triangles));
  Put32(b, record + 64, static_cast<uint32_t>(normals));
  Put32(b, record + 68, static_cast<uint32_t>(tree));
  // Written last, because the total size is only known now.
  if (header) {
    Put32(b, 0, 0x434F4C39);
    Put32(b, 4, static_cast<uint32_t>(b.size()));
    Put32(b, 8, static_cast<uint32_t>(record));
  }
  return b;
}

}  // namespace

// Appends the other shape and shifts its indices by the vertex count from before the insertion.
// Indices are 16-bit, so the combined shape must stay within 65536 vertices.
void Shape::Add(const Shape& other) {
  uint16_t base = static_cast<uint16_t>(vertices.size());
  vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
  // Fills in missing materials of the existing triangles first; otherwise the appended ones would
  // line up with the wrong triangles.
  materials.resize(triangles.size(), 0);
  for (size_t t = 0; t < other.triangles.size(); ++t) {
    const auto& tri = other.triangles[t];
    triangles.push_back({static_cast<uint16_t>(tri[0] + base), static_cast<uint16_t>(tri[1] + base),
                         static_cast<uint16_t>(tri[2] + base)});
    materials.push_back(t < other.materials.size() ? other.materials[t] : 0);
  }
}

Shape Triangle(std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c, uint16_t material) {
  Shape s;
  s.vertices = {a, b, c};
  s.triangles = {{0, 1, 2}};
  s.materials = {material};
  return s;
}

Shape Cube(float h) {
  Shape s;
  // The bits of i choose the sign per axis: i = 5 gives (h, -h, h).
  for (int i = 0; i < 8; ++i) s.vertices.push_back({i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h});
  // Each face: two triangles wound counter-clockwise seen from outside.
  const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    s.triangles.push_back({f[0], f[1], f[2]});
    s.triangles.push_back({f[0], f[2], f[3]});
  }
  s.materials.assign(s.triangles.size(), 0);
  return s;
}

Shape Ramp(float length, float height, float width) {
  Shape s;
  // 0-2 near side (z = 0), 3-5 far side (z = width): bottom start, bottom end, top end.
  for (float z : {0.0f, width}) {
    s.vertices.push_back({0, 0, z});
    s.vertices.push_back({length, 0, z});
    s.vertices.push_back({length, height, z});
  }
  s.triangles = {{0, 3, 5}, {0, 5, 2},   // slope, facing up and back
                 {1, 2, 5}, {1, 5, 4},   // back wall, facing +x
                 {0, 1, 4}, {0, 4, 3},   // floor, facing down
                 {0, 2, 1}, {3, 4, 5}};  // sides
  // One material per surface: 1 slope, 2 back wall, 3 floor, 4 sides, in the order of the
  // triangles above.
  s.materials = {1, 1, 2, 2, 3, 3, 4, 4};
  return s;
}

// Makes (cols + 1) * (rows + 1) vertices row by row, so 50 x 50 cells need 2601. That product must
// stay within 65536 for the 16-bit indices. Heights lie between 0.25 and 0.75.
Shape Grid(int cols, int rows, float cell) {
  Shape s;
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= cols; ++c) {
      float y = 0.5f + 0.25f * std::sin(c * 0.7f) * std::cos(r * 0.5f);
      s.vertices.push_back({c * cell, y, r * cell});
    }
  }
  auto at = [&](int c, int r) { return static_cast<uint16_t>(r * (cols + 1) + c); };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      s.triangles.push_back({at(c, r), at(c, r + 1), at(c + 1, r + 1)});
      s.triangles.push_back({at(c, r), at(c + 1, r + 1), at(c + 1, r)});
    }
  }
  s.materials.assign(s.triangles.size(), 0);
  return s;
}

std::vector<uint8_t> WriteCol9(const Shape& shape, const Options& options) {
  return Write(shape, options, true);
}
std::vector<uint8_t> WriteBareMesh(const Shape& shape, const Options& options) {
  return Write(shape, options, false);
}

// The 68 bytes in front hold the outline count and 16 point counts, with 0 for unused slots. All
// points follow without gaps, 8 bytes each, so outlines of 4 and 6 points give 68 + 80 = 148
// bytes. Outlines past the sixteenth are left out.
std::vector<uint8_t> WriteOutlines(const std::vector<Outline>& outlines) {
  std::vector<uint8_t> b(68, 0);
  size_t count = std::min<size_t>(outlines.size(), 16);
  Put32(b, 0, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    Put32(b, 4 + 4 * i, static_cast<uint32_t>(outlines[i].size()));
    for (const auto& p : outlines[i]) {
      size_t at = b.size();
      b.resize(at + 8);
      PutF(b, at, p[0]);
      PutF(b, at + 4, p[1]);
    }
  }
  return b;
}

}  // namespace colmesh
