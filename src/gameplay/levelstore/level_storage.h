// Level storage: everything the player makes or earns, kept in one flat save
// image of 8,058,880 bytes that the memory-card client writes and reads whole.
//
// The image holds the type block (the stored descriptions of the 18 save
// types), the profile, 16 level slots (a level's SaveCreation and 11 puzzle
// states) and 6 user slots (a creation with its SnapshotProfile and JPEG
// thumbnail). Level storage captures the live level into working records
// (capture), writes them into the image, and rebuilds the level from them
// (apply); it packs a creation into the big-endian content container of
// 373,760 bytes that travels online, and unpacks one. Back-plane pictures
// and thumbnails are JPEG streams made a slice per update.
//
// Stored records keep their 32-bit offsets, counted from the start of the
// record's region; nothing is ever turned into an address in place.
//
// Bad input: the image and containers are untrusted. A type block is read
// into descriptions only after every count, offset and size in it has been
// checked; records are then read by those descriptions, and records of
// another layout are converted into this program's, field by field matched
// by name (an image whole when it loads, a container when it is unpacked).
// A block of format 0 must be empty (a never-written image) unless it holds
// descriptions; a container without any is refused, as nothing of it could
// be restored. Every record region must pass the data model's relocation
// walk before it is used, and a container must be exactly 373,760 bytes. A
// level slot that fails is treated as empty and reported; an image with an
// unknown format or a block the checks refuse is kept read-only for the
// session (nothing is written into it); a refused container leaves the
// level as it was and says why. Captures stop adding
// records when a region is full and report the save truncated. The online
// password is never written into the image.
//
// Threading: main thread only. Units: positions in world units, angles in
// radians, times in TimeManager ticks (3,000 per second).
#ifndef ZANVIL_GAMEPLAY_LEVELSTORE_LEVEL_STORAGE_H_
#define ZANVIL_GAMEPLAY_LEVELSTORE_LEVEL_STORAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "gameplay/levelstore/jpeg_codec.h"

namespace gob {
class GameObject;
}
namespace levelstore {
struct SaveType;
}

// ---- Stored layout ----
constexpr uint32_t kSaveImageSize = 8058880;
constexpr uint32_t kTypeBlockSize = 10240;
constexpr uint32_t kProfileOffset = 10240;
constexpr uint32_t kLevelSlotsOffset = 61440;
constexpr uint32_t kUserSlotsOffset = 5877760;
constexpr uint32_t kSlotSize = 363520;
constexpr int32_t kLevelSlotCount = 16;
constexpr int32_t kUserSlotCount = 6;
constexpr uint32_t kCreationRegionSize = 307200;
constexpr uint32_t kPuzzleRegionSize = 5120;
constexpr int32_t kPuzzleBufferCount = 11;
constexpr uint32_t kSnapshotRegionSize = 10240;
constexpr uint32_t kThumbnailSize = 40960;
constexpr uint32_t kUserPuzzleOffset = 317440;     // in a user slot
constexpr uint32_t kUserThumbnailOffset = 322560;  // with a puzzle record
constexpr uint32_t kContainerSize = 373760;
constexpr uint32_t kContainerProfileOffset = 10240;
constexpr uint32_t kContainerCreationOffset = 20480;
constexpr uint32_t kContainerPuzzleOffset = 327680;
constexpr uint32_t kContainerThumbnailOffset = 332800;
constexpr uint32_t kTempBufferSize = 373824;
constexpr uint32_t kSaveFormat = 4;
constexpr uint32_t kDefaultCreationFormat = 2;
constexpr int32_t kSaveTypeCount = 18;
constexpr int32_t kSaveElementCount = 95;
constexpr uint32_t kCreationHeaderSize = 76;
constexpr uint32_t kBackPlaneColourRoom = 102400;
constexpr uint32_t kBackPlaneTotalRoom = 195584;
constexpr int32_t kThumbnailWidth = 512;
constexpr int32_t kThumbnailHeight = 288;
constexpr uint32_t kUnlockingMarker = 0x554d3031;

// Texture formats of the back plane (the device's numbering).
constexpr int32_t kFormatA8R8G8B8 = 21;
constexpr int32_t kFormatA1R5G5B5 = 25;

// Quantised values: the three stored ranges.
struct QuantRange {
  float min, max, step;
};
constexpr QuantRange kPlacementRange{-128.0f, 128.0f, 0.004f};
constexpr QuantRange kAcetateRange{-1024.0f, 1024.0f, 0.2f};
constexpr QuantRange kRotationRange{-3.14159265f, 3.14159265f, 0.0002f};
uint16_t Quantise(float value, const QuantRange& range);
float Dequantise(uint16_t level, const QuantRange& range);

// ---- What the creation records hold of the level's look ----
struct SpriteStampState {
  uint32_t descriptorHash = 0;
  uint32_t owner = 0;
  float position[3] = {};
  int32_t quadrant = 0;
};
struct StickyTagState {
  uint32_t descriptorHash = 0;
  uint32_t owner = 0;
  float scale = 0, rotation = 0;
  float position[3] = {};
  float normal[3] = {};
  uint16_t index = 0;
  uint8_t flipped = 0;
};
struct AcetateState {
  uint32_t descriptorHash = 0;
  uint32_t colour = 0;
  float x = 0, y = 0, angle = 0, scale = 0, vx = 0, vy = 0;
  uint8_t flipped = 0;
};
// A readable copy of a texture or back buffer: `pitch` bytes per row.
struct SurfaceView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
  int32_t pitch = 0;
  const uint8_t* bits = nullptr;
};

// Receives the rows of a screen capture: first the size, then each row from
// the bottom one up (`bits` bytes per pixel / 8 per pixel, B, G, R, A order
// for 32-bit rows).
class ScreenRowSink {
 public:
  virtual ~ScreenRowSink() = default;
  virtual void OnCaptureInfo(int32_t width, int32_t height, int32_t bits) = 0;
  virtual void OnCaptureRow(const uint8_t* row) = 0;
};

// What level storage reaches of the rest of the game: the level and its
// look (theme, paint layers, back plane, materials), the profile's owners
// and the screen. The defaults keep the look in memory, so a level without
// a paint manager still saves and restores it.
class LevelStorageHost {
 public:
  virtual ~LevelStorageHost() = default;
  // The level and puzzle in play; 0 when none.
  virtual uint32_t LevelNameHash() { return 0; }
  virtual bool LevelLoaded() { return LevelNameHash() != 0; }
  virtual uint32_t PuzzleNameHash() { return 0; }
  virtual int32_t GameMode() { return 0; }
  virtual int32_t CurrentUserSlot() { return 0; }

  virtual uint32_t ThemeHash() { return theme; }
  virtual uint32_t WeatherHash() { return weather; }
  virtual uint32_t MusicHash() { return music; }
  virtual void ApplyTheme(uint32_t hash) { theme = hash; }
  virtual void ApplyWeather(uint32_t hash) { weather = hash; }
  virtual void ApplyMusic(uint32_t hash) { music = hash; }
  // Whether a descriptor of the type exists (records naming none are skipped).
  virtual bool KnowsDescriptor(uint32_t type_hash, uint32_t hash);

  virtual void ClearPaintLayers();
  virtual std::vector<SpriteStampState> SpriteStamps() { return stamps; }
  virtual std::vector<StickyTagState> StickyTags() { return tags; }
  virtual std::vector<AcetateState> Acetates() { return acetates; }
  virtual void AddSpriteStamp(const SpriteStampState& s) { stamps.push_back(s); }
  virtual void AddStickyTag(const StickyTagState& s) { tags.push_back(s); }
  virtual void AddAcetate(const AcetateState& s) { acetates.push_back(s); }

  // The material hashes the reskin mode applied per slot (0: own material),
  // "lm" materials left out; empty when the object has no render component.
  virtual std::vector<uint32_t> AppliedMaterials(gob::GameObject* object);
  virtual void ApplyMaterials(gob::GameObject* object, const std::vector<uint32_t>& hashes);

  // The back-plane texture; false when there is none.
  virtual bool ReadBackPlane(SurfaceView* view);
  // Writes n x n colour words (alpha << 24 | B << 16 | G << 8 | R).
  virtual void WriteBackPlane(int32_t n, const uint32_t* words);
  // Starts a screen capture that reports to `sink`; false when there is no screen.
  virtual bool RequestScreenCapture(ScreenRowSink* sink) {
    (void)sink;
    return false;
  }

  virtual void ApplySettings(uint32_t sfx_volume, uint32_t music_volume, uint32_t left_handed) {
    (void)sfx_volume, (void)music_volume, (void)left_handed;
  }
  virtual void SaveUnlocks(uint32_t* words, size_t count) { (void)words, (void)count; }
  virtual void LoadUnlocks(const uint32_t* words, size_t count) { (void)words, (void)count; }
  virtual uint32_t TutorialFlags() { return 0; }
  virtual void SetTutorialFlags(uint32_t bits) { (void)bits; }
  // The chain state of the current level: index << 16 | link state.
  virtual uint32_t ChainState(float* progress) {
    *progress = 0;
    return 0;
  }
  virtual void RestoreChainState(uint32_t packed, float progress) { (void)packed, (void)progress; }
  virtual void HelixBars(float bars[5]) {
    for (int i = 0; i < 5; ++i) bars[i] = 0;
  }
  virtual void SetHelixBars(const float bars[5]) { (void)bars; }
  // Play stops (with force) and glue groups re-link after an apply.
  virtual void StopPlayForced() {}
  // The Game's replay kit: emptied, given each stored object a replay does
  // not rebuild (by dictionary entry hash), then made the solution kit.
  virtual void ClearReplayKit() {}
  virtual void AddToReplayKit(uint32_t entry_hash) { (void)entry_hash; }
  virtual void UseReplayKitAsSolution() {}
  // Objects were rebuilt from records; the world takes them in.
  virtual void ObjectsRebuilt() {}

  // The in-memory look of the defaults.
  uint32_t theme = 0, weather = 0, music = 0;
  std::vector<SpriteStampState> stamps;
  std::vector<StickyTagState> tags;
  std::vector<AcetateState> acetates;
  int32_t back_plane_size = 0;  // n x n A8R8G8B8 texels
  std::vector<uint32_t> back_plane;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> skins;  // object id -> hashes
};

enum class UnpackResult { kOk, kBadFormat, kRejected };

class LevelStorage {
 public:
  LevelStorage();
  ~LevelStorage();
  LevelStorage(const LevelStorage&) = delete;
  LevelStorage& operator=(const LevelStorage&) = delete;

  // The game's one level storage.
  static LevelStorage& Get();

  // Null: the in-memory defaults.
  void SetHost(LevelStorageHost* host);
  LevelStorageHost& host() { return *host_; }

  void Init();
  void Shutdown();
  void ResetProfile();
  // Copies the working profile into the image (not into a read-only one).
  void StoreProfile();
  // The working profile back from the image's copy (what StoreProfile or a
  // profile save last put there); the password stays the one in memory.
  // False when there is no image or it is read-only.
  bool RestoreProfile();
  bool initialised() const { return image_ != nullptr; }

  // ---- The image ----
  uint8_t* image() { return image_.get(); }
  // The image came from the memory card: read its format (an unknown one
  // makes it read-only) and take the profile (a legacy password is moved out).
  void OnImageLoaded();
  bool read_only() const { return read_only_; }
  void RegisterSaveTypes(uint8_t* destination);
  void RestoreLevel();
  // Chooses the current level's slot without applying anything; false when
  // every slot belongs to another level or the image is read-only.
  bool SelectLevelSlot();
  void CaptureLevel(uint32_t puzzle, uint32_t key, bool write);
  void SaveCurrent();
  uint8_t* WriteCreationSlot(int32_t slot, const datamodel::SnapshotProfile& profile);
  bool LoadSaveImage(int32_t slot, uint32_t key);
  // {pointer, size}; {null, 0} for a bad slot or thumbnail.
  std::pair<const uint8_t*, uint32_t> GetSlotThumbnail(int32_t slot);
  uint8_t* FindPuzzleRecord(uint32_t puzzle, uint32_t key);
  bool StorePuzzleState();
  uint32_t GetChainState(uint32_t level_hash) const;
  int32_t current_level_slot() const { return current_slot_; }

  // ---- Creation records ----
  // False when a region filled up and records were left out.
  bool CaptureCreation();
  void ApplyCreation();
  int32_t WritePuzzleRecord(uint8_t* puzzle, uint32_t* running);
  // Rebuilds the puzzle's objects; `replay` keeps only key objects (0x400).
  int32_t RestorePuzzleObjects(const uint8_t* puzzle, bool replay);
  // The current puzzle's stored objects back in the level, then play stops
  // with force; false when the puzzle has no record. The replay form
  // rebuilds only the key objects and hands the others to the replay kit,
  // which becomes the solution kit.
  bool RestorePuzzleSolution();
  bool RestorePuzzleReplay();
  // Whether the current puzzle (or, on a level without one, the level's own
  // state) has a stored record the two above would rebuild.
  bool HoldsPuzzleRecord();
  void AttachPhysicsListeners();
  bool capture_truncated() const { return truncated_; }

  // ---- Content container ----
  bool PackForUpload(const datamodel::SnapshotProfile& profile, const uint8_t** data, uint32_t* size);
  bool PackSlotForUpload(int32_t slot, const uint8_t** data, uint32_t* size);
  // The container must already be in the temporary buffer (temp_buffer()).
  UnpackResult UnpackContent(size_t size, bool replay);
  // Every check and conversion of UnpackContent, the level left alone.
  UnpackResult CheckContent(size_t size);
  bool UnpackSnapshotProfile(const uint8_t* container, size_t size, datamodel::SnapshotProfile* out);
  bool UnpackSnapshotProfileCopy(uint8_t* container, size_t size, const datamodel::SnapshotProfile& profile);
  // {address, size} of a container's thumbnail, {null, 0} when it is refused.
  std::pair<const uint8_t*, uint32_t> RelocateSnapshotProfile(const uint8_t* container, size_t size);
  uint8_t* temp_buffer() { return temp_.get(); }
  // A layout's default creation file: a big-endian type block of format 2,
  // then a SaveCreation at 10,240. The creation (its look: theme, weather,
  // music, back plane, magnets, decorations) is read by the file's own
  // descriptions and applied when the block and the record pass; otherwise
  // the level is left as it was and the reason reported. Either way the
  // image's type block is rebuilt. True when applied.
  bool LoadCreationResource(const uint8_t* data, size_t size);
  const std::string& last_error() const { return error_; }

  // ---- Back plane and thumbnail ----
  bool RunSaveTask();
  void CancelSaveTask();
  void SetForcedSave(bool forced) { slices_ = forced ? 1 : 16; }
  // False while the backdrop compression runs or when there is no screen to
  // capture. The picture is encoded once the capture's rows are in; a
  // capture without 32-bit rows leaves no thumbnail (size 0).
  bool EnsureThumbnailBuffer();
  void Update();
  bool ApplyBackPlane();
  const uint8_t* thumbnail() const { return thumbnail_.get(); }
  uint32_t thumbnail_size() const { return thumbnail_size_; }
  int32_t thumbnail_state() const { return thumbnail_state_; }
  // A capture was asked for and its frame has not been taken yet.
  bool thumbnail_capture_pending() const { return thumbnail_state_ == 1 && !capture_seen_; }
  int32_t backdrop_state() const { return backdrop_state_; }

  // ---- Working records and flags ----
  uint8_t* working_creation() { return creation_.get(); }
  uint8_t* puzzle_buffer(int32_t i) { return puzzles_.get() + i * kPuzzleRegionSize; }
  datamodel::SaveProfileSettings& profile() { return *profile_; }
  const std::string& memory_only_password() const { return password_; }
  void MarkLevelChanged() { flags_ |= 1; }
  void MarkBackdropChanged() { flags_ |= 3; }
  uint8_t flags() const { return flags_; }

  // Checks a stored type block (native order): the one this program writes,
  // or all zero (format 0). Answers the format, or -1 with the reason.
  int32_t CheckTypeBlock(const uint8_t* block, std::string* why) const;

 private:
  friend class ThumbnailSink;
  void ApplyLevel(const uint8_t* puzzle, bool replay);
  // Rewrites every record of the image from the stored layout into this
  // program's and writes this program's type block.
  void ConvertImage(const std::vector<levelstore::SaveType>& layout);
  bool CloneRegion(const uint8_t* source, uint32_t size, uint8_t* destination, bool puzzle, const char* what);
  void WriteLevelSlot();
  void ClearLevel();
  bool EncodeImageStep(const uint8_t* plane, int32_t width, int32_t height, int32_t kind, uint32_t capacity,
                       uint32_t* out_size);
  void CaptureBackPlane();
  void CaptureThumbnailRow(const uint8_t* row);
  void Report(const char* format, ...) __attribute__((format(printf, 2, 3)));

  LevelStorageHost default_host_;
  LevelStorageHost* host_ = &default_host_;
  std::unique_ptr<uint8_t[]> image_;
  std::unique_ptr<uint8_t[]> types_;
  std::unique_ptr<uint8_t[]> creation_;
  std::unique_ptr<uint8_t[]> puzzles_;
  std::unique_ptr<uint8_t[]> temp_;
  // Where a container is converted to be checked, made at the first use and
  // kept: a container-sized block per check is costly to map each time.
  std::unique_ptr<uint8_t[]> convert_;
  uint8_t* ConversionBuffer();
  // The descriptions of the last type block read, kept with its bytes: the
  // download path reads one container's block for the check, the profile,
  // its rewrite and the thumbnail. Null, with the reason, for a block the
  // checks refuse.
  struct ContainerTypes;
  std::unique_ptr<ContainerTypes> container_types_;
  const std::vector<levelstore::SaveType>* ReadContainerTypes(const uint8_t* big_endian, std::string* why);
  // Records of another layout converted into this program's: a creation
  // region, then a puzzle region.
  std::unique_ptr<uint8_t[]> converted_;
  uint8_t* ConvertedRecords();
  // The container in the temporary buffer checked and converted: its
  // creation and puzzle record (null without one) in this program's layout.
  UnpackResult ReadContent(size_t size, const uint8_t** creation, const uint8_t** landing);
  std::unique_ptr<uint8_t[]> thumbnail_;
  std::unique_ptr<datamodel::SaveProfileSettings> profile_;
  std::string password_;
  int32_t current_slot_ = -1;
  bool read_only_ = false;
  bool truncated_ = false;
  uint8_t flags_ = 0;
  std::string error_;

  // Back-plane compression.
  int32_t backdrop_state_ = 0;
  int32_t encoder_state_ = 0;
  int32_t slices_ = 16;
  uint32_t write_offset_ = kCreationHeaderSize;
  float quality_ = 99.0f;
  float quality_step_ = 2.0f;
  int32_t rows_written_ = 0;
  uint32_t colour_size_ = 0;
  int32_t plane_width_ = 0, plane_height_ = 0;
  std::vector<uint8_t> colour_plane_;
  std::vector<uint8_t> alpha_plane_;
  JpegEncoder encoder_;

  // Thumbnail.
  int32_t thumbnail_state_ = 0;
  int32_t thumbnail_quality_ = 80;
  uint32_t thumbnail_size_ = 0;
  std::vector<uint8_t> capture_;
  float capture_accumulator_ = 0;
  int32_t capture_row_ = 0;
  int32_t capture_width_ = 0;
  int32_t capture_left_ = 0;  // the first column of the band the thumbnail takes
  int32_t capture_bits_ = 0;
  bool capture_seen_ = false;
  std::unique_ptr<ScreenRowSink> sink_;
};

// The level storage's reference record name hash of each save type.
uint32_t SaveTypeHash(int32_t index);

#endif  // ZANVIL_GAMEPLAY_LEVELSTORE_LEVEL_STORAGE_H_
