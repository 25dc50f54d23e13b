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
using levelstore::SaveLayout;
using levelstore::SaveTypes;
using levelstore::SwapRecord;

namespace {

// Packs a level into a fixed-size big-endian container and reads such containers back into native
// order. Packing zeroes temp_, writes the type descriptions first, then copies the records behind
// them and swaps each copy in place. Reading goes the other way: the container's own type block
// yields a layout, by which the records are swapped, converted where that layout differs from this
// program's, and checked before they are used. The readers share one cached layout and two scratch
// buffers made on first use, so a pointer into these holds only until the next read.
constexpr uint32_t kProfileBlock = kContainerSize - kContainerProfileOffset;  // the thumbnail lies behind it
constexpr uint32_t kThumbnailCount = kThumbnailSize;

// The block is handled as plain 32-bit words, so one call serves both directions and a second call
// undoes the first. Bytes 01 02 03 04 become 04 03 02 01.
void SwapTypeBlockWords(uint8_t* block) {
  for (uint32_t at = 0; at < kTypeBlockSize; at += 4)
    StoreU32(block + at, levelstore::Swap32(LoadU32(block + at)));
}

// Two places are legal: in the puzzle region when there is no puzzle record, or behind it when
// there is one. Callers also take the offset as the sign of a puzzle, so another value would have
// no meaning to them.
bool ThumbnailPlaceIsValid(uint32_t offset, uint32_t count) {
  return count == kThumbnailCount && (offset == kUserPuzzleOffset || offset == kUserThumbnailOffset);
}

template <class T>
bool Passes(const uint8_t* base, uint32_t size) {
  datamodel::Relocation r(base, size);
  return datamodel::RelocateRecord<T>(r, 0);
}

// Types are matched between layouts by this hash, since an index counts only in this program's own
// table.
uint32_t HashOf(int index) { return SaveTypes()[static_cast<size_t>(index)].hash; }

// The big-endian record region of save type T, laid out as `layout` says:
// swapped to native order in place and, for another layout, converted into
// `out` (of the same size). Answers the region that holds the record as
// this program lays it out, once it passes the relocation walk; null when
// the layout lacks the type or the record leaves its region.
template <class T>
const uint8_t* NativeRegion(int index, const SaveLayout& layout, bool current, uint8_t* region, uint32_t size,
                            uint8_t* out) {
  const levelstore::SaveType* stored = levelstore::FindSaveType(HashOf(index), layout);
  // Swapped by the stored description, because the bytes still lie as the writer laid them out.
  // This has to come before the conversion, which works on native values. The true marks
  // big-endian input; the packing calls pass false.
  if (stored == nullptr || !SwapRecord(region, size, 0, *stored, true, layout)) return nullptr;
  const uint8_t* native = region;
  if (!current) {
    // Zeroed so that fields the stored layout lacks read as 0 and nothing of an earlier record
    // shows through the reused buffer.
    std::memset(out, 0, size);
    if (!levelstore::ConvertRecord(layout, SaveTypes(), HashOf(index), region, size, out, size, true,
                                   nullptr))
      return nullptr;
    native = out;
  }
  // The walk goes by T, which is this program's layout, so it can only run on the converted form.
  return Passes<T>(native, size) ? native : nullptr;
}

// The container's profile (big-endian, by `layout`) in native order and this
// program's layout; its thumbnail keeps the container's place.
bool NativeProfile(const SaveLayout& layout, uint8_t* region, datamodel::SnapshotProfile* out) {
  const levelstore::SaveType* stored =
      levelstore::FindSaveType(HashOf(levelstore::kSnapshotProfileIndex), layout);
  if (stored == nullptr || !SwapRecord(region, kProfileBlock, 0, *stored, true, layout)) return false;
  // Converted into a zeroed local, so fields the container does not describe reach the caller as
  // 0, and a failed conversion leaves *out as it was.
  uint8_t bytes[sizeof(datamodel::SnapshotProfile)] = {};
  if (!levelstore::ConvertRecord(layout, SaveTypes(), HashOf(levelstore::kSnapshotProfileIndex), region,
                                 kProfileBlock, bytes, sizeof(bytes), false, nullptr))
    return false;
  std::memcpy(out, bytes, sizeof(bytes));
  return true;
}

}  // namespace

// Answers the layout that the type block describes, or null with the reason in `why`, which is
// written only then. The layout belongs to container_types_ and is replaced when a different block
// is read, so callers must not keep it across reads.
const SaveLayout* LevelStorage::ReadContainerTypes(const uint8_t* big_endian, std::string* why) {
  if (!container_types_) container_types_.reset(new ContainerTypes());
  ContainerTypes& t = *container_types_;
  // The raw block is the cache key: containers with the same block in a row are parsed once. A
  // refusal is remembered as well, along with its reason.
  if (!t.read || std::memcmp(t.block, big_endian, kTypeBlockSize) != 0) {
    std::memcpy(t.block, big_endian, kTypeBlockSize);
    uint8_t native[kTypeBlockSize];
    // A copy is swapped for the parser, because t.block has to stay big-endian to match the next
    // comparison.
    std::memcpy(native, big_endian, kTypeBlockSize);
    SwapTypeBlockWords(native);
    t.passed = levelstore::ReadStoredLayout(native, &t.layout, &t.why);
    t.read = true;
  }
  if (t.passed) return &t.layout;
  *why = t.why;
  return nullptr;
}

// Builds the container in temp_ and hands out a pointer into it, which holds until temp_ is used
// again. Both outputs are set even when a swap fails, so the caller must go by the return value.
bool LevelStorage::PackForUpload(const datamodel::SnapshotProfile& profile, const uint8_t** data,
                                 uint32_t* size) {
  uint8_t* c = temp_.get();
  // With the buffer cleared, the gaps between regions and a missing thumbnail go out as zeros, not
  // as leftovers of the last use.
  std::memset(c, 0, kTempBufferSize);
  RegisterSaveTypes(c);
  SwapTypeBlockWords(c);
  std::memcpy(c + kContainerProfileOffset, &profile, sizeof(profile));
  const uint32_t puzzle = host_->PuzzleNameHash();
  // The capture has to come before the copies below, which read creation_ and the puzzle record.
  CaptureLevel(puzzle, 1, false);
  std::memcpy(c + kContainerCreationOffset, creation_.get(), kCreationRegionSize);
  // Only the copy is swapped; creation_ stays in native order for the running level.
  bool ok = SwapRecord(c + kContainerCreationOffset, kCreationRegionSize, 0,
                       SaveTypes()[levelstore::kSaveCreationIndex], false);
  uint8_t* record = FindPuzzleRecord(puzzle, 1);
  uint32_t thumbnail_at = kContainerPuzzleOffset;
  // The buffer found may not hold this puzzle, so its hash at 8 and its mode at 12 are compared
  // first. Without a match there is no puzzle record, and the thumbnail moves up into the puzzle's
  // place.
  if (record != nullptr && LoadU32(record + 8) == puzzle && LoadU32(record + 12) == 1) {
    std::memcpy(c + kContainerPuzzleOffset, record, kPuzzleRegionSize);
    ok = ok && SwapRecord(c + kContainerPuzzleOffset, kPuzzleRegionSize, 0,
                          SaveTypes()[levelstore::kSavePuzzleIndex], false);
    thumbnail_at = kContainerThumbnailOffset;
  }
  if (thumbnail_ != nullptr) std::memcpy(c + thumbnail_at, thumbnail_.get(), kThumbnailSize);
  auto* stored = reinterpret_cast<datamodel::SnapshotProfile*>(c + kContainerProfileOffset);
  // The offset counts from the profile, not from the container: a thumbnail 5000 bytes behind the
  // profile's start stores 5000. It has to be written before the swap below, which turns these
  // fields too.
  stored->ThumbnailRGB.items.value = thumbnail_at - kContainerProfileOffset;
  stored->ThumbnailRGB.count = kThumbnailSize;
  ok = ok && SwapRecord(c + kContainerProfileOffset, kProfileBlock, 0,
                        SaveTypes()[levelstore::kSnapshotProfileIndex], false);
  *data = c;
  *size = kContainerSize;
  if (!ok) Report("the creation could not be packed");
  return ok;
}

// Packs a saved slot without capturing the live level. The outputs stay null and 0 unless every
// step succeeds.
bool LevelStorage::PackSlotForUpload(int32_t slot, const uint8_t** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  if (slot < 0 || slot >= kUserSlotCount) return false;
  const uint8_t* s = image_.get() + kUserSlotsOffset + slot * kSlotSize;
  const auto* profile = reinterpret_cast<const datamodel::SnapshotProfile*>(s);
  // The slot is in native order, so its records are checked where they lie, before temp_ is
  // touched. The thumbnail's place is tested as well because it decides below whether there is a
  // puzzle record.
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
  // One copy moves everything, as a slot has the same spacing from its profile on as the container
  // has. The stored offsets therefore need no change.
  std::memcpy(c + kContainerProfileOffset, s, kSlotSize);
  bool ok = SwapRecord(c + kContainerProfileOffset, kProfileBlock, 0,
                       SaveTypes()[levelstore::kSnapshotProfileIndex], false) &&
            SwapRecord(c + kContainerCreationOffset, kCreationRegionSize, 0,
                       SaveTypes()[levelstore::kSaveCreationIndex], false);
  if (has_puzzle) {
    // Without a puzzle record the thumbnail's bytes lie here, and they must keep their order.
    ok = ok && SwapRecord(c + kContainerPuzzleOffset, kPuzzleRegionSize, 0,
                          SaveTypes()[levelstore::kSavePuzzleIndex], false);
  }
  if (!ok) return false;
  *data = c;
  *size = kContainerSize;
  return true;
}

// Reads the container that already lies in temp_. creation_ is overwritten only after every check
// has passed, so a refused container leaves the current creation alone.
UnpackResult LevelStorage::UnpackContent(size_t size, bool replay) {
  const uint8_t* creation = nullptr;
  const uint8_t* landing = nullptr;
  const UnpackResult result = ReadContent(size, &creation, &landing);
  if (result != UnpackResult::kOk) return result;
  std::memcpy(creation_.get(), creation, kCreationRegionSize);
  // The landing is null for a container without a puzzle; otherwise it points into a scratch
  // buffer that the next read overwrites.
  ApplyLevel(landing, replay);
  return UnpackResult::kOk;
}

// Runs the same checks as UnpackContent and drops the records. Only error_, the cached layout and
// the scratch buffers change.
UnpackResult LevelStorage::CheckContent(size_t size) {
  const uint8_t* creation = nullptr;
  const uint8_t* landing = nullptr;
  return ReadContent(size, &creation, &landing);
}

// On success the creation is set and the landing is the puzzle record or null; on refusal neither
// output is written. Both point into convert_ when the layout is current, into converted_
// otherwise.
UnpackResult LevelStorage::ReadContent(size_t size, const uint8_t** creation_out,
                                       const uint8_t** landing_out) {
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
  // The records are read by the container's own descriptions, whatever
  // its format word says: a block without any (never written) leaves
  // nothing to restore, and is refused like any other the checks refuse.
  std::string why;
  const SaveLayout* read = ReadContainerTypes(temp_.get(), &why);
  if (read == nullptr) {
    Report("a shared creation was refused: %s", why.c_str());
    return UnpackResult::kRejected;
  }
  const SaveLayout& layout = *read;
  const bool current = levelstore::IsCurrentLayout(layout);
  // Converted in a copy: the container the caller holds stays as it came,
  // and a refused one changes nothing.
  uint8_t* c = ConversionBuffer();
  std::memcpy(c, temp_.get(), kContainerSize);
  datamodel::SnapshotProfile p;
  if (!NativeProfile(layout, c + kContainerProfileOffset, &p)) {
    Report("a shared creation was refused: its profile leaves the container");
    return UnpackResult::kRejected;
  }
  if (!ThumbnailPlaceIsValid(p.ThumbnailRGB.items.value, p.ThumbnailRGB.count)) {
    Report("a shared creation was refused: its thumbnail is out of place");
    return UnpackResult::kRejected;
  }
  uint8_t* out = ConvertedRecords();
  const uint8_t* creation =
      NativeRegion<datamodel::SaveCreation>(levelstore::kSaveCreationIndex, layout, current,
                                            c + kContainerCreationOffset, kCreationRegionSize, out);
  if (creation == nullptr) {
    Report("a shared creation was refused: its creation record leaves its region");
    return UnpackResult::kRejected;
  }
  // A puzzle record the container does not describe is left out, as the
  // thumbnail's place alone cannot say how to read it.
  const uint8_t* landing = nullptr;
  if (p.ThumbnailRGB.items.value == kUserThumbnailOffset &&
      levelstore::FindSaveType(HashOf(levelstore::kSavePuzzleIndex), layout) != nullptr) {
    // The converted puzzle goes behind the converted creation, so that both can be handed out
    // together.
    landing = NativeRegion<datamodel::SavePuzzle>(levelstore::kSavePuzzleIndex, layout, current,
                                                  c + kContainerPuzzleOffset, kPuzzleRegionSize,
                                                  out + kCreationRegionSize);
    if (landing == nullptr) {
      Report("a shared creation was refused: its puzzle record leaves its region");
      return UnpackResult::kRejected;
    }
  }
  *creation_out = creation;
  *landing_out = landing;
  return UnpackResult::kOk;
}

// Holds whatever its last user left, so each caller must fill the part it reads.
uint8_t* LevelStorage::ConversionBuffer() {
  if (!convert_) convert_.reset(new uint8_t[kContainerSize]);
  return convert_.get();
}

uint8_t* LevelStorage::ConvertedRecords() {
  if (!converted_) converted_.reset(new uint8_t[kCreationRegionSize + kPuzzleRegionSize]);
  return converted_.get();
}

bool LevelStorage::LoadCreationResource(const uint8_t* data, size_t size) {
  error_.clear();
  if (data == nullptr) return false;
  bool applied = false;
  if (size >= kTypeBlockSize && ReadBE32(data) == kDefaultCreationFormat) {
    // The creation is read by the file's own descriptions, in a copy, and
    // checked before anything of it is used.
    std::string why;
    const SaveLayout* layout = nullptr;
    // A file shorter than the region is padded with zeros and a longer one is cut. With a region
    // of 1000 bytes and 300 bytes behind the type block, bytes 300 to 999 stay 0.
    std::vector<uint8_t> region(kCreationRegionSize, 0);
    const size_t body = std::min<size_t>(size - kTypeBlockSize, kCreationRegionSize);
    std::memcpy(region.data(), data + kTypeBlockSize, body);
    const uint8_t* creation = nullptr;
    if ((layout = ReadContainerTypes(data, &why)) == nullptr) {
      Report("the default creation was refused: %s", why.c_str());
    } else if ((creation = NativeRegion<datamodel::SaveCreation>(
                    levelstore::kSaveCreationIndex, *layout, levelstore::IsCurrentLayout(*layout),
                    region.data(), kCreationRegionSize, ConversionBuffer())) == nullptr) {
      Report("the default creation was refused: its creation record leaves its region");
    } else {
      std::memcpy(creation_.get(), creation, kCreationRegionSize);
      applied = true;
    }
  } else {
    Report("the default creation was refused: it is not a format-%u creation file", kDefaultCreationFormat);
  }
  // Done after a refusal as well, so a writable image gets this program's type block either way.
  if (!read_only_) RegisterSaveTypes(image_.get());
  if (applied) ApplyCreation();
  return applied;
}

// Leaves the container unchanged, and writes *out only when every check has passed.
bool LevelStorage::UnpackSnapshotProfile(const uint8_t* container, size_t size,
                                         datamodel::SnapshotProfile* out) {
  error_.clear();
  if (container == nullptr || size != kContainerSize) return false;
  const uint32_t format = ReadBE32(container);
  if (format != 0 && format != kSaveFormat) return false;
  std::string why;
  const SaveLayout* read = ReadContainerTypes(container, &why);
  if (read == nullptr) {
    Report("a shared creation's profile was refused: %s", why.c_str());
    return false;
  }
  const SaveLayout& layout = *read;
  // Only the profile's block is converted, so only it is copied.
  uint8_t* c = ConversionBuffer();
  std::memcpy(c + kContainerProfileOffset, container + kContainerProfileOffset, kProfileBlock);
  datamodel::SnapshotProfile p;
  if (!NativeProfile(layout, c + kContainerProfileOffset, &p)) return false;
  if (!ThumbnailPlaceIsValid(p.ThumbnailRGB.items.value, p.ThumbnailRGB.count)) return false;
  std::memcpy(out, &p, sizeof(p));
  return true;
}

// Puts a native profile back into a big-endian container. The container is written in the last
// step only, so a failure leaves it as it was.
bool LevelStorage::UnpackSnapshotProfileCopy(uint8_t* container, size_t size,
                                             const datamodel::SnapshotProfile& profile) {
  error_.clear();
  if (container == nullptr || size != kContainerSize) return false;
  if (!ThumbnailPlaceIsValid(profile.ThumbnailRGB.items.value, profile.ThumbnailRGB.count)) return false;
  const uint32_t format = ReadBE32(container);
  if (format != 0 && format != kSaveFormat) return false;
  std::string why;
  const SaveLayout* read = ReadContainerTypes(container, &why);
  if (read == nullptr) {
    Report("a shared creation's profile was refused: %s", why.c_str());
    return false;
  }
  const SaveLayout& layout = *read;
  const levelstore::SaveType* stored =
      levelstore::FindSaveType(HashOf(levelstore::kSnapshotProfileIndex), layout);
  if (stored == nullptr) return false;
  // Written in the container's own layout, over its own profile so that
  // fields this program does not know keep their values. The thumbnail
  // array holds bytes, so only the record itself is swapped.
  // The conversion buffer, not a fresh block: one of this size per call is
  // mapped anew each time.
  uint8_t* scratch = ConversionBuffer();
  std::memcpy(scratch, container + kContainerProfileOffset, kProfileBlock);
  if (!SwapRecord(scratch, kProfileBlock, 0, *stored, true, layout)) return false;
  // The roles are reversed here: this program's layout is the source and the container's is the
  // target.
  if (!levelstore::ConvertRecord(SaveTypes(), layout, HashOf(levelstore::kSnapshotProfileIndex),
                                 reinterpret_cast<const uint8_t*>(&profile), sizeof(profile), scratch,
                                 kProfileBlock, false, nullptr) ||
      !SwapRecord(scratch, kProfileBlock, 0, *stored, false, layout))
    return false;
  // Only the record's own size goes back, which leaves the creation, puzzle and thumbnail bytes
  // behind it alone.
  std::memcpy(container + kContainerProfileOffset, scratch, stored->size);
  return true;
}

// Answers the thumbnail's bytes and length, or null and 0. The pointer leads into the caller's
// container and lives no longer than that. Its offset has passed the place check, so it is one of
// two fixed places.
std::pair<const uint8_t*, uint32_t> LevelStorage::RelocateSnapshotProfile(const uint8_t* container,
                                                                          size_t size) {
  // The thumbnail's field is found by the container's own descriptions.
  datamodel::SnapshotProfile profile;
  if (!UnpackSnapshotProfile(container, size, &profile)) return {nullptr, 0};
  return {container + kContainerProfileOffset + profile.ThumbnailRGB.items.value, profile.ThumbnailRGB.count};
}
