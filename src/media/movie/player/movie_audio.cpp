/*
 * Holds one process-wide record of the movie sound, through which the renderer and the engine's
 * plug-in meet without calling each other. The renderer stores the format, supplier, volume and
 * pause state there; the plug-in reads them as it renders and writes back how many frames it has
 * played, which the renderer turns into the movie clock. A positive rate and channel count must be
 * stored by Open before the plug-in's Init, which otherwise refuses. End callbacks are copied
 * under the lock but called after its release.
 */
#include "media/movie/player/movie_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "framework/math/vector_maths.h"
#include "framework/time/time_manager.h"
#include "media/audio/audio_manager.h"
#include "media/movie/container/movie_container.h"

namespace qn::movie {

namespace {

// Largest single request to the supplier and the frame size of buffer_. A render of 2500 frames
// asks for 1024, 1024 and then 452 when each request is filled.
constexpr int32_t kPluginFrames = 1024;

// The process-wide movie-sound values.
struct Shared {
  std::mutex lock;  // the movie-audio lock
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int64_t total_frames = 0;
  PcmSupplierFn supplier = nullptr;
  void* supplier_context = nullptr;
  AudioEndFn end = nullptr;
  void* end_context = nullptr;
  float volume = 1.0f;
  MovieAudioSourcePlugin* plugin = nullptr;
  // Copy of the plug-in's own frame count, kept here so that PlayedTime can read it under the
  // lock.
  int64_t plugin_frames = 0;
  bool paused = false;
  AudioRendererKVT* renderer = nullptr;
  MovieAudioSourcePlugin::Params params;
  // The two switches are atomic because they are read without the lock, for instance by Start
  // before it takes the lock.
  std::atomic<bool> available{false};
  std::atomic<bool> in_game_world{false};
};

// Made on first use and never deleted, so the lock still exists for destructors that run late in
// process exit.
Shared& S() {
  static Shared* shared = new Shared();
  return *shared;
}

size_t Size() { return sizeof(AudioRendererKVT); }
bool Accepts(uint32_t tag) {
  return tag == FourCc("MSAD") || tag == FourCc("FLAD") || tag == FourCc("PCM ") || tag == FourCc("QVXA") ||
         tag == FourCc("QVL3");
}
bool Construct(void* memory, const AudioRendererParams* params) {
  if (!memory || !params) return false;
  auto* r = new (memory) AudioRendererKVT();
  {
    // This scope must close before Open, which takes the same non-recursive lock.
    std::lock_guard<std::mutex> lock(S().lock);
    S().renderer = r;
  }
  r->Open(params->sample_rate, params->channels, params->total_frames);
  return true;
}

}  // namespace

const AudioRendererRegistration AudioRendererKVT::kRegistration = {&Size, &Accepts, &Construct, nullptr};

void AudioRendererKVT::SetMovieSoundAvailable(bool available) { S().available.store(available); }
bool AudioRendererKVT::MovieSoundAvailable() { return S().available.load(); }
void AudioRendererKVT::SetInGameWorld(bool in_game_world) { S().in_game_world.store(in_game_world); }

AudioRendererKVT::~AudioRendererKVT() {
  std::lock_guard<std::mutex> lock(S().lock);
  // A later renderer may have taken the slot already; only the current owner clears it.
  if (S().renderer == this) S().renderer = nullptr;
}

void AudioRendererKVT::Open(int32_t sample_rate, int32_t channels, int64_t total_frames) {
  std::lock_guard<std::mutex> lock(S().lock);
  S().sample_rate = sample_rate;
  S().channels = channels;
  S().total_frames = total_frames;
  // The game object is registered on the first Start: the sound engine is
  // the main thread's, and Open runs on the decode thread.
}

// Milliseconds: the present time, pushed back by the output latency when there is sound, since
// samples are heard that much later.
double AudioRendererKVT::StartTime() {
  double t = TimeManager::GetTimeMs();
  if (MovieSoundAvailable()) t += AudioManager::OutputLatencyMs();
  return t;
}

// Gives -1 while no plug-in exists or no rate is set. Otherwise frames become milliseconds: 24000
// frames at 48000 Hz give 500.
double AudioRendererKVT::PlayedTime() {
  std::lock_guard<std::mutex> lock(S().lock);
  if (!S().plugin || S().sample_rate <= 0) return -1.0;
  return static_cast<double>(S().plugin_frames) / S().sample_rate * 1000.0;
}

void AudioRendererKVT::AddFrames(int64_t count) {
  std::lock_guard<std::mutex> lock(S().lock);
  S().total_frames += count;
}

void AudioRendererKVT::SetPcmSupplier(PcmSupplierFn function, void* context) {
  std::lock_guard<std::mutex> lock(S().lock);
  S().supplier = function;
  S().supplier_context = context;
}

void AudioRendererKVT::SetEndCallback(AudioEndFn function, void* context) {
  std::lock_guard<std::mutex> lock(S().lock);
  S().end = function;
  S().end_context = context;
}

void AudioRendererKVT::SetVolume(float volume) {
  std::lock_guard<std::mutex> lock(S().lock);
  S().volume = volume;
}

float AudioRendererKVT::GetVolume() {
  std::lock_guard<std::mutex> lock(S().lock);
  return S().volume;
}

// Registers the game object on the first call that finds the engine running. Until then
// registered_ stays false, so a later call tries again.
void AudioRendererKVT::Post(const char* name) {
  if (!AudioManager::IsRunning()) return;
  if (!registered_) {
    char object_name[40];
    std::snprintf(object_name, sizeof object_name, "AudioRendererKVT_%08X",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    object_ = AudioManager::RegisterGameObject(this, object_name, "AudioRendererKVT");
    registered_ = true;
  }
  const uint32_t id = AudioManager::HashName(name);
  if (id != 0 && id != AudioManager::kNoEvent) AudioManager::PostEvent(id, object_);
}

void AudioRendererKVT::Start() {
  if (!MovieSoundAvailable()) {
    // Without sound no plug-in will report the end, so it is reported here at once. The callback
    // runs outside the lock because it may call back into methods that take it.
    AudioEndFn end;
    void* context;
    {
      std::lock_guard<std::mutex> lock(S().lock);
      end = S().end;
      context = S().end_context;
    }
    if (end) end(context);
    return;
  }
  Post(S().in_game_world.load() ? "StartMovieSoundInGameWorld" : "StartMovieSound");
  // Starts at the origin, facing along the third axis, until SetPosition moves it.
  if (registered_) AudioManager::SetGameObjectPosition(cVector{0, 0, 0, 0}, cVector{0, 0, 1, 0}, object_);
}

void AudioRendererKVT::Pause() {
  std::lock_guard<std::mutex> lock(S().lock);
  S().paused = true;
}

void AudioRendererKVT::Resume() {
  std::lock_guard<std::mutex> lock(S().lock);
  S().paused = false;
}

void AudioRendererKVT::Stop() {
  // Execute calls the supplier with the lock held, so once this returns no call with the old
  // context is still running.
  SetPcmSupplier(nullptr, nullptr);
  if (MovieSoundAvailable()) Post(S().in_game_world.load() ? "StopMovieSoundInGameWorld" : "StopMovieSound");
}

void AudioRendererKVT::SetPosition(const float translation[3], const float third_axis[3]) {
  if (!registered_) return;
  AudioManager::SetGameObjectPosition(cVector{translation[0], translation[1], translation[2], 0},
                                      cVector{third_axis[0], third_axis[1], third_axis[2], 0}, object_);
}

// ---------------------------------------------------------------- plug-in

int32_t MovieAudioSourcePlugin::Params::SetAll(const void* block, size_t size) {
  if (size != 8) return platform::soundkit::kInvalidParameter;
  std::lock_guard<std::mutex> lock(S().lock);
  std::memcpy(&volume_db, block, 4);
  std::memcpy(&second, static_cast<const uint8_t*>(block) + 4, 4);
  return platform::soundkit::kSuccess;
}

int32_t MovieAudioSourcePlugin::Params::SetOne(int32_t id, float value) {
  std::lock_guard<std::mutex> lock(S().lock);
  if (id == 0) {
    volume_db = value;
  } else if (id == 1) {
    // The fraction is cut off: 4.9 is stored as 4.
    second = static_cast<int32_t>(value);
  } else {
    return platform::soundkit::kInvalidParameter;
  }
  return platform::soundkit::kSuccess;
}

MovieAudioSourcePlugin::Params& MovieAudioSourcePlugin::SharedParams() { return S().params; }

namespace {
std::atomic<MovieAudioSourcePlugin::StarvedWait> g_starved_wait{nullptr};
constexpr int kMostWaitsPerRender = 2000;
}  // namespace

void MovieAudioSourcePlugin::SetStarvedWait(StarvedWait wait) { g_starved_wait = wait; }

platform::soundkit::SourcePlugin* MovieAudioSourcePlugin::Create(void*) {
  return new (std::nothrow) MovieAudioSourcePlugin();
}

MovieAudioSourcePlugin::MovieAudioSourcePlugin() {
  std::lock_guard<std::mutex> lock(S().lock);
  // The newest plug-in becomes the clock, and PlayedTime goes from -1 to 0.
  S().plugin = this;
  S().plugin_frames = 0;
}

MovieAudioSourcePlugin::~MovieAudioSourcePlugin() {
  delete[] buffer_;
  std::lock_guard<std::mutex> lock(S().lock);
  if (S().plugin == this) S().plugin = nullptr;
}

bool MovieAudioSourcePlugin::Init(platform::soundkit::SourceFormat* format) {
  std::lock_guard<std::mutex> lock(S().lock);
  if (S().sample_rate <= 0 || S().channels <= 0) return false;
  channels_ = S().channels;
  // The kit mixes one or two channels; a mono movie plays in the middle.
  out_channels_ = channels_ == 1 ? 1 : 2;
  format->sampleRate = static_cast<uint32_t>(S().sample_rate);
  format->channels = static_cast<uint32_t>(out_channels_);
  buffer_ = new (std::nothrow) float[static_cast<size_t>(channels_) * kPluginFrames]();
  if (!buffer_) return false;
  frames_played_ = 0;
  // Decibels to linear gain: -12 dB gives about 0.25. Both values start equal, so the sound begins
  // without a ramp.
  target_ = current_ = std::pow(10.0f, S().params.volume_db * 0.05f);
  // Gain change per frame, sized so that a full sweep from 0 to 1 takes a tenth of a second:
  // 1/4800 at 48000 Hz.
  step_time_ = 1.0f / (static_cast<float>(S().sample_rate) * 0.1f);
  return true;
}

void MovieAudioSourcePlugin::Reset() {
  std::lock_guard<std::mutex> lock(S().lock);
  frames_played_ = 0;
  S().plugin_frames = 0;
}

// Pulls decoded floats in chunks, scales them to 16 bits and returns the number of frames written.
// It returns 0 when there is no supplier, when paused and after the end.
uint32_t MovieAudioSourcePlugin::Execute(int16_t* samples, uint32_t frames) {
  AudioEndFn end = nullptr;
  void* end_context = nullptr;
  uint32_t written = 0;
  int waits = 0;
  {
    std::unique_lock<std::mutex> lock(S().lock);
    Shared& s = S();
    target_ = std::pow(10.0f, s.params.volume_db * 0.05f);
    // Ramp from the gain reached so far: 0.25 to 0.5 at 48000 Hz takes about 1200 frames. The
    // remainder lost by truncation is made up when current_ snaps to target_.
    steps_to_go_ = static_cast<int32_t>(std::fabs(target_ - current_) / step_time_);
    step_ = target_ >= current_ ? step_time_ : -step_time_;
    // Cleared before the early return, so frames that are never filled are silence.
    std::memset(samples, 0, static_cast<size_t>(frames) * out_channels_ * sizeof(int16_t));
    if (!s.supplier || s.paused || ended_) return 0;
    while (written < frames) {
      PcmRequest request;
      request.buffer = buffer_;
      request.buffer_bytes = channels_ * kPluginFrames * 4;
      request.channels = channels_;
      request.frames = static_cast<int32_t>(std::min<uint32_t>(frames - written, kPluginFrames));
      s.supplier(s.supplier_context, &request);
      // Keeps the loops below inside buffer_ whatever count the supplier answers.
      const int32_t n = std::clamp(request.frames, 0, kPluginFrames);
      if (n == 0 && s.plugin_frames < s.total_frames && !wait_given_up_) {
        const StarvedWait wait = g_starved_wait;
        // A decoder that gives nothing for the whole wait is stuck (a
        // damaged movie): this sound waits no more.
        if (wait != nullptr && waits == kMostWaitsPerRender) wait_given_up_ = true;
        if (wait != nullptr && !wait_given_up_) {
          ++waits;
          // Released during the wait, so other threads can still pause, stop or add frames.
          lock.unlock();
          const bool again = wait();
          lock.lock();
          // The state may have changed while unlocked; a removed supplier or a pause falls through
          // to silence.
          if (again && s.supplier && !s.paused) continue;
        }
      }
      if (n == 0) {
        // Nothing decoded yet: silence, until a second has gone by without
        // data before the movie's length, which then counts as the end.
        const uint32_t quiet = frames - written;
        // Adds up across renders until data arrives. At 48000 Hz, empty renders of 1024 frames
        // reach the limit on the 47th (48128). The silence does not advance frames_played_, so the
        // clock stands still.
        starved_ += quiet;
        written = frames;
        if (starved_ >= s.sample_rate) {
          ended_ = true;
          end = s.end;
          end_context = s.end_context;
          // The silence is taken back from the result: with 300 real frames before the gap, 300 is
          // returned.
          written -= quiet;
        }
        break;
      }
      starved_ = 0;
      for (int32_t f = 0; f < n; ++f) {
        if (steps_to_go_ > 0) {
          current_ += step_;
          --steps_to_go_;
        } else {
          current_ = target_;
        }
        // The movie volume is applied directly; only the decibel parameter is ramped.
        const float gain = current_ * s.volume * 32767.0f;
        // Input advances by the movie's channels and output by its own, so a six-channel frame
        // skips six floats but uses two. Clamping comes before the cast, as a louder sample would
        // not fit 16 bits.
        const float* in = buffer_ + static_cast<size_t>(f) * channels_;
        int16_t* out = samples + static_cast<size_t>(written + f) * out_channels_;
        for (int32_t ch = 0; ch < out_channels_; ++ch)
          out[ch] = static_cast<int16_t>(std::lround(std::clamp(in[ch] * gain, -32768.0f, 32767.0f)));
      }
      written += static_cast<uint32_t>(n);
      frames_played_ += n;
      s.plugin_frames = frames_played_;
      if (frames_played_ >= s.total_frames) {
        // Later calls return early on this flag, which keeps the end from being reported twice.
        ended_ = true;
        end = s.end;
        end_context = s.end_context;
        break;
      }
    }
  }
  // The player's end callback takes its own locks.
  if (end) end(end_context);
  return written;
}

}  // namespace qn::movie
