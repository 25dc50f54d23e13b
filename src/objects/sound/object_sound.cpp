/*
 * Carries sound requests from game objects to the sound kit, through an installed ObjectSound or,
 * when there is none, the built-in one. PostSoundEvent and SetSoundParameter ask the current
 * ObjectSound whether the engine runs but then call the kit themselves, so an installed object
 * decides the gate and not the call.
 */
#include "objects/sound/object_sound.h"

#include <cstdio>

#include "framework/text/name_hash.h"
#include "platform/soundkit/sound_kit.h"

namespace gob {
namespace {

namespace sk = platform::soundkit;

ObjectSound gDirect;
ObjectSound* gSound = nullptr;

}  // namespace

bool ObjectSound::IsAudioEnabled() { return sk::IsInitialised(); }
bool ObjectSound::IsEngineRunning() { return sk::IsInitialised(); }

uint32_t ObjectSound::RegisterGameObject(const void* owner, const char* name, const char* ownerName) {
  char text[128];
  const unsigned address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner));
  std::snprintf(text, sizeof(text), "%s_%s_%08X", ownerName != nullptr ? ownerName : "",
                name != nullptr ? name : "", address);
  // The hash of the text is the id, so the same owner, name and owner name give the same id again.
  // It is returned even when the kit is down and nothing was registered.
  const uint32_t id = SoundId(text);
  if (sk::IsInitialised()) sk::RegisterGameObj(id, text);
  return id;
}

void ObjectSound::UnregisterGameObject(uint32_t id) {
  if (sk::IsInitialised()) sk::UnregisterGameObj(id);
}

void ObjectSound::SetPosition(const cVector& p, uint32_t id) {
  if (sk::IsInitialised()) sk::SetPosition(id, p.x, p.y, p.z);
}

uint32_t ObjectSound::GlobalObject() { return 0; }

void SetObjectSound(ObjectSound* sound) { gSound = sound; }
ObjectSound& GetObjectSound() { return gSound != nullptr ? *gSound : gDirect; }

// A null name gives 0, an id that PostSoundEvent drops.
uint32_t SoundId(const char* name) { return name == nullptr ? 0 : HashNameNoCase(name); }

uint32_t PostSoundEvent(uint32_t eventId, uint32_t gameObject) {
  if (eventId == 0 || eventId == kNoSoundEvent || !GetObjectSound().IsEngineRunning()) return 0;
  return sk::PostEvent(eventId, gameObject);
}

void SetSoundParameter(uint32_t parameterId, float value, uint32_t gameObject) {
  if (GetObjectSound().IsEngineRunning()) sk::SetRTPCValue(parameterId, value, gameObject);
}

bool IsSoundObjectActive(uint32_t gameObject) { return sk::GetIsGameObjectActive(gameObject); }

}  // namespace gob
