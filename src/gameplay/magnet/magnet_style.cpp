/*
 * Runs the mode in which a prop or creature is chosen from the object dictionary, stood on
 * scenery, and later moved, turned, scaled or deleted. Update drives it: it smooths the cursor,
 * finds the hovered prop, handles the buttons, then advances either the preview or the held prop.
 * Both share mAngle, mScale and mEntryIndex; a move borrows them for the held prop, and EndMove
 * puts the saved entry back. Placing and deleting end in OnWorldReset, which recounts the prop
 * budget that CreatePreview checks before it makes another preview.
 */
#include "gameplay/magnet/magnet_style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gameplay/budget/budget_bar.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/input/game_input.h"
#include "gameplay/magnet/creature_entry.h"
#include "gameplay/magnet/magnet_snap.h"
#include "gameplay/placement/tool_text.h"
#include "objects/animation/animation_plugin.h"
#include "objects/collision/collision_mesh.h"
#include "objects/creature/creature_plugin.h"

using gob::GameObject;
using gob::GameObjectDictionaryEntry;

namespace {

// The kAction values index GameActionSet::actions directly, as Held shows, so they must match that
// array's order.
constexpr int32_t kActionScaleUp = 0;
constexpr int32_t kActionScaleDown = 1;
constexpr int32_t kActionTurnLeft = 2;
constexpr int32_t kActionTurnRight = 3;
constexpr int32_t kActionDelete = 13;
constexpr int32_t kActionAdjust = 20;
constexpr int32_t kAudioPlaced = 10;
constexpr int32_t kAudioDeleted = 11;
constexpr int32_t kAudioPlacedDefault = 48;
constexpr int32_t kSelectionOff = 0;
constexpr int32_t kSelectionRed = 2;
constexpr int32_t kSelectionHover = 3;
constexpr float kTurnStep = 0.1f;
constexpr float kScaleStep = 0.05f;
constexpr float kFullTurn = 6.28318530718f;
// Until a held prop has been moved this far, or held this long, it stays put.
constexpr int32_t kMoveWait = 10;
// Kept squared so that UpdateMove can compare without a square root; the reach itself is 10 units.
constexpr float kMoveReachSquared = 100.0f;
// Turning and scaling by the pointer's motion on the stage.
constexpr float kPointerTurn = 0.012f;
constexpr float kPointerScale = 0.005f;
constexpr int32_t kContextRotate = 1;
constexpr int32_t kContextScale = 3;
constexpr int32_t kContextDelete = 4;
// Stored in mContextTurn, where 0 means that the menu has started neither a turn nor a scale.
constexpr int32_t kTurnRotate = 1;
constexpr int32_t kTurnScale = 2;

// Shared by previews, ghosts and placed props, so the numbers of the placed props have gaps.
// OnGameStart does not set it back.
int32_t g_propNumber = 0;

gob::GameObjectManager& Objects() { return gob::GameObjectManager::Get(); }

const gob::GameObjectDescriptor* FirstPart(const GameObjectDictionaryEntry* entry) {
  return entry != nullptr ? Objects().GetPart(entry, 0) : nullptr;
}

// Falls back to an empty string instead of null, so callers can build a std::string from the
// result without a check.
const char* EntryName(const GameObjectDictionaryEntry* entry) {
  datamodel::DataObject* object = entry != nullptr ? Objects().GetEntryDataObject(entry) : nullptr;
  return object != nullptr && object->InstanceName.text != nullptr ? object->InstanceName.text : "";
}

std::string NextPropName() {
  char name[32];
  std::snprintf(name, sizeof(name), "Prop_%d", g_propNumber++);
  return name;
}

bool Pressed(int32_t action, const GameActionSet& actions) { return GameInput::IsActionPressed(action, actions); }

// True for as long as the button is down, unless something earlier in the update has consumed the
// action.
bool Held(int32_t action, const GameActionSet& actions) {
  const GameAction& a = actions.actions[action];
  return a.down != 0 && a.consumed == 0;
}

// Raises the size to the power 1.2 and puts the sign back, because pow of a negative base with a
// fractional exponent is NaN. Fast motion counts for more than its share: 1 stays 1, while 10
// becomes about 15.8 and -10 about -15.8.
float SignedPow(float v) { return v == 0 ? 0.0f : (v > 0 ? 1.0f : -1.0f) * std::pow(std::fabs(v), 1.2f); }

bool Released(int32_t action, const GameActionSet& actions) {
  return GameInput::IsActionTriggered(action, actions);
}

// Row vector times matrix with the translation in row 3, the same layout that
// magnet::SurfaceMatrix writes.
cVector Transform(const cVector& p, const cMatrix& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 0};
}

}  // namespace

MagnetStyle& MagnetStyle::Get() {
  static MagnetStyle mode;
  return mode;
}

MagnetStyle::MagnetStyle() = default;

// Null selects the built-in default links, which lets the rest of the class call through mLinks
// without a check.
void MagnetStyle::SetLinks(MagnetLinks* links) { mLinks = links != nullptr ? links : &mDefaultLinks; }

int32_t MagnetStyle::NextPropNumber() { return g_propNumber; }

const char* MagnetStyle::GetTitleKey() const {
  return (mSet & kSetCreatures) != 0 ? "$GUI_MODE_TITLE_CREATURES" : "$GUI_MODE_TITLE_MAGNETS";
}

const char* MagnetStyle::GetBodyKey() const {
  return (mSet & kSetCreatures) != 0 ? "$GUI_MODE_BODY_CREATURES" : "$GUI_MODE_BODY_MAGNETS";
}

bool IsCreatureEntry(const GameObjectDictionaryEntry* entry) {
  const gob::GameObjectDescriptor* part = FirstPart(entry);
  // An entry without a first part is no creature, and neither is a null entry, for which FirstPart
  // also gives null.
  if (part == nullptr) return false;
  const char* model = Objects().Text(entry, part->Creature.Model.ModelName);
  return part->Creature.IsCreature != 0 || (model != nullptr && model[0] != '\0');
}

bool MagnetStyle::IsMagnetEntry(const GameObjectDictionaryEntry* entry) {
  const gob::GameObjectDescriptor* part = FirstPart(entry);
  // Reading entry->Magnet needs no null check of its own: FirstPart gives a part just for a
  // non-null entry.
  return part != nullptr && part->CanBePlaced != 0 && entry->Magnet != 0;
}

bool MagnetStyle::IsSurfaceObject(const GameObject* object) {
  const GameObjectDictionaryEntry* entry = object != nullptr ? object->entry : nullptr;
  // World objects carry props, and so do architectural magnet props, which is how one prop can
  // stand on another.
  return entry != nullptr && (entry->WorldObject != 0 || (entry->Magnet != 0 && entry->ArchitecturalProp != 0));
}

// Null when the index does not name a placeable magnet entry. It does not look at unlocking or at
// the chosen set; SelectEntry does that while searching.
const GameObjectDictionaryEntry* MagnetStyle::CurrentEntry() const {
  const GameObjectDictionaryEntry* entry = Objects().GetDictionaryEntry(mEntryIndex);
  return IsMagnetEntry(entry) ? entry : nullptr;
}

void MagnetStyle::SetAngleAndScale(float angle, float scale) {
  mAngle = magnet::WrapAngle(angle);
  mScale = magnet::ClampScale(scale);
}

// --- the ToolStyle side ------------------------------------------------------------------------

void MagnetStyle::OnGameStart() {
  mAngle = 0;
  mScale = 1.0f;
  mPrevX = mPrevY = 0;
  mSet = kSetMagnets | kSetArchitectural;
  // Entry 0 need not be a magnet entry; Enter checks that through CurrentEntry and searches for
  // one if needed.
  mEntryIndex = mSavedEntryIndex = 0;
  mPlacedCount = 0;
  mPlacingLock = 0;
}

void MagnetStyle::Enter() {
  BudgetBar& budget = BudgetBar::Instance();
  budget.Reset();
  const int32_t h = mLinks->IsHomeLevel() ? 90 : 60;
  budget.AddPartitionCategory("WiskelGeneral", 0, 95);
  for (const char* name : {"CollisionLow", "CollisionHigh", "ModelRender", "ModelInstance", "ModelProp", "ModelSkin",
                           "Texture", "Mesh", "Skeletons"})
    budget.AddPartitionCategory(name, 0, h);
  budget.AddPartitionCategory("MotionBanks", 0, 60);
  budget.AddPartitionCategory("SoundBanks", 30, h - 10);
  for (const char* name : {"MurloVar", "MurloBuffers", "MurloReader", "MurloBones", "OefDefs", "OefTextures"})
    budget.AddPartitionCategory(name, 0, h);
  // The category must exist before OnWorldReset below, which returns at once while mPropCategory
  // is negative.
  mPropCategory = budget.AddCountCategory("PropCount", kPropBudget);
  OnWorldReset();
  // The smoothed cursor starts right at the pointer, so it does not glide in from where it was
  // when the mode was last left.
  mLinks->PointerOnPlane(&mCursorX, &mCursorY);
  if (CurrentEntry() == nullptr) SelectEntry(0);
  mAngle = 0;
  mScale = 1.0f;
  mPrevX = mPrevY = 0;
  // From where the pointer is now: entering never turns what comes next.
  mLinks->PointerOnScreen(&mScreenPrevX, &mScreenPrevY);
  mContextTurn = 0;
  mContextOpen = mContextWasOpen = 0;
  mTurnByStick = 0;
  mHeldByContext = 0;
  UpdateToolText();
  // A coverflow already loaded for another mode is filled by itself only
  // when it loads again.
  FillThumbnails();
}

void MagnetStyle::Leave() {
  ClearPreview();
  // Has to run before the budget bar is cleared: destroying the ghost recounts the props and
  // writes the sum to mPropCategory.
  EndMove();
  BudgetBar::Instance().Clear();
  mPropCategory = -1;
  if (GameObject* hovered = Hovered()) hovered->SetSelectionEffect(kSelectionOff);
  mHovered.Unbind();
  mContextTarget.Unbind();
  Game::Instance().SetCurrentToolText("");
}

// Moves to the first entry at or after the wanted index that is a magnet, is unlocked and matches
// the set's creature bit. An index past either end wraps to the other one. Turn and scale go back
// to their defaults even when the dictionary is empty.
void MagnetStyle::SelectEntry(int32_t index) {
  mAngle = 0;
  mScale = 1.0f;
  const int32_t count = Objects().GetDictionaryEntryCount();
  if (count <= 0) return;
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  // The search runs downward when the wrapped index lies below the current entry, and upward
  // otherwise.
  const int32_t step = index < mEntryIndex ? -1 : 1;
  for (int32_t tried = 0; tried < count; ++tried) {
    const GameObjectDictionaryEntry* entry = Objects().GetDictionaryEntry(index);
    if (IsMagnetEntry(entry) && mLinks->IsUnlocked(entry) && IsCreatureEntry(entry) == ((mSet & kSetCreatures) != 0))
      break;
    // Adding count keeps the sum from going negative: with 10 entries, stepping down from 0 gives
    // (0 - 1 + 10) % 10 = 9. If nothing matches, count steps lead back to the starting index.
    index = (index + step + count) % count;
  }
  mEntryIndex = index;
  mSavedEntryIndex = index;
}

void MagnetStyle::SelectByIndex(int32_t index) {
  // Comes first because a move leaves mEntryIndex at the held prop's entry, and SelectEntry takes
  // its search direction from that index.
  EndMove();
  mContextTarget.Unbind();
  SelectEntry(index);
  CreatePreview();
  mLinks->ShowCoverflow(false);
}

void MagnetStyle::FillThumbnails() {
  // Adapter that shows the dictionary to the coverflow. It lives on the stack for this one call,
  // and the pointers that Name returns point into items, so they are good just as long as it
  // exists.
  struct Source : ThumbnailSource {
    MagnetStyle* mode;
    std::vector<std::pair<std::string, const GameObjectDictionaryEntry*>> items;
    int32_t Count() override { return static_cast<int32_t>(items.size()); }
    const char* Name(int32_t i) override { return items[i].first.c_str(); }
    // Whether the entry belongs to the chosen set at all.
    bool Listed(int32_t i) const {
      const GameObjectDictionaryEntry* entry = items[i].second;
      if (!IsMagnetEntry(entry) || items[i].first.empty()) return false;
      const int32_t set = mode->EntrySet();
      // The creature bit outranks the other two: with it set, the page holds creatures alone, and
      // without it creatures are left out. With both remaining bits set every other magnet entry
      // is listed; with one of them, ArchitecturalProp decides.
      if ((set & kSetCreatures) != 0) return IsCreatureEntry(entry);
      if (IsCreatureEntry(entry)) return false;
      if ((set & (kSetMagnets | kSetArchitectural)) == (kSetMagnets | kSetArchitectural)) return true;
      return entry->ArchitecturalProp != 0 ? (set & kSetArchitectural) != 0 : (set & kSetMagnets) != 0;
    }
    bool IsUnlocked(int32_t i) override { return Listed(i) && mode->Links().IsUnlocked(items[i].second); }
    bool PassesFilter(int32_t i) override { return Listed(i) && mode->Links().PassesHudFilter(items[i].second); }
  } source;
  source.mode = this;
  for (int32_t i = 0; i < Objects().GetDictionaryEntryCount(); ++i) {
    const GameObjectDictionaryEntry* entry = Objects().GetDictionaryEntry(i);
    // Unusable entries are added too, so that item i stays dictionary entry i; Listed filters them
    // out later.
    source.items.emplace_back(EntryName(entry), entry);
  }
  Game::Instance().FillThumbnails(*this, source);
}

// --- preview and placing -----------------------------------------------------------------------

void MagnetStyle::OnWorldReset() {
  // The category is negative outside the mode, after Leave, and there is no count to write then.
  if (mPropCategory < 0) return;
  int32_t sum = 0;
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    if (o->kind != 1) continue;
    // Every prop's effects weigh as the object placement mode counts them.
    if (o->GetRoot() == o) sum += mLinks->EffectLoad(o);
    // Previews, ghosts and the prop being moved carry kFlagMoving and get no weight below. Their
    // effect load has already been added above, which is why removing one calls for a recount.
    if ((o->flags & kFlagPlaced) == 0 || (o->flags & kFlagMoving) != 0) continue;
    const gob::GameObjectDescriptor* part = o->part;
    const char* creature = part != nullptr ? Objects().Text(o->entry, part->Creature.Model.ModelName) : "";
    const char* animated = part != nullptr ? Objects().Text(o->entry, part->Animation.ModelName) : "";
    const bool isCreature = creature != nullptr && creature[0] != '\0';
    const bool isAnimated = animated != nullptr && animated[0] != '\0';
    // A loaded skeleton weighs by its bones; until it is there the prop
    // weighs as its kind.
    int32_t bones = 0;
    if (isAnimated) {
      if (const gob::AnimationComponent* c = gob::GetAnimationComponent(o))
        bones = gob::GetAnimationLinks().SkeletonBones(c->skin);
    } else if (isCreature) {
      if (const gob::CreatureComponent* c = gob::GetCreatureComponent(o))
        bones = gob::GetAnimationLinks().SkeletonBones(c->skin);
    }
    if (bones > 0) {
      // Fewer than 16 bones weigh 2, and from there on it is one per eight, rounded down: 16 bones
      // weigh 2, 47 weigh 5.
      sum += bones < 16 ? 2 : bones / 8;
    } else if (isCreature) {
      // Creature is tested before animated here, so a prop that names both models weighs 6 until
      // its bones are known.
      sum += 6;
    } else if (isAnimated) {
      sum += 2;
    } else {
      sum += 1;
    }
  }
  // Clamped so that a level holding more than the budget shows a full bar rather than an
  // overflowing one.
  BudgetBar::Instance().SetCount(mPropCategory, std::clamp(sum, 0, kPropBudget));
}

// Replaces any existing preview with a fresh one for the current entry. It may end without a
// preview: under the placing lock, with a full budget, without a usable entry or when the object
// cannot be created. Callers therefore test Preview() afterwards.
void MagnetStyle::CreatePreview() {
  if (Preview() != nullptr) {
    // The old preview goes before the budget is checked, and the recount drops its effects, so it
    // cannot block its own replacement.
    ClearPreview();
    OnWorldReset();
  }
  if (mPlacingLock != 0) return;
  BudgetBar& budget = BudgetBar::Instance();
  budget.Update();
  if (budget.Level() > 99) {
    budget.ShowFullMessage();
    return;
  }
  const GameObjectDictionaryEntry* entry = CurrentEntry();
  if (entry == nullptr) return;
  const std::string name = NextPropName();
  // The entry's angle is in degrees and replaces whatever turn was set before: 90 becomes 90 * 2
  // pi / 360, about 1.57 radians.
  if (entry->OverrideInitialRotationAngle != 0)
    mAngle = magnet::WrapAngle(entry->InitialRotationAngle * kFullTurn / 360.0f);
  // Far above the level until its first snap, so it is never seen unplaced.
  cMatrix m = cMatrix::kIdentity;
  m.m[3][1] = kPreviewHeight;
  GameObject* preview = Objects().CreateObject(EntryName(entry), name.c_str(), m, 1, kFlagPlaced | kFlagMoving);
  if (preview == nullptr) return;
  mPreview.BindToObject(preview);
  mPlaceable = 0;
  // Holds back snapping and placing until UpdatePreviewSteps has seen the resources loaded.
  mPreviewReady = 0;
  preview->SetSelectionEffect(kSelectionRed);
  preview->UpdatePickingCollision();
}

// Does not recount the budget itself; callers that need the new sum call OnWorldReset afterwards.
void MagnetStyle::ClearPreview() {
  if (GameObject* preview = Preview()) Objects().DestroyObject(preview);
  mPreview.Unbind();
  mPlaceable = 0;
}

// With refresh set, the picking collision follows the matrix at once, which the overlap tests
// need. The preview and the ghost are moved without it when they are merely being shown.
void MagnetStyle::SetMatrix(GameObject* object, const cMatrix& m, bool refresh) {
  object->matrix = m;
  if (refresh) object->UpdatePickingCollision();
}

// Builds a ray from the camera through the point (x, y) on the plane z = 0. Its delta is
// kRayLength long, so a fraction t from 0 to 1 names a point on it. False when there is no camera
// position or the camera sits on that point.
bool MagnetStyle::RayThrough(float x, float y, cVector* origin, cVector* delta) {
  if (!mLinks->CameraPosition(origin)) return false;
  const float dx = x - origin->x, dy = y - origin->y, dz = -origin->z;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(length > 1e-6f) || !std::isfinite(length)) return false;
  *delta = {dx / length * kRayLength, dy / length * kRayLength, dz / length * kRayLength, 0};
  return true;
}

bool MagnetStyle::TestsPass(GameObject* object, const cMatrix& m) {
  // No prop stands over a sticky tag.
  if (mLinks->MeetsStickyTag(object, m)) return false;
  // The candidate a little lower and a little higher: scenery counts in one
  // of the two tests, so a prop may rest on its surface but not sink into it.
  const bool noEdge = object->entry != nullptr && object->entry->CannotBePlacedOnEdge != 0;
  // The object itself is moved about for the tests and put back afterwards, so callers still have
  // to apply m when the answer is true.
  const cMatrix kept = object->matrix;
  // A creature the prop would land on stops walking and looks up, whether
  // or not the prop may go there.
  SetMatrix(object, m, true);
  gob::PluginCreature::Get().InterruptOverlapped(object);
  bool overlaps = false;
  for (int pass = 0; pass < 2 && !overlaps; ++pass) {
    cMatrix shifted = m;
    shifted.m[3][1] += pass == 0 ? -0.2f : 0.2f;
    SetMatrix(object, shifted, true);
    // Normally the lowered test ignores scenery and the raised one counts it; CannotBePlacedOnEdge
    // swaps the two.
    const bool ignoreScenery = (pass == 0) != noEdge;
    overlaps = Objects().IsOverlappingAny(Preview(), Moved(), Ghost(), object, ignoreScenery);
  }
  SetMatrix(object, kept, true);
  // Tested for m after the object is back at its kept matrix, and also when an overlap has already
  // been found.
  const bool footing = TestFooting(object, m);
  return !overlaps && footing;
}

// Finds the surface under (x, y) and works out how the object would stand there, without moving it
// for good. Both outputs are filled before the first return, so the matrix can be used even on
// false: the caller still shows the refused preview or ghost there.
bool MagnetStyle::SnapToSurface(GameObject* object, float x, float y, cMatrix* out, GameObject** surface) {
  *surface = nullptr;
  *out = object->matrix;
  cVector origin, delta;
  if (!RayThrough(x, y, &origin, &delta)) return false;
  // The last surface in pool order that the ray hits, not the nearest.
  cVector point{};
  gob::CollisionTriangle triangle{};
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    if (o == Preview() || o == Moved() || o == Ghost() || o == object || o->role != 0 || !IsSurfaceObject(o))
      continue;
    cVector p;
    gob::CollisionTriangle t;
    if (gob::GameObjectRayCast(origin, o, delta, &p, &t)) {
      *surface = o;
      point = p;
      triangle = t;
    }
  }
  // mScale is relative to the object's own factor: 1.5 on an object with factor 2 makes a matrix
  // scaled by 3.
  const float size = mScale * object->GetScaleFactor();
  if (*surface == nullptr) {
    // The prop floats at its own depth, refused.
    const float depth = object->matrix.m[3][2];
    // Fraction of the ray at which it reaches the prop's depth. From z 100 with delta.z -200 and
    // depth -6 it is -106 / -200 = 0.53. A level ray gets -1, which fails the range test below and
    // leaves the prop at x, y.
    const float t = delta.z != 0 ? (depth - origin.z) / delta.z : -1.0f;
    const cVector at = t >= 0 && t <= 1 ? cVector{origin.x + delta.x * t, origin.y + delta.y * t, depth, 0}
                                        : cVector{x, y, depth, 0};
    *out = magnet::SurfaceMatrix({0, 1, 0, 0}, mAngle, size, at);
    return false;
  }
  // The ray cast gives the triangle in the surface's own space but the point in world space, so
  // the corners are transformed before the two are used together.
  const cMatrix& sm = (*surface)->matrix;
  const magnet::Snap snap =
      magnet::SnapOnTriangle(Transform(triangle.a, sm), Transform(triangle.b, sm), Transform(triangle.c, sm), point,
                             object->entry != nullptr && object->entry->PlaceVertical != 0, mAngle, size);
  *out = snap.matrix;
  // A slope or depth that is already refused skips TestsPass, so no creature there is interrupted.
  return snap.fits && TestsPass(object, snap.matrix);
}

// Rebuilds the matrix from the object's present up axis and position with the current mAngle and
// mScale. It casts no ray and leaves the attachment alone; the menu's turn and scale use it, and
// so does a prop that has not been dragged yet.
bool MagnetStyle::SnapInPlace(GameObject* object, cMatrix* out) {
  const cVector up{object->matrix.m[1][0], object->matrix.m[1][1], object->matrix.m[1][2], 0};
  const cVector at{object->matrix.m[3][0], object->matrix.m[3][1], object->matrix.m[3][2], 0};
  *out = magnet::SurfaceMatrix(up, mAngle, mScale * object->GetScaleFactor(), at);
  return TestsPass(object, *out);
}

void MagnetStyle::TurnAndScale(GameActionSet& actions) {
  // Applied on each call while the button is down. At 0.1 radians a step a whole turn takes about
  // 63 calls, and scaling from 1 to 2 takes 20.
  if (Held(kActionTurnLeft, actions)) mAngle = magnet::WrapAngle(mAngle - kTurnStep);
  if (Held(kActionTurnRight, actions)) mAngle = magnet::WrapAngle(mAngle + kTurnStep);
  if (Held(kActionScaleUp, actions)) mScale = magnet::ClampScale(mScale + kScaleStep);
  if (Held(kActionScaleDown, actions)) mScale = magnet::ClampScale(mScale - kScaleStep);
  if (Held(kActionAdjust, actions)) {
    float dx, dy;
    PointerMotion(&dx, &dy);
    // The motion goes through SignedPow first: 10 units sideways give 0.012 * 15.8, about 0.19
    // radians.
    mAngle = magnet::WrapAngle(mAngle + kPointerTurn * SignedPow(dx));
    // The stage's y runs down: up the screen grows the prop.
    mScale = magnet::ClampScale(mScale - kPointerScale * SignedPow(dy));
  }
}

// Measures from the position that Update stores as its last step, so it must be called before that
// and gives the same motion however often it is asked within one update.
void MagnetStyle::PointerMotion(float* dx, float* dy) const {
  float x, y;
  mLinks->PointerOnScreen(&x, &y);
  *dx = x - mScreenPrevX;
  *dy = y - mScreenPrevY;
}

void MagnetStyle::UpdatePreview(GameActionSet& actions) {
  // The steps can return early while the preview loads, and placing can clear the preview, so
  // Preview() is asked for again below.
  UpdatePreviewSteps(actions);
  // The tutorial's lock ends placing at once, whatever step the preview was at.
  if (mPlacingLock != 0 && Preview() != nullptr) {
    ClearPreview();
    OnWorldReset();
  }
}

void MagnetStyle::UpdatePreviewSteps(GameActionSet& actions) {
  GameObject* preview = Preview();
  if (mPreviewReady == 0) {
    // Until everything is loaded and at least one mesh exists, the preview stays at its starting
    // height and cannot be placed.
    if (!preview->AreResourcesLoaded() || (preview->GetHighMesh() == nullptr && preview->GetLowMesh() == nullptr))
      return;
    // Runs before the first snap, because SnapToSurface reads the scale factor.
    if (preview->entry != nullptr && preview->entry->ScaleObject != 0) preview->ComputeScale();
    preview->UpdatePickingCollision();
    mPreviewReady = 1;
  }
  TurnAndScale(actions);
  cMatrix m;
  GameObject* surface = nullptr;
  const bool fits = SnapToSurface(preview, mCursorX, mCursorY, &m, &surface);
  SetMatrix(preview, m, false);
  preview->SetSelectionEffect(fits ? kSelectionHover : kSelectionRed);
  // Place copies this id to the new prop, so it has to be current before placing; 0 means that the
  // preview stands on nothing.
  preview->attachedTo = fits && surface != nullptr ? surface->GetId() : 0;
  if (fits && surface != nullptr) surface->attachedStale = 1;
  mPlaceable = fits ? 1 : 0;
  if (fits && Pressed(kActionAccept, actions)) Place(preview, surface, actions);
}

// Makes a lasting prop from the preview, which stays where it is so that further clicks can place
// more copies.
void MagnetStyle::Place(GameObject* preview, GameObject* surface, GameActionSet& actions) {
  // Consumed before the checks, so the click is used up even if no prop comes of it.
  actions.actions[kActionAccept].consumed = 1;
  const GameObjectDictionaryEntry* entry = CurrentEntry();
  if (entry == nullptr) return;
  const std::string name = NextPropName();
  // Created without kFlagMoving, unlike the preview, so the recount below gives it its weight.
  GameObject* prop = Objects().CreateObjectFromEntry(0, preview->entryHash, name.c_str(), preview->matrix, 1,
                                                     kFlagPlaced);
  if (prop == nullptr) return;
  // BeginMove later divides the matrix's scale by this factor. It must be the one the preview was
  // scaled with, or the prop would read back at a wrong size.
  prop->scaleFactor = preview->scaleFactor;
  const char* sound = Objects().Text(entry, entry->ObjectPlacedSound);
  // A sound with hash 0 or 48, or without a name, gives way to the default event. kAudioPlaced
  // follows in both cases.
  if (entry->ObjectPlacedSound.hash != 0 && entry->ObjectPlacedSound.hash != 48 && sound != nullptr &&
      sound[0] != '\0') {
    mLinks->PlaySoundByName(sound);
  } else {
    mLinks->PlayAudioEvent(kAudioPlacedDefault);
  }
  mLinks->PlayAudioEvent(kAudioPlaced);
  prop->UpdatePickingCollision();
  prop->attachedTo = preview->attachedTo;
  if (surface != nullptr) surface->attachedStale = 1;
  ++mPlacedCount;
  mLinks->SetLevelChanged();
  mLinks->PropPlaced(prop, surface);
  // Props (not creatures) fill a creative chain's magnet link.
  if (!IsCreatureEntry(entry)) ZanvilChain::OnModeWork(1);
  OnWorldReset();
  // Depends on the recount just above: the preview goes once the new prop has used up the
  // remaining room.
  if (!BudgetBar::Instance().HasRoom()) ClearPreview();
}

// --- picking, moving and deleting --------------------------------------------------------------

void MagnetStyle::UpdateHover() {
  // Hovering follows the pointer itself, not the smoothed cursor.
  float x, y;
  mLinks->PointerOnPlane(&x, &y);
  GameObject* found = PickProp(x, y);
  GameObject* previous = Hovered();
  // A held prop keeps its effect when the pointer leaves it, since BeginMove and EndMove set and
  // clear that one.
  if (previous != nullptr && previous != found && previous != Moved()) previous->SetSelectionEffect(kSelectionOff);
  if (found == nullptr) {
    mHovered.Unbind();
    return;
  }
  if (Moved() == nullptr && Preview() == nullptr) found->SetSelectionEffect(kSelectionHover);
  if (found != previous) mHovered.BindToObject(found);
}

void MagnetStyle::BeginMove(GameObject* prop) {
  // Puts an earlier held prop back in order first, as mMoved and mGhost can each hold a single
  // object.
  EndMove();
  if (prop == nullptr) return;
  mMoved.BindToObject(prop);
  prop->flags |= kFlagMoving;
  mLinks->RestartCreature(prop);
  // The prop hides; its ghost shows where it would go.
  prop->SetModelParameter(true);
  prop->SetSelectionEffect(kSelectionHover);
  // Just mEntryIndex follows the prop; mSavedEntryIndex keeps the player's own choice, which
  // EndMove compares and restores.
  for (int32_t i = 0; i < Objects().GetDictionaryEntryCount(); ++i) {
    if (Objects().GetDictionaryEntry(i) == prop->entry) mEntryIndex = i;
  }
  // Later turns and scales start from how the prop stands now, not from the last preview's values.
  magnet::ReadAngleAndScale(prop->matrix, prop->GetScaleFactor(), &mAngle, &mScale);
  const std::string name = NextPropName();
  GameObject* ghost =
      Objects().CreateObjectFromEntry(0, prop->entryHash, name.c_str(), prop->matrix, 1, kFlagPlaced | kFlagMoving);
  if (ghost != nullptr) {
    ghost->scaleFactor = prop->scaleFactor;
    if (IsSurfaceObject(prop)) ghost->SetMaterialSource(prop);
    mGhost.BindToObject(ghost);
    ghost->SetSelectionEffect(kSelectionRed);
  }
  mMoveCounter = 0;
  mHeldByContext = 0;
  // The raw pointer, not the smoothed cursor, because UpdateMove measures its distance from the
  // raw pointer too.
  mLinks->PointerOnPlane(&mMoveStartX, &mMoveStartY);
  // The context menu opens where the pointer took the prop, at its depth.
  mGrab = {prop->matrix.m[3][0], prop->matrix.m[3][1], prop->matrix.m[3][2], 1};
  cVector origin, delta;
  if (RayThrough(mMoveStartX, mMoveStartY, &origin, &delta) && delta.z != 0) {
    const float t = (prop->matrix.m[3][2] - origin.z) / delta.z;
    if (t >= 0 && t <= 1) mGrab = {origin.x + delta.x * t, origin.y + delta.y * t, prop->matrix.m[3][2], 1};
  }
}

void MagnetStyle::DestroyGhost() {
  if (GameObject* ghost = Ghost()) {
    Objects().DestroyObject(ghost);
    mGhost.Unbind();
    // The ghost's effects were part of the sum, so the count is made anew without it.
    OnWorldReset();
  }
  mGhost.Unbind();
}

// Can be called with nothing held: it then unbinds what is unbound already, and restores the saved
// entry if it differs.
void MagnetStyle::EndMove() {
  if (GameObject* prop = Moved()) {
    prop->SetModelParameter(false);
    prop->SetSelectionEffect(kSelectionOff);
    // Cleared before DestroyGhost, whose recount then weighs the prop as a placed one again.
    prop->flags &= ~kFlagMoving;
    prop->UpdatePickingCollision();
  }
  mMoved.Unbind();
  DestroyGhost();
  mHeldByContext = 0;
  if (mSavedEntryIndex != mEntryIndex) SelectEntry(mSavedEntryIndex);
}

// Moves the held prop just when the new matrix fits, while the ghost follows either way. When the
// move ends, the prop is thus left at the last place that was accepted.
void MagnetStyle::MoveHeld(GameObject* prop, bool atCursor) {
  cMatrix m;
  GameObject* surface = nullptr;
  const bool fits = atCursor ? SnapToSurface(prop, mCursorX, mCursorY, &m, &surface) : SnapInPlace(prop, &m);
  if (fits) {
    SetMatrix(prop, m, true);
    // Turning in place keeps the prop on its surface, so the attachment changes just when it
    // follows the cursor.
    if (atCursor) {
      prop->attachedTo = surface != nullptr ? surface->GetId() : 0;
      if (surface != nullptr) surface->attachedStale = 1;
    }
  }
  if (GameObject* ghost = Ghost()) {
    SetMatrix(ghost, m, false);
    ghost->SetSelectionEffect(fits ? kSelectionHover : kSelectionRed);
  }
}

// Works in two states. While mHeldByContext is set, the menu holds the prop, and turning or
// scaling goes on in place. Otherwise the Back button holds it: a short press asks for the menu,
// and a longer or wider one drags the prop.
void MagnetStyle::UpdateMove(GameActionSet& actions) {
  GameObject* prop = Moved();
  ++mMoveCounter;
  GameObject* ghost = Ghost();
  if (mHeldByContext != 0) {
    // The release of the click that chose the menu's item comes after the
    // choice: only a press made during the turn, let go, ends it.
    if (mContextTurn != 0 && Pressed(kActionAccept, actions)) mTurnEndArmed = 1;
    if (Released(kActionAccept, actions) && (mContextTurn == 0 || mTurnEndArmed != 0)) {
      // Letting go ends a turn or scale the menu started.
      if (mContextTurn != 0 && mLinks->RadialMenuOpen()) mLinks->RadialMenuFade(true);
      mContextTurn = 0;
      mTurnEndArmed = 0;
    } else {
      if (mTurnByStick != 0) {
        const float stick = mLinks->PadStickX();
        // The stick has to come back to the centre or cross it. If it was pushed right, the wait
        // ends at 0 or less; in the other case it ends at 0 or more, so a stick at rest passes at
        // once.
        if (mStickDirection != 0 ? stick <= 0 : stick >= 0) mTurnByStick = 0;
      }
      if (mTurnByStick == 0) {
        float dx, dy;
        PointerMotion(&dx, &dy);
        // Both the menu's scale and its turn follow sideways motion: right grows the prop or
        // raises its angle.
        if (mContextTurn == kTurnScale) mScale = magnet::ClampScale(mScale + kPointerScale * SignedPow(dx));
        if (mContextTurn == kTurnRotate) mAngle = magnet::WrapAngle(mAngle + kPointerTurn * SignedPow(dx));
        if (!prop->IsAttached()) {
          TurnAndScale(actions);
          MoveHeld(prop, false);
        } else if (ghost != nullptr) {
          ghost->SetSelectionEffect(kSelectionRed);
        }
      }
    }
  } else {
    float px, py;
    mLinks->PointerOnPlane(&px, &py);
    const float dx = px - mMoveStartX, dy = py - mMoveStartY;
    // Both limits must still hold. An offset of (6, 7) gives 36 + 49 = 85 and the prop waits; (8,
    // 7) gives 113 and the drag starts, even on the first call.
    if (mMoveCounter < kMoveWait && dx * dx + dy * dy < kMoveReachSquared) {
      if (!Held(kActionBack, actions)) {
        if (ContextTarget() == prop) {
          // A second click on the prop closes its menu.
          EndMove();
          mContextTarget.Unbind();
          return;
        }
        mLinks->RequestContextMenu();
      }
      cMatrix m;
      // The prop stays put, but the ghost already shows whether it would be accepted where it
      // stands.
      if (ghost != nullptr) ghost->SetSelectionEffect(SnapInPlace(prop, &m) ? kSelectionHover : kSelectionRed);
    } else {
      // Pinned at the limit, so that bringing the pointer back near its start does not turn the
      // drag into a click again.
      mMoveCounter = kMoveWait;
      if (!prop->IsAttached()) {
        TurnAndScale(actions);
        MoveHeld(prop, true);
      } else if (ghost != nullptr) {
        ghost->SetSelectionEffect(kSelectionRed);
      }
    }
  }
  // A menu that has opened by now has set mHeldByContext, and the move goes on without the button.
  // Otherwise letting go ends it.
  if (mHeldByContext == 0 && !Held(kActionBack, actions)) {
    EndMove();
    mContextTarget.Unbind();
  }
}

// --- the context menu --------------------------------------------------------------------------

bool MagnetStyle::OpenContextMenu() {
  GameObject* prop = Moved();
  if (prop == nullptr) return false;
  // An attached prop can still be deleted, but its scale and rotate items are disabled.
  const bool free = !prop->IsAttached();
  const MagnetLinks::ContextItem items[3] = {
      {"ContextScale", "Scale", "North", "$GUI_CONTEXT_MENU_SCALE", free},
      {"ContextDelete", "Delete", "SouthWest", "$GUI_CONTEXT_MENU_DELETE", true},
      {"ContextRotate", "Rotate", "SouthEast", "$GUI_CONTEXT_MENU_ROTATE", free}};
  // Without the HUD no menu opens and the prop stays in the pointer's hold.
  if (!mLinks->SendContextMenu(items, 3)) return false;
  // Set after the menu was accepted; set earlier, a refused menu would leave the prop held with no
  // button down.
  mHeldByContext = 1;
  mContextOpen = mContextWasOpen = 1;
  return true;
}

bool MagnetStyle::GetContextMenuAnchor(float* x, float* y) {
  return Moved() != nullptr && mLinks->WorldToScreen(mGrab, x, y);
}

// Returns 0 when nothing is held and the given code otherwise, including for codes it does not
// handle.
int32_t MagnetStyle::OnContextAction(int32_t code) {
  GameObject* prop = Moved();
  if (prop == nullptr) return 0;
  switch (code) {
    case kContextRotate:
    case kContextScale:
      if (prop->IsAttached()) break;
      mContextTurn = code == kContextRotate ? kTurnRotate : kTurnScale;
      // Disarmed at each choice, so the release of the click that made it does not end the turn.
      mTurnEndArmed = 0;
      // Nothing turns while the pad's stick is still pushed the way it was.
      mTurnByStick = 1;
      // Remembers which side the stick is pushed to, for the wait in UpdateMove.
      mStickDirection = mLinks->PadStickX() > 0 ? 1 : 0;
      if (mLinks->RadialMenuOpen()) mLinks->RadialMenuFade(false);
      break;
    case kContextDelete:
      mLinks->SetLevelChanged();
      DeleteProp(prop);
      mLinks->PlayAudioEvent(kAudioDeleted);
      EndMove();
      mContextTarget.Unbind();
      break;
    default:
      break;
  }
  return code;
}

void MagnetStyle::OnContextMenuClosed() {
  if (mContextOpen == 0) return;
  // Remembered before EndMove unbinds mMoved. UpdateMove compares it with the held prop to tell a
  // second click on the same one.
  if (GameObject* prop = Moved()) mContextTarget.BindToObject(prop);
  EndMove();
  mContextTurn = 0;
  mContextOpen = 0;
}

void MagnetStyle::OnRadialMenuOpening() {
  if (Moved() == nullptr) return;
  EndMove();
  mContextTarget.Unbind();
}

// Destroys a root prop together with whatever stands on it; a null pointer or a child object
// merely ends the current move. The move ends first, so that the ghost is gone and no flag is
// changed on the prop after it is destroyed.
void MagnetStyle::DeleteProp(GameObject* prop) {
  EndMove();
  mContextTarget.Unbind();
  if (prop == nullptr || prop->GetRoot() != prop) return;
  if (prop->attachedTo != 0) {
    // The surface underneath loses a prop, so its attachment data is marked as stale.
    if (GameObject* under = Objects().FindObjectById(prop->attachedTo)) under->attachedStale = 1;
  }
  if (IsSurfaceObject(prop)) {
    // Props standing on it go first, the farthest first.
    std::vector<GameObject*> attached;
    Objects().CollectAttachedProps(prop, &attached);
    for (GameObject* p : attached) {
      // The prop itself may be in the list; it is destroyed last, after its paint has been
      // removed.
      if (p == prop) continue;
      if (IsSurfaceObject(p)) mLinks->RemovePaintOf(p);
      Objects().DestroyObject(p);
    }
    mLinks->RemovePaintOf(prop);
  }
  if (Hovered() == prop) mHovered.Unbind();
  Objects().DestroyObject(prop);
  OnWorldReset();
  mLinks->SetLevelChanged();
}

void MagnetStyle::DeleteAllProps() {
  for (;;) {
    GameObject* found = nullptr;
    for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
      // The root test matches the one in DeleteProp. Without it a child could be found, refused
      // and found again, and the outer loop would not end.
      if (o->kind == 1 && (o->flags & kFlagPlaced) != 0 && o->GetRoot() == o && o != Preview() && o != Ghost()) {
        found = o;
        break;
      }
    }
    if (found == nullptr) return;
    // Deleting one prop can take others with it, so the search starts again at the first object
    // instead of following a pointer that may be gone.
    DeleteProp(found);
  }
}

// --- update ------------------------------------------------------------------------------------

void MagnetStyle::UpdateToolText() {
  const GameObjectDictionaryEntry* entry = CurrentEntry();
  std::string text;
  if (Preview() != nullptr && entry != nullptr) {
    const char* tip = Objects().Text(entry, entry->ToolTipName);
    // The tip text is optional; without it the entry's own name is shown.
    const char* shown = tip != nullptr && tip[0] != '\0' ? tip : EntryName(entry);
    text = PlaceToolText(EntryName(entry), shown, mPlaceable != 0, false);
  }
  // The game is told just when the text differs from the last one sent.
  if (text != mToolText) {
    mToolText = text;
    Game::Instance().SetCurrentToolText(text.c_str());
  }
}

void MagnetStyle::Update(GameActionSet& actions) {
  float px, py;
  mLinks->PointerOnPlane(&px, &py);
  // Closes a fixed share of the gap to the pointer on each call, so the cursor trails the pointer
  // and settles on it.
  mCursorX += (px - mCursorX) * kCursorSmoothing;
  mCursorY += (py - mCursorY) * kCursorSmoothing;

  if (!mLinks->ContextPageOpen() && ContextTarget() != Moved()) mContextTarget.Unbind();
  // Comes before the buttons, which act on the prop that is hovered now.
  UpdateHover();
  mContextWasOpen = mContextOpen;
  if (Pressed(kActionBack, actions)) {
    if (Preview() != nullptr) {
      // Back first drops the preview, then picks up the hovered prop in the same press, if there
      // is one.
      ClearPreview();
      OnWorldReset();
    }
    if (GameObject* hovered = Hovered()) {
      BeginMove(hovered);
    } else {
      mContextTarget.Unbind();
    }
  } else if (Preview() == nullptr && Moved() == nullptr) {
    if (Pressed(kActionAccept, actions)) {
      // Marked before UpdatePreview runs, since that looks at the same action to decide on
      // placing.
      actions.actions[kActionAccept].consumed = 1;
      CreatePreview();
      if (Preview() != nullptr) UpdatePreview(actions);
    }
    // Hovered() is asked for anew here, after the accept branch. Deleting by button is off while
    // the radial menu is open.
    if (GameObject* hovered = Hovered();
        hovered != nullptr && Pressed(kActionDelete, actions) && !mLinks->RadialMenuOpen()) {
      DeleteProp(hovered);
      mLinks->PlayAudioEvent(kAudioDeleted);
    }
  }
  if (Preview() != nullptr) {
    UpdatePreview(actions);
  } else if (Moved() != nullptr) {
    UpdateMove(actions);
  }
  mPrevX = px;
  mPrevY = py;
  // Stored after the preview and the move have run; any earlier, PointerMotion would measure no
  // motion.
  mLinks->PointerOnScreen(&mScreenPrevX, &mScreenPrevY);
  UpdateToolText();
  BudgetBar::Instance().UpdateAllPartitionUsage();
}
