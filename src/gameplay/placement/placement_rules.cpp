// The placement test, the placement regions and the hook points of the
// object placement mode.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/script_manager/script_manager.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/spatial_grid/spatial_grid.h"
#include "physics/manager/c2d_physics_manager.h"

using gob::GameObject;
using gob::GameObjectManager;

namespace {

GameObjectManager& Objects() { return GameObjectManager::Get(); }
bool EditMode() { return PhysicsManager().GetEditMode() != 0; }

p2Body* BodyOf(GameObject* object) {
  gob::PhysicsComponent* c = gob::GetPhysicsComponent(object);
  return c != nullptr ? c->body : nullptr;
}

// Whenever this returns null the count is 0, so callers can loop without testing the pointer. The
// cap at kMaxRegions keeps their indices inside the fixed arrays of markers and polygon
// definitions.
const datamodel::PlacementRegion* Regions(int32_t* count) {
  *count = 0;
  const datamodel::StoredBlock* block =
      ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
  if (gCurrentPuzzle == nullptr || block == nullptr) return nullptr;
  const datamodel::PlacementRegion* regions = gCurrentPuzzle->PuzzlePlacementRegions.In(*block);
  if (regions == nullptr) return nullptr;
  *count = std::min<int32_t>(static_cast<int32_t>(gCurrentPuzzle->PuzzlePlacementRegions.count),
                             ObjectPlacementStyle::kMaxRegions);
  return regions;
}

// Callers in BuildRegionBody list the corners counter-clockwise; a new box should keep that
// winding.
void SetBox(p2PolygonDef& def, const float (*v)[2]) {
  def.vertexCount = 4;
  for (int i = 0; i < 4; ++i) def.vertices[i].Set(v[i][0], v[i][1]);
}

}  // namespace

// Builds a temporary object at the matrix, tests its bodies against the level and destroys it
// again, so every return after its creation has to destroy it too. True means that nothing was
// touched. As side effects it sets mScale, which DrawOverlay uses for the strings, and
// mInClosedArea.
bool ObjectPlacementStyle::TestPlacement(uint32_t flags, const cMatrix& matrix, const char* entryName,
                                         GameObject* excluded, int32_t excludedPart, bool skipBurstables) {
  if (entryName == nullptr) return false;
  GameObject* test = Objects().CreateObject(entryName, "CollisionTestObject", matrix, 0, flags);
  if (test == nullptr) return false;
  for (GameObject* p = test; p != nullptr; p = p->GetNextPart()) {
    gob::PhysicsComponent* c = gob::GetPhysicsComponent(p);
    if (c == nullptr) continue;
    // The touching test below needs bodies at once, so they are created here; a part whose body
    // isn't ready refuses the placement.
    c->CreateBody();
    if (!(c->flags & PhysicsSharedState::kBodyReady)) {
      Objects().DestroyObject(test);
      return false;
    }
  }
  const gob::GameObjectDictionaryEntry* entry = Objects().FindDictionaryEntry(entryName);
  if (entry == nullptr) {
    Objects().DestroyObject(test);
    return false;
  }
  mScale = test->GetScaleFactor();
  const gob::GameObjectDescriptor* first =
      Objects().GetPartCount(entry) > 0 ? Objects().GetPart(entry, 0) : nullptr;
  const bool testedBlock = first != nullptr && first->Physics.BuildingBlock != 0;
  const bool edit = EditMode();
  bool touching = false;
  mInClosedArea = 0;
  int32_t index = 0;
  // The index advances in the loop header, so parts without a body are counted too and
  // excludedPart means the position in the part chain.
  for (GameObject* part = test; part != nullptr && !touching; part = part->GetNextPart(), ++index) {
    p2Body* body = BodyOf(part);
    if (body == nullptr || index == excludedPart) continue;
    for (GameObject* o = Objects().FirstObject(); o != nullptr && !touching; o = Objects().NextObject(o)) {
      // Comparing roots leaves out all parts of the test object, which is itself in the object
      // list and would otherwise block its own placement.
      if (o->kind != 0 || o->GetRoot() == test || o->part == nullptr) continue;
      const auto& p = o->part->Physics;
      // A sensor blocks only in edit mode and only when it is marked solid there; teleporters
      // likewise block only in edit mode.
      if (p.Sensor != 0 && !(p.SensorSolidInEditMode != 0 && edit)) continue;
      if (p.Teleporter != 0 && !edit) continue;
      // Building blocks may touch each other. Whether the tested object is one is read from the
      // first part of its entry.
      if (p.BuildingBlock != 0 && testedBlock) continue;
      if (excluded != nullptr && o->GetRoot() == excluded) continue;
      if (skipBurstables && p.Burstable != 0) continue;
      touching = PhysicsManager().AreBodiesTouching(body, BodyOf(o));
    }
    // The region body is tried only when no object was touched for this part, so mInClosedArea is
    // 1 just when the region is what refused the placement.
    if (!touching && mRegionBody != nullptr) {
      touching = PhysicsManager().AreBodiesTouching(body, mRegionBody);
      mInClosedArea = touching ? 1 : 0;
    }
  }
  Objects().DestroyObject(test);
  return !touching;
}

bool ObjectPlacementStyle::TestPreviewPlacement(int32_t hookPart, const cMatrix& matrix) {
  mBehindScenery = 0;
  GameObject* preview = Preview();
  if (preview == nullptr) return false;
  // The flag is latched, so the resource check stops once it has succeeded; until then the
  // placement counts as refused.
  if (!mPreviewReady) {
    if (!preview->AreResourcesLoaded()) return false;
    mPreviewReady = 1;
  }
  for (GameObject* part = preview; part != nullptr; part = part->GetNextPart()) {
    cMatrix m = matrix;
    if (part->part != nullptr) {
      const float ox = part->part->Render.Position.X, oy = part->part->Render.Position.Y;
      // Turns the part's offset by the object's first two axes. With a quarter turn, where row 0
      // is (0, 1), an offset of (2, 0) moves the part by (0, 2).
      m.m[3][0] += ox * matrix.m[0][0] + oy * matrix.m[1][0];
      m.m[3][1] += ox * matrix.m[0][1] + oy * matrix.m[1][1];
      // This shift in z changes just the shown part, since TestPlacement below gets the untouched
      // matrix.
      if (part->part->Physics.BuildingBlock != 0) m.m[3][2] -= 0.5f;
      if (part->part->Physics.Hook != 0) OrthonormalBasisFromVectors(m);
    }
    part->matrix = m;
  }
  // The hook part is passed as the excluded one, so it may overlap the thing it hangs on without
  // refusing the placement. Flag bit 0 is the only difference for a mirrored preview.
  bool allowed = TestPlacement(mMirrored ? 3u : 2u, matrix, CurrentEntryName(), nullptr, hookPart, false);
  cVector origin{}, direction{};
  // Runs only when the touching test passed, so mBehindScenery is 1 only if the pointer ray alone
  // refused the placement.
  if (allowed && mLinks->PointerRay(&origin, &direction)) {
    cVector delta{direction.x * 10000.0f, direction.y * 10000.0f, direction.z * 10000.0f, 0};
    for (GameObject* o = Objects().FirstObject(); o != nullptr && allowed; o = Objects().NextObject(o)) {
      if (o->entry == nullptr || o->entry->WorldObject == 0) continue;
      cVector point{};
      gob::CollisionTriangle triangle{};
      // A world object refuses the placement if the ray hits it at z above 3; a hit at z 3 or
      // lower does not count.
      if (gob::GameObjectRayCast(origin, o, delta, &point, &triangle) && point.z > 3.0f) allowed = false;
    }
    mBehindScenery = allowed ? 0 : 1;
  }
  preview->SetSelectionEffect(allowed ? kSelectionHover : kSelectionRed);
  return allowed;
}

// --- regions -----------------------------------------------------------------------------------

void ObjectPlacementStyle::CreateRegionMarkers() {
  DestroyRegionMarkers();
  int32_t count = 0;
  const datamodel::PlacementRegion* regions = Regions(&count);
  for (int32_t i = 0; i < count; ++i) {
    const datamodel::PlacementRegion& r = regions[i];
    char name[40];
    const bool blocks = r.BlocksPlacement != 0;
    // The second format has no %d, so the index is ignored and all markers of allowed regions
    // share one name, while blocking ones are numbered.
    std::snprintf(name, sizeof(name), blocks ? "AntiPlacementRegion_%d" : "PlacementRegion",
                  static_cast<int>(i));
    cMatrix m = cMatrix::kIdentity;
    m.m[3][0] = (r.minX + r.maxX) / 2;
    m.m[3][1] = (r.minY + r.maxY) / 2;
    GameObject* marker =
        Objects().CreateObject(blocks ? "AntiPlacementRegion" : "PlacementRegion", name, m, 1, 0);
    if (marker == nullptr) continue;
    marker->SetPhysicsEnabled(false);
    // Each axis is scaled by a tenth of the region's extent: a region 20 wide and 5 high gives
    // scales 2 and 0.5. The matrix is changed on the marker after its creation at the region's
    // centre.
    marker->matrix.m[0][0] = (r.maxX - r.minX) * 0.1f;
    marker->matrix.m[1][1] = (r.maxY - r.minY) * 0.1f;
    // The marker keeps its region's index, so a failed creation leaves an unbound entry that the
    // fade and destroy loops skip.
    mMarkers[i].BindToObject(marker);
  }
}

void ObjectPlacementStyle::FadeRegionMarkers(bool out) {
  for (auto& marker : mMarkers) {
    if (GameObject* m = Obj(marker)) ScriptManager::Get().StartFade(m, kMarkerFadeSeconds, out ? 1 : 0);
  }
}

void ObjectPlacementStyle::DestroyRegionMarkers() {
  for (auto& marker : mMarkers) {
    if (GameObject* m = Obj(marker)) Objects().DestroyObject(m);
    marker.Unbind();
  }
}

void ObjectPlacementStyle::DestroyRegionBody() {
  // Without a world there is nothing to destroy the body in, but the pointer is dropped either way
  // so that TestPlacement can't use a stale one.
  if (mRegionBody != nullptr && PhysicsManager().GetWorld() != nullptr)
    PhysicsManager().GetWorld()->DestroyBody(mRegionBody);
  mRegionBody = nullptr;
}

void ObjectPlacementStyle::BuildRegionBody() {
  DestroyRegionBody();
  int32_t count = 0;
  const datamodel::PlacementRegion* regions = Regions(&count);
  // Without regions mRegionBody stays null and TestPlacement skips the region test, so placement
  // is free everywhere.
  if (count == 0) return;
  p2PolygonDef defs[kMaxRegions];
  int32_t used = 0;
  // The first region decides the mode. If it blocks, each blocking region becomes a solid box and
  // the others are skipped; if it allows, the body fills everything around that one region
  // instead.
  if (regions[0].BlocksPlacement != 0) {
    for (int32_t i = 0; i < count; ++i) {
      const datamodel::PlacementRegion& r = regions[i];
      if (r.BlocksPlacement == 0) continue;
      const float v[4][2] = {{r.maxX, r.maxY}, {r.minX, r.maxY}, {r.minX, r.minY}, {r.maxX, r.minY}};
      SetBox(defs[used++], v);
    }
  } else {
    const p2AABB& box = PhysicsManager().GetWorldBounds();
    // The frame stays one unit inside the world bounds. With bounds from -100 to 100 and a region
    // from -10 to 10, the left box runs from -99 to -10; the boxes overlap in the corners, which
    // leaves no gap there.
    const float L = box.lowerBound.x + 1, B = box.lowerBound.y + 1, R = box.upperBound.x - 1,
                T = box.upperBound.y - 1;
    const datamodel::PlacementRegion& r = regions[0];
    const float above[4][2] = {{L, T}, {L, r.maxY}, {R, r.maxY}, {R, T}};
    const float below[4][2] = {{L, r.minY}, {L, B}, {R, B}, {R, r.minY}};
    const float left[4][2] = {{L, T}, {L, B}, {r.minX, B}, {r.minX, T}};
    const float right[4][2] = {{r.maxX, T}, {r.maxX, B}, {R, B}, {R, T}};
    SetBox(defs[used++], above);
    SetBox(defs[used++], below);
    SetBox(defs[used++], left);
    SetBox(defs[used++], right);
  }
  p2BodyDef bodyDef;
  bodyDef.allowSleep = true;
  const p2ShapeDef* shapes[kMaxRegions];
  // The array holds pointers into defs, so defs must live until CreateBody returns.
  for (int32_t i = 0; i < used; ++i) shapes[i] = &defs[i];
  mRegionBody = PhysicsManager().CreateBody(&bodyDef, nullptr, shapes, used);
}

// --- hook points -------------------------------------------------------------------------------

void ObjectPlacementStyle::ClearHookPoints() {
  mHookCount = 0;
  // Clears the whole array, not just the used records, so no binding to an object outlives the
  // search that made it.
  for (auto& h : mHooks) {
    h.object.Unbind();
    h.snapped = 0;
  }
}

// Returns false when the array is full. FindHookPoint ignores that, so the points found first keep
// their places and later ones are dropped.
bool ObjectPlacementStyle::AddHookPoint(float x, float y, GameObject* object) {
  if (mHookCount >= kMaxHookPoints) return false;
  HookPointRecord& h = mHooks[mHookCount++];
  h.x = x;
  h.y = y;
  h.snapped = 0;
  h.brightness = 1.0f;
  h.object.BindToObject(object);
  return true;
}

// Collects the hook points within kHookRadius and picks the nearest. The outputs describe the
// nearest point even when the result is false, which means it is out of snapping reach; with no
// points at all they stay untouched.
bool ObjectPlacementStyle::FindHookPoint(float x, float y, float* outX, float* outY, GameObject** outTarget,
                                         GameObject* excluded) {
  ClearHookPoints();
  gob::SpatialGridCircleQuery nearby;
  nearby.Begin(x, y, kHookRadius);
  while (GameObject* o = nearby.Next()) {
    p2Body* body = BodyOf(o);
    // Only bodies with mass 0, which the simulation doesn't move, offer hook points.
    if (o->kind != 0 || body == nullptr || body->GetMass() != 0 || o->part == nullptr) continue;
    if (excluded != nullptr && o->GetRoot() == excluded) continue;
    const auto& p = o->part->Physics;
    if (p.HookPoints.EnableDefaultHookPoint != 0) {
      // The default point is for plain single objects or first parts whose description has a
      // weight although the body now has none. The continue also skips the points listed by such a
      // rejected object.
      if (o->GetRoot() != o || p.Sensor != 0 || p.Glue != 0 || p.Mass <= 0 || p.Burstable != 0 ||
          p.BuildingBlock != 0)
        continue;
      p2XForm identity;
      identity.SetIdentity();
      bool have = false;
      p2Vec2 top;
      for (p2Shape* s = body->GetShapeList(); s != nullptr; s = s->GetNext()) {
        p2AABB box;
        s->ComputeAABB(&box, identity);
        p2Vec2 nearest;
        // Works in the body's own space: for each shape it takes the point closest to the spot
        // above the body's centre at the shape's top, and the highest of these wins.
        s->ClosestPoint(&nearest, p2Vec2(body->GetLocalCenter().x, box.upperBound.y));
        if (!have || nearest.y > top.y) top = nearest;
        have = true;
      }
      if (have) {
        // Added before the change to world space, so on a turned object the lift follows the
        // object's own up axis.
        top.y += 0.1f;
        const p2Vec2 w = body->GetWorldPoint(top);
        AddHookPoint(w.x, w.y, o);
      }
    }
    const datamodel::StoredBlock* block = Objects().GetEntryBlock(o->entry);
    const datamodel::Vector_3D* points = block != nullptr ? p.HookPoints.HookPointPos.In(*block) : nullptr;
    const float scale = o->GetScaleFactor();
    const bool mirrored = (o->GetRoot()->flags & gob::kFlagMirrored) != 0;
    for (uint32_t i = 0; points != nullptr && i < p.HookPoints.HookPointPos.count; ++i) {
      p2Vec2 local(points[i].X * scale, points[i].Y * scale);
      // Mirroring comes before the body's rotation: point (2, 1) at scale 1.5 becomes (3, 1.5),
      // and (-3, 1.5) on a mirrored object.
      if (mirrored) local.x = -local.x;
      const p2Vec2 w = body->GetWorldPoint(local);
      AddHookPoint(w.x, w.y, o);
    }
  }
  int32_t nearest = -1;
  float best = 0;
  for (int32_t i = 0; i < mHookCount; ++i) {
    HookPointRecord& h = mHooks[i];
    const float d = std::hypot(h.x - x, h.y - y);
    // Full brightness up to kHookReach, then a linear fall to 0 at 7.5 units beyond it; 3.75 units
    // beyond gives 0.5.
    h.brightness = 1.0f - std::clamp((d - kHookReach) * 0.133333f, 0.0f, 1.0f);
    if (nearest < 0 || d < best) {
      nearest = i;
      best = d;
    }
  }
  if (nearest < 0) return false;
  HookPointRecord& h = mHooks[nearest];
  *outX = h.x;
  *outY = h.y;
  *outTarget = Obj(h.object);
  if (best < kHookReach) {
    h.snapped = 1;
    h.brightness = 1.0f;
    return true;
  }
  return false;
}
