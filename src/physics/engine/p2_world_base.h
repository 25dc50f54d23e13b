// State that bodies, shapes, contacts and joints of the rigid-body engine
// share: the allocators, the broad phase, the lists of bodies, joints and
// contacts, the listeners and the solver switches. The world builds on it.
//
// The broad phase and its pools live in raw partition blocks; when the partition cannot
// give it, the world has no broad phase, it is reported, and HasBroadPhase()
// answers false. Main thread only; mLock is set while a step runs.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_WORLD_BASE_H_
#define ZANVIL_PHYSICS_ENGINE_P2_WORLD_BASE_H_

#include <cstdint>

#include "physics/engine/p2_body.h"
#include "physics/engine/p2_broad_phase.h"
#include "physics/engine/p2_contact.h"
#include "physics/engine/p2_memory.h"

class p2Joint;

class p2WorldBase {
 public:
  p2WorldBase(const p2AABB& worldAABB, const p2Vec2& gravity);
  virtual ~p2WorldBase();
  p2WorldBase(const p2WorldBase&) = delete;
  p2WorldBase& operator=(const p2WorldBase&) = delete;

  bool HasBroadPhase() const { return mBroadPhase != nullptr; }

  p2BlockAllocator mBlockAllocator;
  p2StackAllocator mStackAllocator;
  bool mLock = false;
  p2BroadPhase* mBroadPhase = nullptr;
  p2ContactManager mContactManager;
  p2Body* mBodyList = nullptr;
  p2Joint* mJointList = nullptr;
  p2Contact* mContactList = nullptr;
  int32_t mBodyCount = 0;
  int32_t mContactCount = 0;
  int32_t mJointCount = 0;
  p2Vec2 mGravity;
  bool mAllowSleep = true;
  p2BoundaryListener* mBoundaryListener = nullptr;
  p2ContactFilter* mContactFilter;
  p2ContactListener* mContactListener = nullptr;
  float mInvDt0 = 0.0f;
  int32_t mPositionIterationCount = 0;
  bool mWarmStarting = true;
  bool mPositionCorrection = true;
  bool mContinuousPhysics = true;

 private:
  p2ContactFilter mDefaultFilter;
};

#endif  // ZANVIL_PHYSICS_ENGINE_P2_WORLD_BASE_H_
