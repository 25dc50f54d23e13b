// The streaming module's work in one frame of the module loop (its update,
// late update and render-frame phases) over a mounted game archive and the
// slot manager: idle (nothing requested, the cost every frame pays), and a
// whole load and unload of a stream file with a companion, counted in frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/module/module.h"
#include "services/core/print.h"
#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/sas_module.h"
#include "services/streaming/slot_manager.h"
#include "services/streaming/stream_reader.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "tools/bigpack/big_writer.h"
#include "tools/streamfile/stream_writer.h"

namespace {

using namespace SAS;

// Drives the streaming module by hand, frame by frame, to measure idle frames and full load
// cycles. One Loop, built on first use, is shared by both benchmarks: it writes the archive,
// starts the modules, creates a single slot and registers CountingHandler for the assets' type.
// Each benchmark checks ready first, then advances the modules by calling Frame. The load
// benchmark waits for slot 0 to finish emptying before the next cycle begins.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Accepts every asset and does no work of its own, so the timing is of the streaming path. The
// active count is back at zero only when Activate and Deactivate calls balance.
class CountingHandler : public TypeHandler {
 public:
  int active = 0;
  bool CanHandle(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Load(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Unload(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Activate(void*, uint32_t, ResourceEntry*) override {
    ++active;
    return true;
  }
  bool Deactivate(void*, uint32_t, ResourceEntry*) override {
    --active;
    return true;
  }
};

// The module loop over a generated archive: 200 assets in the level's
// stream file, 20 in its companion.
struct Loop {
  SAS::testing::TempDir dir;
  CountingHandler handler;
  // Set last in the constructor, so an early return on a failed archive or slot setup leaves it
  // false.
  bool ready = false;

  Loop() {
    Plim::SetPrintChannelEnabled(Plim::kPrintChStream, false);
    SAS::testing::InstallFakeGraphics();
    ClearResourceTable();
    // This tag must stay the same as the one passed to RegisterTypeHandler below, or the handler's
    // count would no longer cover these assets.
    const uint32_t dare = StringHashUntil("DaRe", 0);
    std::vector<streamfile::Asset> level, shaders;
    for (int i = 0; i < 200; ++i) level.push_back({"Record" + std::to_string(i), dare, Bytes("record")});
    for (int i = 0; i < 20; ++i) shaders.push_back({"Shader" + std::to_string(i), dare, Bytes("shader")});
    std::vector<bigpack::Member> members;
    members.push_back({"Level.str", streamfile::BuildStreamFile(level)});
    members.push_back({"Level.str.shd", streamfile::BuildStreamFile(shaders)});
    dir.Write("data.big", bigpack::BuildArchive(members, bigpack::Options()));
    FileSysStartup(dir.path().c_str());
    if (AddGameArchives() != 1) return;
    GetSASModule();
    ModuleRegistry::Instance().InitAll(nullptr);
    ModuleStartRunner start;
    ModuleRegistry::Instance().RunPhase(start);
    const SlotDescription rows[] = {{HashName("Chapter"), 600, 64 * 1024, 1, 16 * 1024, 16 * 1024}};
    if (!GlobalSlotManager::Create(rows, 1)) return;
    RegisterTypeHandler("DaRe", &handler);
    ready = true;
  }

  void Frame() {
    ModuleUpdateRunner update;
    ModuleRegistry::Instance().RunPhase(update);
    ModuleLateUpdateRunner late;
    ModuleRegistry::Instance().RunPhase(late);
    ModuleRenderFrameRunner render;
    ModuleRegistry::Instance().RunPhase(render);
    ++SAS::testing::gFakeFrame;
  }
};

// The local static is constructed once, so a failed start is not retried and the registered
// handler address stays valid between benchmarks.
Loop& TheLoop() {
  static Loop loop;
  return loop;
}

void BM_IdleStreamingFrame(benchmark::State& state) {
  Loop& loop = TheLoop();
  if (!loop.ready) {
    state.SkipWithError("the streaming loop did not start");
    return;
  }
  for (auto _ : state) loop.Frame();
}
BENCHMARK(BM_IdleStreamingFrame);

void BM_LoadAndUnloadStreamFile(benchmark::State& state) {
  Loop& loop = TheLoop();
  if (!loop.ready) {
    state.SkipWithError("the streaming loop did not start");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    if (!LoadSlotWithCompanion(0, "Level.str", nullptr)) {
      state.SkipWithError("the load was refused");
      return;
    }
    const bool loaded = SAS::testing::StepUntil(
        [&] { loop.Frame(), ++frames; }, [] { return GlobalSlotManager::GetSlot(0)->mState == kSlotLoaded; });
    // Runs even when the load did not finish. A refused unload gives false without stepping;
    // otherwise frames run until streaming is idle and no slot is still emptying.
    const bool unloaded =
        UnloadSlotWithCompanion(0) &&
        SAS::testing::StepUntil([&] { loop.Frame(), ++frames; },
                                [] { return !IsStreamingActive() && !Stream::AnySlotEmptying(); });
    if (!loaded || !unloaded || loop.handler.active != 0) {
      state.SkipWithError("the stream file did not load and unload whole");
      return;
    }
  }
  // Load and unload frames are summed over the run, then averaged: 36 frames in 3 iterations would
  // report 12.
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadAndUnloadStreamFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
