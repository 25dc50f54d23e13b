/*
 * Publishes the latest graph system as the process-wide instance and keeps a reference on its
 * allocator for its lifetime, filling the default-allocator hook when empty.
 */
#include "framework/input/events/graph_system.h"

#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"

namespace {
ITaggedAllocator* gCoreDefaultAllocator = nullptr;
PlimGraphSystem* gGraphSystem = nullptr;
}  // namespace

void SetDefaultAllocator(ITaggedAllocator* allocator) { gCoreDefaultAllocator = allocator; }
ITaggedAllocator* GetDefaultAllocatorHook() { return gCoreDefaultAllocator; }

PlimGraphSystem* PlimGraphSystem::Instance() { return gGraphSystem; }

PlimGraphSystem::PlimGraphSystem(ITaggedAllocator* allocator)
    : allocator_(allocator ? allocator : MemoryHandler::GetDefaultTaggedAllocator()) {
  gGraphSystem = this;
  allocator_->AddRef();
  if (!GetDefaultAllocatorHook()) SetDefaultAllocator(GetShapeQNIallocator());
}

PlimGraphSystem::~PlimGraphSystem() {
  allocator_->Release();
  // A newer graph system may have taken over the pointer, which must then survive. The hook stays
  // set.
  if (gGraphSystem == this) gGraphSystem = nullptr;
}
