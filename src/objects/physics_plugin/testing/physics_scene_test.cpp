/*
 * Drives one PhysicsScene through its life against the real singletons: a set-up that fails, one
 * that succeeds, an object whose body appears with the update, levels replacing each other, and
 * tear-down. The steps share the manager's state, so each expectation relies on those before it.
 */
#include "objects/physics_plugin/testing/physics_scene.h"

#include <gtest/gtest.h>

#include "datamodel/core/data_types.h"
#include "framework/memory/zanvil_memory_map.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {
namespace {

const char* kDictionary = R"(
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } } } ]
  }
)";

// A scene that failed half-way must undo what it did, or every later test
// in the program starts on a half-built manager.
TEST(PhysicsScene, AFailedSetUpSaysWhyAndLeavesNothingBehind) {
  ZanvilMemoryStartupHook();
  {
    // The text lacks its closing brace. The inner block ends this scene before the next begins,
    // since both use the same manager.
    PhysicsScene broken("object Ball GameObjectDictionaryEntry {");
    EXPECT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("dictionary"), std::string::npos) << broken.error();
  }
  EXPECT_EQ(GameObjectManager::Get().GetPlugin(kPluginPhysics), nullptr);
  PhysicsScene scene(kDictionary);
  ASSERT_TRUE(scene.ok()) << scene.error();
  GameObject* ball = scene.Create("Ball", "ball", 2, 3);
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->matrix.m[3][0], 2.0f);
  EXPECT_EQ(ball->matrix.m[3][1], 3.0f);
  EXPECT_EQ(scene.Body(ball), nullptr);
  // Create only places the object; this update builds its body, hence null before and one body
  // after.
  GameObjectManager::Get().Update();
  ASSERT_NE(scene.Body(ball), nullptr);
  EXPECT_EQ(PhysicsManager().GetWorld()->GetBodyCount(), 1);

  // A level takes the place of the previous one.
  ASSERT_TRUE(scene.LoadLevel("object First Puzzle { PuzzleName \"first\" }")) << scene.error();
  ASSERT_TRUE(scene.LoadLevel("object Second Puzzle { PuzzleName \"second\" }")) << scene.error();
  EXPECT_EQ(datamodel::FindDataObject("Puzzle", "First"), nullptr);
  EXPECT_NE(datamodel::FindDataObject("Puzzle", "Second"), nullptr);
  // Kept for last among the loads: the error stays set, so ok() is false from here on.
  EXPECT_FALSE(scene.LoadLevel("object Third Puzzle {"));
  EXPECT_NE(scene.error().find("level"), std::string::npos) << scene.error();

  scene.TearDown();
  EXPECT_EQ(GameObjectManager::Get().FirstObject(), nullptr);
  EXPECT_EQ(GameObjectManager::Get().GetPlugin(kPluginPhysics), nullptr);
  EXPECT_EQ(datamodel::FindDataObject("Puzzle", "Second"), nullptr);
}

}  // namespace
}  // namespace gob
