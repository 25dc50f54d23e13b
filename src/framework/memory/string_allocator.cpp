/*
 * Hands out text blocks from per-size free lists and turns to the parent allocator for larger
 * ones. _Initialize takes a reference on the parent and gets the class table from it; before that,
 * and after Shutdown, _Alloc yields null and Free does nothing. _Alloc pops a block, carving a new
 * page when its class has none left, and Free pushes it back by the capacity _Alloc reported. Each
 * entry point holds the one lock, also while calling the parent, so the parent must not call back
 * into this pool.
 */
#include "framework/memory/string_allocator.h"

#include <mutex>

namespace StringAllocator {
namespace {

struct Block {
  Block* next;
};
struct Page {
  Page* next;
  uintptr_t zero;
};
struct SizeClass {
  size_t block_size;
  size_t blocks_per_page;
  Page* pages;
  Block* free_list;
};

ITaggedAllocator* g_parent = nullptr;
SizeClass* g_classes = nullptr;
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Picks the smallest class that fits: 17 bytes give class 1 (32 bytes), 256 give class 4. Both
// callers divert sizes above kLargestPooled first, so -1 never becomes an index.
int ClassFor(size_t bytes) {
  for (int k = 0; k < kClasses; ++k) {
    if ((size_t{16} << k) >= bytes) return k;
  }
  return -1;
}

void InitializeLocked(ITaggedAllocator* parent) {
  if (parent == nullptr || g_parent != nullptr) return;
  parent->AddRef();
  const AllocParam name(AllocTag::Name, "StringAllocator::_Initialize");
  const AllocParam file(AllocTag::File, "string", &name);
  const AllocParam line(AllocTag::Line, 1827, &file);
  auto* classes = static_cast<SizeClass*>(parent->AllocWithParams(kClasses * sizeof(SizeClass), &line));
  if (classes == nullptr) {
    parent->Release();
    return;
  }
  for (int k = 0; k < kClasses; ++k) {
    classes[k].block_size = size_t{16} << k;
    classes[k].blocks_per_page = kPageSize / classes[k].block_size;
    classes[k].pages = nullptr;
    classes[k].free_list = nullptr;
  }
  // Set only once the table is filled, so a non-null g_parent means g_classes is usable too.
  g_parent = parent;
  g_classes = classes;
}

}  // namespace

void _Initialize(ITaggedAllocator* parent) {
  std::lock_guard<std::mutex> hold(Lock());
  InitializeLocked(parent);
}

bool IsInitialized() {
  std::lock_guard<std::mutex> hold(Lock());
  return g_parent != nullptr;
}

void* _Alloc(size_t* size) {
  std::lock_guard<std::mutex> hold(Lock());
  if (g_parent == nullptr || *size >= SIZE_MAX - 1) {
    *size = 0;
    return nullptr;
  }
  // A text of 255 characters needs 256 bytes and is still pooled; one of 256 goes to the parent.
  const size_t n = *size + 1;
  if (n > kLargestPooled) {
    const AllocParam name(AllocTag::Name, "StringAllocator::_Alloc");
    void* block = g_parent->AllocWithParams(n, &name);
    *size = block != nullptr ? n : 0;
    return block;
  }
  SizeClass& c = g_classes[ClassFor(n)];
  if (c.free_list == nullptr) {
    const AllocParam name(AllocTag::Name, "StringAllocator::_Alloc");
    const AllocParam file(AllocTag::File, "string", &name);
    const AllocParam line(AllocTag::Line, 2079, &file);
    auto* page = static_cast<Page*>(g_parent->AllocWithParams(kPageSize + kPageHeader, &line));
    if (page == nullptr) {
      *size = 0;
      return nullptr;
    }
    page->next = c.pages;
    page->zero = 0;
    c.pages = page;
    char* first = reinterpret_cast<char*>(page) + kPageHeader;
    // Pushing from the last block down leaves the first block at the head, so a new page is used
    // in address order. A page of class 0 yields 16384 / 16 = 1024 blocks.
    for (size_t i = c.blocks_per_page; i-- > 0;) {
      auto* b = reinterpret_cast<Block*>(first + i * c.block_size);
      b->next = c.free_list;
      c.free_list = b;
    }
  }
  Block* b = c.free_list;
  c.free_list = b->next;
  *size = c.block_size;
  return b;
}

void Free(void* block, size_t capacity) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> hold(Lock());
  if (g_parent == nullptr) return;
  if (capacity > kLargestPooled) {
    g_parent->Free(block, capacity);
    return;
  }
  // The capacity must be the one _Alloc reported: a 20-character text got 32, which leads back to
  // class 1. Another value could put the block on the wrong list.
  SizeClass& c = g_classes[ClassFor(capacity)];
  auto* b = static_cast<Block*>(block);
  b->next = c.free_list;
  c.free_list = b;
}

// Pooled blocks still in use die with their pages. Larger blocks are on no list here, so their
// holders must free them before this call.
void Shutdown() {
  std::lock_guard<std::mutex> hold(Lock());
  if (g_parent == nullptr) return;
  for (int k = 0; k < kClasses; ++k) {
    for (Page* p = g_classes[k].pages; p != nullptr;) {
      Page* next = p->next;
      g_parent->Free(p, kPageSize + kPageHeader);
      p = next;
    }
  }
  g_parent->Free(g_classes, kClasses * sizeof(SizeClass));
  g_parent->Release();
  g_parent = nullptr;
  g_classes = nullptr;
}

size_t FreeBlocks(int size_class) {
  std::lock_guard<std::mutex> hold(Lock());
  size_t n = 0;
  if (g_classes != nullptr && size_class >= 0 && size_class < kClasses) {
    for (Block* b = g_classes[size_class].free_list; b != nullptr; b = b->next) ++n;
  }
  return n;
}

size_t Pages(int size_class) {
  std::lock_guard<std::mutex> hold(Lock());
  size_t n = 0;
  if (g_classes != nullptr && size_class >= 0 && size_class < kClasses) {
    for (Page* p = g_classes[size_class].pages; p != nullptr; p = p->next) ++n;
  }
  return n;
}

}  // namespace StringAllocator
