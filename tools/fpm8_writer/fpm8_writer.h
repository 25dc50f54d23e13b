// Writes FPM8 model files for tests and fuzz seeds: a header, the model
// record, groups, levels of detail, meshes, rigid parts, materials with
// their texture entries, texture names, extra data, blend shapes, a
// skeleton, stored primitives and the geometry block, laid out in that order
// with records on 16-byte boundaries. `at` names where each record went, so
// that tests can break one field at a time.
//
// Lit models (the demo data's props and characters) are built from flat
// faces: each face has its own vertices with the face's normal, so the
// shading shows the facets. Faces are convex polygons joined into one
// triangle strip by degenerate triangles; every real triangle of the strip
// is wound so that, drawn in strip order (odd triangles reversed), the cross
// product of its first two edges points out of the face. In a left-handed
// view that is clockwise on screen: the faces the default cull mode keeps.
// Units are the game's world units; colours are 0xAARRGGBB. Not thread-safe.
#ifndef ZANVIL_TOOLS_FPM8_WRITER_FPM8_WRITER_H_
#define ZANVIL_TOOLS_FPM8_WRITER_FPM8_WRITER_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fpm8 {

struct ModelSpec {
  std::uint32_t kind = 2;
  std::uint32_t flags = 0;
  std::uint32_t lods = 1;
  std::uint32_t meshesPerLod = 1;
  // Rigid parts per level of detail, each with `bonesPerRigidPart` primitives.
  std::uint32_t rigidParts = 0;
  std::uint32_t bonesPerRigidPart = 0;
  std::uint32_t materials = 1;
  std::uint32_t textureEntries = 2;
  std::vector<std::string> textures{"cube_diffuse", "cube_normal"};
  // Stored material word of every mesh and rigid part.
  std::uint16_t materialWord = 0x8003;
  // A skeleton of this many bones (0: none), with locator and lighting bone names.
  std::uint32_t skeletonBones = 0;
  // Blend shapes on the first mesh, with their names and channel map.
  std::uint32_t blendShapes = 0;
  // Every mesh of every level uses the first stored primitive.
  bool sharePrimitive = false;
  // Stride byte stored in the primitives (0: computed on load).
  std::uint8_t storedStride = 0;
};

struct File {
  std::vector<std::uint8_t> bytes;
  // "model", "geometry", "group0", "lod0", "mesh0" (level 0, mesh 0),
  // "mesh1_0" (level 1, mesh 0), "rigid0" (level 0, part 0), "prim0".. in
  // stored order, "vertices0", "indices0", "material0", "entries0",
  // "texnames", "texname0", "extra", "skeleton", "bonenames", "blend",
  // "shapenames", "channelmap", "locator", "lighting".
  std::map<std::string, std::uint32_t> at;

  void Put32(std::uint32_t offset, std::uint32_t value);
  void Put16(std::uint32_t offset, std::uint16_t value);
  std::uint32_t Get32(std::uint32_t offset) const;
  std::uint16_t Get16(std::uint32_t offset) const;
};

// Position and colour, 16 bytes a vertex.
constexpr std::uint32_t kVertexFormat = 0x2 | 0x8;
constexpr std::uint32_t kVertexStride = 16;
constexpr std::uint32_t kCubeVertices = 8;
constexpr std::uint32_t kCubeIndices = 14;

File Write(const ModelSpec& spec);
// The fixture set: a cube, a model with two levels and rigid parts, a
// skinned character with a skeleton and blend shapes, and a world model.
ModelSpec Cube();
ModelSpec RigidParts();
ModelSpec Skinned();
ModelSpec World();

// ---- lit models ----

// Position, colour, normal (three floats) and texture set 0 (two signed
// 16-bit values, 4.12 fixed point), in the order of the shader-model-3
// vertex declaration: 32 bytes a vertex.
constexpr std::uint32_t kLitVertexFormat = 0x2 | 0x8 | 0x1000 | 0x10;
constexpr std::uint32_t kLitVertexStride = 32;
// The same with the skinning values after the position (four signed 16-bit
// values: the vertex's slot in its mesh's bone list, then three zeros).
// Stored strides do not count skinning values, so the primitive stores it.
constexpr std::uint32_t kSkinnedVertexFormat = kLitVertexFormat | 0x20000;
constexpr std::uint32_t kSkinnedVertexStride = 40;

struct Vertex {
  std::array<float, 3> position{};
  std::array<float, 3> normal{};
  std::uint32_t colour = 0;
  float u = 0, v = 0;
  std::uint8_t bone = 0;
};

struct Corner {
  float x = 0, y = 0, z = 0;
  std::uint8_t bone = 0;
};

// The faces of one mesh and the strip that draws them.
class Shapes {
 public:
  // A flat convex face through `corners`, given in order round it; turned so
  // that its normal points along `outward`. Repeated neighbouring corners
  // count once; a face with fewer than three corners left adds nothing.
  void Face(std::vector<Corner> corners, const std::array<float, 3>& outward, std::uint32_t colour);
  // Solids, every face turned away from the solid's middle.
  void Box(const std::array<float, 3>& min, const std::array<float, 3>& max, std::uint32_t colour,
           std::uint8_t bone = 0);
  // A convex outline in the x-y plane (either winding) drawn from z0 to z1.
  void Prism(const std::vector<std::array<float, 2>>& outline, float z0, float z1, std::uint32_t colour,
             std::uint8_t bone = 0);
  // Poles on the y axis; `stacks` bands from pole to pole, `slices` round it.
  void Sphere(const std::array<float, 3>& centre, float radius, std::uint32_t colour, int slices = 12,
              int stacks = 8, std::uint8_t bone = 0);
  // Round `axis` (0 x, 1 y, 2 z), `length` long, centred on `centre`; its
  // first side vertex lies on the next axis after `axis`.
  void Cylinder(const std::array<float, 3>& centre, float radius, int axis, float length,
                std::uint32_t colour, int sides = 12, std::uint8_t bone = 0);

  const std::vector<Vertex>& Vertices() const { return vertices_; }
  // Vertex indices; a file stores them as 16-bit values (see WriteLit).
  const std::vector<std::uint32_t>& Strip() const { return strip_; }

 private:
  std::vector<Vertex> vertices_;
  std::vector<std::uint32_t> strip_;
};

struct LitModel {
  // 2 props, 4 characters; flag bit 0 asks for per-object lights.
  std::uint32_t kind = 2;
  std::uint32_t flags = 1;
  // The one material's name: the texture of its first entry.
  std::string texture;
  // The material's shader type and option bits. Only a type with option
  // letters (7 "BASE" and up) gets the second, shadow-receiving shader.
  std::uint8_t shaderType = 1;
  std::uint16_t shaderOptions = 0;
  Shapes shapes;
  // A skeleton when not empty: vertices name their bone by its index here,
  // and bone i's bind matrix takes its rest position `restPositions[i]` to
  // the origin. Every palette slot is its own bone.
  std::vector<std::string> boneNames;
  std::vector<std::array<float, 3>> restPositions;
  std::string locatorBone;
  std::string lightingBone;
};

// One group, one level of detail and one mesh with one material (the
// model's shader, opaque, wrapping texture) whose primitive is the faces' strip, and
// the skeleton with the mesh's bone list when the model has bones. The
// record names in `at` are those of `Write` plus "bonelist". Empty bytes when
// the strip or the vertices do not fit 16-bit counts.
File WriteLit(const LitModel& model);
// A lit one-unit box of kind 2, for fuzz seeds and loader tests.
LitModel LitBox();

}  // namespace fpm8

#endif  // ZANVIL_TOOLS_FPM8_WRITER_FPM8_WRITER_H_
