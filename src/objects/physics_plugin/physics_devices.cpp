// Activation of the object behaviours (buttons, telephones, activation
// times), the device dispatch, spring pads, glue and pickup effects.
#include <cmath>

#include "framework/time/time_manager.h"
#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_forces_internal.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {

namespace {

// Switches parts on and off and runs the one device a part carries. RunActivationAndDevice lets
// Activate settle the active flag and state, then hands the part to a single device step, so a
// device sees state 1 in the same update as the switch. State 0 means ready for a new switch; a
// nonzero state blocks switching until something returns it to 0. RunGlue and RunPickupEffects
// work apart from that path, and effect changes go out through the installed hooks. The telephone
// flags are shared, so one telephone's timer can switch on others.
constexpr int32_t kRolePickup = 1;
constexpr float kGlueTick = 0.0333333f;
constexpr float kGlueHold = 5.0f;
constexpr float kGlueGone = -999.0f;
constexpr int32_t kSpringRecoverState = 15;
constexpr float kSpringRestDistanceSquared = 0.04f;
constexpr float kSpringRestAngle = 0.1f;
constexpr float kFlipperLimit = 1.745329f;

PhysicsBehaviourHooks* gHooks = nullptr;
TelephoneFlags gTelephones;

GameObjectManager& Objects() { return GameObjectManager::Get(); }

void Effect(GameObject* part, int32_t purpose, bool on, float blend = -1.0f) {
  if (gHooks) gHooks->SetEffectPurpose(part, purpose, on, blend);
}

bool Mirrored(PhysicsComponent& c) { return (c.owner->GetRoot()->flags & kFlagMirrored) != 0; }

GameObject* Referenced(const datamodel::ObjectReference& ref) {
  return ref.object ? static_cast<GameObject*>(ref.object) : nullptr;
}

// Parts keep pointers to joints they made; a joint destroyed by a behaviour
// must not stay behind in any of them.
void DestroyJoint(p2Joint* joint) {
  if (!joint) return;
  for (GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    PhysicsComponent* c = GetPhysicsComponent(o);
    if (c && c->joint == joint) c->joint = nullptr;
  }
  if (p2World* world = PhysicsManager().GetWorld()) world->DestroyJoint(joint);
}

p2Joint* Weld(p2Body* first, p2Body* second, const p2Vec2& anchor) {
  p2World* world = PhysicsManager().GetWorld();
  if (!world) return nullptr;
  p2RevoluteJointDef jd;
  // Initialize records the bodies' present relative pose, so a body must be moved into place
  // before it is welded. The limit angles stay at the definition's defaults.
  jd.Initialize(first, second, anchor);
  jd.enableLimit = true;
  return world->CreateJoint(&jd);
}

void WakeFrom(GameObject* part) {
  for (GameObject* p = part; p; p = p->GetNextPart()) {
    PhysicsComponent* c = GetPhysicsComponent(p);
    if (c && c->body) c->body->WakeUp();
  }
}

enum class Switch { kNone, kOn, kOff };

Switch Candidate(PhysicsComponent& c) {
  const datamodel::PluginPhysicsDescriptor& d = *c.descriptor;
  // A device still working through its states ignores buttons and ringing alike.
  if (c.state != 0) return Switch::kNone;
  if (d.Telephone && gTelephones.ringing) return Switch::kOn;
  if (d.ButtonsRequired > 0) {
    int32_t pressed = 0;
    for (GameObject* p = c.owner; p; p = p->GetNextPart()) {
      PhysicsComponent* b = GetPhysicsComponent(p);
      if (!b || !b->descriptor || !b->descriptor->Button) continue;
      const bool down = b->buttonPressed != 0;
      if (down) ++pressed;
      Effect(c.owner, kEffectButtonPressed, down);
    }
    // Between no button and enough buttons the part keeps its present condition: with
    // ButtonsRequired 2, one pressed button neither switches on an idle part nor switches off an
    // active one.
    if (c.active && pressed == 0) return Switch::kOff;
    if (!c.active && pressed >= d.ButtonsRequired) return Switch::kOn;
    return Switch::kNone;
  }
  return c.active ? Switch::kNone : Switch::kOn;
}

void Activate(PhysicsComponent& c, bool editMode) {
  const datamodel::PluginPhysicsDescriptor& d = *c.descriptor;
  Switch s = Candidate(c);
  if (!editMode) {
    const bool ringingPhone = d.Telephone && gTelephones.ringing;
    // Once the shared ringing flag is set, a telephone at state 0 switches on without waiting out
    // its own ActivationTime.
    if (ringingPhone) {
      Effect(c.owner, kEffectTelephoneRing, false);
    } else if (s != Switch::kOn) {
      // An interruption starts the wait again from zero, so the condition must hold without a gap
      // for the whole ActivationTime.
      c.activationTime = 0.0f;
    } else {
      if (d.Telephone && !gTelephones.ringStarted) {
        gTelephones.ringStarted = true;
        Effect(c.owner, kEffectTelephoneRing, true);
      }
      c.activationTime += UpdateSeconds();
      if (c.activationTime < d.ActivationTime) s = Switch::kNone;
    }
    if (s == Switch::kOn) {
      // The telephone whose wait runs out first raises the shared flag but does not become active
      // itself. Its nonzero state then keeps Candidate from switching it on, while telephones
      // still at state 0 answer the ring.
      if (d.Telephone && !gTelephones.ringing) {
        gTelephones.ringing = true;
        c.state = 1;
      } else {
        c.active = 1;
        c.state = 1;
        WakeFrom(c.owner);
      }
    } else if (s == Switch::kOff) {
      c.active = 0;
      // State 1 with active cleared announces the switch-off to the device step;
      // GravityMachineStep relies on it to drop the machine's gravity.
      c.state = 1;
    }
    GameObject* root = c.owner->GetRoot();
    if (s != Switch::kNone && root == c.owner && gHooks && gHooks->HasReaction(root)) {
      if (s == Switch::kOn) {
        gHooks->RequestReaction(root);
      } else {
        gHooks->CancelReaction(root);
      }
    }
  }
  Effect(c.owner, kEffectActive, c.active != 0);
}

// State 1 releases the plate and lets a spring push it out along a slide; a recovering pad starts
// pulling it back at state 15 and, from 16 on, waits until it is close enough to weld down.
// Returning to state 0 leaves the pad active, so one with buttons must see them all released
// before it can fire again.
void SpringPadStep(PhysicsComponent& pad) {
  if (!pad.active) {
    pad.state = 0;
    return;
  }
  // Back at rest: the activation step decides whether the pad fires again.
  if (pad.state == 0) return;
  const datamodel::SpringPadData& sp = pad.descriptor->SpringPad;
  GameObject* plateObject = pad.owner->GetNextPart();
  PhysicsComponent* plate = GetPhysicsComponent(plateObject);
  p2World* world = PhysicsManager().GetWorld();
  if (!plate || !plate->body || !world) {
    ++pad.state;
    return;
  }
  const bool mirrored = Mirrored(pad);
  const float a = sp.SpringPadAngle * kDegreesToRadians;
  // The angle runs clockwise from the pad's own up axis: 0 gives (0, 1), 90 degrees gives (1, 0),
  // or (-1, 0) when mirrored.
  const p2Vec2 axis(mirrored ? -std::sin(a) : std::sin(a), std::cos(a));

  if (pad.state == 1) {
    DestroyJoint(plate->joint);
    DestroyJoint(pad.joint);
    p2DistanceJointDef spring;
    spring.Initialize(plate->body, pad.body, plate->body->GetWorldCenter(),
                      pad.body->GetWorldPoint(0.2f * axis));
    spring.minLength = spring.maxLength = sp.SpringPadExtension;
    spring.frequencyHz = sp.SpringPadPower;
    spring.dampingRatio = sp.SpringPadDamping;
    spring.collideConnected = false;
    pad.joint = world->CreateJoint(&spring);
    p2PrismaticJointDef slide;
    // The axis is in the pad's frame, while Initialize takes a world direction, hence the rotation
    // by the pad's transform.
    slide.Initialize(pad.body, plate->body, pad.body->GetWorldCenter(), p2Mul(pad.body->GetXForm().R, axis));
    plate->joint = world->CreateJoint(&slide);
  } else if (sp.SpringPadRecovers && pad.state == kSpringRecoverState) {
    DestroyJoint(pad.joint);
    p2DistanceJointDef pull;
    pull.Initialize(pad.body, plate->body, pad.body->GetWorldCenter(), plate->body->GetWorldCenter());
    // The engine has no direction for a zero-length spring; the shortest
    // length it takes pulls the centres as close as the plate can tell.
    pull.minLength = pull.maxLength = kP2LinearSlop;
    pull.frequencyHz = 1.0f;
    pull.dampingRatio = 1.0f;
    pad.joint = world->CreateJoint(&pull);
  } else if (sp.SpringPadRecovers && pad.state > kSpringRecoverState) {
    const bool close =
        p2DistanceSquared(plate->body->GetPosition(), pad.body->GetPosition()) < kSpringRestDistanceSquared;
    // The squared distance limit 0.04 means 0.2 units. Both position and angle must be near, so
    // that the snap below is a small one.
    if (close && std::fabs(plate->body->GetAngle() - pad.body->GetAngle()) < kSpringRestAngle) {
      // The old joints go first so they cannot fight the snap, and the snap comes before the weld
      // because the weld keeps whatever pose it finds.
      DestroyJoint(pad.joint);
      DestroyJoint(plate->joint);
      plate->body->SetXForm(pad.body->GetPosition(), pad.body->GetAngle());
      plate->joint = Weld(pad.body, plate->body, pad.body->GetWorldCenter());
      pad.state = 0;
      return;
    }
  } else if (!sp.SpringPadRecovers && pad.state > 1 && plate->joint &&
             plate->joint->GetType() == e_revoluteJoint) {
    auto* hinge = static_cast<p2RevoluteJoint*>(plate->joint);
    hinge->mEnableLimit = true;
    hinge->mEnableMotor = true;
    hinge->mMaxMotorTorque = 50.0f;
    // The swing covers 100 degrees (1.745329 radians) to one side, and the motor speed has the
    // sign of that side, driving the plate to its limit.
    hinge->mLowerAngle = mirrored ? 0.0f : -kFlipperLimit;
    hinge->mUpperAngle = mirrored ? kFlipperLimit : 0.0f;
    hinge->mMotorSpeed = mirrored ? 10.0f : -10.0f;
  }
  ++pad.state;
}

}  // namespace

void SetPhysicsBehaviourHooks(PhysicsBehaviourHooks* hooks) { gHooks = hooks; }
PhysicsBehaviourHooks* GetPhysicsBehaviourHooks() { return gHooks; }
TelephoneFlags& Telephones() { return gTelephones; }

// The step is fixed point with 16 fraction bits, in milliseconds: 65536 gives 0.001 seconds.
float UpdateSeconds() { return static_cast<float>(TimeManager::Step()) * (0.001f / 65536.0f); }

void RunActivationAndDevice(PhysicsComponent& c, bool editMode) {
  // A negative ButtonsRequired shuts out both the activation and the device step.
  if (!c.descriptor || !c.body || c.descriptor->ButtonsRequired < 0) return;
  const datamodel::PluginPhysicsDescriptor& d = *c.descriptor;
  Activate(c, editMode);
  // The order is a precedence: a part with several device fields set runs just the first that
  // matches.
  if (d.GravityMachine) {
    GravityMachineStep(c);
  } else if (d.SpringPad.SpringPadPower != 0.0f) {
    SpringPadStep(c);
  } else if (d.FanPower != 0.0f) {
    FanStep(c, editMode);
  } else if (d.MagnetPower != 0.0f) {
    MagnetStep(c, editMode);
  } else if (d.BombPower != 0.0f) {
    BombStep(c, editMode);
  } else if (d.Launcher.IsLauncher) {
    if (!editMode) LauncherStep(c);
  } else if (d.Telephone) {
    if (c.state != 0) ++c.state;
  }
}

void RunGlue(PhysicsComponent& c) {
  if (!c.descriptor || !c.body || c.descriptor->Glue == 0) return;
  const int32_t glue = c.descriptor->Glue;
  GameObject* partner = Referenced(c.gluePartnerReference);
  PhysicsComponent* pc = GetPhysicsComponent(partner);
  if (pc && pc->body) {
    const p2Vec2 anchor = pc->body->GetWorldPoint(c.gluePoint);
    // On first contact the part is placed on the partner with its up axis along the glue normal:
    // (0, 1) gives angle 0, (1, 0) gives -90 degrees.
    if (!c.glued && glue == 1) {
      c.body->SetXForm(anchor, -std::atan2(c.glueNormal.x, c.glueNormal.y));
      c.glueHostReference.Bind(c.gluePartnerReference);
    }
    Weld(pc->body, c.body, anchor);
    // Unbinding makes the weld happen once per contact; the host reference above must be bound
    // before this.
    c.gluePartnerReference.Unbind();
    if (c.glued) {
      // A part that is already glued and meets another partner starts the countdown to its
      // removal.
      c.glueTimer = kGlueHold;
    } else if (glue == 1) {
      c.glued = 1;
      if (p2Shape* first = c.body->GetShapeList()) {
        first->mIsSensor = true;
        if (p2World* world = PhysicsManager().GetWorld()) world->Refilter(first);
      }
      c.UpdateObjectMatrix(true);
    }
    return;
  }
  if (c.glueTimer > 0.0f) {
    // A fixed step per call, so the hold of 5 lasts about 150 calls. The -999 set at the end keeps
    // the countdown from running again.
    c.glueTimer -= kGlueTick;
    if (c.glueTimer <= 0.0f) {
      c.glueTimer = kGlueGone;
      if (p2JointEdge* edge = c.body->GetJointList()) DestroyJoint(edge->joint);
      c.flags |= PhysicsSharedState::kRemoveRequest;
    }
  }
}

void RunPickupEffects(PhysicsComponent& c) {
  if (!gHooks || c.owner->role != kRolePickup) return;
  const bool collected = (c.owner->flags & kFlagPickupCollected) != 0;
  Effect(c.owner, kEffectPickupWaiting, !collected);
  Effect(c.owner, kEffectPickupCollected, collected);
}

}  // namespace gob
