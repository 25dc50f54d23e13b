// The game's physics update against Chipmunk2D on the same scenes: one update
// is four steps of 1/120 s with 20 solver iterations, as the Game runs it in
// each 40 ms play update. Scenes of 50, 150 and 300 bodies: a box pyramid on
// a static ground, and hanging chains of 25 links joined by revolute (pivot)
// joints. Sleeping is off in both engines so every update solves the whole
// scene (the worst case of a busy level). Counters: "update_ms" (time of one
// update) and "budget_pct" (its share of the 40 ms update). Beside them, the
// cost of cutting a concave outline into convex pieces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "bench/chipmunk_scenes.h"
#include "objects/physics_plugin/shape_definitions.h"
#include "physics/world/p2_world.h"

namespace {

constexpr float kDt = 1.0f / 120.0f;
constexpr int kStepsPerUpdate = 4;
constexpr int kIterations = 20;
static_assert(p2World::kMaxIterations == kIterations, "both engines must run the same solver iterations");
constexpr int kChainLinks = 25;
constexpr float kFriction = 0.6f;
constexpr double kUpdateBudgetMs = 40.0;

// Wall time spent in updates, for the per-update counters.
class UpdateClock {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() { total_ += std::chrono::steady_clock::now() - start_; }
  double Elapsed() const { return std::chrono::duration<double, std::milli>(total_).count(); }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration total_{};
};

void ReportBudget(benchmark::State& state, double totalMs) {
  double perUpdate = state.iterations() > 0 ? totalMs / static_cast<double>(state.iterations()) : 0.0;
  state.counters["update_ms"] = perUpdate;
  state.counters["budget_pct"] = 100.0 * perUpdate / kUpdateBudgetMs;
}

// Pyramid rows from the bottom until the body count is reached.
template <typename AddBox>
void LayPyramid(int bodies, AddBox addBox) {
  int rows = 1;
  while (rows * (rows + 1) / 2 < bodies) ++rows;
  int placed = 0;
  for (int row = 0; row < rows && placed < bodies; ++row) {
    int count = rows - row;
    for (int i = 0; i < count && placed < bodies; ++i, ++placed) {
      addBox((i - 0.5f * (count - 1)) * 1.05f, 0.5f + static_cast<float>(row));
    }
  }
}

// Our world.

struct GameScene {
  std::unique_ptr<p2World> world;
  p2Body* ground = nullptr;
};

p2Body* AddBox(p2World* world, float x, float y, float hx, float hy, float density) {
  p2BodyDef bd;
  bd.position.Set(x, y);
  p2Body* b = world->CreateBody(&bd);
  p2PolygonDef sd;
  sd.SetAsBox(hx, hy);
  sd.density = density;
  sd.friction = kFriction;
  world->CreateShape(b, &sd);
  b->SetMassFromShapes();
  return b;
}

GameScene MakeGameScene() {
  p2AABB box;
  box.lowerBound.Set(-150.0f, -100.0f);
  box.upperBound.Set(150.0f, 100.0f);
  GameScene scene;
  scene.world = std::make_unique<p2World>(box, p2Vec2(0.0f, -10.0f));
  scene.world->mAllowSleep = false;
  scene.ground = AddBox(scene.world.get(), 0.0f, -0.5f, 140.0f, 0.5f, 0.0f);
  return scene;
}

GameScene BuildPyramid(int bodies) {
  GameScene scene = MakeGameScene();
  LayPyramid(bodies, [&](float x, float y) { AddBox(scene.world.get(), x, y, 0.5f, 0.5f, 1.0f); });
  return scene;
}

GameScene BuildChains(int bodies) {
  GameScene scene = MakeGameScene();
  int chains = bodies / kChainLinks;
  for (int c = 0; c < chains; ++c) {
    float x0 = -140.0f + 24.0f * static_cast<float>(c);
    float y = 60.0f;
    p2Body* previous = scene.ground;
    for (int i = 0; i < kChainLinks; ++i) {
      p2Body* link =
          AddBox(scene.world.get(), x0 + 0.5f + static_cast<float>(i) * 0.9f, y, 0.5f, 0.125f, 20.0f);
      p2RevoluteJointDef jd;
      jd.Initialize(previous, link, p2Vec2(x0 + static_cast<float>(i) * 0.9f, y));
      scene.world->CreateJoint(&jd);
      previous = link;
    }
  }
  return scene;
}

template <GameScene (*Build)(int)>
void BM_Game(benchmark::State& state) {
  GameScene scene = Build(static_cast<int>(state.range(0)));
  UpdateClock clock;
  for (auto _ : state) {
    clock.Start();
    for (int i = 0; i < kStepsPerUpdate; ++i) scene.world->Step(kDt);
    for (p2Body* b = scene.world->GetBodyList(); b; b = b->GetNext()) {
      b->mForce.SetZero();
      b->mTorque = 0.0f;
    }
    clock.Stop();
  }
  benchmark::DoNotOptimize(scene.world->GetBodyList()->GetPosition());
  ReportBudget(state, clock.Elapsed());
}

// Chipmunk2D, through its public API only.

std::unique_ptr<ChipmunkScene> BuildChipmunkPyramid(int bodies) {
  auto scene = MakeChipmunkSpace(kIterations, 140, kFriction);
  LayPyramid(bodies,
             [&](float x, float y) { AddChipmunkBox(scene.get(), cpv(x, y), 1.0, 1.0, 1.0, kFriction); });
  return scene;
}

std::unique_ptr<ChipmunkScene> BuildChipmunkChains(int bodies) {
  auto scene = MakeChipmunkSpace(kIterations, 140, kFriction);
  int chains = bodies / kChainLinks;
  for (int c = 0; c < chains; ++c) {
    cpFloat x0 = -140.0 + 24.0 * c;
    const cpFloat y = 60.0;
    cpBody* previous = cpSpaceGetStaticBody(scene->space);
    for (int i = 0; i < kChainLinks; ++i) {
      cpBody* link = AddChipmunkBox(scene.get(), cpv(x0 + 0.5 + i * 0.9, y), 1.0, 0.25, 20.0, kFriction);
      cpConstraint* joint = cpPivotJointNew(previous, link, cpv(x0 + i * 0.9, y));
      cpConstraintSetCollideBodies(joint, cpFalse);
      cpSpaceAddConstraint(scene->space, joint);
      scene->constraints.push_back(joint);
      previous = link;
    }
  }
  return scene;
}

template <std::unique_ptr<ChipmunkScene> (*Build)(int)>
void BM_Chipmunk(benchmark::State& state) {
  auto scene = Build(static_cast<int>(state.range(0)));
  UpdateClock clock;
  for (auto _ : state) {
    clock.Start();
    for (int i = 0; i < kStepsPerUpdate; ++i) cpSpaceStep(scene->space, kDt);
    clock.Stop();
  }
  benchmark::DoNotOptimize(cpBodyGetPosition(scene->bodies.front()));
  ReportBudget(state, clock.Elapsed());
}

// Cutting a 64-vertex concave outline (a star of alternating radii) into
// convex pieces: ear clipping restarts from the first vertex after each ear,
// so this is the worst case of a body build.
void BM_DecomposeConcave64(benchmark::State& state) {
  p2Vec2 outline[kMaxOutlineVertices];
  for (int i = 0; i < kMaxOutlineVertices; ++i) {
    float a = 2.0f * 3.14159265f * static_cast<float>(i) / kMaxOutlineVertices;
    float r = (i % 2) ? 1.5f : 3.0f;
    outline[i].Set(r * std::cos(a), r * std::sin(a));
  }
  OutlinePiece pieces[kMaxShapeDefinitions];
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecomposeOutline(outline, kMaxOutlineVertices, pieces, kMaxShapeDefinitions));
  }
}
BENCHMARK(BM_DecomposeConcave64)->Unit(benchmark::kMicrosecond);

BENCHMARK_TEMPLATE(BM_Game, BuildPyramid)
    ->Name("Pyramid/game")
    ->Arg(50)
    ->Arg(150)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkPyramid)
    ->Name("Pyramid/chipmunk")
    ->Arg(50)
    ->Arg(150)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Game, BuildChains)
    ->Name("Chains/game")
    ->Arg(50)
    ->Arg(150)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkChains)
    ->Name("Chains/chipmunk")
    ->Arg(50)
    ->Arg(150)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
