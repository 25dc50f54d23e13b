// One rendered frame of the demo level in play at 1280x720 and at 960x540
// (as demo_render_bench draws it), executed once by the software rasteriser
// and once by the graphics card through OpenGL, on the same cores: the
// card's frame ends when the card has drawn it all (the window shows it
// from there, nothing is read back). Needs a display (run it under Xvfb
// with LIBGL_ALWAYS_SOFTWARE=1 for Mesa's llvmpipe); without one only the
// rasteriser's frames are measured. Counters: "frame_ms" the mean rendered
// frame, "cpu_ms" the processor time of all the process's threads per
// frame (the game's update between frames included), and on the card's
// "vs_software" the rasteriser's mean frame at that size over the card's
// (above 1: the card is faster).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/demo_play.h"
#include "boot/game/game_assembly.h"
#include "boot/startup/entry.h"
#include "boot/startup/framework_init.h"
#include "boot/staticinit/static_construction.h"
#include "framework/settings/registry_settings.h"
#include "framework/time/time_manager.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/gl_device.h"
#include "platform/d3d9/gpu_draws.h"
#include "platform/win/desk.h"
#include "platform/win/desk_gl.h"
#include "shadercore/device/device.h"

namespace {

uint32_t gMs = 0;
bool gFrameworkUp = false;
std::string gRunFolder;
// The rasteriser's mean frame by frame width.
std::map<long, double> gSoftwareFrame;
uint32_t FakeMs() { return gMs; }

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Update() {
  gMs += 40;
  TimeManager::Tick();
}

void WideScreen() {
  platform::d3d9::test::AdapterConfig adapter = platform::d3d9::test::DefaultAdapter();
  adapter.desktop = platform::d3d9::DisplayMode{1920, 1080, 60, platform::d3d9::kFormatX8R8G8B8};
  // The size a desk window draws at on two or three cores with the rasteriser.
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
  return EnterDemoPlay(&Update);
}

// The game starts once, for both benchmarks.
bool Started() {
  static const bool started = StartOnDemoData();
  return started;
}

double MeasureFrames(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0)),
             height = static_cast<std::uint32_t>(state.range(1));
  if (!UseDisplayMode(width, height, &Update)) {
    state.SkipWithError("the display mode could not be had");
    return 0;
  }
  // The first frames at a size make its targets, and on the card upload
  // every texture and let the driver build its programs: not what a frame
  // in play costs.
  for (int frame = 0; frame < 3; ++frame) {
    Update();
    platform::d3d9::SetRasterising(true);
    FrameworkRender();
  }
  double total = 0;
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    state.PauseTiming();
    Update();
    platform::d3d9::SetRasterising(true);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    FrameworkRender();
    platform::d3d9::FinishGlDraws();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double frame = total / static_cast<double>(state.iterations());
  state.counters["frame_ms"] = frame * 1000;
  // Every thread's time, the driver's included: what a frame costs the
  // machine, whatever else runs on it.
  state.counters["cpu_ms"] = (ProcessCpuSeconds() - cpu0) * 1000 / static_cast<double>(state.iterations());
  return frame;
}

void BM_DemoFrameSoftware(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the game did not start on the demo data");
    return;
  }
  gSoftwareFrame[state.range(0)] = MeasureFrames(state);
}
BENCHMARK(BM_DemoFrameSoftware)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);

void BM_DemoFrameCard(benchmark::State& state) {
  std::string why;
  if (!Started()) {
    state.SkipWithError("the game did not start on the demo data");
    return;
  }
  if (!platform::win::OpenOffscreenGl(&why) || !platform::d3d9::StartGlDraws(&why)) {
    state.SkipWithError(("no OpenGL device: " + why).c_str());
    return;
  }
  state.SetLabel(platform::d3d9::GlRendererName());
  const double frame = MeasureFrames(state);
  const double software = gSoftwareFrame[state.range(0)];
  if (software > 0 && frame > 0) state.counters["vs_software"] = software / frame;
  platform::d3d9::StopGlDraws();
  platform::win::CloseOffscreenGl();
}

}  // namespace

int main(int argc, char** argv) {
  gRunFolder = PrepareDemoRun("gl-frame-bench");
  if (!gRunFolder.empty()) KeepRunFolderTidy(gRunFolder);
  // The card needs a display; without one only the rasteriser's frame is measured.
  if (platform::win::DisplayNamed()) {
    benchmark::RegisterBenchmark("BM_DemoFrameCard", BM_DemoFrameCard)
        ->Args({1280, 720})
        ->Args({960, 540})
        ->Unit(benchmark::kMillisecond);
  } else {
    std::fprintf(stderr, "gl_demo_frame_bench: no display named, so the card's frame is not measured\n");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gFrameworkUp) StopEngine();
  return 0;
}
