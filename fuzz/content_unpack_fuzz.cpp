// A shared creation patched from a valid one, unpacked into the level, then
// its profile read, rewritten and its thumbnail found: every record the
// container describes must be checked before it is converted or used.
#include "fuzz/levelstore_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static FuzzStorage* fuzz = new FuzzStorage();
  // One buffer for every input: a fresh container-sized block per input made
  // the sanitizers' allocator map new pages each time.
  static std::vector<uint8_t> c;
  c = fuzz->container;
  ApplyPatches(data, size, c.data(), c.size());
  std::memcpy(fuzz->storage.temp_buffer(), c.data(), c.size());
  fuzz->storage.UnpackContent(c.size(), size % 2 == 1);
  datamodel::SnapshotProfile profile{};
  if (fuzz->storage.UnpackSnapshotProfile(c.data(), c.size(), &profile))
    fuzz->storage.UnpackSnapshotProfileCopy(c.data(), c.size(), profile);
  const auto thumbnail = fuzz->storage.RelocateSnapshotProfile(c.data(), c.size());
  unsigned sum = 0;
  for (uint32_t i = 0; i < thumbnail.second; ++i) sum += thumbnail.first[i];
  return static_cast<int>(sum & 0);
}
