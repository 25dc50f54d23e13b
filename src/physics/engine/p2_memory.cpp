/*
 * Supplies heap, pooled and scratch memory on top of one replaceable partition. p2Alloc and p2Free
 * put a size header before each block, so the running total of held bytes can be kept without the
 * caller passing sizes. The block allocator carves chunks from that pair into size classes with
 * free lists, while the stack allocator serves scratch blocks that must be freed in reverse order.
 * The partition, report function and byte total are plain globals without a lock, so callers must
 * serialise their use.
 */
#include "physics/engine/p2_memory.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The header keeps the block's total size; it is 16 bytes rather than 4 so
// that what follows stays aligned for pointers and doubles on 64-bit.
constexpr int32_t kHeaderSize = 16;
// Each request to the partition carries this same tag and line, whichever engine code asked for
// the memory.
const char* const kAllocSource = "Common/p2Settings";
constexpr int kAllocLine = 38;

class MallocPartition : public p2PartitionAllocator {
 public:
  void* Allocate(size_t size, const char*, int) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
};

MallocPartition gMallocPartition;
p2PartitionAllocator* gPartition = &gMallocPartition;
int64_t gHeldBytes = 0;

void StderrReport(const char* message) { std::fprintf(stderr, "physics: %s\n", message); }
p2ReportFunction gReport = StderrReport;

const int32_t kBlockSizes[kP2BlockSizeCount] = {16,  32,  64,  96,  128, 160, 192,
                                                224, 256, 320, 384, 448, 512, 640};

// Maps a byte count to the index of the smallest class that holds it: 16 gives class 0, 17 gives
// class 1 (32 bytes), 100 gives class 4 (128 bytes). One step of j per byte is enough because the
// class sizes ascend.
struct SizeTable {
  uint8_t classOf[kP2MaxBlockSize + 1];
  SizeTable() {
    int32_t j = 0;
    classOf[0] = 0;
    for (int32_t i = 1; i <= kP2MaxBlockSize; ++i) {
      if (i > kBlockSizes[j]) ++j;
      classOf[i] = static_cast<uint8_t>(j);
    }
  }
};

const SizeTable& GetSizeTable() {
  static const SizeTable table;
  return table;
}

}  // namespace

// Null restores malloc. Blocks do not remember their partition, so switch only while none are
// held: p2Free gives a block to whichever partition is current.
void p2SetPartition(p2PartitionAllocator* partition) {
  gPartition = partition ? partition : &gMallocPartition;
}

p2PartitionAllocator* p2GetPartition() { return gPartition; }

// The total counts the header too: a request for 100 bytes adds 116 to the held bytes, and p2Free
// subtracts the same 116 read back from the header.
void* p2Alloc(int32_t size) {
  if (size < 0) return nullptr;
  int32_t total = size + kHeaderSize;
  char* raw = static_cast<char*>(gPartition->Allocate(static_cast<size_t>(total), kAllocSource, kAllocLine));
  if (!raw) return nullptr;
  std::memcpy(raw, &total, sizeof(total));
  gHeldBytes += total;
  return raw + kHeaderSize;
}

void p2Free(void* block) {
  if (!block) return;
  char* raw = static_cast<char*>(block) - kHeaderSize;
  int32_t total;
  std::memcpy(&total, raw, sizeof(total));
  gHeldBytes -= total;
  gPartition->Free(raw);
}

int64_t p2GetHeldBytes() { return gHeldBytes; }

void p2SetReportFunction(p2ReportFunction function) { gReport = function ? function : StderrReport; }

// Messages longer than 511 characters are cut to fit the buffer.
void p2Report(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  gReport(text);
}

p2BlockAllocator::p2BlockAllocator() : mChunkCount(0), mChunkSpace(kP2ChunkArrayIncrement) {
  GetSizeTable();
  mChunks = static_cast<Chunk*>(p2Alloc(mChunkSpace * static_cast<int32_t>(sizeof(Chunk))));
  if (mChunks) {
    std::memset(mChunks, 0, mChunkSpace * sizeof(Chunk));
  } else {
    // With zero space the first small Allocate finds the array full and tries again to create it.
    mChunkSpace = 0;
  }
  std::memset(mFreeLists, 0, sizeof(mFreeLists));
}

// Releases whole chunks, so small blocks still in use become invalid, and no destructors run for
// objects in them. Oversized blocks are not in a chunk and must be freed by their owner.
p2BlockAllocator::~p2BlockAllocator() {
  for (int32_t i = 0; i < mChunkCount; ++i) p2Free(mChunks[i].blocks);
  p2Free(mChunks);
}

void* p2BlockAllocator::Allocate(int32_t size) {
  // Empty and oversized requests bypass the classes; Free repeats this test, so it must be given
  // the size used here.
  if (size <= 0 || size > kP2MaxBlockSize) return p2Alloc(size <= 0 ? 1 : size);
  int32_t index = GetSizeTable().classOf[size];
  if (mFreeLists[index]) {
    Block* block = mFreeLists[index];
    mFreeLists[index] = block->next;
    return block;
  }
  if (mChunkCount == mChunkSpace) {
    int32_t space = mChunkSpace + kP2ChunkArrayIncrement;
    Chunk* chunks = static_cast<Chunk*>(p2Alloc(space * static_cast<int32_t>(sizeof(Chunk))));
    // The old array is still in place here, so a failure leaves existing chunks and free lists
    // usable.
    if (!chunks) return nullptr;
    if (mChunks) std::memcpy(chunks, mChunks, mChunkCount * sizeof(Chunk));
    std::memset(chunks + mChunkCount, 0, (space - mChunkCount) * sizeof(Chunk));
    p2Free(mChunks);
    mChunks = chunks;
    mChunkSpace = space;
  }
  char* memory = static_cast<char*>(p2Alloc(kP2ChunkSize));
  if (!memory) return nullptr;
  Chunk* chunk = mChunks + mChunkCount;
  int32_t blockSize = kBlockSizes[index];
  chunk->blockSize = blockSize;
  chunk->blocks = reinterpret_cast<Block*>(memory);
  // Rounds down; any tail too short for a whole block stays unused.
  int32_t blockCount = kP2ChunkSize / blockSize;
  for (int32_t i = 0; i < blockCount - 1; ++i) {
    Block* block = reinterpret_cast<Block*>(memory + blockSize * i);
    block->next = reinterpret_cast<Block*>(memory + blockSize * (i + 1));
  }
  reinterpret_cast<Block*>(memory + blockSize * (blockCount - 1))->next = nullptr;
  // The first block goes to the caller and the rest become the free list, which was empty on this
  // path.
  mFreeLists[index] = chunk->blocks->next;
  ++mChunkCount;
  return chunk->blocks;
}

// Small blocks return to their class list, not to the partition, so held bytes do not drop. The
// size picks the list: one from another class would later hand the block out as the wrong length.
void p2BlockAllocator::Free(void* p, int32_t size) {
  if (!p) return;
  if (size <= 0 || size > kP2MaxBlockSize) {
    p2Free(p);
    return;
  }
  int32_t index = GetSizeTable().classOf[size];
  Block* block = static_cast<Block*>(p);
  block->next = mFreeLists[index];
  mFreeLists[index] = block;
}

p2StackAllocator::p2StackAllocator()
    : mIndex(0), mAllocation(0), mMaxAllocation(0), mEntryCount(0), mOverflow(nullptr) {}

p2StackAllocator::~p2StackAllocator() {
  // Outstanding allocations at destruction are a caller error; give back
  // what came from the partition rather than leak it.
  while (mOverflow) Free(reinterpret_cast<char*>(mOverflow) + sizeof(Overflow));
  mSpillPeak = INT32_MIN;  // no growing on the way out
  while (mEntryCount > 0) Free(mEntries[mEntryCount - 1].data);
  if (mReserve) p2Free(mReserve);
}

// Runs when the last entry is freed, so nothing points into the reserve being replaced. A peak of
// 100000 bytes gives a reserve of 125008. If the allocation fails, later spills go to the
// partition and raise the peak again for another try.
void p2StackAllocator::GrowReserve() {
  if (mSpillPeak <= mReserveSize) return;
  if (mReserve) p2Free(mReserve);
  // A quarter more, so a world that keeps growing does not regrow each step.
  int64_t size = (static_cast<int64_t>(mSpillPeak) + mSpillPeak / 4 + 15) & ~int64_t{15};
  size = std::min<int64_t>(size, INT32_MAX & ~15);
  mReserve = static_cast<char*>(p2Alloc(static_cast<int32_t>(size)));
  mReserveSize = mReserve ? static_cast<int32_t>(size) : 0;
  mSpillPeak = 0;
}

void* p2StackAllocator::Allocate(int32_t size) {
  if (size < 0) return nullptr;
  // Keep every scratch block 16-byte aligned.
  int32_t rounded = (size + 15) & ~15;
  // With the entry table full, blocks are chained through their own headers instead. They are
  // newer than every table entry, so Free must empty this chain first.
  if (mEntryCount == kP2MaxStackEntries) {
    static_assert(sizeof(Overflow) <= 16, "overflow header keeps the block aligned");
    char* raw = static_cast<char*>(p2Alloc(rounded + 16));
    if (!raw) return nullptr;
    Overflow* overflow = reinterpret_cast<Overflow*>(raw);
    overflow->previous = mOverflow;
    overflow->size = rounded;
    mOverflow = overflow;
    mAllocation += rounded;
    if (mAllocation > mMaxAllocation) mMaxAllocation = mAllocation;
    return raw + 16;
  }
  Entry* entry = mEntries + mEntryCount;
  entry->size = rounded;
  if (mIndex + rounded > kP2StackSize) {
    if (rounded <= mReserveSize - mReserveIndex) {
      entry->data = mReserve + mReserveIndex;
      entry->source = Source::kReserve;
      mReserveIndex += rounded;
    } else {
      entry->data = static_cast<char*>(p2Alloc(rounded));
      if (!entry->data) return nullptr;
      entry->source = Source::kPartition;
    }
    // Counts reserve and partition spills alike, so the peak tells how large a reserve would have
    // held them together.
    mSpilled += rounded;
    mSpillPeak = std::max(mSpillPeak, mSpilled);
  } else {
    entry->data = mData + mIndex;
    entry->source = Source::kBuffer;
    mIndex += rounded;
  }
  mAllocation += rounded;
  if (mAllocation > mMaxAllocation) mMaxAllocation = mAllocation;
  ++mEntryCount;
  return entry->data;
}

void p2StackAllocator::Free(void* p) {
  if (!p) return;
  if (mOverflow) {
    char* raw = static_cast<char*>(p) - 16;
    if (raw != reinterpret_cast<char*>(mOverflow)) {
      p2Report("stack allocator: free out of order ignored");
      return;
    }
    mAllocation -= mOverflow->size;
    mOverflow = mOverflow->previous;
    p2Free(raw);
    return;
  }
  // Only the newest block can go, since the buffer and reserve are released by moving an index
  // back; any other pointer is reported and left allocated.
  if (mEntryCount == 0 || mEntries[mEntryCount - 1].data != p) {
    p2Report("stack allocator: free out of order ignored");
    return;
  }
  Entry* entry = mEntries + mEntryCount - 1;
  switch (entry->source) {
    case Source::kBuffer:
      mIndex -= entry->size;
      break;
    case Source::kReserve:
      mReserveIndex -= entry->size;
      mSpilled -= entry->size;
      break;
    case Source::kPartition:
      p2Free(p);
      mSpilled -= entry->size;
      break;
  }
  mAllocation -= entry->size;
  --mEntryCount;
  if (mEntryCount == 0) GrowReserve();
}
