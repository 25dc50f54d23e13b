/*
 * Connects the weather, flip book and music modes to the rest of the program through one shared
 * links object, which forwards their questions to the unlock manager and the HUD filter, and their
 * effects to the stats, audio and level storage. Install gives each mode the links and the level
 * resources, Remove takes both away, and the names chosen in between are gathered for the summary.
 */
#include "boot/game/world_modes_link.h"

#include <string>

#include "boot/game/keep_link.h"
#include "boot/game/living_link.h"
#include "frontend/stats/activity_stats.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_filter.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/unlock/unlock_manager.h"
#include "gameplay/world_modes/world_modes.h"
#include "objects/level_resources/level_resources.h"
#include "services/core/print.h"

namespace {

class GameWorldModeLinks final : public WorldModeLinks {
 public:
  bool IsUnlocked(const datamodel::FilterCategoryDescriptorEntry* themeOverride,
                  const datamodel::FilterCategoryDescriptorEntry* categories, uint32_t count,
                  int32_t threshold, const datamodel::StoredBlock& block) override {
    return UnlockManager::Get().IsItemUnlocked(themeOverride, categories, count, threshold, block);
  }
  bool PassesHudFilter(const datamodel::FilterCategoryDescriptorEntry* categories, uint32_t count,
                       const datamodel::StoredBlock& block) override {
    return HUDFilter::PassesFilter(categories, count, block);
  }
  // The helix bars lean a little toward music (the first bar), still
  // summing to 1.
  void ShiftHelixBars() override {
    // With shares that sum to 1, a first bar of 0.25 becomes 0.251 * 0.999 = 0.250749 and the sum
    // 0.999999; dividing by that sum brings the total back to 1. The sum test avoids a division by
    // zero.
    ActivityShares& shares = GetActivityShares();
    shares.share[0] += 0.001f;
    float sum = 0;
    for (float& bar : shares.share) {
      bar *= 0.999f;
      sum += bar;
    }
    if (sum > 0) {
      for (float& bar : shares.share) bar /= sum;
    }
    shares.redraw = true;
  }
  // Saved with the level when it next saves.
  void SetLevelChanged() override { MarkLevelEdited(); }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void Chosen(const char* what, const char* name) override {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the player chose the %s %s\n", what, name);
    chosen += (chosen.empty() ? "" : ", ") + std::string(what) + " " + name;
  }
  std::string chosen;
};

GameWorldModeLinks g_links;
bool g_linked = false;

WorldModeBase* const kModes[] = {&WeatherStyle::Get(), &FlipBookStyle::Get(), &MusicStyle::Get()};

}  // namespace

void InstallWorldModesLink() {
  for (WorldModeBase* mode : kModes) {
    mode->SetLinks(&g_links);
    mode->SetResources(&LevelResources::Get());
    // RemoveWorldModesLink leaves the modes in the Game's list, so g_linked stays true and a
    // second install does not add them twice.
    if (!g_linked) Game::Instance().LinkMode(mode);
  }
  g_linked = true;
  g_links.chosen.clear();
}

void RemoveWorldModesLink() {
  for (WorldModeBase* mode : kModes) {
    // A current mode is dropped before its links go null, so the Game does not keep a current mode
    // without them.
    if (Game::Instance().CurrentMode() == mode) Game::Instance().SetCurrentMode(nullptr);
    mode->SetLinks(nullptr);
    mode->SetResources(nullptr);
  }
}

void PrintWorldModesSummary() {
  if (g_links.chosen.empty()) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: world modes: the player chose %s\n",
                     g_links.chosen.c_str());
}
