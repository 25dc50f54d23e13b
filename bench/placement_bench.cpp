// Cost of one update of the object placement mode while a preview is shown
// in a level of 150 simulated objects: every update builds a test copy of
// the entry with its bodies, tests it against every object and the region
// body, and destroys it again. Entries of 1 and 3 parts. The counter
// "budget_share" is the update's part of the framework's 40 ms update.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/placement/object_placement.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "platform/soundkit/sound_kit.h"

namespace {

const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } } } ]
  }
  object Plank GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "plank" CanBePlaced 1 Physics { Shape 1 Mass 1
      Polygons [ { Vertices [ { X -2 Y -0.2 } { X 2 Y -0.2 } { X 2 Y 0.2 } { X -2 Y 0.2 } ] } ] } } ]
  }
  object Trio GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "trio_a" CanBePlaced 1 Physics { Shape 1 Mass 1
        Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } }
      { Name "trio_b" Render { Position { X 1.5 } } Physics { Shape 0 Mass 1 Circle { Radius 0.5 } } }
      { Name "trio_c" Render { Position { X -1.5 } } Physics { Shape 0 Mass 1 Circle { Radius 0.5 } } } ]
  }
)";

struct Pointer : PlacementLinks {
  void PointerOnPlane(float* x, float* y) override {
    *x = 0;
    *y = 40;
  }
};

struct Scene {
  std::optional<gob::PhysicsScene> physics;
  Pointer links;

  bool Build() {
    ZanvilMemoryStartupHook();
    physics.emplace(kDictionary);
    if (!physics->ok()) return false;
    physics->Create("Ground", "ground", 0, -0.5f);
    for (int i = 1; i < 150; ++i) {
      physics->Create(i % 2 ? "Ball" : "Crate", ("o" + std::to_string(i)).c_str(),
                      -30.0f + 2.0f * static_cast<float>(i % 30), 1.0f + 2.0f * static_cast<float>(i / 30));
    }
    gob::GameObjectManager::Get().Update();
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    mode.SetLinks(&links);
    mode.OnGameStart();
    mode.Enter();
    return true;
  }

  bool Show(const char* entry) {
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (int i = 0; i < objects.GetDictionaryEntryCount(); ++i) {
      mode.SelectEntry(i);
      if (std::string(mode.CurrentEntryName()) == entry) break;
    }
    mode.CreatePreview();
    Update();
    return mode.Preview() != nullptr && mode.PreviewReady();
  }

  void Update() {
    GameActionSet set{};
    ObjectPlacementStyle::Get().Update(set);
    // The sound kit stand-in records every call; keep its transcript small.
    platform::soundkit::ResetTranscript();
  }
};

Scene* TheScene() {
  static Scene* scene = [] {
    auto* s = new Scene;
    return s->Build() ? s : nullptr;
  }();
  return scene;
}

void BM_PlacementUpdate(benchmark::State& state, const char* entry) {
  Scene* s = TheScene();
  if (s == nullptr || !s->Show(entry)) {
    state.SkipWithError("the scene or the preview could not be built");
    return;
  }
  for (auto _ : state) s->Update();
  // Inverted rates: seconds per update, divided by the value.
  const auto kPerUpdate = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["us_per_update"] = benchmark::Counter(1e-6, kPerUpdate);
  state.counters["budget_share"] = benchmark::Counter(0.040, kPerUpdate);
}
BENCHMARK_CAPTURE(BM_PlacementUpdate, one_part, "Plank");
BENCHMARK_CAPTURE(BM_PlacementUpdate, three_parts, "Trio");

}  // namespace

BENCHMARK_MAIN();
