/*
 * Exercises the default allocator, the name registry and the process-wide entry points with
 * googletest. Allocator tests build a HeapBacked fixture, allocate through one of its faces and
 * read the block's trailer back to see which name, file and line were stored. The fixture installs
 * its registry in process-wide state and clears that state when it goes out of scope, so two
 * fixtures must not be alive at once. Two tests end with the heap's own consistency check after
 * freeing their blocks.
 */
#include "framework/memory/memory_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A default allocator over its own region, so the heap path is exercised
// in every build; with a registry installed, trailers show the stored names.
struct HeapBacked {
  // The default region is 4 << 20 bytes, that is 4 MiB.
  HeapBacked(size_t size = 4 << 20) : region(size), allocator(region.data(), size) {
    registry = std::make_unique<ContextRegistry>();
    MemoryHandler::InstallContextRegistry(registry.get());
  }
  // The body runs before the members are destroyed, so the handler drops its pointer to the
  // registry while the registry still exists.
  ~HeapBacked() {
    MemoryHandler::InstallContextRegistry(nullptr);
    MemoryHandler::SetAllocationContext(nullptr);
  }
  // The result of FindTrailer is dereferenced unchecked, so p must be a live block of this
  // fixture's heap.
  const AllocationTrailer& Trailer(void* p) { return *MemoryHandler::FindTrailer(allocator.main_heap(), p); }
  // Members are built in declaration order and destroyed in reverse: the region has to come before
  // the allocator whose heap lies over it.
  std::vector<unsigned char> region;
  DefaultAllocator allocator;
  std::unique_ptr<ContextRegistry> registry;
};

TEST(DefaultAllocator, ParameterLists) {
  HeapBacked h;
  // The typed zero selects the integer constructor; a bare 0 could also convert to a pointer.
  const AllocParam empty(AllocTag::End, uintptr_t{0}, nullptr);
  const AllocParam second(AllocTag::SecondHeap, uintptr_t{0});
  const AllocParam name2(AllocTag::Name, "second");
  const AllocParam name1(AllocTag::Name, "first", &name2);
  const AllocParam align(AllocTag::Alignment, 4096, &name1);
  const AllocParam line(AllocTag::Line, 1234, &align);
  const AllocParam file(AllocTag::File, "caller.cpp", &line);
  // The list runs unknown, file, line, align, name1, name2. Tag 77 is passed over, and name2 comes
  // after name1, so "second" is the name stored.
  const AllocParam unknown(77, 5, &file);

  void* p = h.allocator.AllocWithParams(10, &empty);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % 16, 0u);
  EXPECT_STREQ(h.Trailer(p).name, "Unnamed::");
  EXPECT_STREQ(h.Trailer(p).file, "NO FILENAME PASSED");
  EXPECT_EQ(h.Trailer(p).line, 0);

  void* q = h.allocator.AllocWithParams(0, &unknown);
  ASSERT_NE(q, nullptr) << "0 bytes still get a block with its trailer";
  EXPECT_EQ(Addr(q) % 4096, 0u);
  EXPECT_STREQ(h.Trailer(q).name, "second") << "the last tag wins";
  EXPECT_STREQ(h.Trailer(q).file, "caller.cpp");
  EXPECT_EQ(h.Trailer(q).line, 1234);

  // The second heap is null in this allocator, so the request yields null whatever its size.
  EXPECT_EQ(h.allocator.AllocWithParams(10, &second), nullptr);
  EXPECT_EQ(h.allocator.AllocWithParams(0, &second), nullptr);

  void* r = h.allocator.Alloc(5, nullptr, 0);
  EXPECT_STREQ(h.Trailer(r).name, "Unnamed::");
  h.allocator.Free(p, 0);
  h.allocator.Free(q, 0);
  h.allocator.Free(r, 0);
  h.allocator.Free(nullptr, 0);
  std::string why;
  EXPECT_TRUE(h.allocator.main_heap()->CheckConsistency(&why)) << why;
}

TEST(DefaultAllocator, NewComesFromTheHighEndAlignedTo16) {
  HeapBacked h;
  void* low = MemoryHandler::HeapAllocate(h.allocator.main_heap(), AllocRequest{}, 24, true);
  void* single = h.allocator.AllocForNew(24, false);
  void* array = h.allocator.AllocForNew(8, true);
  void* wide = h.allocator.AllocAlignedForNew(100, 256);
  for (void* p : {single, array}) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Addr(p) % 16, 0u);
    // The plain request lands at the low end of the 4 MiB region, so blocks from the high end lie
    // more than 1 MiB above it.
    EXPECT_GT(Addr(p), Addr(low) + (1 << 20));
    EXPECT_STREQ(h.Trailer(p).file, "memoryhandler");
  }
  EXPECT_EQ(Addr(wide) % 256, 0u);
  EXPECT_STREQ(h.Trailer(single).name, "new::");
  EXPECT_EQ(h.Trailer(single).line, 70);
  EXPECT_STREQ(h.Trailer(array).name, "new[]::");
  EXPECT_EQ(h.Trailer(array).line, 84);
}

TEST(DefaultAllocator, NamesCarryTheAllocationContext) {
  HeapBacked h;
  MemoryHandler::SetAllocationContext("PlimInputSystem::PlimInputSystem");
  void* p = h.allocator.Alloc(8, "Queue", 0);
  EXPECT_STREQ(h.Trailer(p).name, "PlimInputSystem::PlimInputSystem::Queue");
  // The context has 32 characters, so context, "::" and name would make 32 + 2 + 400 = 434; 255
  // are kept.
  const std::string long_name(400, 'x');
  void* q = h.allocator.Alloc(8, long_name.c_str(), 0);
  EXPECT_EQ(std::strlen(h.Trailer(q).name), 255u) << "the combined name is cut to its buffer";
  MemoryHandler::SetAllocationContext("");
  void* r = h.allocator.Alloc(8, "Queue", 0);
  EXPECT_STREQ(h.Trailer(r).name, "Queue");

  MemoryHandler::InstallContextRegistry(nullptr);
  void* s = h.allocator.Alloc(8, "Queue", 0);
  EXPECT_STREQ(h.Trailer(s).name, "CONTEXTREGISTRYUNAVAILABLE");
}

TEST(ContextRegistry, HashFoldsCaseButEntriesDoNot) {
  EXPECT_EQ(ContextRegistry::Hash(nullptr), 0u);
  EXPECT_EQ(ContextRegistry::Hash("a"), 97u);
  EXPECT_EQ(ContextRegistry::Hash("ab"), 97u * 65599u + 98u);
  EXPECT_EQ(ContextRegistry::Hash("Render::Mesh"), ContextRegistry::Hash("render::mesh"));
  auto registry = std::make_unique<ContextRegistry>();
  const char* a = registry->Intern("Render::Mesh");
  const char* b = registry->Intern("render::mesh");
  EXPECT_NE(a, b);
  EXPECT_EQ(registry->Intern("Render::Mesh"), a);
  EXPECT_EQ(registry->count(), 2u);
  EXPECT_EQ(registry->misses(), 2u);
  // Each spelling takes 12 characters and a terminator, and 2 * 13 = 26. The repeated Intern is a
  // hit and adds nothing.
  EXPECT_EQ(registry->missed_bytes(), 26u);
}

TEST(ContextRegistry, OverflowTexts) {
  auto by_count = std::make_unique<ContextRegistry>();
  // The decimal names are short, so the entry limit is reached long before the text pool is full.
  for (size_t i = 0; i < ContextRegistry::kMaxEntries; ++i) {
    EXPECT_EQ(by_count->Intern(std::to_string(i).c_str()), std::to_string(i));
  }
  EXPECT_STREQ(by_count->Intern("one more"), "ContextRegistry-DictionaryOverflow");

  auto by_bytes = std::make_unique<ContextRegistry>();
  const std::string chunk(999, 'n');
  // With terminators the 106 texts take 10 * 1001 + 90 * 1002 + 6 * 1003 = 106208 of the pool's
  // 106496 bytes. The last text needs 1004 and only 288 are left.
  for (int i = 0; i < 106; ++i) by_bytes->Intern((std::to_string(i) + chunk).c_str());
  EXPECT_STREQ(by_bytes->Intern((std::string("last") + chunk).c_str()), "ContextRegistry-StringOverflow");
}

TEST(DefaultAllocator, SharedBetweenThreads) {
  HeapBacked h(16 << 20);
  MemoryHandler::InstallContextRegistry(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&h, t] {
      std::mt19937 rng(t);
      std::vector<void*> mine;
      for (int i = 0; i < 3000; ++i) {
        // A thread holds at most 40 blocks of up to 299 bytes, so four threads stay far below the
        // 16 MiB region and exhaustion cannot stop the test.
        if (mine.size() < 40 && rng() % 3 != 0) {
          mine.push_back(rng() % 2 ? h.allocator.AllocForNew(rng() % 300, false)
                                   : h.allocator.Alloc(rng() % 300, "worker", 0));
        } else if (!mine.empty()) {
          h.allocator.Free(mine.back(), 0);
          mine.pop_back();
        }
      }
      for (void* p : mine) h.allocator.Free(p, 0);
    });
  }
  for (auto& t : threads) t.join();
  std::string why;
  EXPECT_TRUE(h.allocator.main_heap()->CheckConsistency(&why)) << why;
}

// The request of 1048576 bytes grows by the 24-byte trailer to 1048600, the size in the expected
// text. The fixture is built inside the statement, so it lives only in the process that dies.
TEST(DefaultAllocatorDeathTest, ExhaustionReportsAndStops) {
  EXPECT_DEATH(
      {
        HeapBacked h(64 << 10);
        h.allocator.Alloc(1 << 20, "LevelGeometry", 0);
      },
      "Out of memory: heap main, size 1048600, tag LevelGeometry");
}

TEST(MemoryHandler, ProcessDefaultAllocator) {
  void* p = MemoryHandler::Alloc(100, "Test::Block", __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % 16, 0u);
  std::memset(p, 0, 100);
  MemoryHandler::Free(p);
  MemoryHandler::Free(nullptr);
  // An offset of 16 asks that the address 16 bytes into the block be the aligned one, not the
  // block's start.
  void* q = MemoryHandler::GetDefaultAllocator()->Alloc(64, "aligned", 0, 128, 16);
  EXPECT_EQ((Addr(q) + 16) % 128, 0u);
  MemoryHandler::GetDefaultAllocator()->Free(q, 64);
  const AllocParam second(AllocTag::SecondHeap, uintptr_t{0});
  EXPECT_EQ(MemoryHandler::GetDefaultTaggedAllocator()->AllocWithParams(8, &second), nullptr);
  EXPECT_EQ(MemoryHandler::GetDefaultTaggedAllocator()->AddRef(), 1);
  EXPECT_EQ(MemoryHandler::GetDefaultTaggedAllocator()->Release(), 1);
  // 100 characters do not fit inside the string object, so both the object and its text go through
  // operator new.
  auto* object = new std::string(100, 'z');
  delete object;
}

}  // namespace
