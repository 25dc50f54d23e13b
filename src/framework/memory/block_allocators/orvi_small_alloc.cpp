/*
 * Hands out blocks of up to 254 bytes from free lists indexed by size in each page's header. A
 * request is rounded to an even block size, tried as an exact fit in each page in turn, then cut
 * from the upper end of a larger free block, and last from a new growth page. A free finds the
 * page by address, checks the start bit and both size bytes, absorbs free neighbours and relists
 * the run through SplitRun. Unlink must come before HandOut, or a block would be in use and listed
 * as free at once.
 */
#include "framework/memory/block_allocators/orvi_small_alloc.h"

#include <cstdio>
#include <cstring>

#include "framework/memory/memory_map.h"
#include "framework/memory/memory_report.h"

namespace {

constexpr const char* kOwner = "OrviSmallAlloc";
// Lists are indexed by the block size itself, so 254 is the last index; the entries for odd sizes
// and sizes below 8 stay 0.
constexpr uint32_t kLists = 255;
constexpr uint32_t kGuard = 8;
// Longest run that is still cut into 254-byte blocks one by one; what is left
// of a longer run is split in two so no sliver below 8 bytes remains.
constexpr uint32_t kSplitRun = 262;
constexpr uint32_t kMaxDataSize = 65534;

// Adds the two size bytes and rounds up to even: 5 and 6 bytes both give 8, 7 gives 10, 252 gives
// 254. A result of 0 means the request is too large; a request of 0 bytes still gets a block of 8.
uint32_t BlockSizeFor(size_t n) {
  if (n > OrviSmallAlloc::kLargestRequest) return 0;
  uint32_t size = static_cast<uint32_t>(n + 3) & ~1u;
  return size < OrviSmallAlloc::kSmallestBlock ? OrviSmallAlloc::kSmallestBlock : size;
}

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

struct OrviSmallAlloc::Page {
  uint16_t freeHeads[kLists];  // offset of each size's first free block; 0 none
  uint32_t nonEmptyLists;
  uint32_t usedBlocks;
  uint32_t usedBytes;
  uint32_t dataSize;
  uint32_t keep;
  uint8_t* starts;  // one bit per even offset: a handed-out block starts there
  uint8_t* data;
  Page* next;

  uint8_t* At(uint32_t offset) { return data + offset; }
  bool Started(uint32_t offset) const { return (starts[offset >> 4] >> ((offset >> 1) & 7)) & 1; }
  void SetStarted(uint32_t offset, bool on) {
    uint8_t bit = static_cast<uint8_t>(1u << ((offset >> 1) & 7));
    if (on) {
      starts[offset >> 4] |= bit;
    } else {
      starts[offset >> 4] &= static_cast<uint8_t>(~bit);
    }
  }

  // Pushes the block at the front of its list. Bytes 2-3 hold the previous offset and bytes 4-5
  // the next, so with a size byte at each end the links fit even in a block of 8.
  void Link(uint32_t offset, uint32_t size) {
    uint8_t* b = At(offset);
    b[0] = static_cast<uint8_t>(size);
    b[size - 1] = static_cast<uint8_t>(size);
    uint16_t head = freeHeads[size];
    Store16(b + 2, 0);
    Store16(b + 4, head);
    if (head != 0) {
      Store16(At(head) + 2, static_cast<uint16_t>(offset));
    } else {
      ++nonEmptyLists;
    }
    freeHeads[size] = static_cast<uint16_t>(offset);
  }

  // The block must be on the list of exactly this size: a wrong size could change another list's
  // head or leave nonEmptyLists off, and the allocators skip pages by that count.
  void Unlink(uint32_t offset, uint32_t size) {
    uint8_t* b = At(offset);
    uint16_t prev = Load16(b + 2);
    uint16_t next_free = Load16(b + 4);
    if (prev != 0) {
      Store16(At(prev) + 4, next_free);
    } else {
      freeHeads[size] = next_free;
    }
    if (next_free != 0) Store16(At(next_free) + 2, prev);
    if (freeHeads[size] == 0) --nonEmptyLists;
  }

  // Length must be even and at least 8. A run of 600 becomes 254, 254 and 92; a run of 256 becomes
  // 128 and 128, since cutting 254 off it would strand 2 bytes.
  void SplitRun(uint32_t start, uint32_t length) {
    while (length > kSplitRun) {
      Link(start, kLargestBlock);
      start += kLargestBlock;
      length -= kLargestBlock;
    }
    if (length > kLargestBlock) {
      uint32_t first = length / 2;
      if (first & 1) ++first;
      Link(start, first);
      Link(start + first, length - first);
    } else {
      Link(start, length);
    }
  }

  void* HandOut(uint32_t offset, uint32_t size) {
    uint8_t* b = At(offset);
    // Only the first byte carries the in-use bit. The trailer stays the plain size, so a free of
    // the block above can step back by it and then read the bit from the header.
    b[0] = static_cast<uint8_t>(size | 1);
    b[size - 1] = static_cast<uint8_t>(size);
    SetStarted(offset, true);
    ++usedBlocks;
    usedBytes += size;
    return b + 1;
  }

  // The head of list size, checked: a free-list entry whose size byte
  // disagrees means the heap was written over.
  uint32_t Head(uint32_t size) {
    uint32_t offset = freeHeads[size];
    if (offset != 0 && (offset + size > dataSize || At(offset)[0] != size || At(offset)[size - 1] != size)) {
      zanvil::memory::ReportFatal(
          "OrviSmallAlloc: heap corrupt: free block of %u bytes at %p has size bytes %u/%u", size,
          static_cast<void*>(At(offset)), At(offset)[0], At(offset)[size - 1]);
    }
    return offset;
  }
};

OrviSmallAlloc& OrviSmallAlloc::Get() {
  // Never destroyed: at exit its partition may be gone before it.
  static OrviSmallAlloc* heap = new OrviSmallAlloc;
  return *heap;
}

OrviSmallAlloc::~OrviSmallAlloc() { Destroy(); }

bool OrviSmallAlloc::Create(MemoryPartition* partition, uint32_t first_page_size, uint32_t growth_page_size) {
  Destroy();
  if (partition == nullptr) return false;
  partition_ = partition;
  growth_page_size_ = growth_page_size;
  Page* first = AddPage(first_page_size);
  if (first == nullptr) {
    partition_ = nullptr;
    return false;
  }
  first->keep = 1;
  return true;
}

void OrviSmallAlloc::Destroy() {
  while (pages_ != nullptr) {
    Page* next = pages_->next;
    partition_->Free(pages_);
    pages_ = next;
  }
  partition_ = nullptr;
  growth_page_size_ = 0;
}

OrviSmallAlloc::Page* OrviSmallAlloc::AddPage(uint32_t size) {
  if (partition_ == nullptr) return nullptr;
  // Header, then the start bits (one per two bytes of what remains), then
  // the data area, 8-aligned and of even length.
  const uint32_t header = (sizeof(Page) + 7) & ~7u;
  if (size <= header) return nullptr;
  // One byte of bits covers 16 data bytes. With a 560-byte header, a page of 4096 gets 224 bytes
  // of bits and 3312 of data; the bits are sized for more than the data, never less.
  const uint32_t bits = ((size - header) / 16 + 1 + 7) & ~7u;
  if (size <= header + bits) return nullptr;
  const uint32_t data_size = (size - header - bits) & ~1u;
  if (data_size < 2 * kGuard + kSmallestBlock || data_size > kMaxDataSize) {
    zanvil::memory::Report("OrviSmallAlloc: a page of %u bytes cannot be used", size);
    return nullptr;
  }
  auto* raw = static_cast<uint8_t*>(partition_->Allocate(size, kOwner, __LINE__));
  if (raw == nullptr) return nullptr;
  auto* page = reinterpret_cast<Page*>(raw);
  std::memset(raw, 0, header + bits);
  page->dataSize = data_size;
  page->starts = raw + header;
  page->data = raw + header + bits;
  // Guard blocks marked in use at both ends keep merges on the page.
  for (uint32_t offset : {0u, data_size - kGuard}) {
    // The guards get no start bit, so a free of their address is refused.
    uint8_t* g = page->At(offset);
    g[0] = kGuard | 1;
    g[kGuard - 1] = kGuard;
  }
  page->SplitRun(kGuard, data_size - 2 * kGuard);
  // Appending keeps the page from Create at the head, where FirstPageDataSize looks, and lets
  // searches reach older pages before newer ones.
  Page** tail = &pages_;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = page;
  return page;
}

void* OrviSmallAlloc::AllocExact(size_t n) {
  const uint32_t size = BlockSizeFor(n);
  if (size == 0) return nullptr;
  for (Page* page = pages_; page != nullptr; page = page->next) {
    if (page->nonEmptyLists == 0) continue;
    uint32_t offset = page->Head(size);
    if (offset == 0) continue;
    page->Unlink(offset, size);
    return page->HandOut(offset, size);
  }
  return nullptr;
}

void* OrviSmallAlloc::AllocSplit(size_t n) {
  const uint32_t size = BlockSizeFor(n);
  if (size == 0) return nullptr;
  for (Page* page = pages_; page != nullptr; page = page->next) {
    if (page->nonEmptyLists == 0) continue;
    for (uint32_t i = size; i <= kLargestBlock; i += 2) {
      uint32_t offset = page->Head(i);
      if (offset == 0) continue;
      page->Unlink(offset, i);
      // A remainder of 8 or more stays listed at the low end: size 20 from a free block of 40
      // leaves 20 below it. From a block of 26 the 6 left over are too small for a block, so all
      // 26 go out and the size bytes record 26 for Free.
      if (i - size >= kSmallestBlock) {
        page->Link(offset, i - size);
        return page->HandOut(offset + i - size, size);
      }
      return page->HandOut(offset, i);
    }
  }
  return nullptr;
}

void* OrviSmallAlloc::AllocUnaligned(size_t n) {
  // Checked up front so that a request no page could serve does not add a growth page.
  if (BlockSizeFor(n) == 0 || partition_ == nullptr) return nullptr;
  if (void* p = AllocExact(n)) return p;
  if (void* p = AllocSplit(n)) return p;
  if (AddPage(growth_page_size_) == nullptr) return nullptr;
  return AllocSplit(n);
}

void* OrviSmallAlloc::Alloc(size_t n) {
  // Room for the move up to the next multiple of 4.
  if (n > kLargestAlignedRequest) return nullptr;
  auto* p = static_cast<uint8_t*>(AllocUnaligned(n + 4));
  if (p == nullptr) return nullptr;
  auto address = reinterpret_cast<uintptr_t>(p);
  // An address one above a multiple of 4 moves by 3, and one already on a multiple moves by 4,
  // never 0, so the byte before the result always lies inside the block and can hold the distance.
  const uint8_t distance = static_cast<uint8_t>(4 - (address & 3));
  p[distance - 1] = distance;
  return p + distance;
}

void OrviSmallAlloc::FreeAligned(void* p) {
  if (p == nullptr) return;
  auto* aligned = static_cast<uint8_t*>(p);
  // The page test comes before the distance byte is read, since a foreign pointer may not have
  // readable memory below it.
  if (FindPage(aligned - 1) == nullptr) {
    zanvil::memory::Report("OrviSmallAlloc: free of %p refused: not in the heap", p);
    return;
  }
  uint8_t distance = aligned[-1];
  if ((reinterpret_cast<uintptr_t>(p) & 3) != 0 || distance < 1 || distance > 4) {
    zanvil::memory::Report("OrviSmallAlloc: free of %p refused: not an aligned block", p);
    return;
  }
  Free(aligned - distance);
}

OrviSmallAlloc::Page* OrviSmallAlloc::FindPage(const uint8_t* p) const {
  for (Page* page = pages_; page != nullptr; page = page->next) {
    if (p >= page->data && p < page->data + page->dataSize) return page;
  }
  return nullptr;
}

void OrviSmallAlloc::Free(void* p) {
  if (p == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(p) - 1;
  Page* page = FindPage(block);
  if (page == nullptr) {
    zanvil::memory::Report("OrviSmallAlloc: free of %p refused: not in the heap", p);
    return;
  }
  uint32_t offset = static_cast<uint32_t>(block - page->data);
  // The start bit is consulted before any byte of the block: a freed or interior address may hold
  // leftovers that look like a valid header.
  if ((offset & 1) != 0 || !page->Started(offset)) {
    zanvil::memory::Report("OrviSmallAlloc: free of %p refused: no block in use starts there (freed twice?)",
                           p);
    return;
  }
  const uint32_t size = block[0] & ~1u;
  if ((block[0] & 1) == 0 || size < kSmallestBlock || offset + size > page->dataSize ||
      block[size - 1] != size) {
    zanvil::memory::ReportFatal("OrviSmallAlloc: heap corrupt: block %p in use has size bytes %u/%u", p,
                                block[0],
                                offset + size <= page->dataSize && size != 0 ? block[size - 1] : 0u);
  }
  page->SetStarted(offset, false);
  block[0] = static_cast<uint8_t>(size);
  --page->usedBlocks;
  page->usedBytes -= size;

  uint32_t start = offset;
  uint32_t length = size;
  // Forwards, then backwards; two full-sized blocks stay apart so that the
  // split below does not have to cut them up again.
  for (;;) {
    // Keeps going because SplitRun can leave free blocks side by side. The rear guard reads as in
    // use and ends the walk.
    uint32_t next = start + length;
    if (next + kSmallestBlock > page->dataSize) break;
    uint8_t header = page->At(next)[0];
    if (header & 1) break;
    if (header < kSmallestBlock || next + header > page->dataSize || page->At(next)[header - 1] != header) {
      zanvil::memory::ReportFatal("OrviSmallAlloc: heap corrupt: free block at %p has size bytes %u",
                                  page->At(next), header);
    }
    // Freeing 100 between two free blocks of 254, with used blocks beyond them, absorbs the upper
    // one to make 354 and stops at the lower; SplitRun then makes 254 and 100.
    if (header >= kLargestBlock && length >= kLargestBlock) break;
    page->Unlink(next, header);
    length += header;
  }
  for (;;) {
    if (start < kSmallestBlock) break;
    // The trailer gives the lower block's size whether it is free or not, so the header found
    // through it decides. The front guard's in-use header ends this walk.
    uint8_t below = page->At(start - 1)[0];
    if (below < kSmallestBlock || (below & 1) != 0 || below > start) {
      zanvil::memory::ReportFatal("OrviSmallAlloc: heap corrupt: block below %p has trailer %u",
                                  page->At(start), below);
    }
    uint32_t lower = start - below;
    uint8_t header = page->At(lower)[0];
    if (header & 1) break;
    if (header != below) {
      zanvil::memory::ReportFatal("OrviSmallAlloc: heap corrupt: free block at %p has size bytes %u/%u",
                                  page->At(lower), header, below);
    }
    if (below >= kLargestBlock && length >= kLargestBlock) break;
    page->Unlink(lower, below);
    start = lower;
    length += below;
  }
  page->SplitRun(start, length);
  // Comes last because the release gives back the header too; page must not be touched afterwards.
  if (page->usedBlocks == 0 && page->keep == 0) ReleasePage(page);
}

void OrviSmallAlloc::ReleasePage(Page* page) {
  for (Page** link = &pages_; *link != nullptr; link = &(*link)->next) {
    if (*link == page) {
      *link = page->next;
      partition_->Free(page);
      return;
    }
  }
}

uint32_t OrviSmallAlloc::PageCount() const {
  uint32_t count = 0;
  for (Page* page = pages_; page != nullptr; page = page->next) ++count;
  return count;
}

uint32_t OrviSmallAlloc::UsedBlocks() const {
  uint32_t count = 0;
  for (Page* page = pages_; page != nullptr; page = page->next) count += page->usedBlocks;
  return count;
}

// Counts whole blocks, size bytes and rounding included: a 1-byte request adds 8.
uint32_t OrviSmallAlloc::UsedBytes() const {
  uint32_t count = 0;
  for (Page* page = pages_; page != nullptr; page = page->next) count += page->usedBytes;
  return count;
}

uint32_t OrviSmallAlloc::FirstPageDataSize() const { return pages_ != nullptr ? pages_->dataSize : 0; }

// Only a failure writes to why. Each page is walked block by block first and its lists are then
// compared with that walk, so a free block missing from its list is found as well as a wrong
// entry.
bool OrviSmallAlloc::CheckConsistency(std::string* why) const {
  char text[200];
  auto fail = [&](const char* format, uint32_t page_index, uint32_t a, uint32_t b) {
    std::snprintf(text, sizeof(text), format, page_index, a, b);
    if (why != nullptr) *why = text;
    return false;
  };
  uint32_t page_index = 0;
  for (Page* page = pages_; page != nullptr; page = page->next, ++page_index) {
    uint32_t used_blocks = 0;
    uint32_t used_bytes = 0;
    uint32_t free_by_size[kLists] = {};
    uint32_t offset = 0;
    while (offset < page->dataSize) {
      const uint8_t* b = page->At(offset);
      const uint32_t size = b[0] & ~1u;
      if (size < kSmallestBlock || size > kLargestBlock || offset + size > page->dataSize)
        return fail("page %u: bad block size at offset %u (%u)", page_index, offset, size);
      if (b[size - 1] != size)
        return fail("page %u: trailer at offset %u differs (%u)", page_index, offset, size);
      // Guards are recognised by position; they have no start bit and are left out of the
      // counters.
      const bool guard = offset == 0 || offset + size == page->dataSize;
      const bool used = (b[0] & 1) != 0;
      if (guard && (size != kGuard || !used))
        return fail("page %u: guard block at offset %u broken (%u)", page_index, offset, size);
      if (!guard && page->Started(offset) != used)
        return fail("page %u: start bit at offset %u disagrees (%u)", page_index, offset, used);
      if (used && !guard) {
        ++used_blocks;
        used_bytes += size;
      } else if (!used) {
        ++free_by_size[size];
      }
      offset += size;
    }
    if (offset != page->dataSize)
      return fail("page %u: blocks end at %u of %u", page_index, offset, page->dataSize);
    if (used_blocks != page->usedBlocks || used_bytes != page->usedBytes)
      return fail("page %u: counted %u used blocks, header says %u", page_index, used_blocks,
                  page->usedBlocks);
    uint32_t non_empty = 0;
    for (uint32_t size = 0; size < kLists; ++size) {
      uint32_t listed = 0;
      uint32_t prev = 0;
      for (uint32_t at = page->freeHeads[size]; at != 0; at = Load16(page->At(at) + 4)) {
        if (at >= page->dataSize || page->At(at)[0] != size || Load16(page->At(at) + 2) != prev)
          return fail("page %u: free list %u broken at offset %u", page_index, size, at);
        prev = at;
        // One entry more than the walk found is enough to fail the check below, so a looping list
        // cannot keep this running.
        if (++listed > free_by_size[size]) break;
      }
      if (listed != free_by_size[size])
        return fail("page %u: free list %u holds %u blocks", page_index, size, listed);
      if (listed != 0) ++non_empty;
    }
    if (non_empty != page->nonEmptyLists)
      return fail("page %u: %u lists hold blocks, header says %u", page_index, non_empty,
                  page->nonEmptyLists);
  }
  return true;
}
