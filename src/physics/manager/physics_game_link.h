// What the 2D physics module sees of the game objects: the physics state of
// an object part that bodies, contacts, objectives and behaviours share, the
// descriptor values the physics module reads, and the operations on game
// objects it needs (walking live objects and part chains, destroying and
// parking objects, rebuilding bodies).
//
// The game objects install the link (SetPhysicsGameLink) because they sit
// below physics in the build; a body's user data is its GameObject. Without
// a link the manager's object operations do nothing and its queries answer
// false. Main thread only.
#ifndef ZANVIL_PHYSICS_MANAGER_PHYSICS_GAME_LINK_H_
#define ZANVIL_PHYSICS_MANAGER_PHYSICS_GAME_LINK_H_

#include <cstdint>

#include "datamodel/reference/object_reference.h"
#include "physics/engine/p2_body.h"
#include "physics/engine/p2_joint.h"

namespace gob {
class GameObject;
}  // namespace gob

// Contact callback of an objective-marked object: both objects, the OR of
// their objective masks, 1 when the contact began and 0 when it ended.
using PhysicsContactCallback = void (*)(gob::GameObject* object1, gob::GameObject* object2, uint32_t mask,
                                        int added);

// The shared physics state of one object part (the physics component's
// fields that the physics module reads and writes).
struct PhysicsSharedState {
  enum FlagBits : uint8_t {
    kRemoveRequest = 0x01,
    kSwallowed = 0x02,
    kOutOfBounds = 0x04,
    kAttachJointMade = 0x08,
    kBodyReady = 0x10,
    kRemovedFromWorld = 0x20,
  };

  uint8_t pointerTestEnabled = 1;
  uint8_t flags = 0;
  datamodel::ObjectReference attachReference;
  p2Vec2 attachOffset;
  datamodel::ObjectReference stepReference;
  p2Vec2 stepPoint;
  int32_t burstBy = 0;
  uint8_t eaten = 0;
  uint8_t swallowed = 0;
  float fade = -1.0f;
  int32_t lastSoundTime = 0;
  float lastSoundVolume = 0.0f;
  uint32_t collisionSFX = 0;
  uint8_t bounced = 0;
  uint8_t touched = 0;
  float lastBounceTime = -3.4028235e38f;
  float lastContactTime = 0.0f;
  uint8_t glued = 0;
  float glueTimer = 0.0f;
  datamodel::ObjectReference gluePartnerReference;
  datamodel::ObjectReference glueHostReference;
  p2Vec2 gluePoint;
  p2Vec2 glueNormal;
  int32_t buttonPressed = 0;
  p2Joint* joint = nullptr;
  uint32_t categoryBits = 1;
  uint32_t maskBits = 0xFFFF;
  // Start transform: position and rotation columns.
  p2Vec2 startPosition;
  p2Mat22 startRotation;
  p2MassData savedMass;
  uint8_t massSaved = 0;
  uint8_t editState = 0;
  p2Body* body = nullptr;
  PhysicsContactCallback contactCallback = nullptr;
  uint32_t objectiveMask = 0;
};

// Descriptor values of an object part that the physics module reads.
struct PhysicsTraits {
  bool buildingBlock = false;
  int32_t jointAttach = 0;
  bool hook = false;
  bool sensor = false;
  bool teleporter = false;
  bool autoKillChildren = false;
  bool worldObject = false;  // of the dictionary entry
  bool glue = false;
  float mass = 0.0f;
  bool button = false;
  float boomBlockButton = 0.0f;
  float buttonImpactVelocityRequired = 0.0f;
  float bouncerPower = 0.0f;
  float bouncerRecycleTime = 0.0f;
  bool sharp = false;
  bool burstable = false;
  bool eater = false;
  bool edible = false;
  bool cauldron = false;
  bool cauldronIngredient = false;
  bool destroyOnContact = false;
  const char* collisionEvent = "";  // event name; "" or "0" for none
  // Motor of the part (from its AI descriptor): speed and torque.
  float moveSpeed = 0.0f;
  float motorTorque = 0.0f;
};

class PhysicsGameLink {
 public:
  virtual ~PhysicsGameLink() = default;

  // Live objects in pool order (parts included); null after the last.
  virtual gob::GameObject* FirstObject() = 0;
  virtual gob::GameObject* NextObject(gob::GameObject* object) = 0;
  // The root of the object's part chain (itself for a root).
  virtual gob::GameObject* Root(gob::GameObject* object) = 0;
  // The next part in the chain that starts at the root; null after the last.
  virtual gob::GameObject* NextPart(gob::GameObject* object) = 0;

  // Null when the part has no physics component.
  virtual PhysicsSharedState* Physics(gob::GameObject* object) = 0;
  // Never null for an object with a physics component.
  virtual const PhysicsTraits* Traits(gob::GameObject* object) = 0;

  virtual uint32_t Id(gob::GameObject* object) = 0;
  virtual int32_t Role(gob::GameObject* object) = 0;
  virtual uint32_t Flags(gob::GameObject* object) = 0;
  virtual void SetFlags(gob::GameObject* object, uint32_t flags) = 0;
  // Whether the root object is marked mirrored.
  virtual bool IsRootObjectMarked(gob::GameObject* object) = 0;

  virtual datamodel::ReferenceTarget* Target(gob::GameObject* object) = 0;
  virtual gob::GameObject* FromTarget(datamodel::ReferenceTarget* target) = 0;

  // Destroys a root object with its parts.
  virtual void DestroyObject(gob::GameObject* object) = 0;
  // Sets the world position's y and refreshes the render variables.
  virtual void SetWorldPositionY(gob::GameObject* object, float y) = 0;
  // PhysicsComponent::CreateBody and UpdateObjectMatrix.
  virtual void CreateBody(gob::GameObject* object) = 0;
  virtual void UpdateObjectMatrix(gob::GameObject* object, bool refreshRender) = 0;
  // The AI component forgets its threat, target and hops and takes its
  // motor speed again.
  virtual void ResetAI(gob::GameObject* object) = 0;
  virtual void ReleaseEffects(gob::GameObject* object) = 0;
  virtual void StopEffectsOnDestruction(gob::GameObject* object) = 0;
  // Effect event to the part's emitter; false without a VFX component.
  virtual bool SendEffectEvent(gob::GameObject* object, int32_t purpose, float value, float blend) = 0;
  // A teleporter root was touched by a massive object.
  virtual void OnTeleporterContact(gob::GameObject* teleporter, gob::GameObject* other) = 0;
  // The placement mode's region blocking body went with the old world.
  virtual void ForgetWorldBodies() = 0;
};

void SetPhysicsGameLink(PhysicsGameLink* link);
PhysicsGameLink* GetPhysicsGameLink();

#endif  // ZANVIL_PHYSICS_MANAGER_PHYSICS_GAME_LINK_H_
