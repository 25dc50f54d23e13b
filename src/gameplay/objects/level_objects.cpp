#include "gameplay/objects/level_objects.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "datamodel/reference/object_reference.h"
#include "services/core/print.h"

using datamodel::GameObjectInstance;
using datamodel::Layout;
using datamodel::StoredBlock;
using gob::GameObject;
using gob::GameObjectManager;

ObjectLevelManager* ObjectLevelManager::sInstance = nullptr;
const Layout* gCurrentLayout = nullptr;

namespace {

int g_videoPlayers = 0;

const char* TextOf(const datamodel::StoredString& s, const StoredBlock& block) {
  const char* text = s.In(block);
  return text != nullptr ? text : "";
}

// An instance's matrix: the orientation turns the entry's own upright (90
// degrees) into the placed direction.
cMatrix InstanceMatrix(const GameObjectInstance& instance) {
  const float radians = instance.ObjectOrientation * 0.017453292f;
  const float s = std::sin(radians);
  const float c = std::cos(radians);
  cMatrix m = cMatrix::kIdentity;
  m.m[0][0] = s;
  m.m[0][1] = c;
  m.m[1][0] = -c;
  m.m[1][1] = s;
  m.m[3][0] = instance.ObjectPosition.X;
  m.m[3][1] = instance.ObjectPosition.Y;
  return m;
}

GameObject* FindInstanceObject(const GameObjectInstance& instance, const StoredBlock& block) {
  const char* name = TextOf(instance.ObjectInstanceName, block);
  if (*name == '\0') return nullptr;
  return GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
}

// The layout's placed objects, with the block they resolve against.
struct LayoutObjects {
  const GameObjectInstance* items = nullptr;
  uint32_t count = 0;
};

LayoutObjects ObjectsOf(const Layout& layout, const StoredBlock& block) {
  LayoutObjects objects;
  objects.items = layout.LayoutObjects.In(block);
  objects.count = objects.items != nullptr ? layout.LayoutObjects.count : 0;
  return objects;
}

void RespawnChanged(void* a, void* b) {
  auto* object = static_cast<datamodel::DataObject*>(a);
  ObjectLevelManager* manager = ObjectLevelManager::sInstance;
  if (manager == nullptr || object == nullptr || object->resource == nullptr || b == nullptr) return;
  manager->RespawnInstance(*static_cast<const GameObjectInstance*>(b), object->resource->mpObjectsClone);
}

void CameraBoundsChanged(void*, void* b) {
  if (ObjectLevelManager::sInstance != nullptr && b != nullptr)
    ObjectLevelManager::sInstance->SetCameraBounds(*static_cast<const Layout*>(b));
}

void BindNothing(datamodel::DataObject*, void*) {}

struct LevelTypeClients {
  datamodel::DataTypeClient instances{"GameObjectInstance", &BindNothing, &BindNothing, &RespawnChanged};
  datamodel::DataTypeClient layouts{"Layout", &BindNothing, &BindNothing, &CameraBoundsChanged};
};
std::optional<LevelTypeClients> g_clients;

}  // namespace

ObjectLevelManager::ObjectLevelManager() { sInstance = this; }

ObjectLevelManager::~ObjectLevelManager() {
  if (sInstance == this) sInstance = nullptr;
  if (gCurrentLayout == mLayout) gCurrentLayout = nullptr;
}

ModuleResult ObjectLevelManager::Start() {
  std::memset(mState, 0, sizeof(mState));
  return ModuleResult::Done;
}

GameObject* ObjectLevelManager::SpawnInstance(const GameObjectInstance& instance, const StoredBlock& block) {
  GameObjectManager& objects = GameObjectManager::Get();
  const char* definition = TextOf(instance.ObjectDefinitionName, block);
  const char* name = TextOf(instance.ObjectInstanceName, block);
  const cMatrix matrix = InstanceMatrix(instance);
  const datamodel::GameObjectDictionaryEntry* entry = objects.FindDictionaryEntry(definition);
  if (entry == nullptr) {
    Plim::PrintChannel(Plim::kPrintChStream, "level: \"%s\" names the missing object \"%s\"; skipped\n", name,
                       definition);
    return nullptr;
  }
  const bool loader = entry->PuzzleLoader != 0 || entry->LevelLoader != 0 || entry->ScreenLoader != 0;
  const int32_t kind = loader ? 2 : (entry->Magnet != 0 ? 1 : 0);
  GameObject* object =
      objects.CreateObject(definition, name, matrix, kind, instance.ObjectXFlip != 0 ? uint32_t{gob::kFlagMirrored} : 0u);
  if (object == nullptr) return nullptr;
  if (entry->Pickup != 0) {
    object->role = kRolePickup;
  } else if (instance.KeyObject != 0) {
    object->role = kRoleKeyObject;
    if (instance.DontCameraTrack == 0) object->flags |= kFlagCameraTracked;
  } else if (loader) {
    object->role = entry->PuzzleLoader != 0 ? kRolePuzzleLoader
                   : entry->LevelLoader != 0 ? kRoleLevelLoader
                                             : kRoleScreenLoader;
    object->matrix = matrix;
  }
  if (instance.FailIfFallsOut != 0) object->flags |= kFlagFailIfFallsOut;
  if (kind == 2 && mLoaderHook != nullptr) mLoaderHook(object);
  return object;
}

GameObject* ObjectLevelManager::RespawnInstance(const GameObjectInstance& instance, const StoredBlock& block) {
  GameObject* live = FindInstanceObject(instance, block);
  if (live == nullptr) return nullptr;
  GameObjectManager::Get().DestroyObject(live);
  return SpawnInstance(instance, block);
}

bool ObjectLevelManager::ApplyLayout() {
  UnloadLayout();
  datamodel::DataObjectIterator layouts("Layout");
  datamodel::DataObject* first = layouts.Next();
  if (first == nullptr || first->resource == nullptr || first->mpData == nullptr) return false;
  mLayout = reinterpret_cast<const Layout*>(first->mpData);
  mLayoutBlock = &first->resource->mpObjectsClone;
  gCurrentLayout = mLayout;
  LayoutObjects placed = ObjectsOf(*mLayout, *mLayoutBlock);
  for (uint32_t i = 0; i < placed.count; ++i) {
    if (GameObject* object = SpawnInstance(placed.items[i], *mLayoutBlock)) object->flags |= gob::kFlagFromLayout;
  }
  SetCameraBounds(*mLayout);
  return true;
}

void ObjectLevelManager::UnloadLayout() {
  if (mLayout == nullptr) return;
  LayoutObjects placed = ObjectsOf(*mLayout, *mLayoutBlock);
  for (uint32_t i = 0; i < placed.count; ++i) {
    if (GameObject* object = FindInstanceObject(placed.items[i], *mLayoutBlock))
      GameObjectManager::Get().DestroyObject(object);
  }
  if (gCurrentLayout == mLayout) gCurrentLayout = nullptr;
  mLayout = nullptr;
  mLayoutBlock = nullptr;
}

void ObjectLevelManager::SetCameraBounds(const Layout& layout) {
  mCameraBounds = {layout.CameraMoveXMin, layout.CameraMoveXMax, layout.CameraMoveYMin, layout.CameraMoveYMax};
}

const char* ObjectLevelManager::CurrentLayoutName() const {
  return mLayout != nullptr ? TextOf(mLayout->LayoutName, *mLayoutBlock) : "";
}

void ConstructLevelTypeClients() {
  if (!g_clients.has_value()) g_clients.emplace();
}

void DestroyLevelTypeClients() { g_clients.reset(); }

DobVideoPlayer::DobVideoPlayer() { ++g_videoPlayers; }
DobVideoPlayer::~DobVideoPlayer() { --g_videoPlayers; }
bool DobVideoPlayer::Exists() { return g_videoPlayers > 0; }
