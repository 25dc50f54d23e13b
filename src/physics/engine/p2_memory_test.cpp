/*
 * Checks the engine's memory layers from the bottom up: raw blocks, the block allocator, the stack
 * allocator, then a whole world short of memory, and last the report sink. The fixture puts a
 * counting partition under the engine, so a test can compare the number of outstanding blocks
 * before and after a step, or lower the limit to force a refusal. Allocators, worlds and report
 * captures are locals of the test body, so they are gone before TearDown looks for leaked blocks.
 */
#include "physics/engine/p2_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "physics/engine/p2_testutil.h"
#include "physics/world/p2_world.h"

namespace {

class EngineMemoryTest : public ::testing::Test {
 protected:
  // The partition must be in place before the test body makes its first engine allocation, or a
  // block could be freed to a different partition than it came from.
  void SetUp() override { p2SetPartition(&partition_); }
  void TearDown() override {
    p2SetPartition(nullptr);
    EXPECT_EQ(partition_.outstanding, 0) << "every partition block must come back";
  }
  // GoogleTest builds a new fixture for each test, so the count and the limit start fresh.
  CountingPartition partition_;
};

TEST_F(EngineMemoryTest, RawBlocksComeFromThePartitionAndAreCounted) {
  int64_t before = p2GetHeldBytes();
  void* p = p2Alloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(partition_.lastSource, "Common/p2Settings");
  EXPECT_EQ(partition_.lastLine, 38);
  // Strictly more than 100 bytes, because the size header counts as held too.
  EXPECT_GT(p2GetHeldBytes(), before + 100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  p2Free(p);
  EXPECT_EQ(p2GetHeldBytes(), before);

  // With nothing left to give, the partition's refusal must reach the caller as null.
  partition_.limit = 0;
  EXPECT_EQ(p2Alloc(100), nullptr);
}

TEST_F(EngineMemoryTest, FreedBlockIsReusedByTheSameSizeClass) {
  p2BlockAllocator allocator;
  void* body = allocator.Allocate(148);
  allocator.Free(body, 148);
  // 148 and 160 share a class, so the next request of either takes it back.
  EXPECT_EQ(allocator.Allocate(160), body);
  // The freed block is in use again, so this one has to be carved from the chunk already held: a
  // new address, but still one chunk.
  void* other = allocator.Allocate(148);
  EXPECT_NE(other, body);
  EXPECT_EQ(allocator.GetChunkCount(), 1);
}

TEST_F(EngineMemoryTest, ChunkArrayGrowsBy128AndEverythingReturnsOnDestruction) {
  int64_t before = p2GetHeldBytes();
  {
    p2BlockAllocator allocator;
    EXPECT_EQ(allocator.GetChunkSpace(), 128);
    // Six 640-byte blocks fill a 4096-byte chunk.
    for (int i = 0; i < 128 * 6; ++i) ASSERT_NE(allocator.Allocate(640), nullptr);
    // 128 * 6 = 768 blocks fill 128 chunks exactly; 6 * 640 = 3840, and the 256 bytes left in a
    // chunk cannot hold a seventh block. The 769th request therefore needs chunk 129, and the full
    // chunk array grows from 128 to 256 places.
    EXPECT_EQ(allocator.GetChunkCount(), 128);
    EXPECT_EQ(allocator.GetChunkSpace(), 128);
    ASSERT_NE(allocator.Allocate(640), nullptr);
    EXPECT_EQ(allocator.GetChunkCount(), 129);
    EXPECT_EQ(allocator.GetChunkSpace(), 256);
  }
  EXPECT_EQ(p2GetHeldBytes(), before);
}

TEST_F(EngineMemoryTest, OutOfRangeBlockSizesFallBackToThePartition) {
  p2BlockAllocator allocator;
  // Counted after construction, so that memory the allocator takes for itself stays out of the
  // comparison.
  long outstanding = partition_.outstanding;
  void* big = allocator.Allocate(641);
  void* empty = allocator.Allocate(0);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(partition_.outstanding, outstanding + 2);
  allocator.Free(empty, 0);
  allocator.Free(big, 641);
  EXPECT_EQ(partition_.outstanding, outstanding);
}

TEST_F(EngineMemoryTest, StackAllocatorSpillsOversizedRequestsToThePartition) {
  // Held on the heap because the object embeds its 102400-byte buffer.
  auto stack = std::make_unique<p2StackAllocator>();
  void* a = stack->Allocate(1000);
  int32_t index = stack->GetIndex();
  long outstanding = partition_.outstanding;
  // One byte more than the whole buffer, so it would spill even from an empty stack, and the
  // buffer index must not move.
  void* big = stack->Allocate(102401);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(stack->GetIndex(), index);
  EXPECT_EQ(partition_.outstanding, outstanding + 1);
  EXPECT_GE(stack->GetMaxAllocation(), 1000 + 102401);
  stack->Free(big);
  // The spill goes straight back while a is still live; a reserve is only taken once the stack
  // empties.
  EXPECT_EQ(partition_.outstanding, outstanding);
  EXPECT_EQ(stack->GetIndex(), index);
  stack->Free(a);
  EXPECT_EQ(stack->GetIndex(), 0);
  EXPECT_EQ(stack->GetAllocation(), 0);
}

TEST_F(EngineMemoryTest, StackAllocatorKeepsAReserveForItsLargestSpill) {
  long outstanding = partition_.outstanding;
  {
    auto stack = std::make_unique<p2StackAllocator>();
    // A step that spills twice, then empties: the spills come from the
    // partition once, and the stack keeps one reserve for both.
    void* first = stack->Allocate(150000);
    void* second = stack->Allocate(120000);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(partition_.outstanding, outstanding + 2);
    stack->Free(second);
    stack->Free(first);
    // Both spills went back and one reserve of their combined demand, 270000 bytes, took their
    // place.
    EXPECT_EQ(partition_.outstanding, outstanding + 1);

    // The next steps are served from the reserve, in order, without the
    // partition; what outgrows it spills once more and grows it again.
    for (long spills : {1, 0}) {
      char* a = static_cast<char*>(stack->Allocate(150000));
      char* b = static_cast<char*>(stack->Allocate(120000));
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_GE(b, a + 150000);
      EXPECT_EQ(partition_.outstanding, outstanding + 1);
      // In the first round 150000 + 120000 fill the reserve, so these 200000 bytes spill. Emptying
      // the stack then grows the reserve to the new peak of 470000, and the second round spills
      // nothing.
      void* c = stack->Allocate(200000);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(partition_.outstanding, outstanding + 1 + spills);
      stack->Free(c);
      stack->Free(b);
      stack->Free(a);
      EXPECT_EQ(stack->GetAllocation(), 0);
      EXPECT_EQ(partition_.outstanding, outstanding + 1);
    }
  }
  EXPECT_EQ(partition_.outstanding, outstanding);
}

TEST_F(EngineMemoryTest, StackAllocatorServesMoreThan32OutstandingAllocations) {
  ReportCapture reports;
  auto stack = std::make_unique<p2StackAllocator>();
  std::vector<int*> blocks;
  for (int i = 0; i < 40; ++i) {
    int* p = static_cast<int*>(stack->Allocate(64));
    ASSERT_NE(p, nullptr);
    *p = i;
    blocks.push_back(p);
  }
  // Each block still holds its own number, so none overlap. 40 * 64 = 2560 bytes fit the buffer
  // easily; it is the limit of 32 entries that sends the last eight to the partition.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(*blocks[i], i);
  for (int i = 39; i >= 0; --i) stack->Free(blocks[i]);
  EXPECT_EQ(stack->GetAllocation(), 0);
  EXPECT_EQ(stack->GetIndex(), 0);
  EXPECT_TRUE(ReportCapture::Messages().empty());

  // A free that is not the most recent allocation is refused, not obeyed.
  void* first = stack->Allocate(16);
  void* second = stack->Allocate(16);
  stack->Free(first);
  EXPECT_TRUE(reports.Saw("out of order"));
  // The refused call left both allocations in place, so freeing them in the right order still
  // empties the stack.
  stack->Free(second);
  stack->Free(first);
  EXPECT_EQ(stack->GetAllocation(), 0);
}

TEST_F(EngineMemoryTest, AWorldWithoutRoomForItsBroadPhaseStillSteps) {
  ReportCapture reports;
  // Room for the chunk array and a few chunks, not for the broad phase.
  partition_.limit = 40000;
  {
    auto world = std::make_unique<p2World>(TestWorldBox(), p2Vec2(0.0f, -10.0f));
    EXPECT_FALSE(world->HasBroadPhase());
    EXPECT_TRUE(reports.Saw("no memory for the broad phase"));
    p2Body* box = AddBox(world.get(), p2Vec2(0.0f, 5.0f), 0.5f, 0.5f, 1.0f);
    ASSERT_NE(box, nullptr);
    p2BodyDef bare;
    p2Body* empty = world->CreateBody(&bare);
    // A body without shapes needs no proxy, so it can be moved even with no broad phase.
    EXPECT_TRUE(empty->SetXForm(p2Vec2(1.0f, 1.0f), 0.0f));
    for (int i = 0; i < 10; ++i) world->Step(1.0f / 60.0f);
    // Without a proxy the shape cannot be tracked, so the body freezes.
    EXPECT_TRUE(box->IsFrozen());
    // Once the chunks run out, creation fails instead of crashing.
    int created = 0;
    while (AddCircle(world.get(), p2Vec2(0.0f, 0.0f), 0.5f, 1.0f) && created < 1000) ++created;
    // The loop also stops at 1000, so a smaller count proves that a creation returned null.
    EXPECT_LT(created, 1000);
  }
}

TEST(EngineReportTest, ReportsReachTheInstalledFunction) {
  {
    ReportCapture reports;
    p2Report("value %d", 7);
    ASSERT_EQ(ReportCapture::Messages().size(), 1u);
    EXPECT_EQ(ReportCapture::Messages()[0], "value 7");
  }
  // The capture has gone out of scope, so reports must reach the default sink again.
  testing::internal::CaptureStderr();
  p2Report("to stderr");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("to stderr"), std::string::npos);
}

}  // namespace
