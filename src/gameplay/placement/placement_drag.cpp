// Dragging placed objects, building-block glue and the player-puzzle goal
// objects of the object placement mode.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"

using gob::GameObject;
using gob::GameObjectManager;

namespace {

GameObjectManager& Objects() { return GameObjectManager::Get(); }
bool EditMode() { return PhysicsManager().GetEditMode() != 0; }

// Gives null both for an object without a physics component and for one whose component has no
// body, so callers check the result before using it.
p2Body* BodyOf(GameObject* object) {
  gob::PhysicsComponent* c = gob::GetPhysicsComponent(object);
  return c != nullptr ? c->body : nullptr;
}

bool IsBuildingBlock(GameObject* object) {
  return object != nullptr && object->part != nullptr && object->part->Physics.BuildingBlock != 0;
}

bool IsHook(GameObject* object) {
  return object != nullptr && object->part != nullptr && object->part->Physics.Hook != 0;
}

bool HasJoints(p2Body* body) { return body != nullptr && body->GetJointList() != nullptr; }

bool HasDistanceJoint(p2Body* body) {
  for (p2JointEdge* e = body != nullptr ? body->GetJointList() : nullptr; e != nullptr; e = e->next) {
    if (e->joint->GetType() == e_distanceJoint) return true;
  }
  return false;
}

const char* EntryName(const gob::GameObjectDictionaryEntry* entry) {
  datamodel::DataObject* object = entry != nullptr ? Objects().GetEntryDataObject(entry) : nullptr;
  return object != nullptr ? object->InstanceName.text : nullptr;
}

// True only when there is neither a current puzzle nor puzzle mode. UpdateDrag clears the free
// goal flag only in this state.
bool Free() { return gCurrentPuzzle == nullptr && !Game::Instance().IsPuzzleMode(); }

void WakeAndPush(p2Body* body, const p2Vec2& impulse, const p2Vec2& point) {
  body->WakeUp();
  body->ApplyImpulse(impulse, point);
}

}  // namespace

// --- glue --------------------------------------------------------------------------------------

void UnglueBuildingBlocks() {
  // Strips the joints from every building block in the world, not just from the dragged one, and
  // whatever their type. UpdateDrag calls it when glue is broken by hand and again on release,
  // before contacts are evaluated afresh.
  p2World* world = PhysicsManager().GetWorld();
  if (world == nullptr) return;
  for (p2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext()) {
    auto* object = static_cast<GameObject*>(body->mUserData);
    if (!IsBuildingBlock(object)) continue;
    // Destroying a joint unlinks its edge from both bodies, so the list head is read again on each
    // pass. Stepping through a saved edge would read freed memory.
    while (p2JointEdge* e = body->GetJointList()) {
      // The part that stored the joint must not keep a dangling pointer.
      for (p2Body* b : {e->joint->GetBody1(), e->joint->GetBody2()}) {
        gob::PhysicsComponent* c = gob::GetPhysicsComponent(static_cast<GameObject*>(b->mUserData));
        if (c != nullptr && c->joint == e->joint) c->joint = nullptr;
      }
      world->DestroyJoint(e->joint);
    }
  }
}

// Gives each block its own negative index, then spreads the larger index across joints until
// nothing changes, so glued blocks end up sharing one number. With blocks -1, -2 and -3 and a
// joint between the last two, the result is -1, -2, -2. In Box2D, shapes with the same negative
// group index do not collide.
void RelinkGlueGroups() {
  std::vector<gob::PhysicsComponent*> blocks;
  int16_t next = -1;
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    gob::PhysicsComponent* c = gob::GetPhysicsComponent(o);
    if (o->kind != 0 || c == nullptr || c->body == nullptr || !IsBuildingBlock(o)) continue;
    c->groupIndex = next--;
    blocks.push_back(c);
  }
  // One pass may not carry an index along a whole chain, hence the repeat. Indices only rise
  // towards the largest one present, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (gob::PhysicsComponent* c : blocks) {
      for (p2JointEdge* e = c->body->GetJointList(); e != nullptr; e = e->next) {
        gob::PhysicsComponent* other =
            gob::GetPhysicsComponent(static_cast<GameObject*>(e->other->mUserData));
        // A joint merges two groups only if both ends are building blocks and share at least one
        // category bit.
        if (other == nullptr || !IsBuildingBlock(other->owner) || !(c->categoryBits & other->categoryBits))
          continue;
        const int16_t larger = std::max(c->groupIndex, other->groupIndex);
        if (c->groupIndex != larger || other->groupIndex != larger) {
          c->groupIndex = other->groupIndex = larger;
          changed = true;
        }
      }
    }
  }
}

// --- dragging ----------------------------------------------------------------------------------

void ObjectPlacementStyle::ReadAngle(GameObject* object) {
  // Keeps mAngle in the range from 0 up to but not including a full turn. atan2 gives negative
  // values for half the circle, which are shifted up by kTwoPi. A tiny negative angle can round to
  // exactly kTwoPi in that addition, and the last line folds it to 0. A null object leaves mAngle
  // as it was.
  if (object == nullptr) return;
  const cMatrix& m = object->matrix;
  float a = std::atan2(m.m[0][1], m.m[0][0]);
  if (a < 0) a += kTwoPi;
  mAngle = a >= kTwoPi ? 0 : a;
}

// The pointer position and the zeroed counter stored here are what UpdateDrag later uses to tell a
// click from a real drag.
void ObjectPlacementStyle::StartDrag(GameObject* object) {
  mDragged.BindToObject(object);
  object->SetSelectionEffect(kSelectionHover);
  mHeldByContextMenu = 0;
  mDragCounter = 0;
  mLinks->PointerOnPlane(&mDragStartX, &mDragStartY);
  ReadAngle(object);
}

// Hands the dragged object over as context target before letting go of it. With nothing dragged,
// the context target simply ends up empty.
void ObjectPlacementStyle::ReleaseDrag() {
  GameObject* dragged = Dragged();
  mContextTarget.Unbind();
  if (dragged != nullptr) {
    mContextTarget.BindToObject(dragged);
    if (EditMode()) PhysicsManager().EnableBodyTree(BodyOf(dragged));
    dragged->SetSelectionEffect(kSelectionOff);
  }
  mDragged.Unbind();
}

// Turns the whole jointed group about the centre of the held body. A zero amount or a missing body
// does nothing.
void ObjectPlacementStyle::ApplyTurnImpulse(float m) {
  p2Body* body = BodyOf(Dragged());
  if (m == 0 || body == nullptr) return;
  PhysicsManager().FreezeBody(body, true);
  p2Body* bodies[c2DPhysicsManager::kMaxJointedBodies];
  const int32_t n = PhysicsManager().GetJointedBodies(bodies, body);
  const p2Vec2 c = body->GetWorldCenter();
  for (int32_t i = 0; i < n; ++i) {
    p2Body* b = bodies[i];
    const float k = b->GetInertia();
    // Two opposite pushes, 10 units above and below the centre, cancel as movement and leave pure
    // spin. Each contributes 10 * 2 * m * k, together 40 * m * k. Because k is the inertia, every
    // body gains the same spin: m = 0.1 adds 4 radians per second, counter-clockwise.
    WakeAndPush(b, p2Vec2(-2 * m * k, 0), c + p2Vec2(0, 10));
    WakeAndPush(b, p2Vec2(2 * m * k, 0), c - p2Vec2(0, 10));
    if (b != body) {
      // Spin alone would leave the other bodies turning in place, so they are also pushed at right
      // angles to their offset from the centre. Mass cancels out, and the added speed is m *
      // length * length: 0.9 for m = 0.1 at a distance of 3.
      const p2Vec2 d = b->GetWorldCenter() - c;
      const float length = std::sqrt(d.x * d.x + d.y * d.y);
      WakeAndPush(b, b->GetMass() * m * length * p2Vec2(-d.y, d.x), b->GetWorldCenter());
    }
  }
}

void ObjectPlacementStyle::TurnDragged() {
  GameObject* dragged = Dragged();
  // While the stick stays pushed to the side recorded in mStickDirection, only the angle is
  // refreshed. Once it centres or crosses over, the flag drops and pointer turning takes over
  // within the same call.
  if (mTurnByStick) {
    const float x = mLinks->PadStickX();
    const bool held = mStickDirection ? x > 0 : x < 0;
    if (held) {
      ReadAngle(dragged);
      return;
    }
    mTurnByStick = 0;
  }
  const float e = std::clamp(-PointerTurn(0.009f), -1.0f, 1.0f);
  if (e != 0) ApplyTurnImpulse(e);
  ReadAngle(dragged);
}

// Tries the mirrored root in place, then raised by 0.02. Returns 0 if mirroring is not possible, 1
// if it fits in place and 2 if it needs the raise. ApplyMirror must get the same number to rebuild
// the tested position.
int32_t ObjectPlacementStyle::TestMirror() {
  GameObject* dragged = Dragged();
  if (dragged == nullptr) return 0;
  GameObject* root = dragged->GetRoot();
  const gob::GameObjectDictionaryEntry* entry = root->entry;
  if (entry == nullptr || entry->WorldObject != 0 || (entry->Magnet != 0 && entry->ArchitecturalProp != 0))
    return 0;
  p2Body* body = BodyOf(root);
  if (body == nullptr) return 0;
  const float a = body->GetAngle();
  for (int32_t result = 1; result <= 2; ++result) {
    cMatrix m = cMatrix::kIdentity;
    // Builds the rotation for the negated angle, since a mirrored object leans the other way. A
    // body at 0.3 gives a matrix that ReadAngle would report as about 5.98, which is -0.3 plus a
    // full turn.
    m.m[0][0] = std::cos(-a);
    m.m[0][1] = std::sin(-a);
    m.m[1][0] = -std::sin(-a);
    m.m[1][1] = std::cos(-a);
    m.m[3][0] = body->GetPosition().x;
    m.m[3][1] = body->GetPosition().y + (result == 2 ? 0.02f : 0.0f);
    // The flag is toggled, so an object that is already mirrored is tested in its unmirrored form.
    if (TestPlacement(root->flags ^ gob::kFlagMirrored, m, EntryName(entry), root, -1, false)) return result;
  }
  return 0;
}

// Mirroring replaces the object with a new one instead of changing it. Pointers to the old object
// or its body are stale afterwards, so callers must fetch Dragged() again.
void ObjectPlacementStyle::ApplyMirror(int32_t result) {
  GameObject* dragged = Dragged();
  if (result == 0 || dragged == nullptr) return;
  GameObject* root = dragged->GetRoot();
  p2Body* body = BodyOf(root);
  if (body == nullptr) return;
  PhysicsManager().EnableBodyTree(body);
  std::vector<uint32_t> ids;
  // Gathers the ids of all parts in chain order, root first, so they can be passed on to the
  // replacement.
  for (GameObject* p = root; p != nullptr; p = p->GetNextPart()) ids.push_back(p->GetId());
  const float a = body->GetAngle();
  cMatrix m = cMatrix::kIdentity;
  m.m[0][0] = std::cos(-a);
  m.m[0][1] = std::sin(-a);
  m.m[1][0] = -std::sin(-a);
  m.m[1][1] = std::cos(-a);
  m.m[3][0] = body->GetPosition().x;
  m.m[3][1] = body->GetPosition().y + (result == 2 ? 0.02f : 0.0f);
  const std::string name = root->name;
  GameObject* mirrored = Objects().CreateObject(EntryName(root->entry), name.c_str(), m, 0,
                                                root->flags ^ gob::kFlagMirrored, ids[0], ids.data());
  // The old object is destroyed only after the new one exists, so a failed creation leaves the
  // drag as it was.
  if (mirrored == nullptr) return;
  Objects().DestroyObject(root);
  for (GameObject* p = mirrored; p != nullptr; p = p->GetNextPart()) {
    if (gob::PhysicsComponent* c = gob::GetPhysicsComponent(p)) c->CreateBody();
  }
  if (p2Body* b = BodyOf(mirrored)) PhysicsManager().EnableBodyTree(b);
  mDragged.BindToObject(mirrored);
  mirrored->SetSelectionEffect(kSelectionHover);
  OnWorldReset();
  mLinks->ClearFreeGoalFlag();
}

// Needs a dragged object with a body, which UpdateDrag checks beforehand. The wanted velocity is
// 2.5 times the offset from body centre to pointer, so 4 units to the right ask for 10 before the
// cap. Scaling both components together keeps the direction.
void ObjectPlacementStyle::DragMove() {
  GameObject* dragged = Dragged();
  p2Body* body = BodyOf(dragged);
  float px, py;
  mLinks->PointerOnPlane(&px, &py);
  p2Vec2 v = 2.5f * (p2Vec2(px, py) - body->GetWorldCenter());
  const float speed = std::sqrt(v.x * v.x + v.y * v.y);
  if (speed > kDragSpeedCap) v *= kDragSpeedCap / speed;
  float xMin, xMax, yMin, yMax;
  // In a layout the camera bounds apply, widened by 25 at the sides only. Otherwise the limit lies
  // 50 inside the physics world bounds.
  if (gCurrentLayout != nullptr && ObjectLevelManager::sInstance != nullptr) {
    const CameraBounds& b = ObjectLevelManager::sInstance->GetCameraBounds();
    xMin = b.xMin - 25;
    xMax = b.xMax + 25;
    yMin = b.yMin;
    yMax = b.yMax;
  } else {
    const p2AABB& box = PhysicsManager().GetWorldBounds();
    xMin = box.lowerBound.x + 50;
    xMax = box.upperBound.x - 50;
    yMin = box.lowerBound.y + 50;
    yMax = box.upperBound.y - 50;
  }
  p2Body* bodies[c2DPhysicsManager::kMaxJointedBodies];
  const int32_t n = PhysicsManager().GetJointedBodies(bodies, body);
  for (int32_t i = 0; i < n; ++i) {
    const p2Vec2 c = bodies[i]->GetWorldCenter();
    // One body beyond an edge stops the outward movement of the whole group, so its members are
    // not pulled apart. Movement back inside stays possible.
    if ((c.x < xMin && v.x < 0) || (c.x > xMax && v.x > 0)) v.x = 0;
    if ((c.y < yMin && v.y < 0) || (c.y > yMax && v.y > 0)) v.y = 0;
  }
  p2Vec2 mean;
  for (int32_t i = 0; i < n; ++i) {
    // Mass times v changes each body's velocity by v, whatever its weight.
    WakeAndPush(bodies[i], bodies[i]->GetMass() * v, bodies[i]->GetWorldCenter());
    mean += bodies[i]->mLinearVelocity;
  }
  if (n > 0) mean *= 1.0f / static_cast<float>(n);
  mLinks->SetSoundParameter("dragged_object_speed", std::sqrt(mean.x * mean.x + mean.y * mean.y));
}

// Runs one step of a drag and expects an object to be bound. The context menu mode is handled
// first and returns early. Otherwise a step passes through click detection, pick-up, movement and,
// once the button is up, release.
void ObjectPlacementStyle::UpdateDrag(GameActionSet& actions) {
  GameObject* dragged = Dragged();
  p2Body* body = BodyOf(dragged);
  ++mDragCounter;
  const bool attached = dragged->IsAttached();
  if (attached) {
    dragged->SetSelectionEffect(kSelectionRed);
  } else if (HasDistanceJoint(body)) {
    dragged->requestedSelection = kSelectionHover;
  } else {
    dragged->SetSelectionEffect(kSelectionHover);
  }
  mLinks->SetLevelChanged();
  if (Free()) mLinks->ClearFreeGoalFlag();

  auto turnAmount = [&]() {
    // Left wins if both directions are down. Action 20 adds pointer turning on top of either.
    float m = GameInput::IsActionDown(kActionLeft, actions)    ? 0.1f
              : GameInput::IsActionDown(kActionRight, actions) ? -0.1f
                                                               : 0.0f;
    if (GameInput::IsActionDown(20, actions)) m -= PointerTurn(0.018f);
    return m;
  };

  // In this mode the object can be turned and mirrored but does not follow the pointer, and the
  // release code further down is not reached.
  if (mHeldByContextMenu) {
    if (GameInput::IsActionEdge(actions)) {
      if (mRotateRequested) {
        mRotateRequested = 0;
        mLinks->RadialMenuFade(true);
      }
      return;
    }
    if (!attached && body != nullptr) {
      ApplyTurnImpulse(turnAmount());
      if (GameInput::IsActionPressed(14, actions)) {
        const int32_t result = TestMirror();
        if (result != 0) {
          ApplyMirror(result);
          mLinks->PlayAudioEvent(55);
        }
      }
    }
    TurnDragged();
    return;
  }

  bool mirrorBlocked = false;
  if (IsBuildingBlock(dragged) && GameInput::IsActionPressed(kActionAccept, actions)) {
    if (HasJoints(body)) {
      mLinks->PlayAudioEvent(15);
      // A press that breaks glue must not also mirror the block in the same step.
      mirrorBlocked = true;
    }
    PhysicsManager().EnableBodyTree(body);
    UnglueBuildingBlocks();
    // The value 10 skips the click test below but still satisfies the pick-up condition after it.
    if (mDragCounter < kDragMoving) mDragCounter = 10;
  }

  const bool held = GameInput::IsActionDown(kActionBack, actions);
  // During the first nine steps, a pointer within 10 units of its start still counts as a click.
  // Offsets of 6 and 7 give 85 and wait, while 8 and 7 give 113 and start the drag. From the tenth
  // step the drag starts even without movement.
  if (mDragCounter < 10) {
    float px, py;
    mLinks->PointerOnPlane(&px, &py);
    const float dx = px - mDragStartX, dy = py - mDragStartY;
    if (dx * dx + dy * dy < 100.0f) {
      if (!held) {
        if (dragged == ContextTarget()) {
          ReleaseDrag();
          // ReleaseDrag has just bound the object as context target, so it has to be unbound
          // afterwards for a second click to deselect it.
          mContextTarget.Unbind();
        } else {
          mLinks->RequestContextMenu();
        }
      }
      return;
    }
  }
  if (mDragCounter <= 10) {
    mLinks->PlayAudioEvent(53);
    gob::PhysicsComponent* c = gob::GetPhysicsComponent(dragged);
    // Clearing the reference lets the hook snap again on release. The attached value was read
    // before this detach, so if it was true the hook does not move until a later step.
    if (IsHook(dragged) && c != nullptr && c->attachReference.object != nullptr) {
      mLinks->PlayAudioEvent(50);
      PhysicsManager().DetachObject(dragged);
      c->attachReference.Unbind();
    }
  }
  PhysicsManager().FreezeBody(body, true);
  mLinks->PlayAudioEvent(57);
  mDragCounter = kDragMoving;

  bool snapped = false;
  float hookX = 0, hookY = 0;
  GameObject* hookTarget = nullptr;
  if (!attached && body != nullptr) {
    DragMove();
    ApplyTurnImpulse(turnAmount());
    if (GameInput::IsActionPressed(14, actions) && !mirrorBlocked) {
      const int32_t result = TestMirror();
      if (result != 0) {
        ApplyMirror(result);
        mLinks->PlayAudioEvent(55);
        // ApplyMirror may have destroyed the object these two locals pointed to.
        dragged = Dragged();
        body = BodyOf(dragged);
      }
    }
    if (IsHook(dragged) && body != nullptr) {
      snapped = FindHookPoint(body->GetPosition().x, body->GetPosition().y, &hookX, &hookY, &hookTarget,
                              dragged->GetRoot());
    }
  }

  if (!held) {
    gob::PhysicsComponent* c = gob::GetPhysicsComponent(dragged);
    // Only a hook that is not yet attached and has a hook point in reach snaps. It is moved onto
    // the point and takes the target's angle before being attached.
    if (IsHook(dragged) && c != nullptr && c->attachReference.object == nullptr && snapped &&
        hookTarget != nullptr && BodyOf(hookTarget) != nullptr && body != nullptr) {
      body->SetXForm(p2Vec2(hookX, hookY), BodyOf(hookTarget)->GetAngle());
      PhysicsManager().AttachObject(hookTarget, dragged);
      mLinks->PlayAudioEvent(49);
      mLinks->StepWorld();
    }
    PhysicsManager().EnableBodyTree(body);
    mLinks->SetLevelChanged();
    if (Free()) mLinks->ClearFreeGoalFlag();
    if (IsBuildingBlock(dragged)) {
      // The old state must be read before the joints are stripped. Groups are relinked last
      // because they follow the joints present after the touching pairs are updated. The sound
      // plays only when a block without joints gains one.
      const bool hadJoint = HasJoints(body);
      UnglueBuildingBlocks();
      PhysicsManager().UpdateTouchingPairs();
      RelinkGlueGroups();
      if (!hadJoint && HasJoints(body)) mLinks->PlayAudioEvent(14);
    }
  }
  // While the button is down the bindings stay for the next step. Everything after this line ends
  // the drag.
  if (held) return;
  dragged->SetSelectionEffect(kSelectionOff);
  mLinks->PlayAudioEvent(54);
  mDragged.Unbind();
  mContextTarget.Unbind();
  ClearHookPoints();
}

// --- goal objects ------------------------------------------------------------------------------

bool ObjectPlacementStyle::SetKeyObjectFlag(GameObject* object, bool set) {
  // The goal object is refused either way, and building blocks cannot be marked. Clearing also
  // removes the start flag, so SyncGoalObject must run in case that was the last start object.
  if (object == nullptr || (object->flags & gob::kFlagGoalObject)) return false;
  if (set) {
    if (IsBuildingBlock(object)) return false;
    object->flags |= gob::kFlagKeyObject;
  } else {
    object->flags &= ~(gob::kFlagStartObject | gob::kFlagGoalObject | gob::kFlagKeyObject);
    SyncGoalObject(nullptr);
  }
  return true;
}

void ObjectPlacementStyle::ToggleKeyObject() {
  GameObject* dragged = Dragged();
  if (dragged == nullptr) return;
  GameObject* root = dragged->GetRoot();
  if (SetKeyObjectFlag(root, !(root->flags & gob::kFlagKeyObject))) mLinks->ClearFreeGoalFlag();
}

void ObjectPlacementStyle::ToggleObjectA() {
  GameObject* dragged = Dragged();
  if (dragged == nullptr) return;
  GameObject* root = dragged->GetRoot();
  if ((root->flags & gob::kFlagGoalObject) || IsBuildingBlock(root)) return;
  // Set before the start test, because a new start object is also a key object. The branch that
  // switches the start object off clears it again.
  root->flags |= gob::kFlagKeyObject;
  mLinks->ClearFreeGoalFlag();
  if (root->flags & gob::kFlagStartObject) {
    root->flags &= ~(gob::kFlagStartObject | gob::kFlagGoalObject | gob::kFlagKeyObject);
    SyncGoalObject(nullptr);
    return;
  }
  // Keeps at most one start object. The goal is synchronised only after the new flag is set, since
  // a moment without any start object would destroy an existing goal.
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    if (o->flags & gob::kFlagStartObject) o->flags &= ~(gob::kFlagStartObject | gob::kFlagKeyObject);
  }
  root->flags |= gob::kFlagStartObject;
  const float p[2] = {root->matrix.m[3][0], root->matrix.m[3][1]};
  SyncGoalObject(p);
}

// Keeps the rule that a goal exists exactly while a start object does. Only root objects of kind 0
// count. The position matters only when a new goal has to be placed, as an existing one stays
// where it is.
void ObjectPlacementStyle::SyncGoalObject(const float* position) {
  int32_t objectsA = 0;
  GameObject* goal = nullptr;
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    if (o->kind != 0 || o->GetRoot() != o) continue;
    if (o->flags & gob::kFlagStartObject) ++objectsA;
    if (o->flags & gob::kFlagGoalObject) goal = o;
  }
  if (objectsA == 0) {
    if (goal != nullptr) {
      Objects().DestroyObject(goal);
      OnWorldReset();
    }
    return;
  }
  if (goal != nullptr) return;
  PlaceGoal(position);
}

// Looks for a free spot along a widening spiral, starting 2 above the given position, or at the
// origin without one. If all 19 tries fail, the goal is still created at the preset 0, 15.
void ObjectPlacementStyle::PlaceGoal(const float* position) {
  constexpr uint32_t kGoalFlags = gob::kFlagGoalObject | gob::kFlagKeyObject | gob::kFlagPlacedByPlayer;
  constexpr float kTurn = 0.6283185f;
  constexpr int32_t kTries = 19;
  const float sx = position != nullptr ? position[0] : 0.0f;
  const float sy = position != nullptr ? position[1] + 2.0f : 0.0f;
  float x = 0, y = 15;
  float stepX = 0, stepY = 4;
  for (int32_t i = 0; i < kTries; ++i) {
    const float cx = i == 0 ? sx : sx + stepX, cy = i == 0 ? sy : sy + stepY;
    if (i > 0) {
      // Each step turns by 36 degrees and grows by a tenth, always measured from the first spot.
      // The second try is 4 above it, the third about 2.59 to the left and 3.56 up, and the last
      // about 20 away.
      const float nx = (stepX * std::cos(kTurn) - stepY * std::sin(kTurn)) * 1.1f;
      const float ny = (stepX * std::sin(kTurn) + stepY * std::cos(kTurn)) * 1.1f;
      stepX = nx;
      stepY = ny;
    }
    cMatrix m = cMatrix::kIdentity;
    m.m[3][0] = cx;
    m.m[3][1] = cy;
    if (TestPlacement(kGoalFlags, m, "UGP_Sensor_Square", nullptr, -1, false)) {
      x = cx;
      y = cy;
      break;
    }
  }
  mLinks->SpawnBurstEffect(x, y);
  cMatrix m = cMatrix::kIdentity;
  m.m[3][0] = x;
  m.m[3][1] = y;
  GameObject* goal = Objects().CreateObject("UGP_Sensor_Square", "UGP_Goal", m, 0, kGoalFlags);
  OnWorldReset();
  // The explanation appears only for the first goal this object places successfully.
  if (goal == nullptr || mGoalMessagesShown) return;
  mGoalMessagesShown = true;
  // The callbacks capture this pointer by value and not the placement object, so the links must
  // outlive the dialogs.
  PlacementLinks* links = mLinks;
  links->ShowDialog("$GUI_GOAL_OBJECT_PLACED_MESSAGE", [links] {
    links->ShowDialog("$GUI_GOAL_OBJECT_PLACED_MESSAGE_2",
                      [links] { links->ShowDialog("$GUI_GOAL_OBJECT_PLACED_MESSAGE_3", nullptr); });
  });
}
