/*
 * Binds loaded FPM8 models to their textures and materials and turns them into draw commands.
 * BindTextures checks the model, allocates the arrays and makes the materials at once or, with
 * deferred creation on, queues the record for ServicePendingLoads; drawing is refused until the
 * last material is made. The public draws run through ModelDrawer, each steered by a constant
 * Variant, while shadow casters have routines of their own. DrawShadowTiles must come before a
 * draw that uses its tiles: it leaves their start in paletteCursor, which the draw clears. The
 * pending list, tile table and block map are process-wide and unlocked.
 */
#include "render/models/model_render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "framework/memory/memory_handler.h"
#include "framework/memory/memory_map.h"
#include "framework/time/time_manager.h"
#include "render/framework/render_layers.h"
#include "render/models/fpm_loader.h"
#include "render/models/model_maths_internal.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/stream_reader.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/vertex_shaders.h"
#include "shadercore/resources/resource_link.h"
#include "shadercore/textures/texture_manager.h"

namespace RFW {

namespace {

using ShaderCore::Box;
using ShaderCore::DrawCommand;
using ShaderCore::Primitive;
using ShaderCore::RenderObject;
using ShaderCore::RenderObjectHandle;

constexpr const char* kBlockTag = "RFW::ModelRender::TextureWiskel::Handle";
constexpr std::uint32_t kTextureLoadFlags = 0x80c0000;
// Tested in the flag word of a mesh or rigid part: fog reaches only those that carry the bit.
constexpr std::uint32_t kMeshFog = 0x2000;
// Added to a draw's flags when the box test reports no crossing that matters, so that clipping can
// be left out.
constexpr std::uint32_t kVisibleNoClip = 0x10;
constexpr std::uint32_t kDepthWrite = 1u << 20;
constexpr std::uint32_t kDepthAlphaTest = 1u << 0;
constexpr std::uint32_t kDepthStencil = 1u << 29;
constexpr std::uint32_t kBlendBindTextures = 1u << 4;
constexpr std::uint32_t kBlendAlpha = 1u << 6;
// A caster's constant block: the header word, then the tile offset and the
// three rows into the shadow map, all pixel registers.
constexpr std::uint32_t kShadowTileRegisters = 4;
// One header word and four registers of four floats: 4 + 16 * 4 = 68 bytes.
constexpr std::size_t kShadowTileBlockBytes = 4 + 16 * kShadowTileRegisters;
// About the largest finite float. As minimum, with its negative as maximum, it makes a box that
// EmptyBox calls empty and that the first real point would replace.
constexpr float kNoBound = 3.4028235e38f;

// --- reading the relocated model ------------------------------------------

std::uint32_t U32(const std::uint8_t* p) {
  // Copying the bytes instead of casting the pointer needs no alignment and breaks no aliasing
  // rule; the same goes for the three readers below.
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t U16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
Box BoxAt(const std::uint8_t* p) {
  // A box takes 32 bytes in the file: the minimum's four floats, then the maximum's.
  Box b;
  std::memcpy(&b.min, p, 16);
  std::memcpy(&b.max, p + 16, 16);
  return b;
}
cMatrix MatrixAt(const std::uint8_t* p) {
  cMatrix m;
  std::memcpy(&m.m[0][0], p, 64);
  return m;
}

// The relocated block as the draw routines read it. Every record reached
// here was checked by the loader; the ranges it does not check (channel
// map entries, blend-shape data lengths) are checked where they are read.
struct Fpm {
  // Start of the whole file. The offsets in the records count from here, not from the record that
  // holds them.
  std::uint8_t* file;
  std::uint32_t size;
  // The model record, which begins with the root matrix; its counts and offsets sit at the fixed
  // byte positions used below.
  std::uint8_t* rec;

  // For optional data: offset 0 means absent, and an offset at or past the end is treated the same
  // way. Just the start is checked, so the length remains the caller's concern.
  std::uint8_t* At(std::uint32_t offset) const {
    return offset == 0 || offset >= size ? nullptr : file + offset;
  }
  std::uint32_t GroupCount() const { return U32(rec + 96); }
  // This and the other indexed accessors do not check their index; callers stay below the matching
  // count.
  std::uint8_t* Group(std::uint32_t g) const { return file + U32(rec + 100) + g * kFpmGroupBytes; }
  std::uint32_t MaterialCount() const { return U32(rec + 104); }
  std::uint8_t* Material(std::uint32_t m) const { return file + U32(rec + 108) + m * kFpmMaterialBytes; }
  std::uint32_t TextureCount() const { return U32(rec + 112); }
  const char* TextureName(std::uint32_t t) const {
    // Two steps: entry t of the offset table gives a file offset, and the text itself starts
    // there.
    return reinterpret_cast<const char*>(file + U32(file + U32(rec + 116) + t * 4));
  }
  std::uint32_t ExtraCount() const { return U32(rec + 120); }
  std::uint32_t Kind() const { return U32(rec + 136); }
  static std::uint32_t LodCount(const std::uint8_t* group) { return U32(group + 32); }
  std::uint8_t* Lod(const std::uint8_t* group, std::uint32_t l) const {
    return file + U32(group + 36) + l * kFpmLodBytes;
  }
  static std::uint32_t MeshCount(const std::uint8_t* lod) { return U32(lod + 32); }
  std::uint8_t* Mesh(const std::uint8_t* lod, std::uint32_t m) const {
    return file + U32(lod + 40) + m * kFpmMeshBytes;
  }
  const Primitive* MeshPrimitive(const std::uint8_t* mesh) const {
    return reinterpret_cast<const Primitive*>(file + U32(mesh + 32));
  }
  const void* BoneList(const std::uint8_t* mesh) const { return At(U32(mesh + 40)); }
  // First texture entry of a material.
  std::uint8_t* Entries(const std::uint8_t* material) const { return file + U32(material); }
};

// Fills out only when it returns true. Before that the fields are not set, so the result must be
// tested unless the caller has already established that a model is bound.
bool ModelOf(const ModelRender* r, Fpm* out) {
  if (r == nullptr || r->model == nullptr) return false;
  out->file = r->model;
  out->size = r->modelBytes;
  out->rec = r->model + U32(r->model + 8);
  return true;
}

using RFW::model_maths::Mul;
using RFW::model_maths::TransformPoint;

// One inverted axis is enough. A flat box with equal minimum and maximum is not empty, since the
// comparison is strict.
bool EmptyBox(const Box& b) { return b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z; }

cVector BoxCentre(const Box& b) {
  // An empty box has no middle, so it is centred on the origin. Otherwise, for example, x from -1
  // to 3 gives 1.
  if (EmptyBox(b)) return cVector{0, 0, 0, 0};
  return cVector{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f, 0.0f};
}

const float* AllocLights(const LightList& list) {
  // The lists are separate types copied byte for byte, so a change to one must be made to the
  // other. The assertion catches a difference in size, not one in field order.
  static_assert(sizeof(LightList) == sizeof(ShaderCore::LightList), "the two light lists share one layout");
  ShaderCore::LightList copy;
  std::memcpy(&copy, &list, sizeof(copy));
  return ShaderCore::AllocLightSet(copy);
}

bool Drawable(const ModelRender* r) {
  // A pendingMaterial other than -1 means that some handles are not made yet. Drawing then would
  // use empty slots, so the model stays out of the picture until creation has finished.
  return r != nullptr && (r->flags & kModelReady) != 0 && r->pendingMaterial == -1 && r->model != nullptr;
}

// --- process state -----------------------------------------------------------

struct Globals {
  bool deferred = false;
  // First in, first out: BindTextures appends at the tail and ServicePendingLoads works from the
  // head. The links run through the records themselves, so a record must be unlinked before it
  // goes away.
  ModelRender* pendingHead = nullptr;
  RenderObjectHandle setup[2] = {0, 0};
  bool setupMade = false;
  // Set by pointer and not owned; it has to stay alive while draws look tiles up in it.
  const ShadowTileTable* tiles = nullptr;
  // The one scratch list behind GetAlternateLights; each call overwrites what the last one
  // returned.
  LightList alternate{};
  // Bound blocks, so that stored primitives can be copied (blend shapes,
  // CPU skinning): base address -> size and binding count.
  std::map<std::uintptr_t, std::pair<std::uint32_t, int>> blocks;
  bool resolverInstalled = false;
};

Globals& G() {
  static Globals g;
  return g;
}

const void* ResolveSource(const Primitive* p, bool indices) {
  // Finds the bound block a primitive lies in. With blocks at 1000 and 5000 and a primitive at
  // 1200, upper_bound gives 5000 and the step back gives 1000. The whole primitive must fit in
  // that block, and its source offset, counted from the block's start, must be non-zero and
  // inside; otherwise the answer is null.
  const auto& blocks = G().blocks;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  auto it = blocks.upper_bound(at);
  if (it == blocks.begin()) return nullptr;
  --it;
  const std::uint32_t size = it->second.first;
  if (at + sizeof(Primitive) > it->first + size) return nullptr;
  const std::uint32_t offset = indices ? p->sourceIndices : p->sourceVertices;
  if (offset == 0 || offset >= size) return nullptr;
  return reinterpret_cast<const void*>(it->first + offset);
}

void AddBlock(const void* base, std::uint32_t size) {
  Globals& g = G();
  // Two records may bind the same model. The map then keeps one entry with a count of 2, and the
  // block stays known until both are released.
  auto& entry = g.blocks[reinterpret_cast<std::uintptr_t>(base)];
  entry.first = size;
  ++entry.second;
  if (!g.resolverInstalled) {
    ShaderCore::SetSourceDataResolver(&ResolveSource);
    g.resolverInstalled = true;
  }
}

void RemoveBlock(const void* base) {
  auto& blocks = G().blocks;
  auto it = blocks.find(reinterpret_cast<std::uintptr_t>(base));
  // The entry goes with its last binding. Until then other records may still need the resolver to
  // find their primitives there.
  if (it != blocks.end() && --it->second.second <= 0) blocks.erase(it);
}

void Unlink(ModelRender* r) {
  // Walking the links rather than the records removes the head and a middle record in the same
  // way. A record that is not queued is simply not found.
  for (ModelRender** p = &G().pendingHead; *p != nullptr; p = &(*p)->nextPending) {
    if (*p == r) {
      *p = r->nextPending;
      r->nextPending = nullptr;
      return;
    }
  }
}

// The render object behind a material handle, or null.
RenderObject* MaterialObject(WiskelHandle h) {
  // Handle 0 and handles from the maximum upwards name no instance and must not be looked up.
  if (h == 0 || h >= kWiskelMaxInstances) return nullptr;
  const RenderObjectHandle o = Wiskel::GetRenderObject(h);
  if (o == 0 || o == ShaderCore::NullRenderObject()) return nullptr;
  return ShaderCore::GetRenderObject(o);
}

bool IsLightMap(WiskelHandle h) {
  const RenderObject* o = MaterialObject(h);
  const ShaderCore::EngineTexture* t = o != nullptr ? o->stages[0].texture : nullptr;
  if (t == nullptr || t == ShaderCore::ReleasedTexture()) return false;
  // Goes by the first two characters of the stage 0 texture name in either case: "lm_wall" counts,
  // "wall_lm" does not. Such materials are left out of the numbering that callers see.
  return std::tolower(static_cast<unsigned char>(t->name[0])) == 'l' &&
         std::tolower(static_cast<unsigned char>(t->name[1])) == 'm';
}

// Where a texture name's map suffix starts: after the last underscore that
// is not the first character, else at the second character.
const char* Suffix(const ShaderCore::EngineTexture* t) {
  if (t == nullptr || t == ShaderCore::ReleasedTexture() || t->name[0] == 0) return nullptr;
  // "crate_nm" gives "nm", and so does "_nm", by way of the second character. The search begins
  // one character in, which is why an empty name has to be turned away first.
  const char* last = std::strrchr(t->name + 1, '_');
  return last != nullptr ? last + 1 : t->name + 1;
}

// tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

struct ShaderEntry {
  const char* base;
  // Thirteen characters, where position n is the letter for option bit n; null for shaders whose
  // names carry no letters.
  const char* letters;
};
constexpr ShaderEntry kShaders[13] = {
    {"INVALID", nullptr},           {"VLIT", nullptr},           {"LIGHTMAP", nullptr},
    {"BLEND_VLIT", nullptr},        {"BLEND_LIGHTMAP", nullptr}, {"VLIT_ADD_BASEALPHA", nullptr},
    {"VLIT_ADD_ENVALPHA", nullptr}, {"BASE", "SFVAsfNMR!!!!"},   {"CLOTH", "SFVAsfNM!!!!!"},
    {"SKIN", "SFVAsfNM!!!!!"},      {"WORLD", "SFVAsfNMRLBnm"},  {"HAIR", "SFVAsfNMO!!!!"},
    {"FOLIAGE", "SFVAsfNM!!!!!"},
};
constexpr std::uint32_t kShaderTableSize = 34;

}  // namespace

// --- record set-up --------------------------------------------------------------

void ModelRender::Init(bool shadowReceiver, std::uint32_t sortBase, ModelRender* r,
                       const void* modelReference, const char* layerName, bool fadeCopy) {
  // Puts a record into its unbound state. The pointers are overwritten, not freed, so a bound
  // record has to go through Release first. Of the old flags the alternate-lights bit alone
  // survives.
  if (r == nullptr) return;
  r->flags = (r->flags & kModelAlternateLights) | (shadowReceiver ? kModelShadowReceiver : 0u) |
             (sortBase << kModelSortBaseShift);
  r->modelReference = modelReference;
  r->layerName = layerName;
  r->fadeCopy = fadeCopy ? 1u : 0u;
  r->name = "";
  r->half = 0.5f;
  r->lodDistanceScale = 0.25f;
  r->materialHandles = r->boundHandles = nullptr;
  r->textures = nullptr;
  r->model = nullptr;
  r->block = nullptr;
  r->blockBytes = r->modelBytes = 0;
  r->pendingMaterial = -1;
  r->reservedA = -1;
  r->reservedB = 0;
}

void ModelRender::ResetForFade(ModelRender* r) {
  if (r == nullptr) return;
  // Minimum above maximum: the box holds nothing until real bounds are stored.
  r->boundsMin = cVector{kNoBound, kNoBound, kNoBound, 0.0f};
  r->boundsMax = cVector{-kNoBound, -kNoBound, -kNoBound, 0.0f};
  // Clears all flags except these two, the ready bits among them. As in Init nothing is freed, so
  // the record must not own a block any more.
  r->flags &= kModelAlternateLights | kModelShadowReceiver;
  r->model = nullptr;
  r->modelReference = nullptr;
  r->layerName = nullptr;
  r->materialHandles = r->boundHandles = nullptr;
  r->textures = nullptr;
  r->block = nullptr;
  r->blockBytes = r->modelBytes = 0;
  r->pendingMaterial = -1;
  r->nextPending = nullptr;
  r->paletteCursor = 0;
}

// With no model bound this answers null and the next three answer 0, so loops over their counts
// need no check of their own.
std::uint8_t* ModelRender::ModelRecord(const ModelRender* r) {
  Fpm m;
  return ModelOf(r, &m) ? m.rec : nullptr;
}

std::uint32_t ModelRender::ModelKind(const ModelRender* r) {
  Fpm m;
  return ModelOf(r, &m) ? m.Kind() : 0;
}

std::uint32_t ModelRender::MaterialCount(const ModelRender* r) {
  Fpm m;
  return ModelOf(r, &m) ? m.MaterialCount() : 0;
}

std::uint32_t ModelRender::TextureCount(const ModelRender* r) {
  Fpm m;
  return ModelOf(r, &m) ? m.TextureCount() : 0;
}

// --- materials ---------------------------------------------------------------------

bool ModelRender::BuildShaderName(std::uint32_t type, std::uint32_t options, char* out) {
  // Type numbers beyond the table are written as "INVALID" and answered with false, the same
  // result as entry 0. True tells the caller that the name carries option letters, which it passes
  // on when setting the shader.
  const ShaderEntry* e = type < 13 ? &kShaders[type] : nullptr;
  static_assert(13 <= kShaderTableSize, "the defined entries lie inside the table");
  if (e == nullptr) {
    std::strcpy(out, "INVALID");
    return false;
  }
  // Type 7 with options 1 gives "BASE", twelve dashes and "S": bit 12 is written first and bit 0
  // last. The buffer must hold the base name, 13 letters and the terminator.
  std::size_t n = std::strlen(e->base);
  std::memcpy(out, e->base, n);
  if (e->letters == nullptr) {
    out[n] = 0;
    return false;
  }
  // Bit 12 first, bit 0 last.
  for (int bit = 12; bit >= 0; --bit) out[n++] = ((options >> bit) & 1u) != 0 ? e->letters[bit] : '-';
  out[n] = 0;
  return true;
}

bool ModelRender::IsNormalMap(const ShaderCore::EngineTexture* t) {
  const char* s = Suffix(t);
  return s != nullptr && Lower(s[0]) == 'n' && Lower(s[1]) == 'm';
}

bool ModelRender::IsSpecularMap(const ShaderCore::EngineTexture* t) {
  const char* s = Suffix(t);
  return s != nullptr && Lower(s[0]) == 's' && (Lower(s[1]) == 'm' || Lower(s[1]) == 'p');
}

void ModelRender::CreateMaterialObject(std::uint32_t i, ModelRender* r, const char* materialName,
                                       ShaderCore::EngineTexture* normalOverride,
                                       ShaderCore::EngineTexture* specularOverride,
                                       const void* extraOverride) {
  // Makes one material from its file record and stores its handle in slot i. It does not release
  // what the slot held, so SetMaterial does that before calling.
  Fpm m;
  if (!ModelOf(r, &m) || r->materialHandles == nullptr || i >= m.MaterialCount()) return;
  const std::int32_t previousStream = ShaderCore::GetStreamPublishedValue();
  // Objects are created under the model's own stream, which may differ from the published one when
  // creation was deferred. The return above comes earlier, so each path that changes the value
  // also puts it back.
  ShaderCore::SetStreamPublishedValue(r->streamId);

  const std::uint8_t* material = m.Material(i);
  const std::uint8_t* entries = m.Entries(material);
  const std::uint32_t entryCount = material[4];
  const std::uint8_t sortOffset = material[5];
  const std::uint8_t blendMode = material[6];
  const std::uint8_t shaderType = material[7];
  const std::uint16_t options = U16(material + 8);
  const std::uint16_t extraIndex = U16(material + 10);
  const std::uint32_t kind = U32(material + 12) & 15u;
  // The first texture entry's flags serve stage 0 and the object's depth state; later entries
  // describe only their own stage.
  const std::uint8_t firstFlags = entryCount > 0 ? entries[2] : 0;

  const char* layer = r->layerName;
  // Flag bit 3 picks draw list 0 or 1; glass materials override it with 2.
  std::uint32_t drawList = (firstFlags >> 3) & 1u;
  // The record's sort base and the material's own offset are added and cut to 16 bits, so a sum of
  // 65536 would wrap to 0.
  const std::uint32_t slotKey = static_cast<std::uint16_t>((r->flags >> kModelSortBaseShift) + sortOffset);
  std::uint32_t wiskelFlags = 0;
  if (kind == 1) {
    layer = "BLOOM";
  } else if (kind == 2) {
    layer = "GLASS";
    drawList = 2;
    if (r->fadeCopy != 0) {
      if (sortOffset == 0) wiskelFlags |= 1u;
      if (m.Kind() == kModelKindCharacter) drawList = 2;
    }
  }

  const WiskelHandle h = Wiskel::CreateInstance(materialName, layer, slotKey, drawList, wiskelFlags,
                                                r->wiskelOwner, true, nullptr);
  // When no object comes back, the set-up is skipped but the handle is still stored, so that
  // AllMaterialsReady can see a missing one.
  RenderObjectHandle object = ShaderCore::NullRenderObject();
  if (h != 0 && h < kWiskelMaxInstances) object = Wiskel::GetRenderObject(h);
  RenderObject* o = object != 0 ? ShaderCore::GetRenderObject(object) : nullptr;
  if (object == ShaderCore::NullRenderObject()) o = nullptr;

  if (o != nullptr) {
    if (!ShaderCore::FallbackPath()) {
      // Starts at 1 because the texture of entry 0 came in by name with materialName. On the
      // fallback path the further stages are not filled.
      for (std::uint32_t e = 1; e < entryCount; ++e) {
        const std::uint8_t* entry = entries + e * kFpmTextureEntryBytes;
        const std::uint16_t index = U16(entry);
        ShaderCore::EngineTexture* texture =
            index < m.TextureCount() && r->textures != nullptr ? r->textures[index] : ShaderCore::NoTexture;
        if (normalOverride != nullptr && IsNormalMap(texture)) {
          texture = normalOverride;
        } else if (IsSpecularMap(texture)) {
          texture = specularOverride;
        }
        const std::uint32_t stage = U32(entry + 4);
        ShaderCore::SetRenderObjectTexture(object, stage, texture);
        if (stage < 8) SetStageWrap(entry[2] & 3u, stage, object);
      }
    }
    // Set before the depth bits, so that the material's own flags have the last word on them.
    ShaderCore::SetRenderObjectShaderMode(object, blendMode);
    if (entryCount > 0) {
      // Flag 0x20 turns depth writing off. It is switched on explicitly otherwise, whatever the
      // object was created with.
      o->depthWord = (firstFlags & 0x20) != 0 ? (o->depthWord & ~kDepthWrite) : (o->depthWord | kDepthWrite);
      SetStageWrap(firstFlags & 3u, 0, object);
      // Moves flag bit 2 down to bit 0, the alpha-test bit of the depth word.
      o->depthWord = (o->depthWord & ~kDepthAlphaTest) | ((firstFlags >> 2) & 1u);
      const std::uint8_t alphaRef = entries[3];
      // The reference sits in bits 4 to 11: 0x80 is stored as 0x800. A reference of 0 leaves the
      // object's own value in place.
      if (alphaRef != 0) o->depthWord = (o->depthWord & ~(0xFFu << 4)) | (std::uint32_t{alphaRef} << 4);
      if ((firstFlags & 0x80) != 0) o->depthWord = (o->depthWord & ~(7u << 17)) | (1u << 17);
    }
    o->depthWord |= kDepthStencil;
    ShaderCore::SetRenderObjectStageParam(object, 6);

    char shader[64];
    const bool letters = BuildShaderName(shaderType, options, shader);
    ShaderCore::SetRenderObjectShader(object, 0, shader, letters ? 1u : 0u);
    // Shadow receivers get a second shader in slot 1 with the same name but option bit 0, the
    // letter S, switched on. Names without letters have no such form, so they keep slot 0 alone.
    if (letters && (r->flags & kModelShadowReceiver) != 0) {
      BuildShaderName(shaderType, options | 1u, shader);
      ShaderCore::SetRenderObjectShader(object, 1, shader, 1u);
    }

    // Stays false when there is neither an override nor a usable table entry; the object then
    // keeps the pixel block it was created with. A table entry of 0 is different: it stores null.
    bool haveBlock = false;
    const void* pixelBlock = nullptr;
    if (extraOverride != nullptr) {
      haveBlock = true;
      pixelBlock = extraOverride;
    } else if (const std::uint8_t* table = m.At(U32(m.rec + 124))) {
      if (extraIndex < m.ExtraCount()) {
        haveBlock = true;
        pixelBlock = m.At(U32(table + extraIndex * 4u));
      }
    }
    if (haveBlock) o->pixelBlock = extraIndex < m.ExtraCount() ? pixelBlock : nullptr;
    if (kind == 1) o->shareKey = 0x7fff;
  }

  Wiskel::BindInstance(h);
  r->materialHandles[i] = h;
  ShaderCore::SetStreamPublishedValue(previousStream);
}

std::uint32_t ModelRender::GetMaterialCount(const ModelRender* r) {
  if (r == nullptr || r->model == nullptr || r->materialHandles == nullptr) return 0;
  const std::uint32_t count = MaterialCount(r);
  // Counts what callers may address: light-map materials are skipped here and in MapMaterialIndex
  // alike, so the two must keep using the same test.
  std::uint32_t visible = 0;
  for (std::uint32_t i = 0; i < count; ++i) visible += IsLightMap(r->materialHandles[i]) ? 0 : 1;
  return visible;
}

std::uint32_t ModelRender::MapMaterialIndex(const ModelRender* r, std::uint32_t visibleIndex) {
  if (r == nullptr || r->model == nullptr || r->materialHandles == nullptr) return 0;
  const std::uint32_t count = MaterialCount(r);
  // With materials wall, lm_wall and door, visible index 0 gives slot 0 and 1 gives slot 2. An
  // index past the end gives 0, which callers cannot tell from the first material.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (IsLightMap(r->materialHandles[i])) continue;
    if (visibleIndex-- == 0) return i;
  }
  return 0;
}

// Counts each slot, light maps included, unlike GetMaterialCount.
std::uint32_t ModelRender::CountMaterialSlots(const ModelRender* r) { return MaterialCount(r); }

ShaderCore::RenderObjectHandle ModelRender::GetMaterialRenderObject(std::uint32_t visibleIndex,
                                                                    const ModelRender* r) {
  if (r == nullptr || r->materialHandles == nullptr || MaterialCount(r) == 0) return 0;
  const WiskelHandle h = r->materialHandles[MapMaterialIndex(r, visibleIndex)];
  if (h >= kWiskelMaxInstances) return 0;
  return static_cast<ShaderCore::RenderObjectHandle>(Wiskel::GetRenderObject(h));
}

const char* ModelRender::GetMaterialName(const ModelRender* r, std::uint32_t visibleIndex) {
  if (r == nullptr || r->materialHandles == nullptr || MaterialCount(r) == 0) return "";
  // The name reported is that of the stage 0 texture, not a name stored with the material.
  const RenderObject* o = MaterialObject(r->materialHandles[MapMaterialIndex(r, visibleIndex)]);
  const ShaderCore::EngineTexture* t = o != nullptr ? o->stages[0].texture : nullptr;
  return t != nullptr && t != ShaderCore::ReleasedTexture() ? t->name : "";
}

void ModelRender::SetMaterial(ModelRender* r, std::uint32_t visibleIndex, const char* materialName,
                              ShaderCore::EngineTexture* normalOverride,
                              ShaderCore::EngineTexture* specularOverride, const void* pixelBlockOverride) {
  if (r == nullptr || r->materialHandles == nullptr || r->boundHandles == nullptr) return;
  const std::uint32_t slot = MapMaterialIndex(r, visibleIndex);
  // MapMaterialIndex also answers 0 for a model without materials, and that slot does not exist.
  if (slot >= MaterialCount(r)) return;
  // A replacement already in place would otherwise be lost with its objects.
  if (r->materialHandles[slot] != r->boundHandles[slot]) Wiskel::ReleaseInstance(r->materialHandles[slot]);
  CreateMaterialObject(slot, r, materialName, normalOverride, specularOverride, pixelBlockOverride);
}

void ModelRender::RestoreMaterial(ModelRender* r, std::uint32_t visibleIndex) {
  if (r == nullptr || r->materialHandles == nullptr || r->boundHandles == nullptr) return;
  const std::uint32_t slot = MapMaterialIndex(r, visibleIndex);
  // Equal handles mean that the model's own material is in place. Releasing it here would take
  // away the one reference the record holds.
  if (slot >= MaterialCount(r) || r->materialHandles[slot] == r->boundHandles[slot]) return;
  Wiskel::ReleaseInstance(r->materialHandles[slot]);
  r->materialHandles[slot] = r->boundHandles[slot];
}

bool ModelRender::AllMaterialsReady(const ModelRender* r) {
  if (r == nullptr || r->materialHandles == nullptr) return false;
  // Two passes, so that no instance is asked for its state before each handle is known to be
  // usable. Slots not created yet hold 0 and make the answer false.
  const std::uint32_t count = MaterialCount(r);
  for (std::uint32_t i = 0; i < count; ++i) {
    const WiskelHandle h = r->materialHandles[i];
    if (h == 0 || h >= kWiskelMaxInstances) return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!Wiskel::IsInstanceReady(r->materialHandles[i])) return false;
  }
  return true;
}

void ModelRender::ClearWriteMasks(ModelRender* r) {
  if (r == nullptr || (r->flags & kModelReady) == 0 || r->materialHandles == nullptr) return;
  const std::uint32_t count = MaterialCount(r);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (RenderObject* o = MaterialObject(r->materialHandles[i])) o->writeMask = 0;
  }
}

// --- level of detail, lights, blend shapes ----------------------------------------

bool ModelRender::IsTooSmall(ModelRender* r, const View& view, const cMatrix& world) {
  if (r == nullptr) return false;
  // The raised size is written back to the record, so later level selection works with at least 3
  // as well.
  if (r->lodSize < 3.0f) r->lodSize = 3.0f;
  const float ratio = ShaderCore::SmallObjectCullRatio();
  if (ratio == 0.0f) return false;
  const cVector c = TransformPoint(r->boundsCentre, world);
  const cVector& eye = view.camera.position;
  const float dx = eye.x - c.x, dy = eye.y - c.y, dz = eye.z - c.z;
  const float d2 = dx * dx + dy * dy + dz * dz;
  if (d2 <= 0.0f) return false;
  // Compares size squared over distance squared, which saves a square root. Size 3 at distance 100
  // gives 9 / 10000 = 0.0009, too small for a ratio of 0.001. A ratio of 0 switches the test off,
  // and a camera right on the centre returns earlier, before the division.
  return ratio > r->lodSize * r->lodSize / d2;
}

std::int32_t ModelRender::SelectLod(const ModelRender* r, const cVector& point, const View& view) {
  if (r == nullptr) return 0;
  return View::SelectLod(view.camera, point, r->maxLodCount, r->lodSize, r->lodDistanceScale);
}

const LightList* ModelRender::GetAlternateLights(const LightList& lights) {
  // The result points at shared scratch storage and lasts until the next call, so callers that
  // keep it make a copy.
  LightList& scratch = G().alternate;
  Lights::CopyLightList(&scratch, lights);
  if (ShaderCore::FallbackPath()) {
    // The fallback path dims the lights to five sixths, so a colour of 0.6 becomes 0.5, and fixes
    // the ambient level.
    for (auto& light : scratch.lights) {
      light.colour.x *= 0.8333333f;
      light.colour.y *= 0.8333333f;
      light.colour.z *= 0.8333333f;
    }
    scratch.ambientLevel = 0.2f;
  }
  return &scratch;
}

const Primitive* ModelRender::ApplyBlendShapes(const ModelRender* r, const std::uint8_t* mesh,
                                               const float* weights, std::uint32_t weightCount) {
  Fpm m;
  if (!ModelOf(r, &m) || mesh == nullptr) return nullptr;
  // The primitive stored in the file is the answer whenever there is nothing to blend, so callers
  // can draw the result without asking whether shapes were applied.
  const Primitive* own = m.MeshPrimitive(mesh);
  const std::uint8_t* blend = m.At(U32(mesh + 36));
  if (weights == nullptr || blend == nullptr) return own;
  // Each mesh uses a run of the channel map. With first = 4, shape 2 reads map byte 6; if that
  // holds 3, its weight is weights[3].
  const std::uint32_t first = U16(blend), count = U16(blend + 2);
  const std::uint8_t* entries = m.At(U32(blend + 4));
  const std::uint32_t map = U32(m.rec + 144);
  if (entries == nullptr || map == 0) return own;
  bool begun = false;
  for (std::uint32_t k = 0; k < count; ++k) {
    // The channel map is only known to start inside the file.
    const std::uint64_t at = std::uint64_t{map} + first + k;
    // The sum is kept in 64 bits, so a large map offset cannot wrap round to a small one and pass
    // this test.
    if (at >= m.size) break;
    const std::uint32_t channel = m.file[at];
    // Channels beyond the weights handed in count as 0 rather than being read past the array.
    const float weight = channel < weightCount ? weights[channel] : 0.0f;
    const std::uint32_t data = U32(entries + k * kFpmBlendEntryBytes);
    // Weights within 0.01 of zero are not worth a pass, and the negated test also turns away NaN.
    // The data is read as 32-bit words, so its offset must be a multiple of 4.
    if (!(std::fabs(weight) > 0.01f) || data == 0 || data >= m.size || data % 4 != 0) continue;
    // The entry's second word is the length of the shape's delta data.
    const std::uint32_t length =
        std::min<std::uint32_t>(U32(entries + k * kFpmBlendEntryBytes + 4), m.size - data) & ~3u;
    // Blending starts with the first shape that counts. A mesh whose weights are all near zero
    // never opens a pass and keeps its own primitive.
    if (!begun) {
      if (!ShaderCore::BeginBlendShapes(own, true, false)) return own;
      begun = true;
    }
    // The length was cut to what is left of the file and rounded down to whole words: 30 remaining
    // bytes allow 28.
    ShaderCore::ApplyBlendShape(reinterpret_cast<const std::uint32_t*>(m.file + data), length, weight);
  }
  if (!begun) return own;
  // If the pass yields no primitive, the unblended mesh is drawn rather than none.
  const Primitive* result = ShaderCore::EndBlendShapes();
  return result != nullptr ? result : own;
}

// --- binding ------------------------------------------------------------------------

namespace {

// The holder is a loaded, complete FPM8 model.
bool ReadyTest(const std::uint8_t* holder, std::uint32_t size) {
  // The size is tested before the header is read, and the loader's check comes before any offset
  // in the file is followed.
  if (holder == nullptr || size < kFpmHeaderBytes || !FpmLoader::Check(holder, size)) return false;
  // Only blocks the loader checked are walked.
  if (FpmPoolKey(holder) == 0) return false;
  // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap and seem to fit.
  const std::uint32_t model = U32(holder + 8), geometry = U32(holder + 12);
  if (model == 0 || model % 4 != 0 || std::uint64_t{model} + kFpmModelBytes > size || geometry == 0)
    return false;
  const std::uint8_t* rec = holder + model;
  // Groups and materials must both be present, count and offset alike. Later code relies on that
  // and builds pointers from these offsets without a null check.
  return U32(rec + 96) != 0 && U32(rec + 100) != 0 && U32(rec + 104) != 0 && U32(rec + 108) != 0;
}

void ForEachTextureKey(const ModelRender* r, bool request) {
  Fpm m;
  // Names are read from the model, so the keys can be released only while it is still bound.
  if (!ModelOf(r, &m)) return;
  MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionTexture");
  const std::uint32_t count = m.TextureCount();
  for (std::uint32_t t = 0; t < count; ++t) {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, m.TextureName(t), "TGA");
    if (request) {
      Pomkart::RequestResource(&key, partition);
    } else {
      Pomkart::ReleaseResource(&key, partition);
    }
  }
}

}  // namespace

void ModelRender::BindTextures(std::uint8_t* holder, const void* modelReference, ModelRender* r,
                               std::uint32_t resourceSize, std::uint32_t wiskelOwner) {
  if (r == nullptr) return;
  // The bound bit is set even if the model is then refused; the ready bits are the ones that tell
  // whether it can be used.
  r->flags |= kModelBound;
  r->modelReference = modelReference;
  r->model = holder;
  r->modelBytes = resourceSize;
  r->wiskelOwner = wiskelOwner;
  const bool ready = ReadyTest(holder, resourceSize);
  r->flags = ready ? (r->flags | kModelReadyA | kModelReady) : (r->flags & ~(kModelReadyA | kModelReady));
  // A refused model leaves no pointer behind, so the accessors answer 0 and Release finds no block
  // to free.
  if (!ready) {
    r->model = nullptr;
    r->modelBytes = 0;
    return;
  }
  Fpm m;
  ModelOf(r, &m);

  r->streamId = ShaderCore::GetStreamPublishedValue();
  // The stream that holds the model's memory wins over the one published now. The id is stored
  // because deferred materials are made later, when another stream may be published.
  const std::int32_t stream = SAS::FindStreamByAddress(holder);
  if (stream >= 0 && stream != r->streamId) r->streamId = stream;

  Box box = BoxAt(m.rec + 64);
  box.min.w = box.max.w = 0.0f;
  r->boundsMin = box.min;
  r->boundsMax = box.max;
  r->boundsCentre = BoxCentre(box);
  const bool empty = EmptyBox(box);
  const float ex = empty ? 0.0f : box.max.x - box.min.x, ey = empty ? 0.0f : box.max.y - box.min.y,
              ez = empty ? 0.0f : box.max.z - box.min.z;
  // Half the box's diagonal, while lodSize is the sum of the two shorter edges. A 2 by 4 by 4 box
  // has diagonal 6, so radius 3, and lodSize 10 - 4 = 6.
  r->radius = 0.5f * std::sqrt(ex * ex + ey * ey + ez * ez);
  r->lodSize = (ex + ey + ez) - std::max(ex, std::max(ey, ez));

  r->flags &= ~kModelAlternateLights;
  r->rootTransform = nullptr;
  r->maxLodCount = 0;
  // The walk gathers three things: the highest level count, the alternate-lights flag if any mesh
  // has light bit 1, and the root transform, which the first mesh found decides for the whole
  // model.
  bool seenMeshes = false;
  for (std::uint32_t g = 0; g < m.GroupCount(); ++g) {
    const std::uint8_t* group = m.Group(g);
    const std::uint32_t lods = Fpm::LodCount(group);
    r->maxLodCount = std::max(r->maxLodCount, lods);
    for (std::uint32_t l = 0; l < lods; ++l) {
      // Both mesh questions are settled, so the remaining levels are skipped. The outer loop goes
      // on, because maxLodCount needs every group.
      if (seenMeshes && (r->flags & kModelAlternateLights) != 0) break;
      const std::uint8_t* lod = m.Lod(group, l);
      const std::uint32_t meshes = Fpm::MeshCount(lod);
      if (meshes == 0) continue;
      if (!seenMeshes) {
        seenMeshes = true;
        const Primitive* p = m.MeshPrimitive(m.Mesh(lod, 0));
        // The pointer leads into this same record. For choosing matrices the draws care only that
        // it is not null and read the root matrix from the start of the model record.
        if ((p->reserved[0] & 1u) != 0) r->rootTransform = &r->boundsMin.x;
      }
      for (std::uint32_t k = 0; k < meshes; ++k) {
        if ((U16(m.Mesh(lod, k) + 44) & 1u) != 0) {
          r->flags |= kModelAlternateLights;
          break;
        }
      }
    }
  }

  const std::uint32_t textures = m.TextureCount(), materials = m.MaterialCount();
  // One allocation holds three arrays: with 3 textures and 2 materials, three pointers, two
  // current handles and two bound handles. The pointers come first, so the block's alignment suits
  // them.
  const std::size_t bytes = std::size_t{textures} * sizeof(ShaderCore::EngineTexture*) +
                            std::size_t{materials} * 2 * sizeof(WiskelHandle);
  void* block = MemoryHandler::GetDefaultAllocator()->Alloc(bytes, kBlockTag, 0, 16, 0);
  if (block == nullptr) {
    // Nothing can be created without the arrays: the record stays unready.
    r->flags &= ~(kModelReadyA | kModelReady);
    r->model = nullptr;
    r->modelBytes = 0;
    return;
  }
  // Registered only once the allocation has succeeded. Release unregisters when it finds a block,
  // so the two stay paired.
  AddBlock(holder, resourceSize);
  r->block = block;
  r->blockBytes = static_cast<std::uint32_t>(bytes);
  r->textures = static_cast<ShaderCore::EngineTexture**>(block);
  r->materialHandles = reinterpret_cast<WiskelHandle*>(r->textures + textures);
  r->boundHandles = r->materialHandles + materials;
  for (std::uint32_t t = 0; t < textures; ++t)
    r->textures[t] = ShaderCore::EngineTextureManager::Load(kTextureLoadFlags, m.TextureName(t));
  // Handle 0 marks a slot as not made yet.
  std::memset(r->materialHandles, 0, std::size_t{materials} * 2 * sizeof(WiskelHandle));

  r->pendingMaterial = 0;
  // A layer chosen in Init is kept; the model's kind decides only if none was given.
  if (r->layerName == nullptr) {
    switch (m.Kind()) {
      case kModelKindWorld:
        r->layerName = "WORLD";
        break;
      case kModelKindProp:
      case kModelKindProp2:
        r->layerName = "PROPS";
        break;
      case kModelKindCharacter:
        r->layerName = "CHARS";
        break;
      default:
        r->layerName = "MISC";
        break;
    }
  }
  // Immediate mode makes all materials before returning. In deferred mode the record joins the end
  // of the queue and cannot be drawn until its turn has finished.
  if (!G().deferred) {
    while (!StepPendingMaterial(r)) {
    }
  } else {
    r->nextPending = nullptr;
    ModelRender** tail = &G().pendingHead;
    while (*tail != nullptr) tail = &(*tail)->nextPending;
    *tail = r;
  }
  RequestTextures(r);
}

bool ModelRender::StepPendingMaterial(ModelRender* r) {
  // Makes at most one material per call and returns true when none is left. With two materials the
  // first call moves 0 to 1 and returns false; the second reaches 2, stores -1 and returns true.
  if (r == nullptr || r->pendingMaterial == -1) return true;
  Fpm m;
  // A model that is gone counts as having no materials, so the record finishes at once instead of
  // blocking the queue.
  const std::uint32_t count = ModelOf(r, &m) ? m.MaterialCount() : 0;
  const std::uint32_t i = static_cast<std::uint32_t>(r->pendingMaterial);
  if (i < count) {
    const std::uint8_t* material = m.Material(i);
    // A material without a usable first texture entry is named after the placeholder texture.
    const char* name = ShaderCore::NoTexture != nullptr ? ShaderCore::NoTexture->name : "";
    if (material[4] > 0) {
      const std::uint16_t index = U16(m.Entries(material));
      if (index < m.TextureCount()) name = m.TextureName(index);
    }
    CreateMaterialObject(i, r, name, nullptr, nullptr, nullptr);
    // Remembers the model's own material, so that a later replacement can be recognised and
    // undone.
    r->boundHandles[i] = r->materialHandles[i];
    ++r->pendingMaterial;
  }
  if (static_cast<std::uint32_t>(r->pendingMaterial) >= count) {
    r->pendingMaterial = -1;
    return true;
  }
  return false;
}

void ModelRender::ServicePendingLoads() {
  Globals& g = G();
  if (g.pendingHead == nullptr) return;
  // The time is checked after each step, so a call with work waiting makes progress even if one
  // material takes longer than the 2 ms allowed. The unsigned difference stays right when the
  // counter wraps.
  const std::uint32_t start = static_cast<std::uint32_t>(TimeManager::GetTimeMs());
  for (;;) {
    ModelRender* head = g.pendingHead;
    if (head == nullptr) return;
    if (StepPendingMaterial(head)) {
      // The queue moves on before the link is cleared; the other way round the rest of the queue
      // would be lost.
      g.pendingHead = head->nextPending;
      head->nextPending = nullptr;
    }
    if (static_cast<std::uint32_t>(TimeManager::GetTimeMs()) - start >= 2) return;
  }
}

void ModelRender::RequestTextures(const ModelRender* r) { ForEachTextureKey(r, true); }
void ModelRender::ReleaseTextures(const ModelRender* r) { ForEachTextureKey(r, false); }

void ModelRender::Release(ModelRender* r) {
  if (r == nullptr) return;
  // Has to come first, since the texture names are read from the model that is let go below.
  ReleaseTextures(r);
  if ((r->flags & kModelReadyA) != 0 && r->materialHandles != nullptr) {
    const std::uint32_t count = MaterialCount(r);
    // While creation is pending, only the slots below pendingMaterial are filled: stopped at 2 of
    // 5, two are released.
    const std::uint32_t n =
        r->pendingMaterial != -1 ? std::min(count, static_cast<std::uint32_t>(r->pendingMaterial)) : count;
    for (std::uint32_t i = 0; i < n; ++i) {
      // A replaced slot holds two instances: the replacement goes here and the model's own just
      // below.
      if (r->materialHandles[i] != r->boundHandles[i]) {
        Wiskel::ReleaseInstance(r->materialHandles[i]);
        r->materialHandles[i] = r->boundHandles[i];
      }
      Wiskel::ReleaseInstance(r->materialHandles[i]);
    }
    const std::uint32_t textures = TextureCount(r);
    for (std::uint32_t t = 0; t < textures; ++t) {
      if (r->textures[t] != nullptr) ShaderCore::EngineTextureManager::Release(&r->textures[t]);
    }
  }
  if (r->block != nullptr) {
    MemoryHandler::GetDefaultAllocator()->Free(r->block, r->blockBytes);
    // Needs r->model as its key, so it runs before the pointer is cleared.
    RemoveBlock(r->model);
  }
  r->block = nullptr;
  r->blockBytes = 0;
  r->flags &= ~(kModelBound | kModelReadyA | kModelReady);
  r->materialHandles = r->boundHandles = nullptr;
  r->textures = nullptr;
  r->model = nullptr;
  r->modelBytes = 0;
  r->pendingMaterial = -1;
  r->wiskelOwner = 0;
  // A record released while still queued must leave the list, or ServicePendingLoads would step a
  // record that its owner may already have freed.
  Unlink(r);
}

void ModelRender::SetDeferredCreation(bool on) { G().deferred = on; }
bool ModelRender::DeferredCreation() { return G().deferred; }
ModelRender* ModelRender::PendingHead() { return G().pendingHead; }

namespace PendingBindings {
bool IsEmpty() { return G().pendingHead == nullptr; }
}  // namespace PendingBindings

// --- set-up objects -------------------------------------------------------------------

void ModelRender::CreateSetupObjects() {
  Globals& g = G();
  if (g.setupMade) return;
  const std::int32_t previous = ShaderCore::GetStreamPublishedValue();
  // The two objects belong to no model, so they are made under stream 0, and the published value
  // is put back afterwards.
  ShaderCore::SetStreamPublishedValue(0);
  const char* layers[2] = {"WORLD", "GLASS"};
  for (int i = 0; i < 2; ++i) {
    const std::uint16_t slot = RenderLayers::GetSlot(RenderLayers::FindOrCreate(layers[i], -1), 0, 0);
    const RenderObjectHandle h =
        ShaderCore::CreateRenderObject(ShaderCore::NoTexture, slot, ShaderCore::kRenderObjectBatched, "VLIT");
    g.setup[i] = h;
    RenderObject* o = ShaderCore::GetRenderObject(h);
    // The handle was stored all the same; ReleaseSetupObjects knows the null object and leaves it
    // alone.
    if (o == nullptr || h == ShaderCore::NullRenderObject()) continue;
    if (i == 0) {
      ShaderCore::SetRenderObjectShaderMode(h, 14);
      o->blendWord = (o->blendWord & ~kBlendAlpha) | kBlendBindTextures;
    } else {
      ShaderCore::SetRenderObjectShaderMode(h, 12);
      o->blendWord = (o->blendWord | kBlendAlpha) & ~kBlendBindTextures;
      o->depthWord = (o->depthWord & ~kDepthWrite & ~(7u << 17)) | (1u << 17);
    }
    o->writeMask = 0xff000000u;
  }
  // Set even if an object could not be made, so another attempt needs ReleaseSetupObjects first.
  g.setupMade = true;
  ShaderCore::SetStreamPublishedValue(previous);
}

void ModelRender::ReleaseSetupObjects() {
  Globals& g = G();
  if (!g.setupMade) return;
  for (RenderObjectHandle& h : g.setup) {
    if (h != 0 && h != ShaderCore::NullRenderObject()) RenderLayers::ReleaseRenderObject(h);
    h = 0;
  }
  g.setupMade = false;
}

RenderObjectHandle ModelRender::SetupObject(int which) {
  return which == 0 || which == 1 ? G().setup[which] : ShaderCore::NullRenderObject();
}

void ModelRender::SetShadowTileTable(const ShadowTileTable* table) { G().tiles = table; }

// --- mesh draws --------------------------------------------------------------------------

namespace {

// One world matrix for the whole model, one per group, or a bone palette that carries the pose.
enum class Matrices { kOne, kPerGroup, kPalette };
// A single set goes to lightSetB. Per-mesh lighting goes to lightSet and picks the plain or the
// alternate set by the mesh's light bit.
enum class LightMode { kNone, kOne, kPerMesh };
// kTiles looks up the tile that DrawShadowTiles noted for each mesh; kTile8 uses tile 8 throughout
// and needs no table.
enum class ShadowMode { kNone, kTiles, kTile8 };
// Chooses the module call and with it the colour field: tinted draws use colour, unlit ones
// plainColour, plain ones neither.
enum class DrawOp { kPlain, kTinted, kUnlit };
// The level comes from the camera distance or from the caller. kGivenOrZero ignores the caller's
// level for models without further levels.
enum class LodMode { kView, kGiven, kGivenOrZero };

struct Variant {
  Matrices matrices;
  LightMode lights;
  bool fog;
  ShadowMode shadow;
  DrawOp op;
  LodMode lod;
  bool rigidParts;
  bool blendShapes;
};

// The frame-memory copies of one draw call, made once each when first needed.
struct Lazy {
  const LightList* lights = nullptr;
  const float* one = nullptr;
  const float* plain = nullptr;
  const float* alternate = nullptr;
  // Kept apart from the pointers so that a failed allocation is remembered too and not tried again
  // for each mesh.
  bool oneMade = false, plainMade = false, alternateMade = false;

  void Reset(const LightList* list) {
    *this = Lazy();
    lights = list;
  }
  const float* One() {
    if (!oneMade && lights != nullptr) one = AllocLights(*lights);
    oneMade = true;
    return one;
  }
  // The set of a mesh by its light-kind bit.
  const float* ForMesh(bool alternateKind) {
    // Without lights the result is null and nothing is allocated.
    if (lights == nullptr) return nullptr;
    if (alternateKind) {
      if (!alternateMade) {
        // Copied out because GetAlternateLights returns the shared scratch list.
        LightList copy;
        Lights::CopyLightList(&copy, *ModelRender::GetAlternateLights(*lights));
        alternate = AllocLights(copy);
      }
      alternateMade = true;
      return alternate;
    }
    if (!plainMade) plain = AllocLights(*lights);
    plainMade = true;
    return plain;
  }
};

void DrawMaterial(DrawOp op, const MeshDrawParams& params, WiskelHandle handle, const void* primitive,
                  std::uint32_t flags) {
  switch (op) {
    case DrawOp::kPlain:
      WiskelModule::DrawPrimitive(params, handle, primitive, flags);
      break;
    case DrawOp::kTinted:
      WiskelModule::DrawModelMesh(params, handle, primitive, flags);
      break;
    case DrawOp::kUnlit:
      WiskelModule::DrawMesh(handle, params, primitive, flags);
      break;
  }
}

class ModelDrawer {
 public:
  // Keeps references to the draw and the variant, so it must not outlive the call that made it.
  // RunDraw has already checked that a model is bound.
  ModelDrawer(ModelRender* r, const ModelDraw& d, const Variant& v) : r_(r), d_(d), v_(v) { ModelOf(r, &m_); }

  void Run() {
    r_->lastDrawnFrame = ShaderCore::GetFrameNumber();
    const cMatrix world = d_.world != nullptr ? d_.world[0] : cMatrix::kIdentity;
    // Culling uses the caller's matrix if given, else that of the current target, so the right
    // target must be set before drawing.
    vp_ = d_.cullViewProjection != nullptr
              ? *d_.cullViewProjection
              : ShaderCore::CullViewProjection(ShaderCore::GetCurrentRenderTarget());
    base_.matrixCount = d_.matrixCount;
    base_.viewMatrices = d_.viewMatrices;
    base_.model = reinterpret_cast<const float*>(m_.rec);
    base_.rootTransform = r_->rootTransform;
    base_.colour = v_.op == DrawOp::kTinted ? d_.colour : 0u;
    base_.plainColour = v_.op == DrawOp::kUnlit ? d_.colour : 0u;
    base_.palette = v_.matrices == Matrices::kPalette ? d_.palette : nullptr;
    modelVisible_ = 0;
    if (v_.matrices == Matrices::kPalette) {
      // The palette carries the pose: the whole model is tested once.
      const cMatrix cull = Mul(world, vp_);
      // Six bits, one for each frustum plane. As used here, a mask that comes back non-zero means
      // the box is out of view.
      std::uint32_t mask = 63;
      const Box box{r_->boundsMin, r_->boundsMax};
      const std::uint32_t any = ShaderCore::FrustumTestBox(box, cull, &mask);
      if (mask != 0) return Finish();
      // 0x2f leaves out bit 4: a box reported with 0x10 alone is still drawn without clipping.
      modelVisible_ = (any & 0x2f) == 0 ? kVisibleNoClip : 0u;
    }
    // Runs over the level 0 meshes, because DrawShadowTiles writes one entry for each of those.
    // With 3 meshes in the first group the second starts at 3, whichever level is drawn.
    std::uint32_t tileBase = 0;
    for (std::uint32_t g = 0; g < m_.GroupCount(); ++g) {
      const std::uint8_t* group = m_.Group(g);
      const std::uint32_t lodCount = Fpm::LodCount(group);
      const std::uint32_t firstLevelMeshes = lodCount > 0 ? Fpm::MeshCount(m_.Lod(group, 0)) : 0;
      cMatrix groupWorld = world;
      if (v_.matrices == Matrices::kPerGroup) {
        // Groups past the supplied matrices are not drawn at all, since they have no place to go.
        if (d_.world == nullptr || g >= d_.worldCount) break;
        groupWorld = d_.world[g];
      }
      if (lodCount > 0) DrawGroup(g, group, lodCount, groupWorld, tileBase);
      tileBase += firstLevelMeshes;
    }
    Finish();
  }

 private:
  // The tiles serve one draw. Clearing the cursor keeps a later draw from picking up entries that
  // have meanwhile been given to another model.
  void Finish() { r_->paletteCursor = 0; }

  std::uint32_t ChooseLod(const std::uint8_t* group, std::uint32_t lodCount, const cMatrix& world) const {
    // Needs at least one level, since lodCount - 1 would otherwise wrap; Run skips groups that
    // have none.
    switch (v_.lod) {
      case LodMode::kGiven:
        return std::min(d_.lod, lodCount - 1);
      case LodMode::kGivenOrZero:
        return r_->maxLodCount < 2 ? 0 : std::min(d_.lod, lodCount - 1);
      case LodMode::kView:
        break;
    }
    if (lodCount < 2 || d_.camera == nullptr) return 0;
    // A group record begins with its box. The distance is taken from that box's centre in the
    // world, so groups of one model can show different levels.
    const cVector point = TransformPoint(BoxCentre(BoxAt(group)), world);
    const std::int32_t level =
        View::SelectLod(*d_.camera, point, lodCount, r_->lodSize, r_->lodDistanceScale);
    return level < 0 ? 0u : std::min(static_cast<std::uint32_t>(level), lodCount - 1);
  }

  void DrawGroup(std::uint32_t g, const std::uint8_t* group, std::uint32_t lodCount,
                 const cMatrix& groupWorld, std::uint32_t tileBase) {
    const bool palette = v_.matrices == Matrices::kPalette;
    const bool rooted = !palette && r_->rootTransform != nullptr;
    // With row vectors the left factor acts first, so the root matrix is applied before the
    // group's. Palette draws leave it out.
    const cMatrix drawWorld = rooted ? Mul(MatrixAt(m_.rec), groupWorld) : groupWorld;
    // The shader core applies only the target's projection, so commands
    // carry the object-to-view matrix the caller hands in as view matrix.
    const bool ownView = v_.matrices == Matrices::kPerGroup && d_.matrixCount == d_.worldCount;
    // If there are as many view matrices as groups, each group has its own; otherwise the first
    // serves them all.
    const cMatrix* view = d_.viewMatrices == nullptr ? nullptr
                          : ownView                  ? &d_.viewMatrices[g]
                                                     : &d_.viewMatrices[0];
    // Without view matrices the world matrix takes the place of object-to-view.
    const cMatrix objectToView = view != nullptr ? *view : groupWorld;
    const cMatrix command = rooted ? Mul(MatrixAt(m_.rec), objectToView) : objectToView;
    const cMatrix cull = Mul(groupWorld, vp_);
    const std::uint32_t level = ChooseLod(group, lodCount, groupWorld);
    const std::uint8_t* lod = m_.Lod(group, level);

    // Per-group light sets: the lights taken into the group's frame.
    LightList local;
    // In a per-group draw each group is its own object space, so the lights are carried through
    // the inverse of its matrix. The list is local to this call, and lazy_ is reset for the next
    // group before it is used again.
    const LightList* lights = d_.lights;
    if (v_.matrices == Matrices::kPerGroup && lights != nullptr) {
      cMatrix frame;
      cMatrix::InverseOrthogonal(frame, groupWorld);
      Lights::TransformToLocal(&local, frame, nullptr, *lights);
      lights = &local;
    }
    if (v_.matrices == Matrices::kPerGroup || g == 0) lazy_.Reset(lights);
    // Draws with one world share a single frame matrix among their groups; per-group draws need a
    // new one each time.
    if (v_.matrices == Matrices::kPerGroup || worldFrame_ == nullptr) {
      worldFrame_ = ShaderCore::AllocFrameMatrix(command);
    }
    if (worldFrame_ == nullptr) return;

    MeshDrawParams params = base_;
    params.worldMatrix = worldFrame_;
    // Points at the group's own matrix with a count of 1, so that the draw does not start from the
    // first group's.
    if (ownView && d_.viewMatrices != nullptr) {
      params.viewMatrices = d_.viewMatrices + g;
      params.matrixCount = 1;
    }
    if (v_.lights == LightMode::kOne) params.lightSetB = lazy_.One();

    const std::uint32_t meshes = Fpm::MeshCount(lod);
    for (std::uint32_t k = 0; k < meshes; ++k) {
      const std::uint8_t* mesh = m_.Mesh(lod, k);
      std::uint32_t visible = modelVisible_;
      if (!palette) {
        std::uint32_t mask = 63;
        const std::uint32_t any = ShaderCore::FrustumTestBox(BoxAt(mesh), cull, &mask);
        if (mask != 0) continue;
        visible = (any & 0x2f) == 0 ? kVisibleNoClip : 0u;
      }
      // Bit 0 is the light kind and the rest the material slot: 7 means slot 3 with the alternate
      // lights.
      const std::uint16_t word = U16(mesh + 44);
      const std::uint32_t slot = word >> 1;
      // A slot past the model's materials names no instance.
      if (slot >= m_.MaterialCount()) continue;
      const std::uint16_t meshFlags = U16(mesh + 46);
      // Each mesh starts from a fresh copy, so fog or shadow set for one does not carry over to
      // the next.
      MeshDrawParams p = params;
      if (v_.lights == LightMode::kPerMesh) p.lightSet = lazy_.ForMesh((word & 1u) != 0);
      Fog(&p, BoxAt(mesh), drawWorld, meshFlags);
      Shadow(&p, tileBase + k);
      if (palette) p.boneList = m_.BoneList(mesh);
      const void* primitive = m_.MeshPrimitive(mesh);
      if (v_.blendShapes) {
        primitive = ModelRender::ApplyBlendShapes(r_, mesh, d_.blendWeights, d_.blendWeightCount);
      }
      DrawMaterial(v_.op, p, r_->materialHandles[slot], primitive, meshFlags | visible | d_.flags);
    }
    if (v_.rigidParts) RigidParts(lod, drawWorld, command);
  }

  void Fog(MeshDrawParams* p, const Box& box, const cMatrix& drawWorld, std::uint32_t meshFlags) {
    // Fog and its matrix are set together or not at all. The mesh box is carried into fog space,
    // and a box with nothing above x = 0, or for height fog nothing above y = 0, is drawn without
    // fog. The negated comparisons also turn NaN into no fog.
    p->fog = nullptr;
    p->fogMatrix = nullptr;
    if (!v_.fog || d_.fog == nullptr || (meshFlags & kMeshFog) == 0) return;
    Box moved;
    ShaderCore::TransformBox(&moved, box, Mul(drawWorld, d_.fog->matrix));
    if (!(moved.max.x > 0.0f) || (d_.fog->mode == kHeightFog && !(moved.max.y > 0.0f))) return;
    // Allocated for the first fogged mesh and shared by the later ones.
    if (fogMatrix_ == nullptr) fogMatrix_ = ShaderCore::AllocFrameMatrix(d_.fog->matrix);
    if (fogMatrix_ == nullptr) return;
    p->fog = d_.fog;
    p->fogMatrix = fogMatrix_;
  }

  void Shadow(MeshDrawParams* p, std::uint32_t ordinal) {
    p->shadowMatrix = nullptr;
    p->shadowTile = v_.shadow == ShadowMode::kTile8 ? 8 : 0;
    // Without a shadow matrix the tile number is all that remains, and no shadow is looked up.
    if (v_.shadow == ShadowMode::kNone || d_.shadowMatrix == nullptr) return;
    std::uint16_t tile = 8;
    if (v_.shadow == ShadowMode::kTiles) {
      const ShadowTileTable* tiles = G().tiles;
      // A cursor of 0 means that no tiles were noted for this model since its last draw.
      if (r_->paletteCursor == 0 || tiles == nullptr) return;
      // With the cursor at 12, the mesh with ordinal 4 reads entry 16. Entries past the table
      // count as no tile, which matches how DrawShadowTiles goes on counting when the table is
      // full.
      const std::uint32_t at = std::uint32_t{r_->paletteCursor} + ordinal;
      tile = at < ShadowTileTable::kEntries ? tiles->entries[at] : kNoShadowTile;
      if (tile == kNoShadowTile) return;
    }
    if (shadowFrame_ == nullptr) shadowFrame_ = ShaderCore::AllocFrameMatrix(*d_.shadowMatrix);
    if (shadowFrame_ == nullptr) return;
    p->shadowMatrix = shadowFrame_;
    p->shadowTile = tile;
  }

  // The level's rigid parts: one matrix-palette command per part over the
  // bones whose boxes are in view.
  void RigidParts(const std::uint8_t* lod, const cMatrix& drawWorld, const cMatrix& command) {
    // Collects the visible bones once, then submits each part over that same list. Culling a bone
    // therefore removes it from all the parts.
    const std::uint32_t bones = U16(lod + 48), parts = U16(lod + 50);
    const std::uint8_t* rigid = m_.At(U32(lod + 60));
    if (bones == 0 || parts == 0 || rigid == nullptr) return;
    const std::uint8_t* boxes = m_.At(U32(lod + 52));
    const std::uint8_t* matrices = m_.At(U32(lod + 56));
    constexpr std::uint32_t kMaxBones = 256;
    std::uint32_t visible[kMaxBones];
    std::uint32_t visibleFlags[kMaxBones];
    cMatrix boneWorlds[kMaxBones];
    std::uint32_t count = 0;
    // The arrays hold 256 entries, and the loop stops once that many bones are visible.
    for (std::uint32_t j = 0; j < bones && count < kMaxBones; ++j) {
      const cMatrix bone = matrices != nullptr ? MatrixAt(matrices + j * 64) : cMatrix::kIdentity;
      const cMatrix boneWorld = Mul(bone, drawWorld);
      std::uint32_t flags = 0;
      // Without boxes nothing can be culled, so each bone counts as visible and keeps its
      // clipping.
      if (boxes != nullptr) {
        std::uint32_t mask = 63;
        const std::uint32_t any =
            ShaderCore::FrustumTestBox(BoxAt(boxes + j * 32), Mul(boneWorld, vp_), &mask);
        if (mask != 0) continue;
        flags = (any & 0x2f) == 0 ? kVisibleNoClip : 0u;
      }
      // Packs the visible bones. If bone 1 of 4 is culled this holds 0, 2, 3, and matrices, lights
      // and primitives all follow that order.
      visible[count] = j;
      visibleFlags[count] = flags;
      // The draw uses the object-to-view matrix, while boneWorld above is in world space for the
      // frustum test.
      boneWorlds[count] = Mul(bone, command);
      ++count;
    }
    if (count == 0) return;
    // The matrices lie side by side, in the order in which the primitives are listed for the
    // palette.
    auto* worlds = static_cast<cMatrix*>(ShaderCore::AllocFrame(sizeof(cMatrix) * count, 16));
    if (worlds == nullptr) return;
    for (std::uint32_t b = 0; b < count; ++b) worlds[b] = boneWorlds[b];

    // Light sets per bone (one for all on the fallback path, where the
    // palette does not step through them), by light kind.
    const float* boneLights[2] = {nullptr, nullptr};
    if (v_.lights != LightMode::kNone && d_.lights != nullptr) {
      for (int kind = 0; kind < 2; ++kind) {
        const LightList& source = kind == 0 ? *d_.lights : *ModelRender::GetAlternateLights(*d_.lights);
        // A copy of its own, since the alternate list lives in shared scratch storage.
        LightList list;
        Lights::CopyLightList(&list, source);
        const std::uint32_t sets = ShaderCore::FallbackPath() ? 1 : count;
        for (std::uint32_t b = 0; b < sets; ++b) {
          LightList local;
          cMatrix frame;
          cMatrix::InverseOrthogonal(
              frame, matrices != nullptr ? MatrixAt(matrices + visible[b] * 64) : cMatrix::kIdentity);
          Lights::TransformToLocal(&local, frame, nullptr, list);
          const float* set = AllocLights(local);
          // Only the first set's address is kept. The palette reaches the rest by stepping on from
          // it, so the sets must be allocated one after another in bone order.
          if (b == 0) boneLights[kind] = set;
          if (set == nullptr) break;
        }
      }
    }
    const float* fogMatrices = nullptr;
    if (v_.fog && d_.fog != nullptr) {
      auto* f = static_cast<cMatrix*>(ShaderCore::AllocFrame(sizeof(cMatrix) * count, 16));
      if (f != nullptr) {
        // The same matrix once per visible bone, because the fog matrices are laid out like the
        // world matrices.
        for (std::uint32_t b = 0; b < count; ++b) f[b] = d_.fog->matrix;
        fogMatrices = &f[0].m[0][0];
      }
    }

    const Primitive* primitives[kMaxBones];
    for (std::uint32_t k = 0; k < parts; ++k) {
      const std::uint8_t* part = rigid + k * kFpmRigidPartBytes;
      const std::uint16_t word = U16(part + 4);
      const std::uint32_t slot = word >> 1;
      if (slot >= m_.MaterialCount()) continue;
      // A part points to a list of primitive offsets, one for each bone of the level, so it is
      // indexed with the bone's original number and not its packed place.
      const std::uint8_t* list = m_.file + U32(part);
      for (std::uint32_t b = 0; b < count; ++b)
        primitives[b] = reinterpret_cast<const Primitive*>(m_.file + U32(list + visible[b] * 4));
      const void* block = ShaderCore::SubmitMatrixPalette(primitives, visibleFlags, count);
      if (block == nullptr) continue;
      // Starts from the base parameters rather than those of the last mesh, so no fog or shadow
      // from there slips in.
      MeshDrawParams p = base_;
      p.worldMatrix = &worlds[0].m[0][0];
      const float* lights = boneLights[(word & 1u) != 0 ? 1 : 0];
      if (v_.lights == LightMode::kOne) p.lightSetB = lights;
      if (v_.lights == LightMode::kPerMesh) p.lightSet = lights;
      const std::uint16_t partFlags = U16(part + 6);
      if (fogMatrices != nullptr && (partFlags & kMeshFog) != 0) {
        p.fog = d_.fog;
        p.fogMatrix = fogMatrices;
      }
      p.shadowTile = v_.shadow == ShadowMode::kTile8 ? 8 : 0;
      // No clipping flag is added here; the palette already got one for each bone.
      DrawMaterial(v_.op, p, r_->materialHandles[slot], block, partFlags | d_.flags);
    }
  }

  ModelRender* r_;
  const ModelDraw& d_;
  const Variant& v_;
  Fpm m_{};
  cMatrix vp_;
  MeshDrawParams base_;
  Lazy lazy_;
  // These three are filled on first use and live in frame memory, so nothing here frees them.
  const float* worldFrame_ = nullptr;
  const float* fogMatrix_ = nullptr;
  const float* shadowFrame_ = nullptr;
  std::uint32_t modelVisible_ = 0;
};

bool RunDraw(ModelRender* r, const ModelDraw& d, const Variant& v) {
  // False means that the model is not ready to draw. A model wholly out of view still answers
  // true.
  if (!Drawable(r)) return false;
  ModelDrawer(r, d, v).Run();
  return true;
}

using M = Matrices;
using L = LightMode;
using S = ShadowMode;
using O = DrawOp;
using D = LodMode;
// The values follow the field order of Variant. This one reads: one world matrix, one light set,
// fog, looked-up shadow tiles, no tint, level by camera, rigid parts, no blend shapes.
constexpr Variant kDraw{M::kOne, L::kOne, true, S::kTiles, O::kPlain, D::kView, true, false};
constexpr Variant kDrawTintedFogged{M::kOne, L::kOne, true, S::kNone, O::kTinted, D::kView, true, false};
constexpr Variant kDrawTinted{M::kOne, L::kOne, false, S::kNone, O::kTinted, D::kView, true, false};
constexpr Variant kDrawMeshLitFogged{M::kOne, L::kPerMesh, true, S::kTile8, O::kPlain, D::kView, true, false};
constexpr Variant kDrawMeshLit{M::kOne, L::kPerMesh, false, S::kTiles, O::kPlain, D::kView, true, false};
constexpr Variant kDrawMeshLitTintedFogged{M::kOne,    L::kPerMesh, true, S::kTile8,
                                           O::kTinted, D::kView,    true, false};
constexpr Variant kDrawMeshVariant{M::kOne, L::kPerMesh, false, S::kTile8, O::kTinted, D::kView, true, false};
constexpr Variant kDrawUnlit{M::kOne, L::kNone, false, S::kNone, O::kUnlit, D::kView, true, false};
// The per-group variants draw neither rigid parts nor blend shapes.
constexpr Variant kDrawGroups{M::kPerGroup, L::kOne, false, S::kNone, O::kPlain, D::kView, false, false};
constexpr Variant kDrawGroupsMeshLit{M::kPerGroup, L::kPerMesh, false, S::kNone,
                                     O::kPlain,    D::kView,    false, false};
constexpr Variant kDrawGroupsFogged{M::kPerGroup, L::kOne, true, S::kNone, O::kPlain, D::kView, false, false};
constexpr Variant kDrawGroupsMeshLitFogged{M::kPerGroup, L::kPerMesh, true,  S::kNone,
                                           O::kPlain,    D::kView,    false, false};
// Palette variants are the ones with blend shapes, and their level comes from the caller.
constexpr Variant kDrawSkinnedLod{M::kPalette, L::kPerMesh,     true,  S::kNone,
                                  O::kPlain,   D::kGivenOrZero, false, true};
constexpr Variant kDrawSkinned{M::kPalette, L::kPerMesh, false, S::kNone, O::kPlain, D::kGiven, false, true};
constexpr Variant kDrawSkinnedTinted{M::kPalette, L::kPerMesh, false, S::kNone,
                                     O::kTinted,  D::kGiven,   false, true};
constexpr Variant kDrawSkinnedSimple{M::kPalette, L::kOne,   false, S::kNone,
                                     O::kPlain,   D::kGiven, false, true};
constexpr Variant kDrawSkinnedUnlit{M::kPalette, L::kNone,  false, S::kNone,
                                    O::kUnlit,   D::kGiven, false, true};

}  // namespace

// This and the following draws differ only in the Variant they pass, so a change to one kind
// belongs in the table above.
bool ModelRender::Draw(ModelRender* r, const ModelDraw& d) { return RunDraw(r, d, kDraw); }
bool ModelRender::DrawTintedFogged(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawTintedFogged);
}
bool ModelRender::DrawTinted(ModelRender* r, const ModelDraw& d) { return RunDraw(r, d, kDrawTinted); }
bool ModelRender::DrawMeshLitFogged(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawMeshLitFogged);
}
bool ModelRender::DrawMeshLit(ModelRender* r, const ModelDraw& d) { return RunDraw(r, d, kDrawMeshLit); }
bool ModelRender::DrawMeshLitTintedFogged(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawMeshLitTintedFogged);
}
bool ModelRender::DrawMeshVariant(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawMeshVariant);
}
bool ModelRender::DrawUnlit(ModelRender* r, const ModelDraw& d) { return RunDraw(r, d, kDrawUnlit); }
bool ModelRender::DrawGroups(ModelRender* r, const ModelDraw& d) { return RunDraw(r, d, kDrawGroups); }
bool ModelRender::DrawGroupsMeshLit(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawGroupsMeshLit);
}
bool ModelRender::DrawGroupsFogged(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawGroupsFogged);
}
bool ModelRender::DrawGroupsMeshLitFogged(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawGroupsMeshLitFogged);
}
bool ModelRender::DrawSkinnedLod(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawSkinnedLod);
}
bool ModelRender::DrawSkinned(ModelRender* r, const ModelDraw& d) { return RunDraw(r, d, kDrawSkinned); }
bool ModelRender::DrawSkinnedTinted(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawSkinnedTinted);
}
bool ModelRender::DrawSkinnedSimple(ModelRender* r, const ModelDraw& d) {
  // One light set only when lights are given.
  return RunDraw(r, d, kDrawSkinnedSimple);
}
bool ModelRender::DrawSkinnedUnlit(ModelRender* r, const ModelDraw& d) {
  return RunDraw(r, d, kDrawSkinnedUnlit);
}

// --- shadow casters -------------------------------------------------------------------------

bool ModelRender::DrawShadowCasterSkinned(ModelRender* r, const cMatrix& world, const float* palette,
                                          const float* weights, std::uint32_t weightCount,
                                          RenderObjectHandle object) {
  if (!Drawable(r)) return false;
  Fpm m;
  ModelOf(r, &m);
  r->lastDrawnFrame = ShaderCore::GetFrameNumber();
  const float* frameWorld = nullptr;
  for (std::uint32_t g = 0; g < m.GroupCount(); ++g) {
    const std::uint8_t* group = m.Group(g);
    const std::uint32_t lods = Fpm::LodCount(group);
    if (lods == 0) continue;
    // Casters use the last level of each group, whatever level the visible model shows.
    const std::uint8_t* lod = m.Lod(group, lods - 1);
    for (std::uint32_t k = 0; k < Fpm::MeshCount(lod); ++k) {
      // Allocated for the first mesh, so a model without meshes takes no frame memory; all groups
      // share it.
      if (frameWorld == nullptr) frameWorld = ShaderCore::AllocFrameMatrix(world);
      if (frameWorld == nullptr) return true;
      const std::uint8_t* mesh = m.Mesh(lod, k);
      DrawCommand c;
      c.matrix = frameWorld;
      c.flags = 0x8039;
      // Blended per mesh with the given weights, so that the shadow follows the shape that is
      // drawn.
      c.primitive = ApplyBlendShapes(r, mesh, weights, weightCount);
      c.colour = 0x80808080u;
      c.blockC = palette;
      c.blockD = m.BoneList(mesh);
      ShaderCore::SubmitDrawCommand(object, &c);
    }
  }
  return true;
}

bool ModelRender::DrawShadowCasterGroups(ModelRender* r, const cMatrix* groupMatrices,
                                         std::uint32_t groupCount, const cMatrix& world,
                                         RenderObjectHandle object) {
  if (!Drawable(r)) return false;
  Fpm m;
  ModelOf(r, &m);
  r->lastDrawnFrame = ShaderCore::GetFrameNumber();
  // Stops at the smaller of the two counts, so surplus groups cast nothing. A null matrix array
  // submits nothing but still returns true.
  for (std::uint32_t g = 0; g < m.GroupCount() && g < groupCount && groupMatrices != nullptr; ++g) {
    const std::uint8_t* group = m.Group(g);
    const std::uint32_t lods = Fpm::LodCount(group);
    if (lods == 0) continue;
    const std::uint8_t* lod = m.Lod(group, lods - 1);
    // Declared inside the loop because each group has its own matrix, shared by the meshes of that
    // group.
    const float* frameWorld = nullptr;
    for (std::uint32_t k = 0; k < Fpm::MeshCount(lod); ++k) {
      if (frameWorld == nullptr) frameWorld = ShaderCore::AllocFrameMatrix(Mul(groupMatrices[g], world));
      if (frameWorld == nullptr) return true;
      DrawCommand c;
      c.matrix = frameWorld;
      c.flags = 0x8028;
      c.primitive = m.MeshPrimitive(m.Mesh(lod, k));
      c.colour = 0x80808080u;
      ShaderCore::SubmitDrawCommand(object, &c);
    }
  }
  return true;
}

bool ModelRender::DrawShadowTiles(const View& shadowView, ModelRender* r, const cMatrix& world,
                                  const Box& region, const float* palette, RenderObjectHandle object,
                                  std::int32_t shadowType, ShadowTileTable* tiles) {
  if (!Drawable(r) || tiles == nullptr) return false;
  // The shadow render declares its target before casters come; without it
  // there is nothing to draw into this frame.
  if (ShaderCore::GetRenderTarget(shadowView.target) == nullptr) {
    // Cleared so that a following draw does not use entries from an earlier frame.
    r->paletteCursor = 0;
    return false;
  }
  Fpm m;
  ModelOf(r, &m);
  r->lastDrawnFrame = ShaderCore::GetFrameNumber();
  // Kept so that a model with nothing in the region can hand its entries back at the end.
  const std::uint32_t startPosition = tiles->position, startCounter = tiles->counter;
  // Skinned models and type 9 share one code among all their meshes; otherwise each mesh is coded
  // by itself.
  const bool perModel = shadowType == 9 || palette != nullptr;
  std::int32_t modelCode = -1;
  bool coded = false;
  const cMatrix toShadow = Mul(world, shadowView.viewProjection);
  const float* frameWorld = nullptr;
  const int previousTarget = ShaderCore::GetCurrentRenderTarget();
  const float rx0 = region.min.x, rx1 = region.max.x, rz0 = region.min.z, rz1 = region.max.z;
  // Region and meshes are compared as rectangles on the x-z plane; height plays no part.
  auto inRegion = [&](float x, float z) { return x >= rx0 && x <= rx1 && z >= rz0 && z <= rz1; };

  for (std::uint32_t g = 0; g < m.GroupCount(); ++g) {
    const std::uint8_t* group = m.Group(g);
    if (Fpm::LodCount(group) == 0) continue;
    const std::uint8_t* lod = m.Lod(group, 0);
    for (std::uint32_t k = 0; k < Fpm::MeshCount(lod); ++k) {
      const std::uint8_t* mesh = m.Mesh(lod, k);
      const Box box = BoxAt(mesh);
      const cVector a = TransformPoint(box.min, world), b = TransformPoint(box.max, world);
      // The transformed corners are sorted again, because a turn can swap which of them is the
      // smaller.
      const float mx0 = std::min(a.x, b.x), mx1 = std::max(a.x, b.x), mz0 = std::min(a.z, b.z),
                  mz1 = std::max(a.z, b.z);
      auto inMesh = [&](float x, float z) { return x >= mx0 && x <= mx1 && z >= mz0 && z <= mz1; };
      // Covering means that a corner of the region lies in the mesh's rectangle. With the region
      // from 2 to 4 on both axes, a mesh from 0 to 10 covers it and one from 3 to 3.5 only touches
      // it.
      const bool covering = inMesh(rx0, rz0) || inMesh(rx1, rz0) || inMesh(rx0, rz1) || inMesh(rx1, rz1);
      const bool touching =
          !covering && (inRegion(mx0, mz0) || inRegion(mx1, mz0) || inRegion(mx0, mz1) || inRegion(mx1, mz1));
      std::uint16_t entry = kNoShadowTile;
      std::uint32_t code = 0;
      if (covering || touching) {
        if (perModel) {
          if (modelCode < 0) {
            // Decided by the first mesh that meets the region and then kept for the whole model.
            // Code 0 is the shared one and uses up no number.
            modelCode = covering && shadowType == 8 ? 0 : static_cast<std::int32_t>(tiles->counter++);
          }
          code = static_cast<std::uint32_t>(modelCode);
        } else {
          // A touching mesh takes a number of its own, while covering meshes all share code 0.
          code = touching ? tiles->counter++ : 0u;
        }
        coded = true;
        // Entries hold twice the code: code 5 is stored as 10.
        entry = static_cast<std::uint16_t>(code * 2);
      }
      // An entry is written even for a mesh outside the region, since the draw finds entries by
      // mesh ordinal. The position goes on counting when the table is full, which keeps later
      // ordinals in step.
      if (tiles->position < ShadowTileTable::kEntries) tiles->entries[tiles->position] = entry;
      ++tiles->position;
      if (entry == kNoShadowTile) continue;

      if (frameWorld == nullptr) frameWorld = ShaderCore::AllocFrameMatrix(world);
      // A constant block like any other: its header counts four pixel
      // registers, so the tile's offset is what the caster program writes.
      auto* block = static_cast<std::uint8_t*>(ShaderCore::AllocFrame(kShadowTileBlockBytes, 16));
      if (frameWorld == nullptr || block == nullptr) continue;
      const std::uint32_t header = kShadowTileRegisters;
      // The code is split into two six-bit halves, each scaled by 2 / 255. Code 70 is 6 + 1 * 64
      // and gives 12 / 255 and 2 / 255.
      float values[4 * kShadowTileRegisters] = {static_cast<float>(code & 63u) * 2.0f / 255.0f,
                                                static_cast<float>((code >> 6) & 63u) * 2.0f / 255.0f, 0.0f,
                                                1.0f};
      for (int row = 0; row < 3; ++row) std::memcpy(values + 4 + row * 4, toShadow.m[row], 16);
      std::memcpy(block, &header, 4);
      std::memcpy(block + 4, values, sizeof values);
      DrawCommand c;
      c.matrix = frameWorld;
      c.flags = ShaderCore::kCommandColourBlock;
      c.colourBlock = block;
      if (palette != nullptr) {
        c.flags |= ShaderCore::kCommandSkinned;
        c.blockC = palette;
        c.blockD = m.BoneList(mesh);
      }
      c.primitive = m.MeshPrimitive(mesh);
      // Switched just for this submission and put back at once. The skips above happen before the
      // switch, so the caller's target is kept on every path.
      ShaderCore::SetRenderTarget(shadowView.target);
      ShaderCore::SubmitDrawCommand(object, &c);
      ShaderCore::SetRenderTarget(previousTarget);
    }
  }
  // No mesh met the region, so the entries written for this model are given up and the next model
  // overwrites them. The coded flag is needed because code 0 does not move the counter.
  if (!coded && tiles->counter == startCounter) {
    r->paletteCursor = 0;
    tiles->position = startPosition;
  } else {
    // Tells the next draw where this model's entries begin. Since 0 stands for no tiles, a table
    // has to start above position 0 for its first model to find them.
    r->paletteCursor = static_cast<std::uint16_t>(startPosition);
  }
  return true;
}

}  // namespace RFW
