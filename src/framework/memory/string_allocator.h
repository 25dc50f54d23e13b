// StringAllocator: the process-wide pool of small blocks for text, in five
// size classes (16, 32, 64, 128 and 256 bytes) carved from 16 KB pages of a
// parent tagged allocator. Longer texts go straight to the parent.
//
// Sizes are bytes. _Alloc takes a text length and returns a block with room
// for the terminator, reporting the block's capacity; Free takes that
// capacity back. Pages are kept until Shutdown. The pool is guarded by a
// lock. A parent that refuses memory makes _Alloc return null.
#ifndef ZANVIL_FRAMEWORK_MEMORY_STRING_ALLOCATOR_H_
#define ZANVIL_FRAMEWORK_MEMORY_STRING_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"

namespace StringAllocator {

constexpr size_t kPageSize = 0x4000;
constexpr size_t kPageHeader = 16;  // {next page of the class, 0}
constexpr size_t kLargestPooled = 256;
constexpr int kClasses = 5;

void _Initialize(ITaggedAllocator* parent);
bool IsInitialized();
// in: text length; out: capacity of the block (0 on failure).
void* _Alloc(size_t* size);
void Free(void* block, size_t capacity);
void Shutdown();

// Tests and memory views.
size_t FreeBlocks(int size_class);
size_t Pages(int size_class);

}  // namespace StringAllocator

#endif  // ZANVIL_FRAMEWORK_MEMORY_STRING_ALLOCATOR_H_
