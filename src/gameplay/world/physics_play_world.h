// The Game's play world over the real game objects and the physics module:
// readiness of every simulated object's body, the edit-mode flag, removal
// and destruction of objects spawned during play, rebuilding the world from
// the objects' start states, gravity, and the world step with the force
// clear after it.
//
// Threading: main thread only. Without a physics world the operations do
// nothing and no object counts as ready.
#ifndef ZANVIL_GAMEPLAY_WORLD_PHYSICS_PLAY_WORLD_H_
#define ZANVIL_GAMEPLAY_WORLD_PHYSICS_PLAY_WORLD_H_

#include <cstdint>

#include "gameplay/game/game.h"

class PhysicsPlayWorld : public PlayWorld {
 public:
  bool AreObjectsReady() override;
  uint8_t GetEditMode() override;
  void SetEditMode(uint8_t editMode) override;
  void DestroySpawnedObjects() override;
  void ResetBodies() override;
  void RebuildWorld() override;
  void EnableAllBodies() override;
  void SetGravity(float x, float y) override;
  void ProcessRemovalRequests() override;
  void DestroyOneFinishedSpawnedObject() override;
  void ProcessPendingRemovals() override;
  void Step(float seconds) override;
  void ClearForces() override;
  void CollectTouchedPickups() override;
  void ClearPickupMarks() override;

  // Where bonuses and spark pickups go; null drops them.
  GameScore* score = nullptr;
};

// Some live object is a start object (0x100) and some a goal (0x200).
bool IsGoalPairPresent();
// Live root objects placed by the player (0x2) that are none of start,
// goal and key object of a player puzzle.
int32_t CountUserObjects();
// What the player has spent of a puzzle's object allowance: every live root
// object the player placed but a player puzzle's start, goal or chosen key
// object. A placed world object carries the key-object bit too (it marks it
// as scenery, not a choice of the player's) and still counts.
int32_t CountObjectsUsed();

#endif  // ZANVIL_GAMEPLAY_WORLD_PHYSICS_PLAY_WORLD_H_
