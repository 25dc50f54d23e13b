// One full-screen pass at 1280 x 720 on the rasterising device stand-in: a
// frame with the fade quad over the whole target, against the same frame
// without it (the difference is the pass).
#include <benchmark/benchmark.h>

#include "render/framework/views.h"
#include "render/passes/full_screen_passes.h"
#include "render/testing/render_rig.h"

namespace {

void RunFrames(benchmark::State& state, bool withFade) {
  render_testing::RenderRig rig;
  if (!rig.Start(1280, 720)) {
    state.SkipWithError("the rig did not start");
    return;
  }
  {
    RFW::FadeRender fader;
    fader.Init(nullptr);
    fader.Start();
    RFW::FadeRender::StartFade(&fader, RFW::FadeRequest{1, 0.0f, 1, 0x203040});
    std::int32_t clock = 0;
    for (auto _ : state) {
      rig.BeginFrame(1280, 720, 0x80402010u);
      if (withFade) fader.RenderViewAt(&rig.MainView(), clock += 120);
      rig.EndFrame(nullptr);
    }
    fader.Stop();
  }
  rig.Stop();
}

void BM_FrameWithoutPass(benchmark::State& state) { RunFrames(state, false); }
void BM_FrameWithFullScreenFade(benchmark::State& state) { RunFrames(state, true); }

BENCHMARK(BM_FrameWithoutPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithFullScreenFade)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
