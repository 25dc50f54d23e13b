/*
 * Tests snapshot loading against the real level storage and a physics scene, with the game's side
 * replaced by hooks that log their calls. No level is really loaded: the hook stores the
 * level-loaded delegate, and LevelComesIn later clears the objects and runs it, so a test can look
 * at the world both before and after. The hooks share file-level state, which SetUp resets for
 * each test. Snapshots are told apart by crate positions, and the order of steps by the call log.
 */
#include "online/snapshot/snapshot_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "gameplay/levelstore/level_storage.h"
#include "objects/gob/game_objects.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"

namespace {

// What the load did to the game, in order.
std::vector<std::string> g_calls;
// An empty function here means that no load is waiting for a level.
FeDelegate g_levelLoaded;
bool g_refuseLevel = false;
bool g_puzzleInLayout = true;
// Served by the download hook; an empty vector stands for no download.
std::vector<uint8_t> g_download;

// Answers the storage's questions about the game. The level hash is that of Theme_Park, the level
// the tests later expect to be asked for, and every descriptor with a nonzero hash is known.
class Host : public LevelStorageHost {
 public:
  uint32_t LevelNameHash() override { return HashNameNoCase("Theme_Park"); }
  bool KnowsDescriptor(uint32_t, uint32_t hash) override { return hash != 0; }
};

// The hooks are plain function pointers, so these lambdas cannot capture, and their state lives in
// the globals above. setLevelLoaded is not logged and so is missing from the expected call lists.
SnapshotLoadHooks Hooks() {
  SnapshotLoadHooks h;
  h.requestLevel = [](const char* level) {
    // Logged before the answer, so a refused request also leaves its entry.
    g_calls.push_back(std::string("load ") + level);
    return !g_refuseLevel;
  };
  h.setLevelLoaded = [](FeDelegate loaded) { g_levelLoaded = loaded; };
  h.setContentMode = [](int32_t mode) { g_calls.push_back("mode " + std::to_string(mode)); };
  h.startPuzzle = [](uint32_t hash) {
    g_calls.push_back("start puzzle " + std::to_string(hash));
    return g_puzzleInLayout;
  };
  h.resetPuzzleEdit = []() { g_calls.push_back("reset puzzle edit"); };
  h.kitToEditedPuzzle = []() { g_calls.push_back("kit to edited puzzle"); };
  // Reporting the HUD as hidden makes each finished LevelIn end with "show hud".
  h.hudShown = []() { return false; };
  h.showHud = []() { g_calls.push_back("show hud"); };
  h.download = [](uint32_t* size) -> const uint8_t* {
    *size = static_cast<uint32_t>(g_download.size());
    return g_download.empty() ? nullptr : g_download.data();
  };
  return h;
}

struct Pose {
  float x, y;
};

std::vector<Pose> Objects() {
  std::vector<Pose> out;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    // Objects the player did not place are left out, so the counts cover the crates alone.
    if ((o->flags & gob::kFlagPlacedByPlayer) == 0) continue;
    // Row 3 of the matrix holds the translation.
    out.push_back({o->matrix.m[3][0], o->matrix.m[3][1]});
  }
  return out;
}

class SnapshotLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    g_calls.clear();
    g_levelLoaded = FeDelegate{};
    g_refuseLevel = false;
    g_puzzleInLayout = true;
    g_download.clear();
    scene_ = std::make_unique<gob::PhysicsScene>(std::string(gob::kGroundEntry) + gob::kCrateEntry);
    ASSERT_TRUE(scene_->ok()) << scene_->error();
    // Set before Init and removed after Shutdown, so the storage has its host for as long as it
    // runs.
    LevelStorage::Get().SetHost(&host_);
    LevelStorage::Get().Init();
    // Zeroed name hashes mark a slot as free, so each test starts with no stored snapshots.
    std::memset(LevelStorage::Get().image(), 0, kSaveImageSize);
    gCurrentSnapshot = CurrentSnapshot();
    SetSnapshotLoadHooks(Hooks());
    handler_.Start();
  }
  void TearDown() override {
    handler_.Stop();
    // The loader's hooks are global and would otherwise outlast the test.
    SetSnapshotLoadHooks({});
    LevelStorage::Get().Shutdown();
    LevelStorage::Get().SetHost(nullptr);
    scene_.reset();
  }
  void Place(const char* name, float x, float y) {
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_NE(scene_->Create("Crate", name, x, y, gob::kFlagPlacedByPlayer), nullptr);
    for (int i = 0; i < 3; ++i) gob::GameObjectManager::Get().Update();
  }
  // Asks for the first object afresh after each removal, so it does not step on from a destroyed
  // one.
  static void ClearObjects() {
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    while (gob::GameObject* o = objects.FirstObject()) objects.DestroyObject(o);
  }
  // The player's level as it stands before a load: one crate at (5, 1).
  void PlayersLevel() {
    ClearObjects();
    Place("mine", 5.0f, 1.0f);
  }
  // A snapshot of one crate at (-3, 1.5) in `slot`, of the content type.
  void SaveSlot(int32_t slot, int32_t type) {
    // The scene is emptied first so that the snapshot holds a single crate. That crate stays in
    // the scene afterwards, which is why the tests call PlayersLevel before loading.
    ClearObjects();
    Place("saved", -3.0f, 1.5f);
    CurrentSnapshot saving;
    CaptureProfile(type, u"crates", &saving, 40, 5);
    // Marks the stored profile as the player's own, which the first test relies on for its
    // user-slot mode.
    saving.newProfile.LocalSnapshot = 1;
    ASSERT_NE(LevelStorage::Get().WriteCreationSlot(slot, saving.newProfile), nullptr);
  }
  // The level the load asked for comes in: the old objects go, then the
  // Game runs the level-loaded delegate.
  void LevelComesIn() {
    ASSERT_NE(g_levelLoaded.function, nullptr);
    ClearObjects();
    // Taken out before it runs, so it fires once and a load begun inside it could leave a new
    // delegate behind.
    const FeDelegate loaded = g_levelLoaded;
    g_levelLoaded = FeDelegate{};
    loaded();
    for (int i = 0; i < 3; ++i) gob::GameObjectManager::Get().Update();
  }
  // Rebuilt objects get names of their own: the place tells them apart.
  static void ExpectOnlyCrateAt(float x, float y) {
    const std::vector<Pose> objects = Objects();
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_NEAR(objects[0].x, x, 0.01f);
    EXPECT_NEAR(objects[0].y, y, 0.01f);
  }

  Host host_;
  std::unique_ptr<gob::PhysicsScene> scene_;
  Presentation::TaskHandler handler_;
};

TEST_F(SnapshotLoadTest, PlayingASavedSlotSavesTheProfileThenBringsItsLevelBackWithItsObjects) {
  SaveSlot(2, 0);
  PlayersLevel();
  PlaySnapshot(&gCurrentSnapshot, 2);
  EXPECT_EQ(gCurrentSnapshot.loadedSlot, 2);
  EXPECT_EQ(gCurrentSnapshot.playedSlotCopy, 2);
  ASSERT_NE(Task_SaveProfile::sCurrent, nullptr);
  EXPECT_TRUE(g_calls.empty()) << "the level waits for the profile save";
  // The bound turns a save that does not finish into a failure at the next ASSERT instead of an
  // endless loop. The task handler and the storage are both stepped on each pass.
  for (int i = 0; i < 200 && Task_SaveProfile::sCurrent != nullptr; ++i) {
    handler_.UpdateTasks();
    LevelStorage::Get().Update();
  }
  ASSERT_EQ(Task_SaveProfile::sCurrent, nullptr);
  EXPECT_TRUE(gCurrentSnapshot.profileSaved);
  // A local creation: user-slot mode; the level is asked for by its name.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"load Theme_Park", "mode 6"}));
  EXPECT_EQ(gCurrentSnapshot.loadState, SnapshotLoadState::kWaitingForLevel);
  // While the load waits for its level, the player's crate must still be in place.
  ExpectOnlyCrateAt(5.0f, 1.0f);

  LevelComesIn();
  EXPECT_EQ(gCurrentSnapshot.loadState, SnapshotLoadState::kApplied) << gCurrentSnapshot.loadError;
  ExpectOnlyCrateAt(-3.0f, 1.5f);
  // A stored creation keeps its own slot number; the other content types give 99, as the later
  // tests check.
  EXPECT_EQ(gCurrentSnapshot.userSlot, 2);
  EXPECT_EQ(gCurrentSnapshot.loadedProfile.Score, 40);
  EXPECT_EQ(gCurrentSnapshot.loadedProfile.Name[0], u'c');
  EXPECT_EQ(g_calls.back(), "show hud");
}

TEST_F(SnapshotLoadTest, RefusedSnapshotsLeaveThePlayersLevelAsItIs) {
  // Slot 1 stays loadable, so in the last case nothing but the refused level request can stop it.
  SaveSlot(1, 0);
  // A slot whose level is not in the level table.
  SaveSlot(3, 0);
  auto* elsewhere = reinterpret_cast<datamodel::SnapshotProfile*>(LevelStorage::Get().image() + kUserSlotsOffset +
                                                                  3 * static_cast<size_t>(kSlotSize));
  // Changing the hash inside the save image leaves a slot that is in use but whose level has no
  // table row.
  elsewhere->LevelNameHash = static_cast<int32_t>(HashNameNoCase("Nowhere"));
  struct Case {
    int32_t slot;
    size_t download;  // bytes of the download, 0 none
    bool refuseLevel;
    const char* error;
  };
  // Each text is looked for as a part of loadError. A download of 1000 bytes fails the exact size
  // test and so reads like a missing one, while kContainerSize bytes of 0xEE pass that test and
  // fail when the profile is unpacked.
  const Case cases[] = {
      {7, 0, false, "there is no user slot 7"},
      {-2, 0, false, "there is no user slot -2"},
      {4, 0, false, "user slot 4 holds no snapshot"},
      {3, 0, false, "is not in the level table"},
      {-1, 0, false, "there is no downloaded snapshot to load"},
      {-1, 1000, false, "there is no downloaded snapshot to load"},
      {-1, kContainerSize, false, "the downloaded snapshot's profile cannot be read"},
      {1, 0, true, "the level Theme_Park could not be asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The level is rebuilt on each pass, so a crate moved or lost in one case cannot affect the
    // next.
    PlayersLevel();
    g_calls.clear();
    g_download.assign(c.download, 0xEE);
    g_refuseLevel = c.refuseLevel;
    // A fresh record keeps the state and error of one case from satisfying the checks of the next.
    gCurrentSnapshot = CurrentSnapshot();
    gCurrentSnapshot.loadedSlot = c.slot;
    EXPECT_FALSE(LoadSnapshot(&gCurrentSnapshot));
    EXPECT_EQ(gCurrentSnapshot.loadState, SnapshotLoadState::kRefused);
    EXPECT_NE(gCurrentSnapshot.loadError.find(c.error), std::string::npos) << gCurrentSnapshot.loadError;
    // No content mode was set and nothing waits for a level.
    for (const std::string& call : g_calls) EXPECT_EQ(call.rfind("mode", 0), std::string::npos) << call;
    // In the last case the delegate was installed and then emptied again; the earlier ones are
    // refused before that point.
    EXPECT_EQ(g_levelLoaded.function, nullptr);
    ExpectOnlyCrateAt(5.0f, 1.0f);
  }
}

// A solution is played in its puzzle: the puzzle starts, then the solution
// is applied; without the puzzle in the layout the level comes in bare.
TEST_F(SnapshotLoadTest, ASolutionIsAppliedInItsPuzzleAndWithoutItTheLevelStaysBare) {
  SaveSlot(0, 1);
  auto* slot = reinterpret_cast<datamodel::SnapshotProfile*>(LevelStorage::Get().image() + kUserSlotsOffset);
  // 0x55 is 85 in decimal, the number that appears in the logged "start puzzle 85".
  slot->PuzzleNameHash = 0x55;
  for (const bool inLayout : {true, false}) {
    SCOPED_TRACE(inLayout);
    PlayersLevel();
    g_calls.clear();
    g_puzzleInLayout = inLayout;
    gCurrentSnapshot = CurrentSnapshot();
    gCurrentSnapshot.loadedSlot = 0;
    ASSERT_TRUE(LoadSnapshot(&gCurrentSnapshot));
    LevelComesIn();
    // Both passes log the same calls, because the puzzle is asked for either way; only the hook's
    // answer differs, and it decides whether Apply runs.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"load Theme_Park", "mode 1", "start puzzle 85", "show hud"}));
    // The content type is 1, so slot 0 is not kept even though the snapshot came from it.
    EXPECT_EQ(gCurrentSnapshot.userSlot, 99) << "only a creation plays in its slot";
    if (inLayout) {
      EXPECT_EQ(gCurrentSnapshot.loadState, SnapshotLoadState::kApplied) << gCurrentSnapshot.loadError;
      ExpectOnlyCrateAt(-3.0f, 1.5f);
    } else {
      EXPECT_EQ(gCurrentSnapshot.loadState, SnapshotLoadState::kLevelOnly);
      EXPECT_NE(gCurrentSnapshot.loadError.find("puzzle is not in the level"), std::string::npos);
      EXPECT_TRUE(Objects().empty()) << "the level came in bare";
    }
  }
}

TEST_F(SnapshotLoadTest, ADownloadedPuzzleIsAppliedWithItsKitAsTheEditedPuzzle) {
  ClearObjects();
  Place("downloaded", 2.0f, 3.0f);
  CurrentSnapshot saving;
  CaptureProfile(2, u"puzzle", &saving, 0, 0);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(LevelStorage::Get().PackForUpload(saving.newProfile, &data, &size));
  // The bytes are copied out so that the hook serves a buffer of the test's own while Apply writes
  // to the storage's temp buffer. Their size must be kContainerSize, or the load would be refused.
  g_download.assign(data, data + size);
  PlayersLevel();
  gCurrentSnapshot.loadedSlot = -1;
  ASSERT_TRUE(LoadSnapshot(&gCurrentSnapshot)) << gCurrentSnapshot.loadError;
  LevelComesIn();
  EXPECT_EQ(gCurrentSnapshot.loadState, SnapshotLoadState::kApplied) << gCurrentSnapshot.loadError;
  // The crate is back at its saved place, so the puzzle path rebuilt it from the download and not
  // from the player's level.
  ExpectOnlyCrateAt(2.0f, 3.0f);
  EXPECT_EQ(gCurrentSnapshot.loadedProfile.LocalSnapshot, 0u);
  EXPECT_EQ(gCurrentSnapshot.userSlot, 99);
  // No "start puzzle" appears, since content type 2 does not start one; the edit state is reset
  // before the content goes in, and the kit is handed over after.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"load Theme_Park", "mode 4", "reset puzzle edit",
                                               "kit to edited puzzle", "show hud"}));
}

}  // namespace
