// What the mix hands the sound device (sound_device.h).
#ifndef ZANVIL_PLATFORM_SOUNDKIT_SOUND_DEVICE_INTERNAL_H_
#define ZANVIL_PLATFORM_SOUNDKIT_SOUND_DEVICE_INTERNAL_H_

#include <cstdint>
#include <vector>

namespace platform::soundkit::device {

// Queues one render's interleaved stereo samples; nothing without a device.
void Feed(const std::vector<int16_t>& samples);

}  // namespace platform::soundkit::device

#endif  // ZANVIL_PLATFORM_SOUNDKIT_SOUND_DEVICE_INTERNAL_H_
