// Allocators beside the default one:
// - LocalAllocator: a named private heap (one general heap over one block)
//   with its own lock, for modules that keep their allocations together and
//   destroy them as a whole. Exhausting it is fatal.
// - GlobalAllocator::Grow: the growth path of the default allocator's main
//   heap (never active: the game configures no third region).
// - ShapeQNIallocator: a tagged allocator over the partition "PartitionVideo".
//
// Threads: a local allocator may be shared (its heap locks); the table of
// local allocators is guarded. The shape allocator inherits the partition's
// lock. A missing "PartitionVideo" is reported and the request refused.
#ifndef ZANVIL_FRAMEWORK_MEMORY_LOCAL_ALLOCATOR_H_
#define ZANVIL_FRAMEWORK_MEMORY_LOCAL_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"
#include "framework/memory/general_heap.h"

class LocalAllocator final : public IAllocator, public ITaggedAllocator {
 public:
  static constexpr int kTableSize = 128;

  LocalAllocator() = default;
  // Sets the faces and creates the heap from the parent's tagged face.
  LocalAllocator(size_t size, const char* name, ITaggedAllocator* parent);
  ~LocalAllocator() override;
  LocalAllocator(const LocalAllocator&) = delete;
  LocalAllocator& operator=(const LocalAllocator&) = delete;

  // False if already created or the memory cannot be had.
  bool CreateFromParent(const char* name, size_t size, ITaggedAllocator* parent);
  // Over the caller's memory; alignment 0 means 16.
  bool Create(const char* name, size_t size, void* memory, uint32_t alignment);
  // Shuts the heap down; blocks taken from a parent go back to it.
  void Destroy();
  // False unless a growth step and the third heap exist.
  bool Grow(size_t size);

  void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) override;
  void* Alloc(size_t size, const char* name, uint32_t flags) override;
  void Free(void* block, size_t size) override;
  void* AllocWithParams(size_t size, const AllocParam* params) override;
  int AddRef() override { return 1; }
  int Release() override { return 1; }

  const char* name() const { return name_; }
  bool created() const { return created_; }
  bool destroyed() const { return destroyed_; }
  uint32_t alignment() const { return alignment_; }
  GeneralHeap* heap() { return heap_; }

  // The process-wide table (tests and memory views); emptied when the
  // renderer starts.
  static LocalAllocator* TableEntry(int index);
  static void ClearTable();

 private:
  bool Setup(const char* name, size_t size, void* memory, uint32_t alignment, int record_line);
  static bool OutOfMemory(GeneralHeap* heap, size_t size, size_t size_plus_64, void* context);

  GeneralHeap* heap_ = nullptr;
  char name_[256] = {};
  bool created_ = false;
  bool destroyed_ = false;
  uint32_t alignment_ = 16;
  size_t size_ = 0;
  size_t growth_step_ = 0;
  ITaggedAllocator* parent_ = nullptr;
  void* parent_block_ = nullptr;
};

namespace GlobalAllocator {
// Adds a core from the third heap to the main heap; false when there is no
// third heap (the game's configuration) or the main heap refuses the core.
bool Grow(size_t size);
}  // namespace GlobalAllocator

class ShapeQNIallocator final : public ITaggedAllocator {
 public:
  void* AllocWithParams(size_t size, const AllocParam* params) override;
  void Free(void* block, size_t size) override;
  int AddRef() override { return 1; }
  int Release() override { return 1; }
};

ShapeQNIallocator* GetShapeQNIallocator();

#endif  // ZANVIL_FRAMEWORK_MEMORY_LOCAL_ALLOCATOR_H_
