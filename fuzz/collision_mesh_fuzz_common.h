// Shared body of the collision-mesh fuzz entry points: load a block through
// a mesh handler, then run every query over the mesh that loaded.
#ifndef ZANVIL_FUZZ_COLLISION_MESH_FUZZ_COMMON_H_
#define ZANVIL_FUZZ_COLLISION_MESH_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/collision/collision_mesh.h"

namespace collision_fuzz {

inline void Exercise(const gob::CollisionMesh& mesh) {
  cMatrix m = cMatrix::kIdentity;
  gob::CollisionRay ray = gob::MakeCollisionRay({-5, 0.3f, 0.2f, 0}, {10, 0.1f, 0.05f, 0});
  gob::NearestHitQuery a, b;
  gob::RayCastAll(ray, m, mesh, a);
  gob::RayCastTree(ray, m, mesh, b);
  gob::PickingCollision box, objectBox;
  const float half[3] = {0.5f, 0.5f, 0.5f};
  box.SetTransform(cMatrix::kIdentity, half);
  const float one[3] = {1, 1, 1};
  objectBox.SetFromBox(gob::MeshBoundsBox(mesh), one, m);
  gob::FirstHitQuery c, d, e;
  gob::BoxQueryAll(box, m, objectBox, mesh, c);
  gob::BoxQueryTree(box, m, mesh, d);
  gob::MeshPairTest(mesh, m, objectBox, mesh, m, objectBox, e);
}

// `askCanHandle`: whether the game asks the handler before loading (it does
// for "COL"; the "GOC3D" handler takes every block).
template <typename Handler>
int LoadAndQuery(const uint8_t* data, size_t size, bool askCanHandle) {
  std::vector<uint8_t> block(data, data + size);  // the handler keeps no copy
  Handler handler;
  uint32_t n = static_cast<uint32_t>(block.size());
  if (askCanHandle && !handler.CanHandle(block.data(), n, nullptr)) return 0;
  if (!handler.Load(block.data(), n, nullptr)) return 0;
  if (const gob::CollisionMesh* mesh = gob::FindCollisionMesh(block.data())) Exercise(*mesh);
  handler.Unload(block.data(), n, nullptr);
  return 0;
}

}  // namespace collision_fuzz

#endif  // ZANVIL_FUZZ_COLLISION_MESH_FUZZ_COMMON_H_
