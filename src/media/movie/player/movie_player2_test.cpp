#include "media/movie/player/movie_player2.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "framework/memory/memory_handler.h"
#include "media/movie/testing/movie_fixture.h"
#include "media/movie/player/movie_player_testutil.h"
#include "media/movie/player/vp6_video_decoder.h"
#include "media/movie/subtitle/subtitle_decoder.h"
#include "tools/demo_movie/demo_movie.h"
#include "tools/vp6_encoder/vp6_encoder.h"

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
    p->SetFileOpener(&testing::OpenTestMovie);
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

// The decode thread opening a movie slowly (a loaded machine) must not let
// a game clock that waits for frames run on: the clock waits while the
// request is set up, lets the main thread make the frame buffers, and then
// waits for the first frame. A request that cannot start holds nothing.
std::atomic<bool> g_openGate{false};
std::unique_ptr<MovieFile> OpenWhenLetThrough(const char* path) {
  while (!g_openGate.load()) std::this_thread::yield();
  return testing::OpenTestMovie(path);
}

TEST_F(MoviePlayerTest, TheClockWaitsWhileAMovieIsSetUp) {
  demo_movie::Options o;
  o.width = 32;
  o.height = 32;
  o.frames = 4;
  o.fps = 10;
  o.sample_rate = 0;
  o.subtitle_every = 0;
  testing::PutTestMovie("slow.vp6", demo_movie::MakeMovie(o));
  MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
  Build(&p, 3);
  p.SetFileOpener(&OpenWhenLetThrough);
  g_openGate = false;
  PlaybackRequest request;
  request.movie_path = "slow.vp6";
  ASSERT_EQ(0, p.Play(request));
  for (int i = 0; i < 1000; ++i) {
    p.Update();
    ASSERT_TRUE(p.WaitsForFrame(0)) << "the file is still being opened";
  }
  g_openGate = true;
  // Held, the clock still lets the updates make the frame buffers.
  ASSERT_TRUE(UpdateUntil(&p, [&] { return !renderer_.drawn.empty(); }));
  EXPECT_EQ(renderer_.drawn.front(), 0);
  EXPECT_TRUE(UpdateUntil(&p, [&] { return !p.WaitsForFrame(0); }));
  p.Stop();

  MoviePlayer2 missing(MemoryHandler::GetDefaultAllocator());
  Build(&missing, 3);
  request.movie_path = "missing.vp6";
  missing.Play(request);
  EXPECT_TRUE(UpdateUntil(&missing, [&] { return !missing.WaitsForFrame(0); }));
  missing.Stop();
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
    if (!info.visible || !info.text8) return;
    texts.insert(info.text8);
    if (drawn && !drawn->empty()) frames_of[info.text8].insert(drawn->back());
  }
  std::set<std::string> texts;
  const std::vector<int32_t>* drawn = nullptr;  // the frame each line was shown over
  std::map<std::string, std::set<int32_t>> frames_of;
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

demo_movie::Options TinyMovie() {
  demo_movie::Options o;
  o.width = 48;
  o.height = 32;
  o.frames = 12;
  o.fps = 10;
  o.key_every = 4;
  o.sample_rate = 0;
  o.subtitle_every = 4;
  return o;
}

// Offset of the n-th (0-based) chunk whose tag starts with `prefix`.
size_t ChunkAt(const std::vector<uint8_t>& movie, const char* prefix, int n) {
  for (size_t at = 0; at + 8 <= movie.size();) {
    if (std::memcmp(movie.data() + at, prefix, std::strlen(prefix)) == 0 && n-- == 0) return at;
    const uint32_t size =
        movie[at + 4] | movie[at + 5] << 8 | movie[at + 6] << 16 | uint32_t{movie[at + 7]} << 24;
    at += size;
  }
  return movie.size();
}

// A movie cut inside a frame, or with a chunk whose size cannot be, plays
// the frames before the damage and finishes.
TEST_F(MoviePlayerTest, DamagedMoviesPlayUpToTheDamageAndFinish) {
  const std::vector<uint8_t> movie = demo_movie::MakeMovie(TinyMovie());
  std::vector<uint8_t> cut(movie.begin(),
                           movie.begin() + static_cast<ptrdiff_t>(ChunkAt(movie, "MV0", 7) + 20));
  std::vector<uint8_t> bad = movie;
  bad[ChunkAt(movie, "MV0", 5) + 4] = 4;  // a size below the chunk's own header
  bad[ChunkAt(movie, "MV0", 5) + 5] = 0;
  bad[ChunkAt(movie, "MV0", 5) + 6] = 0;
  bad[ChunkAt(movie, "MV0", 5) + 7] = 0;
  std::vector<uint8_t> headless(movie.begin(), movie.begin() + 30);
  const struct {
    const char* path;
    const std::vector<uint8_t>* bytes;
    int32_t last;  // -1: refused
  } cases[] = {{"cut.vp6", &cut, 6}, {"bad.vp6", &bad, 4}, {"headless.vp6", &headless, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::PutTestMovie(c.path, *c.bytes);
    renderer_.drawn.clear();
    MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
    Build(&p, 3);
    PlaybackRequest request;
    request.movie_path = c.path;
    p.Play(request);
    EXPECT_TRUE(UpdateUntil(&p, [&] {
      testing::AdvanceFakeClockMs(20);
      return p.IsFinished();
    }));
    EXPECT_EQ(p.FailedCount(), c.last < 0 ? 1 : 0);
    if (c.last >= 0) {
      ASSERT_FALSE(renderer_.drawn.empty());
      EXPECT_EQ(renderer_.drawn.back(), c.last);
    }
    p.Stop();
  }
}

TEST(MovieLoopPadding, HoldsTheLastPictureWhileALongerSoundEnds) {
  const struct {
    float audio_seconds;
    int32_t frames;
    float fps;
    int32_t want;
  } cases[] = {
      {6.0f, 100, 25.0f, 50},  // 2 s more sound at 25 frames a second
      {4.0f, 100, 25.0f, 0},   // sound as long as the pictures
      {3.0f, 100, 25.0f, 0},   // shorter sound
      {4.01f, 100, 25.0f, 0},  // a quarter of a frame is carried, not padded
      {4.1f, 100, 25.0f, 3},   // 2.5 frames round up
  };
  for (const auto& c : cases) {
    float carried = 0;
    EXPECT_EQ(LoopPadding(c.audio_seconds, c.frames, c.fps, &carried), c.want) << c.audio_seconds;
  }
  // The fractions carried add up over the rounds: 0.4 frames a round pad
  // one frame in the second round, none in the first.
  float carried = 0;
  EXPECT_EQ(LoopPadding(4.016f, 100, 25.0f, &carried), 0);
  EXPECT_EQ(LoopPadding(4.016f, 100, 25.0f, &carried), 1);
}

// A looping request plays on past its last frame (frame numbers go on
// counting, the subtitles come round again) until Stop.
TEST_F(MoviePlayerTest, LoopingRequestRepeatsUntilStopped) {
  testing::PutTestMovie("loop.vp6", demo_movie::MakeMovie(TinyMovie()));
  RecordingSubtitles subtitles;
  subtitles.drawn = &renderer_.drawn;
  MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
  Build(&p, 3);
  p.SetSubtitleRenderer(&subtitles);
  PlaybackRequest request;
  request.movie_path = "loop.vp6";
  request.loop = 1;
  p.Play(request);
  ASSERT_TRUE(UpdateUntil(&p, [&] {
    testing::AdvanceFakeClockMs(20);
    return !renderer_.drawn.empty() && renderer_.drawn.back() >= 30;
  }));
  EXPECT_FALSE(p.IsFinished());
  ASSERT_FALSE(subtitles.frames_of["Frame 0"].empty());
  EXPECT_GE(*subtitles.frames_of["Frame 0"].rbegin(), 12);
  p.Stop();
}

struct UserData {
  std::vector<std::string> chunks;
  static void Take(const uint8_t* data, uint32_t size, void* self) {
    static_cast<UserData*>(self)->chunks.emplace_back(reinterpret_cast<const char*>(data), size);
  }
};

// Sound and subtitles from files of their own; user-data chunks reach the
// request's callback; a movie read into memory first plays the same; a sound
// file that cannot be opened refuses the request.
TEST_F(MoviePlayerTest, SeparateSoundAndSubtitleFilesAndUserData) {
  demo_movie::Options silent = TinyMovie();
  silent.subtitle_every = 0;
  std::vector<uint8_t> movie = demo_movie::MakeMovie(silent);
  const std::string note = "cue:7";
  for (const char* tag = "XTRA"; *tag; ++tag) movie.push_back(static_cast<uint8_t>(*tag));
  const uint32_t size = static_cast<uint32_t>(8 + note.size());
  for (int k = 0; k < 4; ++k) movie.push_back(static_cast<uint8_t>(size >> (8 * k)));
  movie.insert(movie.end(), note.begin(), note.end());
  testing::PutTestMovie("pictures.vp6", movie);
  demo_movie::Options voiced = TinyMovie();
  voiced.sample_rate = 22050;
  testing::PutTestMovie("sound.vp6", demo_movie::MakeMovie(voiced));  // its subtitles serve too

  RecordingSubtitles subtitles;
  UserData user;
  MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
  Build(&p, 3);
  p.SetSubtitleRenderer(&subtitles);
  PlaybackRequest request;
  request.movie_path = "pictures.vp6";
  request.preload_movie = 1;  // played from memory: the same pictures
  request.audio_path = "sound.vp6";
  request.subtitle_path = "sound.vp6";
  request.user_data_tag = "XTRA";
  request.user_data = &UserData::Take;
  request.user_data_context = &user;
  p.Play(request);
  PlaybackRequest broken = request;
  broken.audio_path = "missing.vp6";
  p.Play(broken);
  EXPECT_TRUE(UpdateUntil(&p, [&] {
    testing::AdvanceFakeClockMs(20);
    return p.IsFinished();
  }));
  EXPECT_EQ(p.FailedCount(), 1);
  EXPECT_EQ(renderer_.drawn.back(), 11);
  EXPECT_TRUE(subtitles.texts.count("Frame 8"));
  EXPECT_EQ(user.chunks, std::vector<std::string>{note});
  p.Stop();
}

// A movie with a transparency stream: with the alpha decoder each drawn
// frame carries the alpha stream's picture of its number; without it the
// same movie plays opaque.
TEST_F(MoviePlayerTest, AlphaStreamBecomesEachFramesAlphaPlane) {
  namespace fx = fixture;
  namespace enc = vp6::enc;
  constexpr int32_t kFrames = 6;
  fx::Bytes movie;
  fx::AppendChunk(movie, "MVhd", fx::VideoHeaderPayload("VP60", 32, 32, kFrames, 10, 1));
  fx::AppendChunk(movie, "ALhd", fx::VideoHeaderPayload("VP60", 32, 32, kFrames, 10, 1));
  enc::EncoderOptions options;
  options.key_every = 3;
  enc::Encoder pictures(32, 32, options), masks(32, 32, options);
  std::map<int32_t, std::vector<uint8_t>> want;
  for (int32_t k = 0; k < kFrames; ++k) {
    const enc::EncodedFrame picture = pictures.Encode(enc::MakeTestPicture(32, 32, k, 1));
    const enc::EncodedFrame mask = masks.Encode(enc::MakeTestPicture(32, 32, k, 9));
    fx::AppendChunk(movie, picture.key ? "MV0K" : "MV0F", picture.data);
    fx::AppendChunk(movie, mask.key ? "AL0K" : "AL0F", mask.data);
    want[k] = mask.recon.y;  // 32 x 32 coded, as shown
  }
  testing::PutTestMovie("alpha.vp6", movie);
  for (bool with_decoder : {true, false}) {
    SCOPED_TRACE(with_decoder);
    renderer_.alphas.clear();
    renderer_.drawn.clear();
    MoviePlayer2 p(MemoryHandler::GetDefaultAllocator());
    Build(&p, 3);
    if (with_decoder) p.AddAlphaDecoder(VideoDecoder_Vp6Alpha::kRegistration);
    PlaybackRequest request;
    request.movie_path = "alpha.vp6";
    p.Play(request);
    EXPECT_TRUE(UpdateUntil(&p, [&] {
      testing::AdvanceFakeClockMs(20);
      return p.IsFinished();
    }));
    ASSERT_FALSE(renderer_.drawn.empty());
    EXPECT_EQ(renderer_.drawn.back(), kFrames - 1);
    if (with_decoder) {
      ASSERT_FALSE(renderer_.alphas.empty());
      for (const auto& [frame, alpha] : renderer_.alphas) EXPECT_EQ(alpha, want[frame]) << frame;
    } else {
      EXPECT_TRUE(renderer_.alphas.empty());
    }
    p.Stop();
  }
}

}  // namespace
}  // namespace qn::movie
