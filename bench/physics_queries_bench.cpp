// The rigid-body engine filling the broad phase's initial 512 proxies, and
// its queries. The scene: a walled floor and 500 boxes and circles dropped in a
// grid (502 proxies), run for 2 s first so that they lie in heaps. Measured:
// one step of that scene, a point pick as the placement code makes it (a
// small box query, then each shape's point test) and an area query over a
// quarter of the scene.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/brief_run.h"
#include "physics/engine/p2_broad_phase.h"
#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

constexpr float kDt = 1.0f / 120.0f;
constexpr int kBodies = 500;
static_assert(kBodies + 2 <= kP2InitialProxyCapacity, "the scene must fit the initial proxy pool");
// The brief run only sees that the queries still run: the bodies barely fall.
const int kSettleSteps = BriefBenchRun() ? 12 : 240;

std::unique_ptr<p2World> BuildHeaps() {
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
  p2BodyDef def;
  p2Body* ground = world->CreateBody(&def);
  p2PolygonDef floor;
  floor.SetAsBox(60.0f, 0.5f, p2Vec2(0.0f, -0.5f), 0.0f);
  world->CreateShape(ground, &floor);
  p2PolygonDef wall;
  wall.SetAsBox(0.5f, 40.0f, p2Vec2(-60.0f, 40.0f), 0.0f);
  world->CreateShape(ground, &wall);
  for (int i = 0; i < kBodies; ++i) {
    const p2Vec2 at(-50.0f + 2.0f * static_cast<float>(i % 50), 2.0f + 2.2f * static_cast<float>(i / 50));
    if (i % 3 == 0) {
      AddCircle(world.get(), at, 0.6f, 1.0f);
    } else {
      AddBox(world.get(), at, 0.6f, 0.5f, 1.0f, 0.1f * static_cast<float>(i % 7));
    }
  }
  for (int i = 0; i < kSettleSteps; ++i) world->Step(kDt);
  return world;
}

p2World& Heaps() {
  static std::unique_ptr<p2World> world = BuildHeaps();
  return *world;
}

void BM_StepNearProxyLimit(benchmark::State& state) {
  auto world = BuildHeaps();
  for (auto _ : state) world->Step(kDt);
  state.counters["proxies"] = kBodies + 2;
}
BENCHMARK(BM_StepNearProxyLimit)->Unit(benchmark::kMicrosecond);

void BM_PointPick(benchmark::State& state) {
  p2World& world = Heaps();
  p2Shape* found[64];
  int picks = 0, hits = 0;
  for (auto _ : state) {
    const p2Vec2 point(-50.0f + static_cast<float>(picks % 100), 0.5f + static_cast<float>(picks % 7));
    ++picks;
    p2AABB box;
    box.lowerBound = point - p2Vec2(0.001f, 0.001f);
    box.upperBound = point + p2Vec2(0.001f, 0.001f);
    const int32_t count = world.Query(box, found, 64);
    for (int32_t i = 0; i < count; ++i) {
      if (found[i]->TestPoint(found[i]->GetBody()->GetXForm(), point)) {
        ++hits;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_PointPick);

void BM_AreaQuery(benchmark::State& state) {
  p2World& world = Heaps();
  p2Shape* found[kP2MaxQueryResults];
  int32_t total = 0;
  for (auto _ : state) {
    p2AABB box;
    box.lowerBound.Set(-30.0f, -1.0f);
    box.upperBound.Set(0.0f, 30.0f);
    total += world.Query(box, found, kP2MaxQueryResults);
  }
  state.counters["shapes"] = static_cast<double>(total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AreaQuery);

}  // namespace

BENCHMARK_MAIN();
