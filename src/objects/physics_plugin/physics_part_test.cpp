/*
 * Tests the part helpers on small worlds and hand-made descriptors, without any game object. They
 * cover mass and inertia, the joint made for each type, building block layers and depth, the
 * matrix made from a body, and reading a descriptor through its block. Expected values are mostly
 * plain numbers that can be worked out by hand from the inputs.
 */
#include "objects/physics_plugin/physics_part.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

p2AABB WorldBox() {
  p2AABB box;
  box.lowerBound.Set(-150.0f, -100.0f);
  box.upperBound.Set(150.0f, 100.0f);
  return box;
}

// The box is 1 wide and 2 high, since SetAsBox takes half sizes; at density 2 its mass is 4.
p2Body* Box(p2World& world, float x, float y) {
  p2BodyDef bd;
  bd.position.Set(x, y);
  p2Body* b = world.CreateBody(&bd);
  p2PolygonDef sd;
  sd.SetAsBox(0.5f, 1.0f);
  sd.density = 2.0f;
  world.CreateShape(b, &sd);
  b->SetMassFromShapes();
  return b;
}

// Counting through the body's own list also finds the second joint of a doubled rope, which
// CreatePartJoint does not return.
int JointCount(p2Body* b) {
  int n = 0;
  for (p2JointEdge* e = b->GetJointList(); e; e = e->next) ++n;
  return n;
}

TEST(PhysicsPart, MassRules) {
  p2World world(WorldBox(), p2Vec2());
  struct Case {
    float mass;
    bool lockRotation;
    bool inertia;
  };
  // The cases are no mass, a locked rotation, and the ordinary one where inertia follows the mass.
  for (const Case& c : {Case{0.0f, false, false}, Case{3.0f, true, false}, Case{3.0f, false, true}}) {
    p2Body* b = Box(world, 0, 0);
    // Taken before ApplyPartMass overwrites both values; mass times this ratio is the inertia
    // expected afterwards.
    float ratio = b->GetInertia() / b->GetMass();
    PhysicsSharedState state;
    ApplyPartMass(b, c.mass, c.lockRotation, &state);
    EXPECT_FLOAT_EQ(c.mass, b->GetMass());
    if (c.inertia) {
      EXPECT_FLOAT_EQ(c.mass * ratio, b->GetInertia());
    } else {
      EXPECT_EQ(0.0f, b->GetInertia());
    }
    EXPECT_EQ(1, state.massSaved);
    EXPECT_FLOAT_EQ(c.mass, state.savedMass.mass);
    // The saved mass is the first one only.
    ApplyPartMass(b, 7.0f, false, &state);
    EXPECT_FLOAT_EQ(c.mass, state.savedMass.mass);
  }
  // A body whose shapes have no mass gets no inertia rather than a NaN.
  p2BodyDef bd;
  p2Body* empty = world.CreateBody(&bd);
  // Also shows that the state may be null, in which case nothing is saved.
  ApplyPartMass(empty, 2.0f, false, nullptr);
  EXPECT_EQ(0.0f, empty->GetInertia());
}

TEST(PhysicsPart, JointsByType) {
  struct Case {
    int32_t type;
    float offsetX;
    float maxDistance;
    p2JointType kind;
    int joints;
  };
  // The two type 5 rows differ only in the offset: 0 gives one joint, while 0.02 is past the 0.01
  // threshold and gives two. Type 6 stands for any unknown type.
  const Case cases[] = {
      {0, 0.0f, 0.0f, e_revoluteJoint, 1},  {1, 0.0f, 0.0f, e_prismaticJoint, 1},
      {2, 0.0f, 3.0f, e_distanceJoint, 1},  {3, 0.0f, 0.0f, e_revoluteJoint, 1},
      {4, 0.0f, 0.0f, e_revoluteJoint, 1},  {5, 0.0f, 3.0f, e_distanceJoint, 1},
      {5, 0.02f, 3.0f, e_distanceJoint, 2}, {6, 0.0f, 0.0f, e_unknownJoint, 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own world, so joints from one type cannot add to the count of the next.
    p2World world(WorldBox(), p2Vec2());
    p2Body* root = Box(world, 0, 0);
    p2Body* part = Box(world, 0, 3);
    datamodel::PluginPhysicsJoint joint{};
    joint.Type = c.type;
    joint.Offset = {c.offsetX, 0.5f};
    joint.MaxDistance = c.maxDistance;
    PartJointInput in;
    in.joint = &joint;
    in.other = root;
    in.self = part;
    p2Joint* j = CreatePartJoint(&world, in);
    EXPECT_EQ(c.joints, JointCount(part)) << "type " << c.type;
    if (!j) {
      EXPECT_EQ(0, c.joints);
      continue;
    }
    EXPECT_EQ(c.kind, j->GetType()) << "type " << c.type;
    // The root or previous part must be body 1 and the part itself body 2.
    EXPECT_EQ(root, j->GetBody1());
  }
}

TEST(PhysicsPart, RevoluteLimitsMirrorAndRopesScale) {
  p2World world(WorldBox(), p2Vec2());
  p2Body* root = Box(world, 0, 0);
  p2Body* part = Box(world, 0, 3);
  datamodel::PluginPhysicsJoint joint{};
  joint.Type = 0;
  joint.Offset = {1.0f, 0.0f};
  joint.MinAngle = -10.0f;
  joint.MaxAngle = 30.0f;
  PartJointInput in;
  in.joint = &joint;
  in.other = root;
  in.self = part;
  in.mirrored = true;
  in.scale = 2.0f;
  // The cast relies on type 0 giving a revolute joint.
  auto* r = static_cast<p2RevoluteJoint*>(CreatePartJoint(&world, in));
  ASSERT_NE(nullptr, r);
  EXPECT_TRUE(r->mEnableLimit);
  // Mirroring turns the range of -10 to 30 degrees into -30 to 10, converted to radians.
  EXPECT_FLOAT_EQ(-30.0f * 0.01745329f, r->mLowerAngle);
  EXPECT_FLOAT_EQ(10.0f * 0.01745329f, r->mUpperAngle);
  // The part stands at x 0, so offset 1, mirrored and doubled, puts the anchor at -2.
  EXPECT_FLOAT_EQ(-2.0f, r->GetAnchor2().x);

  joint.Type = 2;
  // Negative distance makes a rod: 1.5 at scale 2 fixes both lengths at 3.
  joint.MaxDistance = -1.5f;
  auto* rod = static_cast<p2DistanceJoint*>(CreatePartJoint(&world, in));
  ASSERT_NE(nullptr, rod);
  EXPECT_FLOAT_EQ(3.0f, rod->mMinLength);
  EXPECT_FLOAT_EQ(3.0f, rod->mMaxLength);
  joint.MaxDistance = 1.5f;
  auto* rope = static_cast<p2DistanceJoint*>(CreatePartJoint(&world, in));
  // The same distance made positive is a rope, free to shorten down to 0.
  EXPECT_EQ(0.0f, rope->mMinLength);
  EXPECT_TRUE(rope->mSlack);
  EXPECT_FLOAT_EQ(-2.0f, rope->mLocalAnchor1.x);
}

TEST(PhysicsPart, BuildingBlockLayers) {
  datamodel::PluginPhysicsDescriptor d{};
  float counter = 0.0f;
  // The descriptor is all zero, so this is no building block: it gets the defaults and the counter
  // stays at 0.
  PartFilter plain = PartFilterFromDescriptor(d, "Plank", &counter);
  EXPECT_EQ(1u, plain.category);
  EXPECT_EQ(0xFFFFu, plain.mask);
  d.BuildingBlock = 1;
  d.BuildingBlockLayer1 = 1;
  d.BuildingBlockLayer2 = 1;
  PartFilter both = PartFilterFromDescriptor(d, "Block", &counter);
  EXPECT_EQ(6u, both.category);
  EXPECT_EQ(7u, both.mask);
  // First block, one step, positive because layer 1 is set.
  EXPECT_FLOAT_EQ(0.0021f, both.depthOffset);
  d.BuildingBlockLayer1 = 0;
  d.BuildingBlockLayer2 = 0;
  PartFilter bottom = PartFilterFromDescriptor(d, "Block", &counter);
  EXPECT_EQ(0u, bottom.category);
  EXPECT_EQ(1u, bottom.mask);
  // Second block, two steps, negative because layer 1 is now off.
  EXPECT_FLOAT_EQ(-0.0042f, bottom.depthOffset);
  // The lower-case spelling checks that case is ignored; the counter must stay at two steps.
  PartFilterFromDescriptor(d, "collisiontestobject", &counter);
  EXPECT_FLOAT_EQ(0.0042f, counter);
  // Together with the two earlier blocks this makes 62 steps. The counter wraps once, at the 48th,
  // and ends near 0.0302.
  for (int i = 0; i < 60; ++i) PartFilterFromDescriptor(d, "Block", &counter);
  EXPECT_LT(counter, 0.1f);
}

TEST(PhysicsPart, HookPoseFollowsAttachment) {
  PartPoseInput in;
  in.xf.R.Set(0.5f);
  in.xf.position.Set(3, 4);
  in.scale = 2.0f;
  in.hook = true;
  in.attached = true;
  PartPose attached = PoseFromBody(in);
  // Attached, row 0 points along negative z and the body's x axis moves to row 2.
  EXPECT_EQ(-1.0f, attached.rows[0][2]);
  EXPECT_EQ(0.0f, attached.rows[0][0]);
  EXPECT_FLOAT_EQ(std::cos(0.5f), attached.rows[2][0]);
  EXPECT_FLOAT_EQ(std::sin(0.5f), attached.rows[2][1]);
  in.attached = false;
  PartPose loose = PoseFromBody(in);
  // The scale is 2, yet the axis has length 1: hooks are not scaled.
  EXPECT_FLOAT_EQ(std::cos(0.5f), loose.rows[0][0]);
  EXPECT_FLOAT_EQ(1.0f, loose.rows[2][2]);
  EXPECT_FLOAT_EQ(3.0f, loose.rows[3][0]);
}

TEST(PhysicsPart, PoseScalesMirrorsFadesAndSquashes) {
  PartPoseInput in;
  in.xf.position.Set(10, 0);
  in.scale = 2.0f;
  in.mirrored = true;
  in.renderPosition.Set(1, 1);
  PartPose p = PoseFromBody(in);
  // Rows 0 and 2 are negated by the mirroring while row 1 keeps its sign.
  EXPECT_EQ(-2.0f, p.rows[0][0]);
  EXPECT_EQ(-2.0f, p.rows[2][2]);
  EXPECT_EQ(2.0f, p.rows[1][1]);
  // The render position adds -1 times 2 to the body's x of 10.
  EXPECT_EQ(8.0f, p.rows[3][0]);
  EXPECT_EQ(2.0f, p.rows[3][1]);

  in.mirrored = false;
  in.renderPosition.SetZero();
  in.fade = 0.25f;
  in.meanPosition.Set(2, 0);
  p = PoseFromBody(in);
  // A quarter of the way from the mean at 2 to the body at 10 is 4, and the axes shrink from 2 to
  // 0.5.
  EXPECT_FLOAT_EQ(4.0f, p.rows[3][0]);
  EXPECT_FLOAT_EQ(0.5f, p.rows[0][0]);

  in.fade = -1.0f;
  in.glued = true;
  in.buildingBlock = true;
  in.depthOffset = 0.1f;
  p = PoseFromBody(in);
  // Glue stretches 2 by 1.2 in row 0 and halves it in row 1; depth is 0.1 less 0.5.
  EXPECT_FLOAT_EQ(2.4f, p.rows[0][0]);
  EXPECT_FLOAT_EQ(1.0f, p.rows[1][1]);
  EXPECT_FLOAT_EQ(-0.4f, p.rows[3][2]);
  in.bounced = true;
  p = PoseFromBody(in);
  // Glue is still set, so 4 in row 0 and a plain 2 in row 2, not 2.4, show that the bounce takes
  // precedence.
  EXPECT_FLOAT_EQ(4.0f, p.rows[0][0]);
  EXPECT_FLOAT_EQ(2.0f, p.rows[2][2]);
}

// A stored descriptor block: the descriptor's polygons and event name are
// offsets into it.
TEST(PhysicsPart, DescriptorSourceAndTraits) {
  // The block holds the shape record at offset 16, its vertices at 64 and the event name at 128;
  // the gaps are wide enough that none overlap.
  std::vector<uint8_t> bytes(256, 0);
  datamodel::StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size()), true};
  datamodel::PluginPhysicsShape shape{};
  shape.Vertices.items.value = 64;
  shape.Vertices.count = 4;
  std::memcpy(bytes.data() + 16, &shape, sizeof(shape));
  // Four corners as x, y pairs, counter-clockwise.
  const float square[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  std::memcpy(bytes.data() + 64, square, sizeof(square));
  std::strcpy(reinterpret_cast<char*>(bytes.data() + 128), "wood_hard");

  datamodel::PluginPhysicsDescriptor d{};
  d.Shape = 1;
  d.Polygons.items.value = 16;
  d.Polygons.count = 1;
  d.Friction = 0.4f;
  d.CollisionEvent.text.value = 128;
  d.Burstable = 1;
  d.Joint.Attach = 2;
  // Must outlive source, whose polygon list points into it.
  DescriptorOutlines storage;
  PhysicsShapeSource source = ShapeSourceFromDescriptor(d, block, nullptr, p2Vec2(), &storage);
  ShapeDefinitions defs;
  BuildShapeDefinitions(source, p2Vec2(), 1.0f, false, false, &defs);
  ASSERT_EQ(1, defs.count);
  EXPECT_FLOAT_EQ(0.4f, defs.list[0]->friction);

  PhysicsTraits traits = PhysicsTraitsFromDescriptor(d, block, 2.0f, 50.0f, true);
  // The traits point at the text inside bytes, which is still alive here.
  EXPECT_STREQ("wood_hard", traits.collisionEvent);
  EXPECT_TRUE(traits.burstable);
  EXPECT_EQ(2, traits.jointAttach);
  EXPECT_TRUE(traits.worldObject);
  EXPECT_FLOAT_EQ(2.0f, traits.moveSpeed);
}

}  // namespace
