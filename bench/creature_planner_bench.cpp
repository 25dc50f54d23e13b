// The creature plug-in's worst planning update: a creature plans five
// cycles of a walk, each sample cast down against the picking meshes of 40
// world objects (the first 39 never under the path, the last the ground),
// with the overlap test against all of them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "objects/animation/shared_random.h"
#include "objects/creature/creature_scene_testutil.h"

namespace {

std::string Dictionary() {
  return R"(
    object Ground GameObjectDictionaryEntry { ObjectDescriptors [ { Name "ground" Render { PickingCollisionMesh "ground" } } ]
      WorldObject 1 }
    object Far GameObjectDictionaryEntry { ObjectDescriptors [ { Name "far" Render { PickingCollisionMesh "far" } } ]
      WorldObject 1 }
    object Crab GameObjectDictionaryEntry { ObjectDescriptors [ { Name "crab" Render { PickingCollisionMesh "creature_box" }
      Creature { Model { MeshName "crab" } MaxSlope 100 MaxTurningAngle 0
        PlacementAnimation { AnimationName "hold" } PlacementToIdleAnimation { AnimationName "settle" }
        IdleAnimations [ { AnimationName "idle" PickingWeight 1 } ]
        MovingAnimations [ { AnimationName "walk" PickingWeight 1 MovementSpeed 1 } ]
        ReactionAnimations [ { AnimationName "snap" PickingWeight 1 } ] } } ] }
  )";
}

void BM_WorstCasePlanning(benchmark::State& state) {
  gob::CreatureScene scene(Dictionary(), {{"ground", {0.0f, 3.0f}}, {"far", {0.0f, 200.0f}}});
  if (!scene.ok()) {
    state.SkipWithError("scene");
    return;
  }
  for (int i = 0; i < 39; ++i) scene.Create("Far", ("far" + std::to_string(i)).c_str(), 0, -50, 0);
  scene.Create("Ground", "ground", 0, 0, 0);
  gob::CreatureComponent* crab = gob::GetCreatureComponent(scene.Create("Crab", "crab", 0, 0, 4));
  int planned = 0;
  for (auto _ : state) {
    gob::SetSharedRandomIndex(0);
    planned += crab->PlanWalk(5, 2.0f).cycles;
  }
  benchmark::DoNotOptimize(planned);
  state.counters["cycles"] = static_cast<double>(planned) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorstCasePlanning)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
