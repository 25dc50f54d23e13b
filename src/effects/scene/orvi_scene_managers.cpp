#include "effects/scene/orvi_scene_managers.h"

#include "effects/scene/orvi_geom_effects.h"
#include "effects/scene/orvi_light_effects.h"

void OrviSceneManagers::StartGeometry(MemoryPartition* partition) {
  OrviGeomEffectManager::Get().Init(partition);
}

void OrviSceneManagers::StartLights(MemoryPartition* partition) {
  OrviLightEffectManager::Get().Init(partition);
}

void OrviSceneManagers::StopGeometry() {
  OrviGeomEffectManager::Get().Shutdown();
  // The runtime stops no light manager of its own; its lights go with the
  // geometry so that none outlives the runtime's partition.
  OrviLightEffectManager::Get().Shutdown();
}

void OrviSceneManagers::AttachLights(OrviInstance* instance) {
  OrviLightEffectManager::Get().AttachInstance(instance);
}

void OrviSceneManagers::AttachGeometry(OrviInstance* instance) {
  OrviGeomEffectManager::Get().AttachInstance(instance);
}

void OrviSceneManagers::DetachGeometry(OrviInstance* instance) {
  OrviGeomEffectManager::Get().DetachInstance(instance);
}

void OrviSceneManagers::DetachLights(OrviInstance* instance) {
  OrviLightEffectManager::Get().DetachInstance(instance);
}

OrviSceneManagers& OrviSceneManagers::Get() {
  static OrviSceneManagers managers;
  return managers;
}
