/*
 * Runs decorative creatures through a small state machine and moves their world matrices while
 * they walk. Setup checks the descriptor and creates the skin, BindActor finds the motions once
 * the skin and skeleton are loaded, and Advance then steps the states and the walk. Walking needs
 * a handshake: RunStates raises walkRequest, GrantWalk turns one request into a grant on a later
 * update, and RunStates spends the grant on PlanWalk. Lists, motions and states are tied by index,
 * so a list entry and its found motion share the same position. Random choices draw from the
 * shared random table, so adding or removing a draw shifts the results that follow.
 */
#include "objects/creature/creature_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "framework/text/name_hash.h"
#include "objects/animation/animation_plugin.h"
#include "objects/animation/shared_random.h"

namespace gob {
namespace {

constexpr float kMinWeight = 0.000001f;
// Seconds taken off the end of a timed state, so the next motion starts before the last cycle has
// run out.
constexpr float kEndEarly = 0.2f;
constexpr float kDepthBand = 2.5f;
constexpr float kSamplesPerUnit = 5.0f;
constexpr int32_t kMaxWalkCycles = 5;
constexpr int32_t kKeyObjectRole = 2;
// Kept squared so that the distance test in Update needs no square root.
constexpr float kReactDistanceSquared = 4.0f;
constexpr float kPi = 3.14159265f;

// The values index motions[] and are passed to List, which treats anything but 0 and 1 as the
// reaction list.
enum ListIndex { kIdleList = 0, kMovingList = 1, kReactionList = 2 };

bool Named(const char* text) { return text != nullptr && text[0] != '\0'; }

// Both ends are included. The added 0.99 gives high a share of the range after truncation: for 1
// to 3 and a draw of 0.5, 2.99 * 0.5 = 1.495 truncates to 1 and the result is 2.
uint32_t RandomInRange(uint32_t low, uint32_t high) {
  return low + static_cast<uint32_t>((static_cast<float>(high) + 0.99f - static_cast<float>(low)) *
                                     NextSharedRandom());
}

float Length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The update word counts 3000 to the second, so 1500 gives 0.5. Update derives its time the same
// way, which keeps starts set from here comparable with its t.
float Now() { return static_cast<float>(GameObjectManager::Get().GetUpdateWord()) / 3000.0f; }

const CollisionMesh* MeshOf(const GameObject* o) {
  return o->GetHighMesh() != nullptr ? o->GetHighMesh() : o->GetLowMesh();
}

cVector Position(const GameObject* o) {
  return {o->matrix.m[3][0], o->matrix.m[3][1], o->matrix.m[3][2], 1.0f};
}

}  // namespace

CreatureComponent* GetCreatureComponent(GameObject* object) {
  return object != nullptr ? static_cast<CreatureComponent*>(object->components[kPluginCreature]) : nullptr;
}

// --- set-up ---

const datamodel::CreatureAnimation* CreatureComponent::List(int which, uint32_t* count) const {
  *count = 0;
  // The lists are stored in the entry's block and the result points into it. States keep such
  // pointers in animation, so the block has to outlive them.
  const datamodel::StoredBlock* block = GameObjectManager::Get().GetEntryBlock(owner->entry);
  if (descriptor == nullptr || block == nullptr) return nullptr;
  const auto& list = which == kIdleList     ? descriptor->IdleAnimations
                     : which == kMovingList ? descriptor->MovingAnimations
                                            : descriptor->ReactionAnimations;
  const datamodel::CreatureAnimation* entries = list.In(*block);
  if (entries != nullptr) *count = list.count;
  return entries;
}

// The checks come before any state is changed: a missing name or an empty list leaves setUp false,
// and the other methods then do nothing. A second call is ignored until Shutdown has cleared
// setUp.
void CreatureComponent::Setup(const GameObjectDescriptor* part) {
  setupCalled = true;
  if (setUp || part == nullptr) return;
  const datamodel::PluginCreatureDescriptor* d = &part->Creature;
  GameObjectManager& m = GameObjectManager::Get();
  const datamodel::StoredBlock* block = m.GetEntryBlock(owner->entry);
  if (block == nullptr || !Named(m.Text(owner->entry, d->Model.MeshName)) ||
      !Named(m.Text(owner->entry, d->PlacementAnimation.AnimationName)) ||
      !Named(m.Text(owner->entry, d->PlacementToIdleAnimation.AnimationName))) {
    return;
  }
  for (const auto* list : {&d->IdleAnimations, &d->MovingAnimations, &d->ReactionAnimations}) {
    const datamodel::CreatureAnimation* a = list->In(*block);
    if (list->count == 0 || a == nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) {
      if (!Named(m.Text(owner->entry, a[i].AnimationName))) return;
    }
  }
  descriptor = d;
  skin = GetAnimationLinks().CreateSkin(HashNameNoCase(m.Text(owner->entry, d->Model.MeshName)));
  player.Reset();
  player.key = owner->GetId();
  // The player is handed the address of a member, so the component must stay where it is until
  // Shutdown unbinds the listeners.
  player.AddListener(&events);
  // Each state's id equals its index. Enter looks states up by id and StateDone reads the id back,
  // so the two must agree.
  for (int i = 0; i < 5; ++i) states[i] = CreatureState{static_cast<CreatureStateId>(i)};
  current = nullptr;
  for (int which = 0; which < 3; ++which) {
    uint32_t count = 0;
    List(which, &count);
    // Sized to the list, with null meaning not found yet. Pick indexes motions by the list's count
    // without a bounds check, so the sizes must match.
    motions[which].assign(count, nullptr);
  }
  placementMotion_ = settleMotion_ = nullptr;
  walkTarget = Position(owner);
  lastUpdate = Now();
  BuildCollision(&collision, false);
  RebuildAxisScales();
  walkRequest = kWalkNone;
  moveWanted = false;
  actorBound = false;
  setUp = true;
}

void CreatureComponent::SetModelFade(float fade) {
  // Without a fade copy modelFade keeps its old value too, so GetModelFade does not report a fade
  // that was not applied.
  if (!setUp || descriptor->Model.Fadeable == 0) return;
  modelFade = fade;
  GetAnimationLinks().SetSkinFade(skin, fade, 1.0f - fade);
}

void CreatureComponent::SetHidden(bool hidden) {
  if (setUp) GetAnimationLinks().SetSkinHidden(skin, hidden);
}

bool CreatureComponent::SelectionModelLoaded() const { return setUp && GetAnimationLinks().SkinLoaded(skin); }

void CreatureComponent::WriteSelectionState(int32_t state) {
  if (setUp) GetAnimationLinks().WriteSelection(skin, state);
}

// Can run after a failed Setup or a second time, since skin is 0 when there is nothing to destroy.
// The states go back to defaults but keep their ids, which Enter relies on.
void CreatureComponent::Shutdown() {
  if (skin != 0) GetAnimationLinks().DestroySkin(skin);
  skin = 0;
  player.UnbindListeners();
  for (CreatureState& s : states) s = CreatureState{s.id};
  current = nullptr;
  setUp = false;
  actorBound = false;
}

// Called on each update and simply tried again until everything has arrived. Motions already found
// are kept, so later calls look up just the missing ones. True needs the placement and settle
// motions and at least one motion from each of the three lists.
bool CreatureComponent::BindActor() {
  if (!setUp) return false;
  AnimationLinks& links = GetAnimationLinks();
  GameObjectManager& m = GameObjectManager::Get();
  if (!links.SkinLoaded(skin) || !links.SkeletonLoaded(skin)) {
    player.Reset();
    return false;
  }
  auto find = [&](const datamodel::CreatureAnimation& a) {
    return links.FindAnimation(skin, m.Text(owner->entry, a.AnimationName));
  };
  if (placementMotion_ == nullptr) placementMotion_ = find(descriptor->PlacementAnimation);
  if (settleMotion_ == nullptr) settleMotion_ = find(descriptor->PlacementToIdleAnimation);
  bool resolved = placementMotion_ != nullptr && settleMotion_ != nullptr;
  for (int which = 0; which < 3; ++which) {
    uint32_t count = 0;
    const datamodel::CreatureAnimation* list = List(which, &count);
    bool any = false;
    for (uint32_t i = 0; i < count && i < motions[which].size(); ++i) {
      // A list with some motions missing is still usable, because Pick passes over the null
      // entries.
      if (Motion(which, i) == nullptr) Motion(which, i) = find(list[i]);
      any = any || Motion(which, i) != nullptr;
    }
    resolved = resolved && any;
  }
  if (!resolved) {
    player.Reset();
    return false;
  }
  // Variables and skin settings are applied once per set-up; Shutdown clears the flag so that a
  // new skin gets them again.
  if (!actorBound) {
    char node[16];
    // The owner's address, cut to 32 bits, serves as the node name. Eight hex digits and the
    // terminator fit the 16 bytes.
    std::snprintf(node, sizeof(node), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)));
    links.BindVariables(skin, node);
    SkinSettings s;
    s.hidden = descriptor->Model.Hidden != 0;
    s.colour = descriptor->Model.Colour;
    s.lighting = descriptor->Model.Lighting == 1 ? 1 : 0;
    s.fadeCopy = descriptor->Model.Fadeable != 0;
    s.fade = descriptor->Model.FadeLevel;
    // Fade and opacity add up to one, as in SetModelFade: a FadeLevel of 0.25 gives an opacity of
    // 0.75.
    s.opacity = 1.0f - descriptor->Model.FadeLevel;
    links.ApplySkin(skin, s);
    actorBound = true;
  }
  return true;
}

// The length of each matrix row is the scale along that axis. WalkStep builds new rows from unit
// vectors and multiplies these back in, so a walk neither loses the creature's size nor lets it
// drift.
void CreatureComponent::RebuildAxisScales() {
  for (int r = 0; r < 3; ++r) axisScales[r] = Length3(owner->matrix.m[r]);
}

void CreatureComponent::BuildCollision(PickingCollision* box, bool shrink) const {
  const CollisionMesh* mesh = MeshOf(owner);
  if (mesh == nullptr) {
    box->Init();
    return;
  }
  // The mesh stores its bounds as low and high pairs per axis: x, then y, then z.
  const float lo[3] = {mesh->bounds[0], mesh->bounds[2], mesh->bounds[4]};
  const float hi[3] = {mesh->bounds[1], mesh->bounds[3], mesh->bounds[5]};
  box->SetFromBounds(lo, hi, owner->matrix);
  if (shrink) {
    // Half-extents of 1, 0.5 and 2 become a cube of 0.5, which fits inside the full box whichever
    // way the creature is turned.
    const float smallest = std::min({box->half[0], box->half[1], box->half[2]});
    for (float& h : box->half) h = smallest;
    box->matrix.m[3][1] += 1.0f;
  }
}

// Takes x before z, matching PlanWalk, which turns an angle back into a direction with sine for x
// and cosine for z.
float CreatureComponent::Facing() const { return std::atan2(owner->matrix.m[2][0], owner->matrix.m[2][2]); }

// --- states ---

int32_t CreatureComponent::Pick(int which) {
  uint32_t count = 0;
  const datamodel::CreatureAnimation* list = List(which, &count);
  float sum = 0.0f;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (Motion(which, i) == nullptr) continue;
    sum += list[i].PickingWeight;
    any = true;
  }
  if (!any) return -1;
  const float r = NextSharedRandom();
  float running = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    if (Motion(which, i) == nullptr) continue;
    if (list[i].PickingWeight > kMinWeight) running += list[i].PickingWeight;
    if (running > r * sum) return static_cast<int32_t>(i);
  }
  return 0;
}

// Makes the state current and restarts its clock at t. For kCreatureMoving the caller must have
// set walkCycles first, as it becomes the repeat count. A null motion leaves the player and the
// state's duration as they were.
void CreatureComponent::Enter(CreatureStateId id, const datamodel::CreatureAnimation* animation,
                              const AnimMotion* motion, float t, bool randomStart) {
  CreatureState& s = states[id];
  s.animation = animation;
  s.motion = motion;
  s.start = t;
  s.done = false;
  switch (id) {
    case kCreaturePlacement:
    case kCreatureIdle:
      s.repeats =
          animation != nullptr ? RandomInRange(animation->MinNumRepeats, animation->MaxNumRepeats) : 1;
      break;
    case kCreatureMoving:
      s.repeats = static_cast<uint32_t>(walkCycles);
      break;
    default:
      s.repeats = 1;
      break;
  }
  if (motion != nullptr) {
    s.duration = motion->Duration();
    player.SetMotion(motion, t, id != kCreaturePlacement);
  }
  if (id == kCreatureIdle) {
    if (randomStart) {
      // The idle is already part-way through its cycles, so creatures put
      // down together do not all finish (and ask to walk) at once.
      const float offset = NextSharedRandom() * s.duration;
      s.start = t - offset;
      // The player's channel is moved back by the same offset as the state, or the pose shown
      // would run out of step with the state's clock.
      player.channels[0].start = t - offset;
    }
    // Back to the full box at the current position.
    BuildCollision(&collision, false);
  }
  current = &s;
}

void CreatureComponent::EnterPicked(CreatureStateId id, int which, float t, bool randomStart) {
  const int32_t pick = Pick(which);
  if (pick < 0) return;
  uint32_t count = 0;
  const datamodel::CreatureAnimation* list = List(which, &count);
  Enter(id, &list[pick], Motion(which, static_cast<uint32_t>(pick)), t, randomStart);
  if (id == kCreatureMoving) movingPick_ = pick;
}

// Placement has no time limit and ends when the magnet flag is cleared. The other states are
// timed: one repeat of a one-second motion is done 0.8 s after its start.
bool CreatureComponent::StateDone(const CreatureState& s, float t) const {
  if (s.id == kCreaturePlacement) return (owner->flags & kFlagMagnetHeld) == 0;
  return t - s.start >= static_cast<float>(s.repeats) * s.duration - kEndEarly;
}

// Makes at most one timed transition per call, then starts a walk if one is wanted and granted.
// Placement leads to settling, settling to idle, and idle, moving and reaction all lead back to
// idle.
void CreatureComponent::RunStates(float t) {
  if (!actorBound) return;
  // First update after binding: a fresh creature begins in placement, even if nobody holds it. In
  // that case the test below moves it on to settling at once.
  if (current == nullptr)
    Enter(kCreaturePlacement, &descriptor->PlacementAnimation, placementMotion_, t, false);
  current->done = StateDone(*current, t);
  if (current->done) {
    switch (current->id) {
      case kCreaturePlacement:
        // The matrix may have been rescaled while the creature was held, so the scales are
        // measured again before it can walk.
        RebuildAxisScales();
        Enter(kCreaturePlacementToIdle, &descriptor->PlacementToIdleAnimation, settleMotion_, t, false);
        break;
      case kCreaturePlacementToIdle:
        EnterPicked(kCreatureIdle, kIdleList, t, true);
        break;
      case kCreatureIdle:
        // A finished idle asks for a walk but starts another idle straight away, so the creature
        // keeps animating while it waits for its grant.
        moveWanted = true;
        EnterPicked(kCreatureIdle, kIdleList, t, false);
        break;
      default:
        EnterPicked(kCreatureIdle, kIdleList, t, false);
        break;
    }
    current->done = StateDone(*current, t);
  }
  if (current->id != kCreatureIdle || !moveWanted) return;
  if (walkRequest != kWalkGranted) {
    walkRequest = kWalkRequested;
    return;
  }
  // The grant is spent here whether or not the plan succeeds. moveWanted stays set until a walk
  // really starts, so a refused creature asks again.
  walkRequest = kWalkNone;
  const int32_t pick = Pick(kMovingList);
  uint32_t count = 0;
  const datamodel::CreatureAnimation* list = List(kMovingList, &count);
  if (pick < 0) return;
  const datamodel::CreatureAnimation& a = list[pick];
  const AnimMotion* motion = Motion(kMovingList, static_cast<uint32_t>(pick));
  // The upper limit is capped at five cycles: a range of 2 to 9 draws from 2 to 5.
  const int32_t cycles = static_cast<int32_t>(
      RandomInRange(a.MinNumRepeats, std::min<uint32_t>(a.MaxNumRepeats, kMaxWalkCycles)));
  const float duration = motion != nullptr ? motion->Duration() : 0.0f;
  // Ground covered in one cycle. A creature scaled to 2 along its forward axis, with speed 0.5 and
  // a one-second motion, covers 1 unit. WalkStep uses the same scale and speed, so planned and
  // walked distances agree.
  const float distance =
      a.MovementSpeed == 0.0f ? 0.0f : Length3(owner->matrix.m[2]) * a.MovementSpeed * duration;
  WalkPlan plan = PlanWalk(cycles, distance);
  if (!plan.success) {
    walkRequest = kWalkRequested;
    return;
  }
  // Must come before Enter, which copies walkCycles into the state's repeats.
  walkCycles = plan.cycles;
  walkTarget = plan.target;
  Enter(kCreatureMoving, &a, motion, t, false);
  movingPick_ = pick;
  collision = plan.swept;
  moveWanted = false;
}

// --- walking ---

bool CreatureComponent::Ground(const cVector& from, float length, cVector* point, cVector* normal) const {
  GameObjectManager& m = GameObjectManager::Get();
  const cVector delta{0.0f, -length, 0.0f, 0.0f};
  for (GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o)) {
    if (o == owner || o->kind != 0 || !o->IsWorldObject() || o->components[kPluginRender] == nullptr ||
        o->part == nullptr || o->part->Render.Hidden != 0) {
      continue;
    }
    CollisionTriangle triangle;
    if (GameObjectRayCast(from, o, delta, point, &triangle)) {
      *normal = triangle.normal;
      return true;
    }
  }
  return false;
}

// Tests cycle k, counted from 1, which runs from k - 1 to k steps away from the creature. Height
// carries the ground level from one sample to the next and on into the following cycle, so cycles
// have to be tested in order. The owner must have a collision mesh, which PlanWalk checks.
bool CreatureComponent::CyclePasses(int32_t k, const cVector& step, int32_t samples, float allowance,
                                    float* height) {
  const cVector start = Position(owner);
  // Looks at where the cycle ends, not at the way there. From z 3 with a step of 1 the end is 4
  // and passes; from z 0 it is 1 and fails.
  if (std::fabs(start.z + static_cast<float>(k) * step.z) <= kDepthBand) return false;
  auto probe = [&](float along, float* h) {
    // The ray starts one allowance above the last height and reaches one allowance below it, so a
    // larger step up or down finds no ground.
    cVector from{start.x + along * step.x, *h + allowance, start.z + along * step.z, 1.0f};
    cVector point{}, normal{};
    if (!Ground(from, 2.0f * allowance, &point, &normal) || std::fabs(point.y - *h) > allowance) return false;
    *h = point.y;
    return true;
  };
  for (int32_t u = 1; u <= samples; ++u) {
    if (!probe(static_cast<float>(k - 1) + static_cast<float>(u) / static_cast<float>(samples), height))
      return false;
  }
  // The creature's own length past the target must stand on ground too.
  const CollisionMesh* mesh = MeshOf(owner);
  const float stepLength = std::sqrt(step.x * step.x + step.z * step.z);
  const float depth = (mesh->bounds[5] - mesh->bounds[4]) * Length3(owner->matrix.m[2]);
  const int32_t beyond = static_cast<int32_t>(std::lround(depth * kSamplesPerUnit));
  // A copy, so that probing beyond the target does not alter the height from which the next cycle
  // starts.
  float h = *height;
  for (int32_t u = 1; u <= beyond && stepLength > 0.0f; ++u) {
    // Converts a distance in units into cycles. With a step length of 2 the first probe lies 0.2
    // units past the target, which is 0.1 of a cycle.
    const float along = static_cast<float>(k) + static_cast<float>(u) / kSamplesPerUnit / stepLength;
    if (!probe(along, &h)) return false;
  }
  PickingCollision box;
  BuildCollision(&box, true);
  // Centres the probe box on the middle of the cycle: 0.5 steps out for the first, 1.5 for the
  // second.
  box.matrix.m[3][0] += (static_cast<float>(k) - 0.5f) * step.x;
  box.matrix.m[3][2] += (static_cast<float>(k) - 0.5f) * step.z;
  GameObjectManager& m = GameObjectManager::Get();
  for (GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o)) {
    if (o == owner) continue;
    CreatureComponent* other = GetCreatureComponent(o);
    // Creatures are compared box against box, using the collision they hold now; other objects are
    // tested through PickObject. Ground objects are not skipped there, and the lift given by
    // BuildCollision helps keep the box off the surface underfoot.
    if (other != nullptr && other->setUp) {
      if (box.Overlaps(other->collision)) return false;
      continue;
    }
    FirstHitQuery query;
    if (PickObject(box, o, query, false)) return false;
  }
  return true;
}

WalkPlan CreatureComponent::PlanWalk(int32_t cycles, float distance) {
  WalkPlan plan;
  if (!setUp || MeshOf(owner) == nullptr || cycles <= 0 || distance <= 0.0f) return plan;
  const int32_t samples = std::max<int32_t>(1, static_cast<int32_t>(std::lround(distance * kSamplesPerUnit)));
  // MaxSlope is a percentage, turned here into the height change allowed between two samples. A
  // distance of 1 gives 5 samples 0.2 apart, so a MaxSlope of 100 allows 0.2: ground rising 0.5
  // per unit gains 0.1 and passes, while 2 per unit gains 0.4 and fails.
  const float allowance = distance / static_cast<float>(samples) * descriptor->MaxSlope * 0.01f;
  const float turn = descriptor->MaxTurningAngle / 360.0f * 2.0f * kPi;
  // One heading serves the whole walk, so it is a straight line. The draw is spread over plus or
  // minus MaxTurningAngle, given in degrees: a draw of 0.75 turns by half the maximum.
  const float heading = Facing() + (2.0f * NextSharedRandom() - 1.0f) * turn;
  const cVector step{std::sin(heading) * distance, 0.0f, std::cos(heading) * distance, 0.0f};
  float height = owner->matrix.m[3][1];
  int32_t passed = 0;
  for (int32_t k = 1; k <= cycles; ++k) {
    // Stops at the first failure, since later cycles could only be reached through it. If four
    // cycles are asked for and the third fails, the plan keeps two.
    if (!CyclePasses(k, step, samples, allowance, &height)) break;
    passed = k;
  }
  if (passed == 0) return plan;
  const cVector start = Position(owner);
  plan.success = true;
  plan.cycles = passed;
  // The target keeps the starting height; WalkStep takes the real height from the ground as it
  // goes.
  plan.target = {start.x + static_cast<float>(passed) * step.x, start.y,
                 start.z + static_cast<float>(passed) * step.z, 1.0f};
  BuildCollision(&plan.swept, true);
  plan.swept.matrix.m[3][0] += (static_cast<float>(passed) - 0.5f) * step.x;
  plan.swept.matrix.m[3][2] += (static_cast<float>(passed) - 0.5f) * step.z;
  return plan;
}

void CreatureComponent::WalkStep(float t) {
  const datamodel::CreatureAnimation* a = states[kCreatureMoving].animation;
  if (a == nullptr) return;
  cMatrix& m = owner->matrix;
  const cVector pos = Position(owner);
  float d[3] = {walkTarget.x - pos.x, walkTarget.y - pos.y, walkTarget.z - pos.z};
  const float remaining = Length3(d);
  const float travelled = Length3(m.m[2]) * a->MovementSpeed * (t - lastUpdate);
  // Also covers a remaining distance of zero, which keeps the divisions below from dividing by
  // zero.
  const bool arrived = remaining <= travelled;
  cVector next = arrived ? walkTarget
                         : cVector{pos.x + d[0] / remaining * travelled, pos.y + d[1] / remaining * travelled,
                                   pos.z + d[2] / remaining * travelled, 1.0f};
  float up[3] = {0.0f, 1.0f, 0.0f};
  const CollisionMesh* mesh = owner->GetHighMesh();
  const float height = mesh != nullptr ? mesh->bounds[3] - mesh->bounds[2] : 0.0f;
  cVector point{}, normal{};
  // The ray runs from one body height above the new position to one below. Ground counts if its
  // normal is no more tilted than MaxSlope: 100 means 45 degrees, so normal.y must be at least
  // about 0.707. Otherwise the creature stays upright at the interpolated height.
  if (height > 0.0f &&
      Ground(cVector{next.x, next.y + height, next.z, 1.0f}, 2.0f * height, &point, &normal) &&
      normal.y >= std::cos(std::atan(descriptor->MaxSlope * 0.01f))) {
    next.y = point.y;
    up[0] = normal.x;
    up[1] = normal.y;
    up[2] = normal.z;
  }
  // On arrival the direction left to go may be zero, so the last orientation is kept.
  if (!arrived) {
    float forward[3] = {d[0], 0.0f, d[2]};
    const float fl = Length3(forward);
    if (fl > 0.0f) {
      for (float& f : forward) f /= fl;
      // Up cross forward. Forward is level and up has a positive y, so the two cannot be parallel
      // and the length divided by below is not zero.
      float right[3] = {up[1] * forward[2] - up[2] * forward[1], up[2] * forward[0] - up[0] * forward[2],
                        up[0] * forward[1] - up[1] * forward[0]};
      const float rl = Length3(right);
      for (float& r : right) r /= rl;
      // Forward again, at right angles to the new up.
      const float f2[3] = {right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2],
                           right[0] * up[1] - right[1] * up[0]};
      for (int c = 0; c < 3; ++c) {
        m.m[0][c] = right[c] * axisScales[0];
        m.m[1][c] = up[c] * axisScales[1];
        m.m[2][c] = f2[c] * axisScales[2];
      }
    }
  }
  m.m[3][0] = next.x;
  m.m[3][1] = next.y;
  m.m[3][2] = next.z;
  m.m[3][3] = 1.0f;
  // The matrix was written directly, so the owner's picking collision has to be refreshed after
  // the move.
  owner->UpdatePickingCollision();
  // The creature's own box walks with it: left where the walk was planned
  // (at its last stretch), a prop moved onto the creature where the player
  // sees it would miss it and never stop the walk.
  BuildCollision(&collision, false);
}

void CreatureComponent::Advance(float t) {
  RunStates(t);
  if (current != nullptr && current->id == kCreatureMoving) WalkStep(t);
  // Set last, because WalkStep measures its time step from the previous value, and set in every
  // state, so that a walk's first step does not include the idle time before it.
  lastUpdate = t;
}

// Placement lasts only while the magnet flag is set, so the flag has to be up by the next update
// or the creature settles again. A pending request or grant is dropped.
void CreatureComponent::RestartPlacement() {
  if (!setUp) return;
  Enter(kCreaturePlacement, &descriptor->PlacementAnimation, placementMotion_, Now(), false);
  walkRequest = kWalkNone;
  BuildCollision(&collision, false);
}

// The creature stops where it is and the rest of the walk is forgotten. Other states are left
// alone.
void CreatureComponent::Interrupt(float t) {
  if (current != nullptr && current->id == kCreatureMoving) EnterPicked(kCreatureIdle, kIdleList, t, false);
}

// --- plug-in ---

PluginCreature& PluginCreature::Get() {
  static PluginCreature plugin;
  return plugin;
}

GameObjectComponent* PluginCreature::ConstructComponent(void* block) {
  // Constructs in memory supplied by the caller, which must hold at least ComponentSize bytes.
  return new (block) CreatureComponent();
}

// Takes the iterator by value and copies it again: one pass counts the requests, a second finds
// the chosen one, and the caller's iterator still stands at its beginning.
void PluginCreature::GrantWalk(ComponentIterator components) {
  int32_t count = 0;
  ComponentIterator first = components;
  while (GameObjectComponent* c = first.Next()) {
    auto* creature = static_cast<CreatureComponent*>(c);
    count += creature->setUp && creature->walkRequest == kWalkRequested ? 1 : 0;
  }
  if (count == 0) return;
  // The index can fall one past the last: then nobody walks this time.
  const int32_t chosen = static_cast<int32_t>((static_cast<float>(count) + 0.99f) * NextSharedRandom());
  int32_t index = 0;
  while (GameObjectComponent* c = components.Next()) {
    auto* creature = static_cast<CreatureComponent*>(c);
    if (!creature->setUp || creature->walkRequest != kWalkRequested) continue;
    if (index++ == chosen) creature->walkRequest = kWalkGranted;
  }
}

void PluginCreature::Update(ComponentIterator& components) {
  // Runs before the states, so a creature that is idle and bound can use its grant in the same
  // update.
  GrantWalk(components);
  GameObjectManager& m = GameObjectManager::Get();
  const uint32_t stamp = m.GetUpdateWord();
  const float t = static_cast<float>(stamp) / 3000.0f;
  GameObject* key = nullptr;
  for (GameObject* o = m.FirstObject(); o != nullptr && key == nullptr; o = m.NextObject(o)) {
    if (o->role == kKeyObjectRole) key = o;
  }
  // With no source set, edit mode is assumed and creatures do not react.
  const bool editMode = editMode_ == nullptr || editMode_();
  while (GameObjectComponent* base = components.Next()) {
    auto* c = static_cast<CreatureComponent*>(base);
    if (!c->setUp) continue;
    if (key != nullptr && !editMode && c->actorBound) {
      const float dx = c->owner->matrix.m[3][0] - key->matrix.m[3][0];
      const float dy = c->owner->matrix.m[3][1] - key->matrix.m[3][1];
      // Depth is left out, so a creature far behind the play plane still reacts: offsets of 1 and
      // 1.5 give 3.25, which is inside. The reaction is entered again on each update in range, so
      // its end is timed from the last of them.
      if (dx * dx + dy * dy < kReactDistanceSquared)
        c->EnterPicked(kCreatureReaction, kReactionList, t, false);
    }
    if (!c->BindActor()) continue;
    // The order matters: states choose the motion and move the matrix, the player then advances to
    // the same time, events follow, and Publish sends out the finished pose and matrix.
    c->Advance(t);
    c->player.Advance(t);
    c->events.Update(c->owner);
    GetAnimationLinks().Publish(c->skin, c->player, c->owner->matrix, t, stamp);
  }
}

void PluginCreature::InterruptOverlapped(GameObject* object) {
  if (object == nullptr) return;
  CreatureComponent* self = GetCreatureComponent(object);
  const float t = Now();
  ComponentIterator it(pool);
  while (GameObjectComponent* base = it.Next()) {
    auto* c = static_cast<CreatureComponent*>(base);
    if (!c->setUp || c->owner == object) continue;
    bool overlaps;
    // A set-up creature is compared by its box; any other object is picked against each creature's
    // box.
    if (self != nullptr && self->setUp) {
      overlaps = self->collision.Overlaps(c->collision);
    } else {
      FirstHitQuery query;
      overlaps = PickObject(c->collision, object, query, false);
    }
    if (overlaps) c->Interrupt(t);
  }
}

void PluginCreature::OnMotionBankUnloaded(uint32_t bank) {
  ComponentIterator it(pool);
  while (GameObjectComponent* base = it.Next()) {
    auto* c = static_cast<CreatureComponent*>(base);
    for (AnimPlayer::Channel& channel : c->player.channels) {
      // A channel must not go on playing a motion whose bank is gone, so it is reset to an empty
      // one.
      if (channel.motion != nullptr && channel.bank == bank) channel = AnimPlayer::Channel();
    }
  }
}

}  // namespace gob
