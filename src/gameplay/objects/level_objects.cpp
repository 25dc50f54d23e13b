/*
 * Builds and tears down the game objects that a layout record and one of its puzzles describe.
 * ApplyLayout checks the records, spawns the layout's objects, then sets camera bounds, music,
 * ambience and theme; StartPuzzle later adds one puzzle's objects and chooses its solution kit.
 * The manager keeps pointers into the stored data rather than copies, so unloading has to run
 * while the layout and its block are still set. The puzzle goes before the layout, because its
 * names resolve through the same block. A replay kit built from names can stand in for the
 * puzzle's kit, and the current records are mirrored in globals.
 */
#include "gameplay/objects/level_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "datamodel/reference/object_reference.h"
#include "platform/soundkit/sound_kit.h"
#include "services/core/print.h"

using datamodel::GameObjectInstance;
using datamodel::Layout;
using datamodel::Puzzle;
using datamodel::SolutionKit;
using datamodel::StoredBlock;
using gob::GameObject;
using gob::GameObjectManager;

ObjectLevelManager* ObjectLevelManager::sInstance = nullptr;
const Layout* gCurrentLayout = nullptr;
const Puzzle* gCurrentPuzzle = nullptr;
const SolutionKit* gCurrentSolutionKit = nullptr;

namespace {

int g_videoPlayers = 0;
LayoutLinks g_silentLinks;

// Object A, goal and key object of a player puzzle.
constexpr uint32_t kPlayerPuzzleMarks = 0x100 | 0x200 | 0x400;

// Turns text that does not resolve into an empty string, so callers test the first character and
// need no null check.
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
  // Row 0 is where local x points and row 1 where local y points. At 90 degrees s is 1 and c is 0,
  // which leaves the identity; at 180 degrees s is 0 and c is -1, so local y points along +x.
  // Depth stays at the identity's 0.
  cMatrix m = cMatrix::kIdentity;
  m.m[0][0] = s;
  m.m[0][1] = c;
  m.m[1][0] = -c;
  m.m[1][1] = s;
  m.m[3][0] = instance.ObjectPosition.X;
  m.m[3][1] = instance.ObjectPosition.Y;
  return m;
}

// Looks up by the identifier derived from the instance name, so an object created under a
// different identifier is not found this way.
GameObject* FindInstanceObject(const GameObjectInstance& instance, const StoredBlock& block) {
  const char* name = TextOf(instance.ObjectInstanceName, block);
  if (*name == '\0') return nullptr;
  return GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
}

// The layout's placed objects, with the block they resolve against.
struct LayoutObjects {
  // A view that owns nothing. The block is not kept here, so it has to be passed along wherever
  // the items' names are read.
  const GameObjectInstance* items = nullptr;
  uint32_t count = 0;
};

LayoutObjects ObjectsOf(const datamodel::StoredArray<GameObjectInstance>& array, const StoredBlock& block) {
  LayoutObjects objects;
  objects.items = array.In(block);
  // An array that does not resolve counts as empty whatever its stored count says, so loops over
  // the result need no null check.
  objects.count = objects.items != nullptr ? array.count : 0;
  return objects;
}

// An object without an instance name has no identifier to be found by
// again, and one without a definition names nothing to create: such a
// record refuses its whole layout or puzzle rather than leaving it half
// built. `what` and `owner` name the refused record in the report.
bool CheckInstances(const LayoutObjects& placed, const StoredBlock& block, const char* what,
                    const char* owner) {
  // Stops at the first bad record and reports its zero-based index. An empty list passes.
  for (uint32_t i = 0; i < placed.count; ++i) {
    const GameObjectInstance& instance = placed.items[i];
    const char* fault = nullptr;
    if (*TextOf(instance.ObjectInstanceName, block) == '\0') {
      fault = "has no instance name";
    } else if (*TextOf(instance.ObjectDefinitionName, block) == '\0') {
      fault = "has no definition name";
    }
    if (fault != nullptr) {
      Plim::PrintChannel(Plim::kPrintChAlert, "level: %s \"%s\" refused: placed object %u %s\n", what, owner,
                         i, fault);
      return false;
    }
  }
  return true;
}

bool CheckLayout(const Layout& layout, const StoredBlock& block) {
  const char* name = TextOf(layout.LayoutName, block);
  if (!CheckInstances(ObjectsOf(layout.LayoutObjects, block), block, "layout", name)) return false;
  const Puzzle* puzzles = layout.LayoutPuzzles.In(block);
  const uint32_t count = puzzles != nullptr ? layout.LayoutPuzzles.count : 0;
  // Puzzles are checked now although StartPuzzle spawns them later, so one bad puzzle record
  // refuses the layout before any of its objects exist.
  for (uint32_t i = 0; i < count; ++i) {
    const Puzzle& puzzle = puzzles[i];
    if (!CheckInstances(ObjectsOf(puzzle.PuzzleObjects, block), block, "puzzle",
                        TextOf(puzzle.PuzzleName, block))) {
      Plim::PrintChannel(Plim::kPrintChAlert, "level: layout \"%s\" refused with its puzzle\n", name);
      return false;
    }
  }
  return true;
}

void DestroyPlacedObjects(const LayoutObjects& placed, const StoredBlock& block) {
  for (uint32_t i = 0; i < placed.count; ++i) {
    // Objects that are already gone are skipped.
    if (GameObject* object = FindInstanceObject(placed.items[i], block))
      GameObjectManager::Get().DestroyObject(object);
  }
}

// Destroys the first live root object that `match` accepts; false when
// none did. Destroying changes the walk, so callers start again each time.
template <class Match>
bool DestroyFirstRoot(Match match) {
  GameObjectManager& objects = GameObjectManager::Get();
  for (GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    // A matching child is passed over; only an object that is its own root is destroyed. Callers
    // loop until this returns false, so they rely on a destroyed object no longer turning up in
    // the walk.
    if (o->GetRoot() == o && match(*o)) {
      objects.DestroyObject(o);
      return true;
    }
  }
  return false;
}

// Only the first kit is considered: if it has no objects, or its first object has no definition
// name, the result is null even when later kits are filled in.
const SolutionKit* FirstUsableKit(const Puzzle& puzzle, const StoredBlock& block) {
  const SolutionKit* kits = puzzle.PuzzleSolutionKits.In(block);
  if (kits == nullptr || puzzle.PuzzleSolutionKits.count == 0) return nullptr;
  const datamodel::SolutionKitObject* first = kits[0].SolutionKitObjects.In(block);
  if (first == nullptr || kits[0].SolutionKitObjects.count == 0) return nullptr;
  if (*TextOf(first->ObjectDefinitionName, block) == '\0') return nullptr;
  return &kits[0];
}

// Copies at most `capacity - 1` bytes; the hash keeps the whole name.
void CopyBounded(char* out, size_t capacity, const char* text) {
  // Capacity must be at least 1, since 0 would wrap around in the subtraction. With a capacity of
  // 8, a text of 10 characters keeps its first 7 and the terminator.
  const size_t length = std::min(std::strlen(text), capacity - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// The changed record's names resolve against the block of the resource that holds it, which is why
// the data object is needed as well as the instance.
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

// Fills the first two callback slots of both clients, which act only through their last one.
void BindNothing(datamodel::DataObject*, void*) {}

struct LevelTypeClients {
  datamodel::DataTypeClient instances{"GameObjectInstance", &BindNothing, &BindNothing, &RespawnChanged};
  datamodel::DataTypeClient layouts{"Layout", &BindNothing, &BindNothing, &CameraBoundsChanged};
};
// Stays empty until ConstructLevelTypeClients fills it, so the clients do not exist during static
// initialisation.
std::optional<LevelTypeClients> g_clients;

}  // namespace

ObjectLevelManager::ObjectLevelManager() { sInstance = this; }

// Clears the globals only where they still point at this manager's own records, so a newer
// manager's are left alone. Placed objects, music and theme are not touched here; UnloadLayout
// deals with those.
ObjectLevelManager::~ObjectLevelManager() {
  if (sInstance == this) sInstance = nullptr;
  if (mLayout != nullptr && gCurrentLayout == mLayout) gCurrentLayout = nullptr;
  if (mPuzzle != nullptr && gCurrentPuzzle == mPuzzle) {
    gCurrentPuzzle = nullptr;
    gCurrentSolutionKit = nullptr;
  }
}

void ObjectLevelManager::SetLinks(LayoutLinks* links) { mLinks = links; }

// Falls back to a plain LayoutLinks when none is set, so callers can use the result without a null
// check.
LayoutLinks& ObjectLevelManager::Links() { return mLinks != nullptr ? *mLinks : g_silentLinks; }

// Resolves the name through mLayoutBlock, so it may be called only after ApplyLayout has set the
// block and before UnloadLayout clears it.
void ObjectLevelManager::PostAmbience(const datamodel::StoredString& event) {
  const char* name = TextOf(event, *mLayoutBlock);
  LayoutLinks& links = Links();
  if (*name == '\0' || !links.IsAudioEnabled()) return;
  platform::soundkit::PostEvent(links.SoundEventId(name), links.GlobalSoundObject());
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
  // Being a loader outranks Magnet: an entry with both gets kind 2.
  const int32_t kind = loader ? 2 : (entry->Magnet != 0 ? 1 : 0);
  GameObject* object = objects.CreateObject(definition, name, matrix, kind,
                                            instance.ObjectXFlip != 0 ? uint32_t{gob::kFlagMirrored} : 0u);
  if (object == nullptr) return nullptr;
  // The first match decides the role: pickup, then key object, then loader. A loader placed as a
  // key object therefore keeps kind 2 but gets the key object's role.
  if (entry->Pickup != 0) {
    object->role = kRolePickup;
  } else if (instance.KeyObject != 0) {
    object->role = kRoleKeyObject;
    if (instance.DontCameraTrack == 0) object->flags |= gob::kFlagCameraTracked;
  } else if (loader) {
    object->role = entry->PuzzleLoader != 0  ? kRolePuzzleLoader
                   : entry->LevelLoader != 0 ? kRoleLevelLoader
                                             : kRoleScreenLoader;
    object->matrix = matrix;
  }
  if (instance.FailIfFallsOut != 0) object->flags |= gob::kFlagFailIfFallsOut;
  // Runs last so that the hook sees the role and flags set above. The layout mark is not among
  // them, because ApplyLayout adds it after this method returns.
  if (kind == 2 && mLoaderHook != nullptr) mLoaderHook(object);
  return object;
}

GameObject* ObjectLevelManager::RespawnInstance(const GameObjectInstance& instance,
                                                const StoredBlock& block) {
  // Only an object that is live now is replaced, so editing a record of a puzzle that is not
  // running spawns nothing.
  GameObject* live = FindInstanceObject(instance, block);
  if (live == nullptr) return nullptr;
  // The old object goes first, so that the new one can take the identifier that comes from the
  // same name.
  GameObjectManager::Get().DestroyObject(live);
  return SpawnInstance(instance, block);
}

bool ObjectLevelManager::ApplyLayout() {
  // Unloading comes before any check, so every failure below leaves no layout loaded.
  UnloadLayout();
  datamodel::DataObjectIterator layouts("Layout");
  datamodel::DataObject* first = layouts.Next();
  if (first == nullptr || first->resource == nullptr || first->mpData == nullptr) return false;
  const Layout& layout = *reinterpret_cast<const Layout*>(first->mpData);
  const StoredBlock& block = first->resource->mpObjectsClone;
  if (!CheckLayout(layout, block)) return false;

  // Both pointers lead into the resource's data, which must therefore stay in place until
  // UnloadLayout has run.
  mLayout = &layout;
  mLayoutBlock = &block;
  gCurrentLayout = mLayout;
  LayoutObjects placed = ObjectsOf(layout.LayoutObjects, block);
  for (uint32_t i = 0; i < placed.count; ++i) {
    // An instance that cannot be spawned is skipped and does not fail the layout. The mark lets
    // UnloadLayout find objects that their names no longer lead to.
    if (GameObject* object = SpawnInstance(placed.items[i], block)) object->flags |= gob::kFlagFromLayout;
  }
  SetCameraBounds(layout);
  LayoutLinks& links = Links();
  const char* music = TextOf(layout.MusicSequence, block);
  if (*music != '\0') {
    if (datamodel::DataObject* sequence = datamodel::FindDataObject("DobMusicSequence", music))
      links.PlayMusicSequence(*sequence);
  }
  PostAmbience(layout.AmbienceStartEvent);
  const char* theme = TextOf(layout.Theme, block);
  CopyBounded(mThemeName, sizeof(mThemeName), theme);
  // A hash of 0 stands for no theme. It is taken from the full text, so the lookup works even when
  // the copied name was cut short.
  mThemeHash = *theme != '\0' ? datamodel::HashNameNoCase(theme) : 0;
  if (mThemeHash != 0) {
    static const uint32_t kThemeType = datamodel::HashNameNoCase("DobEnvironmentalTheme");
    if (datamodel::DataObject* found = datamodel::FindDataObjectByHash(mThemeHash, kThemeType))
      links.SetEnvironmentalTheme(*found);
  }
  return true;
}

void ObjectLevelManager::UnloadLayout() {
  if (mLayout == nullptr) return;
  // Has to come first, because UnloadPuzzle reads its objects' names through mLayoutBlock, which
  // is cleared below.
  UnloadPuzzle();
  const StoredBlock& block = *mLayoutBlock;
  DestroyPlacedObjects(ObjectsOf(mLayout->LayoutObjects, block), block);
  // A placed object whose identifier was taken when it was created lives
  // under another one; the layout's mark finds it.
  while (DestroyFirstRoot([](const GameObject& o) { return (o.flags & gob::kFlagFromLayout) != 0; })) {
  }
  DropReplayKit();
  LayoutLinks& links = Links();
  if (*TextOf(mLayout->MusicSequence, block) != '\0') links.StopMusic();
  PostAmbience(mLayout->AmbienceStopEvent);
  links.RestoreDefaultTheme();
  if (gCurrentLayout == mLayout) gCurrentLayout = nullptr;
  mLayout = nullptr;
  mLayoutBlock = nullptr;
}

bool ObjectLevelManager::StartPuzzle(const char* name) {
  // The running puzzle ends even if the new name turns out to be unknown. This also drops a replay
  // kit, so UseReplayKitAsSolution belongs after StartPuzzle.
  UnloadPuzzle();
  const Puzzle* puzzle = FindPuzzle(name);
  if (puzzle == nullptr) return false;
  // The block is set here, since FindPuzzle returns null when no layout is loaded.
  const StoredBlock& block = *mLayoutBlock;
  LayoutObjects placed = ObjectsOf(puzzle->PuzzleObjects, block);
  if (!CheckInstances(placed, block, "puzzle", TextOf(puzzle->PuzzleName, block))) return false;
  for (uint32_t i = 0; i < placed.count; ++i) SpawnInstance(placed.items[i], block);
  mPuzzle = puzzle;
  gCurrentPuzzle = puzzle;
  // May be null: a puzzle without a usable kit still starts.
  mSolutionKit = FirstUsableKit(*puzzle, block);
  gCurrentSolutionKit = mSolutionKit;
  return true;
}

// Tells which block the current kit's offsets count from, by checking whether the kit sits at the
// replay block's fixed position. Reading a kit's names against the other block would give wrong
// text.
const StoredBlock* ObjectLevelManager::CurrentKitBlock() const {
  if (mSolutionKit != nullptr && mReplayBlock.base != nullptr &&
      reinterpret_cast<const uint8_t*>(mSolutionKit) == mReplayBlock.base + kReplayKitAt)
    return &mReplayBlock;
  return mLayoutBlock;
}

// Empties only the list being gathered. A kit already in use has its own copy of the names and
// stays valid.
void ObjectLevelManager::ClearReplayKit() { mReplayNames.clear(); }

void ObjectLevelManager::AddToReplayKit(const char* entryName) {
  // Order and duplicates are kept, so a name added twice becomes two items.
  if (entryName != nullptr && *entryName != '\0') mReplayNames.emplace_back(entryName);
}

// The kit is laid out as a stored one (its record, the items' name pairs,
// the names), so the placement mode reads it the same way.
void ObjectLevelManager::UseReplayKitAsSolution() {
  DropReplayKit();
  if (mReplayNames.empty()) return;
  const uint32_t itemsAt = kReplayKitAt + sizeof(SolutionKit);
  // Text starts right after the last item. For the names "ab" and "cde" it takes 3 + 4 = 7 bytes
  // with terminators, so the second name begins 3 bytes after the first.
  uint32_t textAt = itemsAt + static_cast<uint32_t>(mReplayNames.size() * sizeof(datamodel::SolutionKitObject));
  size_t size = textAt;
  for (const std::string& name : mReplayNames) size += name.size() + 1;
  // The buffer gets its full size before any pointer into it is taken. Resizing it later could
  // move it and leave the kit, the block and the global dangling.
  mReplayBytes.assign(size, 0);
  uint8_t* base = mReplayBytes.data();
  auto* kit = reinterpret_cast<SolutionKit*>(base + kReplayKitAt);
  // Stored references are offsets from the block's base, not addresses.
  kit->SolutionKitObjects.items.value = itemsAt;
  kit->SolutionKitObjects.count = static_cast<uint32_t>(mReplayNames.size());
  auto* items = reinterpret_cast<datamodel::SolutionKitObject*>(base + itemsAt);
  for (size_t i = 0; i < mReplayNames.size(); ++i) {
    items[i].ObjectDefinitionName.text.value = textAt;
    items[i].ObjectDefinitionName.hash = datamodel::HashNameNoCase(mReplayNames[i].c_str());
    std::memcpy(base + textAt, mReplayNames[i].c_str(), mReplayNames[i].size() + 1);
    textAt += static_cast<uint32_t>(mReplayNames[i].size() + 1);
  }
  mReplayBlock = {base, static_cast<uint32_t>(size), true};
  mSolutionKit = kit;
  gCurrentSolutionKit = kit;
}

void ObjectLevelManager::DropReplayKit() {
  if (mReplayBlock.base == nullptr) return;
  // Must be asked before mReplayBlock is cleared, since the answer depends on its base. If the
  // replay kit was current, no kit is current afterwards; the puzzle's own is not put back.
  if (CurrentKitBlock() == &mReplayBlock) {
    if (gCurrentSolutionKit == mSolutionKit) gCurrentSolutionKit = nullptr;
    mSolutionKit = nullptr;
  }
  mReplayBlock = {};
  mReplayBytes.clear();
}

void ObjectLevelManager::UnloadPuzzle() {
  // Comes before the early return because a replay kit can be in use without a puzzle.
  DropReplayKit();
  if (mPuzzle == nullptr) return;
  mSolutionKit = nullptr;
  gCurrentSolutionKit = nullptr;
  DestroyPlacedObjects(ObjectsOf(mPuzzle->PuzzleObjects, *mLayoutBlock), *mLayoutBlock);
  if (gCurrentPuzzle == mPuzzle) gCurrentPuzzle = nullptr;
  mPuzzle = nullptr;
}

// Compares hashes that ignore case, never the text, and returns the first match. The result is -1
// for a null name, no layout or no match.
int32_t ObjectLevelManager::FindPuzzleIndex(const char* name) const {
  if (mLayout == nullptr || name == nullptr) return -1;
  const Puzzle* puzzles = mLayout->LayoutPuzzles.In(*mLayoutBlock);
  if (puzzles == nullptr) return -1;
  const uint32_t hash = datamodel::HashNameNoCase(name);
  for (uint32_t i = 0; i < mLayout->LayoutPuzzles.count; ++i) {
    if (puzzles[i].PuzzleName.hash == hash) return static_cast<int32_t>(i);
  }
  return -1;
}

const Puzzle* ObjectLevelManager::FindPuzzle(const char* name) const {
  const int32_t index = FindPuzzleIndex(name);
  return index < 0 ? nullptr : mLayout->LayoutPuzzles.In(*mLayoutBlock) + index;
}

// Takes only roots the player placed. Unless goal objects are included, any one of the three
// puzzle marks spares an object: flag 0x200 alone is enough to keep it.
void ObjectLevelManager::DestroyTransientObjects(bool includeGoalObjects) {
  while (DestroyFirstRoot([includeGoalObjects](const GameObject& o) {
    return (o.flags & gob::kFlagPlacedByPlayer) != 0 &&
           (includeGoalObjects || (o.flags & kPlayerPuzzleMarks) == 0);
  })) {
  }
}

// Also reached when a Layout record is edited, so new bounds apply without loading the layout
// again.
void ObjectLevelManager::SetCameraBounds(const Layout& layout) {
  mCameraBounds = {layout.CameraMoveXMin, layout.CameraMoveXMax, layout.CameraMoveYMin,
                   layout.CameraMoveYMax};
}

// Never null: without a layout the name is empty. The text may lie in the layout's block, so it
// should not be kept past an unload.
const char* ObjectLevelManager::CurrentLayoutName() const {
  return mLayout != nullptr ? TextOf(mLayout->LayoutName, *mLayoutBlock) : "";
}

void ConstructLevelTypeClients() {
  // A second call while the clients exist does nothing, which keeps them from being built twice.
  if (!g_clients.has_value()) g_clients.emplace();
}

void DestroyLevelTypeClients() { g_clients.reset(); }

// Players are only counted, so several may exist at once and Exists turns false when the last one
// is destroyed.
DobVideoPlayer::DobVideoPlayer() { ++g_videoPlayers; }
DobVideoPlayer::~DobVideoPlayer() { --g_videoPlayers; }
bool DobVideoPlayer::Exists() { return g_videoPlayers > 0; }
