/*
 * Keeps the model instances, connects them to the resource system and draws them view by view. A
 * loaded file reaches an instance through its listener calls, which bind the render record and, if
 * present, the fade record; RenderView then walks the main list, and DrawInstance tests zone, size
 * and box before it gathers lighting, fog and shadow and picks a draw call by render type. The
 * function-static Globals holds what is shared: the manager, the default lights rebuilt for each
 * view, the one lighting result and the animator readers. Init must find the memory partitions
 * before instances can be created.
 */
#include "render/models/model_instances.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "effects/wiskel_host/wiskel_module.h"
#include "framework/math/packed_colour.h"
#include "framework/memory/memory_map.h"
#include "framework/time/time_manager.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "render/models/fpm_loader.h"
#include "render/models/model_maths_internal.h"
#include "render/models/model_stats.h"
#include "render/models/shadow_casters.h"
#include "render/murlo/murlo.h"
#include "services/core/print.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/projections.h"
#include "shadercore/textures/texture_manager.h"

using RFW::LightList;
using RFW::ModelInstance;
using RFW::ModelRender;
using ShaderCore::RenderObjectHandle;

namespace {

constexpr const char* kInstanceSource = "zorm_renderframework/dev/src/Models/ModelInstanceManager";
// Mostly compared with squared distances, where it means a move of about 0.0032 units;
// ComputeLighting also uses it as a plain tolerance on a length.
constexpr float kMoved = 0.00001f;
constexpr std::uint32_t kDrawNoClip = 0x10;
constexpr std::uint32_t kDrawShadowTile9 = 0x40;
constexpr std::uint32_t kAnimatorSlots = 256;
// Source numbers are the slot index plus 2, so the 256 slots give 2 to 257.
constexpr std::uint32_t kFirstAnimatorSource = 2;  // 0: none, 1: effects

// The readers are borrowed pointers: nothing here deletes them, and a slot stays taken until
// ReleaseAnimatorSource clears it.
struct Globals {
  ModelInstanceManager* manager = nullptr;
  std::int32_t creationCounter = 0;
  LightList defaultLights{};
  cVector ambient{0.4f, 0.4f, 0.4f, 0.4f};
  LightList lightingResult{};
  RFW::MurloReader* animatorReaders[kAnimatorSlots] = {};
};

// Built on first use, so code that runs during static initialisation finds it ready.
Globals& G() {
  static Globals g;
  return g;
}

using RFW::model_maths::Mul;
using RFW::model_maths::TransformPoint;

float Distance2(const cVector& a, const cVector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The test is written as a negation so that a NaN length, like a zero one, gives the zero vector
// instead of a division. The result's w is 0 in both cases.
cVector Normalised(const cVector& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(l > 0.0f)) return cVector{0, 0, 0, 0};
  return cVector{v.x / l, v.y / l, v.z / l, 0.0f};
}

// Minimum above maximum on one axis is enough to call a box empty; a flat box with equal sides is
// not.
bool EmptyBox(const cVector& min, const cVector& max) {
  return min.x > max.x || min.y > max.y || min.z > max.z;
}

cVector BoxCentre(const cVector& min, const cVector& max) {
  if (EmptyBox(min, max)) return cVector{0, 0, 0, 0};
  return cVector{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f, 0.0f};
}

// Copies the bytes, so the field needs no alignment. The value is read in the machine's own byte
// order.
std::uint32_t U32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The cast is unchecked: it relies on the module registered as "Lights" being an RFW::Lights.
RFW::Lights* LightsModule() {
  Module* m = ModuleRegistry::Instance().FindByName("Lights");
  return m != nullptr ? static_cast<RFW::Lights*>(m) : nullptr;
}

// Turns a source number back into its slot, so 5 is slot 3. The lower bound is tested first
// because the unsigned subtraction would wrap for 0 and 1. An empty slot or a reader without a
// variable or group gives null.
Murlo::Node* AnimatorNode(std::uint32_t owner) {
  if (owner < kFirstAnimatorSource || owner - kFirstAnimatorSource >= kAnimatorSlots) return nullptr;
  RFW::MurloReader* reader = G().animatorReaders[owner - kFirstAnimatorSource];
  if (reader == nullptr || reader->var == nullptr || reader->var->group == nullptr) return nullptr;
  return reader->var->group->node;
}

void ResetInstance(ModelInstance* i) {
  i->worldMatrix = cMatrix::kIdentity;
  i->animatorSource = 0;
  i->fadeRecord = nullptr;
  i->renderType = RFW::kRenderDefaultLights;
  i->shadowType = 0;
  i->colour = 0x80808080u;
  i->selection = 0;
  i->zoneView = -1;
  i->fade = 0.0f;
  i->opacity = 1.0f;
  i->lightGroups = 1;
  i->lightSet = LightList{};
  i->lightSet.ambient.w = 1.0f;
  i->lightCentre = cVector{0, 0, 0, 0};
  i->dominantDirection = cVector{0, 0, 0, 0};
  i->dominantWeight = 0.0f;
  Globals& g = G();
  // The counter runs from 0 to 100 and starts over. Its negative becomes the countdown, which
  // makes the first ComputeLighting call gather and spreads later gathers of instances created
  // together over different frames.
  g.creationCounter = g.creationCounter >= 100 ? 0 : g.creationCounter + 1;
  i->regatherCountdown = -g.creationCounter;
  // Forces DrawInstance to work out the zone mask before the first zone test; until then the mask
  // below has every zone bit set.
  i->zoneMaskStale = 1;
  i->zoneSetSeen = 0;
  for (auto& w : i->zoneMask.words) w = 0xffffffffu;
  for (auto& w : i->lightZoneMask.words) w = 0xffffffffu;
  i->next = i->prev = nullptr;
  i->subordinate = 0;
  i->zoneRecord = nullptr;
}

// After every bind: the render type and light groups the model asks for.
void ApplyModelKind(ModelInstance* i) {
  const std::uint8_t* rec = ModelRender::ModelRecord(&i->render);
  // The render type and kind are read from the model record, so nothing changes until a bind has
  // made the model ready.
  if ((i->render.flags & RFW::kModelReady) == 0 || rec == nullptr) return;
  // Flat colour is a choice made for the instance, so a rebind must not replace it. Otherwise bit
  // 0 of the word at byte 140 selects the model's own lights.
  if (i->renderType != RFW::kRenderFlatColour)
    i->renderType = (U32(rec + 140) & 1u) != 0 ? RFW::kRenderOwnLights : RFW::kRenderDefaultLights;
  // Props get group bit 8 and characters bits 2 and 4. The kLightGroupAlways bit is carried over,
  // and other kinds keep the groups they had.
  const std::uint32_t kind = U32(rec + 136);
  if (kind == RFW::kModelKindProp || kind == RFW::kModelKindProp2) {
    i->lightGroups = 8u | (i->lightGroups & RFW::kLightGroupAlways);
  } else if (kind == RFW::kModelKindCharacter) {
    i->lightGroups = 6u | (i->lightGroups & RFW::kLightGroupAlways);
  }
}

// World geometry would take its zone record from the level's visibility
// tables; no level supplies them, so there is never one.
void BindZoneRecord(ModelInstance* i) { i->zoneRecord = nullptr; }

}  // namespace

// --- listener ----------------------------------------------------------------------------

namespace RFW {

// So the player sees what the pointer would take and where a placement is
// refused; unlit models keep their colour.
namespace {
// Red, green and blue factors indexed by the selection number. Row 0 is neutral and keeps the
// numbers and rows in step.
constexpr float kSelectionTints[4][3] = {{1, 1, 1}, {0.5f, 1.6f, 0.5f}, {1.8f, 0.35f, 0.35f}, {1.3f, 1.3f, 1.8f}};
}  // namespace

// Without a tint the input pointer comes back, null included. With one, the list is copied to *out
// first, because the input may be the shared lighting result; the returned pointer then lives as
// long as out.
const LightList* SelectionLights(std::uint32_t selection, const LightList* lights, LightList* out) {
  if (lights == nullptr || selection == 0 || selection > 3) return lights;
  *out = *lights;
  const float* t = kSelectionTints[selection];
  auto tint = [t](cVector& c) {
    c.x *= t[0];
    c.y *= t[1];
    c.z *= t[2];
  };
  tint(out->ambient);
  // Bounded by the array size as well as the count, so a large count cannot run past the lights.
  for (std::uint32_t k = 0; k < out->count && k < RFW::kMaxOutputLights; ++k) tint(out->lights[k].colour);
  return out;
}

// Tints the three low bytes and keeps the top one. For selection 1, 0x80808080 becomes 0x8040CC40:
// 128 * 0.5 is 64 and 128 * 1.6 is 204. The limit of 255 matters for factors above 1: 200 * 1.8 is
// 360, which would spill into the next byte.
std::uint32_t SelectionColour(std::uint32_t selection, std::uint32_t colour) {
  if (selection == 0 || selection > 3) return colour;
  const float* t = kSelectionTints[selection];
  std::uint32_t out = colour & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const float v = static_cast<float>((colour >> (8 * c)) & 0xFFu) * t[c];
    out |= static_cast<std::uint32_t>(std::min(v, 255.0f)) << (8 * c);
  }
  return out;
}

// Textures are bound first because ApplyModelKind needs the ready flag and the model record. The
// fade record is bound to the same data, but with source 0 instead of the instance's animator
// source.
void ModelInstance::OnLoaded(void* data, std::uint32_t size, SAS::ResourceEntry*) {
  ModelRender::BindTextures(static_cast<std::uint8_t*>(data), render.modelReference, &render, size,
                            animatorSource);
  ApplyModelKind(this);
  BindZoneRecord(this);
  if (fadeRecord != nullptr)
    ModelRender::BindTextures(static_cast<std::uint8_t*>(data), render.modelReference, fadeRecord, size, 0);
}

void ModelInstance::OnUnloaded(void*, std::uint32_t, SAS::ResourceEntry*) {
  // Work that used this record may still be queued. With frame 10 the oldest in flight, a model
  // last drawn in frame 11 has to wait for the GPU, and one last drawn in frame 9 does not.
  if (render.lastDrawnFrame >= ShaderCore::GetOldestFrameInFlight()) ShaderCore::WaitForGpuIdle();
  ModelRender::Release(&render);
  if (fadeRecord != nullptr) ModelRender::Release(fadeRecord);
}

void ModelInstance::OnRebound(void* data, std::uint32_t size, SAS::ResourceEntry* entry) {
  // A record is released before it is bound again.
  ModelRender::Release(&render);
  if (fadeRecord != nullptr) ModelRender::Release(fadeRecord);
  OnLoaded(data, size, entry);
}

}  // namespace RFW

// --- ModelAssetManager -------------------------------------------------------------------

ModelAssetManager::ModelAssetManager() = default;

// The resource system holds pointers to the handler members, so they are unregistered before the
// members go.
ModelAssetManager::~ModelAssetManager() { Stop(); }

ModuleResult ModelAssetManager::Init(void* initData) {
  initData_ = initData;
  return ModuleResult::Done;
}

ModuleResult ModelAssetManager::Start() {
  if (!registered_) {
    // This type string must match the one the two create functions put into their resource keys.
    // The flag makes a second Start harmless, and Stop clears it so that a later Start registers
    // again.
    SAS::RegisterTypeHandler("QV3", &model_);
    SAS::RegisterTypeHandler("TGA", &textures_);
    SAS::RegisterTypeHandler("PSH", &pixelShaders_);
    SAS::RegisterTypeHandler("VSH", &vertexShaders_);
    registered_ = true;
  }
  return ModuleResult::Done;
}

ModuleResult ModelAssetManager::Stop() {
  if (registered_) {
    SAS::UnregisterTypeHandler(&model_);
    SAS::UnregisterTypeHandler(&textures_);
    SAS::UnregisterTypeHandler(&pixelShaders_);
    SAS::UnregisterTypeHandler(&vertexShaders_);
    registered_ = false;
  }
  return ModuleResult::Done;
}

SAS::TypeHandler& ModelAssetManager::ModelHandler() { return model_; }
SAS::TypeHandler& ModelAssetManager::NoOpHandler() { return textures_; }

bool ModelAssetManager::ModelTypeHandler::Load(void* data, std::uint32_t size, SAS::ResourceEntry* entry) {
  if (RFW::FpmLoader::Load(data, size)) {
    ++RFW::GetModelStats().filesLoaded;
    return true;
  }
  // The level goes on without the objects that would have shown it, and the
  // player's log says which file and why (the standard channel is off
  // unless asked for).
  ++RFW::GetModelStats().filesRefused;
  // The reason and offset describe the loader's last load, so they are printed before another file
  // can replace them. The entry may be null or nameless.
  Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: model file %s refused: %s (at offset %u)\n",
                     entry != nullptr && entry->baseName[0] != '\0' ? entry->baseName : "(unnamed)",
                     RFW::FpmLastError(), RFW::FpmLastErrorAt());
  return false;
}

bool ModelAssetManager::ModelTypeHandler::Activate(void* data, std::uint32_t size, SAS::ResourceEntry*) {
  return RFW::FpmLoader::Activate(data, size);
}

// Unload finds the buffer pool through the key in the block, so it has to run while data is still
// in memory.
bool ModelAssetManager::ModelTypeHandler::Deactivate(void* data, std::uint32_t, SAS::ResourceEntry*) {
  ++RFW::GetModelStats().filesUnloaded;
  return RFW::FpmLoader::Unload(data);
}

// --- ModelInstanceManager: module ---------------------------------------------------------

ModelInstanceManager::ModelInstanceManager() { G().manager = this; }

// The hooks are plain function pointers held by other modules. They are cleared only if this
// object is still the registered manager, so that destroying an older one does not disconnect its
// successor.
ModelInstanceManager::~ModelInstanceManager() {
  Shutdown();
  if (G().manager == this) {
    G().manager = nullptr;
    TimeManager::SetPendingLoadsHook(nullptr);
    RFW::RenderFramework::Get().SetStartStopHooks(nullptr, nullptr);
    WiskelModule::SetOwnerNodeFunction(nullptr);
  }
}

ModelInstanceManager* ModelInstanceManager::Instance() { return G().manager; }

ModuleResult ModelInstanceManager::Init(void*) {
  // A partition that was not found stays null, and creation then returns null. The lists are
  // emptied without destroying what they held.
  instances_ = MemoryMap::FindPartitionOrReport("PartitionModelInstance");
  fadeRecords_ = MemoryMap::FindPartitionOrReport("PartitionModelRender");
  main_ = subordinate_ = nullptr;
  TimeManager::SetPendingLoadsHook(&ModelRender::ServicePendingLoads);
  RFW::RenderFramework::Get().SetStartStopHooks(&ModelRender::CreateSetupObjects,
                                                &ModelRender::ReleaseSetupObjects);
  WiskelModule::SetOwnerNodeFunction(&AnimatorNode);
  return ModuleResult::Done;
}

// Can be called again, as the destructor does, because the handle and the pointer are cleared. The
// render object goes before the texture it was created with.
ModuleResult ModelInstanceManager::Shutdown() {
  if (lightObject_ != 0) RFW::RenderLayers::ReleaseRenderObject(lightObject_);
  lightObject_ = 0;
  if (lightTexture_ != nullptr) ShaderCore::EngineTextureManager::Release(&lightTexture_);
  lightTexture_ = nullptr;
  return ModuleResult::Done;
}

ModuleResult ModelInstanceManager::Start() {
  // The light object doubles as the sign that Start has already run.
  if (lightObject_ != 0) return ModuleResult::Done;
  lightTexture_ = ShaderCore::EngineTextureManager::Load(0xC0000, "fx_light");
  const std::uint16_t slot = RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate("WORLD", -1), 144, 2);
  lightObject_ =
      ShaderCore::CreateRenderObject(lightTexture_, slot, ShaderCore::kRenderObjectOrdered, "VLIT");
  // The null render object is left out so that these settings are not written into it.
  if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(lightObject_);
      o != nullptr && lightObject_ != ShaderCore::NullRenderObject()) {
    // The 5-bit field at bits 11 to 15 is cleared before 12 is put in, since OR alone would mix it
    // with the old value. A word of 0 becomes 0x6040.
    o->blendWord = (o->blendWord & ~(31u << 11)) | (1u << 6) | (12u << 11);
    o->writeMask = 0xFF000000u;
    o->depthWord &= ~(1u << 20);
  }
  return ModuleResult::Done;
}

// --- ModelInstanceManager: instances ------------------------------------------------------

void ModelInstanceManager::Link(ModelInstance*& head, ModelInstance* i) {
  i->prev = nullptr;
  // New instances go to the front, so RenderView meets the newest first.
  i->next = head;
  if (head != nullptr) head->prev = i;
  head = i;
}

// head must belong to the list that holds i; with the wrong list, removing a first element would
// leave the real head pointing at it.
void ModelInstanceManager::Unlink(ModelInstance*& head, ModelInstance* i) {
  if (i->prev != nullptr) i->prev->next = i->next;
  if (i->next != nullptr) i->next->prev = i->prev;
  if (head == i) head = i->next;
  i->next = i->prev = nullptr;
}

namespace {

// Gives an instance with default state and an initialised render record, but without a listener or
// a list; the callers add those. Returns null when the partition is missing or full.
ModelInstance* NewInstance(ModelInstanceManager* manager, MemoryPartition* partition, const void* reference) {
  if (manager == nullptr || partition == nullptr) return nullptr;
  void* block = partition->Allocate(sizeof(ModelInstance), kInstanceSource, __LINE__);
  if (block == nullptr) return nullptr;
  // Placement new needs suitably aligned memory, so a misaligned block is given back instead of
  // used.
  if (reinterpret_cast<std::uintptr_t>(block) % alignof(ModelInstance) != 0) {
    partition->Free(block);
    return nullptr;
  }
  auto* i = new (block) ModelInstance();
  ResetInstance(i);
  ModelRender::Init(true, 0, &i->render, reference, nullptr, false);
  return i;
}

}  // namespace

// The reference must point to at least four readable bytes, which are taken as the hash of the
// model's name. The key therefore carries hashes and no name.
ModelInstance* ModelInstanceManager::CreateInstance(const void* modelReference,
                                                    ModelInstanceManager* manager) {
  if (modelReference == nullptr || manager == nullptr) return nullptr;
  ModelInstance* i = NewInstance(manager, manager->instances_, modelReference);
  if (i == nullptr) return nullptr;
  SAS::ResourceKey key;
  key.name = nullptr;
  key.type = "QV3";
  std::memcpy(&key.nameHash, modelReference, 4);
  key.typeHash = StringHashUntil("QV3", 0);
  SAS::AttachResourceListener(SAS::GetResourceManager(), &key, i);
  Link(manager->main_, i);
  return i;
}

// The name itself serves as the render record's model reference, and MakeResourceKey builds the
// key from it.
ModelInstance* ModelInstanceManager::CreateInstanceByName(const char* name, ModelInstanceManager* manager) {
  if (name == nullptr || manager == nullptr) return nullptr;
  ModelInstance* i = NewInstance(manager, manager->instances_, name);
  if (i == nullptr) return nullptr;
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, name, "QV3");
  SAS::AttachResourceListener(SAS::GetResourceManager(), &key, i);
  Link(manager->main_, i);
  return i;
}

// The listener is detached and the list links are cut before the memory is freed, so neither the
// resource manager nor a list is left with a dangling pointer. Both objects came from placement
// new, hence the explicit destructor calls before Free.
void ModelInstanceManager::DestroyInstance(ModelInstanceManager* manager, ModelInstance* i) {
  if (manager == nullptr || i == nullptr) return;
  ModelRender::Release(&i->render);
  if (i->fadeRecord != nullptr) ModelRender::Release(i->fadeRecord);
  SAS::DetachResourceListener(SAS::GetResourceManager(), i);
  Unlink(i->subordinate != 0 ? manager->subordinate_ : manager->main_, i);
  if (i->fadeRecord != nullptr) {
    i->fadeRecord->~ModelRender();
    if (manager->fadeRecords_ != nullptr) manager->fadeRecords_->Free(i->fadeRecord);
    i->fadeRecord = nullptr;
  }
  i->~ModelInstance();
  if (manager->instances_ != nullptr) manager->instances_->Free(i);
}

// The old flag tells which list to leave and the new one which to join, so it changes between the
// two steps. RenderView walks the main list, so a subordinate instance is not drawn from there.
void ModelInstanceManager::SetSubordinate(ModelInstance* i, ModelInstanceManager* manager, bool subordinate) {
  if (i == nullptr || manager == nullptr || (i->subordinate != 0) == subordinate) return;
  Unlink(i->subordinate != 0 ? manager->subordinate_ : manager->main_, i);
  i->subordinate = subordinate ? 1 : 0;
  Link(subordinate ? manager->subordinate_ : manager->main_, i);
}

// Stores the animator source, not a matrix. If the model is not active yet, storing is enough,
// because OnLoaded passes the source on when it binds.
void ModelInstanceManager::AttachMatrix(std::uint32_t source, ModelInstance* i) {
  if (i == nullptr) return;
  i->animatorSource = source;
  SAS::ResourceEntry* e = i->mpEntry;
  if (e == nullptr || e->data == nullptr || (e->flags & SAS::kResourceActive) == 0) return;
  // The material instances take their owner at creation: make them again.
  i->OnUnloaded(e->data, e->size, e);
  i->OnLoaded(e->data, e->size, e);
  // This rebind does not come from the resource manager, so the data pointer and size are set
  // here; SetFade reads both.
  i->mpData = e->data;
  i->mSize = e->size;
}

// Creates or removes the second render record used while fading; the amount is i->fade, set
// elsewhere. DrawInstance fades only when that amount is non-zero and the record exists. Asking
// for a state the instance already has changes nothing.
void ModelInstanceManager::SetFade(ModelInstanceManager* manager, ModelInstance* i, bool on) {
  if (i == nullptr) return;
  if (on) {
    if (i->fadeRecord != nullptr || manager == nullptr || manager->fadeRecords_ == nullptr) return;
    void* block = manager->fadeRecords_->Allocate(sizeof(ModelRender), kInstanceSource, __LINE__);
    if (block == nullptr) return;
    if (reinterpret_cast<std::uintptr_t>(block) % alignof(ModelRender) != 0) {
      manager->fadeRecords_->Free(block);
      return;
    }
    auto* f = new (block) ModelRender();
    ModelRender::ResetForFade(f);
    ModelRender::Init(false, 3, f, i->render.modelReference, "FADE", true);
    i->fadeRecord = f;
    // A model that is already loaded gets no new OnLoaded call for this record, so it is bound
    // now. Otherwise OnLoaded binds it later.
    if (i->IsLoaded())
      ModelRender::BindTextures(static_cast<std::uint8_t*>(i->mpData), i->render.modelReference, f, i->mSize,
                                0);
    return;
  }
  if (i->fadeRecord == nullptr) return;
  ModelRender::Release(i->fadeRecord);
  i->fadeRecord->~ModelRender();
  if (manager != nullptr && manager->fadeRecords_ != nullptr) manager->fadeRecords_->Free(i->fadeRecord);
  i->fadeRecord = nullptr;
}

void ModelInstanceManager::SetMatrix(ModelInstance* i, const cMatrix& matrix) {
  if (i == nullptr) return;
  // Compares squared differences row by row. A move of 0.01 gives 0.0001 in the last row and marks
  // the zone mask stale; a move of 0.001 gives 0.000001 and does not. The new matrix is stored
  // either way.
  for (int row = 0; row < 4; ++row) {
    float d = 0.0f;
    for (int c = 0; c < 4; ++c) {
      const float e = matrix.m[row][c] - i->worldMatrix.m[row][c];
      d += e * e;
    }
    if (d > kMoved) {
      i->zoneMaskStale = 1;
      break;
    }
  }
  i->worldMatrix = matrix;
}

std::uint32_t ModelInstanceManager::RegisterAnimatorReader(RFW::MurloReader* reader) {
  if (reader == nullptr) return 0;
  auto& slots = G().animatorReaders;
  // The whole table is searched for the reader before a free slot is taken. With the reader in
  // slot 4 and slot 1 free, the answer stays 6 and the reader does not get a second number. A full
  // table gives 0, the number for no source.
  for (std::uint32_t s = 0; s < kAnimatorSlots; ++s) {
    if (slots[s] == reader) return s + kFirstAnimatorSource;
  }
  for (std::uint32_t s = 0; s < kAnimatorSlots; ++s) {
    if (slots[s] == nullptr) {
      slots[s] = reader;
      return s + kFirstAnimatorSource;
    }
  }
  return 0;
}

// The number may be handed out again afterwards. Until then AnimatorNode answers null for it.
void ModelInstanceManager::ReleaseAnimatorSource(std::uint32_t source) {
  if (source < kFirstAnimatorSource || source - kFirstAnimatorSource >= kAnimatorSlots) return;
  G().animatorReaders[source - kFirstAnimatorSource] = nullptr;
}

// --- lighting ------------------------------------------------------------------------------

const LightList& ModelInstanceManager::DefaultLightSet() { return G().defaultLights; }
const cVector& ModelInstanceManager::CurrentAmbient() { return G().ambient; }

// Builds four white lights that follow the camera, for models that do not use gathered lights.
// RenderView calls it before drawing, because ComputeLighting copies the result.
void ModelInstanceManager::BuildDefaultLightSet(const RFW::View& view) {
  const cVector c = view.camera.direction;
  cVector k = Normalised(cVector{-c.x, -c.y, -c.z, 0.0f});
  // Raises a direction that is too level: y is set to 0.25 and the vector scaled back to length 1,
  // 0.0625 being 0.25 squared. A level (0, 0, 1) becomes about (0, 0.243, 0.970).
  if (k.y < 0.25f) {
    const float root = std::sqrt(k.x * k.x + k.z * k.z + 0.0625f);
    k.x /= root;
    k.z /= root;
    k.y = 0.25f / root;
  }
  // The direction towards the camera, turned half round the vertical axis with its height kept.
  const cVector r{-k.x, k.y, -k.z, 0.0f};
  const cVector h = Normalised(cVector{c.x, 0.0f, c.z, 0.0f});
  static const float kAxes[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};  // +x, +z, -x, -z
  // Cosine between the camera's level heading and one of the four axes. Neighbours in kAxes are 90
  // degrees apart, which the index steps below depend on.
  auto dotH = [&](int a) { return kAxes[a][0] * h.x + kAxes[a][1] * h.z; };
  int best = 0;
  float bestDot = -1.0f;
  for (int a = 0; a < 4; ++a) {
    if (dotH(a) > bestDot) {
      bestDot = dotH(a);
      best = a;
    }
  }
  // Adding 3 modulo 4 steps back by one without going negative. The nearer neighbour is the axis
  // the heading leans towards.
  const int previous = (best + 3) % 4, next = (best + 1) % 4;
  const int side = dotH(previous) > dotH(next) ? previous : next;
  const cVector s =
      Normalised(cVector{kAxes[best][0] + kAxes[side][0], 0.0f, kAxes[best][1] + kAxes[side][1], 0.0f});
  const float d = s.x * kAxes[best][0] + s.z * kAxes[best][1];
  // The weight of the back light: 1 with the heading on an axis, about 0.74 at 22.5 degrees and 0
  // at 45, where d is 0.7071. The nearest axis changes at 45 degrees, so the light has faded out
  // by the time its direction jumps.
  const float t = (dotH(best) - d) / (1.0f - d);
  const cVector axisUp = Normalised(cVector{kAxes[best][0], k.y, kAxes[best][1], 0.0f});
  // The midpoint of two unit vectors, used without normalising it again.
  const cVector back{(axisUp.x + r.x) * 0.5f, (axisUp.y + r.y) * 0.5f, (axisUp.z + r.z) * 0.5f, 0.0f};
  const float cs = FastCos(kPi / 4.0f), sn = cs;
  // p and q are the heading turned 45 degrees to either side and raised. The parts 0.6 and 0.8
  // give unit length, since 0.36 + 0.64 is 1.
  const cVector p{0.6f * (cs * h.x - sn * h.z), 0.8f, 0.6f * (sn * h.x + cs * h.z), 0.0f};
  const cVector q{0.6f * (cs * h.x + sn * h.z), 0.8f, 0.6f * (cs * h.z - sn * h.x), 0.0f};
  // Sums p and q, whose heights add up to 1.6, so this light lies midway between them.
  const cVector up = Normalised(cVector{p.x + q.x, 1.6f, p.z + q.z, 0.0f});

  LightList& set = G().defaultLights;
  set = LightList{};
  set.count = 4;
  set.ambient = cVector{0.0f, 0.0f, 0.0f, 1.0f};
  const cVector white{1.0f, 1.0f, 1.0f, 0.0f};
  auto scaled = [&](float f) { return cVector{white.x * f, white.y * f, white.z * f, white.w * f}; };
  set.lights[0].colour = scaled(t);
  set.lights[0].direction = back;
  set.lights[1].colour = scaled(2.0f);
  set.lights[1].direction = up;
  set.lights[2].colour = scaled(2.0f);
  set.lights[2].direction = p;
  set.lights[3].colour = scaled(2.0f);
  set.lights[3].direction = q;
  G().ambient = cVector{0.4f, 0.4f, 0.4f, 0.4f};
}

// Returns the light list in the model's own space. The pointer leads to one shared result that the
// next call overwrites, so use or copy it first. Null is a valid answer, for a null instance or on
// the fallback path.
const LightList* ModelInstanceManager::ComputeLighting(ModelInstance* i, const RFW::View& view,
                                                       const cMatrix& world, const cVector box[2],
                                                       cVector* directionOut, float* weightOut, bool useZones,
                                                       std::uint8_t flagByte) {
  if (i == nullptr) return nullptr;
  if (ShaderCore::FallbackPath() && i->renderType == RFW::kRenderDefaultLights &&
      (i->lightGroups & RFW::kLightGroupAlways) == 0) {
    return nullptr;
  }
  --i->regatherCountdown;
  const cVector centre = TransformPoint(BoxCentre(box[0], box[1]), world);
  // Gathering is skipped while the model rests and its countdown runs. A shadow type, the
  // kLightGroupAlways bit or a centre that moved forces it.
  const bool regather = i->shadowType != 0 || i->regatherCountdown < 1 ||
                        (i->lightGroups & RFW::kLightGroupAlways) != 0 ||
                        Distance2(centre, i->lightCentre) > kMoved;
  if (regather) {
    // Narrows the instance's zone mask to the point, so DrawInstance must have brought zoneMask up
    // to date.
    if (useZones) i->lightZoneMask = VisibilityModule::GetZoneMaskForPoint(i->zoneMask, centre);
    bool changed = false;
    if (RFW::Lights* lights = LightsModule()) {
      RFW::LightView lightView;
      lightView.cameraPosition = view.camera.position;
      lightView.up = view.camera.up;
      lightView.viewMatrix = view.viewMatrix;
      cMatrix root;
      const cMatrix* local = nullptr;
      if (i->render.rootTransform != nullptr) {
        // The first 64 bytes of the model record are a matrix. It is copied out and passed on only
        // when the render record has a root transform; otherwise local stays null.
        if (const std::uint8_t* rec = ModelRender::ModelRecord(&i->render)) {
          std::memcpy(&root.m[0][0], rec, 64);
          local = &root;
        }
      }
      changed =
          RFW::Lights::GatherLights(&centre, *lights, lightView, &i->lightSet, &i->dominantDirection,
                                    &i->dominantWeight, box, world, 0, i->lightZoneMask.words, i->lightGroups,
                                    i->renderType != RFW::kRenderDefaultLights ? 1 : 0, 14, local, flagByte);
    }
    // A value of 1 gathers again on the next call, 100 after a hundred calls. A negative rest is
    // carried over to keep instances apart: an instance created with -30 arrives here at -31 and
    // gets 69.
    std::int32_t countdown = changed || i->shadowType == 3 ? 1 : 100;
    if (i->regatherCountdown < 0) countdown += i->regatherCountdown;
    i->regatherCountdown = countdown;
    i->lightCentre = centre;
  }
  if (directionOut != nullptr) *directionOut = i->dominantDirection;
  if (weightOut != nullptr) *weightOut = i->dominantWeight;

  // Works on a copy, because the eye position is written into it and the source is either the
  // shared default set or the instance's own.
  LightList list;
  RFW::Lights::CopyLightList(&list,
                             i->renderType == RFW::kRenderDefaultLights ? G().defaultLights : i->lightSet);
  cMatrix objectSpace;
  cMatrix::InverseOrthogonal(objectSpace, world);
  const float* row0 = objectSpace.m[0];
  const float length = std::sqrt(row0[0] * row0[0] + row0[1] * row0[1] + row0[2] * row0[2]);
  // Scale in the world matrix would change the length of transformed directions, so the three axis
  // rows are brought back to length 1. The first row decides for all three, and a zero row is left
  // alone to avoid dividing by 0.
  if (std::fabs(length - 1.0f) > kMoved) {
    for (int row = 0; row < 3; ++row) {
      float* v = objectSpace.m[row];
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      if (l > 0.0f) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
      }
    }
  }
  list.eyePosition = view.camera.position;
  LightList& result = G().lightingResult;
  RFW::Lights::TransformToLocal(&result, objectSpace, nullptr, list);
  // Set after the transform, because that call writes to the result.
  result.spare[1] = G().ambient;
  return &result;
}

// --- per-view draw --------------------------------------------------------------------------

ModuleResult ModelInstanceManager::RenderView(RFW::View* view, const std::int32_t*) {
  if (view == nullptr) return ModuleResult::Done;
  // Drawing reads the fog module's state, so this waits until that module has run in the same
  // phase.
  if (!ModuleRegistry::Instance().HasRunThisPhase("FogMapRender")) return ModuleResult::NotReady;
  const int target = ShaderCore::GetCurrentRenderTarget();
  cMatrix pixel = cMatrix::kIdentity;
  const cMatrix* pixelMatrix = nullptr;
  if (!ShaderCore::CameraIsPerspective(target)) {
    const float w = static_cast<float>(ShaderCore::GetRenderTargetWidth(target));
    const float h = static_cast<float>(ShaderCore::GetRenderTargetHeight(target));
    // Maps unit coordinates with the origin at the top left to centred pixels. On a 640 by 480
    // target, x from 0 to 1 becomes -320 to 320, and y from 0 to 1 becomes 240 to -240.
    pixel = cMatrix{{{w, 0, 0, 0}, {0, -h, 0, 0}, {0, 0, 0.0001f, 0}, {-w / 2, h / 2, 0, 1}}};
    pixelMatrix = &pixel;
  }
  VisibilityModule& visibility = VisibilityModule::Get();
  // With no visible zones known, a zone test would reject models that have a zone, so testing is
  // switched off.
  const bool zoneTesting = !RFW::ZoneMask::IsEmpty(visibility.visibleZones) && (view->viewFlags & 1) != 0;
  BuildDefaultLightSet(*view);

  const bool zoneCamera = view->cameraIndex == visibility.visibilityViews[0].cameraIndex;
  const RFW::View* base = view;
  if (zoneCamera) {
    // Picks the view of the camera's own zone and falls back to view 0 when there is no zone set
    // or the number is out of range.
    std::int32_t n = 0;
    if (visibility.frameZoneSet != nullptr && visibility.cameraZone < RFW::kMaxZones)
      n = visibility.zoneView[visibility.cameraZone];
    base = &visibility.visibilityViews[n < visibility.visibilityViewCount ? n : 0];
  }
  // Tracks whose matrices the target holds, so they are set again only when the view changes. It
  // starts as *view, whose matrices must therefore be in place on entry.
  const RFW::View* loaded = view;
  for (ModelInstance* i = main_; i != nullptr; i = i->next)
    DrawInstance(i, *view, loaded, pixelMatrix, zoneTesting, zoneCamera);
  // Instances may have switched the target to another zone's view, so the base view is put back
  // for whatever draws next.
  if (loaded != base) {
    ShaderCore::SetTargetMatrices(target, &base->viewMatrix, &base->cullViewProjection,
                                  &base->pixelViewProjection);
  }
  return ModuleResult::Done;
}

// Draws one instance or returns early from one of the tests. loaded is the caller's variable,
// updated here so that the next instance knows which matrices are set.
void ModelInstanceManager::DrawInstance(ModelInstance* i, const RFW::View& view, const RFW::View*& loaded,
                                        const cMatrix* pixelMatrix, bool zoneTesting, bool zoneCamera) {
  // Positive countdowns reach 100 at most, so taking off 100 forces a gather while keeping the
  // instance's place in the cycle: 40 becomes -60, and ComputeLighting then sets 39. It comes
  // before the early returns so that an instance that is not drawn still notes the change.
  if (RFW::Lights::LightsChanged() && i->regatherCountdown > 0) i->regatherCountdown -= 100;
  ModelRender& render = i->render;
  if (!i->IsLoaded() || (render.flags & RFW::kModelReady) == 0 || !ModelRender::AllMaterialsReady(&render) ||
      render.pendingMaterial != -1 || view.cameraIndex != 0) {
    return;
  }
  const std::uint8_t* rec = ModelRender::ModelRecord(&render);
  // Characters with a skeleton reference, the word at byte 128, are not drawn on this path.
  if (rec == nullptr || (U32(rec + 136) == RFW::kModelKindCharacter && U32(rec + 128) != 0)) return;

  const cMatrix& world = i->worldMatrix;
  cMatrix draw = world;
  const ShaderCore::Box box{render.boundsMin, render.boundsMax};
  const bool empty = EmptyBox(box.min, box.max);
  const cVector localCentre = BoxCentre(box.min, box.max);
  const cVector centre = TransformPoint(localCentre, world);
  // A level's zones can arrive after its models were first drawn.
  if (i->zoneMaskStale != 0 || i->zoneSetSeen != VisibilityModule::Get().zoneSetChanges) {
    i->zoneSetSeen = VisibilityModule::Get().zoneSetChanges;
    // The zone test takes half extents around an origin, so the world matrix keeps its axes but is
    // moved to the box's centre.
    cMatrix boxMatrix = world;
    boxMatrix.m[3][0] = centre.x;
    boxMatrix.m[3][1] = centre.y;
    boxMatrix.m[3][2] = centre.z;
    // An empty box would give negative extents, so it is tested as a point.
    const cVector half = empty ? cVector{0, 0, 0, 0}
                               : cVector{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                                         (box.max.z - box.min.z) * 0.5f, 0.0f};
    i->zoneMask = VisibilityModule::GetZoneMaskForBox(i->zoneMask, boxMatrix, half);
    i->zoneMaskStale = 0;
  }
  VisibilityModule& visibility = VisibilityModule::Get();
  // An instance with an empty mask has no known zone and is drawn, not rejected.
  if (zoneTesting && !RFW::ZoneMask::IsEmpty(i->zoneMask) &&
      RFW::ZoneMask::IsEmpty(RFW::ZoneMask::And(i->zoneMask, visibility.visibleZones))) {
    return;
  }
  i->zoneView = static_cast<std::int32_t>(i->zoneRecord != nullptr
                                              ? RFW::ZoneMask::Highest(i->zoneMask)
                                              : VisibilityModule::GetZoneFromMask(i->zoneMask, centre));
  // With the zone camera, the instance is drawn through the view that belongs to its own zone.
  const RFW::View* drawing =
      zoneCamera ? VisibilityModule::LookupRenderView(static_cast<std::uint32_t>(i->zoneView)) : &view;
  if (drawing != loaded) {
    ShaderCore::SetTargetMatrices(view.target, &drawing->viewMatrix, &drawing->cullViewProjection,
                                  &drawing->pixelViewProjection);
    loaded = drawing;
  }

  std::uint32_t flags = 0;
  const bool fading = i->fade != 0.0f && i->fadeRecord != nullptr;
  ModelRender* tested = fading ? i->fadeRecord : &render;
  if (ModelRender::IsTooSmall(tested, *drawing, world)) return;

  cMatrix transform;
  // In a pixel view the world matrix goes straight to pixels, and the no-clip flag skips the box
  // test below.
  if (pixelMatrix != nullptr) {
    draw = Mul(world, *pixelMatrix);
    transform = draw;
    flags |= kDrawNoClip;
  } else {
    transform = Mul(world, drawing->viewMatrix);
  }
  // A fully faded model casts no shadow. Casters are added before the box test, because a model
  // outside the view can still throw a shadow into it.
  if (i->fade < 1.0f) {
    if (!ShaderCore::FallbackPath()) ShadowCasters::AddInstanceCaster(i, draw);
    if (ShadowCasters::IsActive() && i->shadowType == 9) flags |= kDrawShadowTile9;
  }
  ShaderCore::SetCullMatrix(draw);
  if ((flags & kDrawNoClip) == 0) {
    std::uint32_t clip = 0;
    // Outside the view, only instances without a shadow type are dropped. For a visible box, the
    // returned clip bits are passed on to the draw.
    if (!ShaderCore::IsBoxVisibleInCullSpace(box, &clip)) {
      if (i->shadowType == 0) return;
    } else {
      flags |= clip;
    }
  }
  std::uint32_t alphaColour = 0;
  if (fading) {
    // 128 stands for full opacity: a fade of 0.25 gives 96, and the colour becomes 0x60808080.
    // Above about 0.992 the value rounds down to 0 and the draw is left out.
    const std::uint32_t alpha =
        static_cast<std::uint32_t>(static_cast<int>((1.0f - i->fade) * 128.0f)) & 0xffu;
    if (alpha == 0) return;
    alphaColour = 0x808080u | (alpha << 24);
  }
  Wiskel::SetTime(TimeManager::InterpolatedGameClock());

  // Holds pointers to locals, so whatever it refers to must stay in scope until the draw call has
  // returned.
  RFW::ModelDraw d;
  d.camera = &drawing->camera;
  d.world = &draw;
  d.viewMatrices = &transform;
  d.matrixCount = 1;
  d.flags = flags;

  ModelRender* drawn = fading ? i->fadeRecord : &render;
  RFW::FogRecord fogRecord;
  bool fog = false;
  RFW::FogMapRender* fogModule = RFW::FogMapRender::Instance();
  if (view.cameraIndex == 0 && pixelMatrix == nullptr && fogModule != nullptr && fogModule->IsActive()) {
    // Fog is measured on the box of the record that is drawn, which is the fade record while
    // fading.
    const ShaderCore::Box drawnBox{drawn->boundsMin, drawn->boundsMax};
    fog = RFW::FogMapRender::ComputeObjectFog(fogModule, drawing->camera, world, drawnBox, &fogRecord, false);
  }
  // Lighting uses the main record's box even while fading, so the gathered lights do not change
  // when a fade starts.
  const cVector lightBox[2] = {render.boundsMin, render.boundsMax};
  cMatrix shadowMatrix;
  const cMatrix* lightViewProjection = ShadowCasters::LightViewProjection();
  if (lightViewProjection != nullptr) shadowMatrix = Mul(draw, *lightViewProjection);
  const cMatrix* shadow = lightViewProjection != nullptr ? &shadowMatrix : nullptr;

  ++RFW::GetModelStats().instanceDraws;
  LightList tinted;
  switch (i->renderType) {
    case RFW::kRenderDefaultLights: {
      d.lights = RFW::SelectionLights(i->selection, ComputeLighting(i, *drawing, world, lightBox, nullptr, nullptr,
                                                              zoneTesting, 0),
                                 &tinted);
      if (fading) {
        d.colour = alphaColour;
        if (fog) {
          d.fog = &fogRecord;
          ModelRender::DrawTintedFogged(i->fadeRecord, d);
        } else {
          ModelRender::DrawTinted(i->fadeRecord, d);
        }
      } else {
        // In this mode a fogged draw goes without the shadow matrix; the own-lights case further
        // down passes both.
        if (fog) {
          d.fog = &fogRecord;
        } else {
          d.shadowMatrix = shadow;
        }
        ModelRender::Draw(&render, d);
      }
      break;
    }
    case RFW::kRenderFlatColour: {
      // The selection tint is applied first and the fade alpha multiplied in afterwards. This mode
      // uses neither lights, fog nor shadow.
      const PackedColour colour = RFW::SelectionColour(i->selection, i->colour);
      if (fading) {
        PackedColour c = 0;
        ColourModulate(colour, alphaColour, c);
        d.colour = c;
        ModelRender::DrawUnlit(i->fadeRecord, d);
      } else {
        d.colour = colour;
        ModelRender::DrawUnlit(&render, d);
      }
      break;
    }
    case RFW::kRenderOwnLights: {
      const LightList* lights = SelectionLights(
          i->selection, ComputeLighting(i, *drawing, world, lightBox, nullptr, nullptr, zoneTesting, 0), &tinted);
      d.shadowMatrix = shadow;
      if (fog) d.fog = &fogRecord;
      if (fading) {
        // A copy, so the fade can go into the ambient w without touching the shared result: a fade
        // of 0.25 gives 0.75. It is declared here because d.lights points at it until the calls
        // below are done.
        LightList faded;
        if (lights != nullptr) {
          RFW::Lights::CopyLightList(&faded, *lights);
          faded.ambient.w = 1.0f - i->fade;
          d.lights = &faded;
        }
        d.colour = alphaColour;
        if (fog) {
          ModelRender::DrawMeshLitTintedFogged(i->fadeRecord, d);
        } else {
          ModelRender::DrawMeshVariant(i->fadeRecord, d);
        }
      } else {
        d.lights = lights;
        if (fog) {
          ModelRender::DrawMeshLitFogged(&render, d);
        } else {
          ModelRender::DrawMeshLit(&render, d);
        }
      }
      break;
    }
    case RFW::kRenderPlain:
      // Drops the clip and shadow bits gathered above. This mode draws the main record even during
      // a fade, and sets no lights, fog or shadow.
      d.flags = 0;
      ModelRender::Draw(&render, d);
      break;
    default:
      break;
  }
}
