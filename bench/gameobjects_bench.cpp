// Segment casts on a 5,000-triangle mesh: through the tree against a walk
// over every triangle.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "objects/collision/collision_mesh.h"
#include "tools/colmesh/colmesh.h"

namespace {

struct Fixture {
  Fixture(bool tree) {
    bytes = colmesh::WriteCol9(colmesh::Grid(50, 50, 1.0f), {tree, true, 4});
    const char* why = "";
    gob::ValidateCol9(bytes.data(), static_cast<uint32_t>(bytes.size()), &mesh, &why);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 50.0f);
    for (int i = 0; i < 1024; ++i) {
      cVector from{u(rng), 2.0f, u(rng), 0};
      cVector to{u(rng), -1.0f, u(rng), 0};
      rays.push_back(gob::MakeCollisionRay(from, {to.x - from.x, to.y - from.y, to.z - from.z, 0}));
    }
  }
  std::vector<uint8_t> bytes;
  gob::CollisionMesh mesh;
  std::vector<gob::CollisionRay> rays;
};

void BM_RayCastTree(benchmark::State& state) {
  Fixture f(true);
  size_t i = 0;
  for (auto _ : state) {
    gob::NearestHitQuery q;
    benchmark::DoNotOptimize(gob::RayCastTree(f.rays[i++ & 1023], cMatrix::kIdentity, f.mesh, q));
  }
}
BENCHMARK(BM_RayCastTree);

void BM_RayCastAll(benchmark::State& state) {
  Fixture f(false);
  size_t i = 0;
  for (auto _ : state) {
    gob::NearestHitQuery q;
    benchmark::DoNotOptimize(gob::RayCastAll(f.rays[i++ & 1023], cMatrix::kIdentity, f.mesh, q));
  }
}
BENCHMARK(BM_RayCastAll);

}  // namespace

BENCHMARK_MAIN();
