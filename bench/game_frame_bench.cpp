// One whole frame of the game program on the demo level in play: the fixed
// update (input, module phases, the Game module stepping physics, the game
// objects' update) and the rendered frame (frame driver and device), driven
// through the TimeManager by a clock that moves 40 ms per frame. The game is
// started the way the entry starts it, on the built demo data and its demo
// level (without one the front end's Home level comes in, and no play starts
// there); its runtime, settings and saves folders are one temporary folder,
// removed with everything in it however the run ends. Every 90
// frames (3 s of play) the level is stopped and played again so that the
// measured frames include falling, colliding bodies.
// Counter "frame_share" is the frame's part of the 40 ms update step.
// BM_WholeFrameInPlayDrawn960x540 is the same step with every frame's pixels
// drawn at the size a desk window draws at on two or three cores, as a window
// draws them: "updates_per_s" is how many such steps a second the machine
// holds (the game's pace is 25).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/demo_play.h"
#include "bench/replayed_play.h"
#include "boot/game/game_assembly.h"
#include "boot/startup/entry.h"
#include "boot/startup/framework_init.h"
#include "boot/staticinit/static_construction.h"
#include "framework/time/time_manager.h"
#include "gameplay/game/game.h"
#include "platform/d3d9/device.h"
#include "platform/moviekit/moviekit.h"
#include "platform/soundkit/sound_kit.h"
#include "platform/win/window.h"

namespace {

uint32_t gMs = 0;
uint32_t FakeMs() { return gMs; }

std::string gRunFolder;
bool gFrameworkUp = false;

void Frame() {
  gMs += 40;
  TimeManager::Tick();
}

// The desk window's frame size on two or three cores among the display modes.
void DeskFrameSizeOffered() {
  platform::d3d9::test::AdapterConfig adapter = platform::d3d9::test::DefaultAdapter();
  // With a wide desktop the scan of the modes keeps 960x540 in the list.
  adapter.desktop = platform::d3d9::DisplayMode{1920, 1080, 60, platform::d3d9::kFormatX8R8G8B8};
  adapter.modes.push_back(platform::d3d9::DisplayMode{960, 540, 60, platform::d3d9::kFormatX8R8G8B8});
  platform::d3d9::test::SetAdapters({adapter});
}
PreInitCallbackNode gDeskSize{&DeskFrameSizeOffered, nullptr};

bool StartOnDemoData() {
  if (gRunFolder.empty() || chdir(ZANVIL_DEMO_DIR) != 0) return false;
  RunStaticConstruction();
  AddPreInitCallback(&gDeskSize);
  if (!StartEngine(&gFrameworkUp)) return false;
  TimeManager::SetMsSource(&FakeMs);
  return EnterDemoPlay(&Frame);
}

void Replay() {
  // The stand-ins record calls; keep their transcripts small.
  platform::soundkit::ResetTranscript();
  platform::moviekit::ClearTranscript();
  Game& game = Game::Instance();
  game.StopPlay(true);
  game.RequestPlayStop();
  Frame();
}

void BM_WholeFrameInPlay(benchmark::State& state) {
  static const bool started = StartOnDemoData();
  if (!started) {
    state.SkipWithError("the game did not start on the demo data");
    return;
  }
  state.counters["frame_share"] = MeanSecondsWithReplays(state, Replay, Frame) / 0.040;
}
BENCHMARK(BM_WholeFrameInPlay);

void DrawnFrame() {
  // Set before each step: the game switches rasterising on for its own
  // captures and back to what it found afterwards.
  platform::d3d9::SetRasterising(true);
  Frame();
}

void BM_WholeFrameInPlayDrawn960x540(benchmark::State& state) {
  static const bool started = StartOnDemoData();
  if (!started) {
    state.SkipWithError("the game did not start on the demo data");
    return;
  }
  if (!UseDisplayMode(960, 540, &Frame)) {
    state.SkipWithError("the display mode of the frame's size could not be had");
    return;
  }
  const double step = MeanSecondsWithReplays(state, Replay, DrawnFrame);
  platform::d3d9::SetRasterising(false);
  state.counters["frame_share"] = step / 0.040;
  state.counters["updates_per_s"] = step > 0 ? 1.0 / step : 0.0;
}
BENCHMARK(BM_WholeFrameInPlayDrawn960x540)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gRunFolder = PrepareDemoRun("frame-bench");
  if (!gRunFolder.empty()) KeepRunFolderTidy(gRunFolder);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gFrameworkUp) StopEngine();
  return 0;
}
