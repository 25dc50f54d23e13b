// A scene of real game objects over the real physics world, for tests and
// benchmarks: the object schema types bound, the physics plug-in installed
// in the GameObjectManager with resource requests that do nothing, a
// dictionary built from dare_writer text loaded and activated, and the
// physics module initialised and started. Set-up stops at the first failing
// step and says which in error(); tear-down undoes, in reverse order, only
// the steps that were done. One scene at a time (the managers are
// singletons); main thread only. The memory map is the caller's to start.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_TESTING_PHYSICS_SCENE_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_TESTING_PHYSICS_SCENE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "objects/gob/game_objects.h"

class p2Body;

namespace gob {

class PhysicsScene {
 public:
  // An empty dictionary loads none (the level block brings its own).
  explicit PhysicsScene(const std::string& dictionary);
  ~PhysicsScene();
  PhysicsScene(const PhysicsScene&) = delete;
  PhysicsScene& operator=(const PhysicsScene&) = delete;

  // False once a step has failed (set-up or LoadLevel); error() names it.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Loads a second block from dare_writer text (a level, puzzles) in place
  // of the previous one; it goes before the dictionary at tear-down.
  bool LoadLevel(const std::string& text);
  // The same for a block built elsewhere (a level writer's), kept by the scene.
  bool LoadLevelBlock(std::vector<uint8_t> block);

  // Shuts the objects and the physics down and unloads everything; the
  // destructor calls it, tests that must tear down earlier call it first.
  void TearDown();

  // An object of dictionary entry `entry` with its origin at (x, y).
  GameObject* Create(const char* entry, const char* name, float x, float y, uint32_t flags = 0) const;
  // The object's body, null until the object update builds it.
  p2Body* Body(GameObject* object) const;

 private:
  bool Fail(const std::string& why);

  std::string error_;
  std::vector<uint8_t> dictionary_;
  std::vector<uint8_t> level_;
  bool types_bound_ = false;
  bool objects_up_ = false;
  bool physics_up_ = false;
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_TESTING_PHYSICS_SCENE_H_
