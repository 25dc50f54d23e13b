// Rigid-body engine against Chipmunk2D on the same scenes: a 20-row box
// pyramid, a 32-link chain of revolute (pivot) joints and a grid of boxes
// falling onto the ground (100 to 3,000 of them), stepped at 1/120 s with 20
// solver iterations. Each benchmark iteration builds the scene (untimed) and
// times 240 steps (2 s of simulated time); the "steps/s" counter is what to
// compare. Sleeping is off in both engines so that the whole scene is solved
// every step. The chain runs twice: with the joined links kept from
// colliding, and with neighbouring links colliding (their boxes overlap at the
// joints, so every step has 31 more touching pairs). The colliding chain is
// also timed over its whole 50 s (the fall, the long swing and the hanging
// still) and over the swing alone (5 s to 35 s, the first 5 s stepped
// untimed). Two scenes of many small groups, the game's own regime: 100
// boxes resting in 50 columns of two, each column apart from the others, and
// a level-like mix (short stacks, a small pyramid, a plank on two blocks,
// loose boxes lying apart and a hanging chain of eight links). The ratios
// printed at the end are our steps/s over Chipmunk2D's.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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
constexpr int kSwingStart = 600;   // 5 s
constexpr int kSwingEnd = 4200;    // 35 s
constexpr int kChainSteps = 6000;  // 50 s

// The falling boxes: unit boxes in rows 1.25 m apart, every other row shifted
// by half a column so that each box lands across two below it and the piles
// spill sideways instead of stacking in still columns.
constexpr float kFallSpacing = 1.25f;

int FallColumns(int boxes) {
  int columns = 1;
  while (columns * columns < boxes) ++columns;
  return columns;
}

template <typename AddBoxAt>
void LayFallingGrid(int boxes, AddBoxAt addBox) {
  const int columns = FallColumns(boxes);
  for (int i = 0; i < boxes; ++i) {
    const int row = i / columns;
    const int column = i % columns;
    const float shift = (row % 2) ? 0.5f * kFallSpacing : 0.0f;
    const float x =
        (static_cast<float>(column) - 0.5f * static_cast<float>(columns - 1)) * kFallSpacing + shift;
    addBox(x, 1.5f + static_cast<float>(row) * kFallSpacing);
  }
}

// Scenes built the same way in both engines: boxes (position, half sizes,
// density) and pivot joints between two of them, or between one and the
// static body (index -1), at an anchor point.
struct PlanBox {
  float x, y, hx, hy, density;
};
struct PlanPivot {
  int body1, body2;
  float x, y;
};
struct ScenePlan {
  std::vector<PlanBox> boxes;
  std::vector<PlanPivot> pivots;
};

// Columns of two unit boxes standing on the ground, 1.5 m apart: each column
// rests on its own and touches no other.
ScenePlan RestingPlan(int boxes) {
  ScenePlan plan;
  const int columns = boxes / 2;
  for (int c = 0; c < columns; ++c) {
    const float x = (static_cast<float>(c) - 0.5f * static_cast<float>(columns - 1)) * 1.5f;
    plan.boxes.push_back({x, 0.5f, 0.5f, 0.5f, 1.0f});
    plan.boxes.push_back({x, 1.5f, 0.5f, 0.5f, 1.0f});
  }
  return plan;
}

ScenePlan LevelPlan() {
  ScenePlan plan;
  auto box = [&](float x, float y, float hx, float hy) {
    plan.boxes.push_back({x, y, hx, hy, 1.0f});
    return static_cast<int>(plan.boxes.size()) - 1;
  };
  for (int stack = 0; stack < 4; ++stack) {
    for (int level = 0; level < 3; ++level) box(-30.0f + 6.0f * stack, 0.5f + level, 0.5f, 0.5f);
  }
  for (int row = 0; row < 4; ++row) {
    const int count = 4 - row;
    for (int i = 0; i < count; ++i) box((i - 0.5f * (count - 1)) * 1.05f, 0.5f + row, 0.5f, 0.5f);
  }
  box(-6.0f, 0.5f, 0.5f, 0.5f);
  box(-3.0f, 0.5f, 0.5f, 0.5f);
  box(-4.5f, 1.125f, 2.5f, 0.125f);
  for (int i = 0; i < 8; ++i) box(8.0f + 3.0f * i, 0.5f, 0.5f, 0.5f);
  int previous = -1;
  for (int i = 0; i < 8; ++i) {
    const int link = box(20.5f + i, 14.0f, 0.5f, 0.125f);
    plan.pivots.push_back({previous, link, 20.0f + i, 14.0f});
    previous = link;
  }
  return plan;
}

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

std::unique_ptr<p2World> BuildFalling(int boxes) {
  auto world = MakeWorld();
  AddGround(world.get());
  LayFallingGrid(
      boxes, [&](float x, float y) { AddBox(world.get(), p2Vec2(x, y), 0.5f, 0.5f, 1.0f, 0.0f, kFriction); });
  return world;
}

std::unique_ptr<p2World> BuildPlan(const ScenePlan& plan) {
  auto world = MakeWorld();
  p2Body* ground = AddGround(world.get());
  std::vector<p2Body*> bodies;
  for (const PlanBox& b : plan.boxes) {
    bodies.push_back(AddBox(world.get(), p2Vec2(b.x, b.y), b.hx, b.hy, b.density, 0.0f, kFriction));
  }
  for (const PlanPivot& p : plan.pivots) {
    p2RevoluteJointDef jd;
    jd.Initialize(p.body1 < 0 ? ground : bodies[p.body1], bodies[p.body2], p2Vec2(p.x, p.y));
    world->CreateJoint(&jd);
  }
  return world;
}

std::unique_ptr<p2World> BuildResting100() { return BuildPlan(RestingPlan(100)); }
std::unique_ptr<p2World> BuildLevel() { return BuildPlan(LevelPlan()); }

// The scene, then kFrom steps untimed and the steps up to kTo timed.
template <std::unique_ptr<p2World> (*Build)(), int kFrom = 0, int kTo = kStepsPerRun>
void BM_Engine(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = Build();
    for (int i = 0; i < kFrom; ++i) world->Step(kDt);
    state.ResumeTiming();
    for (int i = kFrom; i < kTo; ++i) world->Step(kDt);
    steps += kTo - kFrom;
    state.PauseTiming();
    benchmark::DoNotOptimize(world->mBodyList->GetPosition());
    world.reset();
    state.ResumeTiming();
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void BM_EngineFalling(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = BuildFalling(static_cast<int>(state.range(0)));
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

std::unique_ptr<ChipmunkScene> BuildChipmunkFalling(int boxes) {
  auto scene = MakeChipmunkSpace(kIterations, 40, kFriction);
  LayFallingGrid(boxes,
                 [&](float x, float y) { AddChipmunkBox(scene.get(), cpv(x, y), 1.0, 1.0, 1.0, kFriction); });
  return scene;
}

std::unique_ptr<ChipmunkScene> BuildChipmunkPlan(const ScenePlan& plan) {
  auto scene = MakeChipmunkSpace(kIterations, 40, kFriction);
  std::vector<cpBody*> bodies;
  for (const PlanBox& b : plan.boxes) {
    bodies.push_back(
        AddChipmunkBox(scene.get(), cpv(b.x, b.y), 2.0 * b.hx, 2.0 * b.hy, b.density, kFriction));
  }
  for (const PlanPivot& p : plan.pivots) {
    cpBody* first = p.body1 < 0 ? cpSpaceGetStaticBody(scene->space) : bodies[p.body1];
    cpConstraint* joint = cpPivotJointNew(first, bodies[p.body2], cpv(p.x, p.y));
    cpConstraintSetCollideBodies(joint, cpFalse);
    cpSpaceAddConstraint(scene->space, joint);
    scene->constraints.push_back(joint);
  }
  return scene;
}

std::unique_ptr<ChipmunkScene> BuildChipmunkResting100() { return BuildChipmunkPlan(RestingPlan(100)); }
std::unique_ptr<ChipmunkScene> BuildChipmunkLevel() { return BuildChipmunkPlan(LevelPlan()); }

template <std::unique_ptr<ChipmunkScene> (*Build)(), int kFrom = 0, int kTo = kStepsPerRun>
void BM_Chipmunk(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = Build();
    for (int i = 0; i < kFrom; ++i) cpSpaceStep(scene->space, kDt);
    state.ResumeTiming();
    for (int i = kFrom; i < kTo; ++i) cpSpaceStep(scene->space, kDt);
    steps += kTo - kFrom;
    state.PauseTiming();
    benchmark::DoNotOptimize(cpBodyGetPosition(scene->bodies.front()));
    scene.reset();
    state.ResumeTiming();
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void BM_ChipmunkFalling(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = BuildChipmunkFalling(static_cast<int>(state.range(0)));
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
BENCHMARK_TEMPLATE(BM_Engine, BuildChain<true>, 0, kChainSteps)
    ->Name("Chain32Colliding50s/engine")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkChain<true>, 0, kChainSteps)
    ->Name("Chain32Colliding50s/chipmunk")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Engine, BuildChain<true>, kSwingStart, kSwingEnd)
    ->Name("Chain32CollidingSwing/engine")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkChain<true>, kSwingStart, kSwingEnd)
    ->Name("Chain32CollidingSwing/chipmunk")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Engine, BuildResting100)->Name("Resting100/engine")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkResting100)
    ->Name("Resting100/chipmunk")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Engine, BuildLevel)->Name("Level/engine")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkLevel)->Name("Level/chipmunk")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFalling)
    ->Name("Falling/engine")
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChipmunkFalling)
    ->Name("Falling/chipmunk")
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return peer_ratio::Main(
      argc, argv,
      {{"pyramid of 20 rows / Chipmunk2D", "Pyramid20/engine", "Pyramid20/chipmunk", "steps/s"},
       {"chain of 32 / Chipmunk2D", "Chain32/engine", "Chain32/chipmunk", "steps/s"},
       {"chain of 32, neighbours colliding / Chipmunk2D", "Chain32Colliding/engine",
        "Chain32Colliding/chipmunk", "steps/s"},
       {"chain of 32, neighbours colliding, 50 s / Chipmunk2D", "Chain32Colliding50s/engine",
        "Chain32Colliding50s/chipmunk", "steps/s"},
       {"chain of 32, neighbours colliding, swinging 5-35 s / Chipmunk2D", "Chain32CollidingSwing/engine",
        "Chain32CollidingSwing/chipmunk", "steps/s"},
       {"100 resting boxes, 50 columns of 2 / Chipmunk2D", "Resting100/engine", "Resting100/chipmunk",
        "steps/s"},
       {"level-like scene / Chipmunk2D", "Level/engine", "Level/chipmunk", "steps/s"},
       {"100 falling boxes / Chipmunk2D", "Falling/engine/100", "Falling/chipmunk/100", "steps/s"},
       {"300 falling boxes / Chipmunk2D", "Falling/engine/300", "Falling/chipmunk/300", "steps/s"},
       {"1000 falling boxes / Chipmunk2D", "Falling/engine/1000", "Falling/chipmunk/1000", "steps/s"},
       {"3000 falling boxes / Chipmunk2D", "Falling/engine/3000", "Falling/chipmunk/3000", "steps/s"}});
}
