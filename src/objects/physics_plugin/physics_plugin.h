// The physics plug-in (slot 3 of the game objects): every object part whose
// descriptor carries physics gets a PhysicsComponent, which turns the
// descriptor into a body in the physics world once the part's outline
// resources are there, joins it to its root or previous part, and writes the
// body's pose back into the object each update. The plug-in also links the
// physics module to the game objects (the PhysicsGameLink) and keeps the
// physics clock, which runs in play and times the teleporters' pulses.
//
// The world step belongs to the Game; contacts come back through the
// physics module's listener. Each update also runs the object behaviours of
// physics_behaviours.h (activation, devices with the launchers, glue, the
// teleports, lift and damping) and the hover pick; once per view it draws
// the strings, axle pegs and teleport previews (physics_strings.h).
// Main thread only.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_PLUGIN_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_PLUGIN_H_

#include <cstdint>

#include "objects/gob/game_objects.h"
#include "objects/physics_plugin/physics_part.h"
#include "objects/physics_plugin/physics_render.h"
#include "physics/manager/physics_game_link.h"

namespace gob {

class PhysicsComponent : public GameObjectComponent, public PhysicsSharedState {
 public:
  void Setup(const GameObjectDescriptor* part) override;
  void Shutdown() override;
  void SetPointerTestEnabled(bool enabled) override { pointerTestEnabled = enabled ? 1 : 0; }

  // Builds the body when none exists and every part's outline resources are
  // loaded; safe to call again. True once the part is built (a part without
  // shapes is built without a body).
  bool CreateBody();
  void UpdateObjectMatrix(bool refreshRender);
  void SyncFromBody(const p2XForm& xf);
  // The descriptor's stored block, for its strings and arrays.
  const datamodel::StoredBlock* Block() const;
  // The part's shape definitions at a body position, with the object's
  // scale and mirror bit (play-mode filters); false without a descriptor.
  bool BuildShapes(const p2Vec2& position, ShapeDefinitions* out) const;

  // A massive object touched the root part of `teleporter` in play: its
  // root (or the part itself once the root left the world) starts using
  // that teleporter unless it is mid-teleport or the vortex is busy.
  static void OnContactAdded(GameObject* object, PhysicsComponent* teleporter);

  const datamodel::PluginPhysicsDescriptor* descriptor = nullptr;
  PhysicsTraits traits;
  float previewTimer = -1.0f;
  float teleportTime = -1.0f;
  float teleportSpeed = 0.0f;
  float activationTime = 0.0f;
  int32_t firedCount = 0;
  uint8_t active = 0;
  int32_t state = 0;
  float depthOffset = 0.0f;
  int16_t groupIndex = 0;
  float fanRange = -1.0f;
  uint32_t attachId = 0;
  // The teleporter in use (its root part).
  datamodel::ObjectReference teleporterReference;
  // On a teleporter's entry and exit parts: the id of the root object that
  // the beam or the destination preview is kept for; 0 when free.
  uint32_t reservedFor = 0;
  // The size the object had as a silhouette when it left the exit; the fade
  // grows from there.
  float exitFade = 0.0f;
  // On a teleporter part: its pulse effect is on.
  uint8_t pulseOn = 0;
  // A spawned object whose life ended (burst, swallowed, out of bounds): the
  // world step destroys it once its effects have finished. Kept apart from
  // `state`, which devices count up without bound.
  uint8_t destroyWhenEffectsEnd = 0;

 private:
  bool ResourcesReady() const;
  void ExtendBounds();
  void ResetRunState();
  // Setup clears the object's axes for the body to write; a part without
  // shapes gets no body, so it takes the pose a body resting at the start
  // transform would give (else its models and animation draw at no size).
  void HoldStartPose();
};

class PluginPhysics : public GameObjectPlugin {
 public:
  static PluginPhysics& Get();

  void Init() override;
  void Shutdown() override;
  void Update(ComponentIterator& components) override;
  // Strings, axle pegs and teleport previews (physics_strings.h).
  void RenderView(void* view) override;
  GameObjectComponent* ConstructComponent(void* block) override;
  uint32_t ComponentSize() const override { return sizeof(PhysicsComponent); }

  // Advanced by the Game in play; seconds.
  float mPhysicsClock = 0.0f;
  PhysicsRenderObjects mRenderObjects;
  // Called when a world rebuild drops the placement mode's region body.
  void (*mForgetWorldBodies)() = nullptr;
  // What a rebuild of the world and a part's removal ask of the parts'
  // other components (their plug-ins sit above this one and install these):
  // the AI forgets what it was doing, the effects are released, a destroyed
  // part's effects stop. Null: the part has no such component to tell.
  void (*mResetAI)(GameObject* part) = nullptr;
  void (*mReleaseEffects)(GameObject* part) = nullptr;
  void (*mStopEffectsOnDestruction)(GameObject* part) = nullptr;
};

// The physics component of a part, or null.
PhysicsComponent* GetPhysicsComponent(GameObject* object);

// The object under the pointer: the one whose body centre lies closest to
// the pointer's view ray, within an alignment of 0.99.
GameObject* PhysicsHoverObject();

// One hover test of an object against the pointer ray (unit direction from
// the eye); the hovered object keeps its place while it stays aligned.
struct HoverPick {
  GameObject* object = nullptr;
  float best = 0.99f;
  void Test(GameObject* candidate, const cVector& eye, const cVector& direction, const p2Vec2& centre);
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_PLUGIN_H_
