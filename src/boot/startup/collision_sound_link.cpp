/*
 * Carries collision sounds from the physics side to the sound kit through one static object, whose
 * address is also how removal recognises its own installation.
 */
#include "boot/startup/collision_sound_link.h"

#include <cstdint>

#include "media/audio/audio_manager.h"
#include "physics/manager/collision_sound_sink.h"
#include "platform/soundkit/sound_kit.h"

namespace {

namespace sk = platform::soundkit;

class SoundKitCollisionSink : public CollisionSoundSink {
 public:
  uint32_t EventId(const char* name) override { return AudioManager::HashName(name); }

  bool PostEvent(uint32_t eventId, uint32_t soundObject) override {
    // Zero and kNoEvent are refused before the kit is asked to post, so false covers a bad id, a
    // kit that is down and a failed post alike.
    if (!sk::IsInitialised() || eventId == 0 || eventId == AudioManager::kNoEvent) return false;
    return sk::PostEvent(eventId, soundObject, 0, nullptr) != sk::kInvalidPlayingId;
  }

  void SetVolume(uint32_t soundObject, float volume) override {
    if (sk::IsInitialised()) sk::SetRTPCValue(VolumeParameterId(), volume, soundObject);
  }

 private:
  static uint32_t VolumeParameterId() {
    // Hashed on the first call, then reused.
    static const uint32_t id = AudioManager::HashName("Collision_SFX_Volume");
    return id;
  }
};

SoundKitCollisionSink g_sink;

}  // namespace

void InstallCollisionSoundLink() { InstallCollisionSoundSink(&g_sink); }

void RemoveCollisionSoundLink() {
  if (GetCollisionSoundSink() == &g_sink) InstallCollisionSoundSink(nullptr);
}
