// The two allocator interfaces of the program and the tagged parameter list.
//
// IAllocator: plain allocation with a name, optional alignment and heap
// flags. ITaggedAllocator: allocation driven by an AllocParam list built on
// the caller's stack. Both return null when a request is refused; a block
// goes back to the allocator object that gave it; freeing null is harmless.
// Nothing is zero-filled. Sizes are bytes.
#ifndef ZANVIL_FRAMEWORK_MEMORY_ALLOCATOR_H_
#define ZANVIL_FRAMEWORK_MEMORY_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>

enum class AllocTag : int32_t {
  End = 0,
  Name = 1,             // const char*
  Alignment = 2,        // bytes; 0 = only the heap's natural alignment
  AlignmentOffset = 3,  // the address this far past the block is aligned
  HeapFlags = 4,        // GeneralHeap flags (bit 0: take from the high end)
  File = 5,             // const char*
  Line = 6,
  SecondHeap = 0x10000,
};

// One item of a caller-built, singly linked list. A list whose first tag is 0
// counts as empty; unknown tags are skipped; the last of a repeated tag wins.
struct AllocParam {
  int32_t tag;
  uintptr_t value;
  const AllocParam* next;

  AllocParam() : tag(0), value(0), next(nullptr) {}
  AllocParam(AllocTag t, uintptr_t v, const AllocParam* n = nullptr)
      : tag(static_cast<int32_t>(t)), value(v), next(n) {}
  AllocParam(AllocTag t, const char* text, const AllocParam* n = nullptr)
      : tag(static_cast<int32_t>(t)), value(reinterpret_cast<uintptr_t>(text)), next(n) {}
  AllocParam(int32_t t, uintptr_t v, const AllocParam* n = nullptr) : tag(t), value(v), next(n) {}
};

// Values of a parsed list, starting from the defaults the caller chooses.
struct AllocRequest {
  const char* name = "Unnamed::";
  size_t alignment = 16;
  size_t offset = 0;
  uint32_t heap_flags = 0;
  const char* file = nullptr;
  uint32_t line = 0;
  bool second_heap = false;
};

// Applies the list's known tags to request. A list with a first tag of 0 is
// empty; with any other, a missing name tag gives "Unnamed::".
// recognise_second_heap: whether AllocTag::SecondHeap is understood.
void ParseAllocParams(const AllocParam* list, AllocRequest* request, bool recognise_second_heap = true);

class IAllocator {
 public:
  virtual ~IAllocator();
  virtual void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) = 0;
  virtual void* Alloc(size_t size, const char* name, uint32_t flags) = 0;
  virtual void Free(void* block, size_t size) = 0;
  // File and line are dropped; every implementation keeps these bodies.
  virtual void* AllocDebug(size_t size, const char* name, const char* file, int line, uint32_t flags,
                           size_t alignment, size_t offset);
  virtual void* AllocDebug(size_t size, const char* name, const char* file, int line, uint32_t flags);
};

class ITaggedAllocator {
 public:
  virtual void* AllocWithParams(size_t size, const AllocParam* params) = 0;
  virtual void Free(void* block, size_t size) = 0;
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  virtual ~ITaggedAllocator();
};

#endif  // ZANVIL_FRAMEWORK_MEMORY_ALLOCATOR_H_
