// GeneralHeap: the boundary-tag heap under every allocator of the memory
// handler. A heap manages one or more cores (blocks of address space), serves
// requests from size-segregated bins, and may take more cores and directly
// mapped blocks from virtual memory when allowed.
//
// Chunks carry 64-bit headers and user pointers are 16-byte aligned. Small
// requests can be taken from either end of a single-core heap ("low" and
// "high" sides kept apart by a boundary half-way into the top chunk).
//
// Threads: with its lock (option 0) a heap may be shared. Malloc,
// MallocAligned, UsableSize, Consolidate, AddCore, option 5 and Shutdown take
// the lock themselves; callers hold it (Lock/Unlock) around Free, or call
// FreeTakingLock. Without the lock a heap belongs to one thread at a time.
// A shared heap keeps a small cache of freed small blocks per thread in front
// of its lock, and a span per thread and side from whose end that thread
// carves small blocks without the lock; whatever must see all free space
// (consolidation, option 5, the aligned search, shutdown, the last try before
// growing or failing) empties every thread's cache and span first.
// A freed directly mapped block may stay mapped for a later large request of
// its size class: the heap keeps up to twice as many such bytes as its direct
// blocks ever held at once (8 MB to 256 MB), given back by Trim and
// Shutdown. A Malloc that maps a new block leaves the lock to others while the
// system maps it, unless its caller holds the lock around the call.
//
// Bad input: a free of a pointer that is not a live block of this heap is
// reported and refused. Exhaustion returns null once the out-of-memory handler
// (if any) has had its retries.
#ifndef ZANVIL_FRAMEWORK_MEMORY_GENERAL_HEAP_H_
#define ZANVIL_FRAMEWORK_MEMORY_GENERAL_HEAP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// A word that threads read without the heap's lock (the owners of thread
// caches) while the lock holder writes it: relaxed atomic loads and stores,
// plain moves on the machine, never torn.
template <typename T>
class RelaxedWord {
 public:
  constexpr RelaxedWord(T v = T()) : v_(v) {}
  operator T() const { return __atomic_load_n(&v_, __ATOMIC_RELAXED); }
  RelaxedWord& operator=(T v) {
    __atomic_store_n(&v_, v, __ATOMIC_RELAXED);
    return *this;
  }
  RelaxedWord& operator|=(T v) { return *this = static_cast<T>(*this) | v; }
  RelaxedWord& operator&=(T v) { return *this = static_cast<T>(*this) & v; }

 private:
  T v_;
};

class GeneralHeap {
 public:
  // Heap flags (second argument of the allocation operations).
  static constexpr uint32_t kHigh = 0x1;
  static constexpr uint32_t kAlignedSearch = 0x2 | 0x4;
  static constexpr uint32_t kDirect = 0x8;
  static constexpr uint32_t kPreferLowFit = 0x100;
  static constexpr uint32_t kTopFirst = 0x200;
  static constexpr uint32_t kForceAligned = 0x400;
  static constexpr uint32_t kSecondPass = 0x40000000;

  // Option keys of SetOption.
  enum Option : int {
    kOptLock = 0,
    kOptIgnored = 1,
    kOptAllowSystemMemory = 2,
    kOptCoreReserveSize = 3,
    kOptCoreCommitStep = 4,
    kOptFastBinLimit = 5,
    kOptTrimThreshold = 6,
    kOptTopPad = 7,
    kOptDirectThreshold = 8,
    kOptMaxDirectBlocks = 9,
    kOptTopDownCommit = 10,
    kOptDirectGranularity = 11,
    kOptUnused12 = 12,
    kOptRetryLimit = 13,
    kOptUseUnsortedBin = 14,
    kOptTopDownReserve = 15,
  };

  // Called with (heap, request size, request size + 64, context); true asks
  // the heap to retry. Runs with the heap's lock fully released.
  using OutOfMemoryHandler = bool (*)(GeneralHeap* heap, size_t size, size_t size_plus_64, void* context);

  GeneralHeap();
  ~GeneralHeap();
  GeneralHeap(const GeneralHeap&) = delete;
  GeneralHeap& operator=(const GeneralHeap&) = delete;

  // Clears the record, sets the defaults, then Init with the block.
  void Construct(void* block, size_t size);
  // First call sets up bins, core ring and lock; any call adds the block (or,
  // with no block and a non-zero size, a committed system core) as a core.
  bool Init(void* block, size_t size);
  bool AddCore(void* block, size_t size);

  void* Malloc(size_t size, uint32_t flags = 0);
  void* MallocAligned(size_t size, size_t alignment, size_t offset, uint32_t flags = 0);
  void Free(void* p);  // caller holds the lock
  // Free for callers that do not hold the lock: a block of up to 4 KB goes to
  // the calling thread's cache without it.
  void FreeTakingLock(void* p);
  // Usable bytes, or -1 for null or a pointer that is not a live block.
  intptr_t UsableSize(void* p);
  void Consolidate();
  size_t LargestFreeBlock();
  void SetOption(int key, size_t value);
  size_t GetOption(int key) const;
  void Shutdown();
  // Decommits free space at the end of trimmable cores, keeping pad bytes,
  // and releases the freed direct blocks kept for reuse; returns the bytes
  // given back.
  size_t Trim(size_t pad);

  void SetOutOfMemoryHandler(OutOfMemoryHandler handler, void* context);

  // Whether p lies in one of the heap's cores or direct blocks. Takes the lock.
  bool Owns(const void* p);

  void Lock();
  void Unlock();

  size_t direct_block_count() const { return direct_count_; }
  size_t direct_block_bytes() const { return direct_bytes_; }
  bool initialised() const { return initialised_; }
  bool has_lock() const { return has_lock_; }
  size_t core_count() const;

  // Walks every core, bin and list; returns false and says why on the first
  // broken invariant. Takes the lock.
  bool CheckConsistency(std::string* why);

  struct Chunk;
  struct Core;
  struct DirectRecord;
  struct ThreadCache;

 private:
  static constexpr int kFastBins = 10;
  static constexpr int kBins = 128;
  // Recently freed small chunks kept whole, a few of each size, in front of
  // the fast bins and bins. Like fast chunks they stay in use as far as their
  // neighbours can tell; unlike them they survive the merging that a large
  // request triggers, so the sort-and-split work runs only when a size class
  // overflows.
  static constexpr int kCacheBins = 62;  // chunk sizes 32 ... 1008
  static constexpr uint8_t kCacheDepth = 16;

  void SetDefaults();
  void* MallocLocked(size_t size, uint32_t flags);
  void* MallocAlignedLocked(size_t size, size_t alignment, size_t offset, uint32_t flags);
  void* AlignedBinSearch(size_t nb, size_t a, size_t o, uint32_t flags, int idx);
  Chunk* SearchFreeLists(size_t nb, bool high, int idx);
  Chunk* TakeChunk(Chunk* victim, size_t nb, bool small);
  Chunk* CarveTop(size_t nb, bool high);
  Chunk* GrowAndTake(size_t nb, bool may_add_core = true);
  Chunk* AddSystemCore(size_t request, bool commit_all);
  void LinkCore(Core* core, size_t usable_end_offset);
  void* DirectAlloc(size_t size);
  void* UnlinkDirect(Chunk* c);  // returns a region to release, or null
  void DirectFree(Chunk* c);
  // Freed direct regions kept for reuse (lock held).
  void* TakeCachedDirect(size_t* length);        // rounds length up to its pool class
  void* KeepDirect(void* region, size_t length);  // returns a region to release, or null
  size_t ReleaseDirectCache();
  size_t TrimCores(size_t pad);
  void ConsolidateLocked();
  void ConsolidateFastBins();
  void DrainCache();
  bool MergeablePresent() const { return FastChunksPresent() || cached_ != 0; }
  Chunk* ReleaseChunk(Chunk* c, size_t size, bool force_unsorted);
  void PlaceInBin(Chunk* c);
  void InsertUnsorted(Chunk* c, bool front = true);
  void Unlink(Chunk* c);
  void MarkBin(int idx) { binmap_[idx >> 5] |= 1u << (idx & 31); }
  void UnmarkBin(int idx) { binmap_[idx >> 5] &= ~(1u << (idx & 31)); }
  bool BinMarked(int idx) const { return (binmap_[idx >> 5] >> (idx & 31)) & 1u; }
  Chunk* Bin(int idx);
  Chunk* Unsorted() { return Bin(1); }
  bool IsTopPlaceholder() const;
  size_t TopSize() const;
  void RecomputeBoundary();
  bool Acceptable(const Chunk* c, size_t size, bool high) const;
  bool FastChunksPresent() const { return (fast_limit_ & 1u) != 0; }
  size_t FastLimit() const { return fast_limit_ & ~size_t{15}; }
  Core* FindCore(const void* p);
  bool ValidDirect(const Chunk* c);
  void LockContended();
  int LockDepthReleaseAll();
  void LockReacquire(int depth);
  void FreeLocked(void* p, ThreadCache* tc);
  void PlaceFreed(Chunk* c, size_t size);
  // Thread caches: found without the lock through a per-thread memo; made,
  // drained and searched under the lock.
  ThreadCache* FindThreadCache() const;
  ThreadCache* AttachThreadCache();
  bool TryThreadCacheFree(ThreadCache* tc, void* p);
  void RefillThreadCache(ThreadCache* tc, size_t nb);
  Chunk* CarveThreadSpan(ThreadCache* tc, size_t nb, bool high);
  bool TakeThreadSpan(ThreadCache* tc, size_t nb, bool high);
  void ReleaseThreadSpan(ThreadCache* tc, bool high);
  void FlushThreadCache(ThreadCache* tc, int full_slot);
  bool AnyThreadCached() const;
  void DrainThreadCaches(bool abandoned_only = false);
  bool InThreadCache(const Chunk* c);
  void UpdateThreadCacheSwitch();
  bool InFixedSpan(const Chunk* c, size_t size) const;
  void PublishSpan(const Core* core);
  void UpdateThreadCacheBudget();
  void NewId();

  bool initialised_ = false;
  size_t fast_limit_ = 0;  // largest fast chunk size | 1 when fast chunks present
  Chunk* fast_[kFastBins];
  Chunk* cache_[kCacheBins];
  uint8_t cache_count_[kCacheBins];
  size_t cached_ = 0;  // chunks held in cache_
  // Bin heads as fake chunks: the list links sit where a chunk keeps them.
  struct BinHead {
    size_t prev_size;
    size_t head;
    Chunk* fd;
    Chunk* bk;
  } bins_[kBins];
  uint32_t binmap_[4];
  Chunk* top_ = nullptr;
  Chunk* last_remainder_ = nullptr;
  // Sentinel of the core ring, laid out like a core record.
  struct CoreRing {
    Chunk* first;
    size_t committed;
    size_t reserved;
    uint8_t system;
    uint8_t trimmable;
    Core* next;
    Core* prev;
  } cores_;
  RelaxedWord<uintptr_t> boundary_ = 0;
  bool several_cores_ = false;

  bool allow_system_memory_ = true;
  bool use_unsorted_bin_ = true;
  size_t direct_count_ = 0;
  size_t direct_bytes_ = 0;
  size_t max_direct_count_ = 0x10000;
  size_t direct_threshold_ = 0x20000;
  bool top_down_commit_ = false;
  struct alignas(16) DirectRing {  // same layout as DirectRecord
    size_t size;
    size_t head;
    DirectRecord* next;
    DirectRecord* prev;
    size_t length;
  } directs_;
  // Kept regions by pool class, chained through their records.
  static constexpr int kPoolClasses = 44;
  DirectRecord* pool_[kPoolClasses] = {};
  size_t pool_bytes_ = 0;
  size_t direct_peak_bytes_ = 0;

  OutOfMemoryHandler oom_handler_ = nullptr;
  void* oom_context_ = nullptr;
  size_t retry_limit_ = 256;

  size_t trim_threshold_ = 0x40000;
  size_t top_pad_ = 0x10000;
  size_t page_size_ = 4096;
  size_t direct_granularity_ = 4096;
  size_t core_reserve_size_ = 0x1000000;
  size_t core_commit_step_ = 0x400000;
  bool top_down_reserve_ = false;
  size_t option12_ = 0;

  bool has_lock_ = false;

  // The lock and what its holder writes most sit apart from the words that
  // every thread reads without it (below), so that taking the lock does not
  // take those readers' cache lines away. Padding rather than alignas: heap
  // records also live in blocks that are only 16-byte aligned.
  char pad_before_lock_[64] = {};
  // Recursive through the owner and depth kept here. The word is 0 when free
  // and 1 when held; a waiter spins a little on reading it, then counts
  // itself among the sleepers and sleeps on the word, and an unlock wakes one
  // sleeper only when there is one.
  std::atomic<uint32_t> lock_word_{0};
  std::atomic<uint32_t> lock_sleepers_{0};
  std::atomic<const void*> lock_owner_{nullptr};
  int lock_depth_ = 0;
  char pad_after_lock_[64] = {};

  // What the unlocked paths of the thread caches read.
  RelaxedWord<uint64_t> id_ = 0;  // new on construction and shutdown
  RelaxedWord<bool> thread_cache_on_ = false;
  RelaxedWord<size_t> thread_cache_budget_ = 0;  // bytes each thread may hold
  ThreadCache* thread_caches_ = nullptr;         // under the lock
  RelaxedWord<bool> abandoned_caches_ = false;
  // Cores that never shrink ([first chunk, end of committed chunks)), so
  // that a free can be checked against them without the lock.
  static constexpr int kSpans = 4;
  RelaxedWord<uintptr_t> span_lo_[kSpans] = {};
  RelaxedWord<uintptr_t> span_hi_[kSpans] = {};
  const Core* span_core_[kSpans] = {};
};

#endif  // ZANVIL_FRAMEWORK_MEMORY_GENERAL_HEAP_H_
