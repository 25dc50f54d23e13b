/*
 * Runs a fixed pool on two partition allocations, the mask words and the block storage. Init
 * publishes both together or neither, so the other methods can take a set pointer as proof of a
 * complete pool. Alloc and Free keep the mask, the used count and the start word in step, and the
 * iterator reads the same mask without changing it.
 */
#include "framework/memory/block_allocators/orvi_block_alloc.h"

#include <cstring>

#include "framework/memory/memory_map.h"
#include "framework/memory/memory_report.h"

namespace {
constexpr const char* kOwner = "OrviBlockAlloc";
}

bool OrviBlockAlloc::Init(uint32_t count, MemoryPartition* partition, uint32_t blockSize) {
  // Runs before the checks, so a failed Init also leaves an earlier pool released and empty.
  Shutdown();
  if (partition == nullptr || count == 0 || blockSize == 0) return false;
  uint32_t words = (count + 31) / 32;
  blockSize = (blockSize + 15) & ~15u;  // every block keeps the 16-byte alignment of the first
  auto* mask = static_cast<uint32_t*>(partition->Allocate(words * 4, kOwner, __LINE__));
  // Widening count first keeps the product from wrapping at 32 bits.
  auto* blocks = static_cast<uint8_t*>(partition->Allocate(size_t{count} * blockSize, kOwner, __LINE__));
  // Either request may fail alone; the one that succeeded goes back before any member is set.
  if (mask == nullptr || blocks == nullptr) {
    if (mask != nullptr) partition->Free(mask);
    if (blocks != nullptr) partition->Free(blocks);
    return false;
  }
  std::memset(mask, 0, words * 4);
  mPartition = partition;
  mMask = mask;
  mBlocks = blocks;
  mCapacity = count;
  mBlockSize = blockSize;
  mWordCount = words;
  mUsed = 0;
  mStartWord = 0;
  return true;
}

void OrviBlockAlloc::Shutdown() {
  if (mPartition != nullptr) {
    mPartition->Free(mMask);
    mPartition->Free(mBlocks);
  }
  *this = OrviBlockAlloc();
}

void* OrviBlockAlloc::Alloc() {
  if (mMask == nullptr || mUsed >= mCapacity) return nullptr;
  for (uint32_t n = 0; n < mWordCount; ++n) {
    uint32_t w = (mStartWord + n) % mWordCount;
    uint32_t bits = 32;
    if (w == mWordCount - 1 && mCapacity % 32 != 0) bits = mCapacity % 32;
    // Shifting a 32-bit value by 32 is undefined, so a full word gets its own constant. With 33
    // blocks the last word has bits = 1 and usable = 1.
    uint32_t usable = bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    uint32_t free = ~mMask[w] & usable;
    if (free == 0) continue;
    // The count of trailing zeros is undefined for 0, which the check above rules out.
    uint32_t bit = static_cast<uint32_t>(__builtin_ctz(free));
    mMask[w] |= 1u << bit;
    ++mUsed;
    mStartWord = w;
    return Block(w * 32 + bit);
  }
  return nullptr;
}

bool OrviBlockAlloc::Owns(const void* block) const {
  auto* p = static_cast<const uint8_t*>(block);
  // Also true for a free block; IsUsed tells the two apart.
  return mBlocks != nullptr && p >= mBlocks && p < mBlocks + size_t{mCapacity} * mBlockSize &&
         (p - mBlocks) % mBlockSize == 0;
}

uint32_t OrviBlockAlloc::IndexOf(const void* block) const {
  // Division rounds down, so a pointer inside a block gives that block's index; one outside the
  // pool gives a meaningless number.
  return static_cast<uint32_t>((static_cast<const uint8_t*>(block) - mBlocks) / mBlockSize);
}

bool OrviBlockAlloc::IsUsed(uint32_t index) const {
  return index < mCapacity && (mMask[index / 32] & (1u << (index % 32))) != 0;
}

void OrviBlockAlloc::Free(void* block) {
  if (block == nullptr || mBlocks == nullptr) return;
  auto* p = static_cast<const uint8_t*>(block);
  if (p < mBlocks || p >= mBlocks + size_t{mCapacity} * mBlockSize) return;
  // Inside the pool but not a live block: freeing it would release a
  // neighbour or count the same block twice.
  if ((p - mBlocks) % mBlockSize != 0) {
    zanvil::memory::Report("OrviBlockAlloc: free of %p refused: not the start of a block", block);
    return;
  }
  uint32_t index = IndexOf(block);
  if (!IsUsed(index)) {
    zanvil::memory::Report("OrviBlockAlloc: free of %p refused: block %u is already free", block, index);
    return;
  }
  mMask[index / 32] &= ~(1u << (index % 32));
  --mUsed;
  mStartWord = index / 32;
}

void* OrviBlockIterator::Next() {
  // The index starts at -1, so the first step looks at block 0; the signed 64-bit comparison keeps
  // -1 below any capacity.
  while (++mIndex < static_cast<int64_t>(mPool.capacity())) {
    if (mPool.IsUsed(static_cast<uint32_t>(mIndex))) return mPool.Block(static_cast<uint32_t>(mIndex));
  }
  return nullptr;
}
