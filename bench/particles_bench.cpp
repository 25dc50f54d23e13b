// Particle evaluation throughput: the closed-form state of 10,000 particles
// of the demo fountain (a spread of ages over their 1.5-2 s lives, rotation,
// linear colour variance and a fade-out), reported as particles per
// millisecond and as the share of one 40 ms game step that evaluating all of
// them once takes ("frame_pct"). A second case runs the emitters' update and
// draw passes for 100 live fountains (about 4,800 particles, the bucket
// store's whole capacity) on a host that draws nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/particles/emitters.h"
#include "effects/particles/oef_definition.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// Both cases load the same fountain definition through Loaded, which copies the written bytes and
// relocates them in place. The first calls Evaluate directly on a hand-made emitter and context,
// with no runtime started. The second starts the shared runtime on a test partition, creates
// instances and steps the emitter manager. Since the runtime outlives the benchmark function, that
// case has to undo its whole setup before it returns.
constexpr int kParticles = 10000;
constexpr double kFrameSeconds = 0.040;

// Words rather than bytes give the block 4-byte alignment. The size is rounded up with room to
// spare: 10 bytes take 3 words, and so do 8. Prepare runs only on a block that relocated
// successfully.
struct Loaded {
  explicit Loaded(const std::vector<uint8_t>& bytes) : words(bytes.size() / 4 + 1) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
    size = static_cast<uint32_t>(bytes.size());
    ok = OrviDefinitions::Relocate(data(), size);
    if (ok) OrviDefinitions::Prepare(data());
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  std::vector<uint32_t> words;
  uint32_t size = 0;
  bool ok = false;
};

void BM_EvaluateParticles(benchmark::State& state) {
  OrviWaveform::BuildTables();
  Loaded block(oef_writer::Write(oef_writer::DemoFountain()));
  if (!block.ok) {
    state.SkipWithError("fountain refused");
    return;
  }
  OrviParticleDescriptor* d = nullptr;
  // Leaves d at the last descriptor visited.
  OrviDefinitions::ForEachDescriptor(block.data(), [&](OrviParticleDescriptor* at) { d = at; });
  OrviInstanceContext context{};
  context.particleTint = 0xffffffffu;
  OrviEmitter emitter{};
  emitter.block = block.data();
  emitter.descriptor = d;
  emitter.context = &context;
  const uint32_t now = 30000;
  OrviRuntime::Get().SetCurrentTime(now);
  std::vector<uint32_t> births(kParticles), seeds(kParticles);
  for (int i = 0; i < kParticles; ++i) {
    // 37 shares no factor with 4,500, so the ages step through every value from 0 to 4,499 before
    // repeating: i = 121 gives 4,477 and i = 122 gives 14. The earliest birth is 25,501, so the
    // subtraction cannot wrap.
    births[i] = now - static_cast<uint32_t>((i * 37) % 4500);  // ages 0-1.5 s
    seeds[i] = 0x12345678u + 42u * static_cast<uint32_t>(i);
  }
  OrviParticleState out;
  int living = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the living particles of one pass and not a running
    // total.
    living = 0;
    for (int i = 0; i < kParticles; ++i) {
      living += OrviParticle::Evaluate(&emitter, &out, cMatrix::kIdentity, seeds[i], births[i], d, false);
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["living"] = living;
  state.counters["particles_per_ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kParticles / 1000.0, benchmark::Counter::kIsRate);
  // The rate flag divides by the elapsed time and the invert flag turns the result over. With
  // 1,000 passes in 2 s: 1,000 * 0.04 / 100 = 0.4, divided by 2 is 0.2, inverted is 5, so a 2 ms
  // pass takes 5 percent of the step.
  state.counters["frame_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateParticles)->Unit(benchmark::kMicrosecond);

// Answers yes to every visibility query, so no emitter drops out of the measured passes on that
// test.
class VisibleHost : public OrviHost {
 public:
  void UpdateLocatorZone(OrviLocator*) override {}
  bool IsSphereVisible(const cVector&, float, uint32_t, const OrviLocator*, uint32_t) override {
    return true;
  }
};

void BM_EmitterPasses(benchmark::State& state) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 4u << 20, false);
  VisibleHost host;
  OrviRuntime& runtime = OrviRuntime::Get();
  runtime.SetManagers(&OrviParticleManagers::Get());
  if (!runtime.Init(partition.get(), &host)) {
    state.SkipWithError("runtime did not start");
    return;
  }
  Loaded block(oef_writer::Write(oef_writer::DemoFountain()));
  OrviDefinition* definition = OrviDefinitions::Register(block.data(), block.size);
  std::vector<OrviInstance*> instances;
  uint32_t now = 3000;
  for (int i = 0; i < 100; ++i) {
    OrviTrigger* trigger = runtime.AllocTrigger();
    *trigger = OrviTrigger{1, now, now, 0};
    instances.push_back(
        runtime.CreateInstance(definition, runtime.AllocLocator(), runtime.AllocScaler(), trigger, 0));
  }
  // 60 steps of 120 ticks are 7,200 ticks, or 2.4 s at the 3,000 ticks per second used above. That
  // is longer than the longest particle life, so births and deaths have levelled out before timing
  // starts.
  for (int warm = 0; warm < 60; ++warm, now += 120) ParticleEmitterManager::Get().UpdatePass(now, 0);
  for (auto _ : state) {
    now += 120;
    ParticleEmitterManager::Get().UpdatePass(now, 0);
    ParticleEmitterManager::Get().DrawPass(now, 0);
  }
  // Read while the instances still exist, so it reflects the load that was timed.
  state.counters["buckets_used"] = ParticleBucketManager::Get().UsedBuckets();
  // Instances go first because they were created from the definition, then the definition, whose
  // bytes belong to block, and the runtime last. The partition and host are still alive at that
  // point.
  for (OrviInstance* instance : instances) runtime.DestroyInstance(instance);
  OrviDefinitions::Unregister(block.data());
  runtime.Shutdown();
  runtime.SetManagers(nullptr);
}
BENCHMARK(BM_EmitterPasses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
