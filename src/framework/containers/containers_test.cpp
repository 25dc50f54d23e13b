/*
 * Exercises the container heap helpers, the shared allocator, interned allocation parameter lists,
 * CommonString and FastMemCopy through their public results. The heap tests install a registry and
 * then a module, allocate through the free functions, and look blocks up in the module's heap to
 * see which path served them. Registry, common allocator and parameter pool are process-wide
 * state, so the tests that change them set them up or put them back themselves. Expected sizes and
 * counts are exact, so a changed size limit or rounding rule shows up here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/containers/common_string.h"
#include "framework/containers/container_allocation.h"
#include "framework/memory/memory_handler.h"
#include "framework/memory/string_allocator.h"

namespace {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(ContainerAllocation, SizeSplitAt49Bytes) {
  auto registry = std::make_unique<ContextRegistry>();
  MemoryHandler::InstallContextRegistry(registry.get());
  {
    // The module registers itself for the length of this scope. Every check against its heap has
    // to come before the closing brace, after which Get() is null again.
    QVSTLLocalAllocatorModule module;
    ASSERT_EQ(QVSTLLocalAllocatorModule::Get(), &module);
    GeneralHeap* heap = module.allocator()->heap();
    void* small = QVSTLHeapAllocate(49);
    void* large = QVSTLHeapAllocate(50);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_STREQ(MemoryHandler::FindTrailer(heap, small)->name, "qvstl_heap_high");
    EXPECT_EQ(MemoryHandler::FindTrailer(heap, small)->line, 99);
    EXPECT_STREQ(MemoryHandler::FindTrailer(heap, large)->name, "qvstl_heap");
    EXPECT_EQ(MemoryHandler::FindTrailer(heap, large)->line, 103);
    EXPECT_GT(Addr(small), Addr(large)) << "small blocks come from the high end";
    QVSTLHeapFree(small);
    QVSTLHeapFree(large);
    std::string why;
    EXPECT_TRUE(heap->CheckConsistency(&why)) << why;
    EXPECT_EQ(heap->UsableSize(large), -1) << "returned to the container heap";

    // An empty range and a null range both give the same shared text rather than a new block, and
    // QVSTLTextFree must accept that pointer too.
    char* empty = QVSTLTextCopy("abc", "abc");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(QVSTLTextCopy(nullptr, nullptr), empty) << "one shared empty text";
    const char source[] = "container text";
    // The end pointer is exclusive: source + 9 stops before the space, and the copy gets its own
    // terminator.
    char* text = QVSTLTextCopy(source, source + 9);
    EXPECT_STREQ(text, "container");
    QVSTLTextFree(text);
    QVSTLTextFree(empty);
  }
  EXPECT_EQ(QVSTLLocalAllocatorModule::Get(), nullptr);
  // With no module alive the same calls must still return memory, and QVSTLHeapFree must take it
  // back.
  void* fallback = QVSTLHeapAllocate(10);
  ASSERT_NE(fallback, nullptr);
  QVSTLHeapFree(fallback);
  void* overflow = QVSTLOverflowAllocate(100);
  ASSERT_NE(overflow, nullptr);
  QVSTLHeapFree(overflow);
  // The registry object dies with this function, so the global pointer to it has to go first.
  MemoryHandler::InstallContextRegistry(nullptr);
}

TEST(ContainerAllocation, CommonAllocator) {
  ITaggedAllocator* common = GetCommonAllocator();
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(GetCommonAllocator(), common);
  void* p = common->AllocWithParams(64, nullptr);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 64);
  common->Free(p, 64);
  SetCommonAllocator(MemoryHandler::GetDefaultTaggedAllocator());
  EXPECT_EQ(GetCommonAllocator(), MemoryHandler::GetDefaultTaggedAllocator());
  SetCommonAllocator(nullptr);
}

TEST(ContainerAllocation, InternedParameterLists) {
  // The counters checked below are exact totals, so the pool and its statistics must start from
  // zero.
  ResetInternedParamsForTesting();
  const AllocParam name(AllocTag::Name, "Mesh");
  const AllocParam align(AllocTag::Alignment, 16, &name);
  const AllocParam line(AllocTag::Line, 12, &align);
  // Each item points at the one built before it, so the list reads File, Line, Alignment, Name.
  // Interning leaves out File and Line and keeps the other two in order.
  const AllocParam file(AllocTag::File, "mesh.cpp", &line);
  const AllocParam* first = InternAllocParams(&file);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tag, static_cast<int32_t>(AllocTag::Alignment));
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->tag, static_cast<int32_t>(AllocTag::Name));
  EXPECT_EQ(first->next->next, nullptr);
  EXPECT_EQ(InternAllocParams(&align), first) << "same tagged items, same run";
  EXPECT_EQ(InternAllocParams(&name), first->next) << "a run's tail matches too";

  const AllocParam only_line(AllocTag::Line, 5);
  const AllocParam file_line(AllocTag::File, "x.cpp", &only_line);
  EXPECT_EQ(InternAllocParams(&file_line), nullptr);
  const AllocParam empty(AllocTag::End, uintptr_t{0});
  EXPECT_EQ(InternAllocParams(&empty), nullptr);
  // Five calls were made but four count as lookups: 2 hits, 1 addition and 1 empty. One of the two
  // null results is therefore not counted at all.
  InternStats stats = GetInternStats();
  EXPECT_EQ(stats.lookups, 4u);
  EXPECT_EQ(stats.hits, 2u);
  EXPECT_EQ(stats.additions, 1u);
  EXPECT_EQ(stats.empties, 1u);

  // Fill the pool: 2 items used, each new list takes one.
  const AllocParam* last = nullptr;
  std::vector<std::unique_ptr<AllocParam>> lists;
  for (uintptr_t i = 0; i < 300; ++i) {
    // A different value per round prevents hits, so each list needs a new item. After 253 of them
    // the pool holds 2 + 253 = 255 items, and the 254th is refused and ends the loop.
    lists.push_back(std::make_unique<AllocParam>(AllocTag::HeapFlags, i + 1000));
    last = InternAllocParams(lists.back().get());
    if (last == nullptr) break;
  }
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(GetInternStats().additions, 1u + 253u);
  EXPECT_EQ(GetInternStats().overflows, 1u);
}

TEST(CommonString, ConstructAssignAppend) {
  CommonString s;
  s.Construct(nullptr);
  EXPECT_EQ(s.text, nullptr);
  s.Construct("");
  EXPECT_EQ(s.text, nullptr);
  // 15 characters and the terminator fill the 16-byte block exactly.
  s.Construct("fifteen chars!!");
  EXPECT_EQ(s.length, 15u);
  EXPECT_EQ(s.capacity, 16u);
  const char* block = s.text;
  s.AppendRange("x", 1);  // 16 == capacity: the terminator needs a new block
  EXPECT_NE(s.text, block);
  EXPECT_STREQ(s.text, "fifteen chars!!x");
  EXPECT_EQ(s.capacity, 32u);
  block = s.text;
  s.Append(" and more");
  EXPECT_EQ(s.text, block) << "fits in place";
  EXPECT_STREQ(s.text, "fifteen chars!!x and more");
  s.Append(nullptr).Append("");
  EXPECT_EQ(s.length, 25u);
  // 25 + 25 characters outgrow the 32-byte block, so the source lies in the block being replaced
  // and must be copied before that block is released.
  s.AppendRange(s.text, s.length);  // appending itself
  EXPECT_EQ(std::string(s.text), "fifteen chars!!x and morefifteen chars!!x and more");
  // The source again lies inside the string's own text, this time at offset 7.
  s.Assign(s.text + 7, 6);
  EXPECT_STREQ(s.text, " chars");
  // Assigning nothing keeps a block holding an empty text, whereas Construct with an empty text
  // leaves the pointer null.
  s.Assign("ignored", 0);
  EXPECT_EQ(s.length, 0u);
  ASSERT_NE(s.text, nullptr);
  EXPECT_STREQ(s.text, "");
  CommonString t;
  t.Append("starts empty");
  EXPECT_STREQ(t.text, "starts empty");
  const std::string long_text(300, 'L');
  t.Assign(long_text.c_str(), 300);
  EXPECT_EQ(t.capacity, 301u) << "past the pool's classes";
  EXPECT_EQ(std::string(t.text), long_text);
}

TEST(FastMemCopy, AllAlignmentsAndLengths) {
  unsigned char source[128], destination[160];
  // The factor 7 is odd, so the 128 values all differ and a copy from a shifted address is
  // noticed. None of them equals the 0xEE filler, so a stray copied byte cannot pass for an
  // untouched one.
  for (size_t i = 0; i < sizeof(source); ++i) source[i] = static_cast<unsigned char>(i * 7 + 3);
  for (size_t from = 0; from < 4; ++from) {
    for (size_t to = 0; to < 4; ++to) {
      for (size_t length : {0, 1, 3, 15, 16, 17, 33, 64, 100}) {
        std::memset(destination, 0xEE, sizeof(destination));
        FastMemCopy(source + from, destination + to, length);
        ASSERT_EQ(std::memcmp(destination + to, source + from, length), 0)
            << from << " " << to << " " << length;
        // Bytes on both sides of the copied range must keep the filler. The furthest copy ends at
        // 3 + 100 = 103, well inside the 160 bytes.
        for (size_t i = 0; i < to; ++i) ASSERT_EQ(destination[i], 0xEE);
        for (size_t i = to + length; i < sizeof(destination); ++i) ASSERT_EQ(destination[i], 0xEE);
      }
    }
  }
}

}  // namespace
