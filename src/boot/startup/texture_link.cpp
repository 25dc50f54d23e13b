#include "boot/startup/texture_link.h"

#include "framework/memory/memory_handler.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

constexpr const char* kDemoTexture = "ZanvilDemo";

ShaderCore::EngineTexture* g_demo = nullptr;
TextureRunReport g_report;
// The manager keeps it and reads nothing from it; it only has to be there.
int g_managerValue = 0;

TextureRunReport Snapshot() {
  TextureRunReport r;
  r.requested = g_demo != nullptr;
  r.liveTextures = ShaderCore::EngineTextureManager::LiveCount();
  r.liveRenderObjects = ShaderCore::GetRenderObjectStats().live;
  if (g_demo == nullptr) return r;
  const ShaderCore::TextureBlock& block = g_demo->block;
  ShaderCore::EngineTexture* bad = ShaderCore::BadTexture();
  ShaderCore::EngineTexture* null = ShaderCore::NullTexture();
  if (bad != nullptr && block.pixels == bad->block.pixels) {
    r.state = "refused";
  } else if (null != nullptr && block.pixels == null->block.pixels) {
    r.state = "not arrived";
  } else {
    r.state = "loaded";
    r.width = block.width;
    r.height = block.height;
    r.levels = block.MipCount();
  }
  return r;
}

}  // namespace

void StartTextureManager() {
  // The render framework starts the manager; without it (no renderer) the
  // default allocator serves.
  if (!ShaderCore::EngineTextureManager::IsInitialised()) {
    ShaderCore::EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &g_managerValue);
  }
  if (g_demo == nullptr) g_demo = ShaderCore::EngineTextureManager::Load(0, kDemoTexture);
  g_report = TextureRunReport{};
}

// The demo texture's stream may be emptied before the renderer shuts down,
// which puts the placeholder back: what it showed once is kept, and so is a
// refusal (a damaged image is not "not arrived" once its stream goes).
void NoteDemoTexture() {
  if (g_demo == nullptr || g_report.state == "loaded" || g_report.state == "refused") return;
  g_report = Snapshot();
}

void FlushReleasedTexturesAndObjects() {
  ShaderCore::EngineTextureManager::FlushReleased();
  ShaderCore::FlushReleasedRenderObjects();
  NoteDemoTexture();
}

void StopTexturesAndRenderObjects() {
  NoteDemoTexture();
  TextureRunReport now = Snapshot();
  g_report.liveTextures = now.liveTextures;
  g_report.liveRenderObjects = now.liveRenderObjects;
  if (g_demo != nullptr) ShaderCore::EngineTextureManager::Release(&g_demo);
  g_demo = nullptr;
  ShaderCore::ShutdownRenderObjects();
  ShaderCore::EngineTextureManager::FlushReleased();
  ShaderCore::EngineTextureManager::ReleaseAll();
}

TextureRunReport GetTextureRunReport() {
  NoteDemoTexture();
  return g_report;
}
