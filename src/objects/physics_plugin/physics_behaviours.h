// The object behaviours that the physics plug-in runs for each built part:
// activation by buttons, telephones and activation times, the devices
// (gravity machines, spring pads, fans, magnets, bombs, telephones), glue,
// and after the pose write-back the lift of balloons and rockets and the
// damping of every part. Forces go into the bodies' accumulators and take
// effect at the next world step; they are applied in play mode only, while
// the activation and fan steps also run (without switching or pushing)
// while the player builds.
//
// What the behaviours need of the effect emitters and the animation
// reactions goes through `PhysicsBehaviourHooks`; without hooks those calls
// are dropped. The update's elapsed seconds are the TimeManager's fixed
// step. Units: metres, seconds, radians (descriptor angles are degrees).
// Main thread only. Divisions by descriptor values (a balloon's Mass) are
// skipped when the value is not positive.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_BEHAVIOURS_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_BEHAVIOURS_H_

#include <cstdint>

#include "datamodel/schema_objects/schema_objects.h"
#include "framework/math/vector_maths.h"
#include "physics/engine/p2_math.h"

namespace gob {

class GameObject;
class PhysicsComponent;

// Effect purposes that the behaviours raise or clear.
enum BehaviourEffect : int32_t {
  kEffectFan = 1,
  kEffectBouncer = 9,
  kEffectLauncherFired = 10,
  kEffectLauncherEmpty = 11,
  kEffectTeleportPulse = 15,
  kEffectTeleportBeam = 22,
  kEffectRocketPrimed = 3,
  kEffectRocketBurning = 4,
  kEffectMagnetPulling = 12,
  kEffectButtonPressed = 13,
  kEffectActive = 14,
  kEffectPickupCollected = 18,
  kEffectPickupWaiting = 19,
  kEffectTelephoneRing = 25,
};

// Seams onto the effect emitters and the animation plug-in.
class PhysicsBehaviourHooks {
 public:
  virtual ~PhysicsBehaviourHooks() = default;
  // Starts (on) or stops every effect of `purpose` on the part; blend -1
  // keeps the effects' own weight. False when the part has no emitter.
  virtual bool SetEffectPurpose(GameObject* part, int32_t purpose, bool on, float blend) = 0;
  // Moves the running effects of `purpose` on the part to `at`. False when
  // the part has no emitter or none of them runs.
  virtual bool PlaceEffectPurpose(GameObject* part, int32_t purpose, const cMatrix& at) = 0;
  // The fade level (0 shown, 1 gone) of every effect on the part.
  virtual bool SetEffectLevel(GameObject* part, float level) = 0;
  // The root's animation reaction (a reaction state of its animation).
  virtual bool HasReaction(GameObject* root) = 0;
  virtual void RequestReaction(GameObject* root) = 0;
  virtual void CancelReaction(GameObject* root) = 0;
};

// Null removes them.
void SetPhysicsBehaviourHooks(PhysicsBehaviourHooks* hooks);
PhysicsBehaviourHooks* GetPhysicsBehaviourHooks();

// Whether a launcher may spawn an object of `entry` at `pose` (the placement
// test of the placement mode, which the game installs). Without one the
// projectile's shapes are tested against the world's bodies, the launcher's
// own left out.
using LaunchPlacementTest = bool (*)(const datamodel::GameObjectDictionaryEntry* entry, const cMatrix& pose,
                                     GameObject* launcher, bool sharp);
// Null restores the built-in test.
void SetLaunchPlacementTest(LaunchPlacementTest test);

constexpr float kDefaultGravityX = 0.0f;
constexpr float kDefaultGravityY = -10.0f;

// The ringing shared by every telephone: one ring starts all of them.
struct TelephoneFlags {
  bool ringing = false;
  bool ringStarted = false;
};
TelephoneFlags& Telephones();

// The world's gravity: the mean GravityVector of the live, active gravity
// machines, or (0, -10) when none is active.
p2Vec2 ComputeWorldGravity();
void RecomputeWorldGravity();

// The steps of one plug-in update for a built component, in the order the
// plug-in runs them.
void RunGlue(PhysicsComponent& c);
// Activation then the part's device; only for parts whose ButtonsRequired
// is not negative.
void RunActivationAndDevice(PhysicsComponent& c, bool editMode);
// Rockets, balloons and anti-gravity, then damping.
void RunLiftAndDamping(PhysicsComponent& c, bool editMode);
// Pickups show whether they are collected.
void RunPickupEffects(PhysicsComponent& c);
// A teleporter in use carries its object through; a teleporter part ends
// its pulse once the physics clock passed it.
void RunTeleport(PhysicsComponent& c);

// The update's elapsed seconds (the TimeManager's step).
float UpdateSeconds();

}  // namespace gob

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_BEHAVIOURS_H_
