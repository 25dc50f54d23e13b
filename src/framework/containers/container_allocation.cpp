/*
 * Routes container allocations to the registered module's heap or the default allocator, and keeps
 * the process-wide common allocator and its pool of interned parameters. The module registers
 * itself in g_module on construction, and both the heap allocation and free paths consult that
 * pointer. The common allocator, the pool and its counters share one mutex.
 */
#include "framework/containers/container_allocation.h"

#include <cstring>
#include <mutex>
#include <new>

#include "framework/memory/memory_handler.h"

namespace {

constexpr const char* kSourceFile = "qvstl_allocator";
QVSTLLocalAllocatorModule* g_module = nullptr;
char g_empty_text[1] = {0};

class BuiltInCommonAllocator final : public ITaggedAllocator {
 public:
  void* AllocWithParams(size_t size, const AllocParam* /*params*/) override {
    return ::operator new[](size, std::nothrow);
  }
  // The pair of the array new above; in the game that is the default
  // allocator's free.
  void Free(void* block, size_t) override { ::operator delete[](block); }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
};

std::mutex& CommonLock() {
  // A function-local static is built on first use, so the lock also works for callers that run
  // during static initialisation.
  static std::mutex lock;
  return lock;
}
ITaggedAllocator* g_common = nullptr;

constexpr size_t kInternItems = 256;
// Runs lie side by side and are linked through next. The array never moves, so a returned pointer
// stays valid as more runs are added.
AllocParam g_interned[kInternItems];
size_t g_interned_used = 0;
InternStats g_stats = {};

bool Interned(int32_t tag) { return tag >= 1 && tag <= 4; }

}  // namespace

QVSTLLocalAllocatorModule::QVSTLLocalAllocatorModule() {
  allocator_.CreateFromParent("STLLocalAllocatorHeap", kHeapSize, MemoryHandler::GetDefaultTaggedAllocator());
  g_module = this;
}

QVSTLLocalAllocatorModule::~QVSTLLocalAllocatorModule() {
  // Clears the pointer only if it still names this module, so a module constructed later stays
  // registered.
  if (g_module == this) g_module = nullptr;
}

QVSTLLocalAllocatorModule* QVSTLLocalAllocatorModule::Get() { return g_module; }

void* QVSTLHeapAllocate(size_t size) {
  // The size includes a text's terminator: 48 characters ask for 49 bytes and go high, 49
  // characters ask for 50 and do not.
  const bool high = size <= 49;
  const AllocParam name(AllocTag::Name, high ? "qvstl_heap_high" : "qvstl_heap");
  const AllocParam flags(AllocTag::HeapFlags, GeneralHeap::kHigh, &name);
  // The list is chained from its tail: line, file, then flags for small blocks only, then name. It
  // lives on the stack, so it lasts only for this call.
  const AllocParam file(AllocTag::File, kSourceFile, high ? &flags : &name);
  const AllocParam line(AllocTag::Line, high ? 99 : 103, &file);
  ITaggedAllocator* allocator = MemoryHandler::GetDefaultTaggedAllocator();
  if (g_module != nullptr && g_module->allocator()->created()) allocator = g_module->allocator();
  return allocator->AllocWithParams(size, &line);
}

void QVSTLHeapFree(void* block) {
  if (block == nullptr) return;
  // Blocks of the container heap go back to it; handing them to the default
  // allocator would put one heap's chunk into another heap's bins.
  if (g_module != nullptr) {
    LocalAllocator* local = g_module->allocator();
    // Ownership is decided by asking the heap, not by size or by whether a module exists, so
    // blocks from the default allocator, overflow blocks included, still find their way back.
    if (local->heap() != nullptr && local->heap()->Owns(block)) {
      local->Free(block, 0);
      return;
    }
  }
  MemoryHandler::GetDefaultAllocator()->Free(block, 0);
}

void* QVSTLOverflowAllocate(size_t size) {
  const AllocParam name(AllocTag::Name, "qvstl_overflow_error_allocator");
  const AllocParam file(AllocTag::File, kSourceFile, &name);
  const AllocParam line(AllocTag::Line, 210, &file);
  return MemoryHandler::GetDefaultTaggedAllocator()->AllocWithParams(size, &line);
}

char* QVSTLTextCopy(const char* begin, const char* end) {
  // Null means only that the allocation failed; an empty, reversed or null range yields the shared
  // text instead.
  if (begin == nullptr || end <= begin) return g_empty_text;
  const size_t length = static_cast<size_t>(end - begin);
  char* text = static_cast<char*>(QVSTLHeapAllocate(length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, begin, length);
  text[length] = 0;
  return text;
}

void QVSTLTextFree(char* text) {
  // The shared text is a static array that no heap handed out. Null passes through and is ignored
  // by QVSTLHeapFree.
  if (text != g_empty_text) QVSTLHeapFree(text);
}

ITaggedAllocator* GetCommonAllocator() {
  std::lock_guard<std::mutex> hold(CommonLock());
  // The built-in is installed lazily, so setting a null allocator brings it back on the next call.
  if (g_common == nullptr) {
    static BuiltInCommonAllocator built_in;
    g_common = &built_in;
  }
  return g_common;
}

void SetCommonAllocator(ITaggedAllocator* allocator) {
  std::lock_guard<std::mutex> hold(CommonLock());
  g_common = allocator;
}

const AllocParam* InternAllocParams(const AllocParam* list) {
  // Returns before the counters, so such lists do not show up in the statistics.
  if (list == nullptr || (list->tag == 0 && list->next == nullptr)) return nullptr;
  std::lock_guard<std::mutex> hold(CommonLock());
  ++g_stats.lookups;
  for (size_t i = 0; i < g_interned_used; ++i) {
    const AllocParam* stored = &g_interned[i];
    bool match = true;
    for (const AllocParam* p = list; p != nullptr && match; p = p->next) {
      // Items with other tags are skipped, so lists that differ only in those share one run. Order
      // still counts: tags 1, 2 do not match 2, 1.
      if (!Interned(p->tag)) continue;
      if (stored == nullptr || stored->tag != p->tag || stored->value != p->value) {
        match = false;
      } else {
        stored = stored->next;
      }
    }
    // The stored run must end together with the list, or a longer run would match its own prefix.
    // The scan starts at every item, so a tail can match too: after storing tags 1, 2, 3, a lookup
    // of the same 2, 3 returns the second item.
    if (match && stored == nullptr) {
      ++g_stats.hits;
      return &g_interned[i];
    }
  }
  size_t added = 0;
  for (const AllocParam* p = list; p != nullptr; p = p->next) {
    if (!Interned(p->tag)) continue;
    // Items are written past g_interned_used, where lookups do not reach. Counting goes on when
    // the array is full, so the check below sees the full need: with 250 used and 8 to add, six
    // are written, the total is 258 and the list is refused.
    if (g_interned_used + added < kInternItems) {
      AllocParam& item = g_interned[g_interned_used + added];
      item.tag = p->tag;
      item.value = p->value;
      item.next = nullptr;
      if (added > 0) g_interned[g_interned_used + added - 1].next = &item;
    }
    ++added;
  }
  if (added == 0) {
    ++g_stats.empties;
    return nullptr;
  }
  if (g_interned_used + added >= kInternItems) {
    ++g_stats.overflows;
    return nullptr;
  }
  ++g_stats.additions;
  const AllocParam* first = &g_interned[g_interned_used];
  // Only this step publishes the run; a refused list leaves the pool as it was.
  g_interned_used += added;
  return first;
}

InternStats GetInternStats() {
  std::lock_guard<std::mutex> hold(CommonLock());
  return g_stats;
}

void ResetInternedParamsForTesting() {
  std::lock_guard<std::mutex> hold(CommonLock());
  // Items are reused from the start, so pointers returned earlier will see their contents
  // overwritten.
  g_interned_used = 0;
  g_stats = {};
}

// The source comes first, unlike memcpy. With source 0x1003, destination 0x2003 and length 20, one
// byte aligns both, one 16-byte step follows and the last loop copies 3 bytes. With destination
// 0x2000 the two never align together, so the last loop copies all the remaining 19.
void FastMemCopy(const void* source, void* destination, size_t length) {
  auto* src = static_cast<const unsigned char*>(source);
  auto* dst = static_cast<unsigned char*>(destination);
  while (length > 0 && (reinterpret_cast<uintptr_t>(src) & 3) != 0) {
    *dst++ = *src++;
    --length;
  }
  if ((reinterpret_cast<uintptr_t>(dst) & 3) == 0) {
    while (length >= 16) {
      uint32_t words[4];
      std::memcpy(words, src, 16);
      std::memcpy(dst, words, 16);
      src += 16;
      dst += 16;
      length -= 16;
    }
  }
  while (length > 0) {
    *dst++ = *src++;
    --length;
  }
}
