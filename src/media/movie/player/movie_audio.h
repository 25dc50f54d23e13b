// Movie sound through the sound engine. `AudioRendererKVT` is the player's
// audio renderer: it keeps the movie's rate, channels and length, starts and
// stops the movie sound by posting "StartMovieSound" / "StopMovieSound" (the
// "...InGameWorld" forms when the movie plays in the game world) on a game
// object of its own, and is the movie clock while the sound plays.
// `MovieAudioSourcePlugin` is the engine's source for those events: it pulls
// float samples from the movie's audio decoder, applies the movie volume with
// a gain ramp, counts the frames played and reports the end once.
//
// Threading: the engine runs the plug-in (on the main thread with this
// kit); the player's decode thread and main thread call the renderer. One
// lock (the movie-audio lock) covers the shared values and the supplier call.
// Bad input: more than two channels are mixed down to the first two; a
// parameter block of the wrong size is refused; a supplier that runs dry for
// a second before the movie's length is treated as the end.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_AUDIO_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_AUDIO_H_

#include <cstddef>
#include <cstdint>

#include "media/movie/player/movie_frames.h"
#include "platform/soundkit/sound_kit.h"

namespace qn::movie {

// Fills request->frames interleaved float frames into request->buffer;
// answers by setting request->frames to the frames delivered.
struct PcmRequest {
  float* buffer = nullptr;
  int32_t buffer_bytes = 0;
  int32_t channels = 0;
  int32_t frames = 0;
};
using PcmSupplierFn = void (*)(void* context, PcmRequest* request);
using AudioEndFn = void (*)(void* context);

struct AudioRendererParams {
  void* allocator = nullptr;  // the registration's value
  int32_t sample_rate = 0;
  int32_t channels = 0;
  float audio_seconds = 0;
  int64_t total_frames = 0;
  float movie_seconds = 0;
};

class AudioRenderer : public MovieClockSource {
 public:
  virtual void Open(int32_t sample_rate, int32_t channels, int64_t total_frames) = 0;
  virtual double StartTime() = 0;
  virtual void AddFrames(int64_t count) = 0;
  virtual void SetPcmSupplier(PcmSupplierFn function, void* context) = 0;
  virtual void SetEndCallback(AudioEndFn function, void* context) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual float GetVolume() = 0;
  virtual void Start() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  virtual void SetPosition(const float translation[3], const float third_axis[3]) = 0;
};

struct AudioRendererRegistration {
  size_t (*GetSize)();
  bool (*Accepts)(uint32_t codec_tag);
  bool (*Construct)(void* memory, const AudioRendererParams* params);
  void* value;
};

class AudioRendererKVT final : public AudioRenderer {
 public:
  static const AudioRendererRegistration kRegistration;
  static constexpr uint32_t kCompany = 64;
  static constexpr uint32_t kPluginId = 1;

  ~AudioRendererKVT() override;
  void Open(int32_t sample_rate, int32_t channels, int64_t total_frames) override;
  double StartTime() override;
  double PlayedTime() override;
  void AddFrames(int64_t count) override;
  void SetPcmSupplier(PcmSupplierFn function, void* context) override;
  void SetEndCallback(AudioEndFn function, void* context) override;
  void SetVolume(float volume) override;
  float GetVolume() override;
  void Start() override;
  void Pause() override;
  void Resume() override;
  void Stop() override;
  void SetPosition(const float translation[3], const float third_axis[3]) override;

  // Process-wide switches of the movie module.
  static void SetMovieSoundAvailable(bool available);
  static bool MovieSoundAvailable();
  static void SetInGameWorld(bool in_game_world);

 private:
  void Post(const char* name);
  uint32_t object_ = 0;
  bool registered_ = false;
};

// The engine's source plug-in: made by the kit when a movie-sound event plays.
class MovieAudioSourcePlugin final : public platform::soundkit::SourcePlugin {
 public:
  struct Params {
    float volume_db = -12.0f;
    int32_t second = 4;
    // 8 bytes: volume then the second value; anything else is refused (31).
    int32_t SetAll(const void* block, size_t size);
    int32_t SetOne(int32_t id, float value);
  };
  static platform::soundkit::SourcePlugin* Create(void* context);
  static Params& SharedParams();
  // Where the sound is mixed on the game clock, faster than the decoder runs
  // in real time, a starved render waits for the decoder instead of leaving
  // a gap that would push the sound past the movie's end: the hook waits a
  // little and answers true to try again (up to two seconds' worth of
  // calls a render), false to play silence; a sound whose decoder gives
  // nothing for a whole wait waits no more. Null (the default): no wait.
  using StarvedWait = bool (*)();
  static void SetStarvedWait(StarvedWait wait);

  MovieAudioSourcePlugin();
  ~MovieAudioSourcePlugin() override;
  bool Init(platform::soundkit::SourceFormat* format) override;
  uint32_t Execute(int16_t* samples, uint32_t frames) override;
  void Reset();

 private:
  int32_t channels_ = 0;  // the movie's
  int32_t out_channels_ = 0;
  float step_time_ = 0, target_ = 1, current_ = 1, step_ = 0;
  int32_t steps_to_go_ = 0;
  float* buffer_ = nullptr;
  int64_t frames_played_ = 0;
  int64_t starved_ = 0;
  bool ended_ = false;
  bool wait_given_up_ = false;  // the decoder gave nothing for a whole wait
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_AUDIO_H_
