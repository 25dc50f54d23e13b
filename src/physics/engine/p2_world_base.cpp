#include "physics/engine/p2_world_base.h"

#include <new>

p2WorldBase::p2WorldBase(const p2AABB& worldAABB, const p2Vec2& gravity) : mGravity(gravity) {
  mContactFilter = &mDefaultFilter;
  mContactManager.SetWorld(this);
  void* memory = p2Alloc(static_cast<int32_t>(sizeof(p2BroadPhase)));
  if (!memory) {
    p2Report("no memory for the broad phase: the world holds no collisions");
    return;
  }
  mBroadPhase = new (memory) p2BroadPhase(worldAABB, &mContactManager);
}

p2WorldBase::~p2WorldBase() {
  if (mBroadPhase) {
    mBroadPhase->~p2BroadPhase();
    p2Free(mBroadPhase);
  }
}
