// c2DPhysicsManager: the module that owns the game's one 2D physics world in
// the "Partition2DPhysics" partition, installs its listeners and debug-draw
// sink, and offers game objects and gameplay the operations on it: bodies
// for game objects, the edit state (bodies made static while the player
// builds), attaching objects by joints, welding touching building blocks,
// removals, rebuilding the world, walking jointed bodies, and the geometric
// queries (touching, point inside, segment crossing, overlap).
//
// The module does not step the world; the Game steps it (p2World::Step). The
// edit-mode flag lives here: 1 while the player builds, 0 in play mode.
// Main thread only. Without the partition no world exists: every operation
// then does nothing and the queries answer false or null. Shape definitions
// that fail validation are reported and skipped. Objects are reached through
// the installed PhysicsGameLink; without it object operations do nothing.
#ifndef ZANVIL_PHYSICS_MANAGER_C2D_PHYSICS_MANAGER_H_
#define ZANVIL_PHYSICS_MANAGER_C2D_PHYSICS_MANAGER_H_

#include <cstdint>

#include "framework/module/module.h"
#include "physics/manager/physics_game_link.h"
#include "physics/world/p2_world.h"

class MemoryPartition;

using KeyObjectCallback = void (*)(gob::GameObject* keyObject, gob::GameObject* other);

class c2DPhysicsManager : public Module {
 public:
  static constexpr const char* kPartitionName = "Partition2DPhysics";
  static constexpr uint32_t kDebugDrawFlags = 67;
  static constexpr int32_t kMaxJointedBodies = 32;
  static constexpr int32_t kMaxWeldPartners = 8;
  static constexpr float kRemovedY = -1000.0f;

  c2DPhysicsManager();
  ~c2DPhysicsManager() override;

  const char* GetName() const override { return "c2DPhysicsManager"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;

  // Body of a game object (user may be null) with shapes from the
  // definitions; the mass comes from the shapes, about centreOverride when
  // given. Null without a world or while the world is locked.
  p2Body* CreateBody(const p2BodyDef* bodyDef, gob::GameObject* user, const p2ShapeDef* const* shapeDefs,
                     int32_t shapeCount, const p2Vec2* centreOverride = nullptr);
  void ClearWorld();
  void AttachObject(gob::GameObject* target, gob::GameObject* object, const p2Vec2* worldPoint = nullptr);
  void DetachObject(gob::GameObject* object);
  void ResetBodies();
  void RebuildWorld();
  void EnableAllBodies();
  void EnableBody(p2Body* body);
  void DisableBody(p2Body* body);
  void FreezeBody(p2Body* body, bool heavy);
  void EnableBodyTree(p2Body* body);
  void ProcessRemovedObject(gob::GameObject* object);
  // Destroys the object's body with its joints; every part whose stored
  // joint went with it forgets that joint.
  void DestroyObjectBody(gob::GameObject* object);
  void ProcessPendingRemovals();
  // Depth-first over joint edges (distance joints not followed); at most 32.
  int32_t GetJointedBodies(p2Body** bodies, p2Body* start);
  void UpdateTouchingPairs();

  // Queries: no contacts are made and the broad phase is not touched.
  bool AreObjectsTouching(gob::GameObject* a, gob::GameObject* b, p2Vec2* point = nullptr);
  bool AreBodiesTouching(p2Body* a, p2Body* b, p2Vec2* point = nullptr);
  bool IsPointInsideObject(gob::GameObject* object, float x, float y);
  // The segment is in the object's body frame; point gets the crossing
  // nearest to the start (or the end when none).
  bool TestSegmentObject(gob::GameObject* object, p2Vec2* point, float startX, float startY, float endX,
                         float endY);
  p2Body* FindBodyOverlappingShape(const p2ShapeDef* def, const p2XForm& xf);

  // Stores a transform as the part's start transform; a player-placed
  // object's angle is snapped to steps of 0.0002 rad.
  void SyncFromBody(gob::GameObject* object, const p2XForm& xf);

  p2World* GetWorld() const { return mWorld; }
  uint8_t GetEditMode() const { return mEditMode; }
  void SetEditMode(uint8_t editMode) { mEditMode = editMode; }
  KeyObjectCallback GetKeyObjectCallback() const { return mKeyObjectCallback; }
  void SetKeyObjectCallback(KeyObjectCallback callback) { mKeyObjectCallback = callback; }
  const p2AABB& GetWorldBounds() const { return mWorldBounds; }
  MemoryPartition* GetPartition() const { return mPartition; }

 private:
  void InstallListeners();
  void SetCategory(p2Body* body, uint16_t category, bool onlyWhenDifferent);
  void CollectJointed(p2Body* body, p2Body** bodies, int32_t* count);

  p2World* mWorld = nullptr;
  void* mWorldBlock = nullptr;
  uint8_t mEditMode = 0;
  KeyObjectCallback mKeyObjectCallback = nullptr;
  p2AABB mWorldBounds;
  MemoryPartition* mPartition = nullptr;
};

// The one manager of the program.
c2DPhysicsManager& PhysicsManager();

#endif  // ZANVIL_PHYSICS_MANAGER_C2D_PHYSICS_MANAGER_H_
