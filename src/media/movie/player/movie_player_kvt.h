// The movie module "MoviePlayerKVT": plays a full-screen movie with sound. It
// owns the movie job threads (128 jobs; two workers of class 1 bound to
// processors 1 and 2, one of every class on processor 5), registers the
// movie-sound source with the sound engine, builds one movie player per
// playback with the platform's renderers and the VP6 and QVXA decoders,
// advances it once per rendered frame and calls the game back once when the
// movie has ended. While a movie plays the game draws at every display
// refresh; afterwards at every second one.
//
// Threading: Play, Stop and RenderFrame on the main thread. Bad input: a
// playback that cannot start (no allocator, a movie that cannot be read or
// decoded) still reports its end through the finish callback at the next
// RenderFrame; a stopped playback reports nothing.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER_KVT_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER_KVT_H_

#include <cstdint>

#include "framework/module/module.h"
#include "media/movie/player/movie_player2.h"
#include "services/jobs/jobs.h"

class IAllocator;

class MoviePlayerKVT : public Module {
 public:
  struct FinishedCallback {
    void (*function)(void* context);
    void* context;
  };
  struct PlayParams {
    IAllocator* allocator = nullptr;
    const char* moviePath = nullptr;
    const char* secondPath = nullptr;  // carried, not read
    const char* renderLayerName = "FE";
    int32_t renderLayerSlot = 3;
    uint8_t inGameWorld = 0;
    uint8_t useLanguage = 0;
  };
  static constexpr uint32_t kJobSlots = 128;
  static constexpr uint32_t kStreamBufferBytes = 0x1036DC;

  // The job manager is constructed but not started; the finished callback is
  // the shared no-op.
  MoviePlayerKVT();
  ~MoviePlayerKVT() override;
  static MoviePlayerKVT* sInstance;

  const char* GetName() const override { return "MoviePlayerKVT"; }
  using Module::Init;
  // Starts the job manager with the allocator and its worker threads and
  // registers the movie-sound source when the sound engine runs.
  void Init(IAllocator* allocator);
  // Answers the playback's request id (0 when it could not start; the finish
  // callback then follows at the next RenderFrame).
  int32_t Play(const PlayParams& params, FinishedCallback finished);
  // The playback stop (Module::Stop is the framework phase, which this
  // module does not implement).
  void StopMovie();
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  // Frees the frame pictures kept since the last playback.
  static void ReleaseMovieFrames();

  int32_t CurrentFrame() const { return mPlayer ? mPlayer->CurrentFrameNumber() : 0; }
  bool IsPlaying() const { return mPlaying != 0; }
  qn::movie::MoviePlayer2* Player() { return mPlayer; }
  const char* LanguageCode() const { return mLanguage; }
  bool MovieSoundAvailable() const;

  // The framework's shutdown: ends any playback.
  void ForgetCurrentMovie() { StopMovie(); }
  const void* CurrentMovie() const { return mPlayer; }
  QV::Jobs::Manager& Jobs() { return mJobs; }
  const FinishedCallback& Finished() const { return mFinished; }

  // Tests: the workers to start (Init's three when 0; -1 decodes on the
  // decode thread alone) and where movie files come from.
  void SetWorkersForTesting(int32_t workers) { mTestWorkers = workers; }
  void SetFileOpenerForTesting(qn::movie::MovieFileOpener opener) { mOpener = opener; }

 private:
  void RegisterMovieSound();

  QV::Jobs::Manager mJobs;
  FinishedCallback mFinished;
  IAllocator* mAllocator = nullptr;
  qn::movie::MoviePlayer2* mPlayer = nullptr;
  qn::movie::VideoRenderer* mVideoRenderer = nullptr;
  qn::movie::VideoRenderableOperations* mOperations = nullptr;
  qn::movie::SubtitleRenderer* mSubtitles = nullptr;
  uint8_t mPlaying = 0;
  uint8_t mInGameWorld = 0;
  char mLanguage[4] = {};
  int32_t mTestWorkers = 0;
  qn::movie::MovieFileOpener mOpener = nullptr;
};

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER_KVT_H_
