// One play update of a level with 100 switched-on force devices (34 fans,
// 33 magnets, 33 rockets) among 100 objects they push (boxes with drag,
// half of them magnetic) over a ground: the game objects' update, which
// runs the physics plug-in with its activation, device, lift and damping
// steps, then the world's four steps of 1/120 s. Every 90 updates the world
// is rebuilt at the start positions outside the timed part, so the rockets
// do not leave the scene.
// Counters: "budget_share" is the whole update's part of the 40 ms update,
// "objects_share" the objects' update alone (the devices' own cost with the
// plug-in's pose write-back) as a part of 40 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "bench/replayed_play.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/time/time_manager.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/soundkit/sound_kit.h"

namespace {

const char* kDictionary = R"(
  object Ground GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ground" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -60 Y -0.5 } { X 60 Y -0.5 } { X 60 Y 0.5 } { X -60 Y 0.5 } ] } ] } } ]
    WorldObject 1
  }
  object Fan GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "fan" Physics { Shape 1 Mass 1 FanPower 8 FanAngle 90
      Polygons [ { Vertices [ { X -0.3 Y -0.3 } { X 0.3 Y -0.3 } { X 0.3 Y 0.3 } { X -0.3 Y 0.3 } ] } ] } } ]
  }
  object Magnet GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "magnet" Physics { Shape 0 Mass 1 MagnetPower 9 Circle { Radius 0.3 } } } ]
  }
  object Rocket GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "rocket" Physics { Shape 0 Mass 1 RocketPower 11 Circle { Radius 0.3 } } } ]
  }
  object Box GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "box" Physics { Shape 1 Mass 1 Drag 1
      Polygons [ { Vertices [ { X -0.4 Y -0.4 } { X 0.4 Y -0.4 } { X 0.4 Y 0.4 } { X -0.4 Y 0.4 } ] } ] } } ]
  }
  object Iron GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "iron" Physics { Shape 1 Mass 1 Drag 1 MagneticMetal 1
      Polygons [ { Vertices [ { X -0.4 Y -0.4 } { X 0.4 Y -0.4 } { X 0.4 Y 0.4 } { X -0.4 Y 0.4 } ] } ] } } ]
  }
)";

struct Scene {
  std::optional<gob::PhysicsScene> physics;

  bool Build() {
    ZanvilMemoryStartupHook();
    TimeManager::Reset(60.0f);
    physics.emplace(kDictionary);
    if (!physics->ok()) return false;
    physics->Create("Ground", "ground", 0, -0.5f);
    const char* devices[] = {"Fan", "Magnet", "Rocket"};
    for (int i = 0; i < 100; ++i) {
      const float x = -50.0f + static_cast<float>(i % 25) * 4.0f;
      const float y = 1.0f + static_cast<float>(i / 25) * 3.0f;
      physics->Create(devices[i % 3], ("d" + std::to_string(i)).c_str(), x, y);
      physics->Create(i % 2 ? "Iron" : "Box", ("t" + std::to_string(i)).c_str(), x + 1.5f, y);
    }
    gob::GameObjectManager::Get().Update();
    PhysicsManager().SetEditMode(0);
    Replay();
    return true;
  }

  void Replay() {
    platform::soundkit::ResetTranscript();
    PhysicsManager().RebuildWorld();
    PhysicsManager().GetWorld()->SetGravity(p2Vec2(0.0f, -10.0f));
  }

  void UpdateObjects() { gob::GameObjectManager::Get().Update(); }

  void Step() {
    p2World* world = PhysicsManager().GetWorld();
    for (int i = 0; i < 4; ++i) world->Step(1.0f / 120.0f);
    for (p2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
      b->mForce.SetZero();
      b->mTorque = 0.0f;
    }
  }
};

Scene& TheScene() {
  static Scene* scene = [] {
    auto* s = new Scene;
    if (!s->Build()) return static_cast<Scene*>(nullptr);
    return s;
  }();
  return *scene;
}

void BM_UpdateWith100ForceDevices(benchmark::State& state) {
  Scene& s = TheScene();
  const double seconds = MeanSecondsWithReplays(
      state, [&] { s.Replay(); },
      [&] {
        s.UpdateObjects();
        s.Step();
      });
  state.counters["budget_share"] = seconds / 0.040;
}
BENCHMARK(BM_UpdateWith100ForceDevices);

void BM_ObjectUpdateWith100ForceDevices(benchmark::State& state) {
  Scene& s = TheScene();
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (++n % 90 == 0) s.Replay();
    s.Step();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    s.UpdateObjects();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["objects_share"] = total / static_cast<double>(state.iterations()) / 0.040;
}
BENCHMARK(BM_ObjectUpdateWith100ForceDevices);

}  // namespace

BENCHMARK_MAIN();
