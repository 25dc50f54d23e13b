/*
 * Builds a movie player and its renderers for each playback in the caller's allocator, drives it
 * once per rendered frame and tears it down again. Play wires decoders, renderers and the job
 * manager together and queues one request; RenderFrame updates the player until it is finished,
 * and StopMovie, which Play also runs first, frees the objects. A set mPlaying means that an end
 * is still owed to the game, so a playback that never started is reported along the same path as
 * one that ran out.
 */
#include "media/movie/player/movie_player_kvt.h"

#include <cstring>
#include <new>

#include "framework/locale/locale.h"
#include "framework/memory/allocator.h"
#include "framework/time/time_manager.h"
#include "media/audio/audio_manager.h"
#include "media/movie/layer3/layer3_decoder.h"
#include "media/movie/player/movie_audio.h"
#include "media/movie/player/video_renderer.h"
#include "media/movie/player/vp6_video_decoder.h"
#include "platform/soundkit/sound_kit.h"

MoviePlayerKVT* MoviePlayerKVT::sInstance = nullptr;

namespace {

void NoOp(void*) {}

// Raises `size` to sizeof(T) when it is smaller, so the block can hold the object. A failed
// allocation gives null and runs no constructor.
template <typename T, typename... Args>
T* NewIn(IAllocator* a, size_t size, const char* name, Args&&... args) {
  void* memory = a->Alloc(size < sizeof(T) ? sizeof(T) : size, name, 1, 128, 0);
  return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

// `a` must be the allocator the object came from. A null object returns before `a` is used, so
// Play can clean up a partial build, even one without an allocator.
template <typename T>
void DeleteIn(IAllocator* a, T* object) {
  if (!object) return;
  object->~T();
  a->Free(object, 0);
}

}  // namespace

MoviePlayerKVT::MoviePlayerKVT() : mFinished{&NoOp, nullptr} { sInstance = this; }

MoviePlayerKVT::~MoviePlayerKVT() {
  // Stopped before the job manager shuts down, because the player may have been given a pointer to
  // mJobs.
  StopMovie();
  mJobs.Shutdown();
  if (sInstance == this) sInstance = nullptr;
}

bool MoviePlayerKVT::MovieSoundAvailable() const {
  return qn::movie::AudioRendererKVT::MovieSoundAvailable();
}

// Runs from Init and from each Play, so a sound engine that starts after Init is still picked up
// and a failed registration is tried again. Clearing the flag while the engine is down makes the
// next call with a running engine register anew.
void MoviePlayerKVT::RegisterMovieSound() {
  using qn::movie::AudioRendererKVT;
  namespace sk = platform::soundkit;
  if (!AudioManager::IsRunning()) {
    AudioRendererKVT::SetMovieSoundAvailable(false);
    return;
  }
  if (AudioRendererKVT::MovieSoundAvailable()) return;
  if (sk::RegisterSourcePlugin(AudioRendererKVT::kPluginId, &qn::movie::MovieAudioSourcePlugin::Create,
                               nullptr) != sk::kSuccess)
    return;
  // The sound content's movie events play the movie-sound source.
  for (const char* event : {"StartMovieSound", "StartMovieSoundInGameWorld"})
    sk::BindEventToSource(AudioManager::HashName(event), AudioRendererKVT::kPluginId);
  AudioRendererKVT::SetMovieSoundAvailable(true);
}

void MoviePlayerKVT::Init(IAllocator* allocator) {
  mPlayer = nullptr;
  mVideoRenderer = nullptr;
  mOperations = nullptr;
  mPlaying = 0;
  mInGameWorld = 0;
  mAllocator = nullptr;
  // A repeated Init keeps the running workers, so a test's worker count has to be set before the
  // first one.
  if (!mJobs.IsInitialised()) {
    QV::Jobs::SetAllocator(allocator);
    if (mJobs.Init(kJobSlots)) {
      const struct {
        int32_t processor;
        uint8_t classMask;
      } workers[] = {{1, 1}, {2, 1}, {5, 63}};
      const int32_t count = mTestWorkers > 0 ? mTestWorkers : mTestWorkers < 0 ? 0 : 3;
      for (int32_t k = 0; k < count; ++k) {
        QV::Jobs::JobThreadDesc desc;
        desc.processor = workers[k % 3].processor;
        // The last worker takes mask 63 whatever its row says: a single test worker runs on
        // processor 1 with 63, and of five the last reuses row 1 (4 % 3), processor 2, with 63.
        desc.classMask = k == count - 1 ? 63 : workers[k % 3].classMask;
        mJobs.AddWorkerThread(desc);
      }
    }
  }
  RegisterMovieSound();
}

int32_t MoviePlayerKVT::Play(const PlayParams& params, FinishedCallback finished) {
  using namespace qn::movie;
  // Must precede the assignment to mAllocator: the old objects are freed through the old
  // allocator.
  StopMovie();
  // Substituting the no-op lets RenderFrame call the function without a null check.
  mFinished = finished.function ? finished : FinishedCallback{&NoOp, nullptr};
  mAllocator = params.allocator;
  mPlaying = 0;
  RegisterMovieSound();
  IAllocator* a = params.allocator;
  if (a) {
    mPlayer = NewIn<MoviePlayer2>(a, 856, "qn::movie::MoviePlayer2 object", a);
    mVideoRenderer = NewIn<VideoRenderer_ShaderCore>(a, 64, "qn::movie::VideoRenderer_ShaderCore object");
    mOperations = NewIn<VideoRenderableOperations_ShaderCore>(
        a, 16, "qn::movie::VideoRenderableOperations_ShaderCore object",
        params.renderLayerName ? params.renderLayerName : "FE", params.renderLayerSlot);
    mSubtitles = NewIn<SubtitleRenderer_ShaderCore>(a, 16, "qn::movie::SubtitleRenderer_ShaderCore object");
  }
  int32_t id = -1;
  if (mPlayer && mVideoRenderer && mOperations && mSubtitles) {
    MoviePlayer2& p = *mPlayer;
    VideoDecoderRegistration video = VideoDecoder_Vp6::kRegistration;
    // Set on a local copy, so the shared registration keeps its own value.
    video.value = a;
    p.AddVideoDecoder(video);
    // Layer III sound is registered too: without it a movie whose sound is
    // in that codec would play silent.
    for (DecoderRegistration audio : {QvxaDecoder::kRegistration, QvLayer3Decoder::kRegistration}) {
      audio.value = a;
      p.AddAudioDecoder(audio);
    }
    p.SetStreamBufferSize(kStreamBufferBytes);
    p.SetVideoRenderer(mVideoRenderer);
    p.SetRenderableOperations(mOperations);
    p.SetSubtitleRenderer(mSubtitles);
    AudioRendererRegistration renderer = AudioRendererKVT::kRegistration;
    renderer.value = a;
    p.AddAudioRenderer(renderer);
    p.SetDecodeThreadProcessor(1);
    p.SetFrameBufferCount(3);
    if (mJobs.IsInitialised() && mTestWorkers >= 0) p.SetDecoderJobs(&mJobs, 1, 63, 2);
    if (mOpener) p.SetFileOpener(mOpener);

    PlaybackRequest request;
    request.movie_path = params.moviePath;
    std::memset(mLanguage, 0, sizeof mLanguage);
    if (params.useLanguage && Locale::sInstance) {
      const char* code = Locale::sInstance->GetLanguageCode2();
      // At most three characters are copied, so the fourth byte stays the terminator.
      if (code) std::strncpy(mLanguage, code, sizeof mLanguage - 1);
      request.audio_language = mLanguage;
    }
    mInGameWorld = params.inGameWorld;
    AudioRendererKVT::SetInGameWorld(mInGameWorld != 0);
    id = p.Play(request);
  }
  if (id < 0) {
    // No playback: the game still hears of its end at the next frame.
    DeleteIn(a, mVideoRenderer);
    DeleteIn(a, mPlayer);
    DeleteIn(a, mOperations);
    DeleteIn(a, mSubtitles);
    mVideoRenderer = nullptr;
    mPlayer = nullptr;
    mOperations = nullptr;
    mSubtitles = nullptr;
    // Makes the next RenderFrame, which finds no player, call the finish callback.
    mPlaying = 1;
    return 0;
  }
  mPlaying = 1;
  SetPresentationInterval(1);
  SetPresentationChanged(true);
  return id;
}

ModuleResult MoviePlayerKVT::RenderFrame(RFW::FrameData*, const int32_t*) {
  if (!mPlayer || mPlayer->IsFinished()) {
    if (mPlaying) {
      // Cleared before the call, so a callback that starts another movie keeps the flag its Play
      // sets.
      mPlaying = 0;
      mFinished.function(mFinished.context);
    }
    return ModuleResult::Done;
  }
  mPlayer->Update();
  return ModuleResult::Done;
}

void MoviePlayerKVT::StopMovie() {
  // Also cancels the pending finish report of a playback that could not start.
  if (!mPlayer) {
    mPlaying = 0;
    return;
  }
  mPlaying = 0;
  // Comes first because the player still points to the renderers, and the video renderer is freed
  // before the player.
  mPlayer->Stop();
  IAllocator* a = mAllocator;
  DeleteIn(a, mVideoRenderer);
  DeleteIn(a, mPlayer);
  DeleteIn(a, mOperations);
  DeleteIn(a, mSubtitles);
  mVideoRenderer = nullptr;
  mPlayer = nullptr;
  mOperations = nullptr;
  mSubtitles = nullptr;
  mAllocator = nullptr;
  SetPresentationInterval(2);
  SetPresentationChanged(true);
}

// The qualified name picks the namespace function; unqualified, this method would call itself.
void MoviePlayerKVT::ReleaseMovieFrames() { qn::movie::ReleaseMovieFrames(); }
