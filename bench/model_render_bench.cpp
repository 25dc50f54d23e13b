// Drawing one bound model of 100 meshes (one level, every mesh in view) with
// one light set, through the material draws into a sink that keeps nothing:
// the per-frame cost of a detailed prop, in microseconds per draw.
#include <benchmark/benchmark.h>

#include "render/models/model_render.h"
#include "render/models/model_testutil.h"
#include "shadercore/frame/frame_memory.h"
#include "tools/fpm8_writer/fpm8_writer.h"

namespace {

class NullSink : public WiskelCommandSink {
 public:
  void Draw(ShaderCore::RenderObjectHandle, ShaderCore::DrawCommand*) override {}
  void FogDraw(std::uint32_t, ShaderCore::DrawCommand*, ShaderCore::RenderObjectHandle,
               ShaderCore::RenderObjectHandle, const void*, const float*, const float*, const void*,
               const float*, std::uint32_t) override {}
};

void BM_Draw100Meshes(benchmark::State& state) {
  model_testkit::ModelWorld world;
  if (!world.Start()) {
    state.SkipWithError("no renderer");
    return;
  }
  fpm8::ModelSpec spec = fpm8::Cube();
  spec.meshesPerLod = 100;
  spec.materialWord = 0;
  spec.sharePrimitive = true;
  world.MakeTexture("cube_diffuse");
  world.MakeTexture("cube_normal");
  const fpm8::File file = fpm8::Write(spec);
  std::uint8_t* block = world.Deliver("detail", file.bytes);
  const std::uint32_t reference = model_testkit::Reference("detail");
  RFW::ModelRender record;
  RFW::ModelRender::Init(true, 0, &record, &reference, nullptr, false);
  RFW::ModelRender::BindTextures(block, &reference, &record, static_cast<std::uint32_t>(file.bytes.size()),
                                 0);
  NullSink sink;
  WiskelModule::SetCommandSink(&sink);

  RFW::LightList lights{};
  lights.count = 2;
  lights.ambient = cVector{0.2f, 0.2f, 0.2f, 1.0f};
  lights.lights[0].colour = cVector{1, 1, 1, 0};
  lights.lights[0].direction = cVector{0, 1, 0, 0};
  const cMatrix world_matrix = cMatrix::kIdentity;
  cMatrix transform = cMatrix::kIdentity;
  transform.m[3][2] = 6.0f;
  RFW::View& view = world.BeginFrame(cVector{0, 0, -6, 1});
  RFW::ModelDraw d;
  d.camera = &view.camera;
  d.world = &world_matrix;
  d.viewMatrices = &transform;
  d.lights = &lights;
  std::uint32_t draws = 0;
  for (auto _ : state) {
    if (!RFW::ModelRender::Draw(&record, d)) {
      state.SkipWithError("model not drawn");
      break;
    }
    // Frame memory is per frame: start a new one now and then.
    if (++draws % 512 == 0) {
      state.PauseTiming();
      world.EndFrame(nullptr);
      world.BeginFrame(cVector{0, 0, -6, 1});
      state.ResumeTiming();
    }
  }
  world.EndFrame(nullptr);
  WiskelModule::SetCommandSink(nullptr);
  RFW::ModelRender::Release(&record);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Draw100Meshes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
