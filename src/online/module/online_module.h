// The online module as the start-up needs it: a module named "OnlineModule"
// with an allocator over its private general heap. The static object sets the
// heap up without a core; the Init phase gives it the memory of the
// partition "PartitionOnline", and Shutdown returns that memory. Without the
// partition (or its memory) the module reports it and every allocation
// answers null. Main thread for the phases; the allocator may be shared (the
// heap locks).
#ifndef ZANVIL_ONLINE_MODULE_ONLINE_MODULE_H_
#define ZANVIL_ONLINE_MODULE_ONLINE_MODULE_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"
#include "framework/memory/general_heap.h"
#include "framework/module/module.h"

class MemoryPartition;

class OnlineModule : public Module, public IAllocator {
 public:
  OnlineModule();
  ~OnlineModule() override;
  static OnlineModule* sInstance;

  const char* GetName() const override { return "OnlineModule"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;

  void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) override;
  void* Alloc(size_t size, const char* name, uint32_t flags) override;
  void Free(void* block, size_t size) override;

  bool HasCore() const { return mCore != nullptr; }

 private:
  GeneralHeap mHeap;
  MemoryPartition* mPartition = nullptr;
  void* mCore = nullptr;
};

#endif  // ZANVIL_ONLINE_MODULE_ONLINE_MODULE_H_
