/*
 * Owns the single physics world and ties its bodies to game objects through the installed
 * PhysicsGameLink. A body's mUserData leads to its object, and the link leads from there to the
 * PhysicsSharedState that holds the body, saved mass, start pose and attachment. Init finds the
 * partition that Start builds the world in, so Init comes first. While a body is edited its mass
 * is zero and the real one waits in the shared state. RebuildWorld makes a fresh world from that
 * state, and removals are only flagged until ProcessPendingRemovals carries them out.
 */
#include "physics/manager/c2d_physics_manager.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "framework/math/geometry.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "physics/engine/p2_memory.h"
#include "physics/manager/physics_contact_listener.h"
#include "services/core/print.h"

using gob::GameObject;

namespace {

// Null until SetPhysicsGameLink is called. The lookup helpers below test it, so without a link
// they answer null or default traits.
PhysicsGameLink* gLink = nullptr;

// Serves the engine's raw blocks from the module's partition.
class PartitionAllocator final : public p2PartitionAllocator {
 public:
  void* Allocate(size_t size, const char* source, int line) override {
    return partition ? partition->Allocate(size, source, line) : nullptr;
  }
  void Free(void* block) override {
    if (partition) partition->Free(block);
  }
  MemoryPartition* partition = nullptr;
};

PartitionAllocator gEngineAllocator;

void ReportToAlert(const char* message) { Plim::PrintAlert("physics: %s\n", message); }

constexpr uint8_t kRemoveRequest = PhysicsSharedState::kRemoveRequest;
constexpr uint8_t kOutOfBounds = PhysicsSharedState::kOutOfBounds;
constexpr uint8_t kAttachJointMade = PhysicsSharedState::kAttachJointMade;
constexpr uint8_t kRemovedFromWorld = PhysicsSharedState::kRemovedFromWorld;

GameObject* ObjectOf(const p2Body* body) {
  return body ? static_cast<GameObject*>(body->mUserData) : nullptr;
}

PhysicsSharedState* StateOf(GameObject* object) {
  return (gLink && object) ? gLink->Physics(object) : nullptr;
}

PhysicsSharedState* StateOf(const p2Body* body) { return StateOf(ObjectOf(body)); }

// Falls back to one static default record, so callers can read a trait without a null test.
const PhysicsTraits& TraitsOf(GameObject* object) {
  static const PhysicsTraits kNone;
  const PhysicsTraits* traits = (gLink && object) ? gLink->Traits(object) : nullptr;
  return traits ? *traits : kNone;
}

// The state must not be null. It stores the link's target handle, not the object, so the link has
// to translate it back.
GameObject* AttachTarget(PhysicsSharedState* state) {
  return (gLink && state->attachReference.object) ? gLink->FromTarget(state->attachReference.object)
                                                  : nullptr;
}

// Also wakes the body and restarts its sleep timer; clearing force and torque keeps leftovers from
// acting in the next step.
void ClearMotion(p2Body* body) {
  body->mFlags &= ~p2Body::e_sleepFlag;
  body->mLinearVelocity.SetZero();
  body->mAngularVelocity = 0.0f;
  body->mForce.SetZero();
  body->mTorque = 0.0f;
  body->mSleepTime = 0.0f;
}

// Has to run before the mass is zeroed for editing. The flag keeps the first reading: a body of
// mass 5 enabled twice is still saved as 5, where a second save would store 0 and DisableBody
// could not bring the mass back.
void SaveMassOnce(PhysicsSharedState* state, const p2Body* body) {
  if (state->massSaved) return;
  state->savedMass.mass = body->GetMass();
  state->savedMass.center = body->GetLocalCenter();
  state->savedMass.I = body->GetInertia();
  state->massSaved = 1;
}

}  // namespace

void SetPhysicsGameLink(PhysicsGameLink* link) { gLink = link; }
PhysicsGameLink* GetPhysicsGameLink() { return gLink; }

c2DPhysicsManager& PhysicsManager() {
  static c2DPhysicsManager* manager = new c2DPhysicsManager();
  return *manager;
}

// Built with the program like every module, so the registry knows it before
// the framework's Init phase; it lives for the whole run.
[[maybe_unused]] static c2DPhysicsManager& gRegistered = PhysicsManager();

c2DPhysicsManager::c2DPhysicsManager() {
  mWorldBounds.lowerBound.Set(-150.0f, -100.0f);
  mWorldBounds.upperBound.Set(150.0f, 100.0f);
}

c2DPhysicsManager::~c2DPhysicsManager() { Stop(); }

ModuleResult c2DPhysicsManager::Init(void*) {
  mPartition = MemoryMap::FindPartition(kPartitionName, StringHashUntil(kPartitionName, 0));
  // A missing partition is reported but Init still answers Done. Start then creates no world,
  // which is why the other methods test mWorld.
  if (!mPartition) MemoryMap::ReportError("Couldn't find partition %s", kPartitionName);
  p2SetReportFunction(ReportToAlert);
  return ModuleResult::Done;
}

ModuleResult c2DPhysicsManager::Start() {
  if (mPartition && !mWorld) {
    // The engine's raw blocks follow the world into the partition; it may only
    // be switched while the engine holds nothing.
    if (p2GetHeldBytes() == 0) {
      gEngineAllocator.partition = mPartition;
      p2SetPartition(&gEngineAllocator);
    }
    // The partition aligns to 4 bytes; the world's scratch buffer wants 16.
    constexpr size_t kAlign = alignof(p2World);
    // Asks for kAlign extra bytes to leave room for rounding the address up. mWorldBlock keeps the
    // address as allocated, because that is the one Free needs.
    mWorldBlock = mPartition->Allocate(sizeof(p2World) + kAlign, "2Dphysics_manager", 619);
    if (mWorldBlock) {
      // Rounds up to the next multiple of kAlign. With an alignment of 16, a block at 0x1004
      // becomes 0x1013 with its low four bits cleared, 0x1010, which is 12 bytes in and within the
      // spare room.
      uintptr_t at = (reinterpret_cast<uintptr_t>(mWorldBlock) + kAlign - 1) & ~uintptr_t{kAlign - 1};
      mWorld = new (reinterpret_cast<void*>(at)) p2World(mWorldBounds, p2Vec2(0.0f, 0.0f));
    }
  }
  // Runs with or without a world. ResetBodies records the pose and mass of the bodies present
  // before EnableAllBodies takes their mass away for editing.
  ClearWorld();
  ResetBodies();
  EnableAllBodies();
  mEditMode = 1;
  return ModuleResult::Done;
}

// The world is destroyed in place before its record goes back, so the broad
// phase and the block allocator's chunks return to the partition too.
ModuleResult c2DPhysicsManager::Stop() {
  // Does nothing when there is no world, so the destructor can call Stop whether or not it has
  // already run.
  if (mWorld) {
    mWorld->~p2World();
    if (mPartition) mPartition->Free(mWorldBlock);
    mWorld = nullptr;
    mWorldBlock = nullptr;
    // The engine is switched off this partition only when it holds no bytes, since a held block
    // must go back to the partition it came from.
    if (p2GetHeldBytes() == 0 && p2GetPartition() == &gEngineAllocator) p2SetPartition(nullptr);
  }
  return ModuleResult::Done;
}

ModuleResult c2DPhysicsManager::Update(const int32_t*) {
  if (mWorld) mWorld->DrawDebugData();
  return ModuleResult::Done;
}

// Needs a world. A newly constructed one knows none of these listeners, so RebuildWorld calls this
// again after replacing it.
void c2DPhysicsManager::InstallListeners() {
  mWorld->SetBoundaryListener(&GetPhysicsBoundaryListener());
  mWorld->SetContactListener(&GetPhysicsContactListener());
  GetPhysicsDebugDraw().SetFlags(kDebugDrawFlags);
  mWorld->SetDebugDraw(&GetPhysicsDebugDraw());
}

// Null comes back only without a world or definition, or when the world makes no body. Null,
// invalid or locked-out shapes are skipped, so the returned body may carry fewer shapes than asked
// for, even none.
p2Body* c2DPhysicsManager::CreateBody(const p2BodyDef* bodyDef, GameObject* user,
                                      const p2ShapeDef* const* shapeDefs, int32_t shapeCount,
                                      const p2Vec2* centreOverride) {
  if (!mWorld || !bodyDef) return nullptr;
  p2Body* body = mWorld->CreateBody(bodyDef);
  if (!body) return nullptr;
  body->mUserData = user;
  for (int32_t i = 0; i < shapeCount; ++i) {
    const p2ShapeDef* def = shapeDefs ? shapeDefs[i] : nullptr;
    if (!def) continue;
    const char* message = nullptr;
    // A definition that fails would overrun the shape records or put NaN
    // into the world: it is reported and skipped.
    if (!def->Validate(&message)) {
      p2Report("shape definition %d skipped: %s", i, message ? message : "invalid");
      continue;
    }
    if (mWorld->IsLocked()) continue;
    mWorld->CreateShape(body, def);
  }
  // Has to follow the loop, because the mass is computed from the shapes attached by then.
  body->SetMassFromShapes(centreOverride);
  if (PhysicsSharedState* state = StateOf(user)) state->body = body;
  return body;
}

void c2DPhysicsManager::ClearWorld() {
  if (gLink) {
    // Destroying changes the object list, so the walk restarts each time.
    for (bool destroyed = true; destroyed;) {
      destroyed = false;
      for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
        // The walk ends when a pass meets no root, so DestroyObject has to take the object off the
        // list or this would loop for ever.
        if (gLink->Root(o) == o) {
          gLink->DestroyObject(o);
          destroyed = true;
          break;
        }
      }
    }
  }
  if (mWorld) InstallListeners();
}

void c2DPhysicsManager::SyncFromBody(GameObject* object, const p2XForm& xf) {
  PhysicsSharedState* state = StateOf(object);
  if (!state) return;
  state->startPosition = xf.position;
  state->startRotation = xf.R;
  if (gLink->Flags(object) & 0x2) {
    // A placed object's angle is kept in the steps its save stores, so the
    // start after a reload matches the one before.
    constexpr float kPi = 3.14159265358979f;
    constexpr float kHalfStep = 0.0001f;
    std::uint32_t level = 0;
    int bits = 0;
    RangeToLevels(std::atan2(xf.R.col1.y, xf.R.col1.x), -kPi, kPi, kHalfStep, level, bits);
    // Turns the level back into an angle at 0.0002 radians a level, counted from -pi: level 15708
    // gives 3.1416 - 3.141593, about 0.000007. The clamp keeps the end levels from rounding past
    // pi.
    const float angle = std::fmin(std::fmax(static_cast<float>(level) * 2.0f * kHalfStep - kPi, -kPi), kPi);
    state->startRotation.Set(angle);
  }
}

// Turns a body into one that stays put for editing. Pose and real mass go into the shared state
// first, because SetMass below overwrites the mass with zero.
void c2DPhysicsManager::EnableBody(p2Body* body) {
  if (!body) return;
  GameObject* object = ObjectOf(body);
  if (PhysicsSharedState* state = StateOf(object)) {
    state->editState = 1;
    SyncFromBody(object, body->GetXForm());
    SaveMassOnce(state, body);
  }
  p2MassData md;
  md.mass = 0.0f;
  md.center = body->GetLocalCenter();
  md.I = 0.0f;
  body->SetMass(&md);
  for (p2Shape* s = body->GetShapeList(); s; s = s->GetNext()) s->mRestitution = 0.0f;
  ClearMotion(body);
}

void c2DPhysicsManager::DisableBody(p2Body* body) {
  if (!body) return;
  if (PhysicsSharedState* state = StateOf(body)) {
    // Without a saved mass the body keeps the one it has; restoring an empty record would leave it
    // static.
    if (state->massSaved) body->SetMass(&state->savedMass);
    state->editState = 0;
  }
  ClearMotion(body);
}

void c2DPhysicsManager::FreezeBody(p2Body* body, bool heavy) {
  GameObject* object = ObjectOf(body);
  PhysicsSharedState* state = StateOf(object);
  if (!state || !state->editState || !state->pointerTestEnabled) return;
  DisableBody(body);
  if (state->massSaved) {
    const p2MassData& saved = state->savedMass;
    // Inertia per unit of mass, which keeps the body's resistance to turning in proportion. Saved
    // mass 4 and inertia 2 give k = 0.5, so the heavy case gets mass 2 and inertia 1, the light
    // one mass 1 and inertia 0.5.
    float k = (saved.I > 0.0f && saved.mass > 0.0f) ? saved.I / saved.mass : 1.0f;
    p2MassData md;
    md.center = saved.center;
    if (heavy) {
      md.mass = 2.0f;
      md.I = 2.0f * k;
    } else {
      md.mass = 1.0f;
      md.I = TraitsOf(object).teleporter ? 0.0f : k;
    }
    body->SetMass(&md);
  }
  // Neighbours are passed false, so only the body the call started from can be the heavy one.
  for (p2JointEdge* e = body->GetJointList(); e; e = e->next) FreezeBody(e->other, false);
}

void c2DPhysicsManager::EnableBodyTree(p2Body* body) {
  if (!body) return;
  EnableBody(body);
  for (p2JointEdge* e = body->GetJointList(); e; e = e->next) {
    PhysicsSharedState* other = StateOf(e->other);
    if (other && other->editState) continue;
    // A body without shared state has no editState to mark it as visited. EnableBody has made it
    // static by zeroing its mass, so this test is what ends the walk around a loop.
    if (!other && e->other->IsStatic()) continue;
    EnableBodyTree(e->other);
  }
}

// Makes the current pose of each body its start pose, the one RebuildWorld later puts it back to.
void c2DPhysicsManager::ResetBodies() {
  if (!gLink) return;
  for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
    PhysicsSharedState* state = gLink->Physics(o);
    if (!state || !state->body) continue;
    SyncFromBody(o, state->body->GetXForm());
    SaveMassOnce(state, state->body);
    ClearMotion(state->body);
  }
}

void c2DPhysicsManager::EnableAllBodies() {
  if (!gLink) return;
  for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
    PhysicsSharedState* state = gLink->Physics(o);
    if (state && state->body) EnableBody(state->body);
  }
}

void c2DPhysicsManager::SetCategory(p2Body* body, uint16_t category, bool onlyWhenDifferent) {
  for (p2Shape* s = body->GetShapeList(); s; s = s->GetNext()) {
    if (onlyWhenDifferent && s->mFilter.categoryBits == category) continue;
    s->mFilter.categoryBits = category;
    // Pairs already found were accepted or refused under the old bits, so the world has to judge
    // the shape again.
    if (mWorld) mWorld->Refilter(s);
  }
}

void c2DPhysicsManager::AttachObject(GameObject* target, GameObject* object, const p2Vec2* worldPoint) {
  PhysicsSharedState* state = StateOf(object);
  PhysicsSharedState* targetState = StateOf(target);
  if (!mWorld || !state || !targetState || !state->body || !targetState->body) return;
  if (state->attachReference.object) DetachObject(object);
  // DetachObject removes the joint but leaves attachReference bound. This branch is therefore for
  // an object with no binding yet, while a repeated attach to the same target keeps its stored
  // offset and only makes the joint anew, as RebuildWorld needs.
  if (!state->attachReference.object) {
    state->attachReference.BindToObject(gLink->Target(target));
    // Stored in the object's own frame, so the anchor can be found again with GetWorldPoint once
    // the body has been rebuilt and placed.
    state->attachOffset = worldPoint ? state->body->GetLocalPoint(*worldPoint) : p2Vec2();
    state->flags &= ~kAttachJointMade;
  }
  if (AttachTarget(state) != target || (state->flags & kAttachJointMade)) return;
  state->flags |= kAttachJointMade;

  p2RevoluteJointDef jd;
  jd.Initialize(state->body, targetState->body, worldPoint ? *worldPoint : state->body->GetWorldCenter());
  jd.collideConnected = false;
  const PhysicsTraits& traits = TraitsOf(object);
  // Building blocks with jointAttach get a hinge that turns freely, or is driven outside edit mode
  // when they have a speed. Anything else gets limits of 0 to 0, which hold the present angle like
  // a weld.
  if (traits.buildingBlock && traits.jointAttach != 0) {
    if (traits.moveSpeed != 0.0f && !mEditMode) {
      float d = gLink->IsRootObjectMarked(object) ? -1.0f : 1.0f;
      jd.enableMotor = true;
      // With moveSpeed 2 the motor runs at -2, or at +2 when the object's root is marked.
      jd.motorSpeed = -(traits.moveSpeed * d);
      jd.maxMotorTorque = 100.0f;
    }
  } else {
    jd.enableLimit = true;
    jd.lowerAngle = 0.0f;
    jd.upperAngle = 0.0f;
  }
  mWorld->CreateJoint(&jd);
  // Category 0 shares no bit with any collision mask, so an attached hook stops matching other
  // shapes; DetachObject gives it category 1 again.
  if (traits.hook && !traits.sensor) SetCategory(state->body, 0, false);
}

void c2DPhysicsManager::DetachObject(GameObject* object) {
  PhysicsSharedState* state = StateOf(object);
  if (!state) return;
  GameObject* target = AttachTarget(state);
  PhysicsSharedState* targetState = StateOf(target);
  if ((state->flags & kAttachJointMade) && mWorld && state->body && targetState && targetState->body) {
    p2Body* other = targetState->body;
    for (p2JointEdge* e = state->body->GetJointList(); e;) {
      // Read before DestroyJoint, because the edge goes away with its joint.
      p2JointEdge* next = e->next;
      if (e->other == other) {
        // Cleared first, or the state would keep a pointer to a destroyed joint.
        if (state->joint == e->joint) state->joint = nullptr;
        mWorld->DestroyJoint(e->joint);
      }
      e = next;
    }
  }
  state->flags &= ~kAttachJointMade;
  if (TraitsOf(object).hook && state->body) SetCategory(state->body, 1, false);
}

void c2DPhysicsManager::DestroyObjectBody(GameObject* object) {
  PhysicsSharedState* state = StateOf(object);
  if (!state) return;
  if (state->body) {
    // Destroying a body also destroys its joints, so neighbours that remember one of them must
    // forget it while the joint list can still be walked.
    for (p2JointEdge* e = state->body->GetJointList(); e; e = e->next) {
      PhysicsSharedState* other = StateOf(e->other);
      if (other && other->joint == e->joint) other->joint = nullptr;
    }
    if (mWorld) mWorld->DestroyBody(state->body);
  }
  state->body = nullptr;
  state->joint = nullptr;
}

void c2DPhysicsManager::RebuildWorld() {
  if (!mWorld || !gLink) return;
  // The old world is emptied first, while its bodies and joints are still valid. Start poses and
  // attachReference stay in the shared state for the passes below.
  for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
    if (gLink->Physics(o)) {
      DetachObject(o);
      DestroyObjectBody(o);
    }
    gLink->ReleaseEffects(o);
  }
  mWorld->~p2World();
  // Reuses the same storage, so no allocation for the world record can fail here and mWorldBlock
  // still fits for Stop.
  mWorld = new (mWorld) p2World(mWorldBounds, p2Vec2(0.0f, 0.0f));
  InstallListeners();
  gLink->ForgetWorldBodies();

  for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
    if (gLink->Root(o) != o) continue;
    for (GameObject* part = o; part; part = gLink->NextPart(part)) {
      gLink->CreateBody(part);
      gLink->ResetAI(part);
      gLink->UpdateObjectMatrix(part, true);
    }
  }
  for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
    PhysicsSharedState* state = gLink->Physics(o);
    if (!state || !state->body) continue;
    // SetXForm refuses to move a frozen body, so the flag has to go first.
    state->body->mFlags &= ~p2Body::e_frozenFlag;
    state->body->SetXForm(state->startPosition,
                          std::atan2(state->startRotation.col1.y, state->startRotation.col1.x));
  }
  // A separate pass, because a joint needs both bodies to exist and stand at their start poses
  // before its anchor is worked out.
  for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
    PhysicsSharedState* state = gLink->Physics(o);
    GameObject* target = state ? AttachTarget(state) : nullptr;
    if (!target || !state->body) continue;
    p2Vec2 point = state->body->GetWorldPoint(state->attachOffset);
    AttachObject(target, o, &point);
  }
  UpdateTouchingPairs();
}

void c2DPhysicsManager::ProcessPendingRemovals() {
  if (!gLink) return;
  for (GameObject* o = gLink->FirstObject(); o; o = gLink->NextObject(o)) {
    PhysicsSharedState* state = gLink->Physics(o);
    if (!state || !(state->flags & (kRemoveRequest | kOutOfBounds))) continue;
    uint8_t outOfBounds = state->flags & kOutOfBounds;
    // An out-of-bounds object keeps its joints for now, since ProcessRemovedObject passes the flag
    // along them.
    if (!outOfBounds) DetachObject(o);
    if (gLink->Root(o) != o) {
      ProcessRemovedObject(o);
      continue;
    }
    bool all = TraitsOf(o).autoKillChildren;
    for (GameObject* part = o; part; part = gLink->NextPart(part)) {
      // A removed root takes its hooks with it, and its remaining parts only when autoKillChildren
      // is set.
      if (part != o && !all && !TraitsOf(part).hook) continue;
      PhysicsSharedState* partState = gLink->Physics(part);
      if (!partState) continue;
      partState->flags |= outOfBounds;
      ProcessRemovedObject(part);
    }
  }
}

void c2DPhysicsManager::ProcessRemovedObject(GameObject* object) {
  PhysicsSharedState* state = StateOf(object);
  if (!state) return;
  if (state->body) {
    GameObject* root = gLink->Root(object);
    for (p2JointEdge* e = state->body->GetJointList(); e; e = e->next) {
      GameObject* other = ObjectOf(e->other);
      PhysicsSharedState* otherState = StateOf(other);
      if (!otherState) continue;
      if (state->flags & kOutOfBounds) {
        // Spreads to jointed bodies that have mass, so ground and other static bodies stay. A
        // neighbour the current walk has already passed is dealt with at the next call.
        if (e->other->GetMass() > 0.0f) otherState->flags |= kOutOfBounds;
      } else if (TraitsOf(other).hook && otherState->body && gLink->Root(other) != root) {
        SetCategory(otherState->body, 1, true);
      }
    }
    if (state->flags & kOutOfBounds) gLink->StopEffectsOnDestruction(object);
    DestroyObjectBody(object);
  }
  // Clearing the requests keeps the next pass from handling the object again; it stays on the
  // list, marked as removed and parked at kRemovedY.
  state->flags &= ~(kRemoveRequest | kOutOfBounds);
  state->flags |= kRemovedFromWorld;
  gLink->SetWorldPositionY(object, kRemovedY);
}

// Depth-first walk in which the output array is also the record of visited bodies, so loops of
// joints end. The caller's array needs room for kMaxJointedBodies entries; further bodies are
// dropped.
void c2DPhysicsManager::CollectJointed(p2Body* body, p2Body** bodies, int32_t* count) {
  if (*count >= kMaxJointedBodies) return;
  for (int32_t i = 0; i < *count; ++i) {
    if (bodies[i] == body) return;
  }
  bodies[(*count)++] = body;
  for (p2JointEdge* e = body->GetJointList(); e; e = e->next) {
    // Distance joints do not join a group: from A hinged to B, with B tied to C by a distance
    // joint, the result is A and B.
    if (e->joint->GetType() == e_distanceJoint) continue;
    CollectJointed(e->other, bodies, count);
  }
}

int32_t c2DPhysicsManager::GetJointedBodies(p2Body** bodies, p2Body* start) {
  int32_t count = 0;
  if (bodies && start) CollectJointed(start, bodies, &count);
  return count;
}

// Joins building blocks that meet: those sharing a category bit are welded where they touch,
// others are hinged where the centre of one lies inside the other. It does not look for joints
// already made; RebuildWorld runs it once the bodies are placed.
void c2DPhysicsManager::UpdateTouchingPairs() {
  if (!mWorld || !gLink) return;
  for (p2Body* q = mWorld->GetBodyList(); q; q = q->GetNext()) {
    GameObject* qo = ObjectOf(q);
    PhysicsSharedState* qs = StateOf(qo);
    if (!qs || !TraitsOf(qo).buildingBlock) continue;
    int32_t partners = 0;
    // Starting after q looks at each pair once.
    for (p2Body* p = q->GetNext(); p; p = p->GetNext()) {
      GameObject* po = ObjectOf(p);
      PhysicsSharedState* ps = StateOf(po);
      if (!ps || !TraitsOf(po).buildingBlock) continue;
      if (qs->categoryBits & ps->categoryBits) {
        p2Vec2 c;
        if (!AreBodiesTouching(q, p, &c)) continue;
        // The cap counts the welds found in q's own scan. Later touching blocks are passed over,
        // but the scan goes on because a block further down may still get a hinge.
        if (partners++ >= kMaxWeldPartners) continue;
        p2RevoluteJointDef jd;
        jd.body1 = q;
        jd.body2 = p;
        jd.localAnchor1 = q->GetLocalPoint(c);
        jd.localAnchor2 = p->GetLocalPoint(c);
        // The limits stay at their default of 0 to 0 around this angle, so the present tilt is
        // kept: q at 0.2 and p at 0.5 give 0.3.
        jd.referenceAngle = p->GetAngle() - q->GetAngle();
        jd.enableLimit = true;
        jd.collideConnected = false;
        mWorld->CreateJoint(&jd);
        continue;
      }
      struct Side {
        p2Body* body;
        GameObject* object;
        p2Body* otherBody;
        GameObject* otherObject;
      };
      // Both orders are tried, so either block can be the one that turns, and a pair gets two
      // joints when both sides qualify.
      const Side sides[2] = {{q, qo, p, po}, {p, po, q, qo}};
      for (const Side& side : sides) {
        const PhysicsTraits& traits = TraitsOf(side.object);
        if (traits.jointAttach == 0) continue;
        const p2Vec2& centre = side.body->GetWorldCenter();
        if (!IsPointInsideObject(side.otherObject, centre.x, centre.y)) continue;
        p2RevoluteJointDef jd;
        jd.Initialize(side.body, side.otherBody, centre);
        // Blocks hang freely while editing; the motor is added only when the joint is made outside
        // edit mode.
        if (traits.moveSpeed != 0.0f && !mEditMode) {
          float d = gLink->IsRootObjectMarked(side.object) ? -1.0f : 1.0f;
          jd.enableMotor = true;
          jd.motorSpeed = traits.moveSpeed * d;
          jd.maxMotorTorque = traits.motorTorque;
        }
        mWorld->CreateJoint(&jd);
      }
    }
  }
}
