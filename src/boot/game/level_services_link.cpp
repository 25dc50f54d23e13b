/*
 * Carries out the level driver's unload, reset and reload steps by passing each one to the module
 * that owns the state. The implementation keeps no state of its own: each call looks up the
 * current layout, theme, weather or mode when it runs. Steps that depend on such a thing do
 * nothing when it is absent, so they can be called with no level loaded. Texts named by the layout
 * are resolved through one helper against the current level's block.
 */
#include "boot/game/level_services_link.h"

#include <cstdint>

#include "boot/game/paint_link.h"
#include "boot/game/tutorial_link.h"
#include "datamodel/core/data_types.h"
#include "frontend/stats/activity_stats.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/driver/level_driver.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_filter.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/magnet/magnet_style.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "objects/gob/game_objects.h"
#include "objects/level_resources/level_resources.h"
#include "objects/render_plugin/render_plugin.h"
#include "services/core/print.h"
#include "services/streaming/resource_table.h"

namespace {

// Resolves a layout string against the current level's block. With no manager, no block or no text
// it returns an empty string rather than null, so callers can print the result or test its first
// character directly.
const char* LayoutText(const datamodel::StoredString& text) {
  const ObjectLevelManager* levels = ObjectLevelManager::sInstance;
  const datamodel::StoredBlock* block = levels != nullptr ? levels->CurrentBlock() : nullptr;
  const char* value = block != nullptr ? text.In(*block) : nullptr;
  return value != nullptr ? value : "";
}

class GameLevelServicesImpl final : public DriverLevelServices {
 public:
  // The mode panel is the filter panel the HUD opens over the coverflow for
  // the current mode.
  void ClearHudModePanel() override { HUDFilter::Close(); }
  void StopCreativeChain() override { ZanvilChain::Stop(); }
  // The placed props go with their stickers and stamps; the count the
  // mode keeps for the budget starts again.
  void ResetMagnetProps() override { MagnetStyle::Get().DeleteAllProps(); }
  void DestroyMagnetPreview() override { MagnetStyle::Get().ClearPreview(); }
  void ClearPaint() override { ClearLevelPaint(); }
  void ResetHudFilter() override { HUDFilter::Reset(); }
  void RaiseRedraw() override { GetActivityShares().redraw = true; }
  void ResetTutorial() override { ResetCurrentTutorial(); }
  // What the player held, dragged or previewed goes; the mode starts again
  // from its first entry.
  void ResetPlacementState() override { ObjectPlacementStyle::Get().Restart(); }
  // The leading colons pick the free function; without them the method would call itself without
  // end.
  void RelinkGlueGroups() override { ::RelinkGlueGroups(); }
  // Every mesh of every object gets its own material back.
  void ResetReskinMode() override {
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      // Objects without a render component have null here, and instance 0 has no meshes to ask
      // about, so both are passed over.
      auto* render = static_cast<gob::RenderComponent*>(o->components[gob::kPluginRender]);
      if (render == nullptr || render->instance == 0) continue;
      const int32_t meshes = gob::GetRenderLinks().MaterialCount(render->instance);
      for (int32_t i = 0; i < meshes; ++i) render->RestoreMaterial(i);
    }
  }
  // The layout's own theme becomes current again.
  void RestoreTheme() override {
    const ObjectLevelManager* levels = ObjectLevelManager::sInstance;
    // A zero hash means the layout has no theme to go back to, and the current one is left as it
    // is.
    if (levels == nullptr || levels->CurrentThemeHash() == 0) return;
    // Static, so the type name is hashed once, on the first call.
    static const uint32_t kThemeType = datamodel::HashNameNoCase("DobEnvironmentalTheme");
    datamodel::DataObject* theme = datamodel::FindDataObjectByHash(levels->CurrentThemeHash(), kThemeType);
    const auto* record =
        theme != nullptr ? reinterpret_cast<const datamodel::DobEnvironmentalTheme*>(theme->mpData) : nullptr;
    // The hash may name a theme that is not found; then no request is made.
    if (record != nullptr)
      LevelResources::Get().RequestEnvironmentalTheme(record->SkyTextureName.hash, false);
  }
  void StopWeather() override {
    LevelResources& resources = LevelResources::Get();
    // Checked first so that StopWeather is not called with a null weather.
    if (resources.ActiveWeather() != nullptr) resources.StopWeather(resources.ActiveWeather());
  }
  // The layout's default creation (its "CRE" resource), when it names one.
  void LoadStoredCreation() override {
    if (gCurrentLayout == nullptr) return;
    const SAS::ResourceListener* creation = gob::GameObjectManager::Get().GetLayoutCreation(gCurrentLayout);
    // A layout without a creation is normal and returns silently; only a creation that is named
    // but not loaded, or that fails to apply, prints an alert.
    if (creation == nullptr) return;
    const char* name = LayoutText(gCurrentLayout->DefaultCreation);
    if (creation->mpData == nullptr) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level's creation %s is not loaded\n", name);
      return;
    }
    // The data and its size go to the level storage together; on failure its last error supplies
    // the reason printed.
    if (!LevelStorage::Get().LoadCreationResource(static_cast<const uint8_t*>(creation->mpData),
                                                  creation->mSize)) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level's creation %s was not applied: %s\n", name,
                         LevelStorage::Get().last_error().c_str());
    }
  }
  void PlayLayoutMusic() override {
    if (gCurrentLayout == nullptr) return;
    const char* music = LayoutText(gCurrentLayout->MusicSequence);
    // An empty name covers both a layout without music and a text that could not be resolved.
    if (*music == '\0') return;
    if (datamodel::DataObject* sequence = datamodel::FindDataObject("DobMusicSequence", music))
      LevelResources::Get().PlayMusicSequence(
          reinterpret_cast<datamodel::DobMusicSequence*>(sequence->mpData));
  }
  void FillThumbnails() override {
    // There may be no current mode, in which case nothing is filled.
    if (ToolStyle* mode = Game::Instance().CurrentMode()) mode->FillThumbnails();
  }
};

GameLevelServicesImpl g_services;

}  // namespace

DriverLevelServices* GameLevelServices() { return &g_services; }
