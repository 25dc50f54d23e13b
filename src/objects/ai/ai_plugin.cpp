/*
 * Runs the behaviour of each AI component once per update, in two stages. Walkers and hoppers
 * first search the spatial grid and bind or release their threat and target references, which
 * yields dx, the signed x distance that gives the direction to move; motors skip the search. The
 * second stage, left out in edit mode, turns dx into impulses on the body, or writes speed and
 * torque into the wheel joints. The references persist between updates, so a flight or a hunt can
 * outlast the detection range.
 */
#include "objects/ai/ai_plugin.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/time/time_manager.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/spatial_grid/spatial_grid.h"
#include "objects/vfx/vfx_plugin.h"
#include "physics/manager/c2d_physics_manager.h"
#include "physics/world/p2_world.h"

namespace gob {
namespace {

constexpr float kTwoPi = 6.28318531f;
constexpr float kWalkDeadZone = 1.0f;
constexpr float kProbeDepth = 5.0f;
constexpr float kHopLift = 5.0f;
constexpr float kGroundedSeconds = 0.04f;

struct Vec3 {
  float x, y, z;
};
Vec3 PositionOf(const GameObject* o) { return {o->matrix.m[3][0], o->matrix.m[3][1], o->matrix.m[3][2]}; }
float Distance2(const Vec3& a, const Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Reads the AI block of the part, so a neighbour can count as prey or predator even if its own
// Behaviour is kAiNone.
const datamodel::PluginAIDescriptor* DescriptorOf(GameObject* o) {
  return o != nullptr && o->part != nullptr ? &o->part->AI : nullptr;
}

p2Body* BodyOf(GameObject* o) {
  PhysicsComponent* p = GetPhysicsComponent(o);
  return p != nullptr ? p->body : nullptr;
}

// Whether the segment from p1 to p2 hits a shape of an object other than
// the one that owns `self`.
bool SegmentHitsOther(const p2Body* self, const p2Vec2& p1, const p2Vec2& p2) {
  p2World* world = PhysicsManager().GetWorld();
  if (world == nullptr) return false;
  p2AABB box;
  box.lowerBound = p2Vec2(std::min(p1.x, p2.x), std::min(p1.y, p2.y));
  box.upperBound = p2Vec2(std::max(p1.x, p2.x) + 0.1f, std::max(p1.y, p2.y) + 0.1f);
  p2Shape* shapes[100];
  const int32_t count = world->Query(box, shapes, 100);
  for (int32_t i = 0; i < count; ++i) {
    const p2Body* body = shapes[i]->GetBody();
    // Bodies with the same non-null mUserData belong to one object, so its own parts do not count
    // as ground.
    if (body == self || (body->mUserData != nullptr && body->mUserData == self->mUserData)) continue;
    float lambda = 0.0f;
    p2Vec2 normal;
    if (shapes[i]->TestSegment(body->GetXForm(), &lambda, &normal, p1, p2, 1.0f)) return true;
  }
  return false;
}

float PlayClockOfPhysics() { return PluginPhysics::Get().mPhysicsClock; }

}  // namespace

AIComponent::~AIComponent() {
  threat.Unbind();
  target.Unbind();
}

void AIComponent::Setup(const GameObjectDescriptor* part) {
  descriptor = part != nullptr ? &part->AI : nullptr;
  // Reset copies MoveSpeed from the descriptor, so the descriptor must be set first.
  Reset();
}

void AIComponent::Reset() {
  threat.Unbind();
  target.Unbind();
  hopCounter = 0;
  motorSpeed = descriptor != nullptr ? descriptor->MoveSpeed : 0.0f;
}

AIComponent* GetAIComponent(GameObject* object) {
  return object != nullptr ? static_cast<AIComponent*>(object->components[kPluginAI]) : nullptr;
}

PluginAI& PluginAI::Get() {
  static PluginAI plugin;
  return plugin;
}

GameObjectComponent* PluginAI::ConstructComponent(void* block) { return new (block) AIComponent(); }

float PluginAI::PlayTime() const { return (playClock_ != nullptr ? playClock_ : &PlayClockOfPhysics)(); }

void PluginAI::Update(ComponentIterator& components) {
  const bool editMode = PhysicsManager().GetEditMode() != 0;
  while (GameObjectComponent* c = components.Next()) Run(*static_cast<AIComponent*>(c), editMode);
}

void PluginAI::Run(AIComponent& c, bool editMode) {
  const datamodel::PluginAIDescriptor* d = c.descriptor;
  GameObject* self = c.owner;
  if (d == nullptr || d->Behaviour == kAiNone) return;
  const Vec3 here = PositionOf(self);
  float dx = 0.0f;

  if (d->Behaviour != kAiMotor) {
    // One query covers both ranges; each neighbour is then held against the range for its role.
    const float radius = std::max(d->ApproachDetectRange, d->ThreatDetectRange);
    SpatialGridCircleQuery nearby;
    nearby.Begin(here.x, here.y, radius);
    GameObject* threat = nullptr;
    GameObject* target = nullptr;
    float nearest = 0.0f;
    while (GameObject* other = nearby.Next()) {
      if (other == self) continue;
      const datamodel::PluginAIDescriptor* o = DescriptorOf(other);
      if (o == nullptr) continue;
      const float d2 = Distance2(here, PositionOf(other));
      if (d->Prey != 0 && o->Predator != 0) {
        if (d2 < d->ThreatDetectRange * d->ThreatDetectRange && (threat == nullptr || d2 < nearest)) {
          threat = other;
          nearest = d2;
        }
      } else if (d->Predator != 0 && o->Prey != 0) {
        if (d2 < d->ApproachDetectRange * d->ApproachDetectRange && (target == nullptr || d2 < nearest)) {
          target = other;
          nearest = d2;
        }
      }
    }
    // A held reference is kept when the search finds nothing: with a detection range of 4 and a
    // cancel range of 6, a threat noticed at 3 still holds at 5.5 and is let go at 6.5. A new
    // threat also drops the hunt.
    if (threat != nullptr) {
      if (c.threat.object != threat) {
        c.threat.BindToObject(threat);
        c.target.Unbind();
      }
    } else if (target != nullptr && c.target.object != target) {
      c.target.BindToObject(target);
    }
    if (auto* t = static_cast<GameObject*>(c.threat.object)) {
      const Vec3 there = PositionOf(t);
      dx = here.x - there.x;
      // dx is already set, so the object moves by it once more on the update that releases the
      // reference.
      if (Distance2(here, there) > d->ThreatCancelRange * d->ThreatCancelRange) c.threat.Unbind();
    } else if (auto* t = static_cast<GameObject*>(c.target.object)) {
      const Vec3 there = PositionOf(t);
      dx = there.x - here.x;
      if (Distance2(here, there) > d->ApproachCancelRange * d->ApproachCancelRange) c.target.Unbind();
    }
  } else {
    // Any positive dx would do: it makes s 1, so a motor's direction comes from motorSpeed and the
    // mirror flag.
    dx = 5.0f;
  }

  if (editMode) return;
  const float s = dx < 0.0f ? -1.0f : 1.0f;
  PhysicsComponent* physics = GetPhysicsComponent(self);
  p2Body* body = physics != nullptr ? physics->body : nullptr;
  auto* touched = physics != nullptr ? static_cast<GameObject*>(physics->stepReference.object) : nullptr;
  p2Body* support = BodyOf(touched);

  switch (d->Behaviour) {
    case kAiWalk: {
      if (touched == nullptr || body == nullptr) break;
      const float v = std::fabs(dx) <= kWalkDeadZone ? 0.0f : d->MoveSpeed * s;
      const p2Vec2 centre = body->GetWorldCenter();
      const float ahead = v < 0.0f ? -1.0f : 1.0f;
      const float vx = body->mLinearVelocity.x;
      // No ground ahead: stop instead of walking off the edge.
      const float change =
          SegmentHitsOther(body, centre, p2Vec2(centre.x + ahead, centre.y - kProbeDepth)) ? v - vx : -vx;
      // Mass times the wanted change reaches the speed in one update: from 0.5 towards -2 the
      // change is -2.5. Applied at the centre of mass, it adds no spin.
      const p2Vec2 impulse(change * body->GetMass(), 0.0f);
      body->ApplyImpulse(impulse, centre);
      if (support != nullptr) support->ApplyImpulse(-impulse, centre);
      break;
    }
    case kAiHop: {
      // The wait also runs down in the air. A hop sets it to 10, so ten updates pass and the
      // eleventh can hop again.
      if (touched == nullptr || c.hopCounter > 0) {
        if (c.hopCounter != 0) --c.hopCounter;
        break;
      }
      if (std::fabs(dx) < kWalkDeadZone || body == nullptr) break;
      // Restitution scales both parts of the hop: with 0.5 and mass 1, k is 1.5 and the upward
      // speed gained is 7.5.
      const float k = body->GetMass() * (1.0f + self->part->Physics.Restitution);
      const float speed = std::fabs(dx) > kWalkDeadZone ? d->MoveSpeed * s : 0.0f;
      const p2Vec2 impulse((speed - body->mLinearVelocity.x) * k, kHopLift * k);
      body->ApplyImpulse(impulse, body->GetWorldCenter());
      if (support != nullptr) support->ApplyImpulse(-impulse, physics->stepPoint);
      c.hopCounter = kHopWait;
      break;
    }
    case kAiMotor: {
      float w = c.motorSpeed * s;
      if (d->MotorControlledByPhysicsSwitch != 0 && self->part->Physics.ButtonsRequired >= 0 &&
          physics != nullptr && physics->active == 0) {
        w = 0.0f;
      }
      bool pulse = false;
      if (d->MotorOscillationFreq > 0.0f && w != 0.0f) {
        // The phase runs from 0 to 1 once per 1 / frequency seconds: at 0.5 with a duty cycle of
        // 0.25, the motor is on for the first 0.5 s of every 2 s. An active physics component
        // supplies the time from its own state, otherwise the play clock does.
        const float t =
            physics != nullptr && physics->active != 0 ? physics->state * GetUpdateStepSeconds() : PlayTime();
        const float phase = std::fmod(t * d->MotorOscillationFreq, 1.0f);
        if (phase > d->MotorOscillationDutyCycle) {
          w = 0.0f;
        } else {
          pulse = true;
        }
      }
      // Set before the exit below, so the effect follows the motor even when there is no body to
      // drive.
      if (EffectEmitter* emitter = GetEffectEmitter(self)) emitter->SetPurpose(kPurposeMotor, w != 0.0f);
      if (body == nullptr || self->part->Physics.BuildingBlock != 0) break;
      int grounded = 0, airborne = 0;
      const float now = PlayTime();
      // Counts the wheels for traction control. A joint with a limit cannot turn freely and is not
      // taken for a wheel; contact up to 0.04 s old still counts as grounded.
      for (p2JointEdge* e = body->GetJointList(); e != nullptr; e = e->next) {
        if (e->joint->GetType() != e_revoluteJoint) continue;
        if (static_cast<p2RevoluteJoint*>(e->joint)->mEnableLimit) continue;
        PhysicsComponent* wheel = GetPhysicsComponent(static_cast<GameObject*>(e->other->mUserData));
        if (wheel != nullptr && now - wheel->lastContactTime <= kGroundedSeconds) {
          ++grounded;
        } else {
          ++airborne;
        }
      }
      const float mirror = (self->GetRoot()->flags & kFlagMirrored) != 0 ? -1.0f : 1.0f;
      for (p2JointEdge* e = body->GetJointList(); e != nullptr; e = e->next) {
        if (e->joint->GetType() != e_revoluteJoint) continue;
        auto* joint = static_cast<p2RevoluteJoint*>(e->joint);
        if (!joint->mEnableMotor) continue;
        const p2Shape* first = e->other->GetShapeList();
        // The circumference turns ground speed into revolutions per second: speed 1 on radius 0.5
        // gives 1 / 3.14159 x 6.28318 = 2 radians a second. Without a circle, motorSpeed itself
        // counts as revolutions per second.
        const float factor = first != nullptr && first->GetType() == e_circleShape
                                 ? static_cast<const p2CircleShape*>(first)->mRadius * kTwoPi
                                 : 1.0f;
        const float targetSpeed = mirror / factor * w * kTwoPi;
        const float current = joint->GetBody2()->mAngularVelocity - joint->GetBody1()->mAngularVelocity;
        joint->mMotorSpeed = (1.0f - d->AccelerationRatio) * current + d->AccelerationRatio * targetSpeed;
        // Turning the right way but too fast means the engine brakes. A target of 0 makes the
        // product 0, so a motor that is switched off takes its torque from the cases below.
        if (current * targetSpeed > 0.0f && std::fabs(current) > std::fabs(targetSpeed)) {
          joint->mMaxMotorTorque = d->EngineBrakingTorque;
        } else if (d->TractionControl == 0) {
          joint->mMaxMotorTorque = d->MotorTorque;
        } else if (airborne == 0 || grounded > 1) {
          // Grip gives torque back in steps of 30 % of MotorTorque up to the full value; otherwise
          // each update halves it, from 10 to 5 to 2.5.
          joint->mMaxMotorTorque = std::min(d->MotorTorque, joint->mMaxMotorTorque + d->MotorTorque * 0.3f);
        } else {
          joint->mMaxMotorTorque *= 0.5f;
        }
        if (pulse) {
          // Assigning the joint fields wakes nothing, and the bodies may have fallen asleep during
          // the off part of the cycle.
          joint->GetBody1()->WakeUp();
          joint->GetBody2()->WakeUp();
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace gob
