// The device steps shared by the behaviour files of the physics plug-in.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_FORCES_INTERNAL_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_FORCES_INTERNAL_H_

#include <cstdint>

namespace gob {

class PhysicsComponent;

constexpr float kDegreesToRadians = 0.01745329f;

void GravityMachineStep(PhysicsComponent& c);
void FanStep(PhysicsComponent& c, bool editMode);
void MagnetStep(PhysicsComponent& c, bool editMode);
void BombStep(PhysicsComponent& c, bool editMode);
// Play mode only: fires, reloads and runs empty.
void LauncherStep(PhysicsComponent& c);
// Pulls (power > 0) or pushes every body within reach of the part's centre
// (magnets: magnetic metal of other objects only); the part takes the
// opposite force. Answers how many bodies it reached.
int32_t PullOrPush(PhysicsComponent& c, float power, bool magnet);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_FORCES_INTERNAL_H_
