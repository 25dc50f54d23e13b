// Allocation glue of the container library and the common library: which
// heap, name and flags a container allocation gets, the interned parameter
// lists of the common allocator, and the block copy of the variable store.
//
// Container blocks come from the local allocator "STLLocalAllocatorHeap"
// (0x8000 bytes) of QVSTLLocalAllocatorModule: blocks of 49 bytes or less
// from its high end as "qvstl_heap_high", larger ones as "qvstl_heap".
// Exhausted node pools overflow into the default allocator.
//
// Threads: the functions lock what they share; the module is created and
// destroyed on the main thread.
#ifndef ZANVIL_FRAMEWORK_CONTAINERS_CONTAINER_ALLOCATION_H_
#define ZANVIL_FRAMEWORK_CONTAINERS_CONTAINER_ALLOCATION_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"
#include "framework/memory/local_allocator.h"

class QVSTLLocalAllocatorModule {
 public:
  static constexpr size_t kHeapSize = 0x8000;
  QVSTLLocalAllocatorModule();
  ~QVSTLLocalAllocatorModule();
  QVSTLLocalAllocatorModule(const QVSTLLocalAllocatorModule&) = delete;
  QVSTLLocalAllocatorModule& operator=(const QVSTLLocalAllocatorModule&) = delete;

  LocalAllocator* allocator() { return &allocator_; }
  // The live module, or null.
  static QVSTLLocalAllocatorModule* Get();

 private:
  LocalAllocator allocator_;
};

// Without a module the default allocator serves, with the same names.
void* QVSTLHeapAllocate(size_t size);
// Returns the block to the heap that gave it.
void QVSTLHeapFree(void* block);
void* QVSTLOverflowAllocate(size_t size);

// The container library's text from a range: length + 1 bytes, or the one
// shared empty text for an empty range (which QVSTLTextFree leaves alone).
char* QVSTLTextCopy(const char* begin, const char* end);
void QVSTLTextFree(char* text);

// The common library's allocator: the installed one, or a built-in default
// whose blocks come from the program's array new.
ITaggedAllocator* GetCommonAllocator();
void SetCommonAllocator(ITaggedAllocator* allocator);

// Interns the list's items with tags 1-4 into a pool of 256 items; the same
// list gives the same stored run. Null for an empty list or a full pool.
const AllocParam* InternAllocParams(const AllocParam* list);
struct InternStats {
  uint32_t lookups, hits, additions, empties, overflows;
};
InternStats GetInternStats();
void ResetInternedParamsForTesting();

// Copies bytes one at a time until the source is 4-byte aligned, then in
// 16-byte steps of words when the destination is aligned too.
void FastMemCopy(const void* source, void* destination, size_t length);

#endif  // ZANVIL_FRAMEWORK_CONTAINERS_CONTAINER_ALLOCATION_H_
