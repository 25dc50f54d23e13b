// Collision meshes: loading, decoding and queries against one mesh.
//
// A mesh is a block of quantised triangles, optionally with stored normals
// and a box tree, in one of two resource forms: "COL" (a "COL9" file whose
// header points at the mesh record) and "GOC3D" (a bare mesh record). "GOC"
// resources are the 2D outlines that the physics descriptors name. Loaded
// meshes are used in place: the 32-bit offsets in the block stay offsets and
// are resolved against the block's base on use, so a mesh costs nothing but
// its `CollisionMesh` view.
//
// Every offset, count and index of a block is checked when it loads (vertex
// indices against the vertex array, lists against the block, child nodes
// against the node count); a tree must be a tree (each node below one parent,
// children after their parent, at most `kMaxTreeDepth` deep). A block that
// fails is refused with a message on the alert channel and the object that
// names it has no mesh; queries on it find nothing.
//
// Queries are three-dimensional and allocate nothing: rays, boxes, decoded
// triangles and the query records that collect results live on the caller's
// stack. Matrices are row-vector affine (rows 0-2 the axes, possibly
// scaled; row 3 the position). Main thread only.
#ifndef ZANVIL_OBJECTS_COLLISION_COLLISION_MESH_H_
#define ZANVIL_OBJECTS_COLLISION_COLLISION_MESH_H_

#include <cstddef>
#include <cstdint>

#include "datamodel/dare/dare.h"
#include "framework/math/vector_maths.h"

namespace gob {

constexpr uint32_t kCol9Magic = 0x434F4C39;
constexpr uint32_t kMeshRecordSize = 72;
constexpr uint32_t kTreeNodeSize = 28;
constexpr int kMaxTreeDepth = 64;
constexpr float kMinSegmentLengthSq = 1.1920929e-7f;

// A validated mesh in its block.
struct CollisionMesh {
  const uint8_t* base = nullptr;  // offsets below count from here
  uint32_t size = 0;
  uint32_t record = 0;  // the mesh record
  uint32_t triangleCount = 0;
  float bounds[6] = {};  // min x, max x, min y, max y, min z, max z
  float scale[3] = {};
  float offset[3] = {};
  uint32_t vertices = 0;
  uint32_t triangles = 0;
  uint32_t normals = 0;    // 0: normals from the vertices
  uint32_t nodeCount = 0;  // 0: no tree
  uint32_t nodes = 0;
};

// Checks a mesh record at `record` of the block (offsets from `base`) and
// fills `out`. On failure answers false with the reason in `error`.
bool ValidateCollisionMesh(const uint8_t* base, uint32_t size, uint32_t record, CollisionMesh* out,
                           const char** error);
// A "COL9" file: header, then the mesh.
bool ValidateCol9(const uint8_t* data, uint32_t size, CollisionMesh* out, const char** error);

struct CollisionTriangle {
  cVector a, b, c, normal;
  uint16_t material = 0;
};

struct CollisionRay {
  cVector origin;
  cVector delta;      // the whole segment
  cVector direction;  // unit, or zero for a zero delta
};

struct CollisionBox {
  float centre[3];
  float half[3];
};

// One decoded tree node, in the mesh's local frame.
struct CollisionNode {
  CollisionBox box;
  uint16_t childCount = 0;
  uint16_t triangleCount = 0;
  uint32_t triangleList = 0;
  uint32_t childList = 0;
};

// Oriented picking box of an object.
class PickingCollision {
 public:
  virtual ~PickingCollision() = default;
  void Init();
  void SetTransform(const cMatrix& m, const float half[3]);
  // Centre = the mid-point of the two local corners through `m`; the
  // half-extents are half their difference, scaled by `m`'s axes.
  void SetFromBounds(const float lo[3], const float hi[3], const cMatrix& m);
  void SetFromBox(const CollisionBox& box, const float axisScale[3], const cMatrix& m);
  // Moves the centre half `length` along the third axis and shortens the
  // third half-extent by as much.
  void Trim(float length);
  bool Overlaps(const PickingCollision& other) const;

  cMatrix matrix = cMatrix::kIdentity;  // unit rows; row 3 the centre
  float half[3] = {};
  float radius = 0.0f;
};

// What a query is told of one hit.
struct CollisionReport {
  float distance = 0.0f;  // squared
  cVector point{};        // world
  const CollisionTriangle* triangle = nullptr;
  const CollisionTriangle* other = nullptr;  // mesh pairs: the second triangle
  cVector segment[2]{};                      // mesh pairs: the intersection segment (world)
  const cMatrix* matrix = nullptr;           // the object's matrix
  void* object = nullptr;
  bool skip = false;
};

class CollisionQuery {
 public:
  virtual ~CollisionQuery() = default;
  // Leaves `reject` clear to count the hit; sets `stop` to end the query.
  virtual void Report(const CollisionReport& report, bool& reject, bool& stop) = 0;
  // The query-side entry: counts the hit unless rejected; answers stop.
  bool Offer(const CollisionReport& report);
  bool hit = false;
};

class NearestHitQuery : public CollisionQuery {
 public:
  void Report(const CollisionReport& report, bool& reject, bool& stop) override;
  // Copies the kept hit; false when there is none.
  bool GetHit(float* distance, cVector* point, CollisionTriangle* triangle, uint16_t* material) const;
  float bestDistance = 0.0f;
  cVector point{};
  CollisionTriangle triangle{};
  uint16_t material = 0;
};

class FirstHitQuery : public CollisionQuery {
 public:
  void Report(const CollisionReport&, bool&, bool& stop) override { stop = true; }
};

class SlopeFilterQuery : public CollisionQuery {
 public:
  explicit SlopeFilterQuery(float t) : threshold(t) {}
  void Report(const CollisionReport& report, bool& reject, bool& stop) override;
  float threshold;
};

class NearestObjectHitQuery : public NearestHitQuery {
 public:
  void Report(const CollisionReport& report, bool& reject, bool& stop) override;
  bool GetHitMatrix(float* distance, void** hitObject, cVector* hitPoint, CollisionTriangle* tri,
                    uint16_t* mat) const;
  void* object = nullptr;
};

class OverlapFilterQuery : public CollisionQuery {
 public:
  void Report(const CollisionReport& report, bool& reject, bool& stop) override;
  bool heightTest = false;
  float heightLimit = 0.0f;
  float slopeThreshold = 0.5f;
};

// Decoding.
void DecodeTriangle(const CollisionMesh& mesh, uint32_t index, CollisionTriangle* out);
// False when the mesh stores no normals.
bool DecodeNormal(uint32_t index, const CollisionMesh& mesh, cVector* out);
void DecodeNode(const CollisionMesh& mesh, uint32_t index, CollisionNode* out);
uint16_t NodeChild(const CollisionMesh& mesh, const CollisionNode& node, uint32_t i);
uint16_t NodeTriangle(const CollisionMesh& mesh, const CollisionNode& node, uint32_t i);
CollisionBox MeshBoundsBox(const CollisionMesh& mesh);

CollisionRay MakeCollisionRay(const cVector& origin, const cVector& delta);
// Into the frame of an object whose world matrix is `m`.
CollisionRay TransformCollisionRay(const CollisionRay& ray, const cMatrix& m);
// Slab test along the ray's unit direction; the distance is not limited to
// the segment.
bool CollisionBoxQuery(const CollisionRay& ray, const CollisionBox& box, float* distance, cVector* point);
// Segment against box (the tree's node test).
bool SegmentOverlapsBox(const CollisionRay& ray, const CollisionBox& box, bool sphereEarlyOut);

// Segment casts: `ray` in the mesh's frame, `m` the object's matrix (hit
// points are reported in world space). Answer the query's hit flag.
bool RayCastAll(const CollisionRay& ray, const cMatrix& m, const CollisionMesh& mesh, CollisionQuery& query,
                void* object = nullptr);
bool RayCastTree(const CollisionRay& ray, const cMatrix& m, const CollisionMesh& mesh, CollisionQuery& query,
                 void* object = nullptr);

// Oriented box against the mesh of an object at `m` (whose own picking box
// is `objectBox`). The tree form walks the tree when there is one.
bool BoxQueryAll(const PickingCollision& box, const cMatrix& m, const PickingCollision& objectBox,
                 const CollisionMesh& mesh, CollisionQuery& query, void* object = nullptr);
bool BoxQueryTree(const PickingCollision& box, const cMatrix& m, const CollisionMesh& mesh,
                  CollisionQuery& query, void* object = nullptr);

// Two meshes in world space; each intersecting triangle pair is reported
// with its segment. The picking boxes must overlap.
bool MeshPairTest(const CollisionMesh& meshA, const cMatrix& mA, const PickingCollision& boxA,
                  const CollisionMesh& meshB, const cMatrix& mB, const PickingCollision& boxB,
                  CollisionQuery& query, void* objectA = nullptr);

// The two primitive tests (exposed for checks against independent code).
bool TriangleBoxOverlap(const float centre[3], const float half[3], const cVector tri[3]);
// True when the triangles intersect; `coplanar` is set for coplanar pairs,
// whose segment is zero.
bool TriangleTriangleSegment(const cVector a[3], const cVector b[3], bool* coplanar, cVector* s0,
                             cVector* s1);

// 2D outlines ("GOC").
constexpr uint32_t kMaxOutlines = 16;
constexpr uint32_t kOutlineHeaderSize = 68;
struct CollisionOutlines {
  const uint8_t* base = nullptr;
  uint32_t count = 0;
  uint32_t vertexCounts[kMaxOutlines] = {};
};
bool ValidateOutlines(const uint8_t* data, uint32_t size, CollisionOutlines* out, const char** error);
// Vertex `v` of outline `o` (x, y); false when it is not finite.
bool OutlineVertex(const CollisionOutlines& outlines, uint32_t o, uint32_t v, float* x, float* y);

// Resource handlers and the table of loaded meshes, keyed by the data block.
class ColTypeHandler final : public datamodel::ResourceTypeHandler {
 public:
  static constexpr const char* kTypeName = "COL";
  bool CanHandle(void* data, uint32_t size, void* entry) override;
  bool Load(void* data, uint32_t size, void* entry) override;
  bool Unload(void* data, uint32_t size, void* entry) override;
  bool Activate(void*, uint32_t, void*) override { return true; }
  bool Deactivate(void*, uint32_t, void*) override { return true; }
};
class Goc3dTypeHandler final : public datamodel::ResourceTypeHandler {
 public:
  static constexpr const char* kTypeName = "GOC3D";
  bool CanHandle(void*, uint32_t, void*) override { return true; }
  bool Load(void* data, uint32_t size, void* entry) override;
  bool Unload(void* data, uint32_t size, void* entry) override;
  bool Activate(void*, uint32_t, void*) override { return true; }
  bool Deactivate(void*, uint32_t, void*) override { return true; }
};
class GocTypeHandler final : public datamodel::ResourceTypeHandler {
 public:
  static constexpr const char* kTypeName = "GOC";
  bool CanHandle(void*, uint32_t, void*) override { return true; }
  bool Load(void* data, uint32_t size, void* entry) override;
  bool Unload(void* data, uint32_t size, void* entry) override;
  bool Activate(void*, uint32_t, void*) override { return true; }
  bool Deactivate(void*, uint32_t, void*) override { return true; }
};

// The mesh or outlines of a loaded block, or null.
const CollisionMesh* FindCollisionMesh(const void* data);
const CollisionOutlines* FindCollisionOutlines(const void* data);
// The reason of the last refusal ("" when none yet).
const char* LastCollisionRefusal();

}  // namespace gob

#endif  // ZANVIL_OBJECTS_COLLISION_COLLISION_MESH_H_
