/*
 * Builds named heaps over one block of memory each, hands out blocks from them and tears them
 * down. Both creation paths end in Setup, which places the heap's control record in the default
 * allocator, hooks up the out-of-memory callback and enters the object in a table guarded by a
 * mutex. Allocation goes through MemoryHandler::HeapAllocate, and a heap that runs dry calls
 * OutOfMemory, which tries Grow and otherwise ends in a fatal report. Destroy undoes these steps
 * and permits a new creation afterwards. The last part serves aligned blocks from a named
 * partition.
 */
#include "framework/memory/local_allocator.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "framework/memory/memory_handler.h"
#include "framework/memory/memory_map.h"
#include "framework/memory/memory_report.h"

namespace {

LocalAllocator* g_table[LocalAllocator::kTableSize];
// A function-local static is built on first use, so allocators constructed during static
// initialisation can lock it too.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

LocalAllocator::LocalAllocator(size_t size, const char* name, ITaggedAllocator* parent) {
  CreateFromParent(name, size, parent);
}

LocalAllocator::~LocalAllocator() { Destroy(); }

// The heap record and the heap's memory are separate allocations: the record comes from the
// default allocator, while the managed bytes are passed in. On failure heap_ keeps its null value,
// which lets Destroy return early.
bool LocalAllocator::Setup(const char* name, size_t size, void* memory, uint32_t alignment, int record_line) {
  alignment_ = alignment;
  size_ = size;
  growth_step_ = 0;
  std::snprintf(name_, sizeof(name_), "%s", name != nullptr ? name : "");
  char record_name[300];
  std::snprintf(record_name, sizeof(record_name), "LocalAllocator::%s::Allocator", name_);
  void* record = MemoryHandler::Alloc(sizeof(GeneralHeap), record_name, "localallocator", record_line);
  if (record == nullptr) return false;
  heap_ = new (record) GeneralHeap();
  heap_->Construct(memory, size);
  heap_->SetOutOfMemoryHandler(OutOfMemory, this);
  heap_->SetOption(GeneralHeap::kOptIgnored, 1);
  heap_->SetOption(GeneralHeap::kOptAllowSystemMemory, 0);
  std::lock_guard<std::mutex> hold(TableLock());
  // Takes the first free slot. With all slots in use the allocator is simply not listed, and Setup
  // still succeeds.
  for (LocalAllocator*& entry : g_table) {
    if (entry == nullptr) {
      entry = this;
      break;
    }
  }
  return true;
}

bool LocalAllocator::CreateFromParent(const char* name, size_t size, ITaggedAllocator* parent) {
  if (created_ || parent == nullptr) return false;
  created_ = true;
  destroyed_ = false;
  parent_ = parent;
  char heap_name[300];
  std::snprintf(heap_name, sizeof(heap_name), "LocalAllocator::%s::HeapMem", name != nullptr ? name : "");
  const AllocParam n(AllocTag::Name, heap_name);
  const AllocParam flags(AllocTag::HeapFlags, uintptr_t{0}, &n);
  const AllocParam align(AllocTag::Alignment, 16, &flags);
  const AllocParam offset(AllocTag::AlignmentOffset, uintptr_t{0}, &align);
  const AllocParam file(AllocTag::File, "localallocator", &offset);
  const AllocParam line(AllocTag::Line, 826, &file);
  parent_block_ = parent->AllocWithParams(size, &line);
  if (parent_block_ == nullptr || !Setup(name, size, parent_block_, 16, 850)) {
    // The parent gets back the same size that it was asked for. Clearing created_ as well lets the
    // caller try again on this object.
    if (parent_block_ != nullptr) parent->Free(parent_block_, size);
    parent_block_ = nullptr;
    created_ = false;
    zanvil::memory::Report("LocalAllocator %s: no memory for a heap of %zu bytes",
                           name != nullptr ? name : "", size);
    return false;
  }
  return true;
}

bool LocalAllocator::Create(const char* name, size_t size, void* memory, uint32_t alignment) {
  if (created_ || memory == nullptr) return false;
  created_ = true;
  destroyed_ = false;
  // No parent block is recorded, so Destroy leaves the caller's memory alone; the caller must keep
  // it until then.
  parent_ = nullptr;
  parent_block_ = nullptr;
  if (!Setup(name, size, memory, alignment == 0 ? 16 : alignment, 929)) {
    created_ = false;
    return false;
  }
  heap_->SetOption(GeneralHeap::kOptLock, 1);
  return true;
}

void LocalAllocator::Destroy() {
  if (destroyed_ || heap_ == nullptr) return;
  destroyed_ = true;
  created_ = false;
  {
    // Leaves the table before the heap is torn down, so a lookup made after this point cannot
    // return an allocator with a dying heap.
    std::lock_guard<std::mutex> hold(TableLock());
    for (LocalAllocator*& entry : g_table) {
      if (entry == this) entry = nullptr;
    }
  }
  heap_->Shutdown();
  heap_->~GeneralHeap();
  MemoryHandler::Free(heap_);
  heap_ = nullptr;
  // A block taken from the parent would otherwise be lost with every
  // create and destroy.
  if (parent_block_ != nullptr) parent_->Free(parent_block_, size_);
  parent_block_ = nullptr;
}

bool LocalAllocator::Grow(size_t size) {
  GeneralHeap* third = MemoryHandler::GetDefault()->third_heap();
  if (growth_step_ == 0 || third == nullptr || heap_ == nullptr) return false;
  // Rounds up to whole growth steps: with a step of 4096, a size of 5000 gives 4096 * 2 = 8192.
  // The zero test above also keeps this division valid.
  const size_t bytes = growth_step_ * ((size + growth_step_ - 1) / growth_step_);
  char core_name[300];
  std::snprintf(core_name, sizeof(core_name), "LocalAllocator::%s::Core", name_);
  AllocRequest request;
  request.name = core_name;
  request.alignment = alignment_;
  request.file = "localallocator";
  request.line = 981;
  void* block = MemoryHandler::HeapAllocate(third, request, bytes, false);
  if (block == nullptr) return false;
  // HeapAllocate puts its trailer after the requested bytes, so the core can use all of them. A
  // refused core goes back to the third heap, under that heap's lock.
  if (!heap_->AddCore(block, bytes)) {
    third->Lock();
    third->Free(block);
    third->Unlock();
    return false;
  }
  zanvil::memory::Report("LocalAllocator %s: Allocated extra core Memory Block size %zu", name_, bytes);
  return true;
}

bool LocalAllocator::OutOfMemory(GeneralHeap*, size_t, size_t size_plus_64, void* context) {
  auto* self = static_cast<LocalAllocator*>(context);
  zanvil::memory::Report("LocalAllocator %s: Failed to Allocate Memory Block size %zu", self->name_,
                         size_plus_64);
  if (self->Grow(size_plus_64)) return true;
  const char* tag = MemoryHandler::CurrentAllocationName();
  // The size printed includes the allocation trailer: with 8-byte pointers, a request for 65536
  // bytes reaches the heap as 65560, arrives here as 65624 and is printed as 65560. No return
  // follows, so ReportFatal must not come back.
  zanvil::memory::ReportFatal(
      "Out of memory: heap %s, size %zu, tag %s (local_allocator_malloc_failure_dump_%s)", self->name_,
      size_plus_64 - 64, tag != nullptr ? tag : "?", self->name_);
}

// An alignment of 0 selects the heap's plain Malloc, not alignment_. The name is stored without
// the allocation context in front.
void* LocalAllocator::Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) {
  if (heap_ == nullptr || !created_) return nullptr;
  AllocRequest r;
  r.name = name != nullptr ? name : "Unnamed::";
  r.heap_flags = flags;
  r.alignment = alignment;
  r.offset = offset;
  return MemoryHandler::HeapAllocate(heap_, r, size, false);
}

void* LocalAllocator::Alloc(size_t size, const char* name, uint32_t flags) {
  return Alloc(size, name, flags, 0, 0);
}

void* LocalAllocator::AllocWithParams(size_t size, const AllocParam* params) {
  if (heap_ == nullptr || !created_) return nullptr;
  AllocRequest r;
  // Set before parsing, so alignment_ holds unless the list carries its own alignment.
  r.alignment = alignment_;
  ParseAllocParams(params, &r, false);
  return MemoryHandler::HeapAllocate(heap_, r, size, false);
}

void LocalAllocator::Free(void* block, size_t) {
  if (block == nullptr || heap_ == nullptr) return;
  heap_->FreeTakingLock(block);
}

// The lock covers the read alone; the caller must keep the allocator alive while it uses the
// pointer.
LocalAllocator* LocalAllocator::TableEntry(int index) {
  if (index < 0 || index >= kTableSize) return nullptr;
  std::lock_guard<std::mutex> hold(TableLock());
  return g_table[index];
}

void LocalAllocator::ClearTable() {
  std::lock_guard<std::mutex> hold(TableLock());
  for (LocalAllocator*& entry : g_table) entry = nullptr;
}

namespace GlobalAllocator {

bool Grow(size_t size) {
  DefaultAllocator* allocator = MemoryHandler::GetDefault();
  GeneralHeap* third = allocator->third_heap();
  GeneralHeap* main = allocator->main_heap();
  if (third == nullptr || main == nullptr) return false;
  const size_t unit = MemoryHandler::kMainRegionSize / 4;
  const size_t bytes = unit * ((size + unit - 1) / unit);
  AllocRequest request;
  request.name = "GlobalAllocator::Core";
  request.alignment = 16;
  request.file = "globalallocator";
  request.line = 2611;
  void* block = MemoryHandler::HeapAllocate(third, request, bytes, false);
  if (block == nullptr) return false;
  if (!main->AddCore(block, bytes)) {
    third->Lock();
    third->Free(block);
    third->Unlock();
    return false;
  }
  zanvil::memory::Report("GlobalAllocator: Allocated extra core Memory Block size %zu", bytes);
  return true;
}

}  // namespace GlobalAllocator

void* ShapeQNIallocator::AllocWithParams(size_t size, const AllocParam* params) {
  size_t alignment = 128;
  size_t offset = 0;
  for (const AllocParam* p = params; p != nullptr && p->tag != 0; p = p->next) {
    if (p->tag == static_cast<int32_t>(AllocTag::Alignment)) alignment = p->value;
    if (p->tag == static_cast<int32_t>(AllocTag::AlignmentOffset)) offset = p->value;
  }
  MemoryPartition* video = MemoryMap::FindPartitionOrReport("PartitionVideo");
  if (video == nullptr) return nullptr;
  // With each part below 2^32, the sum below cannot wrap in a 64-bit size_t.
  if (size > UINT32_MAX || alignment > UINT32_MAX || offset > UINT32_MAX) return nullptr;
  const size_t back = sizeof(uintptr_t);
  char* block =
      static_cast<char*>(video->Allocate(size + offset + alignment + back, "ShapeQNIallocator", 66));
  if (block == nullptr) return nullptr;
  // Leaves room for the saved pointer, then moves up until result + offset is a multiple of
  // alignment. Block 1000, offset 16, alignment 128 and 8-byte pointers give 1024, then 1152 - 16
  // = 1136, with the pointer saved at 1128.
  uintptr_t result = reinterpret_cast<uintptr_t>(block) + offset + back;
  if (alignment + offset != 0 && alignment != 0) {
    result = (result + offset + alignment - 1) / alignment * alignment - offset;
  }
  // Free finds the partition's own pointer here. memcpy is used because an odd offset can leave
  // the slot unaligned.
  std::memcpy(reinterpret_cast<void*>(result - back), &block, back);
  return reinterpret_cast<void*>(result);
}

void ShapeQNIallocator::Free(void* block, size_t) {
  if (block == nullptr) return;
  MemoryPartition* video = MemoryMap::FindPartitionOrReport("PartitionVideo");
  if (video == nullptr) return;
  void* original;
  std::memcpy(&original, static_cast<char*>(block) - sizeof(uintptr_t), sizeof(original));
  video->Free(original);
}

ShapeQNIallocator* GetShapeQNIallocator() {
  static ShapeQNIallocator allocator;
  return &allocator;
}
