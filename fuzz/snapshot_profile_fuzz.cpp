// Snapshot profiles of shared creations read, rewritten and relocated: the
// input laid over a packed container from its start, so the type block
// that describes the profile is fuzzed with it.
#include "fuzz/levelstore_fuzz_common.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  return levelstore_fuzz::MutateContainer(data, size, max_size, seed, SharedFuzzStorage()->container);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  FuzzStorage* fuzz = SharedFuzzStorage();
  // One buffer for every input: a fresh container-sized block per input
  // makes the sanitizers' allocator map new pages each time.
  static std::vector<uint8_t> c(fuzz->container.size());
  static LaidContainer laid(fuzz->container, c.data());
  laid.Lay(data, size);
  // The thumbnail is found by the same read of the profile, so it is
  // looked for only when that read passed.
  datamodel::SnapshotProfile profile{};
  if (!fuzz->storage.UnpackSnapshotProfile(c.data(), c.size(), &profile)) return 0;
  // A rewritten profile may be as large as any record.
  if (fuzz->storage.UnpackSnapshotProfileCopy(c.data(), c.size(), profile)) laid.Touched(c.size());
  const auto thumbnail = fuzz->storage.RelocateSnapshotProfile(c.data(), c.size());
  unsigned sum = 0;
  for (uint32_t i = 0; i < thumbnail.second; ++i) sum += thumbnail.first[i];
  return static_cast<int>(sum & 0);
}
