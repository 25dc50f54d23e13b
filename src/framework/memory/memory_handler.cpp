/*
 * Serves allocations from one default allocator, which sits on a general heap over a single malloc
 * region and also backs operator new and delete. In the system-malloc build it sits on malloc
 * instead and the operators are left alone. HeapAllocate is the path shared by the heaps: it
 * interns the name in the installed registry, asks the given heap for the bytes plus a trailer,
 * and writes name, file and line at the end of the block. The name of the allocation in progress
 * is kept per thread so that out-of-memory handlers can report it.
 */
#include "framework/memory/memory_handler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "framework/memory/memory_report.h"

#if defined(ZANVIL_SYSTEM_MALLOC) && ZANVIL_SYSTEM_MALLOC
constexpr bool kSystemMalloc = true;
#else
constexpr bool kSystemMalloc = false;
#endif

namespace {

constexpr const char* kNoFile = "NO FILENAME PASSED";
constexpr const char* kNoRegistry = "CONTEXTREGISTRYUNAVAILABLE";
constexpr uint64_t kSystemBlockMagic = 0x5A414E56494C4D42ull;

char g_context[256];
// Atomic so that HeapAllocate can see an absent registry without taking the lock.
std::atomic<ContextRegistry*> g_registry{nullptr};
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
thread_local const char* t_current_name = nullptr;

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t{3}; }

// Main heap exhausted: nothing can grow it in this configuration.
bool MainHeapOutOfMemory(GeneralHeap* /*heap*/, size_t size, size_t /*size_plus_64*/, void* context) {
  zanvil::memory::ReportFatal("Out of memory: heap %s, size %zu, tag %s", static_cast<const char*>(context),
                              size, t_current_name != nullptr ? t_current_name : "?");
}

// Blocks from malloc carry {raw block, magic} in the 16 bytes before the
// user pointer, so that alignment offsets can be honoured and frees checked.
void* SystemAllocate(size_t size, size_t alignment, size_t offset) {
  // At least 16, and rounded up to a power of two because the mask below needs one: 24 becomes 32.
  if (alignment < 16) alignment = 16;
  if ((alignment & (alignment - 1)) != 0) {
    size_t p = 16;
    while (p < alignment) p <<= 1;
    alignment = p;
  }
  // Quarter limits keep the sum passed to malloc from wrapping.
  if (size > SIZE_MAX / 4 || offset > SIZE_MAX / 4 || alignment > SIZE_MAX / 4) return nullptr;
  char* raw = static_cast<char*>(std::malloc(size + alignment + offset + 16));
  if (raw == nullptr) return nullptr;
  // Makes user + offset a multiple of the alignment. Raw 4096, offset 8 and alignment 64 give
  // 4120, which rounds to 4160, so user is 4152 and the header starts at 4136, still inside the
  // block.
  uintptr_t user = reinterpret_cast<uintptr_t>(raw) + 16 + offset;
  user = ((user + alignment - 1) & ~(alignment - 1)) - offset;
  uint64_t header[2] = {reinterpret_cast<uintptr_t>(raw), kSystemBlockMagic};
  std::memcpy(reinterpret_cast<void*>(user - 16), header, sizeof(header));
  return reinterpret_cast<void*>(user);
}

void SystemFree(void* block) {
  uint64_t header[2];
  std::memcpy(header, static_cast<char*>(block) - 16, sizeof(header));
  if (header[1] != kSystemBlockMagic) {
    zanvil::memory::Report("DefaultAllocator: refused free of %p, not one of its blocks", block);
    return;
  }
  // Clears the header first, so the magic does not linger in memory that malloc may hand out
  // again.
  const uint64_t cleared[2] = {0, 0};
  std::memcpy(static_cast<char*>(block) - 16, cleared, sizeof(cleared));
  std::free(reinterpret_cast<void*>(header[0]));
}

}  // namespace

// ContextRegistry

ContextRegistry::ContextRegistry()
    : buckets_{}, count_(0), entries_{}, pool_{}, pool_used_(0), misses_(0), missed_bytes_(0) {}

// Folds only A to Z, so "Ab" and "aB" both hash to 97 * 65599 + 98 = 6363201 and share a bucket.
// Overflow wraps modulo 2^32, and null hashes like an empty text.
uint32_t ContextRegistry::Hash(const char* text) {
  if (text == nullptr) return 0;
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 'A' && c <= 'Z') c += 32;
    h = h * 65599u + c;
  }
  return h;
}

// Returns either the pooled copy or a fixed overflow text, both valid for at least as long as the
// registry, so trailers can store the pointer as it is. The caller must hold the registry lock,
// since nothing here locks.
const char* ContextRegistry::Intern(const char* text) {
  if (text == nullptr) text = "";
  const uint32_t bucket = Hash(text) % kBuckets;
  for (Entry* e = buckets_[bucket]; e != nullptr; e = e->next) {
    if (std::strcmp(e->text, text) == 0) return e->text;
  }
  const size_t length = std::strlen(text) + 1;
  ++misses_;
  missed_bytes_ += static_cast<uint32_t>(length);
  // pool_used_ never exceeds kPoolSize, so the subtraction cannot wrap.
  if (length > kPoolSize - pool_used_) return "ContextRegistry-StringOverflow";
  char* copy = pool_ + pool_used_;
  std::memcpy(copy, text, length);
  if (count_ >= kMaxEntries) return "ContextRegistry-DictionaryOverflow";
  Entry* e = &entries_[count_++];
  e->text = copy;
  e->next = buckets_[bucket];
  buckets_[bucket] = e;
  // The pool advances only once an entry was taken, so a text refused for lack of entries uses up
  // no pool space.
  pool_used_ += length;
  return copy;
}

// DefaultAllocator

DefaultAllocator::DefaultAllocator() : system_malloc_(true) {}

DefaultAllocator::DefaultAllocator(void* region, size_t size) : system_malloc_(false), main_region_(region) {
  main_heap_.Construct(region, size);
  main_heap_.SetOption(GeneralHeap::kOptIgnored, 1);
  main_heap_.SetOption(GeneralHeap::kOptAllowSystemMemory, 0);
  // The main heap keeps its lock: job workers, file workers and the sound and
  // network threads allocate from it too.
  main_heap_.SetOutOfMemoryHandler(MainHeapOutOfMemory, const_cast<char*>("main"));
}

DefaultAllocator::~DefaultAllocator() {
  if (!system_malloc_) main_heap_.Shutdown();
  if (owns_region_) std::free(main_region_);
}

void* DefaultAllocator::Allocate(const AllocRequest& request, size_t size, bool with_context) {
  if (request.second_heap) return nullptr;  // no second region is configured
  if (system_malloc_) {
    // Sizes above a quarter of the address range come back null as bad requests; a failure at a
    // smaller size is fatal.
    void* block = SystemAllocate(size, request.alignment, request.offset);
    // Exhaustion is as fatal here as it is for the main heap.
    if (block == nullptr && size <= SIZE_MAX / 4) {
      zanvil::memory::ReportFatal("Out of memory: heap system, size %zu, tag %s", size,
                                  request.name != nullptr ? request.name : "?");
    }
    return block;
  }
  return MemoryHandler::HeapAllocate(&main_heap_, request, size, with_context);
}

void* DefaultAllocator::Alloc(size_t size, const char* name, uint32_t flags, size_t alignment,
                              size_t offset) {
  AllocRequest r;
  r.name = name != nullptr ? name : "Unnamed::";
  r.heap_flags = flags;
  r.alignment = alignment;
  r.offset = offset;
  return Allocate(r, size, true);
}

void* DefaultAllocator::Alloc(size_t size, const char* name, uint32_t flags) {
  return Alloc(size, name, flags, 0, 0);
}

void* DefaultAllocator::AllocWithParams(size_t size, const AllocParam* params) {
  AllocRequest r;
  ParseAllocParams(params, &r);
  return Allocate(r, size, true);
}

// Builds its parameters on the stack: operator new ends here, so an allocation in this function
// would recurse.
void* DefaultAllocator::AllocForNew(size_t size, bool array) {
  const AllocParam name(AllocTag::Name, array ? "new[]::" : "new::");
  const AllocParam alignment(AllocTag::Alignment, uintptr_t{0}, &name);
  const AllocParam flags(AllocTag::HeapFlags, GeneralHeap::kHigh, &alignment);
  const AllocParam file(AllocTag::File, "memoryhandler", &flags);
  const AllocParam line(AllocTag::Line, array ? 84 : 70, &file);
  return AllocWithParams(size, &line);
}

void* DefaultAllocator::AllocAlignedForNew(size_t size, size_t alignment) {
  AllocRequest r;
  r.name = "new::";
  r.alignment = alignment;
  r.heap_flags = GeneralHeap::kHigh;
  r.file = "memoryhandler";
  r.line = 70;
  return Allocate(r, size, true);
}

void DefaultAllocator::Free(void* block, size_t /*size*/) {
  if (block == nullptr) return;
  if (system_malloc_) {
    SystemFree(block);
    return;
  }
  main_heap_.FreeTakingLock(block);
}

// MemoryHandler

namespace MemoryHandler {

DefaultAllocator* GetDefault() {
  // Built in static storage and never destroyed: static destructors that run
  // after an exit handler would otherwise free into a heap that is gone.
  static DefaultAllocator* instance = [] {
    alignas(DefaultAllocator) static unsigned char storage[sizeof(DefaultAllocator)];
    if (kSystemMalloc) return new (storage) DefaultAllocator();
    // Uses malloc and placement new, because the replaced operator new calls GetDefault and would
    // re-enter this initialiser.
    void* region = std::malloc(kMainRegionSize);
    if (region == nullptr) zanvil::memory::ReportFatal("Out of memory: cannot take the main region");
    return new (storage) DefaultAllocator(region, kMainRegionSize);
  }();
  return instance;
}

IAllocator* GetDefaultAllocator() { return GetDefault(); }
ITaggedAllocator* GetDefaultTaggedAllocator() { return GetDefault(); }

void* Alloc(size_t size, const char* name, const char* file, int line) {
  const AllocParam n(AllocTag::Name, name);
  const AllocParam f(AllocTag::File, file, &n);
  const AllocParam l(AllocTag::Line, static_cast<uintptr_t>(line), &f);
  return GetDefault()->AllocWithParams(size, &l);
}

void* AllocNamed(size_t size, const char* name) {
  const AllocParam n(AllocTag::Name, name);
  return GetDefault()->AllocWithParams(size, &n);
}

void Free(void* block) {
  // The null test comes before GetDefault, so deleting null does not create the default allocator.
  if (block != nullptr) GetDefault()->Free(block, 0);
}

// Null turns the prefix off. Longer texts are cut to 255 characters.
void SetAllocationContext(const char* context) {
  if (context == nullptr) context = "";
  std::snprintf(g_context, sizeof(g_context), "%s", context);
}

const char* GetAllocationContext() { return g_context; }

void InstallContextRegistry(ContextRegistry* registry) {
  // Waits for any thread that is interning in the old registry, so that none is still inside it
  // when this returns. Trailers keep pointers into its pool, so it must outlive their readers.
  std::lock_guard<std::mutex> hold(RegistryLock());
  g_registry.store(registry);
}

void* HeapAllocate(GeneralHeap* heap, const AllocRequest& request, size_t size, bool with_context) {
  const char* name = request.name != nullptr ? request.name : "Unnamed::";
  const char* stored = kNoRegistry;
  // The first load spares the lock when no registry is installed; the second is needed because it
  // may have been removed in between.
  if (g_registry.load(std::memory_order_acquire) != nullptr) {
    std::lock_guard<std::mutex> hold(RegistryLock());
    if (ContextRegistry* registry = g_registry.load()) {
      // "Ctx" and "Task" become "Ctx::Task", cut to 255 characters to leave room for the zero.
      // Intern copies the text, so a stack buffer will do.
      char combined[256];
      if (with_context && g_context[0] != 0) {
        size_t n = 0;
        for (const char* part : {static_cast<const char*>(g_context), "::", name}) {
          for (; *part != 0 && n + 1 < sizeof(combined); ++part) combined[n++] = *part;
        }
        combined[n] = 0;
        name = combined;
      }
      stored = registry->Intern(name);
    }
  }
  if (size > SIZE_MAX / 2) return nullptr;
  // With 8-byte pointers the trailer takes 24 bytes, so 10 bytes become 12 + 24 = 36. The limit
  // above keeps this sum from wrapping.
  const size_t total = RoundUp4(size) + sizeof(AllocationTrailer);
  t_current_name = request.name;
  void* block = request.alignment != 0
                    ? heap->MallocAligned(total, request.alignment, request.offset, request.heap_flags)
                    : heap->Malloc(total, request.heap_flags);
  t_current_name = nullptr;
  if (block == nullptr) return nullptr;
  // The heap may give more than was asked. The trailer goes to the end of the usable size, so
  // FindTrailer needs only the heap and the block's address.
  const intptr_t usable = heap->UsableSize(block);
  // The line keeps its low 16 bits: 65537 would be stored as 1.
  AllocationTrailer trailer{stored, request.file != nullptr ? request.file : kNoFile,
                            static_cast<uint16_t>(request.line), 0};
  // Only the first 18 bytes are written; the two spare bytes stay as they are.
  std::memcpy(static_cast<char*>(block) + usable - sizeof(AllocationTrailer), &trailer,
              offsetof(AllocationTrailer, unused));
  return block;
}

// Works for blocks made by HeapAllocate on this same heap; on other blocks the bytes read are not
// a trailer. The result points into the block and is valid only until the block is freed.
const AllocationTrailer* FindTrailer(GeneralHeap* heap, void* block) {
  const intptr_t usable = heap->UsableSize(block);
  if (usable < static_cast<intptr_t>(sizeof(AllocationTrailer))) return nullptr;
  return reinterpret_cast<const AllocationTrailer*>(static_cast<char*>(block) + usable -
                                                    sizeof(AllocationTrailer));
}

const char* CurrentAllocationName() { return t_current_name; }

}  // namespace MemoryHandler

#if !(defined(ZANVIL_SYSTEM_MALLOC) && ZANVIL_SYSTEM_MALLOC)

// Every allocation of the program goes through the main heap: from its high
// end, 16-byte aligned (what the compiler assumes of operator new).

void* operator new(size_t size) { return MemoryHandler::GetDefault()->AllocForNew(size, false); }
void* operator new[](size_t size) { return MemoryHandler::GetDefault()->AllocForNew(size, true); }
// The nothrow forms share the path of the plain ones, so exhaustion of the main heap is fatal here
// too.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return MemoryHandler::GetDefault()->AllocForNew(size, false);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return MemoryHandler::GetDefault()->AllocForNew(size, true);
}
void* operator new(size_t size, std::align_val_t a) {
  return MemoryHandler::GetDefault()->AllocAlignedForNew(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a) {
  return MemoryHandler::GetDefault()->AllocAlignedForNew(size, static_cast<size_t>(a));
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return MemoryHandler::GetDefault()->AllocAlignedForNew(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return MemoryHandler::GetDefault()->AllocAlignedForNew(size, static_cast<size_t>(a));
}
// The delete forms are replaced together with the new forms, as a block from this heap must not
// reach the library's own delete. Size and alignment are dropped, because the heap frees by
// address alone.
void operator delete(void* p) noexcept { MemoryHandler::Free(p); }
void operator delete[](void* p) noexcept { MemoryHandler::Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryHandler::Free(p); }
void operator delete[](void* p, size_t) noexcept { MemoryHandler::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryHandler::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryHandler::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryHandler::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryHandler::Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemoryHandler::Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemoryHandler::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryHandler::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryHandler::Free(p); }

#endif
