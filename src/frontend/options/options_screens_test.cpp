/*
 * Drives the options flow through fake movies, a fake host and a hand-moved clock, and checks what
 * reaches the host, the movies and the exit. Tests fire movie events by name at the screen in the
 * flow's slot, then read the host's record, the movie call transcript or the dynamic resolution
 * string. Time passes only when a test moves the clock and updates the tasks, which is how the
 * confirmation's countdown is stepped.
 */
#include "frontend/options/options_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "platform/moviekit/moviekit.h"

namespace {

// The clock given to TimeManager; it stands still until a test moves it, so time-outs don't depend
// on real time.
uint32_t gNow = 0;
uint32_t Now() { return gNow; }
int gExits = 0;
void Exit(void*) { ++gExits; }

// Keeps the volumes and mode in plain fields that a test sets beforehand and reads afterwards, and
// logs sounds, changes, saves and mode switches.
class FakeHost : public OptionsHost {
 public:
  int32_t SfxVolume() override { return sfx; }
  int32_t MusicVolume() override { return music; }
  void SetSfxVolume(int32_t v) override { sfx = v; }
  void SetMusicVolume(int32_t v) override { music = v; }
  void PlaySoundByName(const char* name) override { sounds.push_back(name); }
  void MarkStorageChanged() override { ++changes; }
  void AutosaveNow() override { ++autosaves; }
  // Copies the whole vector without a limit, so a test must not list more than kMaxModes modes:
  // the screen's table has just that many places.
  int32_t DisplayModes(Mode* out) override {
    for (size_t i = 0; i < modes.size(); ++i) out[i] = modes[i];
    return static_cast<int32_t>(modes.size());
  }
  int32_t CurrentDisplayMode() override { return current; }
  bool ApplyDisplayMode(int32_t index) override {
    // Logged before the refusal check, so the list holds attempts as well as successful switches.
    applied.push_back(index);
    if (refuse) return false;
    current = index;
    return true;
  }
  int32_t sfx = 100, music = 78, changes = 0, autosaves = 0, current = 0;
  bool refuse = false;
  std::vector<Mode> modes;
  std::vector<std::string> sounds;
  std::vector<int32_t> applied;
};

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::moviekit::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    platform::moviekit::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    TimeManager::SetMsSource(&Now);
    gNow = 1000;
    gExits = 0;
    strings.Start();
    tasks.Start();
    SetOptionsHost(&host);
  }
  // The flow lets go of its screen and the dialog is cancelled while the host, strings and tasks
  // still work, since a cancelled dialog calls back into the flow, which uses the host.
  void TearDown() override {
    flow.Release();
    CancelDialog();
    tasks.UpdateTasks();
    SetOptionsHost(nullptr);
    strings.Stop();
    TimeManager::SetMsSource(nullptr);
  }
  // The ASSERT ends only this helper, not the test that called it; it keeps a missing screen from
  // being dereferenced.
  static void Fire(FeScreen* screen, const char* event) {
    ASSERT_NE(nullptr, screen);
    platform::moviekit::CallFunction(screen->GetMovieSlot()->slot, event, {});
  }
  // Returns the last matching transcript line, or an empty string when there was no such call. The
  // colon and bracket around the name keep longer method names from matching.
  static std::string LastCall(const std::string& method) {
    std::string found;
    for (const std::string& line : platform::moviekit::Transcript())
      if (line.find(":" + method + "(") != std::string::npos) found = line;
    return found;
  }
  static std::string Resolution() {
    const char16_t* text = StringManager::FindDynamicString("GUI_VIDEO_RESOLUTION");
    // Narrows each 16-bit character to a char, which is enough for the digits and the "x" of a
    // resolution.
    return text == nullptr ? "" : std::string(text, text + std::char_traits<char16_t>::length(text));
  }
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      // One millisecond more than the dialog's 1000 ms period, so each round makes one tick due.
      gNow += 1001;
      tasks.UpdateTasks();
    }
  }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
  FakeHost host;
  // Declared last and therefore destroyed first, while the host, tasks and strings it may use
  // still exist.
  FeOptionsFlow flow;
};

// The ten volumes the slider can store. Frame 6, for instance, is 5 x 11.111111 + 0.5 = 56.06, so
// 56, and 56 x 0.09 + 0.045 = 5.085 leads back to frame 6.
TEST(OptionsSliderTest, FramesAndVolumesRoundTrip) {
  const int32_t volumes[] = {0, 11, 22, 33, 44, 56, 67, 78, 89, 100};
  for (int32_t frame = 1; frame <= 10; ++frame) {
    EXPECT_EQ(volumes[frame - 1], SliderFrameVolume(frame));
    EXPECT_EQ(frame, VolumeSliderFrame(volumes[frame - 1]));
  }
}

// The credits come and go through the flow's slot: the movie's end
// releases them and the exit runs once.
TEST_F(OptionsTest, CreditsShowInTheFlowAndLeaveOnBack) {
  flow.ShowCreditsScreen({&Exit, nullptr});
  FeScreen* screen = flow.Screen();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(flow.CreditsShown());
  EXPECT_EQ(std::string(screen->GetMovieSlot()->file), "FeOptionsCredits.gfx");
  Fire(screen, "Event_Back");
  EXPECT_EQ(1, gExits);
  EXPECT_FALSE(flow.CreditsShown());
  EXPECT_EQ(nullptr, flow.Screen());
  EXPECT_EQ(0, ScaleformGFxManager::FocusRequestCount());
}

TEST_F(OptionsTest, AudioStepsClampStoreAndShowTheFrame) {
  host.sfx = 100;
  host.music = 78;
  flow.ShowOptionsAudioScreen({&Exit, nullptr});
  FeScreen* screen = flow.Screen();
  EXPECT_NE(std::string::npos, LastCall("_root.SetMusicSliderFrameNumber").find("8"));
  Fire(screen, "Event_SFXHigher");  // already at the top
  EXPECT_EQ(100, host.sfx);
  EXPECT_NE(std::string::npos, LastCall("_root.SetSFXSliderFrameNumber").find("10"));
  Fire(screen, "Event_MusicHigher");
  EXPECT_EQ(89, host.music);
  // Nine steps go from frame 10 to frame 1; the other three check that the bottom holds.
  for (int i = 0; i < 12; ++i) Fire(screen, "Event_SFXLower");
  EXPECT_EQ(0, host.sfx);
  EXPECT_NE(std::string::npos, LastCall("_root.SetSFXSliderFrameNumber").find("1"));
  // One change for each step, clamped ones included: one sound-effect step up, one music step up
  // and twelve steps down.
  EXPECT_EQ(14, host.changes);
  EXPECT_EQ("GUI_music_volume_beep_start", host.sounds[1]);
  Fire(screen, "Event_OK");
  EXPECT_EQ(1, gExits);
  EXPECT_EQ(1, host.autosaves);
  EXPECT_EQ(nullptr, flow.Screen());
}

TEST_F(OptionsTest, VideoListIsSortedAndWraps) {
  host.modes = {{1024, 768}, {640, 480}, {1280, 720}, {1024, 600}};
  host.current = 0;  // 1024x768
  flow.ShowOptionsVideoScreen({&Exit, nullptr});
  auto* screen = static_cast<FeOptionsVideoResolution*>(flow.Screen());
  EXPECT_EQ("1024x768", Resolution());
  // Sorted, the list is 640x480, 1024x600, 1024x768, 1280x720, so device mode 0 sits at place 2.
  EXPECT_EQ(2, screen->Selected());
  Fire(screen, "Event_ResolutionHigher");
  Fire(screen, "Event_ResolutionHigher");  // past the end: the smallest
  EXPECT_EQ("640x480", Resolution());
  Fire(screen, "Event_ResolutionLower");
  EXPECT_EQ("1280x720", Resolution());
}

TEST_F(OptionsTest, TwoModesStayInDeviceOrder) {
  host.modes = {{1280, 720}, {640, 480}};
  flow.ShowOptionsVideoScreen({&Exit, nullptr});
  Fire(flow.Screen(), "Event_ResolutionHigher");
  EXPECT_EQ("640x480", Resolution());
}

TEST_F(OptionsTest, SameModeEndsWithoutAsking) {
  host.modes = {{640, 480}, {800, 600}, {1024, 768}};
  flow.ShowOptionsVideoScreen({&Exit, nullptr});
  Fire(flow.Screen(), "Event_OK");
  EXPECT_EQ(1, gExits);
  // An unchanged mode must not reach the device at all, not even as a switch to itself.
  EXPECT_TRUE(host.applied.empty());
  EXPECT_FALSE(IsDialogShown());
  EXPECT_EQ(ResolutionOutcome::kUnchanged, flow.LastOutcome());
}

// The change is applied at once; confirming keeps it, while "no" or ten
// seconds without an answer put the previous mode back and show the list
// again.
TEST_F(OptionsTest, ChangedModeIsKeptOnlyWhenConfirmed) {
  // The device list is already sorted, so list places and device indexes agree, and two steps up
  // from 0 request mode 2.
  struct Case {
    const char* name;
    int answer;  // 0 "no", 1 "yes", -1 none (time-out)
    int32_t mode;
    ResolutionOutcome outcome;
  } cases[] = {{"yes", 1, 2, ResolutionOutcome::kKept},
               {"no", 0, 0, ResolutionOutcome::kReverted},
               {"time-out", -1, 0, ResolutionOutcome::kReverted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.modes = {{640, 480}, {800, 600}, {1024, 768}};
    host.current = 0;
    host.applied.clear();
    gExits = 0;
    flow.ShowOptionsVideoScreen({&Exit, nullptr});
    Fire(flow.Screen(), "Event_ResolutionHigher");
    Fire(flow.Screen(), "Event_ResolutionHigher");
    Fire(flow.Screen(), "Event_OK");
    ASSERT_EQ(std::vector<int32_t>{2}, host.applied);
    ASSERT_TRUE(IsDialogShown());
    // The dialog's first tick has already run when it opens, so the count stands one below its
    // start.
    EXPECT_EQ(FeOptionsFlow::kConfirmSeconds - 1, flow.CountDown());
    if (c.answer >= 0) {
      Fire(CurrentDialog(), c.answer == 1 ? "Event_mcButtonResponse1" : "Event_mcButtonResponse0");
    } else {
      // Nine ticks bring the count from 9 to 0 with the dialog still open; the tenth shows 0 and
      // closes it as a "no".
      Tick(FeOptionsFlow::kConfirmSeconds - 1);
      EXPECT_EQ(0, flow.CountDown());
      EXPECT_TRUE(IsDialogShown());
      Tick(1);
    }
    tasks.UpdateTasks();
    EXPECT_EQ(c.mode, host.current);
    EXPECT_EQ(c.outcome, flow.LastOutcome());
    // A revert keeps the player in the options, so only the confirmed case runs the exit.
    EXPECT_EQ(c.answer == 1 ? 1 : 0, gExits);
    EXPECT_EQ(c.answer == 1, flow.Screen() == nullptr);  // reverted: the list again
    if (c.answer != 1) {
      EXPECT_EQ("640x480", Resolution());
    }
    // A reverted case leaves the video screen open, so it is cleared before the next case starts.
    flow.Release();
    CancelDialog();
    tasks.UpdateTasks();
  }
}

// The attempt is made and refused, so the flow leaves through the exit at once, with neither a
// dialog nor a return to the list.
TEST_F(OptionsTest, RefusedModeAsksNothing) {
  host.modes = {{640, 480}, {800, 600}, {1024, 768}};
  host.refuse = true;
  flow.ShowOptionsVideoScreen({&Exit, nullptr});
  Fire(flow.Screen(), "Event_ResolutionHigher");
  Fire(flow.Screen(), "Event_OK");
  EXPECT_FALSE(IsDialogShown());
  EXPECT_EQ(1, gExits);
  EXPECT_EQ(ResolutionOutcome::kRefused, flow.LastOutcome());
}

}  // namespace
