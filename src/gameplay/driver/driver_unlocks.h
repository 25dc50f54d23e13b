// The driver's spark records kept by the game's unlock manager: the level
// driver's `DriverUnlocks` answered by `UnlockManager::Get()`.
//
// Threading: main thread only.
#ifndef ZANVIL_GAMEPLAY_DRIVER_DRIVER_UNLOCKS_H_
#define ZANVIL_GAMEPLAY_DRIVER_DRIVER_UNLOCKS_H_

#include "gameplay/driver/level_driver.h"

class UnlockManager;

class UnlockManagerDriverUnlocks : public DriverUnlocks {
 public:
  UnlockManagerDriverUnlocks();
  explicit UnlockManagerDriverUnlocks(UnlockManager& unlocks) : mUnlocks(unlocks) {}

  int32_t CountCompleted(const char* puzzleName, int32_t n) override;
  int32_t RecordSparks(const char* puzzleName, int32_t n) override;
  void AddPickup(const char* puzzleName) override;
  int32_t PendingPickups() override;
  void ClearPendingPickups() override;
  int32_t CommitPickups(const char* levelName) override;
  int32_t CountPickups(const char* levelName, const char* puzzleName) override;
  int32_t GetCount(const char* levelName) override;
  uint32_t FirstNewlyUnlocked() override;
  void RemoveNewlyUnlocked(uint32_t loaderHash) override;
  bool IsLevelLoaderUnlocked(const char* loaderName) override;

 private:
  UnlockManager& mUnlocks;
};

#endif  // ZANVIL_GAMEPLAY_DRIVER_DRIVER_UNLOCKS_H_
