/*
 * Drives IntroMovieTask with a recording player and a small video object built from text, and
 * checks paths, event timing, skipping and teardown. Tests move the movie along by writing
 * player.frame and calling Update. LoadVideo is called just where events are wanted; the other
 * tests run without a video object. Posted ids and pad buttons are global state that outlives a
 * test, so SetUp clears both.
 */
#include "gameplay/intro/intro_movie_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/input/controller/controller_update.h"
#include "framework/locale/locale.h"
#include "framework/memory/memory_map.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "tools/dare_writer/dare_writer.h"

namespace {

// Logs calls in order so that tests can compare the sequence. Play and Stop flip the playing flag
// and nothing else does, so the movie does not end by itself however high the frame is set.
class RecordingPlayer final : public IntroMoviePlayer {
 public:
  void Play(const IntroMovieRequest& request) override {
    calls.push_back("Play");
    played = request;
    playing = true;
  }
  void Stop() override {
    calls.push_back("Stop");
    playing = false;
  }
  void ReleaseMovieFrames() override { calls.push_back("ReleaseMovieFrames"); }
  bool IsPlaying() const override { return playing; }
  int32_t CurrentFrame() const override { return frame; }

  std::vector<std::string> calls;
  IntroMovieRequest played;
  bool playing = false;
  int32_t frame = 0;
};

// A global, because GlobalEventFn is a plain function pointer and cannot carry a capturing lambda.
std::vector<uint32_t> gPosted;
void Post(uint32_t id) { gPosted.push_back(id); }

// Two events share frame 10 to show that one update can fire both. The one without Platforms sits
// at frame 0, so it would fire at once if the platform test were dropped.
const char* kVideo = R"(
  object Zanvil DobVideo {
    MovieFile "Zanvil.vp6"
    AudioEvents [
      { Platforms { PC 1 } Event "Intro_Whoosh" FrameIndex 10 }
      { Platforms { PC 1 } Event "Intro_Bell" FrameIndex 10 }
      { Platforms { X360 1 } Event "Intro_Late" FrameIndex 50 }
      { Event "Intro_Nowhere" FrameIndex 0 }
    ]
  }
)";

class IntroMovieTaskTest : public ::testing::Test {
 protected:
  // The memory map is set up once for the whole suite, the startup hook before the post-heap hook.
  static void SetUpTestSuite() {
    ZanvilMemoryStartupHook();
    ZanvilMemoryPostHeapHook();
  }

  void SetUp() override {
    gPosted.clear();
    for (int pad = 0; pad < 4; ++pad) GetNavigationPadState(pad).buttons = 0;
  }

  void TearDown() override {
    // Only a test that called LoadVideo has bytes here, and they are unloaded while the data types
    // are still bound.
    if (!block.empty()) datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    datamodel::UnbindDataTypes();
  }

  void LoadVideo() {
    datamodel::AddObjectSchemaTypes();
    datamodel::AddContentDataTypes();
    datamodel::BindDataTypes();
    std::string error;
    // The bytes go into a fixture member because TearDown must pass the same block to Unload.
    ASSERT_TRUE(dare_writer::BuildDare(kVideo, &block, &error)) << error;
    const uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
  }

  RecordingPlayer player;
  std::vector<uint8_t> block;
};

TEST_F(IntroMovieTaskTest, PathsNameTheLanguageFolderOrNeutral) {
  // BuildPaths reaches this object through Locale::sInstance; FR-FR gives the folder FR.
  Locale locale;
  locale.SetLanguage("FR-FR");
  struct Case {
    bool languageSpecific;
    const char* movie;
    const char* audio;
  };
  const Case cases[] = {
      {false, "Movies/Neutral/Zanvil.vp6", "Movies/Audio/Neutral/Zanvil.wav"},
      {true, "Movies/FR/Zanvil.vp6", "Movies/Audio/FR/Zanvil.wav"},
  };
  for (const Case& c : cases) {
    RecordingPlayer p;
    IntroMovieTask task(&p, &Post);
    task.SetLanguageSpecific(c.languageSpecific);
    task.BuildPaths();
    ASSERT_EQ(p.calls, std::vector<std::string>{"Play"});
    EXPECT_STREQ(p.played.moviePath, c.movie);
    EXPECT_STREQ(p.played.audioPath, c.audio);
    EXPECT_STREQ(p.played.effectGroup, "FE");
    EXPECT_EQ(p.played.layer, 3);
    EXPECT_FALSE(p.played.flags[0] || p.played.flags[1]);
  }
}

TEST_F(IntroMovieTaskTest, ScheduledEventsFireOnceWhenTheirFrameIsReached) {
  LoadVideo();
  IntroMovieTask task(&player, &Post);
  task.BuildPaths();
  // One task runs through all the steps, so each list holds just the events that became due since
  // the step before.
  const std::vector<std::pair<int32_t, std::vector<uint32_t>>> steps = {
      {0, {}},
      {9, {}},
      {10, {HashNameNoCase("Intro_Whoosh"), HashNameNoCase("Intro_Bell")}},  // same frame, same update
      {11, {}},
      {80, {HashNameNoCase("Intro_Late")}},  // a skipped-over frame still fires
      {200, {}},                             // no platform: never
  };
  for (const auto& [frame, expected] : steps) {
    gPosted.clear();
    player.frame = frame;
    EXPECT_FALSE(task.Update());
    EXPECT_EQ(gPosted, expected) << "frame " << frame;
  }
  EXPECT_EQ(task.TriggeredCount(), 3u);

  // Starting again re-arms every event.
  gPosted.clear();
  task.BuildPaths();
  // The frame is still 200 from the last step, so a single update finds all three events due.
  task.Update();
  EXPECT_EQ(gPosted.size(), 3u);
}

TEST_F(IntroMovieTaskTest, WithoutVideoDataTheMoviePlaysSilently) {
  IntroMovieTask task(&player, &Post);
  EXPECT_EQ(task.FindVideoData(), 0);
  task.BuildPaths();
  // Well past the skip limit, but with no button held the movie must go on.
  player.frame = 500;
  EXPECT_FALSE(task.Update());
  EXPECT_TRUE(gPosted.empty());
  EXPECT_TRUE(player.playing);
}

TEST_F(IntroMovieTaskTest, SkipButtonsStopTheMovieOnlyAfterFrame220) {
  IntroMovieTask task(&player, &Post);
  task.BuildPaths();
  GetNavigationPadState(2).buttons = 0x200;  // not a skip button
  // 0x400 is a skip button and stays held at frames 0, 150 and 220, so the frame limit alone keeps
  // the movie running.
  GetNavigationPadState(3).buttons = 0x400;
  for (int32_t frame : {0, 150, 220}) {
    player.frame = frame;
    EXPECT_FALSE(task.Update());
    EXPECT_TRUE(player.playing) << "frame " << frame;
  }
  // Now no pad holds a skip bit, which shows that passing frame 220 does not stop the movie by
  // itself.
  GetNavigationPadState(3).buttons = 0x200;
  player.frame = 221;
  task.Update();
  EXPECT_TRUE(player.playing);
  // The other skip bit, on a different pad.
  GetNavigationPadState(0).buttons = 0x100;
  EXPECT_FALSE(task.Update());  // stops now, done on the next update
  EXPECT_FALSE(player.playing);
  EXPECT_TRUE(task.Update());
  EXPECT_STREQ(task.Request().moviePath, "");
}

TEST_F(IntroMovieTaskTest, StartAndStopSwapTheVideoContainerAndTheEndRunsTheCompletion) {
  int completions = 0;
  {
    // The inner scope ends the task's life, so the count can be checked as 0 after Stop and 1
    // after destruction.
    IntroMovieTask task(&player, &Post, [&completions] { ++completions; });
    EXPECT_EQ(IntroMovieTask::sInstance, &task);
    EXPECT_TRUE(task.Start());
    ASSERT_NE(task.Partition(), nullptr);
    EXPECT_TRUE(task.Partition()->switched_in());
    task.BuildPaths();
    task.Stop();
    EXPECT_EQ(player.calls, (std::vector<std::string>{"Play", "Stop", "ReleaseMovieFrames"}));
    EXPECT_FALSE(task.Partition()->switched_in());
    EXPECT_EQ(completions, 0);
  }
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(IntroMovieTask::sInstance, nullptr);
}

}  // namespace
