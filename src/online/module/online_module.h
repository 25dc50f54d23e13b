// The module that owns everything online: a module named "OnlineModule"
// with an allocator over its private general heap. The static object sets the
// heap up without memory; the Init phase gives it the memory of the
// partition "PartitionOnline", and Shutdown returns that memory. Start makes
// the one OnlineCore from that heap (update pass 1, so the service is pumped
// also while game time is paused), Update runs it every frame and Stop
// destroys it. Without the partition (or its memory) the module reports it,
// every allocation answers null and there is no core: the game plays
// offline. Main thread for the phases; the allocator may be shared (the heap
// locks).
#ifndef ZANVIL_ONLINE_MODULE_ONLINE_MODULE_H_
#define ZANVIL_ONLINE_MODULE_ONLINE_MODULE_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"
#include "framework/memory/general_heap.h"
#include "framework/module/module.h"

class MemoryPartition;
class OnlineCore;

class OnlineModule : public Module, public IAllocator {
 public:
  OnlineModule();
  ~OnlineModule() override;
  static OnlineModule* sInstance;

  const char* GetName() const override { return "OnlineModule"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;

  void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) override;
  void* Alloc(size_t size, const char* name, uint32_t flags) override;
  void Free(void* block, size_t size) override;

  // The heap has its memory.
  bool HasCore() const { return mCore != nullptr; }
  OnlineCore* core() const { return mOnlineCore; }

 private:
  GeneralHeap mHeap;
  MemoryPartition* mPartition = nullptr;
  void* mCore = nullptr;
  OnlineCore* mOnlineCore = nullptr;
};

#endif  // ZANVIL_ONLINE_MODULE_ONLINE_MODULE_H_
