// The effect managers the game runs: the particle side, with the geometry
// and light managers started, attached and detached beside it. Main thread
// only.
#ifndef ZANVIL_EFFECTS_SCENE_ORVI_SCENE_MANAGERS_H_
#define ZANVIL_EFFECTS_SCENE_ORVI_SCENE_MANAGERS_H_

#include "effects/particles/emitters.h"

class OrviSceneManagers : public OrviParticleManagers {
 public:
  void StartGeometry(MemoryPartition* partition) override;
  void StartLights(MemoryPartition* partition) override;
  void StopGeometry() override;
  void AttachLights(OrviInstance* instance) override;
  void AttachGeometry(OrviInstance* instance) override;
  void DetachGeometry(OrviInstance* instance) override;
  void DetachLights(OrviInstance* instance) override;

  static OrviSceneManagers& Get();
};

#endif  // ZANVIL_EFFECTS_SCENE_ORVI_SCENE_MANAGERS_H_
