/*
 * Runs the save tasks against a real task handler and level storage, with the clock, the screen
 * and the world hooks controlled by hand. Each Step is one update of the tasks followed by one of
 * the storage, so a test can stop between stages and look at the live task through its `sCurrent`
 * pointer. Hooks write their calls as text into one shared list, which shows their order as well
 * as their arguments.
 */
#include "online/snapshot/snapshot_save.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "frontend/storage/storage_tasks.h"
#include "gameplay/levelstore/level_storage.h"

namespace {

// Global because the hooks are plain function pointers: their lambdas can't capture the fixture.
std::vector<std::string> g_calls;
uint32_t g_ms = 5000;  // the clock the tasks read, moved by hand
bool g_moving = false;
bool g_fadingBack = false;

class CaptureHost : public LevelStorageHost {
 public:
  uint32_t LevelNameHash() override { return 0x1234; }
  uint32_t PuzzleNameHash() override { return puzzle; }
  // A refusal keeps no sink, so the capture has to ask again. An accepted request stays open until
  // DeliverFrame, which lets a test hold the task between asking and receiving.
  bool RequestScreenCapture(ScreenRowSink* s) override {
    if (!screen) return false;
    sink = s;
    return true;
  }
  // The frame the capture asked for: a grey picture of 8 x 4.
  void DeliverFrame() {
    ASSERT_NE(sink, nullptr);
    // One row is 8 pixels of 4 bytes, matching the 32 bits per pixel announced below.
    std::vector<uint8_t> row(8 * 4, 0x80);
    sink->OnCaptureInfo(8, 4, 32);
    for (int y = 0; y < 4; ++y) sink->OnCaptureRow(row.data());
    // A request is good for one frame; delivering again without a new request fails the assertion
    // above.
    sink = nullptr;
  }
  uint32_t puzzle = 0;
  bool screen = true;
  ScreenRowSink* sink = nullptr;
};

SnapshotWorldHooks World() {
  SnapshotWorldHooks w;
  w.stopPlay = []() { g_calls.push_back("stop play"); };
  w.focusCamera = [](const float at[3]) {
    g_calls.push_back("focus " + std::to_string(at[0]) + "," + std::to_string(at[1]) + "," + std::to_string(at[2]));
  };
  w.cameraFocusMoving = []() { return g_moving; };
  w.resetFocus = []() { g_calls.push_back("reset focus"); };
  w.screenFade = [](int32_t mode, float seconds, bool immediate, uint32_t colour) {
    char text[80];
    std::snprintf(text, sizeof(text), "fade %d %.1f %d %06X", mode, seconds, immediate ? 1 : 0, colour);
    g_calls.push_back(text);
  };
  w.screenFadingBack = []() { return g_fadingBack; };
  w.playSound = [](const char* name) { g_calls.push_back(std::string("sound ") + name); };
  // A quarter is exact in binary, so the one-second timer meets 0 exactly and the number of steps
  // is predictable.
  w.updateStepSeconds = []() { return 0.25f; };
  return w;
}

class SnapshotSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_moving = g_fadingBack = false;
    TimeManager::SetMsSource([]() { return g_ms; });
    SetSnapshotWorldHooks(World());
    LevelStorage::Get().SetHost(&host_);
    LevelStorage::Get().Init();
    // The storage is shared by all tests, so a slot written by an earlier one could otherwise
    // satisfy a later check.
    std::memset(LevelStorage::Get().image(), 0, kSaveImageSize);
    gCurrentSnapshot = CurrentSnapshot();
    handler_.Start();
  }
  void TearDown() override {
    // The handler stops first because its tasks call into the storage that is shut down next.
    handler_.Stop();
    LevelStorage::Get().Shutdown();
    LevelStorage::Get().SetHost(nullptr);
    SetSnapshotWorldHooks({});
    TimeManager::SetMsSource(nullptr);
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      handler_.UpdateTasks();
      LevelStorage::Get().Update();
    }
  }
  const datamodel::SnapshotProfile& Slot(int32_t slot) {
    // The profile lies at the very start of its slot, so slot 3 is read three slot sizes past the
    // first.
    return *reinterpret_cast<const datamodel::SnapshotProfile*>(LevelStorage::Get().image() + kUserSlotsOffset +
                                                                 static_cast<size_t>(slot) * kSlotSize);
  }

  CaptureHost host_;
  Presentation::TaskHandler handler_;
};

void Done(void* context) { ++*static_cast<int*>(context); }

// Walks a puzzle through each wait of the capture in turn: camera, refused screen, missing frame,
// fading screen. Every wait is held for some steps before it is released, so a stage that moved on
// too early would show.
TEST_F(SnapshotSaveTest, APuzzleIsFramedCapturedAndFlashedBeforeItsSlotIsWritten) {
  host_.puzzle = 0x77;
  host_.screen = false;  // no screen at first: the capture is refused
  g_moving = true;
  int done = 0;
  SaveLocal(3, 5, &gCurrentSnapshot, 2, u"ramp", 40, FeDelegate{&Done, &done});
  ASSERT_NE(Task_SnapshotCapture::sCurrent, nullptr);
  // Play stopped; with no object carrying the start flag the camera turns to the origin.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"stop play", "focus 0.000000,0.000000,0.000000"}));
  Step(3);
  EXPECT_EQ(Task_SnapshotCapture::sCurrent->stage, 0) << "waits for the camera";
  g_moving = false;
  Step(3);
  EXPECT_EQ(Task_SnapshotCapture::sCurrent->stage, 1) << "waits while the capture is refused";
  host_.screen = true;
  // The request is accepted now but no frame has come, so the task must stay in stage 1 with just
  // the two opening calls recorded.
  Step(2);
  EXPECT_EQ(Task_SnapshotCapture::sCurrent->stage, 1) << "the flash waits for the thumbnail's frame";
  EXPECT_EQ(g_calls.size(), 2u);
  host_.DeliverFrame();
  Step(1);
  ASSERT_EQ(Task_SnapshotCapture::sCurrent->stage, 2);
  EXPECT_EQ(std::vector<std::string>(g_calls.begin() + 2, g_calls.end()),
            (std::vector<std::string>{"reset focus", "fade 1 0.0 1 F3F3F3", "sound GUI_spark_info_snapshot_select"}));
  Step(1);
  EXPECT_EQ(g_calls.back(), "fade 0 0.2 1 F3F3F3");
  EXPECT_EQ(Task_SnapshotCapture::sCurrent->timer, 1.0f);
  // One second of 0.25 s steps, and the task ends once the timer is below 0
  // and the screen is no longer fading back.
  g_fadingBack = true;
  // Six steps take the timer from 1.0 to -0.5. It is already below zero after the fifth, so from
  // there the fading screen alone keeps the task alive.
  Step(6);
  ASSERT_NE(Task_SnapshotCapture::sCurrent, nullptr);
  g_fadingBack = false;
  // The bound turns a chain that never completes into a failed check instead of an endless loop.
  for (int i = 0; i < 40 && done == 0; ++i) Step(1);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(gCurrentSnapshot.captured);
  EXPECT_TRUE(gCurrentSnapshot.profileSaved);
  EXPECT_GT(gCurrentSnapshot.thumbnailBytes, 0u) << "the captured frame's JPEG";
  const datamodel::SnapshotProfile& stored = Slot(3);
  EXPECT_EQ(stored.ContentType, 2);
  EXPECT_EQ(stored.PuzzleNameHash, 0x77);
  EXPECT_EQ(stored.LevelNameHash, 0x1234);
  EXPECT_EQ(stored.LocalSnapshot, 1u);
  EXPECT_EQ(stored.Score, 40);
  EXPECT_EQ(stored.Name[0], u'r');
  const auto picture = LevelStorage::Get().GetSlotThumbnail(3);
  ASSERT_NE(picture.first, nullptr);
  // FF D8 is the marker that opens a JPEG stream.
  EXPECT_EQ(picture.first[0], 0xFF);
  EXPECT_EQ(picture.first[1], 0xD8);
  EXPECT_EQ(gCurrentSnapshot.userSlot, 99) << "only a creation becomes the played user slot";
  EXPECT_EQ(handler_.TaskCount(), 0);
}

TEST_F(SnapshotSaveTest, TheSavePreparationHoldsOffTheAutosaveAndTheProfileSaveFiresTheTrigger) {
  auto* trigger = Presentation::TaskHandler::Create<Task_TimedAutosaveTrigger>("trigger");
  auto* autosave = Presentation::TaskHandler::Create<Task_Autosave>("autosave");
  ASSERT_NE(trigger, nullptr);
  ASSERT_NE(autosave, nullptr);
  trigger->deadline = TimeManager::GetTimeMs() - 5;  // overdue
  int done = 0;
  SaveLocal(1, 0, &gCurrentSnapshot, 0, u"c", 0, FeDelegate{&Done, &done});
  EXPECT_EQ(Task_SnapshotCapture::sCurrent, nullptr) << "a creation is not framed";
  ASSERT_NE(Task_PrepareSnapshotSave::sCurrent, nullptr);
  // Checked before any step, as creating the preparation task already runs its Start.
  EXPECT_TRUE(autosave->giveUp);
  EXPECT_EQ(trigger->deadline, TimeManager::GetTimeMs() + Task_TimedAutosaveTrigger::kPeriodMs);
  for (int i = 0; i < 40 && done == 0; ++i) {
    // Making the trigger overdue before each step means the deadline expected afterwards can only
    // come from that step's own update. Both pointers are tested again below because either task
    // may have ended meanwhile.
    if (Task_TimedAutosaveTrigger::sCurrent != nullptr && Task_PrepareSnapshotSave::sCurrent != nullptr)
      Task_TimedAutosaveTrigger::sCurrent->deadline = -5;
    // The clock moves with each step, so a deadline computed in an earlier one would no longer
    // match.
    g_ms += 40;
    Step(1);
    if (Task_PrepareSnapshotSave::sCurrent != nullptr && Task_TimedAutosaveTrigger::sCurrent != nullptr) {
      EXPECT_EQ(Task_TimedAutosaveTrigger::sCurrent->deadline,
                TimeManager::GetTimeMs() + Task_TimedAutosaveTrigger::kPeriodMs);
    }
  }
  EXPECT_EQ(done, 1);
  EXPECT_GT(gCurrentSnapshot.encodeUpdates, 0);
  EXPECT_EQ(gCurrentSnapshot.userSlot, 1);
  EXPECT_EQ(Slot(1).LevelNameHash, 0x1234);
  EXPECT_TRUE(SaveNeeded()) << "the slot waits to be written out";
}

// Creates the profile save directly, outside any chain. With no autosave to wait for, its own
// encoding task exists before the first step.
TEST_F(SnapshotSaveTest, ProfileSaveWithoutAutosaveEncodesAndSavesItself) {
  int done = 0;
  Task_SaveProfile* task = CreateSaveProfileTask();
  ASSERT_NE(task, nullptr);
  task->completion = FeDelegate{&Done, &done};
  EXPECT_EQ(task->save.stage, 2);
  ASSERT_NE(Task_EncodeBackplane::sCurrent, nullptr);
  for (int i = 0; i < 40 && done == 0; ++i) Step(1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Task_Autosave::sCurrent, nullptr);
}

TEST_F(SnapshotSaveTest, AnEncodingThatGivesUpResetsTheEncoder) {
  // Gives the encoder work to do, so that one step leaves it part-way and the reset can be seen.
  LevelStorage::Get().MarkBackdropChanged();
  Task_EncodeBackplane* task = CreateEncodeBackplaneTask();
  ASSERT_NE(task, nullptr);
  Step(1);
  EXPECT_NE(LevelStorage::Get().backdrop_state(), 0);
  // The flag is read at the start of an update, so the cancel takes effect on the next step.
  task->giveUp = true;
  Step(1);
  EXPECT_EQ(Task_EncodeBackplane::sCurrent, nullptr);
  EXPECT_EQ(LevelStorage::Get().backdrop_state(), 0);
}

TEST_F(SnapshotSaveTest, AProfileBuiltOnALoadedSnapshotKeepsItsFirstAuthorAndContentModesFollowTheType) {
  gCurrentSnapshot.loadedProfile.OriginalAuthorName[0] = u'k';
  gCurrentSnapshot.loadedProfile.ContentId = {1, 57};
  // Set as a counter-check: the last author must not carry over as the original author does.
  gCurrentSnapshot.loadedProfile.LastAuthorName[0] = u'z';
  CaptureProfile(1, u"mine", &gCurrentSnapshot, 3, 4);
  const datamodel::SnapshotProfile& p = gCurrentSnapshot.newProfile;
  EXPECT_EQ(p.OriginalAuthorName[0], u'k');
  EXPECT_EQ(p.ContentId.ContentId, 57);
  EXPECT_EQ(p.LastAuthorName[0], 0);
  EXPECT_EQ(p.PuzzleIndex, 0) << "no puzzle is current";

  struct Case {
    int32_t type;
    uint32_t local;
    int32_t mode;
  };
  // Covers local and downloaded forms of types 0 and 2, where the flag changes the mode, and ends
  // with an unknown type that falls to 0.
  for (const Case& c : {Case{0, 1, 6}, Case{0, 0, 5}, Case{1, 0, 1}, Case{2, 1, 3}, Case{2, 0, 4}, Case{7, 0, 0}}) {
    datamodel::SnapshotProfile q{};
    q.ContentType = c.type;
    q.LocalSnapshot = c.local;
    EXPECT_EQ(SnapshotContentMode(q), c.mode) << c.type << "/" << c.local;
  }
}

}  // namespace
