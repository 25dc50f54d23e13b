/*
 * Decides when a puzzle or a free-creation goal is won or lost. SetupObjectives clears the earlier
 * state, fills a definition and a slot for each objective and marks physics parts with one bit per
 * objective. Contacts on marked parts then reach HandleContact through the instance armed last,
 * while UpdateObjectives checks timers and object states, counts what is completed and sets the
 * result. An objective with condition 0 has to be completed to win; completing one with another
 * condition loses. Setup must come before both, since they rely on the slots it fills.
 */
#include "gameplay/puzzles/puzzle_objectives.h"

#include <cmath>
#include <string>

#include "frontend/gfx/gfx_manager.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/gob/game_objects.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "services/core/print.h"

using datamodel::StoredBlock;
using gob::GameObject;
using gob::GameObjectManager;

namespace {

constexpr int32_t kRoleKeyObject = 2;
constexpr int32_t kGameModeNoObjectives = 5;
constexpr float kFullTurn = 6.28318531f;

// The contact callback carries no instance, so contacts go to the one whose SetupObjectives ran
// last.
PuzzleObjectives* gArmed = nullptr;
// The constructor and the setters use these in place of null, so the rest of the class calls the
// sink and the feedback without testing them.
ObjectiveScoreSink gNoSink;
ObjectiveFeedback gNoFeedback;

GameObjectManager& Objects() { return GameObjectManager::Get(); }

GameObject* ObjectOf(const datamodel::ObjectReference& reference) {
  return static_cast<GameObject*>(reference.object);
}

// A name without text falls back to its stored hash, while an empty text gives 0, which BindId
// takes as no object.
uint32_t IdOf(const datamodel::StoredString& name, const StoredBlock& block) {
  const char* text = name.In(block);
  if (text == nullptr) return name.hash;
  return *text != '\0' ? datamodel::GameObjectIdFromName(text) : 0;
}

void BindId(datamodel::ObjectReference& reference, uint32_t id) {
  if (id != 0) reference.BindById(id);
}

p2Body* BodyOf(GameObject* object) {
  const gob::PhysicsComponent* pc = object != nullptr ? gob::GetPhysicsComponent(object) : nullptr;
  return pc != nullptr ? pc->body : nullptr;
}

// The id of the sharp object that burst any part of the object, or 0.
int32_t BurstBy(GameObject* object) {
  for (GameObject* p = object; p != nullptr; p = p->GetNextPart()) {
    const gob::PhysicsComponent* pc = gob::GetPhysicsComponent(p);
    if (pc != nullptr && pc->burstBy != 0) return pc->burstBy;
  }
  return 0;
}

// Either the component's field or the shared flag is enough, on any one part, to count the whole
// object as swallowed.
bool Swallowed(GameObject* object) {
  for (GameObject* p = object; p != nullptr; p = p->GetNextPart()) {
    const gob::PhysicsComponent* pc = gob::GetPhysicsComponent(p);
    if (pc != nullptr && (pc->swallowed != 0 || (pc->flags & PhysicsSharedState::kSwallowed))) return true;
  }
  return false;
}

bool HasPartWithId(GameObject* object, uint32_t id) {
  for (GameObject* p = object; p != nullptr; p = p->GetNextPart()) {
    if (p->GetId() == id) return true;
  }
  return false;
}

// A's offset along B's local x axis: the sign tells which side of B it is on.
bool SideOffset(GameObject* a, GameObject* b, float* offset) {
  const p2Body* ba = BodyOf(a);
  const p2Body* bb = BodyOf(b);
  if (ba == nullptr || bb == nullptr) return false;
  const p2Vec2& pa = ba->GetPosition();
  const p2Vec2& pb = bb->GetPosition();
  // Projects A minus B onto B's x axis. With B at (2, 0) and angle 0, A at (5, 1) gives 3; with B
  // turned half round it gives -3.
  const float angle = bb->GetAngle();
  *offset = (pa.y - pb.y) * std::sin(angle) + (pa.x - pb.x) * std::cos(angle);
  return true;
}

// Tests one direction only, with a as the acting side, so callers have to ask both ways.
bool Complementary(const PhysicsTraits& a, const PhysicsTraits& b) {
  return (a.sharp && b.burstable) || (a.eater && b.edible) || (a.cauldron && b.cauldronIngredient);
}

// A negative fade passes like a nearly opaque one; from 0 to 0.7 the object is too faint to
// interact.
bool FadeAllowsInteraction(float fade) { return fade < 0.0f || fade > 0.7f; }

bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN

// Zero means that the layout leaves the limit unset, so a limit of exactly 0 can't be given.
float Fallback(float value, float derived) { return value != 0.0f ? value : derived; }

void ClearObjectiveMarks() {
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    gob::PhysicsComponent* pc = gob::GetPhysicsComponent(o);
    // The callback identifies marks made by this class, so components with another callback keep
    // theirs.
    if (pc != nullptr && pc->contactCallback == &PuzzleObjectives::OnObjectiveContact) {
      pc->contactCallback = nullptr;
      pc->objectiveMask = 0;
    }
  }
}

}  // namespace

PuzzleObjectives::PuzzleObjectives() : mSink(&gNoSink), mFeedback(&gNoFeedback) {}

PuzzleObjectives::~PuzzleObjectives() {
  // Another instance may have been armed since, and its contacts must go on arriving.
  if (gArmed == this) gArmed = nullptr;
}

void PuzzleObjectives::SetScoreSink(ObjectiveScoreSink* sink) { mSink = sink != nullptr ? sink : &gNoSink; }

void PuzzleObjectives::SetFeedback(ObjectiveFeedback* feedback) {
  mFeedback = feedback != nullptr ? feedback : &gNoFeedback;
}

void PuzzleObjectives::ClearSlots() {
  for (int n = 0; n < kMaxObjectives; ++n) {
    ObjectiveSlot& s = mSlots[n];
    s.completed = 0;
    s.timer = 0;
    for (int16_t& c : s.counters) c = 0;
    s.refA.Unbind();
    s.refB.Unbind();
    s.interactions = 0;
    s.lastAngle = 0;
    s.accumulatedAngle = 0;
    s.anglePrimed = false;
    // Also drops the record pointer, which leads into the data of the level armed before.
    mDefs[n] = ObjectiveDef();
  }
  mCount = 0;
}

void PuzzleObjectives::SetupObjectives(const ObjectiveLevel& level) {
  mSink->ResetScore();
  mPlayTime = 0;
  mResultBits = 0;
  mResultTime = 0;
  mResultTier = -1;
  mPublishedSuccess = false;
  mHasPlayTimeObjective = false;
  mRequiredCount = 0;
  // Marks of an earlier arming would route other objects' contacts into
  // objectives that now mean something else.
  ClearObjectiveMarks();
  ClearSlots();
  mObjectiveText.clear();
  gArmed = this;

  // A puzzle without its data block arms nothing: the required count stays 0, so UpdateObjectives
  // can't report success. Only a missing puzzle means free creation.
  if (level.puzzle != nullptr && level.block != nullptr) {
    ArmPuzzle(*level.puzzle, *level.block);
  } else if (level.puzzle == nullptr) {
    ArmFreeCreationGoal();
  }
}

void PuzzleObjectives::ArmPuzzle(const datamodel::Puzzle& puzzle, const StoredBlock& block) {
  // The HUD's objective line shows what the puzzle asks: its description,
  // by its text key (the movie translates it); none without one.
  const char* description = puzzle.HALPuzzleDescriptionStringID.In(block);
  std::string key = description != nullptr ? description : "";
  // The translator expects keys to start with "$", so a key stored without it gets one; an empty
  // text stays empty.
  if (!key.empty() && key[0] != '$') key.insert(key.begin(), '$');
  mObjectiveText = key;
  ShowObjectiveText();
  const datamodel::PuzzleObjective* records = puzzle.PuzzleObjectives.In(block);
  if (records == nullptr) return;
  const uint32_t count = puzzle.PuzzleObjectives.count < static_cast<uint32_t>(kMaxObjectives)
                             ? puzzle.PuzzleObjectives.count
                             : static_cast<uint32_t>(kMaxObjectives);
  for (uint32_t n = 0; n < count; ++n) {
    const datamodel::PuzzleObjective& r = records[n];
    ObjectiveDef& d = mDefs[n];
    // Points into the level's block instead of copying, so the block must outlive this arming.
    d.record = &r;
    d.type = r.ObjectiveType;
    d.idA = IdOf(r.ObjectA, block);
    d.idB = IdOf(r.ObjectB, block);
    d.time = r.Time;
    d.condition = r.ObjectiveCondition;
    d.includePlayerObjects = r.CategoriesIncludePlayerObjects != 0;
    d.counter = r.Counter;
    const datamodel::PuzzleObjectName* names = r.ObjectList.In(block);
    const uint32_t listed = names != nullptr ? r.ObjectList.count : 0;
    if (listed > static_cast<uint32_t>(kMaxObjectListCounters)) {
      Plim::PrintChannel(Plim::kPrintChStream,
                         "puzzle: objective %u lists %u objects; only the first %d count\n", n, listed,
                         kMaxObjectListCounters);
    }
    d.listCount = static_cast<int32_t>(listed < static_cast<uint32_t>(kMaxObjectListCounters)
                                           ? listed
                                           : static_cast<uint32_t>(kMaxObjectListCounters));
    // A list position is also the index of that object's contact counter in the slot, which is why
    // the list is cut to the number of counters.
    for (int32_t i = 0; i < d.listCount; ++i) d.list[i] = IdOf(names[i].ObjectName, block);
    mCount = static_cast<int32_t>(n) + 1;
    Arm(static_cast<int>(n));
  }
}

// Prepares a slot by how its type is checked. Types decided by contacts get their parts marked;
// types 2, 6, 9, 11, 13, 14 and 15 are watched by CheckPerUpdate alone and need no marks.
void PuzzleObjectives::Arm(int n) {
  const ObjectiveDef& d = mDefs[n];
  ObjectiveSlot& s = mSlots[n];
  switch (d.type) {
    case 1:
    case 12:
      BindId(s.refA, d.idA);
      BindId(s.refB, d.idB);
      MarkObjectiveParts(ObjectOf(s.refA), n);
      MarkObjectiveParts(ObjectOf(s.refB), n);
      break;
    case 2:
      mHasPlayTimeObjective = true;
      break;
    case 4:
      // B is one object, but idA names a dictionary entry, so all objects made from that entry are
      // marked and no single A is bound.
      BindId(s.refB, d.idB);
      MarkObjectiveParts(ObjectOf(s.refB), n);
      MarkObjectiveObjectsById(n, d.idA, d.includePlayerObjects);
      break;
    case 5:
      MarkObjectiveObjectsById(n, d.idA, d.includePlayerObjects);
      MarkObjectiveObjectsById(n, d.idB, d.includePlayerObjects);
      break;
    case 7:
    case 8:
      // Marking B alone is enough: contacts with listed objects or building blocks arrive through
      // B's bit, and HandleContact sorts out the other side.
      BindId(s.refB, d.idB);
      MarkObjectiveParts(ObjectOf(s.refB), n);
      break;
    case 10:
      BindId(s.refA, d.idA);
      MarkObjectiveParts(ObjectOf(s.refA), n);
      break;
    case 13:
      BindId(s.refA, d.idA);
      BindId(s.refB, d.idB);
      break;
    case 6:
    case 9:
    case 11:
    case 14:
    case 15:
      BindId(s.refA, d.idA);
      break;
    default:
      break;
  }
  // This is the number that UpdateObjectives must see reached. Other conditions are left out
  // because completing them means failure.
  if (d.condition == 0) ++mRequiredCount;
}

void PuzzleObjectives::ArmFreeCreationGoal() {
  GameObject* start = nullptr;
  GameObject* goal = nullptr;
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    if (o->GetRoot() != o) continue;
    // If several objects carry the flag, the last one in the list is used.
    if (o->flags & gob::kFlagStartObject) start = o;
    if (o->flags & gob::kFlagGoalObject) goal = o;
  }
  if (start == nullptr || goal == nullptr) return;

  // Fills the next definition and slot directly, without Arm, so the marks and the required count
  // have to be set by hand below.
  auto add = [&](int32_t type, int32_t condition, bool withGoal) {
    ObjectiveDef& d = mDefs[mCount];
    d.type = type;
    d.idA = start->GetId();
    d.idB = withGoal ? goal->GetId() : 0;
    d.condition = condition;
    mSlots[mCount].refA.BindToObject(start);
    if (withGoal) mSlots[mCount].refB.BindToObject(goal);
    ++mCount;
  };
  // The start object has to touch the goal to win. It loses by being swallowed (14), by losing its
  // body (15) or by being burst (6), and bursting isn't held against a SkyBalloon.
  add(1, 0, true);
  add(14, 1, false);
  add(15, 1, false);
  if (start->entryHash != datamodel::GameObjectIdFromName("SkyBalloon")) add(6, 1, false);
  // Bit 0 belongs to the touching objective, so it must stay the first one added.
  MarkObjectiveParts(start, 0);
  MarkObjectiveParts(goal, 0);
  mRequiredCount = 1;

  mObjectiveText.clear();
  ShowObjectiveText();
  InvokeMovie(mFeedback->HudMovie(), "_level0.SetDebugText", "%s", {MovieValue::String("")});
}

void PuzzleObjectives::ShowObjectiveText() {
  InvokeMovie(mFeedback->HudMovie(), "_level0.SetObjectiveText", "%s", {MovieValue::String(mObjectiveText)});
}

void PuzzleObjectives::MarkObjectiveParts(GameObject* firstPart, int n) {
  // The mask has 32 bits, and shifting by 32 or more would be undefined.
  if (firstPart == nullptr || n < 0 || n >= 32) return;
  for (GameObject* p = firstPart; p != nullptr; p = p->GetNextPart()) {
    gob::PhysicsComponent* pc = gob::GetPhysicsComponent(p);
    if (pc == nullptr) continue;
    // The bit is added to those already there, because one object can serve several objectives.
    pc->objectiveMask |= 1u << n;
    pc->contactCallback = &OnObjectiveContact;
  }
}

void PuzzleObjectives::MarkObjectiveObjectsById(int n, uint32_t entryId, bool includePlayerObjects) {
  const datamodel::GameObjectDictionaryEntry* entry = Objects().FindDictionaryEntryByHash(entryId);
  if (entry == nullptr) return;
  const datamodel::GameObjectDescriptor* first = Objects().GetPart(entry, 0);
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    // An object belongs to the entry if its root uses the entry's first descriptor; the pointers
    // are compared, not the names.
    if (o->GetRoot() != o || o->part != first) continue;
    if (!includePlayerObjects && (o->flags & gob::kFlagPlacedByPlayer)) continue;
    MarkObjectiveParts(o, n);
  }
}

void PuzzleObjectives::OnObjectiveContact(GameObject* object, GameObject* other, uint32_t mask, int added) {
  if (gArmed != nullptr) gArmed->HandleContact(object, other, mask, added != 0);
}

void PuzzleObjectives::HandleContact(GameObject* object, GameObject* other, uint32_t mask, bool begins) {
  if (object == nullptr || other == nullptr) return;
  // Most types compare roots, so a touch by any part counts for the whole object.
  GameObject* r1 = object->GetRoot();
  GameObject* r2 = other->GetRoot();
  if (r1 == nullptr || r2 == nullptr) return;
  const int16_t delta = begins ? 1 : -1;
  auto bump = [delta](int16_t& c) {
    // Counts overlapping contacts rather than touches: when two shapes meet B the counter is 2,
    // and after one of them leaves it is 1, so the object still counts as touching.
    c = static_cast<int16_t>(c + delta);
    // An end without its beginning (armed mid-contact) must not go negative.
    if (c < 0) c = 0;
    return c;
  };

  for (int n = 0; n < mCount; ++n) {
    if (!(mask & (1u << n))) continue;
    ObjectiveSlot& s = mSlots[n];
    const ObjectiveDef& d = mDefs[n];
    if (s.completed) continue;
    GameObject* a = ObjectOf(s.refA);
    GameObject* b = ObjectOf(s.refB);
    switch (d.type) {
      case 1:
      case 12:
        // The callback can name the pair in either order, so both are accepted.
        if (a != nullptr && b != nullptr && ((r1 == a && r2 == b) || (r1 == b && r2 == a))) {
          ContactStep(n, bump(s.counters[0]), begins, r1, r2);
        }
        break;
      case 4:
        // One beginning contact completes types 4 and 5, so endings are ignored. Unless the
        // definition includes player objects, a pair with a player-placed object on either side
        // doesn't count.
        if (begins && b != nullptr &&
            (d.includePlayerObjects || !((r1->flags | r2->flags) & gob::kFlagPlacedByPlayer))) {
          if ((r1 == b && r2->entryHash == d.idA) || (r2 == b && r1->entryHash == d.idA)) Complete(n, r1, r2);
        }
        break;
      case 5:
        if (begins && (d.includePlayerObjects || !((r1->flags | r2->flags) & gob::kFlagPlacedByPlayer))) {
          if ((r1->entryHash == d.idA && r2->entryHash == d.idB) ||
              (r1->entryHash == d.idB && r2->entryHash == d.idA)) {
            Complete(n, r1, r2);
          }
        }
        break;
      case 7:
        if (b != nullptr && (r1 == b || r2 == b)) {
          for (int32_t i = 0; i < d.listCount; ++i) {
            // Each listed object has its own counter, so that ContactStep can tell whether all of
            // them touch B at the same time.
            if (d.list[i] == r1->GetId() || d.list[i] == r2->GetId()) {
              ContactStep(n, bump(s.counters[i]), begins, r1, r2);
              break;
            }
          }
        }
        break;
      case 8:
        if (begins && b != nullptr) {
          const gob::PhysicsComponent* p1 = gob::GetPhysicsComponent(object);
          const gob::PhysicsComponent* p2 = gob::GetPhysicsComponent(other);
          // The trait is read from the touching part itself, while the other side only has to
          // belong to B.
          const bool block1 = p1 != nullptr && p1->traits.buildingBlock;
          const bool block2 = p2 != nullptr && p2->traits.buildingBlock;
          if ((block1 && r2 == b) || (block2 && r1 == b)) ContactStep(n, bump(s.counters[0]), begins, r1, r2);
        }
        break;
      case 10: {
        if (!begins) break;
        const gob::PhysicsComponent* p1 = gob::GetPhysicsComponent(object);
        const gob::PhysicsComponent* p2 = gob::GetPhysicsComponent(other);
        if (p1 == nullptr || p2 == nullptr) break;
        if (!Complementary(p1->traits, p2->traits) && !Complementary(p2->traits, p1->traits)) break;
        // A part already burst or eaten is spent and must not be counted a second time while it is
        // still touching things.
        if (p1->burstBy != 0 || p2->burstBy != 0 || p1->eaten != 0 || p2->eaten != 0) break;
        if (!FadeAllowsInteraction(p1->fade) || !FadeAllowsInteraction(p2->fade)) break;
        // With a Counter of 3 the third interaction completes it; a Counter of 0 or 1 is met by
        // the first.
        if (++s.interactions >= d.counter) Complete(n, r1, r2);
        break;
      }
      default:
        break;
    }
  }
}

// The step shared by the counting contact objectives, with the counter that
// just changed.
void PuzzleObjectives::ContactStep(int n, int32_t count, bool begins, GameObject* r1, GameObject* r2) {
  ObjectiveSlot& s = mSlots[n];
  const ObjectiveDef& d = mDefs[n];
  GameObject* a = ObjectOf(s.refA);
  GameObject* b = ObjectOf(s.refB);
  if (d.type == 12) {
    float offset = 0;
    if (begins) {
      // For type 12 the timer field holds A's side of B at entry, with 0 for none. Entering at
      // -1.5 and leaving at 2 gives the product -3, a crossing; leaving at -1 gives 1.5, which is
      // none.
      if (s.timer == 0 && SideOffset(a, b, &offset)) s.timer = offset;
    } else if (count < 1 && s.timer != 0) {
      // Only once A has left B entirely: a shape of A still inside is not a crossing.
      if (SideOffset(a, b, &offset) && s.timer * offset <= 0) Complete(n, r1, r2);
      s.timer = 0;
    }
    return;
  }
  if (d.type == 7 && count > 0) {
    for (int32_t i = 0; i < d.listCount; ++i) {
      // Type 7 needs every listed object on B at once, so one missing object stops the timer even
      // if the others still touch.
      if (s.counters[i] < 1) {
        s.timer = 0;
        return;
      }
    }
  }
  if (count < 1) {
    s.timer = 0;
  } else if (d.time > 0) {
    // A timer of 0 means stopped, so a small value starts it and CheckPerUpdate adds the steps. A
    // further contact leaves a running timer alone.
    if (s.timer == 0) s.timer = 0.01f;
  } else {
    Complete(n, r1, r2);
  }
}

// Marks the slot first; only a required objective earns a bonus, as UpdateObjectives turns the
// others into a failure.
void PuzzleObjectives::Complete(int n, GameObject* x, GameObject* y) {
  mSlots[n].completed = 1;
  if (mDefs[n].condition == 0) CompleteObjective(x, y);
}

void PuzzleObjectives::CompleteObjective(GameObject* x, GameObject* y) {
  GameObject* key = nullptr;
  if (x != nullptr && x->role == kRoleKeyObject) {
    key = x;
  } else if (y != nullptr && y->role == kRoleKeyObject) {
    key = y;
  }
  // Without a key object the play time doesn't matter and the bonus goes to x, which may be null.
  if (key == nullptr) {
    mSink->AddBonus("GOAL_IN", x);
    return;
  }
  // Times of exactly 2 and 15 still give GOAL_IN. When a contact leads here, mPlayTime is the
  // value from the latest UpdateObjectives, not the moment of the contact.
  const char* bonus = mPlayTime > 15.0f ? "SLOW_GOAL" : mPlayTime < 2.0f ? "TURBO_GOAL" : "GOAL_IN";
  mSink->AddBonus(bonus, key);
}

bool PuzzleObjectives::FailTest(const datamodel::Layout& layout) const {
  // With no limit of its own, a layout whose CameraMoveXMin is -20 fails objects left of -50.
  const float xMin = Fallback(layout.ObjectFailXMin, layout.CameraMoveXMin - 30.0f);
  const float xMax = Fallback(layout.ObjectFailXMax, layout.CameraMoveXMax + 30.0f);
  const float yMax = Fallback(layout.ObjectFailYMax, layout.CameraMoveYMax + 15.0f);
  for (GameObject* o = Objects().FirstObject(); o != nullptr; o = Objects().NextObject(o)) {
    if (o->GetRoot() != o) continue;
    const gob::PhysicsComponent* pc = gob::GetPhysicsComponent(o);
    if (pc == nullptr || pc->body == nullptr) continue;
    const bool failsIfOut = (o->flags & gob::kFlagFailIfFallsOut) != 0;
    if (!failsIfOut && o->role != kRoleKeyObject && !(o->flags & gob::kFlagStartObject)) continue;
    // Key and start objects matter only while a required objective that refers to them is open, so
    // they may leave the area once it is done. Objects flagged to fail when they fall out are
    // watched all the time.
    if (!failsIfOut) {
      bool pending = false;
      for (int n = 0; n < mCount && !pending; ++n) {
        pending = mDefs[n].condition == 0 && !mSlots[n].completed &&
                  (mSlots[n].refA.object == o || mSlots[n].refB.object == o);
      }
      if (!pending) continue;
    }
    // The start object may sink further than the rest: with CameraMoveYMin at 0 its derived limit
    // is -5, and that of others is 5.
    const float yMin =
        Fallback(layout.ObjectFailYMin,
                 (o->flags & gob::kFlagStartObject) ? layout.CameraMoveYMin - 5.0f : layout.CameraMoveYMin + 5.0f);
    const p2Vec2& p = pc->body->GetPosition();
    // A NaN position is in no range and therefore counts as out of bounds.
    if (!InRange(p.x, xMin, xMax) || !InRange(p.y, yMin, yMax) ||
        (pc->flags & PhysicsSharedState::kOutOfBounds))
      return true;
  }
  return false;
}

// The per-update check of objective n; false when it fails the update
// outright (a type 13 burst by the wrong object).
bool PuzzleObjectives::CheckPerUpdate(int n, const ObjectivePlayClock& clock) {
  ObjectiveSlot& s = mSlots[n];
  const ObjectiveDef& d = mDefs[n];
  GameObject* a = ObjectOf(s.refA);
  GameObject* b = ObjectOf(s.refB);
  const bool open = s.completed == 0;
  bool reachedAlone = false;  // completed here, with A alone for the bonus
  switch (d.type) {
    case 1:
    case 7:
      // ContactStep starts the timer and this advances it. With Time 2 and steps of 0.5 it goes
      // 0.51, 1.01, 1.51, 2.01 and completes on the fourth update; cutting it back to Time makes
      // the shown fraction end at 1.
      if (open && s.timer != 0) {
        s.timer += clock.step;
        if (s.timer > d.time) {
          s.timer = d.time;
          Complete(n, a, b);
        }
      }
      // Objectives without a time show no progress, which also avoids dividing by zero.
      if (d.time > 0) {
        const float fraction = s.timer / d.time;
        if (a != nullptr) mFeedback->ShowTimedProgress(a, s.timer > 0, fraction);
        if (b != nullptr) mFeedback->ShowTimedProgress(b, s.timer > 0, fraction);
      }
      break;
    case 2:
      // Sets the slot directly instead of calling Complete, so running out the play time brings no
      // bonus.
      if (open && clock.playTime > d.time) s.completed = 1;
      break;
    case 6:
      reachedAlone = open && a != nullptr && BurstBy(a) != 0;
      break;
    case 9: {
      const gob::PhysicsComponent* pc = a != nullptr ? gob::GetPhysicsComponent(a) : nullptr;
      reachedAlone = open && pc != nullptr && pc->active != 0;
      break;
    }
    case 11: {
      if (!open || a == nullptr) break;
      const float angle = std::atan2(a->matrix.m[0][1], a->matrix.m[0][0]);
      if (!s.anglePrimed) {
        // Turning counts from the pose at the first update, not from angle 0.
        s.lastAngle = angle;
        s.anglePrimed = true;
        break;
      }
      // Takes the shorter way round the jump at half a turn: from 3.0 to -3.0 the raw change is
      // -6.0, but the result is about 0.28. A turn of more than half a circle in one update is
      // read as the opposite direction.
      float change = std::remainder(angle - s.lastAngle, kFullTurn);
      if (change <= -kFullTurn / 2) change += kFullTurn;
      s.lastAngle = angle;
      if (change == 0) break;
      // Only turning in one direction adds up. After 3 and 2 radians forward, a step of -0.5
      // starts over at -0.5 instead of leaving 4.5.
      if (s.accumulatedAngle == 0 || (change > 0) == (s.accumulatedAngle > 0)) {
        s.accumulatedAngle += change;
      } else {
        s.accumulatedAngle = change;
      }
      reachedAlone = std::fabs(s.accumulatedAngle) >= kFullTurn;
      break;
    }
    case 13: {
      if (!open || a == nullptr) break;
      const int32_t by = BurstBy(a);
      if (by == 0) break;
      // Any part of B may do the bursting. A burst by something else returns false, which fails
      // the update even though the slot stays open.
      if (b == nullptr || !HasPartWithId(b, static_cast<uint32_t>(by))) return false;
      reachedAlone = true;
      break;
    }
    case 14:
      reachedAlone = open && a != nullptr && Swallowed(a);
      break;
    case 15:
      reachedAlone = open && a != nullptr && (a->flags & gob::kFlagStartObject) && BodyOf(a) == nullptr;
      break;
    default:
      break;
  }
  // A is passed alone, so the bonus can go only to the watched object.
  if (reachedAlone) Complete(n, a, nullptr);
  return true;
}

ObjectiveOutcome PuzzleObjectives::UpdateObjectives(const ObjectiveLevel& level,
                                                    const ObjectivePlayClock& clock) {
  if (level.gameMode == kGameModeNoObjectives) return ObjectiveOutcome::kUndecided;
  mPlayTime = clock.playTime;
  bool failed = level.layout != nullptr && FailTest(*level.layout);
  int32_t reached = 0;
  for (int n = 0; n < mCount; ++n) {
    if (!CheckPerUpdate(n, clock)) failed = true;
    if (!mSlots[n].completed) continue;
    if (mDefs[n].condition == 0) {
      ++reached;
    } else {
      failed = true;
    }
  }

  // The checks above go on after a decision, so timers and progress displays keep moving, but the
  // result fields are no longer touched.
  if (ResultDecided()) return ObjectiveOutcome::kUndecided;
  ObjectiveOutcome outcome = ObjectiveOutcome::kUndecided;
  // Failure is tested first, so an update that both loses and completes the last required
  // objective counts as lost.
  if (failed) {
    mResultBits |= kResultFailure;
    mResultTime = clock.clock;
    outcome = ObjectiveOutcome::kFailed;
  } else if (mRequiredCount > 0 && reached >= mRequiredCount) {
    // Reached only with at least one required objective; otherwise 0 of 0 would win at once.
    mResultBits |= kResultSuccess;
    mResultTime = clock.clock;
    mPublishedSuccess = true;
    const bool puzzleMode = level.gameMode >= 2 && level.gameMode <= 4;
    // A free-creation goal has no tier, so mResultTier keeps the -1 from setup.
    if (level.puzzle == nullptr && !puzzleMode) {
      mFreeCreationGoal = true;
    } else {
      mResultTier = Tier(level);
    }
    outcome = ObjectiveOutcome::kSucceeded;
  }
  if (outcome != ObjectiveOutcome::kUndecided) mSink->StopCountingAtResult();
  return outcome;
}

// Gives 1 to 3, and 1 whenever nothing better is earned. Boundaries of 0 or less are unused, and
// the stricter tier is tested first because meeting it usually meets the easier one as well.
int32_t PuzzleObjectives::Tier(const ObjectiveLevel& level) {
  const datamodel::Puzzle* p = level.puzzle;
  if (level.solutionKitHasObjects) {
    // With objects in the solution kit the tier is fixed by the puzzle, whatever the score; a
    // value outside 1 to 3 becomes 1.
    const int32_t sparks = p != nullptr ? p->SparksForVictory : 1;
    return sparks >= 1 && sparks <= 3 ? sparks : 1;
  }
  if (p == nullptr) return 1;
  if (p->IsContraptionPuzzle != 0) {
    const int32_t used = CountUserObjects();
    // Fewer objects are better here: with boundaries 4 and 7, using 5 objects gives tier 2. For
    // the score below, higher is better.
    if (p->Par3SparkBoundary > 0 && used <= p->Par3SparkBoundary) return 3;
    if (p->Par2SparkBoundary > 0 && used <= p->Par2SparkBoundary) return 2;
    return 1;
  }
  const int32_t score = mSink->Score();
  if (p->Mabbin3SparkBoundary > 0 && score >= p->Mabbin3SparkBoundary) return 3;
  if (p->Mabbin2SparkBoundary > 0 && score >= p->Mabbin2SparkBoundary) return 2;
  return 1;
}

// Numbers the puzzles that aren't hidden across all loaded layouts, in the iterator's order. If
// the first layout has A, a hidden H and B, and the second has C, then C gets 2. A hidden or
// unknown puzzle gives -1, so callers must test for it before using the index.
int32_t GetPuzzleIndex(const datamodel::Puzzle& puzzle) {
  const uint32_t wanted = puzzle.PuzzleName.hash;
  int32_t index = 0;
  datamodel::DataObjectIterator layouts("Layout");
  while (datamodel::DataObject* object = layouts.Next()) {
    // A layout without its resource or data is passed over and takes up no numbers, so the index
    // depends on which layouts are available.
    if (object->resource == nullptr || object->mpData == nullptr) continue;
    const StoredBlock& block = object->resource->mpObjectsClone;
    const auto* layout = reinterpret_cast<const datamodel::Layout*>(object->mpData);
    const datamodel::Puzzle* puzzles = layout->LayoutPuzzles.In(block);
    if (puzzles == nullptr) continue;
    for (uint32_t i = 0; i < layout->LayoutPuzzles.count; ++i) {
      if (puzzles[i].Hidden != 0) continue;
      if (puzzles[i].PuzzleName.hash == wanted) return index;
      ++index;
    }
  }
  return -1;
}
