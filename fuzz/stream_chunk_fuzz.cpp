// Fuzz entry point over the stream-file chunk walk: the input is taken as a
// stream file read into a slot, its assets are collected and registered with
// the resource table as the stream reader does, then removed in both phases.
// Every asset registered must be gone again afterwards.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/stream_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size > (1u << 24)) return 0;
  static std::unique_ptr<SAS::ChunkWalker> walker = std::make_unique<SAS::ChunkWalker>();
  // Exactly the input's bytes, so reads past the end are caught.
  std::unique_ptr<uint8_t[]> file(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(file.get(), data, size);
  const uint32_t length = static_cast<uint32_t>(size);
  SAS::ClearResourceTable();
  walker->kind = SAS::WalkKind::Register;
  walker->mode = SAS::WalkMode::Collect;
  if (SAS::WalkChunks(walker.get(), file.get(), length)) {
    while (!SAS::RegisterCollectedAssets(walker.get())) {
    }
    walker->kind = SAS::WalkKind::Remove;
    for (bool late : {false, true}) {
      walker->latePhase = late;
      if (!SAS::WalkChunks(walker.get(), file.get(), length)) __builtin_trap();
    }
    if (SAS::ResourceEntriesInUse() != 0 || SAS::ResourceVersionsInUse() != 0) __builtin_trap();
  } else if (SAS::ResourceEntriesInUse() != 0) {
    __builtin_trap();
  }
  return 0;
}
