// Gathering the lights of one object with both pools full (256 active
// lights: directional, point, ambient and rim lights of several classes),
// in microseconds per object. Instances and skins cache a gather for up to
// 100 frames, so this is the cost of one object's refresh.
#include <benchmark/benchmark.h>

#include <memory>

#include "render/lights/lights.h"

namespace {

using RFW::Lights;

void FillPool(RFW::LightPool& pool, int seed) {
  for (int i = 0; i < RFW::kLightsPerPool; ++i) {
    const std::int32_t index = Lights::CreateLight(pool);
    const float a = static_cast<float>(i * 37 + seed) * 0.1f;
    const cVector colour{0.2f + 0.01f * static_cast<float>(i % 50), 0.3f, 0.4f, 1.0f};
    const cVector direction{FastCos(a), FastCos(a + kHalfPi), 0.3f, 0.0f};
    switch (i % 4) {
      case 0:
        Lights::SetDirectionalLight(index, colour, pool, direction, 1);
        break;
      case 1:
        Lights::SetPointLight(index, colour, pool, cVector{direction.x * 3, direction.y * 3, 1, 1}, 8.0f,
                              2.0f, 1);
        break;
      case 2:
        Lights::SetAmbientLight(index, colour, pool);
        break;
      default:
        Lights::SetRimLight(index, colour, pool, direction, 20.0f, 10.0f, 0);
        break;
    }
    RFW::Light* light = Lights::GetLight(pool, index);
    light->groupMask = 1;
    light->lightClass = static_cast<std::uint32_t>(i % 6);
  }
}

void BM_GatherLights256(benchmark::State& state) {
  auto lights = std::make_unique<Lights>();
  FillPool(lights->GamePool(), 0);
  FillPool(lights->EffectPool(), 11);
  RFW::LightView view{{0, 0, -10, 1}, {0, 1, 0, 0}, cMatrix::kIdentity};
  const cVector box[2] = {{-1, -1, -1, 0}, {1, 1, 1, 0}};
  RFW::LightList list;
  cVector dominant;
  float weight;
  for (auto _ : state) {
    Lights::GatherLights(nullptr, *lights, view, &list, &dominant, &weight, box, cMatrix::kIdentity,
                         RFW::kLightFrameLocal, nullptr, 1, 1, 0xFFFFFFFFu, nullptr, 0);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_GatherLights256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
