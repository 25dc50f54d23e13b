#include "boot/game/magnet_link.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "boot/draw/main_view.h"
#include "boot/game/hud_link.h"
#include "boot/game/keep_link.h"
#include "boot/game/living_link.h"
#include "boot/game/paint_link.h"
#include "boot/game/placement_link.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/game/game.h"
#include "gameplay/magnet/magnet_style.h"
#include "gameplay/objects/level_objects.h"
#include "render/framework/render_cameras.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace {

class GameMagnetLinks final : public MagnetLinks {
 public:
  void PointerOnPlane(float* x, float* y) override { PlacementPointer(x, y); }
  bool CameraPosition(cVector* position) override {
    RFW::sCameraUpdate c{};
    RFW::Cameras::GetMatrix(0, &c);
    *position = {c.Pos.x, c.Pos.y, c.Pos.z, 0};
    // A camera on the building plane sees no scenery in front or behind.
    return c.Pos.z != 0;
  }
  bool ViewProjection(cMatrix* out) override { return MainViewProjection(out); }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void PlaySoundByName(const char* name) override { ::PlaySoundByName(name); }
  bool IsUnlocked(const gob::GameObjectDictionaryEntry* entry) override { return EntryIsUnlocked(entry); }
  bool PassesHudFilter(const gob::GameObjectDictionaryEntry* entry) override {
    return EntryPassesHudFilter(entry);
  }
  void ShowCoverflow(bool show) override { LevelShowCoverflow(show); }
  bool IsHomeLevel() override {
    const datamodel::StoredBlock* block =
        ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
    const char* name =
        gCurrentLayout != nullptr && block != nullptr ? gCurrentLayout->LayoutName.In(*block) : nullptr;
    return name != nullptr && std::strcmp(name, "Home") == 0;
  }
  void RemovePaintOf(gob::GameObject* object) override { RemovePaintOfOwner(object->GetId()); }
  void SetLevelChanged() override { MarkLevelEdited(); }
  bool MeetsStickyTag(gob::GameObject* object, const cMatrix& candidate) override {
    return ObjectMeetsStickyTag(object, candidate);
  }
  void PropPlaced(gob::GameObject* prop, gob::GameObject* surface) override {
    char where[96];
    std::snprintf(where, sizeof(where), " at (%.2f, %.2f, %.2f)", prop->matrix.m[3][0], prop->matrix.m[3][1],
                  prop->matrix.m[3][2]);
    const std::string text =
        std::string(prop->name) + " on " + (surface != nullptr ? surface->name : "nothing") + where;
    Plim::PrintWhole(Plim::kPrintChStd, "zanvil: the player stuck a prop: %s\n", text.c_str());
    placed += (placed.empty() ? "" : ", ") + text;
  }

  std::string placed;
};

GameMagnetLinks g_links;
bool g_linked = false;

}  // namespace

void InstallMagnetLink() {
  MagnetStyle& mode = MagnetStyle::Get();
  mode.SetLinks(&g_links);
  if (!g_linked) Game::Instance().LinkMode(&mode);
  g_linked = true;
  g_links.placed.clear();
}

void RemoveMagnetLink() {
  if (Game::Instance().CurrentMode() == &MagnetStyle::Get()) Game::Instance().SetCurrentMode(nullptr);
  MagnetStyle::Get().SetLinks(nullptr);
}

void PrintMagnetSummary() {
  if (g_links.placed.empty()) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: magnets: props stuck to the scenery: %s\n",
                     g_links.placed.c_str());
}
