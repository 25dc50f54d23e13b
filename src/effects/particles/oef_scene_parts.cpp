#include "effects/particles/oef_scene_parts.h"

#include <cstring>

#include "effects/orvi/orvi_locator.h"

namespace OefSceneParts {

namespace {

struct ShapeInfo {
  const char* name;
  uint32_t blockSize;
};
constexpr ShapeInfo kShapes[kGeomShapeCount] = {{"Cube", 16}, {"Cylinder", 20}, {"Quad", 20}, {"Sphere", 32}};

bool SameNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

void Load(uint32_t& field, uint32_t holder) {
  if (field != 0) field += holder;
}
void Store(uint32_t& field, uint32_t holder) {
  if (field != 0) field -= holder;
}
using Op = void (*)(uint32_t&, uint32_t);

void ConvertMaterialNames(OrviMaterial* m, uint32_t at, Op op) {
  op(m->TEXTURE, at);
  op(m->MESH, at);
  op(m->LAYERGROUPNAME, at);
  op(m->extraName, at);
  for (uint32_t& mesh : m->MESHES) op(mesh, at);
}

// Follows a chain whose next reference is at `field` of each record,
// converting it; stops after kMaxChain records.
void ConvertChain(uint8_t* block, uint32_t first, uint32_t field, Op op, bool loading) {
  uint32_t at = first;
  for (uint32_t k = 0; at != 0 && k < kMaxChain; ++k) {
    uint32_t next;
    std::memcpy(&next, block + at + field, 4);
    const uint32_t stored = next;
    op(next, at);
    std::memcpy(block + at + field, &next, 4);
    at = loading ? next : (stored == 0 ? 0 : stored);
  }
}

}  // namespace

uint32_t ShapeByName(const char* name) {
  if (name == nullptr) return kGeomShapeCount;
  for (uint32_t i = 0; i < kGeomShapeCount; ++i) {
    if (SameNoCase(name, kShapes[i].name)) return i;
  }
  return kGeomShapeCount;
}

const char* ShapeName(uint32_t shape) { return shape < kGeomShapeCount ? kShapes[shape].name : nullptr; }

uint32_t ShapeBlockSize(uint32_t shape) { return shape < kGeomShapeCount ? kShapes[shape].blockSize : 0; }

void RelocateLights(uint8_t* block, uint32_t partAt) {
  auto* part = OefAt<OefLightPart>(block, partAt);
  if (part == nullptr) return;
  Load(part->firstItem, partAt);
  Load(part->further, partAt);
  part->link = 0;
  uint32_t at = part->firstItem;
  for (uint32_t k = 0; at != 0 && k < kMaxItems; ++k) {
    auto* item = OefAt<OrviLightItem>(block, at);
    Load(item->firstKey, at);
    Load(item->owner, at);
    Load(item->next, at);
    Load(item->working.next, at + offsetof(OrviLightItem, working));
    ConvertChain(block, item->firstKey, offsetof(OrviLightKey, next), Load, true);
    item->current = item->firstKey;
    at = item->next;
  }
}

void DelocateLights(uint8_t* block, uint32_t partAt) {
  auto* part = OefAt<OefLightPart>(block, partAt);
  if (part == nullptr) return;
  uint32_t at = part->firstItem;
  for (uint32_t k = 0; at != 0 && k < kMaxItems; ++k) {
    auto* item = OefAt<OrviLightItem>(block, at);
    const uint32_t next = item->next;
    ConvertChain(block, item->firstKey, offsetof(OrviLightKey, next), Store, false);
    Store(item->firstKey, at);
    Store(item->owner, at);
    Store(item->next, at);
    Store(item->working.next, at + offsetof(OrviLightItem, working));
    item->current = 0;
    at = next;
  }
  Store(part->firstItem, partAt);
  Store(part->further, partAt);
  part->link = 0;
}

void RelocateGeometry(uint8_t* block, uint32_t partAt) {
  auto* part = OefAt<OefGeomPart>(block, partAt);
  if (part == nullptr) return;
  Load(part->firstItem, partAt);
  part->link = 0;
  uint32_t at = part->firstItem;
  for (uint32_t k = 0; at != 0 && k < kMaxItems; ++k) {
    auto* item = OefAt<OrviGeomItem>(block, at);
    Load(item->material, at);
    Load(item->firstShape, at);
    Load(item->further924, at);
    Load(item->shapeName, at);
    Load(item->next, at);
    Load(item->further944, at);
    if (auto* m = OefAt<OrviMaterial>(block, item->material)) {
      ConvertMaterialNames(m, item->material, Load);
      // Renderer bindings are made while loaded; a file's words mean nothing.
      m->texture = 0;
      m->renderObject = 0;
    }
    ConvertChain(block, item->firstShape, 0, Load, true);
    const uint32_t shape = item->shapeName != 0
                               ? ShapeByName(reinterpret_cast<const char*>(block + item->shapeName))
                               : kGeomShapeCount;
    item->shape = shape < kGeomShapeCount ? shape + 1 : 0;
    item->currentShape = item->firstShape;
    item->owner = 0;
    at = item->next;
  }
}

void DelocateGeometry(uint8_t* block, uint32_t partAt) {
  auto* part = OefAt<OefGeomPart>(block, partAt);
  if (part == nullptr) return;
  uint32_t at = part->firstItem;
  for (uint32_t k = 0; at != 0 && k < kMaxItems; ++k) {
    auto* item = OefAt<OrviGeomItem>(block, at);
    const uint32_t next = item->next;
    if (auto* m = OefAt<OrviMaterial>(block, item->material)) {
      ConvertMaterialNames(m, item->material, Store);
      m->texture = 0;
      m->renderObject = 0;
    }
    ConvertChain(block, item->firstShape, 0, Store, false);
    Store(item->material, at);
    Store(item->firstShape, at);
    Store(item->further924, at);
    Store(item->shapeName, at);
    Store(item->next, at);
    Store(item->further944, at);
    item->currentShape = 0;
    item->shape = 0;
    item->owner = 0;
    at = next;
  }
  Store(part->firstItem, partAt);
  part->link = 0;
}

void PrepareGeometryMaterials(uint8_t* block, uint32_t partAt, OrviHost* host) {
  const auto* part = OefAt<OefGeomPart>(block, partAt);
  if (part == nullptr) return;
  ForEachItem<OrviGeomItem>(block, part->firstItem, [block, host](OrviGeomItem* item) {
    auto* m = OefAt<OrviMaterial>(block, item->material);
    if (m == nullptr) return;
    OrviMaterial d{};
    d.TEXTURE = m->TEXTURE;
    d.MESH = m->MESH;
    d.LAYERGROUPNAME = m->LAYERGROUPNAME;
    d.extraName = m->extraName;
    std::memcpy(d.MESHES, m->MESHES, sizeof(d.MESHES));
    // Bindings the host made stay with it until it gives them back.
    d.texture = m->texture;
    d.renderObject = m->renderObject;
    d.flags = kAlphaTestEnable | kZTestEnable;
    d.XFRAMES = 1;
    d.YFRAMES = 1;
    d.FPS = 15;
    d.BLEND_MODE = 1;
    d.ALPHA_TEST_MODE = 6;
    d.Z_TEST_MODE = 2;
    d.RIBBON_TEX_STRETCH = 1.0f;
    d.DISTORTION_FACTOR = 0.9f;
    for (float& share : d.meshShare) share = 1.0f;
    *m = d;
    if (host != nullptr)
      host->CreateMaterialTexture(
          m, m->TEXTURE != 0 ? reinterpret_cast<const char*>(block + m->TEXTURE) : nullptr);
  });
}

void ReleaseGeometryMaterials(uint8_t* block, uint32_t partAt, OrviHost* host) {
  const auto* part = OefAt<OefGeomPart>(block, partAt);
  if (part == nullptr || host == nullptr) return;
  ForEachItem<OrviGeomItem>(block, part->firstItem, [block, host](OrviGeomItem* item) {
    if (auto* m = OefAt<OrviMaterial>(block, item->material)) host->ReleaseMaterialTexture(m);
  });
}

float GeometryPartDuration(const uint8_t* block, uint32_t partAt) {
  const auto* part = OefAt<OefGeomPart>(block, partAt);
  if (part == nullptr) return 0.0f;
  float longest = 0.0f;
  uint32_t at = part->firstItem;
  for (uint32_t k = 0; at != 0 && k < kMaxItems; ++k) {
    const auto* item = OefAt<OrviGeomItem>(block, at);
    if ((item->flags & kGeomFlagInfinite) != 0) return -1.0f;
    const float d = item->FADE_IN_TIME + item->DURATION + item->FADE_OUT_TIME + item->PAUSE_TIME;
    if (d > longest) longest = d;
    at = item->next;
  }
  return longest;
}

}  // namespace OefSceneParts
