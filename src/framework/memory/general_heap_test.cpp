#include "framework/memory/general_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "framework/memory/memory_report.h"
#include "platform/win/virtual_memory.h"

namespace {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A heap over a caller block, as the default and local allocators build it.
struct BlockHeap {
  explicit BlockHeap(size_t size, bool allow_system = false) : block(size + 64) {
    heap.Construct(block.data(), size);
    heap.SetOption(GeneralHeap::kOptAllowSystemMemory, allow_system);
  }
  ~BlockHeap() { heap.Shutdown(); }
  void* Malloc(size_t n, uint32_t flags = 0) { return heap.Malloc(n, flags); }
  void Free(void* p) {
    heap.Lock();
    heap.Free(p);
    heap.Unlock();
  }
  void ExpectConsistent() {
    std::string why;
    EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  }
  std::vector<unsigned char> block;
  GeneralHeap heap;
};

std::vector<std::string>* g_reports = nullptr;
void CaptureReport(const char* text) {
  if (g_reports != nullptr) g_reports->push_back(text);
}
struct ReportCapture {
  ReportCapture() {
    g_reports = &texts;
    old = zanvil::memory::SetReportSink(CaptureReport);
  }
  ~ReportCapture() {
    zanvil::memory::SetReportSink(old);
    g_reports = nullptr;
  }
  std::vector<std::string> texts;
  zanvil::memory::ReportSink old;
};

TEST(GeneralHeap, ChunkSizesAndUsableSpace) {
  BlockHeap h(1 << 20);
  struct Case {
    size_t request;
    intptr_t usable;
  } cases[] = {{0, 24}, {1, 24}, {24, 24}, {25, 40}, {1000, 1000}, {1001, 1016}};
  for (const Case& c : cases) {
    void* p = h.Malloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Addr(p) % 16, 0u);
    EXPECT_EQ(h.heap.UsableSize(p), c.usable) << "request " << c.request;
    std::memset(p, 0x5A, static_cast<size_t>(h.heap.UsableSize(p)));
  }
  h.ExpectConsistent();
  EXPECT_EQ(h.heap.UsableSize(nullptr), -1);
}

TEST(GeneralHeap, LowAndHighRequestsGrowFromOppositeEnds) {
  BlockHeap h(1 << 20);
  void* low1 = h.Malloc(100);
  void* low2 = h.Malloc(100);
  void* high1 = h.Malloc(100, GeneralHeap::kHigh);
  void* high2 = h.Malloc(100, GeneralHeap::kHigh);
  EXPECT_LT(Addr(low1), Addr(low2));
  EXPECT_GT(Addr(high1), Addr(high2));
  EXPECT_LT(Addr(low2), Addr(high2));
  EXPECT_GT(Addr(high1), Addr(h.block.data()) + (1 << 19)) << "high blocks sit at the top end";
  h.ExpectConsistent();
}

TEST(GeneralHeap, FastBinsOnlyBelowTheBoundary) {
  BlockHeap h(1 << 20);
  void* low = h.Malloc(64);
  void* high = h.Malloc(64, GeneralHeap::kHigh);
  void* keep_low = h.Malloc(64);
  void* keep_high = h.Malloc(64, GeneralHeap::kHigh);
  (void)keep_low;
  (void)keep_high;
  h.Free(low);
  h.Free(high);
  // The low block waits in a fast bin (still in use from outside); the high
  // one was merged straight away.
  EXPECT_EQ(h.heap.UsableSize(low), 72);
  EXPECT_EQ(h.heap.UsableSize(high), -1);
  EXPECT_EQ(h.Malloc(64), low);
  h.ExpectConsistent();
}

TEST(GeneralHeap, SideSwitchesWhenOneSideIsExhausted) {
  BlockHeap h(64 * 1024);
  std::vector<void*> lows;
  while (void* p = h.Malloc(1000)) lows.push_back(p);
  ASSERT_GT(lows.size(), 40u);
  // Low requests ran on past the boundary: the second pass serves them high.
  EXPECT_GT(Addr(lows.back()), Addr(h.block.data()) + 32 * 1024);
  for (void* p : lows) h.Free(p);
  h.ExpectConsistent();
  std::vector<void*> highs;
  while (void* p = h.Malloc(1000, GeneralHeap::kHigh)) highs.push_back(p);
  EXPECT_LT(Addr(highs.back()), Addr(h.block.data()) + 32 * 1024);
  EXPECT_EQ(highs.size(), lows.size());
  h.ExpectConsistent();
}

TEST(GeneralHeap, AlignedRequests) {
  BlockHeap h(1 << 20);
  struct Case {
    size_t alignment, offset, expect_alignment, expect_offset;
  } cases[] = {
      {48, 0, 64, 0},   // raised to a power of two
      {64, 4, 64, 16},  // offset rounded up to the chunk grain
      {4096, 0, 4096, 0},
      {128, 32, 128, 32},
  };
  for (const Case& c : cases) {
    for (uint32_t flags : {0u, GeneralHeap::kHigh, GeneralHeap::kAlignedSearch,
                           GeneralHeap::kAlignedSearch | GeneralHeap::kHigh}) {
      void* p = h.heap.MallocAligned(200, c.alignment, c.offset, flags);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((Addr(p) + c.expect_offset) % c.expect_alignment, 0u)
          << "alignment " << c.alignment << " offset " << c.offset << " flags " << flags;
      EXPECT_GE(h.heap.UsableSize(p), 200);
      std::memset(p, 1, 200);
    }
  }
  h.ExpectConsistent();
}

TEST(GeneralHeap, OptionsAndTheirLimits) {
  GeneralHeap heap;
  heap.Construct(nullptr, 0);
  heap.SetOption(GeneralHeap::kOptCoreReserveSize, 0x200000);
  heap.SetOption(GeneralHeap::kOptCoreCommitStep, 0x800000);
  EXPECT_EQ(heap.GetOption(GeneralHeap::kOptCoreCommitStep), 0x200000u) << "capped by the core reserve";
  heap.SetOption(GeneralHeap::kOptCoreCommitStep, 1);
  EXPECT_EQ(heap.GetOption(GeneralHeap::kOptCoreCommitStep), platform::win::GetSystemMemoryInfo().page_size);
  heap.SetOption(GeneralHeap::kOptCoreReserveSize, 0);
  EXPECT_EQ(heap.GetOption(GeneralHeap::kOptCoreReserveSize), 0x1000000u);
  heap.SetOption(GeneralHeap::kOptFastBinLimit, 1000);
  EXPECT_EQ(heap.GetOption(GeneralHeap::kOptFastBinLimit), 96u) << "80 bytes as a chunk size";
  heap.SetOption(GeneralHeap::kOptFastBinLimit, 0);
  EXPECT_EQ(heap.GetOption(GeneralHeap::kOptFastBinLimit), 0u);
  heap.Shutdown();
}

TEST(GeneralHeap, NoSystemMemoryUnlessDirectIsAsked) {
  BlockHeap h(256 * 1024);
  EXPECT_EQ(h.Malloc(1 << 20), nullptr);
  EXPECT_EQ(h.heap.direct_block_count(), 0u);
  EXPECT_EQ(h.heap.core_count(), 1u);
  void* direct = h.Malloc(100, GeneralHeap::kDirect);
  ASSERT_NE(direct, nullptr);
  EXPECT_NE(platform::win::QueryRegion(direct).base, nullptr);
  EXPECT_EQ(h.heap.direct_block_count(), 1u);
  EXPECT_GE(h.heap.UsableSize(direct), 100);
  h.Free(direct);
  EXPECT_EQ(h.heap.direct_block_count(), 0u);
  EXPECT_EQ(h.heap.direct_block_bytes(), 0u);
  h.ExpectConsistent();
}

// A freed direct block's region may be kept for the next large request. Kept
// regions are no live blocks: they leave the counts and Owns, a stale free of
// one is refused, a much smaller request does not take one, and Trim and
// Shutdown give them back to the system.
TEST(GeneralHeap, FreedDirectRegionsAreReusedWithinBoundsAndReleased) {
  ReportCapture capture;
  GeneralHeap heap;
  heap.Construct(nullptr, 0);
  auto free_block = [&](void* p) {
    heap.Lock();
    heap.Free(p);
    heap.Unlock();
  };
  void* a = heap.Malloc(300 << 10);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(heap.direct_block_count(), 1u);
  std::memset(a, 0x5A, static_cast<size_t>(heap.UsableSize(a)));
  free_block(a);
  EXPECT_EQ(heap.direct_block_count(), 0u);
  EXPECT_EQ(heap.direct_block_bytes(), 0u);
  EXPECT_FALSE(heap.Owns(a));
  EXPECT_EQ(heap.UsableSize(a), -1);
  free_block(a);
  EXPECT_EQ(capture.texts.size(), 1u) << "second free of a kept region";

  void* b = heap.Malloc(280 << 10);
  EXPECT_EQ(b, a) << "a request near the freed size takes the kept region";
  EXPECT_GE(heap.UsableSize(b), 280 << 10);
  EXPECT_TRUE(heap.Owns(static_cast<char*>(b) + (280 << 10) - 1));
  void* small = heap.Malloc(140 << 10);
  EXPECT_NE(small, nullptr);
  free_block(b);
  void* c = heap.Malloc(140 << 10);
  EXPECT_NE(c, b) << "a region twice the request stays kept";
  std::string why;
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  EXPECT_EQ(heap.direct_block_count(), 2u);

  // An aligned direct block in a reused region frees and is found again.
  free_block(c);
  void* aligned = heap.MallocAligned(100 << 10, 4096, 0, GeneralHeap::kDirect);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(Addr(aligned) % 4096, 0u);
  EXPECT_TRUE(heap.Owns(aligned));
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  free_block(aligned);
  EXPECT_EQ(heap.direct_block_count(), 1u);

  heap.Lock();
  EXPECT_GE(heap.Trim(0), size_t{280} << 10);
  heap.Unlock();
  EXPECT_EQ(platform::win::QueryRegion(a).base, nullptr) << "Trim released the kept region";
  void* d = heap.Malloc(600 << 10);
  free_block(d);
  heap.Shutdown();
  EXPECT_EQ(platform::win::QueryRegion(d).base, nullptr) << "Shutdown released the kept region";
  EXPECT_EQ(platform::win::QueryRegion(small).base, nullptr);
  EXPECT_EQ(capture.texts.size(), 1u);
}

// The kept regions grow with what the program held at once: a burst of
// large blocks well past 8 MB, freed and asked for again, is served from the
// same regions without mapping, and Trim gives them all back.
TEST(GeneralHeap, KeptDirectRegionsCoverThePeakOfLargeBlocks) {
  GeneralHeap heap;
  heap.Construct(nullptr, 0);
  auto free_block = [&](void* p) {
    heap.Lock();
    heap.Free(p);
    heap.Unlock();
  };
  constexpr int kBlocks = 40;  // 40 x 600 KB: three times the old fixed bound
  std::vector<void*> first;
  for (int i = 0; i < kBlocks; ++i) {
    first.push_back(heap.Malloc((560 + i) << 10));
    ASSERT_NE(first.back(), nullptr);
  }
  ASSERT_EQ(heap.direct_block_count(), size_t{kBlocks});
  for (void* p : first) free_block(p);
  EXPECT_EQ(heap.direct_block_count(), 0u);
  std::vector<void*> second;
  for (int i = 0; i < kBlocks; ++i) {
    second.push_back(heap.Malloc((600 - i) << 10));
    ASSERT_NE(second.back(), nullptr);
    EXPECT_GE(heap.UsableSize(second.back()), (600 - i) << 10);
  }
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, second) << "every request took a kept region";
  std::string why;
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  for (void* p : second) free_block(p);
  heap.Lock();
  EXPECT_GE(heap.Trim(0), size_t{kBlocks} * (560 << 10));
  heap.Unlock();
  for (void* p : first) EXPECT_EQ(platform::win::QueryRegion(p).base, nullptr);
  heap.Shutdown();
}

// A block in use at the high end keeps the core's new pages from joining
// the top. The new space must still split into a low and a high side: were
// it all high, every low request after would search the whole high side
// before taking a block there.
TEST(GeneralHeap, SpaceGrownPastAHighBlockKeepsBothSides) {
  GeneralHeap heap;
  heap.Construct(nullptr, 0);
  heap.SetOption(GeneralHeap::kOptCoreReserveSize, 1 << 20);
  heap.SetOption(GeneralHeap::kOptCoreCommitStep, 128 << 10);
  heap.SetOption(GeneralHeap::kOptFastBinLimit, 0);  // every request reaches the heap itself
  std::vector<void*> lows{heap.Malloc(1000)};
  void* high = heap.Malloc(100, GeneralHeap::kHigh);
  ASSERT_GT(Addr(high), Addr(lows[0]));
  do {
    lows.push_back(heap.Malloc(1000));
    ASSERT_NE(lows.back(), nullptr);
  } while (Addr(lows.back()) < Addr(high));
  void* high2 = heap.Malloc(1000, GeneralHeap::kHigh);
  void* low2 = heap.Malloc(1000);
  ASSERT_NE(high2, nullptr);
  ASSERT_NE(low2, nullptr);
  EXPECT_GT(Addr(high2), Addr(low2));
  EXPECT_GT(Addr(high2), Addr(lows.back()) + (96 << 10)) << "high blocks go to the far end of the new space";
  std::string why;
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  heap.Lock();
  for (void* p : lows) heap.Free(p);
  heap.Free(high);
  heap.Free(high2);
  heap.Free(low2);
  heap.Unlock();
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  heap.Shutdown();
}

TEST(GeneralHeap, SystemCoresGrowDirectBlocksAndTrim) {
  GeneralHeap heap;
  heap.Construct(nullptr, 0);
  heap.SetOption(GeneralHeap::kOptCoreReserveSize, 1 << 20);
  heap.SetOption(GeneralHeap::kOptCoreCommitStep, 128 << 10);
  heap.SetOption(GeneralHeap::kOptTopPad, 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(heap.Malloc(10000));
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  EXPECT_GE(heap.core_count(), 3u);
  void* big = heap.Malloc(300 << 10);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(heap.direct_block_count(), 1u);
  std::string why;
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  heap.Lock();
  for (void* p : blocks) heap.Free(p);
  heap.Free(big);
  heap.Unlock();
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  EXPECT_EQ(heap.direct_block_count(), 0u);
  heap.Shutdown();
  EXPECT_FALSE(heap.initialised());
}

TEST(GeneralHeap, TrimDecommitsTheFreeEndOfLaterCores) {
  GeneralHeap heap;
  heap.Construct(nullptr, 0);
  heap.SetOption(GeneralHeap::kOptCoreReserveSize, 1 << 20);
  heap.SetOption(GeneralHeap::kOptCoreCommitStep, 128 << 10);
  heap.SetOption(GeneralHeap::kOptTrimThreshold, SIZE_MAX);  // trim only when asked
  heap.SetOption(GeneralHeap::kOptDirectThreshold, SIZE_MAX);
  std::vector<void*> blocks;
  while (heap.core_count() < 2) blocks.push_back(heap.Malloc(60000));
  for (int i = 0; i < 8; ++i) blocks.push_back(heap.Malloc(60000));
  heap.Lock();
  for (void* p : blocks) heap.Free(p);
  heap.Unlock();
  const size_t largest = heap.LargestFreeBlock();
  EXPECT_GE(largest, 8u * 60000);
  const size_t trimmed = heap.Trim(0);
  EXPECT_GT(trimmed, 0u) << "the newer core is trimmable";
  EXPECT_EQ(trimmed % (64 << 10), 0u);
  EXPECT_EQ(heap.Trim(0), 0u);
  std::string why;
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  // The decommitted space is committed again on demand.
  void* again = heap.Malloc(500000);
  ASSERT_NE(again, nullptr);
  std::memset(again, 3, 500000);
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  heap.Shutdown();
}

TEST(GeneralHeap, MisuseIsRefusedAndReported) {
  ReportCapture capture;
  BlockHeap h(1 << 20);
  void* small = h.Malloc(40);
  void* large = h.Malloc(5000);
  h.Free(small);
  h.Free(small);
  h.Free(large);
  h.Free(large);
  alignas(16) static char foreign[256];
  h.Free(foreign + 32);
  h.Free(static_cast<char*>(h.Malloc(100)) + 8);
  EXPECT_EQ(capture.texts.size(), 4u);
  h.ExpectConsistent();
}

TEST(GeneralHeap, RecentlyFreedSmallBlocksHideNoSpace) {
  ReportCapture capture;
  BlockHeap h(64 * 1024);
  std::vector<void*> blocks;
  while (void* p = h.Malloc(500)) blocks.push_back(p);
  ASSERT_GT(blocks.size(), 100u);
  for (void* p : blocks) h.Free(p);
  // Freed blocks above the fast-bin limit read as free at once, refuse a
  // second free, and come back together when a request needs the space.
  EXPECT_EQ(h.heap.UsableSize(blocks.front()), -1);
  h.Free(blocks.front());
  EXPECT_EQ(capture.texts.size(), 1u);
  void* whole = h.Malloc(60 * 1024);
  EXPECT_NE(whole, nullptr);
  h.ExpectConsistent();
  h.Free(whole);
  h.heap.Consolidate();
  EXPECT_GT(h.heap.LargestFreeBlock(), 62u * 1024);
  h.ExpectConsistent();
}

TEST(GeneralHeap, OutOfMemoryHandlerRetriesWithTheLockReleased) {
  struct Context {
    int calls = 0;
    std::vector<unsigned char> extra = std::vector<unsigned char>(1 << 20);
  } context;
  BlockHeap h(64 * 1024);
  h.heap.SetOutOfMemoryHandler(
      [](GeneralHeap* heap, size_t size, size_t plus64, void* ctx) {
        auto* c = static_cast<Context*>(ctx);
        EXPECT_EQ(plus64, size + 64);
        // Another thread can take the lock now: the handler may grow the heap.
        std::thread([&] { EXPECT_TRUE(heap->AddCore(c->extra.data(), c->extra.size())); }).join();
        return ++c->calls == 1;
      },
      &context);
  h.heap.Lock();  // a caller that already holds the lock
  void* p = h.Malloc(200 * 1024);
  h.heap.Unlock();
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(context.calls, 1);

  int calls = 0;
  h.heap.SetOption(GeneralHeap::kOptRetryLimit, 5);
  h.heap.SetOutOfMemoryHandler(
      [](GeneralHeap*, size_t, size_t, void* c) { return ++*static_cast<int*>(c) > 0; }, &calls);
  EXPECT_EQ(h.Malloc(4 << 20), nullptr);
  EXPECT_EQ(calls, 4) << "retry limit - 1 calls";
  h.ExpectConsistent();
}

// Replays a random trace against a shadow copy of every live block; any
// overlap, lost byte or broken list shows up in the contents or the walk.
// Frees go to the heap under its lock, or through the thread's cache.
void RandomTrace(GeneralHeap& heap, uint32_t seed, int steps, size_t max_live, bool checks,
                 bool through_cache = false) {
  std::mt19937 rng(seed);
  struct Live {
    size_t size;
    unsigned char fill;
  };
  std::map<uintptr_t, Live> live;
  auto pick_size = [&]() -> size_t {
    const int r = static_cast<int>(rng() % 100);
    if (r < 70) return rng() % 89;
    if (r < 95) return 89 + rng() % 4000;
    return 128 * 1024 + rng() % (256 * 1024);
  };
  for (int step = 0; step < steps; ++step) {
    const bool alloc = live.empty() || (live.size() < max_live && rng() % 100 < 55);
    if (alloc) {
      const size_t size = pick_size();
      uint32_t flags = rng() % 2 ? GeneralHeap::kHigh : 0;
      if (rng() % 10 == 0) flags |= GeneralHeap::kTopFirst;
      if (rng() % 60 == 0) flags |= GeneralHeap::kDirect;
      size_t alignment = 16;
      size_t offset = 0;
      void* p;
      if (rng() % 8 == 0) {
        alignment = size_t{16} << (rng() % 6);
        offset = rng() % 4 == 0 ? 16 * (rng() % 4) : 0;
        if (rng() % 2) flags |= GeneralHeap::kAlignedSearch;
        if (rng() % 4 == 0) flags |= GeneralHeap::kPreferLowFit;
        if (rng() % 4 == 0) flags |= GeneralHeap::kForceAligned;
        p = heap.MallocAligned(size, alignment, offset, flags);
      } else {
        p = heap.Malloc(size, flags);
      }
      if (p == nullptr) continue;
      ASSERT_EQ((Addr(p) + offset) % alignment, 0u);
      ASSERT_GE(heap.UsableSize(p), static_cast<intptr_t>(size));
      auto next = live.lower_bound(Addr(p));
      ASSERT_TRUE(next == live.end() || next->first >= Addr(p) + size) << "overlaps a live block";
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second.size, Addr(p)) << "overlaps a live block";
      }
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, size);
      live[Addr(p)] = Live{size, fill};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      const auto* bytes = reinterpret_cast<const unsigned char*>(it->first);
      const unsigned char fill = it->second.fill;
      ASSERT_TRUE(std::all_of(bytes, bytes + it->second.size, [fill](unsigned char b) { return b == fill; }))
          << "block contents changed";
      if (through_cache) {
        heap.FreeTakingLock(reinterpret_cast<void*>(it->first));
      } else {
        heap.Lock();
        heap.Free(reinterpret_cast<void*>(it->first));
        heap.Unlock();
      }
      live.erase(it);
    }
    if (checks && step % 97 == 0) {
      std::string why;
      ASSERT_TRUE(heap.CheckConsistency(&why)) << why << " at step " << step;
    }
  }
  heap.Lock();
  for (auto& [addr, info] : live) heap.Free(reinterpret_cast<void*>(addr));
  heap.Unlock();
  heap.Consolidate();
  std::string why;
  ASSERT_TRUE(heap.CheckConsistency(&why)) << why;
}

TEST(GeneralHeap, RandomTracesKeepTheHeapConsistent) {
  struct Config {
    const char* what;
    bool system;
    size_t block;
    bool unsorted;
    size_t fast;
  } configs[] = {
      {"one caller core", false, 4 << 20, true, 64},
      {"caller core, bins only", false, 4 << 20, false, 0},
      {"system cores and direct blocks", true, 0, true, 64},
  };
  for (const Config& c : configs) {
    SCOPED_TRACE(c.what);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::vector<unsigned char> block(c.block + 64);
      GeneralHeap heap;
      heap.Construct(c.block ? block.data() : nullptr, c.block);
      heap.SetOption(GeneralHeap::kOptAllowSystemMemory, c.system);
      heap.SetOption(GeneralHeap::kOptUseUnsortedBin, c.unsorted);
      heap.SetOption(GeneralHeap::kOptFastBinLimit, c.fast);
      heap.SetOption(GeneralHeap::kOptCoreReserveSize, 2 << 20);
      heap.SetOption(GeneralHeap::kOptCoreCommitStep, 256 << 10);
      heap.SetOption(GeneralHeap::kOptTrimThreshold, 128 << 10);
      RandomTrace(heap, seed, 3000, 200, true);
      heap.Shutdown();
    }
  }
}

// Frees through the thread's cache: its classes overflow and flush in
// batches, its span is carved, given back and taken anew, and everything is
// emptied for large requests and before failing.
TEST(GeneralHeap, RandomTracesThroughTheThreadCache) {
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "system cores" : "one caller core");
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      std::vector<unsigned char> block((1 << 20) + 64);
      GeneralHeap heap;
      heap.Construct(system ? nullptr : block.data(), 1 << 20);
      heap.SetOption(GeneralHeap::kOptAllowSystemMemory, system);
      heap.SetOption(GeneralHeap::kOptCoreCommitStep, 256 << 10);
      RandomTrace(heap, seed, 20000, 300, true, true);
      EXPECT_GT(heap.LargestFreeBlock(), (1u << 20) - 4096);
      heap.Shutdown();
    }
  }
}

// Large blocks map outside the lock and come back from the kept regions:
// no two live blocks may overlap, and the counts end where they began.
TEST(GeneralHeap, DirectBlocksSharedBetweenThreads) {
  GeneralHeap heap;
  heap.Construct(nullptr, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&heap, t] {
      std::mt19937 rng(t);
      struct Block {
        unsigned char* p;
        size_t size;
      };
      std::vector<Block> mine;
      auto check_and_free = [&](const Block& b) {
        EXPECT_EQ(b.p[0], static_cast<unsigned char>(Addr(b.p) >> 12));
        EXPECT_EQ(b.p[b.size - 1], static_cast<unsigned char>(Addr(b.p) >> 12));
        heap.FreeTakingLock(b.p);
      };
      for (int i = 0; i < 400; ++i) {
        if (mine.size() < 6 && rng() % 3 != 0) {
          const size_t size = (128 << 10) + rng() % (512 << 10);
          auto* p = static_cast<unsigned char*>(heap.Malloc(size));
          ASSERT_NE(p, nullptr);
          p[0] = p[size - 1] = static_cast<unsigned char>(Addr(p) >> 12);
          mine.push_back({p, size});
        } else if (!mine.empty()) {
          check_and_free(mine.back());
          mine.pop_back();
        }
      }
      for (const Block& b : mine) check_and_free(b);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(heap.direct_block_count(), 0u);
  EXPECT_EQ(heap.direct_block_bytes(), 0u);
  std::string why;
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  heap.Shutdown();
}

TEST(GeneralHeap, SharedBetweenThreadsWithItsLock) {
  BlockHeap h(16 << 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&h, t] {
      std::mt19937 rng(t);
      std::vector<void*> mine;
      for (int i = 0; i < 4000; ++i) {
        if (mine.size() < 50 && rng() % 3 != 0) {
          if (void* p = h.Malloc(rng() % 600, rng() % 2 ? GeneralHeap::kHigh : 0)) mine.push_back(p);
        } else if (!mine.empty()) {
          h.Free(mine.back());
          mine.pop_back();
        }
      }
      for (void* p : mine) h.Free(p);
    });
  }
  for (auto& t : threads) t.join();
  h.ExpectConsistent();
}

// Blocks freed without the caller holding the lock wait in the freeing
// thread's own cache; they must still look and behave as freed blocks do.
TEST(GeneralHeap, ThreadCachedBlocksStayFreeBlocks) {
  ReportCapture capture;
  BlockHeap h(1 << 20);
  void* keep = h.Malloc(16);
  void* small = h.Malloc(40);
  void* mid = h.Malloc(500);
  void* large = h.Malloc(3000);
  for (void* p : {small, mid, large}) h.heap.FreeTakingLock(p);
  h.ExpectConsistent();
  // Like a fast-bin block, a small one keeps its in-use size; larger ones read
  // as free. Second frees are refused on both paths.
  EXPECT_EQ(h.heap.UsableSize(small), 40);
  EXPECT_EQ(h.heap.UsableSize(mid), -1);
  EXPECT_EQ(h.heap.UsableSize(large), -1);
  h.heap.FreeTakingLock(mid);
  h.Free(large);
  EXPECT_EQ(capture.texts.size(), 2u);
  // The same sizes come back from the cache, newest first, each to its own
  // side of the heap.
  void* high = h.Malloc(500, GeneralHeap::kHigh);
  h.heap.FreeTakingLock(high);
  h.heap.FreeTakingLock(high);
  EXPECT_EQ(capture.texts.size(), 3u);
  EXPECT_EQ(h.Malloc(500), mid);
  EXPECT_EQ(h.Malloc(500, GeneralHeap::kHigh), high);
  EXPECT_EQ(h.Malloc(40), small);
  h.heap.FreeTakingLock(high);
  h.heap.FreeTakingLock(mid);
  h.heap.FreeTakingLock(small);
  // Consolidation and option 5 see the cached blocks: everything merges.
  h.heap.Consolidate();
  EXPECT_EQ(h.heap.UsableSize(small), -1);
  h.ExpectConsistent();
  void* again = h.Malloc(40);
  h.heap.SetOption(GeneralHeap::kOptFastBinLimit, 0);
  h.heap.FreeTakingLock(again);
  EXPECT_EQ(h.heap.UsableSize(again), -1) << "no caching without fast bins";
  h.heap.FreeTakingLock(keep);
  h.heap.Consolidate();
  EXPECT_GT(h.heap.LargestFreeBlock(), (1u << 20) - 4096);
  EXPECT_EQ(capture.texts.size(), 3u);
  h.ExpectConsistent();
}

// A thread that freed blocks into its cache and then waits still gives the
// space back when a request needs it, and its cache outlives the heap.
TEST(GeneralHeap, SpaceInAnotherThreadsCacheIsFoundBeforeFailing) {
  auto h = std::make_unique<BlockHeap>(64 * 1024);
  std::vector<void*> blocks;
  while (void* p = h->Malloc(200)) blocks.push_back(p);
  ASSERT_GT(blocks.size(), 100u);
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  std::thread holder([&] {
    for (void* p : blocks) h->heap.FreeTakingLock(p);
    std::unique_lock<std::mutex> lock(m);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
    // The heap is gone by now: the thread's cache record must not touch it.
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 1; });
  }
  void* whole = h->Malloc(63 * 1024 + 512);
  EXPECT_NE(whole, nullptr);
  h->ExpectConsistent();
  h.reset();
  {
    std::lock_guard<std::mutex> lock(m);
    stage = 2;
  }
  cv.notify_all();
  holder.join();
}

// A thread that keeps allocating small blocks carves them from a span of its
// own; the span, like its cache, is free space that other threads' requests
// and the heap walk must see while the thread runs on.
TEST(GeneralHeap, AnotherThreadsSpanIsFoundBeforeFailing) {
  BlockHeap h(256 * 1024);
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  std::vector<void*> blocks;
  std::thread holder([&] {
    h.heap.FreeTakingLock(h.Malloc(100));
    for (int i = 0; i < 40; ++i) blocks.push_back(h.Malloc(100));
    for (size_t i = 0; i + 1 < blocks.size(); i += 2) h.heap.FreeTakingLock(blocks[i]);
    std::unique_lock<std::mutex> lock(m);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
    for (size_t i = 1; i < blocks.size(); i += 2) h.heap.FreeTakingLock(blocks[i]);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 1; });
  }
  ASSERT_EQ(Addr(blocks[38]), Addr(blocks[39]) + 112) << "the last blocks come from the thread's span";
  h.ExpectConsistent();
  for (size_t i = 1; i < blocks.size(); i += 2) EXPECT_EQ(h.heap.UsableSize(blocks[i]), 104);
  // Everything but the odd blocks, which the holder still uses, can be had.
  std::vector<void*> mine;
  while (void* p = h.Malloc(100)) mine.push_back(p);
  EXPECT_GE(mine.size() * 112, 256u * 1024 - 20 * 112 - 1024);
  h.ExpectConsistent();
  for (void* p : mine) h.heap.FreeTakingLock(p);
  {
    std::lock_guard<std::mutex> lock(m);
    stage = 2;
  }
  cv.notify_all();
  holder.join();
  h.heap.Consolidate();
  h.ExpectConsistent();
  EXPECT_GT(h.heap.LargestFreeBlock(), 256u * 1024 - 4096);
}

// Blocks cross threads (made on one, freed on another) while the heap keeps
// draining the caches for consolidation, aligned searches and reports.
TEST(GeneralHeap, ThreadCachesDrainWhileOwnersRun) {
  BlockHeap h(16 << 20);
  constexpr int kThreads = 4;
  std::mutex m;
  std::vector<void*> handoff;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 10);
      std::vector<void*> mine;
      for (int i = 0; i < 3000; ++i) {
        const uint32_t r = rng() % 100;
        if (r < 45) {
          const size_t size = rng() % 4 == 0 ? 1024 + rng() % 3000 : rng() % 300;
          void* p = h.Malloc(size, rng() % 2 ? GeneralHeap::kHigh : 0);
          ASSERT_NE(p, nullptr);
          std::memset(p, t, size);
          mine.push_back(p);
        } else if (r < 85 && !mine.empty()) {
          h.heap.FreeTakingLock(mine.back());
          mine.pop_back();
        } else if (r < 95 && !mine.empty()) {
          std::lock_guard<std::mutex> lock(m);
          handoff.push_back(mine.back());
          mine.pop_back();
        } else if (r < 97) {
          h.heap.Consolidate();
        } else if (r < 99) {
          void* p = h.heap.MallocAligned(100, 256, 0, GeneralHeap::kAlignedSearch);
          ASSERT_NE(p, nullptr);
          h.heap.FreeTakingLock(p);
        } else {
          EXPECT_GT(h.heap.LargestFreeBlock(), 0u);
          void* p = nullptr;
          {
            std::lock_guard<std::mutex> lock(m);
            if (!handoff.empty()) {
              p = handoff.back();
              handoff.pop_back();
            }
          }
          h.heap.FreeTakingLock(p);
        }
      }
      for (void* p : mine) h.heap.FreeTakingLock(p);
    });
  }
  for (auto& t : threads) t.join();
  for (void* p : handoff) h.heap.FreeTakingLock(p);
  h.heap.Consolidate();
  h.ExpectConsistent();
  EXPECT_GT(h.heap.LargestFreeBlock(), (16u << 20) - 4096);
}

}  // namespace
