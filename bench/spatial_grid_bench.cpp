// The spatial grid with a full pool: 384 objects wandering over a 120 by 60
// area are re-binned and 100 circle queries of radius 11 (the hook-point
// search) are answered, beside the same circles found by scanning every
// live object. Objects drift a little every update so some change cells.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/spatial_grid/spatial_grid.h"

namespace {

// Times two ways of finding the objects near fixed points, each on a freshly built Scene. Drift
// moves the objects by writing their matrices with the clock stopped; the grid benchmark must then
// run Update before its queries, while the scan reads the matrices directly. The generator starts
// from the same seed and is drawn in the same order, so both benchmarks see the same starting
// positions, query centres and drift.
constexpr int kObjects = 384;
constexpr int kQueries = 100;
constexpr float kRadius = 11.0f;

// Physics is optional so that Build can create it after the grid plugin is installed and the
// destructor can end it before the plugin is taken out.
struct Scene {
  std::optional<gob::PhysicsScene> physics;
  std::vector<gob::GameObject*> objects;
  // Flat x, y pairs: query q reads entries 2q and 2q + 1.
  std::vector<float> centres;
  std::mt19937 random{3};

  bool Build() {
    ZanvilMemoryStartupHook();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginSpatialGrid, &gob::PluginSpatialGrid::Get());
    physics.emplace(R"(object Marker GameObjectDictionaryEntry { ObjectDescriptors [ { Name "m" } ] })");
    if (!physics->ok()) return false;
    std::uniform_real_distribution<float> x(-60.0f, 60.0f), y(-30.0f, 30.0f);
    for (int i = 0; i < kObjects; ++i) {
      gob::GameObject* o = physics->Create("Marker", ("m" + std::to_string(i)).c_str(), x(random), y(random));
      if (o == nullptr) return false;
      objects.push_back(o);
    }
    for (int i = 0; i < kQueries; ++i) {
      centres.push_back(x(random));
      centres.push_back(y(random));
    }
    return true;
  }
  // Steps accumulate with no clamp, so over a long run objects may wander outside the starting
  // area.
  void Drift() {
    std::uniform_real_distribution<float> step(-0.3f, 0.3f);
    for (gob::GameObject* o : objects) {
      o->matrix.m[3][0] += step(random);
      o->matrix.m[3][1] += step(random);
    }
  }
  ~Scene() {
    physics.reset();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginSpatialGrid, nullptr);
  }
};

void BM_GridRebinAndQueries(benchmark::State& state) {
  Scene scene;
  if (!scene.Build()) {
    state.SkipWithError("scene");
    return;
  }
  int64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Drift();
    state.ResumeTiming();
    gob::ComponentIterator it(gob::PluginSpatialGrid::Get().pool);
    gob::PluginSpatialGrid::Get().Update(it);
    for (int q = 0; q < kQueries; ++q) {
      gob::SpatialGridCircleQuery query;
      query.Begin(scene.centres[2 * q], scene.centres[2 * q + 1], kRadius);
      while (query.Next() != nullptr) ++found;
    }
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_GridRebinAndQueries);

void BM_BruteForceScan(benchmark::State& state) {
  Scene scene;
  if (!scene.Build()) {
    state.SkipWithError("scene");
    return;
  }
  gob::GameObjectManager& m = gob::GameObjectManager::Get();
  int64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.Drift();
    state.ResumeTiming();
    for (int q = 0; q < kQueries; ++q) {
      const float cx = scene.centres[2 * q], cy = scene.centres[2 * q + 1];
      for (gob::GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o)) {
        const float dx = o->matrix.m[3][0] - cx, dy = o->matrix.m[3][1] - cy;
        // Squared distances avoid a root, and the test is strict: offsets 6 and 9 give 117, below
        // 121, and count; 7 and 9 give 130 and do not.
        if (dx * dx + dy * dy < kRadius * kRadius) ++found;
      }
    }
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_BruteForceScan);

}  // namespace
BENCHMARK_MAIN();
