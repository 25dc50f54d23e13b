/*
 * Turns a part's stored descriptor into physics values, shapes, a body and a joint, and turns a
 * body's transform back into a drawing matrix. BuildPartBody is the main path: it reads the
 * shapes, creates the body, places it, sets its mass and then joins it to another body. Results go
 * into the caller's PhysicsSharedState, which must already hold the start transform and, for
 * building blocks, the category and mask bits from PartFilterFromDescriptor. PoseFromBody is
 * separate and works from its input alone.
 */
#include "objects/physics_plugin/physics_part.h"

#include <strings.h>

#include <cmath>

namespace {

constexpr float kDegreesToRadians = 0.01745329f;
constexpr float kDepthStep = 0.0021f;
// With steps of 0.0021 the counter first passes this on the 48th block: 0.1008 wraps to 0.0008, so
// later blocks land between the earlier depths instead of on them.
constexpr float kDepthWrap = 0.1f;

bool On(uint32_t value) { return value != 0; }

// Mirroring flips x only: (1, 0.5) at scale 2 becomes (-2, 1) when mirrored.
p2Vec2 Scaled(const datamodel::Vector2D& v, float scale, bool mirrored) {
  return p2Vec2((mirrored ? -v.X : v.X) * scale, v.Y * scale);
}

}  // namespace

PhysicsTraits PhysicsTraitsFromDescriptor(const datamodel::PluginPhysicsDescriptor& d,
                                          const datamodel::StoredBlock& block, float moveSpeed,
                                          float motorTorque, bool worldObject) {
  PhysicsTraits t;
  t.buildingBlock = On(d.BuildingBlock);
  t.jointAttach = d.Joint.Attach;
  t.hook = On(d.Hook);
  t.sensor = On(d.Sensor);
  t.teleporter = On(d.Teleporter);
  t.autoKillChildren = On(d.AutoKillChildren);
  t.worldObject = worldObject;
  t.glue = d.Glue != 0;
  t.mass = d.Mass;
  t.button = On(d.Button);
  t.boomBlockButton = static_cast<float>(d.BoomBlockButton);
  t.buttonImpactVelocityRequired = d.ButtonImpactVelocityRequired;
  t.bouncerPower = d.BouncerPower;
  t.bouncerRecycleTime = d.BouncerRecycleTime;
  t.sharp = On(d.Sharp);
  t.burstable = On(d.Burstable);
  t.eater = On(d.Eater);
  t.edible = On(d.Edible);
  t.cauldron = On(d.Cauldron);
  t.cauldronIngredient = On(d.CauldronIngredient);
  t.destroyOnContact = On(d.DestroyOnContact);
  const char* event = d.CollisionEvent.In(block);
  // The traits keep the pointer, not a copy of the text, so the block has to outlive them. A
  // missing name becomes an empty string, so readers need no null check.
  t.collisionEvent = event ? event : "";
  t.moveSpeed = moveSpeed;
  t.motorTorque = motorTorque;
  return t;
}

// The result points into storage and into the block, so both must stay alive until the shape
// definitions have been built from it.
PhysicsShapeSource ShapeSourceFromDescriptor(const datamodel::PluginPhysicsDescriptor& d,
                                             const datamodel::StoredBlock& block,
                                             const gob::CollisionOutlines* loaded,
                                             const p2Vec2& renderPosition, DescriptorOutlines* storage) {
  PhysicsShapeSource source;
  source.shape = d.Shape;
  source.circlePos.Set(d.Circle.Pos.X, d.Circle.Pos.Y);
  source.circleRadius = d.Circle.Radius;
  source.collision = loaded;
  source.renderPosition = renderPosition;
  source.friction = d.Friction;
  source.restitution = d.Restitution;
  source.teleporter = On(d.Teleporter);
  source.sensor = On(d.Sensor);
  source.sensorSolidInEditMode = On(d.SensorSolidInEditMode);
  const datamodel::PluginPhysicsShape* shapes = d.Polygons.In(block);
  int32_t count = 0;
  // A null polygon array gives a count of 0, and polygons past kMaxShapeDefinitions are dropped
  // because storage has no room for them.
  for (uint32_t i = 0; shapes && i < d.Polygons.count && count < kMaxShapeDefinitions; ++i) {
    ShapeOutline& outline = storage->outlines[count++];
    outline.vertices = shapes[i].Vertices.In(block);
    outline.count = static_cast<int32_t>(shapes[i].Vertices.count);
  }
  source.polygons = storage->outlines;
  source.polygonCount = count;
  return source;
}

PartFilter PartFilterFromDescriptor(const datamodel::PluginPhysicsDescriptor& d, const char* partName,
                                    float* depthCounter) {
  PartFilter f;
  // Other parts keep the default filter and do not move the depth counter.
  if (!On(d.BuildingBlock)) return f;
  f.category = On(d.BuildingBlockLayer1) ? 2u : 0u;
  if (On(d.BuildingBlockLayer2)) f.category |= 4u;
  // Bit 1 is the default category of ordinary parts, so each block accepts them besides its own
  // layers. Layer 1 alone gives category 2 and mask 3; both layers give 6 and 7; no layer gives 0
  // and 1.
  f.mask = f.category | 1u;
  // This name, in any letter case, gets the layers but no depth and uses up no step. A null name
  // counts as an ordinary block.
  if (partName && strcasecmp(partName, "CollisionTestObject") == 0) return f;
  *depthCounter += kDepthStep;
  // Layer 1 blocks go to positive depth and the others to negative. The offset is taken before the
  // wrap, so it can slightly exceed kDepthWrap.
  f.depthOffset = On(d.BuildingBlockLayer1) ? *depthCounter : -*depthCounter;
  if (*depthCounter >= kDepthWrap) *depthCounter -= kDepthWrap;
  return f;
}

void ApplyPartMass(p2Body* body, float mass, bool lockRotation, PhysicsSharedState* state) {
  p2MassData md;
  md.mass = mass;
  md.center = body->GetLocalCenter();
  md.I = 0.0f;
  // Inertia grows in proportion to mass: a body of mass 4 set to 3 keeps three quarters of its
  // inertia. The old mass and inertia must be read before SetMass replaces them.
  if (mass != 0.0f && !lockRotation && body->GetMass() > 0.0f)
    md.I = mass / body->GetMass() * body->GetInertia();
  body->SetMass(&md);
  // Later calls leave the saved value alone, so it stays the mass the part was first given.
  if (state && !state->massSaved) {
    state->savedMass = md;
    state->massSaved = 1;
  }
}

// The anchor is worked out from self's current transform, so self must be in its final place
// before the call.
p2Joint* CreatePartJoint(p2World* world, const PartJointInput& in) {
  if (!world || !in.joint || !in.other || !in.self) return nullptr;
  const datamodel::PluginPhysicsJoint& j = *in.joint;
  p2Vec2 offset = Scaled(j.Offset, in.scale, in.mirrored);
  // For a circle the joint offset is measured from the circle's centre, which is mirrored and
  // scaled in the same way.
  if (in.circleBody)
    offset += p2Vec2((in.mirrored ? -in.circlePos.x : in.circlePos.x) * in.scale, in.circlePos.y * in.scale);
  const p2Vec2 anchor = in.self->GetPosition() + p2Mul(in.self->GetXForm().R, offset);

  switch (j.Type) {
    case 0:
    case 3:
    case 4: {
      p2RevoluteJointDef jd;
      jd.Initialize(in.other, in.self, anchor);
      // Type 4 gives no angles, so the limit works with the definition's default range.
      if (j.Type == 4) {
        jd.enableLimit = true;
      } else if (j.MaxAngle > j.MinAngle) {
        // Equal or reversed angles never get here and leave the joint free to turn.
        jd.enableLimit = true;
        jd.lowerAngle = j.MinAngle * kDegreesToRadians;
        jd.upperAngle = j.MaxAngle * kDegreesToRadians;
        // Mirroring negates the range and swaps its ends, so lower stays below upper: -10 to 30
        // degrees becomes -30 to 10.
        if (in.mirrored) {
          jd.lowerAngle = -j.MaxAngle * kDegreesToRadians;
          jd.upperAngle = -j.MinAngle * kDegreesToRadians;
        }
      }
      if (j.Type == 3) {
        // The motor is on but has no torque, so it drives nothing until its values are changed.
        jd.enableMotor = true;
        jd.motorSpeed = 0.0f;
        jd.maxMotorTorque = 0.0f;
      }
      return world->CreateJoint(&jd);
    }
    case 1: {
      p2PrismaticJointDef jd;
      jd.Initialize(in.other, in.self, anchor, p2Vec2(0.0f, 1.0f));
      jd.enableLimit = true;
      // Both limits at 0 leave no travel along the axis, which is what makes this joint a weld.
      jd.lowerTranslation = 0.0f;
      jd.upperTranslation = 0.0f;
      return world->CreateJoint(&jd);
    }
    case 2:
    case 5: {
      p2DistanceJointDef jd;
      // Initialize sets the two bodies; the anchors and lengths it derives are replaced below.
      jd.Initialize(in.other, in.self, in.other->GetWorldCenter(), in.self->GetWorldCenter());
      jd.localAnchor1 = Scaled(j.Offset, in.scale, in.mirrored);
      jd.localAnchor2 = Scaled(j.OffsetOnAttached, in.scale, in.mirrored);
      jd.slack = true;
      // A negative distance means a rod of fixed length, otherwise a rope that may go slack. At
      // scale 2, -1.5 gives exactly 3 and 1.5 gives 0 to 3.
      if (j.MaxDistance < 0.0f) {
        jd.minLength = jd.maxLength = std::fabs(j.MaxDistance) * in.scale;
      } else {
        jd.minLength = 0.0f;
        jd.maxLength = j.MaxDistance * in.scale;
      }
      // Teleporter parts are tied centre to centre, ignoring the offsets but keeping the lengths
      // set above.
      if (in.teleporter) {
        jd.localAnchor1 = in.other->GetLocalCenter();
        jd.localAnchor2 = in.self->GetLocalCenter();
        jd.collideConnected = true;
        jd.slack = false;
      }
      // An anchor off the centre line gets a second joint with both x values negated. The test
      // uses the scaled anchor, and the caller receives only the first joint.
      if (j.Type == 5 && std::fabs(jd.localAnchor1.x) > 0.01f) {
        jd.collideConnected = true;
        p2Joint* first = world->CreateJoint(&jd);
        jd.localAnchor1.x = -jd.localAnchor1.x;
        jd.localAnchor2.x = -jd.localAnchor2.x;
        world->CreateJoint(&jd);
        return first;
      }
      return world->CreateJoint(&jd);
    }
    default:
      return nullptr;
  }
}

// Rows 0 to 2 are the axes and row 3 the position. Fade is applied before the bounce or glue
// stretch, and depth last, so neither of them affects z.
PartPose PoseFromBody(const PartPoseInput& in) {
  PartPose pose;
  float(&r)[4][4] = pose.rows;
  const p2Vec2& c1 = in.xf.R.col1;
  const p2Vec2& c2 = in.xf.R.col2;
  const float s = in.scale;
  // A hook's axes ignore scale and mirroring, though its position below still uses both. Once
  // attached it is turned so that the body's x axis lands in row 2.
  if (in.hook) {
    if (in.attached) {
      r[0][2] = -1.0f;
      r[1][0] = c2.x;
      r[1][1] = c2.y;
      r[2][0] = c1.x;
      r[2][1] = c1.y;
    } else {
      r[0][0] = c1.x;
      r[0][1] = c1.y;
      r[1][0] = c2.x;
      r[1][1] = c2.y;
      r[2][2] = 1.0f;
    }
  } else {
    r[0][0] = s * c1.x;
    r[0][1] = s * c1.y;
    r[1][0] = s * c2.x;
    r[1][1] = s * c2.y;
    r[2][2] = s;
    // Two rows are negated, not one: this is a half turn about the part's own y axis, so the
    // handedness of the matrix does not change.
    if (in.mirrored) {
      for (int k = 0; k < 4; ++k) {
        r[0][k] = -r[0][k];
        r[2][k] = -r[2][k];
      }
    }
  }
  // With the body at (10, 0), scale 2, mirrored, a render position of (1, 1) ends at (8, 2).
  p2Vec2 local((in.mirrored ? -in.renderPosition.x : in.renderPosition.x) * s, in.renderPosition.y * s);
  p2Vec2 t = in.xf.position + p2Mul(in.xf.R, local);
  float z = 0.0f;
  // A negative fade means none. Otherwise the part shrinks towards the mean position: x 10 with
  // mean 2 and fade 0.25 gives 4.
  if (in.fade >= 0.0f && in.fade < 1.0f && !in.teleporter) {
    t = in.meanPosition + in.fade * (t - in.meanPosition);
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) r[i][k] *= in.fade;
    }
  }
  // A bounce hides the glue squash when both are set.
  if (in.bounced) {
    for (int k = 0; k < 4; ++k) {
      r[0][k] *= 2.0f;
      r[1][k] *= 2.0f;
    }
  } else if (in.glued) {
    const float factors[3] = {1.2f, 0.5f, 1.2f};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) r[i][k] *= factors[i];
    }
  }
  if (in.buildingBlock) z += in.depthOffset - 0.5f;
  r[3][0] = t.x;
  r[3][1] = t.y;
  r[3][2] = z;
  r[3][3] = 1.0f;
  return pose;
}

p2Body* BuildPartBody(c2DPhysicsManager& manager, const PartBodyRequest& r) {
  if (!r.descriptor || !r.block || !r.state) return nullptr;
  const datamodel::PluginPhysicsDescriptor& d = *r.descriptor;
  PhysicsSharedState& st = *r.state;
  DescriptorOutlines storage;
  PhysicsShapeSource source = ShapeSourceFromDescriptor(d, *r.block, r.outlines, r.renderPosition, &storage);
  // This is storage shared between builds, so the definitions must be used up before another part
  // is built.
  ShapeDefinitions& defs = SharedShapeDefinitions();
  BuildShapeDefinitions(source, st.startPosition, r.scale, r.mirrored, r.editMode, &defs);
  if (On(d.BuildingBlock)) {
    for (int32_t i = 0; i < defs.count; ++i) {
      // The shape source carries no filter, so the bits are written into the finished definitions
      // before the body is made from them.
      auto* def = const_cast<p2ShapeDef*>(defs.list[i]);
      def->filter.categoryBits = static_cast<uint16_t>(st.categoryBits);
      def->filter.maskBits = static_cast<uint16_t>(st.maskBits);
      def->filter.groupIndex = r.editMode ? static_cast<int16_t>(-99) : r.groupIndex;
    }
  }
  if (defs.count == 0) return nullptr;
  p2Vec2 centre(d.CentreOfMassOverride.X, d.CentreOfMassOverride.Y);
  p2Body* body = manager.CreateBody(&defs.bodyDef, r.object, defs.list, defs.count,
                                    On(d.CentreOfMassOverride.EnableOverride) ? &centre : nullptr);
  if (!body) return nullptr;
  body->mFlags |= p2Body::e_bulletFlag;
  // The start rotation is a matrix, so the angle is recovered from its first column. The body is
  // placed here because the joint below reads its position.
  body->SetXForm(st.startPosition, std::atan2(st.startRotation.col1.y, st.startRotation.col1.x));
  st.body = body;
  ApplyPartMass(body, d.Mass, On(d.LockRotation), &st);
  if (r.jointTarget && (d.Joint.Attach == 1 || d.Joint.Attach == 2)) {
    PartJointInput in;
    in.joint = &d.Joint;
    in.other = r.jointTarget;
    in.self = body;
    in.scale = r.scale;
    in.mirrored = r.mirrored;
    in.circleBody = d.Shape == 0;
    in.circlePos.Set(d.Circle.Pos.X, d.Circle.Pos.Y);
    in.teleporter = On(d.Teleporter);
    st.joint = CreatePartJoint(manager.GetWorld(), in);
    // Written only when a joint was tried, so the caller must set the flag to false beforehand.
    if (r.followsCamera) *r.followsCamera = st.joint && d.Joint.Type == 5;
  }
  return body;
}
