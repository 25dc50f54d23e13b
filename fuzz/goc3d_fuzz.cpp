// Fuzz entry point: a "GOC3D" resource (a bare mesh record) through its handler, then every query
// over the mesh that loaded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/collision/collision_mesh.h"

namespace {

void Exercise(const gob::CollisionMesh& mesh) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);  // the handler keeps no copy
  gob::Goc3dTypeHandler handler;
  uint32_t n = static_cast<uint32_t>(block.size());
  if (!handler.Load(block.data(), n, nullptr)) return 0;
  if (const gob::CollisionMesh* mesh = gob::FindCollisionMesh(block.data())) Exercise(*mesh);
  handler.Unload(block.data(), n, nullptr);
  return 0;
}
