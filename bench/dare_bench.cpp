// DaRe load + activate throughput against a plain copy of the same bytes.
//
// The resource holds 5000 objects of the schema's own type descriptions
// (each with eight element rows and their texts), about 2.5 MB: every object
// is validated, converted field by field, bound and unbound again.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/brief_run.h"
#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"
#include "tools/dare_writer/dare_writer.h"

namespace {

// The brief run loads a small resource: enough to see it still loads.
const int kObjects = BriefBenchRun() ? 200 : 5000;

class QuietHost final : public datamodel::DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char*) override {}
};

const std::vector<uint8_t>& Resource() {
  static const std::vector<uint8_t> block = [] {
    static QuietHost host;
    datamodel::SetDataModelHost(&host);
    datamodel::BindDataTypes();
    std::string text;
    for (int i = 0; i < kObjects; ++i) {
      text += "object type" + std::to_string(i) + " DataTypeInfo { TypeName \"Type" + std::to_string(i) +
              "\" Size 48 Elements [";
      for (int k = 0; k < 8; ++k) {
        text += " { ElementName \"field" + std::to_string(k) + "\" TypeName \"int\" Offset " +
                std::to_string(k * 4) + " ArrayCount 1 LeafFlag 1 BitFieldBitCount 32 }";
      }
      text += " ] }\n";
    }
    std::vector<uint8_t> out;
    std::string error;
    if (!dare_writer::BuildDare(text, &out, &error)) std::abort();
    return out;
  }();
  return block;
}

void BM_DareLoadActivate(benchmark::State& state) {
  std::vector<uint8_t> block = Resource();
  auto size = static_cast<uint32_t>(block.size());
  for (auto _ : state) {
    bool ok = datamodel::DaRe::Load(block.data(), size) && datamodel::DaRe::Activate(block.data(), size);
    if (!ok) state.SkipWithError("resource refused");
    datamodel::DaRe::Unload(block.data(), size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["objects"] = kObjects;
}
BENCHMARK(BM_DareLoadActivate)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  const std::vector<uint8_t>& block = Resource();
  std::vector<uint8_t> copy(block.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), block.data(), block.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
