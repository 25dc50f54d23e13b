// Rigid-body engine against Chipmunk2D on the same scenes: a 20-row box
// pyramid and a 32-link chain of revolute (pivot) joints, stepped at 1/120 s
// with 20 solver iterations. Each benchmark iteration builds the scene
// (untimed) and times 240 steps (2 s of simulated time); the "steps/s"
// counter is what to compare. Sleeping is off in both engines so that the
// whole scene is solved every step. The chain runs twice: with the joined
// links kept from colliding, and with neighbouring links colliding (their
// boxes overlap at the joints, so every step has 31 more touching pairs).
// The ratios printed at the end are our steps/s over Chipmunk2D's.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/chipmunk_scenes.h"
#include "bench/peer_ratio.h"
#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

constexpr float kDt = 1.0f / 120.0f;
constexpr int kIterations = 20;
static_assert(p2World::kMaxIterations == kIterations, "both engines must run the same solver iterations");
constexpr int kStepsPerRun = 240;
constexpr int kPyramidRows = 20;
constexpr int kChainLinks = 32;
constexpr float kFriction = 0.6f;

// Our engine.

std::unique_ptr<p2World> MakeWorld() {
  auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
  world->mAllowSleep = false;
  return world;
}

p2Body* AddGround(p2World* world) {
  return AddStaticBox(world, p2Vec2(0.0f, -0.5f), 40.0f, 0.5f, 0.0f, kFriction);
}

std::unique_ptr<p2World> BuildPyramid() {
  auto world = MakeWorld();
  AddGround(world.get());
  AddBoxPyramid(world.get(), kPyramidRows);
  return world;
}

template <bool kNeighboursCollide>
std::unique_ptr<p2World> BuildChain() {
  auto world = MakeWorld();
  AddBoxChain(world.get(), AddGround(world.get()), kChainLinks, 40.0f, kNeighboursCollide);
  return world;
}

template <std::unique_ptr<p2World> (*Build)()>
void BM_Engine(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = Build();
    state.ResumeTiming();
    for (int i = 0; i < kStepsPerRun; ++i) world->Step(kDt);
    steps += kStepsPerRun;
    state.PauseTiming();
    benchmark::DoNotOptimize(world->mBodyList->GetPosition());
    world.reset();
    state.ResumeTiming();
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// Chipmunk2D, through its public API only.

std::unique_ptr<ChipmunkScene> BuildChipmunkPyramid() {
  auto scene = MakeChipmunkSpace(kIterations, 40, kFriction);
  for (int row = 0; row < kPyramidRows; ++row) {
    int count = kPyramidRows - row;
    for (int i = 0; i < count; ++i) {
      AddChipmunkBox(scene.get(), cpv((i - 0.5 * (count - 1)) * 1.05, 0.5 + row), 1.0, 1.0, 1.0, kFriction);
    }
  }
  return scene;
}

template <bool kNeighboursCollide>
std::unique_ptr<ChipmunkScene> BuildChipmunkChain() {
  auto scene = MakeChipmunkSpace(kIterations, 40, kFriction);
  cpBody* previous = cpSpaceGetStaticBody(scene->space);
  const cpFloat y = 40.0;
  for (int i = 0; i < kChainLinks; ++i) {
    cpBody* link = AddChipmunkBox(scene.get(), cpv(0.5 + i, y), 1.0, 0.25, 20.0, kFriction);
    cpConstraint* joint = cpPivotJointNew(previous, link, cpv(i, y));
    cpConstraintSetCollideBodies(joint, kNeighboursCollide ? cpTrue : cpFalse);
    cpSpaceAddConstraint(scene->space, joint);
    scene->constraints.push_back(joint);
    previous = link;
  }
  return scene;
}

template <std::unique_ptr<ChipmunkScene> (*Build)()>
void BM_Chipmunk(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = Build();
    state.ResumeTiming();
    for (int i = 0; i < kStepsPerRun; ++i) cpSpaceStep(scene->space, kDt);
    steps += kStepsPerRun;
    state.PauseTiming();
    benchmark::DoNotOptimize(cpBodyGetPosition(scene->bodies.front()));
    scene.reset();
    state.ResumeTiming();
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_Engine, BuildPyramid)->Name("Pyramid20/engine")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkPyramid)
    ->Name("Pyramid20/chipmunk")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Engine, BuildChain<false>)->Name("Chain32/engine")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkChain<false>)
    ->Name("Chain32/chipmunk")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Engine, BuildChain<true>)
    ->Name("Chain32Colliding/engine")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkChain<true>)
    ->Name("Chain32Colliding/chipmunk")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return peer_ratio::Main(
      argc, argv,
      {{"pyramid of 20 rows / Chipmunk2D", "Pyramid20/engine", "Pyramid20/chipmunk", "steps/s"},
       {"chain of 32 / Chipmunk2D", "Chain32/engine", "Chain32/chipmunk", "steps/s"},
       {"chain of 32, neighbours colliding / Chipmunk2D", "Chain32Colliding/engine",
        "Chain32Colliding/chipmunk", "steps/s"}});
}
