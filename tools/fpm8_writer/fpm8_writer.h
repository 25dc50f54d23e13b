// Writes FPM8 model files for tests and fuzz seeds: a header, the model
// record, groups, levels of detail, meshes, rigid parts, materials with
// their texture entries, texture names, extra data, blend shapes, a
// skeleton, stored primitives and the geometry block, laid out in that order
// with records on 16-byte boundaries. `at` names where each record went, so
// that tests can break one field at a time.
#ifndef TOOLS_FPM8_WRITER_FPM8_WRITER_H_
#define TOOLS_FPM8_WRITER_FPM8_WRITER_H_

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

}  // namespace fpm8

#endif  // TOOLS_FPM8_WRITER_FPM8_WRITER_H_
