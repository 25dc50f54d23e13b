#include "media/movie/player/movie_player2.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/memory/memory_handler.h"
#include "media/movie/player/movie_player_testutil.h"
#include "media/movie/player/vp6_video_decoder.h"
#include "media/movie/subtitle/subtitle_decoder.h"
#include "tools/demo_movie/demo_movie.h"

namespace qn::movie {
namespace {

using testing::RecordingRenderer;

TEST(MoviePlayerContainer, DetectedByExtensionThenByFirstBytes) {
  const uint8_t none[8] = {};
  const uint8_t flv[4] = {'F', 'L', 'V', 1};
  const struct {
    const char* path;
    const uint8_t* head;
    int32_t want;
  } cases[] = {
      {"Movies/Neutral/Zanvil.VP6", none, 1},
      {"a.Avi", none, 2},
      {"a.flv", none, 3},
      {"a.MPV", none, 1},
      {"a.bin", reinterpret_cast<const uint8_t*>("MVhd0000"), 1},
      {"a.bin", reinterpret_cast<const uint8_t*>("SCHl0000"), 1},
      {"a.bin", reinterpret_cast<const uint8_t*>("ST000000"), 1},
      {"a.bin", reinterpret_cast<const uint8_t*>("RIFF0000"), 2},
      {"a.bin", flv, 3},
      {"a.bin", none, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, MoviePlayer2::DetectContainer(c.path, c.head, 4)) << c.path;
}

class MoviePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseFakeClock(); }
  void TearDown() override { testing::UseRealClock(); }

  void Build(MoviePlayer2* p, int32_t buffers) {
    VideoDecoderRegistration video = VideoDecoder_Vp6::kRegistration;
    p->AddVideoDecoder(video);
    p->AddAudioDecoder(QvxaDecoder::kRegistration);
    p->SetVideoRenderer(&renderer_);
    p->SetRenderableOperations(&renderer_);
    p->SetFrameBufferCount(buffers);
    p->SetFileReader(&testing::ReadTestMovie);
  }

  // Updates until `done` holds; the decode thread works meanwhile.
  template <typename Done>
  bool UpdateUntil(MoviePlayer2* p, Done done) {
    for (int i = 0; i < 2000000; ++i) {
      p->Update();
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  RecordingRenderer renderer_;
};

// With three buffers the decode thread waits once frames 0-2 are decoded;
// frame 0 is drawn again while no later frame is due; when the clock jumps
// to frame 2, frame 1 is never drawn; without sound the stopwatch runs the
// movie to its end.
TEST_F(MoviePlayerTest, PresentsByTheClockDroppingLateFrames) {
  demo_movie::Options o;
  o.width = 64;
  o.height = 48;
  o.frames = 8;
  o.fps = 10;
  o.sample_rate = 0;
  o.subtitle_every = 0;
  testing::PutTestMovie("quiet.vp6", demo_movie::MakeMovie(o));
  MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
  Build(&p, 3);
  PlaybackRequest request;
  request.movie_path = "quiet.vp6";
  EXPECT_EQ(0, p.Play(request));
  VideoRenderableManager& b = p.FrameBuffers();
  ASSERT_TRUE(UpdateUntil(&p, [&] { return b.FilledSize() == 3 && !renderer_.drawn.empty(); }));
  EXPECT_EQ(0u, b.EmptySize());
  EXPECT_EQ(0u, b.DecoderSize());
  EXPECT_EQ(renderer_.width, 64);
  EXPECT_EQ(renderer_.created, 3);
  ASSERT_GE(renderer_.drawn.size(), 1u);
  for (int32_t f : renderer_.drawn) EXPECT_EQ(f, 0);
  EXPECT_FALSE(p.IsFinished());

  testing::AdvanceFakeClockMs(205);
  p.Update();
  EXPECT_EQ(renderer_.drawn.back(), 2);
  for (int k = 3; k < 8; ++k) {
    testing::AdvanceFakeClockMs(100);
    ASSERT_TRUE(UpdateUntil(&p, [&] { return renderer_.drawn.back() == k; })) << k;
  }
  EXPECT_TRUE(UpdateUntil(&p, [&] { return p.IsFinished(); }));
  EXPECT_EQ(std::count(renderer_.drawn.begin(), renderer_.drawn.end(), 1), 0);
  EXPECT_EQ(renderer_.hashes.size(), 7u);
  p.Stop();
}

// Requests that cannot start go to the failed list, which keeps ten; the
// player then counts as finished.
TEST_F(MoviePlayerTest, FailedRequestsAreKeptUpToTen) {
  testing::PutTestMovie("junk.bin", std::vector<uint8_t>(64, 7));
  MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
  Build(&p, 3);
  PlaybackRequest missing, junk;
  missing.movie_path = "missing.vp6";
  junk.movie_path = "junk.bin";
  for (int k = 0; k < 6; ++k) {
    p.Play(missing);
    p.Play(junk);
  }
  EXPECT_TRUE(UpdateUntil(&p, [&] { return p.IsFinished(); }));
  EXPECT_EQ(p.FailedCount(), MoviePlayer2::kMaxFailed);
  p.Stop();
  EXPECT_EQ(-1, p.Play(junk));  // a stopped player takes no more requests

  MoviePlayer2 broken(nullptr);
  EXPECT_EQ(broken.GetState(), MoviePlayer2::kFailed);
  EXPECT_EQ(-1, broken.Play(junk));
  broken.Stop();
}

class RecordingSubtitles final : public SubtitleRenderer {
 public:
  void Init(IAllocator*, int32_t, int32_t) override {}
  void Show(const SubtitleInfo& info) override {
    if (info.visible && info.text8) texts.insert(info.text8);
  }
  std::set<std::string> texts;
};

// Two requests in a row play one after the other, each with fresh frame
// buffers (nothing of the first is left among the second's frames); the
// subtitles reach the subtitle renderer.
TEST_F(MoviePlayerTest, RequestsPlayInTurnWithTheirSubtitles) {
  demo_movie::Options o;
  o.width = 48;
  o.height = 32;
  o.frames = 6;
  o.fps = 10;
  o.sample_rate = 0;
  o.subtitle_every = 3;
  testing::PutTestMovie("one.vp6", demo_movie::MakeMovie(o));
  RecordingSubtitles subtitles;
  MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
  Build(&p, 3);
  p.SetSubtitleRenderer(&subtitles);
  PlaybackRequest request;
  request.movie_path = "one.vp6";
  EXPECT_EQ(0, p.Play(request));
  EXPECT_EQ(1, p.Play(request));
  for (int k = 0; k < 100 && !p.IsFinished(); ++k) {
    testing::AdvanceFakeClockMs(50);
    UpdateUntil(&p, [&] { return true; });
  }
  EXPECT_TRUE(UpdateUntil(&p, [&] {
    testing::AdvanceFakeClockMs(50);
    return p.IsFinished();
  }));
  EXPECT_EQ(renderer_.created, 6);
  int descents = 0;
  for (size_t i = 1; i < renderer_.drawn.size(); ++i) descents += renderer_.drawn[i] < renderer_.drawn[i - 1];
  EXPECT_EQ(descents, 1);  // 0..5 of the first request, then 0..5 of the second
  EXPECT_TRUE(subtitles.texts.count("Frame 0"));
  EXPECT_TRUE(subtitles.texts.count("Frame 3"));
  p.Stop();
}

}  // namespace
}  // namespace qn::movie
