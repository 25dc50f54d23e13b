#include "boot/game/placement_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boot/draw/main_view.h"
#include "boot/draw/world_primitives.h"
#include "boot/game/hud_link.h"
#include "boot/game/keep_link.h"
#include "boot/game/living_link.h"
#include "boot/game/paint_link.h"
#include "boot/game/radial_link.h"
#include "boot/game/tutorial_link.h"
#include "effects/particles/oef_definition.h"
#include "framework/input/controller/controller_update.h"
#include "framework/input/pointer/pointer.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/driver/level_driver.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_filter.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/sound/object_sound.h"
#include "physics/manager/c2d_physics_manager.h"
#include "services/core/print.h"
#include "services/streaming/resource_table.h"
#include "shadercore/objects/render_objects.h"

namespace {

// The object a placed object's hook hangs from: the root of the first
// other object jointed to its first hook part; "" when it hangs from none.
std::string HungFrom(gob::GameObject* object) {
  for (gob::GameObject* p = object; p != nullptr; p = p->GetNextPart()) {
    if (p->part == nullptr || p->part->Physics.Hook == 0) continue;
    gob::PhysicsComponent* c = gob::GetPhysicsComponent(p);
    if (c == nullptr || c->body == nullptr) return "";
    for (p2JointEdge* e = c->body->GetJointList(); e != nullptr; e = e->next) {
      auto* other = static_cast<gob::GameObject*>(e->other->mUserData);
      if (other != nullptr && other->GetRoot() != object) return other->GetRoot()->name;
    }
    return "";
  }
  return "";
}

class GamePlacementLinks : public PlacementLinks {
 public:
  int32_t LiveRenderObjects() override { return ShaderCore::GetRenderObjectStats().live; }
  void PointerOnPlane(float* x, float* y) override {
    *x = px;
    *y = py;
  }
  // What the pointer's ray meets on the building plane: the placement
  // pointer is this program's pointer in the creation modes, so the mouse's
  // own hover (the physics plug-in's) would pick what the player does not
  // point at while the mouse rests on the HUD.
  gob::GameObject* HoverCandidate() override {
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->kind == 0 && PhysicsManager().IsPointInsideObject(o, px, py)) {
        if (hovered.size() < 8) hovered.insert(o->GetRoot()->name);
        return o;
      }
    }
    return nullptr;
  }
  // The ray from the camera the player looks through to the pointer on the
  // building plane: what the pointer shows is what is under it.
  bool PointerRay(cVector* origin, cVector* direction) override {
    cVector eye{}, unused{};
    Pointer::GetRay(&eye, Pointer::Get().GetPlayerState(0), &unused);
    if (unused.x == 0 && unused.y == 0 && unused.z == 0) return false;  // no view yet
    *origin = eye;
    *direction = cVector{px - eye.x, py - eye.y, -eye.z, 0.0f};
    const float length = std::sqrt(direction->x * direction->x + direction->y * direction->y +
                                   direction->z * direction->z);
    if (!(length > 0.0f)) return false;
    direction->x /= length;
    direction->y /= length;
    direction->z /= length;
    return true;
  }
  bool WorldToScreen(float x, float y, float z, float* screenX, float* screenY) override {
    return MainViewToInterface(x, y, z, screenX, screenY);
  }
  // The pad's horizontal push, as it moves the pointer (keyboard D and A too).
  float PadStickX() override {
    const GamePadState& pad = GetGamePadState(0);
    return std::clamp(pad.stick1[0] - pad.stick2[1], -1.0f, 1.0f);
  }
  bool TutorialRunning() override { return ::TutorialRunning(); }
  void SetSoundParameter(const char* name, float value) override {
    gob::SetSoundParameter(gob::SoundId(name), value, gob::GetObjectSound().GlobalObject());
  }
  void ClearFreeGoalFlag() override {
    if (driver != nullptr) driver->ClearFreeGoalFlag();
  }
  // The score's bursts, on the building plane.
  void SpawnBurstEffect(float x, float y) override {
    if (driver != nullptr) driver->Score().SpawnBurstEffect({x, y, 0.0f, 1.0f});
  }
  void ShowDialog(const char* bodyKey, std::function<void()> confirmed) override {
    DialogOptions options;
    DialogOptions::Default(&options);
    options.width = 320;
    options.height = 180;
    dialogConfirmed = std::move(confirmed);
    ::ShowDialog({&DialogAnswered, this}, {"", bodyKey, "$GUI_OK"}, options);
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: placement message %s shown\n", bodyKey);
  }
  static void DialogAnswered(void* context, int32_t answer) {
    auto* self = static_cast<GamePlacementLinks*>(context);
    std::function<void()> confirmed = std::move(self->dialogConfirmed);
    self->dialogConfirmed = nullptr;
    if (answer == 0 && confirmed) confirmed();
  }
  MovieSlot* HudMovie() override { return hud ? hud() : nullptr; }
  float EffectEmissionLoad(const char* oefName) override {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, oefName, "OEF");
    const SAS::ResourceEntry* entry = SAS::FindResource(SAS::GetResourceManager(), &key);
    // Only a definition the effects runtime took counts: a refused block is no effect.
    const OrviDefinition* definition =
        entry != nullptr && entry->data != nullptr ? OrviDefinitions::Find(entry->data) : nullptr;
    return definition != nullptr ? OrviDefinitions::EmissionLoad(definition->block) : 0.0f;
  }
  void StepWorld() override { Game::Instance().StepWorld(); }
  // Marking objects for a puzzle of the player's own comes with the sparks.
  int32_t SparksTotal() override { return UnlockManager::Get().GetTotalSparks(); }
  // Sounds go to the sound engine through the game's audio events.
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void PlaySoundByName(const char* name) override { ::PlaySoundByName(name); }
  // A locked entry is kept from the player; each is told once.
  bool IsUnlocked(const gob::GameObjectDictionaryEntry* entry) override {
    if (EntryIsUnlocked(entry)) return true;
    datamodel::DataObject* object =
        entry != nullptr ? gob::GameObjectManager::Get().GetEntryDataObject(entry) : nullptr;
    const std::string name =
        object != nullptr && object->InstanceName.text != nullptr ? object->InstanceName.text : "?";
    if (locked.insert(name).second) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: %s is locked: it is not offered and cannot be placed\n",
                         name.c_str());
    }
    return false;
  }
  bool PassesHudFilter(const gob::GameObjectDictionaryEntry* entry) override { return EntryPassesHudFilter(entry); }
  void ShowCoverflow(bool show) override { LevelShowCoverflow(show); }
  bool ContextPageOpen() override { return RadialContextPageOpen(); }
  void RequestContextMenu() override { RadialContextRequest(); }
  void SendContextMenu(const ContextItem* items, int32_t count) override {
    // The mode's first field names the button's image, the second what the
    // movie sends back.
    std::vector<RadialMenuItem> menu;
    for (int32_t i = 0; i < count; ++i)
      menu.push_back({items[i].identifier, items[i].label, items[i].direction, items[i].textKey, "Blue",
                      items[i].enabled});
    RadialContextSend(menu.data(), static_cast<int32_t>(menu.size()));
  }
  void RadialMenuFade(bool in) override { RadialContextFade(in); }
  void RemovePaintOf(gob::GameObject* object) override { RemovePaintOfOwner(object->GetId()); }
  void SetLevelChanged() override { MarkLevelEdited(); }
  void ObjectPlaced(gob::GameObject* object) override {
    char text[96];
    std::snprintf(text, sizeof(text), "%s at (%.2f, %.2f)", object->name, object->matrix.m[3][0],
                  object->matrix.m[3][1]);
    std::string what = text;
    const std::string from = HungFrom(object);
    if (!from.empty()) what += " hanging from " + from;
    if (placed) placed(what);
  }

  // The player is told why on the HUD, in words of the string tables.
  void PlacementRefused(PlacementRefusal why) override {
    const bool behindScenery = why == PlacementRefusal::kBehindScenery;
    const char* key = behindScenery                           ? "$GUI_PLACEMENT_REFUSED_SCENERY"
                      : why == PlacementRefusal::kClosedArea ? "$GUI_PLACEMENT_REFUSED_AREA"
                                                              : "$GUI_PLACEMENT_REFUSED_OVERLAP";
    if (MovieSlot* movie = HudMovie())
      InvokeMovie(movie, "_root.ShowPlacementRefusal", "%s", {MovieValue::String(key)});
    char text[96];
    std::snprintf(text, sizeof(text), "at (%.2f, %.2f)%s", px, py, behindScenery ? " behind scenery" : "");
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the placement %s was refused\n", text);
    if (refused.size() < 8) refused.push_back(text);
  }

  float px = 0, py = 0;
  std::vector<std::string> refused;  // the first few refused placements
  LevelDriver* driver = nullptr;
  std::function<void()> dialogConfirmed;
  std::set<std::string> locked;  // entries refused as locked, by name
  std::set<std::string> hovered;  // objects the pointer was over (the first few)
  std::function<MovieSlot*()> hud;
  std::function<void(const std::string&)> placed;
};

GamePlacementLinks gLinks;
bool gInstalled = false;

// Where the mouse pointer was at the last update, in pointer space; unset
// until the first update after a level came in, so that the placement
// pointer starts in the middle and only a move of the mouse takes it.
struct MouseSeen {
  bool set = false;
  bool onInterface = false;  // a screen had the input, or the mouse was on a movie's shape
  float x = 0, y = 0;
};
MouseSeen gMouseSeen;

// Where the pointer's ray through (x, y) of the pointer space meets the
// building plane z = 0 in front of the camera; false without a view yet or
// for a ray that runs away from the plane.
bool PointerOnBuildingPlane(const PointerState& state, float* x, float* y) {
  cVector eye{}, direction{};
  Pointer::GetRay(&eye, &state, &direction);
  if (direction.z == 0.0f) return false;
  const float t = -eye.z / direction.z;
  if (!(t > 0.0f) || !std::isfinite(t)) return false;
  *x = eye.x + t * direction.x;
  *y = eye.y + t * direction.y;
  return std::isfinite(*x) && std::isfinite(*y);
}

// A launcher's projectile goes through the placement mode's own test: the
// launcher left out, and a sharp projectile passing through what it would
// burst anyway.
bool LaunchPlacementFree(const gob::GameObjectDictionaryEntry* entry, const cMatrix& pose, gob::GameObject* launcher,
                         bool sharp) {
  datamodel::DataObject* object = entry != nullptr ? gob::GameObjectManager::Get().GetEntryDataObject(entry) : nullptr;
  if (object == nullptr) return false;
  const bool mirrored = pose.m[0][0] * pose.m[1][1] - pose.m[0][1] * pose.m[1][0] < 0.0f;
  const uint32_t flags = gob::kFlagCreatedInPlay | (mirrored ? gob::kFlagMirrored : 0u);
  return ObjectPlacementStyle::Get().TestPlacement(flags, pose, object->InstanceName.text, launcher, -1, sharp);
}
// The hook icon's render object while the Game ran: its draws outlive it.
uint16_t gHookIcon = 0;

}  // namespace

void InstallPlacementLink(std::function<MovieSlot*()> hud, std::function<void(const std::string&)> placed) {
  gLinks.hud = std::move(hud);
  gLinks.placed = std::move(placed);
  ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
  mode.SetLinks(&gLinks);
  gob::SetLaunchPlacementTest(&LaunchPlacementFree);
  // A rebuilt world takes the region's blocking body with the old one; a
  // Stop forced in edit mode (after a restore) rebuilds it under the mode.
  gob::PluginPhysics::Get().mForgetWorldBodies = [] { ObjectPlacementStyle::Get().ForgetRegionBody(); };
  if (!gInstalled) Game::Instance().LinkMode(&mode);
  gInstalled = true;
}

void PrintPlacementSummary() {
  const WorldPrimitiveCounts hooks = GetWorldPrimitiveCounts(gHookIcon);
  if (hooks.frames > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: placement: hook points drawn in %llu frame%s (%llu hook icons)\n",
                       static_cast<unsigned long long>(hooks.frames), hooks.frames == 1 ? "" : "s",
                       static_cast<unsigned long long>(hooks.quads));
  }
  if (!gLinks.hovered.empty()) {
    std::string names;
    for (const std::string& name : gLinks.hovered) names += (names.empty() ? "" : ", ") + name;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: placement: the pointer was over %s\n", names.c_str());
  }
  if (!gLinks.refused.empty()) {
    std::string where;
    for (const std::string& text : gLinks.refused) where += (where.empty() ? "" : ", ") + text;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: placement: refused %s\n", where.c_str());
  }
  if (gLinks.locked.empty()) return;
  std::string names;
  for (const std::string& name : gLinks.locked) names += (names.empty() ? "" : ", ") + name;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: locked items kept from the player: %s\n",
                     names.c_str());
}

void SetPlacementLevelDriver(LevelDriver* driver) { gLinks.driver = driver; }

void RemovePlacementLink() {
  LeavePlacementMode();
  ObjectPlacementStyle::Get().SetLinks(nullptr);
  gob::SetLaunchPlacementTest(nullptr);
  gob::PluginPhysics::Get().mForgetWorldBodies = nullptr;
  gLinks.hud = nullptr;
  gLinks.placed = nullptr;
  gLinks.driver = nullptr;
}

void EnterPlacementMode() {
  if (ObjectLevelManager::sInstance != nullptr) {
    const CameraBounds& box = ObjectLevelManager::sInstance->GetCameraBounds();
    gLinks.px = (box.xMin + box.xMax) / 2;
    gLinks.py = (box.yMin + box.yMax) / 2;
  }
  gMouseSeen = {};
  Game::Instance().SetCurrentMode(&ObjectPlacementStyle::Get());
}

void LeavePlacementMode() {
  if (Game::Instance().CurrentMode() == &ObjectPlacementStyle::Get())
    Game::Instance().SetCurrentMode(nullptr);
}

void PlacementPointer(float* x, float* y) {
  *x = gLinks.px;
  *y = gLinks.py;
}

void AdvancePlacementPointer() {
  if (const uint16_t icon = ObjectPlacementStyle::Get().HookIconObject()) gHookIcon = icon;
  // While the player holds an object to place, a move of the mouse over
  // the level puts the placement pointer, and the object with it, under
  // the mouse. While a screen over the HUD has the player's input, or the mouse is
  // on the interface (the HUD's bars and buttons, a menu), the object stays
  // where the player left it; a mouse that comes back from there takes it
  // again from its next move, so reaching for Play and coming back does
  // not throw the object to wherever the mouse lands first.
  if (const PointerState* mouse = Pointer::Get().GetPlayerState(0); mouse != nullptr && !mouse->suppressed) {
    const bool moved = gMouseSeen.set && (mouse->x != gMouseSeen.x || mouse->y != gMouseSeen.y);
    const bool onInterface =
        ScaleformGFxManager::HasFocusAbove(0) || ScaleformGFxManager::PointerOnMovie(mouse->x, mouse->y);
    const bool cameFromLevel = gMouseSeen.set && !gMouseSeen.onInterface;
    gMouseSeen = {true, onInterface, mouse->x, mouse->y};
    float x = 0, y = 0;
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    const bool holding = Game::Instance().CurrentMode() == &mode && mode.Preview() != nullptr;
    if (holding && moved && cameFromLevel && !onInterface && PointerOnBuildingPlane(*mouse, &x, &y)) {
      gLinks.px = x;
      gLinks.py = y;
    }
  }
  const GamePadState& pad = GetGamePadState(0);
  // Sticks are in [-1, 1]; the keyboard's S and W push the second stick's
  // first value up and down, D and A its second (D positive): each moves
  // the pointer the way its arrow points on the screen.
  gLinks.px += kPlacementPointerStep * (pad.stick1[0] - pad.stick2[1]);
  gLinks.py += kPlacementPointerStep * (pad.stick1[1] - pad.stick2[0]);
}

bool EntryIsUnlocked(const datamodel::GameObjectDictionaryEntry* entry) {
  const datamodel::StoredBlock* block =
      entry != nullptr ? gob::GameObjectManager::Get().GetEntryBlock(entry) : nullptr;
  return block != nullptr && UnlockManager::Get().IsItemUnlocked(*entry, *block);
}

bool EntryPassesHudFilter(const datamodel::GameObjectDictionaryEntry* entry) {
  const datamodel::StoredBlock* block =
      entry != nullptr ? gob::GameObjectManager::Get().GetEntryBlock(entry) : nullptr;
  if (block == nullptr) return false;
  const datamodel::FilterCategoryDescriptorEntry* list = entry->FilterCategories.In(*block);
  return HUDFilter::PassesFilter(list, list != nullptr ? entry->FilterCategories.count : 0, *block);
}
