/*
 * Keeps the animated model skins: creates them in partition memory, ties them to a model resource
 * and to a node's published variables, and for a view poses, culls, lights and draws them.
 * Resource events bind a skin's render record and refresh what depends on the model; bones are
 * then matched to the source by name and the match is kept until the model or node changes.
 * DrawSkin runs UpdatePose, the visibility tests, light gathering, BuildBonePalette and a
 * ModelRender draw in that order, because later steps read the world matrix, bounds and weights
 * the pose leaves in the skin. The pose and bone scratch buffers are shared, so skins must be
 * drawn one after another.
 */
#include "render/models/model_skins.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/memory/memory_handler.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "render/animation/anim_actor.h"
#include "render/animation/anim_bank.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/render_layers.h"
#include "render/models/model_instances.h"
#include "render/models/model_maths_internal.h"
#include "render/models/model_stats.h"
#include "render/models/shadow_casters.h"
#include "render/murlo/murlo.h"
#include "render/murlo/murlo_types.h"
#include "services/core/print.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/textures/texture_manager.h"

using RFW::ModelRender;
using RFW::ModelSkin;
using RFW::SkinPose;

namespace {

constexpr const char* kOwnerTag = "zorm_renderframework/dev/src/Models/ModelSkinManager";
constexpr std::uint32_t kBindTexturesBit = 0x10;
constexpr std::uint32_t kDepthTest = 1u << 16;
constexpr std::uint32_t kDepthWrite = 1u << 20;
constexpr std::uint32_t kDepthCompareShift = 17;
// A squared distance, compared without a square root; it amounts to a move of about 0.003 units.
constexpr float kMovedSquared = 0.00001f;

ModelSkinManager* g_instance = nullptr;

// Per-draw scratch of the pose: the actor's transforms and the model's bone
// matrices before the palette slots pick them.
AnimBoneTransform g_transforms[kAnimMaxTransforms];
// Filled by BuildBonePalette for every bone of the model, so it relies on models with more than
// kSkinMaxBones bones having been refused before.
cMatrix g_bones[RFW::kSkinMaxBones];

std::int32_t RenderTimeOfClock0() { return TimeManager::InterpolatedGameClock(); }

// Looked up by name on each call, so no pointer goes stale; null when no such module is
// registered, in which case the skin keeps its last light set.
RFW::Lights* LightsModule() {
  Module* m = ModuleRegistry::Instance().FindByName("Lights");
  return m != nullptr ? static_cast<RFW::Lights*>(m) : nullptr;
}

// ---------------------------------------------------------------------------
// The loaded model, read through its file offsets. The loader has checked
// every record it converts; the skeleton's slot tables are checked here,
// since the loader only knows where they start.

struct SkinModel {
  // Null marks a model that is not loaded. The other fields are offsets and counts that mean
  // something only when this is set.
  std::uint8_t* file = nullptr;
  std::uint32_t size = 0;
  std::uint32_t model = 0;     // model record
  std::uint32_t skeleton = 0;  // 0: none
  std::uint32_t boneCount = 0;
  std::uint32_t kind = 0;

  bool Loaded() const { return file != nullptr; }
  // Copied bytewise because an offset need not be aligned. None of these readers checks its range;
  // offsets the loader has not checked must pass Holds first.
  std::uint32_t U32(std::uint32_t at) const {
    std::uint32_t v;
    std::memcpy(&v, file + at, 4);
    return v;
  }
  std::uint16_t U16(std::uint32_t at) const {
    std::uint16_t v;
    std::memcpy(&v, file + at, 2);
    return v;
  }
  float F32(std::uint32_t at) const {
    float v;
    std::memcpy(&v, file + at, 4);
    return v;
  }
  cMatrix Matrix(std::uint32_t at) const {
    cMatrix m;
    std::memcpy(&m.m[0][0], file + at, 64);
    return m;
  }
  // [at, at + bytes) inside the file, at not 0.
  bool Holds(std::uint32_t at, std::uint64_t bytes) const {
    // The sum is taken in 64 bits: an offset of 0xFFFFFFF0 with 32 bytes would wrap round to 0x10
    // in 32 bits and seem to fit.
    return at != 0 && std::uint64_t{at} + bytes <= size;
  }
  // The name whose offset is stored at `field` (null when absent).
  const char* NameAt(std::uint32_t field) const {
    const std::uint32_t at = U32(field);
    return at == 0 ? nullptr : reinterpret_cast<const char*>(file + at);
  }
  std::uint32_t GroupCount() const { return U32(model + 96); }
  std::uint32_t BlendShapeCount() const { return U32(model + 132); }
  std::uint32_t Flags() const { return U32(model + 140); }
  // Name tables hold their counts of entries when present (the loader
  // checked them); the blend-shape table may be absent.
  const char* BoneName(std::uint32_t i) const {
    // Needs a skeleton and an index below boneCount; with a skeleton offset of 0 it would read the
    // table offset from the file's header.
    const std::uint32_t table = U32(skeleton + 4);
    return table != 0 ? NameAt(table + i * 4) : nullptr;
  }
  const char* BlendShapeName(std::uint32_t i) const {
    const std::uint32_t table = U32(model + 148);
    return table != 0 ? NameAt(table + i * 4) : nullptr;
  }
  // Bind matrices start 32 bytes into the skeleton and take 64 bytes each, so bone 2 lies at
  // skeleton + 160.
  cMatrix Bind(std::uint32_t bone) const { return Matrix(skeleton + 32 + bone * 64); }
  cMatrix Root() const { return Matrix(model); }
  // Palette slots of a level (levels past the fourth use the fourth).
  std::uint32_t SlotCount(std::uint32_t lod) const { return U16(skeleton + 24 + 2 * std::min(lod, 3u)); }
};

// Built afresh by each caller, so it cannot outlast a reload. The result has a null file when the
// record holds no model, and callers test Loaded before using the offsets.
SkinModel ModelOf(const ModelSkin* skin) {
  SkinModel m;
  const std::uint8_t* record = ModelRender::ModelRecord(&skin->render);
  if (record == nullptr || skin->render.model == nullptr) return m;
  m.file = skin->render.model;
  m.size = skin->render.modelBytes;
  m.model = static_cast<std::uint32_t>(record - m.file);
  m.skeleton = m.U32(m.model + 128);
  m.boneCount = m.skeleton != 0 ? m.U16(m.skeleton) : 0;
  m.kind = m.U32(m.model + 136);
  return m;
}

// Vectors are rows and the translation is in row 3, so this column must be 0, 0, 0, 1 for the
// matrix to stay affine. It is applied to matrices read from outside and to weighted sums.
void ForceFourthColumn(cMatrix& m) {
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
  m.m[3][3] = 1.0f;
}

using RFW::model_maths::Mul;

// Treats the point as having w = 1 whatever its w holds, so the translation is applied in full;
// the result's w is 0.
cVector Point(const cVector& p, const cMatrix& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 0.0f};
}

// One inverted axis is enough to make the box empty, while a flat box with equal corners is not.
bool EmptyBox(const ShaderCore::Box& b) {
  return b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z;
}

cVector Centre(const ShaderCore::Box& b) {
  if (EmptyBox(b)) return {0, 0, 0, 0};
  return {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f, 0.0f};
}

void Grow(ShaderCore::Box& b, const cVector& p) {
  b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z), 0.0f};
  b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z), 0.0f};
}

// The corners start inverted at the float limits, so the first Grow replaces both with its point.
// A box that was never grown must not be joined to another, since it would stretch that one to the
// limits.
ShaderCore::Box EmptyBounds() {
  constexpr float kBig = 3.4028235e38f;
  return {{kBig, kBig, kBig, 0.0f}, {-kBig, -kBig, -kBig, 0.0f}};
}

// Upper-cased, letters, digits and '_' only, of the first `limit`
// characters; `out` holds limit + 1 bytes.
void FilterBoneName(const char* name, std::size_t limit, char* out) {
  // The limit counts characters read, not written: dropped characters use it up too. \"Bip01
  // L-Arm\" becomes BIP01LARM, and a null name becomes the empty string.
  std::size_t n = 0;
  for (std::size_t i = 0; name != nullptr && name[i] != '\0' && i < limit; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out[n++] = c;
  }
  out[n] = '\0';
}

// A reader's whole element when it has exactly `bytes` (or goes through a
// converter to the reader's own type).
bool ReadExact(RFW::MurloReader* reader, void* out, std::uint32_t bytes, std::int32_t stamp) {
  if (reader == nullptr || !Murlo::Resolve(reader)) return false;
  // Callers pass variables of a fixed size, so an element of another size is turned down before
  // anything is read into them.
  if ((reader->flags & Murlo::kReaderConverter) == 0 && Murlo::ElementSize(reader) != bytes) return false;
  return Murlo::Read(reader, out, stamp);
}

// A copy of the published actor; false without one. Evaluation changes the
// actor (resolved motions, slot flags), so it works on the copy.
bool ReadActor(const ModelSkin* skin, std::int32_t stamp, cTrevoActor* out) {
  RFW::MurloReader* reader = skin->actorReader;
  // The bytes are copied raw below, so a reader with a converter or an element of another size
  // cannot be used here.
  if (reader == nullptr || !Murlo::Resolve(reader) || (reader->flags & Murlo::kReaderConverter) != 0 ||
      Murlo::ElementSize(reader) != sizeof(cTrevoActor)) {
    return false;
  }
  const void* value = Murlo::GetReadPointer(reader, stamp);
  if (value == nullptr) return false;
  // A shallow copy: pointers inside it, such as the skeleton, still lead to the publisher's data.
  std::memcpy(static_cast<void*>(out), value, sizeof(cTrevoActor));
  return true;
}

// Clears the caller's pointer as well, so detaching twice does nothing the second time.
void Detach(RFW::MurloReader*& reader, std::int32_t stamp) {
  if (reader != nullptr) Murlo::DetachReader(reader, stamp);
  reader = nullptr;
}

// "BONESTACK.BONES." and the bone's name, or no reader when it does not fit
// the 64-byte name.
RFW::MurloReader* AttachBoneReader(const char* node, const char* bone, std::int32_t stamp) {
  char path[64];
  // snprintf returns the length it wanted, so a result of 64 or more shows that the path was cut.
  // The prefix takes 16 characters, which leaves 47 for the bone's name.
  const int n = std::snprintf(path, sizeof(path), "BONESTACK.BONES.%s", bone);
  if (n < 0 || n >= static_cast<int>(sizeof(path))) return nullptr;
  return Murlo::AttachReader(node, nullptr, path, "cMatrix", stamp);
}

void AttachBoneReaders(ModelSkin* skin, std::int32_t stamp) {
  // The old readers and the locator index go first, so each early return below leaves the skin
  // without bone readers and with locator 0.
  Detach(skin->locatorBoneReader, stamp);
  Detach(skin->lightingBoneReader, stamp);
  skin->skinFlags &= ~RFW::kSkinLocatorMask;
  const SkinModel m = ModelOf(skin);
  if (skin->nodeName[0] == '\0' || !m.Loaded()) return;
  const char* locator = m.NameAt(m.model + 152);
  if (locator != nullptr && locator[0] != '\0') {
    for (std::uint32_t i = 0; i < m.boneCount && i < RFW::kSkinMaxBones; ++i) {
      const char* name = m.BoneName(i);
      // Compares the names exactly as the file stores them, without the upper-casing and filtering
      // that bone matching applies.
      if (name != nullptr && std::strcmp(name, locator) == 0) {
        // The index can be ORed in because the locator bits were cleared above. With no matching
        // bone it stays 0, which means bone 0.
        skin->skinFlags |= i;
        break;
      }
    }
    skin->locatorBoneReader = AttachBoneReader(skin->nodeName, locator, stamp);
  }
  const char* lighting = m.NameAt(m.model + 156);
  if (lighting != nullptr && lighting[0] != '\0') {
    skin->lightingBoneReader = AttachBoneReader(skin->nodeName, lighting, stamp);
  }
}

// After every bind: render type, light groups and kind from the model; a
// model whose bones or blend shapes do not fit the maps is refused.
void RefreshFromModel(ModelSkin* skin) {
  if ((skin->render.flags & RFW::kModelReady) == 0) return;
  const SkinModel m = ModelOf(skin);
  if (!m.Loaded()) return;
  // Flat colour is not derived from the model, so it survives a rebind; otherwise bit 0 of the
  // model's flags decides between own and default lights.
  if (skin->renderType != RFW::kRenderFlatColour) {
    skin->renderType = (m.Flags() & 1u) != 0 ? RFW::kRenderOwnLights : RFW::kRenderDefaultLights;
  }
  // The groups follow the model kind, but the skin's regather-always bit is kept: kind 4 with 0x10
  // set gives 0x16.
  if (m.kind == 2 || m.kind == 3) {
    skin->lightGroups = 8u | (skin->lightGroups & RFW::kLightGroupAlways);
  } else if (m.kind == 4) {
    skin->lightGroups = 6u | (skin->lightGroups & RFW::kLightGroupAlways);
  }
  skin->skinFlags = (skin->skinFlags & ~RFW::kSkinKind3) | (m.kind == 3 ? RFW::kSkinKind3 : 0u);
  // The bone map, the shape map and the bone scratch have fixed sizes, so a larger model is marked
  // here and the pose and palette code turns it away.
  const bool refused = m.boneCount > RFW::kSkinMaxBones || m.BlendShapeCount() > RFW::kSkinMaxBlendShapes;
  // Prints on the change to refused, so binding the same model again does not repeat the message.
  if (refused && skin->refused == 0) {
    Plim::PrintChannel(Plim::kPrintChQvglRend,
                       "ModelSkinManager: a skinned model of %u bones and %u blend shapes is not drawn "
                       "(at most %u and %u)\n",
                       m.boneCount, m.BlendShapeCount(), RFW::kSkinMaxBones, RFW::kSkinMaxBlendShapes);
  }
  skin->refused = refused ? 1 : 0;
  // Another model may name other bones.
  skin->boneMapReady = 0;
  if (skin->nodeName[0] != '\0') AttachBoneReaders(skin, RenderTimeOfClock0());
}

// The skin's own record carries the bone stack's animator source; the fade
// copy none.
void BindRecord(ModelSkin* skin, ModelRender* record, void* data, std::uint32_t size) {
  ModelRender::BindTextures(static_cast<std::uint8_t*>(data), record->modelReference, record, size,
                            record == &skin->render ? skin->animatorSource : 0u);
}

// OnUnloaded, then OnLoaded with the data still held: rebinds the materials
// (to a new layer or animator source).
void Rebind(ModelSkin* skin) {
  SAS::ResourceListener& l = skin->listener;
  if (!l.IsLoaded()) return;
  // Taken before OnUnloaded, which clears the listener's pointer and size.
  void* data = l.mpData;
  const std::uint32_t size = l.mSize;
  SAS::ResourceEntry* entry = l.mpEntry;
  l.OnUnloaded(data, size, entry);
  l.OnLoaded(data, size, entry);
}

void ReleaseRecords(ModelSkin* skin) {
  // The GPU may still be reading what the record owns if it was drawn in a frame that has not
  // finished, so wait before giving it up.
  if (skin->render.lastDrawnFrame >= ShaderCore::GetOldestFrameInFlight()) ShaderCore::WaitForGpuIdle();
  ModelRender::Release(&skin->render);
  if (skin->fadeRecord != nullptr) ModelRender::Release(skin->fadeRecord);
}

std::int32_t g_creationCounter = 0;

// Works on raw partition memory: CreateSkin constructs just the render record and the listener, so
// the remaining fields get their first values here.
void ResetSkin(ModelSkin* skin) {
  skin->fadeRecord = nullptr;
  skin->boneMapReady = 0;
  skin->bonesMissing = 0;
  skin->refused = 0;
  // Both maps have one byte per entry, which is what lets memset fill them with an index value.
  std::memset(skin->boneMap, RFW::kSkinNoBone, sizeof(skin->boneMap));
  std::memset(skin->blendShapeMap, RFW::kSkinUnmatchedShape, sizeof(skin->blendShapeMap));
  skin->subordinate = 0;
  skin->boneStackReader = skin->blendShapeReader = skin->actorReader = nullptr;
  skin->locatorReader = skin->gameTimeReader = nullptr;
  skin->locatorBoneReader = skin->lightingBoneReader = nullptr;
  skin->selectionReader = nullptr;
  skin->skinFlags = RFW::kSkinAnimated;
  skin->colour = 0x80808080u;
  skin->fade = 0.0f;
  skin->opacity = 1.0f;
  skin->lightGroups = 1;
  skin->layerName = nullptr;
  skin->nodeName[0] = '\0';
  skin->renderType = RFW::kRenderOwnLights;
  skin->lightSet = RFW::LightList{};
  skin->lightSet.ambient.w = 1.0f;
  skin->worldMatrix = cMatrix::kIdentity;
  skin->bounds = EmptyBounds();
  skin->lightingMatrix = cMatrix::kIdentity;
  skin->lightSetPointer = nullptr;
  skin->modelWeightCount = 0;
  std::memset(skin->modelWeights, 0, sizeof(skin->modelWeights));
  skin->sourceWeightCount = 0;
  std::memset(skin->sourceWeights, 0, sizeof(skin->sourceWeights));
  skin->lightCentre = {0, 0, 0, 0};
  skin->dominantDirection = {0, 0, 0, 0};
  skin->dominantWeight = 0.0f;
  // Runs from 0 to 100 and round again. The negative start makes the first draw gather lights at
  // once and then shortens the wait, so skins created together do not regather in the same frame.
  g_creationCounter = g_creationCounter >= 100 ? 0 : g_creationCounter + 1;
  skin->regatherCountdown = -g_creationCounter;
  skin->zoneView = static_cast<std::int32_t>(RFW::kNoZone);
  // All zones count as possible until the first zone test narrows the mask.
  for (auto& w : skin->zoneMask.words) w = 0xFFFFFFFFu;
  for (auto& w : skin->lightZoneMask.words) w = 0xFFFFFFFFu;
  skin->next = skin->prev = nullptr;
  skin->animatorSource = 0;
}

// The matrix of bone-map entry `index` (the root for an unmatched bone).
const cMatrix& PoseBone(const SkinPose& pose, std::uint8_t index) {
  return index < RFW::kSkinMaxBones ? pose.Bone(index) : pose.Root();
}

// A blended palette slot: up to four (bone, weight) pairs of extra slot
// `extra`, stopping at the first zero weight. False (identity) when a
// table lies outside the file or a pair names no bone.
bool BlendedSlot(const SkinModel& m, std::uint32_t extra, const cMatrix* bones, cMatrix& out) {
  const std::uint32_t indices = m.U32(m.skeleton + 12), weights = m.U32(m.skeleton + 16);
  // Each extra slot has 4 index bytes and 16 weight bytes, and the whole record must fit. Extra
  // slot 2 uses index bytes 8 to 11 and weight bytes 32 to 47.
  if (!m.Holds(indices, (std::uint64_t{extra} + 1) * 4) ||
      !m.Holds(weights, (std::uint64_t{extra} + 1) * 16)) {
    return false;
  }
  std::memset(&out, 0, sizeof(out));
  for (std::uint32_t k = 0; k < 4; ++k) {
    const float w = m.F32(weights + extra * 16 + k * 4);
    if (w == 0.0f) break;
    const std::uint32_t bone = m.file[indices + extra * 4 + k];
    // Leaves a partly summed matrix in `out`, so the caller has to overwrite it when the result is
    // false.
    if (bone >= m.boneCount) return false;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) out.m[r][c] += bones[bone].m[r][c] * w;
    }
  }
  // The sum's last column equals the sum of the weights; weights 0.5 and 0.25 would leave 0.75
  // there, and this sets it back to 1.
  ForceFourthColumn(out);
  return true;
}

// Meshes pick palette entries by the bytes of their bone lists, which the
// file may set past the level's slots: the palette always has an entry for
// every byte value, the identity where the level has no slot.
constexpr std::uint32_t kPaletteEntries = 256;

// Sets only the entries from `entries` upward; the caller must fill the ones below. The memory
// belongs to the frame, so nobody frees it and no pointer to it may be kept for later frames. Null
// when the frame memory is used up.
cMatrix* AllocPalette(std::uint32_t entries) {
  const std::uint32_t n = std::max(entries, kPaletteEntries);
  auto* palette = static_cast<cMatrix*>(ShaderCore::AllocFrame(std::size_t{n} * sizeof(cMatrix), 64));
  if (palette != nullptr) {
    for (std::uint32_t i = entries; i < n; ++i) palette[i] = cMatrix::kIdentity;
  }
  return palette;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace RFW {

void SkinPose::Reset() {
  count = 0;
  std::memset(pad, 0, sizeof(pad));
  for (cMatrix& m : matrices) m = cMatrix::kIdentity;
}

void SkinListener::OnLoaded(void* data, std::uint32_t size, SAS::ResourceEntry*) {
  mpData = data;
  mSize = size;
  // The record has to be bound before the refresh, which does nothing until the ready flag is set.
  // The fade copy comes last and has no part in the refresh.
  BindRecord(skin, &skin->render, data, size);
  RefreshFromModel(skin);
  if (skin->fadeRecord != nullptr) BindRecord(skin, skin->fadeRecord, data, size);
}

void SkinListener::OnUnloaded(void*, std::uint32_t, SAS::ResourceEntry*) {
  // Released while the data is still there, because the record's model pointer leads into it.
  ReleaseRecords(skin);
  mpData = nullptr;
  mSize = 0;
}

void SkinListener::OnRebound(void* data, std::uint32_t size, SAS::ResourceEntry* entry) {
  // A record is released before it is bound again.
  ReleaseRecords(skin);
  OnLoaded(data, size, entry);
}

}  // namespace RFW

// ---------------------------------------------------------------------------

ModelSkinManager::ModelSkinManager() {
  g_instance = this;
  pose_.Reset();
}

ModelSkinManager::~ModelSkinManager() {
  // Another manager may have registered itself since; only the current one clears the pointer.
  if (g_instance == this) g_instance = nullptr;
}

ModelSkinManager* ModelSkinManager::Instance() { return g_instance; }

ModuleResult ModelSkinManager::Init(void*) {
  // A partition can be missing: CreateSkin and SetFade test their pointer and then make nothing.
  skins_ = MemoryMap::FindPartitionOrReport("PartitionModelSkin");
  fadeRecords_ = MemoryMap::FindPartitionOrReport("PartitionModelRender");
  subordinates_ = MemoryMap::FindPartitionOrReport("PartitionModelSkinSubordinate");
  main_ = subordinate_ = nullptr;
  // Guards against a second Init making a second object; Shutdown sets the handle back to 0 so
  // that a later Init can make it anew.
  if (charsObject_ == 0) {
    RFW::RenderLayer* layer = RFW::RenderLayers::FindOrCreate("CHARS", -1);
    const std::uint16_t slot = RFW::RenderLayers::GetSlot(layer, -99, 0);
    charsObject_ = ShaderCore::CreateRenderObject(ShaderCore::NoTexture, slot, 0, "VLIT");
    if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(charsObject_)) {
      o->blendWord &= ~kBindTexturesBit;
      o->depthWord = (o->depthWord | kDepthTest) & ~kDepthWrite;
      // The three comparison bits are cleared before 5 is put in, or old bits would mix with the
      // new value.
      o->depthWord = (o->depthWord & ~(7u << kDepthCompareShift)) | (5u << kDepthCompareShift);
    }
  }
  return ModuleResult::Done;
}

ModuleResult ModelSkinManager::Shutdown() {
  if (charsObject_ != 0) RFW::RenderLayers::ReleaseRenderObject(charsObject_);
  charsObject_ = 0;
  return ModuleResult::Done;
}

ModuleResult ModelSkinManager::Update(const std::int32_t*) {
  ++updates_;
  return ModuleResult::Done;
}

// Pushes to the front. The head is passed by reference so that the same code serves both lists.
void ModelSkinManager::Link(ModelSkin*& head, ModelSkin* skin) {
  skin->prev = nullptr;
  skin->next = head;
  if (head != nullptr) head->prev = skin;
  head = skin;
}

// Must be given the list that holds the skin: with the other head, a skin at the front would leave
// its own list pointing at it after removal.
void ModelSkinManager::Unlink(ModelSkin*& head, ModelSkin* skin) {
  if (skin->prev != nullptr) skin->prev->next = skin->next;
  if (skin->next != nullptr) skin->next->prev = skin->prev;
  if (head == skin) head = skin->next;
  skin->next = skin->prev = nullptr;
}

ModelSkin* ModelSkinManager::CreateSkin(const void* modelReference, ModelSkinManager* manager) {
  if (modelReference == nullptr || manager == nullptr || manager->skins_ == nullptr) return nullptr;
  void* block = manager->skins_->Allocate(sizeof(ModelSkin), kOwnerTag, __LINE__);
  if (block == nullptr) return nullptr;
  // The partition need not hand out blocks aligned for the type, and constructing in such a block
  // is not allowed, so it is given back.
  if (reinterpret_cast<std::uintptr_t>(block) % alignof(ModelSkin) != 0) {
    manager->skins_->Free(block);
    return nullptr;
  }
  auto* skin = static_cast<ModelSkin*>(block);
  // Only these two members are constructed in place; DestroySkin calls their two destructors by
  // hand before it frees the block.
  new (&skin->render) ModelRender();
  new (&skin->listener) RFW::SkinListener();
  skin->listener.skin = skin;
  ResetSkin(skin);
  SetLayer(skin, skin->layerName);
  ModelRender::Init(true, 0, &skin->render, modelReference, skin->layerName, false);
  SAS::ResourceKey key;
  key.name = nullptr;
  key.type = "QV3";
  // The first four bytes of the model reference are the name hash of the resource; the name itself
  // is not needed.
  std::memcpy(&key.nameHash, modelReference, 4);
  key.typeHash = StringHashUntil("QV3", 0);
  Link(manager->main_, skin);
  // Attached last, so a callback that comes at once finds an initialised record and a skin that is
  // already linked.
  SAS::AttachResourceListener(SAS::GetResourceManager(), &key, &skin->listener);
  return skin;
}

void ModelSkinManager::DestroySkin(ModelSkinManager* manager, ModelSkin* skin) {
  if (skin == nullptr || manager == nullptr) return;
  // Detached first, so that no resource event reaches the skin while it is taken apart.
  SAS::DetachResourceListener(SAS::GetResourceManager(), &skin->listener);
  // The subordinate flag tells which list holds the skin, so it must agree with the list at all
  // times.
  Unlink(skin->subordinate != 0 ? manager->subordinate_ : manager->main_, skin);
  if (skin->fadeRecord != nullptr) {
    ModelRender::Release(skin->fadeRecord);
    skin->fadeRecord->~ModelRender();
    if (manager->fadeRecords_ != nullptr) manager->fadeRecords_->Free(skin->fadeRecord);
    skin->fadeRecord = nullptr;
  }
  ModelRender::Release(&skin->render);
  const std::int32_t stamp = RenderTimeOfClock0();
  for (RFW::MurloReader** r :
       {&skin->boneStackReader, &skin->blendShapeReader, &skin->actorReader, &skin->locatorReader,
        &skin->gameTimeReader, &skin->locatorBoneReader, &skin->lightingBoneReader, &skin->selectionReader}) {
    Detach(*r, stamp);
  }
  ModelInstanceManager::ReleaseAnimatorSource(skin->animatorSource);
  skin->skinFlags &= ~RFW::kSkinLocatorMask;
  skin->listener.~SkinListener();
  skin->render.~ModelRender();
  manager->skins_->Free(skin);
}

void ModelSkinManager::SetSubordinate(ModelSkin* skin, ModelSkinManager* manager, std::uint32_t subordinate) {
  // Compares truth values, so changing from one non-zero value to another does nothing.
  if (skin == nullptr || manager == nullptr || (skin->subordinate != 0) == (subordinate != 0)) return;
  // Unlinked while the flag still names the old list. A subordinate skin is no longer drawn by
  // RenderView, which walks the main list.
  Unlink(skin->subordinate != 0 ? manager->subordinate_ : manager->main_, skin);
  skin->subordinate = subordinate;
  Link(subordinate != 0 ? manager->subordinate_ : manager->main_, skin);
}

void ModelSkinManager::SetFade(ModelSkinManager* manager, ModelSkin* skin, bool on) {
  if (skin == nullptr || manager == nullptr) return;
  if (on) {
    // Switching on twice keeps the record that is already there.
    if (skin->fadeRecord != nullptr || manager->fadeRecords_ == nullptr) return;
    void* block = manager->fadeRecords_->Allocate(sizeof(ModelRender), kOwnerTag, __LINE__);
    if (block == nullptr) return;
    if (reinterpret_cast<std::uintptr_t>(block) % alignof(ModelRender) != 0) {
      manager->fadeRecords_->Free(block);
      return;
    }
    auto* record = new (block) ModelRender();
    ModelRender::ResetForFade(record);
    // A second record for the same model, one sort step later and on the FADE layer. It lets
    // DrawSkin draw the fading skin with other materials while the skin's own record stays bound.
    ModelRender::Init(false, 1, record, skin->render.modelReference, "FADE", true);
    skin->fadeRecord = record;
    // If the model is loaded, its load event has passed, so the copy is bound here; otherwise
    // OnLoaded binds both records.
    if (skin->listener.IsLoaded()) BindRecord(skin, record, skin->listener.mpData, skin->listener.mSize);
    return;
  }
  if (skin->fadeRecord == nullptr) return;
  ModelRender::Release(skin->fadeRecord);
  skin->fadeRecord->~ModelRender();
  manager->fadeRecords_->Free(skin->fadeRecord);
  skin->fadeRecord = nullptr;
}

void ModelSkinManager::SetLayer(ModelSkin* skin, const char* layerName) {
  if (skin == nullptr || layerName == nullptr) return;
  // The same layer again would cost a full rebind for no change.
  if (skin->render.layerName != nullptr && std::strcmp(skin->render.layerName, layerName) == 0) return;
  if (!RFW::RenderLayers::Exists(layerName)) return;
  // Keeps the pointer, not a copy, so the string has to live as long as the skin uses it.
  skin->layerName = layerName;
  skin->render.layerName = layerName;
  // Keeps the low five flag bits and drops the rest before Rebind makes the materials on the new
  // layer.
  skin->render.flags &= 0x1fu;
  if (skin->fadeRecord != nullptr) {
    skin->fadeRecord->layerName = "FADE";
    skin->fadeRecord->flags &= 0x1fu;
  }
  Rebind(skin);
}

void ModelSkinManager::BindVariables(std::int32_t time, const char* nodeName, ModelSkin* skin) {
  if (skin == nullptr || nodeName == nullptr) return;
  const std::size_t length = std::strlen(nodeName);
  // Equal length is refused as well, since the terminator needs a byte. A shortened name could
  // belong to another node, so nothing is bound.
  if (length >= sizeof(skin->nodeName)) {
    Plim::PrintChannel(Plim::kPrintChQvglRend,
                       "ModelSkinManager: node name \"%.32s...\" is too long to bind\n", nodeName);
    return;
  }
  std::memcpy(skin->nodeName, nodeName, length + 1);
  struct Binding {
    RFW::MurloReader** reader;
    const char* name;
    const char* type;
  };
  // The actor and the bone stack are two sources for the same pose; UpdatePose tries the actor
  // first and falls back to the stack. The other variables have fallbacks or are needed by the
  // actor route alone.
  const Binding bindings[] = {{&skin->boneStackReader, "BONESTACK", "cSkinBones"},
                              {&skin->blendShapeReader, "BLENDSHAPES", "cSkinBlendShapes"},
                              {&skin->actorReader, "ACTOR", "cTrevoActor"},
                              {&skin->locatorReader, "LOCATOR", "cMatrix"},
                              {&skin->gameTimeReader, "GAMETIME", "FP32"},
                              {&skin->selectionReader, "SELECTIONEFFECT", "U32"}};
  for (const Binding& b : bindings) {
    // Drops the reader of an earlier node before its pointer is overwritten.
    Detach(*b.reader, time);
    *b.reader = Murlo::AttachReader(skin->nodeName, nullptr, b.name, b.type, time);
  }
  // The materials' animators follow the new bone stack.
  ModelInstanceManager::ReleaseAnimatorSource(skin->animatorSource);
  // Comes after the loop, because it registers the bone-stack reader just attached, and before
  // Rebind, which hands the new source to the materials.
  skin->animatorSource = ModelInstanceManager::RegisterAnimatorReader(skin->boneStackReader);
  skin->boneMapReady = 0;
  Rebind(skin);
  // Rebind may already have attached the bone readers. AttachBoneReaders detaches what it finds,
  // so a second call leaves one of each, attached at the caller's time.
  if ((skin->render.flags & RFW::kModelReady) != 0) AttachBoneReaders(skin, time);
}

std::uint32_t ModelSkinManager::GetBoneCount(const ModelSkin* skin) {
  if (skin == nullptr) return 0;
  return ModelOf(skin).boneCount;
}

// ---------------------------------------------------------------------------
// Bone matching

bool ModelSkinManager::MatchBones(ModelSkin* skin, std::int32_t stamp) {
  if (skin == nullptr) return false;
  // A finished match is reused draw after draw; a new model or node clears the flag.
  if (skin->boneMapReady != 0) return true;
  const SkinModel m = ModelOf(skin);
  if (!m.Loaded() || skin->refused != 0) return false;
  const std::uint32_t shapes = std::min(m.BlendShapeCount(), RFW::kSkinMaxBlendShapes);
  const std::uint32_t bones = std::min(m.boneCount, RFW::kSkinMaxBones);
  std::memset(skin->boneMap, RFW::kSkinNoBone, sizeof(skin->boneMap));
  std::memset(skin->blendShapeMap, RFW::kSkinUnmatchedShape, sizeof(skin->blendShapeMap));
  skin->bonesMissing = 0;

  cTrevoActor actor;
  if (ReadActor(skin, stamp, &actor)) {
    const AnimSkeleton* s = actor.skeleton;
    // The maps are already cleared but the ready flag is not set, so the next call starts over.
    if (s == nullptr) return false;
    const std::uint8_t* table = s->boneCount != 0 ? s->block + s->channelTable : nullptr;
    for (std::uint32_t i = 0; i < bones; ++i) {
      char name[25];
      // The actor route looks at the first 24 characters of a name, the bone-stack route below at
      // 31; a name longer than that can match in one and not in the other.
      FilterBoneName(m.BoneName(i), 24, name);
      const std::int32_t entry = AnimFindChannelByHash(s->boneCount, ContextRegistry::Hash(name), table);
      // An unmatched bone keeps kSkinNoBone here and so follows the pose's root.
      if (entry < 0) continue;
      std::uint32_t channel;
      // Table entries are 20 bytes long with the channel at byte 16, so entry 3 has its channel at
      // byte 76.
      std::memcpy(&channel, table + entry * 20 + 0x10, 4);
      // The pose holds bones; the table names the channel a bone plays.
      for (std::uint32_t b = 0; b < s->boneChannel.size() && b < RFW::kSkinMaxBones; ++b) {
        // Searches backwards from channel to bone: the first bone that plays the channel is taken,
        // and its index is what the pose is addressed with.
        if (s->boneChannel[b] == channel) {
          skin->boneMap[i] = static_cast<std::uint8_t>(b);
          break;
        }
      }
    }
    for (std::uint32_t k = 0; k < shapes; ++k) {
      const char* name = m.BlendShapeName(k);
      if (name == nullptr) continue;
      const std::uint32_t hash = StringHashUntil(name, 0);
      for (std::uint32_t f = 0; f < s->floatHashes.size() && f < RFW::kSkinMaxBlendShapes; ++f) {
        if (s->floatHashes[f] == hash) {
          skin->blendShapeMap[k] = static_cast<std::uint8_t>(f);
          break;
        }
      }
    }
  } else if (skin->boneStackReader != nullptr && Murlo::Resolve(skin->boneStackReader)) {
    for (std::uint32_t i = 0; i < bones; ++i) {
      char name[32];
      FilterBoneName(m.BoneName(i), 31, name);
      std::uint32_t index = 0;
      // The index comes from the published type, so it is checked against the map's range as well
      // as for being found.
      if (Murlo::FindElementIndex("BONES", skin->boneStackReader, name, &index) &&
          index < RFW::kSkinMaxBones) {
        skin->boneMap[i] = static_cast<std::uint8_t>(index);
      } else {
        // Unlike the actor route, an unmatched bone follows bone 0 here, and bonesMissing records
        // that it happened.
        skin->boneMap[i] = 0;
        skin->bonesMissing = 1;
      }
    }
    for (std::uint32_t k = 0; k < shapes; ++k) {
      const char* name = m.BlendShapeName(k);
      std::uint32_t index = 0;
      if (name != nullptr && skin->blendShapeReader != nullptr &&
          Murlo::FindElementIndex("WEIGHTS", skin->blendShapeReader, name, &index) &&
          index < RFW::kSkinMaxBlendShapes) {
        skin->blendShapeMap[k] = static_cast<std::uint8_t>(index);
      }
    }
  } else {
    // Neither source is published yet; with the flag unset the match is tried again at the next
    // draw.
    return false;
  }
  skin->boneMapReady = 1;
  return true;
}

bool ModelSkinManager::SkeletonBoneNames(const ModelSkin* skin, const AnimSkeleton& skeleton,
                                         std::vector<std::string>* names) {
  if (skin == nullptr || names == nullptr || !skin->listener.IsLoaded()) return false;
  const SkinModel m = ModelOf(skin);
  if (!m.Loaded() || m.skeleton == 0) return false;
  const std::uint32_t bones = std::min(skeleton.boneCount, RFW::kSkinMaxBones);
  // One name per skeleton bone, in skeleton order; a bone that no model bone matches keeps an
  // empty string, and the result is still true.
  names->assign(bones, std::string());
  const std::uint8_t* table = skeleton.boneCount != 0 ? skeleton.block + skeleton.channelTable : nullptr;
  for (std::uint32_t i = 0; i < std::min(m.boneCount, RFW::kSkinMaxBones); ++i) {
    const char* name = m.BoneName(i);
    if (name == nullptr || table == nullptr) continue;
    char filtered[25];
    FilterBoneName(name, 24, filtered);
    const std::int32_t entry = AnimFindChannelByHash(skeleton.boneCount, ContextRegistry::Hash(filtered), table);
    if (entry < 0) continue;
    std::uint32_t channel;
    std::memcpy(&channel, table + entry * 20 + 0x10, 4);
    for (std::uint32_t b = 0; b < bones && b < skeleton.boneChannel.size(); ++b) {
      // The first model bone to match a place keeps it. The stored name is the model's own
      // spelling, not the filtered form used for the search.
      if (skeleton.boneChannel[b] == channel && (*names)[b].empty()) {
        (*names)[b] = name;
        break;
      }
    }
  }
  return true;
}

bool ModelSkinManager::BuildBoneStack(const cTrevoActor& actor, const cMatrix& root, float time, cSkinBones* bones,
                                      cSkinBlendShapes* weights) {
  if (actor.skeleton == nullptr || bones == nullptr || weights == nullptr) return false;
  // A pose has the bone stack's layout: the count, the root, the bones.
  static SkinPose pose;
  // The pose is static and keeps the last actor's matrices, so it is reset to leave the identity
  // in bones past this actor's count.
  pose.Reset();
  cTrevoActor copy;
  // Evaluation writes to the actor, and the caller's is const, so a copy is evaluated.
  std::memcpy(static_cast<void*>(&copy), &actor, sizeof(copy));
  pose.count = std::min(actor.skeleton->boneCount, RFW::kSkinMaxBones);
  std::memset(weights, 0, sizeof(*weights));
  weights->Count =
      std::min(static_cast<std::uint32_t>(actor.skeleton->floatNames.size()), RFW::kSkinMaxBlendShapes);
  GobModule::EvaluateAndBuild(&copy, weights->Weights, g_transforms, root, time, pose.matrices);
  // A raw copy that depends on the two types having the same layout, so a change to one of them
  // must be made to the other.
  std::memcpy(static_cast<void*>(bones), &pose, sizeof(cSkinBones));
  return true;
}

// ---------------------------------------------------------------------------
// Pose

bool ModelSkinManager::UpdatePose(ModelSkin* skin, SkinPose& pose, std::int32_t stamp, bool lighting) {
  if (skin == nullptr || !skin->listener.IsLoaded()) return false;
  const SkinModel m = ModelOf(skin);
  if (!m.Loaded()) return false;
  if (m.skeleton == 0) {
    // Without a skeleton only a kind 3 model can be placed. Its root must already be in `pose`,
    // which is why DrawSkin reads the bone stack before this call.
    if (m.kind != 3) return false;
    skin->worldMatrix = pose.Root();
    skin->bounds = {skin->render.boundsMin, skin->render.boundsMax};
    return true;
  }
  if (skin->refused != 0 || !MatchBones(skin, stamp)) return false;
  const std::uint32_t shapes = std::min(m.BlendShapeCount(), RFW::kSkinMaxBlendShapes);

  cTrevoActor actor;
  if (ReadActor(skin, stamp, &actor)) {
    float time = 0.0f;
    cMatrix root;
    // The actor gives the motion alone; the clock and the root placement come from their own
    // variables, and there is no pose until both can be read.
    if (actor.skeleton == nullptr || !ReadExact(skin->gameTimeReader, &time, 4, stamp) ||
        !ReadExact(skin->locatorReader, &root, sizeof(root), stamp)) {
      return false;
    }
    pose.count = std::min(actor.skeleton->boneCount, RFW::kSkinMaxBones);
    skin->sourceWeightCount =
        std::min(static_cast<std::uint32_t>(actor.skeleton->floatNames.size()), RFW::kSkinMaxBlendShapes);
    GobModule::EvaluateAndBuild(&actor, skin->sourceWeights, g_transforms, root, time, pose.matrices);
    skin->modelWeightCount = shapes;
    for (std::uint32_t i = 0; i < shapes; ++i)
      skin->modelWeights[i] = skin->sourceWeights[skin->blendShapeMap[i]];
  } else {
    if (!ReadExact(skin->boneStackReader, &pose, sizeof(SkinPose), stamp)) return false;
    // The count was read from published data and bounds loops over the bones, so it is held to the
    // array's size.
    pose.count = std::min(pose.count, RFW::kSkinMaxBones);
    cSkinBlendShapes weights;
    if (ReadExact(skin->blendShapeReader, &weights, sizeof(weights), stamp)) {
      skin->sourceWeightCount = std::min(weights.Count, RFW::kSkinMaxBlendShapes);
      std::memcpy(skin->sourceWeights, weights.Weights, sizeof(skin->sourceWeights));
      skin->modelWeightCount = shapes;
      for (std::uint32_t i = 0; i < shapes; ++i) {
        skin->modelWeights[i] = skin->sourceWeights[skin->blendShapeMap[i]];
      }
    } else {
      // No published weights: zeros keep the last pose's shapes from staying on the model.
      skin->modelWeightCount = 0;
      std::memset(skin->modelWeights, 0, sizeof(skin->modelWeights));
    }
  }
  skin->modelWeights[RFW::kSkinUnmatchedShape] = 0.0f;

  // Held to the last bone so that whatever the flag bits contain can be used as an index.
  const std::uint32_t locator = std::min(skin->skinFlags & RFW::kSkinLocatorMask, RFW::kSkinMaxBones - 1);
  if (!ReadExact(skin->locatorBoneReader, &skin->worldMatrix, sizeof(cMatrix), stamp)) {
    // Without a published locator bone, a pose of at most one bone takes that bone's matrix, and a
    // larger one takes the root.
    skin->worldMatrix = pose.count <= 1 ? pose.Bone(locator) : pose.Root();
  }
  ForceFourthColumn(skin->worldMatrix);
  // The lighting matrix is used only for gathering a skin's own lights; without a bone for it the
  // world matrix stands in.
  if (lighting && skin->renderType == RFW::kRenderOwnLights) {
    if (!ReadExact(skin->lightingBoneReader, &skin->lightingMatrix, sizeof(cMatrix), stamp)) {
      skin->lightingMatrix = skin->worldMatrix;
    }
    ForceFourthColumn(skin->lightingMatrix);
  }

  // The bind-pose box where the locator bone sits, joined with the box of
  // the posed bones seen from the skin.
  ShaderCore::Box box = {skin->render.boundsMin, skin->render.boundsMax};
  if (locator < m.boneCount) {
    const cMatrix bind = m.Bind(locator);
    const cVector t = {bind.m[3][0], bind.m[3][1], bind.m[3][2], 0.0f};
    // Moves the box by the translation of the locator's bind matrix alone; its rotation is not
    // applied.
    box.min = {box.min.x + t.x, box.min.y + t.y, box.min.z + t.z, box.min.w};
    box.max = {box.max.x + t.x, box.max.y + t.y, box.max.z + t.z, box.max.w};
  }
  cMatrix inverse;
  // Taken after the fourth column was forced, since this inverse assumes a plain rotation and
  // translation.
  cMatrix::InverseOrthogonal(inverse, skin->worldMatrix);
  const bool kind3 = m.kind == 3;
  const std::uint32_t n = kind3 ? std::min(m.GroupCount(), RFW::kSkinMaxBones) : pose.count;
  ShaderCore::Box posed = EmptyBounds();
  for (std::uint32_t j = 0; j < n; ++j) {
    const cMatrix& b = pose.Bone(j);
    // Only the bone's origin, row 3 of its matrix, enters the box. The mesh around the bones is
    // allowed for by the margin below.
    Grow(posed, Point({b.m[3][0], b.m[3][1], b.m[3][2], 1.0f}, inverse));
  }
  const float grow = kind3 ? 0.1f : 3.0f;
  // With no bones the posed box is still inverted and must stay out. A skinned pose whose bones
  // all coincide has no extent and is left out too, but for kind 3 one point is enough.
  const bool use = n != 0 && (kind3 || posed.max.x - posed.min.x != 0.0f ||
                              posed.max.y - posed.min.y != 0.0f || posed.max.z - posed.min.z != 0.0f);
  if (use) {
    // Bones from x = -1 to 2 widen the box to -4 and 5 with the margin of 3, or to -1.1 and 2.1
    // for kind 3.
    Grow(box, {posed.min.x - grow, posed.min.y - grow, posed.min.z - grow, 0.0f});
    Grow(box, {posed.max.x + grow, posed.max.y + grow, posed.max.z + grow, 0.0f});
  }
  skin->bounds = box;
  return true;
}

// ---------------------------------------------------------------------------
// Bone palette

const float* ModelSkinManager::BuildBonePalette(ModelSkin* skin, SkinPose& pose, std::uint32_t lod,
                                                std::int32_t stamp, std::uint32_t* count) {
  // Cleared first so that each early return leaves a count of 0 beside the null palette.
  if (count != nullptr) *count = 0;
  if (skin == nullptr) return nullptr;
  const SkinModel m = ModelOf(skin);
  if (!m.Loaded() || !skin->listener.IsLoaded()) return nullptr;
  const bool kind3 = m.kind == 3;
  const std::uint32_t groups = std::min(m.GroupCount(), RFW::kSkinMaxBones);
  cMatrix* palette = nullptr;
  std::uint32_t n = 0;

  if ((skin->skinFlags & RFW::kSkinAnimated) != 0 && m.skeleton != 0) {
    if (skin->refused != 0) return nullptr;
    if (kind3) {
      n = groups;
      palette = AllocPalette(n);
      if (palette == nullptr) return nullptr;
      for (std::uint32_t i = 0; i < n; ++i) {
        // Groups and bones are counted apart; a group past the last bone has no bind matrix and
        // uses the identity.
        const cMatrix bind = i < m.boneCount ? m.Bind(i) : cMatrix::kIdentity;
        palette[i] = Mul(bind, PoseBone(pose, skin->boneMap[i]));
      }
    } else {
      const cMatrix root = m.Root();
      // Builds every bone once, since a bone can be used by several slots and by blended ones.
      for (std::uint32_t i = 0; i < m.boneCount; ++i) {
        // With row vectors the leftmost matrix acts first: the model's root, then the bind matrix,
        // then the posed bone.
        g_bones[i] = Mul(root, Mul(m.Bind(i), PoseBone(pose, skin->boneMap[i])));
      }
      n = std::min(m.SlotCount(lod), RFW::kSkinMaxBones);
      palette = AllocPalette(n);
      if (palette == nullptr) return nullptr;
      const std::uint32_t map = m.U32(m.skeleton + 20);
      for (std::uint32_t s = 0; s < n; ++s) {
        palette[s] = cMatrix::kIdentity;
        // The slot table is not checked by the loader, so each 2-byte entry must lie inside the
        // file; a slot outside it stays the identity.
        if (!m.Holds(map, (std::uint64_t{s} + 1) * 2)) continue;
        // A number below the bone count names a bone; a larger one names a blended slot. With 40
        // bones, 7 is bone 7 and 42 is extra slot 2.
        const std::uint32_t bone = m.U16(map + s * 2);
        if (bone < m.boneCount) {
          palette[s] = g_bones[bone];
        } else if (!BlendedSlot(m, bone - m.boneCount, g_bones, palette[s])) {
          palette[s] = cMatrix::kIdentity;
        }
      }
    }
  } else if (kind3 || m.skeleton != 0) {
    // Overwrites the caller's pose with the bone stack, or with identities when it cannot be read.
    if (!ReadExact(skin->boneStackReader, &pose, sizeof(SkinPose), stamp)) pose.Reset();
    n = kind3 ? groups : std::min(m.SlotCount(0), RFW::kSkinMaxBones);
    palette = AllocPalette(n);
    if (palette == nullptr) return nullptr;
    // A skin that is not animated moves as one piece: its slots all get the root, and the shape
    // weights are cleared to match.
    for (std::uint32_t s = 0; s < n; ++s) palette[s] = pose.Root();
    std::memset(skin->modelWeights, 0, sizeof(skin->modelWeights));
  } else {
    return nullptr;
  }
  // The draws apply the skin's world matrix after the palette, so the
  // skinned entries carry the bind pose into the skin's frame; the kind-3
  // group matrices are world matrices of their own.
  if (!kind3) {
    // Relies on the world matrix that UpdatePose left in the skin for this same pose; an older one
    // would shift the mesh against its bounds.
    cMatrix inverse;
    cMatrix::InverseOrthogonal(inverse, skin->worldMatrix);
    for (std::uint32_t s = 0; s < n; ++s) palette[s] = Mul(palette[s], inverse);
  }
  if (count != nullptr) *count = n;
  return &palette[0].m[0][0];
}

// ---------------------------------------------------------------------------
// Lights

namespace {

// The skin's light set for this draw: gathered in the lighting bone's frame
// every 100 frames (staggered by creation), every frame with light group
// 0x10, or when the skin moved. Skinned meshes are posed in world space, so
// the set stays in world space (kind 3 draws take it into each group's
// frame themselves).
const RFW::LightList* ComputeSkinLighting(ModelSkin* skin, const RFW::View& view, bool useZones) {
  if (ShaderCore::FallbackPath() && skin->renderType == RFW::kRenderDefaultLights &&
      (skin->lightGroups & RFW::kLightGroupAlways) == 0) {
    // On the fallback path a skin with default lights draws without a light set unless its group
    // asks for constant gathering.
    return nullptr;
  }
  // Counts draws of this skin, so a skin that is culled does not use up its wait.
  --skin->regatherCountdown;
  const cVector centre = Point(Centre(skin->bounds), skin->worldMatrix);
  const float dx = centre.x - skin->lightCentre.x, dy = centre.y - skin->lightCentre.y,
              dz = centre.z - skin->lightCentre.z;
  const bool moved = dx * dx + dy * dy + dz * dz > kMovedSquared;
  if (skin->regatherCountdown < 1 || (skin->lightGroups & RFW::kLightGroupAlways) != 0 || moved) {
    // The skin's own zone mask is the starting set, and the centre narrows it to the zones whose
    // lights are considered.
    if (useZones) skin->lightZoneMask = VisibilityModule::GetZoneMaskForPoint(skin->zoneMask, centre);
    RFW::LightView lightView;
    lightView.cameraPosition = view.camera.position;
    lightView.up = view.camera.up;
    lightView.viewMatrix = view.viewMatrix;
    const cVector box[2] = {skin->bounds.min, skin->bounds.max};
    const bool kind3 = (skin->skinFlags & RFW::kSkinKind3) != 0;
    bool changed = false;
    if (RFW::Lights* lights = LightsModule()) {
      changed = RFW::Lights::GatherLights(
          &centre, *lights, lightView, &skin->lightSet, &skin->dominantDirection, &skin->dominantWeight, box,
          skin->lightingMatrix, kind3 ? 0 : RFW::kLightFrameWorld, skin->lightZoneMask.words,
          skin->lightGroups, skin->renderType != RFW::kRenderDefaultLights ? 1 : 0, 14, nullptr, 0);
    }
    // A changed result is gathered again at the next draw, an unchanged one after 100.
    std::int32_t next = changed ? 1 : 100;
    // Overshoot shortens the next wait and so keeps the stagger: a countdown of -8 with no change
    // gives 92.
    if (skin->regatherCountdown < 0) next += skin->regatherCountdown;
    skin->regatherCountdown = next;
    skin->lightCentre = centre;
  } else {
    // The camera moves even when the skin does not, so the eye position is refreshed on each draw
    // between gathers.
    skin->lightSet.eyePosition = view.camera.position;
  }
  if (skin->renderType == RFW::kRenderDefaultLights) return &ModelInstanceManager::DefaultLightSet();
  return &skin->lightSet;
}

}  // namespace

// ---------------------------------------------------------------------------
// Drawing

ModuleResult ModelSkinManager::RenderView(RFW::View* view, const std::int32_t*) {
  if (view == nullptr) return ModuleResult::Done;
  VisibilityModule& visibility = VisibilityModule::Get();
  const bool zoneTesting = !RFW::ZoneMask::IsEmpty(visibility.visibleZones);
  // Skins of render type 0 take the view's default set.
  ModelInstanceManager::BuildDefaultLightSet(*view);
  // True when this view uses the camera the visibility views were made for; only then may a zone's
  // view replace the one passed in.
  const bool zoneCamera = view->cameraIndex == visibility.visibilityViews[0].cameraIndex;
  const RFW::View* base = view;
  if (zoneCamera) {
    std::int32_t n = 0;
    if (visibility.frameZoneSet != nullptr && visibility.cameraZone < RFW::kMaxZones) {
      n = visibility.zoneView[visibility.cameraZone];
    }
    // A zone's view number can lie past the views made this frame, in which case the first one is
    // used.
    base = &visibility.visibilityViews[n < visibility.visibilityViewCount ? n : 0];
  }
  // Tracks whose matrices the target holds. DrawSkin updates it through the reference and uploads
  // only when a skin needs another view.
  const RFW::View* loaded = view;
  // One time for the whole walk, so that skins read variables of the same moment.
  const std::int32_t stamp = RenderTimeOfClock0();
  for (ModelSkin* skin = main_; skin != nullptr; skin = skin->next) {
    DrawSkin(skin, *view, loaded, zoneTesting, zoneCamera, stamp);
  }
  // The last skin may have left its zone's matrices on the target; whatever draws there next gets
  // the base view.
  if (loaded != base) {
    ShaderCore::SetTargetMatrices(view->target, &base->viewMatrix, &base->cullViewProjection,
                                  &base->pixelViewProjection);
  }
  return ModuleResult::Done;
}

void ModelSkinManager::DrawSkin(ModelSkin* skin, const RFW::View& view, const RFW::View*& loaded,
                                bool zoneTesting, bool zoneCamera, std::int32_t stamp) {
  // Taking 100 off a waiting countdown makes it due at once: 60 becomes -40, the lighting step
  // counts it to -41 and gathers, and 59 remains, so the skin keeps its place in the stagger.
  if (RFW::Lights::LightsChanged() && skin->regatherCountdown > 0) skin->regatherCountdown -= 100;
  ModelRender& render = skin->render;
  // Only camera 0 draws skins, and a record with materials still to be created is skipped whole,
  // not drawn in part.
  if (!skin->listener.IsLoaded() || view.cameraIndex != 0 || !ModelRender::AllMaterialsReady(&render) ||
      (render.flags & RFW::kModelReady) == 0 || render.pendingMaterial != -1) {
    return;
  }
  const std::uint32_t kind = ModelRender::ModelKind(&render);
  if (kind == 1 || kind == 2) return;

  // A model without a skeleton takes the bone stack's root as it stands.
  if (GetBoneCount(skin) == 0 && ModelOf(skin).skeleton == 0 &&
      !ReadExact(skin->boneStackReader, &pose_, sizeof(SkinPose), stamp)) {
    // The shared pose still holds the previous skin's matrices, so a failed read must not leave
    // them in place.
    pose_.Reset();
  }
  if (!UpdatePose(skin, pose_, stamp, true)) return;

  const RFW::View* drawView = &view;
  const cVector worldCentre = Point(Centre(skin->bounds), skin->worldMatrix);
  if (zoneTesting) {
    const ShaderCore::Box& b = skin->bounds;
    const cVector half = {(b.max.x - b.min.x) * 0.5f, (b.max.y - b.min.y) * 0.5f, (b.max.z - b.min.z) * 0.5f,
                          0.0f};
    cMatrix boxMatrix = skin->worldMatrix;
    // The zone test takes half extents about a centre, so the matrix keeps the skin's rotation and
    // has its origin moved to the middle of the box.
    boxMatrix.m[3][0] = worldCentre.x;
    boxMatrix.m[3][1] = worldCentre.y;
    boxMatrix.m[3][2] = worldCentre.z;
    skin->zoneMask = VisibilityModule::GetZoneMaskForBox(skin->zoneMask, boxMatrix, half);
    if (RFW::ZoneMask::IsEmpty(RFW::ZoneMask::And(skin->zoneMask, VisibilityModule::Get().visibleZones)))
      return;
    skin->zoneView =
        static_cast<std::int32_t>(VisibilityModule::GetZoneFromMask(skin->zoneMask, worldCentre));
    if (zoneCamera) {
      if (const RFW::View* zoned =
              VisibilityModule::LookupRenderView(static_cast<std::uint32_t>(skin->zoneView))) {
        drawView = zoned;
      }
    }
  }
  if (drawView != loaded) {
    ShaderCore::SetTargetMatrices(view.target, &drawView->viewMatrix, &drawView->cullViewProjection,
                                  &drawView->pixelViewProjection);
    loaded = drawView;
  }

  // Follows the target matrices, since the box is tested against the view in force. The bounds are
  // in the skin's frame, which is why the world matrix is passed here.
  ShaderCore::SetCullMatrix(skin->worldMatrix);
  if (!ShaderCore::IsBoxVisibleInCullSpace(skin->bounds, nullptr)) return;
  const bool fading = skin->fade != 0.0f && skin->fadeRecord != nullptr;
  std::uint32_t alpha = 0x80;
  if (fading) {
    // 0x80 is full opacity. A fade of 0.25 gives 96, and a fade above about 0.992 rounds down to
    // 0, where the skin is not drawn.
    alpha = static_cast<std::uint32_t>(static_cast<std::int32_t>((1.0f - skin->fade) * 128.0f)) & 0xFFu;
    if (alpha == 0) return;
  }
  ModelRender* culled = fading ? skin->fadeRecord : &render;
  if (ModelRender::IsTooSmall(culled, *drawView, skin->worldMatrix)) return;

  // Cleared for each draw, so a flat-colour skin or one without lights does not keep the set of an
  // earlier draw.
  skin->lightSetPointer = nullptr;
  if (skin->renderType == RFW::kRenderDefaultLights || skin->renderType == RFW::kRenderOwnLights) {
    skin->lightSetPointer = ComputeSkinLighting(skin, *drawView, zoneTesting);
  }

  const std::int32_t lodChoice = ModelRender::SelectLod(&render, worldCentre, *drawView);
  // A negative choice is taken as level 0, the most detailed one.
  const std::uint32_t lod = lodChoice > 0 ? static_cast<std::uint32_t>(lodChoice) : 0u;
  std::uint32_t paletteCount = 0;
  const float* palette = BuildBonePalette(skin, pose_, lod, stamp, &paletteCount);
  if (palette == nullptr) return;

  // The alpha goes in the top byte: 96 is 0x60, giving 0x60808080.
  const std::uint32_t colour = fading ? (0x808080u | (alpha << 24)) : 0u;
  RFW::FogRecord fog;
  bool fogged = false;
  // Fog is left out as long as a fade copy exists, even when the fade itself is 0.
  if (skin->fadeRecord == nullptr) {
    RFW::FogMapRender* fogModule = RFW::FogMapRender::Instance();
    fogged = fogModule != nullptr && fogModule->IsActive() &&
             RFW::FogMapRender::ComputeObjectFog(fogModule, drawView->camera, skin->worldMatrix, skin->bounds,
                                                 &fog, false);
  }
  Wiskel::SetTime(stamp);

  // The draws take object-to-view matrices: the skin's, or one per group.
  const bool kind3 = kind == 3;
  if (!kind3 && ShadowCasters::SkinCastersWanted()) {
    // Casters are tiled from the first level of detail: its palette is the one they need.
    std::uint32_t casterCount = 0;
    // The drawn palette is reused at level 0. At other levels a second one is built, because the
    // slot tables differ from level to level.
    const float* casterPalette = lod == 0 ? palette : BuildBonePalette(skin, pose_, 0, stamp, &casterCount);
    if (casterPalette != nullptr) ShadowCasters::AddSkinCaster(&render, skin->worldMatrix, casterPalette);
  }
  ++RFW::GetModelStats().skinDraws;
  RFW::ModelDraw draw;
  draw.camera = &drawView->camera;
  cMatrix objectToView;
  if (kind3) {
    // For kind 3 the palette entries are the groups' world matrices, so they are used as such and
    // each needs its own view matrix.
    const auto* groups = reinterpret_cast<const cMatrix*>(palette);
    auto* views =
        static_cast<cMatrix*>(ShaderCore::AllocFrame(std::size_t{std::max(paletteCount, 1u)} * 64, 16));
    if (views == nullptr) return;
    for (std::uint32_t g = 0; g < paletteCount; ++g) views[g] = Mul(groups[g], drawView->viewMatrix);
    draw.world = groups;
    draw.worldCount = paletteCount;
    draw.viewMatrices = views;
    draw.matrixCount = paletteCount;
  } else {
    objectToView = Mul(skin->worldMatrix, drawView->viewMatrix);
    draw.world = &skin->worldMatrix;
    draw.viewMatrices = &objectToView;
    draw.matrixCount = 1;
  }
  std::uint32_t selection = 0;
  if (!ReadExact(skin->selectionReader, &selection, sizeof(selection), stamp)) selection = 0;
  // Declared here because draw.lights may point at it until the draw calls below are done.
  RFW::LightList tinted;
  draw.lights = RFW::SelectionLights(selection, skin->lightSetPointer, &tinted);
  draw.fog = fogged ? &fog : nullptr;
  // The group matrices travel as world matrices, so passing them as a palette too would apply them
  // twice.
  draw.palette = kind3 ? nullptr : palette;
  draw.lod = lod;
  draw.blendWeights = skin->modelWeights;
  draw.blendWeightCount = RFW::kSkinMaxBlendShapes;

  switch (skin->renderType) {
    case RFW::kRenderDefaultLights:
      if (kind3) {
        fogged ? ModelRender::DrawGroupsFogged(&render, draw) : ModelRender::DrawGroups(&render, draw);
      } else {
        fogged ? ModelRender::DrawSkinnedLod(&render, draw) : ModelRender::DrawSkinnedSimple(&render, draw);
      }
      break;
    case RFW::kRenderFlatColour:
      // Kind 3 models have no flat-colour draw and show nothing with this render type.
      if (!kind3) {
        draw.colour = RFW::SelectionColour(selection, skin->colour);
        ModelRender::DrawSkinnedUnlit(&render, draw);
      }
      break;
    case RFW::kRenderOwnLights:
      if (kind3) {
        fogged ? ModelRender::DrawGroupsMeshLitFogged(&render, draw)
               : ModelRender::DrawGroupsMeshLit(&render, draw);
      } else if (fading) {
        RFW::LightList faded;
        if (skin->lightSetPointer != nullptr) {
          // Fades a copy: the skin's own set is reused on later draws until the next gather and
          // must keep its ambient w.
          RFW::Lights::CopyLightList(&faded, *skin->lightSetPointer);
          faded.ambient.w = 1.0f - skin->fade;
          draw.lights = &faded;
        }
        draw.colour = colour;
        // The one draw that uses the fade record; the other cases draw the skin's own record.
        ModelRender::DrawSkinnedTinted(skin->fadeRecord, draw);
      } else {
        fogged ? ModelRender::DrawSkinnedLod(&render, draw) : ModelRender::DrawSkinned(&render, draw);
      }
      break;
    default:
      break;
  }
}
