// The painting's per-frame copy back into system memory: one backdrop pass
// of the paint manager (target, read-back into the three-buffer ring, the
// pass's quads) against a plain memcpy of the same 512 x 512 x 4 bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/memory/memory_map.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/painter_manager.h"

namespace {

// Runs the manager's DrawView and a bare memcpy over the same byte count and reports both as bytes
// per second, so the two rates compare directly. MemoryTargetDevice supplies the pixels for a
// read-back, and Host supplies the memory behind the map. Both are installed through static
// setters, so they go in before the manager is built and come out after it is gone.
constexpr size_t kBytes = 512 * 512 * 4;

// A target whose pixels sit in memory, as the device's surface would.
class MemoryTargetDevice : public PaintManager::PaintDevice {
 public:
  MemoryTargetDevice() : pixels_(kBytes, 0x7F) {}
  int SkipFrames() override { return 0; }
  int CreateRenderTarget(const char*, int, int) override { return 1; }
  int CurrentRenderTarget() override { return 0; }
  void SetRenderTarget(int) override {}
  // Copies width * height * 4 bytes; 512 x 512 uses up pixels_ exactly, and a larger request would
  // read past its end.
  bool ReadBack(int, uint8_t* out, int width, int height) override {
    std::memcpy(out, pixels_.data(), static_cast<size_t>(width) * height * 4);
    return true;
  }
  void Draw(PaintManager::BackdropQuad, uint32_t) override {}
  void BindTarget(int) override {}

 private:
  std::vector<uint8_t> pixels_;
};

class Host : public IMemoryMapHost {
 public:
  // Rounds the address up to a multiple of 128: one ending in 0x10 becomes 0x80. The shift is at
  // most 127 bytes, so the 256 spare bytes keep the caller's size inside the block.
  void* Alloc(uint32_t size, uint32_t) override {
    blocks.push_back(std::make_unique<char[]>(size + 256));
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(blocks.back().get()) + 127) &
                                   ~uintptr_t{127});
  }
  void Free(void*, uint32_t) override {}
  void ReportError(const char*) override {}
  void ReportInfo(const char*) override {}
  std::vector<std::unique_ptr<char[]>> blocks;
};

void BM_PaintReadBackPass(benchmark::State& state) {
  // Declared first and so destroyed last: Free does nothing, and the blocks go only with the host,
  // after the map and partition that may use them.
  Host host;
  MemoryMap map("PaintBenchMap");
  MemoryGroup group("PaintBenchGroup", 0);
  MemoryContainer container("PaintBenchContainer");
  MemoryPartition partition({"PartitionPaintManager", PartitionKind::Heap, 16, 4u << 20}, false);
  MemoryMap::SetHost(&host);
  map.AddGroup(&group);
  group.AddContainer(&container);
  container.AddPartition(&partition);
  MemoryMap::Register(&map);
  MemoryMap::Activate("PaintBenchMap");
  MemoryMap::SwitchInContainer("PaintBenchContainer");
  MemoryTargetDevice device;
  PaintManager::SetPaintDevice(&device);
  {
    // The inner scope destroys the manager while the device, map and host are still installed.
    cPainterManager manager;
    manager.Start();
    for (auto _ : state) {
      manager.DrawView(0);
      benchmark::DoNotOptimize(manager.readBackBuffers[0]);
    }
    manager.Stop();
  }
  PaintManager::SetPaintDevice(nullptr);
  MemoryMap::Unregister(&map);
  MemoryMap::SetHost(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_PaintReadBackPass);

void BM_MemcpyOneBackdrop(benchmark::State& state) {
  std::vector<uint8_t> from(kBytes, 0x7F), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_MemcpyOneBackdrop);

}  // namespace

BENCHMARK_MAIN();
