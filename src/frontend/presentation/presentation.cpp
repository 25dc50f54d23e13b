#include "frontend/presentation/presentation.h"

#include <cstring>
#include <new>

#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"

UIComponentManager* UIComponentManager::sInstance = nullptr;
ProfileManager* ProfileManager::sInstance = nullptr;
LevelData* LevelData::sInstance = nullptr;
RandomNumberManager* RandomNumberManager::sInstance = nullptr;

UIComponentManager::UIComponentManager() { sInstance = this; }
UIComponentManager::~UIComponentManager() {
  DestroyHeap();
  if (sInstance == this) sInstance = nullptr;
}

bool UIComponentManager::CreateHeap() {
  if (mHeap != nullptr) return true;
  void* memory =
      MemoryHandler::Alloc(sizeof(LocalAllocator), "FE::UIComponentManager::LinkedList", __FILE__, __LINE__);
  if (memory == nullptr) return false;
  mHeap = new (memory) LocalAllocator();
  if (!mHeap->CreateFromParent("UIComponentManagerHeap", kHeapBytes,
                               MemoryHandler::GetDefaultTaggedAllocator())) {
    mHeap->~LocalAllocator();
    MemoryHandler::Free(memory);
    mHeap = nullptr;
    return false;
  }
  mComponents.clear();
  return true;
}

void UIComponentManager::DestroyHeap() {
  if (mHeap == nullptr) return;
  mHeap->Destroy();
  mHeap->~LocalAllocator();
  MemoryHandler::Free(mHeap);
  mHeap = nullptr;
  mComponents.clear();
}

ProfileManager::ProfileManager() { sInstance = this; }
ProfileManager::~ProfileManager() {
  if (sInstance == this) sInstance = nullptr;
}
ModuleResult ProfileManager::Start() {
  started = true;
  return ModuleResult::Done;
}
ModuleResult ProfileManager::Stop() {
  started = false;
  return ModuleResult::Done;
}

LevelData::LevelData() { sInstance = this; }
LevelData::~LevelData() {
  if (sInstance == this) sInstance = nullptr;
}

RandomNumberManager::RandomNumberManager() { sInstance = this; }
RandomNumberManager::~RandomNumberManager() {
  if (sInstance == this) sInstance = nullptr;
}

uint32_t RandomNumberManager::Next() {
  uint64_t next = (static_cast<uint64_t>(state) * 16807u) % 0x7FFFFFFFu;
  state = static_cast<uint32_t>(next);
  return state;
}
