#include "boot/game/passes_link.h"

#include <optional>

#include "framework/module/module.h"
#include "render/flexitexi/flexi_texi.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/render_layers.h"
#include "render/lights/lights.h"
#include "render/models/fpm_loader.h"
#include "render/passes/full_screen_passes.h"
#include "services/core/print.h"
#include "services/streaming/resource_table.h"
#include "shadercore/capture/console_font.h"

namespace {

struct ModelCounts {
  int loaded = 0;
  int refused = 0;
  int unloaded = 0;
};
ModelCounts g_models;

// Model files arrive through streaming like every other resource; the
// loader checks and prepares them in place and keeps their buffer pool until
// the stream lets them go.
class ModelTypeHandler : public SAS::TypeHandler {
 public:
  bool CanHandle(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Load(void* data, uint32_t size, SAS::ResourceEntry*) override {
    if (RFW::FpmLoader::Load(data, size)) {
      ++g_models.loaded;
      return true;
    }
    ++g_models.refused;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: model file refused: %s (at %u)\n", RFW::FpmLastError(),
                       RFW::FpmLastErrorAt());
    return false;
  }
  bool Unload(void* data, uint32_t, SAS::ResourceEntry*) override {
    ++g_models.unloaded;
    return RFW::FpmLoader::Unload(data);
  }
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry*) override {
    return RFW::FpmLoader::Activate(data, size);
  }
  bool Deactivate(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
};

// Streaming empties its handler list in its Init phase, so the handler goes
// in when modules start.
class ModelFileModule : public Module {
 public:
  const char* GetName() const override { return "ModelFiles"; }
  ModuleResult Start() override {
    if (!registered_) SAS::RegisterTypeHandler("QV3", &handler_);
    registered_ = true;
    return ModuleResult::Done;
  }
  ModuleResult Stop() override {
    if (registered_) SAS::UnregisterTypeHandler(&handler_);
    registered_ = false;
    return ModuleResult::Done;
  }

 private:
  ModelTypeHandler handler_;
  bool registered_ = false;
};

struct PassModules {
  std::optional<RFW::Lights> lights;
  std::optional<RFW::FadeRender> fade;
  std::optional<RFW::CLUTRender> colourLookUp;
  std::optional<RFW::SafeZoneRender> safeZone;
  std::optional<RFW::BloomRender> bloom;
  std::optional<RFW::MotionBlurRenderCG> motionBlur;
  std::optional<RFW::FogMapRender> fogMap;
  std::optional<RFW::FlexiTexiRender> flexiTexi;
  std::optional<ModelFileModule> modelFiles;
};

std::optional<PassModules> g_modules;

std::uint16_t ConsoleFontSlot(const char* layerName, std::int16_t key, std::int32_t list) {
  return RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(layerName, -1), key, list);
}

bool ConsoleFontRelease(ShaderCore::RenderObjectHandle& handle) {
  return RFW::RenderLayers::ReleaseRenderObject(handle);
}

}  // namespace

void ConstructRenderPassModules() {
  if (g_modules.has_value()) return;
  PassModules& m = g_modules.emplace();
  m.lights.emplace();
  m.fade.emplace();
  m.colourLookUp.emplace();
  m.safeZone.emplace();
  m.bloom.emplace();
  m.motionBlur.emplace();
  m.fogMap.emplace();
  m.flexiTexi.emplace();
  m.modelFiles.emplace();
  ShaderCore::SetConsoleFontLayerFunctions(&ConsoleFontSlot, &ConsoleFontRelease);
}

void DestroyRenderPassModules() {
  if (!g_modules.has_value()) return;
  ShaderCore::SetConsoleFontLayerFunctions(nullptr, nullptr);
  g_modules.reset();
}

RFW::Lights* GameLights() { return g_modules && g_modules->lights ? &*g_modules->lights : nullptr; }
RFW::FadeRender* GameFade() { return g_modules && g_modules->fade ? &*g_modules->fade : nullptr; }
RFW::CLUTRender* GameColourLookUp() {
  return g_modules && g_modules->colourLookUp ? &*g_modules->colourLookUp : nullptr;
}
RFW::FogMapRender* GameFogMap() { return g_modules && g_modules->fogMap ? &*g_modules->fogMap : nullptr; }

void PrintModelFileSummary() {
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: models: %d model file%s loaded, %d refused, %d unloaded\n",
                     g_models.loaded, g_models.loaded == 1 ? "" : "s", g_models.refused, g_models.unloaded);
}
