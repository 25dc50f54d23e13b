// Finding the prop under the pointer, and whether a creature has ground
// under both ends: the magnet mode's picking.
#include <cmath>

#include "gameplay/magnet/magnet_style.h"
#include "objects/collision/collision_mesh.h"

using gob::GameObject;

namespace {

// (Names apart from the mode's other files', which a unity build joins.)

// Squared distance on the screen (fractions of its width and height) within
// which a prop counts as pointed at when no ray meets it.
constexpr float kScreenReachSquared = 0.04f;
// Where along its depth a creature's feet are looked for, from its middle.
constexpr float kFootReach = 0.7f;

gob::GameObjectManager& Pool() { return gob::GameObjectManager::Get(); }

float DistanceSquared(const cVector& a, const cVector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

cVector ToWorld(const cVector& p, const cMatrix& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 0};
}

// A point of the world on the screen, x right and y up, 0 to 1 across it;
// false behind the camera.
bool ToScreen(const cMatrix& viewProjection, const cVector& p, float* x, float* y) {
  cVector clip;
  cMatrix::TransformPerspective(viewProjection, cVector{p.x, p.y, p.z, 1.0f}, clip);
  if (!(clip.w > 0.0f) || !std::isfinite(clip.x) || !std::isfinite(clip.y)) return false;
  *x = (clip.x + 1.0f) * 0.5f;
  *y = (clip.y + 1.0f) * 0.5f;
  return true;
}

}  // namespace

GameObject* MagnetStyle::PickProp(float x, float y) {
  // Only placed props of the mode can be taken, and only unlocked ones.
  auto takeable = [this](GameObject* o) {
    return o->kind == 1 && (o->flags & kFlagPlaced) != 0 && o->entry != nullptr &&
           mLinks->IsUnlocked(o->entry);
  };
  auto isProp = [this](GameObject* o) { return o->kind == 1 && o != Preview() && o != Ghost() && o->role == 0; };

  cVector origin, delta;
  if (RayThrough(x, y, &origin, &delta)) {
    const gob::CollisionRay ray = gob::MakeCollisionRay(origin, delta);
    // The mesh the pointer shows first, scenery included: a prop hidden
    // behind scenery is not taken by its mesh.
    GameObject* nearest = nullptr;
    float nearestDistance = 0;
    for (GameObject* o = Pool().FirstObject(); o != nullptr; o = Pool().NextObject(o)) {
      if (o == Preview() || o == Ghost()) continue;
      gob::NearestHitQuery hit;
      if (!gob::PickTestObject(ray, hit, o)) continue;
      const float d = DistanceSquared(hit.point, origin);
      if (nearest == nullptr || d < nearestDistance) {
        nearest = o;
        nearestDistance = d;
      }
    }
    if (nearest != nullptr && takeable(nearest)) return nearest;

    // Picking boxes: a ray through an arch's opening or past a lamp's thin
    // stem still takes it.
    GameObject* boxed = nullptr;
    float boxedDistance = 0;
    for (GameObject* o = Pool().FirstObject(); o != nullptr; o = Pool().NextObject(o)) {
      if (!isProp(o) || o->pickingPending != 0 || !takeable(o)) continue;
      const gob::CollisionRay local = gob::TransformCollisionRay(ray, o->picking.matrix);
      const gob::CollisionBox box{{0, 0, 0}, {o->picking.half[0], o->picking.half[1], o->picking.half[2]}};
      float d;
      if (!gob::CollisionBoxQuery(local, box, &d, nullptr)) continue;
      if (boxed == nullptr || d < boxedDistance) {
        boxed = o;
        boxedDistance = d;
      }
    }
    if (boxed != nullptr) return boxed;
  }

  // Props too small or too far to be met by a ray: the one nearest the
  // pointer on the screen. Not while a preview follows the pointer, which
  // would otherwise keep lighting up its neighbours.
  if (Preview() != nullptr || mContextOpen != 0) return nullptr;
  cMatrix viewProjection;
  float pointerX, pointerY;
  if (!mLinks->ViewProjection(&viewProjection) ||
      !ToScreen(viewProjection, cVector{x, y, 0, 0}, &pointerX, &pointerY)) {
    return nullptr;
  }
  GameObject* closest = nullptr;
  float closestDistance = 0;
  for (GameObject* o = Pool().FirstObject(); o != nullptr; o = Pool().NextObject(o)) {
    if (!isProp(o) || !takeable(o)) continue;
    float sx, sy;
    const cVector at{o->matrix.m[3][0], o->matrix.m[3][1], o->matrix.m[3][2], 0};
    if (!ToScreen(viewProjection, at, &sx, &sy)) continue;
    if (sx < 0 || sx > 1 || sy < 0 || sy > 1) continue;
    const float d = (sx - pointerX) * (sx - pointerX) + (sy - pointerY) * (sy - pointerY);
    if (d >= kScreenReachSquared) continue;
    if (closest == nullptr || d < closestDistance) {
      closest = o;
      closestDistance = d;
    }
  }
  return closest;
}

bool MagnetStyle::TestFooting(GameObject* object, const cMatrix& m) {
  const gob::GameObjectDescriptor* part = object->part;
  if (object->components[gob::kPluginCreature] == nullptr || part == nullptr ||
      part->Creature.IsCreature == 0)
    return true;
  const gob::CollisionMesh* high = object->GetHighMesh();
  if (high == nullptr || object->GetLowMesh() == nullptr) return false;

  // Two rays down the creature's up axis through its whole height, one near
  // its front and one near its back, from half its height above its base.
  const gob::CollisionBox box = gob::MeshBoundsBox(*high);
  const float height = box.half[1] * 2.0f;
  if (!(height > 0.0f)) return false;
  const float base = box.centre[1] - box.half[1];
  const cVector down = ToWorld(cVector{0, -height, 0, 0}, m);
  const cVector delta{down.x - m.m[3][0], down.y - m.m[3][1], down.z - m.m[3][2], 0};
  gob::CollisionRay rays[2];
  for (int i = 0; i < 2; ++i) {
    const float z = box.centre[2] + (i == 0 ? kFootReach : -kFootReach) * box.half[2];
    rays[i] = gob::MakeCollisionRay(ToWorld(cVector{box.centre[0], base + height * 0.5f, z, 0}, m), delta);
  }
  for (GameObject* o = Pool().FirstObject(); o != nullptr; o = Pool().NextObject(o)) {
    if (o == object || o == Preview() || o == Ghost() || o == Moved() || !IsSurfaceObject(o)) continue;
    gob::FirstHitQuery front, back;
    if (gob::PickTestObject(rays[0], front, o) && gob::PickTestObject(rays[1], back, o)) return true;
  }
  return false;
}
