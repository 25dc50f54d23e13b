// The desk back end of the sound kit: the kit's mix (48 kHz stereo, what
// every render adds to the WAV sink too) played through the display layer's
// sound device (SDL2) in real time, for a person at a desk.
//
// Pacing: the game renders as many frames as its clock moved, so the mix
// keeps time with the game, not with the frames drawn. The device takes the
// frames from a queue on its own thread. It starts once a short lead is
// queued (and again after running dry, which a stalled game causes), and
// keeps at most half a second queued: a game that ran ahead loses its
// oldest frames rather than letting the sound fall further behind.
//
// Thread-safe between the main thread (feeding) and the device's thread.
#ifndef ZANVIL_PLATFORM_SOUNDKIT_SOUND_DEVICE_H_
#define ZANVIL_PLATFORM_SOUNDKIT_SOUND_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::soundkit {

// Opens the sound device; false (with a line on the standard error) when
// there is none, and the mix then goes to the WAV sink alone.
bool UseSoundDevice();
void StopSoundDevice();
bool SoundDeviceOpen();

// Frames queued before the device starts playing (about 85 ms).
constexpr uint32_t kDeviceLeadFrames = 4096;
// Frames the queue holds at most (half a second).
constexpr uint32_t kDeviceMostFrames = 24000;

namespace test {
// Holds the device's own thread off (or lets it go on), so that a test pulls
// the frames itself.
void HoldSoundDevice(bool hold);
// What the device's thread is handed for `frames` frames of sound now:
// interleaved stereo samples, silence where none are queued.
std::vector<int16_t> PullFromSoundDevice(uint32_t frames);
// Frames queued for the device.
uint32_t QueuedDeviceFrames();
}  // namespace test

}  // namespace platform::soundkit

#endif  // ZANVIL_PLATFORM_SOUNDKIT_SOUND_DEVICE_H_
