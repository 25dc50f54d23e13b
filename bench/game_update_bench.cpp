// Cost of one Game::Update in play with 100 simulated objects (crates and
// balls piled over a ground), against the framework's 40 ms fixed update;
// the physics share is the world step measured alone on the same scene.
// Every 90 updates (3 s of play) the scene is stopped and played again so
// that the measured updates include falling, colliding bodies.
// Counters: "budget_share" is the update's part of 40 ms and
// "physics_share" the world step's part of the whole update.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/replayed_play.h"
#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/game/game.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "platform/soundkit/sound_kit.h"

namespace {

const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } } } ]
  }
)";

struct Scene {
  std::optional<gob::PhysicsScene> physics;
  Game game;
  PhysicsPlayWorld world;
  int32_t clock = 0;

  bool Build() {
    ZanvilMemoryStartupHook();
    physics.emplace(kDictionary);
    if (!physics->ok()) return false;
    physics->Create("Ground", "ground", 0, -0.5f);
    for (int i = 0; i < 100; ++i) {
      physics->Create(i % 2 ? "Ball" : "Crate", ("o" + std::to_string(i)).c_str(),
                      -20.0f + 2.0f * static_cast<float>(i % 20), 1.0f + 1.5f * static_cast<float>(i / 20));
    }
    gob::GameObjectManager::Get().Update();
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
    // The sound kit stand-in records every call; keep its transcript small.
    platform::soundkit::ResetTranscript();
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
  gUpdateSeconds = MeanSecondsWithReplays(
      state, [&] { s.Replay(); }, [&] { s.Update(); });
  state.counters["budget_share"] = gUpdateSeconds / 0.040;
}
BENCHMARK(BM_GameUpdateInPlay);

void BM_WorldStepInPlay(benchmark::State& state) {
  Scene& s = TheScene();
  const double step = MeanSecondsWithReplays(
      state, [&] { s.Replay(); }, [&] { s.game.StepWorld(); });
  state.counters["budget_share"] = step / 0.040;
  if (gUpdateSeconds > 0) state.counters["physics_share"] = step / gUpdateSeconds;
}
BENCHMARK(BM_WorldStepInPlay);

}  // namespace

BENCHMARK_MAIN();
