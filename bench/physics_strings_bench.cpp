// One view's string tubes: 64 sagging strings, the first 30 at full detail
// (24 x 8) and the rest at the lower one (16 x 6), each through StringCurve
// and into a transient primitive that a sink copies as the shader core
// would. Counter: "vertices" per view.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/physics_strings.h"

namespace {

class CopyingSink : public PhysicsRenderServices {
 public:
  void* LoadTexture(uint32_t, const char*) override { return nullptr; }
  void ReleaseTexture(void*) override {}
  int32_t FindLayerSlot(const char*) override { return 0; }
  uint16_t CreateRenderObject(void*, int32_t, int32_t, const char*) override { return 1; }
  void ReleaseRenderObject(uint16_t) override {}
  void SubmitPrimitive(void*, const TransientPrimitive& p) override {
    buffer.assign(p.vertices, p.vertices + p.count);
    vertices += static_cast<uint64_t>(p.count);
  }
  std::vector<PrimitiveVertex> buffer;
  uint64_t vertices = 0;
};

void BM_StringsOfOneView(benchmark::State& state) {
  CopyingSink sink;
  SetPhysicsRenderServices(&sink);
  PhysicsRenderObjects& objects = gob::PluginPhysics::Get().mRenderObjects;
  objects.Init();
  for (auto _ : state) {
    objects.mPreviousStringCount = 0;
    objects.mStringCount = 0;
    for (int i = 0; i < 64; ++i) {
      const float x = static_cast<float>(i);
      const gob::StringCoefficients curve =
          gob::StringCurve(p2Vec2(x + 1.5f, 2.0f + std::sin(x)), p2Vec2(x, 2.0f), 3.0f);
      gob::AddStringSegment(nullptr, curve, 0.0f, (i & 1) != 0);
    }
  }
  state.counters["vertices"] =
      benchmark::Counter(static_cast<double>(sink.vertices), benchmark::Counter::kAvgIterations);
  objects.Release();
  SetPhysicsRenderServices(nullptr);
}
BENCHMARK(BM_StringsOfOneView);

}  // namespace

BENCHMARK_MAIN();
