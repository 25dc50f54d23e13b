// The level object manager: applies a level's `Layout` data object to the
// game world (creating its placed objects), unloads it again, and spawns or
// respawns single placed objects. Also whether a video player object exists
// (music stays unmuted while one does).
//
// The layout is the first `Layout` data object of the active resources; its
// placed objects name dictionary entries that must already be bound. A
// placed object whose entry is missing is skipped with a report on the
// stream channel, the rest of the layout still loads. Puzzles, music,
// ambience and themes of a layout are not applied here yet.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/module/module.h"
#include "objects/gob/game_objects.h"

// Object roles given to placed objects.
enum ObjectRole : int32_t {
  kRoleNone = 0,
  kRolePickup = 1,
  kRoleKeyObject = 2,
  kRolePuzzleLoader = 3,
  kRoleLevelLoader = 4,
  kRoleScreenLoader = 5,
};

constexpr uint32_t kFlagCameraTracked = 0x800;
constexpr uint32_t kFlagFailIfFallsOut = 0x1000;

struct CameraBounds {
  float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

class ObjectLevelManager : public Module {
 public:
  ObjectLevelManager();
  ~ObjectLevelManager() override;
  static ObjectLevelManager* sInstance;

  const char* GetName() const override { return "ObjectLevelManager"; }
  ModuleResult Start() override;

  // Unloads the current layout, then applies the first `Layout` data
  // object; true when one was applied.
  bool ApplyLayout();
  void UnloadLayout();
  // `block` resolves the instance's texts (the block of the resource that
  // holds it). Null when the object could not be created.
  gob::GameObject* SpawnInstance(const datamodel::GameObjectInstance& instance,
                                 const datamodel::StoredBlock& block);
  // Destroys the live object with the instance's identifier and spawns the
  // instance again; nothing when no such object lives.
  gob::GameObject* RespawnInstance(const datamodel::GameObjectInstance& instance,
                                   const datamodel::StoredBlock& block);
  void SetCameraBounds(const datamodel::Layout& layout);
  const CameraBounds& GetCameraBounds() const { return mCameraBounds; }

  // Called with each loader object (kind 2) a layout spawns; null for none.
  using LoaderHook = void (*)(gob::GameObject* object);
  void SetLoaderHook(LoaderHook hook) { mLoaderHook = hook; }

  const datamodel::Layout* CurrentLayout() const { return mLayout; }
  // The current layout's name ("" without one).
  const char* CurrentLayoutName() const;

 private:
  const datamodel::Layout* mLayout = nullptr;
  const datamodel::StoredBlock* mLayoutBlock = nullptr;
  CameraBounds mCameraBounds;
  LoaderHook mLoaderHook = nullptr;
  uint32_t mState[4] = {};
};

// The level's current layout (null without one).
extern const datamodel::Layout* gCurrentLayout;

// The type clients of placed objects and layouts: binding does nothing; a
// change respawns the placed object or copies the layout's camera bounds.
// Built by the game's static construction, after the level object manager.
void ConstructLevelTypeClients();
void DestroyLevelTypeClients();

class DobVideoPlayer {
 public:
  DobVideoPlayer();
  ~DobVideoPlayer();
  // True while any video player object lives.
  static bool Exists();
};
