/*
 * Forwards the driver's unlock calls unchanged to an UnlockManager and returns its answers. The
 * adapter holds nothing but the reference, so pending pickups and newly unlocked loaders live in
 * the manager and are shared with its other users.
 */
#include "gameplay/driver/driver_unlocks.h"

#include "gameplay/unlock/unlock_manager.h"

// Binds to the manager that Get returns. A reference cannot be rebound, so that manager has to
// outlive this object.
UnlockManagerDriverUnlocks::UnlockManagerDriverUnlocks() : mUnlocks(UnlockManager::Get()) {}

int32_t UnlockManagerDriverUnlocks::CountCompleted(const char* puzzleName, int32_t n) {
  return mUnlocks.CountCompleted(puzzleName, n);
}
int32_t UnlockManagerDriverUnlocks::RecordSparks(const char* puzzleName, int32_t n) {
  return mUnlocks.RecordSparks(puzzleName, n);
}
void UnlockManagerDriverUnlocks::AddPickup(const char* puzzleName) { mUnlocks.AddPickup(puzzleName); }
int32_t UnlockManagerDriverUnlocks::PendingPickups() { return mUnlocks.PendingPickups(); }
void UnlockManagerDriverUnlocks::ClearPendingPickups() { mUnlocks.ClearPendingPickups(); }
int32_t UnlockManagerDriverUnlocks::CommitPickups(const char* levelName) {
  return mUnlocks.CommitPickups(levelName);
}
int32_t UnlockManagerDriverUnlocks::CountPickups(const char* levelName, const char* puzzleName) {
  return mUnlocks.CountPickups(levelName, puzzleName);
}
int32_t UnlockManagerDriverUnlocks::GetCount(const char* levelName) { return mUnlocks.GetCount(levelName); }
uint32_t UnlockManagerDriverUnlocks::FirstNewlyUnlocked() { return mUnlocks.FirstNewlyUnlocked(); }
void UnlockManagerDriverUnlocks::RemoveNewlyUnlocked(uint32_t loaderHash) {
  mUnlocks.RemoveNewlyUnlocked(loaderHash);
}
bool UnlockManagerDriverUnlocks::IsLevelLoaderUnlocked(const char* loaderName) {
  return mUnlocks.IsLevelLoaderUnlocked(loaderName);
}
