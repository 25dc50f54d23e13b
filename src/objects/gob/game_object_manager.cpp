/*
 * Owns the game objects and their components, and the tables that lead from dictionary entries to
 * their assets. Init sets up the pools and binds the entries and layouts already present; later
 * ones arrive through the two clients. CreateObject finds an entry, builds one object per part,
 * links them into a chain, requests the entry's resources and sets up the components. Update then
 * runs the plug-ins and the objects, and DestroyObject takes a whole chain apart again. Objects
 * can be made only between Init and Shutdown.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/memory/memory_map.h"
#include "objects/gob/game_objects.h"
#include "objects/gob/selection_effect.h"
#include "objects/level_resources/level_resources.h"
#include "render/iface/render_iface.h"
#include "services/streaming/pomkart.h"

namespace gob {
namespace {

constexpr const char* kEntryType = "GameObjectDictionaryEntry";
constexpr const char* kLayoutType = "Layout";
constexpr const char* kPoolPartition = "PartitionGameObjectManager";
// Init finds partition i by name i, so the order here decides which partition EntryResources gets
// for an index such as kMesh.
constexpr const char* kPartitionNames[GameObjectManager::kPartitionCount] = {
    "PartitionCollisionHigh", "PartitionCollisionLow", "PartitionMesh",
    "PartitionOefDefs",       "PartitionMotionBanks",  "PartitionSkeletons"};
// Plug-ins are created in this order; the creature plug-in comes last.
constexpr int kCreationOrder[kPluginCount] = {kPluginAI,      kPluginAnimation,   kPluginPhysics,
                                              kPluginRender,  kPluginSpatialGrid, kPluginVFX,
                                              kPluginCreature};
// A launcher that launches itself (or a ring of them) ends here.
constexpr int kMaxLaunchDepth = 8;

// References find objects, and objects are made by name, through this.
class Directory final : public datamodel::GameObjectDirectory {
 public:
  datamodel::ReferenceTarget* FindObjectById(uint32_t id) override {
    return GameObjectManager::Get().FindObjectById(id);
  }
  datamodel::ReferenceTarget* CreateObjectFromEntry(uint32_t id, const char* name) override {
    // The id handed in is the hash of a dictionary entry, not the id of the new object: the
    // explicit id is 0, so the object gets one made from its name. Its kind is 1, so it has no AI
    // or physics component.
    return GameObjectManager::Get().CreateObjectFromEntry(0, id, name, cMatrix::kIdentity, 1, 0);
  }
};
Directory gDirectory;

void Request(const SAS::ResourceKey* key, IAllocator* partition) { Pomkart::RequestResource(key, partition); }
void Release(const SAS::ResourceKey* key, IAllocator* partition) { Pomkart::ReleaseResource(key, partition); }

bool Named(const char* text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

// --- plug-ins ---

GameObjectComponent* GameObjectPlugin::CreateComponent(GameObject* object) {
  // Objects of a kind other than 0, and those created in play, start at the middle word of the
  // pool: word 6 of 12, where the others start at 0. SetStartWord makes the same choice for the
  // objects' own pool.
  bool upper = object->kind != 0 || (object->flags & kFlagCreatedInPlay) != 0;
  pool.SetStartWord(upper ? pool.wordCount() / 2 : 0);
  void* block = pool.Alloc();
  if (block == nullptr) return nullptr;
  std::memset(block, 0, pool.blockSize());
  GameObjectComponent* component = ConstructComponent(block);
  component->owner = object;
  return component;
}

void GameObjectPlugin::DestroyComponent(GameObjectComponent* component) {
  if (component == nullptr) return;
  component->~GameObjectComponent();
  pool.Free(component);
}

// --- the manager ---

GameObjectManager::GameObjectManager() { mResources = ResourceCalls{&Request, &Release}; }

GameObjectManager& GameObjectManager::Get() {
  // Never deleted, so no destructor of the manager runs while the program exits.
  static GameObjectManager* manager = new GameObjectManager();
  return *manager;
}

GameObjectManager::EntryClient::EntryClient() : DataTypeClient(kEntryType, nullptr) {}
void GameObjectManager::EntryClient::OnBind(datamodel::DataObject* object) { Get().BindEntry(object); }
void GameObjectManager::EntryClient::OnUnbind(datamodel::DataObject* object) { Get().UnbindEntry(object); }

// Bound by the manager's Init only, not through the chain of all clients
// (the layouts' own client of the level statics stays the first there).
GameObjectManager::LayoutClient::LayoutClient() { typeName = kLayoutType; }
void GameObjectManager::LayoutClient::OnBind(datamodel::DataObject* object) { Get().BindLayout(object); }
void GameObjectManager::LayoutClient::OnUnbind(datamodel::DataObject* object) { Get().UnbindLayout(object); }

// Only the pointer is kept. Init and Shutdown open and close the plug-in's pool, so a plug-in has
// to be installed before Init and stay alive until Shutdown is over.
void GameObjectManager::InstallPlugin(int slot, GameObjectPlugin* plugin) {
  if (slot >= 0 && slot < kPluginCount) mPlugins[slot] = plugin;
}

void GameObjectManager::SetResourceCalls(const ResourceCalls& calls) {
  // The calls are replaced as a pair: if either is null both defaults come back, so a request is
  // not matched with a release of another origin.
  mResources =
      calls.request != nullptr && calls.release != nullptr ? calls : ResourceCalls{&Request, &Release};
}

void GameObjectManager::Init() {
  if (mInitialised) Shutdown();
  SelectionEffect::Init();
  mObjectPartition = MemoryMap::FindPartitionOrReport(kPoolPartition);
  mPool.Init(kObjectPoolSize, mObjectPartition, sizeof(GameObject));
  for (int slot : kCreationOrder) {
    if (GameObjectPlugin* plugin = mPlugins[slot]) {
      plugin->pool.Init(kObjectPoolSize, mObjectPartition, plugin->ComponentSize());
      plugin->Init();
    }
  }
  mEntryCount = 0;
  datamodel::DataTypeClient::Unbind(&mEntryClient);
  datamodel::DataTypeClient::Bind(&mEntryClient);
  // Entries that arrived before the manager are bound now.
  datamodel::DataObjectIterator entries(kEntryType);
  while (datamodel::DataObject* o = entries.Next()) BindEntry(o);
  datamodel::DataTypeClient::Unbind(&mLayoutClient);
  datamodel::DataTypeClient::Bind(&mLayoutClient);
  datamodel::DataObjectIterator layouts(kLayoutType);
  while (datamodel::DataObject* o = layouts.Next()) BindLayout(o);
  for (int i = 0; i < kPartitionCount; ++i)
    mPartitions[i] = MemoryMap::FindPartitionOrReport(kPartitionNames[i]);
  datamodel::SetGameObjectDirectory(&gDirectory);
  mInitialised = true;
}

void GameObjectManager::Shutdown() {
  if (!mInitialised) return;
  // Objects still alive go first, so that no reference is left bound to a
  // freed block.
  while (GameObject* o = FirstObject()) DestroyObject(o);
  // The client goes first, so that no entry is bound through it while the table is drained. The
  // entries are unbound while the plug-ins are still up, because UnbindEntry calls their
  // ReleaseEntryAssets.
  datamodel::DataTypeClient::Unbind(&mEntryClient);
  while (!mEntryObjects.empty()) UnbindEntry(mEntryObjects.begin()->second);
  datamodel::DataTypeClient::Unbind(&mLayoutClient);
  // The resource manager has to let go of the listeners before clear frees them.
  for (auto& creation : mLayoutCreations)
    SAS::DetachResourceListener(SAS::GetResourceManager(), creation.second.get());
  mLayoutCreations.clear();
  for (int slot = 0; slot < kPluginCount; ++slot) {
    if (GameObjectPlugin* plugin = mPlugins[slot]) {
      plugin->Shutdown();
      plugin->pool.Shutdown();
    }
  }
  mPool.Shutdown();
  for (auto& assets : mPartAssets) {
    for (SAS::ResourceListener* l :
         {&assets.second->objectCollision, &assets.second->pickingHigh, &assets.second->pickingLow}) {
      SAS::DetachResourceListener(SAS::GetResourceManager(), l);
    }
  }
  mPartAssets.clear();
  mEntryObjects.clear();
  datamodel::SetGameObjectDirectory(nullptr);
  mInitialised = false;
}

// --- dictionary ---

const datamodel::StoredBlock* GameObjectManager::GetEntryBlock(const GameObjectDictionaryEntry* entry) const {
  // Stored strings and arrays are resolved against this block, so null means that nothing inside
  // the entry can be read. An entry that is not bound, or whose data object has no resource, gives
  // null.
  auto it = mEntryObjects.find(entry);
  if (it == mEntryObjects.end() || it->second->resource == nullptr) return nullptr;
  return &it->second->resource->mpObjectsClone;
}

datamodel::DataObject* GameObjectManager::GetEntryDataObject(const GameObjectDictionaryEntry* entry) const {
  auto it = mEntryObjects.find(entry);
  return it == mEntryObjects.end() ? nullptr : it->second;
}

uint32_t GameObjectManager::GetPartCount(const GameObjectDictionaryEntry* entry) const {
  // Counts no parts when the entry has no block, so a loop up to this count can use GetPart's
  // result without a null check.
  return entry != nullptr && GetEntryBlock(entry) != nullptr ? entry->ObjectDescriptors.count : 0;
}

const GameObjectDescriptor* GameObjectManager::GetPart(const GameObjectDictionaryEntry* entry,
                                                       uint32_t i) const {
  const datamodel::StoredBlock* block = GetEntryBlock(entry);
  if (block == nullptr || i >= entry->ObjectDescriptors.count) return nullptr;
  return entry->ObjectDescriptors.In(*block) + i;
}

const char* GameObjectManager::Text(const GameObjectDictionaryEntry* entry,
                                    const datamodel::StoredString& s) const {
  // The result is an empty string rather than null, also for an entry that is not bound; callers
  // detect a missing name with Named.
  const datamodel::StoredBlock* block = GetEntryBlock(entry);
  const char* text = block != nullptr ? s.In(*block) : nullptr;
  return text != nullptr ? text : "";
}

void GameObjectManager::BindLayout(datamodel::DataObject* object) {
  const auto* layout = reinterpret_cast<const datamodel::Layout*>(object->mpData);
  if (layout == nullptr) return;
  // A layout that is bound again gets a new listener, so the old one is detached and freed first.
  UnbindLayout(object);
  const datamodel::StoredBlock* block =
      object->resource != nullptr ? &object->resource->mpObjectsClone : nullptr;
  const char* name = block != nullptr ? layout->DefaultCreation.In(*block) : nullptr;
  if (!Named(name)) return;
  // The listener is attached by address, and on the heap that address stays the same when
  // ownership moves into the map.
  auto listener = std::make_unique<SAS::ResourceListener>();
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, name, "CRE");
  SAS::AttachResourceListener(SAS::GetResourceManager(), &key, listener.get());
  mLayoutCreations[layout] = std::move(listener);
}

void GameObjectManager::UnbindLayout(datamodel::DataObject* object) {
  auto it = mLayoutCreations.find(reinterpret_cast<const datamodel::Layout*>(object->mpData));
  if (it == mLayoutCreations.end()) return;
  SAS::DetachResourceListener(SAS::GetResourceManager(), it->second.get());
  mLayoutCreations.erase(it);
}

const SAS::ResourceListener* GameObjectManager::GetLayoutCreation(const datamodel::Layout* layout) const {
  auto it = mLayoutCreations.find(layout);
  return it == mLayoutCreations.end() ? nullptr : it->second.get();
}

PartAssets* GameObjectManager::GetPartAssets(const GameObjectDescriptor* part) const {
  auto it = mPartAssets.find(part);
  return it == mPartAssets.end() ? nullptr : it->second.get();
}

void GameObjectManager::RefreshEntryCount() {
  datamodel::DataTypeInfo* type = datamodel::FindDataType(kEntryType);
  mEntryCount = type != nullptr ? type->mInstanceCount : 0;
}

void GameObjectManager::BindEntry(datamodel::DataObject* object) {
  auto* entry = reinterpret_cast<const GameObjectDictionaryEntry*>(object->mpData);
  if (entry == nullptr) return;
  for (GameObjectPlugin* plugin : mPlugins) {
    if (plugin != nullptr) plugin->BindEntryAssets(entry);
  }
  // Must stand before the loop: GetPartCount, GetPart and Text find the entry's block through this
  // table, and without the record the count would be 0.
  mEntryObjects[entry] = object;
  RefreshEntryCount();
  for (uint32_t i = 0; i < GetPartCount(entry); ++i) {
    const GameObjectDescriptor* part = GetPart(entry, i);
    std::unique_ptr<PartAssets>& assets = mPartAssets[part];
    // On a second bind the old listeners may still be attached, and the assignment below frees
    // them, so they are detached first.
    if (assets != nullptr) {
      for (SAS::ResourceListener* l : {&assets->objectCollision, &assets->pickingHigh, &assets->pickingLow}) {
        SAS::DetachResourceListener(SAS::GetResourceManager(), l);
      }
    }
    assets = std::make_unique<PartAssets>();
    struct Attach {
      SAS::ResourceListener* listener;
      const char* name;
      const char* type;
    } attach[] = {{&assets->objectCollision, Text(entry, part->Physics.ObjectCollisionMesh), "GOC"},
                  {&assets->pickingHigh, Text(entry, part->Render.PickingCollisionMeshHIGH), "COL"},
                  {&assets->pickingLow, Text(entry, part->Render.PickingCollisionMesh), "GOC3D"}};
    for (const Attach& a : attach) {
      // With an empty name there is no resource to wait for; the listener exists but stays
      // unattached.
      if (!Named(a.name)) continue;
      SAS::ResourceKey key;
      SAS::MakeResourceKey(&key, a.name, a.type);
      SAS::AttachResourceListener(SAS::GetResourceManager(), &key, a.listener);
    }
  }
}

void GameObjectManager::UnbindEntry(datamodel::DataObject* object) {
  auto* entry = reinterpret_cast<const GameObjectDictionaryEntry*>(object->mpData);
  if (entry == nullptr) return;
  for (GameObjectPlugin* plugin : mPlugins) {
    if (plugin != nullptr) plugin->ReleaseEntryAssets(entry);
  }
  RefreshEntryCount();
  for (uint32_t i = 0; i < GetPartCount(entry); ++i) {
    auto it = mPartAssets.find(GetPart(entry, i));
    if (it == mPartAssets.end()) continue;
    for (SAS::ResourceListener* l :
         {&it->second->objectCollision, &it->second->pickingHigh, &it->second->pickingLow}) {
      SAS::DetachResourceListener(SAS::GetResourceManager(), l);
    }
    mPartAssets.erase(it);
  }
  // Comes last, because GetPartCount and GetPart need the record to reach the parts above.
  mEntryObjects.erase(entry);
}

const GameObjectDictionaryEntry* GameObjectManager::FindDictionaryEntry(const char* name) const {
  if (name == nullptr) return nullptr;
  return FindDictionaryEntryByHash(datamodel::GameObjectIdFromName(name));
}

// Walks the data objects of the entry type and returns the first match, so a lookup takes time in
// proportion to the size of the dictionary.
const GameObjectDictionaryEntry* GameObjectManager::FindDictionaryEntryByHash(uint32_t hash) const {
  datamodel::DataObjectIterator it(kEntryType);
  while (datamodel::DataObject* o = it.Next()) {
    if (o->InstanceName.hash == hash) return reinterpret_cast<const GameObjectDictionaryEntry*>(o->mpData);
  }
  return nullptr;
}

const GameObjectDictionaryEntry* GameObjectManager::GetDictionaryEntry(int n) const {
  if (n < 0) return nullptr;
  datamodel::DataObjectIterator it(kEntryType);
  while (datamodel::DataObject* o = it.Next()) {
    if (n-- == 0) return reinterpret_cast<const GameObjectDictionaryEntry*>(o->mpData);
  }
  return nullptr;
}

// --- objects ---

GameObject* GameObjectManager::NextObject(const GameObject* after) const {
  if (mPool.capacity() == 0) return nullptr;
  // The walk goes by block index and returns every live part, not just roots. Null starts it from
  // block 0, and otherwise only the index of the given block matters.
  uint32_t i = after == nullptr ? 0 : mPool.IndexOf(after) + 1;
  for (; i < mPool.capacity(); ++i) {
    if (mPool.IsUsed(i)) return static_cast<GameObject*>(mPool.Block(i));
  }
  return nullptr;
}

GameObject* GameObjectManager::FindObjectById(uint32_t id) const {
  for (GameObject* o = FirstObject(); o != nullptr; o = NextObject(o)) {
    if (o->id == id) return o;
  }
  return nullptr;
}

// Objects with the same name share a hash, so if the first holds it the second gets the hash plus
// kIdStep, and a third the hash plus twice the step.
uint32_t GameObjectManager::NextFreeId(uint32_t id) const {
  // At most 384 ids are taken, so this ends within 385 steps.
  while (FindObjectById(id) != nullptr) id += kIdStep;
  return id;
}

void GameObjectManager::SetStartWord(OrviBlockAlloc& pool, int32_t kind, uint32_t flags) {
  bool upper = kind != 0 || (flags & kFlagCreatedInPlay) != 0;
  pool.SetStartWord(upper ? pool.wordCount() / 2 : 0);
}

namespace {

// True when there is a mesh name, at least one idle state and no unnamed state in either list; an
// empty reaction list passes.
bool AnimationComplete(const GameObjectManager& m, const GameObjectDictionaryEntry* e,
                       const datamodel::PluginAnimationDescriptor& d) {
  const datamodel::StoredBlock* block = m.GetEntryBlock(e);
  if (block == nullptr || !Named(m.Text(e, d.MeshName)) || d.IdleAnimationStates.count == 0) return false;
  for (const auto* list : {&d.IdleAnimationStates, &d.ReactionAnimationStates}) {
    const datamodel::AnimationState* s = list->In(*block);
    for (uint32_t i = 0; i < list->count; ++i) {
      if (!Named(m.Text(e, s[i].AnimationName))) return false;
    }
  }
  return true;
}

// Stricter than AnimationComplete: each of the three lists must have an element, and both
// placement animations need a name.
bool CreatureComplete(const GameObjectManager& m, const GameObjectDictionaryEntry* e,
                      const datamodel::PluginCreatureDescriptor& d) {
  const datamodel::StoredBlock* block = m.GetEntryBlock(e);
  if (block == nullptr || !Named(m.Text(e, d.Model.MeshName)) ||
      !Named(m.Text(e, d.PlacementAnimation.AnimationName)) ||
      !Named(m.Text(e, d.PlacementToIdleAnimation.AnimationName))) {
    return false;
  }
  for (const auto* list : {&d.IdleAnimations, &d.MovingAnimations, &d.ReactionAnimations}) {
    if (list->count == 0) return false;
    const datamodel::CreatureAnimation* a = list->In(*block);
    for (uint32_t i = 0; i < list->count; ++i) {
      if (!Named(m.Text(e, a[i].AnimationName))) return false;
    }
  }
  return true;
}

}  // namespace

GameObject* GameObjectManager::CreateObject(const char* dictionaryName, const char* instanceName,
                                            const cMatrix& m, int32_t kind, uint32_t flags,
                                            uint32_t explicitId, const uint32_t* partIds) {
  uint32_t hash = dictionaryName != nullptr ? datamodel::GameObjectIdFromName(dictionaryName) : 0;
  return CreateObjectFromEntry(explicitId, hash, instanceName, m, kind, flags, partIds);
}

GameObject* GameObjectManager::CreateObjectFromEntry(uint32_t explicitId, uint32_t entryHash,
                                                     const char* instanceName, const cMatrix& m, int32_t kind,
                                                     uint32_t flags, const uint32_t* partIds) {
  if (!mInitialised) return nullptr;
  if (instanceName == nullptr) instanceName = "";
  const GameObjectDictionaryEntry* entry = FindDictionaryEntryByHash(entryHash);
  // A given id is used as it stands, without a search for a clash; 0 asks for one made from the
  // name.
  uint32_t id = explicitId != 0 ? explicitId : NextFreeId(HashNameNoCase(instanceName));
  uint32_t parts = GetPartCount(entry);
  if (entry == nullptr || parts == 0) return nullptr;

  GameObject* first = nullptr;
  GameObject* prev = nullptr;
  for (uint32_t i = 0; i < parts; ++i) {
    const GameObjectDescriptor* part = GetPart(entry, i);
    SetStartWord(mPool, kind, flags);
    void* block = mPool.Alloc();
    // A full pool drops this part and goes on, so a chain can be shorter than the entry's part
    // list; when no part fits, the result is null.
    if (block == nullptr) continue;
    GameObject* o = new (block) GameObject();
    o->Init();
    o->Reset(m, part, entry, kind, flags);
    o->entryHash = entryHash;

    if (i == 0) {
      o->SetName(instanceName);
      o->id = id;
    } else {
      char name[kNameSize];
      // Part 2 with the name Wheel, in an object named Car, becomes Car_2_Wheel.
      std::snprintf(name, sizeof(name), "%s_%i_%s", instanceName, static_cast<int>(i),
                    Text(entry, part->Name));
      // Keeps at most 46 characters. The cut comes before SetName so that the hash is taken from
      // the shortened text; names that differ only beyond it hash alike, and NextFreeId then tells
      // them apart.
      name[46] = '\0';
      o->SetName(name);
      uint32_t hash = o->id;
      o->id = 0;  // not a clash with itself
      // partIds needs an element for each part, but element 0 is not read, as the first part takes
      // its id from explicitId.
      o->id = partIds != nullptr ? partIds[i] : NextFreeId(hash);
    }

    if (first != nullptr) {
      // Only later parts get a rootRef; GetRoot takes an unbound one to mean that the part is
      // itself the root.
      o->rootRef.BindToObject(first);
      prev->nextPartRef.BindToObject(o);
    }

    bool creatureComplete =
        AnimationComplete(*this, entry, part->Animation) && CreatureComplete(*this, entry, part->Creature);
    for (int slot = 0; slot < kPluginCount; ++slot) {
      o->components[slot] = nullptr;
      GameObjectPlugin* plugin = mPlugins[slot];
      if (plugin == nullptr) continue;
      // Kinds other than 0 have no AI and no physics component, so code that uses these slots must
      // allow for null.
      if (kind != 0 && (slot == kPluginAI || slot == kPluginPhysics)) continue;
      if (slot == kPluginCreature && creatureComplete) continue;
      o->components[slot] = plugin->CreateComponent(o);
    }

    datamodel::ResolveObjectReferences(o);
    // Made once per part, although it covers the whole entry. DestroyObject releases once per part
    // too, so an object of three parts makes three requests and three releases.
    RequestEntryResources(entry);
    if (first == nullptr) first = o;
    prev = o;
  }
  if (first == nullptr) return nullptr;

  // The scale is computed before Setup so that components can read it there, and Setup waits until
  // all parts are linked. The picking box follows Setup because HasCreature asks whether the
  // creature component is set up.
  first->ComputeScale();
  for (GameObject* p = first; p != nullptr; p = p->GetNextPart()) {
    for (GameObjectComponent* c : p->components) {
      if (c != nullptr) c->Setup(p->part);
    }
  }
  first->UpdatePickingCollision();
  // Only a world object that is still loading stays in kStateLoading for UpdateFade to finish; the
  // others start active, with fadeTimer already at 0.
  if (!(first->IsWorldObject() && !first->AreResourcesLoaded())) {
    for (GameObject* p = first; p != nullptr; p = p->GetNextPart()) {
      p->state = kStateActive;
      p->fadeTimer = 0.0f;
    }
  }
  return first;
}

void GameObjectManager::DestroyObject(GameObject* object) {
  // Null, a pointer from outside the pool and a block that is already free are ignored. A call on
  // any part removes the whole object, beginning with its root.
  if (object == nullptr || !mPool.Owns(object) || !mPool.IsUsed(mPool.IndexOf(object))) return;
  GameObject* root = object->GetRoot();
  for (GameObject* part = root; part != nullptr;) {
    // Read now, since nextPartRef is unbound and the block freed before the loop goes on.
    GameObject* next = part->GetNextPart();
    // Every part lets go of its tint bindings while its models still exist.
    part->requestedSelection = kSelectionOff;
    part->ApplySelectionEffect();
    ReleaseEntryResources(part->entry);
    // The part's components are all shut down before the first is destroyed, so one can still
    // reach another during Shutdown.
    for (GameObjectComponent* c : part->components) {
      if (c != nullptr) c->Shutdown();
    }
    datamodel::ParkObjectReferences(part);
    for (int slot = 0; slot < kPluginCount; ++slot) {
      if (part->components[slot] != nullptr && mPlugins[slot] != nullptr) {
        mPlugins[slot]->DestroyComponent(part->components[slot]);
      }
      part->components[slot] = nullptr;
    }
    RFW::DetachReader(part->positionReader);
    part->positionReader = nullptr;
    part->picking.Init();
    part->nextPartRef.Unbind();
    part->rootRef.Unbind();
    // Material sources are plain pointers: none may outlive the part.
    for (GameObject* o = FirstObject(); o != nullptr; o = NextObject(o)) {
      if (o->materialSource == part) o->materialSource = nullptr;
    }
    part->~GameObject();
    mPool.Free(part);
    part = next;
  }
}

void GameObjectManager::CollectAttachedProps(GameObject* object, std::vector<GameObject*>* props) const {
  props->clear();
  if (object == nullptr) return;
  std::vector<GameObject*> seen = {object};
  // A breadth-first search in which seen is both the queue and the result: it grows while it is
  // walked, so props attached to props are found too.
  for (size_t next = 0; next < seen.size(); ++next) {
    const uint32_t id = seen[next]->GetId();
    for (GameObject* o = FirstObject(); o != nullptr; o = NextObject(o)) {
      // Only whole props: a prop's parts go with it.
      if (o->kind != 1 || o->attachedTo != id || o->GetRoot() != o) continue;
      // Without this, props attached to each other in a ring would be added without end.
      if (std::find(seen.begin(), seen.end(), o) != seen.end()) continue;
      seen.push_back(o);
    }
  }
  // Reversed and without the object itself, so that a prop comes before the thing it is attached
  // to. For a house with a box on it and a lamp on the box, the result is lamp, box.
  props->assign(seen.rbegin(), seen.rend() - 1);
}

void GameObjectManager::EntryResources(const GameObjectDictionaryEntry* entry, bool request, int depth) {
  // Requests and releases take the same path through the same names, which keeps them in balance.
  // Depth starts at 0, so an entry with a single part that launches itself is handled nine times,
  // at depths 0 to 8, in either direction.
  if (entry == nullptr || depth > kMaxLaunchDepth) return;
  auto call = request ? mResources.request : mResources.release;
  auto one = [&](const char* name, const char* type, MemoryPartition* partition) {
    if (!Named(name)) return;
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, type);
    call(&key, partition);
  };
  // The banks of the entry's sounds load with its other resources, so that
  // the placed sound and the part's sounds are heard the first time.
  LevelResources& levelResources = LevelResources::Get();
  auto sound = [&](const datamodel::StoredString& event) {
    const char* name = Text(entry, event);
    if (!Named(name)) return;
    if (request) {
      levelResources.LoadSoundBankByName(name, event.hash);
    } else {
      levelResources.UnloadSoundBankByName(name, event.hash);
    }
  };
  auto motionSounds = [&](const datamodel::StoredString& motion) {
    const char* name = Text(entry, motion);
    if (!Named(name)) return;
    if (request) {
      levelResources.LoadMotionBankSounds(name);
    } else {
      levelResources.UnloadMotionBankSounds(name);
    }
  };
  sound(entry->ObjectPlacedSound);
  MemoryPartition** p = mPartitions;
  for (uint32_t i = 0; i < GetPartCount(entry); ++i) {
    const GameObjectDescriptor* part = GetPart(entry, i);
    one(Text(entry, part->Physics.ObjectCollisionMesh), "GOC", p[kCollisionLow]);
    one(Text(entry, part->Render.PickingCollisionMeshHIGH), "COL", p[kCollisionHigh]);
    one(Text(entry, part->Render.PickingCollisionMesh), "GOC3D", p[kCollisionLow]);
    one(Text(entry, part->Render.MeshName), "QV3", p[kMesh]);
    one(Text(entry, part->Animation.MeshName), "QV3", p[kMesh]);
    one(Text(entry, part->Animation.ModelName), "JCB", p[kSkeletons]);
    one(Text(entry, part->Animation.ModelName), "WNK", p[kMotionBanks]);
    one(Text(entry, part->Creature.Model.ModelName), "JCB", p[kSkeletons]);
    one(Text(entry, part->Creature.Model.ModelName), "WNK", p[kMotionBanks]);
    one(Text(entry, part->Creature.Model.MeshName), "QV3", p[kMesh]);
    sound(part->Physics.CollisionEvent);
    // Cannot be null here: without a block GetPartCount gives 0 and the loop does not run.
    const datamodel::StoredBlock* block = GetEntryBlock(entry);
    const datamodel::GameObjectDescriptorOrviEffect* effects = part->VFX.Effects.In(*block);
    for (uint32_t k = 0; k < part->VFX.Effects.count; ++k) {
      one(Text(entry, effects[k].OefName), "OEF", p[kOefDefs]);
      sound(effects[k].SFXEventStart);
      sound(effects[k].SFXEventStop);
    }
    const char* launches = Text(entry, part->Physics.Launcher.LaunchesObject);
    // The launched entry's resources are held and let go along with the launcher's. A name that is
    // not in the dictionary gives a null entry, for which the call returns at once.
    if (Named(launches)) EntryResources(FindDictionaryEntry(launches), request, depth + 1);
    // The moving animations' sounds are left to load with their motions.
    for (const auto* states :
         {&part->Animation.IdleAnimationStates, &part->Animation.ReactionAnimationStates}) {
      const datamodel::AnimationState* state = states->In(*block);
      for (uint32_t k = 0; state != nullptr && k < states->count; ++k) motionSounds(state[k].AnimationName);
    }
    for (const auto* animations : {&part->Creature.IdleAnimations, &part->Creature.ReactionAnimations}) {
      const datamodel::CreatureAnimation* animation = animations->In(*block);
      for (uint32_t k = 0; animation != nullptr && k < animations->count; ++k)
        motionSounds(animation[k].AnimationName);
    }
  }
}

void GameObjectManager::RequestEntryResources(const GameObjectDictionaryEntry* entry) {
  EntryResources(entry, true, 0);
}
void GameObjectManager::ReleaseEntryResources(const GameObjectDictionaryEntry* entry) {
  EntryResources(entry, false, 0);
}

bool GameObjectManager::IsOverlappingAny(GameObject* excludedA, GameObject* excludedB, GameObject* excludedC,
                                         GameObject* object, bool flag) {
  if (object == nullptr) return false;
  // Each part counts as an object of its own here, so the other parts of the tested object take
  // part too unless they are passed as excluded.
  for (GameObject* o = FirstObject(); o != nullptr; o = NextObject(o)) {
    if (o == object || o == excludedA || o == excludedB || o == excludedC) continue;
    if (object->Overlaps(o, flag)) return true;
  }
  return false;
}

void GameObjectManager::Update() {
  mUpdateStamp = RFW::GetCurrentWriteStamp();
  // The plug-ins run first, so the pass over the objects below sees what their components have
  // loaded or built in this same call.
  for (GameObjectPlugin* plugin : mPlugins) {
    if (plugin == nullptr) continue;
    ComponentIterator components(plugin->pool);
    plugin->Update(components);
  }
  for (GameObject* o = FirstObject(); o != nullptr; o = NextObject(o)) {
    o->ApplySelectionEffect();
    if (o->materialSource != nullptr && TryMaterialCopy(o, o->materialSource)) o->materialSource = nullptr;
    o->UpdateFade();
    if (o->pickingPending) o->UpdatePickingCollision();
  }
}

void GameObjectManager::RenderView(void* view) {
  for (GameObjectPlugin* plugin : mPlugins) {
    if (plugin != nullptr) plugin->RenderView(view);
  }
}

// False covers a missing render component, a missing copy function and a copy that failed; in each
// case the callers keep the source and try again.
bool GameObjectManager::TryMaterialCopy(GameObject* target, GameObject* source) {
  return target->components[kPluginRender] != nullptr && source->components[kPluginRender] != nullptr &&
         mMaterialCopy != nullptr && mMaterialCopy(target, source);
}

namespace {
const char* KeyOf(const char* format, const GameObjectDictionaryEntry* entry, char* buffer, size_t size) {
  datamodel::DataObject* o = GameObjectManager::Get().GetEntryDataObject(entry);
  // An entry named TourBus gives $OBJECT_NAME_TourBus with the name format. An entry that is not
  // bound leaves nothing after the last underscore, and a key too long for the buffer is cut.
  std::snprintf(buffer, size, format,
                o != nullptr && o->InstanceName.text != nullptr ? o->InstanceName.text : "");
  return buffer;
}
}  // namespace

const char* GetObjectNameKey(const GameObjectDictionaryEntry* entry) {
  // The next call overwrites this, so a caller must copy the text to keep it. The info key has a
  // buffer of its own, so one key of each kind can be held at the same time.
  static char buffer[128];
  return KeyOf("$OBJECT_NAME_%s", entry, buffer, sizeof(buffer));
}
const char* GetObjectInfoKey(const GameObjectDictionaryEntry* entry) {
  static char buffer[128];
  return KeyOf("$OBJECT_INFO_%s", entry, buffer, sizeof(buffer));
}

}  // namespace gob
