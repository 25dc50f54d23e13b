/*
 * Moves a level, its puzzle states and the player's profile between the running game and one save
 * image held in memory. The image opens with a type block that describes its records;
 * `OnImageLoaded` converts records of another layout, or turns the session read-only when it
 * cannot. Restoring copies a checked slot into working buffers, from which `ApplyLevel` rebuilds
 * the objects; saving goes the other way, from `CaptureLevel` through the same buffers into a
 * slot. `Init` has to come first, as it allocates the image and the buffers, and `read_only_` then
 * holds back the saving.
 */
#include "gameplay/levelstore/level_storage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "datamodel/core/stored_offset.h"
#include "datamodel/schema_content/profile_password.h"
#include "framework/text/name_hash.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/levelstore/save_types_internal.h"
#include "objects/gob/game_objects.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

using datamodel::LoadU32;
using datamodel::StoreU32;
using levelstore::SaveTypes;

namespace {

// Type records start at byte 36 and their element rows at byte 900, 48 bytes each: 36 + 18 * 48 =
// 900, so there is room for 18 types before the rows begin.
constexpr uint32_t kTypeInfoAt = 36;
constexpr uint32_t kElementsAt = 900;
constexpr uint32_t kRecordBytes = 48;
// This word also tells whether a level slot is in use: zero marks a free one.
constexpr uint32_t kLevelHashAt = 64;  // in a SaveCreation
constexpr uint32_t kPasswordAt = 17228;

// The index is not checked; callers keep it below the slot count, as another value would land in a
// different part of the image.
uint8_t* LevelSlot(uint8_t* image, int32_t i) { return image + kLevelSlotsOffset + i * kSlotSize; }
uint8_t* UserSlot(uint8_t* image, int32_t i) { return image + kUserSlotsOffset + i * kSlotSize; }

// Checks the record against `size` without changing its bytes. `why` may be null and is written
// only on failure.
template <class T>
bool RecordPasses(const uint8_t* base, uint32_t size, std::string* why) {
  datamodel::Relocation r(base, size);
  if (datamodel::RelocateRecord<T>(r, 0)) return true;
  if (why != nullptr) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s at byte %u", r.error() != nullptr ? r.error() : "bad record",
                  r.errorAt());
    *why = text;
  }
  return false;
}

// Looks at every byte, because a zero format word alone does not prove an image unused:
// descriptions may still follow it.
bool TypeBlockIsEmpty(const uint8_t* block) {
  for (uint32_t at = 0; at < kTypeBlockSize; ++at) {
    if (block[at] != 0) return false;
  }
  return true;
}

void WriteProfileInto(uint8_t* destination, datamodel::SaveProfileSettings* profile) {
  // The password stays in memory only; the stored field is always zeros.
  datamodel::TakeProfilePassword(profile, nullptr);
  std::memcpy(destination, profile, sizeof(*profile));
}

}  // namespace

// The index must be a valid one into `SaveTypes()`; it is not checked.
uint32_t SaveTypeHash(int32_t index) { return SaveTypes()[static_cast<size_t>(index)].hash; }

bool LevelStorageHost::KnowsDescriptor(uint32_t type_hash, uint32_t hash) {
  return datamodel::FindDataObjectByHash(hash, type_hash) != nullptr;
}

void LevelStorageHost::ClearPaintLayers() {
  stamps.clear();
  tags.clear();
  acetates.clear();
}

std::vector<uint32_t> LevelStorageHost::AppliedMaterials(gob::GameObject* object) {
  for (const auto& skin : skins) {
    if (skin.first == object->GetId()) return skin.second;
  }
  return {};
}

// Replaces an existing entry instead of adding one, because `AppliedMaterials` stops at the first
// match and would go on answering the old list.
void LevelStorageHost::ApplyMaterials(gob::GameObject* object, const std::vector<uint32_t>& hashes) {
  for (auto& skin : skins) {
    if (skin.first == object->GetId()) {
      skin.second = hashes;
      return;
    }
  }
  skins.emplace_back(object->GetId(), hashes);
}

// Fails until a plane of matching size has been written. The view borrows `back_plane`, so it
// holds only until the next write resizes that; the pitch is in bytes, 1024 for a plane of 256.
bool LevelStorageHost::ReadBackPlane(SurfaceView* view) {
  if (back_plane_size <= 0 || back_plane.size() != static_cast<size_t>(back_plane_size) * back_plane_size)
    return false;
  view->width = view->height = back_plane_size;
  view->format = kFormatA8R8G8B8;
  view->pitch = back_plane_size * 4;
  view->bits = reinterpret_cast<const uint8_t*>(back_plane.data());
  return true;
}

void LevelStorageHost::WriteBackPlane(int32_t n, const uint32_t* words) {
  // The texture keeps A8R8G8B8 words: alpha, red, green, blue from the top.
  back_plane_size = n;
  back_plane.resize(static_cast<size_t>(n) * n);
  for (size_t i = 0; i < back_plane.size(); ++i) {
    // Swaps the lowest and the third byte and keeps the other two: 0xFF112233 becomes 0xFF332211.
    const uint32_t w = words[i];
    back_plane[i] = (w & 0xFF000000u) | (w & 0xFF) << 16 | (w & 0xFF00) | (w >> 16 & 0xFF);
  }
}

// ---- Life ----

LevelStorage::LevelStorage() = default;
LevelStorage::~LevelStorage() = default;

LevelStorage& LevelStorage::Get() {
  static LevelStorage storage;
  return storage;
}

// Null brings back the default host, so the calls through `host_` need no check.
void LevelStorage::SetHost(LevelStorageHost* host) { host_ = host != nullptr ? host : &default_host_; }

void LevelStorage::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is kept in `error_` and printed through "%s", so a percent sign in it is not read as
  // a format again.
  error_ = Plim::FormatWhole(format, args);
  va_end(args);
  Plim::PrintWhole(Plim::kPrintChAlert, "level storage: %s\n", error_.c_str());
}

void LevelStorage::Init() {
  // The image is not cleared here when it exists: the memory card loads into it.
  if (image_ == nullptr) image_.reset(new uint8_t[kSaveImageSize]());
  types_.reset(new uint8_t[kTypeBlockSize]());
  creation_.reset(new uint8_t[kCreationRegionSize]());
  puzzles_.reset(new uint8_t[kPuzzleRegionSize * kPuzzleBufferCount]());
  temp_.reset(new uint8_t[kTempBufferSize]());
  profile_.reset(new datamodel::SaveProfileSettings{});
  // Per-session state goes back to its start values even when the image is kept from before.
  flags_ = 0;
  backdrop_state_ = encoder_state_ = thumbnail_state_ = 0;
  thumbnail_quality_ = 80;
  slices_ = 16;
  current_slot_ = -1;
  read_only_ = false;
  // Comes last because it needs `profile_` and the image, and writes the defaults into the image
  // only with `read_only_` cleared.
  ResetProfile();
}

void LevelStorage::Shutdown() {
  // The encoder holds a bare pointer to its output buffer, so it is stopped before any buffer is
  // released.
  encoder_.Cancel();
  image_.reset();
  types_.reset();
  creation_.reset();
  puzzles_.reset();
  temp_.reset();
  thumbnail_.reset();
  current_slot_ = -1;
}

// Fields not named here keep their values. The marker word goes in after the clear, which would
// wipe it, and a read-only session changes just the copy in memory.
void LevelStorage::ResetProfile() {
  datamodel::SaveProfileSettings& p = *profile_;
  p.MusicVolume = 78;
  p.SFXVolume = 100;
  std::memset(p.UnlockingData, 0, sizeof(p.UnlockingData));
  p.UnlockingData[0] = kUnlockingMarker;
  std::memset(p.ZanvilChainData, 0, sizeof(p.ZanvilChainData));
  std::memset(&p.AwardStorage, 0, sizeof(p.AwardStorage));
  if (!read_only_) WriteProfileInto(image_.get() + kProfileOffset, profile_.get());
}

void LevelStorage::StoreProfile() {
  if (image_ != nullptr && !read_only_) WriteProfileInto(image_.get() + kProfileOffset, profile_.get());
}

// Replaces the working profile with the image's copy, so changes not yet stored are lost.
bool LevelStorage::RestoreProfile() {
  if (image_ == nullptr || read_only_) return false;
  std::memcpy(profile_.get(), image_.get() + kProfileOffset, sizeof(*profile_));
  return true;
}

// Needs the buffers from `Init`, which are used without a check. An all-zero type block passes as
// it is; an unknown format word or unreadable descriptions end in a read-only session, with the
// working profile left untouched.
void LevelStorage::OnImageLoaded() {
  std::string why;
  const uint32_t format = LoadU32(image_.get());
  read_only_ = false;
  if (format != 0 && format != kSaveFormat) {
    read_only_ = true;
    why = "format " + std::to_string(format);
  } else if (!TypeBlockIsEmpty(image_.get())) {
    // Records of another layout are converted into this program's, all at
    // once, so that the image never holds two layouts under one type block.
    levelstore::SaveLayout layout;
    if (!levelstore::ReadStoredLayout(image_.get(), &layout, &why)) {
      read_only_ = true;
      Report(
          "the save image's type descriptions cannot be read (%s); it is kept as it is and nothing is saved "
          "this session",
          why.c_str());
      return;
    } else if (!levelstore::IsCurrentLayout(layout)) {
      ConvertImage(layout);
    } else if (format == 0) {
      RegisterSaveTypes(image_.get());  // our descriptions under another format word
    }
  }
  if (read_only_) {
    Report("the save image is of another layout (%s); it is kept as it is and nothing is saved this session",
           why.c_str());
    return;
  }
  // The order matters: the profile is copied out with its password, which moves to `password_`,
  // and only then are the 64 bytes in the image cleared.
  std::memcpy(profile_.get(), image_.get() + kProfileOffset, sizeof(*profile_));
  datamodel::TakeProfilePassword(profile_.get(), &password_);
  std::memset(image_.get() + kProfileOffset + kPasswordAt, 0, 64);
}

// ---- Type block ----

void LevelStorage::RegisterSaveTypes(uint8_t* destination) {
  // The block is always built in `types_` and then copied. `CheckTypeBlock` passes `types_` itself
  // as the destination, which gives it a block to compare with and leaves the image alone.
  uint8_t* b = types_.get();
  std::memset(b, 0, kTypeBlockSize);
  StoreU32(b, kSaveFormat);
  const auto& types = SaveTypes();
  uint32_t element_at = kElementsAt;
  for (size_t i = 0; i < types.size(); ++i) {
    uint8_t* info = b + kTypeInfoAt + i * kRecordBytes;
    // Positions are stored 4 less than the byte they mean. The first type's rows at 900 are stored
    // as 896; if it has two rows, the next type's start at 996 and are stored as 992.
    StoreU32(info + 0, element_at - 4);
    StoreU32(info + 4, static_cast<uint32_t>(types[i].rows.size()));
    StoreU32(info + 12, types[i].hash);
    StoreU32(info + 16, types[i].size);
    for (const datamodel::DataTypeElement& e : types[i].rows) {
      uint8_t* row = b + element_at;
      StoreU32(row + 4, e.ElementName.hash);
      StoreU32(row + 12, e.TypeName.hash);
      StoreU32(row + 16, static_cast<uint32_t>(e.Offset));
      StoreU32(row + 20, static_cast<uint32_t>(e.ArrayCount));
      StoreU32(row + 24, static_cast<uint32_t>(e.ArrayCountOffset));
      StoreU32(row + 28, e.LeafFlag);
      StoreU32(row + 32, e.PointerFlag);
      StoreU32(row + 36, e.BitFieldFlag);
      StoreU32(row + 40, static_cast<uint32_t>(e.BitFieldBitCount));
      StoreU32(row + 44, static_cast<uint32_t>(e.BitOffset));
      element_at += kRecordBytes;
    }
  }
  StoreU32(b + 4, kTypeInfoAt - 4);
  StoreU32(b + 8, static_cast<uint32_t>(types.size()));
  if (destination != b) std::memcpy(destination, b, kTypeBlockSize);
}

void LevelStorage::ConvertImage(const levelstore::SaveLayout& layout) {
  uint8_t* image = image_.get();
  // Source and result share one place in the image, so each record is built here first and then
  // copied over. No region passed to `convert` may be larger than this buffer.
  std::vector<uint8_t> out(kCreationRegionSize);
  // Converts the region in place; one that cannot be read is emptied, as a
  // damaged slot would be.
  auto convert = [&](uint8_t* region, uint32_t size, uint32_t source_size, int32_t index, const char* what,
                     int32_t slot) {
    // Clears what the previous region left, so bytes the conversion does not fill are stored as
    // zeros.
    std::fill(out.begin(), out.begin() + size, 0);
    std::string why;
    // The profile is given its record size instead of the region's; the remainder of the region
    // becomes zeros.
    const uint32_t out_size = index == levelstore::kSaveProfileSettingsIndex ? sizeof(*profile_) : size;
    if (levelstore::ConvertRecord(
            layout, SaveTypes(), SaveTypeHash(index), region, source_size, out.data(), out_size,
            index != levelstore::kSnapshotProfileIndex && index != levelstore::kSaveProfileSettingsIndex,
            &why)) {
      std::memcpy(region, out.data(), size);
      return true;
    }
    Report("%s %d of another layout could not be converted (%s) and is emptied", what, slot, why.c_str());
    std::memset(region, 0, size);
    return false;
  };
  convert(image + kProfileOffset, kLevelSlotsOffset - kProfileOffset, kLevelSlotsOffset - kProfileOffset,
          levelstore::kSaveProfileSettingsIndex, "the profile", 0);
  for (int32_t i = 0; i < kLevelSlotCount; ++i) {
    uint8_t* slot = LevelSlot(image, i);
    convert(slot, kCreationRegionSize, kCreationRegionSize, levelstore::kSaveCreationIndex, "level slot", i);
    for (int32_t p = 0; p < kPuzzleBufferCount; ++p) {
      convert(slot + kCreationRegionSize + p * kPuzzleRegionSize, kPuzzleRegionSize, kPuzzleRegionSize,
              levelstore::kSavePuzzleIndex, "a puzzle state of level slot", i);
    }
  }
  for (int32_t i = 0; i < kUserSlotCount; ++i) {
    uint8_t* slot = UserSlot(image, i);
    // The profile's thumbnail stays where it lies in the slot; without a
    // profile nothing else of the slot can be placed, so it all goes.
    if (!convert(slot, kSnapshotRegionSize, kSlotSize, levelstore::kSnapshotProfileIndex, "user slot", i)) {
      std::memset(slot, 0, kSlotSize);
      continue;
    }
    // The head of the slot is in the current layout from here on, so its fields can be read
    // through the struct.
    const auto* profile = reinterpret_cast<const datamodel::SnapshotProfile*>(slot);
    convert(slot + kSnapshotRegionSize, kCreationRegionSize, kCreationRegionSize,
            levelstore::kSaveCreationIndex, "user slot", i);
    // The thumbnail's offset tells whether the slot has a puzzle state. Without one, the thumbnail
    // itself lies at `kUserPuzzleOffset`, and converting there would destroy it.
    if (profile->ThumbnailRGB.items.value == kUserThumbnailOffset) {
      convert(slot + kUserPuzzleOffset, kPuzzleRegionSize, kPuzzleRegionSize, levelstore::kSavePuzzleIndex,
              "user slot", i);
    }
  }
  // Comes after all the records, so the new descriptions are written when nothing in the old
  // layout is left.
  RegisterSaveTypes(image);
}

// Answers `kSaveFormat` for a block of our own, 0 for one that was never written, and -1 for
// anything else. Callers that read slots must tell 0 from `kSaveFormat`.
int32_t LevelStorage::CheckTypeBlock(const uint8_t* block, std::string* why) const {
  const uint32_t format = LoadU32(block);
  if (format == 0) {
    if (TypeBlockIsEmpty(block)) return 0;
    if (why != nullptr) *why = "a format-0 type block that is not empty";
    return -1;
  }
  if (format != kSaveFormat) {
    if (why != nullptr) *why = "format " + std::to_string(format);
    return -1;
  }
  // Only this program's own descriptions are accepted: every record is then
  // read by the layout it was written with, and nothing in the block can
  // point a conversion outside its record.
  const_cast<LevelStorage*>(this)->RegisterSaveTypes(types_.get());
  for (uint32_t at = 0; at < kTypeBlockSize; at += 4) {
    // The word at byte 20 of each type record, so bytes 56, 104, 152 and so on, may differ from
    // ours without the block being refused.
    const bool instance_count =
        at >= kTypeInfoAt && at < kElementsAt && (at - kTypeInfoAt) % kRecordBytes == 20;
    if (!instance_count && LoadU32(block + at) != LoadU32(types_.get() + at)) {
      if (why != nullptr) *why = "type block differs at byte " + std::to_string(at);
      return -1;
    }
  }
  return static_cast<int32_t>(kSaveFormat);
}

// ---- Records in and out of the image ----

bool LevelStorage::CloneRegion(const uint8_t* source, uint32_t size, uint8_t* destination, bool puzzle,
                               const char* what) {
  // The check comes before the copy, so the destination ends up with a whole record or with zeros,
  // never with part of a damaged one.
  std::string why;
  const bool ok = puzzle ? RecordPasses<datamodel::SavePuzzle>(source, size, &why)
                         : RecordPasses<datamodel::SaveCreation>(source, size, &why);
  if (!ok) {
    Report("%s is damaged (%s) and is treated as empty", what, why.c_str());
    std::memset(destination, 0, size);
    return false;
  }
  std::memmove(destination, source, size);
  return true;
}

// Looks for the exact puzzle and key in all buffers before it settles for an unused one; a single
// pass could take a free buffer ahead of the match. The result may thus be an empty record, which
// callers that want to read must check, or null when every buffer belongs to another pair.
uint8_t* LevelStorage::FindPuzzleRecord(uint32_t puzzle, uint32_t key) {
  for (int32_t i = 0; i < kPuzzleBufferCount; ++i) {
    uint8_t* p = puzzle_buffer(i);
    if (LoadU32(p + 8) == puzzle && LoadU32(p + 12) == key) return p;
  }
  for (int32_t i = 0; i < kPuzzleBufferCount; ++i) {
    uint8_t* p = puzzle_buffer(i);
    if (LoadU32(p + 8) == 0 && LoadU32(p + 12) == 0) return p;
  }
  return nullptr;
}

void LevelStorage::ClearLevel() {
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  // Collected first and destroyed afterwards, because destroying an object during the walk would
  // take it away from under `NextObject`.
  std::vector<gob::GameObject*> placed;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if (o->GetRoot() == o && (o->flags & gob::kFlagPlacedByPlayer) != 0) placed.push_back(o);
  }
  for (gob::GameObject* o : placed) objects.DestroyObject(o);
  host_->ClearPaintLayers();
}

// Prefers the slot that already has this level and falls back to the first free one. Answers
// false, with `current_slot_` at -1, when all slots belong to other levels or the image is not
// ours to write.
bool LevelStorage::SelectLevelSlot() {
  current_slot_ = -1;
  const uint32_t level = host_->LevelNameHash();
  if (read_only_ || CheckTypeBlock(image_.get(), nullptr) < 0) return false;
  for (int32_t i = 0; i < kLevelSlotCount && level != 0 && current_slot_ < 0; ++i) {
    if (LoadU32(LevelSlot(image_.get(), i) + kLevelHashAt) == level) current_slot_ = i;
  }
  for (int32_t i = 0; i < kLevelSlotCount && current_slot_ < 0; ++i) {
    if (LoadU32(LevelSlot(image_.get(), i) + kLevelHashAt) == 0) current_slot_ = i;
  }
  return current_slot_ >= 0;
}

void LevelStorage::RestoreLevel() {
  // Emptied before anything else, so a free, refused or damaged slot gives an empty level instead
  // of the previous one's records.
  std::memset(creation_.get(), 0, kCreationRegionSize);
  std::memset(puzzles_.get(), 0, kPuzzleRegionSize * kPuzzleBufferCount);
  const uint32_t level = host_->LevelNameHash();
  std::string why;
  const int32_t format = CheckTypeBlock(image_.get(), &why);
  if (format < 0) {
    // Another layout: the session keeps its hands off the image.
    read_only_ = true;
    current_slot_ = -1;
  } else {
    current_slot_ = -1;
    // A level hash of 0 must not be searched for: it would match the first free slot as if that
    // held the level.
    for (int32_t i = 0; i < kLevelSlotCount && level != 0; ++i) {
      if (LoadU32(LevelSlot(image_.get(), i) + kLevelHashAt) == level) {
        current_slot_ = i;
        break;
      }
    }
    if (current_slot_ >= 0) {
      uint8_t* slot = LevelSlot(image_.get(), current_slot_);
      char what[48];
      std::snprintf(what, sizeof(what), "level slot %d", current_slot_);
      // Under an empty type block the slot is chosen but not read, as nothing describes its
      // records.
      if (format == static_cast<int32_t>(kSaveFormat) &&
          CloneRegion(slot, kCreationRegionSize, creation_.get(), false, what)) {
        for (int32_t p = 0; p < kPuzzleBufferCount; ++p) {
          std::snprintf(what, sizeof(what), "puzzle state %d of level slot %d", p, current_slot_);
          // Each state is checked by itself, so a damaged one empties its own buffer and the rest
          // of the level is still restored.
          CloneRegion(slot + kCreationRegionSize + p * kPuzzleRegionSize, kPuzzleRegionSize, puzzle_buffer(p),
                      true, what);
        }
      }
    } else {
      for (int32_t i = 0; i < kLevelSlotCount; ++i) {
        if (LoadU32(LevelSlot(image_.get(), i) + kLevelHashAt) == 0) {
          current_slot_ = i;
          break;
        }
      }
    }
  }
  // The search may hand back an unused buffer, so both words are compared again before the record
  // counts as a saved state.
  uint8_t* record = FindPuzzleRecord(host_->PuzzleNameHash(), 1);
  ApplyLevel(record != nullptr && LoadU32(record + 8) == host_->PuzzleNameHash() && LoadU32(record + 12) == 1
                 ? record
                 : nullptr,
             false);
}

void LevelStorage::ApplyLevel(const uint8_t* puzzle, bool replay) {
  // The old objects go first, then the creation's are built, then the puzzle's, and only after
  // that are listeners attached and the host told. The host's unlocks, tutorial flags and chain
  // state follow from the profile.
  ClearLevel();
  if (!read_only_) {
    std::memcpy(profile_.get(), image_.get() + kProfileOffset, sizeof(*profile_));
    // The stored password is taken only while none is held, so loading a level does not replace
    // the session's own.
    datamodel::TakeProfilePassword(profile_.get(), password_.empty() ? &password_ : nullptr);
  }
  ApplyCreation();
  if (puzzle != nullptr) {
    if (replay) host_->ClearReplayKit();
    RestorePuzzleObjects(puzzle, replay);
    if (replay) host_->UseReplayKitAsSolution();
  }
  AttachPhysicsListeners();
  host_->ObjectsRebuilt();
  const datamodel::SaveProfileSettings& p = *profile_;
  host_->LoadUnlocks(p.UnlockingData, 4096);
  host_->SetTutorialFlags(p.TutorialCompletionState);
  const uint32_t level = host_->LevelNameHash();
  uint32_t packed = 0;
  float progress = 0;
  // `ZanvilChainData` is 32 pairs of level hash and packed state, with the progress of pair i at
  // index i of a separate array. A level without a pair restores 0 and 0.
  for (int32_t i = 0; i < 32; ++i) {
    if (level != 0 && p.ZanvilChainData[2 * i] == level) {
      packed = p.ZanvilChainData[2 * i + 1];
      progress = p.ZanvilChainProgress[i];
      break;
    }
  }
  host_->RestoreChainState(packed, progress);
  float sum = 0;
  // Bars that add up to zero count as never saved, and the host keeps the ones it has.
  for (float bar : p.HelixBars) sum += bar;
  if (sum > 0) host_->SetHelixBars(p.HelixBars);
  host_->StopPlayForced();
}

void LevelStorage::WriteLevelSlot() {
  // No slot is chosen when all of them belong to other levels; the level then stays in the working
  // buffers only.
  if (current_slot_ < 0 || read_only_) return;
  // Offsets are stored as they are held: nothing to delocate.
  uint8_t* slot = LevelSlot(image_.get(), current_slot_);
  std::memcpy(slot, creation_.get(), kCreationRegionSize);
  for (int32_t p = 0; p < kPuzzleBufferCount; ++p) {
    std::memcpy(slot + kCreationRegionSize + p * kPuzzleRegionSize, puzzle_buffer(p), kPuzzleRegionSize);
  }
}

void LevelStorage::CaptureLevel(uint32_t puzzle, uint32_t key, bool write) {
  // The descriptions are renewed on every capture, so records written next always match the type
  // block. A read-only session still fills the working buffers but leaves the image alone.
  if (!read_only_) RegisterSaveTypes(image_.get());
  bool complete = CaptureCreation();
  if (uint8_t* record = FindPuzzleRecord(puzzle, key)) {
    std::memset(record, 0, kPuzzleRegionSize);
    StoreU32(record + 8, puzzle);
    StoreU32(record + 12, key);
    // Bytes 8 and 12 hold the puzzle and key that `FindPuzzleRecord` compares, and the content is
    // written from byte 16 on.
    uint32_t running = 16;
    WritePuzzleRecord(record, &running);
    // Both parts must have fitted; the creation's own answer is kept in `complete` and joined with
    // the puzzle's here.
    complete = complete && !truncated_;
  }
  truncated_ = !complete;
  if (truncated_) Report("the level did not fit its save space; some of it was left out");
  if (write) WriteLevelSlot();
  datamodel::SaveProfileSettings& p = *profile_;
  host_->SaveUnlocks(p.UnlockingData, 4096);
  p.TutorialCompletionState = host_->TutorialFlags();
  const uint32_t level = host_->LevelNameHash();
  if (level != 0) {
    // Reuses the level's pair or takes the first free one. With all 32 pairs given to other
    // levels, the chain state is not stored.
    int32_t pair = -1;
    for (int32_t i = 0; i < 32 && pair < 0; ++i) {
      if (p.ZanvilChainData[2 * i] == level) pair = i;
    }
    for (int32_t i = 0; i < 32 && pair < 0; ++i) {
      if (p.ZanvilChainData[2 * i] == 0) pair = i;
    }
    if (pair >= 0) {
      float progress = 0;
      p.ZanvilChainData[2 * pair] = level;
      p.ZanvilChainData[2 * pair + 1] = host_->ChainState(&progress);
      p.ZanvilChainProgress[pair] = progress;
    }
  }
  host_->HelixBars(p.HelixBars);
  if (!read_only_) WriteProfileInto(image_.get() + kProfileOffset, profile_.get());
}

void LevelStorage::SaveCurrent() {
  if (read_only_) return;
  WriteProfileInto(image_.get() + kProfileOffset, profile_.get());
  const int32_t mode = host_->GameMode();
  if (mode == 6) {
    const int32_t slot = host_->CurrentUserSlot();
    if (slot >= 0 && slot < kUserSlotCount) {
      // A copy is needed, because `WriteCreationSlot` clears the slot's head before it writes the
      // profile and would wipe a reference into the slot.
      datamodel::SnapshotProfile keep;
      std::memcpy(&keep, UserSlot(image_.get(), slot), sizeof(keep));
      WriteCreationSlot(slot, keep);
    }
  } else if (mode == 0 && (flags_ & 1) != 0) {
    CaptureLevel(host_->PuzzleNameHash(), 1, true);
  }
  // Cleared whether or not a level was captured, and also after `WriteCreationSlot`, which sets
  // the bit.
  flags_ &= static_cast<uint8_t>(~1u);
}

uint8_t* LevelStorage::WriteCreationSlot(int32_t slot, const datamodel::SnapshotProfile& profile) {
  if (slot < 0 || slot >= kUserSlotCount || read_only_) return nullptr;
  uint8_t* s = UserSlot(image_.get(), slot);
  std::memset(s, 0, kSnapshotRegionSize);
  std::memcpy(s, &profile, sizeof(profile));
  flags_ |= 1;
  const uint32_t puzzle = host_->PuzzleNameHash();
  // Captures into the working buffers without writing the level slot; the creation and the puzzle
  // record are then copied from there into the user slot.
  CaptureLevel(puzzle, 1, false);
  std::memcpy(s + kSnapshotRegionSize, creation_.get(), kCreationRegionSize);
  uint8_t* record = FindPuzzleRecord(puzzle, 1);
  const bool has_puzzle = record != nullptr && LoadU32(record + 8) == puzzle && LoadU32(record + 12) == 1;
  uint32_t thumbnail_at = kUserPuzzleOffset;
  if (has_puzzle) {
    std::memcpy(s + kUserPuzzleOffset, record, kPuzzleRegionSize);
    // The thumbnail follows the puzzle record, or takes its place when there is none. The offset
    // stored below is the only sign of which it is, and loading and conversion both go by it.
    thumbnail_at = kUserThumbnailOffset;
  }
  if (thumbnail_ != nullptr) {
    std::memcpy(s + thumbnail_at, thumbnail_.get(), kThumbnailSize);
  } else {
    std::memset(s + thumbnail_at, 0, kThumbnailSize);
  }
  auto* stored = reinterpret_cast<datamodel::SnapshotProfile*>(s);
  // Set after the profile was copied in, since the caller's values may describe another
  // arrangement of the slot.
  stored->ThumbnailRGB.items.value = thumbnail_at;
  stored->ThumbnailRGB.count = kThumbnailSize;
  return s;
}

bool LevelStorage::LoadSaveImage(int32_t slot, uint32_t key) {
  if (slot < 0 || slot >= kUserSlotCount) return false;
  std::string why;
  const int32_t format = CheckTypeBlock(image_.get(), &why);
  if (format < 0) {
    Report("user slot %d not loaded: %s", slot, why.c_str());
    return false;
  }
  if (format == 0) {
    // A never-written image holds no creation: nothing to restore, and the
    // level stays as it is.
    Report("user slot %d not loaded: the save image holds no creations", slot);
    return false;
  }
  // The profile is checked against the whole slot, not just its own region, because its thumbnail
  // offset counts from the slot's start and lies behind the creation.
  uint8_t* s = UserSlot(image_.get(), slot);
  char what[48];
  std::snprintf(what, sizeof(what), "user slot %d", slot);
  // Both checked before the working creation is touched: a refused slot
  // leaves the level and its working records as they were.
  if (!RecordPasses<datamodel::SnapshotProfile>(s, kSlotSize, &why) ||
      !RecordPasses<datamodel::SaveCreation>(s + kSnapshotRegionSize, kCreationRegionSize, &why)) {
    Report("%s is damaged (%s)", what, why.c_str());
    return false;
  }
  CloneRegion(s + kSnapshotRegionSize, kCreationRegionSize, creation_.get(), false, what);
  const auto* profile = reinterpret_cast<const datamodel::SnapshotProfile*>(s);
  // The puzzle state lands in `temp_`, so the level's working puzzle buffers are not overwritten.
  uint8_t* landing = temp_.get();
  const bool has_puzzle = profile->ThumbnailRGB.items.value == kUserThumbnailOffset &&
                          CloneRegion(s + kUserPuzzleOffset, kPuzzleRegionSize, landing, true, what);
  // A damaged puzzle state has been reported by now and the creation is applied without it. Any
  // key but 0 asks for a replay.
  ApplyLevel(has_puzzle ? landing : nullptr, key != 0);
  return true;
}

// Accepts only the two offsets and the one size that `WriteCreationSlot` stores, so a damaged
// profile cannot lead outside the slot. The pointer goes into the image and is not a copy.
std::pair<const uint8_t*, uint32_t> LevelStorage::GetSlotThumbnail(int32_t slot) {
  if (slot < 0 || slot >= kUserSlotCount) return {nullptr, 0};
  const uint8_t* s = UserSlot(image_.get(), slot);
  const auto* profile = reinterpret_cast<const datamodel::SnapshotProfile*>(s);
  const uint32_t at = profile->ThumbnailRGB.items.value;
  if ((at != kUserPuzzleOffset && at != kUserThumbnailOffset) ||
      profile->ThumbnailRGB.count != kThumbnailSize)
    return {nullptr, 0};
  return {s + at, kThumbnailSize};
}

// Refreshes the working record alone; it reaches the image when the level slot is next written.
// Modes 2 to 4 and a lack of free buffers answer false.
bool LevelStorage::StorePuzzleState() {
  const int32_t mode = host_->GameMode();
  if (mode >= 2 && mode <= 4) return false;
  const uint32_t puzzle = host_->PuzzleNameHash();
  uint8_t* record = FindPuzzleRecord(puzzle, 1);
  if (record == nullptr) return false;
  std::memset(record, 0, kPuzzleRegionSize);
  StoreU32(record + 8, puzzle);
  StoreU32(record + 12, 1);
  uint32_t running = 16;
  WritePuzzleRecord(record, &running);
  return true;
}

uint32_t LevelStorage::GetChainState(uint32_t level_hash) const {
  for (int32_t i = 0; i < 32; ++i) {
    if (profile_->ZanvilChainData[2 * i] == level_hash) {
      const uint32_t packed = profile_->ZanvilChainData[2 * i + 1];
      // The upper half counts whole steps, and a lower half above 100 adds one more: 0x00020064
      // has 100 there and gives 2, 0x00020065 has 101 and gives 3.
      return (packed >> 16) + ((packed & 0xFFFF) > 100 ? 1 : 0);
    }
  }
  return 0;
}
