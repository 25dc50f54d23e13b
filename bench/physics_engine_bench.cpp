// Rigid-body engine against Chipmunk2D on the same scenes: a 20-row box
// pyramid and a 32-link chain of revolute (pivot) joints, stepped at 1/120 s
// with 20 solver iterations. Each benchmark iteration builds the scene
// (untimed) and times 240 steps (2 s of simulated time); the "steps/s"
// counter is what to compare. Sleeping is off in both engines so that the
// whole scene is solved every step.
#include <benchmark/benchmark.h>
#include <chipmunk/chipmunk.h>

#include <memory>
#include <vector>

#include "physics/engine/p2_world_testutil.h"

namespace {

constexpr float kDt = 1.0f / 120.0f;
constexpr int kIterations = 20;
constexpr int kStepsPerRun = 240;
constexpr int kPyramidRows = 20;
constexpr int kChainLinks = 32;
constexpr float kFriction = 0.6f;

// Our engine.

std::unique_ptr<p2TestWorld> MakeWorld() {
  auto world = std::make_unique<p2TestWorld>(p2TestWorldBox(), p2Vec2(0.0f, -10.0f));
  world->mAllowSleep = false;
  return world;
}

p2Body* AddGround(p2TestWorld* world) {
  p2BodyDef def;
  p2Body* ground = world->CreateBody(&def);
  p2PolygonDef box;
  box.SetAsBox(40.0f, 0.5f, p2Vec2(0.0f, -0.5f), 0.0f);
  box.friction = kFriction;
  world->CreateShape(ground, &box);
  return ground;
}

std::unique_ptr<p2TestWorld> BuildPyramid() {
  auto world = MakeWorld();
  AddGround(world.get());
  for (int row = 0; row < kPyramidRows; ++row) {
    int count = kPyramidRows - row;
    for (int i = 0; i < count; ++i) {
      float x = (i - 0.5f * (count - 1)) * 1.05f;
      float y = 0.5f + row * 1.0f;
      world->AddBox(p2Vec2(x, y), 0.5f, 0.5f, 1.0f, 0.0f, kFriction);
    }
  }
  return world;
}

std::unique_ptr<p2TestWorld> BuildChain() {
  auto world = MakeWorld();
  p2Body* ground = AddGround(world.get());
  p2Body* previous = ground;
  const float y = 40.0f;
  for (int i = 0; i < kChainLinks; ++i) {
    p2Body* link = world->AddBox(p2Vec2(0.5f + i, y), 0.5f, 0.125f, 20.0f, 0.0f, kFriction);
    p2RevoluteJointDef jd;
    jd.Initialize(previous, link, p2Vec2(static_cast<float>(i), y));
    world->CreateJoint(&jd);
    previous = link;
  }
  return world;
}

template <std::unique_ptr<p2TestWorld> (*Build)()>
void BM_Engine(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = Build();
    state.ResumeTiming();
    for (int i = 0; i < kStepsPerRun; ++i) world->Step(kDt, kIterations);
    steps += kStepsPerRun;
    state.PauseTiming();
    benchmark::DoNotOptimize(world->mBodyList->GetPosition());
    world.reset();
    state.ResumeTiming();
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// Chipmunk2D, through its public API only.

struct ChipmunkScene {
  cpSpace* space = nullptr;
  std::vector<cpBody*> bodies;
  std::vector<cpShape*> shapes;
  std::vector<cpConstraint*> constraints;
  ~ChipmunkScene() {
    for (cpConstraint* c : constraints) {
      cpSpaceRemoveConstraint(space, c);
      cpConstraintFree(c);
    }
    for (cpShape* s : shapes) {
      cpSpaceRemoveShape(space, s);
      cpShapeFree(s);
    }
    for (cpBody* b : bodies) {
      cpSpaceRemoveBody(space, b);
      cpBodyFree(b);
    }
    cpSpaceFree(space);
  }
};

std::unique_ptr<ChipmunkScene> MakeSpace() {
  auto scene = std::make_unique<ChipmunkScene>();
  scene->space = cpSpaceNew();
  cpSpaceSetIterations(scene->space, kIterations);
  cpSpaceSetGravity(scene->space, cpv(0, -10));
  cpSpaceSetCollisionSlop(scene->space, kP2LinearSlop);
  cpShape* ground = cpBoxShapeNew2(cpSpaceGetStaticBody(scene->space), cpBBNew(-40, -1, 40, 0), 0);
  cpShapeSetFriction(ground, kFriction);
  cpSpaceAddShape(scene->space, ground);
  scene->shapes.push_back(ground);
  return scene;
}

cpBody* AddChipmunkBox(ChipmunkScene* scene, cpVect position, cpFloat w, cpFloat h, cpFloat density) {
  cpFloat mass = density * w * h;
  cpBody* body = cpSpaceAddBody(scene->space, cpBodyNew(mass, cpMomentForBox(mass, w, h)));
  cpBodySetPosition(body, position);
  cpShape* shape = cpSpaceAddShape(scene->space, cpBoxShapeNew(body, w, h, 0));
  cpShapeSetFriction(shape, kFriction);
  scene->bodies.push_back(body);
  scene->shapes.push_back(shape);
  return body;
}

std::unique_ptr<ChipmunkScene> BuildChipmunkPyramid() {
  auto scene = MakeSpace();
  for (int row = 0; row < kPyramidRows; ++row) {
    int count = kPyramidRows - row;
    for (int i = 0; i < count; ++i) {
      AddChipmunkBox(scene.get(), cpv((i - 0.5 * (count - 1)) * 1.05, 0.5 + row), 1.0, 1.0, 1.0);
    }
  }
  return scene;
}

std::unique_ptr<ChipmunkScene> BuildChipmunkChain() {
  auto scene = MakeSpace();
  cpBody* previous = cpSpaceGetStaticBody(scene->space);
  const cpFloat y = 40.0;
  for (int i = 0; i < kChainLinks; ++i) {
    cpBody* link = AddChipmunkBox(scene.get(), cpv(0.5 + i, y), 1.0, 0.25, 20.0);
    cpConstraint* joint = cpPivotJointNew(previous, link, cpv(i, y));
    cpConstraintSetCollideBodies(joint, cpFalse);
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
BENCHMARK_TEMPLATE(BM_Engine, BuildChain)->Name("Chain32/engine")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Chipmunk, BuildChipmunkChain)->Name("Chain32/chipmunk")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
