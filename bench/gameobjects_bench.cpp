// The game objects' hot paths: the per-update pass over 384 live objects
// with seven plug-ins, the look-up by id, and segment casts on a
// 5,000-triangle mesh through the tree against a walk over every triangle.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "objects/collision/collision_mesh.h"
#include "objects/gob/game_objects.h"
#include "tools/colmesh/colmesh.h"
#include "tools/dare_writer/dare_writer.h"

namespace {

// Two separate set-ups feed the measurements. Each ray benchmark builds its own Fixture, a grid
// mesh with 1024 rays, and the two differ only in whether the mesh is written with a tree. The
// manager benchmarks share one Objects, built on first use, which fills the single
// GameObjectManager and stays until the program ends.
struct Fixture {
  Fixture(bool tree) {
    bytes = colmesh::WriteCol9(colmesh::Grid(50, 50, 1.0f), {tree, true, 4});
    const char* why = "";
    gob::ValidateCol9(bytes.data(), static_cast<uint32_t>(bytes.size()), &mesh, &why);
    // The fixed seed gives both ray benchmarks the same rays, without which their times could not
    // be compared.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 50.0f);
    for (int i = 0; i < 1024; ++i) {
      cVector from{u(rng), 2.0f, u(rng), 0};
      cVector to{u(rng), -1.0f, u(rng), 0};
      // The second argument is the way from start to end, not the end point. Its y is always -3,
      // so a ray crosses y = 0 two thirds of the way along.
      rays.push_back(gob::MakeCollisionRay(from, {to.x - from.x, to.y - from.y, to.z - from.z, 0}));
    }
  }
  std::vector<uint8_t> bytes;
  gob::CollisionMesh mesh;
  std::vector<gob::CollisionRay> rays;
};

void BM_RayCastTree(benchmark::State& state) {
  Fixture f(true);
  size_t i = 0;
  for (auto _ : state) {
    gob::NearestHitQuery q;
    // The mask wraps the index over the 1024 rays; it works only for a power of two and must
    // change with the count in Fixture.
    benchmark::DoNotOptimize(gob::RayCastTree(f.rays[i++ & 1023], cMatrix::kIdentity, f.mesh, q));
  }
}
BENCHMARK(BM_RayCastTree);

void BM_RayCastAll(benchmark::State& state) {
  Fixture f(false);
  size_t i = 0;
  for (auto _ : state) {
    // A new query for each cast, so that no hit carries over from the ray before.
    gob::NearestHitQuery q;
    benchmark::DoNotOptimize(gob::RayCastAll(f.rays[i++ & 1023], cMatrix::kIdentity, f.mesh, q));
  }
}
BENCHMARK(BM_RayCastAll);

// A component that does a little work per update, as real ones do.
struct Ticking : gob::GameObjectComponent {
  void Setup(const gob::GameObjectDescriptor*) override {}
  void Shutdown() override {}
  float t = 0;
};
struct TickingPlugin : gob::SimplePlugin<Ticking> {
  // The cast relies on the iterator handing out only components of this plug-in.
  void Update(gob::ComponentIterator& it) override {
    while (gob::GameObjectComponent* c = it.Next()) static_cast<Ticking*>(c)->t += 0.04f;
  }
};

// 384 live single-part objects, kept for the whole run.
struct Objects {
  Objects() {
    ZanvilMemoryStartupHook();
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    gob::GameObjectManager& m = gob::GameObjectManager::Get();
    // The manager is given addresses of members, so this object must not move or go away while the
    // manager is in use.
    for (int i = 0; i < gob::kPluginCount; ++i) m.InstallPlugin(i, &plugins[i]);
    m.SetResourceCalls(
        {[](const SAS::ResourceKey*, IAllocator*) {}, [](const SAS::ResourceKey*, IAllocator*) {}});
    m.Init();
    std::string error;
    dare_writer::BuildDare(
        "object Crate GameObjectDictionaryEntry { ObjectDescriptors [ { Name \"box\" } ] }", &dictionary,
        &error);
    // The objects are created by the name "Crate", so the dictionary that defines it has to be
    // loaded and active before the loop.
    datamodel::DaRe::Load(dictionary.data(), static_cast<uint32_t>(dictionary.size()));
    datamodel::DaRe::Activate(dictionary.data(), static_cast<uint32_t>(dictionary.size()));
    for (uint32_t i = 0; i < gob::kObjectPoolSize; ++i) {
      last = m.CreateObject("Crate", ("crate" + std::to_string(i)).c_str(), cMatrix::kIdentity, 0, 0);
    }
  }
  TickingPlugin plugins[gob::kPluginCount];
  std::vector<uint8_t> dictionary;
  gob::GameObject* last = nullptr;
};

Objects& LiveObjects() {
  // Held by a pointer that is never deleted, so no destructor pulls the plug-ins from under the
  // manager at exit.
  static Objects* objects = new Objects();
  return *objects;
}

void BM_GameObjectManagerUpdate(benchmark::State& state) {
  // Called ahead of the loop so that building the objects is not timed.
  LiveObjects();
  for (auto _ : state) gob::GameObjectManager::Get().Update();
  // Reports how many objects are really live, which shows whether the pool was filled.
  state.counters["objects"] = static_cast<double>(gob::GameObjectManager::Get().GetObjectPool().used());
}
BENCHMARK(BM_GameObjectManagerUpdate);

// The id of the object in the last slot: the whole mask is scanned.
void BM_FindObjectByIdLast(benchmark::State& state) {
  uint32_t id = LiveObjects().last->GetId();
  for (auto _ : state) benchmark::DoNotOptimize(gob::GameObjectManager::Get().FindObjectById(id));
}
BENCHMARK(BM_FindObjectByIdLast);

}  // namespace

BENCHMARK_MAIN();
