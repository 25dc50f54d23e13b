// The effects' small-object heap against the C library's malloc and a
// std::pmr pool on the effects' allocation pattern, and the fixed-block pool
// against new/delete.
//
// Pattern: a working set of slots; each step picks a slot at random and frees
// what it holds or fills it with a new record of 8 to 250 bytes (names and
// variable records), so about half the slots are live and blocks are freed
// in no particular order. Every contender replays the same sequence. With
// 256 slots the live records (about 16 KiB) fit the heap's 64 KiB first
// page; with 2,048 (about 130 KiB) the heap also keeps taking and returning
// 4 KiB growth pages. Compare the per-step times of the three contenders at
// each size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <random>
#include <vector>

#include "framework/memory/block_allocators/orvi_block_alloc.h"
#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "framework/memory/block_allocators/testing/test_partition.h"

namespace {

constexpr size_t kMaxSlots = 2048;
constexpr size_t kSteps = 1 << 16;

struct Step {
  uint32_t slot;
  uint32_t size;
};

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = [] {
    std::vector<Step> s(kSteps);
    std::mt19937 random(42);
    for (Step& step : s) {
      step.slot = static_cast<uint32_t>(random() % kMaxSlots);
      step.size = 8 + static_cast<uint32_t>(random() % 243);
    }
    return s;
  }();
  return steps;
}

template <typename Alloc, typename Free>
void Replay(benchmark::State& state, Alloc alloc, Free release) {
  const size_t kSlots = static_cast<size_t>(state.range(0));
  std::vector<void*> slots(kSlots, nullptr);
  std::vector<uint32_t> sizes(kSlots, 0);
  const std::vector<Step>& steps = Steps();
  for (auto _ : state) {
    for (const Step& step : steps) {
      const size_t at = step.slot % kSlots;
      void*& slot = slots[at];
      if (slot != nullptr) {
        release(slot, sizes[at]);
        slot = nullptr;
      } else {
        slot = alloc(step.size);
        sizes[at] = step.size;
        benchmark::DoNotOptimize(slot);
      }
    }
  }
  for (size_t i = 0; i < kSlots; ++i) {
    if (slots[i] != nullptr) release(slots[i], sizes[i]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
}

void BM_OrviSmallAlloc(benchmark::State& state) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 4 << 20, false);
  OrviSmallAlloc heap;
  heap.Create(partition.get(), 0x10000, 4096);
  Replay(
      state, [&](uint32_t n) { return heap.Alloc(n); }, [&](void* p, uint32_t) { heap.FreeAligned(p); });
}
BENCHMARK(BM_OrviSmallAlloc)->Arg(256)->Arg(2048);

void BM_Malloc(benchmark::State& state) {
  Replay(
      state, [](uint32_t n) { return std::malloc(n); }, [](void* p, uint32_t) { std::free(p); });
}
BENCHMARK(BM_Malloc)->Arg(256)->Arg(2048);

void BM_PmrUnsynchronizedPool(benchmark::State& state) {
  std::pmr::unsynchronized_pool_resource pool;
  Replay(
      state, [&](uint32_t n) { return pool.allocate(n, 4); },
      [&](void* p, uint32_t n) { pool.deallocate(p, n, 4); });
}
BENCHMARK(BM_PmrUnsynchronizedPool)->Arg(256)->Arg(2048);

// Fixed-size records (an effect instance's size) from a 700-block pool.
template <typename Alloc, typename Free>
void ReplayFixed(benchmark::State& state, Alloc alloc, Free release) {
  constexpr size_t kLive = 700;
  std::vector<void*> slots(kLive, nullptr);
  const std::vector<Step>& steps = Steps();
  for (auto _ : state) {
    for (const Step& step : steps) {
      void*& slot = slots[step.slot % kLive];
      if (slot != nullptr) {
        release(slot);
        slot = nullptr;
      } else {
        slot = alloc();
        benchmark::DoNotOptimize(slot);
      }
    }
  }
  for (void* p : slots) {
    if (p != nullptr) release(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
}

void BM_OrviBlockAlloc(benchmark::State& state) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 1 << 20, false);
  OrviBlockAlloc pool;
  pool.Init(700, partition.get(), 96);
  ReplayFixed(
      state, [&] { return pool.Alloc(); }, [&](void* p) { pool.Free(p); });
  pool.Shutdown();
}
BENCHMARK(BM_OrviBlockAlloc);

void BM_NewDelete(benchmark::State& state) {
  struct Record {
    unsigned char bytes[96];
  };
  ReplayFixed(
      state, [] { return static_cast<void*>(new Record); }, [](void* p) { delete static_cast<Record*>(p); });
}
BENCHMARK(BM_NewDelete);

}  // namespace

BENCHMARK_MAIN();
