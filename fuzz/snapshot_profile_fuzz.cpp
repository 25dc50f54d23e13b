// Snapshot profiles of shared creations read, rewritten and relocated from
// arbitrary bytes of container size (the input repeated to fill it).
#include "fuzz/levelstore_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static FuzzStorage* fuzz = new FuzzStorage();
  std::vector<uint8_t> c = fuzz->container;
  // Raw bytes over the profile, the rest of the container valid.
  std::memcpy(c.data() + kContainerProfileOffset, data,
              size < kSnapshotRegionSize ? size : kSnapshotRegionSize);
  datamodel::SnapshotProfile profile{};
  if (fuzz->storage.UnpackSnapshotProfile(c.data(), c.size(), &profile))
    fuzz->storage.UnpackSnapshotProfileCopy(c.data(), c.size(), profile);
  const auto thumbnail = fuzz->storage.RelocateSnapshotProfile(c.data(), c.size());
  unsigned sum = 0;
  for (uint32_t i = 0; i < thumbnail.second; ++i) sum += thumbnail.first[i];
  return static_cast<int>(sum & 0);
}
