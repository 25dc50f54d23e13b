#include "framework/memory/general_heap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "framework/memory/memory_report.h"
#include "platform/win/virtual_memory.h"
#include "platform/win/word_wait.h"

namespace vm = platform::win;

// Chunk layout (every size a multiple of 16):
//   prev_size  valid while the previous chunk is free (or, in a direct
//              block, the distance back to the region base)
//   head       size | bit 0 previous in use | bit 1 direct block |
//              bit 2 and bit 63 held in a fast bin
//   fd, bk     list links while free (the first 16 user bytes)
// The user pointer is the chunk + 16; an in-use chunk may also use the next
// chunk's prev_size word, so a chunk of size s holds s - 8 user bytes.
// The owner of a chunk reads its head and its successor's without the lock
// (a free into the thread cache) while the lock holder may rewrite the
// in-use bit in them, hence the relaxed word.
struct GeneralHeap::Chunk {
  size_t prev_size;
  RelaxedWord<size_t> head;
  Chunk* fd;
  Chunk* bk;
};

struct GeneralHeap::Core {  // same layout as CoreRing
  Chunk* first;
  size_t committed;
  size_t reserved;
  uint8_t system;
  uint8_t trimmable;
  Core* next;
  Core* prev;
};

// Opens a direct block's region, ahead of its chunk: {chunk size, 32 | direct
// | previous in use, ring links, bytes from the region base to the chunk's
// end}. At the front it shares the page of the chunk header, so a block whose
// user touches only its start costs the system one page.
struct alignas(16) GeneralHeap::DirectRecord {
  size_t size;
  size_t head;
  DirectRecord* next;
  DirectRecord* prev;
  size_t length;
};

namespace {

using Chunk = GeneralHeap::Chunk;

constexpr size_t kHeader = 16;
constexpr size_t kAlign = 16;
constexpr size_t kMinChunk = 32;
constexpr size_t kMarker = 32;  // two minimal in-use headers closing a core
constexpr size_t kPrevInUse = 1;
constexpr size_t kDirectBit = 2;
constexpr size_t kFastBits = size_t{4} | (size_t{1} << 63);
constexpr size_t kSizeMask = ~(size_t{15} | (size_t{1} << 63));
constexpr size_t kSmallLimit = 1024;  // chunks below this go to exact bins
constexpr size_t kRecordHead = 32 | kDirectBit | kPrevInUse;
constexpr size_t k64K = 0x10000;
// Freed direct regions kept for reuse, by size class: four classes to a
// doubling from 64 KB to 64 MB, and a region is mapped at its class's length
// so that any request of the class can take it (the pages past the request
// are never touched, so they cost address space only). The pool may hold
// twice as many bytes as the heap's direct blocks ever held at once (at
// least 8 MB, at most 256 MB): a program that frees and asks again at a steady
// rate then skips the map, the unmap and the page faults after them, and a
// program that never had many large blocks keeps little. Twice the peak:
// the sizes freed are seldom the sizes asked for next, so a pool of exactly
// the peak fills with classes nobody asks for.
constexpr size_t kPoolMinLength = 0x10000;
constexpr size_t kPoolMaxLength = 0x4000000;
constexpr size_t kPoolFloorBytes = 0x800000;
constexpr size_t kPoolCeilingBytes = 0x10000000;
constexpr size_t kMaxRequest = SIZE_MAX / 2;
// Aligned search: a low candidate must lie this far below the top chunk.
constexpr uintptr_t kLowCandidateGap = 0x1400000;
constexpr size_t kPreferLowTopLimit = 0x1400007;

constexpr size_t kDefaultCoreReserve = 0x1000000;
constexpr size_t kDefaultCommitStep = 0x400000;
constexpr size_t kCacheLimit = 1024;  // chunk sizes below this may be cached
constexpr size_t kDefaultFastRequest = 64;
// Thread caches take chunks up to 4 KB: enough of each small size for a
// burst of objects, fewer of each size above the shared cache's limit, and
// no more bytes in all than kThreadCacheBytes or an eighth of the heap. Deep
// classes keep a thread from trading chunks with the heap (under its lock)
// when its requests merely wander; the heap empties every cache before it
// grows or fails, so what they hold never costs the heap memory.
constexpr size_t kThreadCacheLimit = 4128;
constexpr int kThreadBins = 256;
// Chunks freed below the boundary serve low requests and those freed above
// it high ones, as each side's own bins would.
constexpr int kThreadSlots = 2 * kThreadBins;
constexpr uint8_t kThreadCacheDepth = 250;
constexpr uint8_t kThreadCacheDepthLarge = 64;
constexpr size_t kThreadCacheBytes = 4096 * 1024;
// A thread's span: at most this much, and a quarter of its cache budget,
// once the thread has missed its cache this many times.
constexpr size_t kThreadSpanBytes = 64 * 1024;
constexpr uint32_t kThreadSpanAfterMisses = 8;
inline uint8_t ThreadDepth(size_t s) { return s < kCacheLimit ? kThreadCacheDepth : kThreadCacheDepthLarge; }
inline int ThreadSlot(size_t s, bool high) { return static_cast<int>(s / 16) - 2 + (high ? kThreadBins : 0); }
inline size_t ThreadSlotSize(int slot) { return 16 * static_cast<size_t>(slot % kThreadBins + 2); }
// Marks the bk word of a chunk in a thread cache, so that a second free of it
// is caught without a search on every free.
constexpr uintptr_t kThreadCacheKey = 0x6B3A9F1C5E27D481u;
constexpr size_t kMaxFastRequest = 80;

inline size_t RoundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
inline size_t RoundUpAny(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The pool class of a region of `length` bytes, and the class's length (at
// least `length`); -1 for lengths the pool does not keep.
inline int PoolClass(size_t length, size_t* class_length) {
  if (length < kPoolMinLength || length > kPoolMaxLength) return -1;
  const int e = 63 - __builtin_clzll(length);
  const size_t step = size_t{1} << (e - 2);
  const size_t rounded = (length + step - 1) & ~(step - 1);
  const int re = 63 - __builtin_clzll(rounded);
  *class_length = rounded;
  return (re - 16) * 4 + static_cast<int>(rounded >> (re - 2)) - 4;
}

inline size_t RequestToSize(size_t n) {
  const size_t s = (n + 8 + kAlign - 1) & ~(kAlign - 1);
  return s < kMinChunk ? kMinChunk : s;
}

inline size_t SizeOf(const Chunk* c) { return c->head & kSizeMask; }
inline Chunk* At(const void* base, size_t offset) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(base) + offset);
}
inline Chunk* NextChunk(const Chunk* c) { return At(c, SizeOf(c)); }
inline bool InUse(const Chunk* c) { return (NextChunk(c)->head & kPrevInUse) != 0; }
inline void SetInUse(Chunk* c) { NextChunk(c)->head |= kPrevInUse; }
inline void SetFoot(Chunk* c, size_t size) { At(c, size)->prev_size = size; }
inline void* ToMem(Chunk* c) { return reinterpret_cast<char*>(c) + kHeader; }
inline Chunk* ToChunk(const void* p) { return At(p, 0 - kHeader); }
inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The bin layout doubles the sizes of the classic 32-bit table: exact bins
// every 16 bytes below 1024, then ranges whose bounds are twice as large.
int LargeIndex32(size_t s) {
  if (s < 2112) return static_cast<int>(56 + s / 64);
  if (s < 10752) return static_cast<int>(91 + s / 512);
  if (s < 45056) return static_cast<int>(110 + s / 4096);
  if (s < 163840) return static_cast<int>(119 + s / 32768);
  if (s < 786432) return static_cast<int>(124 + s / 262144);
  return 126;
}
inline bool IsSmall(size_t s) { return s < kSmallLimit; }
inline int BinIndex(size_t s) { return IsSmall(s) ? static_cast<int>(s / 16) : LargeIndex32(s / 2); }
inline int FastIndex(size_t s) { return static_cast<int>(s / 16) - 2; }
inline int CacheIndex(size_t s) { return static_cast<int>(s / 16) - 2; }

void WriteMarker(uintptr_t end, size_t prev_size, bool prev_in_use) {
  Chunk* m1 = At(reinterpret_cast<void*>(end - kMarker), 0);
  Chunk* m2 = At(m1, 16);
  m1->prev_size = prev_size;
  m1->head = 16 | (prev_in_use ? kPrevInUse : 0);
  m2->prev_size = 16;
  m2->head = 16 | kPrevInUse;
}

}  // namespace

// One thread's cache of freed small chunks for one heap. The chunks stay
// in use as far as the heap can tell (no fast marks: the owner cannot write
// their heads without the lock); their bk word carries kThreadCacheKey.
// `busy` is the cache's own lock: the owner only ever tries it (and takes the
// heap's path when it is held), the heap takes it under its own lock to drain
// or search the cache.
//
// A span (one for each side) is one chunk taken from the heap under its lock,
// in use as far as the heap can tell, from whose end the owner carves blocks
// without the lock. Only the owner writes the span's head: the chunk before
// it is a minimal in-use fence chunk taken with it, which nobody frees while
// the span lives, so no lock holder ever changes the span's previous-in-use
// bit. A block carved from the end gets a fresh head; the chunk after it
// keeps its previous-in-use bit, since the span stays in use.
//
// Whole cache lines: the owner writes its record on every request, and
// records of other threads must not share a line with it.
struct alignas(64) GeneralHeap::ThreadCache {
  std::atomic<bool> busy{false};
  // Under busy: the heap (null once it is destroyed) and whether the owner
  // has exited (the heap then frees the record).
  GeneralHeap* heap = nullptr;
  bool abandoned = false;
  const void* owner = nullptr;
  ThreadCache* next = nullptr;         // the heap's list, under its lock
  ThreadCache* thread_next = nullptr;  // the owner's list, the owner's alone
  RelaxedWord<size_t> total = 0;       // chunks held; written under busy
  size_t bytes = 0;                    // under busy
  Chunk* bins[kThreadSlots] = {};
  uint8_t count[kThreadSlots] = {};
  // Spans for low and for high requests (index 1), under busy.
  struct Span {
    Chunk* fence = nullptr;
    Chunk* chunk = nullptr;
    size_t size = 0;
  } spans[2];
  // Low requests that took the heap's lock since the cache was last drained;
  // only a thread that keeps missing is given a span.
  uint32_t misses = 0;

  bool TryLock() { return !busy.exchange(true, std::memory_order_acquire); }
  void LockSpin() {
    while (busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  void Unlock() { busy.store(false, std::memory_order_release); }
  // The owner's exit. The heap empties the record at its next miss or drain
  // (so that what it holds does not wait for the heap to run short); true
  // when the heap is gone and the record is the caller's to free.
  bool Abandon() {
    LockSpin();
    abandoned = true;
    const bool orphan = heap == nullptr;
    if (!orphan) heap->abandoned_caches_ = true;
    Unlock();
    return orphan;
  }
  // Under busy. The key in bk tells a cached chunk from a fast-bin one.
  void Push(int ci, Chunk* c, size_t size) {
    c->fd = bins[ci];
    c->bk = reinterpret_cast<Chunk*>(kThreadCacheKey);
    bins[ci] = c;
    ++count[ci];
    total = total + 1;
    bytes += size;
  }
  // Under busy: the newest chunk of a class, marked in use again, or null.
  Chunk* Pop(int ci, size_t size) {
    Chunk* c = bins[ci];
    if (c == nullptr) return nullptr;
    bins[ci] = c->fd;
    --count[ci];
    total = total - 1;
    bytes -= size;
    c->bk = nullptr;
    return c;
  }
};

namespace {

using ThreadCache = GeneralHeap::ThreadCache;

std::atomic<uint64_t> g_next_heap_id{1};

// The last heaps this thread used and its cache for each; plain thread-local
// data so that the fast paths need no initialisation guard.
struct CacheMemo {
  const GeneralHeap* heap;
  uint64_t id;
  ThreadCache* cache;
};
constexpr int kMemos = 4;
thread_local CacheMemo t_memo[kMemos];
thread_local unsigned t_memo_next;
thread_local bool t_exiting;

const void* ThreadToken();

// Every cache record the thread made; at exit each is handed back to its
// heap (or freed, if the heap is gone).
struct OwnedCaches {
  ThreadCache* head = nullptr;
  ~OwnedCaches() {
    t_exiting = true;
    for (CacheMemo& m : t_memo) m = CacheMemo{nullptr, 0, nullptr};
    for (ThreadCache* tc = head; tc != nullptr;) {
      ThreadCache* next = tc->thread_next;
      if (tc->Abandon()) {
        tc->~ThreadCache();
        std::free(tc);
      }
      tc = next;
    }
    head = nullptr;
  }
};
thread_local OwnedCaches t_owned;

}  // namespace

GeneralHeap::GeneralHeap() { SetDefaults(); }

GeneralHeap::~GeneralHeap() {
  Lock();
  while (ThreadCache* tc = thread_caches_) {
    thread_caches_ = tc->next;
    tc->LockSpin();
    const bool abandoned = tc->abandoned;
    tc->heap = nullptr;  // the owner frees it when it exits
    tc->Unlock();
    if (abandoned) {
      tc->~ThreadCache();
      std::free(tc);
    }
  }
  Unlock();
}

void GeneralHeap::NewId() { id_ = g_next_heap_id.fetch_add(1, std::memory_order_relaxed); }

void GeneralHeap::UpdateThreadCacheSwitch() {
  thread_cache_on_ = initialised_ && has_lock_ && FastLimit() != 0;
}

inline GeneralHeap::ThreadCache* GeneralHeap::FindThreadCache() const {
  const uint64_t id = id_;
  for (const CacheMemo& m : t_memo) {
    if (m.heap == this && m.id == id) return m.cache;
  }
  return nullptr;
}

GeneralHeap::ThreadCache* GeneralHeap::AttachThreadCache() {
  if (t_exiting) return nullptr;
  const void* me = ThreadToken();
  ThreadCache* found = nullptr;
  for (ThreadCache* tc = thread_caches_; tc != nullptr && found == nullptr; tc = tc->next) {
    if (tc->owner != me) continue;
    tc->LockSpin();
    if (!tc->abandoned) found = tc;  // else a thread gone before us that had our token
    tc->Unlock();
  }
  if (found == nullptr) {
    void* memory = std::aligned_alloc(alignof(ThreadCache), sizeof(ThreadCache));
    if (memory == nullptr) return nullptr;
    std::memset(memory, 0, sizeof(ThreadCache));
    found = new (memory) ThreadCache();
    found->heap = this;
    found->owner = me;
    found->next = thread_caches_;
    thread_caches_ = found;
    found->thread_next = t_owned.head;
    t_owned.head = found;
  }
  t_memo[t_memo_next++ % kMemos] = CacheMemo{this, id_, found};
  return found;
}

inline bool GeneralHeap::InFixedSpan(const Chunk* c, size_t size) const {
  for (int i = 0; i < kSpans; ++i) {
    if (Addr(c) >= span_lo_[i] && Addr(c) + size <= span_hi_[i]) return true;
  }
  return false;
}

void GeneralHeap::PublishSpan(const Core* core) {
  if (core->trimmable) return;
  int slot = -1;
  for (int i = 0; i < kSpans; ++i) {
    if (span_core_[i] == core) {
      slot = i;
      break;
    }
    if (span_core_[i] == nullptr && slot < 0) slot = i;
  }
  if (slot < 0) return;  // checked under the lock instead
  span_core_[slot] = core;
  span_lo_[slot] = Addr(core->first);
  span_hi_[slot] = Addr(core) + core->committed - kMarker;
}

// What a core may come to hold (its reservation) sets the budget, so that a
// system core committed step by step does not starve the caches.
void GeneralHeap::UpdateThreadCacheBudget() {
  size_t reserved = 0;
  Core* ring = reinterpret_cast<Core*>(&cores_);
  if (ring->next != nullptr) {
    for (Core* core = ring->next; core != ring; core = core->next) reserved += core->reserved;
  }
  thread_cache_budget_ = std::min(kThreadCacheBytes, reserved / 8);
}

// The owner's free into its cache, without the heap's lock. Anything unusual
// (a block that is not small, low and in use in a fixed core, a full class, a
// drain in progress) is left to the locked path, which reports and refuses.
bool GeneralHeap::TryThreadCacheFree(ThreadCache* tc, void* p) {
  if ((Addr(p) & (kAlign - 1)) != 0) return false;
  Chunk* c = ToChunk(p);
  const size_t head = c->head;
  if ((head & (kDirectBit | kFastBits)) != 0) return false;
  const size_t size = head & kSizeMask;
  if (size < kMinChunk || size >= kThreadCacheLimit) return false;
  const uintptr_t boundary = boundary_;
  const bool high = boundary != 0 && Addr(c) >= boundary;
  if (!InFixedSpan(c, size) || !(At(c, size)->head & kPrevInUse)) return false;
  if (!tc->TryLock()) return false;
  bool done = false;
  if (thread_cache_on_) {
    const int ci = ThreadSlot(size, high);
    if (reinterpret_cast<uintptr_t>(c->bk) == kThreadCacheKey) {
      for (Chunk* x = tc->bins[ci]; x != nullptr && !done; x = x->fd) done = x == c;
      if (done) zanvil::memory::Report("GeneralHeap: refused free of %p, block is already free", p);
    }
    if (!done && tc->count[ci] < ThreadDepth(size) && tc->bytes + size <= thread_cache_budget_) {
      tc->Push(ci, c, size);
      done = true;
    }
  }
  tc->Unlock();
  return done;
}

// Under the lock and busy: a few more whole chunks of the class the owner just missed,
// from the heap's own cache and fast bin, so that its next requests need no
// lock.
void GeneralHeap::RefillThreadCache(ThreadCache* tc, size_t nb) {
  if (nb >= kCacheLimit) return;
  const int ci = CacheIndex(nb);
  for (int moved = 0;
       moved < 32 && tc->count[ci] < kThreadCacheDepth && tc->bytes + nb <= thread_cache_budget_; ++moved) {
    Chunk* c = cache_[ci];
    if (c != nullptr) {
      cache_[ci] = c->fd;
      --cache_count_[ci];
      --cached_;
    } else if (nb <= FastLimit() && fast_[FastIndex(nb)] != nullptr) {
      c = fast_[FastIndex(nb)];
      fast_[FastIndex(nb)] = c->fd;
    } else {
      break;
    }
    c->head &= ~kFastBits;
    tc->Push(ci, c, nb);
  }
}

bool GeneralHeap::AnyThreadCached() const {
  if (abandoned_caches_) return true;
  for (const ThreadCache* tc = thread_caches_; tc != nullptr; tc = tc->next) {
    if (tc->total != 0) return true;
  }
  return false;
}

// Under the lock: every thread's chunks (or only exited threads') go back and
// are merged, and the records of exited threads are freed.
void GeneralHeap::DrainThreadCaches(bool abandoned_only) {
  abandoned_caches_ = false;
  for (ThreadCache** link = &thread_caches_; *link != nullptr;) {
    ThreadCache* tc = *link;
    tc->LockSpin();
    if (abandoned_only && !tc->abandoned) {
      tc->Unlock();
      link = &tc->next;
      continue;
    }
    for (int i = 0; i < kThreadSlots; ++i) {
      Chunk* c = tc->bins[i];
      tc->bins[i] = nullptr;
      tc->count[i] = 0;
      while (c != nullptr) {
        Chunk* next = c->fd;
        c->bk = nullptr;
        if (initialised_) ReleaseChunk(c, SizeOf(c), true);
        c = next;
      }
    }
    if (initialised_) {
      ReleaseThreadSpan(tc, false);
      ReleaseThreadSpan(tc, true);
    }
    tc->misses = 0;
    tc->total = 0;
    tc->bytes = 0;
    const bool abandoned = tc->abandoned;
    tc->Unlock();
    if (abandoned) {
      *link = tc->next;
      tc->~ThreadCache();
      std::free(tc);
    } else {
      link = &tc->next;
    }
  }
}

// Under the lock.
bool GeneralHeap::InThreadCache(const Chunk* c) {
  const size_t size = SizeOf(c);
  if (size < kMinChunk || size >= kThreadCacheLimit) return false;
  bool found = false;
  for (ThreadCache* tc = thread_caches_; tc != nullptr && !found; tc = tc->next) {
    tc->LockSpin();
    for (bool high : {false, true}) {
      for (const Chunk* x = tc->bins[ThreadSlot(size, high)]; x != nullptr && !found; x = x->fd)
        found = x == c;
    }
    tc->Unlock();
  }
  return found;
}

// The owner, under busy: a block of exactly nb from the end of the span of
// the request's side (so high blocks, too, come at falling addresses), or
// null when the span cannot give it and still keep a minimal chunk.
inline GeneralHeap::Chunk* GeneralHeap::CarveThreadSpan(ThreadCache* tc, size_t nb, bool high) {
  ThreadCache::Span& span = tc->spans[high];
  const size_t left = span.size;
  if (span.chunk == nullptr || left < nb + kMinChunk) return nullptr;
  Chunk* c = At(span.chunk, left - nb);
  c->head = nb | kPrevInUse;
  c->bk = nullptr;
  span.size = left - nb;
  span.chunk->head = (left - nb) | kPrevInUse;
  return c;
}

// Under the lock and busy: a new span (with its fence) big enough for nb from
// the largest free chunk of the request's side or the top (a high span from
// its upper end), whichever is larger, at most `want` bytes of it. With
// system memory allowed and neither large enough, a low span may commit more
// of a core; a span never adds a core (that would drop the boundary for
// good), switches sides, empties other threads' caches or calls the
// out-of-memory handler: when free space is short the request takes the
// heap's own path instead.
bool GeneralHeap::TakeThreadSpan(ThreadCache* tc, size_t nb, bool high) {
  const size_t want = std::min(kThreadSpanBytes, thread_cache_budget_ / 4) & ~size_t{kAlign - 1};
  if (tc->spans[high].chunk != nullptr || want < nb + 2 * kMinChunk + kMinChunk) return false;
  if (tc->misses < kThreadSpanAfterMisses) {
    ++tc->misses;
    return false;
  }
  const size_t need = nb + 2 * kMinChunk;
  // The unsorted list is looked through, not sorted: after a flush it is
  // long, and sorting it into the large bins is the heap's slowest work.
  Chunk* best = nullptr;
  for (Chunk* x = Unsorted()->fd; x != Unsorted(); x = x->fd) {
    const size_t size = SizeOf(x);
    if (size >= need && (best == nullptr || size > SizeOf(best)) && Acceptable(x, size, high)) best = x;
  }
  // Then the largest acceptable chunk of the highest bin that has one.
  bool from_bins = false;
  for (int i = kBins - 2; i >= BinIndex(need) && !from_bins; --i) {
    if (best != nullptr && i < BinIndex(SizeOf(best))) break;
    if (!BinMarked(i)) continue;
    Chunk* bin = Bin(i);
    if (bin->fd == bin) {
      UnmarkBin(i);
      continue;
    }
    for (Chunk* x = bin->fd; x != bin && !from_bins; x = x->fd) {
      const size_t size = SizeOf(x);
      if (size >= need && (best == nullptr || size > SizeOf(best)) && Acceptable(x, size, high)) {
        best = x;
        from_bins = true;
      }
    }
  }
  const size_t top = IsTopPlaceholder() ? 0 : TopSize();
  Chunk* c = nullptr;
  if (best != nullptr && (SizeOf(best) >= want || SizeOf(best) + kMinChunk > top)) {
    c = TakeChunk(best, std::min(SizeOf(best), want), false);
  } else if (top >= want + kMinChunk || !allow_system_memory_ || high) {
    if (top >= need + kMinChunk) c = CarveTop(std::min(want, top - kMinChunk) & ~size_t{kAlign - 1}, high);
  } else {
    c = GrowAndTake(want, false);
  }
  if (c == nullptr) return false;
  const size_t size = SizeOf(c);
  Chunk* span = At(c, kMinChunk);
  span->head = (size - kMinChunk) | kPrevInUse;
  span->bk = nullptr;
  c->head = kMinChunk | (c->head & kPrevInUse);
  c->bk = nullptr;
  tc->spans[high] = ThreadCache::Span{c, span, size - kMinChunk};
  tc->total = tc->total + 1;
  return true;
}

// Under the lock and busy: what is left of a span, and its fence, go back to
// the heap, merged with their free neighbours.
void GeneralHeap::ReleaseThreadSpan(ThreadCache* tc, bool high) {
  ThreadCache::Span& span = tc->spans[high];
  if (span.chunk == nullptr) return;
  ReleaseChunk(span.chunk, span.size, true);
  ReleaseChunk(span.fence, kMinChunk, true);
  span = ThreadCache::Span{};
  tc->total = tc->total - 1;
}

// Under the lock and busy, when a free found the owner's cache full: half of
// the full class goes back, or, when the cache is over its byte budget, half
// of every class, so that one lock pays for many frees.
void GeneralHeap::FlushThreadCache(ThreadCache* tc, int full_slot) {
  const bool over_budget = tc->count[full_slot] < ThreadDepth(ThreadSlotSize(full_slot));
  for (int i = over_budget ? 0 : full_slot; i < (over_budget ? kThreadSlots : full_slot + 1); ++i) {
    const size_t size = ThreadSlotSize(i);
    for (int n = (tc->count[i] + 1) / 2; n > 0; --n) PlaceFreed(tc->Pop(i, size), size);
  }
}

void GeneralHeap::SetDefaults() {
  // Chunks that thread caches still hold belong to the heap being cleared.
  for (ThreadCache* tc = thread_caches_; tc != nullptr; tc = tc->next) {
    tc->LockSpin();
    std::fill(std::begin(tc->bins), std::end(tc->bins), nullptr);
    std::fill(std::begin(tc->count), std::end(tc->count), 0);
    tc->spans[0] = tc->spans[1] = ThreadCache::Span{};
    tc->misses = 0;
    tc->total = 0;
    tc->bytes = 0;
    tc->Unlock();
  }
  NewId();
  thread_cache_on_ = false;
  thread_cache_budget_ = 0;
  for (int i = 0; i < kSpans; ++i) {
    span_lo_[i] = span_hi_[i] = 0;
    span_core_[i] = nullptr;
  }
  initialised_ = false;
  fast_limit_ = RequestToSize(kDefaultFastRequest);
  std::fill(std::begin(fast_), std::end(fast_), nullptr);
  std::fill(std::begin(cache_), std::end(cache_), nullptr);
  std::fill(std::begin(cache_count_), std::end(cache_count_), 0);
  cached_ = 0;
  std::memset(bins_, 0, sizeof(bins_));
  std::memset(binmap_, 0, sizeof(binmap_));
  top_ = nullptr;
  last_remainder_ = nullptr;
  cores_ = CoreRing{nullptr, 0, 0, 0, 0, nullptr, nullptr};
  boundary_ = 0;
  several_cores_ = false;
  allow_system_memory_ = true;
  use_unsorted_bin_ = true;
  direct_count_ = direct_bytes_ = 0;
  max_direct_count_ = 0x10000;
  direct_threshold_ = 0x20000;
  top_down_commit_ = false;
  directs_ = DirectRing{0, 0, nullptr, nullptr, 0};
  std::fill(std::begin(pool_), std::end(pool_), nullptr);
  pool_bytes_ = 0;
  direct_peak_bytes_ = 0;
  oom_handler_ = nullptr;
  oom_context_ = nullptr;
  retry_limit_ = 256;
  trim_threshold_ = 0x40000;
  top_pad_ = 0x10000;
  page_size_ = 4096;
  direct_granularity_ = 4096;
  core_reserve_size_ = kDefaultCoreReserve;
  core_commit_step_ = kDefaultCommitStep;
  top_down_reserve_ = false;
  option12_ = 0;
}

void GeneralHeap::Construct(void* block, size_t size) {
  SetDefaults();
  Init(block, size);
}

inline GeneralHeap::Chunk* GeneralHeap::Bin(int idx) { return reinterpret_cast<Chunk*>(&bins_[idx]); }

inline bool GeneralHeap::IsTopPlaceholder() const {
  return top_ == reinterpret_cast<const Chunk*>(&bins_[1]);
}

inline size_t GeneralHeap::TopSize() const { return SizeOf(top_); }

void GeneralHeap::RecomputeBoundary() {
  if (several_cores_ || IsTopPlaceholder()) {
    boundary_ = 0;
    return;
  }
  boundary_ = (Addr(top_) + TopSize() / 2) & ~uintptr_t{kAlign - 1};
}

bool GeneralHeap::Acceptable(const Chunk* c, size_t size, bool high) const {
  if (boundary_ == 0) return true;
  return high ? Addr(c) + size >= boundary_ : Addr(c) < boundary_;
}

bool GeneralHeap::Init(void* block, size_t size) {
  if (!initialised_) {
    for (int i = 0; i < kBins; ++i) {
      bins_[i].prev_size = bins_[i].head = 0;
      bins_[i].fd = bins_[i].bk = Bin(i);
    }
    std::memset(binmap_, 0, sizeof(binmap_));
    std::fill(std::begin(fast_), std::end(fast_), nullptr);
    std::fill(std::begin(cache_), std::end(cache_), nullptr);
    std::fill(std::begin(cache_count_), std::end(cache_count_), 0);
    cached_ = 0;
    top_ = Bin(1);
    last_remainder_ = nullptr;
    cores_.next = cores_.prev = reinterpret_cast<Core*>(&cores_);
    directs_.next = directs_.prev = reinterpret_cast<DirectRecord*>(&directs_);
    boundary_ = 0;
    several_cores_ = false;
    has_lock_ = true;
    lock_depth_ = 0;
    trim_threshold_ = 0x40000;
    top_pad_ = 0x10000;
    direct_threshold_ = 0x20000;
    max_direct_count_ = 0x10000;
    top_down_commit_ = false;
    top_down_reserve_ = false;
    page_size_ = vm::GetSystemMemoryInfo().page_size;
    initialised_ = true;
    UpdateThreadCacheSwitch();
  }
  if (block != nullptr) return AddCore(block, size);
  if (size != 0) {
    Lock();
    Chunk* c = AddSystemCore(size, true);
    Unlock();
    return c != nullptr;
  }
  return true;
}

size_t GeneralHeap::core_count() const {
  size_t n = 0;
  if (cores_.next == nullptr) return 0;
  for (Core* c = cores_.next; c != reinterpret_cast<const Core*>(&cores_); c = c->next) ++n;
  return n;
}

void GeneralHeap::LinkCore(Core* core, size_t usable_end_offset) {
  const uintptr_t first = RoundUp(Addr(core) + sizeof(Core), kAlign);
  const uintptr_t end = Addr(core) + usable_end_offset;
  Chunk* c = reinterpret_cast<Chunk*>(first);
  const size_t size = end - kMarker - first;
  core->first = c;
  c->prev_size = 0;
  c->head = size | kPrevInUse;
  WriteMarker(end, size, false);
  PublishSpan(core);

  Core* ring = reinterpret_cast<Core*>(&cores_);
  core->next = ring->next;
  core->prev = ring;
  ring->next->prev = core;
  ring->next = core;
  if (core->next != ring) several_cores_ = true;
  UpdateThreadCacheBudget();  // counting the new core

  if (!IsTopPlaceholder()) {
    Chunk* old = top_;
    top_ = c;
    InsertUnsorted(old);
  } else {
    top_ = c;
  }
  RecomputeBoundary();
}

bool GeneralHeap::AddCore(void* block, size_t size) {
  if (block == nullptr || size < 64) return false;
  if (!initialised_) Init(nullptr, 0);
  // Keep the record and the first chunk on the chunk grain.
  const uintptr_t start = RoundUp(Addr(block), kAlign);
  if (start - Addr(block) >= size) return false;
  size = (size - (start - Addr(block))) & ~size_t{kAlign - 1};
  if (size < RoundUp(sizeof(Core), kAlign) + kMinChunk + kMarker) return false;
  Lock();
  Core* core = reinterpret_cast<Core*>(start);
  core->committed = core->reserved = size;
  core->system = 0;
  core->trimmable = 0;
  LinkCore(core, size);
  Unlock();
  return true;
}

GeneralHeap::Chunk* GeneralHeap::AddSystemCore(size_t request, bool commit_all) {
  const size_t overhead = RoundUp(sizeof(Core), kAlign) + kMarker + kMinChunk;
  if (request > kMaxRequest) return nullptr;
  request += overhead;
  size_t reserve = std::max(RoundUpAny(request, page_size_), RoundUpAny(core_reserve_size_, page_size_));
  reserve = RoundUp(reserve, k64K);
  size_t commit = commit_all ? reserve : std::max(RoundUp(request, k64K), RoundUp(core_commit_step_, k64K));
  commit = std::min(commit, reserve);
  void* base = vm::ReserveAddressSpace(reserve, top_down_reserve_);
  if (base != nullptr && !vm::CommitPages(base, commit)) {
    vm::ReleaseAddressSpace(base);
    base = nullptr;
  }
  if (base == nullptr) {
    reserve = commit = RoundUpAny(request, page_size_);
    base = vm::ReserveAndCommit(reserve, top_down_commit_);
    if (base == nullptr) return nullptr;
  }
  Core* core = static_cast<Core*>(base);
  const bool first_core = core_count() == 0;
  core->committed = commit;
  core->reserved = reserve;
  core->system = 1;
  core->trimmable = first_core ? 0 : 1;
  LinkCore(core, commit);
  return top_;
}

inline void GeneralHeap::Unlink(Chunk* c) {
  Chunk* fd = c->fd;
  Chunk* bk = c->bk;
  if (fd->bk != c || bk->fd != c) {
    zanvil::memory::ReportFatal("GeneralHeap: corrupted free list at %p", static_cast<void*>(c));
  }
  fd->bk = bk;
  bk->fd = fd;
}

inline void GeneralHeap::InsertUnsorted(Chunk* c, bool front) {
  Chunk* head = Unsorted();
  if (front) {
    c->bk = head;
    c->fd = head->fd;
    head->fd->bk = c;
    head->fd = c;
  } else {
    c->fd = head;
    c->bk = head->bk;
    head->bk->fd = c;
    head->bk = c;
  }
}

void GeneralHeap::PlaceInBin(Chunk* c) {
  const size_t size = SizeOf(c);
  const int idx = BinIndex(size);
  Chunk* bin = Bin(idx);
  Chunk* fwd = bin->fd;
  // Large bins stay ordered from the largest (fd side) to the smallest.
  if (!IsSmall(size)) {
    while (fwd != bin && SizeOf(fwd) > size) fwd = fwd->fd;
  }
  Chunk* bck = fwd->bk;
  c->fd = fwd;
  c->bk = bck;
  bck->fd = c;
  fwd->bk = c;
  MarkBin(idx);
}

GeneralHeap::Chunk* GeneralHeap::TakeChunk(Chunk* victim, size_t nb, bool small) {
  Unlink(victim);
  const size_t size = SizeOf(victim);
  const size_t rest = size - nb;
  if (rest >= kMinChunk) {
    Chunk* rem = At(victim, nb);
    victim->head = nb | (victim->head & kPrevInUse);
    rem->head = rest | kPrevInUse;
    SetFoot(rem, rest);
    InsertUnsorted(rem);
    if (small) last_remainder_ = rem;
  } else {
    SetInUse(victim);
  }
  return victim;
}

GeneralHeap::Chunk* GeneralHeap::SearchFreeLists(size_t nb, bool high, int idx) {
  const bool small = IsSmall(nb);
  Chunk* unsorted = Unsorted();
  for (;;) {
    Chunk* victim = unsorted->bk;
    if (victim == unsorted) break;
    const size_t size = SizeOf(victim);
    if (small && victim == last_remainder_ && victim->bk == unsorted && victim->fd == unsorted &&
        size > nb + kMinChunk && Acceptable(victim, size, high)) {
      Chunk* rem = At(victim, nb);
      const size_t rest = size - nb;
      unsorted->fd = unsorted->bk = rem;
      rem->fd = rem->bk = unsorted;
      victim->head = nb | (victim->head & kPrevInUse);
      rem->head = rest | kPrevInUse;
      SetFoot(rem, rest);
      last_remainder_ = rem;
      return victim;
    }
    Unlink(victim);
    if (size == nb && Acceptable(victim, size, high)) {
      SetInUse(victim);
      return victim;
    }
    PlaceInBin(victim);
  }

  if (!small) {
    Chunk* bin = Bin(idx);
    for (Chunk* c = bin->bk; c != bin; c = c->bk) {
      const size_t size = SizeOf(c);
      if (size >= nb && Acceptable(c, size, high)) return TakeChunk(c, nb, false);
    }
  }
  for (int i = idx + 1; i < kBins - 1; ++i) {
    const uint32_t word = binmap_[i >> 5] & (~0u << (i & 31));
    if (word == 0) {
      i |= 31;  // the next word
      continue;
    }
    i = (i & ~31) + __builtin_ctz(word);
    if (i >= kBins - 1) break;
    Chunk* bin = Bin(i);
    if (bin->fd == bin) {
      UnmarkBin(i);
      continue;
    }
    for (Chunk* c = bin->bk; c != bin; c = c->bk) {
      if (Acceptable(c, SizeOf(c), high)) return TakeChunk(c, nb, small);
    }
  }
  return nullptr;
}

GeneralHeap::Chunk* GeneralHeap::CarveTop(size_t nb, bool high) {
  const size_t tsize = TopSize();
  if (IsTopPlaceholder() || tsize < nb + kMinChunk) return nullptr;
  Chunk* victim;
  if (!high) {
    victim = top_;
    Chunk* rest = At(victim, nb);
    rest->head = (tsize - nb) | kPrevInUse;
    SetFoot(rest, tsize - nb);
    victim->head = nb | (victim->head & kPrevInUse);
    top_ = rest;
  } else {
    victim = At(top_, tsize - nb);
    top_->head = (tsize - nb) | (top_->head & kPrevInUse);
    victim->prev_size = tsize - nb;
    victim->head = nb;
    SetInUse(victim);
  }
  RecomputeBoundary();
  return victim;
}

void* GeneralHeap::Malloc(size_t size, uint32_t flags) {
  ThreadCache* tc = nullptr;
  size_t nb = 0;
  if ((flags & ~kHigh) == 0 && thread_cache_on_ && size < kThreadCacheLimit) {
    nb = RequestToSize(size);
    if (nb < kThreadCacheLimit && (tc = FindThreadCache()) != nullptr && tc->TryLock()) {
      const int ci = ThreadSlot(nb, flags & kHigh);
      Chunk* c = nullptr;
      if (thread_cache_on_) {
        c = tc->Pop(ci, nb);
        if (c == nullptr) c = CarveThreadSpan(tc, nb, flags & kHigh);
      }
      tc->Unlock();
      if (c != nullptr) return ToMem(c);
    }
  }
  Lock();
  // What exited threads left goes back before a span is taken.
  if (abandoned_caches_ && initialised_) DrainThreadCaches(true);
  void* p = nullptr;
  if (tc != nullptr && (flags & ~kHigh) == 0 && thread_cache_on_ && initialised_ && tc->TryLock()) {
    // The owner's class and span are empty: a few chunks of the class from the
    // heap's own small caches (which hold low chunks only), else a new span,
    // so that the next requests need no lock.
    const bool high = flags & kHigh;
    if (!high) RefillThreadCache(tc, nb);
    const int ci = ThreadSlot(nb, high);
    Chunk* c = tc->Pop(ci, nb);
    if (c == nullptr) {
      ReleaseThreadSpan(tc, high);
      if (TakeThreadSpan(tc, nb, high)) c = CarveThreadSpan(tc, nb, high);
    }
    tc->Unlock();
    if (c != nullptr) p = ToMem(c);
  }
  if (p == nullptr) p = MallocLocked(size, flags);
  Unlock();
  return p;
}

void* GeneralHeap::MallocLocked(size_t size, uint32_t flags) {
  if (!initialised_) Init(nullptr, 0);
  if (flags & kDirect) return DirectAlloc(size);
  if (size > kMaxRequest) return nullptr;
  const size_t nb = RequestToSize(size);
  // A large request takes a region (kept or new) before the cores when it
  // may: carved from a core, a large block freed at the top was trimmed
  // away and its pages committed and faulted in again on the next request,
  // most of the time in the kernel.
  if (allow_system_memory_ && nb >= direct_threshold_ && direct_count_ < max_direct_count_) {
    if (void* p = DirectAlloc(size)) return p;
  }
  const bool small = IsSmall(nb);
  const int idx = BinIndex(nb);
  const uint32_t original_flags = flags;
  size_t oom_calls = 0;
  bool threads_drained = false;
  bool high = flags & kHigh;

  for (;;) {  // step 3
    bool top_first = flags & kTopFirst;
    if (!top_first) {
      if (!high && cached_ != 0 && nb < kCacheLimit) {
        const int ci = CacheIndex(nb);
        Chunk* c = cache_[ci];
        if (c != nullptr) {
          cache_[ci] = c->fd;
          --cache_count_[ci];
          --cached_;
          c->head &= ~kFastBits;
          return ToMem(c);
        }
      }
      if (!high && nb <= FastLimit()) {
        const int fi = FastIndex(nb);
        Chunk* c = fast_[fi];
        if (c != nullptr) {
          fast_[fi] = c->fd;
          c->head &= ~kFastBits;
          return ToMem(c);
        }
      }
      if (small) {
        Chunk* bin = Bin(idx);
        Chunk* c = bin->bk;
        if (c != bin && Acceptable(c, nb, high)) {
          Unlink(c);
          SetInUse(c);
          return ToMem(c);
        }
      } else if (FastChunksPresent()) {
        ConsolidateFastBins();
      }
    }
    for (;;) {  // step 4
      if (!top_first) {
        if (Chunk* c = SearchFreeLists(nb, high, idx)) return ToMem(c);
      }
      if (Chunk* c = CarveTop(nb, high)) return ToMem(c);
      if (MergeablePresent()) {
        // The heap's own small chunks; other threads' caches are emptied only
        // before growing or failing.
        DrainCache();
        ConsolidateFastBins();
        continue;
      }
      break;
    }
    if (top_first) {
      flags &= ~kTopFirst;
      continue;
    }
    if (allow_system_memory_ && nb >= direct_threshold_ && direct_count_ < max_direct_count_) {
      if (void* p = DirectAlloc(size)) return p;
    }
    if (!(flags & kSecondPass) && !several_cores_) {
      flags |= kSecondPass;
      high = !high;
      continue;
    }
    if (!threads_drained && AnyThreadCached()) {
      // Free space that other threads hold comes back before any growth or
      // failure.
      threads_drained = true;
      DrainThreadCaches();
      flags = original_flags;
      high = flags & kHigh;
      continue;
    }
    if (allow_system_memory_) {
      if (Chunk* c = GrowAndTake(nb)) return ToMem(c);
    }
    if (oom_handler_ != nullptr && oom_calls + 1 < retry_limit_) {
      ++oom_calls;
      const int depth = LockDepthReleaseAll();
      const bool retry = oom_handler_(this, size, size + 64, oom_context_);
      LockReacquire(depth);
      if (retry) {
        threads_drained = false;
        flags = original_flags;
        high = flags & kHigh;
        continue;
      }
    }
    return nullptr;
  }
}

GeneralHeap::Chunk* GeneralHeap::GrowAndTake(size_t nb, bool may_add_core) {
  Chunk* c = nullptr;
  bool becomes_top = false;
  Core* ring = reinterpret_cast<Core*>(&cores_);
  for (Core* core = ring->next; core != ring && c == nullptr; core = core->next) {
    const size_t left = core->reserved - core->committed;
    if (left < nb) continue;
    const uintptr_t old_end = Addr(core) + core->committed;
    Chunk* marker = At(reinterpret_cast<void*>(old_end - kMarker), 0);
    Chunk* last = nullptr;
    size_t last_size = 0;
    if (!(marker->head & kPrevInUse)) {
      last = At(marker, 0 - marker->prev_size);
      last_size = SizeOf(last);
    }
    const size_t amount =
        std::min(std::max(RoundUp(nb + kMinChunk + kMarker, k64K), core_commit_step_), left);
    if (last_size + amount < nb + kMinChunk) continue;
    if (!vm::CommitPages(reinterpret_cast<void*>(old_end), amount)) {
      core->reserved = core->committed;  // the rest of this core is out of reach
      continue;
    }
    core->committed += amount;
    const uintptr_t new_end = old_end + amount;
    if (last != nullptr) {
      becomes_top = last == top_;
      if (!becomes_top) Unlink(last);
      c = last;
    } else {
      c = marker;  // the old marker is now the head of the new space
      becomes_top = IsTopPlaceholder();
    }
    const size_t size = new_end - kMarker - Addr(c);
    c->head = size | (c->head & kPrevInUse);
    WriteMarker(new_end, size, false);
    PublishSpan(core);
    UpdateThreadCacheBudget();
    // New space that cannot join the top (blocks in use lie between them)
    // becomes the top when it is the larger: the boundary is the top's
    // middle, and a small top left in the middle of the core would put all
    // the new space on the high side, out of reach of low requests, for good.
    if (!becomes_top && core == FindCore(top_) && size > TopSize()) {
      InsertUnsorted(top_);
      becomes_top = true;
    }
  }
  if (c == nullptr) {
    if (!may_add_core) return nullptr;
    c = AddSystemCore(nb, false);
    if (c == nullptr) return nullptr;
    becomes_top = true;
  }
  if (becomes_top) {
    top_ = c;
    RecomputeBoundary();
    return CarveTop(nb, false);
  }
  // A free chunk in the middle of the list: split nb off its front.
  InsertUnsorted(c);
  return TakeChunk(c, nb, IsSmall(nb));
}

void* GeneralHeap::DirectAlloc(size_t size) {
  if (size > kMaxRequest) return nullptr;
  size_t length = RoundUpAny(size + kHeader + sizeof(DirectRecord) + kAlign - 1, direct_granularity_);
  void* region = TakeCachedDirect(&length);  // may round length up to its class
  if (region == nullptr) {
    // Other threads use the heap while the system maps the region, unless
    // the caller holds the lock around more than this one request. Nothing
    // of the heap is held across the gap: the region joins it afterwards.
    const bool hand_over = has_lock_ && lock_depth_ == 1;
    if (hand_over) Unlock();
    region = vm::ReserveAndCommit(length, top_down_commit_);
    if (hand_over) Lock();
  }
  if (region == nullptr) return nullptr;
  DirectRecord* r = static_cast<DirectRecord*>(region);
  Chunk* c = At(region, sizeof(DirectRecord));
  const size_t csize = (length - sizeof(DirectRecord)) & ~size_t{kAlign - 1};
  c->prev_size = sizeof(DirectRecord);
  c->head = csize | kDirectBit;
  r->size = csize;
  r->head = kRecordHead;
  r->length = sizeof(DirectRecord) + csize;
  DirectRecord* ring = reinterpret_cast<DirectRecord*>(&directs_);
  r->next = ring;
  r->prev = ring->prev;
  ring->prev->next = r;
  ring->prev = r;
  ++direct_count_;
  direct_bytes_ += r->length;
  if (direct_bytes_ > direct_peak_bytes_) direct_peak_bytes_ = direct_bytes_;
  return ToMem(c);
}

bool GeneralHeap::ValidDirect(const Chunk* c) {
  const size_t size = SizeOf(c);
  if (size < kMinChunk || (size & (kAlign - 1)) != 0) return false;
  const vm::RegionInfo region = vm::QueryRegion(c);
  if (region.base == nullptr || Addr(region.base) + c->prev_size != Addr(c) ||
      c->prev_size < sizeof(DirectRecord) || size > Addr(region.base) + region.size - Addr(c)) {
    return false;
  }
  const DirectRecord* r = static_cast<const DirectRecord*>(region.base);
  return r->size == size && r->head == kRecordHead && r->length == c->prev_size + size && r->next->prev == r &&
         r->prev->next == r;
}

void* GeneralHeap::UnlinkDirect(Chunk* c) {
  DirectRecord* r = reinterpret_cast<DirectRecord*>(At(c, 0 - c->prev_size));
  r->prev->next = r->next;
  r->next->prev = r->prev;
  r->head = 0;  // a second free of the block is refused
  direct_bytes_ -= r->length;
  --direct_count_;
  return KeepDirect(r, r->length);
}

void* GeneralHeap::TakeCachedDirect(size_t* length) {
  size_t class_length = 0;
  const int cls = PoolClass(*length, &class_length);
  if (cls < 0) return nullptr;
  *length = class_length;
  // Its own class, else a region at most two classes larger (under half
  // as large again): only address space goes spare.
  for (int c = cls; c < kPoolClasses && c <= cls + 2; ++c) {
    DirectRecord* r = pool_[c];
    if (r == nullptr) continue;
    pool_[c] = r->next;
    pool_bytes_ -= r->length;
    *length = r->length;
    return r;
  }
  return nullptr;
}

void* GeneralHeap::KeepDirect(void* region, size_t length) {
  // The record's length falls short of the mapped class length by the
  // alignment remainder at most: rounding up finds the class again.
  size_t class_length = 0;
  const int cls = PoolClass(length, &class_length);
  if (cls < 0) return region;
  const size_t cap = std::min(std::max(2 * direct_peak_bytes_, kPoolFloorBytes), kPoolCeilingBytes);
  void* evicted = region;
  if (pool_bytes_ + class_length > cap) {
    // Full: the freshly freed region is likelier asked for again than the
    // largest kept one, which goes if that makes room.
    int largest = -1;
    for (int c = kPoolClasses - 1; c >= 0 && largest < 0; --c) {
      if (pool_[c] != nullptr) largest = c;
    }
    if (largest < 0 || pool_bytes_ - pool_[largest]->length + class_length > cap) return region;
    DirectRecord* out = pool_[largest];
    pool_[largest] = out->next;
    pool_bytes_ -= out->length;
    evicted = out;
  } else {
    evicted = nullptr;
  }
  // The record's head is already cleared, so a stale free of the block is
  // still refused; its ring link now chains the class, and its length is
  // the region's.
  DirectRecord* r = static_cast<DirectRecord*>(region);
  r->length = class_length;
  r->next = pool_[cls];
  pool_[cls] = r;
  pool_bytes_ += class_length;
  return evicted;
}

size_t GeneralHeap::ReleaseDirectCache() {
  const size_t bytes = pool_bytes_;
  for (DirectRecord*& head : pool_) {
    while (head != nullptr) {
      DirectRecord* r = head;
      head = r->next;
      vm::ReleaseAddressSpace(r);
    }
  }
  pool_bytes_ = 0;
  return bytes;
}

void GeneralHeap::DirectFree(Chunk* c) {
  if (void* region = UnlinkDirect(c)) vm::ReleaseAddressSpace(region);
}

GeneralHeap::Core* GeneralHeap::FindCore(const void* p) {
  Core* ring = reinterpret_cast<Core*>(&cores_);
  if (ring->next == nullptr) return nullptr;
  for (Core* core = ring->next; core != ring; core = core->next) {
    if (Addr(p) >= Addr(core->first) && Addr(p) < Addr(core) + core->committed - kMarker) return core;
  }
  return nullptr;
}

GeneralHeap::Chunk* GeneralHeap::ReleaseChunk(Chunk* c, size_t size, bool force_unsorted) {
  bool to_top = false;
  if (!(c->head & kPrevInUse)) {
    Chunk* prev = At(c, 0 - c->prev_size);
    if (prev == top_) {
      to_top = true;
    } else {
      Unlink(prev);
    }
    size += c->prev_size;
    c = prev;
  }
  Chunk* next = At(c, size);
  if (next == top_) {
    size += TopSize();
    to_top = true;
  } else if (!InUse(next)) {
    Unlink(next);
    size += SizeOf(next);
  }
  c->head = size | (c->head & kPrevInUse);
  SetFoot(c, size);
  At(c, size)->head &= ~kPrevInUse;
  if (to_top) {
    top_ = c;
    RecomputeBoundary();
  } else if (use_unsorted_bin_ || force_unsorted) {
    InsertUnsorted(c);
  } else {
    PlaceInBin(c);
  }
  return c;
}

void GeneralHeap::Free(void* p) { FreeLocked(p, nullptr); }

void GeneralHeap::FreeTakingLock(void* p) {
  if (p == nullptr) return;
  ThreadCache* tc = nullptr;
  if (thread_cache_on_ && !t_exiting) {
    tc = FindThreadCache();
    if (tc != nullptr && TryThreadCacheFree(tc, p)) return;
  }
  Lock();
  if (tc == nullptr && thread_cache_on_) tc = AttachThreadCache();
  void* region = nullptr;
  Chunk* c = ToChunk(p);
  if ((Addr(p) & (kAlign - 1)) == 0 && (c->head & kDirectBit) && ValidDirect(c)) {
    // A direct block leaves the heap under the lock; the system call that
    // unmaps it waits until the lock is free for others.
    region = UnlinkDirect(c);
  } else {
    FreeLocked(p, thread_cache_on_ ? tc : nullptr);
  }
  Unlock();
  if (region != nullptr) vm::ReleaseAddressSpace(region);
}

void GeneralHeap::FreeLocked(void* p, ThreadCache* tc) {
  if (p == nullptr) return;
  if ((Addr(p) & (kAlign - 1)) != 0) {
    zanvil::memory::Report("GeneralHeap: refused free of misaligned pointer %p", p);
    return;
  }
  Chunk* c = ToChunk(p);
  if (c->head & kDirectBit) {
    if (!ValidDirect(c)) {
      zanvil::memory::Report("GeneralHeap: refused free of %p, not a block of this heap", p);
      return;
    }
    DirectFree(c);
    return;
  }
  const size_t size = SizeOf(c);
  Core* core = FindCore(c);
  if (core == nullptr || size < kMinChunk || (size & (kAlign - 1)) != 0 ||
      Addr(c) + size > Addr(core) + core->committed - kMarker) {
    zanvil::memory::Report("GeneralHeap: refused free of %p, not a block of this heap", p);
    return;
  }
  if ((c->head & kFastBits) != 0 || !InUse(c) ||
      (reinterpret_cast<uintptr_t>(c->bk) == kThreadCacheKey && InThreadCache(c))) {
    zanvil::memory::Report("GeneralHeap: refused free of %p, block is already free", p);
    return;
  }
  const bool low = boundary_ == 0 || Addr(c) < boundary_;
  if (tc != nullptr && size < kThreadCacheLimit && tc->TryLock()) {
    // The owner's class or its whole cache is full: part of it goes back to
    // the heap, so that the lock is taken once for many frees.
    const int ci = ThreadSlot(size, !low);
    if (tc->count[ci] >= ThreadDepth(size) || tc->bytes + size > thread_cache_budget_) {
      FlushThreadCache(tc, ci);
    }
    const bool keep = tc->bytes + size <= thread_cache_budget_ && tc->count[ci] < ThreadDepth(size);
    if (keep) {
      tc->Push(ci, c, size);
    }
    tc->Unlock();
    if (keep) return;
  }
  PlaceFreed(c, size);
}

void GeneralHeap::PlaceFreed(Chunk* c, size_t size) {
  const bool low = boundary_ == 0 || Addr(c) < boundary_;
  if (low && size < kCacheLimit && FastLimit() != 0) {
    const int ci = CacheIndex(size);
    if (cache_count_[ci] < kCacheDepth) {
      c->head |= kFastBits;
      c->fd = cache_[ci];
      cache_[ci] = c;
      ++cache_count_[ci];
      ++cached_;
      return;
    }
  }
  if (low && size <= FastLimit()) {
    const int fi = FastIndex(size);
    c->head |= kFastBits;
    c->fd = fast_[fi];
    fast_[fi] = c;
    fast_limit_ |= 1;
    return;
  }
  Chunk* merged = ReleaseChunk(c, size, false);
  const size_t msize = SizeOf(merged);
  if (msize > 0xFFFF && msize >= trim_threshold_) {
    const uintptr_t end = Addr(merged) + msize + kMarker;
    Core* owner = FindCore(merged);
    if (owner != nullptr && end == Addr(owner) + owner->committed) TrimCores(top_pad_);
  }
}

void GeneralHeap::ConsolidateLocked() {
  if (!initialised_) {
    Init(nullptr, 0);
    return;
  }
  DrainThreadCaches();
  DrainCache();
  ConsolidateFastBins();
}

void GeneralHeap::DrainCache() {
  if (cached_ == 0) return;
  for (int i = 0; i < kCacheBins; ++i) {
    Chunk* c = cache_[i];
    cache_[i] = nullptr;
    cache_count_[i] = 0;
    while (c != nullptr) {
      Chunk* next = c->fd;
      c->head &= ~kFastBits;
      ReleaseChunk(c, SizeOf(c), true);
      c = next;
    }
  }
  cached_ = 0;
}

void GeneralHeap::ConsolidateFastBins() {
  fast_limit_ &= ~size_t{1};
  for (Chunk*& head : fast_) {
    Chunk* c = head;
    head = nullptr;
    while (c != nullptr) {
      Chunk* next = c->fd;
      c->head &= ~kFastBits;
      ReleaseChunk(c, SizeOf(c), true);
      c = next;
    }
  }
}

void GeneralHeap::Consolidate() {
  Lock();
  ConsolidateLocked();
  Unlock();
}

size_t GeneralHeap::Trim(size_t pad) { return ReleaseDirectCache() + TrimCores(pad); }

size_t GeneralHeap::TrimCores(size_t pad) {
  size_t total = 0;
  Core* ring = reinterpret_cast<Core*>(&cores_);
  if (ring->next == nullptr) return 0;
  const size_t step = RoundUp(core_commit_step_ / 2, k64K);
  for (Core* core = ring->next; core != ring; core = core->next) {
    if (!core->system || !core->trimmable) continue;
    const uintptr_t end = Addr(core) + core->committed;
    Chunk* marker = At(reinterpret_cast<void*>(end - kMarker), 0);
    if (marker->head & kPrevInUse) continue;
    Chunk* last = At(marker, 0 - marker->prev_size);
    const size_t size = SizeOf(last);
    if (size <= pad + 64) continue;
    const size_t amount = (size - pad - 65) / step * step;
    if (amount == 0) continue;
    if (!vm::DecommitPages(reinterpret_cast<void*>(end - amount), amount)) continue;
    core->committed -= amount;
    const size_t new_size = size - amount;
    last->head = new_size | (last->head & kPrevInUse);
    WriteMarker(end - amount, new_size, false);
    if (last != top_) {
      Unlink(last);
      InsertUnsorted(last);
    } else {
      RecomputeBoundary();
    }
    total += amount;
  }
  UpdateThreadCacheBudget();
  return total;
}

intptr_t GeneralHeap::UsableSize(void* p) {
  if (p == nullptr) return -1;
  Chunk* c = ToChunk(p);
  if (thread_cache_on_ && (Addr(p) & (kAlign - 1)) == 0) {
    // A live block in a fixed core is answered without the lock (the
    // allocators ask for every block they hand out); anything that may be
    // free or cached is left to the locked check.
    const size_t head = c->head;
    const size_t size = head & kSizeMask;
    if ((head & (kDirectBit | kFastBits)) == 0 && size >= kMinChunk && InFixedSpan(c, size) &&
        (At(c, size)->head & kPrevInUse) && reinterpret_cast<uintptr_t>(c->bk) != kThreadCacheKey) {
      return static_cast<intptr_t>(size - 8);
    }
  }
  Lock();
  intptr_t result = -1;
  if (c->head & kDirectBit) {
    if (ValidDirect(c)) result = static_cast<intptr_t>(SizeOf(c) - kHeader);
  } else if (FindCore(c) != nullptr && SizeOf(c) >= kMinChunk && InUse(c) &&
             ((c->head & kFastBits) == 0 || SizeOf(c) <= FastLimit())) {
    // A cached chunk above the fast-bin limit counts as free, as it would be
    // had it been merged on its free.
    result = static_cast<intptr_t>(SizeOf(c) - 8);
    if ((c->head & kFastBits) == 0 && SizeOf(c) > FastLimit() &&
        reinterpret_cast<uintptr_t>(c->bk) == kThreadCacheKey && InThreadCache(c)) {
      result = -1;
    }
  }
  Unlock();
  return result;
}

void* GeneralHeap::MallocAligned(size_t size, size_t alignment, size_t offset, uint32_t flags) {
  Lock();
  void* p = MallocAlignedLocked(size, alignment, offset, flags);
  Unlock();
  return p;
}

namespace {

// Lowest or highest block position inside [c, c + size) whose user pointer
// plus o is a multiple of a, leaving a leading and trailing rest of 0 or at
// least a minimal chunk. Returns 0 when there is none.
uintptr_t Placement(uintptr_t c, size_t size, size_t nb, size_t a, size_t o, bool highest) {
  const uintptr_t end = c + size;
  if (size < nb) return 0;
  auto fits = [&](uintptr_t b) {
    if (b < c || b + nb > end) return false;
    const size_t lead = b - c;
    const size_t rest = end - (b + nb);
    return (lead == 0 || lead >= kMinChunk) && (rest == 0 || rest >= kMinChunk);
  };
  if (!highest) {
    uintptr_t b = RoundUp(c + kHeader + o, a) - o - kHeader;
    for (int i = 0; i < 4 && b + nb <= end; ++i, b += a) {
      if (fits(b)) return b;
    }
  } else {
    uintptr_t b = ((end - nb + kHeader + o) & ~(a - 1)) - o - kHeader;
    for (int i = 0; i < 4 && b >= c && b <= end; ++i, b -= a) {
      if (fits(b)) return b;
    }
  }
  return 0;
}

}  // namespace

void* GeneralHeap::AlignedBinSearch(size_t nb, size_t a, size_t o, uint32_t flags, int idx) {
  const bool high = flags & kHigh;
  Chunk* low_c = nullptr;
  Chunk* high_c = nullptr;
  auto consider = [&](Chunk* c) {
    const size_t size = SizeOf(c);
    if (size < nb) return;
    if (Addr(c) + kLowCandidateGap < Addr(top_) && (low_c == nullptr || c < low_c) &&
        Placement(Addr(c), size, nb, a, o, false) != 0) {
      low_c = c;
    }
    if (Addr(c) > Addr(top_) && (high_c == nullptr || c > high_c) &&
        Placement(Addr(c), size, nb, a, o, true) != 0) {
      high_c = c;
    }
  };
  for (Chunk* c = Unsorted()->fd; c != Unsorted(); c = c->fd) consider(c);
  for (int i = std::max(idx, 2); i < kBins - 1; ++i) {
    Chunk* bin = Bin(i);
    for (Chunk* c = bin->fd; c != bin; c = c->fd) consider(c);
  }

  auto use = [&](Chunk* c, uintptr_t b) -> void* {
    const size_t size = SizeOf(c);
    const uintptr_t end = Addr(c) + size;
    const size_t prev_bit = c->head & kPrevInUse;
    Unlink(c);
    Chunk* block = reinterpret_cast<Chunk*>(b);
    if (b != Addr(c)) {
      const size_t lead = b - Addr(c);
      c->head = lead | prev_bit;
      SetFoot(c, lead);
      block->head = nb;
      InsertUnsorted(c);
    } else {
      block->head = nb | prev_bit;
    }
    if (b + nb != end) {
      Chunk* rest = At(block, nb);
      rest->head = (end - b - nb) | kPrevInUse;
      SetFoot(rest, end - b - nb);
      InsertUnsorted(rest);
    } else {
      SetInUse(block);
    }
    return ToMem(block);
  };

  if (high && high_c != nullptr) return use(high_c, Placement(Addr(high_c), SizeOf(high_c), nb, a, o, true));
  if (TopSize() > kPreferLowTopLimit) flags &= ~kPreferLowFit;
  if (low_c != nullptr && (!high || (flags & kPreferLowFit))) {
    return use(low_c, Placement(Addr(low_c), SizeOf(low_c), nb, a, o, false));
  }
  if (high && !(flags & kPreferLowFit) && !IsTopPlaceholder() && TopSize() >= nb + a + o + kMinChunk) {
    const uintptr_t top_end = Addr(top_) + TopSize();
    const uintptr_t b = Placement(Addr(top_) + kMinChunk, top_end - Addr(top_) - kMinChunk, nb, a, o, true);
    if (b != 0) {
      const size_t tsize = b - Addr(top_);
      top_->head = tsize | (top_->head & kPrevInUse);
      Chunk* block = reinterpret_cast<Chunk*>(b);
      block->prev_size = tsize;
      block->head = nb;
      if (b + nb != top_end) {
        Chunk* rest = At(block, nb);
        rest->head = (top_end - b - nb) | kPrevInUse;
        SetFoot(rest, top_end - b - nb);
        NextChunk(rest)->head &= ~kPrevInUse;
        InsertUnsorted(rest);
      } else {
        SetInUse(block);
      }
      RecomputeBoundary();
      return ToMem(block);
    }
  }
  return nullptr;
}

void* GeneralHeap::MallocAlignedLocked(size_t size, size_t a, size_t o, uint32_t flags) {
  if (a <= kAlign && o == 0 && !(flags & kForceAligned)) return MallocLocked(size, flags);
  if (!initialised_) Init(nullptr, 0);
  if (size > kMaxRequest || a > kMaxRequest || o > kMaxRequest) return nullptr;
  size_t pow2 = kAlign;
  while (pow2 < a) pow2 <<= 1;
  a = pow2;
  o = RoundUp(o, kAlign);
  const size_t nb = RequestToSize(size);

  if ((flags & kAlignedSearch) == kAlignedSearch && !(flags & kDirect)) {
    if (MergeablePresent() || AnyThreadCached()) ConsolidateLocked();
    if (void* p = AlignedBinSearch(nb, a, o, flags, BinIndex(nb))) return p;
  }

  const size_t request = nb + a + o + kMinChunk;
  if (request > kMaxRequest) return nullptr;
  void* raw = MallocLocked(request, flags);
  if (raw == nullptr) return nullptr;
  Chunk* c = ToChunk(raw);
  size_t csize = SizeOf(c);
  uintptr_t u = RoundUp(Addr(raw) + o, a) - o;
  if (u != Addr(raw) && u - Addr(raw) < kMinChunk) u += a;
  const size_t lead = u - Addr(raw);
  if (c->head & kDirectBit) {
    if (lead != 0) {
      Chunk* moved = At(c, lead);
      moved->prev_size = c->prev_size + lead;
      moved->head = (csize - lead) | kDirectBit;
      reinterpret_cast<DirectRecord*>(At(c, 0 - c->prev_size))->size = csize - lead;
      c = moved;
    }
    return ToMem(c);
  }
  if (lead != 0) {
    Chunk* moved = At(c, lead);
    moved->head = (csize - lead) | kPrevInUse;
    c->head = lead | (c->head & kPrevInUse);
    ReleaseChunk(c, lead, false);  // leaves moved's previous-in-use bit clear
    c = moved;
    csize -= lead;
  }
  if (csize >= nb + kMinChunk) {
    Chunk* rest = At(c, nb);
    rest->head = (csize - nb) | kPrevInUse;
    c->head = nb | (c->head & kPrevInUse);
    ReleaseChunk(rest, csize - nb, false);
  }
  return ToMem(c);
}

size_t GeneralHeap::LargestFreeBlock() {
  Lock();
  size_t best = IsTopPlaceholder() || top_ == nullptr ? 0 : TopSize();
  if (initialised_) {
    for (int i = kBins - 2; i >= 2; --i) {
      Chunk* bin = Bin(i);
      if (bin->fd != bin) {
        best = std::max(best, SizeOf(bin->fd));
        break;
      }
    }
    for (Chunk* c = Unsorted()->fd; c != Unsorted(); c = c->fd) best = std::max(best, SizeOf(c));
    if (best < FastLimit()) {
      for (int i = kFastBins - 1; i >= 0; --i) {
        if (fast_[i] != nullptr) {
          best = std::max(best, SizeOf(fast_[i]));
          break;
        }
      }
    }
    if (best < kCacheLimit) {
      for (int i = kCacheBins - 1; i >= 0; --i) {
        if (cache_[i] != nullptr) {
          best = std::max(best, SizeOf(cache_[i]));
          break;
        }
      }
    }
    for (ThreadCache* tc = thread_caches_; tc != nullptr; tc = tc->next) {
      tc->LockSpin();
      for (const ThreadCache::Span& span : tc->spans) {
        if (span.chunk != nullptr) best = std::max(best, span.size + kMinChunk);
      }
      for (int i = 0; i < kThreadSlots && best < kThreadCacheLimit; ++i) {
        if (tc->bins[i] != nullptr) best = std::max(best, SizeOf(tc->bins[i]));
      }
      tc->Unlock();
    }
  }
  Unlock();
  return best;
}

void GeneralHeap::SetOption(int key, size_t value) {
  switch (key) {
    case kOptLock:
      if (value == 0 && has_lock_) {
        Lock();
        thread_cache_on_ = false;
        if (initialised_) DrainThreadCaches();
        Unlock();
      }
      has_lock_ = value != 0;
      UpdateThreadCacheSwitch();
      break;
    case kOptIgnored:
      break;
    case kOptAllowSystemMemory:
      allow_system_memory_ = value != 0;
      break;
    case kOptCoreReserveSize:
      core_reserve_size_ =
          value == 0 ? kDefaultCoreReserve : std::max(RoundUpAny(value, page_size_), page_size_);
      break;
    case kOptCoreCommitStep:
      core_commit_step_ =
          value == 0 ? kDefaultCommitStep : std::max(RoundUpAny(value, page_size_), page_size_);
      core_commit_step_ = std::min(core_commit_step_, core_reserve_size_);
      break;
    case kOptFastBinLimit: {
      Lock();
      thread_cache_on_ = false;
      ConsolidateLocked();
      value = std::min(value, kMaxFastRequest);
      fast_limit_ = (value == 0 ? 0 : RequestToSize(value)) | (fast_limit_ & 1);
      UpdateThreadCacheSwitch();
      Unlock();
      break;
    }
    case kOptTrimThreshold:
      trim_threshold_ = value;
      break;
    case kOptTopPad:
      top_pad_ = value;
      break;
    case kOptDirectThreshold:
      direct_threshold_ = value;
      break;
    case kOptMaxDirectBlocks:
      max_direct_count_ = value;
      break;
    case kOptTopDownCommit:
      top_down_commit_ = value != 0;
      break;
    case kOptDirectGranularity:
      direct_granularity_ = value == 0 ? page_size_ : value;
      break;
    case kOptUnused12:
      option12_ = value != 0;
      break;
    case kOptRetryLimit:
      retry_limit_ = value;
      break;
    case kOptUseUnsortedBin:
      use_unsorted_bin_ = value != 0;
      break;
    case kOptTopDownReserve:
      top_down_reserve_ = value != 0;
      break;
    default:
      break;
  }
}

size_t GeneralHeap::GetOption(int key) const {
  switch (key) {
    case kOptLock:
      return has_lock_;
    case kOptAllowSystemMemory:
      return allow_system_memory_;
    case kOptCoreReserveSize:
      return core_reserve_size_;
    case kOptCoreCommitStep:
      return core_commit_step_;
    case kOptFastBinLimit:
      return FastLimit();
    case kOptTrimThreshold:
      return trim_threshold_;
    case kOptTopPad:
      return top_pad_;
    case kOptDirectThreshold:
      return direct_threshold_;
    case kOptMaxDirectBlocks:
      return max_direct_count_;
    case kOptTopDownCommit:
      return top_down_commit_;
    case kOptDirectGranularity:
      return direct_granularity_;
    case kOptUnused12:
      return option12_;
    case kOptRetryLimit:
      return retry_limit_;
    case kOptUseUnsortedBin:
      return use_unsorted_bin_;
    case kOptTopDownReserve:
      return top_down_reserve_;
    default:
      return 0;
  }
}

bool GeneralHeap::Owns(const void* p) {
  if (p == nullptr) return false;
  Lock();
  bool owned = initialised_ && FindCore(p) != nullptr;
  if (!owned && initialised_) {
    DirectRecord* ring = reinterpret_cast<DirectRecord*>(&directs_);
    for (DirectRecord* r = ring->next; r != ring && !owned; r = r->next) {
      owned = Addr(p) >= Addr(r) + r->length - r->size && Addr(p) < Addr(r) + r->length;
    }
  }
  Unlock();
  return owned;
}

void GeneralHeap::SetOutOfMemoryHandler(OutOfMemoryHandler handler, void* context) {
  oom_handler_ = handler;
  oom_context_ = context;
}

void GeneralHeap::Shutdown() {
  Lock();
  if (initialised_) {
    thread_cache_on_ = false;
    ConsolidateLocked();
    initialised_ = false;
    NewId();
    for (int i = 0; i < kSpans; ++i) {
      span_lo_[i] = span_hi_[i] = 0;
      span_core_[i] = nullptr;
    }
    DirectRecord* dring = reinterpret_cast<DirectRecord*>(&directs_);
    while (dring->next != dring) {
      DirectRecord* r = dring->next;
      DirectFree(At(r, r->length - r->size));
    }
    ReleaseDirectCache();
    Core* ring = reinterpret_cast<Core*>(&cores_);
    while (ring->next != ring) {
      Core* core = ring->next;
      ring->next = core->next;
      core->next->prev = ring;
      if (core->system) vm::ReleaseAddressSpace(core);
    }
    for (int i = 0; i < kBins; ++i) bins_[i].fd = bins_[i].bk = Bin(i);
    std::memset(binmap_, 0, sizeof(binmap_));
    top_ = Bin(1);
    last_remainder_ = nullptr;
    boundary_ = 0;
    several_cores_ = false;
  }
  Unlock();
  has_lock_ = false;
}

namespace {

// An address unique to the calling thread, standing for it as the lock owner.
const void* ThreadToken() {
  static thread_local char token;
  return &token;
}

}  // namespace

void GeneralHeap::Lock() {
  if (!has_lock_) return;
  const void* me = ThreadToken();
  if (lock_owner_.load(std::memory_order_relaxed) == me) {
    ++lock_depth_;
    return;
  }
  if (lock_word_.exchange(1, std::memory_order_acquire) != 0) LockContended();
  lock_owner_.store(me, std::memory_order_relaxed);
  lock_depth_ = 1;
}


void GeneralHeap::LockContended() {
  // Holders keep the lock for well under a microsecond, so a waiter first
  // watches the word (reading only, which leaves the holder its cache line)
  // and tries again once it reads free. A waiter that shares the holder's
  // core gains nothing by watching; it soon sleeps.
  for (int i = 0; i < 256; ++i) {
    __builtin_ia32_pause();
    if (lock_word_.load(std::memory_order_relaxed) == 0 &&
        lock_word_.exchange(1, std::memory_order_acquire) == 0) {
      return;
    }
  }
  // Counted before the last try, and the unlock stores before it reads the
  // count (both sequentially consistent): either the unlock sees this
  // sleeper and wakes it, or this try sees the lock free.
  lock_sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (lock_word_.exchange(1, std::memory_order_seq_cst) != 0) {
    platform::win::SleepWhileWordIs(&lock_word_, 1, -1);
  }
  lock_sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void GeneralHeap::Unlock() {
  if (!has_lock_ || lock_depth_ == 0) return;
  if (--lock_depth_ != 0) return;
  lock_owner_.store(nullptr, std::memory_order_relaxed);
  lock_word_.store(0, std::memory_order_seq_cst);
  if (lock_sleepers_.load(std::memory_order_seq_cst) != 0) {
    platform::win::WakeWordSleepers(&lock_word_, 1);
  }
}

int GeneralHeap::LockDepthReleaseAll() {
  if (!has_lock_) return 0;
  const int depth = lock_depth_;
  for (int i = 0; i < depth; ++i) Unlock();
  return depth;
}

void GeneralHeap::LockReacquire(int depth) {
  for (int i = 0; i < depth; ++i) Lock();
}

bool GeneralHeap::CheckConsistency(std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  Lock();
  struct Unlocker {
    GeneralHeap* h;
    ~Unlocker() { h->Unlock(); }
  } unlocker{this};
  if (!initialised_) return true;

  std::unordered_set<const Chunk*> listed;
  for (int i = 1; i < kBins - 1; ++i) {
    Chunk* bin = Bin(i);
    size_t prev_size = SIZE_MAX;
    for (Chunk* c = bin->fd; c != bin; c = c->fd) {
      if (c->fd->bk != c || c->bk->fd != c) return fail("broken links in bin " + std::to_string(i));
      if (!listed.insert(c).second) return fail("chunk listed twice");
      const size_t s = SizeOf(c);
      if (i >= 2) {
        if (BinIndex(s) != i)
          return fail("chunk of size " + std::to_string(s) + " in bin " + std::to_string(i));
        if (!BinMarked(i)) return fail("non-empty bin " + std::to_string(i) + " not in the bin map");
        if (!IsSmall(s) && s > prev_size) return fail("large bin out of order");
        prev_size = s;
      }
    }
  }
  for (int i = 0; i < kFastBins; ++i) {
    for (Chunk* c = fast_[i]; c != nullptr; c = c->fd) {
      if ((c->head & kFastBits) != kFastBits) return fail("fast chunk without its marks");
      if (FastIndex(SizeOf(c)) != i) return fail("fast chunk in the wrong fast bin");
      if (!listed.insert(c).second) return fail("fast chunk listed twice");
      if (!(fast_limit_ & 1)) return fail("fast chunks present but not flagged");
    }
  }
  size_t cache_total = 0;
  for (int i = 0; i < kCacheBins; ++i) {
    size_t n = 0;
    for (Chunk* c = cache_[i]; c != nullptr; c = c->fd) {
      if ((c->head & kFastBits) != kFastBits) return fail("cached chunk without its marks");
      if (CacheIndex(SizeOf(c)) != i) return fail("cached chunk in the wrong size class");
      if (!listed.insert(c).second) return fail("cached chunk listed twice");
      ++n;
    }
    if (n != cache_count_[i] || n > kCacheDepth) return fail("cache count disagrees");
    cache_total += n;
  }
  if (cache_total != cached_) return fail("cache total disagrees");
  // Chunks in thread caches are in use as far as the walk below can tell.
  std::unordered_set<const Chunk*> thread_cached;
  for (ThreadCache* tc = thread_caches_; tc != nullptr; tc = tc->next) {
    tc->LockSpin();
    std::string error;
    size_t total = 0;
    size_t bytes = 0;
    for (int i = 0; i < kThreadSlots && error.empty(); ++i) {
      size_t n = 0;
      for (Chunk* c = tc->bins[i]; c != nullptr && error.empty(); c = c->fd, ++n) {
        if (SizeOf(c) != ThreadSlotSize(i)) error = "thread-cached chunk in the wrong size class";
        if ((c->head & kFastBits) != 0 || !InUse(c)) error = "thread-cached chunk not in use";
        if (reinterpret_cast<uintptr_t>(c->bk) != kThreadCacheKey) error = "thread-cached chunk unmarked";
        if (!thread_cached.insert(c).second || listed.count(c) != 0)
          error = "thread-cached chunk listed twice";
        bytes += SizeOf(c);
      }
      if (error.empty() && (n != tc->count[i] || n > ThreadDepth(ThreadSlotSize(i)))) {
        error = "thread cache count disagrees";
      }
      total += n;
    }
    for (const ThreadCache::Span& s : tc->spans) {
      if (!error.empty() || s.chunk == nullptr) continue;
      // The span and its fence are in use as far as the walk can tell.
      if (SizeOf(s.fence) != kMinChunk || NextChunk(s.fence) != s.chunk || SizeOf(s.chunk) != s.size ||
          !InUse(s.chunk) || !(s.chunk->head & kPrevInUse) || listed.count(s.chunk) != 0 ||
          listed.count(s.fence) != 0 || !thread_cached.insert(s.chunk).second ||
          !thread_cached.insert(s.fence).second) {
        error = "thread span damaged";
      }
      ++total;
    }
    if (error.empty() && (total != tc->total || bytes != tc->bytes)) {
      error = "thread cache total disagrees";
    }
    tc->Unlock();
    if (!error.empty()) return fail(error);
  }

  size_t free_seen = 0;
  bool top_seen = IsTopPlaceholder();
  Core* ring = reinterpret_cast<Core*>(&cores_);
  for (Core* core = ring->next; core != ring; core = core->next) {
    if (core->next->prev != core) return fail("broken core ring");
    const uintptr_t end = Addr(core) + core->committed - kMarker;
    Chunk* c = core->first;
    if (!(c->head & kPrevInUse)) return fail("first chunk without previous-in-use");
    bool prev_free = false;
    size_t prev_size = 0;
    while (Addr(c) < end) {
      const size_t s = SizeOf(c);
      if (s < kMinChunk || (s & (kAlign - 1)) != 0 || Addr(c) + s > end) {
        return fail("bad chunk size " + std::to_string(s));
      }
      if (((c->head & kPrevInUse) == 0) != prev_free) return fail("previous-in-use bit disagrees");
      if (prev_free && c->prev_size != prev_size) return fail("foot of a free chunk disagrees");
      const bool in_use = InUse(c);
      if (!in_use) {
        if (prev_free) return fail("two free chunks side by side");
        if (c == top_) {
          top_seen = true;
        } else if (listed.count(c) == 0) {
          return fail("free chunk not in any list");
        }
        ++free_seen;
      } else if ((c->head & kFastBits) != 0 && listed.count(c) == 0) {
        return fail("fast-marked chunk not in a fast bin");
      }
      prev_free = !in_use;
      prev_size = s;
      c = At(c, s);
    }
    if (Addr(c) != end) return fail("chunks do not end at the core's end marker");
    if (SizeOf(c) != 16 || SizeOf(At(c, 16)) != 16 || !(At(c, 16)->head & kPrevInUse)) {
      return fail("end marker damaged");
    }
  }
  if (!top_seen) return fail("top chunk not inside a core");
  size_t fast_count = 0;
  for (Chunk* f : fast_) {
    for (; f != nullptr; f = f->fd) ++fast_count;
  }
  fast_count += cache_total;
  if (listed.size() - fast_count + (IsTopPlaceholder() ? 0 : 1) != free_seen) {
    return fail("lists hold chunks that the core walk did not find free");
  }
  size_t dcount = 0;
  DirectRecord* dring = reinterpret_cast<DirectRecord*>(&directs_);
  for (DirectRecord* t = dring->next; t != dring; t = t->next) {
    if (t->head != kRecordHead || t->next->prev != t) return fail("direct ring damaged");
    ++dcount;
  }
  if (dcount != direct_count_) return fail("direct block count disagrees");
  return true;
}
