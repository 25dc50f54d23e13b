/*
 * Connects the material mode to the rest of the game and carries objects' applied materials in and
 * out of a save. The mode calls back through g_links, which finds the list owning an entry,
 * forwards to paint, audio, unlocks and filter, and counts changes for the summary. For saves,
 * AppliedObjectMaterials reads one texture hash per mesh and ApplyObjectMaterials puts them back.
 * If the model is not ready, the hashes wait in g_pending, and AdvanceReskinLink must run
 * regularly to try them again.
 */
#include "boot/game/reskin_link.h"

#include <cstdio>
#include <string>

#include "boot/draw/main_view.h"
#include "boot/game/hud_link.h"
#include "boot/game/living_link.h"
#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/input/pointer/pointer.h"
#include "framework/text/name_hash.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/hud/hud_filter.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/reskin/reskin_style.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/gob/game_objects.h"
#include "objects/render_plugin/render_plugin.h"
#include "paint/manager/paint_descriptors.h"
#include "services/core/print.h"
#include "shadercore/textures/texture_manager.h"

namespace {

constexpr const char* kListType = "DobMaterialList";
// The user-slot game mode: a slot's own creation, where locked materials
// are no bar.
constexpr int32_t kUserSlotMode = 6;


// Stored strings are resolved against the object block of the resource that owns them, so the
// right owner is needed. A null owner or an unset string gives an empty text, never null.
const char* Text(const datamodel::StoredString& s, const datamodel::DataObject* owner) {
  const char* text = owner != nullptr ? s.In(owner->resource->mpObjectsClone) : nullptr;
  return text != nullptr ? text : "";
}

gob::RenderComponent* RenderOf(gob::GameObject* o) {
  return o != nullptr ? static_cast<gob::RenderComponent*>(o->components[gob::kPluginRender]) : nullptr;
}

// A texture counts as in once it has its own pixels, not the placeholder's.
bool TextureIn(const char* name) {
  // A material may leave a map unnamed; an empty name counts as in, or such a material would never
  // finish loading.
  if (name == nullptr || name[0] == '\0') return true;
  const ShaderCore::EngineTexture* t = ShaderCore::EngineTextureManager::Find(name, false);
  if (t == nullptr || t->block.width == 0) return false;
  const ShaderCore::EngineTexture* waiting = ShaderCore::NullTexture();
  // Comparing pixel pointers tells a real texture from one still borrowing the placeholder's. With
  // no placeholder, when the placeholder itself was asked for, or when the texture has no pixel
  // pointer, there is nothing to wait for and it counts as in.
  return waiting == nullptr || t == waiting || t->block.pixels == nullptr ||
         t->block.pixels != waiting->block.pixels;
}

class GameReskinLinks final : public ReskinLinks {
 public:
  bool IsUnlocked(const datamodel::DobMaterialListEntry& entry, const datamodel::StoredBlock& block) override {
    return UnlockManager::Get().IsItemUnlocked(entry, block);
  }
  bool PassesHudFilter(const datamodel::DobMaterialListEntry& entry, const datamodel::StoredBlock& block) override {
    // The categories are relative to the block, and a null result goes on with a count of 0 so the
    // filter never walks a missing array.
    const datamodel::FilterCategoryDescriptorEntry* categories = entry.FilterCategories.In(block);
    return HUDFilter::PassesFilter(categories, categories != nullptr ? entry.FilterCategories.count : 0, block);
  }
  // Gives a start point and the full way to the far end, not a unit direction: from (1, 2, 3) to
  // (1, 2, 13) gives a delta of (0, 0, 10). On false both outputs are left untouched.
  bool PointerSegment(cVector* origin, cVector* delta) override {
    const PointerState* pointer = Pointer::Get().GetPlayerState(0);
    cVector from, to;
    if (pointer == nullptr || !MainViewSegment(pointer->x, pointer->y, &from, &to)) return false;
    *origin = from;
    *delta = cVector{to.x - from.x, to.y - from.y, to.z - from.z, 0};
    return true;
  }
  void AcquireTextures(const datamodel::DobMaterialListEntry& entry) override {
    // The paint manager takes a non-const entry, hence the cast. Acquire and release look the
    // owner up anew each time, so the entry must be the one inside the loaded list and not a copy.
    PaintManager::AcquireMaterialTextures(MaterialListOwner(entry), const_cast<datamodel::DobMaterialListEntry*>(&entry));
  }
  void ReleaseTextures(const datamodel::DobMaterialListEntry& entry) override {
    PaintManager::ReleaseMaterialTextures(MaterialListOwner(entry), const_cast<datamodel::DobMaterialListEntry*>(&entry));
  }
  // All three maps have to be in. If no loaded list holds the entry, its names read as empty and
  // count as in.
  bool TexturesLoaded(const datamodel::DobMaterialListEntry& entry) override {
    const datamodel::DataObject* owner = MaterialListOwner(entry);
    return TextureIn(Text(entry.TextureName, owner)) && TextureIn(Text(entry.NormalMapName, owner)) &&
           TextureIn(Text(entry.SpecularMapName, owner));
  }
  void PlaySoundByName(const char* name) override {
    if (name != nullptr && name[0] != '\0') ::PlaySoundByName(name);
  }
  void PlayAudioEvent(int32_t event) override {
    // With no game audio present the event is dropped.
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void SetLevelChanged() override { LevelStorage::Get().MarkLevelChanged(); }
  void MaterialChanged(gob::GameObject* object, int32_t mesh) override {
    ZanvilChain::OnMaterialApplied(object, mesh);
  }
  bool UserSlotMode() override { return Game::Instance().GameMode() == kUserSlotMode; }
  bool OnHome() override {
    return gCurrentLayout != nullptr && gCurrentLayout->LayoutName.hash == HashNameNoCase("Home");
  }
  void HideCoverflow() override { LevelShowCoverflow(false); }
  void Reskinned(gob::GameObject* object, int32_t mesh, const char* material) override {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the player gave %s (mesh %d) the material %s\n", object->name,
                       mesh, material);
    ++reskins;
    last = std::string(object->name) + " in " + material;
  }
  int32_t reskins = 0;
  std::string last;
};

// Holds the object's id and not a pointer, so an object deleted while waiting is simply not found
// again.
struct Pending {
  uint32_t id = 0;
  std::vector<uint32_t> hashes;
};

GameReskinLinks g_links;
bool g_linked = false;
std::vector<Pending> g_pending;
int32_t g_restored = 0;

// The first listed entry whose texture has the hash, as a reference.
bool ReferenceOfHash(uint32_t hash, gob::MaterialReference* reference) {
  datamodel::DataObjectIterator it(kListType);
  for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    if (o->mpData == nullptr || o->resource == nullptr) continue;
    const auto* list = reinterpret_cast<const datamodel::DobMaterialList*>(o->mpData);
    const datamodel::DobMaterialListEntry* entries = list->Materials.In(o->resource->mpObjectsClone);
    for (uint32_t i = 0; entries != nullptr && i < list->Materials.count; ++i) {
      if (entries[i].TextureName.hash != hash) continue;
      reference->listKey = static_cast<int32_t>(o->InstanceName.hash);
      reference->index = static_cast<int32_t>(i);
      // The key is a hash printed as a signed number, so it can be negative: hash 0xFFFFFFFE at
      // index 3 becomes "-2:3".
      std::snprintf(reference->text, sizeof(reference->text), "%d:%d", reference->listKey, reference->index);
      return true;
    }
  }
  return false;
}

// False while the object's model is not in: try again later.
bool Apply(gob::GameObject* object, const std::vector<uint32_t>& hashes) {
  gob::RenderComponent* render = RenderOf(object);
  // True means there is nothing left to wait for, which includes an object that has no render
  // instance to dress.
  if (render == nullptr || render->instance == 0) return true;
  gob::RenderLinks& links = gob::GetRenderLinks();
  if (!links.IsLoaded(render->instance) || !links.MaterialsReady(render->instance)) return false;
  const int32_t meshes = links.MaterialCount(render->instance);
  // Stops at the shorter of the two counts: with three meshes and two hashes, meshes 0 and 1 are
  // handled and mesh 2 keeps what it has.
  for (int32_t i = 0; i < meshes && i < static_cast<int32_t>(hashes.size()); ++i) {
    gob::MaterialReference reference;
    if (hashes[i] != 0 && ReferenceOfHash(hashes[i], &reference)) {
      if (render->ApplyMaterialTextures(reference, i)) ++g_restored;
    } else {
      // Reached for hash 0 and for a material that no loaded list holds; both fall back to the
      // model's own.
      render->RestoreMaterial(i);
    }
  }
  return true;
}

}  // namespace

datamodel::DataObject* MaterialListOwner(const datamodel::DobMaterialListEntry& entry) {
  datamodel::DataObjectIterator it(kListType);
  for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    if (o->mpData == nullptr || o->resource == nullptr) continue;
    const auto* list = reinterpret_cast<const datamodel::DobMaterialList*>(o->mpData);
    const datamodel::DobMaterialListEntry* entries = list->Materials.In(o->resource->mpObjectsClone);
    // Ownership is decided by address: the entry must lie within the list's array. An equal copy
    // elsewhere gives null.
    if (entries != nullptr && &entry >= entries && &entry < entries + list->Materials.count) return o;
  }
  return nullptr;
}

void InstallReskinLink() {
  ReskinStyle& mode = ReskinStyle::Get();
  mode.SetLinks(&g_links);
  // The mode is linked to the game once. g_linked stays set through removal, so a later install
  // does not link it again.
  if (!g_linked) Game::Instance().LinkMode(&mode);
  g_linked = true;
  g_links.reskins = 0;
  g_links.last.clear();
  g_pending.clear();
  g_restored = 0;
}

void RemoveReskinLink() {
  ReskinStyle& mode = ReskinStyle::Get();
  // The mode is left while its links are still set, so a link call made on the way out still has
  // an object to reach. The counters are kept, so the summary can be printed after removal.
  if (Game::Instance().CurrentMode() == &mode) Game::Instance().SetCurrentMode(nullptr);
  mode.SetLinks(nullptr);
  g_pending.clear();
}

void AdvanceReskinLink() {
  for (auto it = g_pending.begin(); it != g_pending.end();) {
    gob::GameObject* o = gob::GameObjectManager::Get().FindObjectById(it->id);
    // An entry goes when its object has vanished or its materials are on; erase returns the
    // following element, which keeps the loop valid.
    it = o == nullptr || Apply(o, it->hashes) ? g_pending.erase(it) : std::next(it);
  }
}

std::vector<uint32_t> AppliedObjectMaterials(gob::GameObject* object) {
  gob::RenderComponent* render = RenderOf(object);
  if (render == nullptr || render->instance == 0) return {};
  const int32_t meshes = gob::GetRenderLinks().MaterialCount(render->instance);
  // A negative count is treated as no meshes. Entries start at 0, which is what a mesh without an
  // applied material keeps.
  std::vector<uint32_t> hashes(static_cast<size_t>(meshes > 0 ? meshes : 0), 0);
  for (int32_t i = 0; i < meshes; ++i) {
    if (const datamodel::DobMaterialListEntry* e = ReskinStyle::FindAppliedMaterial(object, i, nullptr))
      hashes[static_cast<size_t>(i)] = e->TextureName.hash;
  }
  return hashes;
}

void ApplyObjectMaterials(gob::GameObject* object, const std::vector<uint32_t>& hashes) {
  // Tried at once, and queued only if the model is not ready.
  if (object == nullptr || Apply(object, hashes)) return;
  for (Pending& p : g_pending) {
    // One waiting entry per object: a newer set of hashes replaces the older one.
    if (p.id == object->GetId()) {
      p.hashes = hashes;
      return;
    }
  }
  g_pending.push_back({object->GetId(), hashes});
}

void PrintReskinSummary() {
  if (g_links.reskins == 0 && g_restored == 0) return;
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: material mode: %d mesh%s given a new material (the last: %s); %d saved "
                     "material%s put back on load\n",
                     g_links.reskins, g_links.reskins == 1 ? "" : "es",
                     g_links.last.empty() ? "none" : g_links.last.c_str(), g_restored, g_restored == 1 ? "" : "s");
}
