// How the game objects and gameplay reach the sound engine without linking
// the audio manager, which sits above them: the audio-enabled and
// engine-running states, sound-engine game objects named after their owner,
// their positions, and events and parameters posted on them.
//
// The program installs an implementation over its audio manager; without
// one the calls go straight to the sound kit with the audio manager's
// naming ("<owner>_<name>_<address>" hashed to the object's id), audio counts
// as enabled while the engine runs, and the global object is 0.
//
// Ids 0 and the empty-name hash 0x811C9DC5 are never posted. Main thread only.
#ifndef ZANVIL_OBJECTS_SOUND_OBJECT_SOUND_H_
#define ZANVIL_OBJECTS_SOUND_OBJECT_SOUND_H_

#include <cstdint>

#include "framework/math/vector_maths.h"

namespace gob {

constexpr uint32_t kNoSoundEvent = 0x811C9DC5u;

class ObjectSound {
 public:
  virtual ~ObjectSound() = default;
  virtual bool IsAudioEnabled();
  virtual bool IsEngineRunning();
  // The id of a new sound-engine game object for `owner`.
  virtual uint32_t RegisterGameObject(const void* owner, const char* name, const char* ownerName);
  // Drops the object from the engine (while it runs) and from the count.
  virtual void UnregisterGameObject(uint32_t id);
  virtual void SetPosition(const cVector& position, uint32_t id);
  // The audio manager's own game object, for parameters that are global.
  virtual uint32_t GlobalObject();
};

// Null restores the direct calls.
void SetObjectSound(ObjectSound* sound);
ObjectSound& GetObjectSound();

// The engine id of an event or parameter name (case-folded FNV-1).
uint32_t SoundId(const char* name);
// Posts while the engine runs, skipping ids 0 and kNoSoundEvent; the
// playing id, 0 when nothing was posted.
uint32_t PostSoundEvent(uint32_t eventId, uint32_t gameObject);
// Sets a parameter while the engine runs.
void SetSoundParameter(uint32_t parameterId, float value, uint32_t gameObject);
// Whether the engine still plays something on the object.
bool IsSoundObjectActive(uint32_t gameObject);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_SOUND_OBJECT_SOUND_H_
