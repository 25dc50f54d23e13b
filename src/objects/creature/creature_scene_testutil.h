// A scene for creature tests and the planning benchmark: the render and
// creature plug-ins over the physics scene, animation links whose motions
// all last one second, and ground planes y = slope x (z - z0) delivered as
// picking meshes.
#ifndef ZANVIL_OBJECTS_CREATURE_CREATURE_SCENE_TESTUTIL_H_
#define ZANVIL_OBJECTS_CREATURE_CREATURE_SCENE_TESTUTIL_H_

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objects/animation/animation_plugin.h"
#include "objects/creature/creature_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "services/streaming/resource_table.h"

namespace gob {

struct OneSecondMotions : AnimationLinks {
  uint32_t CreateSkin(uint32_t mesh) override { return mesh; }
  bool SkinLoaded(uint32_t) override { return true; }
  bool SkeletonLoaded(uint32_t) override { return true; }
  const AnimMotion* FindAnimation(uint32_t, const char* name) override;
  std::map<std::string, AnimMotion> motions;
};

class CreatureScene {
 public:
  // `planes`: name -> (slope, z0) of each ground mesh the dictionary uses.
  CreatureScene(const std::string& dictionary, const std::map<std::string, std::pair<float, float>>& planes);
  ~CreatureScene();
  bool ok() const { return physics_ != nullptr && physics_->ok(); }
  std::string error() const { return physics_ != nullptr ? physics_->error() : "no scene"; }
  // An object at (x, y, z), facing +z.
  GameObject* Create(const char* entry, const char* name, float x, float y, float z);
  // One update of the objects at `seconds`.
  static void At(float seconds);

  OneSecondMotions links;

 private:
  void Deliver(const std::string& name, std::vector<uint8_t> bytes);
  std::unique_ptr<PhysicsScene> physics_;
  std::deque<std::pair<SAS::ResourceKey, std::vector<uint8_t>>> meshes_;
  std::deque<std::string> names_;
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_CREATURE_CREATURE_SCENE_TESTUTIL_H_
