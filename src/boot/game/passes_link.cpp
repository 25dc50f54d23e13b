/*
 * Owns the renderer's modules as one group, which is built and torn down together and handed out
 * by pointer. ConstructRenderPassModules fills the group and then gives the console font its two
 * layer functions; DestroyRenderPassModules undoes both in the reverse order. The accessors read
 * the same group, so a pointer from them holds only until the group is destroyed. The model
 * summary needs none of this and reads the counters of other parts.
 */
#include "boot/game/passes_link.h"

#include <optional>

#include "boot/game/level_resource_link.h"
#include "boot/game/murlo_link.h"
#include "framework/module/module.h"
#include "render/flexitexi/flexi_texi.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/render_layers.h"
#include "render/lights/lights.h"
#include "render/models/model_instances.h"
#include "render/models/model_props.h"
#include "render/models/model_skins.h"
#include "render/models/model_stats.h"
#include "render/passes/full_screen_passes.h"
#include "services/core/print.h"
#include "services/streaming/resource_table.h"
#include "shadercore/capture/console_font.h"

namespace {

// Each module is optional so that the group can exist first and its modules be constructed one by
// one in it. Members are destroyed in reverse order of declaration, the skins first and the lights
// last, so moving a line here changes the teardown.
struct PassModules {
  std::optional<RFW::Lights> lights;
  std::optional<RFW::FadeRender> fade;
  std::optional<RFW::CLUTRender> colourLookUp;
  std::optional<RFW::SafeZoneRender> safeZone;
  std::optional<RFW::BloomRender> bloom;
  std::optional<RFW::MotionBlurRenderCG> motionBlur;
  std::optional<RFW::FogMapRender> fogMap;
  std::optional<RFW::FlexiTexiRender> flexiTexi;
  std::optional<ModelAssetManager> modelAssets;
  std::optional<ModelInstanceManager> modelInstances;
  std::optional<ModelPropManager> modelProps;
  std::optional<ModelSkinManager> modelSkins;
};

std::optional<PassModules> g_modules;

// The layer is looked up by name on each call, so no layer index is kept here that could go stale.
std::uint16_t ConsoleFontSlot(const char* layerName, std::int16_t key, std::int32_t list) {
  return RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(layerName, -1), key, list);
}

bool ConsoleFontRelease(ShaderCore::RenderObjectHandle& handle) {
  return RFW::RenderLayers::ReleaseRenderObject(handle);
}

}  // namespace

void ConstructRenderPassModules() {
  // A second emplace would destroy the running modules and leave pointers already handed out
  // dangling, so a repeated call changes nothing.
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
  m.modelAssets.emplace();
  m.modelInstances.emplace();
  m.modelProps.emplace();
  m.modelSkins.emplace();
  ShaderCore::SetConsoleFontLayerFunctions(&ConsoleFontSlot, &ConsoleFontRelease);
}

void DestroyRenderPassModules() {
  if (!g_modules.has_value()) return;
  // The font lets go of its functions before the modules are destroyed, the reverse of
  // construction.
  ShaderCore::SetConsoleFontLayerFunctions(nullptr, nullptr);
  g_modules.reset();
}

// Both levels are tested because the group already exists while its modules are still being
// constructed: a call in that time gets null for a module not yet made.
RFW::Lights* GameLights() { return g_modules && g_modules->lights ? &*g_modules->lights : nullptr; }
RFW::FadeRender* GameFade() { return g_modules && g_modules->fade ? &*g_modules->fade : nullptr; }
RFW::CLUTRender* GameColourLookUp() {
  return g_modules && g_modules->colourLookUp ? &*g_modules->colourLookUp : nullptr;
}
RFW::FogMapRender* GameFogMap() { return g_modules && g_modules->fogMap ? &*g_modules->fogMap : nullptr; }

void PrintModelFileSummary() {
  const RFW::ModelStats& m = RFW::GetModelStats();
  const LevelResourceReport& level = GetLevelResourceReport();
  // The draw counts are cast to match %llu whatever their own width. Only a count of exactly 1
  // drops the plural s, so 0 gives "0 model files".
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: models: %u model file%s loaded, %u refused, %u unloaded; %d prop%s made; "
      "drawn: %llu model instances, %llu skinned models, %llu shadow casters; %d level light%s "
      "made, %d shadow region%s\n",
      m.filesLoaded, m.filesLoaded == 1 ? "" : "s", m.filesRefused, m.filesUnloaded,
      GetMurloRunReport().props, GetMurloRunReport().props == 1 ? "" : "s",
      static_cast<unsigned long long>(m.instanceDraws), static_cast<unsigned long long>(m.skinDraws),
      static_cast<unsigned long long>(m.casterDraws), level.lightsMade, level.lightsMade == 1 ? "" : "s",
      level.shadowRegions, level.shadowRegions == 1 ? "" : "s");
}
