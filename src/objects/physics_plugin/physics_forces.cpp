// Forces of the object behaviours: gravity machines, lift, rockets, fans,
// magnets and bombs, and the damping of every part.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_forces_internal.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {

namespace {

// Applies the forces and damping of the object behaviours to the bodies of the physics world. The
// device steps run after activation and read the active flag and state it has just set; they
// return state to 0 when the part may switch again. RunLiftAndDamping is a separate pass for
// rockets, weight relief and drag, and it ends with Damp. Gravity is shared by the whole world:
// machines change it when they switch, and lift reads it back from the world. Forces are added to
// the bodies, while damping edits their velocities directly.
constexpr float kFanReach = 12.0f;
constexpr float kFanReachSquared = 144.0f;
constexpr float kFanInfluenceSquared = 196.0f;
constexpr float kFanConeCosine = 0.8660254f;
constexpr float kBombMassCap = 10.0f;
constexpr float kDefaultDrag = 0.0001f;

GameObjectManager& Objects() { return GameObjectManager::Get(); }

bool Mirrored(PhysicsComponent& c) { return (c.owner->GetRoot()->flags & kFlagMirrored) != 0; }

// The direction a device points: its angle in degrees (negated when
// mirrored) against the body's own turn.
p2Vec2 DeviceDirection(PhysicsComponent& c, float degrees) {
  // Angles run clockwise from up: 90 degrees on an unturned body gives (1, 0), or (-1, 0) when
  // mirrored. Body angles run anticlockwise, so the body's turn is subtracted.
  float a = degrees * kDegreesToRadians;
  if (Mirrored(c)) a = -a;
  a -= c.body->GetAngle();
  return p2Vec2(std::sin(a), std::cos(a));
}

void Effect(GameObject* part, int32_t purpose, bool on, float blend = -1.0f) {
  if (PhysicsBehaviourHooks* hooks = GetPhysicsBehaviourHooks())
    hooks->SetEffectPurpose(part, purpose, on, blend);
}

p2AABB ShapesBox(const p2Body* body) {
  p2AABB box;
  // The box starts inside out, so a body without shapes returns lower bounds above upper ones;
  // FanStep tests for that.
  box.lowerBound.Set(FLT_MAX, FLT_MAX);
  box.upperBound.Set(-FLT_MAX, -FLT_MAX);
  for (p2Shape* s = body->GetShapeList(); s; s = s->GetNext()) {
    p2AABB b;
    s->ComputeAABB(&b, body->GetXForm());
    box.lowerBound = p2Min(box.lowerBound, b.lowerBound);
    box.upperBound = p2Max(box.upperBound, b.upperBound);
  }
  return box;
}

// The distance from the fan to the nearest world object in front of it
// within reach, or -1.
float FanRange(const p2Vec2& c, const p2Vec2& u) {
  c2DPhysicsManager& manager = PhysicsManager();
  const p2Vec2 end = c + kFanReach * u;
  float best = FLT_MAX;
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    if (!o->entry || !o->entry->WorldObject) continue;
    PhysicsComponent* t = GetPhysicsComponent(o);
    if (!t || !t->body) continue;
    // The ray is tested in each body's local frame. Moving between frames keeps lengths, so the
    // squared distances of different bodies can be compared.
    const p2Vec2 start = t->body->GetLocalPoint(c);
    const p2Vec2 stop = t->body->GetLocalPoint(end);
    p2Vec2 hit;
    if (!manager.TestSegmentObject(o, &hit, start.x, start.y, stop.x, stop.y)) continue;
    best = std::min(best, p2DistanceSquared(hit, start));
  }
  return best < kFanReachSquared ? std::sqrt(best) : -1.0f;
}

}  // namespace

// Averages the vectors of the active machines, so (0, -10) and (0, 10) together give no gravity.
// The default applies only when no machine is active.
p2Vec2 ComputeWorldGravity() {
  p2Vec2 sum;
  int32_t count = 0;
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    PhysicsComponent* c = GetPhysicsComponent(o);
    if (!c || !c->descriptor || !c->descriptor->GravityMachine || !c->active) continue;
    sum += p2Vec2(c->descriptor->GravityVector.X, c->descriptor->GravityVector.Y);
    ++count;
  }
  if (count == 0) return p2Vec2(kDefaultGravityX, kDefaultGravityY);
  return (1.0f / static_cast<float>(count)) * sum;
}

void RecomputeWorldGravity() {
  if (p2World* world = PhysicsManager().GetWorld()) world->SetGravity(ComputeWorldGravity());
}

void GravityMachineStep(PhysicsComponent& c) {
  // State is 1 after switching on and after switching off, with the active flag already updated,
  // so both cases recompute the average.
  if (c.state != 1) return;
  RecomputeWorldGravity();
  c.state = 0;
}

void FanStep(PhysicsComponent& c, bool editMode) {
  const datamodel::PluginPhysicsDescriptor& d = *c.descriptor;
  if (!c.active) {
    if (!editMode) Effect(c.owner, kEffectFan, false);
    c.state = 0;
    return;
  }
  const p2Vec2 centre = c.body->GetWorldCenter();
  const p2Vec2 u = DeviceDirection(c, d.FanAngle);
  // A fan with no mass measures its range in the switching update and reuses it; one with mass may
  // move and measures each time.
  if (c.state == 1 || d.Mass > 0.0f) c.fanRange = FanRange(centre, u);
  const float range = c.fanRange;
  // The blend is the free share of the reach: an obstacle at 6 of 12 units gives 0.5, and no
  // obstacle gives 1.
  Effect(c.owner, kEffectFan, true, range >= 0.0f ? range / kFanReach : 1.0f);
  if (editMode) {
    c.state = 0;
    return;
  }
  const p2Vec2 side(u.y, -u.x);
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    const float dx = o->matrix.m[3][0] - centre.x;
    const float dy = o->matrix.m[3][1] - centre.y;
    const float dz = o->matrix.m[3][2];
    if (dx * dx + dy * dy + dz * dz >= kFanInfluenceSquared) continue;
    PhysicsComponent* t = GetPhysicsComponent(o);
    if (!t || !t->body || !t->descriptor) continue;
    const float drag = t->descriptor->Drag;
    if (!(drag > 0.0f) || t->descriptor->CannotBeBlown) continue;
    const p2AABB box = ShapesBox(t->body);
    if (box.lowerBound.x > box.upperBound.x) continue;
    const float extent = 0.5f * (box.upperBound - box.lowerBound).Length();
    const p2Vec2 mid = 0.5f * (box.lowerBound + box.upperBound);
    const p2Vec2 toMid = mid - centre;
    const float along = p2Dot(toMid, u);
    // Bodies more than one unit beyond the obstacle are shielded from the wind.
    if (range >= 0.0f && along > range + 1.0f) continue;
    // The distance from the axis is shortened by half the box diagonal, so a wide body counts once
    // its edge enters the stream. The inner clamp keeps rounding from giving a negative root.
    const float offAxis =
        std::max(0.0f, std::sqrt(std::max(0.0f, toMid.LengthSquared() - along * along)) - extent);
    const p2Vec2 p = centre + along * u + offAxis * side;
    p2Vec2 toP = p - centre;
    const float distance = toP.Normalize();
    // Maps the cosine to 0 at 30 degrees off the axis and 1 on it. A point at the fan's centre
    // gives a negative value and is skipped.
    float k = (p2Dot(toP, u) - kFanConeCosine) / (1.0f - kFanConeCosine);
    if (!(k > 0.0f)) continue;
    k = std::min(k, 1.0f);
    // On the axis the wind has full strength up to 6 units and then falls off evenly: at 9 units
    // (12 - 9) / 6 gives 0.5.
    const float w = p2Clamp((kFanReach - distance) * k * k * 0.1666667f, 0.0f, 1.0f);
    t->body->ApplyForce((d.FanPower * w * drag) * u, t->body->GetWorldCenter());
  }
  c.state = 0;
}

int32_t PullOrPush(PhysicsComponent& c, float power, bool magnet) {
  const p2Vec2 centre = c.body->GetWorldCenter();
  // Power 9 gives a reach of 3.5. Reach is measured to the object's origin, but the strength below
  // uses the nearest point of its shapes.
  const float reach = std::sqrt(std::fabs(power)) + 0.5f;
  const float reachSquared = reach * reach;
  GameObject* ownRoot = c.owner->GetRoot();
  int32_t touched = 0;
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    const float dx = o->matrix.m[3][0] - centre.x;
    const float dy = o->matrix.m[3][1] - centre.y;
    if (dx * dx + dy * dy > reachSquared) continue;
    PhysicsComponent* t = GetPhysicsComponent(o);
    if (!t || !t->body || !t->descriptor) continue;
    if (magnet && (!t->descriptor->MagneticMetal || o->GetRoot() == ownRoot)) continue;
    p2Body* target = t->body;
    const p2Vec2 local = target->GetLocalPoint(centre);
    float nearest = FLT_MAX;
    for (p2Shape* s = target->GetShapeList(); s; s = s->GetNext()) {
      p2Vec2 q;
      s->ClosestPoint(&q, local);
      nearest = std::min(nearest, p2DistanceSquared(q, local));
    }
    if (nearest == FLT_MAX) continue;
    const p2Vec2 targetCentre = target->GetWorldCenter();
    p2Vec2 d = targetCentre - centre;
    d.Normalize();
    // Distances below 1 count as 1, which keeps the inverse square from growing without bound at
    // contact.
    const float distance = std::max(1.0f, std::sqrt(nearest));
    float mass = target->GetMass();
    // Bombs count half of the mass above 10: a mass of 30 is treated as 20, so heavy bodies are
    // accelerated less.
    if (!magnet && mass > kBombMassCap) mass = 0.5f * (mass + kBombMassCap);
    // Power 9 at distance 3 on mass 2 gives 2. A negative power turns the sign and so pushes.
    const float w = power / (distance * distance) * mass;
    target->ApplyForce(-w * d, targetCentre);
    // The reaction acts at the same point as the force, so the pair adds no net momentum or spin.
    c.body->ApplyForce(w * d, targetCentre);
    ++touched;
  }
  return touched;
}

void MagnetStep(PhysicsComponent& c, bool editMode) {
  if (editMode) return;
  // Resetting state each update lets the buttons switch the magnet off again.
  c.state = 0;
  int32_t touched = c.active ? PullOrPush(c, c.descriptor->MagnetPower, true) : 0;
  Effect(c.owner, kEffectMagnetPulling, touched > 0);
}

void BombStep(PhysicsComponent& c, bool editMode) {
  if (editMode || !c.active || c.state != 1) return;
  // State 2 keeps the blast to a single update: this test fails from then on, and Candidate offers
  // no new switch.
  c.state = 2;
  PullOrPush(c, -c.descriptor->BombPower, false);
  c.flags |= PhysicsSharedState::kRemoveRequest;
}

namespace {

void RocketStep(PhysicsComponent& c) {
  const datamodel::PluginPhysicsDescriptor& d = *c.descriptor;
  Effect(c.owner, kEffectRocketPrimed, !c.active && c.activationTime > 0.0f);
  Effect(c.owner, kEffectRocketBurning, c.active != 0);
  if (!c.active && !d.IcarusWings) return;
  // State stays nonzero here, so releasing the buttons does not stop a burning rocket unless a
  // device step resets it.
  if (c.state == 1) c.state = 2;
  const p2Vec2 u = DeviceDirection(c, d.RocketAngle);
  c.body->ApplyForce((d.RocketPower * d.Mass) * u, c.body->GetWorldCenter());
}

void Damp(PhysicsComponent& c) {
  const datamodel::PluginPhysicsDescriptor& d = *c.descriptor;
  float k = d.Drag;
  if (k == 0.0f) {
    // Without a Drag value only the root gets the small default; other parts skip damping,
    // including StabiliseRotation.
    if (c.owner->GetRoot() != c.owner) return;
    k = kDefaultDrag;
  }
  p2Body* b = c.body;
  const float speedSquared = b->mLinearVelocity.LengthSquared();
  if (speedSquared > 0.001f) {
    // At speed 10 with drag 0.2 the loss is 0.202, leaving 7.98. The cap means an update never
    // takes more than half the speed.
    const float s = std::min(0.5f, (0.1f * std::sqrt(speedSquared) + 0.01f) * k);
    b->mLinearVelocity *= 1.0f - s;
  }
  const float w = b->mAngularVelocity;
  const float spin = std::fabs(w);
  if (spin > 0.0f) {
    float v = -0.1f * spin * k;
    // Both values are negative, so min picks the stronger brake. At spin 5, drag 0.2 gives -0.1
    // and a StabiliseRotation of 1 gives -0.15, which wins.
    if (d.StabiliseRotation != 0.0f) v = std::min(v, -(0.01f * spin + 0.1f) * d.StabiliseRotation);
    const float step = std::fabs(v);
    // A step larger than the spin stops the body instead of reversing it.
    b->mAngularVelocity = w > step ? w - step : (w < -step ? w + step : 0.0f);
  }
}

}  // namespace

void RunLiftAndDamping(PhysicsComponent& c, bool editMode) {
  if (editMode || !c.body || !c.descriptor) return;
  const datamodel::PluginPhysicsDescriptor& d = *c.descriptor;
  // The share of the body's weight to cancel: 1 makes it weightless, and more lifts it. A Balloon
  // that can lift 3 with Mass 1 adds 3, a net pull of twice its weight against gravity.
  float f = 0.0f;
  if (d.RocketPower != 0.0f) {
    RocketStep(c);
    if (c.active && d.RocketAntiGrav) f = 1.0f;
  } else if (!d.Hook) {
    // A part without rocket power shares the anti-gravity of its root's active rocket; hooks are
    // left out.
    PhysicsComponent* root = GetPhysicsComponent(c.owner->GetRoot());
    if (root && root != &c && root->descriptor && root->descriptor->RocketPower != 0.0f &&
        root->descriptor->RocketAntiGrav && root->active) {
      f = 1.0f;
    }
  }
  if (d.Balloon && d.Mass > 0.0f) f += d.WeightBalloonCanLift / d.Mass;
  if (f != 0.0f) {
    if (p2World* world = PhysicsManager().GetWorld()) {
      // Using the world's current gravity makes the lift follow the gravity machines, in direction
      // as well as strength.
      c.body->ApplyForce((-f * c.body->GetMass()) * world->GetGravity(), c.body->GetWorldCenter());
    }
  }
  Damp(c);
}

}  // namespace gob
