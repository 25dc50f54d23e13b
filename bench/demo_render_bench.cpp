// One rendered frame of the demo level in play at 1280x720, its models lit
// and shadowed: the frame's recording (render framework, model and skin
// draws, the draw back ends), its execution on the rasterising device
// stand-in and the present, measured alone; the update runs outside the
// timed part. Counter "frame_share" is the rendered frame's part of the
// 40 ms update step, "Mpx_per_s" the pixels the rasteriser covered per
// second of rendering (its fill rate), and "models" the model instances
// drawn per frame. The memset of a 1280x720 32-bit back buffer beside it is
// the ceiling no fill rate passes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/demo_play.h"
#include "boot/game/game_assembly.h"
#include "boot/startup/entry.h"
#include "boot/startup/framework_init.h"
#include "boot/staticinit/static_construction.h"
#include "framework/settings/registry_settings.h"
#include "framework/time/time_manager.h"
#include "gameplay/game/game.h"
#include "platform/d3d9/device.h"
#include "platform/win/window.h"
#include "render/models/model_stats.h"
#include "shadercore/device/device.h"

namespace {

uint32_t gMs = 0;
// Whether the engine came up, so that it is stopped before the statics go.
bool gFrameworkUp = false;
std::string gRunFolder;
uint32_t FakeMs() { return gMs; }

void Update() {
  gMs += 40;
  TimeManager::Tick();
}

// A 16:9 desktop puts 1280x720 second in the display-mode list, after 640x480.
void WideScreen() {
  platform::d3d9::test::AdapterConfig adapter = platform::d3d9::test::DefaultAdapter();
  adapter.desktop = platform::d3d9::DisplayMode{1920, 1080, 60, platform::d3d9::kFormatX8R8G8B8};
  // The size a desk window draws at on two or three cores.
  adapter.modes.push_back(platform::d3d9::DisplayMode{960, 540, 60, platform::d3d9::kFormatX8R8G8B8});
  platform::d3d9::test::SetAdapters({adapter});
  SetResolutionOption(1);
}
PreInitCallbackNode gWide{&WideScreen, nullptr};

bool StartOnDemoData() {
  if (gRunFolder.empty() || chdir(ZANVIL_DEMO_DIR) != 0) return false;
  RunStaticConstruction();
  AddPreInitCallback(&gWide);
  if (!StartEngine(&gFrameworkUp)) return false;
  TimeManager::SetMsSource(&FakeMs);
  // The frames up to play are not measured: they are drawn without pixels.
  return EnterDemoPlay(&Update);
}

// The game started once for every benchmark of the program.
bool Started() {
  static const bool started = StartOnDemoData();
  return started;
}

void MeasureFrames(benchmark::State& state, int width, int height) {
  if (!Started()) {
    state.SkipWithError("the game did not start on the demo data");
    return;
  }
  if (!UseDisplayMode(width, height, &Update)) {
    state.SkipWithError("the display mode of the frame's size could not be had");
    return;
  }
  double total = 0;
  const std::uint64_t pixels0 = platform::d3d9::test::PixelsRasterised();
  const std::uint64_t models0 = RFW::GetModelStats().instanceDraws;
  for (auto _ : state) {
    state.PauseTiming();
    Update();
    // Set before each frame: the game switches rasterising on for its own
    // captures and back to what it found afterwards.
    platform::d3d9::SetRasterising(true);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    FrameworkRender();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["frame_share"] = total / frames / 0.040;
  state.counters["Mpx_per_s"] =
      total > 0 ? static_cast<double>(platform::d3d9::test::PixelsRasterised() - pixels0) / total / 1e6 : 0.0;
  state.counters["models"] = static_cast<double>(RFW::GetModelStats().instanceDraws - models0) / frames;
}

void BM_DemoFrameRender1280x720(benchmark::State& state) { MeasureFrames(state, 1280, 720); }
BENCHMARK(BM_DemoFrameRender1280x720)->Unit(benchmark::kMillisecond);
// The frame a desk window draws on two or three cores (FittingFrameSize).
void BM_DemoFrameRender960x540(benchmark::State& state) { MeasureFrames(state, 960, 540); }
BENCHMARK(BM_DemoFrameRender960x540)->Unit(benchmark::kMillisecond);

// The same frame again with nothing updated between, as a window draws a
// still screen: with unchanged frames kept (as the game in a window keeps
// them), its draws are recorded, compared and left undrawn.
void BM_DemoFrameUnchanged960x540(benchmark::State& state) {
  if (!Started() || !UseDisplayMode(960, 540, &Update)) {
    state.SkipWithError("the game did not start on the demo data at 960x540");
    return;
  }
  platform::d3d9::KeepUnchangedFrames(true);
  Update();
  platform::d3d9::SetRasterising(true);
  FrameworkRender();
  const std::uint64_t kept0 = platform::d3d9::test::FramesKept();
  for (auto _ : state) {
    state.PauseTiming();
    platform::d3d9::SetRasterising(true);
    state.ResumeTiming();
    FrameworkRender();
  }
  state.counters["kept"] = static_cast<double>(platform::d3d9::test::FramesKept() - kept0) /
                           static_cast<double>(state.iterations());
  platform::d3d9::KeepUnchangedFrames(false);
}
BENCHMARK(BM_DemoFrameUnchanged960x540)->Unit(benchmark::kMillisecond);

void BM_BackBufferMemset1280x720(benchmark::State& state) {
  constexpr std::size_t kPixels = 1280 * 720;
  std::vector<std::uint32_t> backBuffer(kPixels);
  int value = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memset(backBuffer.data(), ++value & 255, kPixels * sizeof(std::uint32_t));
    benchmark::DoNotOptimize(backBuffer.data());
    benchmark::ClobberMemory();
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double frames = static_cast<double>(state.iterations());
  state.counters["frame_share"] = total / frames / 0.040;
  state.counters["Mpx_per_s"] = total > 0 ? frames * kPixels / total / 1e6 : 0.0;
}
BENCHMARK(BM_BackBufferMemset1280x720)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gRunFolder = PrepareDemoRun("render-bench");
  if (!gRunFolder.empty()) KeepRunFolderTidy(gRunFolder);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gFrameworkUp) StopEngine();
  return 0;
}
