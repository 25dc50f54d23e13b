/*
 * Keeps a fixed table of data blocks by pointer and size without copying the bytes, so a block
 * must be unregistered before its memory goes away. A null data pointer marks a free slot.
 */
#include "framework/services/fmv_data.h"

#include <cstring>

FMVDataManager* FMVDataManager::sInstance = nullptr;

FMVDataManager::FMVDataManager() {
  sInstance = this;
  // The "MEM" type handler is registered with the streaming system here once
  // its handler registry exists.
}

FMVDataManager::~FMVDataManager() {
  if (sInstance == this) sInstance = nullptr;
}

bool FMVDataManager::Register(const void* data, size_t size, const char* path) {
  for (FmvDataSlot& slot : mSlots) {
    if (slot.data != nullptr) continue;
    slot.data = data;
    slot.size = size;
    const char* slash = path != nullptr ? std::strrchr(path, '\\') : nullptr;
    // The name is what follows the last backslash; the strict comparison leaves room for the
    // terminator.
    if (slash != nullptr && std::strlen(slash + 1) < sizeof(slot.name)) {
      std::strcpy(slot.name, slash + 1);
    }
    return true;
  }
  return false;
}

void FMVDataManager::Unregister(const void* data) {
  for (FmvDataSlot& slot : mSlots) {
    if (slot.data == nullptr || slot.data != data) continue;
    slot.data = nullptr;
    slot.size = 0;
    std::memset(slot.name, 0, 4);
    return;
  }
}
