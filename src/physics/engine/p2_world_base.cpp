/*
 * Links the contact manager to its world before handing it to the broad phase, which the
 * destructor later gives back.
 */
#include "physics/engine/p2_world_base.h"

p2WorldBase::p2WorldBase(const p2AABB& worldAABB, const p2Vec2& gravity) : mGravity(gravity) {
  mContactFilter = &mDefaultFilter;
  mContactManager.SetWorld(this);
  mBroadPhase = p2BroadPhase::Create(worldAABB, &mContactManager);
  if (!mBroadPhase) p2Report("no memory for the broad phase: the world holds no collisions");
}

p2WorldBase::~p2WorldBase() { p2BroadPhase::Destroy(mBroadPhase); }
