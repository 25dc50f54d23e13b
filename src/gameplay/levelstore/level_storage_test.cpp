#include "gameplay/levelstore/level_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "gameplay/levels/level_puzzles.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/levelstore/level_storage_testutil.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"

using datamodel::StoreU32;
using gob::GameObject;
using gob::GameObjectManager;

namespace {

const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Tri GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "hub" Physics { Shape 1 Mass 1
        Polygons [ { Vertices [ { X -1 Y -0.2 } { X 1 Y -0.2 } { X 1 Y 0.2 } { X -1 Y 0.2 } ] } ] } }
      { Name "a" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } Joint { Attach 1 Type 0 MaxDistance 1 } } }
      { Name "b" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } Joint { Attach 1 Type 0 MaxDistance 1 } } }
    ]
  }
  object Lamp GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "lamp" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.1 } } } ]
    Magnet 1
  }
)";

class LevelStorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    scene_ = std::make_unique<gob::PhysicsScene>(kDictionary);
    ASSERT_TRUE(scene_->ok()) << scene_->error();
    host_.level = HashNameNoCase("Theme_Park");
    storage_.SetHost(&host_);
    storage_.Init();
  }
  void TearDown() override {
    storage_.Shutdown();
    scene_.reset();
  }

  GameObject* Place(const char* entry, const char* name, float x, float y, float angle, float scale,
                    uint32_t flags) {
    cMatrix m = cMatrix::kIdentity;
    m.m[3][0] = x;
    m.m[3][1] = y;
    GameObject* o = GameObjectManager::Get().CreateObject(entry, name, m, 0, flags);
    if (o != nullptr) SetRotationAboutZ(o, angle, scale);
    if (o != nullptr) o->UpdateMatrixScale();
    return o;
  }
  // The object update takes new objects in (bodies, scale).
  static void Settle() {
    for (int i = 0; i < 3; ++i) GameObjectManager::Get().Update();
  }

  TestLevelHost host_;
  LevelStorage storage_;
  std::unique_ptr<gob::PhysicsScene> scene_;
};

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Positions come back within the first range's step; rotations within its
// step over the quaternion.
void ExpectSamePoses(const std::vector<ObjectPose>& a, const std::vector<ObjectPose>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].name);
    EXPECT_EQ(a[i].id, b[i].id);
    EXPECT_EQ(a[i].entry, b[i].entry);
    EXPECT_EQ(a[i].flags, b[i].flags);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[i].matrix.m[r][c], b[i].matrix.m[r][c], 0.01f) << r << c;
  }
}

TEST_F(LevelStorageTest, QuantisationClampsAndKeepsItsRanges) {
  struct Case {
    float value;
    QuantRange range;
    float back;
    float tolerance;
  } cases[] = {
      {2000.0f, kAcetateRange, 1024.0f, 0.0f},         {-5000.0f, kAcetateRange, -1024.0f, 0.0f},
      {12.3456f, kPlacementRange, 12.3456f, 0.002f},   {300.0f, kPlacementRange, 128.0f, 0.0f},
      {1.5707964f, kRotationRange, 1.5707964f, 1e-4f}, {-3.2f, kRotationRange, -3.14159265f, 1e-6f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.back, Dequantise(Quantise(c.value, c.range), c.range), c.tolerance) << c.value;
  }
  EXPECT_EQ(64000, Quantise(128.0f, kPlacementRange));
  EXPECT_EQ(31416, Quantise(3.14159265f, kRotationRange));
}

TEST_F(LevelStorageTest, TypeBlockHoldsTheEighteenSaveTypes) {
  std::vector<uint8_t> block(kTypeBlockSize);
  storage_.RegisterSaveTypes(block.data());
  EXPECT_EQ(4u, U32(&block[0]));
  EXPECT_EQ(32u, U32(&block[4]));
  EXPECT_EQ(18u, U32(&block[8]));
  // Sizes and element counts of the stored types, read at the stored offsets.
  const struct {
    const char* name;
    uint32_t size, elements;
  } types[] = {{"SaveCreation", 76, 11},      {"SaveTheme", 4, 1},
               {"SaveWeather", 4, 1},         {"SaveBackPlane", 16, 2},
               {"SaveImageData", 1, 1},       {"SaveMagnet", 40, 5},
               {"SaveMagnetData", 20, 3},     {"SaveDecorative", 16, 4},
               {"SaveStickyTag", 28, 9},      {"SaveAcetates", 24, 12},
               {"SaveSkinning", 140, 3},      {"SaveSkinningData", 128, 1},
               {"SavePuzzle", 16, 3},         {"SavePhysics", 32, 3},
               {"SavePhysicsData", 20, 5},    {"SaveProfileSettings", 17292, 13},
               {"SnapshotProfile", 1608, 16}, {"Content", 8, 2}};
  uint32_t elements_at = 900;
  for (int i = 0; i < 18; ++i) {
    const uint8_t* info = &block[36 + 48 * i];
    SCOPED_TRACE(types[i].name);
    EXPECT_EQ(elements_at - 4, U32(info));
    EXPECT_EQ(types[i].elements, U32(info + 4));
    EXPECT_EQ(HashNameNoCase(types[i].name), U32(info + 12));
    EXPECT_EQ(types[i].size, U32(info + 16));
    elements_at += 48 * types[i].elements;
  }
  EXPECT_EQ(5460u, elements_at);
  for (size_t at = 5460; at < block.size(); ++at) ASSERT_EQ(0, block[at]);
}

TEST_F(LevelStorageTest, LevelRoundTripThroughTheImage) {
  storage_.RestoreLevel();
  // Objects as placed: rotated and scaled, and their matrices as the
  // object update leaves them.
  GameObject* crate = Place("Crate", "crate_1", -3.0f, 1.5f, 1.5707964f, 1.25f, gob::kFlagPlacedByPlayer);
  GameObject* tri = Place("Tri", "tri_1", 4.0f, 2.0f, 0.3f, 1.0f, gob::kFlagPlacedByPlayer);
  GameObject* held =
      Place("Crate", "held", 9.0f, 1.0f, 0.0f, 1.0f, gob::kFlagPlacedByPlayer | gob::kFlagMagnetHeld);
  ASSERT_TRUE(crate && tri && held);
  Settle();
  int n = 0;
  for (GameObject* p = tri->GetNextPart(); p != nullptr; p = p->GetNextPart()) ++n;
  ASSERT_EQ(2, n);
  FillLook(&host_, crate->GetId());
  host_.ApplyMaterials(tri, std::vector<uint32_t>(40, 0xABCD));
  const std::vector<ObjectPose> before = PlacedObjects();
  const TestLevelHost look = host_;

  // Saved from the level, with the back plane compressed first.
  storage_.MarkBackdropChanged();
  for (int i = 0; i < 2000 && !storage_.RunSaveTask(); ++i) {
  }
  storage_.CaptureLevel(0, 1, true);
  EXPECT_FALSE(storage_.capture_truncated());
  // An object a magnet holds is no magnet record; it is kept by the puzzle record.
  const auto* header = reinterpret_cast<const datamodel::SaveCreation*>(storage_.working_creation());
  EXPECT_EQ(2u, header->MagnetData.count);
  EXPECT_EQ(3u, U32(storage_.FindPuzzleRecord(0, 1) + 4));
  EXPECT_EQ(0, storage_.current_level_slot());
  std::vector<uint8_t> image(storage_.image(), storage_.image() + kSaveImageSize);

  // A fresh start over the same image: everything comes back once.
  host_.ClearPaintLayers();
  host_.skins.clear();
  host_.back_plane.assign(host_.back_plane.size(), 0);
  LevelStorage again;
  again.SetHost(&host_);
  again.Init();
  std::memcpy(again.image(), image.data(), kSaveImageSize);
  again.OnImageLoaded();
  again.RestoreLevel();
  Settle();
  ExpectSamePoses(before, PlacedObjects());
  ExpectSameLook(look, host_);
  again.Shutdown();
}

// A prop stuck to the scenery (kind 1) is saved with the player's objects
// and must come back as a prop, not as a player object of kind 0.
TEST_F(LevelStorageTest, PropsComeBackAsPropsAndPlayerObjectsAsTheirs) {
  storage_.RestoreLevel();
  cMatrix m = cMatrix::kIdentity;
  m.m[3][2] = -6.0f;
  ASSERT_NE(nullptr, GameObjectManager::Get().CreateObject("Lamp", "prop", m, 1, gob::kFlagPlacedByPlayer));
  ASSERT_NE(nullptr, Place("Crate", "crate", 2.0f, 1.0f, 0.0f, 1.0f, gob::kFlagPlacedByPlayer));
  Settle();
  storage_.CaptureLevel(0, 1, true);
  std::vector<uint8_t> image(storage_.image(), storage_.image() + kSaveImageSize);
  std::vector<GameObject*> gone;
  GameObjectManager& objects = GameObjectManager::Get();
  for (GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if ((o->flags & gob::kFlagPlacedByPlayer) != 0 && o->GetRoot() == o) gone.push_back(o);
  }
  for (GameObject* o : gone) objects.DestroyObject(o);

  LevelStorage again;
  again.SetHost(&host_);
  again.Init();
  std::memcpy(again.image(), image.data(), kSaveImageSize);
  again.OnImageLoaded();
  again.RestoreLevel();
  Settle();
  int props = 0, playerObjects = 0;
  for (GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if ((o->flags & gob::kFlagPlacedByPlayer) == 0) continue;
    if (o->kind == 1) {
      ++props;
      EXPECT_EQ(o->entry, objects.FindDictionaryEntry("Lamp"));
      EXPECT_NEAR(o->matrix.m[3][2], -6.0f, 1e-3f);
    } else {
      ++playerObjects;
    }
  }
  EXPECT_EQ(1, props);
  EXPECT_EQ(1, playerObjects);
  again.Shutdown();
}

TEST_F(LevelStorageTest, LevelSlotsAreFoundByTheLevelHash) {
  // A never-written image: the first level takes slot 0.
  storage_.RestoreLevel();
  EXPECT_EQ(0, storage_.current_level_slot());
  scene_->Create("Crate", "c", 1.0f, 1.0f, gob::kFlagPlacedByPlayer);
  storage_.CaptureLevel(0, 1, true);
  for (int level = 1; level < 16; ++level) {
    host_.level = 1000 + level;
    storage_.RestoreLevel();
    EXPECT_EQ(level, storage_.current_level_slot());
    storage_.CaptureLevel(0, 1, true);
  }
  // The first level is found again, not given a new slot.
  host_.level = HashNameNoCase("Theme_Park");
  storage_.RestoreLevel();
  EXPECT_EQ(0, storage_.current_level_slot());
  ASSERT_EQ(1u, PlacedObjects().size());
  // A seventeenth level has no slot: saving it writes the profile only.
  host_.level = 5000;
  storage_.RestoreLevel();
  EXPECT_EQ(-1, storage_.current_level_slot());
  std::vector<uint8_t> slots(storage_.image() + kLevelSlotsOffset, storage_.image() + kUserSlotsOffset);
  host_.tutorials = 0x55;
  storage_.CaptureLevel(0, 1, true);
  EXPECT_TRUE(std::equal(slots.begin(), slots.end(), storage_.image() + kLevelSlotsOffset));
  EXPECT_EQ(0x55u, U32(storage_.image() + kProfileOffset + 16944));
}

TEST_F(LevelStorageTest, PuzzleSolutionAndReplayRebuildTheStoredObjects) {
  storage_.RestoreLevel();
  host_.forced_stops = 0;
  host_.puzzle = 0x5151;
  EXPECT_FALSE(storage_.RestorePuzzleSolution());  // nothing stored yet
  EXPECT_FALSE(storage_.RestorePuzzleReplay());
  // A key object (0x400) and one the player placed.
  ASSERT_NE(nullptr, Place("Crate", "key", -3.0f, 1.0f, 0.0f, 1.0f, gob::kFlagPlacedByPlayer | 0x400));
  GameObject* tri = Place("Tri", "tri", 4.0f, 2.0f, 0.0f, 1.0f, gob::kFlagPlacedByPlayer);
  ASSERT_NE(nullptr, tri);
  const uint32_t tri_entry = tri->entryHash;
  Settle();
  storage_.CaptureLevel(host_.puzzle, 1, false);
  auto clear = [] {
    std::vector<GameObject*> gone;
    GameObjectManager& objects = GameObjectManager::Get();
    for (GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->GetRoot() == o && (o->flags & gob::kFlagPlacedByPlayer) != 0) gone.push_back(o);
    }
    for (GameObject* o : gone) objects.DestroyObject(o);
    Settle();
  };
  clear();

  ASSERT_TRUE(storage_.RestorePuzzleReplay());
  Settle();
  std::vector<ObjectPose> now = PlacedObjects();
  ASSERT_EQ(1u, now.size());  // the key object only
  EXPECT_EQ(std::vector<uint32_t>{tri_entry}, host_.replay_kit);
  EXPECT_TRUE(host_.replay_kit_is_solution);
  EXPECT_EQ(1, host_.forced_stops);

  clear();
  ASSERT_TRUE(storage_.RestorePuzzleSolution());
  Settle();
  EXPECT_EQ(4u, PlacedObjects().size());  // both, the triangle with its two parts
  EXPECT_EQ(2, host_.forced_stops);

  // A level without a puzzle keeps its own state under the hash 0; a
  // player's puzzle made there comes back from it the same way, and a free
  // buffer is not taken for that record.
  host_.puzzle = 0;
  EXPECT_FALSE(storage_.HoldsPuzzleRecord());
  EXPECT_FALSE(storage_.RestorePuzzleReplay());
  storage_.CaptureLevel(0, 1, false);
  EXPECT_TRUE(storage_.HoldsPuzzleRecord());
  clear();
  ASSERT_TRUE(storage_.RestorePuzzleReplay());
  Settle();
  EXPECT_EQ(1u, PlacedObjects().size());
}

TEST(LevelIndexTest, RowsAreFoundByTheirNameHash) {
  for (int32_t i = 0; i < kLevelTableSize; ++i)
    EXPECT_EQ(i, LevelIndexFromHash(HashNameNoCase(LevelTable()[i].name)));
  EXPECT_EQ(kNoLevelIndex, LevelIndexFromHash(HashNameNoCase("No_Such_Level")));
  EXPECT_EQ(kNoLevelIndex, LevelIndexFromHash(0));
}

TEST_F(LevelStorageTest, SaveHookFollowsTheGameMode) {
  storage_.RestoreLevel();
  scene_->Create("Crate", "c", 1.0f, 1.0f, gob::kFlagPlacedByPlayer);
  // Mode 0 with no change since the last save writes the profile only.
  storage_.SaveCurrent();
  EXPECT_EQ(0u, U32(storage_.image() + kLevelSlotsOffset + 64));
  storage_.MarkLevelChanged();
  storage_.SaveCurrent();
  EXPECT_EQ(host_.level, U32(storage_.image() + kLevelSlotsOffset + 64));
  EXPECT_EQ(0, storage_.flags() & 1);
}

TEST_F(LevelStorageTest, UserSlotsPlaceTheirThumbnailBehindThePuzzleRecordIfAny) {
  datamodel::SnapshotProfile profile{};
  profile.Score = 77;
  uint8_t* slot = storage_.WriteCreationSlot(2, profile);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(77, reinterpret_cast<const datamodel::SnapshotProfile*>(slot)->Score);
  EXPECT_EQ(kUserThumbnailOffset, U32(slot + 8));
  EXPECT_EQ(kThumbnailSize, U32(slot + 12));
  // Every puzzle buffer taken by other puzzles: no record, the thumbnail
  // moves to the puzzle's place.
  for (int i = 0; i < kPuzzleBufferCount; ++i) {
    const uint32_t words[4] = {0, 0, 100u + i, 1};
    std::memcpy(storage_.puzzle_buffer(i), words, sizeof(words));
  }
  slot = storage_.WriteCreationSlot(3, profile);
  EXPECT_EQ(kUserPuzzleOffset, U32(slot + 8));
  EXPECT_EQ(kThumbnailSize, storage_.GetSlotThumbnail(3).second);
  EXPECT_EQ(slot + kUserPuzzleOffset, storage_.GetSlotThumbnail(3).first);
}

TEST_F(LevelStorageTest, TheOnlinePasswordNeverReachesTheImage) {
  uint8_t* stored = storage_.image() + kProfileOffset + 17228;
  std::memcpy(stored, "hunter2", 8);
  std::memcpy(stored - 256, "player", 7);
  storage_.OnImageLoaded();
  EXPECT_EQ("hunter2", storage_.memory_only_password());
  EXPECT_EQ(0, stored[0]);
  storage_.CaptureLevel(0, 1, true);
  storage_.SaveCurrent();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0, stored[i]);
  EXPECT_STREQ("player", reinterpret_cast<const char*>(stored - 256));
}

// Leaving another player's item puts back the profile stored before it was
// played: what changed since is dropped, the signed-in password is kept,
// and an image this program may not write gives nothing back.
TEST_F(LevelStorageTest, TheStoredProfileComesBackOverTheWorkingOne) {
  uint8_t* stored = storage_.image() + kProfileOffset + 17228;
  std::memcpy(stored, "hunter2", 8);
  storage_.OnImageLoaded();
  datamodel::SaveProfileSettings& profile = storage_.profile();
  profile.MusicVolume = 7;
  profile.UnlockingData[3] = 0x55;
  storage_.StoreProfile();
  profile.MusicVolume = 2;
  profile.UnlockingData[3] = 0xffffffffu;
  ASSERT_TRUE(storage_.RestoreProfile());
  EXPECT_EQ(7u, profile.MusicVolume);
  EXPECT_EQ(0x55u, profile.UnlockingData[3]);
  EXPECT_EQ("hunter2", storage_.memory_only_password());

  std::memcpy(storage_.image(), "\x63\0\0\0", 4);  // a format of another program
  storage_.OnImageLoaded();
  ASSERT_TRUE(storage_.read_only());
  profile.MusicVolume = 2;
  EXPECT_FALSE(storage_.RestoreProfile());
  EXPECT_EQ(2u, profile.MusicVolume);
}

TEST_F(LevelStorageTest, DamagedSlotsAndUnknownLayoutsAreNeverTrusted) {
  scene_->Create("Crate", "c", 1.0f, 1.0f, gob::kFlagPlacedByPlayer);
  storage_.RestoreLevel();
  scene_->Create("Crate", "c2", 2.0f, 1.0f, gob::kFlagPlacedByPlayer);
  storage_.CaptureLevel(0, 1, true);
  uint8_t* slot = storage_.image() + kLevelSlotsOffset;
  // A magnet array that runs past its region: the slot reads as empty.
  const uint32_t far = kCreationRegionSize - 8;
  std::memcpy(slot + 24, &far, 4);
  storage_.RestoreLevel();
  EXPECT_TRUE(PlacedObjects().empty());
  EXPECT_NE(std::string::npos, storage_.last_error().find("level slot 0"));

  // An image of another layout: restored as empty and never written.
  storage_.image()[0] = 5;
  const std::vector<uint8_t> image(storage_.image(), storage_.image() + kSaveImageSize);
  storage_.OnImageLoaded();
  EXPECT_TRUE(storage_.read_only());
  scene_->Create("Crate", "c3", 2.0f, 1.0f, gob::kFlagPlacedByPlayer);
  storage_.MarkLevelChanged();
  storage_.CaptureLevel(0, 1, true);
  storage_.SaveCurrent();
  storage_.ResetProfile();
  EXPECT_EQ(nullptr, storage_.WriteCreationSlot(0, datamodel::SnapshotProfile{}));
  EXPECT_EQ(0, std::memcmp(image.data(), storage_.image(), kSaveImageSize));
}

// The stored row of element `name` of the image's type `type` (native order).
uint8_t* ImageRow(uint8_t* image, int type, const char* name) {
  const uint8_t* info = image + 36 + type * 48;
  for (uint32_t k = 0; k < U32(info + 4); ++k) {
    uint8_t* row = image + 4 + U32(info) + k * 48;
    if (U32(row + 4) == HashNameNoCase(name)) return row;
  }
  return nullptr;
}

// A never-written image has no creation to load; one written under another
// layout is converted whole when it loads: its level slot and profile read
// by the stored descriptions, and the image carries this program's type
// block from then on.
TEST_F(LevelStorageTest, AnImageOfAnotherLayoutIsConvertedWhenItLoads) {
  std::memset(storage_.image(), 0, kSaveImageSize);
  storage_.OnImageLoaded();
  storage_.RestoreLevel();
  scene_->Create("Crate", "c", 1.0f, 1.0f, gob::kFlagPlacedByPlayer);
  const std::vector<ObjectPose> placed = PlacedObjects();
  EXPECT_FALSE(storage_.LoadSaveImage(0, 0));
  ExpectSamePoses(placed, PlacedObjects());

  host_.weather = 0x2222;
  host_.music = 0x3333;
  storage_.profile().SFXVolume = 55;
  storage_.profile().AwardStorage.balloonsBurst = 7;
  storage_.CaptureLevel(0, 1, true);
  ASSERT_NE(nullptr, storage_.WriteCreationSlot(2, datamodel::SnapshotProfile{}));
  uint8_t* image = storage_.image();
  uint8_t* level = ImageRow(image, 0, "LevelHash");
  uint8_t* music = ImageRow(image, 0, "MusicHash");
  ASSERT_TRUE(level != nullptr && music != nullptr);
  for (int i = 0; i < 4; ++i) std::swap(level[16 + i], music[16 + i]);
  for (uint8_t* creation : {image + kLevelSlotsOffset, image + kUserSlotsOffset + 2 * kSlotSize + 10240})
    std::swap_ranges(creation + 64, creation + 68, creation + 72);
  StoreU32(ImageRow(image, 0, "WeatherData") + 4, HashNameNoCase("Climate"));
  StoreU32(ImageRow(image, 15, "SFXVolume") + 16, 164);  // trades places with MusicVolume
  StoreU32(ImageRow(image, 15, "MusicVolume") + 16, 160);
  std::swap_ranges(image + kProfileOffset + 160, image + kProfileOffset + 164, image + kProfileOffset + 164);
  StoreU32(image, 0);

  storage_.profile() = datamodel::SaveProfileSettings{};
  storage_.OnImageLoaded();
  ASSERT_FALSE(storage_.read_only()) << storage_.last_error();
  EXPECT_EQ(static_cast<int32_t>(kSaveFormat), storage_.CheckTypeBlock(image, nullptr));
  EXPECT_EQ(55u, storage_.profile().SFXVolume);
  EXPECT_EQ(7, storage_.profile().AwardStorage.balloonsBurst);
  host_.weather = host_.music = 0x9999;
  storage_.RestoreLevel();
  EXPECT_EQ(0, storage_.current_level_slot());
  ExpectSamePoses(placed, PlacedObjects());
  EXPECT_EQ(0x3333u, host_.music);
  EXPECT_EQ(0u, host_.weather);  // stored under a name this program does not know
  host_.music = 0x9999;
  ASSERT_TRUE(storage_.LoadSaveImage(2, 0));
  ExpectSamePoses(placed, PlacedObjects());
  EXPECT_EQ(0x3333u, host_.music);
}

TEST_F(LevelStorageTest, CaptureStopsAtTheEndOfItsRegions) {
  // More acetates than the creation region holds beside a full back plane.
  host_.acetates.assign(15000, AcetateState{7, 0xFF00FF00u, 1, 2, 0, 1, 0, 0, 0});
  EXPECT_FALSE(storage_.CaptureCreation());
  EXPECT_TRUE(storage_.capture_truncated());
  const auto* header = reinterpret_cast<const datamodel::SaveCreation*>(storage_.working_creation());
  EXPECT_LT(header->AcetatesData.count, 15000u);
  EXPECT_LE(header->AcetatesData.items.value + header->AcetatesData.count * 24, kCreationRegionSize);
  // More placed objects than a puzzle region holds.
  for (int i = 0; i < 170; ++i)
    scene_->Create("Crate", nullptr, -30.0f + 0.3f * i, 5.0f, gob::kFlagPlacedByPlayer);
  std::vector<uint8_t> puzzle(kPuzzleRegionSize);
  uint32_t running = 16;
  const int32_t stored = storage_.WritePuzzleRecord(puzzle.data(), &running);
  EXPECT_EQ((kPuzzleRegionSize - 16) / 32, static_cast<uint32_t>(stored));
  EXPECT_LE(running, kPuzzleRegionSize);
}

}  // namespace

namespace {

uint32_t BE(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

class ContainerTest : public LevelStorageTest {
 protected:
  void SetUp() override {
    LevelStorageTest::SetUp();
    storage_.RestoreLevel();
    crate_ = Place("Crate", "crate_1", -3.0f, 1.5f, 0.0f, 1.0f, gob::kFlagPlacedByPlayer | 0x400);
    tri_ = Place("Tri", "tri_1", 4.0f, 2.0f, 0.0f, 1.0f, gob::kFlagPlacedByPlayer);
    Settle();
    FillLook(&host_, crate_->GetId());
    host_.puzzle = HashNameNoCase("Theme_Park_Puzzle");
    storage_.MarkBackdropChanged();
    while (!storage_.RunSaveTask()) {
    }
    host_.screen_width = 64;
    host_.screen_height = 36;
    host_.screen.assign(64 * 36 * 4, 0x80);
    ASSERT_TRUE(storage_.EnsureThumbnailBuffer());
    while (storage_.thumbnail_state() != 0) storage_.Update();
    profile_.Score = 1234;
    profile_.Name[0] = u'Z';
  }

  std::vector<uint8_t> Pack() {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_TRUE(storage_.PackForUpload(profile_, &data, &size));
    return std::vector<uint8_t>(data, data + size);
  }

  UnpackResult Unpack(const std::vector<uint8_t>& container) {
    std::memcpy(storage_.temp_buffer(), container.data(),
                std::min<size_t>(container.size(), kTempBufferSize));
    return storage_.UnpackContent(container.size(), false);
  }

  GameObject* crate_ = nullptr;
  GameObject* tri_ = nullptr;
  datamodel::SnapshotProfile profile_{};
};

// Reads the container by its documented layout, every number big-endian.
TEST_F(ContainerTest, PackedFieldsReadBigEndianAtTheirPlaces) {
  const std::vector<uint8_t> c = Pack();
  ASSERT_EQ(kContainerSize, c.size());
  EXPECT_EQ(0, c[0]);
  EXPECT_EQ(0, c[1]);
  EXPECT_EQ(0, c[2]);
  EXPECT_EQ(4, c[3]);
  EXPECT_EQ(32u, BE(&c[4]));
  EXPECT_EQ(18u, BE(&c[8]));
  EXPECT_EQ(HashNameNoCase("SaveCreation"), BE(&c[36 + 12]));
  EXPECT_EQ(17292u, BE(&c[36 + 15 * 48 + 16]));
  // SnapshotProfile at 10,240.
  const uint8_t* p = &c[10240];
  EXPECT_EQ(1234u, BE(p + 20));
  EXPECT_EQ(u'Z', BE16(p + 1068));
  EXPECT_EQ(322560u, BE(p + 8));
  EXPECT_EQ(40960u, BE(p + 12));
  // The thumbnail is a JPEG, byte for byte the one made.
  EXPECT_EQ(0, std::memcmp(&c[332800], storage_.thumbnail(), kThumbnailSize));
  EXPECT_EQ(0xFF, c[332800]);
  EXPECT_EQ(0xD8, c[332801]);
  // SaveCreation at 20,480: offsets from its start.
  const uint8_t* s = &c[20480];
  EXPECT_EQ(0x1111u, BE(s + 0));
  EXPECT_EQ(0x2222u, BE(s + 4));
  EXPECT_EQ(76u, BE(s + 8));
  const uint32_t rgb = BE(s + 12);
  EXPECT_EQ(76u + rgb, BE(s + 16));
  EXPECT_GT(BE(s + 20), 0u);
  EXPECT_EQ(0xFF, s[76]);
  EXPECT_EQ(0xD8, s[77]);
  EXPECT_EQ(host_.level, BE(s + 64));
  EXPECT_EQ(1u, BE(s + 68));
  EXPECT_EQ(0x3333u, BE(s + 72));
  ASSERT_EQ(2u, BE(s + 28));
  const uint8_t* magnets = s + BE(s + 24);
  EXPECT_EQ(crate_->entryHash, BE(magnets + 28));
  EXPECT_EQ(crate_->GetId(), BE(magnets + 32));
  EXPECT_EQ(crate_->flags, BE(magnets + 36));
  EXPECT_NEAR(-3.0f, BE16(magnets + 4) * 0.004f - 128.0f, 0.004f);
  const uint8_t* tri = magnets + 40;
  ASSERT_EQ(2u, BE(tri + 24));
  const uint8_t* children = s + BE(tri + 20);
  EXPECT_NEAR(tri_->GetNextPart()->matrix.m[3][0], BE16(children + 4) * 0.004f - 128.0f, 0.004f);
  ASSERT_EQ(2u, BE(s + 36));
  EXPECT_EQ(0x51u, BE(s + BE(s + 32)));
  ASSERT_EQ(2u, BE(s + 44));
  EXPECT_EQ(0xFFFFFFFFu, BE(s + BE(s + 40) + 28 + 4));
  ASSERT_EQ(2u, BE(s + 52));
  const uint8_t* acetate = s + BE(s + 48);
  EXPECT_EQ(0xFF102030u, BE(acetate + 4));
  EXPECT_EQ(10240, BE16(acetate + 8));  // x 2000 clamped to 1024
  // SavePuzzle at 327,680.
  const uint8_t* z = &c[327680];
  EXPECT_EQ(host_.puzzle, BE(z + 8));
  EXPECT_EQ(1u, BE(z + 12));
  ASSERT_EQ(2u, BE(z + 4));
  const uint8_t* physics = z + BE(z + 0);
  EXPECT_EQ(crate_->entryHash, BE(physics + 28));
  EXPECT_EQ(crate_->GetId(), BE(physics + 0));
  EXPECT_EQ(crate_->flags & 0xFFFF, BE16(physics + 4));
  const uint32_t x = BE(physics + 8);
  float fx;
  std::memcpy(&fx, &x, 4);
  EXPECT_FLOAT_EQ(crate_->matrix.m[3][0], fx);
  EXPECT_EQ(2u, BE(physics + 32 + 24));
}

TEST_F(ContainerTest, UnpackRestoresTheCreationAndLeavesTheContainerAlone) {
  const std::vector<uint8_t> c = Pack();
  const uint32_t tri_entry = tri_->entryHash;
  const std::vector<ObjectPose> before = PlacedObjects();
  const TestLevelHost look = host_;
  for (GameObject* o : {crate_, tri_}) GameObjectManager::Get().DestroyObject(o);
  host_.ClearPaintLayers();
  host_.back_plane.assign(host_.back_plane.size(), 0);
  host_.skins.clear();
  ASSERT_EQ(UnpackResult::kOk, Unpack(c));
  Settle();
  ExpectSamePoses(before, PlacedObjects());
  ExpectSameLook(look, host_);
  EXPECT_EQ(0, std::memcmp(storage_.temp_buffer(), c.data(), kContainerSize));
  // With the replay flag only the key objects (0x400) are rebuilt; the
  // others make the kit the player places again.
  ASSERT_EQ(UnpackResult::kOk, storage_.UnpackContent(kContainerSize, true));
  EXPECT_EQ(2u, PlacedObjects().size() - 2);  // both magnets, none from the puzzle
  EXPECT_EQ(std::vector<uint32_t>{tri_entry}, host_.replay_kit);
  EXPECT_TRUE(host_.replay_kit_is_solution);
}

TEST_F(ContainerTest, DefaultCreationFileAppliesItsLookOrNothing) {
  // A default creation file: the container's type block with format 2, then its creation.
  const std::vector<uint8_t> c = Pack();
  std::vector<uint8_t> file(c.begin(), c.begin() + kTypeBlockSize);
  file.insert(file.end(), c.begin() + kContainerCreationOffset,
              c.begin() + kContainerCreationOffset + kCreationRegionSize);
  file[0] = file[1] = file[2] = 0;
  file[3] = 2;
  const TestLevelHost look = host_;
  auto damaged = [&](size_t at) {
    std::vector<uint8_t> bad = file;
    bad[at] ^= 0x40;
    return bad;
  };
  std::vector<uint8_t> format4 = file;
  format4[3] = 4;
  for (const std::vector<uint8_t>& bad :
       {format4, damaged(36 + 17), std::vector<uint8_t>(file.begin(), file.begin() + 100)}) {
    host_.ClearPaintLayers();
    EXPECT_FALSE(storage_.LoadCreationResource(bad.data(), bad.size()));
    EXPECT_TRUE(host_.stamps.empty() && host_.acetates.empty());
  }
  host_.ClearPaintLayers();
  host_.back_plane.assign(host_.back_plane.size(), 0);
  ASSERT_TRUE(storage_.LoadCreationResource(file.data(), file.size()));
  ExpectSameLook(look, host_);
  EXPECT_EQ(kSaveFormat, U32(storage_.image()));  // the image's type block is this program's
}

TEST_F(ContainerTest, RefusedContainersLeaveTheLevelAsItWas) {
  const std::vector<uint8_t> good = Pack();
  struct Case {
    const char* name;
    size_t size;
    uint32_t at;
    uint32_t value;  // written big-endian
    UnpackResult result;
  } cases[] = {
      {"short", kContainerSize - 1, 0, 4, UnpackResult::kBadFormat},
      {"format 5", kContainerSize, 0, 5, UnpackResult::kBadFormat},
      {"type size 0", kContainerSize, 36 + 16, 0, UnpackResult::kRejected},
      {"type size beyond any region", kContainerSize, 36 + 16, 307201, UnpackResult::kRejected},
      {"type count beyond the block", kContainerSize, 8, 1000, UnpackResult::kRejected},
      {"element table past the block", kContainerSize, 36, 10200, UnpackResult::kRejected},
      {"element past its record", kContainerSize, 900 + 16, 76, UnpackResult::kRejected},
      {"element of no known kind", kContainerSize, 900 + 8 * 48 + 12, 0x1234, UnpackResult::kRejected},
      {"no type described", kContainerSize, 8, 0, UnpackResult::kRejected},
      {"magnets past the region", kContainerSize, 20480 + 24, 307190, UnpackResult::kRejected},
      {"magnet count huge", kContainerSize, 20480 + 28, 0x10000000, UnpackResult::kRejected},
      {"colour stream past the region", kContainerSize, 20480 + 12, 307200, UnpackResult::kRejected},
      {"puzzle records past the region", kContainerSize, 327680 + 4, 1000, UnpackResult::kRejected},
      {"thumbnail out of place", kContainerSize, 10240 + 8, 100, UnpackResult::kRejected},
      {"thumbnail count", kContainerSize, 10240 + 12, 50000, UnpackResult::kRejected},
  };
  const std::vector<ObjectPose> before = PlacedObjects();
  const TestLevelHost look = host_;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> c = good;
    c.resize(k.size);
    c[k.at] = static_cast<uint8_t>(k.value >> 24);
    c[k.at + 1] = static_cast<uint8_t>(k.value >> 16);
    c[k.at + 2] = static_cast<uint8_t>(k.value >> 8);
    c[k.at + 3] = static_cast<uint8_t>(k.value);
    EXPECT_EQ(k.result, Unpack(c));
    EXPECT_FALSE(storage_.last_error().empty());
    ExpectSamePoses(before, PlacedObjects());
    EXPECT_EQ(look.back_plane, host_.back_plane);
    ASSERT_EQ(look.acetates.size(), host_.acetates.size());
    EXPECT_EQ(look.acetates[0].x, host_.acetates[0].x);
    ASSERT_EQ(look.tags.size(), host_.tags.size());
    EXPECT_EQ(look.tags[1].owner, host_.tags[1].owner);
    EXPECT_EQ(look.stamps.size(), host_.stamps.size());
  }
  // A never-written type block (format 0) describes nothing to restore: it
  // is refused, and the level keeps its objects and look.
  std::vector<uint8_t> blank(kContainerSize, 0);
  EXPECT_EQ(UnpackResult::kRejected, Unpack(blank));
  EXPECT_FALSE(storage_.last_error().empty());
  ExpectSamePoses(before, PlacedObjects());
  EXPECT_EQ(look.weather, host_.weather);
  EXPECT_EQ(look.stamps.size(), host_.stamps.size());
}

// The type descriptions of a container, decoded for editing: per type its
// hash, size and 12-word element rows (all in native order).
struct TypeDesc {
  uint32_t hash;
  uint32_t size;
  std::vector<std::array<uint32_t, 12>> rows;
};

std::vector<TypeDesc> ReadTypes(const std::vector<uint8_t>& c) {
  std::vector<TypeDesc> types;
  for (uint32_t i = 0; i < BE(&c[8]); ++i) {
    const uint8_t* info = &c[4 + BE(&c[4]) + i * 48];
    TypeDesc t{BE(info + 12), BE(info + 16), {}};
    for (uint32_t k = 0; k < BE(info + 4); ++k) {
      std::array<uint32_t, 12> row;
      for (uint32_t w = 0; w < 12; ++w) row[w] = BE(&c[4 + BE(info) + k * 48 + w * 4]);
      t.rows.push_back(row);
    }
    types.push_back(t);
  }
  return types;
}

void PutBE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void WriteTypes(std::vector<uint8_t>* c, const std::vector<TypeDesc>& types) {
  std::fill(c->begin() + 36, c->begin() + kTypeBlockSize, 0);
  PutBE(&(*c)[8], static_cast<uint32_t>(types.size()));
  uint32_t row_at = 36 + static_cast<uint32_t>(types.size()) * 48;
  for (size_t i = 0; i < types.size(); ++i) {
    uint8_t* info = &(*c)[36 + i * 48];
    PutBE(info, row_at - 4);
    PutBE(info + 4, static_cast<uint32_t>(types[i].rows.size()));
    PutBE(info + 12, types[i].hash);
    PutBE(info + 16, types[i].size);
    for (const auto& row : types[i].rows) {
      for (uint32_t w = 0; w < 12; ++w) PutBE(&(*c)[row_at + w * 4], row[w]);
      row_at += 48;
    }
  }
  EXPECT_LE(row_at, kTypeBlockSize);
}

std::array<uint32_t, 12>* RowNamed(TypeDesc& type, const char* name) {
  for (auto& row : type.rows) {
    if (row[1] == HashNameNoCase(name)) return &row;
  }
  return nullptr;
}

// A container of another layout (a newer SaveCreation with one more field,
// two fields that traded places, one renamed, and types listed in another
// order, its format word 0) is read by its own descriptions: everything
// they share arrives, the renamed field is lost.
TEST_F(ContainerTest, ContainersOfAnotherLayoutAreConvertedByName) {
  profile_.Sparks = 3;
  std::vector<uint8_t> c = Pack();
  const std::vector<ObjectPose> before = PlacedObjects();
  const TestLevelHost look = host_;
  std::vector<TypeDesc> types = ReadTypes(c);
  ASSERT_EQ(18u, types.size());
  TypeDesc& creation = types[0];
  ASSERT_EQ(HashNameNoCase("SaveCreation"), creation.hash);
  std::array<uint32_t, 12> ghost = *RowNamed(creation, "LevelModified");
  ghost[1] = HashNameNoCase("Ghost");
  ghost[4] = 76;
  creation.rows.push_back(ghost);
  creation.size = 80;
  // Its arrays move 4 bytes back to make room, and every offset with them.
  uint8_t* region = &c[20480];
  std::memmove(region + 80, region + 76, kCreationRegionSize - 80);
  PutBE(region + 76, 0xABCDEF01u);
  auto shift = [](uint8_t* word) {
    if (BE(word) != 0) PutBE(word, BE(word) + 4);
  };
  for (uint32_t at : {8u, 16u, 24u, 32u, 40u, 48u, 56u}) shift(region + at);
  for (uint32_t i = 0; i < BE(region + 28); ++i) shift(region + BE(region + 24) + i * 40 + 20);
  for (uint32_t i = 0; i < BE(region + 60); ++i) shift(region + BE(region + 56) + i * 140 + 128);
  std::swap((*RowNamed(creation, "LevelHash"))[4], (*RowNamed(creation, "MusicHash"))[4]);
  std::swap_ranges(&c[20480 + 64], &c[20480 + 68], &c[20480 + 72]);
  (*RowNamed(creation, "WeatherData"))[1] = HashNameNoCase("Climate");
  ASSERT_EQ(HashNameNoCase("SnapshotProfile"), types[16].hash);
  (*RowNamed(types[16], "Sparks"))[1] = HashNameNoCase("OldSparks");
  std::reverse(types.begin(), types.end());
  WriteTypes(&c, types);
  c[3] = 0;

  for (GameObject* o : {crate_, tri_}) GameObjectManager::Get().DestroyObject(o);
  host_.ClearPaintLayers();
  host_.back_plane.assign(host_.back_plane.size(), 0);
  host_.skins.clear();
  host_.music = host_.weather = 0x9999;
  ASSERT_EQ(UnpackResult::kOk, Unpack(c)) << storage_.last_error();
  Settle();
  ExpectSamePoses(before, PlacedObjects());
  EXPECT_EQ(0u, host_.weather);  // the renamed field
  host_.weather = look.weather;
  ExpectSameLook(look, host_);
  EXPECT_EQ(host_.level, U32(storage_.working_creation() + 64));

  // Its profile is read, and written back, in the container's own layout:
  // the field this program does not know keeps its value.
  datamodel::SnapshotProfile read{};
  ASSERT_TRUE(storage_.UnpackSnapshotProfile(c.data(), c.size(), &read));
  EXPECT_EQ(1234, read.Score);
  EXPECT_EQ(0, read.Sparks);
  read.Score = 99;
  read.Sparks = 5;
  ASSERT_TRUE(storage_.UnpackSnapshotProfileCopy(c.data(), c.size(), read));
  EXPECT_EQ(99u, BE(&c[10240 + 20]));
  EXPECT_EQ(3u, BE(&c[10240 + 24]));
  EXPECT_EQ(c.data() + 332800, storage_.RelocateSnapshotProfile(c.data(), c.size()).first);
}

// A type block edited into one of these shapes around one of its types.
struct NestingCase {
  const char* name;
  enum Shape { kSelfInPlace, kLoopInPlace, kSelfInArray, kChainInPlace, kChainInArrays } shape;
  int levels;       // for the chains: the levels of records below the type
  const char* why;  // part of the message that refuses the block; null: read
};

// Row words: 1 element name, 3 type name, 4 offset, 5 count (0 for a
// variable array), 6 the count's offset, 7 leaf flag. An array row keeps
// its offset and count in one word of the record that holds 0, so that a
// block that is read finds an empty array there and its fields unharmed.
std::array<uint32_t, 12> HoldingRow(const char* name, uint32_t type, bool array, uint32_t zero_word) {
  std::array<uint32_t, 12> row{};
  row[1] = HashNameNoCase(name);
  row[3] = type;
  row[4] = array ? zero_word : 0;
  row[5] = array ? 0 : 1;
  row[6] = array ? zero_word : 0;
  return row;
}

uint32_t NestHash(int i) { return HashNameNoCase(("Nest" + std::to_string(i)).c_str()); }

void Reshape(std::vector<TypeDesc>* types, uint32_t target, uint32_t zero_word, const NestingCase& k) {
  TypeDesc* t = nullptr;
  for (TypeDesc& d : *types) {
    if (d.hash == target) t = &d;
  }
  ASSERT_NE(nullptr, t);
  switch (k.shape) {
    case NestingCase::kSelfInPlace:
      t->rows.push_back(HoldingRow("Again", target, false, 0));
      break;
    case NestingCase::kSelfInArray:
      t->rows.push_back(HoldingRow("Again", target, true, zero_word));
      break;
    case NestingCase::kLoopInPlace: {
      // Same size as the type, so that each holds the other in place.
      TypeDesc echo{HashNameNoCase("Echo"), t->size, {HoldingRow("Back", target, false, 0)}};
      t->rows.push_back(HoldingRow("There", echo.hash, false, 0));
      types->push_back(echo);
      break;
    }
    case NestingCase::kChainInPlace:
    case NestingCase::kChainInArrays: {
      // The nested types hold nothing but the next one, at their start.
      const bool arrays = k.shape == NestingCase::kChainInArrays;
      t->rows.push_back(HoldingRow("Down", NestHash(0), arrays, zero_word));
      for (int i = 0; i < k.levels; ++i) {
        TypeDesc nest{NestHash(i), 8, {}};
        if (i + 1 < k.levels) nest.rows.push_back(HoldingRow("Down", NestHash(i + 1), arrays, 0));
        types->push_back(nest);
      }
      break;
    }
  }
}

const NestingCase kNestingCases[] = {
    {"holds itself in place", NestingCase::kSelfInPlace, 0, "contains itself"},
    {"holds itself through another type", NestingCase::kLoopInPlace, 0, "contains itself"},
    {"holds itself in an array", NestingCase::kSelfInArray, 0, "contains itself"},
    {"nine levels in place", NestingCase::kChainInPlace, 9, "nest more than 8 deep"},
    {"nine levels of arrays", NestingCase::kChainInArrays, 9, "nest more than 8 deep"},
    {"eight levels in place", NestingCase::kChainInPlace, 8, nullptr},
    {"eight levels of arrays", NestingCase::kChainInArrays, 8, nullptr},
};

// Every reader of stored types refuses a block whose types reach themselves
// or nest beyond what the record walks follow, before it touches a record:
// a shared creation downloaded, a container's profile, a default creation
// file and a save image. The level and the image stay as they were. Eight
// levels, as deep as this program's walks go, are still read.
TEST_F(ContainerTest, TypesThatHoldThemselvesOrNestTooDeeplyAreRefusedByEveryReader) {
  const std::vector<uint8_t> good = Pack();
  const uint32_t creation = HashNameNoCase("SaveCreation");
  const uint32_t profile = HashNameNoCase("SnapshotProfile");
  // A word of the stored record that holds 0 (profile_ leaves most of its
  // fields 0; the creation's back-plane words do without a second stream).
  auto zero_word = [&](uint32_t at, uint32_t size) {
    for (uint32_t w = 0; w + 4 <= size; w += 4) {
      if (BE(&good[at + w]) == 0) return w;
    }
    ADD_FAILURE() << "no zero word in the record at " << at;
    return 0u;
  };
  const uint32_t creation_zero = zero_word(kContainerCreationOffset, 76);
  const uint32_t profile_zero = zero_word(kContainerProfileOffset, sizeof(datamodel::SnapshotProfile));
  auto reshaped = [&](uint32_t target, const NestingCase& k) {
    std::vector<uint8_t> c = good;
    std::vector<TypeDesc> types = ReadTypes(c);
    Reshape(&types, target, target == creation ? creation_zero : profile_zero, k);
    WriteTypes(&c, types);
    return c;
  };
  // The reader's own words, then the reason.
  auto expect_message = [&](const char* reader, const NestingCase& k) {
    const std::string& text = storage_.last_error();
    const size_t at = text.find(reader);
    EXPECT_TRUE(at != std::string::npos && text.find(k.why, at) != std::string::npos) << text;
  };
  struct Level {
    std::vector<ObjectPose> objects = PlacedObjects();
    std::vector<uint32_t> back_plane;
    size_t stamps, acetates, tags;
  };
  auto level_now = [&] {
    return Level{PlacedObjects(), host_.back_plane, host_.stamps.size(), host_.acetates.size(),
                 host_.tags.size()};
  };
  auto expect_untouched = [&](const Level& was) {
    ExpectSamePoses(was.objects, PlacedObjects());
    EXPECT_EQ(was.back_plane, host_.back_plane);
    EXPECT_EQ(was.stamps, host_.stamps.size());
    EXPECT_EQ(was.acetates, host_.acetates.size());
    EXPECT_EQ(was.tags, host_.tags.size());
  };
  for (const NestingCase& k : kNestingCases) {
    SCOPED_TRACE(k.name);
    {
      SCOPED_TRACE("download");
      const std::vector<uint8_t> c = reshaped(creation, k);
      const Level was = level_now();
      if (k.why == nullptr) {
        EXPECT_EQ(UnpackResult::kOk, Unpack(c)) << storage_.last_error();
        Settle();
      } else {
        EXPECT_EQ(UnpackResult::kRejected, Unpack(c));
        expect_message("shared creation was refused", k);
        expect_untouched(was);
      }
    }
    {
      SCOPED_TRACE("profile");
      const std::vector<uint8_t> c = reshaped(profile, k);
      datamodel::SnapshotProfile read{};
      EXPECT_EQ(k.why == nullptr, storage_.UnpackSnapshotProfile(c.data(), c.size(), &read))
          << storage_.last_error();
      if (k.why != nullptr) {
        expect_message("profile was refused", k);
      } else {
        EXPECT_EQ(1234, read.Score);
      }
    }
    {
      SCOPED_TRACE("default creation");
      const std::vector<uint8_t> c = reshaped(creation, k);
      std::vector<uint8_t> file(c.begin(), c.begin() + kTypeBlockSize);
      file.insert(file.end(), c.begin() + kContainerCreationOffset,
                  c.begin() + kContainerCreationOffset + kCreationRegionSize);
      file[3] = 2;
      const Level was = level_now();
      EXPECT_EQ(k.why == nullptr, storage_.LoadCreationResource(file.data(), file.size()))
          << storage_.last_error();
      if (k.why != nullptr) {
        expect_message("default creation was refused", k);
        expect_untouched(was);
      }
    }
    {
      SCOPED_TRACE("save image");
      // The image holds its type block in native order, under format 0.
      const std::vector<uint8_t> c = reshaped(creation, k);
      uint8_t* image = storage_.image();
      for (uint32_t at = 4; at < kTypeBlockSize; at += 4) StoreU32(image + at, BE(&c[at]));
      StoreU32(image, 0);
      const std::vector<uint8_t> kept(image, image + kSaveImageSize);
      storage_.OnImageLoaded();
      EXPECT_EQ(k.why != nullptr, storage_.read_only()) << storage_.last_error();
      if (k.why != nullptr) {
        expect_message("type descriptions cannot be read", k);
        EXPECT_EQ(0, std::memcmp(kept.data(), image, kSaveImageSize));
      }
    }
  }
}

// Arrays are written straight behind the two JPEG streams, at whatever
// offset that gives, and are read back from there.
TEST_F(ContainerTest, ArraysBehindOddSizedStreamsRoundTrip) {
  std::set<uint32_t> misalignments;
  for (int seed = 0; seed < 12 && misalignments.size() < 3; ++seed) {
    host_.back_plane[static_cast<size_t>(seed) * 97] ^= 0x00FFFFFFu;
    storage_.MarkBackdropChanged();
    while (!storage_.RunSaveTask()) {
    }
    const std::vector<uint8_t> c = Pack();
    const uint32_t streams = BE(&c[20480 + 12]) + BE(&c[20480 + 20]);
    ASSERT_EQ(76 + streams, BE(&c[20480 + 24]));  // the magnets
    if (streams % 4 == 0 || !misalignments.insert(streams % 4).second) continue;
    SCOPED_TRACE(streams);
    const std::vector<ObjectPose> before = PlacedObjects();
    const TestLevelHost look = host_;
    host_.ClearPaintLayers();
    host_.skins.clear();
    // The unpack removes the placed objects and builds them again.
    ASSERT_EQ(UnpackResult::kOk, Unpack(c)) << storage_.last_error();
    Settle();
    ExpectSamePoses(before, PlacedObjects());
    ExpectSameLook(look, host_);
  }
  EXPECT_FALSE(misalignments.empty());
}

TEST_F(ContainerTest, SlotsPackToTheSameBytesInTheOtherOrder) {
  uint8_t* slot = storage_.WriteCreationSlot(1, profile_);
  ASSERT_NE(nullptr, slot);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(storage_.PackSlotForUpload(1, &data, &size));
  ASSERT_EQ(kContainerSize, size);
  const std::vector<uint8_t> c(data, data + size);
  // Word for word the slot's, swapped, where the records hold words; the
  // JPEG streams untouched.
  EXPECT_EQ(U32(slot + 8), BE(&c[10240 + 8]));
  for (uint32_t at = 0; at < 76; at += 4) EXPECT_EQ(U32(slot + 10240 + at), BE(&c[20480 + at])) << at;
  EXPECT_EQ(0, std::memcmp(slot + 322560, &c[332800], kThumbnailSize));
  const uint32_t rgb = U32(slot + 10240 + 12);
  EXPECT_EQ(0, std::memcmp(slot + 10240 + 76, &c[20480 + 76], rgb));
  datamodel::SnapshotProfile read{};
  ASSERT_TRUE(storage_.UnpackSnapshotProfile(c.data(), c.size(), &read));
  EXPECT_EQ(0, std::memcmp(slot, &read, sizeof(read)));
  // Rewriting the profile keeps the container readable.
  std::vector<uint8_t> copy = c;
  read.ContentId.ContentId = 99;
  ASSERT_TRUE(storage_.UnpackSnapshotProfileCopy(copy.data(), copy.size(), read));
  EXPECT_EQ(99u, BE(&copy[10240 + 4]));
  const auto thumbnail = storage_.RelocateSnapshotProfile(copy.data(), copy.size());
  EXPECT_EQ(copy.data() + 332800, thumbnail.first);
  EXPECT_EQ(kThumbnailSize, thumbnail.second);
}

}  // namespace

namespace {

TEST_F(LevelStorageTest, BackPlaneStepsItsQualityUntilTheStreamsFit) {
  // A noisy 512 x 512 backdrop does not fit at quality 99.
  std::mt19937 random(3);
  host_.back_plane_size = 512;
  host_.back_plane.resize(512 * 512);
  for (uint32_t& t : host_.back_plane) t = random();
  storage_.SetForcedSave(true);
  storage_.MarkBackdropChanged();
  int steps = 0;
  while (!storage_.RunSaveTask() && steps < 100000) ++steps;
  const auto* header = reinterpret_cast<const datamodel::SaveCreation*>(storage_.working_creation());
  const uint32_t rgb = header->BackPlaneData.BackPlaneRGB.count;
  const uint32_t alpha = header->BackPlaneData.BackPlaneAlpha.count;
  EXPECT_GT(rgb, 50000u);
  EXPECT_LT(rgb, kBackPlaneColourRoom);
  EXPECT_LT(alpha, kBackPlaneTotalRoom - rgb);
  EXPECT_EQ(76u + rgb, header->BackPlaneData.BackPlaneAlpha.items.value);
  // Unchanged since: the task is done at once.
  EXPECT_TRUE(storage_.RunSaveTask());
  // Both streams decode to the texture's size.
  JpegStreamInfo info;
  ASSERT_TRUE(JpegReadInfo(storage_.working_creation() + 76, rgb, &info));
  EXPECT_EQ(512, info.width);
  EXPECT_EQ(3, info.components);
  ASSERT_TRUE(JpegReadInfo(storage_.working_creation() + 76 + rgb, alpha, &info));
  EXPECT_EQ(1, info.components);
}

TEST_F(LevelStorageTest, ABackPlaneOfAnotherSizeIsNotDecodedIntoTheTexture) {
  FillLook(&host_, 0);
  storage_.MarkBackdropChanged();
  while (!storage_.RunSaveTask()) {
  }
  host_.back_plane_size = 32;
  host_.back_plane.assign(32 * 32, 0x12345678);
  EXPECT_FALSE(storage_.ApplyBackPlane());
  EXPECT_EQ(std::vector<uint32_t>(32 * 32, 0x12345678), host_.back_plane);
}

TEST_F(LevelStorageTest, ThumbnailSamplesTheScreenIntoFiveHundredTwelveByTwoEightyEight) {
  struct Case {
    int width, height, bits;
    bool rows;
  } cases[] = {{1280, 720, 32, true}, {100, 50, 32, true}, {640, 480, 16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    host_.screen_width = c.width;
    host_.screen_height = c.height;
    host_.screen_bits = c.bits;
    host_.screen.assign(static_cast<size_t>(c.width) * c.height * c.bits / 8, 0);
    // Red rises from the top row to the bottom one; blue is the column.
    if (c.bits == 32) {
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          uint8_t* p = &host_.screen[(static_cast<size_t>(y) * c.width + x) * 4];
          p[0] = static_cast<uint8_t>(x), p[2] = static_cast<uint8_t>(y * 255 / (c.height - 1)), p[3] = 255;
        }
    }
    ASSERT_TRUE(storage_.EnsureThumbnailBuffer());
    int updates = 0;
    while (storage_.thumbnail_state() != 0) {
      storage_.Update();
      ++updates;
    }
    if (!c.rows) {
      // Nothing captured: no thumbnail rather than a black picture.
      EXPECT_EQ(storage_.thumbnail_size(), 0u);
      continue;
    }
    ASSERT_GT(storage_.thumbnail_size(), 0u);
    EXPECT_LT(storage_.thumbnail_size(), kThumbnailSize);
    EXPECT_GE(updates, 288 / 10);
    std::vector<uint8_t> picture(512 * 288 * 3);
    ASSERT_TRUE(JpegDecode(storage_.thumbnail(), storage_.thumbnail_size(), JpegStreamInfo{512, 288, 3},
                           picture.data()));
    // Top thumbnail row comes from the top of the screen, the bottom one from the bottom.
    EXPECT_NEAR(0, picture[0], 12);
    EXPECT_NEAR(255, picture[(287 * 512) * 3], 12);
  }
}

}  // namespace

namespace {

// A 4:3 screen gives the thumbnail its middle 16:9 band: a square on the
// screen stays a square in the picture, not squashed to half its height.
TEST_F(LevelStorageTest, ThumbnailKeepsItsOwnAspectOnAFourByThreeScreen) {
  host_.screen_width = 1024;
  host_.screen_height = 768;
  host_.screen_bits = 32;
  host_.screen.assign(1024 * 768 * 4, 0);
  for (int y = 264; y < 504; ++y)
    for (int x = 392; x < 632; ++x) std::memset(&host_.screen[(static_cast<size_t>(y) * 1024 + x) * 4], 255, 4);
  ASSERT_TRUE(storage_.EnsureThumbnailBuffer());
  for (int i = 0; i < 1000 && storage_.thumbnail_state() != 0; ++i) storage_.Update();
  std::vector<uint8_t> picture(512 * 288 * 3);
  ASSERT_TRUE(JpegDecode(storage_.thumbnail(), storage_.thumbnail_size(), JpegStreamInfo{512, 288, 3},
                         picture.data()));
  int wide = 0, tall = 0;
  for (int x = 0; x < 512; ++x) wide += picture[(144 * 512 + x) * 3] > 128 ? 1 : 0;
  for (int y = 0; y < 288; ++y) tall += picture[(y * 512 + 256) * 3] > 128 ? 1 : 0;
  EXPECT_NEAR(wide, 120, 2);
  EXPECT_NEAR(tall, 120, 2);
  EXPECT_LT(picture[0], 16);  // the corner stays the screen's black
}

TEST_F(LevelStorageTest, ThumbnailWaitsForACaptureThatComesWithALaterFrame) {
  host_.screen_width = 0;
  EXPECT_FALSE(storage_.EnsureThumbnailBuffer());  // no screen: nothing starts
  EXPECT_EQ(storage_.thumbnail_state(), 0);

  host_.screen_width = 512;
  host_.screen_height = 288;
  host_.screen.assign(512 * 288 * 4, 200);  // a light grey screen
  host_.defer_capture = true;
  ASSERT_TRUE(storage_.EnsureThumbnailBuffer());
  for (int i = 0; i < 40; ++i) storage_.Update();
  EXPECT_EQ(storage_.thumbnail_state(), 1);
  EXPECT_EQ(storage_.thumbnail_size(), 0u);
  ASSERT_NE(host_.deferred, nullptr);
  host_.DeliverCapture(host_.deferred);
  for (int i = 0; i < 100 && storage_.thumbnail_state() != 0; ++i) storage_.Update();
  ASSERT_GT(storage_.thumbnail_size(), 0u);
  std::vector<uint8_t> picture(512 * 288 * 3);
  ASSERT_TRUE(JpegDecode(storage_.thumbnail(), storage_.thumbnail_size(), JpegStreamInfo{512, 288, 3},
                         picture.data()));
  // Every row is the screen's, the first ones too.
  EXPECT_NEAR(picture[0], 200, 8);
  EXPECT_NEAR(picture[picture.size() - 1], 200, 8);
}

TEST_F(LevelStorageTest, ANoisyScreenStepsTheThumbnailQualityDownUntilItFits) {
  std::mt19937 random(11);
  host_.screen_width = 512;
  host_.screen_height = 288;
  host_.screen.resize(512 * 288 * 4);
  for (uint8_t& b : host_.screen) b = static_cast<uint8_t>(random());
  ASSERT_TRUE(storage_.EnsureThumbnailBuffer());
  int encodes = 0;
  for (int i = 0; i < 10000 && storage_.thumbnail_state() != 0; ++i) {
    encodes += storage_.thumbnail_state() == 1 ? 1 : 0;
    storage_.Update();
  }
  EXPECT_GT(encodes, 1);  // quality 80 did not fit
  ASSERT_GT(storage_.thumbnail_size(), 0u);
  EXPECT_LT(storage_.thumbnail_size(), kThumbnailSize);
  std::vector<uint8_t> picture(512 * 288 * 3);
  EXPECT_TRUE(JpegDecode(storage_.thumbnail(), storage_.thumbnail_size(), JpegStreamInfo{512, 288, 3},
                         picture.data()));
}

}  // namespace
