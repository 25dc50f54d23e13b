/*
 * Plays skeletal motions on an actor and turns the result into bone matrices. Slot 0 holds the
 * current motion and slot 1 the one it replaced; AnimSetMotion moves a motion from the first to
 * the second. Evaluation resolves missing motions by hash, samples slot 0 into the caller's
 * buffers, mixes in slot 1 while a fade lasts, and reports the time to listeners. Matrix building
 * then reads those transforms, so evaluation must come first, as EvaluateAndBuild does.
 */
#include "render/animation/anim_actor.h"

#include <cmath>

namespace {

constexpr double kFramesPerSecond = 59.94;

// Holds the outgoing pose during a fade. All actors share these buffers, so two evaluations must
// not run at the same time.
AnimBoneTransform g_scratch[kAnimMaxTransforms];
float g_scratchFloats[kAnimMaxFloats];

bool Sample(const cTrevoActor* actor, AnimMotionSlot& slot, float t, AnimBoneTransform* transforms,
            float* floats) {
  // On false the output buffers are left as they were, so callers must fill them beforehand if
  // they need defaults.
  if (actor->skeleton == nullptr || slot.motion == nullptr) return false;
  int32_t frame = AnimSlotFrame(slot, t);
  if (frame < 0) return false;
  AnimSampleMotion(frame, transforms, floats, *slot.motion);
  return true;
}

}  // namespace

int32_t AnimSlotFrame(AnimMotionSlot& slot, float t) {
  if (slot.motion == nullptr) return -1;
  if (slot.flags & AnimMotionSlot::kFrozen) t = slot.frozenTime;
  const double n = slot.motion->frameCount;
  // Elapsed seconds become frames, with frameRate as a multiplier. With start 1, t 2.5 and rate 1,
  // x is 89.91; for 60 frames q is 1 and the frame is 29.
  double x = (static_cast<double>(t) - slot.start) * slot.motion->frameRate * kFramesPerSecond;
  if (!std::isfinite(x) || n <= 0) x = 0;
  double q = std::trunc(x / n);
  double frame = std::trunc(x - n * q);
  // Only wrapping forward counts as passing the end: a time long before the
  // start still shows frame 0, not the last frame.
  if (q > 0) slot.flags |= AnimMotionSlot::kPassedEnd;
  // kPassedEnd stays set in the slot, so a motion that does not loop keeps its last frame on later
  // calls. In the example above that is 59 instead of 29.
  if ((slot.flags & AnimMotionSlot::kPassedEnd) && !(slot.flags & AnimMotionSlot::kLooping)) frame = n - 1;
  if (frame < 0) frame = 0;
  if (frame > n - 1) frame = n - 1;
  return static_cast<int32_t>(frame);
}

// Expects a unit quaternion; nothing is normalised here. Translation sits in the last row, so
// vectors multiply from the left. A quarter turn about z (z = w = 0.7071) makes row 0 about (0, 1,
// 0).
void AnimTransformToMatrix(const AnimBoneTransform& t, cMatrix& out) {
  const float x = t.qx, y = t.qy, z = t.qz, w = t.qw;
  out.m[0][0] = 1 - 2 * (y * y + z * z);
  out.m[0][1] = 2 * (x * y + w * z);
  out.m[0][2] = 2 * (x * z - w * y);
  out.m[0][3] = 0;
  out.m[1][0] = 2 * (x * y - w * z);
  out.m[1][1] = 1 - 2 * (x * x + z * z);
  out.m[1][2] = 2 * (y * z + w * x);
  out.m[1][3] = 0;
  out.m[2][0] = 2 * (x * z + w * y);
  out.m[2][1] = 2 * (y * z - w * x);
  out.m[2][2] = 1 - 2 * (x * x + y * y);
  out.m[2][3] = 0;
  out.m[3][0] = t.tx;
  out.m[3][1] = t.ty;
  out.m[3][2] = t.tz;
  out.m[3][3] = 1;
}

// Replaces the whole actor with a default one, so the skeleton, motions and listeners have to be
// set after this call.
void GobModule::InitAnimPlayer(cTrevoActor* actor) {
  if (actor != nullptr) *actor = cTrevoActor{};
}

void AnimAddListener(cTrevoActor* actor, AnimActorListener* listener) {
  if (actor == nullptr || listener == nullptr) return;
  // The link lives in the listener itself, so a listener can be in only one list, and only once.
  listener->next = actor->listeners;
  actor->listeners = listener;
}

void AnimRemoveListener(cTrevoActor* actor, AnimActorListener* listener) {
  if (actor == nullptr) return;
  // Walks the links rather than the nodes, so removing the head needs no special case.
  for (AnimActorListener** at = &actor->listeners; *at != nullptr; at = &(*at)->next) {
    if (*at == listener) {
      *at = listener->next;
      listener->next = nullptr;
      return;
    }
  }
}

// motion may be null; AnimResolveMotions then looks it up by hash. The first motion starts without
// a fade or MotionChanged calls.
void AnimSetMotion(cTrevoActor* actor, const AnimMotion* motion, uint32_t hash, float startTime, bool blend) {
  if (actor == nullptr) return;
  AnimMotionSlot& current = actor->slots[0];
  AnimMotionSlot& previous = actor->slots[1];
  if (!actor->hasMotion) {
    previous = current;
    actor->hasMotion = 1;
  } else {
    // Asking for the motion already playing does nothing, so it is not restarted.
    if (hash == current.hash) return;
    previous = current;
    // Listeners hear the old hash first and then the new one, both while slot 0 still holds the
    // old motion.
    for (AnimActorListener* l = actor->listeners; l != nullptr; l = l->next)
      l->MotionChanged(actor, 0, current.hash);
    for (AnimActorListener* l = actor->listeners; l != nullptr; l = l->next) l->MotionChanged(actor, 0, hash);
    if (blend) {
      // The fade starts at the new motion's start time. Its length is the blendDuration copied
      // from slot 0.
      previous.blendStart = startTime;
      previous.flags = (previous.flags & ~AnimMotionSlot::kLooping) | AnimMotionSlot::kActive;
      actor->flags |= cTrevoActor::kCrossFading;
      previous.fadeOut = 1;
    }
  }
  current.motion = motion;
  current.bank = nullptr;
  current.hash = hash;
  current.changed = 1;
  current.flags = AnimMotionSlot::kActive | AnimMotionSlot::kLooping;
  current.start = startTime;
}

bool AnimResolveMotions(cTrevoActor* actor) {
  if (actor == nullptr) return false;
  bool usable = true;
  for (int i = 0; i < 2; ++i) {
    AnimMotionSlot& slot = actor->slots[i];
    if (!(slot.flags & AnimMotionSlot::kActive) || slot.motion != nullptr) continue;
    slot.motion = GobModule::Get().FindAnimationByHash(actor->skeleton, slot.hash, &slot.bank);
    if (slot.motion != nullptr) continue;
    // A missing outgoing motion only cancels its fade, but a missing current one makes the actor
    // unusable. Slot 0 stays active, so the lookup is repeated on the next call.
    if (i == 1) {
      slot.flags &= ~AnimMotionSlot::kActive;
    } else {
      usable = false;
    }
  }
  return usable;
}

void GobModule::EvaluateAnimPlayer(cTrevoActor* actor, float* floats, float time,
                                   AnimBoneTransform* transforms) {
  if (actor == nullptr) return;
  const AnimSkeleton* skeleton = actor->skeleton;
  const uint32_t bones = skeleton != nullptr ? skeleton->boneCount : 0;
  if (!AnimResolveMotions(actor)) {
    // Without a current motion the bones get the identity pose; floats are not written and
    // listeners get no TimeUpdate.
    for (uint32_t i = 0; i < bones; ++i) transforms[i] = kAnimIdentityTransform;
    return;
  }
  AnimMotionSlot& current = actor->slots[0];
  AnimMotionSlot& previous = actor->slots[1];
  Sample(actor, current, time, transforms, floats);

  if (previous.flags & AnimMotionSlot::kActive) {
    float t1 = (previous.flags & AnimMotionSlot::kFrozen) ? previous.frozenTime : time;
    float w = (t1 - previous.blendStart) / previous.blendDuration;
    // Written as a negation so that NaN, from a zero duration at the very start of the fade, also
    // ends it.
    if (!(w < 1.0f)) {
      actor->flags &= ~cTrevoActor::kCrossFading;
      previous.flags &= ~AnimMotionSlot::kActive;
    } else {
      if (w < 0.0f) w = 0.0f;
      // Sample may write nothing, so the scratch pose must not still hold another actor's data.
      for (AnimBoneTransform& t : g_scratch) t = kAnimIdentityTransform;
      for (float& f : g_scratchFloats) f = 0.0f;
      Sample(actor, previous, time, g_scratch, g_scratchFloats);
      const float k = 1.0f - w;
      const uint32_t blended = bones + 1 < kAnimMaxTransforms ? bones + 1 : kAnimMaxTransforms;
      for (uint32_t i = 0; i < blended; ++i) {
        AnimBoneTransform& c = transforms[i];
        const AnimBoneTransform& p = g_scratch[i];
        // k is the share of the old pose. With w = 0.25, old 2 and new 10, the result is 10 - 8 *
        // 0.75 = 4.
        c.tx += (p.tx - c.tx) * k;
        c.ty += (p.ty - c.ty) * k;
        c.tz += (p.tz - c.tz) * k;
        cQuat from{p.qx, p.qy, p.qz, p.qw}, to{c.qx, c.qy, c.qz, c.qw}, out;
        cQuat::Slerp(to, from, out, w);
        c.qx = out.x;
        c.qy = out.y;
        c.qz = out.z;
        c.qw = out.w;
      }
      const uint32_t channels = skeleton != nullptr ? static_cast<uint32_t>(skeleton->floatHashes.size()) : 0;
      for (uint32_t j = 0; j < channels && j < kAnimMaxFloats; ++j) {
        floats[j] += (g_scratchFloats[j] - floats[j]) * k;
      }
    }
  }

  float local = time - current.start;
  if ((current.flags & AnimMotionSlot::kActive) && current.motion != nullptr) {
    double p = current.motion->frameCount / (current.motion->frameRate * kFramesPerSecond);
    // Takes off whole periods so listeners get the time within the current pass. For 60 frames at
    // rate 1 a period is about 1.001 s, so 2.5 s becomes about 0.498.
    if (p != 0 && std::isfinite(p)) local = static_cast<float>(local - std::trunc(local / p) * p);
  }
  for (AnimActorListener* l = actor->listeners; l != nullptr; l = l->next)
    l->TimeUpdate(actor, 0, current.hash, local);
}

void GobModule::BuildBoneMatrices(cTrevoActor* actor, const cMatrix& root,
                                  const AnimBoneTransform* transforms, cMatrix* matrices) {
  if (actor == nullptr) return;
  // Entry 0 is the root and bone i goes to entry i + 1, so matrices needs room for boneCount + 1.
  matrices[0] = root;
  if (const AnimSkeleton* s = actor->skeleton) {
    for (uint32_t i = 0; i < s->boneCount; ++i) {
      cMatrix local;
      AnimTransformToMatrix(transforms[s->boneChannel[i]], local);
      const int32_t parent = s->parents[i];
      // A parent must come before its children in the skeleton, because its finished matrix is
      // read here. A negative parent attaches the bone to the root.
      cMatrix::Multiply(matrices[i + 1], local, matrices[parent < 0 ? 0 : parent + 1]);
    }
  }
  for (AnimActorListener* l = actor->listeners; l != nullptr; l = l->next) l->BonesBuilt(actor, matrices);
}

void GobModule::EvaluateAndBuild(cTrevoActor* actor, float* floats, AnimBoneTransform* transforms,
                                 const cMatrix& root, float time, cMatrix* matrices) {
  EvaluateAnimPlayer(actor, floats, time, transforms);
  BuildBoneMatrices(actor, root, transforms, matrices);
}
