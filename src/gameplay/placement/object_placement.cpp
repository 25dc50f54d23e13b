/*
 * Runs the mode in which the player picks an object, moves a preview of it about and places,
 * deletes or marks objects in the level. The current index means a kit position when the solution
 * kit has entries and a dictionary index otherwise, and the selection methods branch on that.
 * Enter prepares the mode and Leave undoes it; between them Update recounts the budget, finds the
 * hovered object, reads input and then runs either the drag or Place. A preview goes from
 * CreatePreview through Place, which turns it, looks for a hook point, tests the spot and creates
 * the real object. Placing and deleting both end by recounting the budget and the mode text, so
 * the bar and the HUD follow the level.
 */
#include "gameplay/placement/object_placement.h"
#include "gameplay/placement/tool_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/strings/string_manager.h"
#include "gameplay/budget/budget_bar.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/utilities/gameplay_utilities.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/physics_contact_listener.h"

using gob::GameObject;
using gob::GameObjectManager;

namespace {

// Stands in whenever no links have been set, so mLinks is never null and is called without a test.
PlacementLinks gNoLinks;
// The dynamic string that holds the mode text's count.
constexpr const char* kRemainingText = "$GUI_PUZZLE_PIECES_REMAINING_DYN";

// Brings an angle into the range from 0 up to but not including kTwoPi. fmod keeps the sign of its
// input, so -0.1 stays -0.1 and then becomes about 6.183.
float WrapAngle(float a) {
  a = std::fmod(a, kTwoPi);
  if (a < 0) a += kTwoPi;
  // A tiny negative angle can round to exactly kTwoPi in the addition above, which would fall
  // outside the range.
  if (a >= kTwoPi) a = 0;
  return a;
}

GameObjectManager& Objects() { return GameObjectManager::Get(); }

bool EditMode() { return PhysicsManager().GetEditMode() != 0; }

// A replay's kit lives in a block of its own.
const datamodel::StoredBlock* KitBlock() {
  return ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentKitBlock() : nullptr;
}

// Null for a null entry and for one without parts, so callers test the part alone before they read
// either.
const gob::GameObjectDescriptor* FirstPart(const gob::GameObjectDictionaryEntry* entry) {
  return entry != nullptr && Objects().GetPartCount(entry) > 0 ? Objects().GetPart(entry, 0) : nullptr;
}

bool IsBuildingBlockEntry(const gob::GameObjectDictionaryEntry* entry) {
  const gob::GameObjectDescriptor* part = FirstPart(entry);
  return part != nullptr && part->Physics.BuildingBlock != 0;
}

bool IsBuildingBlock(GameObject* object) {
  return object != nullptr && object->part != nullptr && object->part->Physics.BuildingBlock != 0;
}

p2Body* BodyOf(GameObject* object) {
  gob::PhysicsComponent* c = gob::GetPhysicsComponent(object);
  return c != nullptr ? c->body : nullptr;
}

// Walks the body's linked shape list, so the cost grows with the number of shapes.
int32_t ShapeCount(p2Body* body) {
  int32_t n = 0;
  for (p2Shape* s = body->GetShapeList(); s != nullptr; s = s->GetNext()) ++n;
  return n;
}

// Adds in 64 bits so the sum cannot overflow before it is held between 0 and limit: 5 plus -8
// gives 0, and 95 plus 10 with a limit of 100 gives 100.
int32_t AddClamped(int32_t value, int32_t add, int32_t limit) {
  const int64_t v = static_cast<int64_t>(value) + add;
  return static_cast<int32_t>(v < 0 ? 0 : (v > limit ? limit : v));
}

}  // namespace

gob::GameObject* PlacementLinks::HoverCandidate() { return gob::PhysicsHoverObject(); }

ObjectPlacementStyle& ObjectPlacementStyle::Get() {
  static ObjectPlacementStyle mode;
  return mode;
}

ObjectPlacementStyle::ObjectPlacementStyle() : mLinks(&gNoLinks) {}

ObjectPlacementStyle::~ObjectPlacementStyle() = default;

// Null goes back to the default links instead of leaving the pointer empty.
void ObjectPlacementStyle::SetLinks(PlacementLinks* links) { mLinks = links != nullptr ? links : &gNoLinks; }

// --- entries -----------------------------------------------------------------------------------

bool ObjectPlacementStyle::HasKit() const { return KitCount() > 0; }

// Zero when either the kit or its block is missing. HasKit rests on this, so a kit whose block is
// absent makes the whole mode fall back to the dictionary.
int32_t ObjectPlacementStyle::KitCount() const {
  const datamodel::StoredBlock* block = KitBlock();
  if (gCurrentSolutionKit == nullptr || block == nullptr) return 0;
  return static_cast<int32_t>(gCurrentSolutionKit->SolutionKitObjects.count);
}

const char* ObjectPlacementStyle::KitEntryName(int32_t i) const {
  const datamodel::StoredBlock* block = KitBlock();
  // Passing this test also proves that block is not null, because KitCount gives 0 without one;
  // the lines below depend on that.
  if (i < 0 || i >= KitCount()) return nullptr;
  const datamodel::SolutionKitObject* items = gCurrentSolutionKit->SolutionKitObjects.In(*block);
  return items != nullptr ? items[i].ObjectDefinitionName.In(*block) : nullptr;
}

bool ObjectPlacementStyle::FreeCreation() const {
  return gCurrentPuzzle == nullptr && !Game::Instance().IsPuzzleMode();
}

// Decides whether a dictionary entry may be offered when there is no kit. A null entry has no
// first part, so it is turned down before its Magnet field is read.
bool ObjectPlacementStyle::EntryQualifies(const gob::GameObjectDictionaryEntry* entry) const {
  const gob::GameObjectDescriptor* part = FirstPart(entry);
  if (part == nullptr || part->CanBePlaced == 0 || entry->Magnet != 0) return false;
  const bool contraption = gCurrentPuzzle != nullptr && gCurrentPuzzle->IsContraptionPuzzle != 0;
  // A contraption puzzle takes building blocks alone and any other puzzle takes everything but
  // them. Without a puzzle both kinds pass.
  if (gCurrentPuzzle != nullptr && contraption != IsBuildingBlockEntry(entry)) return false;
  // Contraption puzzles do not ask whether the entry is unlocked.
  return contraption || mLinks->IsUnlocked(entry);
}

// Makes an index current, wrapping it at both ends: with 8 items, -1 becomes 7 and 8 becomes 0.
// Kit items are taken as they are, while dictionary entries that do not qualify are stepped over.
// Any preview, mirroring and angle of the former entry are dropped.
void ObjectPlacementStyle::SelectEntry(int32_t index) {
  const int32_t previous = mEntryIndex;
  if (HasKit()) {
    const int32_t n = KitCount();
    mEntryIndex = index < 0 ? n - 1 : (index >= n ? 0 : index);
  } else if (Objects().GetDictionaryEntryCount() > 0) {
    const int32_t n = Objects().GetDictionaryEntryCount();
    int32_t i = index < 0 ? n - 1 : (index >= n ? 0 : index);
    const int32_t step = i >= previous ? 1 : -1;
    // At most n tries, so the search ends even if nothing qualifies; i is then back where it began
    // and that entry is selected all the same.
    for (int32_t tries = 0; tries < n; ++tries) {
      if (EntryQualifies(Objects().GetDictionaryEntry(i))) break;
      // Adding n first keeps the remainder from going negative: stepping down from 0 with 10
      // entries gives 9.
      i = (i + step + n) % n;
    }
    mEntryIndex = i;
  }
  // Remembers which kit the index was chosen for, null meaning the dictionary. Enter compares it
  // to find out whether the index still has a meaning.
  mEntryIndexList = HasKit() ? gCurrentSolutionKit : nullptr;
  ClearPreview();
  mMirrored = 0;
  mAngle = 0;
}

const gob::GameObjectDictionaryEntry* ObjectPlacementStyle::CurrentEntry() const {
  if (HasKit()) {
    const char* name = KitEntryName(mEntryIndex);
    return name != nullptr ? Objects().FindDictionaryEntry(name) : nullptr;
  }
  return Objects().GetDictionaryEntry(mEntryIndex);
}

// Gives an empty string, never null, so CreatePreview can look at the first character straight
// away.
const char* ObjectPlacementStyle::CurrentEntryName() const {
  if (HasKit()) {
    const char* name = KitEntryName(mEntryIndex);
    return name != nullptr ? name : "";
  }
  const gob::GameObjectDictionaryEntry* entry = Objects().GetDictionaryEntry(mEntryIndex);
  datamodel::DataObject* object = entry != nullptr ? Objects().GetEntryDataObject(entry) : nullptr;
  return object != nullptr && object->InstanceName.text != nullptr ? object->InstanceName.text : "";
}

// Tells how many objects may be used, or kNoLimit. A limit applies in puzzle mode, in a
// contraption puzzle and in a puzzle with a kit; free building has none.
int32_t ObjectPlacementStyle::GetObjectLimit() const {
  const datamodel::Puzzle* puzzle = gCurrentPuzzle;
  const bool challenge = Game::Instance().IsPuzzleMode();
  if ((puzzle == nullptr || (puzzle->IsContraptionPuzzle == 0 && !HasKit())) && !challenge) return kNoLimit;
  if (puzzle != nullptr) {
    if (puzzle->PuzzleObjectLimit > 0) return puzzle->PuzzleObjectLimit;
    // Without a limit of its own the puzzle gets its par boundary plus 5, so a boundary of 7
    // allows 12 objects. A boundary below 1 means no limit.
    if (puzzle->Par2SparkBoundary >= 1) return puzzle->Par2SparkBoundary + 5;
    return kNoLimit;
  }
  // Reached only in puzzle mode with no current puzzle, where the links supply the number.
  const int32_t limit = mLinks->ChallengeObjectLimit();
  return limit > 0 ? limit : kNoLimit;
}

bool ObjectPlacementStyle::UnderObjectLimit() const {
  const int32_t limit = GetObjectLimit();
  // Objects are counted only when there is a limit to compare with. At a limit of 5, four used
  // objects leave room and five do not.
  return limit == kNoLimit || CountObjectsUsed() < limit;
}

void ObjectPlacementStyle::FillThumbnails() {
  // The coverflow belongs to the HUD. Its numbers are what SelectByIndex
  // takes: kit positions with a kit, dictionary indices without one, so
  // every kit item or dictionary entry is a source item and the ones that
  // may not be offered are left out by the unlock and filter tests.
  struct Source : ThumbnailSource {
    // Links() is reached through this pointer, since a local struct has no access to the enclosing
    // method's this.
    ObjectPlacementStyle* mode;
    bool kit = false;
    bool contraption = false;
    std::vector<std::pair<std::string, const gob::GameObjectDictionaryEntry*>> items;
    int32_t Count() override { return static_cast<int32_t>(items.size()); }
    // The pointer belongs to the string in items, so the list must not change while a name is in
    // use.
    const char* Name(int32_t i) override { return items[i].first.c_str(); }
    // Each key has a buffer of its own: both are read before the next item.
    const char* Caption(int32_t i) override { return gob::GetObjectNameKey(items[i].second); }
    const char* Info(int32_t i) override { return gob::GetObjectInfoKey(items[i].second); }
    // Only what could be placed at all is asked of the unlock manager; the
    // rest is left out by the filter test.
    bool Placeable(int32_t i) const {
      const gob::GameObjectDictionaryEntry* entry = items[i].second;
      if (entry == nullptr || items[i].first.empty()) return false;
      const gob::GameObjectDescriptor* part = FirstPart(entry);
      if (part == nullptr || part->CanBePlaced == 0 || entry->Magnet != 0) return false;
      // Kit items skip the building block rule; otherwise it is the same split as in
      // EntryQualifies.
      return kit || gCurrentPuzzle == nullptr || contraption == IsBuildingBlockEntry(entry);
    }
    bool IsUnlocked(int32_t i) override {
      // Entries that cannot be placed count as unlocked here, so the unlock manager is not asked
      // about them; PassesFilter then leaves them out.
      return !Placeable(i) || kit || contraption || mode->Links().IsUnlocked(items[i].second);
    }
    bool PassesFilter(int32_t i) override {
      return Placeable(i) && mode->Links().PassesHudFilter(items[i].second);
    }
  } source;
  source.mode = this;
  source.kit = HasKit();
  source.contraption = gCurrentPuzzle != nullptr && gCurrentPuzzle->IsContraptionPuzzle != 0;
  if (source.kit) {
    for (int32_t i = 0; i < KitCount(); ++i) {
      const char* name = KitEntryName(i);
      // A nameless or unknown item is still added, to keep list positions equal to kit positions.
      // Skipping item 2 would make a click on item 3 select the wrong object. Placeable turns such
      // items down.
      source.items.emplace_back(name != nullptr ? name : "",
                                name ? Objects().FindDictionaryEntry(name) : nullptr);
    }
  } else {
    for (int32_t i = 0; i < Objects().GetDictionaryEntryCount(); ++i) {
      const gob::GameObjectDictionaryEntry* entry = Objects().GetDictionaryEntry(i);
      datamodel::DataObject* object = entry != nullptr ? Objects().GetEntryDataObject(entry) : nullptr;
      const char* name = object != nullptr ? object->InstanceName.text : nullptr;
      source.items.emplace_back(name != nullptr ? name : "", entry);
    }
  }
  // The source is a local, so neither it nor its strings may be held on to after this call.
  Game::Instance().FillThumbnails(*this, source);
}

// --- preview -----------------------------------------------------------------------------------

cMatrix ObjectPlacementStyle::PlacementMatrix(float x, float y, float scale) const {
  // Mirroring is carried by the object's flag bit 0, which the bodies and
  // models read; the matrix keeps the plain rotation.
  Rotation2D r;
  // Builds the pose for both preview and placed object: the rotation fills the upper left, the
  // uniform scale covers all three axes, and the position sits in the last row with depth 0. Place
  // reads angle and position back from these same cells.
  MakeRotation2D(&r, mAngle);
  cMatrix m = cMatrix::kIdentity;
  m.m[0][0] = r.m[0] * scale;
  m.m[0][1] = r.m[1] * scale;
  m.m[1][0] = r.m[2] * scale;
  m.m[1][1] = r.m[3] * scale;
  m.m[2][2] = scale;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = 0;
  return m;
}

// Puts an object for the current entry under the pointer, unless the budget is full, the object
// limit is reached or the entry is unknown. It binds over mPreview without destroying what was
// there, so callers must see to it that no preview is left.
void ObjectPlacementStyle::CreatePreview() {
  BudgetBar& budget = BudgetBar::Instance();
  budget.Update();
  // A full bar is the one refusal here that the player is told about.
  if (budget.Level() > 99) {
    budget.ShowFullMessage();
    return;
  }
  if (!UnderObjectLimit()) return;
  const char* name = CurrentEntryName();
  if (name[0] == '\0' || Objects().FindDictionaryEntry(name) == nullptr) return;
  if (Preview() == nullptr) mScale = 0;
  float x, y;
  mLinks->PointerOnPlane(&x, &y);
  GameObject* preview =
      Objects().CreateObject(name, "ObjectPlacementPreview", PlacementMatrix(x, y, mScale), 1, 0);
  if (preview == nullptr) return;
  // Replaces the flags as a whole, so a preview never carries kFlagPlacedByPlayer and starts with
  // the mirroring chosen so far.
  preview->flags = mMirrored ? uint32_t{gob::kFlagMirrored} : 0u;
  mPreview.BindToObject(preview);
  // Place holds back an accept press until the preview is ready, and a press kept for an earlier
  // preview must not place this one.
  mPreviewReady = 0;
  mAcceptWhenReady = 0;
}

// Works with no preview as well. The selection effect is switched off while the object still
// exists, before it is destroyed and the handle unbound.
void ObjectPlacementStyle::ClearPreview() {
  ClearHookPoints();
  if (GameObject* preview = Preview()) {
    preview->SetSelectionEffect(kSelectionOff);
    Objects().DestroyObject(preview);
  }
  mPreview.Unbind();
}

// --- texts -------------------------------------------------------------------------------------

void ObjectPlacementStyle::UpdateToolText() {
  // The kit may have become shorter than the index remembered from before, so start again at its
  // first item.
  if (HasKit() && mEntryIndex >= KitCount()) mEntryIndex = 0;
  const gob::GameObjectDictionaryEntry* entry = CurrentEntry();
  if (entry != nullptr) {
    const char* tip = Objects().Text(entry, entry->ToolTipName);
    // An entry without a tool tip shows its own name.
    const char* shown = tip != nullptr && tip[0] != '\0' ? tip : CurrentEntryName();
    mToolText = PlaceToolText(CurrentEntryName(), shown, true, mMirrored);
    Game::Instance().SetCurrentToolText(mToolText.c_str());
  }
  UpdateModeText();
}

// Shows how many objects are left, or clears the text when there is no limit. Without a HUD movie
// it only notes that the text is due, and Update tries again each time until a movie exists.
void ObjectPlacementStyle::UpdateModeText() {
  MovieSlot* hud = mLinks->HudMovie();
  if (hud == nullptr) {
    mModeTextPending = 1;
    return;
  }
  const int32_t limit = GetObjectLimit();
  if (limit != kNoLimit) {
    // The count goes into the language's own sentence through the dynamic
    // string the HUD's text names.
    const int32_t remaining = limit - CountObjectsUsed();
    const bool contraption = gCurrentPuzzle != nullptr && gCurrentPuzzle->IsContraptionPuzzle != 0;
    const char16_t* pattern = LookupText(contraption ? "$GUI_GENERAL_CHALLENGE_OBJECTS_REMAINING_CONTRAPTION"
                                                     : "$GUI_GENERAL_CHALLENGE_OBJECTS_REMAINING_OBJECTMODE");
    if (pattern == nullptr) pattern = u"Remaining: [x1]";
    const char16_t* text = nullptr;
    if (FormatWideText(StringManager::Manager::sInstance, kRemainingText, pattern, remaining))
      text = LookupText(kRemainingText);
    std::u16string wide;
    if (text != nullptr) {
      wide = text;
    } else {
      // Used when the formatted string cannot be made or looked up. The characters are plain
      // ASCII, so copying them one by one into wide characters is enough.
      const std::string narrow = "Remaining: " + std::to_string(remaining);
      wide.assign(narrow.begin(), narrow.end());
    }
    mModeText.assign(wide.begin(), wide.end());
    InvokeMovie(hud, "_root.SetModeText", "%ls", {MovieValue::Wide(wide)});
  } else {
    mModeText.clear();
    InvokeMovie(hud, "_root.SetModeText", "%s", {MovieValue::String("")});
  }
  mModeTextPending = 0;
}

// --- lifecycle ---------------------------------------------------------------------------------

void ObjectPlacementStyle::OnGameStart() {
  // Handles and state from an earlier level are dropped without touching its objects. The hook
  // icon made at the end is released by OnGameStop, so the two calls belong together.
  mDragged.Unbind();
  ClearHookPoints();
  mMirrored = 0;
  mEntryIndex = 0;
  // Null matches no kit, so the first Enter with a kit starts at its first item.
  mEntryIndexList = nullptr;
  mAngle = 0;
  mScale = 1.0f;
  mContextMenuOpen = mContextMenuWasOpen = 0;
  mHeldByContextMenu = mRotateRequested = 0;
  mModeTextPending = 0;
  mRegionBody = nullptr;
  CreateHookIcon();
}

void ObjectPlacementStyle::OnGameStop() { ReleaseHookIcon(); }

// Sets up the budget bar's categories with bounds that depend on the place. Must run before the
// counts mean anything, as it hands out the category numbers used by OnWorldReset and Update.
void ObjectPlacementStyle::RegisterBudget() {
  BudgetBar& budget = BudgetBar::Instance();
  budget.Reset();
  const bool home = ObjectLevelManager::sInstance != nullptr &&
                    std::string(ObjectLevelManager::sInstance->CurrentLayoutName()) == "Home";
  const int32_t h = home ? 90 : 60;
  // Outside a puzzle the model and texture bound is 90 in Home and 60 elsewhere; in a puzzle it is
  // 95 while h stays as it was. The sound banks get 10 less, so 85 in a puzzle.
  const int32_t m = (gCurrentPuzzle != nullptr || Game::Instance().IsPuzzleMode()) ? 95 : h;
  // A partition that its owner has taken whole before anything was placed
  // (a heap carved from it at start-up) says nothing about what the player
  // added, and would hold the bar at 100 % for good: it is left out.
  auto partition = [&budget](const char* name, int32_t base, int32_t full) {
    // The prefix serves the lookup alone: "Mesh" finds "PartitionMesh" but is registered as
    // "Mesh". A partition that is not found is still registered; just the fully taken ones are
    // skipped.
    const std::string partitionName = std::string("Partition") + name;
    MemoryPartition* p =
        MemoryMap::FindPartition(partitionName.c_str(), StringHashUntil(partitionName.c_str(), 0));
    if (p != nullptr && p->size() > 0 && p->free_bytes() == 0 && p->GetLargestFreeBlock() == 0) return;
    budget.AddPartitionCategory(name, base, full);
  };
  partition("CollisionLow", 0, h);
  partition("CollisionHigh", 0, h);
  partition("WiskelGeneral", 0, 95);
  for (const char* name : {"ModelRender", "ModelInstance", "ModelProp", "ModelSkin", "Mesh", "Texture"})
    partition(name, 0, m);
  partition("MotionBanks", 80, 90);
  partition("SoundBanks", 30, m - 10);
  for (const char* name : {"MurloVar", "MurloBuffers", "MurloReader", "MurloBones", "OefDefs", "OefTextures"})
    partition(name, 0, m);
  mBudgetMaterials = budget.AddCountCategory("MaterialCount", kMaterialCountLimit);
  mBudgetObjects = budget.AddCountCategory("ObjectCount", kObjectCountLimit);
  mBudgetShapes = budget.AddCountCategory("PhysicsShapes", kPhysicsShapeLimit);
  // Fills the object and shape counts at once. It has to follow the lines above, because it
  // returns early while the category numbers are negative.
  OnWorldReset();
}

// Starts the mode afresh and can follow Leave directly, as in Restart. Region markers and the
// region body are made in edit mode only.
void ObjectPlacementStyle::Enter() {
  GetPhysicsContactListener().mTouchingCount = 0;
  // Free building in a hub leaves a dictionary index behind; the puzzle
  // entered from there offers its kit, whose first object comes first.
  if ((HasKit() ? gCurrentSolutionKit : nullptr) != mEntryIndexList) mEntryIndex = 0;
  SelectEntry(mEntryIndex);
  if (EditMode()) {
    CreateRegionMarkers();
    BuildRegionBody();
  }
  UpdateModeText();
  ClearHookPoints();
  mRotateRequested = 0;
  mContextMenuOpen = mContextMenuWasOpen = 0;
  // Set after UpdateModeText, which may just have cleared it, so the text is sent once more on the
  // next Update.
  mModeTextPending = 1;
  RegisterBudget();
}

// Undoes Enter. The drag, preview and hover are let go first, while their objects can still be
// reached to switch off the selection effect.
void ObjectPlacementStyle::Leave() {
  ReleaseDrag();
  ClearPreview();
  if (GameObject* hovered = Hovered()) hovered->SetSelectionEffect(kSelectionOff);
  mHovered.Unbind();
  DestroyRegionMarkers();
  DestroyRegionBody();
  ClearHookPoints();
  if (MovieSlot* hud = mLinks->HudMovie())
    InvokeMovie(hud, "_root.SetModeText", "%s", {MovieValue::String("")});
  mModeText.clear();
  BudgetBar::Instance().Reset();
  // Negative numbers mean the categories are gone, and the counting code checks for that before it
  // writes to the bar.
  mBudgetObjects = mBudgetMaterials = mBudgetShapes = -1;
  mContextTarget.Unbind();
}

// Clears everything the player was holding before the simulation runs. The region markers stay and
// are only faded, while the region body is removed and built again by OnPlayStopped.
void ObjectPlacementStyle::OnPlayStarted() {
  if (GameObject* hovered = Hovered()) hovered->SetSelectionEffect(kSelectionOff);
  mHovered.Unbind();
  ClearHookPoints();
  ReleaseDrag();
  ClearPreview();
  FadeRegionMarkers(true);
  DestroyRegionBody();
}

void ObjectPlacementStyle::OnPlayStopped() {
  FadeRegionMarkers(false);
  BuildRegionBody();
  UpdateModeText();
}

void ObjectPlacementStyle::Restart() {
  // Zeroing the index first makes the search in SelectEntry run upwards from entry 0.
  mEntryIndex = 0;
  SelectEntry(0);
  ClearPreview();
  Leave();
  Enter();
}

// Takes the numbers that FillThumbnails gave out: a kit position or a dictionary index. A preview
// of the chosen object appears at once if budget and limit allow it.
void ObjectPlacementStyle::SelectByIndex(int32_t index) {
  SelectEntry(index);
  UpdateToolText();
  mLinks->ShowCoverflow(false);
  ClearPreview();
  CreatePreview();
}

// --- budget ------------------------------------------------------------------------------------

int32_t ObjectPlacementStyle::CountEffectLoad(GameObject* root) const {
  // The purposes of effects that run while the object stands in the level.
  static constexpr int32_t kCounted[] = {1, 4, 5, 6, 8, 14, 17, 19};
  float sum = 0.0f;
  for (GameObject* p = root; p != nullptr; p = p->GetNextPart()) {
    const datamodel::StoredBlock* block = Objects().GetEntryBlock(p->entry);
    if (p->part == nullptr || block == nullptr) continue;
    const auto& list = p->part->VFX.Effects;
    const datamodel::GameObjectDescriptorOrviEffect* effects = list.In(*block);
    for (uint32_t i = 0; effects != nullptr && i < list.count; ++i) {
      // Effects with other purposes do not add to the load.
      if (std::find(std::begin(kCounted), std::end(kCounted), effects[i].Purpose) == std::end(kCounted))
        continue;
      const char* name = effects[i].OefName.In(*block);
      if (name != nullptr && name[0] != '\0') sum += mLinks->EffectEmissionLoad(name);
    }
  }
  return sum > 100.0f ? 2 : (sum > 60.0f ? 1 : 0);
}

// Recounts objects and physics shapes from scratch, which is why it is called after each placement
// and deletion. Does nothing until RegisterBudget has handed out the categories.
void ObjectPlacementStyle::OnWorldReset() {
  BudgetBar& budget = BudgetBar::Instance();
  if (mBudgetObjects < 0 || mBudgetShapes < 0) return;
  int32_t objects = 0, shapes = 0;
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    if (o->kind != 0) continue;
    gob::PhysicsComponent* c = gob::GetPhysicsComponent(o);
    if (c != nullptr && c->body != nullptr)
      shapes = AddClamped(shapes, ShapeCount(c->body), kPhysicsShapeLimit);
    // The loop visits parts as well as roots, so an object of three parts placed by the player
    // starts at 6, not 2. The flag is read from the root.
    const int32_t weight = (o->GetRoot()->flags & gob::kFlagPlacedByPlayer) ? 2 : 1;
    int32_t physicsLoad = 0, launcherLoad = 0;
    if (o->part != nullptr) {
      const auto& p = o->part->Physics;
      // Glue adds 1, a joint of type 5 adds 2 or else a spring pad adds 1, and a teleporter adds
      // 2, so this part lies between 0 and 5.
      physicsLoad = (p.Glue != 0 ? 1 : 0) +
                    (p.Joint.Type == 5 ? 2 : (p.SpringPad.SpringPadPower > 0 ? 1 : 0)) +
                    (p.Teleporter != 0 ? 2 : 0);
      if (p.Launcher.IsLauncher != 0) {
        // Counts the shots still to come, so a launcher weighs less as it fires. One the player
        // did not place counts half, rounded down: 7 shots left count as 3.
        launcherLoad = p.Launcher.LaunchAmmoCount - (c != nullptr ? c->firedCount : 0);
        if (!(o->flags & gob::kFlagPlacedByPlayer)) launcherLoad /= 2;
      }
    }
    // Counted on the root alone, since CountEffectLoad already walks the parts; doing it for each
    // part would count the effects several times.
    const int32_t effectLoad = o->GetRoot() == o ? CountEffectLoad(o) : 0;
    // Only the heaviest of the three loads is added to the weight. A placed part with effect load
    // 2, physics load 3 and 4 shots left adds 2 + 4 = 6.
    objects =
        AddClamped(objects, weight + std::max({effectLoad, physicsLoad, launcherLoad}), kObjectCountLimit);
  }
  budget.SetCount(mBudgetObjects, objects);
  budget.SetCount(mBudgetShapes, shapes);
}

// --- update ------------------------------------------------------------------------------------

void ObjectPlacementStyle::UpdateHover() {
  // Nothing is hovered while an object is being dragged.
  GameObject* candidate = Dragged() == nullptr ? mLinks->HoverCandidate() : nullptr;
  // With a preview up or the menu open now or at the last update, the candidate counts only if the
  // pointer really lies inside it.
  if (candidate != nullptr && (mContextMenuOpen || mContextMenuWasOpen || Preview() != nullptr)) {
    float x, y;
    mLinks->PointerOnPlane(&x, &y);
    if (!PhysicsManager().IsPointInsideObject(candidate, x, y)) candidate = nullptr;
  }
  if (candidate != nullptr) {
    const datamodel::PluginPhysicsJoint* joint =
        candidate->part != nullptr ? &candidate->part->Physics.Joint : nullptr;
    // A part attached by a joint of type 2 or 5 can be hovered by itself; for everything else the
    // whole object is taken through its root.
    const bool jointed = joint != nullptr && joint->Attach != 0 && (joint->Type == 2 || joint->Type == 5);
    if (!jointed) candidate = candidate->GetRoot();
  }
  if (candidate == nullptr) {
    if (GameObject* old = Hovered()) old->SetSelectionEffect(kSelectionOff);
    mHovered.Unbind();
    return;
  }
  // Leaves early so the effect is not set again on every update while the pointer rests on one
  // object.
  if (candidate == Hovered()) return;
  if (GameObject* old = Hovered()) old->SetSelectionEffect(kSelectionOff);
  mHovered.BindToObject(candidate);
  p2Body* body = BodyOf(candidate);
  bool string = false;
  // Looks through all joints of the body for a distance joint. Such an object gets the hover state
  // as a request instead of a direct call to SetSelectionEffect.
  for (p2JointEdge* e = body != nullptr ? body->GetJointList() : nullptr; e != nullptr; e = e->next)
    string |= e->joint->GetType() == e_distanceJoint;
  if (string) {
    candidate->requestedSelection = kSelectionHover;
  } else {
    candidate->SetSelectionEffect(kSelectionHover);
  }
}

// Handles the buttons while nothing is held: back gives up the preview and picks up the hovered
// object, accept starts a preview, and action 13 deletes the hovered object.
void ObjectPlacementStyle::HandleInput(GameActionSet& actions) {
  if (GameInput::IsActionPressed(kActionBack, actions)) {
    ClearPreview();
    GameObject* hovered = Hovered();
    if (hovered != nullptr && BodyOf(hovered) != nullptr) StartDrag(hovered);
    return;
  }
  // Place and the drag read the buttons themselves, so they are left alone here.
  if (Preview() != nullptr || Dragged() != nullptr) return;
  if (GameInput::IsActionPressed(kActionAccept, actions)) CreatePreview();
  // Marked after the press has been read. Once CreatePreview succeeds, Update goes on to Place
  // with the same action set.
  actions.actions[kActionAccept].consumed = 1;
  if (Hovered() != nullptr && GameInput::IsActionPressed(13, actions)) {
    DeleteObject(Hovered());
    mLinks->PlayAudioEvent(11);
  }
}

float ObjectPlacementStyle::PointerTurn(float scale) const {
  float x, y;
  mLinks->PointerOnPlane(&x, &y);
  const float d = x - mPreviousPointerX;
  if (d == 0) return 0;
  // The sign is taken out and put back because a negative base with the exponent 1.2 gives no real
  // number. A move of -2 at scale 0.018 turns by about -0.041, and longer moves turn more than in
  // proportion.
  return scale * (d > 0 ? 1.0f : -1.0f) * std::pow(std::fabs(d), 1.2f);
}

// Runs on each update while a preview exists. Turning and mirroring come first, so the hook
// search, the overlap test and the placed object all use the same pose.
void ObjectPlacementStyle::Place(GameActionSet& actions) {
  UpdateToolText();
  if (GameInput::IsActionDown(kActionLeft, actions)) mAngle = WrapAngle(mAngle - kTurnStep);
  if (GameInput::IsActionDown(kActionRight, actions)) mAngle = WrapAngle(mAngle + kTurnStep);
  if (GameInput::IsActionDown(20, actions)) mAngle = WrapAngle(mAngle + PointerTurn(0.018f));

  const gob::GameObjectDictionaryEntry* entry = CurrentEntry();
  // World objects cannot be mirrored.
  if (EditMode() && entry != nullptr && GameInput::IsActionPressed(14, actions) && entry->WorldObject == 0) {
    mMirrored = mMirrored ? 0 : 1;
    if (GameObject* preview = Preview()) {
      // Flipped together with mMirrored, so the preview shows what will be placed.
      preview->flags ^= gob::kFlagMirrored;
    }
  }
  float px, py;
  mLinks->PointerOnPlane(&px, &py);
  const cMatrix matrix = PlacementMatrix(px, py, mScale);

  // A hooking part may overlap what it hooks on.
  mHookPart = -1;
  bool snapped = false;
  float hookX = 0, hookY = 0;
  GameObject* hookTarget = nullptr;
  const uint32_t parts = entry != nullptr ? Objects().GetPartCount(entry) : 0;
  for (uint32_t i = 0; i < parts; ++i) {
    const gob::GameObjectDescriptor* part = Objects().GetPart(entry, i);
    if (part == nullptr || part->Physics.Hook == 0) continue;
    // The hook's position within the part is the circle's centre for shape 0 and the render
    // position for others.
    float ax = part->Physics.Shape == 0 ? part->Physics.Circle.Pos.X : part->Render.Position.X;
    const float ay = part->Physics.Shape == 0 ? part->Physics.Circle.Pos.Y : part->Render.Position.Y;
    // The matrix does not mirror, so the offset must be flipped by hand: at angle 0 an offset of
    // 0.5 looks for a hook 0.5 to the left of the pointer.
    if (mMirrored) ax = -ax;
    Rotation2D r;
    MakeRotation2D(&r, mAngle);
    const float wx = px + ax * r.m[0] + ay * r.m[2], wy = py + ax * r.m[1] + ay * r.m[3];
    snapped = FindHookPoint(wx, wy, &hookX, &hookY, &hookTarget, nullptr);
    if (snapped) mHookPart = static_cast<int32_t>(i);
    // Just the first hooking part is tried, whether or not it found a hook point.
    break;
  }
  const bool allowed = TestPreviewPlacement(mHookPart, matrix);
  if (!allowed) {
    // A spot that is refused must not go on showing its hook points as snapped.
    for (int32_t i = 0; i < mHookCount; ++i) mHooks[i].snapped = 0;
  }
  // An object whose model is still loading cannot be tested yet: a press
  // meanwhile is the player's placing, kept until the object shows, not an
  // overlap to refuse (it was told as one, and the press was lost).
  bool accept = GameInput::IsActionPressed(kActionAccept, actions);
  if (!mPreviewReady) {
    mAcceptWhenReady |= accept ? 1 : 0;
    accept = false;
  } else if (mAcceptWhenReady) {
    accept = true;
    mAcceptWhenReady = 0;
  }

  // Counted before the new object exists, so the check for the last allowed object below adds 1.
  const int32_t usedBefore = CountUserObjects();
  if (accept && !allowed && entry != nullptr)
    mLinks->PlacementRefused(mBehindScenery != 0  ? PlacementRefusal::kBehindScenery
                             : mInClosedArea != 0 ? PlacementRefusal::kClosedArea
                                                  : PlacementRefusal::kOverlaps);
  if (accept && allowed && UnderObjectLimit() && entry != nullptr) {
    bool refused = false;
    if (IsBuildingBlockEntry(entry)) {
      for (GameObject* o = Objects().FirstObject(); o != nullptr && !refused; o = Objects().NextObject(o)) {
        // Compares only root objects of the same entry, which are the ones that could be an exact
        // double.
        if (o->kind != 0 || o->entry != entry || o->GetRoot() != o) continue;
        const float dx = o->matrix.m[3][0] - px, dy = o->matrix.m[3][1] - py;
        float turn = std::fabs(WrapAngle(std::atan2(o->matrix.m[0][1], o->matrix.m[0][0])) - mAngle);
        // Takes the shorter way round the circle: angles of 6.27 and 0.01 differ by 6.26, which
        // becomes about 0.023.
        turn = std::min(turn, kTwoPi - turn);
        // A building block is refused when its double lies less than 0.1 away, as the squared
        // distance is compared with 0.01, and is turned by less than 3 degrees from it.
        refused = dx * dx + dy * dy < 0.01f && turn < 0.05236f;
      }
      if (refused) mLinks->PlayAudioEvent(9);
    }
    if (!refused) {
      // The 16 extra characters hold the underscore, a number of up to 11 characters and the end
      // mark; snprintf cuts anything longer.
      char name[gob::kNameSize + 16];
      std::snprintf(name, sizeof(name), "%s_%d", CurrentEntryName(), ++mPlacedNumber);
      const uint32_t flags = gob::kFlagPlacedByPlayer | (mMirrored ? gob::kFlagMirrored : 0u);
      GameObject* placed =
          Objects().CreateObject(CurrentEntryName(), name, PlacementMatrix(px, py, mScale), 0, flags);
      if (placed != nullptr) {
        mLastPlaced = placed->name;
        OnWorldReset();
        const char* sound = Objects().Text(entry, entry->ObjectPlacedSound);
        if (entry->ObjectPlacedSound.hash != 0 && entry->ObjectPlacedSound.hash != 48 && sound != nullptr) {
          mLinks->PlaySoundByName(sound);
        } else {
          mLinks->PlayAudioEvent(45);
        }
        mLinks->PlayAudioEvent(8);
        if (gob::GetPhysicsComponent(placed) != nullptr) {
          if (entry->WorldObject != 0) placed->flags |= gob::kFlagKeyObject;
          // Every part needs its body before the hook can be attached and the body tree enabled.
          for (GameObject* p = placed; p != nullptr; p = p->GetNextPart()) {
            if (gob::PhysicsComponent* c = gob::GetPhysicsComponent(p)) c->CreateBody();
          }
          if (p2Body* root = BodyOf(placed)) {
            if (snapped && hookTarget != nullptr && mHookPart >= 0) {
              GameObject* hookPart = placed;
              // Turns the index in the entry's part list into an object by walking the chain:
              // index 2 takes two steps from the root.
              for (int32_t i = 0; i < mHookPart && hookPart != nullptr; ++i)
                hookPart = hookPart->GetNextPart();
              p2Body* hookBody = BodyOf(hookPart);
              p2Body* targetBody = BodyOf(hookTarget);
              if (hookBody != nullptr && targetBody != nullptr) {
                // The hook is moved onto the found point and given the target's angle before the
                // two are attached, so the joint is made in the snapped pose.
                hookBody->SetXForm(p2Vec2(hookX, hookY), targetBody->GetAngle());
                PhysicsManager().AttachObject(hookTarget, hookPart);
                mLinks->PlayAudioEvent(49);
                mLinks->StepWorld();
              }
            }
            PhysicsManager().EnableBodyTree(root);
            if (IsBuildingBlockEntry(entry)) ReglueBuildingBlocks();
          }
        }
        mLinks->ObjectPlaced(placed);
        mLinks->ClearFreeGoalFlag();
        UpdateModeText();
        const int32_t limit = GetObjectLimit();
        // The preview stays for placing another object unless the budget has no room or this was
        // the last one allowed: with a limit of 5 and 4 used before, 4 + 1 reaches it.
        if (!BudgetBar::Instance().HasRoom() || (limit != kNoLimit && usedBefore + 1 >= limit))
          ClearPreview();
      }
    }
  }
  // Done last, since the code above still has to read these actions.
  for (int32_t a : {2, 3, 4, 5, 13}) actions.actions[a].consumed = 1;
}

// The budget and pending text are served in play as well; hovering, input, dragging and placing
// happen only in edit mode.
void ObjectPlacementStyle::Update(GameActionSet& actions) {
  BudgetBar& budget = BudgetBar::Instance();
  budget.UpdateAllPartitionUsage();
  if (mBudgetMaterials >= 0)
    budget.SetCount(mBudgetMaterials, std::clamp(mLinks->LiveRenderObjects(), 0, kMaterialCountLimit));
  if (mModeTextPending) UpdateModeText();
  if (!mLinks->ContextPageOpen() && ContextTarget() != nullptr && ContextTarget() != Dragged())
    mContextTarget.Unbind();
  // Play leaves everything but the budget to the simulation.
  if (!EditMode()) return;
  UpdateHover();
  // Copied after UpdateHover, so the stricter hover test holds for one more update after the menu
  // has closed.
  mContextMenuWasOpen = mContextMenuOpen;
  HandleInput(actions);
  // A drag takes precedence over a preview, and just one of them runs per update.
  if (Dragged() != nullptr) {
    UpdateDrag(actions);
  } else if (Preview() != nullptr) {
    Place(actions);
    RelinkGlueGroups();
  }
  PhysicsContactListener& listener = GetPhysicsContactListener();
  // Starts the contact count anew and names the body to track, which is the dragged one as it
  // stands after input and dragging.
  listener.mTouchingCount = 0;
  listener.mTrackedBody = BodyOf(Dragged());
  budget.UpdateAllPartitionUsage();
  float x, y;
  mLinks->PointerOnPlane(&x, &y);
  // Kept for PointerTurn, which measures the next move from here.
  mPreviousPointerX = x;
}

// --- deleting ----------------------------------------------------------------------------------

void ObjectPlacementStyle::DeleteAttachedProps(GameObject* object) {
  // Deleting one prop may take others with it, so they are found again by id.
  std::vector<GameObject*> props;
  Objects().CollectAttachedProps(object, &props);
  std::vector<uint32_t> ids;
  for (GameObject* prop : props) ids.push_back(prop->GetId());
  for (uint32_t id : ids) {
    GameObject* prop = Objects().FindObjectById(id);
    if (prop == nullptr) continue;
    // Comes before the destruction, while the prop can still be named.
    mLinks->RemovePaintOf(prop);
    Objects().DestroyObject(prop);
  }
}

// Removes the whole object, even when given one of its parts, and then brings budget, text, goal
// and glue up to date. The pointer passed in must not be used afterwards.
void ObjectPlacementStyle::DeleteObject(GameObject* object) {
  if (object == nullptr) return;
  GameObject* root = object->GetRoot();
  ReleaseDrag();
  // Removing the goal object also takes the start mark, and the key mark with it, from all start
  // objects.
  if (root->flags & gob::kFlagGoalObject) {
    for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
      if (o->flags & gob::kFlagStartObject) o->flags &= ~(gob::kFlagStartObject | gob::kFlagKeyObject);
    }
  }
  const gob::GameObjectDictionaryEntry* entry = root->entry;
  // Read now because root is gone by the time the blocks are glued again.
  const bool buildingBlock = IsBuildingBlock(root);
  if (entry != nullptr &&
      (entry->WorldObject != 0 || (entry->Magnet != 0 && entry->ArchitecturalProp != 0))) {
    mLinks->RemovePaintOf(root);
    DeleteAttachedProps(root);
  }
  if (Hovered() == root) mHovered.Unbind();
  Objects().DestroyObject(root);
  // Must follow the destruction, or the object would still be counted.
  OnWorldReset();
  ClearHookPoints();
  UpdateModeText();
  mLinks->PlayAudioEvent(9);
  SyncGoalObject(nullptr);
  if (buildingBlock) ReglueBuildingBlocks();
  mLinks->SetLevelChanged();
  if (FreeCreation()) mLinks->ClearFreeGoalFlag();
}

// Takes all glue apart, refreshes which bodies touch and only then links the groups, so that they
// follow the present contacts.
void ObjectPlacementStyle::ReglueBuildingBlocks() {
  UnglueBuildingBlocks();
  PhysicsManager().UpdateTouchingPairs();
  RelinkGlueGroups();
}

// --- context menu ------------------------------------------------------------------------------

bool ObjectPlacementStyle::OpenContextMenu() {
  GameObject* dragged = Dragged();
  if (dragged == nullptr || mLinks->HudMovie() == nullptr) return false;
  mHeldByContextMenu = 1;
  const bool canTurn = !dragged->IsAttached();
  // An attached object can be neither turned nor mirrored, and TestMirror is not even asked about
  // it.
  const bool canMirror = canTurn && TestMirror() != 0;
  using Item = PlacementLinks::ContextItem;
  const Item rotate{"ContextRotate", "Rotate", "East", "$GUI_CONTEXT_MENU_ROTATE_OBJECT", canTurn};
  const Item flip{"ContextFlip", "Flip", "NorthEast", "$GUI_CONTEXT_MENU_FLIP_OBJECT", canMirror};
  const Item remove{"ContextDelete", "Delete", "SouthEast", "$GUI_CONTEXT_MENU_DELETE_OBJECT", true};
  if (FreeCreation()) {
    GameObject* root = dragged->GetRoot();
    const bool common = mLinks->SparksTotal() > 1 && !mLinks->TutorialRunning();
    // Neither a goal object nor a building block can be marked; the toggle further needs a mass
    // above 0, more than one spark in all and no tutorial running.
    const bool markable = !(root->flags & gob::kFlagGoalObject) && !IsBuildingBlock(dragged);
    const bool objectA = common && markable && dragged->part != nullptr && dragged->part->Physics.Mass > 0;
    // Goal and start objects are left out, as is an entry marked FreeZanvilObject.
    const bool key = common && root->entry != nullptr && root->entry->FreeZanvilObject == 0 &&
                     !(root->flags & gob::kFlagGoalObject) && !(root->flags & gob::kFlagStartObject);
    const Item items[5] = {
        rotate,
        flip,
        remove,
        {"SpecialImage", "ToggleObjectA", "SouthWest", "$GUI_CONTEXT_MENU_TOGGLE_A_OBJECT", objectA},
        {"LockedImage", "ToggleKeyObject", "NorthWest",
         (root->flags & gob::kFlagKeyObject) ? "$GUI_CONTEXT_MENU_UNLOCK_KEY_OBJECT"
                                        : "$GUI_CONTEXT_MENU_TOGGLE_KEY_OBJECT",
         key}};
    mLinks->SendContextMenu(items, 5);
  } else {
    const Item items[3] = {flip, remove, rotate};
    mLinks->SendContextMenu(items, 3);
  }
  // Both are set, so the very next UpdateHover already uses the strict test.
  mContextMenuOpen = mContextMenuWasOpen = 1;
  return true;
}

// The menu is anchored at the body's centre of mass, turned into screen coordinates. False means
// that nothing with a body is being dragged.
bool ObjectPlacementStyle::GetContextMenuAnchor(float* x, float* y) {
  p2Body* body = BodyOf(Dragged());
  if (body == nullptr) return false;
  const p2Vec2& c = body->GetWorldCenter();
  return mLinks->WorldToScreen(c.x, c.y, 0, x, y);
}

// Carries out a menu choice on the dragged object. Unknown codes do nothing, and the result is 0
// in every case.
int32_t ObjectPlacementStyle::OnContextAction(int32_t code) {
  GameObject* dragged = Dragged();
  if (dragged == nullptr) return 0;
  switch (code) {
    case 1:
      // Only asks for the turn; the stick's side at this moment sets its first direction, with a
      // centred stick counting as 0.
      mRotateRequested = 1;
      mTurnByStick = 1;
      mStickDirection = mLinks->PadStickX() > 0 ? 1 : 0;
      mLinks->RadialMenuFade(false);
      break;
    case 2: {
      // The result is more than yes or no: ApplyMirror is given the same value that the test
      // returned.
      const int32_t result = TestMirror();
      if (result != 0) {
        ApplyMirror(result);
        mLinks->PlayAudioEvent(55);
      }
      break;
    }
    case 4:
      DeleteObject(dragged);
      mLinks->PlayAudioEvent(11);
      ReleaseDrag();
      break;
    case 7:
      ToggleKeyObject();
      break;
    case 8:
      ToggleObjectA();
      break;
    default:
      break;
  }
  return 0;
}

void ObjectPlacementStyle::OnContextMenuClosed() {
  if (!mContextMenuOpen) return;
  // Must come before ReleaseDrag, since Dragged() is the only source of the target here. Update
  // unbinds it once no context page is open.
  mContextTarget.BindToObject(Dragged());
  ReleaseDrag();
  mRotateRequested = 0;
  mContextMenuOpen = 0;
}
