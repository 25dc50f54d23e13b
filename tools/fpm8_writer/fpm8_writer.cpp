/*
 * Builds FPM8 model files as one growing byte vector, either from a ModelSpec of counts (Write) or
 * from real geometry with normals and texture coordinates (WriteLit). Both reserve zero-filled
 * regions through Layout, then store each region's offset in the record that refers to it.
 * References count from the start of the file, except a primitive's vertex and index offsets,
 * which count from the geometry block. Shapes collects faces into one vertex list and one triangle
 * strip, and must be filled before WriteLit runs. File::at keeps named offsets of the records.
 */
#include "tools/fpm8_writer/fpm8_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fpm8 {

// The copy through memcpy allows an offset of any alignment and writes in the host's byte order.
// The four bytes must already be reserved, since the vector does not grow here.
void File::Put32(std::uint32_t offset, std::uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }
void File::Put16(std::uint32_t offset, std::uint16_t value) { std::memcpy(&bytes[offset], &value, 2); }
std::uint32_t File::Get32(std::uint32_t offset) const {
  std::uint32_t v;
  std::memcpy(&v, &bytes[offset], 4);
  return v;
}
std::uint16_t File::Get16(std::uint32_t offset) const {
  std::uint16_t v;
  std::memcpy(&v, &bytes[offset], 2);
  return v;
}

namespace {

// Appends regions to the file's bytes. It hands out offsets rather than pointers, because each
// growth may move the vector's storage.
class Layout {
 public:
  explicit Layout(File& file) : f_(file) {}
  // Rounds the current end up to a multiple of align and grows the file with zeros, so fields that
  // are not written later read as 0. With 21 bytes present and align 16 the region starts at (21 +
  // 15) / 16 * 16 = 32. A size of 0 only pads the end and returns that offset.
  std::uint32_t Reserve(std::size_t size, std::size_t align = 16) {
    std::size_t at = (f_.bytes.size() + align - 1) / align * align;
    f_.bytes.resize(at + size, 0);
    return static_cast<std::uint32_t>(at);
  }
  // Stored unaligned with its terminating zero, so the end of the file may be odd afterwards; the
  // next Reserve restores the alignment it needs.
  std::uint32_t Text(const std::string& text) {
    std::uint32_t at = Reserve(text.size() + 1, 1);
    std::memcpy(&f_.bytes[at], text.c_str(), text.size() + 1);
    return at;
  }
  void Floats(std::uint32_t at, std::initializer_list<float> values) {
    for (float v : values) {
      std::memcpy(&f_.bytes[at], &v, 4);
      at += 4;
    }
  }
  void Box(std::uint32_t at) { Floats(at, {-1, -1, -1, 1, 1, 1, 1, 1}); }

 private:
  File& f_;
};

}  // namespace

// Lays the file out front to back: header, model record, groups, levels, meshes, materials, names,
// optional blend shapes and skeleton, then primitives and geometry. Records are reserved before
// what they refer to, and the reference is put in once the target's offset is known.
File Write(const ModelSpec& spec) {
  File f;
  Layout l(f);
  l.Reserve(16);
  std::memcpy(f.bytes.data(), "FPM8", 4);
  const std::uint32_t model = l.Reserve(160);
  f.at["model"] = model;
  f.Put32(8, model);
  // The diagonal of a 4 x 4 float matrix lies 20 bytes apart (a row of 16 plus one float of 4).
  // The rest is already zero, which makes this an identity matrix.
  for (int i = 0; i < 4; ++i) l.Floats(model + i * 20, {1.0f});
  l.Box(model + 64);
  f.Put32(model + 136, spec.kind);
  f.Put32(model + 140, spec.flags);

  // Groups, levels and meshes; primitive references are filled in below.
  const std::uint32_t groups = l.Reserve(48);
  f.at["group0"] = groups;
  f.Put32(model + 96, 1);
  f.Put32(model + 100, groups);
  l.Box(groups);
  const std::uint32_t lods = l.Reserve(64 * spec.lods);
  f.Put32(groups + 32, spec.lods);
  f.Put32(groups + 36, lods);
  // Offsets of the fields that must point at a primitive, in the order met: a level's meshes, then
  // its rigid parts. They wait here because the primitives are reserved only after the other
  // records.
  std::vector<std::uint32_t> primitiveFields;
  for (std::uint32_t lod = 0; lod < spec.lods; ++lod) {
    const std::uint32_t at = lods + lod * 64;
    f.at["lod" + std::to_string(lod)] = at;
    l.Box(at);
    f.Put32(at + 32, spec.meshesPerLod);
    f.Put16(at + 36, static_cast<std::uint16_t>(spec.meshesPerLod));
    if (spec.meshesPerLod != 0) {
      const std::uint32_t meshes = l.Reserve(48 * spec.meshesPerLod);
      f.Put32(at + 40, meshes);
      for (std::uint32_t m = 0; m < spec.meshesPerLod; ++m) {
        const std::uint32_t mesh = meshes + m * 48;
        // Level 0 uses plain names such as mesh1, while later levels put the level first: mesh1_0
        // is mesh 0 of level 1.
        f.at[lod == 0 ? "mesh" + std::to_string(m) : "mesh" + std::to_string(lod) + "_" + std::to_string(m)] =
            mesh;
        l.Box(mesh);
        primitiveFields.push_back(mesh + 32);
        f.Put16(mesh + 44, spec.materialWord);
        f.Put16(mesh + 46, 0x2000);
      }
    }
    // The bone boxes and matrices of a level stay zero. Each part gets its own list with one
    // primitive reference per bone, so 2 parts of 2 bones add 4 fields to primitiveFields for that
    // level.
    if (spec.rigidParts != 0) {
      const std::uint16_t bones = static_cast<std::uint16_t>(spec.bonesPerRigidPart);
      f.Put16(at + 48, bones);
      f.Put16(at + 50, static_cast<std::uint16_t>(spec.rigidParts));
      const std::uint32_t boxes = l.Reserve(32 * bones), matrices = l.Reserve(64 * bones);
      f.Put32(at + 52, boxes);
      f.Put32(at + 56, matrices);
      const std::uint32_t parts = l.Reserve(8 * spec.rigidParts);
      f.Put32(at + 60, parts);
      for (std::uint32_t k = 0; k < spec.rigidParts; ++k) {
        const std::uint32_t part = parts + k * 8;
        if (lod == 0) f.at["rigid" + std::to_string(k)] = part;
        const std::uint32_t list = l.Reserve(4 * bones);
        f.Put32(part, list);
        f.Put16(part + 4, spec.materialWord);
        for (std::uint32_t j = 0; j < bones; ++j) primitiveFields.push_back(list + j * 4);
      }
    }
  }

  // Materials and their texture entries.
  const std::uint32_t materials = l.Reserve(16 * spec.materials);
  f.Put32(model + 104, spec.materials);
  f.Put32(model + 108, materials);
  for (std::uint32_t m = 0; m < spec.materials; ++m) {
    const std::uint32_t at = materials + m * 16;
    f.at["material" + std::to_string(m)] = at;
    const std::uint32_t entries = l.Reserve(8 * spec.textureEntries);
    f.at["entries" + std::to_string(m)] = entries;
    f.Put32(at, entries);
    // The count is stored in a single byte, so textureEntries must not exceed 255.
    f.bytes[at + 4] = static_cast<std::uint8_t>(spec.textureEntries);
    f.Put16(at + 10, static_cast<std::uint16_t>(m));
    for (std::uint32_t e = 0; e < spec.textureEntries; ++e) {
      // Entries take the textures in turn: 3 entries over 2 textures get 0, 1, 0. The test for an
      // empty list avoids a remainder by zero.
      f.Put16(entries + e * 8,
              static_cast<std::uint16_t>(spec.textures.empty() ? 0 : e % spec.textures.size()));
      f.Put32(entries + e * 8 + 4, e);
    }
  }
  const std::uint32_t names = l.Reserve(4 * spec.textures.size());
  f.at["texnames"] = names;
  f.Put32(model + 112, static_cast<std::uint32_t>(spec.textures.size()));
  f.Put32(model + 116, names);
  for (std::size_t t = 0; t < spec.textures.size(); ++t) {
    const std::uint32_t text = l.Text(spec.textures[t]);
    if (t == 0) f.at["texname0"] = text;
    f.Put32(names + static_cast<std::uint32_t>(t) * 4, text);
  }
  // One block of pixel constants per material.
  const std::uint32_t extra = l.Reserve(4 * spec.materials);
  f.at["extra"] = extra;
  f.Put32(model + 120, spec.materials);
  f.Put32(model + 124, extra);
  for (std::uint32_t m = 0; m < spec.materials; ++m) {
    const std::uint32_t block = l.Reserve(16);
    l.Floats(block, {1, 1, 1, 1});
    f.Put32(extra + m * 4, block);
  }

  // The blend block hangs on mesh0, so without a mesh in level 0 the shapes are left out
  // altogether.
  if (spec.blendShapes != 0 && f.at.count("mesh0") != 0) {
    const std::uint32_t map = l.Reserve(spec.blendShapes, 1);
    // Channel i maps to shape i. The map holds single bytes, so the numbers stay distinct up to
    // 256 shapes.
    for (std::uint32_t i = 0; i < spec.blendShapes; ++i) f.bytes[map + i] = static_cast<std::uint8_t>(i);
    f.at["channelmap"] = map;
    f.Put32(model + 144, map);
    const std::uint32_t table = l.Reserve(4 * spec.blendShapes);
    f.at["shapenames"] = table;
    f.Put32(model + 132, spec.blendShapes);
    f.Put32(model + 148, table);
    for (std::uint32_t i = 0; i < spec.blendShapes; ++i)
      f.Put32(table + i * 4, l.Text("shape" + std::to_string(i)));
    const std::uint32_t block = l.Reserve(8);
    f.at["blend"] = block;
    const std::uint32_t entries = l.Reserve(8 * spec.blendShapes);
    f.Put16(block + 2, static_cast<std::uint16_t>(spec.blendShapes));
    f.Put32(block + 4, entries);
    for (std::uint32_t i = 0; i < spec.blendShapes; ++i) {
      // Each shape gets 16 zero bytes of its own, so the references differ while the shapes' data
      // is the same.
      const std::uint32_t data = l.Reserve(16);
      f.Put32(entries + i * 8, data);
    }
    f.Put32(f.at["mesh0"] + 36, block);
  }
  if (spec.skeletonBones != 0) {
    const std::uint32_t bones = spec.skeletonBones;
    // A 32-byte head followed by one 64-byte matrix per bone, which is why the matrices start at
    // skeleton + 32.
    const std::uint32_t skeleton = l.Reserve(32 + 64 * bones);
    f.at["skeleton"] = skeleton;
    f.Put32(model + 128, skeleton);
    f.Put16(skeleton, static_cast<std::uint16_t>(bones));
    const std::uint32_t boneNames = l.Reserve(4 * bones);
    f.at["bonenames"] = boneNames;
    f.Put32(skeleton + 4, boneNames);
    // Text grows the file before Put32 takes the address of the table field, so the write lands in
    // the current storage.
    for (std::uint32_t b = 0; b < bones; ++b) f.Put32(boneNames + b * 4, l.Text("bone" + std::to_string(b)));
    // The three arrays reserved next are left zero; only their offsets and the four 16-bit counts
    // of 2 are filled in.
    const std::uint32_t slots = 2;
    f.Put32(skeleton + 12, l.Reserve(4 * slots));
    f.Put32(skeleton + 16, l.Reserve(16 * slots));
    f.Put32(skeleton + 20, l.Reserve(2 * slots));
    for (int i = 0; i < 4; ++i) f.Put16(skeleton + 24 + i * 2, static_cast<std::uint16_t>(slots));
    for (std::uint32_t b = 0; b < bones; ++b) {
      for (int i = 0; i < 4; ++i) l.Floats(skeleton + 32 + b * 64 + i * 20, {1.0f});
    }
    const std::uint32_t locator = l.Text("bone0"), lighting = l.Text("bone1");
    f.at["locator"] = locator;
    f.at["lighting"] = lighting;
    f.Put32(model + 152, locator);
    f.Put32(model + 156, lighting);
  }

  // Stored primitives, then the geometry block with their data.
  const std::size_t primitiveCount = spec.sharePrimitive ? 1 : primitiveFields.size();
  const std::uint32_t primitives = l.Reserve(48 * primitiveCount);
  for (std::size_t i = 0; i < primitiveFields.size(); ++i) {
    f.Put32(primitiveFields[i], primitives + 48 * static_cast<std::uint32_t>(spec.sharePrimitive ? 0 : i));
  }
  // Reserves nothing but pads to 16, fixing the base that the primitives' vertex and index offsets
  // are measured from. It has to come after the last primitive record, so that only vertex and
  // index data follow.
  const std::uint32_t geometry = l.Reserve(0);
  f.at["geometry"] = geometry;
  f.Put32(12, geometry);
  static const float kCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  // Corner v has x, y and z from its bits 0, 1 and 2. The strip's twelve
  // triangles cover the six faces, two each, wound anticlockwise seen from
  // outside, with no degenerate joins.
  static const std::uint16_t kStrip[kCubeIndices] = {0, 1, 4, 5, 7, 1, 3, 0, 2, 4, 6, 7, 2, 3};
  for (std::size_t i = 0; i < primitiveCount; ++i) {
    const std::uint32_t p = primitives + 48 * static_cast<std::uint32_t>(i);
    f.at["prim" + std::to_string(i)] = p;
    // Each vertex block opens with 16 bytes left at zero, and the vertices follow them.
    const std::uint32_t vertices = l.Reserve(16 + kCubeVertices * kVertexStride);
    f.at["vertices" + std::to_string(i)] = vertices;
    for (std::uint32_t v = 0; v < kCubeVertices; ++v) {
      const std::uint32_t at = vertices + 16 + v * kVertexStride;
      // Each stored primitive is a larger cube, so a reader that mixes them up shows it: primitive
      // 0 reaches from -1 to 1, primitive 2 from -3 to 3.
      const float scale = 1.0f + static_cast<float>(i);
      l.Floats(at, {kCorners[v][0] * scale, kCorners[v][1] * scale, kCorners[v][2] * scale});
      // An opaque grey that brightens with the corner number. Corner 7 gives 7 * 0x1F = 0xD9 in
      // each channel, which stays below 256, so no channel carries into the next.
      f.Put32(at + 12, 0xFF000000u | (v * 0x1F1F1Fu));
    }
    const std::uint32_t indices = l.Reserve(2 * kCubeIndices, 2);
    f.at["indices" + std::to_string(i)] = indices;
    for (std::uint32_t k = 0; k < kCubeIndices; ++k) f.Put16(indices + 2 * k, kStrip[k]);
    f.Put32(p + 4, kVertexFormat);
    f.Put32(p + 16, vertices - geometry);
    f.Put32(p + 20, indices - geometry);
    f.Put32(p + 24, kVertexFormat);
    f.Put16(p + 34, kCubeIndices);
    f.bytes[p + 36] = spec.storedStride;
    f.bytes[p + 37] = 5;
    f.Put16(p + 38, kCubeVertices);
  }
  // Pads the end to 16 before the size goes into the header, so the stored size includes the
  // padding.
  l.Reserve(0);
  f.Put32(4, static_cast<std::uint32_t>(f.bytes.size()));
  return f;
}

ModelSpec Cube() { return ModelSpec(); }

// Two levels, each with two rigid parts of two bones, exercise the per-level part lists and the
// primitive reference per bone.
ModelSpec RigidParts() {
  ModelSpec s;
  s.lods = 2;
  s.rigidParts = 2;
  s.bonesPerRigidPart = 2;
  s.kind = 3;
  return s;
}

// Three textures and three entries give each entry its own texture. The three bones also cover
// bone0 and bone1, which Write names as locator and lighting bone.
ModelSpec Skinned() {
  ModelSpec s;
  s.kind = 4;
  s.flags = 1;
  s.skeletonBones = 3;
  s.blendShapes = 2;
  s.textures = {"skin_diffuse", "skin_normal", "skin_specular"};
  s.textureEntries = 3;
  return s;
}

// Both materials have a single entry and there is a single texture, so both refer to texture 0.
ModelSpec World() {
  ModelSpec s;
  s.kind = 1;
  s.meshesPerLod = 3;
  s.materials = 2;
  s.textures = {"world_ground"};
  s.textureEntries = 1;
  return s;
}

}  // namespace fpm8

// ---- lit models ----

namespace fpm8 {

namespace {

using V3 = std::array<float, 3>;

V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A zero vector comes back as zero instead of dividing by zero; Face relies on this to recognise a
// face without area.
V3 Normalised(const V3& a) {
  const float length = std::sqrt(Dot(a, a));
  return length > 0.0f ? V3{a[0] / length, a[1] / length, a[2] / length} : V3{};
}
V3 At(const Corner& c) { return {c.x, c.y, c.z}; }
// An exact comparison without tolerance. It works for the shapes here because Turn gives exact
// zeros at the poles.
bool Same(const Corner& a, const Corner& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Cosine and sine of k/n of a turn, exact on the quarter turns so that
// shapes reach exactly their radius on the axes.
std::array<float, 2> Turn(int k, int n) {
  // Tested in integers: k = 2 of n = 8 gives 8 % 8 = 0 and q = 1, so (0, 1), while k = 1 goes on
  // to the cosine. A full turn, k = n, gives q = 0 and closes a ring on exactly its first point. k
  // must not be negative.
  if ((4 * k) % n == 0) {
    static const float kQuarter[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const int q = (4 * k / n) % 4;
    return {kQuarter[q][0], kQuarter[q][1]};
  }
  const double a = 6.283185307179586 * k / n;
  return {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
}

// 4.12 fixed point.
std::int16_t Fixed(float value) { return static_cast<std::int16_t>(std::lround(value * 4096.0f)); }

}  // namespace

// Adds one flat convex polygon. Corners may come in either turning, since outward decides which
// side is the front; only its direction matters, not its length. Repeated neighbours are merged
// first, and a face left with fewer than three corners or no area adds nothing.
void Shapes::Face(std::vector<Corner> corners, const std::array<float, 3>& outward, std::uint32_t colour) {
  std::vector<Corner> c;
  for (const Corner& k : corners) {
    if (c.empty() || !Same(c.back(), k)) c.push_back(k);
  }
  while (c.size() > 1 && Same(c.front(), c.back())) c.pop_back();
  if (c.size() < 3) return;
  // Newell's normal: it follows the corners' turning, whatever their count.
  V3 n{};
  // The unit square (0,0), (1,0), (1,1), (0,1) at z = 0 gives n = (0, 0, 2): twice the area,
  // pointing to the side from which the corners run anticlockwise.
  for (std::size_t i = 0; i < c.size(); ++i) {
    const Corner& a = c[i];
    const Corner& b = c[(i + 1) % c.size()];
    n[0] += (a.y - b.y) * (a.z + b.z);
    n[1] += (a.z - b.z) * (a.x + b.x);
    n[2] += (a.x - b.x) * (a.y + b.y);
  }
  // The corners and the normal must flip together, because the strip's winding follows the corner
  // order.
  if (Dot(n, outward) < 0.0f) {
    std::reverse(c.begin(), c.end());
    n = {-n[0], -n[1], -n[2]};
  }
  n = Normalised(n);
  if (Dot(n, n) == 0.0f) return;

  // Texture coordinates span the face from 0 to 1 along two of its edges' axes.
  const V3 e1 = Normalised(Sub(At(c[1]), At(c[0])));
  // Both are unit vectors at right angles in the face's plane. The merged corners guarantee that
  // c[0] and c[1] differ, so e1 is not zero.
  const V3 e2 = Cross(n, e1);
  std::vector<std::array<float, 2>> st;
  float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
  for (const Corner& k : c) {
    const V3 d = Sub(At(k), At(c[0]));
    st.push_back({Dot(d, e1), Dot(d, e2)});
    for (int j = 0; j < 2; ++j) {
      lo[j] = std::min(lo[j], st.back()[j]);
      hi[j] = std::max(hi[j], st.back()[j]);
    }
  }
  // Faces do not share vertices, since each face has its own normal and texture coordinates. A box
  // therefore takes 24 vertices, not 8.
  const std::uint32_t base = static_cast<std::uint32_t>(vertices_.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    Vertex v;
    v.position = At(c[i]);
    v.normal = n;
    v.colour = colour;
    v.u = hi[0] > lo[0] ? (st[i][0] - lo[0]) / (hi[0] - lo[0]) : 0.0f;
    v.v = hi[1] > lo[1] ? (st[i][1] - lo[1]) / (hi[1] - lo[1]) : 0.0f;
    v.bone = c[i].bone;
    vertices_.push_back(v);
  }

  // A convex polygon as a strip zig-zags between its two sides from corner 0.
  std::vector<std::uint32_t> face{base};
  std::uint32_t low = 1, high = static_cast<std::uint32_t>(c.size()) - 1;
  // Five corners give 0, 1, 4, 2, 3 and four give 0, 1, 3, 2. The first triangle keeps the
  // corners' own turning, which the join below depends on.
  for (bool takeLow = true; low <= high; takeLow = !takeLow)
    face.push_back(base + (takeLow ? low++ : high--));
  if (!strip_.empty()) {
    // Degenerate joins; the face's first triangle must fall on an even
    // position, where the strip does not reverse it.
    const std::uint32_t last = strip_.back();
    // With 4 indices present, last and the new front make 6, so the face starts even. With 5, last
    // is added twice and the front once, making 8. A box ends at 4 + 5 * 6 = 34 indices.
    if (strip_.size() % 2 == 1) strip_.push_back(last);
    strip_.push_back(last);
    strip_.push_back(face.front());
  }
  strip_.insert(strip_.end(), face.begin(), face.end());
}

void Shapes::Box(const std::array<float, 3>& min, const std::array<float, 3>& max, std::uint32_t colour,
                 std::uint8_t bone) {
  Prism({{min[0], min[1]}, {max[0], min[1]}, {max[0], max[1]}, {min[0], max[1]}}, min[2], max[2], colour,
        bone);
}

// Extrudes a convex outline in x and y between two z values, given in either order. When z0 equals
// z1 the side faces collapse to two corners and Face drops them, leaving the two caps.
void Shapes::Prism(const std::vector<std::array<float, 2>>& outline, float z0, float z1, std::uint32_t colour,
                   std::uint8_t bone) {
  if (outline.size() < 3) return;
  float area = 0.0f;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const auto& a = outline[i];
    const auto& b = outline[(i + 1) % outline.size()];
    // Sums twice the signed area, positive for a counter-clockwise outline.
    area += a[0] * b[1] - b[0] * a[1];
  }
  // Counter-clockwise, so that the outside of edge a-b lies to its right.
  std::vector<std::array<float, 2>> ring = outline;
  if (area < 0.0f) std::reverse(ring.begin(), ring.end());
  const float zMin = std::min(z0, z1), zMax = std::max(z0, z1);
  std::vector<Corner> front, back;
  for (const auto& p : ring) {
    front.push_back({p[0], p[1], zMax, bone});
    back.push_back({p[0], p[1], zMin, bone});
  }
  Face(front, {0, 0, 1}, colour);
  Face(back, {0, 0, -1}, colour);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    // The direction (dy, -dx) is the edge turned to its right: on a counter-clockwise ring the
    // bottom edge (1, 0) gives (0, -1), which points away from the outline.
    Face({{a[0], a[1], zMin, bone},
          {b[0], b[1], zMin, bone},
          {b[0], b[1], zMax, bone},
          {a[0], a[1], zMax, bone}},
         {b[1] - a[1], a[0] - b[0], 0}, colour);
  }
}

// The poles lie on the y axis. Every corner of a pole row at the pole lands on exactly the same
// point, so Face merges them and the quad becomes a triangle. With 8 slices and 4 stacks, 16 of
// the 32 faces are triangles.
void Shapes::Sphere(const std::array<float, 3>& centre, float radius, std::uint32_t colour, int slices,
                    int stacks, std::uint8_t bone) {
  if (slices < 3 || stacks < 2) return;
  auto point = [&](int stack, int slice) {
    // Half a turn from pole to pole: stack k lies k/(2 stacks) of a turn down.
    const std::array<float, 2> down = Turn(stack, 2 * stacks);
    const std::array<float, 2> round = Turn(slice, slices);
    return Corner{centre[0] + radius * down[1] * round[0], centre[1] + radius * down[0],
                  centre[2] + radius * down[1] * round[1], bone};
  };
  for (int j = 0; j < stacks; ++j) {
    for (int i = 0; i < slices; ++i) {
      std::vector<Corner> c = {point(j, i), point(j, i + 1), point(j + 1, i + 1), point(j + 1, i)};
      V3 mid{};
      for (const Corner& k : c) mid = {mid[0] + k.x / 4, mid[1] + k.y / 4, mid[2] + k.z / 4};
      // The corners' average, seen from the centre, points outwards and so settles the turning.
      Face(c, Sub(mid, centre), colour);
    }
  }
}

void Shapes::Cylinder(const std::array<float, 3>& centre, float radius, int axis, float length,
                      std::uint32_t colour, int sides, std::uint8_t bone) {
  if (sides < 3 || axis < 0 || axis > 2) return;
  // The other two axes in cyclic order: for axis 1 the ring lies in axes 2 and 0.
  const int b = (axis + 1) % 3, c = (axis + 2) % 3;
  auto point = [&](int k, float end) {
    const std::array<float, 2> t = Turn(k, sides);
    V3 p = centre;
    p[axis] += end * length / 2;
    p[b] += radius * t[0];
    p[c] += radius * t[1];
    return Corner{p[0], p[1], p[2], bone};
  };
  std::vector<Corner> top, bottom;
  for (int k = 0; k < sides; ++k) {
    top.push_back(point(k, 1));
    bottom.push_back(point(k, -1));
    // The middle of side k, in half steps: with 4 sides, side 0 runs from 0 to 90 degrees and
    // faces 2 * 0 + 1 of 8, that is 45 degrees.
    const std::array<float, 2> mid = Turn(2 * k + 1, 2 * sides);
    V3 out{};
    out[b] = mid[0];
    out[c] = mid[1];
    Face({point(k, -1), point(k + 1, -1), point(k + 1, 1), point(k, 1)}, out, colour);
  }
  V3 up{};
  up[axis] = 1;
  Face(top, up, colour);
  up[axis] = -1;
  Face(bottom, up, colour);
}

// Writes one group, one level, one mesh, one material and one primitive holding the whole strip.
// Bones are optional: with boneNames empty there is no bone list or skeleton and the vertices
// carry no skinning values.
File WriteLit(const LitModel& model) {
  File f;
  const std::vector<Vertex>& vertices = model.shapes.Vertices();
  const std::vector<std::uint32_t>& strip = model.shapes.Strip();
  const std::uint32_t bones = static_cast<std::uint32_t>(model.boneNames.size());
  // Vertex and index counts and the indices are stored in 16 bits, and the bone list's count in
  // one byte. Input beyond these limits, or without a triangle, returns the File before anything
  // is laid out, so callers must be ready for that.
  if (vertices.empty() || strip.size() < 3 || vertices.size() > 0xFFFF || strip.size() > 0xFFFF ||
      bones > 255 || model.restPositions.size() > bones) {
    return f;
  }
  V3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (const Vertex& v : vertices) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], v.position[i]);
      hi[i] = std::max(hi[i], v.position[i]);
    }
  }
  Layout l(f);
  // Group, level and mesh all hold the same geometry, so they share the one box.
  auto box = [&](std::uint32_t at) { l.Floats(at, {lo[0], lo[1], lo[2], 0, hi[0], hi[1], hi[2], 0}); };

  l.Reserve(16);
  std::memcpy(f.bytes.data(), "FPM8", 4);
  const std::uint32_t record = l.Reserve(160);
  f.at["model"] = record;
  f.Put32(8, record);
  for (int i = 0; i < 4; ++i) l.Floats(record + i * 20, {1.0f});
  l.Floats(record + 64, {lo[0], lo[1], lo[2], 0, hi[0], hi[1], hi[2], 0});
  f.Put32(record + 136, model.kind);
  f.Put32(record + 140, model.flags);

  const std::uint32_t group = l.Reserve(48);
  f.at["group0"] = group;
  box(group);
  f.Put32(record + 96, 1);
  f.Put32(record + 100, group);
  const std::uint32_t lod = l.Reserve(64);
  f.at["lod0"] = lod;
  box(lod);
  f.Put32(group + 32, 1);
  f.Put32(group + 36, lod);
  const std::uint32_t mesh = l.Reserve(48);
  f.at["mesh0"] = mesh;
  box(mesh);
  f.Put32(lod + 32, 1);
  f.Put16(lod + 36, 1);
  f.Put32(lod + 40, mesh);
  f.Put16(mesh + 44, 0);       // material slot 0, the ordinary light set
  f.Put16(mesh + 46, 0x2000);  // takes fog
  if (bones != 0) {
    // Count, then the palette slot of each list entry: vertex slot i is bone i.
    const std::uint32_t list = l.Reserve(1 + bones, 1);
    f.at["bonelist"] = list;
    f.bytes[list] = static_cast<std::uint8_t>(bones);
    // Three bones give the bytes 3, 0, 1, 2.
    for (std::uint32_t b = 0; b < bones; ++b) f.bytes[list + 1 + b] = static_cast<std::uint8_t>(b);
    f.Put32(mesh + 40, list);
  }

  // One opaque material on its base texture, wrapping in U and V.
  const std::uint32_t material = l.Reserve(16);
  f.at["material0"] = material;
  f.Put32(record + 104, 1);
  f.Put32(record + 108, material);
  const std::uint32_t entries = l.Reserve(8);
  f.at["entries0"] = entries;
  f.Put32(material, entries);
  f.bytes[material + 4] = 1;  // entry count
  f.bytes[material + 6] = 1;  // blend mode: opaque
  f.bytes[material + 7] = model.shaderType;
  f.Put16(material + 8, model.shaderOptions);
  // The entry's first two bytes stay zero, which selects texture 0, the only name stored.
  f.bytes[entries + 2] = 0x03;
  const std::uint32_t names = l.Reserve(4);
  f.at["texnames"] = names;
  f.Put32(record + 112, 1);
  f.Put32(record + 116, names);
  const std::uint32_t texture = l.Text(model.texture);
  f.at["texname0"] = texture;
  f.Put32(names, texture);
  const std::uint32_t extra = l.Reserve(4);
  f.at["extra"] = extra;
  f.Put32(record + 120, 1);
  f.Put32(record + 124, extra);
  const std::uint32_t constants = l.Reserve(16);
  l.Floats(constants, {1, 1, 1, 1});
  f.Put32(extra, constants);

  if (bones != 0) {
    const std::uint32_t skeleton = l.Reserve(32 + 64 * bones);
    f.at["skeleton"] = skeleton;
    f.Put32(record + 128, skeleton);
    f.Put16(skeleton, static_cast<std::uint16_t>(bones));
    const std::uint32_t table = l.Reserve(4 * bones);
    f.at["bonenames"] = table;
    f.Put32(skeleton + 4, table);
    for (std::uint32_t b = 0; b < bones; ++b) f.Put32(table + 4 * b, l.Text(model.boneNames[b]));
    // The names before this are unaligned text, so the 16-bit slots ask for an even offset.
    const std::uint32_t slots = l.Reserve(2 * bones, 2);
    for (std::uint32_t b = 0; b < bones; ++b) f.Put16(slots + 2 * b, static_cast<std::uint16_t>(b));
    f.Put32(skeleton + 20, slots);
    for (int i = 0; i < 4; ++i) f.Put16(skeleton + 24 + 2 * i, static_cast<std::uint16_t>(bones));
    for (std::uint32_t b = 0; b < bones; ++b) {
      const std::uint32_t bind = skeleton + 32 + 64 * b;
      for (int i = 0; i < 4; ++i) l.Floats(bind + i * 20, {1.0f});
      if (b < model.restPositions.size()) {
        const V3& rest = model.restPositions[b];
        // Overwrites the matrix's last row with the negated rest position: a rest of (0, 2, 0)
        // gives (0, -2, 0, 1), which moves that point to the origin. Bones beyond restPositions
        // keep the identity.
        l.Floats(bind + 48, {-rest[0], -rest[1], -rest[2], 1.0f});
      }
    }
    if (!model.locatorBone.empty()) {
      f.at["locator"] = l.Text(model.locatorBone);
      f.Put32(record + 152, f.at["locator"]);
    }
    if (!model.lightingBone.empty()) {
      f.at["lighting"] = l.Text(model.lightingBone);
      f.Put32(record + 156, f.at["lighting"]);
    }
  }

  // The presence of bones alone picks the format and stride, and the vertex loop below must write
  // fields in step with that choice.
  const bool skinned = bones != 0;
  const std::uint32_t format = skinned ? kSkinnedVertexFormat : kLitVertexFormat;
  const std::uint32_t stride = skinned ? kSkinnedVertexStride : kLitVertexStride;
  const std::uint32_t primitive = l.Reserve(48);
  f.at["prim0"] = primitive;
  f.Put32(mesh + 32, primitive);
  const std::uint32_t geometry = l.Reserve(0);
  f.at["geometry"] = geometry;
  f.Put32(12, geometry);
  const std::uint32_t count = static_cast<std::uint32_t>(vertices.size());
  const std::uint32_t data = l.Reserve(16 + count * stride);
  f.at["vertices0"] = data;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Vertex& v = vertices[i];
    std::uint32_t at = data + 16 + i * stride;
    l.Floats(at, {v.position[0], v.position[1], v.position[2]});
    at += 12;
    if (skinned) {
      // The skinning field takes 8 bytes, of which only the first two are written. The vertex then
      // uses 12 + 8 + 20 = 40 bytes, against 32 without bones. The bone number must be below the
      // bone count.
      f.Put16(at, v.bone);
      at += 8;
    }
    f.Put32(at, v.colour);
    l.Floats(at + 4, {v.normal[0], v.normal[1], v.normal[2]});
    f.Put16(at + 16, static_cast<std::uint16_t>(Fixed(v.u)));
    f.Put16(at + 18, static_cast<std::uint16_t>(Fixed(v.v)));
  }
  const std::uint32_t indices = l.Reserve(2 * strip.size(), 2);
  f.at["indices0"] = indices;
  for (std::size_t k = 0; k < strip.size(); ++k)
    f.Put16(indices + 2 * static_cast<std::uint32_t>(k), static_cast<std::uint16_t>(strip[k]));
  f.Put32(primitive + 8, format);
  f.Put32(primitive + 16, data - geometry);
  f.Put32(primitive + 20, indices - geometry);
  f.Put32(primitive + 24, format);
  f.Put16(primitive + 34, static_cast<std::uint16_t>(strip.size()));
  // Stored strides leave the skinning values out: say it outright.
  f.bytes[primitive + 36] = static_cast<std::uint8_t>(skinned ? stride : 0);
  f.bytes[primitive + 37] = 5;
  f.Put16(primitive + 38, static_cast<std::uint16_t>(count));
  l.Reserve(0);
  f.Put32(4, static_cast<std::uint32_t>(f.bytes.size()));
  return f;
}

// A cube of side 1 around the origin without bones, so it uses the unskinned vertex format.
LitModel LitBox() {
  LitModel m;
  m.texture = "ModelWhite";
  m.shapes.Box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 0xFFE08020u);
  return m;
}

}  // namespace fpm8
