// The paint manager's sound game object, registered and unregistered
// through the audio side, which the game installs (audio lies above paint).
// Without a link the object gets id 0 and nothing is registered or played.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_SOUND_H_
#define ZANVIL_PAINT_MANAGER_PAINT_SOUND_H_

#include <cstdint>

namespace PaintManager {

class PaintSoundLink {
 public:
  virtual ~PaintSoundLink() = default;
  // As the audio manager names and registers game objects.
  virtual uint32_t RegisterGameObject(const void* owner, const char* objectName, const char* ownerName) = 0;
  // Unregisters when the engine runs; counts the object off in any case.
  virtual void UnregisterGameObject(uint32_t id) = 0;
  // The tools' sounds, while sound is on: an event by name on a game object,
  // a real-time parameter (object 0: global) and a dynamic-music instrument.
  virtual void PostEvent(const char* eventName, uint32_t object) {
    (void)eventName;
    (void)object;
  }
  virtual void SetRtpc(uint32_t id, float value, uint32_t object) {
    (void)id;
    (void)value;
    (void)object;
  }
  virtual void PlayInstrument(const char* name) { (void)name; }
  // Whether the bank that holds a named event is in, so the event can be
  // posted now; an event no bank table names is left to the engine.
  virtual bool SoundBankReady(const char* eventName) {
    (void)eventName;
    return true;
  }
  // Where a game object's sounds come from, in world units.
  virtual void SetObjectPosition(uint32_t object, const float position[3]) {
    (void)object;
    (void)position;
  }
};

void SetPaintSoundLink(PaintSoundLink* link);
PaintSoundLink* GetPaintSoundLink();

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_SOUND_H_
