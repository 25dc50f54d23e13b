// Where the contact listener's collision sounds go. The physics manager
// decides which object of a contact sounds, how loud (0 to 100) and how often
// (once per PhysicsContactListener::kSoundInterval on each object, louder
// contacts in between only raise the volume); the sink turns that into sound
// events and the volume parameter on the object's sound id.
//
// The audio side installs its sink at start-up. Until then, and after it is
// removed, no event name has an id, so nothing sounds and the objects' sound
// pacing is left alone. Main thread only; the sink is called from inside the
// world step.
#ifndef ZANVIL_PHYSICS_MANAGER_COLLISION_SOUND_SINK_H_
#define ZANVIL_PHYSICS_MANAGER_COLLISION_SOUND_SINK_H_

#include <cstdint>

class CollisionSoundSink {
 public:
  virtual ~CollisionSoundSink() = default;
  // The id of an object's collision event name (null for none). An object
  // sounds only when its id is neither 0 nor the id of "" or of "0".
  virtual uint32_t EventId(const char* name) = 0;
  // True when the event started playing on the sound id.
  virtual bool PostEvent(uint32_t eventId, uint32_t soundObject) = 0;
  virtual void SetVolume(uint32_t soundObject, float volume) = 0;
};

// Null restores the silent default.
void InstallCollisionSoundSink(CollisionSoundSink* sink);
// The installed sink; null while the default is in place.
CollisionSoundSink* GetCollisionSoundSink();

#endif  // ZANVIL_PHYSICS_MANAGER_COLLISION_SOUND_SINK_H_
