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
#include <random>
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

// One container-sized buffer that inputs are laid over from its start,
// putting back only what the last input (or a run that wrote into the
// buffer, told by Touched) changed: a whole container copied per input
// would cost more than reading most inputs.
class LaidContainer {
 public:
  LaidContainer(const std::vector<uint8_t>& base, uint8_t* buffer)
      : base_(base), buffer_(buffer), dirty_(base.size()) {}
  uint8_t* Lay(const uint8_t* data, size_t size) {
    const size_t n = size < base_.size() ? size : base_.size();
    if (n != 0) std::memcpy(buffer_, data, n);
    if (dirty_ > n) std::memcpy(buffer_ + n, base_.data() + n, dirty_ - n);
    dirty_ = n;
    return buffer_;
  }
  // The run wrote into the buffer before `end`.
  void Touched(size_t end) {
    if (end > dirty_) dirty_ = end < base_.size() ? end : base_.size();
  }

 private:
  const std::vector<uint8_t>& base_;
  uint8_t* buffer_;
  size_t dirty_;
};

// libFuzzer's own mutation; weak, as the replay driver has none.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size) __attribute__((weak));

namespace levelstore_fuzz {

inline uint32_t LoadBE(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline void StoreBE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One field of one element row of the container's type block (its first
// 10,240 bytes, big-endian) set to a value that means something there: the
// hash of a type the block describes, a count, offset or flag of 0 or 1, a
// type's size. Byte-level mutation almost never writes a whole hash into the
// right word of the right row, and that is how a block comes to describe a
// type that holds itself. False when the input holds no block to edit.
inline bool MutateTypeRow(uint8_t* data, size_t* size, size_t max_size, std::minstd_rand& random,
                          const std::vector<uint8_t>& base) {
  constexpr size_t kBlock = 10240, kRecord = 48;
  if (max_size < kBlock || base.size() < kBlock) return false;
  if (*size < kBlock) {
    // Grown with the base's own bytes: the container it stands for is the same.
    std::memcpy(data + *size, base.data() + *size, kBlock - *size);
    *size = kBlock;
  }
  const uint32_t infos = LoadBE(data + 4) + 4, count = LoadBE(data + 8);
  if (count == 0 || count > 64 || infos > kBlock || (kBlock - infos) / kRecord < count) return false;
  std::vector<uint32_t> hashes, sizes;
  for (uint32_t i = 0; i < count; ++i) {
    hashes.push_back(LoadBE(data + infos + i * kRecord + 12));
    sizes.push_back(LoadBE(data + infos + i * kRecord + 16));
  }
  const uint8_t* info = data + infos + (random() % count) * kRecord;
  const uint32_t rows_at = LoadBE(info) + 4, rows = LoadBE(info + 4);
  if (rows == 0 || rows_at > kBlock || (kBlock - rows_at) / kRecord < rows) return false;
  uint8_t* row = data + rows_at + (random() % rows) * kRecord;
  switch (random() % 6) {
    case 0:  // the type it names
      StoreBE(row + 12, hashes[random() % hashes.size()]);
      break;
    case 1:  // record or value
      StoreBE(row + 28, random() % 2);
      break;
    case 2:  // variable array, one record in place, or several
      StoreBE(row + 20, random() % 3);
      break;
    case 3:  // where it lies: the record's start or a type's size in
      StoreBE(row + 16, random() % 2 ? 0 : sizes[random() % sizes.size()]);
      break;
    case 4:
      StoreBE(row + 24, random() % 2 ? 0 : sizes[random() % sizes.size()]);
      break;
    default:  // a type's size
      StoreBE(data + infos + (random() % count) * kRecord + 16, sizes[random() % sizes.size()]);
      break;
  }
  return true;
}

// Half of the mutations are libFuzzer's own, half edit the type block.
inline size_t MutateContainer(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                              const std::vector<uint8_t>& base) {
  std::minstd_rand random(seed);
  if (random() % 2 == 0 && MutateTypeRow(data, &size, max_size, random, base)) return size;
  return LLVMFuzzerMutate != nullptr ? LLVMFuzzerMutate(data, size, max_size) : size;
}

}  // namespace levelstore_fuzz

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

// One storage for an entry's mutator and its inputs, made at the first use.
inline FuzzStorage* SharedFuzzStorage() {
  static FuzzStorage* fuzz = new FuzzStorage();
  return fuzz;
}

#endif  // ZANVIL_FUZZ_LEVELSTORE_FUZZ_COMMON_H_
