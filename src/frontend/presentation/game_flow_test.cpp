/*
 * Tests the bare state machine with counting states, then the whole game flow with stream files
 * written to a temporary folder. States and hooks write to one event log, gEvents, so the order of
 * entries, exits and announcements can be compared. Time is the hand-moved gNow, which RunUntil
 * advances by 10 ms a frame while it steps streaming and then the flow. The level tests ask for a
 * level, run frames until a state is reached and then inspect the result.
 */
#include "frontend/presentation/game_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "services/fs/game_filesys.h"
#include "services/gameslots/game_slots.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/sas_module.h"
#include "services/streaming/stream_queue.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "tools/streamfile/stream_writer.h"

namespace {

// Milliseconds handed to TimeManager through Now. With no fade hook set, the screen fade is timed
// by this clock too.
uint32_t gNow = 0;
uint32_t Now() { return gNow; }
std::vector<std::string> gEvents;

uint32_t PathHash(const char* path) {
  SAS::NamedPath p;
  SAS::MakeNamedPath(path, &p);
  return p.hash;
}

class CountingState : public FSMState {
 public:
  CountingState(int id, bool again) : id_(id), again_(again) {}
  bool Update() override {
    ++updates;
    return again_;
  }
  void Enter() override { gEvents.push_back("enter " + std::to_string(id_)); }
  void Exit() override { gEvents.push_back("exit " + std::to_string(id_)); }
  // State 3 stands for a registered state that is closed, because 0 refuses entry.
  int CanEnter() override { return id_ == 3 ? 0 : 1; }
  int GetId() const override { return id_; }
  int updates = 0;

 private:
  int id_;
  bool again_;
};

TEST(FiniteStateMachineTest, RefusalsChangeNothingAndUpdateStopsAfterAHundredCalls) {
  gEvents.clear();
  FiniteStateMachine machine;
  machine.Init();
  // The machine owns the state, so this pointer stays good only while the machine lives and must
  // not be deleted here.
  auto* looping = new CountingState(1, true);
  machine.RegisterState(looping);
  machine.RegisterState(new CountingState(2, false));
  machine.RegisterState(new CountingState(3, false));
  machine.RegisterState(new CountingState(7, false));  // beyond the capacity: dropped
  EXPECT_EQ(machine.State(7), nullptr);
  ASSERT_TRUE(machine.ChangeState(1));
  // State 3 is registered but closed, 0 and 4 were not registered, and 7 and -1 lie outside the
  // table.
  for (int refused : {0, 3, 4, 7, -1}) EXPECT_FALSE(machine.ChangeState(refused)) << refused;
  EXPECT_EQ(machine.CurrentId(), 1);
  machine.Update();
  EXPECT_EQ(looping->updates, FiniteStateMachine::kMaxUpdateCalls);
  ASSERT_TRUE(machine.ChangeState(2));
  // Asking for the current state is a real change: it exits and enters again, so the previous id
  // becomes 2 as well.
  ASSERT_TRUE(machine.ChangeState(2));
  EXPECT_EQ(machine.PreviousId(), 2);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"enter 1", "exit 1", "enter 2", "exit 2", "enter 2"}));
}

class GameFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SAS::testing::InstallFakeGraphics();
    SAS::ClearResourceTable();
    dir.Write("Levels/Theme_Park.str", streamfile::BuildStreamFile({{"ParkData", 1, {1, 2}}}));
    dir.Write("Levels/Theme_Park/EN-GB.str", streamfile::BuildStreamFile({{"ParkText", 1, {3}}}));
    dir.Write("Levels/Loose.str", streamfile::BuildStreamFile({{"LooseData", 1, {4}}}));
    SAS::FileSysStartup(dir.path().c_str());
    SAS::CreateStreamQueue();
    ASSERT_TRUE(SAS::InitGameSlotGroups());
    TimeManager::Instance();
    TimeManager::SetMsSource(&Now);
    gNow = 0;
    gEvents.clear();
    GameFlowHooks hooks;
    hooks.languageCode = [] { return "EN-GB"; };
    hooks.trigger = [](const char* text) {
      gEvents.push_back(text);
      return true;
    };
    hooks.stateEntered = [](const char* name) { gEvents.push_back(name); };
    // The hooks must be in place before the controller is built, since its constructor enters Idle
    // and that entry is expected as the first event.
    GameFlowStateController::SetHooks(hooks);
    levels.chapterSlotKey = SAS::HashName("QRMChapter");
    controller = new GameFlowStateController();
  }
  void TearDown() override {
    // The controller goes first, while the time manager, slots and stream queue it works with
    // still exist.
    delete controller;
    GameFlowStateController::SetHooks({});
    TimeManager::SetMsSource(nullptr);
    TimeManager::Destroy();
    SAS::GlobalSlotManager::Destroy();
    SAS::DestroyStreamQueue();
    SAS::FileSysShutdown();
    SAS::ClearResourceTable();
    SAS::ResetGraphicsHooks();
  }
  // One frame: the streaming step, then the game flow; 10 ms a frame.
  // File reads finish on worker threads; the helper waits a little between
  // frames and gives up after a bounded number.
  bool RunUntil(int state, int frames = 20000) {
    return SAS::testing::StepUntil(
        [this] {
          int32_t t = 0;
          ++SAS::testing::gFakeFrame;
          gNow += 10;
          SAS::GetSASModule().LateUpdate(&t);
          controller->UpdateFSM();
        },
        [this, state] { return controller->CurrentStateId() == state; }, frames);
  }
  // Works only after SetUp has created the slot groups and set chapterSlotKey, which picks the
  // group.
  SAS::Slot* Slot(int variant) {
    return SAS::GlobalSlotManager::GetSlot(
        SAS::GlobalSlotManager::FindSlotGroup(levels.chapterSlotKey, variant)->firstSlot);
  }

  SAS::testing::TempDir dir;
  LevelManager levels;
  GameFlowStateController* controller = nullptr;
};

TEST_F(GameFlowTest, PausingStatesStopGameTimeOnceAndRunningStatesRestartIt) {
  EXPECT_EQ(controller->CurrentStateId(), kStateIdle);
  EXPECT_TRUE(controller->RequestState(kStateGuiControlGamePaused, nullptr));
  // A second pause while already paused is accepted, and one later change to a running state still
  // clears the flow's pause.
  EXPECT_TRUE(controller->RequestState(kStateGuiControlGamePaused, nullptr));
  EXPECT_EQ(TimeManager::CurrentState(), TimeManager::kGamePaused);
  EXPECT_TRUE(IsGamePaused());
  // The window's own pause is not the flow's to lift.
  TimeManager::SetCurrentState(TimeManager::kWindowInactive);
  EXPECT_TRUE(controller->RequestState(kStateGameRunning, nullptr));
  EXPECT_EQ(TimeManager::CurrentState(), TimeManager::kWindowInactive);
  EXPECT_FALSE(IsGamePaused());
  EXPECT_FALSE(controller->RequestState(6, nullptr));
  EXPECT_EQ(controller->CurrentStateId(), kStateGameRunning);
}

TEST_F(GameFlowTest, TableLevelFadesThenLoadsItsStringTablesIntoTheChapterSlots) {
  ASSERT_TRUE(LoadLevelByName("Theme_Park"));
  EXPECT_EQ(levels.currentTableLevelId, 2);
  ASSERT_TRUE(RunUntil(kStateLoadLevel));
  // At 10 ms a frame, half a second takes at least 50 frames.
  EXPECT_GE(gNow, 500u) << "the half-second fade ran first";
  ASSERT_TRUE(RunUntil(kStateGameRunning));
  EXPECT_EQ(Slot(0)->mState, SAS::kSlotLoaded);
  EXPECT_EQ(Slot(0)->mLoadedHash, PathHash("Levels/Theme_Park.str"));
  // The flow waits for the level slot, so for the language table only the request is compared
  // here.
  EXPECT_EQ(Slot(1)->mRequestedHash, PathHash("Levels/Theme_Park/EN-GB.str"));
  EXPECT_EQ(TimeManager::CurrentState(), TimeManager::kRunning);
  EXPECT_EQ(levels.flags & 1u, 0u);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"Idle", "EnterLoadingState", "LevelLoading Theme_Park",
                                               "LoadLevelState", "GameRunning", "OnLevelLoadComplete"}));

  // The next level first empties the slots of this one.
  gEvents.clear();
  const uint32_t start = gNow;
  ASSERT_TRUE(LoadLevelByName("Loose"));
  EXPECT_EQ(levels.currentTableLevelId, 0);
  // Two frames are at most 20 ms, far too few for the 500 ms fade.
  EXPECT_TRUE(RunUntil(kStateLoadLevel, 2));
  EXPECT_LT(gNow - start, 500u) << "a level outside the table loads directly";
  ASSERT_TRUE(RunUntil(kStateGameRunning));
  EXPECT_EQ(Slot(0)->mLoadedHash, PathHash("Levels/Loose.str"));
  EXPECT_EQ(levels.stringSlotsReleased, 2);
}

TEST_F(GameFlowTest, MissingLevelWaitsAndUnsafeNamesAreRefused) {
  for (const char* bad : {"../Game", "Levels/X", "C:X", ""}) EXPECT_FALSE(LoadLevelByName(bad)) << bad;
  // The name field holds 256 bytes with its terminator, so 255 characters are the most that fit.
  EXPECT_FALSE(LoadLevelByName(std::string(256, 'a').c_str()));
  EXPECT_EQ(controller->CurrentStateId(), kStateIdle);
  // A well-formed name is accepted without a file behind it; the gap shows only when the slot
  // never fills.
  ASSERT_TRUE(LoadLevelByName("Nowhere"));
  EXPECT_FALSE(RunUntil(kStateGameRunning, 2000)) << "no time-out: the missing slot keeps it waiting";
  EXPECT_EQ(controller->CurrentStateId(), kStateLoadLevel);
  // Phase 12 is where the load stands while it waits for the level slot.
  EXPECT_EQ(controller->mLoadPhase, 12);
}

}  // namespace
