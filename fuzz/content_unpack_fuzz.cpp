// A shared creation as downloaded (the input laid over a packed container
// from its start): checked and converted as the download path does, then
// its profile read, rewritten and its thumbnail found. Every record the
// container describes must be checked before it is converted or used.
// Applying a container that passes to the level is left out: it is the same
// work for every such container, and it would take most of the time that
// the walk of the types and records, which the bytes decide, should get.
#include "fuzz/levelstore_fuzz_common.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  return levelstore_fuzz::MutateContainer(data, size, max_size, seed, SharedFuzzStorage()->container);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  FuzzStorage* fuzz = SharedFuzzStorage();
  LevelStorage& storage = fuzz->storage;
  // The container goes straight into the buffer the download path reads.
  static LaidContainer laid(fuzz->container, storage.temp_buffer());
  uint8_t* c = laid.Lay(data, size);
  storage.CheckContent(kContainerSize);
  // The thumbnail is found by the same read of the profile, so it is
  // looked for only when that read passed.
  datamodel::SnapshotProfile profile{};
  if (!storage.UnpackSnapshotProfile(c, kContainerSize, &profile)) return 0;
  // A rewritten profile may be as large as any record.
  if (storage.UnpackSnapshotProfileCopy(c, kContainerSize, profile)) laid.Touched(kContainerSize);
  const auto thumbnail = storage.RelocateSnapshotProfile(c, kContainerSize);
  unsigned sum = 0;
  for (uint32_t i = 0; i < thumbnail.second; ++i) sum += thumbnail.first[i];
  return static_cast<int>(sum & 0);
}
