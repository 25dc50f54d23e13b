/*
 * Tests game objects by their collision meshes: mesh against mesh, a ray against a mesh, or a box
 * against a mesh, for one object or over the manager's list. Null objects and those without a
 * render component count as misses, as do objects without a suitable mesh. Rays are moved into the
 * object's space through its matrix before the cast. Hits gather in a CollisionQuery, usually the
 * caller's, which also decides when a walk over many objects may stop.
 */
#include "objects/gob/game_objects.h"

namespace gob {
namespace {

bool Usable(const GameObject* o) { return o != nullptr && o->components[kPluginRender] != nullptr; }

const CollisionMesh* HighFirst(const GameObject* o) {
  const CollisionMesh* m = o->GetHighMesh();
  return m != nullptr ? m : o->GetLowMesh();
}

// Expects the ray already in the object's space. A mesh with nodes goes through the tree search;
// nodeCount 0 means there is no tree to descend, so RayCastAll takes it.
bool Cast(const CollisionRay& local, const GameObject* o, const CollisionMesh& mesh, CollisionQuery& q) {
  void* object = const_cast<GameObject*>(o);
  return mesh.nodeCount > 0 ? RayCastTree(local, o->matrix, mesh, q, object)
                            : RayCastAll(local, o->matrix, mesh, q, object);
}

}  // namespace

bool CollisionMeshPairTest(GameObject* a, GameObject* b, CollisionQuery& query) {
  if (!Usable(a) || !Usable(b)) return false;
  // Both sides need a low mesh; there is no fall back to the high one here.
  const CollisionMesh* ma = a->GetLowMesh();
  const CollisionMesh* mb = b->GetLowMesh();
  if (ma == nullptr || mb == nullptr) return false;
  return MeshPairTest(*ma, a->matrix, a->picking, *mb, b->matrix, b->picking, query, b);
}

bool GameObjectRayCast(const cVector& origin, GameObject* object, const cVector& delta, cVector* point,
                       CollisionTriangle* triangle) {
  if (!Usable(object)) return false;
  const CollisionMesh* mesh = HighFirst(object);
  if (mesh == nullptr) return false;
  NearestHitQuery q;
  CollisionRay local = TransformCollisionRay(MakeCollisionRay(origin, delta), object->matrix);
  if (!Cast(local, object, *mesh, q)) return false;
  return q.GetHit(nullptr, point, triangle, nullptr);
}

bool PickObject(const PickingCollision& box, GameObject* object, CollisionQuery& query, bool useHigh) {
  if (!Usable(object)) return false;
  const CollisionMesh* first = useHigh ? object->GetHighMesh() : object->GetLowMesh();
  const CollisionMesh* second = useHigh ? object->GetLowMesh() : object->GetHighMesh();
  const CollisionMesh* mesh = first != nullptr ? first : second;
  if (mesh == nullptr) return false;
  BoxQueryTree(box, object->matrix, *mesh, query, object);
  // The answer is the query's own state, so pass a query without a hit if the answer is to concern
  // this object.
  return query.hit;
}

bool PickAnyObject(GameObject* excluded, CollisionQuery& query, const PickingCollision& box) {
  GameObjectManager& m = GameObjectManager::Get();
  for (GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o)) {
    if (o != excluded && PickObject(box, o, query, false)) return true;
  }
  return false;
}

bool PickTestObject(const CollisionRay& ray, CollisionQuery& query, GameObject* object) {
  if (!Usable(object)) return false;
  const CollisionMesh* mesh = HighFirst(object);
  if (mesh == nullptr) return false;
  return Cast(TransformCollisionRay(ray, object->matrix), object, *mesh, query);
}

bool PickObjects(const CollisionRay& ray, CollisionQuery& query, int32_t kindFilter, int excludeCount,
                 GameObject* const* exclude) {
  GameObjectManager& m = GameObjectManager::Get();
  for (GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o)) {
    // A negative filter lets every kind through.
    if (kindFilter >= 0 && o->kind != kindFilter) continue;
    bool skip = false;
    for (int i = 0; i < excludeCount && !skip; ++i) skip = exclude[i] == o;
    if (skip) continue;
    // A fresh query per object reduces its hits to the nearest, so the caller's query gets at most
    // one report for each object.
    NearestHitQuery own;
    if (!PickTestObject(ray, own, o)) continue;
    CollisionReport report;
    report.distance = own.bestDistance;
    report.point = own.point;
    // Points into this iteration's query, so the pointer is good only until the iteration ends.
    report.triangle = &own.triangle;
    report.matrix = &o->matrix;
    report.object = o;
    // Offer answering true ends the walk, which follows the manager's order and not the distance.
    if (query.Offer(report)) break;
  }
  return query.hit;
}

}  // namespace gob
