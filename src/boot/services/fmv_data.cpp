/*
 * Keeps track of which "MEM" resources are active: the streaming system calls the handler, whose
 * Activate and Deactivate pass the data pointer to the current manager. The handler is registered
 * for as long as the manager lives, and the slots hold pointers without owning the memory.
 */
#include "boot/services/fmv_data.h"

#include <cstring>

#include "services/streaming/resource_table.h"

FMVDataManager* FMVDataManager::sInstance = nullptr;

namespace {

class FmvDataHandler final : public SAS::TypeHandler {
 public:
  bool CanHandle(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Load(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Unload(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) override {
    if (FMVDataManager::sInstance != nullptr) {
      FMVDataManager::sInstance->Register(data, size, entry != nullptr ? entry->name : nullptr);
    }
    // True even with no manager or no free slot, so a full registry does not fail the activation.
    return true;
  }
  bool Deactivate(void* data, uint32_t, SAS::ResourceEntry*) override {
    if (FMVDataManager::sInstance != nullptr) FMVDataManager::sInstance->Unregister(data);
    return true;
  }
};

FmvDataHandler g_handler;

}  // namespace

FMVDataManager::FMVDataManager() {
  sInstance = this;
  SAS::RegisterTypeHandler("MEM", &g_handler);
}

FMVDataManager::~FMVDataManager() {
  SAS::UnregisterTypeHandler(&g_handler);
  if (sInstance == this) sInstance = nullptr;
}

bool FMVDataManager::Register(const void* data, size_t size, const char* path) {
  for (FmvDataSlot& slot : mSlots) {
    if (slot.data != nullptr) continue;
    slot.data = data;
    slot.size = size;
    const char* slash = path != nullptr ? std::strrchr(path, '\\') : nullptr;
    if (slash != nullptr && std::strlen(slash + 1) < sizeof(slot.name)) {
      std::strcpy(slot.name, slash + 1);
    }
    return true;
  }
  return false;
}

void FMVDataManager::Unregister(const void* data) {
  for (FmvDataSlot& slot : mSlots) {
    // The null test keeps a null argument from matching a free slot.
    if (slot.data == nullptr || slot.data != data) continue;
    slot.data = nullptr;
    slot.size = 0;
    // Zeroing the start is enough for the name to read as empty.
    std::memset(slot.name, 0, 4);
    return;
  }
}
