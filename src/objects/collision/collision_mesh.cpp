/*
 * Checks collision resources once at load and answers ray, box and mesh-pair queries on them. The
 * handlers store a small description of each accepted block in a table keyed by its address; the
 * vertices, triangles and tree nodes stay in the block and are decoded on demand. The decoders do
 * no range checks and rely on the validation having passed. Each query walks all the triangles or
 * a box tree and offers its hits to a CollisionQuery, which decides whether a hit counts and may
 * ask to stop.
 */
#include "objects/collision/collision_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "services/core/print.h"

namespace gob {
namespace {

// Copying the bytes avoids a misaligned read, since offsets taken from the data need not be even.
// The value is read in the machine's own byte order.
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
float F32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

bool Fail(const char** error, const char* why) {
  if (error != nullptr) *error = why;
  return false;
}

// A non-zero offset whose `length` bytes lie in the block.
bool InBlock(uint32_t size, uint32_t offset, uint64_t length) {
  // The sum is taken in 64 bits because an offset such as 0xFFFFFFF0 plus 0x20 would wrap to 0x10
  // in 32 bits and pass. Offset 0 means that the array is absent.
  return offset != 0 && uint64_t{offset} + length <= size;
}

cVector V(float x, float y, float z) { return cVector{x, y, z, 0.0f}; }
cVector Add(const cVector& a, const cVector& b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }
cVector Sub(const cVector& a, const cVector& b) { return V(a.x - b.x, a.y - b.y, a.z - b.z); }
cVector Mul(const cVector& a, float s) { return V(a.x * s, a.y * s, a.z * s); }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
cVector Cross(const cVector& a, const cVector& b) {
  return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float Get(const cVector& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
cVector Row(const cMatrix& m, int r) { return V(m.m[r][0], m.m[r][1], m.m[r][2]); }

// Points are row vectors: the matrix rows are the axes and row 3 is the translation, which
// TransformDirection leaves out.
cVector TransformPoint(const cVector& p, const cMatrix& m) {
  return V(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
           p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
           p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}
cVector TransformDirection(const cVector& p, const cMatrix& m) {
  return V(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0],
           p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1],
           p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2]);
}

cVector Normalised(const cVector& v) {
  float l = std::sqrt(Dot(v, v));
  // A zero vector stays zero instead of dividing by zero. A degenerate triangle thus gets a zero
  // normal, which no ray can hit.
  return l > 0.0f ? Mul(v, 1.0f / l) : V(0, 0, 0);
}

// `m` with unit axes (rows 0-2), and the lengths of those axes.
cMatrix UnitRows(const cMatrix& m, float lengths[3]) {
  cMatrix out = m;
  for (int r = 0; r < 3; ++r) {
    cVector row = Row(m, r);
    lengths[r] = std::sqrt(Dot(row, row));
    cVector n = Normalised(row);
    out.m[r][0] = n.x;
    out.m[r][1] = n.y;
    out.m[r][2] = n.z;
    out.m[r][3] = 0.0f;
  }
  out.m[3][3] = 1.0f;
  return out;
}

// Each vertex is three 16-bit steps, 6 bytes in all, spread over the mesh's range per axis. With
// scale 0.5 and offset -10, a stored 30 decodes to 5.
cVector DecodeVertex(const CollisionMesh& mesh, uint32_t index) {
  const uint8_t* p = mesh.base + mesh.vertices + uint64_t{index} * 6;
  return V(U16(p) * mesh.scale[0] + mesh.offset[0], U16(p + 2) * mesh.scale[1] + mesh.offset[1],
           U16(p + 4) * mesh.scale[2] + mesh.offset[2]);
}

// --- table of loaded blocks ---

std::unordered_map<const void*, CollisionMesh>& Meshes() {
  // References to the elements of an unordered_map survive rehashing, so a pointer from
  // FindCollisionMesh stays valid until that block is unloaded.
  static std::unordered_map<const void*, CollisionMesh> table;
  return table;
}
std::unordered_map<const void*, CollisionOutlines>& Outlines() {
  static std::unordered_map<const void*, CollisionOutlines> table;
  return table;
}
// Points at the literal text of the last refusal. A later successful load does not clear it.
const char* gLastRefusal = "";

bool Refuse(const char* type, const char* why) {
  gLastRefusal = why;
  Plim::PrintChannel(Plim::kPrintChAlert, "Collision: %s resource refused: %s\n", type, why);
  return false;
}

}  // namespace

// --- validation ---

bool ValidateCollisionMesh(const uint8_t* base, uint32_t size, uint32_t record, CollisionMesh* out,
                           const char** error) {
  if (base == nullptr || uint64_t{record} + kMeshRecordSize > size || record >= size) {
    return Fail(error, "mesh record outside the data");
  }
  CollisionMesh m;
  m.base = base;
  m.size = size;
  m.record = record;
  const uint8_t* r = base + record;
  m.triangleCount = U32(r + 4);
  for (int i = 0; i < 6; ++i) m.bounds[i] = F32(r + 8 + 4 * i);
  // Scale and offset alternate in the record: axis 0 has them at bytes 32 and 36, axis 1 at 40 and
  // 44, axis 2 at 48 and 52.
  for (int i = 0; i < 3; ++i) {
    m.scale[i] = F32(r + 32 + 8 * i);
    m.offset[i] = F32(r + 36 + 8 * i);
  }
  m.vertices = U32(r + 56);
  m.triangles = U32(r + 60);
  m.normals = U32(r + 64);
  uint32_t tree = U32(r + 68);

  if (m.triangles != 0 && m.triangles >= size) return Fail(error, "triangle array outside the data");
  if (m.triangleCount > 0 && !InBlock(size, m.triangles, uint64_t{m.triangleCount} * 8)) {
    return Fail(error, "triangle count runs past the data");
  }
  // The needed length of the vertex array follows from the highest index any triangle uses: index
  // 9 needs 10 vertices, or 60 bytes. This must come after the triangle array itself has been
  // checked.
  uint32_t maxIndex = 0;
  for (uint32_t t = 0; t < m.triangleCount; ++t) {
    const uint8_t* p = base + m.triangles + uint64_t{t} * 8;
    maxIndex = std::max({maxIndex, uint32_t{U16(p)}, uint32_t{U16(p + 2)}, uint32_t{U16(p + 4)}});
  }
  if (m.triangleCount > 0 && !InBlock(size, m.vertices, (uint64_t{maxIndex} + 1) * 6)) {
    return Fail(error, "vertex array too short for the indices used");
  }
  // Stored normals are optional. When present there is one per triangle, 6 bytes each.
  if (m.normals != 0 && !InBlock(size, m.normals, uint64_t{m.triangleCount} * 6)) {
    return Fail(error, "normal array runs past the data");
  }
  if (tree != 0) {
    if (!InBlock(size, tree, 8)) return Fail(error, "tree header outside the data");
    m.nodeCount = U16(base + tree);
    m.nodes = U32(base + tree + 4);
    if (m.nodeCount > 0 && !InBlock(size, m.nodes, uint64_t{m.nodeCount} * kTreeNodeSize)) {
      return Fail(error, "tree nodes run past the data");
    }
    // Because a child must have a higher index than its parent, one forward pass is enough:
    // depth[i] is final by the time node i is reached. The depth limit also bounds the recursion
    // of the tree walks.
    std::vector<uint8_t> depth(m.nodeCount, 0);
    std::vector<uint8_t> hasParent(m.nodeCount, 0);
    for (uint32_t i = 0; i < m.nodeCount; ++i) {
      const uint8_t* n = base + m.nodes + uint64_t{i} * kTreeNodeSize;
      uint32_t children = U16(n + 14);
      uint32_t triangles = U16(n + 16);
      uint32_t triangleList = U32(n + 20);
      uint32_t childList = U32(n + 24);
      // A node with children is an inner node and its triangle fields are ignored, here and in the
      // walks, so only the list that will be read is checked.
      if (children > 0) {
        if (!InBlock(size, childList, uint64_t{children} * 2))
          return Fail(error, "child list outside the data");
        for (uint32_t c = 0; c < children; ++c) {
          uint32_t child = U16(base + childList + 2 * c);
          // Children after their parent, one parent each: the walk ends and
          // visits every node once.
          if (child >= m.nodeCount) return Fail(error, "child index past the node count");
          if (child <= i) return Fail(error, "tree node refers back up the tree");
          if (hasParent[child]) return Fail(error, "tree node has two parents");
          hasParent[child] = 1;
          depth[child] = static_cast<uint8_t>(depth[i] + 1);
          if (depth[child] >= kMaxTreeDepth) return Fail(error, "tree too deep");
        }
      } else if (triangles > 0) {
        if (!InBlock(size, triangleList, uint64_t{triangles} * 2)) {
          return Fail(error, "leaf triangle list outside the data");
        }
        for (uint32_t t = 0; t < triangles; ++t) {
          if (U16(base + triangleList + 2 * t) >= m.triangleCount) {
            return Fail(error, "leaf triangle index past the triangle count");
          }
        }
      }
    }
    // An empty tree is recorded like a missing one, and queries test `nodeCount` to tell whether
    // they can use it.
    if (m.nodeCount == 0) m.nodes = 0;
  }
  *out = m;
  return true;
}

bool ValidateCol9(const uint8_t* data, uint32_t size, CollisionMesh* out, const char** error) {
  if (data == nullptr || size < 12) return Fail(error, "shorter than the file header");
  if (U32(data) != kCol9Magic) return Fail(error, "not a COL9 file");
  // The 12-byte header holds the magic, the total size and the offset of the mesh record. The size
  // must match exactly, so a truncated or padded block is refused.
  if (U32(data + 4) != size) return Fail(error, "size word differs from the data size");
  return ValidateCollisionMesh(data, size, U32(data + 8), out, error);
}

bool ValidateOutlines(const uint8_t* data, uint32_t size, CollisionOutlines* out, const char** error) {
  if (data == nullptr || size < kOutlineHeaderSize) return Fail(error, "shorter than the outline header");
  CollisionOutlines o;
  o.base = data;
  o.count = U32(data);
  // The limit is tested before the loop because the count decides how many slots of `vertexCounts`
  // are written.
  if (o.count > kMaxOutlines) return Fail(error, "more than 16 outlines");
  // Sixteen 32-bit counts sum to less than 2^36, so neither the total nor its multiple of 8 bytes
  // can wrap in 64 bits.
  uint64_t total = 0;
  for (uint32_t i = 0; i < o.count; ++i) {
    o.vertexCounts[i] = U32(data + 4 + 4 * i);
    total += o.vertexCounts[i];
  }
  if (kOutlineHeaderSize + total * 8 > size) return Fail(error, "outline vertices run past the data");
  *out = o;
  return true;
}

bool OutlineVertex(const CollisionOutlines& outlines, uint32_t o, uint32_t v, float* x, float* y) {
  if (o >= outlines.count || v >= outlines.vertexCounts[o]) return false;
  // The outlines lie back to back, so the start is the sum of those before it. With counts 4 and
  // 3, vertex 1 of outline 1 sits 32 + 8 = 40 bytes after the header.
  uint64_t at = kOutlineHeaderSize;
  for (uint32_t i = 0; i < o; ++i) at += uint64_t{outlines.vertexCounts[i]} * 8;
  at += uint64_t{v} * 8;
  *x = F32(outlines.base + at);
  *y = F32(outlines.base + at + 4);
  // Loading does not look at the coordinates, so infinities and NaN are reported here. The outputs
  // have been written even when the answer is false.
  return std::isfinite(*x) && std::isfinite(*y);
}

// --- handlers ---

bool ColTypeHandler::CanHandle(void* data, uint32_t size, void*) {
  // Looks at the first four bytes only; the complete check happens in Load.
  return data != nullptr && size >= 4 && U32(static_cast<const uint8_t*>(data)) == kCol9Magic;
}
bool ColTypeHandler::Load(void* data, uint32_t size, void*) {
  CollisionMesh mesh;
  const char* why = "";
  if (!ValidateCol9(static_cast<const uint8_t*>(data), size, &mesh, &why)) return Refuse(kTypeName, why);
  // The description points into `data` and copies no geometry, so the block must stay in place
  // until Unload. Loading the same address again replaces the entry.
  Meshes()[data] = mesh;
  return true;
}
bool ColTypeHandler::Unload(void* data, uint32_t, void*) { return Meshes().erase(data) > 0; }

bool Goc3dTypeHandler::Load(void* data, uint32_t size, void*) {
  CollisionMesh mesh;
  const char* why = "";
  // This type has no file header: the mesh record starts at byte 0, while offsets inside it still
  // count from the start of the block.
  if (!ValidateCollisionMesh(static_cast<const uint8_t*>(data), size, 0, &mesh, &why)) {
    return Refuse(kTypeName, why);
  }
  Meshes()[data] = mesh;
  return true;
}
bool Goc3dTypeHandler::Unload(void* data, uint32_t, void*) { return Meshes().erase(data) > 0; }

bool GocTypeHandler::Load(void* data, uint32_t size, void*) {
  CollisionOutlines outlines;
  const char* why = "";
  if (!ValidateOutlines(static_cast<const uint8_t*>(data), size, &outlines, &why))
    return Refuse(kTypeName, why);
  Outlines()[data] = outlines;
  return true;
}
bool GocTypeHandler::Unload(void* data, uint32_t, void*) { return Outlines().erase(data) > 0; }

const CollisionMesh* FindCollisionMesh(const void* data) {
  auto it = Meshes().find(data);
  return it == Meshes().end() ? nullptr : &it->second;
}
const CollisionOutlines* FindCollisionOutlines(const void* data) {
  auto it = Outlines().find(data);
  return it == Outlines().end() ? nullptr : &it->second;
}
const char* LastCollisionRefusal() { return gLastRefusal; }

// --- decoding ---

void DecodeTriangle(const CollisionMesh& mesh, uint32_t index, CollisionTriangle* out) {
  // A triangle takes 8 bytes: three vertex indices and a material. The caller must keep `index`
  // below the triangle count.
  const uint8_t* p = mesh.base + mesh.triangles + uint64_t{index} * 8;
  out->a = DecodeVertex(mesh, U16(p));
  out->b = DecodeVertex(mesh, U16(p + 2));
  out->c = DecodeVertex(mesh, U16(p + 4));
  out->material = U16(p + 6);
  // A stored normal is used as decoded, without normalising it. Otherwise the normal comes from
  // the winding of a, b and c.
  if (!DecodeNormal(index, mesh, &out->normal)) {
    out->normal = Normalised(Cross(Sub(out->b, out->a), Sub(out->c, out->a)));
  }
}

bool DecodeNormal(uint32_t index, const CollisionMesh& mesh, cVector* out) {
  if (mesh.normals == 0) return false;
  const uint8_t* p = mesh.base + mesh.normals + uint64_t{index} * 6;
  // Maps 0 to -1 and 65535 to 1, in steps of about 0.00003. No step lands exactly on 0: 32767 and
  // 32768 fall just either side of it.
  constexpr float k = 2.0f / 65535.0f;
  *out = V(U16(p) * k - 1.0f, U16(p + 2) * k - 1.0f, U16(p + 4) * k - 1.0f);
  return true;
}

void DecodeNode(const CollisionMesh& mesh, uint32_t index, CollisionNode* out) {
  const uint8_t* n = mesh.base + mesh.nodes + uint64_t{index} * kTreeNodeSize;
  for (int i = 0; i < 3; ++i) {
    out->box.centre[i] = U16(n + 2 * i) * mesh.scale[i] + mesh.offset[i];
    out->box.half[i] = U16(n + 6 + 2 * i) * mesh.scale[i] + mesh.offset[i];
  }
  out->childCount = U16(n + 14);
  out->triangleCount = U16(n + 16);
  out->triangleList = U32(n + 20);
  out->childList = U32(n + 24);
}

uint16_t NodeChild(const CollisionMesh& mesh, const CollisionNode& node, uint32_t i) {
  return U16(mesh.base + node.childList + 2 * i);
}
uint16_t NodeTriangle(const CollisionMesh& mesh, const CollisionNode& node, uint32_t i) {
  return U16(mesh.base + node.triangleList + 2 * i);
}

CollisionBox MeshBoundsBox(const CollisionMesh& mesh) {
  CollisionBox b;
  for (int i = 0; i < 3; ++i) {
    // Bounds are stored as a low and a high value per axis. A pair of -1 and 3 gives centre 1 and
    // half extent 2.
    b.centre[i] = (mesh.bounds[2 * i] + mesh.bounds[2 * i + 1]) * 0.5f;
    b.half[i] = (mesh.bounds[2 * i + 1] - mesh.bounds[2 * i]) * 0.5f;
  }
  return b;
}

// --- rays ---

CollisionRay MakeCollisionRay(const cVector& origin, const cVector& delta) {
  CollisionRay r;
  r.origin = V(origin.x, origin.y, origin.z);
  r.delta = V(delta.x, delta.y, delta.z);
  r.direction = Normalised(r.delta);
  return r;
}

CollisionRay TransformCollisionRay(const CollisionRay& ray, const cMatrix& m) {
  cMatrix inv;
  cMatrix::InverseOrthogonal(inv, m);
  // The delta is moved without the translation and keeps its role as the whole segment; the unit
  // direction is worked out again from it.
  return MakeCollisionRay(TransformPoint(ray.origin, inv), TransformDirection(ray.delta, inv));
}

// Clips the ray against the three pairs of box faces and keeps the shared interval. From x = 0
// along +x, a box at 5 with half extent 1 gives 4 to 6, so the distance is 4. The ray has no far
// end here: the length of its delta plays no part. An origin inside the box gives distance 0.
bool CollisionBoxQuery(const CollisionRay& ray, const CollisionBox& box, float* distance, cVector* point) {
  float tmin = 0.0f;
  float tmax = 3.4028235e38f;
  for (int i = 0; i < 3; ++i) {
    float lo = box.centre[i] - box.half[i];
    float hi = box.centre[i] + box.half[i];
    float o = Get(ray.origin, i);
    float u = Get(ray.direction, i);
    // A ray almost parallel to a face pair would divide by nearly zero. It misses if it starts
    // outside the pair; otherwise this axis sets no limit.
    if (std::fabs(u) < 1e-6f) {
      if (o < lo || o > hi) return false;
      continue;
    }
    float t1 = (lo - o) / u;
    float t2 = (hi - o) / u;
    // Travelling in the negative direction meets the high face first, so the two values are put in
    // order.
    if (t1 > t2) std::swap(t1, t2);
    tmin = std::max(tmin, t1);
    tmax = std::min(tmax, t2);
    if (tmin > tmax) return false;
  }
  if (distance != nullptr) *distance = tmin;
  if (point != nullptr) *point = Add(ray.origin, Mul(ray.direction, tmin));
  return true;
}

bool SegmentOverlapsBox(const CollisionRay& ray, const CollisionBox& box, bool sphereEarlyOut) {
  cVector c = V(box.centre[0], box.centre[1], box.centre[2]);
  cVector e = V(box.half[0], box.half[1], box.half[2]);
  cVector toOrigin = Sub(ray.origin, c);
  // Cheap way out when the origin is outside the sphere around the box and the segment heads away
  // from the centre: it can only get farther.
  if (sphereEarlyOut && Dot(toOrigin, toOrigin) > Dot(e, e) && Dot(ray.delta, toOrigin) > 0.0f) return false;
  // Separating-axis test on the segment's midpoint and half length, over the three box axes and
  // their cross products with the direction. On the cross products the segment has no extent of
  // its own, so only the box's reach is on the right-hand side.
  float h = std::sqrt(Dot(ray.delta, ray.delta)) * 0.5f;
  cVector m = Sub(Add(ray.origin, Mul(ray.delta, 0.5f)), c);
  const cVector& u = ray.direction;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(Get(m, i)) > Get(e, i) + h * std::fabs(Get(u, i))) return false;
  }
  if (std::fabs(m.y * u.z - m.z * u.y) > e.y * std::fabs(u.z) + e.z * std::fabs(u.y)) return false;
  if (std::fabs(m.z * u.x - m.x * u.z) > e.z * std::fabs(u.x) + e.x * std::fabs(u.z)) return false;
  if (std::fabs(m.x * u.y - m.y * u.x) > e.x * std::fabs(u.y) + e.y * std::fabs(u.x)) return false;
  return true;
}

namespace {

// Front faces only. The edge values of an inside point share one sign, which
// is the normal's winding, so the test takes either winding (stored normals
// may run either way). A point on an edge counts: a face split along its
// diagonal must not let a ray through the diagonal slip between its two
// halves. The tolerance scales with the edge, so quantised vertices that
// land a rounding step apart still meet.
bool SegmentTriangle(const CollisionRay& ray, const CollisionTriangle& t, cVector* p) {
  float dn = Dot(ray.delta, t.normal);
  // Written as a negated comparison so that NaN fails as well. A zero normal gives 0 and is
  // refused too.
  if (!(dn < 0.0f)) return false;
  // `s` is the fraction of the segment at which it meets the plane, so hits count only from the
  // origin (0) to the end (1).
  float s = Dot(Sub(t.a, ray.origin), t.normal) / dn;
  if (!(s >= 0.0f && s <= 1.0f)) return false;
  *p = Add(ray.origin, Mul(ray.delta, s));
  const cVector* corners[3] = {&t.a, &t.b, &t.c};
  bool anyBelow = false, anyAbove = false;
  for (int i = 0; i < 3; ++i) {
    const cVector& e = *corners[i];
    const cVector& f = *corners[(i + 1) % 3];
    const float value = Dot(Cross(Sub(e, *p), Sub(f, *p)), t.normal);
    const cVector edge = Sub(f, e);
    const float tolerance = 1e-5f * Dot(edge, edge);
    if (value < -tolerance) anyBelow = true;
    if (value > tolerance) anyAbove = true;
  }
  return !(anyBelow && anyAbove);
}

// State of one ray cast. The ray is in the mesh's own frame and `m` takes hit points out of it.
// The references must outlive the walk, which lives only inside the two cast functions.
struct RayWalk {
  const CollisionRay& ray;
  const cMatrix& m;
  const CollisionMesh& mesh;
  CollisionQuery& query;
  void* object;
  float distanceScale;

  // Answers the query's stop request.
  bool Triangle(uint32_t index) {
    CollisionTriangle tri;
    DecodeTriangle(mesh, index, &tri);
    cVector p;
    if (!SegmentTriangle(ray, tri, &p)) return false;
    CollisionReport rep;
    cVector d = Sub(p, ray.origin);
    // Distances are squared. When the axes of `m` have length 2, the tree cast passes a scale of
    // 4, so 3 units in the mesh frame report 9 * 4 = 36, the square of 6.
    rep.distance = Dot(d, d) * distanceScale;
    rep.point = TransformPoint(p, m);
    // Points at a local, so a query that wants to keep the triangle has to copy it during Report.
    rep.triangle = &tri;
    rep.matrix = &m;
    rep.object = object;
    return query.Offer(rep);
  }

  void Node(uint32_t index) {
    CollisionNode node;
    DecodeNode(mesh, index, &node);
    if (!SegmentOverlapsBox(ray, node.box, true)) return;
    if (node.childCount > 0) {
      for (uint32_t c = 0; c < node.childCount; ++c) Node(NodeChild(mesh, node, c));
    } else {
      for (uint32_t t = 0; t < node.triangleCount; ++t) Triangle(NodeTriangle(mesh, node, t));
    }
  }
};

}  // namespace

bool RayCastAll(const CollisionRay& ray, const cMatrix& m, const CollisionMesh& mesh, CollisionQuery& query,
                void* object) {
  if (Dot(ray.delta, ray.delta) < kMinSegmentLengthSq) return false;
  if (!SegmentOverlapsBox(ray, MeshBoundsBox(mesh), false)) return false;
  RayWalk walk{ray, m, mesh, query, object, 1.0f};
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    if (walk.Triangle(t)) break;
  }
  // Answers the query's own flag, so a query reused over several meshes still says true here after
  // an earlier hit.
  return query.hit;
}

bool RayCastTree(const CollisionRay& ray, const cMatrix& m, const CollisionMesh& mesh, CollisionQuery& query,
                 void* object) {
  if (Dot(ray.delta, ray.delta) < kMinSegmentLengthSq) return false;
  if (mesh.nodeCount == 0) return false;
  cVector row0 = Row(m, 0);
  // The factor comes from the first axis alone, which presumes that all three axes have the same
  // scale.
  RayWalk walk{ray, m, mesh, query, object, Dot(row0, row0)};
  walk.Node(0);
  return query.hit;
}

// --- picking boxes ---

void PickingCollision::Init() {
  matrix = cMatrix::kIdentity;
  half[0] = half[1] = half[2] = 0.0f;
  radius = 0.0f;
}

// The rows of `m` must be unit axes, because Overlaps projects onto them directly; any scale
// belongs in the half extents. The radius is that of the enclosing sphere: extents 2, 3 and 6 give
// 7.
void PickingCollision::SetTransform(const cMatrix& m, const float h[3]) {
  matrix = m;
  for (int i = 0; i < 3; ++i) half[i] = h[i];
  radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
}

// Moves the scale of `m` out of its axes and into the half extents. A half extent of 1 with axis
// scale 2 and a row of length 3 becomes 6. The absolute value keeps it positive when an axis scale
// is negative.
void PickingCollision::SetFromBox(const CollisionBox& box, const float axisScale[3], const cMatrix& m) {
  float lengths[3];
  cMatrix unit = UnitRows(m, lengths);
  cVector c = V(box.centre[0] * axisScale[0], box.centre[1] * axisScale[1], box.centre[2] * axisScale[2]);
  cVector w = TransformPoint(c, m);
  unit.m[3][0] = w.x;
  unit.m[3][1] = w.y;
  unit.m[3][2] = w.z;
  float h[3];
  for (int i = 0; i < 3; ++i) h[i] = std::fabs(box.half[i] * axisScale[i]) * lengths[i];
  SetTransform(unit, h);
}

void PickingCollision::SetFromBounds(const float lo[3], const float hi[3], const cMatrix& m) {
  CollisionBox box;
  for (int i = 0; i < 3; ++i) {
    box.centre[i] = (lo[i] + hi[i]) * 0.5f;
    box.half[i] = (hi[i] - lo[i]) * 0.5f;
  }
  const float one[3] = {1.0f, 1.0f, 1.0f};
  SetFromBox(box, one, m);
}

void PickingCollision::Trim(float length) {
  // Shortens the box from its low z end while the other end stays put. With half extent 5 and
  // length 4, the span -5 to 5 becomes centre 2 and half extent 3, or -1 to 5. A length above
  // twice the half extent would turn it negative.
  for (int i = 0; i < 3; ++i) matrix.m[3][i] += matrix.m[2][i] * length * 0.5f;
  half[2] -= length * 0.5f;
  radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
}

bool PickingCollision::Overlaps(const PickingCollision& o) const {
  cVector d = Sub(Row(o.matrix, 3), Row(matrix, 3));
  float reach = radius + o.radius;
  // The enclosing spheres rule out distant pairs before the fifteen axis tests. The comparisons
  // are strict, so boxes that just touch overlap.
  if (Dot(d, d) > reach * reach) return false;
  float R[3][3], A[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      R[i][j] = Dot(Row(matrix, i), Row(o.matrix, j));
      // The cross product of two parallel edges is nearly zero, and rounding could then show a gap
      // that is not there. The small addition tips such cases towards overlap.
      A[i][j] = std::fabs(R[i][j]) + 1e-6f;
    }
  }
  float t[3] = {Dot(d, Row(matrix, 0)), Dot(d, Row(matrix, 1)), Dot(d, Row(matrix, 2))};
  const float* a = half;
  const float* b = o.half;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(t[i]) > a[i] + b[0] * A[i][0] + b[1] * A[i][1] + b[2] * A[i][2]) return false;
  }
  for (int j = 0; j < 3; ++j) {
    float p = t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j];
    if (std::fabs(p) > b[j] + a[0] * A[0][j] + a[1] * A[1][j] + a[2] * A[2][j]) return false;
  }
  // The nine axes perpendicular to one edge of each box catch boxes that pass each other edge to
  // edge, which the six face axes miss.
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      float ra = a[i1] * A[i2][j] + a[i2] * A[i1][j];
      float rb = b[j1] * A[i][j2] + b[j2] * A[i][j1];
      float p = t[i2] * R[i1][j] - t[i1] * R[i2][j];
      if (std::fabs(p) > ra + rb) return false;
    }
  }
  return true;
}

// --- query records ---

bool CollisionQuery::Offer(const CollisionReport& report) {
  bool reject = false;
  bool stop = false;
  Report(report, reject, stop);
  // `hit` is set after Report, so Report still sees whether an earlier hit was accepted. Asking to
  // stop without rejecting counts as a hit.
  if (!reject) hit = true;
  return stop;
}

void NearestHitQuery::Report(const CollisionReport& r, bool& reject, bool&) {
  // The first hit is taken whatever its distance; later ones must be strictly nearer, so on a tie
  // the earlier one stays.
  if (hit && !(r.distance < bestDistance)) {
    reject = true;
    return;
  }
  bestDistance = r.distance;
  point = r.point;
  if (r.triangle != nullptr) {
    triangle = *r.triangle;
    material = r.triangle->material;
  }
}

bool NearestHitQuery::GetHit(float* distance, cVector* p, CollisionTriangle* tri, uint16_t* mat) const {
  if (!hit) return false;
  if (distance != nullptr) *distance = bestDistance;
  if (p != nullptr) *p = point;
  if (tri != nullptr) *tri = triangle;
  if (mat != nullptr) *mat = material;
  return true;
}

void NearestObjectHitQuery::Report(const CollisionReport& r, bool& reject, bool& stop) {
  NearestHitQuery::Report(r, reject, stop);
  if (!reject) object = r.object;
}

bool NearestObjectHitQuery::GetHitMatrix(float* distance, void** hitObject, cVector* p,
                                         CollisionTriangle* tri, uint16_t* mat) const {
  if (!GetHit(distance, p, tri, mat)) return false;
  if (hitObject != nullptr) *hitObject = object;
  return true;
}

void SlopeFilterQuery::Report(const CollisionReport& r, bool& reject, bool& stop) {
  cVector n = r.triangle != nullptr ? r.triangle->normal : V(0, 0, 0);
  if (r.matrix != nullptr) {
    float lengths[3];
    // Only the matrix's unit axes are used, so the object's scale does not distort the slope.
    n = TransformDirection(n, UnitRows(*r.matrix, lengths));
  }
  // Sorts hits by the normal's y. With threshold 0.7, a y of -0.2 counts and the search goes on,
  // 0.5 counts and ends it, and 0.9 is rejected as flat enough.
  if (n.y < 0.0f) return;
  if (n.y < threshold) {
    stop = true;
    return;
  }
  reject = true;
}

void OverlapFilterQuery::Report(const CollisionReport& r, bool& reject, bool& stop) {
  if (r.skip) {
    reject = true;
    return;
  }
  // An overlap is ignored when both ends of the contact segment lie below the height limit and the
  // first triangle is flat enough. Any other overlap counts and ends the search.
  if (heightTest && r.segment[0].y < heightLimit && r.segment[1].y < heightLimit && r.triangle != nullptr &&
      r.triangle->normal.y >= slopeThreshold) {
    reject = true;
    return;
  }
  stop = true;
}

// --- primitive tests ---

bool TriangleBoxOverlap(const float centre[3], const float half[3], const cVector tri[3]) {
  // Separating-axis test with the box moved to the origin: nine edge products, three box axes and
  // the triangle's plane. One axis with a gap settles that they are apart; touching counts as
  // overlap.
  cVector v[3];
  for (int k = 0; k < 3; ++k) v[k] = V(tri[k].x - centre[0], tri[k].y - centre[1], tri[k].z - centre[2]);
  cVector e[3] = {Sub(v[1], v[0]), Sub(v[2], v[1]), Sub(v[0], v[2])};
  // Nine edge-cross-axis tests.
  for (int i = 0; i < 3; ++i) {
    cVector unit = V(i == 0, i == 1, i == 2);
    for (int j = 0; j < 3; ++j) {
      cVector axis = Cross(unit, e[j]);
      float p0 = Dot(axis, v[0]), p1 = Dot(axis, v[1]), p2 = Dot(axis, v[2]);
      float r = half[0] * std::fabs(axis.x) + half[1] * std::fabs(axis.y) + half[2] * std::fabs(axis.z);
      if (std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r) return false;
    }
  }
  // The box's own axes.
  for (int i = 0; i < 3; ++i) {
    float a = Get(v[0], i), b = Get(v[1], i), c = Get(v[2], i);
    if (std::min({a, b, c}) > half[i] || std::max({a, b, c}) < -half[i]) return false;
  }
  // The triangle's plane.
  cVector n = Cross(e[0], e[1]);
  // The normal need not have unit length, because both sides of the comparison grow with it
  // equally.
  float r = half[0] * std::fabs(n.x) + half[1] * std::fabs(n.y) + half[2] * std::fabs(n.z);
  return std::fabs(Dot(n, v[0])) <= r;
}

namespace {

// The points where the triangle meets the plane given by signed distances.
int PlaneCrossings(const cVector t[3], const float d[3], cVector out[3]) {
  // Corners on the plane are taken first, then edges whose ends lie strictly on opposite sides, so
  // no point is found twice. Distances 1 and -3 put the crossing a quarter of the way along the
  // edge.
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    if (d[i] == 0.0f) out[n++] = t[i];
  }
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    if ((d[i] < 0.0f && d[j] > 0.0f) || (d[i] > 0.0f && d[j] < 0.0f)) {
      if (n < 3) out[n++] = Add(t[i], Mul(Sub(t[j], t[i]), d[i] / (d[i] - d[j])));
    }
  }
  return n;
}

// True only when all three corners are strictly on one side. A zero means that a corner touches
// the plane, so the triangles may still meet.
bool SignsApart(const float d[3]) {
  return (d[0] > 0.0f && d[1] > 0.0f && d[2] > 0.0f) || (d[0] < 0.0f && d[1] < 0.0f && d[2] < 0.0f);
}

struct P2 {
  float x, y;
};
// Twice the signed area: positive when a, b, c turn counter-clockwise, zero when they lie on one
// line. (0,0), (1,0), (0,1) give 1.
float Orient(const P2& a, const P2& b, const P2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}
// Only a range check, so it means something just for a point already known to be on the line
// through a and b. SegmentsMeet calls it after an orientation of 0.
bool OnSegment(const P2& a, const P2& b, const P2& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}
bool SegmentsMeet(const P2& a, const P2& b, const P2& c, const P2& d) {
  float o1 = Orient(a, b, c), o2 = Orient(a, b, d), o3 = Orient(c, d, a), o4 = Orient(c, d, b);
  if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) return true;
  return (o1 == 0 && OnSegment(a, b, c)) || (o2 == 0 && OnSegment(a, b, d)) ||
         (o3 == 0 && OnSegment(c, d, a)) || (o4 == 0 && OnSegment(c, d, b));
}
bool InTriangle(const P2 t[3], const P2& p) {
  float a = Orient(t[0], t[1], p), b = Orient(t[1], t[2], p), c = Orient(t[2], t[0], p);
  return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

bool CoplanarOverlap(const cVector n, const cVector a[3], const cVector b[3]) {
  // Drops the axis along which the normal is longest, so the flattened triangles keep the most
  // area and cannot collapse to a line. A normal of (0, 0, 2) keeps x and y.
  float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  int i0, i1;  // the two axes kept
  if (ax >= ay && ax >= az) {
    i0 = 1;
    i1 = 2;
  } else if (ay >= az) {
    i0 = 0;
    i1 = 2;
  } else {
    i0 = 0;
    i1 = 1;
  }
  P2 pa[3], pb[3];
  for (int k = 0; k < 3; ++k) {
    pa[k] = {Get(a[k], i0), Get(a[k], i1)};
    pb[k] = {Get(b[k], i0), Get(b[k], i1)};
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (SegmentsMeet(pa[i], pa[(i + 1) % 3], pb[j], pb[(j + 1) % 3])) return true;
    }
  }
  // With no edges meeting, the triangles are either apart or one contains the other, so testing
  // one corner of each is enough.
  return InTriangle(pb, pa[0]) || InTriangle(pa, pb[0]);
}

}  // namespace

bool TriangleTriangleSegment(const cVector a[3], const cVector b[3], bool* coplanar, cVector* s0,
                             cVector* s1) {
  *coplanar = false;
  cVector nb = Cross(Sub(b[1], b[0]), Sub(b[2], b[0]));
  float db[3], da[3];
  for (int k = 0; k < 3; ++k) {
    da[k] = Dot(nb, Sub(a[k], b[0]));
    // Distances this close to zero are set to exactly zero, so that corners on the plane are
    // recognised despite rounding. They are scaled by the length of the other triangle's normal.
    if (std::fabs(da[k]) < 1e-6f) da[k] = 0.0f;
  }
  if (SignsApart(da)) return false;
  cVector na = Cross(Sub(a[1], a[0]), Sub(a[2], a[0]));
  for (int k = 0; k < 3; ++k) {
    db[k] = Dot(na, Sub(b[k], a[0]));
    if (std::fabs(db[k]) < 1e-6f) db[k] = 0.0f;
  }
  if (SignsApart(db)) return false;
  // All corners of `a` on the plane of `b` leave no line of intersection, so this case is settled
  // in two dimensions and the segment comes back as zeros.
  if (da[0] == 0.0f && da[1] == 0.0f && da[2] == 0.0f) {
    *coplanar = true;
    *s0 = *s1 = V(0, 0, 0);
    return CoplanarOverlap(na, a, b);
  }
  // Both triangles meet the common line of their planes in an interval along `dir`. It is not
  // normalised, since the positions on it are only compared with each other.
  cVector dir = Cross(na, nb);
  cVector pa[3], pb[3];
  int ca = PlaneCrossings(a, da, pa);
  int cb = PlaneCrossings(b, db, pb);
  if (ca == 0 || cb == 0) return false;
  auto span = [&](const cVector* p, int count, cVector* lo, cVector* hi, float* tlo, float* thi) {
    *lo = *hi = p[0];
    *tlo = *thi = Dot(dir, p[0]);
    for (int i = 1; i < count; ++i) {
      float t = Dot(dir, p[i]);
      if (t < *tlo) {
        *tlo = t;
        *lo = p[i];
      }
      if (t > *thi) {
        *thi = t;
        *hi = p[i];
      }
    }
  };
  cVector alo, ahi, blo, bhi;
  float talo, tahi, tblo, tbhi;
  span(pa, ca, &alo, &ahi, &talo, &tahi);
  span(pb, cb, &blo, &bhi, &tblo, &tbhi);
  // The contact is the shared part of the two intervals. With `a` covering 1 to 4 and `b` covering
  // 3 to 6, it runs from the low end of `b` to the high end of `a`, 3 to 4.
  if (tahi < tblo || tbhi < talo) return false;
  *s0 = talo > tblo ? alo : blo;
  *s1 = tahi < tbhi ? ahi : bhi;
  return true;
}

// --- box queries ---

namespace {

// State of one box query. Triangles and nodes are brought into the query box's frame, where the
// box is centred at the origin and aligned with the axes, so the simple triangle test applies.
struct BoxWalk {
  const PickingCollision& box;
  cMatrix toBox;  // object frame -> query box frame
  const cMatrix& m;
  const CollisionMesh& mesh;
  CollisionQuery& query;
  void* object;
  PickingCollision local;  // the query box in its own frame

  bool Triangle(uint32_t index) {
    CollisionTriangle tri;
    DecodeTriangle(mesh, index, &tri);
    cVector v[3] = {TransformPoint(tri.a, toBox), TransformPoint(tri.b, toBox), TransformPoint(tri.c, toBox)};
    const float zero[3] = {0, 0, 0};
    if (!TriangleBoxOverlap(zero, box.half, v)) return false;
    CollisionReport rep;
    rep.triangle = &tri;
    rep.matrix = &m;
    rep.object = object;
    // The reported point is the triangle's first corner in world space, not the place of contact,
    // and no distance is set.
    rep.point = TransformPoint(tri.a, m);
    return query.Offer(rep);
  }

  bool Node(uint32_t index) {
    CollisionNode node;
    DecodeNode(mesh, index, &node);
    PickingCollision nodeBox;
    const float one[3] = {1, 1, 1};
    nodeBox.SetFromBox(node.box, one, toBox);
    if (!nodeBox.Overlaps(local)) return false;
    if (node.childCount > 0) {
      for (uint32_t c = 0; c < node.childCount; ++c) {
        // A stop request travels up as true through each level of the recursion, so no sibling is
        // visited after it.
        if (Node(NodeChild(mesh, node, c))) return true;
      }
      return false;
    }
    for (uint32_t t = 0; t < node.triangleCount; ++t) {
      if (Triangle(NodeTriangle(mesh, node, t))) return true;
    }
    return false;
  }
};

BoxWalk MakeBoxWalk(const PickingCollision& box, const cMatrix& m, const CollisionMesh& mesh,
                    CollisionQuery& query, void* object) {
  cMatrix inv;
  cMatrix::InverseOrthogonal(inv, box.matrix);
  cMatrix toBox;
  // With row vectors the left matrix applies first: object frame to world, then world to box
  // frame. The walk keeps references to the arguments, which must outlive it.
  cMatrix::Multiply(toBox, m, inv);
  BoxWalk w{box, toBox, m, mesh, query, object, PickingCollision()};
  w.local.SetTransform(cMatrix::kIdentity, box.half);
  return w;
}

}  // namespace

bool BoxQueryAll(const PickingCollision& box, const cMatrix& m, const PickingCollision& objectBox,
                 const CollisionMesh& mesh, CollisionQuery& query, void* object) {
  if (!box.Overlaps(objectBox)) return false;
  BoxWalk walk = MakeBoxWalk(box, m, mesh, query, object);
  for (uint32_t t = 0; t < mesh.triangleCount; ++t) {
    if (walk.Triangle(t)) break;
  }
  return query.hit;
}

bool BoxQueryTree(const PickingCollision& box, const cMatrix& m, const CollisionMesh& mesh,
                  CollisionQuery& query, void* object) {
  // Without a tree, the mesh's bounds, moved by `m`, serve as the object box and each triangle is
  // tested.
  if (mesh.nodeCount == 0) {
    PickingCollision whole;
    const float one[3] = {1, 1, 1};
    whole.SetFromBox(MeshBoundsBox(mesh), one, m);
    return BoxQueryAll(box, m, whole, mesh, query, object);
  }
  BoxWalk walk = MakeBoxWalk(box, m, mesh, query, object);
  walk.Node(0);
  return query.hit;
}

// --- mesh pairs ---

namespace {

struct WorldTriangle {
  CollisionTriangle tri;
  cVector v[3];
};

// Moves a triangle to world space. The corners are kept twice because the intersection test takes
// an array while reports carry the triangle itself. The normal uses unit axes and so is not
// stretched by the object's scale.
void WorldTri(const CollisionMesh& mesh, const cMatrix& m, uint32_t index, WorldTriangle* out) {
  DecodeTriangle(mesh, index, &out->tri);
  out->v[0] = out->tri.a = TransformPoint(out->tri.a, m);
  out->v[1] = out->tri.b = TransformPoint(out->tri.b, m);
  out->v[2] = out->tri.c = TransformPoint(out->tri.c, m);
  float lengths[3];
  out->tri.normal = TransformDirection(out->tri.normal, UnitRows(m, lengths));
}

// State of one mesh-against-mesh test. Whichever tree drives the walk, the report's `triangle`
// comes from mesh A and `other` from mesh B, which queries that look at the slope depend on.
struct PairWalk {
  const CollisionMesh& meshA;
  const cMatrix& mA;
  const CollisionMesh& meshB;
  const cMatrix& mB;
  CollisionQuery& query;
  void* object;

  // Answers stop.
  bool Pair(uint32_t ia, uint32_t ib) {
    WorldTriangle a, b;
    WorldTri(meshA, mA, ia, &a);
    WorldTri(meshB, mB, ib, &b);
    bool coplanar;
    cVector s0, s1;
    if (!TriangleTriangleSegment(a.v, b.v, &coplanar, &s0, &s1)) return false;
    CollisionReport rep;
    rep.triangle = &a.tri;
    rep.other = &b.tri;
    rep.segment[0] = s0;
    rep.segment[1] = s1;
    rep.point = s0;
    rep.matrix = &mA;
    rep.object = object;
    return query.Offer(rep);
  }

  static PickingCollision NodeBox(const cMatrix& m, const CollisionNode& node) {
    PickingCollision b;
    const float one[3] = {1, 1, 1};
    b.SetFromBox(node.box, one, m);
    return b;
  }

  bool LeafAgainstAll(const CollisionMesh& leafMesh, const CollisionNode& leaf, bool leafIsA) {
    for (uint32_t t = 0; t < leaf.triangleCount; ++t) {
      uint32_t ti = NodeTriangle(leafMesh, leaf, t);
      uint32_t others = leafIsA ? meshB.triangleCount : meshA.triangleCount;
      for (uint32_t o = 0; o < others; ++o) {
        // The order of the arguments is swapped when the leaf belongs to B, so Pair gets A's index
        // first either way.
        if (leafIsA ? Pair(ti, o) : Pair(o, ti)) return true;
      }
    }
    return false;
  }

  // One tree against the other mesh's whole bounds.
  bool TreeAgainstMesh(uint32_t index, bool treeIsA, const PickingCollision& otherBounds) {
    const CollisionMesh& mesh = treeIsA ? meshA : meshB;
    const cMatrix& m = treeIsA ? mA : mB;
    CollisionNode node;
    DecodeNode(mesh, index, &node);
    if (!NodeBox(m, node).Overlaps(otherBounds)) return false;
    if (node.childCount > 0) {
      for (uint32_t c = 0; c < node.childCount; ++c) {
        if (TreeAgainstMesh(NodeChild(mesh, node, c), treeIsA, otherBounds)) return true;
      }
      return false;
    }
    return LeafAgainstAll(mesh, node, treeIsA);
  }

  // Goes down A to its leaves first, then down B for each of them. Since a node has one parent, a
  // pair of leaves is met at most once. Boxes that do not overlap cut off everything below both
  // nodes.
  bool Dual(uint32_t ia, uint32_t ib) {
    CollisionNode na, nb;
    DecodeNode(meshA, ia, &na);
    DecodeNode(meshB, ib, &nb);
    if (!NodeBox(mA, na).Overlaps(NodeBox(mB, nb))) return false;
    if (na.childCount > 0) {
      for (uint32_t c = 0; c < na.childCount; ++c) {
        if (Dual(NodeChild(meshA, na, c), ib)) return true;
      }
      return false;
    }
    if (nb.childCount > 0) {
      for (uint32_t c = 0; c < nb.childCount; ++c) {
        if (Dual(ia, NodeChild(meshB, nb, c))) return true;
      }
      return false;
    }
    for (uint32_t s = 0; s < na.triangleCount; ++s) {
      for (uint32_t t = 0; t < nb.triangleCount; ++t) {
        if (Pair(NodeTriangle(meshA, na, s), NodeTriangle(meshB, nb, t))) return true;
      }
    }
    return false;
  }
};

}  // namespace

bool MeshPairTest(const CollisionMesh& meshA, const cMatrix& mA, const PickingCollision& boxA,
                  const CollisionMesh& meshB, const cMatrix& mB, const PickingCollision& boxB,
                  CollisionQuery& query, void* object) {
  // The caller's two boxes decide first, so they must enclose the meshes or contacts would be
  // missed.
  if (!boxA.Overlaps(boxB)) return false;
  PairWalk walk{meshA, mA, meshB, mB, query, object};
  const float one[3] = {1, 1, 1};
  // Uses the trees that exist: both together, one against the other mesh's bounds, or, with none,
  // each triangle against each.
  if (meshA.nodeCount > 0 && meshB.nodeCount > 0) {
    walk.Dual(0, 0);
  } else if (meshA.nodeCount > 0) {
    PickingCollision bounds;
    bounds.SetFromBox(MeshBoundsBox(meshB), one, mB);
    walk.TreeAgainstMesh(0, true, bounds);
  } else if (meshB.nodeCount > 0) {
    PickingCollision bounds;
    bounds.SetFromBox(MeshBoundsBox(meshA), one, mA);
    walk.TreeAgainstMesh(0, false, bounds);
  } else {
    bool stop = false;
    for (uint32_t a = 0; a < meshA.triangleCount && !stop; ++a) {
      for (uint32_t b = 0; b < meshB.triangleCount && !stop; ++b) stop = walk.Pair(a, b);
    }
  }
  return query.hit;
}

}  // namespace gob
