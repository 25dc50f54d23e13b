/*
 * Turns the geometry and light parts of an effect block between stored and loaded form, and keeps
 * the list of registered geometry shapes. A stored reference counts from the record that holds it
 * and a loaded one from the start of the block, with 0 meaning none in both. Loading therefore
 * converts a reference before following it, while storing follows the loaded value and converts it
 * afterwards. Shapes have to be registered before geometry is relocated, because items look them
 * up by name at that point. Materials are prepared and released on a block in loaded form.
 */
#include "effects/particles/oef_scene_parts.h"

#include <algorithm>
#include <cstring>

#include "effects/orvi/orvi_locator.h"
#include "effects/orvi/orvi_runtime.h"

namespace OefSceneParts {

namespace {

// The last two numbers are the block size and the packed size, which is the block size rounded up
// to 16: a cylinder's next reference and four 4-byte fields take 20 bytes and count as 32.
OrviGeomShape g_cube(kGeomCube, "Cube", kOrviCubeKeywords, 16, 16);
OrviGeomShape g_cylinder(kGeomCylinder, "Cylinder", kOrviCylinderKeywords, 20, 32);
OrviGeomShape g_quad(kGeomQuad, "Quad", kOrviQuadKeywords, 20, 32);
OrviGeomShape g_sphere(kGeomSphere, "Sphere", kOrviSphereKeywords, 32, 32);

struct Registry {
  MemoryPartition* partition = nullptr;
  uint32_t count = 0;
  // The links run through the shapes' own next fields, so registering allocates nothing and a
  // shape can be in one list only.
  OrviGeomShape* head = nullptr;
};
Registry& Shapes() {
  static Registry registry;
  return registry;
}

// Folds only A to Z. The loop ends with the shorter name, and the last test passes only if both
// ended together: Cube against cubes compares 0 with s and fails.
bool SameNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// A reference of 0 stays 0. Otherwise a stored 0x20 in a record at 0x40 becomes 0x60, and Store
// turns 0x60 back into 0x20.
void Load(uint32_t& field, uint32_t holder) {
  if (field != 0) field += holder;
}
void Store(uint32_t& field, uint32_t holder) {
  if (field != 0) field -= holder;
}
using Op = void (*)(uint32_t&, uint32_t);

// The names count from the material, not from the item, so the offset passed has to be the
// material's loaded one in both directions.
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
    // Storing overwrites the link with a relative value, so the loaded offset is kept here for the
    // step to the next record.
    const uint32_t stored = next;
    op(next, at);
    std::memcpy(block + at + field, &next, 4);
    at = loading ? next : (stored == 0 ? 0 : stored);
  }
}

// The argument's type picks the overload, which is why the defaults are written 1.0f and 8u; a
// plain 8 would be ambiguous.
void Put(void* block, uint32_t at, float value) { std::memcpy(static_cast<uint8_t*>(block) + at, &value, 4); }
void Put(void* block, uint32_t at, uint32_t value) { std::memcpy(static_cast<uint8_t*>(block) + at, &value, 4); }

}  // namespace

}  // namespace OefSceneParts

OrviGeomShape::OrviGeomShape(uint32_t kind, const char* name, const OefKeyword* keywords, uint32_t blockSize,
                             uint32_t packedSize)
    : kind_(kind), name_(name), keywords_(keywords), blockSize_(blockSize), packedSize_(packedSize) {}

void OrviGeomShape::InitDefaultBlock(void* block) const {
  if (block == nullptr) return;
  using OefSceneParts::Put;
  switch (kind_) {
    case kGeomCube:
      Put(block, 4, 1.0f), Put(block, 8, 1.0f), Put(block, 12, 1.0f);
      break;
    case kGeomCylinder:
      Put(block, 4, 1.0f), Put(block, 8, 1.0f), Put(block, 12, 1.0f), Put(block, 16, 8u);
      break;
    case kGeomQuad:
      Put(block, 4, 1.0f), Put(block, 8, 1.0f), Put(block, 12, 1.0f), Put(block, 16, 0.0f);
      break;
    case kGeomSphere:
      Put(block, 4, 1.0f), Put(block, 8, 1.0f), Put(block, 12, 0.0f), Put(block, 16, 1.0f), Put(block, 20, 0.0f),
          Put(block, 24, 1.0f), Put(block, 28, 8u);
      break;
    default:
      break;
  }
}

void OrviGeomShape::SwapBlock(void* block, bool flag) const {
  if (!flag || block == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(block);
  for (const OefKeyword* row = keywords_; row->type != kOefNone; ++row) {
    const uint32_t size = OefTypeSize(row->type);
    // Bytes are reversed within each 2- or 4-byte unit, not across the field, so a 12-byte row is
    // turned at 0, 4 and 8 and its components keep their order. One-byte and colour fields are
    // left alone.
    const uint32_t unit = (row->type == kOefU16 || row->type == kOefS16) ? 2 : (size == 1 || row->type == kOefRgba) ? 1 : 4;
    // A row that would reach past the block is skipped, so the bytes after the block stay
    // untouched.
    if (row->offset + size > blockSize_) continue;
    for (uint32_t at = 0; unit > 1 && at + unit <= size; at += unit)
      std::reverse(bytes + row->offset + at, bytes + row->offset + at + unit);
  }
}

void OrviGeomShape::MeasureBlock(bool flag, uint32_t* total) const {
  if (flag && total != nullptr) *total += packedSize_;
}

void* OrviGeomShape::PackBlock(const void* block, OrviPack* pack) const {
  if (block == nullptr) return nullptr;
  return OrviRuntime::PackCopy(pack, block, blockSize_);
}

void OrviGeomShape::LerpBlock(void* out, const void* from, const void* to, float weight) const {
  if (out == nullptr || from == nullptr || to == nullptr) return;
  OefRecordLerp(keywords_, from, to, weight, out);
}

namespace OefSceneParts {

OrviGeomShape* Shape(uint32_t shape) {
  // The index is taken as the shape kind, so the entries have to stay in the order of the kGeom
  // constants.
  static OrviGeomShape* const shapes[kGeomShapeCount] = {&g_cube, &g_cylinder, &g_quad, &g_sphere};
  return shape < kGeomShapeCount ? shapes[shape] : nullptr;
}

void RegisterShape(OrviGeomShape* shape, MemoryPartition* partition) {
  Registry& r = Shapes();
  if (shape == nullptr) return;
  // A second registration changes nothing, the partition included. Pushing a linked shape again
  // would close the list into a loop.
  for (const OrviGeomShape* s = r.head; s != nullptr; s = s->next) {
    if (s == shape) return;
  }
  r.partition = partition;
  shape->Init(partition);
  shape->next = r.head;
  r.head = shape;
  ++r.count;
}

void UnregisterShape(OrviGeomShape* shape) {
  Registry& r = Shapes();
  // Walks the links rather than the shapes, so taking out the head needs no case of its own. A
  // shape that is not in the list is left alone, without a Shutdown call.
  for (OrviGeomShape** link = &r.head; *link != nullptr; link = &(*link)->next) {
    if (*link != shape) continue;
    shape->Shutdown();
    *link = shape->next;
    shape->next = nullptr;
    --r.count;
    return;
  }
}

OrviGeomShape* FindShape(const char* name) {
  if (name == nullptr) return nullptr;
  for (OrviGeomShape* s = Shapes().head; s != nullptr; s = s->next) {
    if (SameNoCase(name, s->GetName())) return s;
  }
  return nullptr;
}

const OrviGeomShape* FirstShape() { return Shapes().head; }
uint32_t RegisteredShapes() { return Shapes().count; }

uint32_t ShapeByName(const char* name) {
  if (name == nullptr) return kGeomShapeCount;
  for (uint32_t i = 0; i < kGeomShapeCount; ++i) {
    if (SameNoCase(name, Shape(i)->GetName())) return i;
  }
  return kGeomShapeCount;
}

const char* ShapeName(uint32_t shape) { return shape < kGeomShapeCount ? Shape(shape)->GetName() : nullptr; }

uint32_t ShapeBlockSize(uint32_t shape) { return shape < kGeomShapeCount ? Shape(shape)->GetBlockSize() : 0; }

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
    // The working record lies inside the item, and its link counts from its own place rather than
    // from the item's start.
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
    // Read before Store makes the field relative, as the walk still needs the loaded offset.
    const uint32_t next = item->next;
    // Has to run while firstKey is a loaded offset; after the Store below the chain could not be
    // followed from it.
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
    // These come first because the material, the shape chain and the shape name are all reached
    // through the loaded values.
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
    const OrviGeomShape* shape =
        item->shapeName != 0 ? FindShape(reinterpret_cast<const char*>(block + item->shapeName)) : nullptr;
    item->shape = shape != nullptr ? shape->kind() + 1 : 0;
    if (shape != nullptr) {
      uint32_t blocks = 0;
      for (uint32_t b = item->firstShape; b != 0 && blocks < kMaxChain; ++blocks) {
        shape->SwapBlock(block + b, false);
        shape->RelocateBlock(block + b);
        // A block's link sits at its offset 0 and ConvertChain has already loaded it, so this
        // reads the next block's offset.
        std::memcpy(&b, block + b, 4);
      }
    }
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
      // The names are turned while item->material still holds the loaded offset that they are
      // relative to.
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
    // Starts from a zeroed material, so a word not set below ends as 0. The name references and
    // bindings are copied across because the whole record is then replaced.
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
    // Called once the defaults are in place, with a null name when the material has no texture.
    // Without a host the reset still happens.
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
    // The sums are compared, not added: items of 0.5 + 2 + 0.5 + 1 and of 3 give 4. Starting from
    // 0 keeps a negative sum from being returned.
    const float d = item->FADE_IN_TIME + item->DURATION + item->FADE_OUT_TIME + item->PAUSE_TIME;
    if (d > longest) longest = d;
    at = item->next;
  }
  return longest;
}

}  // namespace OefSceneParts
