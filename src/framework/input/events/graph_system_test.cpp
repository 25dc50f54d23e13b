/*
 * Checks the reference count, the instance pointer and the allocator hook with an allocator that
 * only counts its references.
 */
#include "framework/input/events/graph_system.h"

#include <gtest/gtest.h>

#include "framework/memory/local_allocator.h"

namespace {

class CountingAllocator : public ITaggedAllocator {
 public:
  void* AllocWithParams(size_t, const AllocParam*) override { return nullptr; }
  void Free(void*, size_t) override {}
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }
  int refs = 0;
};

TEST(GraphSystemTest, HoldsItsAllocatorAndFillsAnEmptyHookOnly) {
  CountingAllocator allocator;
  // The hook outlives each graph system, so it is emptied here and again at the end.
  SetDefaultAllocator(nullptr);
  {
    PlimGraphSystem graph(&allocator);
    EXPECT_EQ(PlimGraphSystem::Instance(), &graph);
    EXPECT_EQ(allocator.refs, 1);
    EXPECT_EQ(GetDefaultAllocatorHook(), GetShapeQNIallocator());
  }
  EXPECT_EQ(allocator.refs, 0);
  EXPECT_EQ(PlimGraphSystem::Instance(), nullptr);
  // A hook already set must be left alone.
  SetDefaultAllocator(&allocator);
  PlimGraphSystem graph(&allocator);
  EXPECT_EQ(GetDefaultAllocatorHook(), &allocator);
  SetDefaultAllocator(nullptr);
}

}  // namespace
