#include "media/movie/player/movie_player_kvt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "framework/locale/locale.h"
#include "framework/memory/memory_handler.h"
#include "framework/time/time_manager.h"
#include "media/audio/audio_manager.h"
#include "media/movie/testing/movie_fixture.h"
#include "media/movie/player/movie_audio.h"
#include "media/movie/player/movie_player_testutil.h"
#include "media/movie/player/video_renderer.h"
#include "tools/demo_movie/demo_movie.h"

namespace {

using qn::movie::testing::AdvanceFakeClockMs;
namespace fixture = qn::movie::fixture;

struct Finish {
  int calls = 0;
  static void Count(void* self) { ++static_cast<Finish*>(self)->calls; }
};

// What the draw hook saw: the picture of every frame number, once.
struct Drawn {
  MoviePlayerKVT* module = nullptr;
  std::map<int32_t, uint64_t> hashes;
  int32_t draws = 0;
  std::map<std::string, int32_t> subtitles;
  static void Subtitle(const qn::movie::MovieSubtitleLine& line, void* context) {
    ++static_cast<Drawn*>(context)->subtitles[line.text];
  }
  static void Draw(const qn::movie::MovieDrawFrame& frame, void* context) {
    const uint8_t* bgra = frame.bgra;
    const int32_t w = frame.width, h = frame.height, pitch = frame.pitch;
    auto* d = static_cast<Drawn*>(context);
    uint64_t hash = 1469598103934665603ull;
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < 4 * w; ++x) hash = (hash ^ bgra[r * pitch + x]) * 1099511628211ull;
    d->hashes.emplace(d->module->CurrentFrame(), hash);
    ++d->draws;
  }
};

// The game's allocator, keeping count of the video decoder's blocks.
class CountingAllocator final : public IAllocator {
 public:
  void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) override {
    return Note(inner_->Alloc(size, name, flags, alignment, offset), name);
  }
  void* Alloc(size_t size, const char* name, uint32_t flags) override {
    return Note(inner_->Alloc(size, name, flags), name);
  }
  void Free(void* block, size_t size) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      video_live_.erase(block);
    }
    inner_->Free(block, size);
  }
  int32_t video_blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_blocks_;
  }
  size_t video_live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return video_live_.size();
  }

 private:
  void* Note(void* block, const char* name) {
    if (block != nullptr && name != nullptr && std::string(name) == "VP6") {
      std::lock_guard<std::mutex> lock(mutex_);
      ++video_blocks_;
      video_live_.insert(block);
    }
    return block;
  }
  IAllocator* inner_ = MemoryHandler::GetDefaultAllocator();
  std::mutex mutex_;
  int32_t video_blocks_ = 0;
  std::set<void*> video_live_;
};

class MovieModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qn::movie::testing::UseFakeClock();
    SetPresentationInterval(2);
  }
  void TearDown() override {
    qn::movie::SetMovieDrawHook(qn::movie::MovieDrawHook());
    qn::movie::testing::UseRealClock();
  }

  static MoviePlayerKVT::PlayParams Params(const char* path) {
    MoviePlayerKVT::PlayParams p;
    p.allocator = MemoryHandler::GetDefaultAllocator();
    p.moviePath = path;
    return p;
  }
};

demo_movie::Options SmallMovie() {
  demo_movie::Options o;
  o.width = 64;
  o.height = 48;
  o.frames = 40;
  o.fps = 25;
  o.key_every = 12;
  o.sample_rate = 22050;
  o.subtitle_every = 10;
  return o;
}

// Plays the movie to its finish callback. The clock (the stopwatch, or the
// sound engine's rendering) moves on only once the frame it calls for is on
// screen, so every frame is drawn whatever the decoding speed. With sound the
// due frame comes from the movie's own sound clock: a render the decoder has
// not yet fed leaves that clock where it was, and a count of renders would
// then run ahead of it and wait for a frame the player never calls for.
void PlayToTheEnd(MoviePlayerKVT* module, Finish* finish, Drawn* drawn, bool with_sound, int32_t fps,
                  int32_t frames) {
  double clock_ms = 0;
  qn::movie::AudioRendererKVT sound_clock;  // reads the process-wide played frames only
  bool sound_started = false;
  // While the decode threads catch up the loop sleeps rather than yields: on
  // a loaded machine a yielding loop keeps them off the processor it spins on.
  const auto wait = [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); };
  for (int i = 0; i < 4000000 && finish->calls == 0; ++i) {
    module->RenderFrame(nullptr, nullptr);
    if (drawn->draws == 0) {
      wait();
      continue;
    }
    if (with_sound) {
      // The engine drops the movie's sound once it has played: from then on
      // only the finish is awaited, and a further render would lengthen the file.
      const double played = sound_clock.PlayedTime();
      if (played < 0 && sound_started) {
        wait();
        continue;
      }
      sound_started = played >= 0;
      clock_ms = std::max(0.0, played);
    }
    const int32_t due = std::min(static_cast<int32_t>(std::floor(clock_ms * fps / 1000.0)), frames - 1);
    if (module->CurrentFrame() < due) {
      wait();
      continue;
    }
    if (with_sound) {
      AudioManager::Flush();
    } else {
      AdvanceFakeClockMs(7.3);
      clock_ms += 7.3;
    }
  }
}

// A generated movie (VP6, QVXA, subtitles) plays headless to its finish
// callback with its subtitles and the same pictures on the decode thread alone and with one to
// three job workers.
TEST_F(MovieModuleTest, PlaysToTheFinishWithTheSamePicturesForEveryWorkerCount) {
  const demo_movie::Options o = SmallMovie();
  qn::movie::testing::PutTestMovie("Movies/Neutral/Test.vp6", demo_movie::MakeMovie(o));
  std::map<int32_t, uint64_t> first;
  CountingAllocator game_allocator;
  for (int32_t workers : {-1, 1, 2, 3}) {
    SCOPED_TRACE(workers);
    MoviePlayerKVT module;
    module.SetWorkersForTesting(workers);
    module.SetFileOpenerForTesting(&qn::movie::testing::OpenTestMovie);
    module.Init(&game_allocator);
    EXPECT_FALSE(module.MovieSoundAvailable());  // no sound engine: the pictures still play
    Drawn drawn;
    drawn.module = &module;
    qn::movie::MovieDrawHook hook;
    hook.draw = &Drawn::Draw;
    hook.subtitle = &Drawn::Subtitle;
    hook.context = &drawn;
    qn::movie::SetMovieDrawHook(hook);
    Finish finish;
    MoviePlayerKVT::PlayParams params = Params("Movies/Neutral/Test.vp6");
    params.allocator = &game_allocator;
    EXPECT_EQ(0, module.Play(params, {&Finish::Count, &finish}));
    EXPECT_EQ(GetPresentationInterval(), 1);
    EXPECT_TRUE(module.IsPlaying());
    PlayToTheEnd(&module, &finish, &drawn, false, o.fps, o.frames);
    EXPECT_EQ(finish.calls, 1);
    EXPECT_FALSE(module.IsPlaying());
    for (int k = 0; k < 3; ++k) module.RenderFrame(nullptr, nullptr);
    EXPECT_EQ(finish.calls, 1);  // reported once
    EXPECT_EQ(drawn.hashes.size(), static_cast<size_t>(o.frames));
    // Every subtitle of the movie reached the picture, over its frames.
    for (int32_t f = 0; f < o.frames; f += o.subtitle_every)
      EXPECT_GT(drawn.subtitles["Frame " + std::to_string(f)], 0) << f;
    if (first.empty())
      first = drawn.hashes;
    else
      EXPECT_TRUE(drawn.hashes == first);
    module.StopMovie();
    EXPECT_EQ(GetPresentationInterval(), 2);
    MoviePlayerKVT::ReleaseMovieFrames();
  }
  // The video decoder took its memory from the game's allocator and gave all of it back.
  EXPECT_GT(game_allocator.video_blocks(), 0);
  EXPECT_EQ(game_allocator.video_live(), 0u);
}

// With the sound engine running the movie's sound reaches the engine's WAV
// sink, and the movie ends when its sound has played: the file is as long as
// the movie.
TEST_F(MovieModuleTest, SoundReachesTheSinkAndLastsAsLongAsTheMovie) {
  if (!fixture::ToolAvailable("sox")) GTEST_FAIL() << "sox is missing (scripts/deps installs it)";
  const demo_movie::Options o = SmallMovie();
  qn::movie::testing::PutTestMovie("Movies/Neutral/Sound.vp6", demo_movie::MakeMovie(o));
  const std::string dir = fixture::MakeTempDir();
  const std::string wav = dir + "/movie.wav";
  setenv("ZANVIL_AUDIO_WAV", wav.c_str(), 1);
  AudioManager::ResetForTesting();
  ASSERT_TRUE(AudioManager::Init());
  {
    MoviePlayerKVT module;
    module.SetFileOpenerForTesting(&qn::movie::testing::OpenTestMovie);
    module.Init(MemoryHandler::GetDefaultAllocator());
    EXPECT_TRUE(module.MovieSoundAvailable());
    Drawn drawn;
    drawn.module = &module;
    qn::movie::MovieDrawHook hook;
    hook.draw = &Drawn::Draw;
    hook.context = &drawn;
    qn::movie::SetMovieDrawHook(hook);
    Finish finish;
    module.Play(Params("Movies/Neutral/Sound.vp6"), {&Finish::Count, &finish});
    PlayToTheEnd(&module, &finish, &drawn, true, o.fps, o.frames);
    EXPECT_EQ(finish.calls, 1);
    EXPECT_EQ(drawn.hashes.size(), static_cast<size_t>(o.frames));
    EXPECT_EQ(AudioManager::CountEvents(AudioManager::HashName("StartMovieSound")), 1);
    module.StopMovie();
  }
  AudioManager::Term();
  unsetenv("ZANVIL_AUDIO_WAV");
  const std::string seconds = fixture::CaptureCommand("sox --i -D '" + wav + "'");
  const double movie = static_cast<double>(o.frames) / o.fps;
  // The sink takes whole renders of 1024 frames: at most one more.
  EXPECT_NEAR(std::atof(seconds.c_str()), movie + 0.5 * 1024 / 48000.0, 0.5 * 1024 / 48000.0 + 1e-3)
      << seconds;
  // Not silence: the peak is the tone's, less the movie volume's -12 dB.
  const std::string stats = fixture::CaptureCommand("sox '" + wav + "' -n remix 1 stat 2>&1");
  const size_t at = stats.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << stats;
  const double peak = std::atof(stats.c_str() + at + 18);
  EXPECT_NEAR(peak, 8000.0 / 32768 * std::pow(10.0, -12 * 0.05), 0.02);
  AudioManager::ResetForTesting();
  fixture::RemoveTree(dir);
}

// Stopped at once: no finish callback, and the game draws at every second
// refresh again. A movie that cannot be played still reports its end.
TEST_F(MovieModuleTest, StopReportsNothingAndAFailedPlayStillFinishes) {
  qn::movie::testing::PutTestMovie("Movies/Neutral/Short.vp6", demo_movie::MakeMovie(SmallMovie()));
  MoviePlayerKVT module;
  module.SetFileOpenerForTesting(&qn::movie::testing::OpenTestMovie);
  module.Init(MemoryHandler::GetDefaultAllocator());
  Finish finish;
  module.Play(Params("Movies/Neutral/Short.vp6"), {&Finish::Count, &finish});
  module.StopMovie();
  for (int k = 0; k < 3; ++k) module.RenderFrame(nullptr, nullptr);
  EXPECT_EQ(finish.calls, 0);
  EXPECT_EQ(GetPresentationInterval(), 2);

  MoviePlayerKVT::PlayParams no_allocator = Params("Movies/Neutral/Short.vp6");
  no_allocator.allocator = nullptr;
  EXPECT_EQ(0, module.Play(no_allocator, {&Finish::Count, &finish}));
  module.RenderFrame(nullptr, nullptr);
  EXPECT_EQ(finish.calls, 1);

  module.Play(Params("Movies/Neutral/Missing.vp6"), {&Finish::Count, &finish});
  for (int i = 0; i < 1000000 && finish.calls == 1; ++i) {
    module.RenderFrame(nullptr, nullptr);
    std::this_thread::yield();
  }
  EXPECT_EQ(finish.calls, 2);
  module.StopMovie();
}

TEST_F(MovieModuleTest, LanguageCodeOnlyWhenAskedFor) {
  qn::movie::testing::PutTestMovie("Movies/fr/L.vp6", demo_movie::MakeMovie(SmallMovie()));
  Locale locale;
  locale.SetLanguage("fr");
  MoviePlayerKVT module;
  module.SetFileOpenerForTesting(&qn::movie::testing::OpenTestMovie);
  module.Init(MemoryHandler::GetDefaultAllocator());
  MoviePlayerKVT::PlayParams params = Params("Movies/fr/L.vp6");
  Finish finish;
  module.Play(params, {&Finish::Count, &finish});
  EXPECT_STREQ(module.LanguageCode(), "");
  params.useLanguage = 1;
  module.Play(params, {&Finish::Count, &finish});
  EXPECT_STREQ(module.LanguageCode(), "fr");
  module.StopMovie();
}

}  // namespace
