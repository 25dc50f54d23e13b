// A save image patched from a valid one, taken in as if the memory card had
// loaded it, then the level restored from its slot, user slot 0 loaded,
// its thumbnail found and packed for upload.
#include "fuzz/levelstore_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static FuzzStorage* fuzz = new FuzzStorage();
  LevelStorage& s = fuzz->storage;
  std::memcpy(s.image(), fuzz->image.data(), kSaveImageSize);
  ApplyPatches(data, size, s.image(), kSaveImageSize);
  s.OnImageLoaded();
  s.RestoreLevel();
  s.LoadSaveImage(0, size % 2);
  const auto thumbnail = s.GetSlotThumbnail(0);
  unsigned sum = 0;
  for (uint32_t i = 0; i < thumbnail.second; ++i) sum += thumbnail.first[i];
  const uint8_t* packed = nullptr;
  uint32_t packed_size = 0;
  s.PackSlotForUpload(0, &packed, &packed_size);
  return static_cast<int>(sum & 0);
}
