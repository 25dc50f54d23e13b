// Streaming hot paths: looking a resource up by name in the resource table
// against std::unordered_map keyed by the name, and the rate at which the
// registering walk hands a stream file's assets to the table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/core/print.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/stream_chunks.h"
#include "tools/streamfile/stream_writer.h"

namespace {

constexpr int kResources = 6000;

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int i = 0; i < kResources; ++i)
    names.push_back("models/props/Prop" + std::to_string(i * 7919) + ".qv3");
  return names;
}

void BM_ResourceTableFindByName(benchmark::State& state) {
  SAS::ClearResourceTable();
  const std::vector<std::string> names = Names();
  static char block[16];
  for (const std::string& n : names) {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, n.c_str(), "QV3");
    SAS::ResourceArrived(&key, block, sizeof(block));
  }
  size_t i = 0;
  for (auto _ : state) {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, names[i].c_str(), "QV3");
    benchmark::DoNotOptimize(SAS::FindResource(SAS::GetResourceManager(), &key));
    i = (i + 1) % names.size();
  }
  SAS::ClearResourceTable();
}
BENCHMARK(BM_ResourceTableFindByName);

void BM_UnorderedMapFindByName(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  std::unordered_map<std::string, void*> map;
  static char block[16];
  for (const std::string& n : names) map.emplace(n, block);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(names[i]));
    i = (i + 1) % names.size();
  }
}
BENCHMARK(BM_UnorderedMapFindByName);

// Registers every asset of a stream file as the reader does (collected, then
// delivered), then removes them again. The table holds 8192 keys: of a file
// of 10,000 distinct assets the rest are dropped (counted as "dropped").
void BM_RegisterStreamFileAssets(benchmark::State& state) {
  Plim::SetPrintChannelEnabled(Plim::kPrintChStream, false);
  const int count = static_cast<int>(state.range(0));
  std::vector<streamfile::Asset> assets(count);
  for (int i = 0; i < count; ++i) assets[i] = {"asset" + std::to_string(i), 0x10u + (i % 3), {1, 2, 3, 4}};
  std::vector<uint8_t> file = streamfile::BuildStreamFile(assets);
  auto walker = std::make_unique<SAS::ChunkWalker>();
  int registered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SAS::ClearResourceTable();
    state.ResumeTiming();
    walker->kind = SAS::WalkKind::Register;
    walker->mode = count <= SAS::kMaxCollectedAssets ? SAS::WalkMode::Collect : SAS::WalkMode::Call;
    SAS::WalkChunks(walker.get(), file.data(), static_cast<uint32_t>(file.size()));
    while (walker->mode == SAS::WalkMode::Collect && !SAS::RegisterCollectedAssets(walker.get())) {
    }
    registered = SAS::ResourceEntriesInUse();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["registered"] = registered;
  state.counters["dropped"] = count - registered;
  SAS::ClearResourceTable();
}
BENCHMARK(BM_RegisterStreamFileAssets)->Arg(8192)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
