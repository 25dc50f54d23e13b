/*
 * Tests the bit-mask block pool and the small-object heap on partitions supplied by the test kit.
 * Long random sequences, seeded with fixed numbers so that a failure repeats, compare each
 * allocator with a simple model after every step. Short cases cover size limits, page growth,
 * merging, refused frees and overwritten size bytes. Refusals are observed through a report sink
 * that collects the messages in one shared list while a CapturedReports object is alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/memory/block_allocators/orvi_block_alloc.h"
#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "framework/memory/block_allocators/testing/test_partition.h"
#include "framework/memory/memory_report.h"

namespace {

// The sink lambda captures nothing, so it reaches the list through this function.
std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

// Scope guard around the report sink. The list is emptied on entry and the former sink comes back
// on exit, even when an ASSERT leaves the test early.
class CapturedReports {
 public:
  CapturedReports() {
    Reports().clear();
    previous_ = zanvil::memory::SetReportSink([](const char* text) { Reports().push_back(text); });
  }
  ~CapturedReports() { zanvil::memory::SetReportSink(previous_); }

 private:
  zanvil::memory::ReportSink previous_;
};

// Block pools

// The pool's rule, kept as plainly as possible: scan the words cyclically
// from the hint, take the lowest free block of the first word with one.
struct PoolModel {
  explicit PoolModel(uint32_t count) : used(count, false) {}
  int Alloc() {
    const uint32_t words = (static_cast<uint32_t>(used.size()) + 31) / 32;
    for (uint32_t n = 0; n < words; ++n) {
      uint32_t w = (hint + n) % words;
      // The second bound ends a short last word: with 33 blocks, word 1 covers only index 32.
      for (uint32_t i = w * 32; i < w * 32 + 32 && i < used.size(); ++i) {
        if (!used[i]) {
          used[i] = true;
          hint = w;
          return static_cast<int>(i);
        }
      }
    }
    return -1;
  }
  void Free(uint32_t i) {
    used[i] = false;
    hint = i / 32;
  }
  std::vector<bool> used;
  uint32_t hint = 0;
};

TEST(OrviBlockAlloc, RandomSequencesFollowTheModel) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 1 << 20);
  // One block, one past a full word, exactly two full words, and 21 full words plus 28 bits.
  for (uint32_t count : {1u, 33u, 64u, 700u}) {
    OrviBlockAlloc pool;
    ASSERT_TRUE(pool.Init(count, partition.get(), 24));
    PoolModel model(count);
    std::vector<uint32_t> live;
    std::mt19937 random(count);
    // Phases last 1500 steps, so 6000 steps fill and drain the pool twice.
    for (int step = 0; step < 6000; ++step) {
      // Lean towards allocation until the pool fills, then drain.
      const bool alloc = live.empty() || (random() % 100) < ((step / 1500) % 2 == 0 ? 65u : 35u);
      if (alloc) {
        const int expected = model.Alloc();
        void* block = pool.Alloc();
        if (expected < 0) {
          ASSERT_EQ(block, nullptr) << "count " << count << " step " << step;
          continue;
        }
        ASSERT_EQ(block, pool.Block(static_cast<uint32_t>(expected)))
            << "count " << count << " step " << step;
        // Covers the whole rounded-up block (32 bytes for the 24 asked), so storage that
        // overlapped the mask would upset the comparisons that follow.
        std::memset(block, 0xA5, pool.blockSize());
        live.push_back(static_cast<uint32_t>(expected));
      } else {
        const size_t pick = random() % live.size();
        model.Free(live[pick]);
        pool.Free(pool.Block(live[pick]));
        // Removes by moving the last entry into the gap; the order of the list does not matter
        // because picks are random.
        live[pick] = live.back();
        live.pop_back();
      }
      ASSERT_EQ(pool.used(), live.size());
      // Comparing the start word as well shows a drift at the step that causes it, not at some
      // later allocation.
      ASSERT_EQ(pool.startWord(), model.hint);
    }
  }
}

TEST(OrviBlockAlloc, LastWordHandsOutOnlyBlocksBelowTheCount) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 1 << 16);
  OrviBlockAlloc pool;
  ASSERT_TRUE(pool.Init(33, partition.get(), 16));
  EXPECT_EQ(pool.wordCount(), 2u);
  for (int i = 0; i < 33; ++i) ASSERT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.Alloc(), nullptr);
  // Only bit 0 may be set here; the refused 34th allocation must not have marked a bit past the
  // count.
  EXPECT_EQ(pool.mask()[1], 1u);
  // The freed block's word is searched first.
  pool.Free(pool.Block(5));
  // Block 32 is freed last, which makes word 1 the start word. The next allocation takes 32, and
  // the one after finds word 1 full and wraps round to block 5 in word 0.
  pool.Free(pool.Block(32));
  EXPECT_EQ(pool.Alloc(), pool.Block(32));
  EXPECT_EQ(pool.Alloc(), pool.Block(5));
}

TEST(OrviBlockAlloc, RefusesFreesThatNameNoLiveBlock) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 1 << 16);
  OrviBlockAlloc pool;
  ASSERT_TRUE(pool.Init(8, partition.get(), 32));
  auto* a = static_cast<uint8_t*>(pool.Alloc());
  auto* b = static_cast<uint8_t*>(pool.Alloc());
  ASSERT_EQ(b, a + pool.blockSize());
  CapturedReports reports;
  pool.Free(b + 4);  // inside b: must not release it
  pool.Free(a);
  pool.Free(a);  // twice
  int outside = 0;
  pool.Free(&outside);  // another pool's block: quietly ignored
  pool.Free(nullptr);
  EXPECT_EQ(pool.used(), 1u);
  EXPECT_TRUE(pool.IsUsed(1));
  // The two reports come from b + 4 and the second free of a; the outside pointer and null add
  // none.
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_NE(Reports()[0].find("not the start of a block"), std::string::npos);
  EXPECT_NE(Reports()[1].find("already free"), std::string::npos);
}

TEST(OrviBlockAlloc, FullOrMissingPartitionGivesNull) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 4096);
  OrviBlockAlloc pool;
  // 1000 blocks of 64 bytes cannot fit in a partition of 4096.
  EXPECT_FALSE(pool.Init(1000, partition.get(), 64));
  EXPECT_EQ(pool.Alloc(), nullptr);
  EXPECT_FALSE(pool.Init(4, nullptr, 64));
  EXPECT_EQ(pool.Alloc(), nullptr);
}

// Small-object heap

class OrviSmallHeap : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(heap_.Create(partition_.get(), 0x10000, 4096)); }
  void ExpectConsistent() {
    std::string why;
    EXPECT_TRUE(heap_.CheckConsistency(&why)) << why;
  }
  // The byte in front of an unaligned pointer holds the block size, with bit 0 set while the block
  // is in use. Sizes are even, so clearing that bit gives the size: 103 means a used block of 102.
  static uint32_t BlockSize(const void* unaligned) {
    return static_cast<const uint8_t*>(unaligned)[-1] & ~1u;
  }

  orvi_testkit::TestPartition partition_{"PartitionOrvi", 1 << 20};
  OrviSmallAlloc heap_;
};

TEST_F(OrviSmallHeap, RequestsTakeTheBlockSizeOfTheirLength) {
  // The expected size is the request plus 3, rounded down to even and at least 8. So 7 gives 10,
  // 100 gives 102 and 252 gives 254, while 253 would need 256, which a size byte cannot hold.
  struct Case {
    size_t request;
    uint32_t block;  // 0: refused
  } cases[] = {{0, 8},  {1, 8},     {5, 8},     {6, 8},     {7, 10},  {8, 10},
               {9, 12}, {100, 102}, {251, 254}, {252, 254}, {253, 0}, {400, 0}};
  for (const Case& c : cases) {
    void* p = heap_.AllocUnaligned(c.request);
    if (c.block == 0) {
      EXPECT_EQ(p, nullptr) << c.request;
      EXPECT_EQ(heap_.AllocExact(c.request), nullptr) << c.request;
      EXPECT_EQ(heap_.AllocSplit(c.request), nullptr) << c.request;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(BlockSize(p), c.block) << c.request;
    EXPECT_EQ(static_cast<uint8_t*>(p)[-1] & 1, 1) << c.request;
    heap_.Free(p);
  }
  EXPECT_EQ(heap_.UsedBlocks(), 0u);
  ExpectConsistent();
}

TEST_F(OrviSmallHeap, AlignedBlocksKeepTheirDistanceByte) {
  std::vector<uint8_t*> blocks;
  for (size_t n = 0; n <= OrviSmallAlloc::kLargestAlignedRequest; n += 7) {
    auto* p = static_cast<uint8_t*>(heap_.Alloc(n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    // This byte is the distance back to the unaligned pointer. It is at least 1 because the byte
    // itself needs a place, and 4 is enough to reach the next multiple of 4.
    ASSERT_GE(p[-1], 1);
    ASSERT_LE(p[-1], 4);
    std::memset(p, 0xEE, n);  // the whole request fits in front of the trailer
    blocks.push_back(p);
  }
  EXPECT_EQ(heap_.Alloc(OrviSmallAlloc::kLargestAlignedRequest + 1), nullptr);
  ExpectConsistent();
  for (uint8_t* p : blocks) heap_.FreeAligned(p);
  EXPECT_EQ(heap_.UsedBlocks(), 0u);
  ExpectConsistent();
}

TEST_F(OrviSmallHeap, GrowthPagesComeAndGoTheFirstPageStays) {
  std::vector<void*> first, growth;
  // The page count is read again after each allocation, so the block that caused the growth lands
  // in the second list.
  while (heap_.PageCount() == 1) {
    void* p = heap_.AllocUnaligned(100);
    ASSERT_NE(p, nullptr);
    (heap_.PageCount() == 1 ? first : growth).push_back(p);
  }
  // Wherever these ten land, they are freed together with the growth list, so the second page
  // still ends up empty.
  for (int i = 0; i < 10; ++i) growth.push_back(heap_.AllocUnaligned(60));
  EXPECT_EQ(heap_.PageCount(), 2u);
  ExpectConsistent();
  for (void* p : growth) heap_.Free(p);
  EXPECT_EQ(heap_.PageCount(), 1u);
  for (void* p : first) heap_.Free(p);
  EXPECT_EQ(heap_.PageCount(), 1u);
  EXPECT_EQ(heap_.UsedBlocks(), 0u);
  ExpectConsistent();
}

// Freed neighbours merge back into full-sized blocks, whichever of them is
// freed last.
TEST_F(OrviSmallHeap, FreedNeighboursMergeBack) {
  // Counts how many of the largest requests fit before a second page is needed; the last one
  // caused the growth and is subtracted. Space left in unmerged pieces would lower the count.
  auto count_large = [&] {
    std::vector<void*> large;
    while (heap_.PageCount() == 1) large.push_back(heap_.AllocUnaligned(OrviSmallAlloc::kLargestRequest));
    for (void* p : large) heap_.Free(p);
    return large.size() - 1;
  };
  const size_t fresh = count_large();
  // The third order frees the middle block last, so it has to join free neighbours on both sides;
  // the fourth frees it first.
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}};
  for (const auto& order : orders) {
    void* blocks[3];
    for (void*& p : blocks) p = heap_.AllocUnaligned(20);
    for (int i : order) heap_.Free(blocks[i]);
    ExpectConsistent();
    EXPECT_EQ(count_large(), fresh) << order[0] << order[1] << order[2];
  }
}

TEST_F(OrviSmallHeap, FreesThatNameNoLiveBlockAreReportedAndRefused) {
  auto* a = static_cast<uint8_t*>(heap_.AllocUnaligned(20));
  auto* b = static_cast<uint8_t*>(heap_.AllocUnaligned(20));
  auto* c = static_cast<uint8_t*>(heap_.Alloc(20));
  CapturedReports reports;
  heap_.Free(a);
  heap_.Free(a);      // twice
  heap_.Free(b + 6);  // inside a live block
  int elsewhere = 0;
  heap_.Free(&elsewhere);
  heap_.FreeAligned(&elsewhere);
  heap_.FreeAligned(c + 1);
  heap_.Free(nullptr);
  // One report each for the second free of a, for b + 6, for the outside pointer through either
  // call, and for c + 1. Null is silent. Only b and c stay in use.
  EXPECT_EQ(Reports().size(), 5u);
  EXPECT_EQ(heap_.UsedBlocks(), 2u);
  ExpectConsistent();
  heap_.Free(b);
  heap_.FreeAligned(c);
  EXPECT_EQ(heap_.UsedBlocks(), 0u);
  ExpectConsistent();
}

TEST_F(OrviSmallHeap, OverwrittenSizeBytesStopTheProgram) {
  // In this style the child process runs the test again from its start up to the death statement,
  // instead of carrying on from a fork.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A request of 30 takes a 32-byte block: the size byte, 30 bytes for the caller and the trailer
  // at p[30].
  auto* p = static_cast<uint8_t*>(heap_.AllocUnaligned(30));
  EXPECT_DEATH(
      {
        p[30] = 0x55;  // one past the request: the trailer
        heap_.Free(p);
      },
      "heap corrupt");
  // A block of the largest size goes back whole to the head of its list.
  auto* q = static_cast<uint8_t*>(heap_.AllocUnaligned(OrviSmallAlloc::kLargestRequest));
  heap_.Free(q);
  // The damage happens in the child process only, so the parent's heap stays intact. Here the
  // allocation that takes the block from its list has to notice the bad byte.
  EXPECT_DEATH(
      {
        q[-1] = 0x40;  // the free block's size byte overwritten
        heap_.AllocUnaligned(OrviSmallAlloc::kLargestRequest);
      },
      "heap corrupt");
}

// Random allocation sequences against a plain map of live blocks: no two
// blocks overlap, contents survive, counters and structure stay right.
TEST_F(OrviSmallHeap, RandomSequencesMatchTheModel) {
  // The block size is kept from the time of allocation, because the size byte belongs to the heap
  // again after the free.
  struct Live {
    size_t n;
    bool aligned;
    uint8_t fill;
    uint32_t block;
  };
  // Sorted by address, which the overlap check below relies on.
  std::map<uint8_t*, Live> live;
  std::mt19937 random(1234);
  uint32_t expected_bytes = 0;
  for (int step = 0; step < 30000; ++step) {
    const int phase = (step / 5000) % 2;
    const bool alloc = live.empty() || random() % 100 < (phase == 0 ? 70u : 35u);
    if (alloc) {
      const bool aligned = random() % 3 == 0;
      // The plain range is 0 to 252 and the aligned one runs up to its own limit, so no request is
      // refused for its size.
      const size_t n = random() % (aligned ? OrviSmallAlloc::kLargestAlignedRequest + 1 : 253);
      auto* p = static_cast<uint8_t*>(aligned ? heap_.Alloc(n) : heap_.AllocUnaligned(n));
      ASSERT_NE(p, nullptr) << step;
      uint8_t* unaligned = aligned ? p - p[-1] : p;
      const uint32_t block = BlockSize(unaligned);
      // A split hands out the whole block when less than 8 bytes would be left.
      const uint32_t needed = std::max<uint32_t>(8, (static_cast<uint32_t>(aligned ? n + 4 : n) + 3) & ~1u);
      // For n = 10 a plain request needs 12 bytes and an aligned one 16, the extra 4 making room
      // for the alignment distance.
      ASSERT_GE(block, needed) << step;
      ASSERT_LT(block, needed + 8) << step;
      // Live blocks are already disjoint and sorted, so checking the nearest one on either side of
      // p is enough.
      auto after = live.lower_bound(p);
      if (after != live.end()) {
        ASSERT_LE(p + n, after->first) << step;
      }
      if (after != live.begin()) {
        auto before = std::prev(after);
        ASSERT_LE(before->first + before->second.n, p) << step;
      }
      const auto fill = static_cast<uint8_t>(random());
      std::memset(p, fill, n);
      live[p] = Live{n, aligned, fill, block};
      expected_bytes += block;
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      // Contents are compared before the free, since the heap may reuse the bytes afterwards.
      for (size_t i = 0; i < it->second.n; ++i) ASSERT_EQ(it->first[i], it->second.fill) << step;
      if (it->second.aligned) {
        heap_.FreeAligned(it->first);
      } else {
        heap_.Free(it->first);
      }
      expected_bytes -= it->second.block;
      live.erase(it);
    }
    ASSERT_EQ(heap_.UsedBlocks(), live.size());
    ASSERT_EQ(heap_.UsedBytes(), expected_bytes);
    if (step % 101 == 0) {
      std::string why;
      ASSERT_TRUE(heap_.CheckConsistency(&why)) << step << ": " << why;
    }
  }
  // Entries stay in the map while their blocks are freed, so the iteration remains valid.
  for (auto& [p, l] : live) {
    if (l.aligned) {
      heap_.FreeAligned(p);
    } else {
      heap_.Free(p);
    }
  }
  EXPECT_EQ(heap_.PageCount(), 1u);
  ExpectConsistent();
}

TEST(OrviSmallAlloc, CreateNeedsAPartitionWithRoom) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 0x8000);
  OrviSmallAlloc heap;
  EXPECT_FALSE(heap.Create(nullptr, 0x10000, 4096));
  // The first page alone asks for 0x10000 bytes, twice what the partition has.
  EXPECT_FALSE(heap.Create(partition.get(), 0x10000, 4096));
  EXPECT_EQ(heap.AllocUnaligned(10), nullptr);
  ASSERT_TRUE(heap.Create(partition.get(), 0x4000, 4096));
  // Growth stops quietly when the partition is full.
  int got = 0;
  while (heap.AllocUnaligned(200) != nullptr) ++got;
  // Each request takes a block of at least 202 bytes, and 60 of those come to 12120, which leaves
  // slack below the 0x4000 bytes of the first page.
  EXPECT_GT(got, 60);
  std::string why;
  EXPECT_TRUE(heap.CheckConsistency(&why)) << why;
  heap.Destroy();
  // The blocks were never freed one by one; Destroy has to return every page by itself.
  EXPECT_EQ(partition.get()->alloc_count(), 0u);
}

}  // namespace
