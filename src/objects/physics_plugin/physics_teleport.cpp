// Teleports: an object that touched a teleporter's entry is drawn in, made
// static and non-colliding, waits for the exit to be free, reappears there
// with its speed along the exit's axis and grows back; a vortex swallows it.
// The timeline t runs 0..1 (drawn in), 1..2 (inside, slower), 2..3 (out).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_forces_internal.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/physics_strings.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {

namespace {

constexpr float kMinTeleportSpeed = 5.0f;
constexpr float kMaxTeleportSpeed = 20.0f;
// Just under 2, so that a blocked object soon crosses 2 again and retries the exit.
constexpr float kWaitAtExit = 1.99f;
constexpr float kBeamStart = 0.4f;
constexpr float kHalfPi = 1.5707963f;

GameObjectManager& Objects() { return GameObjectManager::Get(); }

void Effect(GameObject* part, int32_t purpose, bool on) {
  if (PhysicsBehaviourHooks* hooks = GetPhysicsBehaviourHooks())
    hooks->SetEffectPurpose(part, purpose, on, -1.0f);
}

GameObject* Referenced(const datamodel::ObjectReference& ref) { return static_cast<GameObject*>(ref.object); }

void Refilter(p2Shape* shape) {
  if (p2World* world = PhysicsManager().GetWorld()) world->Refilter(shape);
}

// With category 0 the shapes match no mask, so filtering by bits rejects their contacts. Refilter
// is needed for the pairs that the world already holds.
void SetCategory(p2Body* body, uint16_t category) {
  for (p2Shape* s = body->GetShapeList(); s; s = s->GetNext()) {
    s->mFilter.categoryBits = category;
    Refilter(s);
  }
}

// Joints to other objects go; those between the object's own parts stay.
void CutOutsideJoints(GameObject* root, PhysicsComponent& part) {
  p2World* world = PhysicsManager().GetWorld();
  p2JointEdge* edge = part.body->GetJointList();
  while (edge) {
    // Destroying the joint takes its edges with it, so the successor is read first.
    p2JointEdge* next = edge->next;
    auto* other = static_cast<GameObject*>(edge->other->mUserData);
    if (other && other->GetRoot() != root) {
      for (GameObject* side : {part.owner, other}) {
        PhysicsComponent* sc = GetPhysicsComponent(side);
        if (sc && sc->descriptor && sc->descriptor->Glue == 1)
          sc->flags |= PhysicsSharedState::kRemoveRequest;
      }
      p2Joint* joint = edge->joint;
      // Components other than the two at the joint's ends may point at it too, so the objects are
      // searched and the pointers cleared before it is destroyed.
      for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
        PhysicsComponent* oc = GetPhysicsComponent(o);
        if (oc && oc->joint == joint) oc->joint = nullptr;
      }
      if (world) world->DestroyJoint(joint);
    }
    edge = next;
  }
}

// The plain mean of the parts' centres, not weighted by mass; without bodies it is the zero
// vector.
p2Vec2 MeanCentre(GameObject* root) {
  p2Vec2 sum;
  int n = 0;
  for (GameObject* p = root; p; p = p->GetNextPart()) {
    PhysicsComponent* c = GetPhysicsComponent(p);
    if (!c || !c->body) continue;
    sum += c->body->GetWorldCenter();
    ++n;
  }
  return n > 0 ? (1.0f / static_cast<float>(n)) * sum : sum;
}

void MoveBody(p2Body* body, const p2Vec2& by) { body->SetXForm(body->GetPosition() + by, body->GetAngle()); }

// Works in two passes because the speed needs the real masses and velocities, and the second pass
// sets the masses to zero. Glue ties and outside joints go first, so that other objects are not
// dragged along.
void Start(PhysicsComponent& c, PhysicsComponent& teleporter, bool vortex) {
  GameObject* root = c.owner->GetRoot();
  float massSum = 0.0f, momentum = 0.0f;
  for (GameObject* p = root; p; p = p->GetNextPart()) {
    PhysicsComponent* pc = GetPhysicsComponent(p);
    if (!pc) continue;
    pc->gluePartnerReference.Unbind();
    pc->glueHostReference.Unbind();
    pc->exitFade = 0.0f;
    if (!pc->body) continue;
    CutOutsideJoints(root, *pc);
    massSum += pc->body->GetMass();
    momentum += pc->body->mLinearVelocity.Length() * pc->body->GetMass();
  }
  if (vortex) SetCategory(teleporter.body, 0);
  for (GameObject* p = root; p; p = p->GetNextPart()) {
    PhysicsComponent* pc = GetPhysicsComponent(p);
    if (!pc || !pc->body) continue;
    p2MassData still;
    still.mass = 0.0f;
    still.I = 0.0f;
    still.center = pc->body->GetLocalCenter();
    pc->body->SetMass(&still);
    SetCategory(pc->body, 0);
  }
  // Speeds are weighted by mass without regard to direction: 1 kg at 2 and 3 kg at 10 give 32 / 4
  // = 8, which lies inside the limits 5 and 20.
  c.teleportSpeed = massSum > 0.0f ? std::clamp(momentum / massSum, kMinTeleportSpeed, kMaxTeleportSpeed)
                                   : kMinTeleportSpeed;
  // On a teleporter this field is a clock reading, not a place on the timeline: RunTeleport ends
  // the pulse once the clock has passed it, and OnContactAdded takes it as the sign that a vortex
  // is in use.
  teleporter.teleportTime = PluginPhysics::Get().mPhysicsClock;
  teleporter.pulseOn = 1;
  Effect(teleporter.owner, kEffectTeleportPulse, true);
}

// Removal is requested on the root, even when c belongs to another part. Unbinding the reference
// stops RunTeleport from stepping the object again.
void Swallow(PhysicsComponent& c, PhysicsComponent& vortex) {
  GameObject* root = c.owner->GetRoot();
  if (PhysicsComponent* rc = GetPhysicsComponent(root)) {
    rc->flags |= PhysicsSharedState::kRemoveRequest | PhysicsSharedState::kSwallowed;
    rc->swallowed = 1;
  }
  c.teleporterReference.Unbind();
  c.teleportTime = -1.0f;
  vortex.flags |= PhysicsSharedState::kRemoveRequest;
}

// True when every part fits at the exit; the parts' bodies do not move.
bool ExitIsFree(GameObject* root, const p2Vec2& shift) {
  for (GameObject* p = root; p; p = p->GetNextPart()) {
    PhysicsComponent* pc = GetPhysicsComponent(p);
    if (!pc || !pc->body) continue;
    p2XForm xf = pc->body->GetXForm();
    xf.position += shift;
    ShapeDefinitions& defs = SharedShapeDefinitions();
    if (!pc->BuildShapes(xf.position, &defs)) continue;
    for (int32_t i = 0; i < defs.count; ++i) {
      if (PhysicsManager().FindBodyOverlappingShape(defs.list[i], xf)) return false;
    }
  }
  return true;
}

// Shifts the parts by the vector from entry to exit, so their layout survives, and sends them off
// along the exit's local x axis. The mass and the collision category that Start took away come
// back after the move, so the parts do not collide at the entry.
void Arrive(PhysicsComponent& c, PhysicsComponent& teleporter, PhysicsComponent& exit) {
  GameObject* root = c.owner->GetRoot();
  const p2Vec2 shift = exit.body->GetWorldCenter() - teleporter.body->GetWorldCenter();
  const bool matchRotation = c.descriptor && c.descriptor->MatchRotationOnTeleport;
  float exitAngle = exit.body->GetAngle();
  datamodel::DataObject* entryObject = Objects().GetEntryDataObject(root->entry);
  if (entryObject &&
      entryObject->InstanceName.hash == datamodel::GameObjectIdFromName("Laserbeam_FutureWorld")) {
    exitAngle += kHalfPi;
  }
  const p2Vec2 exitCentre = exit.body->GetWorldCenter();
  const bool mirrored = (teleporter.owner->GetRoot()->flags & kFlagMirrored) != 0;
  const p2Vec2 velocity = (mirrored ? -c.teleportSpeed : c.teleportSpeed) * exit.body->GetXForm().R.col1;
  exit.teleportTime = PluginPhysics::Get().mPhysicsClock;
  exit.pulseOn = 1;
  Effect(exit.owner, kEffectTeleportPulse, true);
  for (GameObject* p = root; p; p = p->GetNextPart()) {
    PhysicsComponent* pc = GetPhysicsComponent(p);
    if (!pc || !pc->body) continue;
    p2Vec2 position = pc->body->GetPosition() + shift;
    float angle = pc->body->GetAngle();
    if (matchRotation) {
      // Turns the part about the exit's centre by what it lacks: a part at 0.2 with the exit at
      // 1.0 turns by 0.8.
      p2Mat22 turn(exitAngle - angle);
      position = exitCentre + p2Mul(turn, position - exitCentre);
      angle = exitAngle;
    }
    pc->body->SetXForm(position, angle);
    pc->UpdateObjectMatrix(true);
    pc->body->mLinearVelocity = velocity;
    // Without a saved mass the part keeps the zero mass from Start and stays static.
    if (pc->massSaved) pc->body->SetMass(&pc->savedMass);
    for (p2Shape* s = pc->body->GetShapeList(); s; s = s->GetNext()) {
      if (pc->traits.buildingBlock) {
        s->mFilter.categoryBits = static_cast<uint16_t>(pc->categoryBits);
        s->mFilter.groupIndex = 0;
      } else {
        s->mFilter.categoryBits = 1;
      }
      Refilter(s);
    }
    pc->body->WakeUp();
  }
}

// Where the beam is at `s` (0 entry, 1 exit): along the string that ties
// the entry to the exit when there is one, else straight across.
p2Vec2 BeamPoint(PhysicsComponent& entry, PhysicsComponent& exit, float s) {
  const p2Vec2 from = entry.body->GetWorldCenter();
  const p2Vec2 to = exit.body->GetWorldCenter();
  for (p2JointEdge* e = entry.body->GetJointList(); e; e = e->next) {
    if (e->joint->GetType() != e_distanceJoint || e->other != exit.body) continue;
    const auto* joint = static_cast<p2DistanceJoint*>(e->joint);
    const StringCoefficients curve = StringCurve(from, to, joint->mMaxLength);
    return p2Vec2(curve.x0 + curve.dx * s, curve.y0 + curve.c1 * s + curve.c2 * s * s);
  }
  return from + s * (to - from);
}

// The beam carries the object across while the entry is kept for it.
void Beam(PhysicsComponent& c, PhysicsComponent& teleporter, PhysicsComponent& exit, uint32_t id) {
  const float t = c.teleportTime;
  // The entry's reservedFor marks who owns the beam: the first object in the window takes it, and
  // others get no beam until it is released. An object waiting at 1.99 is still in the window and
  // keeps it.
  const bool inWindow = t >= kBeamStart && t < 2.0f;
  if (inWindow && teleporter.reservedFor == 0) {
    teleporter.reservedFor = id;
    Effect(teleporter.owner, kEffectTeleportBeam, true);
  } else if (!inWindow && teleporter.reservedFor == id) {
    teleporter.reservedFor = 0;
    Effect(teleporter.owner, kEffectTeleportBeam, false);
  }
  if (teleporter.reservedFor != id || !inWindow) return;
  PhysicsBehaviourHooks* hooks = GetPhysicsBehaviourHooks();
  if (!hooks) return;
  const p2Vec2 at = BeamPoint(teleporter, exit, std::clamp(t - 1.0f, 0.0f, 1.0f));
  cMatrix placed = cMatrix::kIdentity;
  placed.m[3][0] = at.x;
  placed.m[3][1] = at.y;
  hooks->PlaceEffectPurpose(teleporter.owner, kEffectTeleportBeam, placed);
}

// While the object shrinks its own effects fade out with it: gone by the
// time it is half its size, back as it grows out of the exit, and whole
// again once the teleport is over.
void FadeEffects(GameObject* part, float fade) {
  // The level is 0 at full size and 1 from half size down: a fade of 0.75 gives 0.5.
  if (PhysicsBehaviourHooks* hooks = GetPhysicsBehaviourHooks())
    hooks->SetEffectLevel(part, fade < 0.0f ? 0.0f : std::clamp(2.0f - 2.0f * fade, 0.0f, 1.0f));
}

// Gives the object's size: 0.25 at t = 0.5, 0 from 1 to 2, 0.5 at 2.25 and 1 at 3. On the way out,
// floor keeps it from being smaller than the silhouette was on arrival. A result of -1 means that
// no teleport is running.
float Fade(float t, float floor) {
  if (t < 0.0f || t > 3.0f) return -1.0f;
  if (t < 2.0f) {
    const float f = std::clamp(1.0f - t, 0.0f, 1.0f);
    return f * f;
  }
  return std::max(std::sqrt(std::clamp(t - 2.0f, 0.0f, 1.0f)), floor);
}

// Advances one teleport by one update. The times before and after the step are compared, so that
// the events at 1, 2 and 3 fire on the step that crosses them, whatever its length. The timeline
// lives in c, while moves and fades go to the parts from the root on.
void TeleportStep(PhysicsComponent& c) {
  GameObject* teleporterObject = Referenced(c.teleporterReference);
  PhysicsComponent* tc = GetPhysicsComponent(teleporterObject);
  if (!tc || !tc->body || !tc->descriptor) return;
  const bool vortex = tc->descriptor->TeleporterVortex != 0;
  PhysicsComponent* ec = vortex ? nullptr : GetPhysicsComponent(teleporterObject->GetNextPart());
  if (!vortex && (!ec || !ec->body)) return;
  GameObject* root = c.owner->GetRoot();
  const float dt = UpdateSeconds();
  float& t = c.teleportTime;
  const float before = t;
  if (t < 0.0f) {
    Start(c, *tc, vortex);
    t = 0.0f;
  } else {
    // One unit takes a third of a second on the way in and out and a full second inside, so an
    // unhindered trip lasts about 1.7 seconds.
    t += (t > 1.0f && t < 2.0f) ? dt : 3.0f * dt;
  }
  if (t < 1.0f) {
    // Closes half of the remaining gap on each step, so 8 becomes 4, then 2. Using one offset for
    // the parts keeps their layout.
    const p2Vec2 half = 0.5f * (tc->body->GetWorldCenter() - MeanCentre(root));
    for (GameObject* p = root; p; p = p->GetNextPart()) {
      PhysicsComponent* pc = GetPhysicsComponent(p);
      if (pc && pc->body) MoveBody(pc->body, half);
    }
  }
  if (vortex && before < 1.0f && t >= 1.0f) {
    Swallow(c, *tc);
    return;
  }
  if (!vortex && before < 2.0f && t >= 2.0f) {
    const p2Vec2 shift = ec->body->GetWorldCenter() - tc->body->GetWorldCenter();
    if (!ExitIsFree(root, shift)) {
      // t refers to c.teleportTime, so this holds the object inside. The preview timer is started
      // once and left alone on later retries, which would otherwise restart the pulse.
      t = kWaitAtExit;
      if (c.previewTimer < 0.0f) c.previewTimer = 0.0f;
    } else {
      if (c.previewTimer >= 0.0f) {
        // The sine at this moment becomes the least size on the way out, so the object grows on
        // from the silhouette: a timer of 0.05 gives sin(0.3) = 0.296.
        const float silhouette = std::max(0.0f, std::sin(6.0f * c.previewTimer));
        for (GameObject* p = root; p; p = p->GetNextPart()) {
          if (PhysicsComponent* pc = GetPhysicsComponent(p)) pc->exitFade = silhouette;
        }
        c.previewTimer = -1.0f;
      }
      Arrive(c, *tc, *ec);
    }
  }
  // Comes after the exit test, so an arrival releases the beam on the same step.
  if (!vortex) Beam(c, *tc, *ec, root->GetId());
  if (before < 3.0f && t >= 3.0f) {
    // The time goes back to -1 together with the reference, which frees the object for another
    // teleport and makes Fade return -1 below.
    t = -1.0f;
    c.teleporterReference.Unbind();
  }
  for (GameObject* p = root; p; p = p->GetNextPart()) {
    PhysicsComponent* pc = GetPhysicsComponent(p);
    if (!pc) continue;
    pc->fade = Fade(t, pc->exitFade);
    FadeEffects(p, pc->fade);
  }
}

}  // namespace

void PhysicsComponent::OnContactAdded(GameObject* object, PhysicsComponent* teleporter) {
  if (!object || !teleporter || !teleporter->descriptor) return;
  // The root's component is preferred, so that contacts of several parts share one teleport; the
  // touched part stands in when the root has left the world.
  PhysicsComponent* c = GetPhysicsComponent(object->GetRoot());
  if (!c || (c->flags & kRemovedFromWorld)) c = GetPhysicsComponent(object);
  if (!c) return;
  GameObject* current = Referenced(c->teleporterReference);
  // A running teleport gives way to another teleporter once the object is coming out, past 2, but
  // not to the one it is already bound to.
  if (current && (c->teleportTime <= 2.0f || current == teleporter->owner)) return;
  if (c->descriptor && c->descriptor->Glue != 0 && c->glueHostReference.object) {
    c->flags |= kRemoveRequest;
    return;
  }
  if (teleporter->teleportTime >= 0.0f && teleporter->descriptor->TeleporterVortex) return;
  c->teleporterReference.BindToObject(teleporter->owner);
  // The negative time makes the next TeleportStep begin with Start.
  c->teleportTime = -1.0f;
}

void RunTeleport(PhysicsComponent& c) {
  if (!c.descriptor) return;
  if (!c.traits.teleporter) {
    if (c.teleporterReference.object) TeleportStep(c);
    return;
  }
  // The strict comparison keeps the pulse on until the clock has moved past the reading at which
  // it began.
  if (c.pulseOn && PluginPhysics::Get().mPhysicsClock > c.teleportTime) {
    c.pulseOn = 0;
    Effect(c.owner, kEffectTeleportPulse, false);
  }
}

}  // namespace gob
