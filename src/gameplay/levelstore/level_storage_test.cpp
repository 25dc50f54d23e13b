#include "gameplay/levelstore/level_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "gameplay/levelstore/level_storage_testutil.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"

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
