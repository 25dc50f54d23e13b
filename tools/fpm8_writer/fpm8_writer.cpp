#include "tools/fpm8_writer/fpm8_writer.h"

#include <cstring>

namespace fpm8 {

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

class Layout {
 public:
  explicit Layout(File& file) : f_(file) {}
  std::uint32_t Reserve(std::size_t size, std::size_t align = 16) {
    std::size_t at = (f_.bytes.size() + align - 1) / align * align;
    f_.bytes.resize(at + size, 0);
    return static_cast<std::uint32_t>(at);
  }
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

File Write(const ModelSpec& spec) {
  File f;
  Layout l(f);
  l.Reserve(16);
  std::memcpy(f.bytes.data(), "FPM8", 4);
  const std::uint32_t model = l.Reserve(160);
  f.at["model"] = model;
  f.Put32(8, model);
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
        f.at[lod == 0 ? "mesh" + std::to_string(m) : "mesh" + std::to_string(lod) + "_" + std::to_string(m)] =
            mesh;
        l.Box(mesh);
        primitiveFields.push_back(mesh + 32);
        f.Put16(mesh + 44, spec.materialWord);
        f.Put16(mesh + 46, 0x2000);
      }
    }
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
    f.bytes[at + 4] = static_cast<std::uint8_t>(spec.textureEntries);
    f.Put16(at + 10, static_cast<std::uint16_t>(m));
    for (std::uint32_t e = 0; e < spec.textureEntries; ++e) {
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

  if (spec.blendShapes != 0 && f.at.count("mesh0") != 0) {
    const std::uint32_t map = l.Reserve(spec.blendShapes, 1);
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
      const std::uint32_t data = l.Reserve(16);
      f.Put32(entries + i * 8, data);
    }
    f.Put32(f.at["mesh0"] + 36, block);
  }
  if (spec.skeletonBones != 0) {
    const std::uint32_t bones = spec.skeletonBones;
    const std::uint32_t skeleton = l.Reserve(32 + 64 * bones);
    f.at["skeleton"] = skeleton;
    f.Put32(model + 128, skeleton);
    f.Put16(skeleton, static_cast<std::uint16_t>(bones));
    const std::uint32_t boneNames = l.Reserve(4 * bones);
    f.at["bonenames"] = boneNames;
    f.Put32(skeleton + 4, boneNames);
    for (std::uint32_t b = 0; b < bones; ++b) f.Put32(boneNames + b * 4, l.Text("bone" + std::to_string(b)));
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
  const std::uint32_t geometry = l.Reserve(0);
  f.at["geometry"] = geometry;
  f.Put32(12, geometry);
  static const float kCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  static const std::uint16_t kStrip[kCubeIndices] = {3, 2, 6, 7, 4, 2, 0, 3, 1, 6, 5, 4, 1, 0};
  for (std::size_t i = 0; i < primitiveCount; ++i) {
    const std::uint32_t p = primitives + 48 * static_cast<std::uint32_t>(i);
    f.at["prim" + std::to_string(i)] = p;
    const std::uint32_t vertices = l.Reserve(16 + kCubeVertices * kVertexStride);
    f.at["vertices" + std::to_string(i)] = vertices;
    for (std::uint32_t v = 0; v < kCubeVertices; ++v) {
      const std::uint32_t at = vertices + 16 + v * kVertexStride;
      const float scale = 1.0f + static_cast<float>(i);
      l.Floats(at, {kCorners[v][0] * scale, kCorners[v][1] * scale, kCorners[v][2] * scale});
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
  l.Reserve(0);
  f.Put32(4, static_cast<std::uint32_t>(f.bytes.size()));
  return f;
}

ModelSpec Cube() { return ModelSpec(); }

ModelSpec RigidParts() {
  ModelSpec s;
  s.lods = 2;
  s.rigidParts = 2;
  s.bonesPerRigidPart = 2;
  s.kind = 3;
  return s;
}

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
