/*
 * Drives the slot manager end to end against real files in a temporary directory, with graphics
 * replaced by fakes. A request goes through the slot manager into the stream queue, and nothing
 * moves until a test pumps the module's late update, which steps the streaming. Results are read
 * from three places: slot state, the listener's ordered log and the global resource table. Because
 * the queue, slot manager, file system and table are global, the fixture builds them before each
 * test and takes them down afterwards.
 */
#include "services/streaming/slot_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/sas_module.h"
#include "services/streaming/stream_reader.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "tools/streamfile/stream_writer.h"

namespace SAS {
namespace {

using SAS::testing::StepUntil;

// Records callbacks as text in arrival order, so one vector comparison checks the slot, the path,
// the sequence and the absence of extra loaded or cancelled calls. The other callbacks keep their
// empty defaults and leave no trace in the log.
class LogListener : public SlotListener {
 public:
  std::vector<std::string> log;
  void OnLoaded(int32_t s, int32_t, const char* p) override {
    log.push_back("loaded " + std::to_string(s) + " " + p);
  }
  void OnCancelled(int32_t s, int32_t, const char* p) override {
    log.push_back("cancelled " + std::to_string(s) + " " + p);
  }
};

// Looks the asset up under type 1, the type given to the assets in the fixture's files. An entry
// with null data counts as not registered, so both conditions are needed.
bool Registered(const char* name) {
  ResourceKey key;
  key.name = name;
  key.nameHash = streamfile::AssetNameHash(name);
  key.typeHash = 1;
  ResourceEntry* e = FindResource(GetResourceManager(), &key);
  return e != nullptr && e->data != nullptr;
}

class SlotManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SAS::testing::InstallFakeGraphics();
    ClearResourceTable();
    dir.Write("level.str", streamfile::BuildStreamFile({{"LevelData", 1, {1, 2}}}));
    dir.Write("level.str.shd", streamfile::BuildStreamFile({{"LevelShaders", 1, {3}}}));
    dir.Write("other.str", streamfile::BuildStreamFile({{"Other", 1, {4}}}));
    // The 8000 data bytes exceed the 4096 given in the Main row below, so this file serves as the
    // one that cannot fit.
    dir.Write("huge.str", streamfile::BuildStreamFile({{"Huge", 1, std::vector<uint8_t>(8000)}}));
    FileSysStartup(dir.path().c_str());
    CreateStreamQueue();
    // Main yields three groups of two slots and Zero a single group without slots, which gives the
    // six slots and four groups the first test expects. Main's third group starts at slot 4 with
    // capacity 2048.
    const SlotDescription rows[] = {
        {HashName("Main"), 600, 4096, 2, 1024, 2048},
        {HashName("Zero"), 200, 8192, 0, 0, 0},
    };
    // Comes after the file system and the queue are up; TearDown goes through these three in
    // reverse.
    ASSERT_TRUE(GlobalSlotManager::Create(rows, 2));
  }
  void TearDown() override {
    GlobalSlotManager::Destroy();
    DestroyStreamQueue();
    FileSysShutdown();
    ClearResourceTable();
    ResetGraphicsHooks();
  }
  // Runs the module's late update (the streaming step) until `done`.
  bool Pump(const std::function<bool()>& done) {
    return StepUntil(
        [] {
          int32_t t = 0;
          // The fake frame moves on before each update, so no two updates run in the same frame.
          ++SAS::testing::gFakeFrame;
          GetSASModule().LateUpdate(&t);
        },
        done);
  }
  // Waits until no slot is loading, the queue has no busy entry and no slot is still emptying.
  // Checking slot states alone would miss an unload, which can still be in the queue or emptying.
  bool Settled() {
    return Pump([] {
      for (int n = 0; n < GlobalSlotManager::SlotCount(); ++n) {
        if (GlobalSlotManager::GetSlot(n)->mState == kSlotLoading) return false;
      }
      return GetStreamQueue()->IsBusyEmpty() && !Stream::AnySlotEmptying();
    });
  }
  Slot* S(int n) { return GlobalSlotManager::GetSlot(n); }

  SAS::testing::TempDir dir;
  LogListener listener;
};

TEST_F(SlotManagerTest, GroupsAndPairedSlotsFollowTheTable) {
  EXPECT_EQ(GlobalSlotManager::SlotCount(), 6);
  EXPECT_EQ(GlobalSlotManager::GroupCount(), 4);
  const SlotGroupRecord* zero = GlobalSlotManager::FindSlotGroup(HashName("Zero"), 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->slotCount, 0);
  EXPECT_EQ(GlobalSlotManager::FindSlotGroup(HashName("Main"), 2)->firstSlot, 4);
  EXPECT_EQ(Stream::GetSlotRecord(4)->capacity, 2048u);
  // Slots 0 and 1 pair with 4 and 5. A slot of the second group, a companion slot itself and the
  // out-of-range number 6 all answer -1.
  for (auto [slot, paired] : {std::pair{0, 4}, {1, 5}, {2, -1}, {4, -1}, {6, -1}}) {
    EXPECT_EQ(GlobalSlotManager::PairedSlot(slot), paired) << slot;
  }
  SlotGroup owner(HashName("Zero"), 0);
  ASSERT_TRUE(owner.Attach());
  NamedPath p;
  MakeNamedPath("level.str", &p);
  owner.Request(0, p, kDefaultPriority, 0);  // no slots: ignored
  EXPECT_EQ(owner.GetCount(), 0);
  EXPECT_TRUE(GetStreamQueue()->IsBusyEmpty());
  SlotGroup rival(HashName("Zero"), 0);
  EXPECT_FALSE(rival.Attach()) << "owned by an attached manager";
}

TEST_F(SlotManagerTest, FilesLoadWithTheirCompanionAndRepeatRequestsCostNothing) {
  // The capital letter is deliberate input: the log below shows the path in lower case, and the
  // later request for level.str counts as the same file.
  ASSERT_TRUE(LoadSlotWithCompanion(0, "Level.str", &listener));
  EXPECT_EQ(S(0)->mState, kSlotLoading);
  // The companion gets one more than the main file's 600, and the queue serves higher priorities
  // first.
  EXPECT_EQ(S(4)->mPriority, 601) << "the companion is read first";
  ASSERT_TRUE(Pump([this] { return S(0)->mState == kSlotLoaded; }));
  EXPECT_EQ(listener.log, (std::vector<std::string>{"loaded 4 level.str.shd", "loaded 0 level.str"}));
  EXPECT_TRUE(Registered("LevelData"));
  EXPECT_TRUE(Registered("LevelShaders"));

  listener.log.clear();
  // This request passes no listener, yet the one given with the first request is told again.
  ASSERT_TRUE(LoadSlot("level.str", nullptr, 0, 600));
  EXPECT_EQ(listener.log, (std::vector<std::string>{"loaded 0 level.str"})) << "told at once";
  EXPECT_TRUE(GetStreamQueue()->IsBusyEmpty()) << "nothing queued";

  ASSERT_TRUE(UnloadSlotWithCompanion(0));
  ASSERT_TRUE(Settled());
  // Both hashes must return to zero along with the state, for the main slot and its companion
  // alike.
  for (int n : {0, 4}) {
    EXPECT_EQ(S(n)->mState, kSlotIdle);
    EXPECT_EQ(S(n)->mLoadedHash, 0u);
    EXPECT_EQ(S(n)->mRequestedHash, 0u);
  }
  EXPECT_FALSE(Registered("LevelData"));
  EXPECT_FALSE(Registered("LevelShaders"));
}

TEST_F(SlotManagerTest, ALaterRequestReplacesOneThatHasNotStarted) {
  ASSERT_TRUE(LoadSlot("level.str", &listener, 1, 600));
  ASSERT_TRUE(LoadSlot("other.str", &listener, 1, 600));
  // The second request takes the place of the first in the queue. The log further down has no
  // cancelled line for level.str, so a replaced request that never started is dropped silently.
  EXPECT_EQ(GetStreamQueue()->BusyCount(), 1);
  ASSERT_TRUE(Pump([this] { return S(1)->mState == kSlotLoaded; }));
  EXPECT_EQ(listener.log, (std::vector<std::string>{"loaded 1 other.str"}));
  EXPECT_FALSE(Registered("LevelData"));
}

TEST_F(SlotManagerTest, FailedLoadsLeaveTheSlotEmptyAndSaySo) {
  for (const char* path : {"missing.str", "huge.str"}) {
    listener.log.clear();
    // True here means only that the request was accepted; the failure shows up later, through the
    // listener and the slot state.
    ASSERT_TRUE(LoadSlot(path, &listener, 1, 600));
    // Waiting for the queue as well as the slot makes sure the failed entry is gone before the
    // next path reuses slot 1.
    ASSERT_TRUE(Pump([this] { return GetStreamQueue()->IsBusyEmpty() && S(1)->mState != kSlotLoading; }))
        << path;
    EXPECT_EQ(S(1)->mState, kSlotIdle) << path;
    EXPECT_EQ(S(1)->mRequestedHash, 0u) << path;
    EXPECT_EQ(listener.log, (std::vector<std::string>{std::string("cancelled 1 ") + path}));
  }
}

}  // namespace
}  // namespace SAS
