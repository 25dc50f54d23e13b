// The parts of the physics component's body building that need no game
// object: descriptor values for the physics module, the shape source of a
// descriptor, a building block's collision layer and depth, the part's mass
// rules, the joint that holds a part to its root or to the previous part,
// and the pose written back into the object's matrix.
//
// Descriptors are stored records read through their block; arrays that lie
// outside the block were refused when the block was relocated. A zero body
// mass leaves the inertia at 0 instead of dividing by it. Angles in
// descriptors are degrees. Main thread only.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_PART_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_PART_H_

#include <cstdint>

#include "datamodel/schema_objects/schema_objects.h"
#include "objects/physics_plugin/shape_definitions.h"
#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/physics_game_link.h"
#include "physics/world/p2_world.h"

// Descriptor values the physics module reads; the motor comes from the
// part's AI descriptor and WorldObject from its dictionary entry.
PhysicsTraits PhysicsTraitsFromDescriptor(const datamodel::PluginPhysicsDescriptor& descriptor,
                                          const datamodel::StoredBlock& block, float moveSpeed,
                                          float motorTorque, bool worldObject);

// The descriptor's polygons (the first kMaxShapeDefinitions) as outlines.
struct DescriptorOutlines {
  ShapeOutline outlines[kMaxShapeDefinitions];
};
PhysicsShapeSource ShapeSourceFromDescriptor(const datamodel::PluginPhysicsDescriptor& descriptor,
                                             const datamodel::StoredBlock& block,
                                             const gob::CollisionOutlines* loaded,
                                             const p2Vec2& renderPosition, DescriptorOutlines* storage);

struct PartFilter {
  uint32_t category = 1;
  uint32_t mask = 0xFFFF;
  float depthOffset = 0.0f;
};
// Building blocks sit on collision layers and spread out in depth, each one
// moving the shared depth counter on (parts named "CollisionTestObject"
// excepted); other parts collide with everything.
PartFilter PartFilterFromDescriptor(const datamodel::PluginPhysicsDescriptor& descriptor,
                                    const char* partName, float* depthCounter);

// Sets the part's mass with the inertia scaled to it (0 for a massless or
// rotation-locked part); the first mass set is saved in the state.
void ApplyPartMass(p2Body* body, float mass, bool lockRotation, PhysicsSharedState* state);

struct PartJointInput {
  const datamodel::PluginPhysicsJoint* joint = nullptr;
  p2Body* other = nullptr;  // the root or the previous part
  p2Body* self = nullptr;
  float scale = 1.0f;
  bool mirrored = false;
  bool circleBody = false;
  p2Vec2 circlePos;
  bool teleporter = false;
};
// Joint types 0 (revolute, optional limits), 1 (prismatic weld), 2 (rope or
// rod), 3 (revolute with a held motor), 4 (revolute weld) and 5 (rope, doubled
// when the anchor lies off the centre line); null for any other type.
p2Joint* CreatePartJoint(p2World* world, const PartJointInput& input);

struct PartPose {
  float rows[4][4] = {};
};
struct PartPoseInput {
  p2XForm xf;
  float scale = 1.0f;
  bool mirrored = false;
  p2Vec2 renderPosition;
  bool hook = false;
  bool attached = false;
  bool teleporter = false;
  float fade = -1.0f;
  p2Vec2 meanPosition;  // of all the object's bodies
  bool bounced = false;
  bool glued = false;
  bool buildingBlock = false;
  float depthOffset = 0.0f;
};
PartPose PoseFromBody(const PartPoseInput& input);

// Steps of building a part's body once its resources are there: the shape
// definitions (building blocks on their layer, group -99 while editing), the
// body through the physics manager at the start transform, the mass and the
// joint to the root or previous part when that part has a body. Null when
// the part gives no shapes (it is still ready).
struct PartBodyRequest {
  gob::GameObject* object = nullptr;
  const datamodel::PluginPhysicsDescriptor* descriptor = nullptr;
  const datamodel::StoredBlock* block = nullptr;
  const gob::CollisionOutlines* outlines = nullptr;
  p2Vec2 renderPosition;
  float scale = 1.0f;
  bool mirrored = false;
  bool editMode = false;
  PhysicsSharedState* state = nullptr;
  int16_t groupIndex = 0;
  p2Body* jointTarget = nullptr;
  // Set when a type-5 rope joins a part to one followed by the camera.
  bool* followsCamera = nullptr;
};
p2Body* BuildPartBody(c2DPhysicsManager& manager, const PartBodyRequest& request);

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_PART_H_
