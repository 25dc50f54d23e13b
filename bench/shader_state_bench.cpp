// The device state cache against sending every state straight to the device:
// a stream of render- and sampler-state sets of which nine in ten repeat the
// value already set, as draw code does when it sets its whole state per draw.
// Reports the share of calls that reached the device ("forwarded") and the
// time per set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/device/state_cache.h"

namespace d3d9 = platform::d3d9;

namespace {

struct Set {
  std::uint32_t state;
  std::uint32_t unit;  // the sampler the same stream drives
  std::uint32_t value;
};

constexpr std::uint32_t kStates[] = {d3d9::kRsZFunc,     d3d9::kRsAlphaBlendEnable, d3d9::kRsSrcBlend,
                                     d3d9::kRsDestBlend, d3d9::kRsCullMode,         d3d9::kRsZWriteEnable,
                                     d3d9::kRsAlphaRef,  d3d9::kRsFogEnable};

// The sequence the draw code would send: each state set again with its
// current value, except for one set in ten that changes it.
std::vector<Set> MakeStream(std::size_t n) {
  std::mt19937 random(7);
  std::vector<std::uint32_t> current(d3d9::kRenderStateCount, 0);
  std::vector<Set> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t unit = random() % (sizeof(kStates) / sizeof(kStates[0]));
    std::uint32_t state = kStates[unit];
    if (random() % 10 == 0) current[state] ^= 1 + random() % 3;
    out.push_back(Set{state, unit, current[state]});
  }
  return out;
}

void OpenDevice() {
  ShaderCore::test::Reset();
  ShaderCore::SetRendererFailureFunction([](std::int32_t) {});
  ShaderCore::SetMainWindow(1);
  ShaderCore::CreateDevice(640, 480, 6);
  d3d9::test::SetLogging(false);
}

void CloseDevice(benchmark::State& state, int before) {
  const int sent =
      d3d9::test::CountCalls("SetRenderState") + d3d9::test::CountCalls("SetSamplerState") - before;
  state.counters["forwarded"] =
      benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kAvgIterations);
  ShaderCore::test::Reset();
}

int SentSoFar() {
  return d3d9::test::CountCalls("SetRenderState") + d3d9::test::CountCalls("SetSamplerState");
}

// Sends the stream through send(device, set), the device being the one the
// cache forwards to.
template <typename Send>
void SendStream(benchmark::State& state, Send send) {
  OpenDevice();
  const std::vector<Set> stream = MakeStream(1 << 16);
  d3d9::Device* device = ShaderCore::GetD3DDevice();
  const int before = SentSoFar();
  std::size_t i = 0;
  for (auto _ : state) {
    const Set& s = stream[i++ & (stream.size() - 1)];
    benchmark::DoNotOptimize(send(device, s));
  }
  CloseDevice(state, before);
}

void BM_CachedRenderState(benchmark::State& state) {
  SendStream(state, [](d3d9::Device*, const Set& s) { return ShaderCore::SetRenderState(s.state, s.value); });
}
BENCHMARK(BM_CachedRenderState);

void BM_PassThroughRenderState(benchmark::State& state) {
  SendStream(state,
             [](d3d9::Device* device, const Set& s) { return device->SetRenderState(s.state, s.value); });
}
BENCHMARK(BM_PassThroughRenderState);

void BM_CachedSamplerState(benchmark::State& state) {
  SendStream(state, [](d3d9::Device*, const Set& s) {
    return ShaderCore::SetSamplerState(s.unit, d3d9::kSampMinFilter, s.value);
  });
}
BENCHMARK(BM_CachedSamplerState);

void BM_PassThroughSamplerState(benchmark::State& state) {
  SendStream(state, [](d3d9::Device* device, const Set& s) {
    return device->SetSamplerState(s.unit, d3d9::kSampMinFilter, s.value);
  });
}
BENCHMARK(BM_PassThroughSamplerState);

}  // namespace

BENCHMARK_MAIN();
