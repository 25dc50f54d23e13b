/*
 * Gives the front end's service objects their lifetimes and implements their small operations.
 * Each constructor publishes the object in its class's sInstance, and each destructor withdraws it
 * only if it is still the published one. UIComponentManager owns a heap made on request,
 * ProfileManager filters its pad operations by the primary pad, and two separate random generators
 * advance their own state.
 */
#include "frontend/presentation/presentation.h"

#include <cstring>
#include <new>

#include "framework/input/controller/controller_update.h"
#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"
#include "framework/time/time_manager.h"
#include "gameplay/storage/storage_system.h"

UIComponentManager* UIComponentManager::sInstance = nullptr;
ProfileManager* ProfileManager::sInstance = nullptr;
LevelData* LevelData::sInstance = nullptr;
RandomNumberManager* RandomNumberManager::sInstance = nullptr;

UIComponentManager::UIComponentManager() { sInstance = this; }
UIComponentManager::~UIComponentManager() {
  DestroyHeap();
  if (sInstance == this) sInstance = nullptr;
}

// Calling this again while the heap exists changes nothing and answers true. The allocator object
// is built in memory from MemoryHandler, so a failed CreateFromParent has to be undone by hand:
// destructor, Free, then a null mHeap, which lets a later call try again.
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
  // The order matters: the heap is destroyed while its object still lives, and the object is
  // destructed before its memory is freed.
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
  SetUpdatePass(1);
  state = 0;
  drain = 0;
  // The timer is started for a second and stopped at once: it keeps its
  // start stamp and nothing else.
  timer.startStamp = TimeManager::GetTimeMs();
  timer.elapsed = 0;
  timer.duration = 1.0f;
  timer.flags |= 1;
  // Clears the three running bits and keeps the rest, so 0xFF becomes 0xF8.
  timer.state &= ~7u;
  timer.duration = timer.elapsed;
  return ModuleResult::Done;
}

ModuleResult ProfileManager::Update(const int32_t*) { return ModuleResult::Done; }

void ProfileManager::StorePrimaryPadPair(int32_t pad, const uint32_t value[2]) {
  int32_t primary = 0;
  if (value == nullptr || !GetPrimaryPad(&primary) || pad != primary) return;
  pair[0] = value[0];
  pair[1] = value[1];
}

void ProfileManager::DrainStorageForPrimaryPad(int32_t pad, int32_t kind) {
  int32_t primary = 0;
  if (!GetPrimaryPad(&primary) || pad != primary) return;
  // Only kind 1 depends on the drain byte; other kinds go straight on to the storage client.
  if (kind == 1 && drain == 0) return;
  if (Storage::System* system = Storage::System::sInstance) system->DrainClient();
}

void ProfileManager::FinishPending() {
  if (state == 1) state = 0;
  const FeDelegate done = pending;
  pending = FeDelegate{};
  done();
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

// The product is taken in 64 bits because 16807 times a large state does not fit in 32. A state of
// 1 gives 16807, while 0 stays 0, so a nonzero state must be stored before the first call.
uint32_t RandomNumberManager::Next() {
  uint64_t next = (static_cast<uint64_t>(state) * 16807u) % 0x7FFFFFFFu;
  state = static_cast<uint32_t>(next);
  return state;
}

void NextRandom(uint32_t* state) {
  uint32_t s = *state;
  for (;;) {
    const int32_t x = static_cast<int32_t>(s ^ kRandomMask);
    // Schrage's method: 16807 * x mod (2^31 - 1) without overflow.
    int32_t r = 16807 * (x % 127773) - 2836 * (x / 127773);
    // The difference can fall below zero, and adding the modulus brings it back into range. For x
    // = 127773 the first term is 0 and the second 2836, so r = -2836 becomes 2147480811.
    if (r < 0) r += 2147483647;
    s = static_cast<uint32_t>(r) ^ kRandomMask;
    // A draw that rounds to 1.0 in single precision would leave [0, 1).
    if (static_cast<float>(r) * (1.0f / 2147483648.0f) != 1.0f) break;
  }
  *state = s;
}
