/*
 * Serves allocations from named partitions of fixed size, as a moving cursor, a best-fit heap, or
 * pools handing out runs of items or single items. Containers of one group share the same memory,
 * so one is switched in at a time; the partitions of a container lie end to end. Activate picks
 * the current map, then SwitchInContainer gets the group's memory from the host and lays it out,
 * and only then can allocation succeed. Each partition has its own recursive lock, while the map
 * list, current map and host are unlocked globals.
 */
#include "framework/memory/memory_map.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "framework/text/name_hash.h"
#include "platform/win/virtual_memory.h"

#if defined(ZANVIL_SYSTEM_MALLOC) && ZANVIL_SYSTEM_MALLOC
// In this mode blocks come from malloc, but each partition still enforces its limits and keeps its
// counters.
constexpr bool kSystemMallocDefault = true;
#else
// Also chosen when the macro is defined as 0.
constexpr bool kSystemMallocDefault = false;
#endif

namespace {

// Partitions from this size hand their pages back rather than clear them.
constexpr uint32_t kZeroPagesFrom = 256 * 1024;

// Set by Activate, Register and SetHost in that order of declaration. Without a host, reports are
// dropped and no group memory can be obtained.
MemoryMap* g_current = nullptr;
MemoryMap* g_maps = nullptr;
IMemoryMapHost* g_host = nullptr;

// Header of a heap-kind block. Partitions may be only 4-byte aligned, so
// headers are read and written by copy.
struct HeapBlock {
  // Only the pointer is kept, not a copy of the text.
  const char* owner;
  uint32_t line;
  uint32_t size;  // including the header
  // Tells which list the block is on: the used list when 1, the free list when 0.
  uint32_t in_use;
  uint32_t unused;
  // Neighbours in address order, free or used; 0 marks either end. Merging and splitting follow
  // these links.
  uintptr_t next_addr;
  uintptr_t prev_addr;
  // Neighbours in the free list or the used list, whichever holds the block now.
  uintptr_t next_list;
  uintptr_t prev_list;
};
constexpr uint32_t kBackPointer = sizeof(uintptr_t);
// With 8-byte pointers the header takes 56 bytes and the back pointer 8, so each heap block costs
// 64 bytes before alignment padding.
constexpr uint32_t kHeapOverhead = sizeof(HeapBlock) + kBackPointer;
// A split leaves a free block only when more than this would remain: room
// for a header, its back pointer and one pointer-sized payload.
constexpr uint32_t kSplitMinimum = kHeapOverhead + sizeof(uintptr_t);

// The result is a copy: changes reach the block only through Store, and a copy goes stale when a
// list helper rewrites the same header.
HeapBlock Load(uintptr_t at) {
  HeapBlock b;
  std::memcpy(&b, reinterpret_cast<const void*>(at), sizeof(b));
  return b;
}
void Store(uintptr_t at, const HeapBlock& b) { std::memcpy(reinterpret_cast<void*>(at), &b, sizeof(b)); }

// Takes `b` out of the list whose head is `head`; `b` itself is left for the
// caller to relink and store.
void UnlinkFromList(uintptr_t& head, const HeapBlock& b) {
  // The neighbours are rewritten in memory, so a copy of either one loaded earlier must be loaded
  // again before it is stored.
  if (b.prev_list != 0) {
    HeapBlock q = Load(b.prev_list);
    q.next_list = b.next_list;
    Store(b.prev_list, q);
  } else {
    head = b.next_list;
  }
  if (b.next_list != 0) {
    HeapBlock q = Load(b.next_list);
    q.prev_list = b.prev_list;
    Store(b.next_list, q);
  }
}

// Makes the block at `at` (described by `b`, which the caller stores) the
// new head of the list.
void PushFrontOfList(uintptr_t& head, uintptr_t at, HeapBlock& b) {
  b.prev_list = 0;
  b.next_list = head;
  if (head != 0) {
    HeapBlock f = Load(head);
    f.prev_list = at;
    Store(head, f);
  }
  head = at;
}
// Copies the bytes because the word may sit at an address that is only 4-byte aligned.
uintptr_t LoadWord(uintptr_t at) {
  uintptr_t w;
  std::memcpy(&w, reinterpret_cast<const void*>(at), sizeof(w));
  return w;
}
void StoreWord(uintptr_t at, uintptr_t w) { std::memcpy(reinterpret_cast<void*>(at), &w, sizeof(w)); }

uint32_t LoadBits(uintptr_t bitmap, uint32_t word) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const void*>(bitmap + 4 * word), 4);
  return w;
}
void StoreBits(uintptr_t bitmap, uint32_t word, uint32_t w) {
  std::memcpy(reinterpret_cast<void*>(bitmap + 4 * word), &w, 4);
}
// Bit i lives in word i / 32 at position i % 32; item 37 is bit 5 of word 1. A set bit means the
// item is taken.
bool TestBit(uintptr_t bitmap, uint32_t i) { return (LoadBits(bitmap, i / 32) >> (i % 32)) & 1u; }
void SetBit(uintptr_t bitmap, uint32_t i, bool on) {
  uint32_t w = LoadBits(bitmap, i / 32);
  w = on ? (w | (1u << (i % 32))) : (w & ~(1u << (i % 32)));
  StoreBits(bitmap, i / 32, w);
}
// Entry i holds the number of items in the run that starts at item i, and 0 when no run starts
// there.
uint16_t LoadRun(uintptr_t table, uint32_t i) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(table + 2 * i), 2);
  return v;
}
void StoreRun(uintptr_t table, uint32_t i, uint16_t v) {
  std::memcpy(reinterpret_cast<void*>(table + 2 * i), &v, 2);
}

// The mask works only for powers of two; other alignments take the division. 13 rounds to (13 + 7)
// & ~7 = 16 for 8, and to 24 / 12 * 12 = 24 for 12. The alignment must not be 0, which ComputeSize
// ensures by raising it to at least 4.
uint32_t RoundUp32(uint32_t v, uint32_t a) {
  if ((a & (a - 1)) == 0) return (v + a - 1) & ~(a - 1);
  return (v + a - 1) / a * a;
}
uintptr_t RoundUpPtr(uintptr_t v, uint32_t a) {
  // The mask is widened before it is inverted; inverted as 32 bits it would clear the upper half
  // of a 64-bit address.
  if ((a & (a - 1)) == 0) return (v + a - 1) & ~uintptr_t{a - 1};
  return (v + a - 1) / a * a;
}

void VReport(bool error, const char* format, va_list args) {
  if (g_host == nullptr) return;
  // Longer reports are cut to 2047 characters.
  char text[2048];
  std::vsnprintf(text, sizeof(text), format != nullptr ? format : "%s", args);
  if (error) {
    g_host->ReportError(text);
  } else {
    g_host->ReportInfo(text);
  }
}

// The attribute lets the compiler check the arguments from the fourth on against the format in the
// third.
void Format(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Format(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

// Blocks from malloc in system mode carry the raw pointer just before them.
void* SystemBlock(uint32_t size, uint32_t alignment, uint32_t offset) {
  // Room for the worst case: the stored pointer, the offset and a full alignment step. The sum is
  // done in size_t so that it does not wrap at 32 bits.
  const size_t total = size_t{size} + alignment + offset + sizeof(uintptr_t);
  char* raw = static_cast<char*>(std::malloc(total));
  if (raw == nullptr) return nullptr;
  // Makes user + offset a multiple of the alignment. With raw 4096, alignment 16 and offset 4:
  // 4096 + 8 + 4 = 4108 rounds to 4112, user is 4108, and the raw pointer is stored at 4100.
  uintptr_t user =
      RoundUpPtr(reinterpret_cast<uintptr_t>(raw) + sizeof(uintptr_t) + offset, alignment) - offset;
  StoreWord(user - sizeof(uintptr_t), reinterpret_cast<uintptr_t>(raw));
  return reinterpret_cast<void*>(user);
}
void SystemRelease(uintptr_t block) {
  std::free(reinterpret_cast<void*>(LoadWord(block - sizeof(uintptr_t))));
}

}  // namespace

IMemoryMapHost::~IMemoryMapHost() = default;

// MemoryPartition

MemoryPartition::MemoryPartition(const PartitionSpec& spec) : MemoryPartition(spec, kSystemMallocDefault) {}

// The name is held by pointer, so its text must outlive the partition.
MemoryPartition::MemoryPartition(const PartitionSpec& spec, bool system_malloc)
    : name_(spec.name),
      hash_(StringHashUntil(spec.name, 0)),
      size_(spec.size),
      kind_(spec.kind),
      alignment_(spec.alignment),
      alignment_offset_(spec.alignment_offset),
      item_size_(spec.item_size),
      item_count_(spec.item_count),
      system_malloc_(system_malloc) {
  ComputeSize();
}

// Gives back only blocks taken from malloc; the region itself belongs to the group's memory.
MemoryPartition::~MemoryPartition() { ReleaseSystemBlocks(); }

// For linear and heap kinds size_ is both input and result, so each call would pad it again; the
// constructor calls this once. free_ stays 0 until LayOut.
void MemoryPartition::ComputeSize() {
  cursor_ = alloc_count_ = used_ = free_ = peak_ = 0;
  free_list_ = used_list_ = address_list_ = 0;
  if (alignment_ < 4) alignment_ = 4;
  // One bit per item, in groups of four words: 100 items give (3 + 3) & ~3 = 4 words, 16 bytes.
  // The division rounds down, so 20 items give 0 bytes; their one word then fits in the alignment_
  // bytes, at least 4, that are added at the end.
  const uint32_t bitmap_bytes = 4 * ((item_count_ / 32 + 3) & ~3u);
  if (kind_ == PartitionKind::MultiItemPool) {
    item_size_ = RoundUp32(item_size_, alignment_);
    // The 2 extra bytes per item are its entry in the run-length table.
    size_ = item_count_ * (item_size_ + 2) + bitmap_bytes;
  } else if (kind_ == PartitionKind::ItemPool) {
    item_size_ = RoundUp32(item_size_, alignment_);
    size_ = item_count_ * item_size_ + bitmap_bytes;
  }
  // The padding is added before rounding: 1000 bytes at alignment 16 become 1016, then 1024.
  size_ = RoundUp32(size_ + alignment_, alignment_);
}

// Starts the partition afresh at cursor and returns the address just past it, where the container
// puts the next one. Blocks handed out earlier are void afterwards.
uintptr_t MemoryPartition::LayOut(uintptr_t cursor) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The old malloc blocks go first, since the counters that describe them are reset below.
  ReleaseSystemBlocks();
  region_start_ = cursor;
  base_ = RoundUpPtr(cursor, alignment_) + alignment_offset_;
  free_list_ = used_list_ = address_list_ = 0;
  cursor_ = 0;
  if (!system_malloc_) {
    // The partitions lie over a few hundred megabytes of the main region,
    // most of which the title and a small level never use: clearing them
    // byte by byte made every page resident at start-up. Pages handed back
    // read as zero and take memory only once a partition uses them.
    if (size_ >= kZeroPagesFrom) {
      platform::win::ZeroPages(reinterpret_cast<void*>(base_), size_);
    } else {
      std::memset(reinterpret_cast<void*>(base_), 0, size_);
    }
    if (kind_ == PartitionKind::Heap) {
      // One free block covers the whole heap. Its header sits at region_start_, not at base_,
      // because alignment is applied to user pointers rather than headers. It is written after the
      // clearing, which would otherwise wipe it.
      HeapBlock b{};
      b.size = size_;
      Store(cursor, b);
      free_list_ = address_list_ = cursor;
    } else if (kind_ == PartitionKind::MultiItemPool) {
      // The items come first and the bitmap right behind them, while the run lengths fill the last
      // bytes of the partition. The memory was cleared above, so every item starts free.
      bitmap_ = base_ + uintptr_t{item_count_} * item_size_;
      run_lengths_ = base_ + size_ - 2 * uintptr_t{item_count_};
    } else if (kind_ == PartitionKind::ItemPool) {
      bitmap_ = base_ + uintptr_t{item_count_} * item_size_;
    }
  }
  // Counts the bitmap and run-length tables too, so a full pool still shows some bytes free.
  free_ = size_;
  // The statistics of earlier use stay; the blocks are gone.
  alloc_count_ = 0;
  used_ = 0;
  return base_ + size_;
}

// Only opens the partition to requests; the memory is prepared by LayOut.
void MemoryPartition::SwitchIn() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  switched_in_ = true;
}

// Live blocks are reported but do not stop the switch. Malloc blocks are freed here, while blocks
// in the region are simply abandoned, and the counters keep their values until the next LayOut.
void MemoryPartition::SwitchOut() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (alloc_count_ != 0) MemoryMap::ReportError("Switching out partition with allocations in it %s", name_);
  switched_in_ = false;
  ReleaseSystemBlocks();
}

void MemoryPartition::ReleaseSystemBlocks() {
  for (const auto& [block, bytes] : system_blocks_) SystemRelease(block);
  system_blocks_.clear();
}

// Flags, alignment and offset are ignored: the partition's own alignment applies to every block.
void* MemoryPartition::Alloc(size_t size, const char* name, uint32_t, size_t, size_t) {
  return Allocate(size, name, 0);
}
void* MemoryPartition::Alloc(size_t size, const char* name, uint32_t) { return Allocate(size, name, 0); }
void MemoryPartition::Free(void* block, size_t) { Free(block); }

// The inner function writes its failure text into report, and an empty report means success.
void* MemoryPartition::Allocate(size_t size, const char* owner, int line) {
  char report[512];
  report[0] = 0;
  void* block = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!switched_in_) {
      Format(report, sizeof(report), "Trying to allocate from switched off partition %s", name_);
    } else if (size > UINT32_MAX) {
      Format(report, sizeof(report),
             "allocation failure on partition '%s'. Trying to allocate %zu bytes, %u bytes free", name_, size,
             free_);
    } else {
      block = AllocateLocked(static_cast<uint32_t>(size), owner, line, report, sizeof(report));
    }
  }
  // Reported outside the lock: a host may allocate while it reports.
  if (report[0] != 0) MemoryMap::ReportError("%s", report);
  return block;
}

// The caller holds lock_. Each kind sets block and consumed; a block still 0 after the switch
// means failure, and only success touches the counters.
void* MemoryPartition::AllocateLocked(uint32_t size, const char* owner, int line, char* report,
                                      size_t report_size) {
  uintptr_t block = 0;
  uint32_t consumed = 0;
  switch (kind_) {
    case PartitionKind::Linear: {
      // Padding is charged to the new block, which keeps used_ equal to cursor_. With cursor 10,
      // alignment 16 and size 20, the offset is 16, consumed is 26 and the cursor moves to 36.
      const uint32_t offset = RoundUp32(cursor_, alignment_);
      if (uint64_t{offset} + size <= size_) {
        consumed = offset + size - cursor_;
        block = base_ + offset;
        if (system_malloc_) {
          void* p = SystemBlock(size, alignment_, 0);
          block = reinterpret_cast<uintptr_t>(p);
          if (p != nullptr) system_blocks_[block] = consumed;
        }
        if (block != 0) cursor_ = offset + size;
      }
      break;
    }
    case PartitionKind::Heap: {
      if (system_malloc_) {
        // Charges about what a block in the region would cost, so that the partition fills up at a
        // similar point: 10 bytes count as 12 + 64 = 76.
        consumed = RoundUp32(size, 4) + kHeapOverhead;
        if (uint64_t{used_} + consumed <= size_) {
          void* p = SystemBlock(size, alignment_, alignment_offset_);
          block = reinterpret_cast<uintptr_t>(p);
          if (p != nullptr) system_blocks_[block] = consumed;
        }
        break;
      }
      // Best fit: the whole free list is searched for the block with the fewest bytes left over,
      // and on a tie the one met first wins.
      uintptr_t best = 0, best_user = 0;
      uint64_t best_left = UINT64_MAX;
      for (uintptr_t b = free_list_; b != 0; b = Load(b).next_list) {
        const HeapBlock h = Load(b);
        const uintptr_t end = b + h.size;
        // The padding depends on where the block lies, so the user address has to be worked out
        // for each candidate.
        const uintptr_t user = RoundUpPtr(b + kHeapOverhead, alignment_) + alignment_offset_;
        if (user + size > end) continue;
        const uint64_t left = end - user - size;
        if (left < best_left) {
          best = b;
          best_user = user;
          best_left = left;
        }
      }
      if (best == 0) break;
      HeapBlock h = Load(best);
      // Free list -> head of the used list.
      UnlinkFromList(free_list_, h);
      PushFrontOfList(used_list_, best, h);
      const uintptr_t end = best + h.size;
      const uintptr_t tail = RoundUpPtr(best_user + size, 4);
      // A heap of 1024 bytes at 4096 with alignment 16 serves 100 bytes at user address 4160. The
      // tail starts at 4260 and has 860 bytes, more than 72, so it becomes a free block and the
      // used one shrinks to 164. A smaller tail stays part of the used block.
      if (end > tail && end - tail > kSplitMinimum) {
        HeapBlock rest{};
        rest.size = static_cast<uint32_t>(end - tail);
        // The rest goes between the used block and its old successor in address order, and the
        // successor's back link has to follow.
        rest.prev_addr = best;
        rest.next_addr = h.next_addr;
        if (h.next_addr != 0) {
          HeapBlock n = Load(h.next_addr);
          n.prev_addr = tail;
          Store(h.next_addr, n);
        }
        PushFrontOfList(free_list_, tail, rest);
        Store(tail, rest);
        h.next_addr = tail;
        h.size = static_cast<uint32_t>(tail - best);
      }
      h.owner = owner;
      h.line = static_cast<uint32_t>(line);
      h.in_use = 1;
      // Stored last, once the list links, the address links and the final size are all in the
      // copy.
      Store(best, h);
      // FreeLocked reads this word to get from the user pointer back to the header, which padding
      // may have put further away.
      StoreWord(best_user - kBackPointer, best);
      block = best_user;
      consumed = h.size;
      break;
    }
    case PartitionKind::MultiItemPool: {
      if (item_size_ == 0) break;
      // Rounds up to whole items: 100 bytes in 32-byte items need 131 / 32 = 4.
      const uint64_t need = (uint64_t{size} + item_size_ - 1) / item_size_;
      // A request of 0 bytes needs no items and fails. alloc_count_ counts blocks, not items, so
      // this is only a quick bound and the search below decides. The 0xFFFF limit is what a
      // run-length entry can hold.
      if (need == 0 || alloc_count_ + need > item_count_ || need > 0xFFFF) break;
      const uint32_t n = static_cast<uint32_t>(need);
      if (system_malloc_) {
        // No bitmap exists in this mode, so the items in use are added up from the bytes recorded
        // for each block.
        uint32_t items = 0;
        for (const auto& [b, bytes] : system_blocks_) items += bytes / item_size_;
        if (items + n > item_count_) break;
        void* p = SystemBlock(n * item_size_, alignment_, 0);
        block = reinterpret_cast<uintptr_t>(p);
        consumed = n * item_size_;
        if (p != nullptr) system_blocks_[block] = consumed;
        break;
      }
      int64_t first = -1;
      // Runs of three or more are searched from the top and shorter ones from the bottom, which
      // keeps small blocks from breaking up the long runs. In an empty pool of 8 items, a run of 3
      // starts at item 5 and a run of 2 at item 0.
      if (n > 2) {
        uint32_t run = 0;
        for (int64_t i = int64_t{item_count_} - 1; i >= 0; --i) {
          run = TestBit(bitmap_, static_cast<uint32_t>(i)) ? 0 : run + 1;
          if (run == n) {
            first = i;
            break;
          }
        }
      } else {
        uint32_t run = 0;
        for (uint32_t i = 0; i < item_count_; ++i) {
          run = TestBit(bitmap_, i) ? 0 : run + 1;
          if (run == n) {
            first = i + 1 - n;
            break;
          }
        }
      }
      if (first < 0) break;
      const uint32_t start = static_cast<uint32_t>(first);
      // Only the first item of a run records its length; that is how FreeLocked knows how many
      // items to clear and refuses a pointer into the middle.
      StoreRun(run_lengths_, start, static_cast<uint16_t>(n));
      for (uint32_t i = 0; i < n; ++i) SetBit(bitmap_, start + i, true);
      block = base_ + uintptr_t{start} * item_size_;
      consumed = n * item_size_;
      break;
    }
    case PartitionKind::ItemPool: {
      // A smaller request, even 0 bytes, still takes a whole item. The early return leaves its own
      // message in report, which the general failure text below would overwrite.
      if (size > item_size_) {
        Format(report, report_size, "%u is wrong item size for pool allocator '%s'.", size, name_);
        return nullptr;
      }
      if (alloc_count_ >= item_count_) break;
      if (system_malloc_) {
        void* p = SystemBlock(item_size_, alignment_, 0);
        block = reinterpret_cast<uintptr_t>(p);
        consumed = item_size_;
        if (p != nullptr) system_blocks_[block] = consumed;
        break;
      }
      for (uint32_t w = 0; w * 32 < item_count_ && block == 0; ++w) {
        const uint32_t bits = LoadBits(bitmap_, w);
        if (bits == 0xFFFFFFFFu) continue;
        // Picks the lowest clear bit: with bits 0 to 2 set in word 1, the count of trailing zeros
        // is 3 and the item is 35.
        const uint32_t i = w * 32 + static_cast<uint32_t>(__builtin_ctz(~bits));
        // The last word can have bits past the final item, and those never stand for an item.
        if (i >= item_count_) break;
        SetBit(bitmap_, i, true);
        block = base_ + uintptr_t{i} * item_size_;
      }
      consumed = item_size_;
      break;
    }
  }
  if (block == 0) {
    // The free figure is a total, so a fragmented partition can refuse a request smaller than the
    // number reported.
    Format(report, report_size,
           "allocation failure on partition '%s'. Trying to allocate %u bytes, %u bytes free", name_, size,
           free_);
    return nullptr;
  }
  // consumed must match what FreeLocked gives back, otherwise used_ and free_ drift from the
  // blocks.
  ++alloc_count_;
  used_ += consumed;
  free_ -= consumed;
  peak_ = std::max(peak_, used_);
  return reinterpret_cast<void*>(block);
}

// Null is ignored without a report, even when the partition is switched off. Errors are reported
// after the lock is released.
void MemoryPartition::Free(void* block) {
  char report[512];
  report[0] = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!switched_in_) {
      if (block != nullptr)
        Format(report, sizeof(report), "Trying to deallocate from switched off partition %s", name_);
    } else if (block != nullptr) {
      FreeLocked(block, report, sizeof(report));
    }
  }
  if (report[0] != 0) MemoryMap::ReportError("%s", report);
}

// The caller holds lock_. A refused pointer leaves the lists, bitmaps and counters unchanged and
// fills report.
bool MemoryPartition::FreeLocked(void* p, char* report, size_t report_size) {
  const uintptr_t block = reinterpret_cast<uintptr_t>(p);
  if (system_malloc_) {
    if (kind_ == PartitionKind::Linear) {
      Format(report, report_size, "Linear allocator should be called with NO parameters");
      return false;
    }
    // The exact address handed out is the key, so a pointer into the middle of a block is not
    // found.
    auto it = system_blocks_.find(block);
    if (it == system_blocks_.end()) {
      Format(report, report_size, "trying to free memory from wrong partition");
      return false;
    }
    --alloc_count_;
    used_ -= it->second;
    free_ += it->second;
    SystemRelease(block);
    system_blocks_.erase(it);
    return true;
  }
  // Subtracting after the first test avoids the overflow that base_ + size_ could have.
  if (block < base_ || block - base_ >= size_) {
    Format(report, report_size, "trying to free memory from wrong partition");
    return false;
  }
  switch (kind_) {
    case PartitionKind::Linear:
      Format(report, report_size, "Linear allocator should be called with NO parameters");
      return false;
    case PartitionKind::Heap: {
      // Below this address no block can start, and the back pointer read next would fall inside
      // the first header or before the region.
      if (block < region_start_ + kHeapOverhead) {
        Format(report, report_size, "trying to free memory from wrong partition");
        return false;
      }
      const uintptr_t header = LoadWord(block - kBackPointer);
      // Only the exact user pointer of a live block names its header.
      bool listed = header >= region_start_ && header < block &&
                    RoundUpPtr(header + kHeapOverhead, alignment_) + alignment_offset_ == block;
      bool found = false;
      // The stored word may be stale data that happens to fit, so the header must also be on the
      // used list. This makes a free cost time in proportion to the number of live blocks.
      for (uintptr_t u = used_list_; listed && u != 0 && !found; u = Load(u).next_list) found = u == header;
      listed = listed && found;
      if (!listed) {
        Format(report, report_size, "not in list");
        return false;
      }
      HeapBlock h = Load(header);
      --alloc_count_;
      used_ -= h.size;
      free_ += h.size;
      // Must be cleared before the merging below, which reads this flag to tell free blocks from
      // used ones.
      h.in_use = 0;
      // Used list -> head of the free list.
      UnlinkFromList(used_list_, h);
      PushFrontOfList(free_list_, header, h);
      Store(header, h);
      // Merge into a free predecessor, then swallow free successors.
      uintptr_t cur = header;
      // The block is already on the free list; merging takes it off again and lets the predecessor
      // grow over it. A freed 164-byte block with a free 200-byte predecessor leaves one block of
      // 364 at the predecessor's address.
      while (true) {
        HeapBlock c = Load(cur);
        if (c.prev_addr == 0 || Load(c.prev_addr).in_use) break;
        const uintptr_t prev = c.prev_addr;
        UnlinkFromList(free_list_, c);
        // Loaded after the unlink, which may just have rewritten the predecessor's list links.
        HeapBlock pb = Load(prev);
        pb.size += c.size;
        pb.next_addr = c.next_addr;
        Store(prev, pb);
        if (c.next_addr != 0) {
          HeapBlock n = Load(c.next_addr);
          n.prev_addr = prev;
          Store(c.next_addr, n);
        }
        // The merged block now starts at the predecessor, and the forward pass has to continue
        // from there.
        cur = prev;
      }
      while (true) {
        HeapBlock c = Load(cur);
        if (c.next_addr == 0) break;
        const uintptr_t next = c.next_addr;
        HeapBlock nb = Load(next);
        if (nb.in_use) break;
        UnlinkFromList(free_list_, nb);
        // Loaded again because unlinking the successor may have changed the list links of this
        // block; storing the older copy would bring the removed block back into the list.
        c = Load(cur);
        c.size += nb.size;
        c.next_addr = nb.next_addr;
        Store(cur, c);
        if (nb.next_addr != 0) {
          HeapBlock n = Load(nb.next_addr);
          n.prev_addr = cur;
          Store(nb.next_addr, n);
        }
      }
      return true;
    }
    case PartitionKind::MultiItemPool: {
      const uintptr_t offset = block - base_;
      const uintptr_t index = offset / item_size_;
      // The index is tested before the table is read, so a pointer into the bitmap or the table
      // itself does not cause a read past its end.
      const uint16_t run = index < item_count_ ? LoadRun(run_lengths_, static_cast<uint32_t>(index)) : 0;
      if (index >= item_count_ || offset % item_size_ != 0 || run == 0) {
        Format(report, report_size, "trying to free memory from wrong partition");
        return false;
      }
      // Clearing the length makes a second free of the same pointer fail, as run is then 0.
      StoreRun(run_lengths_, static_cast<uint32_t>(index), 0);
      for (uint32_t i = 0; i < run; ++i) SetBit(bitmap_, static_cast<uint32_t>(index) + i, false);
      --alloc_count_;
      used_ -= run * item_size_;
      free_ += run * item_size_;
      return true;
    }
    case PartitionKind::ItemPool: {
      const uintptr_t offset = block - base_;
      const uintptr_t index = offset / item_size_;
      // A clear bit means the item is already free, so a repeated free is refused here.
      if (index >= item_count_ || offset % item_size_ != 0 ||
          !TestBit(bitmap_, static_cast<uint32_t>(index))) {
        Format(report, report_size, "trying to free memory from wrong partition");
        return false;
      }
      SetBit(bitmap_, static_cast<uint32_t>(index), false);
      --alloc_count_;
      used_ -= item_size_;
      free_ += item_size_;
      return true;
    }
  }
  return false;
}

// Empties a linear partition in one step; every pointer from it is void afterwards. Unlike LayOut
// it also clears the peak, and it leaves the old bytes in place, so later blocks are not zeroed.
void MemoryPartition::Reset() {
  bool wrong_kind = false;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (kind_ != PartitionKind::Linear) {
      wrong_kind = true;
    } else {
      ReleaseSystemBlocks();
      cursor_ = alloc_count_ = used_ = peak_ = 0;
      free_ = size_;
    }
  }
  if (wrong_kind) MemoryMap::ReportError("ONLY linear allocator can DeAlloc with no parameters");
}

// The caller holds lock_. Alignment padding is not taken off, so the result is an upper limit on
// what a request can get.
uint32_t MemoryPartition::HeapLargestLocked() const {
  uint32_t best = 0;
  for (uintptr_t b = free_list_; b != 0; b = Load(b).next_list) best = std::max(best, Load(b).size);
  return best > kHeapOverhead ? best - kHeapOverhead : 0;
}

uint32_t MemoryPartition::GetLargestFreeBlock() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The plain free count is the answer for linear partitions and item pools, and for every kind in
  // system-malloc mode or while switched out.
  uint32_t result = free_;
  if (!system_malloc_ && switched_in_) {
    if (kind_ == PartitionKind::Heap) {
      result = HeapLargestLocked();
    } else if (kind_ == PartitionKind::MultiItemPool) {
      uint32_t run = 0, longest = 0;
      for (uint32_t i = 0; i < item_count_; ++i) {
        run = TestBit(bitmap_, i) ? 0 : run + 1;
        // The longest stretch of clear bits decides: with items 0, 1 and 5 taken out of 8, the
        // longest run is 3 items, from 2 to 4.
        longest = std::max(longest, run);
      }
      result = longest * item_size_;
    }
  }
  return std::min(result, free_);
}

// Walks the partition's bookkeeping and stops at the first broken rule, with its text in why
// unless why is null.
bool MemoryPartition::CheckConsistency(std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why != nullptr) *why = std::string(name_) + ": " + text;
    return false;
  };
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (used_ + free_ != size_) return fail("used + free != size");
  // Neither a switched-out partition nor one in system-malloc mode has tables in the region that
  // could be walked.
  if (!switched_in_ || system_malloc_) return true;
  switch (kind_) {
    case PartitionKind::Linear:
      if (cursor_ > size_) return fail("cursor past the end");
      return true;
    case PartitionKind::Heap: {
      // Remembering each address seen ends the walk if a list loops, and lets the address walk
      // below check that every block is on the right list.
      std::unordered_set<uintptr_t> free_set, used_set;
      uintptr_t prev = 0;
      for (uintptr_t b = free_list_; b != 0; b = Load(b).next_list) {
        if (Load(b).prev_list != prev) return fail("free list back link");
        if (!free_set.insert(b).second) return fail("free list loops");
        prev = b;
      }
      prev = 0;
      for (uintptr_t b = used_list_; b != 0; b = Load(b).next_list) {
        if (Load(b).prev_list != prev) return fail("used list back link");
        if (!used_set.insert(b).second || free_set.count(b)) return fail("used list loops or overlaps");
        prev = b;
      }
      uint64_t total = 0, used = 0;
      uint32_t count = 0;
      bool prev_free = false;
      prev = 0;
      // Blocks must follow each other without gaps from region_start_, so each one has to begin
      // where the one before ended.
      uintptr_t expect = region_start_;
      for (uintptr_t b = address_list_; b != 0; b = Load(b).next_addr) {
        const HeapBlock h = Load(b);
        if (b != expect) return fail("address list has a gap");
        if (h.prev_addr != prev) return fail("address list back link");
        if (h.in_use ? !used_set.count(b) : !free_set.count(b)) return fail("block in the wrong list");
        // FreeLocked merges at once with free neighbours on both sides, so two adjacent free
        // blocks mean a merge was missed.
        if (!h.in_use && prev_free) return fail("two free blocks side by side");
        if (h.in_use) {
          used += h.size;
          ++count;
        }
        prev_free = !h.in_use;
        total += h.size;
        expect = b + h.size;
        prev = b;
      }
      if (total != size_) return fail("blocks do not cover the partition");
      if (used != used_ || count != alloc_count_) return fail("statistics disagree with the blocks");
      // Catches an entry on the used list that the address walk never reached.
      if (used_set.size() != count) return fail("list sizes disagree");
      return true;
    }
    case PartitionKind::MultiItemPool: {
      uint32_t bits = 0, runs = 0, blocks = 0;
      for (uint32_t i = 0; i < item_count_; ++i) {
        bits += TestBit(bitmap_, i);
        const uint16_t run = LoadRun(run_lengths_, i);
        if (run != 0) {
          ++blocks;
          runs += run;
          for (uint32_t k = 0; k < run; ++k) {
            if (i + k >= item_count_ || !TestBit(bitmap_, i + k)) return fail("run over clear bits");
          }
        }
      }
      // Equal sums mean that each set bit belongs to exactly one run; overlapping runs or stray
      // bits would make them differ.
      if (bits != runs || blocks != alloc_count_ || runs * item_size_ != used_)
        return fail("bitmap and runs disagree");
      return true;
    }
    case PartitionKind::ItemPool: {
      uint32_t bits = 0;
      for (uint32_t i = 0; i < item_count_; ++i) bits += TestBit(bitmap_, i);
      if (bits != alloc_count_ || bits * item_size_ != used_) return fail("bitmap disagrees with the count");
      return true;
    }
  }
  return true;
}

// MemoryContainer and MemoryGroup

MemoryContainer::MemoryContainer(const char* name) : name_(name), hash_(StringHashUntil(name, 0)) {}

// Adds at the front, so partitions are laid out in the reverse of the order they were added.
void MemoryContainer::AddPartition(MemoryPartition* partition) {
  partition->next_ = partitions_;
  partitions_ = partition;
}

void MemoryContainer::AddGroup(MemoryGroup* group) {
  group->next_ = groups_;
  // SwitchInContainer asks the host for no memory for a nested group; its space is counted in the
  // size of the container around it.
  group->nested_ = true;
  groups_ = group;
}

// A sum, because the partitions and nested groups of a container lie one after another.
uint32_t MemoryContainer::ComputeSize() const {
  uint32_t size = 0;
  for (MemoryPartition* p = partitions_; p != nullptr; p = p->next_) size += p->Footprint();
  for (MemoryGroup* g = groups_; g != nullptr; g = g->next_) size += g->ComputeSize();
  return size;
}

uintptr_t MemoryContainer::LayOut(uintptr_t cursor) {
  for (MemoryPartition* p = partitions_; p != nullptr; p = p->next_) cursor = p->LayOut(cursor);
  for (MemoryGroup* g = groups_; g != nullptr; g = g->next_) {
    g->LayOut(cursor);
    // Moves on by the group's full size, not by what is switched in, so that a change of container
    // inside it never moves what follows.
    cursor += g->ComputeSize();
  }
  return cursor;
}

MemoryGroup::MemoryGroup(const char* name, uint32_t memory_type)
    : name_(name), hash_(StringHashUntil(name, 0)), memory_type_(memory_type) {}

void MemoryGroup::AddContainer(MemoryContainer* container) {
  container->next_ = containers_;
  // The link back to the group lets SwitchInContainer find the siblings that share the memory.
  container->group_ = this;
  containers_ = container;
}

uint32_t MemoryGroup::ComputeSize() const {
  uint32_t size = 0;
  // The largest container decides, because they all start at the same address: 10 MB and 30 MB
  // containers need 30 MB together.
  for (MemoryContainer* c = containers_; c != nullptr; c = c->next_) size = std::max(size, c->ComputeSize());
  return size;
}

void MemoryGroup::LayOut(uintptr_t start) {
  for (MemoryContainer* c = containers_; c != nullptr; c = c->next_) {
    // Laying out a container that is switched out would clear memory the active one is using.
    if (c->switched_in_) c->LayOut(start);
  }
}

// MemoryMap

MemoryMap::MemoryMap(const char* name) : name_(name), hash_(StringHashUntil(name, 0)) {}

void MemoryMap::AddGroup(MemoryGroup* group) {
  group->next_ = groups_;
  groups_ = group;
}

// The map is linked in place, so it must stay alive until Unregister, and registering it twice
// would make the list loop.
void MemoryMap::Register(MemoryMap* map) {
  map->next_ = g_maps;
  g_maps = map;
}

void MemoryMap::Unregister(MemoryMap* map) {
  // Walks the links rather than the maps, so removing the first map needs no special case.
  for (MemoryMap** m = &g_maps; *m != nullptr; m = &(*m)->next_) {
    if (*m == map) {
      *m = map->next_;
      break;
    }
  }
  if (g_current == map) g_current = nullptr;
}

void MemoryMap::SetHost(IMemoryMapHost* host) { g_host = host; }
IMemoryMapHost* MemoryMap::GetHost() { return g_host; }
MemoryMap* MemoryMap::Current() { return g_current; }

namespace {
// The hash rejects most names cheaply, and the comparison settles the case where two names share a
// hash.
bool Matches(uint32_t hash, const char* name, uint32_t want_hash, const char* want) {
  return hash == want_hash && strcasecmp(name, want) == 0;
}
}  // namespace

// Looks only in the current map, and only in containers directly under its groups. Switched-out
// partitions are found too, though they refuse requests.
MemoryPartition* MemoryMap::FindPartition(const char* name, uint32_t hash) {
  if (g_current == nullptr || name == nullptr) return nullptr;
  for (MemoryGroup* g = g_current->groups_; g != nullptr; g = g->next_) {
    for (MemoryContainer* c = g->containers_; c != nullptr; c = c->next_) {
      for (MemoryPartition* p = c->partitions_; p != nullptr; p = p->next_) {
        if (Matches(p->hash_, p->name_, hash, name)) return p;
      }
    }
  }
  return nullptr;
}

MemoryPartition* MemoryMap::FindPartitionOrReport(const char* name) {
  MemoryPartition* p = FindPartition(name, StringHashUntil(name, 0));
  if (p == nullptr) ReportError("Couldn't find partition %s", name != nullptr ? name : "(null)");
  return p;
}

MemoryContainer* MemoryMap::FindContainer(const char* name, uint32_t hash) {
  if (g_current == nullptr || name == nullptr) return nullptr;
  for (MemoryGroup* g = g_current->groups_; g != nullptr; g = g->next_) {
    for (MemoryContainer* c = g->containers_; c != nullptr; c = c->next_) {
      if (Matches(c->hash_, c->name_, hash, name)) return c;
    }
  }
  return nullptr;
}

MemoryMap* MemoryMap::FindMap(const char* name, uint32_t hash) {
  if (name == nullptr) return nullptr;
  for (MemoryMap* m = g_maps; m != nullptr; m = m->next_) {
    if (Matches(m->hash_, m->name_, hash, name)) return m;
  }
  return nullptr;
}

// Makes the named container the active one of its group. Naming one that is already in lays it out
// again, which voids its blocks without a report.
bool MemoryMap::SwitchInContainer(const char* name) {
  MemoryContainer* container = FindContainer(name, StringHashUntil(name, 0));
  if (container == nullptr) {
    ReportError("container not found: %s", name != nullptr ? name : "(null)");
    return false;
  }
  MemoryGroup* group = container->group_;
  if (group == nullptr) return false;
  // The siblings go out first, because the layout below reuses and clears the memory they share.
  for (MemoryContainer* c = group->containers_; c != nullptr; c = c->next_) {
    if (c == container || !c->switched_in_) continue;
    for (MemoryPartition* p = c->partitions_; p != nullptr; p = p->next_) p->SwitchOut();
    c->switched_in_ = false;
  }
  bool needs_memory = false;
  for (MemoryPartition* p = container->partitions_; p != nullptr; p = p->next_) {
    needs_memory = needs_memory || !p->system_malloc_;
  }
  // Memory is obtained at the first switch and kept for later ones. It is sized for the largest
  // container, so any sibling fits afterwards.
  if (group->memory_ == nullptr && needs_memory && !group->nested_) {
    const uint32_t size = group->ComputeSize();
    group->memory_ = g_host != nullptr ? g_host->Alloc(size, group->memory_type_) : nullptr;
    if (group->memory_ == nullptr) {
      // Nothing to lay out over: the container stays out and its partitions
      // refuse every request.
      container->switched_in_ = false;
      ReportError("no memory for group %s (%u bytes): container %s stays switched out", group->name_, size,
                  container->name_);
      return false;
    }
  }
  // Has to be set before the layout, which skips containers that are not switched in.
  container->switched_in_ = true;
  for (MemoryPartition* p = container->partitions_; p != nullptr; p = p->next_) p->SwitchIn();
  // With only system-malloc partitions the memory may be null; their layout then computes
  // addresses but touches nothing at them.
  group->LayOut(reinterpret_cast<uintptr_t>(group->memory_));
  return true;
}

// Makes the named map current and reports its sizes. An unknown name leaves no current map, so the
// lookups by name find nothing until the next call.
void MemoryMap::Activate(const char* name) {
  MemoryMap* map = FindMap(name, StringHashUntil(name, 0));
  // The group memory of the old map goes back to the host. That of the new map is only requested
  // when one of its containers is switched in.
  if (map != nullptr && g_host != nullptr && g_current != nullptr) {
    for (MemoryGroup* g = g_current->groups_; g != nullptr; g = g->next_) {
      if (g->memory_ != nullptr) {
        g_host->Free(g->memory_, g->memory_type_);
        g->memory_ = nullptr;
      }
    }
  }
  uint64_t total = 0;
  if (map != nullptr) {
    for (MemoryGroup* g = map->groups_; g != nullptr; g = g->next_) total += g->ComputeSize();
  }
  // The shift turns bytes into whole megabytes, rounded down: 5000000 >> 20 is 4.
  ReportInfo("MEMAID :  %16s  :  %9d : ( %4d MB )", "TOTAL", static_cast<int>(total),
             static_cast<int>(total >> 20));
  g_current = map;
  if (map == nullptr) return;
  for (MemoryGroup* g = map->groups_; g != nullptr; g = g->next_) {
    const uint32_t size = g->ComputeSize();
    ReportInfo("MEMAID :  %16s  :  %9d : ( %4d MB )", g->name_, static_cast<int>(size),
               static_cast<int>(size >> 20));
  }
}

// Takes a printf-style format; the host receives the finished text, valid only during its call
// because it lives on the stack of VReport.
void MemoryMap::ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VReport(true, format, args);
  va_end(args);
}

void MemoryMap::ReportInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VReport(false, format, args);
  va_end(args);
}
