#include "platform/soundkit/sound_device.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/soundkit/sound_device_internal.h"
#include "platform/soundkit/sound_kit.h"

namespace platform::soundkit {
namespace {

struct DeviceQueue {
  std::mutex mutex;
  std::deque<int16_t> samples;  // interleaved stereo
  bool flowing = false;         // the lead was reached and the queue has not run dry since
};

struct SoundDevice {
  SDL_AudioDeviceID id = 0;
  DeviceQueue queue;
};

SoundDevice& Dev() {
  static SoundDevice device;
  return device;
}

// Fills `out` (frames * 2 samples); runs on the device's thread.
void Pull(int16_t* out, uint32_t frames) {
  DeviceQueue& q = Dev().queue;
  std::lock_guard<std::mutex> lock(q.mutex);
  const size_t wanted = 2 * static_cast<size_t>(frames);
  if (!q.flowing && q.samples.size() >= 2 * static_cast<size_t>(kDeviceLeadFrames)) q.flowing = true;
  size_t given = 0;
  if (q.flowing) {
    given = std::min(wanted, q.samples.size());
    std::copy_n(q.samples.begin(), given, out);
    q.samples.erase(q.samples.begin(), q.samples.begin() + static_cast<std::ptrdiff_t>(given));
    // Ran dry: the lead is built up again before it plays on, so one stall
    // is one gap instead of a crackle of many.
    if (given < wanted) q.flowing = false;
  }
  std::fill(out + given, out + wanted, int16_t{0});
}

// The sound library's own lines (a card it could not open, a setting it
// does not know) are nothing a player can act on; what matters reaches the
// log through the display layer's error.
void QuietSoundLibrary(const char*, int, const char*, int, const char*, ...) {}

void Callback(void*, Uint8* stream, int bytes) {
  Pull(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(bytes) / 4);
}

}  // namespace

bool UseSoundDevice() {
  SoundDevice& d = Dev();
  if (d.id != 0) return true;
  snd_lib_error_set_handler(&QuietSoundLibrary);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "zanvil: no sound device (%s); sound goes to the WAV sink alone\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kSinkRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &Callback;
  SDL_AudioSpec have{};
  // The device converts when it cannot take the mix's own format.
  d.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (d.id == 0) {
    std::fprintf(stderr, "zanvil: the sound device cannot be opened (%s); sound goes to the WAV sink alone\n",
                 SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(d.id, 0);
  return true;
}

void StopSoundDevice() {
  SoundDevice& d = Dev();
  if (d.id == 0) return;
  SDL_CloseAudioDevice(d.id);
  d.id = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::lock_guard<std::mutex> lock(d.queue.mutex);
  d.queue.samples.clear();
  d.queue.flowing = false;
}

bool SoundDeviceOpen() { return Dev().id != 0; }

namespace device {

void Feed(const std::vector<int16_t>& samples) {
  SoundDevice& d = Dev();
  if (d.id == 0) return;
  std::lock_guard<std::mutex> lock(d.queue.mutex);
  d.queue.samples.insert(d.queue.samples.end(), samples.begin(), samples.end());
  const size_t most = 2 * static_cast<size_t>(kDeviceMostFrames);
  if (d.queue.samples.size() > most) {
    d.queue.samples.erase(
        d.queue.samples.begin(),
        d.queue.samples.begin() + static_cast<std::ptrdiff_t>(d.queue.samples.size() - most));
  }
}

}  // namespace device

namespace test {

void HoldSoundDevice(bool hold) {
  if (Dev().id != 0) SDL_PauseAudioDevice(Dev().id, hold ? 1 : 0);
}

std::vector<int16_t> PullFromSoundDevice(uint32_t frames) {
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  Pull(out.data(), frames);
  return out;
}

uint32_t QueuedDeviceFrames() {
  std::lock_guard<std::mutex> lock(Dev().queue.mutex);
  return static_cast<uint32_t>(Dev().queue.samples.size() / 2);
}

}  // namespace test

}  // namespace platform::soundkit
