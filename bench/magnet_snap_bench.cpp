// Cost of one update of the magnet mode while its preview is shown over 30
// scenery objects of 5000 triangles each: every update casts the ray from
// the camera at every scenery object's picking mesh, builds the prop's
// matrix on the surface hit and runs the two overlap tests over all
// objects. The counter "budget_share" is the update's part of the
// framework's 40 ms update.
#include <benchmark/benchmark.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/magnet/magnet_style.h"
#include "objects/collision/collision_mesh.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "platform/soundkit/sound_kit.h"
#include "services/streaming/resource_table.h"
#include "tools/colmesh/colmesh.h"

namespace {

const std::string kDictionary = R"(
  object Scenery GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "scenery" Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "scenery_hi" } } ]
    WorldObject 1
  }
  object Lamp GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "lamp" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "lamp_hi" } } ]
    Magnet 1
  }
)";

// Rays and picks need a render component on the object; this one holds
// nothing else.
struct PickingOnly : gob::GameObjectComponent {
  void Setup(const gob::GameObjectDescriptor*) override {}
  void Shutdown() override {}
};
gob::SimplePlugin<PickingOnly> gRender;

struct Camera : MagnetLinks {
  void PointerOnPlane(float* x, float* y) override {
    *x = 1;
    *y = 4;
  }
  bool CameraPosition(cVector* position) override {
    *position = {1, 10, 30, 0};
    return true;
  }
};

struct Scene {
  std::optional<gob::PhysicsScene> physics;
  Camera links;
  std::deque<std::pair<SAS::ResourceKey, std::vector<uint8_t>>> meshes;
  std::deque<std::string> names;

  void Deliver(const char* name, std::vector<uint8_t> bytes) {
    meshes.emplace_back();
    auto& [key, data] = meshes.back();
    data = std::move(bytes);
    names.emplace_back(name);
    SAS::MakeResourceKey(&key, names.back().c_str(), "COL");
    const uint32_t size = static_cast<uint32_t>(data.size());
    gob::ColTypeHandler().Load(data.data(), size, nullptr);
    SAS::ResourceArrived(&key, data.data(), size);
  }

  bool Build() {
    ZanvilMemoryStartupHook();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, &gRender);
    physics.emplace(kDictionary);
    if (!physics->ok()) return false;
    // 50 x 50 quads of 2 triangles: 5000 triangles, 25 x 25 units, in
    // front of the plane, 6 up; the 30 copies stand side by side, several
    // under the ray (which meets their height some 10 units out).
    Deliver("scenery_hi", colmesh::WriteCol9(colmesh::Grid(50, 50, 0.5f)));
    Deliver("lamp_hi", colmesh::WriteCol9(colmesh::Cube(0.4f)));
    for (int i = 0; i < 30; ++i)
      physics->Create("Scenery", ("s" + std::to_string(i)).c_str(), -60.0f + 4.0f * static_cast<float>(i), 6);
    gob::GameObjectManager::Get().Update();
    MagnetStyle& mode = MagnetStyle::Get();
    mode.SetLinks(&links);
    mode.OnGameStart();
    mode.Enter();
    mode.CreatePreview();
    Update();
    return mode.Preview() != nullptr;
  }

  void Update() {
    GameActionSet set{};
    MagnetStyle::Get().Update(set);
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

void BM_MagnetSnapUpdate(benchmark::State& state) {
  Scene* s = TheScene();
  if (s == nullptr) {
    state.SkipWithError("the scene or the preview could not be built");
    return;
  }
  for (auto _ : state) s->Update();
  if (!MagnetStyle::Get().Placeable()) state.SkipWithError("the preview found no surface");
  const auto kPerUpdate = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["us_per_update"] = benchmark::Counter(1e-6, kPerUpdate);
  state.counters["budget_share"] = benchmark::Counter(0.040, kPerUpdate);
}
BENCHMARK(BM_MagnetSnapUpdate);

}  // namespace

BENCHMARK_MAIN();
