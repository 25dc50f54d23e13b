// What the store and the type registry share: the partitions, the
// allocator and the record helpers. Main thread only.
#ifndef ZANVIL_RENDER_MURLO_MURLO_INTERNAL_H_
#define ZANVIL_RENDER_MURLO_MURLO_INTERNAL_H_

#include <cstdint>
#include <new>

#include "framework/memory/memory_map.h"
#include "render/murlo/murlo.h"

namespace Murlo {
namespace internal {

struct Store {
  MemoryPartition* dataGroups = nullptr;
  MemoryPartition* nodes = nullptr;
  MemoryPartition* readers = nullptr;
  MemoryPartition* types = nullptr;
  MemoryPartition* typeChildren = nullptr;
  MemoryPartition* vars = nullptr;
  MemoryPartition* writers = nullptr;
  MemoryPartition* buffers = nullptr;
  MemoryPartition* bones = nullptr;
  IAllocator* allocator = nullptr;
  Node* root = nullptr;
  Type* types_head = nullptr;
  bool initialised = false;
};

Store& GetStore();

// A zeroed record of T from the partition; null when there is none.
template <typename T>
T* NewRecord(MemoryPartition* partition, const char* tag, int line) {
  if (partition == nullptr) return nullptr;
  void* block = partition->Allocate(sizeof(T), tag, line);
  return block != nullptr ? new (block) T{} : nullptr;
}

template <typename T>
void FreeRecord(MemoryPartition* partition, T* record) {
  if (partition != nullptr && record != nullptr) partition->Free(record);
}

// A copy of length bytes of text in the small-object heap, or null.
char* CopyName(const char* text, uint32_t length);
char* CopyName(const char* text);
void FreeName(char* name);

}  // namespace internal
}  // namespace Murlo

#endif  // ZANVIL_RENDER_MURLO_MURLO_INTERNAL_H_
