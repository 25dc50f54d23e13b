/*
 * Carries out the play world's operations by walking the live game objects and passing body work
 * to the physics manager. Removal runs in stages: ProcessRemovalRequests stops effects, marks
 * spawned roots and awards bonuses, and DestroyOneFinishedSpawnedObject later frees a marked root
 * once its effects are over. Pickups go through flags in the same way, from touched to collected,
 * until ClearPickupMarks resets them. The counting functions at the end only read object flags and
 * entries.
 */
#include "gameplay/world/physics_play_world.h"

#include "objects/gob/game_objects.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/vfx/vfx_plugin.h"
#include "physics/manager/c2d_physics_manager.h"

namespace {

constexpr int32_t kEffectPurposeRemoved = 2;
constexpr int32_t kRolePickup = 1;
constexpr int32_t kRoleKeyObject = 2;
constexpr int32_t kSparkPickup = 1;
constexpr int32_t kMultiplierPickup = 2;

gob::GameObjectManager& Objects() { return gob::GameObjectManager::Get(); }

// Whether the object or one of its following parts hangs a key object on
// its hook (a balloon carrying the key ball, say).
bool CarriesKeyObject(gob::GameObject* object) {
  // The walk starts at the given part and follows GetNextPart, so parts before it are not
  // examined. The hooked object is judged by its root's role, since the hook may hold any part of
  // a key object.
  for (gob::GameObject* p = object; p; p = p->GetNextPart()) {
    const gob::PhysicsComponent* pc = gob::GetPhysicsComponent(p);
    if (!pc || !pc->descriptor || pc->descriptor->Hook == 0) continue;
    auto* hooked = static_cast<gob::GameObject*>(pc->attachReference.object);
    if (hooked && hooked->GetRoot() && hooked->GetRoot()->role == kRoleKeyObject) return true;
  }
  return false;
}

}  // namespace

// One simulated object (kind 0) without a physics component, without a ready body or with an
// attachId still set makes the whole world unready. With a world but no such objects the answer is
// true.
bool PhysicsPlayWorld::AreObjectsReady() {
  if (!PhysicsManager().GetWorld()) return false;
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    if (o->kind != 0) continue;
    const gob::PhysicsComponent* pc = gob::GetPhysicsComponent(o);
    if (!pc || !(pc->flags & PhysicsSharedState::kBodyReady) || pc->attachId != 0) return false;
  }
  return true;
}

uint8_t PhysicsPlayWorld::GetEditMode() { return PhysicsManager().GetEditMode(); }
void PhysicsPlayWorld::SetEditMode(uint8_t editMode) { PhysicsManager().SetEditMode(editMode); }

// Restarting relies on DestroyObject taking the object out of the walk; if it stayed listed, the
// loop would find it again and not end.
void PhysicsPlayWorld::DestroySpawnedObjects() {
  // Destruction can free later parts of the walk, so start again each time.
  for (gob::GameObject* o = Objects().FirstObject(); o;) {
    if (o->flags & gob::kFlagCreatedInPlay) {
      Objects().DestroyObject(o);
      o = Objects().FirstObject();
    } else {
      o = Objects().NextObject(o);
    }
  }
}

void PhysicsPlayWorld::ResetBodies() { PhysicsManager().ResetBodies(); }
void PhysicsPlayWorld::RebuildWorld() { PhysicsManager().RebuildWorld(); }
void PhysicsPlayWorld::EnableAllBodies() { PhysicsManager().EnableAllBodies(); }

// Without a world the value is dropped, not kept for a world built later.
void PhysicsPlayWorld::SetGravity(float x, float y) {
  if (p2World* world = PhysicsManager().GetWorld()) world->SetGravity(p2Vec2(x, y));
}

// Both a removal request and leaving the bounds stop the effects and mark a spawned root, but only
// a request that is not a swallow sends the removal effect and can score. The request bits are
// only read here, not cleared.
void PhysicsPlayWorld::ProcessRemovalRequests() {
  PhysicsGameLink* link = GetPhysicsGameLink();
  if (!link) return;
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    PhysicsSharedState* ps = link->Physics(o);
    if (!ps || !(ps->flags & (PhysicsSharedState::kRemoveRequest | PhysicsSharedState::kOutOfBounds)))
      continue;
    link->StopEffectsOnDestruction(o);
    // A spawned object whose life ended goes for good once its effects
    // have played out; until then it stays parked out of the world.
    gob::GameObject* spawned = o->GetRoot();
    if (spawned && (spawned->flags & gob::kFlagCreatedInPlay)) {
      // The mark goes on the root, even when only one part was removed, because
      // DestroyOneFinishedSpawnedObject looks at roots alone.
      if (gob::PhysicsComponent* rc = gob::GetPhysicsComponent(spawned)) rc->destroyWhenEffectsEnd = 1;
    }
    if ((ps->flags & PhysicsSharedState::kRemoveRequest) && !(ps->flags & PhysicsSharedState::kSwallowed)) {
      link->SendEffectEvent(o, kEffectPurposeRemoved, 0.0f, 0.0f);
      // A key object losing one of its parts destroyed itself.
      gob::GameObject* root = o->GetRoot();
      // The score check comes after the effect event, so effects still play when no score is
      // attached.
      if (!score) continue;
      // The root test excludes the key object's own root, whose removal is not a self-destruction.
      // At most one bonus is given per removed object, and this one takes precedence over the
      // carried key object.
      if (root && root != o && root->role == kRoleKeyObject) {
        score->AddBonus("SELF_DESTRUCTION");
      } else if (CarriesKeyObject(o)) {
        score->AddBonus("BURSTER");
      }
    }
  }
}

// Destroys at most one object per call and returns at once, so the walk never steps on from a
// freed object. Other finished objects wait for later calls.
void PhysicsPlayWorld::DestroyOneFinishedSpawnedObject() {
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    if (!(o->flags & gob::kFlagCreatedInPlay) || o->GetRoot() != o) continue;
    const gob::PhysicsComponent* pc = gob::GetPhysicsComponent(o);
    if (pc && pc->destroyWhenEffectsEnd) {
      // Its effects play out first: a spark burst is not cut off mid-air.
      const gob::EffectEmitter* emitter = gob::GetEffectEmitter(o);
      // An object still showing effects is passed over rather than waited for, so a finished one
      // behind it can go now.
      if (emitter && emitter->AnyActive()) continue;
      Objects().DestroyObject(o);
      return;
    }
  }
}

void PhysicsPlayWorld::ProcessPendingRemovals() { PhysicsManager().ProcessPendingRemovals(); }

void PhysicsPlayWorld::Step(float seconds) {
  if (p2World* world = PhysicsManager().GetWorld()) world->Step(seconds);
}

// Zeroes force and torque on each body in the world's list, so nothing gathered for one step acts
// again in the next.
void PhysicsPlayWorld::ClearForces() {
  p2World* world = PhysicsManager().GetWorld();
  if (!world) return;
  for (p2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
    b->mForce.SetZero();
    b->mTorque = 0.0f;
  }
}

void PhysicsPlayWorld::CollectTouchedPickups() {
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    if (o->role != kRolePickup || !(o->flags & gob::kFlagPickupTouched) || (o->flags & gob::kFlagPickupCollected))
      continue;
    // Set before scoring, this bit makes the filter above skip the pickup next time, so it counts
    // once even while its touched bit stays set.
    o->flags |= gob::kFlagPickupCollected;
    // Its model's "hidden" variable takes it out of the picture until Stop.
    o->SetModelParameter(true);
    if (!score || !o->entry) continue;
    if (o->entry->Pickup == kSparkPickup) {
      score->AddSparkPickup();
    } else if (o->entry->Pickup == kMultiplierPickup) {
      score->AddBonus("MULTIPLIER");
    }
  }
}

// Both bits must go: with touched left set, the next CollectTouchedPickups would collect the
// pickup again without a new touch.
void PhysicsPlayWorld::ClearPickupMarks() {
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    if (o->role != kRolePickup) continue;
    o->flags &= ~(gob::kFlagPickupTouched | gob::kFlagPickupCollected);
    o->SetModelParameter(false);
  }
}

// The two flags may sit on different objects, and parts count as well as roots.
bool IsGoalPairPresent() {
  bool start = false, goal = false;
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    start |= (o->flags & gob::kFlagStartObject) != 0;
    goal |= (o->flags & gob::kFlagGoalObject) != 0;
  }
  return start && goal;
}

int32_t CountObjectsUsed() {
  int32_t count = 0;
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    if (o->GetRoot() != o || !(o->flags & gob::kFlagPlacedByPlayer)) continue;
    if (o->flags & (gob::kFlagStartObject | gob::kFlagGoalObject)) continue;
    const bool worldObject = o->entry != nullptr && o->entry->WorldObject != 0;
    // A placed object with the key-object bit is skipped when its entry is missing or has
    // WorldObject 0, and counted when WorldObject is set. Start and goal objects are already gone
    // by here, whatever their entry says.
    if ((o->flags & gob::kFlagKeyObject) && !worldObject) continue;
    ++count;
  }
  return count;
}

// Unlike CountObjectsUsed, this leaves out each object with the key-object bit, so a placed world
// object carrying that bit adds one there and none here.
int32_t CountUserObjects() {
  int32_t count = 0;
  for (gob::GameObject* o = Objects().FirstObject(); o; o = Objects().NextObject(o)) {
    if (o->GetRoot() == o && (o->flags & gob::kFlagPlacedByPlayer) &&
        !(o->flags & (gob::kFlagStartObject | gob::kFlagGoalObject | gob::kFlagKeyObject))) ++count;
  }
  return count;
}
