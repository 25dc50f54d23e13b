// The content container: a creation in big-endian order for sharing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datamodel/core/stored_offset.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/levelstore/save_types_internal.h"

using datamodel::LoadU32;
using datamodel::StoreU32;
using levelstore::ReadBE32;
using levelstore::SaveTypes;
using levelstore::SwapRecord;

namespace {

constexpr uint32_t kProfileBlock = kContainerSize - kContainerProfileOffset;  // the thumbnail lies behind it
constexpr uint32_t kThumbnailCount = kThumbnailSize;

void SwapTypeBlockWords(uint8_t* block) {
  for (uint32_t at = 0; at < kTypeBlockSize; at += 4)
    StoreU32(block + at, levelstore::Swap32(LoadU32(block + at)));
}

bool ThumbnailPlaceIsValid(uint32_t offset, uint32_t count) {
  return count == kThumbnailCount && (offset == kUserPuzzleOffset || offset == kUserThumbnailOffset);
}

template <class T>
bool Passes(const uint8_t* base, uint32_t size) {
  datamodel::Relocation r(base, size);
  return datamodel::RelocateRecord<T>(r, 0);
}

}  // namespace

bool LevelStorage::PackForUpload(const datamodel::SnapshotProfile& profile, const uint8_t** data,
                                 uint32_t* size) {
  uint8_t* c = temp_.get();
  std::memset(c, 0, kTempBufferSize);
  RegisterSaveTypes(c);
  SwapTypeBlockWords(c);
  std::memcpy(c + kContainerProfileOffset, &profile, sizeof(profile));
  const uint32_t puzzle = host_->PuzzleNameHash();
  CaptureLevel(puzzle, 1, false);
  std::memcpy(c + kContainerCreationOffset, creation_.get(), kCreationRegionSize);
  bool ok = SwapRecord(c + kContainerCreationOffset, kCreationRegionSize, 0,
                       SaveTypes()[levelstore::kSaveCreationIndex], false);
  uint8_t* record = FindPuzzleRecord(puzzle, 1);
  uint32_t thumbnail_at = kContainerPuzzleOffset;
  if (record != nullptr && LoadU32(record + 8) == puzzle && LoadU32(record + 12) == 1) {
    std::memcpy(c + kContainerPuzzleOffset, record, kPuzzleRegionSize);
    ok = ok && SwapRecord(c + kContainerPuzzleOffset, kPuzzleRegionSize, 0,
                          SaveTypes()[levelstore::kSavePuzzleIndex], false);
    thumbnail_at = kContainerThumbnailOffset;
  }
  if (thumbnail_ != nullptr) std::memcpy(c + thumbnail_at, thumbnail_.get(), kThumbnailSize);
  auto* stored = reinterpret_cast<datamodel::SnapshotProfile*>(c + kContainerProfileOffset);
  stored->ThumbnailRGB.items.value = thumbnail_at - kContainerProfileOffset;
  stored->ThumbnailRGB.count = kThumbnailSize;
  ok = ok && SwapRecord(c + kContainerProfileOffset, kProfileBlock, 0,
                        SaveTypes()[levelstore::kSnapshotProfileIndex], false);
  *data = c;
  *size = kContainerSize;
  if (!ok) Report("the creation could not be packed");
  return ok;
}

bool LevelStorage::PackSlotForUpload(int32_t slot, const uint8_t** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  if (slot < 0 || slot >= kUserSlotCount) return false;
  const uint8_t* s = image_.get() + kUserSlotsOffset + slot * kSlotSize;
  const auto* profile = reinterpret_cast<const datamodel::SnapshotProfile*>(s);
  if (!ThumbnailPlaceIsValid(profile->ThumbnailRGB.items.value, profile->ThumbnailRGB.count) ||
      !Passes<datamodel::SnapshotProfile>(s, kSlotSize) ||
      !Passes<datamodel::SaveCreation>(s + kSnapshotRegionSize, kCreationRegionSize)) {
    Report("user slot %d is damaged and is not packed", slot);
    return false;
  }
  const bool has_puzzle = profile->ThumbnailRGB.items.value == kUserThumbnailOffset;
  if (has_puzzle && !Passes<datamodel::SavePuzzle>(s + kUserPuzzleOffset, kPuzzleRegionSize)) {
    Report("user slot %d is damaged and is not packed", slot);
    return false;
  }
  uint8_t* c = temp_.get();
  std::memset(c, 0, kTempBufferSize);
  RegisterSaveTypes(c);
  SwapTypeBlockWords(c);
  std::memcpy(c + kContainerProfileOffset, s, kSlotSize);
  bool ok = SwapRecord(c + kContainerProfileOffset, kProfileBlock, 0,
                       SaveTypes()[levelstore::kSnapshotProfileIndex], false) &&
            SwapRecord(c + kContainerCreationOffset, kCreationRegionSize, 0,
                       SaveTypes()[levelstore::kSaveCreationIndex], false);
  if (has_puzzle) {
    ok = ok && SwapRecord(c + kContainerPuzzleOffset, kPuzzleRegionSize, 0,
                          SaveTypes()[levelstore::kSavePuzzleIndex], false);
  }
  if (!ok) return false;
  *data = c;
  *size = kContainerSize;
  return true;
}

UnpackResult LevelStorage::UnpackContent(size_t size, bool replay) {
  error_.clear();
  if (size != kContainerSize) {
    Report("a shared creation of %zu bytes was refused (it must be %u)", size, kContainerSize);
    return UnpackResult::kBadFormat;
  }
  const uint32_t format = ReadBE32(temp_.get());
  if (format != 0 && format != kSaveFormat) {
    Report("a shared creation of format %u was refused", format);
    return UnpackResult::kBadFormat;
  }
  // Converted in a copy: the container the caller holds stays as it came,
  // and a refused one changes nothing.
  uint8_t* c = ConversionBuffer();
  std::memcpy(c, temp_.get(), kContainerSize);
  SwapTypeBlockWords(c);
  std::string why;
  const int32_t checked = CheckTypeBlock(c, &why);
  if (checked < 0) {
    Report("a shared creation was refused: %s", why.c_str());
    return UnpackResult::kRejected;
  }
  // The checked regions are used where they lie in the converted copy; no
  // further copies (each a large allocation per shared creation).
  const uint8_t* creation = nullptr;
  const uint8_t* landing = nullptr;
  bool has_puzzle = false;
  if (checked == static_cast<int32_t>(kSaveFormat)) {
    uint8_t* profile = c + kContainerProfileOffset;
    if (!SwapRecord(profile, kProfileBlock, 0, SaveTypes()[levelstore::kSnapshotProfileIndex], true)) {
      Report("a shared creation was refused: its profile leaves the container");
      return UnpackResult::kRejected;
    }
    const auto* p = reinterpret_cast<const datamodel::SnapshotProfile*>(profile);
    if (!ThumbnailPlaceIsValid(p->ThumbnailRGB.items.value, p->ThumbnailRGB.count)) {
      Report("a shared creation was refused: its thumbnail is out of place");
      return UnpackResult::kRejected;
    }
    has_puzzle = p->ThumbnailRGB.items.value == kUserThumbnailOffset;
    uint8_t* region = c + kContainerCreationOffset;
    if (!SwapRecord(region, kCreationRegionSize, 0, SaveTypes()[levelstore::kSaveCreationIndex], true) ||
        !Passes<datamodel::SaveCreation>(region, kCreationRegionSize)) {
      Report("a shared creation was refused: its creation record leaves its region");
      return UnpackResult::kRejected;
    }
    creation = region;
    if (has_puzzle) {
      uint8_t* puzzle = c + kContainerPuzzleOffset;
      if (!SwapRecord(puzzle, kPuzzleRegionSize, 0, SaveTypes()[levelstore::kSavePuzzleIndex], true) ||
          !Passes<datamodel::SavePuzzle>(puzzle, kPuzzleRegionSize)) {
        Report("a shared creation was refused: its puzzle record leaves its region");
        return UnpackResult::kRejected;
      }
      landing = puzzle;
    }
  }
  if (creation != nullptr) {
    std::memcpy(creation_.get(), creation, kCreationRegionSize);
  } else {
    std::memset(creation_.get(), 0, kCreationRegionSize);
  }
  ApplyLevel(landing, replay);
  return UnpackResult::kOk;
}

uint8_t* LevelStorage::ConversionBuffer() {
  if (!convert_) convert_.reset(new uint8_t[kContainerSize]);
  return convert_.get();
}

bool LevelStorage::LoadCreationResource(const uint8_t* data, size_t size) {
  error_.clear();
  if (data == nullptr) return false;
  bool applied = false;
  if (size >= kTypeBlockSize && ReadBE32(data) == kDefaultCreationFormat) {
    // The file's type block must describe this program's layouts (its format
    // word aside); the creation is then read by them, in a copy, and checked
    // before anything of it is used.
    std::vector<uint8_t> block(data, data + kTypeBlockSize);
    SwapTypeBlockWords(block.data());
    StoreU32(block.data(), kSaveFormat);
    std::string why;
    std::vector<uint8_t> region(kCreationRegionSize, 0);
    const size_t body = std::min<size_t>(size - kTypeBlockSize, kCreationRegionSize);
    std::memcpy(region.data(), data + kTypeBlockSize, body);
    if (CheckTypeBlock(block.data(), &why) != static_cast<int32_t>(kSaveFormat)) {
      Report("the default creation was refused: %s", why.c_str());
    } else if (!SwapRecord(region.data(), kCreationRegionSize, 0, SaveTypes()[levelstore::kSaveCreationIndex],
                           true) ||
               !Passes<datamodel::SaveCreation>(region.data(), kCreationRegionSize)) {
      Report("the default creation was refused: its creation record leaves its region");
    } else {
      std::memcpy(creation_.get(), region.data(), kCreationRegionSize);
      applied = true;
    }
  } else {
    Report("the default creation was refused: it is not a format-%u creation file", kDefaultCreationFormat);
  }
  if (!read_only_) RegisterSaveTypes(image_.get());
  if (applied) ApplyCreation();
  return applied;
}

bool LevelStorage::UnpackSnapshotProfile(const uint8_t* container, size_t size,
                                         datamodel::SnapshotProfile* out) {
  if (container == nullptr || size != kContainerSize) return false;
  uint8_t* c = ConversionBuffer();
  std::memcpy(c, container, kContainerSize);
  SwapTypeBlockWords(c);
  if (CheckTypeBlock(c, nullptr) != static_cast<int32_t>(kSaveFormat)) return false;
  if (!SwapRecord(c + kContainerProfileOffset, kProfileBlock, 0, SaveTypes()[levelstore::kSnapshotProfileIndex],
                  true))
    return false;
  std::memcpy(out, c + kContainerProfileOffset, sizeof(*out));
  return ThumbnailPlaceIsValid(out->ThumbnailRGB.items.value, out->ThumbnailRGB.count);
}

bool LevelStorage::UnpackSnapshotProfileCopy(uint8_t* container, size_t size,
                                             const datamodel::SnapshotProfile& profile) {
  if (container == nullptr || size != kContainerSize) return false;
  if (!ThumbnailPlaceIsValid(profile.ThumbnailRGB.items.value, profile.ThumbnailRGB.count)) return false;
  std::vector<uint8_t> block(container, container + kTypeBlockSize);
  SwapTypeBlockWords(block.data());
  if (CheckTypeBlock(block.data(), nullptr) != static_cast<int32_t>(kSaveFormat)) return false;
  // The profile's thumbnail array holds bytes, so only the record itself is swapped.
  uint8_t copy[sizeof(profile)];
  std::memcpy(copy, &profile, sizeof(profile));
  std::vector<uint8_t> scratch(kProfileBlock, 0);
  std::memcpy(scratch.data(), copy, sizeof(copy));
  if (!SwapRecord(scratch.data(), kProfileBlock, 0, SaveTypes()[levelstore::kSnapshotProfileIndex], false))
    return false;
  std::memcpy(container + kContainerProfileOffset, scratch.data(), sizeof(profile));
  return true;
}

std::pair<const uint8_t*, uint32_t> LevelStorage::RelocateSnapshotProfile(const uint8_t* container,
                                                                          size_t size) {
  if (container == nullptr || size != kContainerSize) return {nullptr, 0};
  const uint8_t* p = container + kContainerProfileOffset + 8;
  const uint32_t offset = ReadBE32(p);
  const uint32_t count = ReadBE32(p + 4);
  if (!ThumbnailPlaceIsValid(offset, count)) return {nullptr, 0};
  return {container + kContainerProfileOffset + offset, count};
}
