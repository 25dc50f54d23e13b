/*
 * Turns the physics engine's contact and boundary callbacks into game state, sounds and effects. A
 * callback first resolves both shapes to their objects, components and traits, and gives up if
 * either side lacks one. Rules that depend on roles then run twice with the sides swapped, as
 * either object may be shape1. The callbacks arrive during the world step, so nothing is destroyed
 * here: removals and boundary violations are left as flags for the manager's
 * ProcessPendingRemovals. Clocks, the sound sink and the debug-draw sink are installed from
 * outside, with defaults that do nothing.
 */
#include "physics/manager/physics_contact_listener.h"

#include <cmath>
#include <cstring>

#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/collision_sound_sink.h"

using gob::GameObject;

namespace {

// These defaults, which SetPhysicsClockSources also puts back in place of null, keep both clock
// pointers callable without a check.
float ZeroPlayClock() { return 0.0f; }
int32_t ZeroFrameClock() { return 0; }

PlayClockSource gPlayClock = ZeroPlayClock;
FrameClockSource gFrameClock = ZeroFrameClock;
p2DebugDraw* gDebugDrawSink = nullptr;

// Returns id 0 for every name, which HasEvent treats as no event, so Sound is not reached and
// lastSoundTime stays as it was.
class SilentSoundSink : public CollisionSoundSink {
 public:
  uint32_t EventId(const char*) override { return 0; }
  bool PostEvent(uint32_t, uint32_t) override { return false; }
  void SetVolume(uint32_t, float) override {}
};

SilentSoundSink gSilentSink;
// Kept null rather than pointing at gSilentSink, so that GetCollisionSoundSink can tell callers
// that nothing is installed. The sink is not owned.
CollisionSoundSink* gSoundSink = nullptr;

CollisionSoundSink& Sink() { return gSoundSink ? *gSoundSink : gSilentSink; }

// Scales frame-clock ticks to the unit of kSoundInterval: 3000 ticks make 1.0.
constexpr float kFrameClockUnit = 1.0f / 3000.0f;
// This is 1/14, so a speed of 15, which is 14 above the threshold of 1, reaches full volume.
constexpr float kVolumeScale = 0.0714285746f;
constexpr int32_t kButtonEffectPurpose = 24;

// One side of a contact: its object, component and descriptor values.
struct Side {
  GameObject* object = nullptr;
  PhysicsSharedState* state = nullptr;
  const PhysicsTraits* traits = nullptr;
  p2Shape* shape = nullptr;
  p2Body* body = nullptr;
};

// On success the link, object, state and traits are all non-null. The helpers below rely on this
// and use GetPhysicsGameLink() without a check, so they may be called only after both sides have
// resolved.
bool Resolve(p2Shape* shape, Side* side) {
  PhysicsGameLink* link = GetPhysicsGameLink();
  side->shape = shape;
  side->body = shape->GetBody();
  side->object = static_cast<GameObject*>(side->body->mUserData);
  if (!link || !side->object) return false;
  side->state = link->Physics(side->object);
  side->traits = link->Traits(side->object);
  return side->state && side->traits;
}

bool ResolvePair(p2Shape* shape1, p2Shape* shape2, Side* s1, Side* s2) {
  return Resolve(shape1, s1) && Resolve(shape2, s2);
}

bool EditMode() { return PhysicsManager().GetEditMode() != 0; }

// Makes at most one call per contact, even when both sides have a callback; the first side's
// callback then wins. The mask joins the objectives of the sides that have one: masks 1 and 4
// arrive as 5. added is 1 for a new contact and 0 for an ended one.
void CallContactCallback(const Side& s1, const Side& s2, int added) {
  if (!s1.state->contactCallback && !s2.state->contactCallback) return;
  uint32_t mask = 0;
  if (s1.state->contactCallback) mask |= s1.state->objectiveMask;
  if (s2.state->contactCallback) mask |= s2.state->objectiveMask;
  PhysicsContactCallback cb =
      s1.state->contactCallback ? s1.state->contactCallback : s2.state->contactCallback;
  cb(s1.object, s2.object, mask, added);
}

GameObject* RootOf(GameObject* object) { return GetPhysicsGameLink()->Root(object); }

// Can be null when the root has no physics component, even though the part has one.
PhysicsSharedState* RootState(GameObject* object) { return GetPhysicsGameLink()->Physics(RootOf(object)); }

uint32_t EventHash(const char* name) { return Sink().EventId(name); }

// Names are compared by id, so the empty name and "0" count as no event whatever ids the sink
// gives them.
bool HasEvent(const PhysicsTraits& traits) {
  uint32_t hash = EventHash(traits.collisionEvent);
  return hash != 0 && hash != EventHash("") && hash != EventHash("0");
}

bool IsHard(const PhysicsTraits& traits) {
  return traits.collisionEvent && std::strstr(traits.collisionEvent, "hard") != nullptr;
}

// Starts the event at most once per interval and otherwise only raises the volume. A new interval
// accepts a quieter contact as well, since lastSoundVolume is overwritten when the event starts.
void Sound(const Side& side, float volume) {
  CollisionSoundSink& sink = Sink();
  PhysicsSharedState* st = side.state;
  int32_t now = gFrameClock();
  if (static_cast<float>(now - st->lastSoundTime) * kFrameClockUnit >
      PhysicsContactListener::kSoundInterval) {
    // Stored before posting, so an event that fails to start still uses up the interval.
    st->lastSoundTime = now;
    if (sink.PostEvent(EventHash(side.traits->collisionEvent), st->collisionSFX)) {
      sink.SetVolume(st->collisionSFX, volume);
      st->lastSoundVolume = volume;
    }
  } else if (volume > st->lastSoundVolume) {
    sink.SetVolume(st->collisionSFX, volume);
    st->lastSoundVolume = volume;
  }
}

// Stores the object's link target rather than the object itself; FromTarget leads back to the
// object.
void BindTo(datamodel::ObjectReference& ref, GameObject* object) {
  ref.BindToObject(GetPhysicsGameLink()->Target(object));
}

bool IsBound(const datamodel::ObjectReference& ref) { return ref.object != nullptr; }

}  // namespace

void InstallCollisionSoundSink(CollisionSoundSink* sink) { gSoundSink = sink; }
CollisionSoundSink* GetCollisionSoundSink() { return gSoundSink; }

void SetPhysicsClockSources(PlayClockSource playClock, FrameClockSource frameClock) {
  gPlayClock = playClock ? playClock : ZeroPlayClock;
  gFrameClock = frameClock ? frameClock : ZeroFrameClock;
}

// One instance for the whole program, made on first use, so the tracked body and its touching list
// are shared by all callers.
PhysicsContactListener& GetPhysicsContactListener() {
  static PhysicsContactListener listener;
  return listener;
}

PhysicsBoundaryListener& GetPhysicsBoundaryListener() {
  static PhysicsBoundaryListener listener;
  return listener;
}

PhysicsDebugDraw& GetPhysicsDebugDraw() {
  static PhysicsDebugDraw draw;
  return draw;
}

// The sink is not owned and must stay alive until it is replaced or set to null; with null the
// draw calls are dropped.
void SetPhysicsDebugDrawSink(p2DebugDraw* sink) { gDebugDrawSink = sink; }

void PhysicsDebugDraw::DrawPolygon(const p2Vec2* vertices, int32_t count, const p2Color& color) {
  if (gDebugDrawSink) gDebugDrawSink->DrawPolygon(vertices, count, color);
}
void PhysicsDebugDraw::DrawCircle(const p2Vec2& center, float radius, const p2Color& color) {
  if (gDebugDrawSink) gDebugDrawSink->DrawCircle(center, radius, color);
}
void PhysicsDebugDraw::DrawSegment(const p2Vec2& p1, const p2Vec2& p2, const p2Color& color) {
  if (gDebugDrawSink) gDebugDrawSink->DrawSegment(p1, p2, color);
}
void PhysicsDebugDraw::DrawXForm(const p2XForm& xf) {
  if (gDebugDrawSink) gDebugDrawSink->DrawXForm(xf);
}

// Handles a new contact. Pickups, the key object callback and glue also work in edit mode, while
// teleporting, bursting and eating need play mode.
void PhysicsContactListener::Add(const p2ContactPoint* point) {
  Side s[2];
  if (!ResolvePair(point->shape1, point->shape2, &s[0], &s[1])) return;
  PhysicsGameLink* link = GetPhysicsGameLink();
  c2DPhysicsManager& manager = PhysicsManager();
  const bool edit = EditMode();

  // Pickups touched by a key object, and the key object's own callback.
  for (int i = 0; i < 2; ++i) {
    Side& x = s[i];
    Side& y = s[1 - i];
    uint32_t flags = link->Flags(x.object);
    // The pickup must have role 1 itself, but the other side is judged by its root, so any part of
    // a key object can touch it.
    if (link->Role(x.object) == 1 && !(flags & 0x8) && link->Role(RootOf(y.object)) == 2) {
      link->SetFlags(x.object, flags | 0x4);
    }
    if (link->Role(RootOf(x.object)) == 2 && manager.GetKeyObjectCallback()) {
      manager.GetKeyObjectCallback()(x.object, y.object);
    }
  }

  // Teleporters take massive objects in play mode.
  for (int i = 0; i < 2; ++i) {
    Side& x = s[i];
    Side& y = s[1 - i];
    // Only the root of a teleporter reacts, and objects with a mass trait of 0 are left alone.
    if (x.traits->teleporter && RootOf(x.object) == x.object && !y.traits->teleporter &&
        y.traits->mass != 0.0f && !edit) {
      link->OnTeleporterContact(x.object, y.object);
    }
  }

  // A glued blob that touches a new partner.
  for (int i = 0; i < 2; ++i) {
    Side& x = s[i];
    Side& y = s[1 - i];
    PhysicsSharedState* xs = x.state;
    if (!x.traits->glue || xs->glueTimer != 0.0f || IsBound(xs->gluePartnerReference) ||
        y.shape->IsSensor() || y.traits->glue || !xs->glued) {
      continue;
    }
    // A glued blob whose host reference is empty has nothing left to hold on to, so it is marked
    // for removal.
    if (!IsBound(xs->glueHostReference)) {
      xs->flags |= PhysicsSharedState::kRemoveRequest;
      continue;
    }
    GameObject* host = link->FromTarget(xs->glueHostReference.object);
    // The new partner must belong to a different root than the host, and the contact must lie on
    // the positive y side of the blob's own frame.
    if (host && RootOf(host) != RootOf(y.object) && x.body->GetLocalPoint(point->position).y > 0.0f) {
      BindTo(xs->gluePartnerReference, y.object);
      // Kept in the partner's frame, so the point stays correct as the partner moves.
      xs->gluePoint = y.body->GetLocalPoint(point->position);
    }
  }

  Buttons(point);
  CallContactCallback(s[0], s[1], 1);

  // Sharp objects burst, eaters eat, once each and not mid-teleport.
  auto fadeOk = [](const PhysicsSharedState* st) { return st->fade < 0.0f || st->fade > 0.7f; };
  // A fade of -1 or 0.8 passes and 0.5 does not; one side in mid-fade blocks the rules for both.
  if (!edit && fadeOk(s[0].state) && fadeOk(s[1].state)) {
    for (int i = 0; i < 2; ++i) {
      Side& x = s[i];
      Side& y = s[1 - i];
      // Read afresh in each pass, so the first pass affects the second. If both objects are sharp
      // and burstable, s[0] is marked first, and s[1] then survives because its partner is already
      // being removed.
      bool yRemoving = (y.state->flags & PhysicsSharedState::kRemoveRequest) != 0;
      if (x.traits->burstable && y.traits->sharp && !yRemoving && x.state->burstBy == 0) {
        x.state->flags |= PhysicsSharedState::kRemoveRequest;
        x.state->burstBy = static_cast<int32_t>(link->Id(y.object));
      }
      if ((x.traits->edible || x.traits->cauldronIngredient) && (y.traits->eater || y.traits->cauldron) &&
          !yRemoving && x.state->eaten == 0) {
        x.state->flags |= PhysicsSharedState::kRemoveRequest;
        x.state->eaten = 1;
      }
    }
  }

  CollisionSound(point);
}

// Loudness comes from the speed along the contact normal alone, so sliding contacts stay quiet.
// Sensors make no sound.
void PhysicsContactListener::CollisionSound(const p2ContactPoint* point) {
  Side s[2];
  if (!ResolvePair(point->shape1, point->shape2, &s[0], &s[1])) return;
  if (point->shape1->IsSensor() || point->shape2->IsSensor()) return;
  float speed = std::fabs(p2Dot(point->velocity, point->normal));
  if (!(speed > 1.0f)) return;

  const bool edit = EditMode();
  bool has[2], hard[2];
  bool jointedEdit = false;
  for (int i = 0; i < 2; ++i) {
    has[i] = HasEvent(*s[i].traits);
    hard[i] = has[i] && IsHard(*s[i].traits);
    if (edit && s[i].traits->buildingBlock && s[i].body->GetJointList()) jointedEdit = true;
  }
  bool sounds[2] = {has[0], has[1]};
  if (has[0] && has[1]) {
    // When exactly one side is hard, only the other side sounds. When both are hard or both are
    // not, each side sounds, unless they share one event, which is then played once for s[0].
    if (hard[0] != hard[1]) {
      sounds[0] = !hard[0];
      sounds[1] = !hard[1];
    } else if (EventHash(s[0].traits->collisionEvent) == EventHash(s[1].traits->collisionEvent)) {
      sounds[1] = false;
    }
  }
  if (jointedEdit) {
    // Jointed building blocks are damped while the player builds: a speed of 30 counts as 3, and
    // one of 9 drops to 0.9 and is silent.
    speed *= 0.1f;
    if (speed < 1.0f) return;
  }
  // A speed of 8 gives (8 - 1) / 14 * 100 = 50; speeds from 15 up are held at 100.
  float volume = (speed - 1.0f) * kVolumeScale * 100.0f;
  volume = std::fmin(std::fmax(volume, 0.0f), 100.0f);
  for (int i = 0; i < 2; ++i) {
    if (sounds[i]) Sound(s[i], volume);
  }
}

// Runs for new and for persisting contacts, so an object already resting on a button can still
// press it when it moves fast enough.
void PhysicsContactListener::Buttons(const p2ContactPoint* point) {
  Side s[2];
  if (!ResolvePair(point->shape1, point->shape2, &s[0], &s[1])) return;
  if (EditMode()) return;
  PhysicsGameLink* link = GetPhysicsGameLink();
  const float now = gPlayClock();
  for (int i = 0; i < 2; ++i) {
    Side& x = s[i];
    Side& y = s[1 - i];
    if (!x.traits->button) continue;
    // The partner's first shape decides whether it counts as a sensor, even if another of its
    // shapes made the contact.
    p2Shape* yFirst = y.body->GetShapeList();
    if (yFirst && yFirst->IsSensor()) continue;
    if (RootOf(x.object) == RootOf(y.object)) continue;
    if (!(now - x.traits->bouncerRecycleTime > x.state->lastBounceTime)) continue;
    // A button with a nonzero boomBlockButton accepts only partners with the same value; 0 accepts
    // all.
    if (x.traits->boomBlockButton != 0.0f && y.traits->boomBlockButton != x.traits->boomBlockButton) continue;
    // Uses the full relative speed, not just the part along the normal as the collision sound
    // does.
    float v = point->velocity.Length();
    if (v >= x.traits->buttonImpactVelocityRequired) {
      // The root is marked as well, so a press on one part can be read from the whole object.
      if (PhysicsSharedState* root = RootState(x.object)) root->buttonPressed = 1;
      x.state->buttonPressed = 1;
      // With recycle time 2 and clock 10 this stores 8. At clock 10 the check above compares 8 > 8
      // and fails, and at 10.1 it compares 8.1 > 8 and passes.
      x.state->lastBounceTime = now - x.traits->bouncerRecycleTime;
    } else if (v > 0.1f) {
      link->SendEffectEvent(x.object, kButtonEffectPurpose, 1.0f, -1.0f);
    }
  }
}

// Keeps the list free of duplicates and of the tracked body itself. Once kMaxTouching bodies are
// stored, further ones are dropped.
void PhysicsContactListener::AddTouching(p2Body* body) {
  if (body == mTrackedBody || mTouchingCount >= kMaxTouching) return;
  for (int32_t i = 0; i < mTouchingCount; ++i) {
    if (mTouchingBodies[i] == body) return;
  }
  mTouchingBodies[mTouchingCount++] = body;
}

// Bodies without a resolvable object return early and so never enter the touching list.
void PhysicsContactListener::Persist(const p2ContactPoint* point) {
  Side s[2];
  if (!ResolvePair(point->shape1, point->shape2, &s[0], &s[1])) return;
  if (mTrackedBody) {
    if (s[0].body == mTrackedBody) AddTouching(s[1].body);
    if (s[1].body == mTrackedBody) AddTouching(s[0].body);
  }
  Buttons(point);
}

void PhysicsContactListener::Remove(const p2ContactPoint* point) {
  Side s[2];
  if (!ResolvePair(point->shape1, point->shape2, &s[0], &s[1])) return;
  CallContactCallback(s[0], s[1], 0);
}

// Works on solved contacts. Bouncing, glue, destroyOnContact and contact times need play mode; the
// step references at the end are updated in edit mode too.
void PhysicsContactListener::Result(const p2ContactResult* result) {
  Side s[2];
  if (!ResolvePair(result->shape1, result->shape2, &s[0], &s[1])) return;
  PhysicsGameLink* link = GetPhysicsGameLink();
  const float now = gPlayClock();

  if (!EditMode()) {
    GameObject* root1 = RootOf(s[0].object);
    GameObject* root2 = RootOf(s[1].object);
    if (root1 != root2) {
      // A root without a component gives null here. When a side is its own root, its state is
      // simply stamped twice with the same time.
      for (PhysicsSharedState* st : {link->Physics(root1), link->Physics(root2), s[0].state, s[1].state}) {
        if (st) st->lastContactTime = now;
      }
    }
    for (int i = 0; i < 2; ++i) {
      Side& x = s[i];
      Side& y = s[1 - i];
      // d points from x towards y in both passes, because the result's normal runs from shape1 to
      // shape2.
      p2Vec2 d = i == 0 ? result->normal : -result->normal;
      if (x.traits->destroyOnContact) x.state->flags |= PhysicsSharedState::kRemoveRequest;
      float power = x.traits->bouncerPower;
      // The equality lets a bouncer act on further contacts at the same clock reading, after the
      // first one has set lastBounceTime to now.
      if (power != 0.0f &&
          (now - x.traits->bouncerRecycleTime > x.state->lastBounceTime || x.state->lastBounceTime == now)) {
        // touched limits y to one push until it is cleared, however many contact points it has. A
        // power of 2 pushes y with 60 along d at the contact, and x's root with 60 the other way
        // at its centre, which does not turn it.
        if (!y.state->touched) {
          y.state->touched = 1;
          y.body->ApplyForce((power * 30.0f) * d, result->position);
          PhysicsSharedState* xRoot = RootState(x.object);
          if (xRoot && xRoot->body)
            xRoot->body->ApplyForce((-power * 30.0f) * d, xRoot->body->GetWorldCenter());
        }
        x.state->bounced = 1;
        x.state->lastBounceTime = now;
      }
      // The first sticking of a blob that is not yet glued; Add deals with blobs that already are.
      if (x.traits->glue && x.state->glueTimer == 0.0f && !IsBound(x.state->gluePartnerReference) &&
          !x.state->glued && !y.traits->glue) {
        BindTo(x.state->gluePartnerReference, y.object);
        x.state->gluePoint = y.body->GetLocalPoint(result->position);
        // Equals -d in both passes, so it points from the partner towards the blob.
        x.state->glueNormal = i == 0 ? -result->normal : result->normal;
      }
    }
  }

  // A normal with y above 0.1 puts shape2 on the +y side, so s[1] stands on s[0]; below -0.1 it is
  // the reverse. Nearly sideways contacts in between leave the old references as they are.
  if (result->normal.y > 0.1f) {
    BindTo(s[1].state->stepReference, s[0].object);
    s[1].state->stepPoint = result->position;
  } else if (result->normal.y < -0.1f) {
    BindTo(s[0].state->stepReference, s[1].object);
    s[0].state->stepPoint = result->position;
  }
}

// Only raises the flag; ProcessPendingRemovals later removes the object along with the bodies
// jointed to it. Bodies without an object or component are ignored.
void PhysicsBoundaryListener::Violation(p2Body* body) {
  PhysicsGameLink* link = GetPhysicsGameLink();
  GameObject* object = body ? static_cast<GameObject*>(body->mUserData) : nullptr;
  PhysicsSharedState* state = (link && object) ? link->Physics(object) : nullptr;
  if (state) state->flags |= PhysicsSharedState::kOutOfBounds;
}
