// The paint manager's sound game object, registered and unregistered
// through the audio side, which the game installs (audio lies above paint).
// Without a link the object gets id 0 and nothing is registered.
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
};

void SetPaintSoundLink(PaintSoundLink* link);
PaintSoundLink* GetPaintSoundLink();

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_SOUND_H_
