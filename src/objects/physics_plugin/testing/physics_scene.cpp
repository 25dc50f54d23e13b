/*
 * Brings up the object and physics managers for a test, loads data blocks, creates objects and
 * takes it all down again. The constructor registers the types, starts the object manager, loads
 * the optional dictionary and then starts physics, setting a flag after each stage. TearDown
 * follows those flags, so it also copes with a constructor that stopped early. Failures are kept
 * in error_ instead of being thrown.
 */
#include "objects/physics_plugin/testing/physics_scene.h"

#include <utility>

#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"
#include "tools/dare_writer/dare_writer.h"

namespace gob {
namespace {

// Entries come from the loaded dictionary; there are no loose files to ask for.
void NoRequest(const SAS::ResourceKey*, IAllocator*) {}

// Loads and activates a built block. A block that loaded but did not
// activate is kept, so that tear-down unloads it.
bool LoadBuilt(std::vector<uint8_t> built, std::vector<uint8_t>* block, std::string* error) {
  // Read before the move below, which leaves built empty.
  const uint32_t size = static_cast<uint32_t>(built.size());
  if (!datamodel::DaRe::Load(built.data(), size)) {
    *error = "the block did not load";
    return false;
  }
  *block = std::move(built);
  // Moving a vector keeps its buffer, so Activate gets the same address that Load worked on.
  if (!datamodel::DaRe::Activate(block->data(), size)) {
    *error = "the block did not activate";
    return false;
  }
  return true;
}

bool LoadBlock(const std::string& text, std::vector<uint8_t>* block, std::string* error) {
  std::vector<uint8_t> built;
  return dare_writer::BuildDare(text, &built, error) && LoadBuilt(std::move(built), block, error);
}

void UnloadBlock(std::vector<uint8_t>* block) {
  // Empty means nothing is loaded; the clear below makes a second call do nothing.
  if (block->empty()) return;
  datamodel::DaRe::Unload(block->data(), static_cast<uint32_t>(block->size()));
  block->clear();
}

}  // namespace

PhysicsScene::PhysicsScene(const std::string& dictionary) {
  datamodel::AddObjectSchemaTypes();
  datamodel::BindDataTypes();
  types_bound_ = true;
  GameObjectManager& m = GameObjectManager::Get();
  m.InstallPlugin(kPluginPhysics, &PluginPhysics::Get());
  m.SetResourceCalls({&NoRequest, &NoRequest});
  m.Init();
  objects_up_ = true;
  std::string why;
  if (!dictionary.empty() && !LoadBlock(dictionary, &dictionary_, &why)) {
    Fail("dictionary: " + why);
    // physics_up_ stays false here, so TearDown will not stop a manager that was never started.
    return;
  }
  PhysicsManager().Init(nullptr);
  PhysicsManager().Start();
  // Set before the world check, so that physics is stopped even when no world was made.
  physics_up_ = true;
  if (PhysicsManager().GetWorld() == nullptr) Fail("the physics module made no world");
}

PhysicsScene::~PhysicsScene() { TearDown(); }

// Returns false so that callers can write "work || Fail(...)".
bool PhysicsScene::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool PhysicsScene::LoadLevel(const std::string& text) {
  // The old level goes first, even if the new one then fails. No live object may still use it,
  // because descriptors point into its block.
  UnloadBlock(&level_);
  std::string why;
  return LoadBlock(text, &level_, &why) || Fail("level: " + why);
}

bool PhysicsScene::LoadLevelBlock(std::vector<uint8_t> block) {
  UnloadBlock(&level_);
  std::string why;
  return LoadBuilt(std::move(block), &level_, &why) || Fail("level: " + why);
}

// Can be called before the destructor, which calls it again: cleared flags and empty blocks make
// the second run harmless.
void PhysicsScene::TearDown() {
  GameObjectManager& m = GameObjectManager::Get();
  // Objects go before the world that holds their bodies, and both before
  // the blocks that their descriptors point into.
  if (objects_up_) m.Shutdown();
  if (physics_up_) {
    PhysicsManager().Stop();
    PhysicsManager().SetEditMode(0);
    physics_up_ = false;
  }
  UnloadBlock(&level_);
  UnloadBlock(&dictionary_);
  if (types_bound_) {
    datamodel::UnbindDataTypes();
    types_bound_ = false;
  }
  if (objects_up_) {
    m.InstallPlugin(kPluginPhysics, nullptr);
    m.SetResourceCalls({});
    objects_up_ = false;
  }
}

GameObject* PhysicsScene::Create(const char* entry, const char* name, float x, float y,
                                 uint32_t flags) const {
  cMatrix m = cMatrix::kIdentity;
  // Row 3 of the matrix holds the translation.
  m.m[3][0] = x;
  m.m[3][1] = y;
  return GameObjectManager::Get().CreateObject(entry, name, m, 0, flags);
}

// The object must have a physics component, since its body is read directly.
p2Body* PhysicsScene::Body(GameObject* object) const { return GetPhysicsComponent(object)->body; }

}  // namespace gob
