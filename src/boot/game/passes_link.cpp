#include "boot/game/passes_link.h"

#include <optional>

#include "render/flexitexi/flexi_texi.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/render_layers.h"
#include "render/lights/lights.h"
#include "render/passes/full_screen_passes.h"
#include "shadercore/capture/console_font.h"

namespace {

struct PassModules {
  std::optional<RFW::Lights> lights;
  std::optional<RFW::FadeRender> fade;
  std::optional<RFW::CLUTRender> colourLookUp;
  std::optional<RFW::SafeZoneRender> safeZone;
  std::optional<RFW::BloomRender> bloom;
  std::optional<RFW::MotionBlurRenderCG> motionBlur;
  std::optional<RFW::FogMapRender> fogMap;
  std::optional<RFW::FlexiTexiRender> flexiTexi;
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
