// Shared by the level-storage entry points: a level storage with the
// in-memory host, and the two input formats. A save image input is a list
// of patches {offset (4 bytes, little-endian), length (2 bytes), bytes},
// each written over a valid image, so the fuzzer works on records the
// checks would otherwise refuse at their first word. A container input is
// the container itself, from its first byte: a whole one is read as it is,
// a shorter one replaces the start of a valid container (its type block
// first), so both real containers and small type blocks make seeds.
#ifndef ZANVIL_FUZZ_LEVELSTORE_FUZZ_COMMON_H_
#define ZANVIL_FUZZ_LEVELSTORE_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "gameplay/levelstore/level_storage.h"

inline void ApplyPatches(const uint8_t* data, size_t size, uint8_t* target, size_t target_size) {
  size_t at = 0;
  while (at + 6 <= size) {
    uint32_t offset;
    std::memcpy(&offset, data + at, 4);
    const size_t length = uint32_t{data[at + 4]} | uint32_t{data[at + 5]} << 8;
    at += 6;
    const size_t n = length < size - at ? length : size - at;
    offset = static_cast<uint32_t>(offset % target_size);
    const size_t room = target_size - offset;
    std::memcpy(target + offset, data + at, n < room ? n : room);
    at += n;
  }
}

// Lays `data` over `base` from its start into `out` (both container-sized).
inline void LayOver(const uint8_t* data, size_t size, const std::vector<uint8_t>& base, uint8_t* out) {
  const size_t n = size < base.size() ? size : base.size();
  if (n != 0) std::memcpy(out, data, n);
  std::memcpy(out + n, base.data() + n, base.size() - n);
}

// A level storage holding a saved creation: a level slot, user slot 0 and
// a packed container (kept in `container`).
struct FuzzStorage {
  LevelStorageHost host;
  LevelStorage storage;
  std::vector<uint8_t> image;
  std::vector<uint8_t> container;
  FuzzStorage() {
    host.stamps = {{1, 2, {1, 2, 3}, 4}};
    host.acetates = {{5, 6, 7, 8, 9, 10, 11, 12, 0}};
    host.back_plane_size = 16;
    host.back_plane.assign(16 * 16, 0xFF336699u);
    storage.SetHost(&host);
    storage.Init();
    storage.MarkBackdropChanged();
    while (!storage.RunSaveTask()) {
    }
    storage.RestoreLevel();
    storage.CaptureLevel(0, 1, true);
    storage.WriteCreationSlot(0, datamodel::SnapshotProfile{});
    image.assign(storage.image(), storage.image() + kSaveImageSize);
    const uint8_t* packed = nullptr;
    uint32_t packed_size = 0;
    storage.PackForUpload(datamodel::SnapshotProfile{}, &packed, &packed_size);
    container.assign(packed, packed + packed_size);
  }
};

#endif  // ZANVIL_FUZZ_LEVELSTORE_FUZZ_COMMON_H_
