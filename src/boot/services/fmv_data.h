// The FMV data manager: a registry of eight "MEM" resources {data, size,
// base name of at most 31 characters} filled by the streaming system's
// activations. Nothing looks the slots up by name; the movie code reads the
// data it was handed. A ninth resource is not registered. Main thread only.
#ifndef ZANVIL_BOOT_SERVICES_FMV_DATA_H_
#define ZANVIL_BOOT_SERVICES_FMV_DATA_H_

#include <cstddef>
#include <cstdint>

struct FmvDataSlot {
  const void* data = nullptr;  // null: free
  size_t size = 0;
  char name[32] = {};
};

class FMVDataManager {
 public:
  static constexpr int kSlots = 8;
  // Clears the eight slots and publishes the manager.
  FMVDataManager();
  ~FMVDataManager();
  static FMVDataManager* sInstance;

  // The "MEM" handler's activation. The name is the text after the last '\'
  // when it is shorter than 32 characters; otherwise the slot's name stays.
  // False when every slot is taken.
  bool Register(const void* data, size_t size, const char* path);
  void Unregister(const void* data);
  const FmvDataSlot& Slot(int index) const { return mSlots[index]; }

 private:
  FmvDataSlot mSlots[kSlots];
};

#endif  // ZANVIL_BOOT_SERVICES_FMV_DATA_H_
