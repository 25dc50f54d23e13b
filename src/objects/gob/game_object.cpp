/*
 * Handles what a single game object does for itself: bounds and scale, picking box, overlap tests,
 * fading and the render matrix. An object is a chain of parts linked by nextPartRef, where later
 * parts reach the root through rootRef; bounds, scale and the picking box are kept on the root
 * whichever part is called. Init and then Reset prepare a new block. Work that must wait for
 * loading is marked in state, pickingPending or materialSource and tried again from the manager's
 * Update.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "objects/gob/game_objects.h"
#include "paint/iface/paint_iface.h"

namespace gob {
namespace {

// UpdateFade takes this off fadeTimer per call while an object that is not a world object fades
// in. From 1.0 that takes 13 calls, as 12 leave about 0.04.
constexpr float kFadeStep = 0.08f;
constexpr float kWorldTopRadius = 0.2f;
constexpr float kWorldSlope = 0.9f;

GameObjectManager& Manager() { return GameObjectManager::Get(); }

constexpr const char* kVehicles[] = {"BeachBuggy",
                                     "6Wheeler",
                                     "QuadBike",
                                     "TRA_TowTruck",
                                     "GTH_Hearse",
                                     "THE_IceCreamVan_V0",
                                     "THE_GoKart_V1",
                                     "THE_HotdogCar_V0",
                                     "MoonBuggy",
                                     "RallyCar",
                                     "Tractor",
                                     "TRA_RampLorry",
                                     "TRA_Dragster",
                                     "TRA_MonsterTruck",
                                     "TourBus",
                                     "TRA_FlatBedLorry",
                                     "TRA_LandSpeedRecordCar",
                                     "DefenceLaser",
                                     "TRA_Fan_Lorry",
                                     "Home_MonsterTruck"};

}  // namespace

void GameObject::Init() {
  references = nullptr;
  rootRef.Unbind();
  nextPartRef.Unbind();
  picking.Init();
}

// Clears what the block's last user left, except for the references and the picking box, which are
// Init's task. The object then waits in kStateLoading with a full fadeTimer.
void GameObject::Reset(const cMatrix& m, const GameObjectDescriptor* p, const GameObjectDictionaryEntry* e,
                       int32_t k, uint32_t f) {
  matrix = m;
  part = p;
  entry = e;
  flags = f;
  kind = k;
  role = 0;
  name[0] = '\0';
  id = 0;
  entryHash = 0;
  for (GameObjectComponent*& c : components) c = nullptr;
  boundsEmpty = 1;
  for (float& b : bounds) b = 0.0f;
  biggestSize = 0.0f;
  scaledSize = 0.0f;
  scaleFactor = e != nullptr && e->ScaleObject != 0 ? 0.0f : 1.0f;
  appliedSelection = 0;
  requestedSelection = 0;
  materialSource = nullptr;
  attachedTo = 0;
  attachedCache = 0;
  attachedStale = 1;
  positionReader = nullptr;
  selectionBindingsHeld = 0;
  selectionKeyCount = 0;
  pickingPending = 0;
  fade = 0.0f;
  fadeTimer = 1.0f;
  state = kStateLoading;
  UpdateMatrixScale();
}

// The stored text is cut to kNameSize - 1 characters, but the id is hashed from the full text, so
// hashing a shortened name may give another id.
void GameObject::SetName(const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::min(std::strlen(text), static_cast<size_t>(kNameSize - 1));
  std::memcpy(name, text, n);
  name[n] = '\0';
  id = HashNameNoCase(text);
}

GameObject* GameObject::GetRoot() {
  return rootRef.object != nullptr ? static_cast<GameObject*>(rootRef.object) : this;
}

GameObject* GameObject::GetNextPart() const { return static_cast<GameObject*>(nextPartRef.object); }

bool GameObject::IsWorldObject() const {
  return entry != nullptr &&
         (entry->WorldObject != 0 || (entry->Magnet != 0 && entry->ArchitecturalProp != 0));
}

bool GameObject::IsVehicle() const {
  datamodel::DataObject* o = Manager().GetEntryDataObject(entry);
  if (o == nullptr) return false;
  for (const char* v : kVehicles) {
    if (HashNameNoCase(v) == o->InstanceName.hash) return true;
  }
  return false;
}

void GameObject::SetPhysicsEnabled(bool value) {
  for (GameObject* p = GetRoot(); p != nullptr; p = p->GetNextPart()) {
    if (GameObjectComponent* c = p->components[kPluginPhysics]) c->SetPointerTestEnabled(value);
  }
}

namespace {
// Bounds hold a minimum and a maximum per axis, so axis 1 uses elements 2 and 3.
void Extend(GameObject* root, int axis, float lo, float hi) {
  root->bounds[2 * axis] = std::min(root->bounds[2 * axis], lo);
  root->bounds[2 * axis + 1] = std::max(root->bounds[2 * axis + 1], hi);
}
// The first extension after a reset replaces the empty bounds.
void Begin(GameObject* root, const float box[6]) {
  if (root->boundsEmpty) {
    std::memcpy(root->bounds, box, sizeof(root->bounds));
    root->boundsEmpty = 0;
    return;
  }
  for (int axis = 0; axis < 3; ++axis) Extend(root, axis, box[2 * axis], box[2 * axis + 1]);
}
}  // namespace

void GameObject::ExtendBoundsByPoints(const float (*points)[2], int count) {
  GameObject* root = GetRoot();
  for (int i = 0; i < count; ++i) {
    if (root->boundsEmpty) {
      const float z = 0.0f;
      float box[6] = {points[i][0], points[i][0], points[i][1], points[i][1], z, z};
      Begin(root, box);
      continue;
    }
    Extend(root, 0, points[i][0], points[i][0]);
    Extend(root, 1, points[i][1], points[i][1]);
  }
}

void GameObject::ExtendBoundsBySquare(float half, float x, float y) {
  GameObject* root = GetRoot();
  if (root->boundsEmpty) {
    float box[6] = {x - half, x + half, y - half, y + half, 0.0f, 0.0f};
    Begin(root, box);
    return;
  }
  Extend(root, 0, x - half, x + half);
  Extend(root, 1, y - half, y + half);
}

void GameObject::ExtendBounds(const float box[6]) { Begin(GetRoot(), box); }

// The largest side of the box sets one factor for the whole object. Above 9 units that side
// becomes 5; otherwise it moves halfway towards 1, and the two rules meet at 9, where 1 + 0.5 * 8
// is 5. A side of 3 gets 2 / 3 and ends as 2, a side of 20 gets 0.25 and ends as 5. Empty bounds
// give the factor 1.
void GameObject::ComputeScale() {
  GameObject* root = GetRoot();
  float biggest = std::max({root->bounds[1] - root->bounds[0], root->bounds[3] - root->bounds[2],
                            root->bounds[5] - root->bounds[4]});
  float factor = 1.0f;
  if (biggest > 9.0f) {
    factor = 5.0f / biggest;
  } else if (biggest > 0.0f) {
    factor = (1.0f + 0.5f * (biggest - 1.0f)) / biggest;
  }
  root->biggestSize = biggest;
  root->scaleFactor = factor;
  root->scaledSize = biggest * factor;
}

// ComputeScale stores a factor even for entries that do not scale, so the entry is asked first; a
// positive override then wins over the computed value.
float GameObject::GetScaleFactor() const {
  if (entry == nullptr || entry->ScaleObject == 0) return 1.0f;
  if (entry->OverrideScaleFactor > 0.0f) return entry->OverrideScaleFactor;
  return const_cast<GameObject*>(this)->GetRoot()->scaleFactor;
}

// Splits the matrix into row lengths and unit rows: a row (0, 3, 4) gives the scale 5 and (0, 0.6,
// 0.8). A collapsed row becomes zeros, which avoids a division by zero.
void GameObject::UpdateMatrixScale() {
  normalised = matrix;
  for (int r = 0; r < 3; ++r) {
    float l = std::sqrt(matrix.m[r][0] * matrix.m[r][0] + matrix.m[r][1] * matrix.m[r][1] +
                        matrix.m[r][2] * matrix.m[r][2]);
    axisScales[r] = l;
    for (int c = 0; c < 3; ++c) normalised.m[r][c] = l > 0.0f ? matrix.m[r][c] / l : 0.0f;
  }
}

const CollisionMesh* GameObject::GetHighMesh() const {
  PartAssets* a = Manager().GetPartAssets(part);
  return a != nullptr && a->pickingHigh.mpData != nullptr ? FindCollisionMesh(a->pickingHigh.mpData)
                                                          : nullptr;
}

const CollisionMesh* GameObject::GetLowMesh() const {
  PartAssets* a = Manager().GetPartAssets(part);
  return a != nullptr && a->pickingLow.mpData != nullptr ? FindCollisionMesh(a->pickingLow.mpData) : nullptr;
}

bool GameObject::HasCreature() const {
  return components[kPluginCreature] != nullptr && components[kPluginCreature]->IsSetUp();
}

// Uses the high mesh, or the low one while the high is missing. With pickingPending set, the
// manager's Update calls this again, so it is cleared only once the box is built or when there is
// no render component.
void GameObject::UpdatePickingCollision() {
  GameObject* root = GetRoot();
  if (root->HasCreature()) {
    // The creature's skinned model gives its box; until the creature
    // plug-in builds it the object stays pending.
    root->pickingPending = 1;
    return;
  }
  if (root->components[kPluginRender] == nullptr) {
    root->pickingPending = 0;
    return;
  }
  const CollisionMesh* mesh = root->GetHighMesh();
  if (mesh == nullptr) mesh = root->GetLowMesh();
  if (mesh == nullptr) {
    root->pickingPending = 1;
    return;
  }
  root->UpdateMatrixScale();
  root->picking.SetFromBox(MeshBoundsBox(*mesh), root->axisScales, root->normalised);
  root->pickingPending = 0;
}

// Two creatures are compared by picking box alone. With one creature its box is tried first, and a
// miss still goes on to the mesh test, which is the only test when neither has one.
bool GameObject::Overlaps(GameObject* other, bool flag) {
  if (other == nullptr) return false;
  if (flag && entry != nullptr && entry->WorldObject != 0) return false;
  bool mine = HasCreature();
  bool theirs = other->HasCreature();
  if (mine && theirs) return picking.Overlaps(other->picking);
  GameObject* target = other;
  GameObject* against = this;
  if (mine || theirs) {
    GameObject* creature = mine ? this : other;
    target = mine ? other : this;
    against = creature;
    FirstHitQuery q;
    if (PickObject(creature->picking, target, q, false)) return true;
  }
  OverlapFilterQuery q;
  // The height limit is a fifth of the fourth bounds value of the other object's low mesh, so 2.0
  // gives 0.4; it is 0 while that mesh is missing.
  if (target->IsWorldObject()) {
    const CollisionMesh* low = against->GetLowMesh();
    q.heightTest = true;
    q.heightLimit = kWorldTopRadius * (low != nullptr ? low->bounds[3] : 0.0f);
    q.slopeThreshold = kWorldSlope;
  }
  return CollisionMeshPairTest(target, against, q);
}

float GameObject::GetFade() const {
  const GameObjectComponent* r = components[kPluginRender];
  return std::max(fade, r != nullptr ? r->GetModelFade() : 0.0f);
}

// Looks at this part and those after it, so only a call on the root covers the whole object.
bool GameObject::AreResourcesLoaded() const {
  for (const GameObject* p = this; p != nullptr; p = p->GetNextPart()) {
    for (const GameObjectComponent* c : p->components) {
      if (c != nullptr && !c->IsLoaded()) return false;
    }
  }
  return true;
}

void GameObject::UpdateFade() {
  if (state == kStateLoading && AreResourcesLoaded()) state = kStateFadingIn;
  if (state == kStateFadingIn) {
    fadeTimer = IsWorldObject() ? 0.0f : fadeTimer - kFadeStep;
    if (fadeTimer <= 0.0f) {
      state = kStateActive;
      fadeTimer = 0.0f;
    }
  }
  // Combines the two fades by their remainders: 0.5 and 0.5 give 0.75, and either one at 1 gives
  // 1.
  float f = 1.0f - (1.0f - fadeTimer) * (1.0f - fade);
  for (int slot : {kPluginRender, kPluginAnimation, kPluginCreature}) {
    if (GameObjectComponent* c = components[slot]) c->SetModelFade(f);
  }
}

// The search runs over all objects, so the answer is kept until attachedStale is set again; a prop
// attached in between is not noticed before that.
bool GameObject::IsAttached() {
  if (!IsWorldObject()) return false;
  if (attachedStale) {
    bool attached = false;
    GameObjectManager& m = Manager();
    for (GameObject* o = m.FirstObject(); o != nullptr && !attached; o = m.NextObject(o)) {
      attached = o->kind == 1 && o->attachedTo == id;
    }
    attached = attached || PaintManager::FindStickyTagOf(this) || PaintManager::HasSpriteStampsOf(this);
    attachedCache = attached ? 1 : 0;
    attachedStale = 0;
  }
  return attachedCache != 0;
}

// If the copy cannot be made yet the pointer stays set for the manager's Update to try again, and
// DestroyObject clears it if the source goes first.
void GameObject::SetMaterialSource(GameObject* source) {
  materialSource = source;
  if (source != nullptr && Manager().TryMaterialCopy(this, source)) materialSource = nullptr;
}

void GameObject::UpdateRenderMatrix(cMatrix* out, float localX, float localY) const {
  cMatrix m = matrix;
  const bool mirrored = (const_cast<GameObject*>(this)->GetRoot()->flags & kFlagMirrored) != 0;
  // Negating rows 0 and 2 together is a half turn about row 1, so handedness is kept. Negating px
  // below cancels the turn for the part's own offset, while localX does change side.
  if (mirrored) {
    for (int k = 0; k < 4; ++k) {
      m.m[0][k] = -m.m[0][k];
      m.m[2][k] = -m.m[2][k];
    }
  }
  float px = part != nullptr ? part->Render.Position.X : 0.0f;
  const float py = (part != nullptr ? part->Render.Position.Y : 0.0f) + localY;
  px = (mirrored ? -px : px) + localX;
  // Runs before the rows are normalised so that the offset follows the object's scale: with a row
  // 0 of length 2, a px of 1 moves the matrix by 2.
  for (int k = 0; k < 3; ++k) m.m[3][k] += px * m.m[0][k] + py * m.m[1][k];
  // Gram-Schmidt keeps row 0's direction; a collapsed row (a part faded to
  // nothing) falls back to the unit axis.
  for (int r = 0; r < 3; ++r) {
    for (int q = 0; q < r; ++q) {
      const float d = m.m[r][0] * m.m[q][0] + m.m[r][1] * m.m[q][1] + m.m[r][2] * m.m[q][2];
      for (int k = 0; k < 3; ++k) m.m[r][k] -= d * m.m[q][k];
    }
    const float l = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
    for (int k = 0; k < 3; ++k) m.m[r][k] = l > 1e-6f ? m.m[r][k] / l : (k == r ? 1.0f : 0.0f);
  }
  *out = m;
}

void GameObject::SetModelParameter(bool hidden) {
  for (int slot : {kPluginRender, kPluginAnimation, kPluginCreature}) {
    if (components[slot] != nullptr) components[slot]->SetHidden(hidden);
  }
}

}  // namespace gob
