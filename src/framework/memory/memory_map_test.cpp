/*
 * Exercises memory partitions through a real map, with a stub host that supplies heap memory and
 * records every report. The fixture wires one group with two containers, a test adds its
 * partitions, and Start then activates the map and switches the first container in. That order
 * matters, because a partition gets its addresses only when its container is switched in. Several
 * tests compare the whole list of recorded errors, so the wording, number and order of reports are
 * pinned along with the results. The later tests run random traces, several threads and the
 * malloc-backed mode.
 */
#include "framework/memory/memory_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/text/name_hash.h"

namespace {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Group memory stays alive in blocks until the host itself is destroyed. Free only counts calls
// and releases nothing, so a pointer kept across a container switch still points at real storage.
class TestHost : public IMemoryMapHost {
 public:
  void* Alloc(uint32_t size, uint32_t) override {
    // Lets a test make group memory unavailable partway through, without building a second host.
    if (refuse) return nullptr;
    blocks.push_back(std::unique_ptr<char[]>(new char[size + 256]));
    // Rounds the start up to a multiple of 128, so address 1001 becomes 1128 and then 1024. The
    // shift is at most 127 bytes, which the 256 spare bytes cover. The memory is left
    // uninitialized, so partitions cannot count on finding zeros.
    return reinterpret_cast<void*>((Addr(blocks.back().get()) + 127) & ~uintptr_t{127});
  }
  void Free(void*, uint32_t) override { ++frees; }
  void ReportError(const char* text) override { errors.push_back(text); }
  void ReportInfo(const char* text) override { infos.push_back(text); }
  bool refuse = false;
  int frees = 0;
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::string> errors, infos;
};

// One map with a single group and container per test, over real memory.
class Partitions : public testing::Test {
 protected:
  void SetUp() override {
    MemoryMap::SetHost(&host_);
    map_.AddGroup(&group_);
    group_.AddContainer(&other_);
    // Containers are linked newest first, so container_ ends up ahead of other_ in the group's
    // list.
    group_.AddContainer(&container_);
    MemoryMap::Register(&map_);
  }
  // Runs before the fixture's members are destroyed. The process-wide list of maps and the host
  // pointer must let go of map_ and host_ here, or the next test would start with dangling
  // pointers.
  void TearDown() override {
    MemoryMap::Unregister(&map_);
    MemoryMap::SetHost(nullptr);
  }
  MemoryPartition* Add(const PartitionSpec& spec, MemoryContainer* into = nullptr) {
    // Passing false pins the partition to the group's memory even in a build that defaults to
    // malloc, since most tests compare addresses inside the partition. The containers link raw
    // pointers, which stay valid when owned_ grows because only the unique_ptrs move.
    owned_.push_back(std::make_unique<MemoryPartition>(spec, false));
    (into != nullptr ? into : &container_)->AddPartition(owned_.back().get());
    return owned_.back().get();
  }
  // Call it after all partitions have been added. A failed assertion here returns from Start only,
  // and the calling test goes on.
  void Start() {
    MemoryMap::Activate("TestMap");
    ASSERT_TRUE(MemoryMap::SwitchInContainer("TestContainer"));
  }
  void ExpectConsistent(MemoryPartition* p) {
    std::string why;
    EXPECT_TRUE(p->CheckConsistency(&why)) << why;
  }

  // Declared first and so destroyed last, which keeps the group's memory alive until the
  // partitions in owned_, declared last, are gone.
  TestHost host_;
  MemoryMap map_{"TestMap"};
  MemoryGroup group_{"TestGroup", 0};
  MemoryContainer container_{"TestContainer"};
  MemoryContainer other_{"OtherContainer"};
  std::vector<std::unique_ptr<MemoryPartition>> owned_;
};

TEST(PartitionSize, Formulas) {
  struct Case {
    PartitionSpec spec;
    uint32_t size;
  } cases[] = {
      {{"clut", PartitionKind::ItemPool, 128, 0, 135168, 2}, 270464},
      {{"scaleform", PartitionKind::MultiItemPool, 4096, 0, 16384, 1336}, 21897216},
      {{"oef", PartitionKind::MultiItemPool, 4, 0, 2048, 128}, 262420},
      {{"wkb", PartitionKind::MultiItemPool, 16, 0, 150, 20}, 3264},
      {{"type", PartitionKind::ItemPool, 4, 0, 40, 14}, 564},
      {{"child", PartitionKind::Linear, 4, 540}, 544},
      {{"wiskel", PartitionKind::Heap, 4, 163840}, 163844},
      {{"tiny", PartitionKind::Heap, 1, 10}, 16},
  };
  // The size is final right after construction, with no map or host. It includes one alignment
  // unit on top of the contents: clut is 2 * 135168 + 128 = 270464, and child is 540 + 4 = 544. In
  // wkb, items of 150 bytes take 160 at alignment 16, so 20 of them fill 3200 of the 3264 bytes.
  // The result for tiny matches 10 rounded up to 12 plus 4, not the requested alignment of 1.
  for (const Case& c : cases) {
    MemoryPartition p(c.spec, false);
    EXPECT_EQ(p.size(), c.size) << c.spec.name;
    EXPECT_EQ(p.Footprint(), p.size() + p.alignment());
  }
}

TEST_F(Partitions, MultiItemPoolSearchDirections) {
  MemoryPartition* pool = Add({"Pool", PartitionKind::MultiItemPool, 16, 0, 64, 10});
  Start();
  // With ten items, the run of three takes items 7 to 9, the single item takes 0, and 65 bytes
  // need two items, 1 and 2. That leaves 3 to 6 free, a run of four. Freeing the run of three
  // joins items 7 to 9 to it, which makes seven.
  char* three = static_cast<char*>(pool->Allocate(3 * 64, "t", 1));
  char* one = static_cast<char*>(pool->Allocate(10, "t", 1));
  char* two = static_cast<char*>(pool->Allocate(65, "t", 1));
  EXPECT_EQ(Addr(three), pool->base() + 7 * 64) << "three or more items: highest run";
  EXPECT_EQ(Addr(one), pool->base()) << "one item: lowest";
  EXPECT_EQ(Addr(two), pool->base() + 64);
  EXPECT_EQ(pool->used_bytes(), 6u * 64);
  EXPECT_EQ(pool->GetLargestFreeBlock(), 4u * 64);
  pool->Free(three);
  EXPECT_EQ(pool->GetLargestFreeBlock(), 7u * 64);
  ExpectConsistent(pool);
}

TEST_F(Partitions, HeapBestFitAndSplitThreshold) {
  MemoryPartition* heap = Add({"Heap", PartitionKind::Heap, 4, 8192});
  Start();
  // The blocks a, c and e stay allocated to keep the two holes from merging with each other or
  // with the free tail. A request for 150 bytes fits both holes, and the 200-byte one leaves less
  // over.
  void* a = heap->Allocate(100, "a", 1);
  void* big_hole = heap->Allocate(400, "b", 2);
  void* c = heap->Allocate(100, "c", 3);
  void* small_hole = heap->Allocate(200, "d", 4);
  void* e = heap->Allocate(100, "e", 5);
  heap->Free(big_hole);
  heap->Free(small_hole);
  void* fit = heap->Allocate(150, "f", 6);
  EXPECT_EQ(fit, small_hole) << "the block with less left over wins";
  for (void* p : {a, c, e, fit}) heap->Free(p);
  ExpectConsistent(heap);
  EXPECT_EQ(heap->alloc_count(), 0u);
  EXPECT_EQ(heap->free_bytes(), heap->size());

  // The whole partition is one free block again. A request that leaves
  // exactly the split minimum keeps the block whole; four bytes less splits.
  const uint32_t overhead = heap->size() - heap->GetLargestFreeBlock();
  // Overhead is measured as the part of an empty heap that no request can get, so the test does
  // not depend on the header's layout. The first request below leaves exactly split_minimum bytes
  // and the block is handed out whole, so used_bytes equals the full size. The second leaves four
  // more, and the remainder becomes a free block.
  const uint32_t split_minimum = overhead + sizeof(void*);
  void* whole = heap->Allocate(heap->size() - overhead - split_minimum, "w", 7);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(heap->used_bytes(), heap->size());
  heap->Free(whole);
  void* split = heap->Allocate(heap->size() - overhead - split_minimum - 4, "s", 8);
  ASSERT_NE(split, nullptr);
  EXPECT_LT(heap->used_bytes(), heap->size());
  ExpectConsistent(heap);
}

TEST_F(Partitions, LinearFreeIsRefusedAndResetEmpties) {
  MemoryPartition* linear = Add({"Linear", PartitionKind::Linear, 16, 1000});
  MemoryPartition* pool = Add({"Items", PartitionKind::ItemPool, 4, 0, 8, 4});
  Start();
  void* a = linear->Allocate(10, "a", 1);
  void* b = linear->Allocate(10, "b", 1);
  EXPECT_EQ(Addr(b) - Addr(a), 16u);
  EXPECT_EQ(Addr(a) % 16, 0u);
  // The 998 bytes free in the expected message follow from the layout. The size is 1000 rounded up
  // to 1008 plus 16, or 1024. The block at 0 ends at 10, the next starts at 16 and ends at 26, and
  // 1024 - 26 = 998. The gap before an aligned block therefore counts as used, but nothing is
  // charged after the last one.
  EXPECT_EQ(linear->Allocate(2000, "c", 1), nullptr);
  linear->Free(a);
  EXPECT_EQ(linear->alloc_count(), 2u);
  linear->Reset();
  EXPECT_EQ(linear->free_bytes(), linear->size());
  EXPECT_EQ(linear->Allocate(10, "d", 1), a);
  // Reset is accepted by the linear kind alone. The pool reports the call, which gives the third
  // expected error.
  pool->Reset();
  const std::vector<std::string> expected = {
      "allocation failure on partition 'Linear'. Trying to allocate 2000 bytes, 998 bytes free",
      "Linear allocator should be called with NO parameters",
      "ONLY linear allocator can DeAlloc with no parameters"};
  EXPECT_EQ(host_.errors, expected);
}

TEST_F(Partitions, MisuseIsReportedAndRefused) {
  MemoryPartition* heap = Add({"Heap", PartitionKind::Heap, 16, 4096});
  MemoryPartition* pool = Add({"Items", PartitionKind::ItemPool, 4, 0, 32, 8});
  MemoryPartition* multi = Add({"Multi", PartitionKind::MultiItemPool, 4, 0, 32, 8});
  Start();
  char* h = static_cast<char*>(heap->Allocate(64, "h", 1));
  char* i = static_cast<char*>(pool->Allocate(32, "i", 1));
  char* m = static_cast<char*>(multi->Allocate(96, "m", 1));
  EXPECT_EQ(pool->Allocate(33, "too big", 1), nullptr);
  static char foreign[64];
  for (MemoryPartition* p : {heap, pool, multi}) p->Free(foreign);
  // These addresses lie inside live blocks and are suitably aligned, so a range or alignment check
  // alone would let them through. The last one is even a proper item boundary, the second item of
  // the three-item run at m, but a run can be freed only by its first item.
  heap->Free(h + 16);
  pool->Free(i + 4);
  multi->Free(m + 32);
  heap->Free(h);
  heap->Free(h);
  pool->Free(i);
  pool->Free(i);
  multi->Free(m);
  multi->Free(m);
  for (MemoryPartition* p : {heap, pool, multi}) {
    ExpectConsistent(p);
    EXPECT_EQ(p->alloc_count(), 0u) << p->name();
  }
  // One oversized request, three foreign frees, three interior frees and three double frees give
  // ten reports. The heap says "not in list" for an address within its own range, while both pools
  // use the wrong-partition text for every bad free.
  const std::vector<std::string> expected = {"33 is wrong item size for pool allocator 'Items'.",
                                             "trying to free memory from wrong partition",
                                             "trying to free memory from wrong partition",
                                             "trying to free memory from wrong partition",
                                             "not in list",
                                             "trying to free memory from wrong partition",
                                             "trying to free memory from wrong partition",
                                             "not in list",
                                             "trying to free memory from wrong partition",
                                             "trying to free memory from wrong partition"};
  EXPECT_EQ(host_.errors, expected);
}

TEST_F(Partitions, SwitchingContainersEmptiesAndRefuses) {
  MemoryPartition* mine = Add({"Mine", PartitionKind::ItemPool, 4, 0, 16, 4});
  MemoryPartition* theirs = Add({"Theirs", PartitionKind::Heap, 4, 4096}, &other_);
  Start();
  EXPECT_TRUE(mine->switched_in());
  EXPECT_FALSE(theirs->switched_in());
  void* block = mine->Allocate(16, "x", 1);
  ASSERT_NE(block, nullptr);
  // The block is still live here, so the switch reports it but goes ahead. The lowercase name also
  // shows that the container lookup ignores case.
  ASSERT_TRUE(MemoryMap::SwitchInContainer("othercontainer"));
  EXPECT_FALSE(mine->switched_in());
  EXPECT_TRUE(theirs->switched_in());
  EXPECT_EQ(mine->Allocate(16, "x", 1), nullptr);
  // The pointer is stale by now, as the other container's heap occupies the same memory. The free
  // must be refused before anything is written there.
  mine->Free(block);
  ASSERT_TRUE(MemoryMap::SwitchInContainer("TestContainer"));
  EXPECT_EQ(mine->alloc_count(), 0u) << "laid out empty";
  EXPECT_EQ(mine->Allocate(16, "x", 1), block) << "shares the group memory from its start";
  EXPECT_FALSE(MemoryMap::SwitchInContainer("Missing"));
  const std::vector<std::string> expected = {"Switching out partition with allocations in it Mine",
                                             "Trying to allocate from switched off partition Mine",
                                             "Trying to deallocate from switched off partition Mine",
                                             "container not found: Missing"};
  EXPECT_EQ(host_.errors, expected);
  EXPECT_EQ(host_.blocks.size(), 1u) << "group memory is taken once";
}

TEST_F(Partitions, LookupIgnoresCase) {
  MemoryPartition* p = Add({"PartitionAudio", PartitionKind::Heap, 4, 256});
  Start();
  EXPECT_EQ(MemoryMap::FindPartition("partitionaudio", HashNameNoCase("partitionaudio")), p);
  EXPECT_EQ(MemoryMap::FindPartitionOrReport("PARTITIONAUDIO"), p);
  EXPECT_EQ(MemoryMap::FindPartitionOrReport("PartitionVideo"), nullptr);
  // The name and the hash are passed in different cases on purpose, since both the hash and the
  // name comparison have to ignore case.
  EXPECT_EQ(MemoryMap::FindContainer("testCONTAINER", HashNameNoCase("testcontainer")), &container_);
  EXPECT_EQ(host_.errors, std::vector<std::string>{"Couldn't find partition PartitionVideo"});
}

TEST_F(Partitions, SizeReportAndMissingGroupMemory) {
  Add({"A", PartitionKind::Linear, 4, 3 << 20});
  MemoryMap::Activate("TestMap");
  ASSERT_EQ(host_.infos.size(), 2u);
  // The partition's size is 3145728 + 4, and its footprint adds the alignment once more, giving
  // 3145736. The container and the group add nothing of their own.
  EXPECT_EQ(host_.infos[0], "MEMAID :             TOTAL  :    3145736 : (    3 MB )");
  EXPECT_EQ(host_.infos[1], "MEMAID :         TestGroup  :    3145736 : (    3 MB )");
  // Refusing only after Activate still makes the switch fail, because group memory is requested
  // when a container is switched in. The partition can still be found by name, but it stays
  // switched out and returns null.
  host_.refuse = true;
  EXPECT_FALSE(MemoryMap::SwitchInContainer("TestContainer"));
  EXPECT_FALSE(container_.switched_in());
  EXPECT_EQ(MemoryMap::FindPartitionOrReport("A")->Allocate(4, "x", 1), nullptr);
}

// Random traces against every partition kind, checking contents and the
// partition's own bookkeeping as they go.
TEST_F(Partitions, RandomTracesStayConsistent) {
  MemoryPartition* parts[] = {
      Add({"Heap16", PartitionKind::Heap, 16, 64 * 1024}),
      Add({"Heap4", PartitionKind::Heap, 4, 32 * 1024}),
      Add({"Multi", PartitionKind::MultiItemPool, 16, 0, 48, 300}),
      Add({"Items", PartitionKind::ItemPool, 8, 0, 40, 100}),
      Add({"Linear", PartitionKind::Linear, 8, 16 * 1024}),
  };
  Start();
  for (MemoryPartition* p : parts) {
    SCOPED_TRACE(p->name());
    std::mt19937 rng(7);
    // Model of the live blocks: start address to requested size and fill byte. The fixed seed
    // gives each partition a repeatable trace.
    std::map<uintptr_t, std::pair<size_t, unsigned char>> live;
    for (int step = 0; step < 3000; ++step) {
      // Linear partitions refuse single frees, so they are emptied every 500 steps and the model
      // is cleared with them.
      if (p->kind() == PartitionKind::Linear && step % 500 == 499) {
        p->Reset();
        live.clear();
      }
      // Allocating 55 times in 100 makes the number of live blocks drift upward, so the traces
      // also reach full partitions. A null result is then expected and skips the rest of the step.
      const bool alloc = live.empty() || p->kind() == PartitionKind::Linear || rng() % 100 < 55;
      if (alloc) {
        const size_t size = p->kind() == PartitionKind::ItemPool ? 1 + rng() % 40 : 1 + rng() % 300;
        void* block = p->Allocate(size, "trace", step);
        if (block == nullptr) continue;
        ASSERT_EQ(Addr(block) % p->alignment(), 0u);
        ASSERT_GE(Addr(block), p->base());
        ASSERT_LE(Addr(block) + size, p->base() + p->size());
        // The first live block at or above the new one must start past its end, and the block
        // before must end at or below its start. As every size is at least 1, an address handed
        // out twice also fails the first check.
        auto next = live.lower_bound(Addr(block));
        ASSERT_TRUE(next == live.end() || next->first >= Addr(block) + size);
        if (next != live.begin()) {
          ASSERT_LE(std::prev(next)->first + std::prev(next)->second.first, Addr(block));
        }
        const auto fill = static_cast<unsigned char>(rng());
        std::memset(block, fill, size);
        live[Addr(block)] = {size, fill};
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(it->first);
        // A changed byte means that another block or the partition's own bookkeeping wrote into
        // this one while it was live.
        for (size_t k = 0; k < it->second.first; ++k) ASSERT_EQ(bytes[k], it->second.second);
        p->Free(reinterpret_cast<void*>(it->first));
        live.erase(it);
      }
      if (step % 50 == 0) {
        std::string why;
        ASSERT_TRUE(p->CheckConsistency(&why)) << why << " at step " << step;
      }
    }
  }
}

TEST_F(Partitions, SharedBetweenThreads) {
  MemoryPartition* heap = Add({"Shared", PartitionKind::Heap, 16, 256 * 1024});
  Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([heap, t] {
      std::mt19937 rng(t);
      std::vector<void*> mine;
      for (int i = 0; i < 2000; ++i) {
        // Each thread holds at most 30 blocks of up to 200 bytes, 24000 bytes for all four, so the
        // 256 KB heap has ample room. Threads free only their own blocks, and the results are
        // checked after the join, when no thread is still changing the heap.
        if (mine.size() < 30 && rng() % 3 != 0) {
          if (void* p = heap->Allocate(1 + rng() % 200, "thread", t)) mine.push_back(p);
        } else if (!mine.empty()) {
          heap->Free(mine.back());
          mine.pop_back();
        }
      }
      for (void* p : mine) heap->Free(p);
    });
  }
  for (auto& t : threads) t.join();
  ExpectConsistent(heap);
  EXPECT_EQ(heap->alloc_count(), 0u);
}

TEST_F(Partitions, SystemMallocModeKeepsLimitsAndFreesOnSwitchOut) {
  // Built directly because Add always turns malloc mode off.
  owned_.push_back(
      std::make_unique<MemoryPartition>(PartitionSpec{"Sys", PartitionKind::ItemPool, 128, 0, 64, 2}, true));
  MemoryPartition* sys = owned_.back().get();
  container_.AddPartition(sys);
  Start();
  void* a = sys->Allocate(64, "a", 1);
  void* b = sys->Allocate(10, "b", 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Addr(a) % 128, 0u);
  EXPECT_EQ(sys->Allocate(10, "c", 1), nullptr) << "item count still bounds the pool";
  EXPECT_EQ(sys->Allocate(65, "d", 1), nullptr);
  sys->Free(a);
  // The second free of a is refused, so the count stays at 1 for b and does not drop to 0.
  sys->Free(a);
  EXPECT_EQ(sys->alloc_count(), 1u);
  ASSERT_TRUE(MemoryMap::SwitchInContainer("OtherContainer"));  // frees b
  EXPECT_EQ(sys->alloc_count(), 1u) << "statistics stay until laid out again";
}

}  // namespace
