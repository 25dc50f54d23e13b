// The desk window's share of a frame: the 1024 x 768 back buffer uploaded to
// the window's streaming texture and shown scaled into a 1280 x 720 window,
// on the display layer's dummy driver, whose renderer scales in software
// (the slowest a person's machine without a graphics driver would do).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/desk.h"
#include "platform/win/window.h"

namespace win = platform::win;

namespace {

std::intptr_t Proc(win::WindowId window, std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam) {
  return win::DefaultWindowProc(window, id, wparam, lparam);
}

void BM_DeskPresent1024x768(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  const std::string dir = win::test::UsePrivateRuntimeFolder("desk-present-bench");
  std::string error;
  if (dir.empty() || !win::UseDesk(&error) || !win::RegisterWindowClass("DeskBench", Proc)) {
    state.SkipWithError(("no desk window: " + error).c_str());
    return;
  }
  const win::WindowId window = win::MakeWindow({"DeskBench", "", 0, 0, 640, 480, false});
  constexpr int kWidth = 1024, kHeight = 768;
  std::vector<std::uint32_t> frame(std::size_t{kWidth} * kHeight);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint32_t>(i * 2654435761u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
  if (!win::PresentFrame(bytes, kWidth, kHeight, kWidth * 4)) {
    state.SkipWithError("the frame was not shown");
  } else {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) win::PresentFrame(bytes, kWidth, kHeight, kWidth * 4);
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["frame_share"] = total / static_cast<double>(state.iterations()) / 0.040;
  }
  win::RemoveWindow(window);
  win::UnregisterWindowClass("DeskBench");
  win::StopDesk();
  win::test::RemovePrivateFolder(dir);
}
BENCHMARK(BM_DeskPresent1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
