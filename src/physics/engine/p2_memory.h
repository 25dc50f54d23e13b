// Memory and problem reports of the rigid-body engine.
//
// Every byte the engine holds comes from one partition, reached through the
// p2PartitionAllocator interface; until the game installs its partition a
// malloc/free default serves it. Three layers sit on top: raw blocks with a
// size header (counted in p2GetHeldBytes), p2BlockAllocator (small fixed
// blocks from 4096-byte chunks) and p2StackAllocator (last-in first-out
// scratch memory inside the world). Problems the engine refuses or clamps
// (full pools, bad definitions) go to an installable report function whose
// default writes to stderr. Main thread only; nothing here locks.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_MEMORY_H_
#define ZANVIL_PHYSICS_ENGINE_P2_MEMORY_H_

#include <cstddef>
#include <cstdint>

// The memory partition the engine allocates from. Allocate answers null on
// exhaustion (the partition reports it).
class p2PartitionAllocator {
 public:
  virtual ~p2PartitionAllocator() = default;
  virtual void* Allocate(size_t size, const char* source, int line) = 0;
  virtual void Free(void* block) = 0;
};

// Installs the partition (null restores the malloc default). Install it
// before the first allocation and never while the engine holds memory.
void p2SetPartition(p2PartitionAllocator* partition);
p2PartitionAllocator* p2GetPartition();

// Raw partition block with a size header; null when the partition is full.
void* p2Alloc(int32_t size);
void p2Free(void* block);
// Bytes the engine holds in the partition, headers included.
int64_t p2GetHeldBytes();

using p2ReportFunction = void (*)(const char* message);
// Installs the sink for engine reports (null restores stderr).
void p2SetReportFunction(p2ReportFunction function);
void p2Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr int kP2ChunkSize = 4096;
constexpr int kP2MaxBlockSize = 640;
constexpr int kP2BlockSizeCount = 14;
constexpr int kP2ChunkArrayIncrement = 128;

// Small fixed-size blocks for bodies, shapes, joints and contacts. Blocks are
// 8-byte aligned, as the partitions under them promise no more. Requests of
// 0 or above 640 bytes are served as raw partition blocks (Free must then be
// given the same size).
class p2BlockAllocator {
 public:
  p2BlockAllocator();
  ~p2BlockAllocator();
  p2BlockAllocator(const p2BlockAllocator&) = delete;
  p2BlockAllocator& operator=(const p2BlockAllocator&) = delete;

  void* Allocate(int32_t size);
  void Free(void* block, int32_t size);

  int32_t GetChunkCount() const { return mChunkCount; }
  int32_t GetChunkSpace() const { return mChunkSpace; }

 private:
  struct Block {
    Block* next;
  };
  struct Chunk {
    int32_t blockSize;
    Block* blocks;
  };

  Chunk* mChunks;
  int32_t mChunkCount;
  int32_t mChunkSpace;
  Block* mFreeLists[kP2BlockSizeCount];
};

constexpr int kP2StackSize = 102400;
constexpr int kP2MaxStackEntries = 32;

// Scratch memory freed in reverse order of allocation. A request that does
// not fit the buffer, or that comes when all 32 entries are in use, is
// served from the partition instead. Requests past the buffer go first to a
// reserve taken from the partition, which grows to the largest such demand
// seen each time the stack empties: a big world's every step then reuses
// the same warm memory instead of fresh pages from the partition.
class p2StackAllocator {
 public:
  p2StackAllocator();
  ~p2StackAllocator();
  p2StackAllocator(const p2StackAllocator&) = delete;
  p2StackAllocator& operator=(const p2StackAllocator&) = delete;

  void* Allocate(int32_t size);
  // Releases the most recent allocation; p must be that allocation.
  void Free(void* p);

  int32_t GetIndex() const { return mIndex; }
  int32_t GetAllocation() const { return mAllocation; }
  int32_t GetMaxAllocation() const { return mMaxAllocation; }

 private:
  enum class Source : uint8_t { kBuffer, kReserve, kPartition };
  struct Entry {
    char* data;
    int32_t size;
    Source source;
  };
  // Called whenever the stack empties.
  void GrowReserve();
  // Allocations beyond the 32 entries, chained newest first.
  struct Overflow {
    Overflow* previous;
    int32_t size;
  };

  alignas(16) char mData[kP2StackSize];
  int32_t mIndex;
  int32_t mAllocation;
  int32_t mMaxAllocation;
  Entry mEntries[kP2MaxStackEntries];
  int32_t mEntryCount;
  Overflow* mOverflow;
  char* mReserve = nullptr;
  int32_t mReserveSize = 0;
  int32_t mReserveIndex = 0;
  // Bytes held past the buffer (reserve and partition), now and at most
  // since the reserve last grew.
  int32_t mSpilled = 0;
  int32_t mSpillPeak = 0;
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_MEMORY_H_
