// The creature plug-in (slot 1): decorative creatures with a skinned model
// that play a placement animation while the player holds them, settle into
// idle animations, now and then walk a short way over the surfaces of world
// objects, and react while the level's key object is within 2.0. They stay
// out of the 2D physics: a walk rewrites the creature's own world matrix,
// and its box-shaped collision serves picking and overlap tests.
//
// Walks are planned one at a time: of the creatures asking, one is granted
// per update, drawn from the shared random table. A plan keeps the cycles
// that find ground everywhere (no step up or down beyond the slope
// allowance), end outside the depth band [-2.5, 2.5] around the play plane
// and leave room for the creature's body; a plan without a passing cycle is
// refused and asked for again later. Skins and motions come through the
// animation links (animation_plugin.h). Times are seconds of the write
// stamp. Main thread only.
#ifndef ZANVIL_OBJECTS_CREATURE_CREATURE_PLUGIN_H_
#define ZANVIL_OBJECTS_CREATURE_CREATURE_PLUGIN_H_

#include <cstdint>
#include <vector>

#include "objects/animation/anim_player.h"
#include "objects/animation/animation_events.h"
#include "objects/collision/collision_mesh.h"
#include "objects/gob/game_objects.h"

namespace gob {

enum CreatureStateId : int32_t {
  kCreaturePlacement = 0,
  kCreaturePlacementToIdle = 1,
  kCreatureIdle = 2,
  kCreatureMoving = 3,
  kCreatureReaction = 4,
};

enum WalkRequest : int32_t { kWalkNone = 0, kWalkRequested = 1, kWalkGranted = 2 };

struct CreatureState {
  CreatureStateId id = kCreaturePlacement;
  const datamodel::CreatureAnimation* animation = nullptr;
  const AnimMotion* motion = nullptr;
  uint32_t repeats = 0;
  float duration = 0.0f;
  float start = 0.0f;
  bool done = false;
};

struct WalkPlan {
  bool success = false;
  cVector target{};
  int32_t cycles = 0;
  PickingCollision swept;
};

class CreatureComponent : public GameObjectComponent {
 public:
  void Setup(const GameObjectDescriptor* part) override;
  void Shutdown() override;
  bool IsLoaded() const override { return !setUp || actorBound; }
  bool IsSetUp() const override { return setUp; }
  // The creature's skin takes the selection tint as an animated model's does.
  bool SelectionModelLoaded() const override;
  void WriteSelectionState(int32_t state) override;
  // As the animated model's: the fade only with the model's fade copy on.
  void SetModelFade(float fade) override;
  float GetModelFade() const override { return modelFade; }
  void SetHidden(bool hidden) override;

  bool BindActor();
  void Advance(float t);
  // The magnet mode picked the placed prop up again.
  void RestartPlacement();
  // Something was put where the creature walks: a walk ends in an idle.
  void Interrupt(float t);
  // A box around the picking mesh's bounds; shrunk to the smallest
  // half-extent and raised by 1.0 for walking probes.
  void BuildCollision(PickingCollision* collision, bool shrink) const;
  WalkPlan PlanWalk(int32_t cycles, float distance);
  // Enters the state with a weighted pick of list `which` (0 idle, 1
  // moving, 2 reaction); nothing when none of the list's motions is found.
  void EnterPicked(CreatureStateId id, int which, float t, bool randomStart);
  // Forward-axis angle in the x-z plane (0 along +z).
  float Facing() const;

  bool setupCalled = false;
  bool setUp = false;
  bool actorBound = false;
  const datamodel::PluginCreatureDescriptor* descriptor = nullptr;
  uint32_t skin = 0;
  float modelFade = 0.0f;
  AnimPlayer player;
  AnimationEventsProcess events;
  float axisScales[3] = {1.0f, 1.0f, 1.0f};
  CreatureState states[5];
  CreatureState* current = nullptr;
  cVector walkTarget{};
  int32_t walkCycles = 0;
  float lastUpdate = 0.0f;
  PickingCollision collision;
  int32_t walkRequest = kWalkNone;
  bool moveWanted = false;
  // Motions found per list entry: idle, moving, reaction.
  std::vector<const AnimMotion*> motions[3];

 private:
  const datamodel::CreatureAnimation* List(int which, uint32_t* count) const;
  int32_t Pick(int which);
  void Enter(CreatureStateId id, const datamodel::CreatureAnimation* animation, const AnimMotion* motion,
             float t, bool randomStart);
  bool StateDone(const CreatureState& s, float t) const;
  void RunStates(float t);
  void WalkStep(float t);
  void RebuildAxisScales();
  bool Ground(const cVector& from, float length, cVector* point, cVector* normal) const;
  bool CyclePasses(int32_t k, const cVector& step, int32_t samples, float allowance, float* height);
  const AnimMotion*& Motion(int which, uint32_t index) { return motions[which][index]; }
  const AnimMotion* placementMotion_ = nullptr;
  const AnimMotion* settleMotion_ = nullptr;
  int32_t movingPick_ = -1;
};

class PluginCreature : public GameObjectPlugin {
 public:
  static PluginCreature& Get();
  void Update(ComponentIterator& components) override;
  GameObjectComponent* ConstructComponent(void* block) override;
  uint32_t ComponentSize() const override { return sizeof(CreatureComponent); }
  // For every set-up creature other than the object that the object
  // overlaps: a walk is interrupted.
  void InterruptOverlapped(GameObject* object);
  void OnMotionBankUnloaded(uint32_t bank);
  void SetEditModeSource(bool (*source)()) { editMode_ = source; }

 private:
  void GrantWalk(ComponentIterator components);
  bool (*editMode_)() = nullptr;
};

CreatureComponent* GetCreatureComponent(GameObject* object);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_CREATURE_CREATURE_PLUGIN_H_
