/*
 * Connects the effect runtime to the renderer, the resource system and the frame loop. The host
 * services turn materials into meshes, textures and render objects, answer visibility and camera
 * questions for the current view, and capture the screen for distortion. The type handler takes an
 * effect block through load, activate, deactivate and unload. The module installs both, then per
 * frame updates the particles for each view and per view draws them. Init comes before Start, and
 * the host's view must be set before particles are updated or drawn.
 */
#include "effects/host/orvi_module.h"

#include <algorithm>
#include <cmath>

#include "effects/host/orvi_postpro_passes.h"
#include "effects/orvi/orvi_postpro.h"
#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/emitters.h"
#include "effects/particles/oef_definition.h"
#include "effects/particles/oef_records.h"
#include "effects/scene/orvi_geom_effects.h"
#include "effects/scene/orvi_light_effects.h"
#include "effects/scene/orvi_scene_managers.h"
#include "framework/memory/memory_map.h"
#include "framework/time/time_manager.h"
#include "render/framework/render_cameras.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "render/models/model_instances.h"
#include "services/streaming/pomkart.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/render_target_textures.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

// The module constructed last. Its destructor clears this only if it still points to that module.
OrviModule* g_module = nullptr;

// Bit of a render object's depthWord that turns depth writing on.
constexpr uint32_t kDepthWriteBit = 1u << 20;
// Bits of a texture stage's addressByte that clamp along U and V; cleared, the texture repeats.
constexpr uint8_t kClampUBit = 0x40;
constexpr uint8_t kClampVBit = 0x80;

}  // namespace

// ---------------------------------------------------------------------------
// Host services

void OrviHostServices::UpdateLocatorZone(OrviLocator* locator) {
  if (locator == nullptr) return;
  // Evaluated first so that the locator is up to date for the current time, even though the zone
  // does not depend on it here.
  OrviLocator::Evaluate(locator, OrviRuntime::Get().currentTime());
  // No level supplies zones: every position is in none.
  locator->zone = OrviLocator::kNoZone;
}

// Fills one of a material's five mesh slots. The material keeps a token, the index in meshes_ plus
// one, so that 0 can mean no mesh. Any failure leaves the token at 0, and a slot already filled is
// left alone.
void OrviHostServices::CreateMaterialMesh(OrviMaterial* material, const char* meshName, uint32_t index) {
  if (material == nullptr || meshName == nullptr || index >= 5) return;
  if (material->meshInstance[index] != 0) return;
  ModelInstanceManager* manager = ModelInstanceManager::Instance();
  if (manager == nullptr) return;
  RFW::ModelInstance* instance = ModelInstanceManager::CreateInstanceByName(meshName, manager);
  if (instance == nullptr) return;
  // The particles place and draw it themselves, see-through in the fade
  // layer.
  ModelInstanceManager::AttachMatrix(1, instance);
  ModelInstanceManager::SetFade(manager, instance, true);
  instance->fade = 0.8f;
  ModelInstanceManager::SetSubordinate(instance, manager, true);
  // Takes the first emptied slot before growing the vector. With entries {A, null, C} the new mesh
  // goes to index 1 and its token is 2.
  size_t slot = 0;
  while (slot < meshes_.size() && meshes_[slot] != nullptr) ++slot;
  if (slot == meshes_.size()) meshes_.push_back(nullptr);
  meshes_[slot] = instance;
  material->meshInstance[index] = static_cast<uint32_t>(slot + 1);
  ++counts_.meshes;
}

// Does nothing for a slot without a token, so releasing twice is harmless and the count goes down
// once per mesh.
void OrviHostServices::ReleaseMaterialMesh(OrviMaterial* material, uint32_t index) {
  if (material == nullptr || index >= 5 || material->meshInstance[index] == 0) return;
  RFW::ModelInstance* instance = MeshOf(material, index);
  if (instance != nullptr) {
    // The entry is emptied, not erased: erasing would shift the later ones, and other materials'
    // tokens would name the wrong mesh.
    meshes_[material->meshInstance[index] - 1] = nullptr;
    if (ModelInstanceManager* manager = ModelInstanceManager::Instance())
      ModelInstanceManager::DestroyInstance(manager, instance);
    --counts_.meshes;
  }
  material->meshInstance[index] = 0;
}

// Null for a slot that was never filled, for one already released and for a token past the end, so
// callers can skip the particle on null alone.
RFW::ModelInstance* OrviHostServices::MeshOf(const OrviMaterial* material, uint32_t index) const {
  if (material == nullptr || index >= 5) return nullptr;
  const uint32_t token = material->meshInstance[index];
  return token == 0 || token > meshes_.size() ? nullptr : meshes_[token - 1];
}

// Loads the texture and builds the render object that the material's particles are drawn with. The
// material then holds a token into textures_ (index plus one) and the object's handle. A material
// that already has a texture is left alone; one without a texture name gets a flat material
// instead.
void OrviHostServices::CreateMaterialTexture(OrviMaterial* material, const char* textureName,
                                             const OrviMaterialNames& names) {
  if (material == nullptr || material->texture != 0) return;
  if (textureName == nullptr) {
    CreateFlatMaterial(material);
    return;
  }
  const bool distortion = (material->flags & kFlagDistortion) != 0;
  uint32_t key = material->drawOrder;
  // Shader modes are the blend modes moved up by one: 0 becomes 1 and 25 becomes 26. Anything
  // above 25 falls back to mode 0.
  uint32_t mode = material->BLEND_MODE <= 25 ? material->BLEND_MODE + 1u : 0u;
  const char* layer = "FX";
  if (distortion) {
    // Key 51 puts distortion materials between the captured screen's object (50) and the distort
    // objects (64) of the "FX" layer. A layer group named by the material is not looked at in this
    // case.
    key = 51;
    mode = 4;
  } else if ((material->flags & kFlagLayerGroup) != 0 && names.layerGroup != nullptr &&
             RFW::RenderLayers::Exists(names.layerGroup)) {
    // A group of its own only where that layer is there; else with the
    // other effects.
    layer = names.layerGroup;
  }
  ShaderCore::EngineTexture* texture = ShaderCore::EngineTextureManager::Load(0xc0000, textureName);
  ShaderCore::RenderObjectHandle h = ShaderCore::CreateRenderObject(
      texture, RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(layer, -1), static_cast<int16_t>(key), 1),
      0, "VLIT");
  // State is set only on an object of the material's own; when creation answered the null object,
  // its handle is stored unchanged.
  if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(h); o != nullptr && h != ShaderCore::NullRenderObject()) {
    const uint32_t f = material->flags;
    o->depthWord = (f & kZWriteEnable) != 0 ? (o->depthWord | kDepthWriteBit) : (o->depthWord & ~kDepthWriteBit);
    // Test modes outside their range (alpha 0 to 7, depth 0 to 5) become 0 rather than spilling
    // into neighbouring state.
    ShaderCore::SetRenderObjectBlendState(h, (f & kAlphaTestEnable) != 0 ? 1u : 0u,
                                          material->ALPHA_TEST_MODE <= 7 ? material->ALPHA_TEST_MODE : 0u,
                                          material->ALPHA_TEST_VALUE, (f & kZTestEnable) != 0 ? 1u : 0u,
                                          material->Z_TEST_MODE <= 5 ? material->Z_TEST_MODE : 0u);
    ShaderCore::SetRenderObjectShaderMode(h, mode);
    uint8_t address = o->stages[0].addressByte & ~(kClampUBit | kClampVBit);
    // U is clamped only when the ribbon stretch is exactly 1. With a stretch of 2, say, the
    // texture has to repeat along U even without the wrap flag.
    if ((f & kFlagWrapU) == 0 && material->RIBBON_TEX_STRETCH == 1.0f) address |= kClampUBit;
    if ((f & kFlagWrapV) == 0) address |= kClampVBit;
    o->stages[0].addressByte = address;
    if (names.extraName != nullptr) ShaderCore::SetRenderObjectShader(h, 0, "SHADERTYPE_ORVI", 0);
    // Must come after all state is set: the handle answered here replaces h and is the one the
    // material keeps and later releases.
    h = ShaderCore::ShareRenderObject(h);
  }
  // Reuses an emptied slot first, as for meshes, so the tokens of other materials stay valid.
  size_t slot = 0;
  while (slot < textures_.size() && textures_[slot] != nullptr) ++slot;
  if (slot == textures_.size()) textures_.push_back(nullptr);
  textures_[slot] = texture;
  material->texture = static_cast<uint32_t>(slot + 1);
  material->renderObject = static_cast<uint16_t>(h);
  ++counts_.textures;
  // Asks the streaming service for the image itself. Without the partition the material stays
  // complete, but nothing is requested.
  if (MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionOefTextures")) {
    SAS::ResourceKey resource;
    SAS::MakeResourceKey(&resource, textureName, "TGA");
    Pomkart::RequestResource(&resource, partition);
  }
}

// Undoes CreateMaterialTexture in three steps: the streaming request, the render object, then the
// texture. Flat materials hold a marker instead of a token and take their own way out.
void OrviHostServices::ReleaseMaterialTexture(OrviMaterial* material) {
  if (material == nullptr) return;
  if (material->texture == kFlatMaterial) {
    ReleaseFlatMaterial(material);
    return;
  }
  if (material->texture == 0) return;
  ShaderCore::EngineTexture* texture = TextureOf(material);
  if (material->texture <= textures_.size()) textures_[material->texture - 1] = nullptr;
  // The texture manager's released marker is no texture of ours: its name must not be used for a
  // key, nor may it be released again.
  if (texture != nullptr && texture != ShaderCore::ReleasedTexture()) {
    if (MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionOefTextures")) {
      SAS::ResourceKey resource;
      // The key is built from the texture's own name, as the file's name is not at hand here. This
      // has to happen before the texture is released below.
      SAS::MakeResourceKey(&resource, texture->name, "TGA");
      Pomkart::ReleaseResource(&resource, partition);
    }
  }
  // The render object goes before the texture it draws with.
  ShaderCore::RenderObjectHandle h = static_cast<ShaderCore::RenderObjectHandle>(material->renderObject);
  if (h != 0 && h != ShaderCore::NullRenderObject()) RFW::RenderLayers::ReleaseRenderObject(h);
  if (texture != nullptr && texture != ShaderCore::ReleasedTexture())
    ShaderCore::EngineTextureManager::Release(&texture);
  material->texture = 0;
  material->renderObject = 0;
  --counts_.textures;
}

// Prepares the matrices for drawing an emitter's particles in the current view; the emitter itself
// is not used. Without a view both matrices stay identity.
void OrviHostServices::LoadViewCamera(OrviEmitter*) {
  cMatrix::SetIdentity(viewRotation_);
  cMatrix::SetIdentity(cameraMatrix_);
  if (view_ != nullptr) {
    // The camera's own axes in the world: a billboard's corner (x, y, 0)
    // goes along right and up.
    viewRotation_ = view_->camera;
    // Only the turn is kept here, so that billboard corners are rotated but not moved;
    // cameraMatrix_ below keeps the position as well.
    viewRotation_.m[3][0] = viewRotation_.m[3][1] = viewRotation_.m[3][2] = 0;
    viewRotation_.m[3][3] = 1;
    cameraMatrix_ = view_->camera;
    cameraMatrix_.m[3][3] = 1;
  }
  // Ribbon building starts afresh, so nothing carries over from what was drawn before this call.
  ribbonV = 0;
  ribbonIndex = 0;
  ribbonRestart = 1;
}

// Tests the sphere against the LOD distance, then against the view's clip planes. A non-zero low
// byte of force lifts only the distance limit; the clip planes still apply.
bool OrviHostServices::IsSphereVisible(const cVector& centre, float radius, uint32_t lodIndex,
                                       const OrviLocator*, uint32_t force) {
  if (view_ == nullptr) return false;
  const float dx = centre.x - view_->camera.m[3][0];
  const float dy = centre.y - view_->camera.m[3][1];
  const float dz = centre.z - view_->camera.m[3][2];
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Indices above 7 use the last of the LOD distances.
  const float lod = OrviRuntime::Get().LodDistances()[std::min<uint32_t>(lodIndex, 7)];
  // Measured to the sphere's nearest point: with a limit of 100 and a centre 105 away, radius 10
  // gives 95 and passes, radius 5 gives 100 and fails. Written as a negated comparison so that a
  // distance that is not a number fails too.
  if (!(lod > d - radius) && (force & 0xff) == 0) return false;
  // The stand-in main view has no render view and so no frustum: near
  // enough counts as inside there.
  return view_->view == nullptr || RFW::View::IsSphereInside(view_->view->camera, centre, radius);
}

void OrviHostServices::GetCameraMatrix(cMatrix& out) {
  if (view_ == nullptr) {
    cMatrix::SetIdentity(out);
    return;
  }
  out = view_->camera;
  out.m[3][3] = 1;
}

void OrviHostServices::SetCameraOffsets(const cVector& positionOffset, const cVector& rotationOffset) {
  RFW::Cameras::SetOffsets(positionOffset, rotationOffset);
}

// Creates the textures and render objects of the distortion effect once; a second call returns at
// once until they are released.
void OrviHostServices::CreateDistortionTargets() {
  if (distortion_.made) return;
  view_ = nullptr;
  RFW::RenderLayer* fx = RFW::RenderLayers::FindOrCreate("FX", -1);
  Distortion& d = distortion_;
  d.screenObject = ShaderCore::CreateRenderObject(
      ShaderCore::NoTexture, RFW::RenderLayers::GetSlot(fx, 50, 2), ShaderCore::kRenderObjectOrdered, "VLIT");
  d.distortTexture = ShaderCore::EngineTextureManager::FindOrCreate("Orvi_DistortTexture");
  d.distortObject = ShaderCore::CreateRenderObject(d.distortTexture, RFW::RenderLayers::GetSlot(fx, 64, 2),
                                                   ShaderCore::kRenderObjectOrdered, "VLIT");
  d.distortDebugTexture = ShaderCore::EngineTextureManager::FindOrCreate("Orvi_DistortDebugTexture");
  d.distortDebugObject = ShaderCore::CreateRenderObject(
      d.distortDebugTexture, RFW::RenderLayers::GetSlot(fx, 64, 2), ShaderCore::kRenderObjectOrdered, "VLIT");
  // Shared state of the three objects: the given shader mode and write mask, no depth writing, and
  // textures clamped at the edges.
  const auto setUp = [](ShaderCore::RenderObjectHandle h, uint32_t mode, uint32_t mask) {
    ShaderCore::SetRenderObjectShaderMode(h, mode);
    if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(h)) {
      o->writeMask = mask;
      // Clears bit 16, the three-bit field at bits 17 to 19 and the depth write bit; the next line
      // then puts 1 into that field.
      o->depthWord &= ~((1u << 16) | kDepthWriteBit | (7u << 17));
      o->depthWord |= 1u << 17;
      o->stages[0].addressByte |= kClampUBit | kClampVBit;
    }
  };
  // The two distort objects write only the top byte of a pixel, the screen object only the lower
  // three, so neither overwrites the other's part.
  setUp(d.distortObject, 2, 0xff000000u);
  setUp(d.distortDebugObject, 1, 0xff000000u);
  setUp(d.screenObject, 4, 0x00ffffffu);
  ShaderCore::SetRenderObjectStageParam(d.screenObject, 0);
  if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(d.screenObject)) o->blendWord &= ~0x10u;
  d.made = true;
}

void OrviHostServices::ReleaseDistortionTargets() {
  Distortion& d = distortion_;
  if (!d.made) return;
  RFW::RenderLayers::ReleaseRenderObject(d.screenObject);
  RFW::RenderLayers::ReleaseRenderObject(d.distortObject);
  RFW::RenderLayers::ReleaseRenderObject(d.distortDebugObject);
  if (d.distortTexture != nullptr) ShaderCore::EngineTextureManager::Release(&d.distortTexture);
  if (d.distortDebugTexture != nullptr) ShaderCore::EngineTextureManager::Release(&d.distortDebugTexture);
  // Resets made along with the handles, so the targets can be created again.
  d = Distortion{};
  // Drops the released object from the distortion target, so that nothing goes on drawing with it.
  SetDistortionTarget(0, 0, 0);
}

// Copies the current render target into the distort texture, points distortion materials at it and
// submits a quad over the whole screen. If the size or the copy fails, the distortion target is
// left as it was.
void OrviHostServices::CaptureDistortion() {
  Distortion& d = distortion_;
  if (!d.made) return;
  const int slot = ShaderCore::GetCurrentRenderTarget();
  const int w = ShaderCore::GetRenderTargetWidth(slot), h = ShaderCore::GetRenderTargetHeight(slot);
  // The sizes are divisors below, so an empty target has to stop here.
  if (w <= 0 || h <= 0) return;
  if (!ShaderCore::CreateRenderTargetTexture(128, 0, slot, d.distortTexture, 128, nullptr)) return;
  // A target of 640 by 480 gives scales of 6.4 and about 8.53.
  d.distortScaleU = 4096.0f / static_cast<float>(w);
  d.distortScaleV = 4096.0f / static_cast<float>(h);
  // Distortion materials draw onto the captured screen from here on.
  SetDistortionTarget(d.distortObject, d.distortScaleU, d.distortScaleV);
  const float W = static_cast<float>(w), H = static_cast<float>(h);
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, 26)) return;
  // Corners in the order (0, 0), (0, H), (W, H), (W, 0), with texture coordinates running from 0
  // to 1 the same way.
  const float xs[4] = {0, 0, W, W}, ys[4] = {0, H, H, 0}, us[4] = {0, 0, 1, 1}, vs[4] = {0, 1, 1, 0};
  ShaderCore::Vertex v[4] = {};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = -1.0f;
    v[i].w = 1.0f;
    ShaderCore::SetPackedTexCoords(&v[i], 0, us[i], vs[i]);
  }
  ShaderCore::AddQuadArray(v, &builder);
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
    ShaderCore::SubmitPrimitive(0x8030, d.screenObject, p);
}

// ---------------------------------------------------------------------------
// Type handler

namespace {

// The size check comes first because the version is read from the block's first four bytes.
bool IsDefinition(const void* data, uint32_t size) {
  if (data == nullptr || size < 4) return false;
  return *static_cast<const uint32_t*>(data) == kOefVersion;
}

}  // namespace

// Takes every block offered; the version is checked later, in Load.
bool OrviEffectTypeHandler::CanHandle(void*, uint32_t, SAS::ResourceEntry*) { return true; }

// Relocates the block in place, so it must stay at this address until Unload.
bool OrviEffectTypeHandler::Load(void* data, uint32_t size, SAS::ResourceEntry*) {
  if (!IsDefinition(data, size)) return false;
  return OrviDefinitions::Relocate(data, size);
}

// Refuses by version just as Load does, so a block that Load turned away for its version is not
// delocated.
bool OrviEffectTypeHandler::Unload(void* data, uint32_t size, SAS::ResourceEntry*) {
  if (!IsDefinition(data, size)) return false;
  OrviDefinitions::Delocate(data);
  return true;
}

// Needs a block that Load has relocated. Prepare runs before Register, so handles hear of the
// definition only once it is ready.
bool OrviEffectTypeHandler::Activate(void* data, uint32_t size, SAS::ResourceEntry*) {
  if (!IsDefinition(data, size) || !OrviDefinitions::IsRelocated(data)) return false;
  OrviDefinitions::Prepare(data);
  return OrviDefinitions::Register(data, size) != nullptr;
}

bool OrviEffectTypeHandler::Deactivate(void* data, uint32_t, SAS::ResourceEntry*) {
  if (data == nullptr) return false;
  // Instances still running on the definition (handles that never let go)
  // go before the definition does.
  if (OrviDefinition* definition = OrviDefinitions::Find(data)) {
    OrviInstances& instances = OrviRuntime::Get().instances();
    // The definition's list points at the context inside an instance, so the owner is found by
    // comparing addresses along the live list. Each round relies on DestroyInstance taking that
    // context off the list; when no live instance owns it, the loop gives up instead of spinning
    // forever.
    while (definition->firstInstance != nullptr) {
      OrviInstance* owner = nullptr;
      for (OrviInstance* at = instances.live; at != nullptr; at = at->nextLive) {
        if (&at->context == definition->firstInstance) owner = at;
      }
      if (owner == nullptr) break;
      OrviRuntime::Get().DestroyInstance(owner);
    }
  }
  OrviDefinitions::Unregister(data);
  return true;
}

// ---------------------------------------------------------------------------
// Module

OrviModule::OrviModule() { g_module = this; }

// The handler and the host are members, and the resource system and the runtime hold pointers to
// them, so both are unhooked before they go.
OrviModule::~OrviModule() {
  if (g_module == this) g_module = nullptr;
  if (handlerRegistered_) SAS::UnregisterTypeHandler(&handler_);
  if (OrviHost::Current() == &host_) OrviHost::SetCurrent(nullptr);
}

OrviModule* OrviModule::Instance() { return g_module; }

// Sets the managers and the post-processing renderer before the runtime starts. A missing
// partition still answers Done, but the runtime stays uninitialised and updating and drawing then
// do nothing. A runtime that is already up is not started twice.
ModuleResult OrviModule::Init(void* initData) {
  initData_ = initData;
  partition_ = MemoryMap::FindPartitionOrReport("PartitionOrvi");
  OrviRuntime& runtime = OrviRuntime::Get();
  runtime.SetManagers(&OrviSceneManagers::Get());
  OrviPostProPluginManager::Get().SetRenderer(&OrviPostProPasses::Get());
  if (partition_ != nullptr && !runtime.initialised()) runtime.Init(partition_, &host_);
  OrviHost::SetCurrent(&host_);
  return ModuleResult::Done;
}

// The runtime shuts down first, while its managers and host are still in place to take back what
// it holds. Calling this again is allowed.
ModuleResult OrviModule::Shutdown() {
  OrviRuntime& runtime = OrviRuntime::Get();
  if (runtime.initialised()) runtime.Shutdown();
  runtime.SetManagers(nullptr);
  OrviPostProPluginManager::Get().SetRenderer(nullptr);
  if (OrviHost::Current() == &host_) OrviHost::SetCurrent(nullptr);
  return ModuleResult::Done;
}

ModuleResult OrviModule::Start() {
  // The runtime may have been started again since Init; the host and the
  // particle managers stay ours.
  OrviHost::SetCurrent(&host_);
  CreateDistortionTargets();
  host_.SetView(nullptr);
  // The flag keeps the handler from being registered twice when Start is called again, and tells
  // Stop and the destructor whether there is anything to undo.
  if (!handlerRegistered_) {
    SAS::RegisterTypeHandler("OEF", &handler_);
    handlerRegistered_ = true;
  }
  return ModuleResult::Done;
}

// Leaves the runtime running; that ends only in Shutdown. Start may follow again.
ModuleResult OrviModule::Stop() {
  host_.ReleaseDistortionTargets();
  if (handlerRegistered_) {
    SAS::UnregisterTypeHandler(&handler_);
    handlerRegistered_ = false;
  }
  return ModuleResult::Done;
}

// A pass clock that was set takes the place of the time manager's, which lets tests drive time by
// hand.
uint32_t OrviModule::Clock(int32_t pass) const {
  return static_cast<uint32_t>(passClock_ != nullptr ? passClock_(pass) : TimeManager::ClockOfPass(pass));
}

// Describes a render view for the effects. Without a view, out is left untouched, so ViewOf then
// answers a default view with no render view behind it.
void OrviModule::RenderViewSource(const RFW::View* view, uint32_t, OrviViewInfo* out) {
  if (view == nullptr || out == nullptr) return;
  out->cameraIndex = static_cast<uint32_t>(view->cameraIndex);
  out->view = view;
  // The view matrix's rotation turned back: rows are the camera's axes.
  cMatrix::Transpose3x3(out->camera, view->viewMatrix);
  // The position is taken from the camera itself and goes into the matrix's last row.
  out->camera.m[3][0] = view->camera.position.x;
  out->camera.m[3][1] = view->camera.position.y;
  out->camera.m[3][2] = view->camera.position.z;
  out->camera.m[3][3] = 1;
}

OrviViewInfo OrviModule::ViewOf(const RFW::View* view, uint32_t index) const {
  OrviViewInfo info;
  (viewSource_ != nullptr ? viewSource_ : &RenderViewSource)(view, index, &info);
  return info;
}

// Simulates the particles for one view, once per pass and with that pass's own clock. The key
// packs the view: camera 2 in pass 1 gives 2 x 16 + 1 = 33. Only the camera index's low four bits
// count, so the key stays within a byte.
void OrviModule::UpdateView(const OrviViewInfo& view) {
  if (!OrviRuntime::Get().initialised()) return;
  host_.SetView(&view);
  for (uint32_t pass = 0; pass < 2; ++pass) {
    ParticleEmitterManager::Get().UpdatePass(Clock(static_cast<int32_t>(pass)),
                                             (view.cameraIndex & 15) * 16 + pass);
  }
}

// Draws one view with the same pass and key scheme as UpdateView: particles, then geometry, lights
// and post-processing.
void OrviModule::DrawView(const OrviViewInfo& view) {
  if (!OrviRuntime::Get().initialised()) return;
  host_.SetView(&view);
  OrviPostProPasses::Get().SetView(view.view);
  for (uint32_t pass = 0; pass < 2; ++pass) {
    const uint32_t now = Clock(static_cast<int32_t>(pass));
    const uint32_t key = (view.cameraIndex & 15) * 16 + pass;
    ParticleEmitterManager::Get().DrawPass(now, key);
    OrviGeomEffectManager::Get().Render(now, key);
    OrviLightEffectManager::Get().Update(now, key);
    // Post-processing reads the screen as the particles left it; a view
    // without a render view has no target to draw into.
    if (view.view != nullptr) OrviPostProEffectManager::Get().Update(now, key);
  }
  // Forgets the render view, so the passes hold no pointer to it after the draw.
  OrviPostProPasses::Get().SetView(nullptr);
}

ModuleResult OrviModule::RenderFrame(RFW::FrameData* frameData, const int32_t*) {
  frameData_ = frameData;
  // Limits the count to the size of the views array; a count of zero or less leaves the loop idle.
  const int32_t count = frameData != nullptr ? std::min(frameData->viewCount, RFW::kMaxViews) : 0;
  for (int32_t i = 0; i < count; ++i) {
    view_ = ViewOf(&frameData->views[i], static_cast<uint32_t>(i));
    UpdateView(view_);
  }
  if (count <= 0 && standInView_) {
    view_ = ViewOf(nullptr, 0);
    UpdateView(view_);
    DrawView(view_);
  }
  return ModuleResult::Done;
}

ModuleResult OrviModule::RenderView(RFW::View* view, const int32_t*) {
  currentView_ = view;
  uint32_t index = 0;
  // The index follows from the view's place in the frame's array; a view from elsewhere counts as
  // index 0.
  if (frameData_ != nullptr && view >= frameData_->views && view < frameData_->views + RFW::kMaxViews) {
    index = static_cast<uint32_t>(view - frameData_->views);
  }
  view_ = ViewOf(view, index);
  // Only camera 0 captures the screen, and does so before DrawView, so that its distortion
  // materials find the fresh copy.
  if (view_.cameraIndex == 0) host_.CaptureDistortion();
  // Each descriptor's draw-time word is per view.
  OrviInstances& instances = OrviRuntime::Get().instances();
  // Instances sharing a definition reset the same descriptors more than once, which changes
  // nothing. Blocks that are not relocated are passed over.
  for (OrviInstance* at = instances.live; at != nullptr; at = at->nextLive) {
    auto* block = const_cast<uint8_t*>(at->definition->block);
    if (block != nullptr && OrviDefinitions::IsRelocated(block))
      OrviDefinitions::ForEachDescriptor(block, [](OrviParticleDescriptor* d) { d->drawTime = 0; });
  }
  DrawView(view_);
  return ModuleResult::Done;
}
