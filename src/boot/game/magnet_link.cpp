/*
 * Answers what the magnet mode asks of the rest of the game: the pointer, the camera, sounds,
 * unlocks, paint and the radial menu. One static object serves as those links; installing hands
 * the mode its address and removing takes it back. Most answers are passed straight on to another
 * part of the game, with a harmless result where a needed part is absent. Placing a prop and
 * opening a context menu also add to two running texts, which the summary prints.
 */
#include "boot/game/magnet_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot/draw/main_view.h"
#include "boot/game/hud_link.h"
#include "boot/game/keep_link.h"
#include "boot/game/living_link.h"
#include "boot/game/paint_link.h"
#include "boot/game/placement_link.h"
#include "boot/game/radial_link.h"
#include "framework/input/controller/controller_update.h"
#include "framework/input/pointer/pointer.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_screen.h"
#include "gameplay/magnet/magnet_style.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/radial/radial_menu.h"
#include "objects/creature/creature_plugin.h"
#include "render/framework/render_cameras.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace {

class GameMagnetLinks final : public MagnetLinks {
 public:
  void PointerOnPlane(float* x, float* y) override { PlacementPointer(x, y); }
  int32_t EffectLoad(gob::GameObject* root) override {
    return ObjectPlacementStyle::Get().CountEffectLoad(root);
  }
  // The position is written whatever the result, with a fourth component of 0; the result only
  // tells whether the camera's z differs from 0.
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
  // The leading :: is needed: without it the name finds this method first and it would call itself
  // without end.
  void PlaySoundByName(const char* name) override { ::PlaySoundByName(name); }
  bool IsUnlocked(const gob::GameObjectDictionaryEntry* entry) override { return EntryIsUnlocked(entry); }
  bool PassesHudFilter(const gob::GameObjectDictionaryEntry* entry) override {
    return EntryPassesHudFilter(entry);
  }
  void ShowCoverflow(bool show) override { LevelShowCoverflow(show); }
  // False without a level manager, a current block, a layout or a name. The comparison is
  // case-sensitive, so "home" does not count.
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
    // Row 3 of the matrix holds the translation. snprintf cuts the text to 95 characters rather
    // than overrun the buffer.
    char where[96];
    std::snprintf(where, sizeof(where), " at (%.2f, %.2f, %.2f)", prop->matrix.m[3][0], prop->matrix.m[3][1],
                  prop->matrix.m[3][2]);
    const std::string text =
        std::string(prop->name) + " on " + (surface != nullptr ? surface->name : "nothing") + where;
    Plim::PrintWhole(Plim::kPrintChStd, "zanvil: the player stuck a prop: %s\n", text.c_str());
    // The separator goes in only before the second and later entries, as in "A on B at (1.50,
    // 2.00, 0.00), C on nothing at (...)".
    placed += (placed.empty() ? "" : ", ") + text;
  }

  void PointerOnScreen(float* x, float* y) override {
    // Without a state for player 0 the pointer reads as (0, 0).
    const PointerState* state = Pointer::Get().GetPlayerState(0);
    *x = state != nullptr ? state->x : 0.0f;
    *y = state != nullptr ? state->y : 0.0f;
  }
  bool WorldToScreen(const cVector& point, float* x, float* y) override {
    return MainViewToInterface(point.x, point.y, point.z, x, y);
  }
  // The radial menu holds the level's play while it is up.
  bool RadialMenuOpen() override { return (Game::Instance().PlayBlockFlags() & (1u << 1)) != 0; }
  bool ContextPageOpen() override { return RadialContextPageOpen(); }
  void RequestContextMenu() override { RadialContextRequest(); }
  // False means there is no HUD screen and nothing was sent.
  bool SendContextMenu(const ContextItem* items, int32_t count) override {
    if (HUDScreen::Current() == nullptr) return false;
    std::vector<RadialMenuItem> menu;
    for (int32_t i = 0; i < count; ++i)
      menu.push_back({items[i].identifier, items[i].label, items[i].direction, items[i].textKey, "Blue",
                      items[i].enabled});
    // The vector dies when this method returns, so its address must not be kept beyond the call.
    RadialContextSend(menu.data(), static_cast<int32_t>(menu.size()));
    // The menu counts as sent even when the mode moves no prop; only the log line and the summary
    // entry are left out.
    const gob::GameObject* prop = MagnetStyle::Get().Moved();
    if (prop != nullptr) {
      Plim::PrintWhole(Plim::kPrintChStd, "zanvil: magnets: the context menu of %s\n", prop->name);
      menus += (menus.empty() ? "" : ", ") + std::string(prop->name);
    }
    return true;
  }
  void RadialMenuFade(bool in) override { RadialContextFade(in); }
  float PadStickX() override {
    const GamePadState& pad = GetGamePadState(0);
    // Both sticks add up: 0.8 and 0.5 give 1.3, clamped to 1, while 0.8 and -0.5 give 0.3.
    return std::clamp(pad.stick1[0] + pad.stick2[1], -1.0f, 1.0f);
  }
  void RestartCreature(gob::GameObject* prop) override {
    if (gob::CreatureComponent* creature = gob::GetCreatureComponent(prop)) creature->RestartPlacement();
  }

  std::string placed;
  std::string menus;  // props whose context menu opened
};

GameMagnetLinks g_links;
// Stays true after removal, so installing again does not link the mode into the Game a second
// time.
bool g_linked = false;

}  // namespace

void InstallMagnetLink() {
  MagnetStyle& mode = MagnetStyle::Get();
  mode.SetLinks(&g_links);
  if (!g_linked) Game::Instance().LinkMode(&mode);
  g_linked = true;
  // Each install starts the summary afresh.
  g_links.placed.clear();
  g_links.menus.clear();
}

void RemoveMagnetLink() {
  // The mode stops being current before it loses its links, so the Game is not left with a current
  // mode that has none.
  if (Game::Instance().CurrentMode() == &MagnetStyle::Get()) Game::Instance().SetCurrentMode(nullptr);
  MagnetStyle::Get().SetLinks(nullptr);
}

// Removing the link leaves both texts alone, so this also works after RemoveMagnetLink, until the
// next install clears them.
void PrintMagnetSummary() {
  if (!g_links.placed.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: magnets: props stuck to the scenery: %s\n",
                       g_links.placed.c_str());
  }
  if (!g_links.menus.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: magnets: context menus opened on: %s\n",
                       g_links.menus.c_str());
  }
}
