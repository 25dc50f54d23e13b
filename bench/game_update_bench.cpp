// Cost of one Game::Update in play with 100 simulated objects (crates and
// balls piled over a ground), against the framework's 40 ms fixed update;
// the physics share is the world step measured alone on the same scene.
// Every 90 updates (3 s of play) the scene is stopped and played again so
// that the measured updates include falling, colliding bodies.
// Counters: "budget_share" is the update's part of 40 ms and
// "physics_share" the world step's part of the whole update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/game/game.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/soundkit/sound_kit.h"
#include "tools/dare_writer/dare_writer.h"

namespace {

const char* kDictionary = R"(
  object Ground GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ground" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -40 Y -0.5 } { X 40 Y -0.5 } { X 40 Y 0.5 } { X -40 Y 0.5 } ] } ] } } ]
    WorldObject 1
  }
  object Crate GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "crate" Physics { Shape 1 Mass 1 Friction 0.5
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } } } ]
  }
)";

void NoRequest(const SAS::ResourceKey*, IAllocator*) {}

struct Scene {
  std::vector<uint8_t> dictionary;
  Game game;
  PhysicsPlayWorld world;
  int32_t clock = 0;

  bool Build() {
    ZanvilMemoryStartupHook();
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    gob::GameObjectManager& m = gob::GameObjectManager::Get();
    m.InstallPlugin(gob::kPluginPhysics, &gob::PluginPhysics::Get());
    m.SetResourceCalls({&NoRequest, &NoRequest});
    m.Init();
    std::string error;
    if (!dare_writer::BuildDare(kDictionary, &dictionary, &error)) return false;
    const uint32_t size = static_cast<uint32_t>(dictionary.size());
    if (!datamodel::DaRe::Load(dictionary.data(), size) ||
        !datamodel::DaRe::Activate(dictionary.data(), size)) {
      return false;
    }
    PhysicsManager().Init(nullptr);
    PhysicsManager().Start();
    cMatrix mat = cMatrix::kIdentity;
    mat.m[3][1] = -0.5f;
    m.CreateObject("Ground", "ground", mat, 0, 0);
    for (int i = 0; i < 100; ++i) {
      mat.m[3][0] = -20.0f + 2.0f * static_cast<float>(i % 20);
      mat.m[3][1] = 1.0f + 1.5f * static_cast<float>(i / 20);
      m.CreateObject(i % 2 ? "Ball" : "Crate", ("o" + std::to_string(i)).c_str(), mat, 0, 0);
    }
    m.Update();
    game.SetWorld(&world);
    game.Start();
    game.RequestPlayStop();
    Update();
    Update();
    return !game.IsEditMode();
  }

  // Back to the build and into play again, so the pile falls and collides
  // instead of resting asleep.
  void Replay() {
    game.StopPlay(true);
    game.RequestPlayStop();
    Update();
    Update();
  }

  void Update() {
    clock += 120;
    game.Update(&clock);
    gob::GameObjectManager::Get().Update();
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

double gUpdateSeconds = 0;

void BM_GameUpdateInPlay(benchmark::State& state) {
  Scene& s = TheScene();
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    // The sound kit stand-in records every call; keep its transcript small.
    if (++n % 90 == 0) {
      state.PauseTiming();
      platform::soundkit::ResetTranscript();
      s.Replay();
      state.ResumeTiming();
    }
    auto t0 = std::chrono::steady_clock::now();
    s.Update();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  gUpdateSeconds = total / static_cast<double>(state.iterations());
  state.counters["budget_share"] = gUpdateSeconds / 0.040;
}
BENCHMARK(BM_GameUpdateInPlay);

void BM_WorldStepInPlay(benchmark::State& state) {
  Scene& s = TheScene();
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    if (++n % 90 == 0) {
      state.PauseTiming();
      platform::soundkit::ResetTranscript();
      s.Replay();
      state.ResumeTiming();
    }
    auto t0 = std::chrono::steady_clock::now();
    s.game.StepWorld();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double step = total / static_cast<double>(state.iterations());
  state.counters["budget_share"] = step / 0.040;
  if (gUpdateSeconds > 0) state.counters["physics_share"] = step / gUpdateSeconds;
}
BENCHMARK(BM_WorldStepInPlay);

}  // namespace

BENCHMARK_MAIN();
