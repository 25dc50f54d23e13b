/*
 * Exercises the private heaps, the video-partition allocator and the string allocator against
 * fakes that record what they are asked. CountingParent plays the parent allocator and checks that
 * a returned block is one it gave out and comes with its original size, so an empty live map shows
 * that nothing leaked. TestHost supplies the memory map's backing memory and collects error texts.
 * The parent is declared before the heaps that use it, because destructors run in reverse order
 * and a heap's destructor still calls into it.
 */
#include "framework/memory/local_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "framework/memory/memory_map.h"
#include "framework/memory/string_allocator.h"

namespace {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A parent that hands out malloc blocks and remembers what it was asked for.
class CountingParent : public ITaggedAllocator {
 public:
  void* AllocWithParams(size_t size, const AllocParam* params) override {
    AllocRequest r;
    ParseAllocParams(params, &r);
    if (refuse) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128,
    // while live keeps the 100 that Free must be given.
    void* p = std::aligned_alloc(128, (size + 127) & ~size_t{127});
    live[p] = size;
    names.push_back(r.name);
    lines.push_back(r.line);
    return p;
  }
  void Free(void* block, size_t size) override {
    auto it = live.find(block);
    ASSERT_NE(it, live.end()) << "freed a block it never gave";
    EXPECT_EQ(size, it->second);
    live.erase(it);
    std::free(block);
  }
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }
  std::map<void*, size_t> live;
  std::vector<std::string> names;
  std::vector<uint32_t> lines;
  bool refuse = false;
  int refs = 0;
};

TEST(LocalAllocator, CreateOnceUseAndDestroy) {
  CountingParent parent;
  // Without a registry, trailers hold a fixed placeholder text and the name check below could not
  // work. The context is set to show that a local heap ignores it.
  auto registry = std::make_unique<ContextRegistry>();
  MemoryHandler::InstallContextRegistry(registry.get());
  MemoryHandler::SetAllocationContext("Ctx");
  {
    LocalAllocator local(64 * 1024, "TaskHandlerHeap", &parent);
    ASSERT_TRUE(local.created());
    EXPECT_EQ(parent.names, std::vector<std::string>{"LocalAllocator::TaskHandlerHeap::HeapMem"});
    EXPECT_EQ(parent.lines, std::vector<uint32_t>{826});
    GeneralHeap* first_heap = local.heap();
    EXPECT_FALSE(local.CreateFromParent("Again", 4096, &parent));
    EXPECT_EQ(local.heap(), first_heap);
    EXPECT_EQ(parent.live.size(), 1u);

    void* p = local.Alloc(100, "Task", 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Addr(p) % 16, 0u);
    EXPECT_GE(Addr(p), Addr(parent.live.begin()->first));
    EXPECT_STREQ(MemoryHandler::FindTrailer(local.heap(), p)->name, "Task") << "no context prefix";
    const AllocParam second(AllocTag::SecondHeap, uintptr_t{0});
    void* q = local.AllocWithParams(10, &second);
    EXPECT_NE(q, nullptr) << "the second-heap tag means nothing here";
    EXPECT_EQ(Addr(q) % 16, 0u);
    local.Free(p, 0);
    local.Free(q, 0);
    std::string why;
    EXPECT_TRUE(local.heap()->CheckConsistency(&why)) << why;
  }
  EXPECT_TRUE(parent.live.empty()) << "the heap block goes back to the parent";
  MemoryHandler::SetAllocationContext(nullptr);
  // Uninstalled before the unique_ptr frees the registry, since later allocations would intern
  // into it.
  MemoryHandler::InstallContextRegistry(nullptr);

  parent.refuse = true;
  // A failed creation leaves no heap, so Alloc returns null rather than reporting exhaustion.
  LocalAllocator refused;
  EXPECT_FALSE(refused.CreateFromParent("NoMemory", 4096, &parent));
  EXPECT_EQ(refused.Alloc(8, "x", 0), nullptr);
}

TEST(LocalAllocator, CallerMemoryAlignmentAndTable) {
  std::vector<unsigned char> memory(256 * 1024);
  LocalAllocator local;
  ASSERT_TRUE(local.Create("FileSysMainHeap", memory.size(), memory.data(), 128));
  EXPECT_TRUE(local.heap()->has_lock());
  const AllocParam name(AllocTag::Name, "Request");
  // The list carries only a name, so the 128 must come from the value given to Create.
  for (int i = 0; i < 4; ++i) {
    void* p = local.AllocWithParams(40, &name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Addr(p) % 128, 0u) << "the allocator's own alignment is the default";
  }
  bool found = false;
  for (int i = 0; i < LocalAllocator::kTableSize; ++i)
    found = found || LocalAllocator::TableEntry(i) == &local;
  EXPECT_TRUE(found);
  local.Destroy();
  local.Destroy();
  EXPECT_TRUE(local.destroyed());
  for (int i = 0; i < LocalAllocator::kTableSize; ++i) EXPECT_NE(LocalAllocator::TableEntry(i), &local);
  EXPECT_FALSE(local.Grow(1024)) << "no growth step, no third heap";
  EXPECT_FALSE(GlobalAllocator::Grow(1024));
}

TEST(LocalAllocator, SharedBetweenThreads) {
  CountingParent parent;
  LocalAllocator local(1 << 20, "STLLocalAllocatorHeap", &parent);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&local, t] {
      // Seeding with the thread number repeats each thread's requests on every run; only the
      // interleaving changes.
      std::mt19937 rng(t);
      std::vector<void*> mine;
      for (int i = 0; i < 3000; ++i) {
        // At most 40 live blocks per thread and below 300 bytes each: 4 * 40 * 299 is 47840 bytes,
        // far under the 1 MiB heap, so the fatal out-of-memory path stays out of reach.
        if (mine.size() < 40 && rng() % 3 != 0) {
          mine.push_back(local.Alloc(rng() % 300, "worker", rng() % 2));
        } else if (!mine.empty()) {
          local.Free(mine.back(), 0);
          mine.pop_back();
        }
      }
      for (void* p : mine) local.Free(p, 0);
    });
  }
  for (auto& t : threads) t.join();
  std::string why;
  EXPECT_TRUE(local.heap()->CheckConsistency(&why)) << why;
}

// The 65560 in the message is 65536 requested bytes plus the 24-byte trailer that HeapAllocate
// adds with 8-byte pointers.
TEST(LocalAllocatorDeathTest, ExhaustionIsFatal) {
  EXPECT_DEATH(
      {
        CountingParent parent;
        LocalAllocator local(16 * 1024, "UIComponentManagerHeap", &parent);
        local.Alloc(64 * 1024, "Widget", 0);
      },
      "Out of memory: heap UIComponentManagerHeap, size 65560, tag Widget");
}

class TestHost : public IMemoryMapHost {
 public:
  void* Alloc(uint32_t size, uint32_t) override {
    // Rounding up to 128 moves the address by at most 127 bytes, which the 256 spare bytes cover.
    // The raw pointer stays in memory, so Free has nothing to do.
    memory.reset(new char[size + 256]);
    return reinterpret_cast<void*>((Addr(memory.get()) + 127) & ~uintptr_t{127});
  }
  void Free(void*, uint32_t) override {}
  void ReportError(const char* text) override { errors.push_back(text); }
  void ReportInfo(const char*) override {}
  std::unique_ptr<char[]> memory;
  std::vector<std::string> errors;
};

TEST(ShapeQNIallocator, ServesFromPartitionVideo) {
  TestHost host;
  MemoryMap::SetHost(&host);
  MemoryMap map("ShapeMap");
  MemoryGroup group("GroupThird", 1);
  MemoryContainer container("ContainerVideo");
  MemoryPartition video({"PartitionVideo", PartitionKind::Heap, 128, 64 * 1024}, false);
  container.AddPartition(&video);
  group.AddContainer(&container);
  map.AddGroup(&group);
  MemoryMap::Register(&map);
  MemoryMap::Activate("ShapeMap");
  ASSERT_TRUE(MemoryMap::SwitchInContainer("ContainerVideo"));

  ShapeQNIallocator* shape = GetShapeQNIallocator();
  const AllocParam align(AllocTag::Alignment, 128);
  void* p = shape->AllocWithParams(1000, &align);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % 128, 0u);
  // The word before the block is the partition's own pointer, which Free hands back.
  uintptr_t stored;
  std::memcpy(&stored, static_cast<char*>(p) - sizeof(stored), sizeof(stored));
  EXPECT_GE(stored, video.base());
  EXPECT_LT(stored, Addr(p));
  const AllocParam offset(AllocTag::AlignmentOffset, 16);
  void* q = shape->AllocWithParams(10, &offset);
  EXPECT_EQ((Addr(q) + 16) % 128, 0u) << "default alignment 128";
  EXPECT_EQ(video.alloc_count(), 2u);
  shape->Free(p, 0);
  shape->Free(q, 0);
  EXPECT_EQ(video.alloc_count(), 0u);

  MemoryMap::Unregister(&map);
  EXPECT_EQ(shape->AllocWithParams(10, nullptr), nullptr);
  EXPECT_EQ(host.errors.back(), "Couldn't find partition PartitionVideo");
  // host is a local, so the map must let go of it before the test returns.
  MemoryMap::SetHost(nullptr);
}

TEST(StringAllocator, SizeClassesAndRecycling) {
  CountingParent parent;
  StringAllocator::_Initialize(&parent);
  EXPECT_EQ(parent.refs, 1);
  // _Alloc takes a text length and writes back the capacity including the terminator. Up to 256
  // that is a size class: 15 gives 16 and 16 gives 32. Beyond it the exact size is used, as 256
  // gives 257.
  struct Case {
    size_t length, capacity;
  } cases[] = {{0, 16}, {15, 16}, {16, 32}, {127, 128}, {255, 256}, {256, 257}, {1000, 1001}};
  std::vector<std::pair<void*, size_t>> blocks;
  for (const Case& c : cases) {
    size_t size = c.length;
    void* p = StringAllocator::_Alloc(&size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, c.capacity) << "length " << c.length;
    std::memset(p, 'x', size);
    blocks.emplace_back(p, size);
  }
  // The cases use the classes 16, 32, 128 and 256, hence four pages; lengths 0 and 15 share the
  // first class, which is why FreeBlocks(0) is two short of a full page.
  const size_t pooled_pages = parent.live.size() - 1 - 2;  // minus the class table and two long texts
  EXPECT_EQ(pooled_pages, 4u) << "one page per class used";
  EXPECT_EQ(StringAllocator::Pages(0), 1u);
  EXPECT_EQ(StringAllocator::FreeBlocks(0), StringAllocator::kPageSize / 16 - 2);

  size_t length = 199;
  void* from_200 = StringAllocator::_Alloc(&length);
  EXPECT_EQ(length, 256u);
  StringAllocator::Free(from_200, 200);  // capacity 200 rounds up to the 256 class
  length = 255;
  // The block freed last is the first to be reused.
  EXPECT_EQ(StringAllocator::_Alloc(&length), from_200);

  for (auto& [p, capacity] : blocks) StringAllocator::Free(p, capacity);
  // from_200 is still out; Shutdown returns whole pages, so it needs no separate Free.
  StringAllocator::Shutdown();
  EXPECT_TRUE(parent.live.empty()) << "pages and the class table go back";
  EXPECT_EQ(parent.refs, 0);
  EXPECT_FALSE(StringAllocator::IsInitialized());
  size_t size = 5;
  EXPECT_EQ(StringAllocator::_Alloc(&size), nullptr);
}

}  // namespace
