#include "effects/host/orvi_module.h"

#include <algorithm>
#include <cmath>

#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/emitters.h"
#include "effects/particles/oef_definition.h"
#include "framework/memory/memory_map.h"
#include "framework/time/time_manager.h"
#include "render/framework/render_framework.h"

namespace {

OrviModule* g_module = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Host services

void OrviHostServices::UpdateLocatorZone(OrviLocator* locator) {
  if (locator == nullptr) return;
  OrviLocator::Evaluate(locator, OrviRuntime::Get().currentTime());
  // No level supplies zones: every position is in none.
  locator->zone = OrviLocator::kNoZone;
}

void OrviHostServices::RenderParticles(const OrviParticleState*, const cMatrix*, uint32_t count, uint32_t,
                                       OrviEmitter*) {
  counts_.particles += count;
  ++counts_.submissions;
}

void OrviHostServices::CreateMaterialMesh(OrviMaterial* material, const char* meshName, uint32_t index) {
  if (material == nullptr || meshName == nullptr || index >= 5) return;
  if (material->meshInstance[index] != 0) return;
  material->meshInstance[index] = index + 1;
  ++counts_.meshes;
}

void OrviHostServices::ReleaseMaterialMesh(OrviMaterial* material, uint32_t index) {
  if (material == nullptr || index >= 5 || material->meshInstance[index] == 0) return;
  material->meshInstance[index] = 0;
  --counts_.meshes;
}

void OrviHostServices::CreateMaterialTexture(OrviMaterial* material, const char* textureName) {
  if (material == nullptr || textureName == nullptr || material->texture != 0) return;
  material->texture = nextTexture_++;
  if (nextTexture_ == 0) nextTexture_ = 1;
  ++counts_.textures;
}

void OrviHostServices::ReleaseMaterialTexture(OrviMaterial* material) {
  if (material == nullptr || material->texture == 0) return;
  material->texture = 0;
  material->renderObject = 0;
  --counts_.textures;
}

void OrviHostServices::LoadViewCamera(OrviEmitter*) {
  cMatrix::SetIdentity(viewRotation_);
  cMatrix::SetIdentity(cameraMatrix_);
  if (view_ != nullptr) {
    cMatrix::Transpose3x3(viewRotation_, view_->camera);
    cameraMatrix_ = viewRotation_;
    cameraMatrix_.m[3][0] = view_->camera.m[3][0];
    cameraMatrix_.m[3][1] = view_->camera.m[3][1];
    cameraMatrix_.m[3][2] = view_->camera.m[3][2];
    cameraMatrix_.m[3][3] = 1;
  }
  ribbonV = 0;
  ribbonIndex = 0;
  ribbonRestart = 1;
}

bool OrviHostServices::IsSphereVisible(const cVector& centre, float radius, uint32_t lodIndex,
                                       const OrviLocator*, uint32_t force) {
  if (view_ == nullptr) return false;
  const float dx = centre.x - view_->camera.m[3][0];
  const float dy = centre.y - view_->camera.m[3][1];
  const float dz = centre.z - view_->camera.m[3][2];
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float lod = OrviRuntime::Get().LodDistances()[std::min<uint32_t>(lodIndex, 7)];
  // The view records have no frustum yet: near enough counts as inside.
  return lod > d - radius || (force & 0xff) != 0;
}

void OrviHostServices::GetCameraMatrix(cMatrix& out) {
  if (view_ == nullptr) {
    cMatrix::SetIdentity(out);
    return;
  }
  out = view_->camera;
  out.m[3][3] = 1;
}

// ---------------------------------------------------------------------------
// Type handler

namespace {

bool IsDefinition(const void* data, uint32_t size) {
  if (data == nullptr || size < 4) return false;
  return *static_cast<const uint32_t*>(data) == kOefVersion;
}

}  // namespace

bool OrviEffectTypeHandler::CanHandle(void*, uint32_t, SAS::ResourceEntry*) { return true; }

bool OrviEffectTypeHandler::Load(void* data, uint32_t size, SAS::ResourceEntry*) {
  if (!IsDefinition(data, size)) return false;
  return OrviDefinitions::Relocate(data, size);
}

bool OrviEffectTypeHandler::Unload(void* data, uint32_t size, SAS::ResourceEntry*) {
  if (!IsDefinition(data, size)) return false;
  OrviDefinitions::Delocate(data);
  return true;
}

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

OrviModule::~OrviModule() {
  if (g_module == this) g_module = nullptr;
  if (handlerRegistered_) SAS::UnregisterTypeHandler(&handler_);
  if (OrviHost::Current() == &host_) OrviHost::SetCurrent(nullptr);
}

OrviModule* OrviModule::Instance() { return g_module; }

ModuleResult OrviModule::Init(void* initData) {
  initData_ = initData;
  partition_ = MemoryMap::FindPartitionOrReport("PartitionOrvi");
  OrviRuntime& runtime = OrviRuntime::Get();
  runtime.SetManagers(&OrviParticleManagers::Get());
  if (partition_ != nullptr && !runtime.initialised()) runtime.Init(partition_, &host_);
  OrviHost::SetCurrent(&host_);
  return ModuleResult::Done;
}

ModuleResult OrviModule::Shutdown() {
  OrviRuntime& runtime = OrviRuntime::Get();
  if (runtime.initialised()) runtime.Shutdown();
  runtime.SetManagers(nullptr);
  if (OrviHost::Current() == &host_) OrviHost::SetCurrent(nullptr);
  return ModuleResult::Done;
}

ModuleResult OrviModule::Start() {
  // The runtime may have been started again since Init; the host and the
  // particle managers stay ours.
  OrviHost::SetCurrent(&host_);
  host_.SetView(nullptr);
  if (!handlerRegistered_) {
    SAS::RegisterTypeHandler("OEF", &handler_);
    handlerRegistered_ = true;
  }
  return ModuleResult::Done;
}

ModuleResult OrviModule::Stop() {
  if (handlerRegistered_) {
    SAS::UnregisterTypeHandler(&handler_);
    handlerRegistered_ = false;
  }
  return ModuleResult::Done;
}

uint32_t OrviModule::Clock(int32_t pass) const {
  return static_cast<uint32_t>(passClock_ != nullptr ? passClock_(pass) : TimeManager::ClockOfPass(pass));
}

OrviViewInfo OrviModule::ViewOf(const RFW::View* view, uint32_t index) const {
  OrviViewInfo info;
  if (viewSource_ != nullptr) viewSource_(view, index, &info);
  return info;
}

void OrviModule::UpdateView(const OrviViewInfo& view) {
  if (!OrviRuntime::Get().initialised()) return;
  host_.SetView(&view);
  for (uint32_t pass = 0; pass < 2; ++pass) {
    ParticleEmitterManager::Get().UpdatePass(Clock(static_cast<int32_t>(pass)),
                                             (view.cameraIndex & 15) * 16 + pass);
  }
}

void OrviModule::DrawView(const OrviViewInfo& view) {
  if (!OrviRuntime::Get().initialised()) return;
  host_.SetView(&view);
  for (uint32_t pass = 0; pass < 2; ++pass) {
    ParticleEmitterManager::Get().DrawPass(Clock(static_cast<int32_t>(pass)),
                                           (view.cameraIndex & 15) * 16 + pass);
  }
}

ModuleResult OrviModule::RenderFrame(RFW::FrameData* frameData, const int32_t*) {
  frameData_ = frameData;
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
  if (frameData_ != nullptr && view >= frameData_->views && view < frameData_->views + RFW::kMaxViews) {
    index = static_cast<uint32_t>(view - frameData_->views);
  }
  view_ = ViewOf(view, index);
  // Each descriptor's draw-time word is per view.
  OrviInstances& instances = OrviRuntime::Get().instances();
  for (OrviInstance* at = instances.live; at != nullptr; at = at->nextLive) {
    auto* block = const_cast<uint8_t*>(at->definition->block);
    if (block != nullptr && OrviDefinitions::IsRelocated(block))
      OrviDefinitions::ForEachDescriptor(block, [](OrviParticleDescriptor* d) { d->drawTime = 0; });
  }
  DrawView(view_);
  return ModuleResult::Done;
}
