// The animation actor: plays one motion of a skeleton, cross-fading from the
// previous one, and turns it into bone transforms, float channels and bone
// matrices. Owners (the game's animation and creature plug-ins) initialise
// an actor, give it a skeleton and switch motions; skinned models and the
// game evaluate it each frame.
//
// Motion slot 0 is the current motion, slot 1 the previous one while it
// fades out (0.2 s by default). Frames run at 59.94 a second times the
// motion's rate; a looping motion wraps, a motion that is not looping holds
// its last frame, and a time before a motion's start shows frame 0.
//
// Arrays handed in hold kAnimMaxTransforms transforms (one more than the
// 128 bones, as the cross-fade blends bone count + 1) and kAnimMaxFloats
// floats; matrices hold bone count + 1. Skeletons and motions beyond those
// limits never load, so evaluation stays inside them. Evaluation shares one
// scratch pose: evaluations must not overlap. Main thread only.
#ifndef ZANVIL_RENDER_ANIMATION_ANIM_ACTOR_H_
#define ZANVIL_RENDER_ANIMATION_ANIM_ACTOR_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "render/animation/anim_bank.h"

struct cTrevoActor;

class AnimActorListener {
 public:
  virtual ~AnimActorListener() = default;
  virtual void BonesBuilt(cTrevoActor* actor, const cMatrix* matrices) { (void)actor, (void)matrices; }
  virtual void MotionChanged(cTrevoActor* actor, uint32_t channel, uint32_t motionHash) {
    (void)actor, (void)channel, (void)motionHash;
  }
  virtual void TimeUpdate(cTrevoActor* actor, uint32_t channel, uint32_t motionHash, float localTime) {
    (void)actor, (void)channel, (void)motionHash, (void)localTime;
  }
  AnimActorListener* next = nullptr;
};

struct AnimMotionSlot {
  enum : uint32_t { kActive = 0x1, kLooping = 0x2, kFrozen = 0x4, kPassedEnd = 0x8 };
  float start = 0.0f;
  float blendStart = 0.0f;
  float blendDuration = 0.2f;
  float frozenTime = 0.0f;  // used instead of the evaluation time with kFrozen
  const AnimMotion* motion = nullptr;
  const AnimBank* bank = nullptr;
  uint32_t hash = 0;
  uint32_t flags = 0;
  uint8_t changed = 0;
  uint8_t fadeOut = 0;
};

struct cTrevoActor {
  enum : uint32_t { kCrossFading = 0x10 };
  AnimMotionSlot slots[2];
  uint32_t reserved = 0;
  const AnimSkeleton* skeleton = nullptr;  // set by the owner
  uint32_t flags = 0;
  uint8_t hasMotion = 0;
  AnimActorListener* listeners = nullptr;
};

// Makes `motion` (or, when null, the motion of `hash` looked up at the next
// evaluation) current from startTime; with blend the current one fades out.
// The motion that is already current changes nothing.
void AnimSetMotion(cTrevoActor* actor, const AnimMotion* motion, uint32_t hash, float startTime, bool blend);
// Looks up the motions of active slots that have none; false when the
// current one cannot be found (a missing previous one ends the cross-fade).
bool AnimResolveMotions(cTrevoActor* actor);
void AnimAddListener(cTrevoActor* actor, AnimActorListener* listener);
void AnimRemoveListener(cTrevoActor* actor, AnimActorListener* listener);
// The actor's other operations are GobModule's (anim_bank.h): InitAnimPlayer,
// EvaluateAnimPlayer, BuildBoneMatrices and EvaluateAndBuild.

// The frame a slot shows at time t (flag kPassedEnd is updated); -1 when
// the slot has no motion.
int32_t AnimSlotFrame(AnimMotionSlot& slot, float t);
// The rotation matrix of a unit quaternion with the translation in row 3.
void AnimTransformToMatrix(const AnimBoneTransform& t, cMatrix& out);

#endif  // ZANVIL_RENDER_ANIMATION_ANIM_ACTOR_H_
