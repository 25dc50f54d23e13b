#include "gameplay/ambience/sound_ambience.h"

#include "gameplay/statics/gameplay_statics.h"
#include "media/audio/audio_manager.h"
#include "platform/soundkit/sound_kit.h"

SoundAmbienceManager& SoundAmbienceManager::Get() {
  static SoundAmbienceManager manager;
  return manager;
}

ModuleResult SoundAmbienceManager::Init(void*) {
  mBoxCount = 0;
  mSequence = 0;
  mUpdated = false;
  mSecondFlag = false;
  for (Emitter& e : mEmitters) e = Emitter();
  return ModuleResult::Done;
}

ModuleResult SoundAmbienceManager::Start() {
  mVolumeId = AudioManager::HashName("Volume");
  // Each emitter is its own owner, so the two get different names and ids.
  for (Emitter& e : mEmitters) e.object = AudioManager::RegisterGameObject(&e, "Emitter", "cSoundAmbiencManager");
  return ModuleResult::Done;
}

ModuleResult SoundAmbienceManager::Stop() {
  for (Emitter& e : mEmitters) {
    if (e.object == 0) continue;
    if (platform::soundkit::IsInitialised()) platform::soundkit::UnregisterGameObj(e.object);
    AudioManager::ForgetRegisteredObject();
    e.object = 0;
    e.active = false;
  }
  return ModuleResult::Done;
}

ModuleResult SoundAmbienceManager::Update(const int32_t*) {
  if (mUpdated) {
    mUpdated = false;
    mBoxCount = 0;
  }
  return ModuleResult::Done;
}

ModuleResult SoundAmbienceManager::RenderView(RFW::View*, const int32_t*) {
  // No part of the game submits boxes, so there is no box pass and no
  // emitter ever becomes active to ramp.
  mUpdated = true;
  return ModuleResult::Done;
}

void RegisterSoundAmbienceStatics() {
  RegisterStaticObject(
      StaticObject::kSoundAmbience, [] { SoundAmbienceManager::Get(); }, nullptr);
}
