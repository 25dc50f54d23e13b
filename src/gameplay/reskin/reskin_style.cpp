/*
 * Lets the player pick a mesh with the pointer and change its material over several frames. Update
 * finishes waiting jobs, casts the pointer segment, then acts on at most one of accept, back or
 * restore. Accept only queues a job; RunJobs applies it in a later update, once the textures are
 * in. Texture requests are counted: the selection holds one and each active job another, so a path
 * that drops either must give its request back. Links must be set before Enter, or nothing gets
 * selected there.
 */
#include "gameplay/reskin/reskin_style.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "gameplay/budget/budget_bar.h"
#include "objects/gob/game_objects.h"

namespace {

constexpr const char* kListType = "DobMaterialList";

// The list stays beside its entry because the entry's strings and unlock data are resolved against
// the block of the list's resource.
struct Listed {
  const datamodel::DataObject* list;
  const datamodel::DobMaterialListEntry* entry;
  int32_t index;
};

// Every entry of every material list, lists in data order.
std::vector<Listed> AllEntries() {
  std::vector<Listed> out;
  datamodel::DataObjectIterator it(kListType);
  for (datamodel::DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    // Callers use list->resource unchecked, so lists without one must be left out here.
    if (o->mpData == nullptr || o->resource == nullptr) continue;
    const auto* list = reinterpret_cast<const datamodel::DobMaterialList*>(o->mpData);
    const datamodel::DobMaterialListEntry* entries = list->Materials.In(o->resource->mpObjectsClone);
    for (uint32_t i = 0; entries != nullptr && i < list->Materials.count; ++i)
      out.push_back({o, &entries[i], static_cast<int32_t>(i)});
  }
  return out;
}

gob::MaterialReference ReferenceOf(const Listed& e) {
  gob::MaterialReference r;
  // The hash is made signed to match the %d in the text: a hash of 4294967295 with index 2 reads
  // "-1:2".
  r.listKey = static_cast<int32_t>(e.list->InstanceName.hash);
  r.index = e.index;
  std::snprintf(r.text, sizeof(r.text), "%d:%d", r.listKey, r.index);
  return r;
}

// The result is never null; a missing owner or string gives "", so callers can test the first
// character or build a string from it.
const char* Text(const datamodel::StoredString& s, const datamodel::DataObject* owner) {
  const char* text = owner != nullptr ? s.In(owner->resource->mpObjectsClone) : nullptr;
  return text != nullptr ? text : "";
}

// Matches by address, so the entry must point into the list data itself; a copy of an entry finds
// no owner.
const datamodel::DataObject* OwnerOf(const datamodel::DobMaterialListEntry* entry) {
  for (const Listed& e : AllEntries()) {
    if (e.entry == entry) return e.list;
  }
  return nullptr;
}

bool Same(const gob::MaterialReference& a, const gob::MaterialReference& b) {
  return a.listKey == b.listKey && a.index == b.index;
}

gob::RenderComponent* RenderOf(gob::GameObject* o) {
  return static_cast<gob::RenderComponent*>(o->components[gob::kPluginRender]);
}

// Loader objects (doors and cogs) keep their own look.
bool Reskinnable(gob::GameObject* o) {
  // Update relies on this check when it uses the picked object's render component without testing
  // it again.
  if (o == nullptr || o->kind != 0 || RenderOf(o) == nullptr || RenderOf(o)->instance == 0) return false;
  const datamodel::GameObjectDictionaryEntry* e = o->entry;
  return e == nullptr || (e->PuzzleLoader == 0 && e->LevelLoader == 0 && e->ScreenLoader == 0);
}

}  // namespace

ReskinStyle& ReskinStyle::Get() {
  static ReskinStyle mode;
  return mode;
}

void ReskinStyle::OnGameStart() { ClearJobs(); }

void ReskinStyle::Enter() {
  for (const Listed& e : AllEntries()) {
    // The first unlocked entry in data order becomes the selection; with none unlocked the mode
    // starts without one, and accept does nothing.
    if (mLinks != nullptr && mLinks->IsUnlocked(*e.entry, e.list->resource->mpObjectsClone)) {
      Select(ReferenceOf(e));
      break;
    }
  }
  BudgetBar& budget = BudgetBar::Instance();
  budget.Reset();
  budget.AddPartitionCategory("Texture", 0, mLinks != nullptr && mLinks->OnHome() ? 90 : 60);
  ClearJobs();
  // The built text starts with "Reskin: " and so differs from an empty one, which makes the next
  // update send the label again.
  mShownText.clear();
  FillThumbnails();
}

void ReskinStyle::Leave() {
  ReleaseSelected();
  mSelected = gob::MaterialReference();
  std::snprintf(mSelected.text, sizeof(mSelected.text), "0:0");
  BudgetBar::Instance().Clear();
  ClearJobs();
}

// Clearing the pointer makes a second call harmless: one acquire is matched by one release.
void ReskinStyle::ReleaseSelected() {
  if (mSelectedEntry != nullptr && mLinks != nullptr) mLinks->ReleaseTextures(*mSelectedEntry);
  mSelectedEntry = nullptr;
}

bool ReskinStyle::Select(const gob::MaterialReference& reference) {
  // Both lookups come before the release, so a bad reference leaves the old selection and its
  // textures in place. Selecting the current entry again releases one request and takes one,
  // leaving the count as it was.
  if (gob::FindMaterialList(reference) == nullptr) return false;
  const datamodel::DobMaterialListEntry* entry = gob::GetMaterialListEntry(reference);
  if (entry == nullptr) return false;
  ReleaseSelected();
  mSelected = reference;
  mSelectedEntry = entry;
  if (mLinks != nullptr) mLinks->AcquireTextures(*entry);
  return true;
}

void ReskinStyle::SelectByName(const char* name) {
  gob::MaterialReference reference;
  if (!gob::MaterialReference::Parse(name, &reference) || !Select(reference)) return;
  if (mLinks != nullptr) mLinks->HideCoverflow();
}

void ReskinStyle::FillThumbnails() {
  // The source and its strings live on this stack frame, so the pointers it hands out are good
  // only during the Game call below.
  struct Source : ThumbnailSource {
    ReskinLinks* links = nullptr;
    std::vector<Listed> entries;
    std::vector<std::string> names, ids;
    int32_t Count() override { return static_cast<int32_t>(entries.size()); }
    const char* Name(int32_t i) override { return names[i].c_str(); }
    const char* Id(int32_t i) override { return ids[i].c_str(); }
    bool IsUnlocked(int32_t i) override {
      return links != nullptr && links->IsUnlocked(*entries[i].entry, entries[i].list->resource->mpObjectsClone);
    }
    bool PassesFilter(int32_t i) override {
      return links != nullptr &&
             links->PassesHudFilter(*entries[i].entry, entries[i].list->resource->mpObjectsClone);
    }
  } source;
  source.links = mLinks;
  source.entries = AllEntries();
  for (const Listed& e : source.entries) {
    source.names.push_back(Text(e.entry->TextureName, e.list));
    source.ids.push_back(ReferenceOf(e).text);
  }
  Game::Instance().FillThumbnails(*this, source);
}

// Free slots give no entry and release nothing, so calling this twice in a row releases each
// request once.
void ReskinStyle::ClearJobs() {
  for (Job& job : mJobs) {
    // A cancelled job's texture request goes with it, or the textures would
    // stay held for a material nothing waits for.
    const datamodel::DobMaterialListEntry* entry =
        job.active ? gob::GetMaterialListEntry(job.material) : nullptr;
    if (entry != nullptr && mLinks != nullptr) mLinks->ReleaseTextures(*entry);
    job.active = false;
    job.target.Unbind();
  }
}

int32_t ReskinStyle::PendingJobs() const {
  int32_t n = 0;
  for (const Job& job : mJobs) n += job.active ? 1 : 0;
  return n;
}

void ReskinStyle::RunJobs() {
  for (Job& job : mJobs) {
    if (!job.active) continue;
    const datamodel::DobMaterialListEntry* entry = gob::GetMaterialListEntry(job.material);
    // Only a job whose entry still resolves waits for textures. One whose reference no longer
    // finds an entry falls through and frees its slot without applying.
    if (entry != nullptr && mLinks != nullptr && !mLinks->TexturesLoaded(*entry)) continue;
    auto* target = static_cast<gob::GameObject*>(job.target.object);
    if (target != nullptr && entry != nullptr) {
      gob::RenderComponent* render = RenderOf(target);
      if (render != nullptr) {
        // The mesh gets its own material back first, so the new one goes over that and not over an
        // earlier reskin.
        render->RestoreMaterial(job.mesh);
        if (render->ApplyMaterialTextures(job.material, job.mesh) && mLinks != nullptr)
          mLinks->Reskinned(target, job.mesh, Text(entry->TextureName, OwnerOf(entry)));
      }
    }
    // Pairs with the request made in StartJob and runs even if the target is gone or the material
    // did not go on.
    if (entry != nullptr && mLinks != nullptr) mLinks->ReleaseTextures(*entry);
    job.active = false;
    job.target.Unbind();
  }
}

// Needs a selected entry, which Update checks first. With all eight slots active it returns false
// before requesting any textures.
bool ReskinStyle::StartJob(gob::GameObject* object, int32_t mesh) {
  for (Job& job : mJobs) {
    if (job.active) continue;
    job.active = true;
    job.mesh = mesh;
    // The job keeps its own copy of the reference, so a later change of selection does not alter
    // what it applies.
    job.material = mSelected;
    job.target.BindToObject(object);
    if (mLinks != nullptr) mLinks->AcquireTextures(*mSelectedEntry);
    return true;
  }
  return false;
}

// The mesh is written only on a hit; callers must not read it when the result is null.
gob::GameObject* ReskinStyle::Pick(int32_t* mesh) {
  cVector origin, delta;
  if (mLinks == nullptr || !mLinks->PointerSegment(&origin, &delta)) return nullptr;
  gob::GameObject* best = nullptr;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if (!Reskinnable(o)) continue;
    cVector point;
    gob::CollisionTriangle triangle;
    if (!gob::GameObjectRayCast(origin, o, delta, &point, &triangle)) continue;
    // Each hit shortens the segment: the nearest object stays.
    delta = cVector{point.x - origin.x, point.y - origin.y, point.z - origin.z, 0};
    best = o;
    *mesh = triangle.material;
  }
  return best;
}

bool ReskinStyle::Locked(const datamodel::DobMaterialListEntry* entry, const gob::MaterialReference& reference) {
  (void)reference;
  // A mesh with its own material has no entry and counts as open. The lock concerns the material
  // being replaced, not the selected one.
  if (entry == nullptr || mLinks == nullptr || mLinks->UserSlotMode()) return false;
  const datamodel::DataObject* owner = OwnerOf(entry);
  return owner != nullptr && !mLinks->IsUnlocked(*entry, owner->resource->mpObjectsClone);
}

void ReskinStyle::Update(GameActionSet& actions) {
  // Jobs run before input, so a slot freed here can take this update's accept; that new job is
  // first looked at in the next update.
  RunJobs();
  int32_t mesh = 0;
  gob::GameObject* hit = Pick(&mesh);
  if (!AllEntries().empty() && hit != nullptr && mLinks != nullptr) {
    GameAction& accept = actions.actions[kActionAccept];
    GameAction& back = actions.actions[kActionBack];
    GameAction& restore = actions.actions[kActionRestore];
    auto pressed = [](const GameAction& a) { return a.down != 0 && a.changed != 0 && a.consumed == 0; };
    gob::MaterialReference applied;
    const datamodel::DobMaterialListEntry* now = FindAppliedMaterial(hit, mesh, &applied);
    if (pressed(accept)) {
      accept.consumed = 1;
      if (mSelectedEntry != nullptr) {
        // With a full budget an entry with two or more active instances still goes on; one with a
        // count of 0 or 1 brings the full message.
        if (BudgetBar::Instance().HasRoom() || mSelectedEntry->NumberOfInstancesActive > 1) {
          // The lock is tested first because StartJob has effects: a refused mesh must take no
          // slot and no textures.
          if (!Locked(now, applied) && StartJob(hit, mesh)) {
            mLinks->PlaySoundByName(Text(mSelectedEntry->ReskinSound, OwnerOf(mSelectedEntry)));
            mLinks->PlayAudioEvent(kAudioReskin);
            // Putting oak on a mesh that already has oak still queues a job and marks the level
            // changed, but reports no material change.
            if (now == nullptr || !Same(applied, mSelected)) mLinks->MaterialChanged(hit, mesh);
            mLinks->SetLevelChanged();
          }
        } else {
          BudgetBar::Instance().ShowFullMessage();
        }
      }
    } else if (pressed(back)) {
      back.consumed = 1;
      if (now != nullptr && !Same(applied, mSelected) && !Locked(now, applied)) Select(applied);
    } else if (pressed(restore)) {
      restore.consumed = 1;
      if (!Locked(now, applied)) {
        RenderOf(hit)->RestoreMaterial(mesh);
        mLinks->SetLevelChanged();
        mLinks->PlayAudioEvent(kAudioReskin);
      }
    }
  }
  ShowToolText();
  BudgetBar::Instance().UpdateAllPartitionUsage();
}

void ReskinStyle::ShowToolText() {
  std::string text = "Reskin: ";
  if (mSelectedEntry != nullptr) {
    const datamodel::DataObject* owner = OwnerOf(mSelectedEntry);
    const char* shown = Text(mSelectedEntry->ToolTipName, owner);
    // An entry without a tooltip name falls back to its texture name.
    text += shown[0] != '\0' ? shown : Text(mSelectedEntry->TextureName, owner);
  }
  if (text == mShownText) return;
  mShownText = text;
  Game::Instance().SetCurrentToolText(text.c_str());
}

// Loader objects are included, since Reskinnable is not asked. Clearing the jobs keeps waiting
// ones from putting materials back on afterwards.
void ReskinStyle::RestoreAll() {
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    gob::RenderComponent* render = RenderOf(o);
    if (render == nullptr || render->instance == 0) continue;
    const int32_t meshes = gob::GetRenderLinks().MaterialCount(render->instance);
    for (int32_t i = 0; i < meshes; ++i) render->RestoreMaterial(i);
  }
  ClearJobs();
}

const datamodel::DobMaterialListEntry* ReskinStyle::FindAppliedMaterial(gob::GameObject* object, int32_t mesh,
                                                                        gob::MaterialReference* reference) {
  gob::RenderComponent* render = object != nullptr ? RenderOf(object) : nullptr;
  if (render == nullptr || render->instance == 0) return nullptr;
  const char* name = gob::GetRenderLinks().MaterialName(render->instance, mesh);
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (const Listed& e : AllEntries()) {
    // The match is by texture name, ignoring case, so if two entries share a texture the first in
    // data order is returned. The reference is left untouched when nothing matches.
    if (strcasecmp(Text(e.entry->TextureName, e.list), name) != 0) continue;
    if (reference != nullptr) *reference = ReferenceOf(e);
    return e.entry;
  }
  return nullptr;
}
