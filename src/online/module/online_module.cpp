/*
 * Turns one memory partition into a private heap and runs the online core inside it. Init takes
 * the memory, Start builds the core there, Update pumps it, and Stop and Shutdown undo the two
 * steps in reverse order. mCore is the switch for all of it: while it is null, Alloc answers null,
 * Free does nothing and Start makes no core. Each phase returns Done even when memory is lacking,
 * so a failure shows only in the printed alert and in the null pointers.
 */
#include "online/module/online_module.h"

#include <new>

#include "framework/memory/memory_map.h"
#include "online/module/online_core.h"
#include "services/core/print.h"

OnlineModule* OnlineModule::sInstance = nullptr;

namespace {
// A linear partition gives its memory back as a whole.
void GiveBack(MemoryPartition* partition, void* block) {
  if (partition->kind() == PartitionKind::Linear) {
    partition->Reset();
  } else {
    partition->Free(block);
  }
}
}  // namespace

OnlineModule::OnlineModule() {
  sInstance = this;
  mHeap.Construct(nullptr, 0);
}

OnlineModule::~OnlineModule() {
  Shutdown();
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult OnlineModule::Init(void*) {
  // A second Init would otherwise lay a new heap over the one in use.
  if (mCore != nullptr) return ModuleResult::Done;
  mPartition = MemoryMap::FindPartitionOrReport("PartitionOnline");
  if (mPartition == nullptr) return ModuleResult::Done;
  // The whole partition becomes the heap's one core.
  uint32_t bytes = mPartition->size() > 64 ? mPartition->size() - 64 : 0;
  // 64 bytes stay outside the heap: a partition of 1024 bytes gives 960, and one of 64 or fewer
  // gives 0 and no allocation.
  mCore = bytes != 0 ? mPartition->Allocate(bytes, "OnlineModule::Init", __LINE__) : nullptr;
  if (mCore == nullptr || !mHeap.Init(mCore, bytes)) {
    Plim::PrintChannel(Plim::kPrintChAlert, "OnlineModule: no memory for the online heap\n");
    if (mCore != nullptr) GiveBack(mPartition, mCore);
    mCore = nullptr;
  }
  return ModuleResult::Done;
}

ModuleResult OnlineModule::Start() {
  SetUpdatePass(1);
  if (mOnlineCore != nullptr || mCore == nullptr) return ModuleResult::Done;
  void* room = Alloc(sizeof(OnlineCore), "OnlineCore", 0);
  if (room == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "OnlineModule: no memory for the online core\n");
    return ModuleResult::Done;
  }
  // The module passes itself as the core's allocator, so what the core allocates through it also
  // comes from this heap.
  mOnlineCore = new (room) OnlineCore("ruvodidi-2011-vi", 3, 1, "", this);
  return ModuleResult::Done;
}

ModuleResult OnlineModule::Stop() {
  if (mOnlineCore == nullptr) return ModuleResult::Done;
  // The core was built with placement new, so its destructor is called by hand and its room freed
  // after. Both need the heap's memory, which is why Shutdown calls Stop first.
  mOnlineCore->~OnlineCore();
  Free(mOnlineCore, sizeof(OnlineCore));
  mOnlineCore = nullptr;
  return ModuleResult::Done;
}

ModuleResult OnlineModule::Update(const int32_t*) {
  if (mOnlineCore != nullptr) mOnlineCore->Update();
  return ModuleResult::Done;
}

ModuleResult OnlineModule::Shutdown() {
  Stop();
  if (mCore == nullptr) return ModuleResult::Done;
  mHeap.Shutdown();
  // Puts the heap back into its memoryless state, as in the constructor, so that a later Init can
  // fill it again. The partition gets its block back only after the heap has let go of it.
  mHeap.Construct(nullptr, 0);
  GiveBack(mPartition, mCore);
  mCore = nullptr;
  return ModuleResult::Done;
}

void* OnlineModule::Alloc(size_t size, const char*, uint32_t flags, size_t alignment, size_t offset) {
  if (mCore == nullptr) return nullptr;
  // The offset counts only for alignments above 16; up to 16 the plain Malloc serves and the
  // offset is ignored.
  return alignment > 16 ? mHeap.MallocAligned(size, alignment, offset, flags) : mHeap.Malloc(size, flags);
}

void* OnlineModule::Alloc(size_t size, const char* name, uint32_t flags) {
  return Alloc(size, name, flags, 16, 0);
}

void OnlineModule::Free(void* block, size_t) {
  if (block == nullptr || mCore == nullptr) return;
  mHeap.FreeTakingLock(block);
}
