// One frame of the in-level HUD: the three HUD movies of the demo data (its
// bars, labels, score and tool texts and the Play button) displayed through
// the movie renderer onto the shader core and drawn by the rasterising
// device on a 1024 x 768 back buffer. The peer is the same frame with no
// movie shown, so the difference is what the HUD costs. Counter
// "frame_share" is the frame's part of the 40 ms update step.
#include <benchmark/benchmark.h>

#include <chrono>

#include "boot/draw/movie_draw.h"
#include "frontend/gfx/gfx_manager.h"
#include "platform/moviekit/moviekit.h"
#include "render/testing/render_rig.h"
#include "shadercore/capture/console_font.h"

namespace mk = platform::moviekit;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

void Frames(benchmark::State& state, bool withHud) {
  render_testing::RenderRig rig;
  if (!rig.Start(kWidth, kHeight)) {
    state.SkipWithError("no shader core");
    return;
  }
  ShaderCore::ConsoleFontInit();
  mk::ResetForTesting();
  mk::SetContractFolder(ZANVIL_DEMO_MOVIES);
  ShaderCoreMovieBackend backend;
  ScaleformGFxManager::ResetForTesting();
  ScaleformGFxManager::SetRenderBackend(&backend);
  {
    ScaleformGFxManager manager;
    manager.CreateLoader();
    manager.Start();
    if (withHud) {
      MovieSlot* hud = ScaleformGFxManager::LoadMovie("HUD.gfx", kHudDrawLevel, kMovieVisible);
      const bool others = ScaleformGFxManager::LoadMovie("HUDInteractable.gfx", 0, 5) != nullptr &&
                          ScaleformGFxManager::LoadMovie("HUDMessage.gfx", 1, 3) != nullptr;
      if (hud == nullptr || !others) {
        state.SkipWithError("the demo's HUD movies did not load");
      } else {
        InvokeMovie(hud, "_level0.SetObjectiveText", "%s", {mk::Value::String("Get the ball to the pad")});
        InvokeMovie(hud, "_level4.SetScoreText", "%s", {mk::Value::String("Score 1200")});
        InvokeMovie(hud, "_level0.SetCurrentToolText", "%s", {mk::Value::String("A: place Ramp")});
      }
    }
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      rig.BeginFrame(kWidth, kHeight, 0xFF000000u);
      ScaleformGFxManager::DisplayMovies();
      rig.EndFrame(nullptr);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0)
      state.counters["frame_share"] = seconds / static_cast<double>(state.iterations()) / 0.040;
    ScaleformGFxManager::ResetForTesting();
    manager.UnhookPointer();
    manager.Stop();
  }
  backend.ReleaseShaderCoreObjects();
  ScaleformGFxManager::SetRenderBackend(nullptr);
  mk::ResetForTesting();
  ShaderCore::ConsoleFontShutdown();
  rig.Stop();
}

void BM_FrameWithHud(benchmark::State& state) { Frames(state, true); }
void BM_EmptyFramePeer(benchmark::State& state) { Frames(state, false); }

}  // namespace

BENCHMARK(BM_FrameWithHud)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyFramePeer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
