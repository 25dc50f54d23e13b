// The memory handler: the process-wide DefaultAllocator (both allocator
// faces over the main general heap), the global operator new and delete, the
// named allocation entry points, the allocation-context prefix and the
// optional ContextRegistry that interns allocation names.
//
// Every block of the default allocator (and of the local allocators) carries
// an AllocationTrailer at the end of its usable space recording the stored
// name, source file and line.
//
// Threads: the default allocator may be used from any thread; its main heap
// keeps its lock. The allocation context is set only during single-threaded
// start-up. In builds with ZANVIL_SYSTEM_MALLOC the default allocator takes
// its blocks from the C library's malloc instead of the main heap, so that
// memory checkers see each block, and operator new is left to the C library.
//
// Exhausting the main heap is fatal: the heap, the size and the allocation
// name are reported and the process stops.
#ifndef ZANVIL_FRAMEWORK_MEMORY_MEMORY_HANDLER_H_
#define ZANVIL_FRAMEWORK_MEMORY_MEMORY_HANDLER_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"
#include "framework/memory/general_heap.h"

// What each block of the default and local allocators ends with.
struct AllocationTrailer {
  const char* name;  // the stored allocation name
  const char* file;  // the caller's source file, or "NO FILENAME PASSED"
  uint16_t line;
  uint16_t unused;
};

// Interning store for allocation names (256 buckets, 2688 entries, a text
// pool of 0x1A000 bytes). Not thread-safe by itself: the handler calls it
// under its own lock.
class ContextRegistry {
 public:
  static constexpr size_t kBuckets = 256;
  static constexpr size_t kMaxEntries = 2688;
  static constexpr size_t kPoolSize = 0x1A000;

  ContextRegistry();
  // Case-folding hash: h = h * 65599 + c with 'A'-'Z' folded; 0 for null.
  static uint32_t Hash(const char* text);
  // The stored copy of text, or one of the two overflow texts.
  const char* Intern(const char* text);

  uint32_t count() const { return count_; }
  uint32_t misses() const { return misses_; }
  uint32_t missed_bytes() const { return missed_bytes_; }

 private:
  struct Entry {
    Entry* next;
    const char* text;
  };
  Entry* buckets_[kBuckets];
  uint32_t count_;
  Entry entries_[kMaxEntries];
  char pool_[kPoolSize];
  size_t pool_used_;
  uint32_t misses_;
  uint32_t missed_bytes_;
};

class DefaultAllocator final : public IAllocator, public ITaggedAllocator {
 public:
  // Blocks from the C library's malloc.
  DefaultAllocator();
  // Main heap over a region the caller keeps alive; the heap keeps its lock,
  // may not take system memory, and exhaustion is fatal.
  DefaultAllocator(void* region, size_t size);
  ~DefaultAllocator() override;

  void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) override;
  void* Alloc(size_t size, const char* name, uint32_t flags) override;
  void Free(void* block, size_t size) override;
  void* AllocWithParams(size_t size, const AllocParam* params) override;
  int AddRef() override { return 1; }
  int Release() override { return 1; }

  // The list operator new and new[] use: high end, natural alignment.
  void* AllocForNew(size_t size, bool array);
  void* AllocAlignedForNew(size_t size, size_t alignment);

  // Null in builds where the C library serves the blocks.
  GeneralHeap* main_heap() { return system_malloc_ ? nullptr : &main_heap_; }
  // Null: the game configures no second or third region.
  GeneralHeap* second_heap() { return nullptr; }
  GeneralHeap* third_heap() { return nullptr; }

 private:
  void* Allocate(const AllocRequest& request, size_t size, bool with_context);

  bool system_malloc_;
  GeneralHeap main_heap_;
  void* main_region_ = nullptr;
  bool owns_region_ = false;
};

namespace MemoryHandler {

constexpr size_t kMainRegionSize = 0x1FFC0000;

// The process-wide default allocator, built on first use and kept until the
// process ends (blocks may be freed by static destructors after main).
DefaultAllocator* GetDefault();
IAllocator* GetDefaultAllocator();
ITaggedAllocator* GetDefaultTaggedAllocator();

void* Alloc(size_t size, const char* name, const char* file, int line);
void* AllocNamed(size_t size, const char* name);
void Free(void* block);

// Names allocated while the context is non-empty are stored as
// context "::" name. Null or "" clears it.
void SetAllocationContext(const char* context);
const char* GetAllocationContext();

// Null uninstalls; the game installs none, and names are then stored as
// "CONTEXTREGISTRYUNAVAILABLE".
void InstallContextRegistry(ContextRegistry* registry);

// The shared allocation step of the default and local allocators: interns
// the name (with the allocation context when with_context), allocates from
// heap with room for the trailer, and writes the trailer.
void* HeapAllocate(GeneralHeap* heap, const AllocRequest& request, size_t size, bool with_context);

// Reads the trailer of a block of heap (tests and memory views).
const AllocationTrailer* FindTrailer(GeneralHeap* heap, void* block);

// The allocation name being served on this thread (for exhaustion reports).
const char* CurrentAllocationName();

}  // namespace MemoryHandler

#endif  // ZANVIL_FRAMEWORK_MEMORY_MEMORY_HANDLER_H_
