// The small-object heap of the effects runtime, which the Murlo store shares
// for its names: blocks of 8 to 254 bytes kept in pages taken from a memory
// partition. The first page is kept for the heap's whole life; growth pages
// are taken when no page has room and given back as soon as they empty.
//
// Blocks describe themselves: the first byte holds the block size with bit 0
// set while the block is in use and the last byte holds the size again, so a
// freed block finds both neighbours and merges with the free ones. Free
// blocks of each even size are chained by 16-bit offsets from the page's data
// area, which limits a page's data area to 65,534 bytes. The caller's memory
// starts one byte after the size byte: a request of n bytes takes a block of
// (n + 3) rounded down to even, at least 8; requests above 252 bytes fail.
//
// Every page also keeps one bit per possible block start, set while a block
// starting there is handed out. A free that names no live block (already
// freed, not a block start, in no page) is reported on the memory channel
// and changes nothing; a live block whose size bytes no longer agree means
// somebody wrote over the heap, and that stops the program with a
// diagnostic. Main thread only; no locks.
#ifndef ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_ORVI_SMALL_ALLOC_H_
#define ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_ORVI_SMALL_ALLOC_H_

#include <cstddef>
#include <cstdint>
#include <string>

class MemoryPartition;

class OrviSmallAlloc {
 public:
  static constexpr uint32_t kSmallestBlock = 8;
  static constexpr uint32_t kLargestBlock = 254;
  // Largest request of the unaligned and the 4-aligned allocation.
  static constexpr uint32_t kLargestRequest = 252;
  static constexpr uint32_t kLargestAlignedRequest = kLargestRequest - 4;

  struct Page;

  // The process-wide heap that the runtime creates at its start.
  static OrviSmallAlloc& Get();

  OrviSmallAlloc() = default;
  ~OrviSmallAlloc();
  OrviSmallAlloc(const OrviSmallAlloc&) = delete;
  OrviSmallAlloc& operator=(const OrviSmallAlloc&) = delete;

  // Takes the first page (kept until Destroy); false when the partition is
  // null or has no room. A heap that exists is destroyed first.
  bool Create(MemoryPartition* partition, uint32_t first_page_size, uint32_t growth_page_size);
  // Gives every page back, the first one included.
  void Destroy();

  // Unaligned block: an exact fit, else a split of a larger free block, else
  // a split in a new growth page. Null when none of these works.
  void* AllocUnaligned(size_t n);
  // The same for n + 4 bytes, then moved up to the first multiple of 4
  // strictly above the block's memory; the byte just before the returned
  // pointer holds the distance moved (1 to 4). Free it with FreeAligned.
  void* Alloc(size_t n);
  // Takes a pointer from AllocUnaligned; null is ignored.
  void Free(void* p);
  // Takes a pointer from Alloc; null is ignored.
  void FreeAligned(void* p);

  // The steps of AllocUnaligned, for callers that want one of them only.
  void* AllocExact(size_t n);
  void* AllocSplit(size_t n);
  // A new page of size bytes at the end of the page list, or null.
  Page* AddPage(uint32_t size);

  // Walks every page: block chains, size bytes, free lists and counters.
  // False with the first broken invariant in why.
  bool CheckConsistency(std::string* why) const;

  bool created() const { return partition_ != nullptr; }
  uint32_t PageCount() const;
  uint32_t UsedBlocks() const;
  uint32_t UsedBytes() const;
  // Bytes of the data area of the first page.
  uint32_t FirstPageDataSize() const;

 private:
  Page* FindPage(const uint8_t* p) const;
  void ReleasePage(Page* page);

  MemoryPartition* partition_ = nullptr;
  uint32_t growth_page_size_ = 0;
  Page* pages_ = nullptr;
};

#endif  // ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_ORVI_SMALL_ALLOC_H_
