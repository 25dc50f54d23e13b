// The animated-material draw of one mesh: evaluating an instance whose
// material has three passes (colour wave, scrolling UV, environment map)
// and queueing their commands with their blocks on the shader core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/wiskel_host/wiskel_module.h"
#include "render/testing/render_rig.h"
#include "tools/wiskel_writer/wiskel_writer.h"

namespace {

namespace ww = wiskel_writer;

// Measures repeated DrawPrimitive calls on one instance whose material and group are built in
// memory. The rig, the memory partition and the wave tables are set up before the module starts;
// the two resources are then activated and the instance is created by the group's name. The timed
// loop draws inside an open rig frame, which is closed and reopened at intervals with the clock
// stopped. Teardown runs in the opposite direction: instance, group, material, module, partition,
// rig.
void BM_WiskelDrawPrimitiveThreePasses(benchmark::State& state) {
  render_testing::RenderRig rig;
  if (!rig.Start()) {
    state.SkipWithError("no shader core");
    return;
  }
  // Held in an optional, like the module below, so that reset can destroy both before rig.Stop;
  // plain locals would live until the function returns.
  std::optional<orvi_testkit::TestPartition> partition;
  partition.emplace("PartitionWiskelGeneral", 1u << 20);
  OrviWaveform::BuildTables();
  std::optional<WiskelModule> module;
  module.emplace();
  module->Init(nullptr);
  module->Start();

  ww::Pass wave;
  wave.flags = WiskelPassRecord::FLAG_INFINITE;
  wave.textures = {"a"};
  wave.rgbWiskel = 2;
  wave.rgbWave = ww::Wave(OrviWaveform::kSine);
  // Copies the first pass, so the flags and rgbWave carry over and just the fields set below
  // differ.
  ww::Pass scroll = wave;
  scroll.rgbWiskel = 0;
  scroll.textures = {"b"};
  ww::Controller c;
  c.type = WiskelUVController::SCROLL;
  c.speedU = 0.5f;
  scroll.uv = {c};
  // Starts from the scrolling pass, so its UV controller has to be cleared here or this pass would
  // scroll too.
  ww::Pass env = scroll;
  env.uv.clear();
  env.textures = {"c"};
  env.surface = 1;
  std::vector<std::uint8_t> material = ww::WriteMaterial({"glow", {wave, scroll, env}});
  // The names tie the pieces together: the group "base" lists the material "glow", and
  // CreateInstance below asks for "base". Both byte vectors must stay alive until Deactivate,
  // which is given the same pointers.
  std::vector<std::uint8_t> group =
      ww::WriteGroup({"base", "node", WiskelGroup::FLAG_GLOBAL, {{0, 0, "SEL", {"glow"}}}});
  module->MaterialHandler().Activate(material.data(), static_cast<std::uint32_t>(material.size()), nullptr);
  module->GroupHandler().Activate(group.data(), static_cast<std::uint32_t>(group.size()), nullptr);
  const WiskelHandle h = Wiskel::CreateInstance("base", "WORLD", 10, 0, 0, 0, false, "VLIT");

  const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float lights[48] = {};
  RFW::MeshDrawParams params;
  params.worldMatrix = world;
  params.lightSet = lights;
  rig.BeginFrame(64, 64, 0);
  std::int32_t time = 3000;
  int inFrame = 0;
  for (auto _ : state) {
    // No geometry: the frame skips the draw itself, the commands are queued.
    WiskelModule::DrawPrimitive(params, h, nullptr, 0);
    // Frame memory is per frame: start a new one before it fills.
    if (++inFrame == 2048) {
      // The frame change is kept out of the timing. Time moves on by 100 per 2048 draws, so
      // RenderFrame gets 3100 after the first batch and 3200 after the second.
      state.PauseTiming();
      rig.EndFrame(nullptr);
      rig.BeginFrame(64, 64, 0);
      time += 100;
      module->RenderFrame(nullptr, &time);
      inFrame = 0;
      state.ResumeTiming();
    }
  }
  rig.EndFrame(nullptr);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  Wiskel::ReleaseInstance(h);
  module->GroupHandler().Deactivate(group.data(), static_cast<std::uint32_t>(group.size()), nullptr);
  module->MaterialHandler().Deactivate(material.data(), static_cast<std::uint32_t>(material.size()), nullptr);
  module->Shutdown();
  Wiskel::Init(nullptr);
  module.reset();
  partition.reset();
  rig.Stop();
}
BENCHMARK(BM_WiskelDrawPrimitiveThreePasses);

}  // namespace

BENCHMARK_MAIN();
