/*
 * Tests the AI plug-in against real bodies, joints and grid bins in a small physics scene. Each
 * test creates objects from the shared dictionary, settles them so that bodies and bins exist,
 * puts walkers or hoppers on the plank by hand, and then calls the plug-in alone. No physics step
 * runs between an AI pass and the checks that follow it, so a velocity shows exactly what the
 * impulses did.
 */
#include "objects/ai/ai_plugin.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/memory/zanvil_memory_map.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/spatial_grid/spatial_grid.h"
#include "physics/engine/p2_joint.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {
namespace {

// Detection ranges are smaller than cancel ranges, so that a test can place an animal between the
// two. An AccelerationRatio of 1 makes the car's motor speed equal its target after one pass.
const char* kDictionary = R"(
  object Plank GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "plank" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -2 Y -0.5 } { X 2 Y -0.5 } { X 2 Y 0.5 } { X -2 Y 0.5 } ] } ] } } ]
  }
  object Mouse GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "mouse" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } }
      AI { Behaviour 1 MoveSpeed 2 Prey 1 ThreatDetectRange 4 ThreatCancelRange 6 } } ]
  }
  object Cat GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "cat" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } }
      AI { Behaviour 1 MoveSpeed 2 Predator 1 ApproachDetectRange 5 ApproachCancelRange 8 } } ]
  }
  object Frog GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "frog" Physics { Shape 0 Mass 1 Restitution 0.5 Circle { Radius 0.5 } }
      AI { Behaviour 2 MoveSpeed 1 Prey 1 ThreatDetectRange 4 ThreatCancelRange 6 } } ]
  }
  object Car GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "body" Physics { Shape 1 Mass 2
          Polygons [ { Vertices [ { X -1 Y -0.2 } { X 1 Y -0.2 } { X 1 Y 0.2 } { X -1 Y 0.2 } ] } ] }
        AI { Behaviour 3 MoveSpeed 1 MotorTorque 10 AccelerationRatio 1 EngineBrakingTorque 3 } }
      { Name "wheel" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } Joint { Attach 1 Type 3 } } }
    ]
  }
)";

class AiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    GameObjectManager& m = GameObjectManager::Get();
    m.InstallPlugin(kPluginAI, &PluginAI::Get());
    m.InstallPlugin(kPluginSpatialGrid, &PluginSpatialGrid::Get());
    scene = std::make_unique<PhysicsScene>(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    PhysicsManager().SetEditMode(0);
    plank = scene->Create("Plank", "plank", 0, 0);
    ASSERT_NE(plank, nullptr);
  }
  void TearDown() override {
    // The scene's objects go while the plug-ins they use are still installed.
    scene.reset();
    GameObjectManager::Get().InstallPlugin(kPluginAI, nullptr);
    GameObjectManager::Get().InstallPlugin(kPluginSpatialGrid, nullptr);
  }
  // Builds the bodies and bins everything in the grid.
  static void Settle() {
    for (int i = 0; i < 2; ++i) GameObjectManager::Get().Update();
  }
  static void RunAI() {
    ComponentIterator it(PluginAI::Get().pool);
    PluginAI::Get().Update(it);
  }
  // Walkers and hoppers push only while stepReference is bound, so the test binds it without
  // waiting for a contact.
  void StandOnPlank(GameObject* o) { GetPhysicsComponent(o)->stepReference.BindToObject(plank); }
  static p2Body* Body(GameObject* o) { return GetPhysicsComponent(o)->body; }
  // The AI reads the world matrix and the grid, not the body, so a move only counts once Settle
  // has carried it over.
  static void MoveTo(GameObject* o, float x) {
    Body(o)->SetXForm(p2Vec2(x, Body(o)->GetPosition().y), 0.0f);
    Settle();
  }

  std::unique_ptr<PhysicsScene> scene;
  GameObject* plank = nullptr;
};

TEST_F(AiTest, PreyFleesANearPredatorUntilItIsBeyondTheCancelRange) {
  GameObject* mouse = scene->Create("Mouse", "mouse", 0, 1);
  GameObject* cat = scene->Create("Cat", "cat", 3, 1);
  Settle();
  StandOnPlank(mouse);
  RunAI();
  EXPECT_EQ(GetAIComponent(mouse)->threat.object, cat);
  EXPECT_EQ(GetAIComponent(cat)->target.object, mouse);
  // dx is 0 - 3, so the mouse goes left at its MoveSpeed of 2.
  EXPECT_FLOAT_EQ(Body(mouse)->mLinearVelocity.x, -2.0f) << "away from the cat";
  // Out of detection range but inside the cancel range: still fleeing.
  MoveTo(cat, 5.5f);
  RunAI();
  EXPECT_EQ(GetAIComponent(mouse)->threat.object, cat);
  MoveTo(cat, 6.5f);
  RunAI();
  EXPECT_EQ(GetAIComponent(mouse)->threat.object, nullptr);
  // A destroyed target leaves the reference unbound.
  GameObjectManager::Get().DestroyObject(mouse);
  EXPECT_EQ(GetAIComponent(cat)->target.object, nullptr);
}

TEST_F(AiTest, AWalkerStopsAtThePlanksEdgeAndEditModeOnlySenses) {
  GameObject* mouse = scene->Create("Mouse", "mouse", 1.5f, 1);
  scene->Create("Cat", "cat", -1.0f, 1);
  Settle();
  StandOnPlank(mouse);
  PhysicsManager().SetEditMode(1);
  // A velocity that the walker would not choose itself, so that a stray impulse shows.
  Body(mouse)->mLinearVelocity = p2Vec2(0.7f, 0.0f);
  RunAI();
  EXPECT_NE(GetAIComponent(mouse)->threat.object, nullptr);
  EXPECT_FLOAT_EQ(Body(mouse)->mLinearVelocity.x, 0.7f) << "nothing moves while building";
  PhysicsManager().SetEditMode(0);
  RunAI();
  EXPECT_FLOAT_EQ(Body(mouse)->mLinearVelocity.x, 2.0f) << "ground ahead";
  // At 1.5 the probe ran towards x 2.5 and met the plank's top at 1.6; at 2.6 it starts beyond the
  // edge at 2 and hits nothing.
  MoveTo(mouse, 2.6f);
  RunAI();
  EXPECT_FLOAT_EQ(Body(mouse)->mLinearVelocity.x, 0.0f) << "no ground ahead: stop";
}

TEST_F(AiTest, AHopperJumpsAtMostEveryTenUpdatesWhileTouchingSomething) {
  GameObject* frog = scene->Create("Frog", "frog", 0, 1);
  GameObject* cat = scene->Create("Cat", "cat", 3, 1);
  Settle();
  RunAI();
  EXPECT_EQ(Body(frog)->mLinearVelocity.y, 0.0f) << "not touching anything";
  StandOnPlank(frog);
  int hops = 0;
  // Hops fall on passes 0 and 11, with ten waiting passes after each; a third would need pass 22.
  for (int i = 0; i < 21; ++i) {
    // Cleared so that an upward speed can only come from this pass.
    Body(frog)->mLinearVelocity = p2Vec2(0, 0);
    RunAI();
    if (Body(frog)->mLinearVelocity.y > 0.0f) {
      ++hops;
      EXPECT_FLOAT_EQ(Body(frog)->mLinearVelocity.y, 7.5f);  // 5 x (1 + restitution)
      // Speed -1 away from the cat, times 1.5 for the restitution.
      EXPECT_FLOAT_EQ(Body(frog)->mLinearVelocity.x, -1.5f);
    }
  }
  EXPECT_EQ(hops, 2);
  // Within 1.0 in x of its threat it stays put.
  MoveTo(cat, 0.5f);
  // Twelve passes use up any wait that is left, so the last check sees the dead zone and not the
  // counter.
  for (int i = 0; i < 12; ++i) RunAI();
  Body(frog)->mLinearVelocity = p2Vec2(0, 0);
  RunAI();
  EXPECT_EQ(Body(frog)->mLinearVelocity.y, 0.0f);
}

TEST_F(AiTest, MotorsDriveTheirWheelsAndAMirroredCarDrivesThemBackwards) {
  GameObject* car = scene->Create("Car", "car", 0, 3);
  GameObject* mirrored = scene->Create("Car", "back", 10, 3, kFlagMirrored);
  Settle();
  RunAI();
  for (auto [object, sign] : {std::pair{car, 1.0f}, std::pair{mirrored, -1.0f}}) {
    p2JointEdge* edge = Body(object)->GetJointList();
    ASSERT_NE(edge, nullptr);
    auto* joint = static_cast<p2RevoluteJoint*>(edge->joint);
    // Ground speed 1 on a wheel of radius 0.5: 2 radians a second.
    EXPECT_FLOAT_EQ(joint->mMotorSpeed, 2.0f * sign);
    // From rest there is nothing to brake, so the motor gets its MotorTorque.
    EXPECT_FLOAT_EQ(joint->mMaxMotorTorque, 10.0f);
    // Already turning faster the same way: the engine brakes.
    joint->GetBody2()->mAngularVelocity = 5.0f * sign;
    // The joint's speed is that of body 2 less that of body 1: 5 against a target of 2.
    joint->GetBody1()->mAngularVelocity = 0.0f;
  }
  RunAI();
  for (GameObject* object : {car, mirrored}) {
    EXPECT_FLOAT_EQ(static_cast<p2RevoluteJoint*>(Body(object)->GetJointList()->joint)->mMaxMotorTorque,
                    3.0f);
  }
}

}  // namespace
}  // namespace gob
