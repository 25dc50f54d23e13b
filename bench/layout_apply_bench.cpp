// Applying a level: ApplyLayout of a 200-instance layout, the creation
// throughput of a level's start. The previous application is unloaded
// outside the timing, so only the creation is measured. Reported per layout
// (the iteration time), per instance ("per_instance") and as instances per
// second (the items rate).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/objects/level_objects.h"
#include "objects/gob/game_objects.h"
#include "tools/level_writer/level_writer.h"

namespace {

// Level builds a data block in memory from a generated layout, then loads and activates it, with
// ok left false if a step fails. The benchmark applies that one block again and again, unloading
// in between. Teardown runs backwards: the layout goes before the object manager, and the block
// before the data types are unbound.
constexpr int kInstances = 200;

struct Level {
  Level() {
    ZanvilMemoryStartupHook();
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    gob::GameObjectManager::Get().Init();
    level_writer::Level level;
    const char* kinds[] = {"Crate", "Ball", "Plank", "Spark"};
    level.extraObjects = level_writer::DictionaryEntry("Crate") + level_writer::DictionaryEntry("Ball") +
                         level_writer::DictionaryEntry("Plank") +
                         level_writer::DictionaryEntry("Spark", "Pickup 1");
    level_writer::Layout layout;
    layout.layoutName = "Bench";
    for (int i = 0; i < kInstances; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "placed_%03d", i);
      level_writer::Instance in;
      in.instanceName = name;
      // The four kinds take turns, 50 instances each, on a grid 20 wide and 10 deep. Instance 60,
      // for example, is a Crate at x 0, y 3, turned 420 % 360 = 60, with both flags set.
      in.definitionName = kinds[i % 4];
      in.x = static_cast<float>(i % 20);
      in.y = static_cast<float>(i / 20);
      in.orientation = static_cast<float>(i * 7 % 360);
      in.keyObject = i % 10 == 0;
      in.failIfFallsOut = i % 3 == 0;
      layout.objects.push_back(in);
    }
    level.layouts.push_back(layout);
    std::string error;
    if (!level_writer::Build(level, &block, &error)) {
      std::fprintf(stderr, "layout_apply_bench: %s\n", error.c_str());
      return;
    }
    const uint32_t size = static_cast<uint32_t>(block.size());
    // Activate runs only if Load succeeded.
    ok = datamodel::DaRe::Load(block.data(), size) && datamodel::DaRe::Activate(block.data(), size);
  }
  ~Level() {
    levels.UnloadLayout();
    gob::GameObjectManager::Get().Shutdown();
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    datamodel::UnbindDataTypes();
  }
  // Load, Activate and Unload are all given this vector's address, so it must not be resized
  // between them.
  std::vector<uint8_t> block;
  ObjectLevelManager levels;
  bool ok = false;
};

void BM_ApplyLayout200(benchmark::State& state) {
  Level level;
  if (!level.ok) {
    state.SkipWithError("the layout did not load");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Also runs on the first pass, when nothing has been applied yet. The last pass leaves its
    // layout in place for the destructor to unload.
    level.levels.UnloadLayout();
    state.ResumeTiming();
    benchmark::DoNotOptimize(level.levels.ApplyLayout());
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
  // The rate is inverted into seconds per instance: 1000 iterations in 2 s make 200,000 instances,
  // 100,000 a second, shown as 10 microseconds.
  state.counters["per_instance"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kInstances,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ApplyLayout200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
