// Fixed-size block pools of the effects runtime, which the game objects'
// pools share.
//
// A pool takes a bit mask (one bit per block) and its blocks from a memory
// partition at Init and never grows. Alloc scans the mask words cyclically
// from the start word and takes the lowest clear bit of the first word that
// has one (on the last word only bits below the capacity count); that word
// becomes the start word. Free clears the bit and makes the block's word the
// start word. Callers steer where the next block comes from by setting the
// start word (the game objects put play-time and preview objects in the upper
// half). A full pool, a missing partition or a partition without room give
// null. A pointer inside the pool that is not a live block (off a block
// boundary, or already free) is reported on the memory channel and changes
// nothing. Block sizes are rounded up to 16 so every block keeps the first
// one's alignment. Main thread only.
#ifndef ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_ORVI_BLOCK_ALLOC_H_
#define ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_ORVI_BLOCK_ALLOC_H_

#include <cstddef>
#include <cstdint>

class MemoryPartition;

class OrviBlockAlloc {
 public:
  // False (and an empty pool) when the partition is null or has no room.
  bool Init(uint32_t count, MemoryPartition* partition, uint32_t blockSize);
  // Gives the mask and the blocks back to the partition.
  void Shutdown();
  void* Alloc();
  // Ignores null and pointers outside the pool; reports and refuses the
  // rest of what is not a live block.
  void Free(void* block);

  bool Owns(const void* block) const;
  bool IsUsed(uint32_t index) const;
  void* Block(uint32_t index) const { return mBlocks + size_t{index} * mBlockSize; }
  uint32_t IndexOf(const void* block) const;
  void SetStartWord(uint32_t word) { mStartWord = word < mWordCount ? word : 0; }

  uint32_t capacity() const { return mCapacity; }
  uint32_t used() const { return mUsed; }
  uint32_t wordCount() const { return mWordCount; }
  uint32_t startWord() const { return mStartWord; }
  uint32_t blockSize() const { return mBlockSize; }
  const uint32_t* mask() const { return mMask; }

 private:
  MemoryPartition* mPartition = nullptr;
  uint32_t* mMask = nullptr;
  uint8_t* mBlocks = nullptr;
  uint32_t mCapacity = 0;
  uint32_t mBlockSize = 0;
  uint32_t mUsed = 0;
  uint32_t mStartWord = 0;
  uint32_t mWordCount = 0;
};

// Walks the used blocks of a pool in block order.
class OrviBlockIterator {
 public:
  explicit OrviBlockIterator(const OrviBlockAlloc& pool) : mPool(pool) {}
  // The next used block, or null after the last.
  void* Next();

 private:
  const OrviBlockAlloc& mPool;
  int64_t mIndex = -1;
};

#endif  // ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_ORVI_BLOCK_ALLOC_H_
