// One rendered frame of the demo level in play at 1280x720, its models lit
// and shadowed: the frame's recording (render framework, model and skin
// draws, the draw back ends), its execution on the rasterising device
// stand-in and the present, measured alone; the update runs outside the
// timed part. Counter "frame_share" is the rendered frame's part of the
// 40 ms update step, "Mpx_per_s" the pixels the rasteriser covered per
// second of rendering (its fill rate), and "models" the model instances
// drawn per frame. The memset of a 1280x720 32-bit back buffer beside it is
// the ceiling no fill rate passes.
//
// A fixed reference workload runs beside the frame: shading a 960x540
// picture with the same cores the rasteriser may use, its bands of rows
// shared out as the rasteriser shares a scene's. A loaded machine slows
// both, so the printed ratio (frames per second over reference runs per
// second, higher better) reads alike on a quiet and a busy machine where
// the frame's milliseconds do not.
//
// Both also say what share of the machine they had: "cores" is the CPU time
// of the whole process (every thread that rasterised or shaded) over the wall
// time, and "wait_ms" the time per frame the measuring thread was ready to
// run but waited for a core (the scheduler's own count), which "ready_ms",
// the wall time less that wait, leaves out. On a busy machine whose sessions
// share the processor as groups, a second thread does not widen a process's
// share: its two threads get about one core between them, so the wall time
// on two cores can only be read beside "cores" and "ready_ms".
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/demo_play.h"
#include "bench/peer_ratio.h"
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

// The process's CPU time and the calling thread's wait for a core over a
// measured stretch, in seconds.
struct MachineShare {
  double cpu = 0, wait = 0;
  double cpu0 = 0, wait0 = 0;

  static double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  // The second field: nanoseconds spent runnable on a run queue.
  static double ThreadWait() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    unsigned long long running = 0, waiting = 0;
    if (f != nullptr) {
      if (std::fscanf(f, "%llu %llu", &running, &waiting) != 2) waiting = 0;
      std::fclose(f);
    }
    return static_cast<double>(waiting) * 1e-9;
  }
  void Start() {
    cpu0 = ProcessCpu();
    wait0 = ThreadWait();
  }
  void Stop() {
    cpu += ProcessCpu() - cpu0;
    wait += ThreadWait() - wait0;
  }
  void Report(benchmark::State& state, double wall) const {
    const double frames = static_cast<double>(state.iterations());
    state.counters["cores"] = wall > 0 ? cpu / wall : 0.0;
    state.counters["wait_ms"] = wait * 1e3 / frames;
    state.counters["ready_ms"] = (wall - wait) * 1e3 / frames;
  }
};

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
  MachineShare share;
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
    share.Start();
    FrameworkRender();
    share.Stop();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  share.Report(state, total);
  const double frames = static_cast<double>(state.iterations());
  state.counters["frame_share"] = total / frames / 0.040;
  state.counters["per_s"] = total > 0 ? frames / total : 0.0;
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

// The reference: every pixel of a 960x540 picture shaded from interpolated
// colours and a little arithmetic, its rows in bands of 16 that this thread
// and parked helpers (one per further core the process has, at most eight
// threads, as the rasteriser) take from a common counter until none is
// left. Shared out as the rasteriser shares out a scene, it is what a frame
// that parallelises perfectly would gain from a second core on the machine
// as it is at the time: a helper the machine is slow to run leaves its bands
// to the others, and the threads are made once, not for every picture.
class ReferenceShade {
 public:
  static constexpr int kWidth = 960, kHeight = 540, kBand = 16;
  static constexpr int kBands = (kHeight + kBand - 1) / kBand;

  ReferenceShade() : picture_(std::size_t{kWidth} * kHeight) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int part = 1; part < std::clamp(cores, 1, 8); ++part) helpers_.emplace_back([this] { Park(); });
  }
  ~ReferenceShade() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }

  void Picture() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++frame_;
      next_band_.store(0, std::memory_order_relaxed);
      open_ = true;
    }
    wake_.notify_all();
    Bands();
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    done_.wait(lock, [this] { return active_ == 0; });
  }
  const std::uint32_t* Pixels() const { return picture_.data(); }

 private:
  void Park() {
    std::uint32_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || frame_ != seen; });
        if (stopping_) return;
        seen = frame_;
        if (!open_) continue;
        ++active_;
      }
      Bands();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--active_ == 0) done_.notify_one();
    }
  }

  void Bands() {
    for (int band; (band = next_band_.fetch_add(1, std::memory_order_relaxed)) < kBands;) {
      for (int y = band * kBand; y < std::min(kHeight, (band + 1) * kBand); ++y) Row(y);
    }
  }

  void Row(int y) {
    std::uint32_t* row = &picture_[std::size_t{kWidth} * y];
    const float v = static_cast<float>(y) / kHeight;
    const float wobble = static_cast<float>(frame_ & 7);
    for (int x = 0; x < kWidth; ++x) {
      const float u = static_cast<float>(x) / kWidth;
      const float light = 0.5f + 0.5f * (u * v - (u - 0.5f) * (v - 0.5f) * wobble);
      const float r = std::min(1.0f, light * (0.25f + 0.75f * u));
      const float g = std::min(1.0f, light * (0.25f + 0.75f * v));
      const float b = std::min(1.0f, light * 0.5f);
      const std::uint32_t under = row[x];
      const std::uint32_t over = 0xFF000000u | (static_cast<std::uint32_t>(r * 255.0f) << 16) |
                                 (static_cast<std::uint32_t>(g * 255.0f) << 8) |
                                 static_cast<std::uint32_t>(b * 255.0f);
      row[x] = ((under >> 1) & 0x7F7F7F7Fu) + ((over >> 1) & 0x7F7F7F7Fu);
    }
  }

  std::vector<std::uint32_t> picture_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stopping_ = false, open_ = false;
  int active_ = 0;
  // Read by the rows while the helpers run: written only between pictures.
  std::uint32_t frame_ = 0;
  std::atomic<int> next_band_{0};
};

void BM_ReferenceShade960x540(benchmark::State& state) {
  ReferenceShade reference;
  MachineShare share;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    share.Start();
    reference.Picture();
    share.Stop();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(reference.Pixels());
  }
  share.Report(state, total);
  state.counters["per_s"] = total > 0 ? static_cast<double>(state.iterations()) / total : 0.0;
}
BENCHMARK(BM_ReferenceShade960x540)->Unit(benchmark::kMillisecond);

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
  const int status = peer_ratio::Main(
      argc, argv,
      {{"demo frame 960x540 / reference shade", "BM_DemoFrameRender960x540", "BM_ReferenceShade960x540", "per_s"},
       {"demo frame 1280x720 / reference shade", "BM_DemoFrameRender1280x720", "BM_ReferenceShade960x540",
        "per_s"}});
  if (gFrameworkUp) StopEngine();
  return status;
}
