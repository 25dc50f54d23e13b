/*
 * Drives creatures through a small scene with one ground object and checks three things: placement
 * and settling times, which walks are planned, and how grants are shared out. The scene is built
 * per ground type from a text dictionary, and At runs the updates at chosen times. Since the
 * random index is reset and the lists hold one entry each, the outcomes can be repeated.
 */
#include "objects/creature/creature_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objects/animation/shared_random.h"
#include "objects/creature/creature_scene_testutil.h"

namespace gob {
namespace {

// The crab is set up to be predictable: a turning angle of 0 keeps walks along its facing,
// single-entry lists leave Pick no choice, and one repeat makes state lengths equal motion
// lengths. MaxSlope 100 allows a rise of one unit per unit walked.
const char* kDictionary = R"(
  object Flat GameObjectDictionaryEntry { ObjectDescriptors [ { Name "flat" Render { PickingCollisionMesh "flat" } } ]
    WorldObject 1 }
  object Gentle GameObjectDictionaryEntry { ObjectDescriptors [ { Name "gentle" Render { PickingCollisionMesh "gentle" } } ]
    WorldObject 1 }
  object Steep GameObjectDictionaryEntry { ObjectDescriptors [ { Name "steep" Render { PickingCollisionMesh "steep" } } ]
    WorldObject 1 }
  object Crab GameObjectDictionaryEntry { ObjectDescriptors [ { Name "crab" Render { PickingCollisionMesh "creature_box" }
    Creature { Model { MeshName "crab" } MaxSlope 100 MaxTurningAngle 0
      PlacementAnimation { AnimationName "hold" MinNumRepeats 1 MaxNumRepeats 1 }
      PlacementToIdleAnimation { AnimationName "settle" }
      IdleAnimations [ { AnimationName "idle" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 } ]
      MovingAnimations [ { AnimationName "walk" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 MovementSpeed 1 } ]
      ReactionAnimations [ { AnimationName "snap" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 } ] } } ] }
)";

class CreatureTest : public ::testing::Test {
 protected:
  // The ground name does double duty: in lower case it names the mesh, and with its first letter
  // raised it names the dictionary entry, as "flat" and "Flat".
  void Build(const char* ground) {
    scene = std::make_unique<CreatureScene>(
        kDictionary, std::map<std::string, std::pair<float, float>>{{ground, {Slope(ground), 3.0f}}});
    ASSERT_TRUE(scene->ok()) << scene->error();
    std::string entry = ground;
    entry[0] = static_cast<char>(entry[0] - 'a' + 'A');
    ASSERT_NE(scene->Create(entry.c_str(), "ground", 0, 0, 0), nullptr);
    SetSharedRandomIndex(0);
  }
  static float Slope(const std::string& ground) {
    return ground == "flat" ? 0.0f : ground == "gentle" ? 0.5f : 2.0f;
  }
  void TearDown() override { scene.reset(); }
  CreatureComponent* Crab(const char* name, float z, uint32_t flags = 0) {
    GameObject* o = scene->Create("Crab", name, 0, 0, z);
    if (o == nullptr) return nullptr;
    // Set after creation but before the first update, so a held crab is already held when its
    // states first run.
    o->flags |= flags;
    return GetCreatureComponent(o);
  }

  std::unique_ptr<CreatureScene> scene;
};

TEST_F(CreatureTest, APlacedCreatureSettlesOnTheUpdateAfterItIsLetGo) {
  Build("flat");
  CreatureComponent* crab = Crab("crab", 4, kFlagMagnetHeld);
  ASSERT_TRUE(crab != nullptr && crab->setUp);
  CreatureScene::At(0.0f);
  CreatureScene::At(0.04f);
  ASSERT_NE(crab->current, nullptr);
  EXPECT_EQ(crab->current->id, kCreaturePlacement);
  // Clearing the flag changes nothing by itself; the state moves on when the next update reads it.
  crab->owner->flags &= ~kFlagMagnetHeld;
  CreatureScene::At(0.08f);
  EXPECT_EQ(crab->current->id, kCreaturePlacementToIdle);
  // Settling began at 0.08, so 0.76 s have passed, just short of the 0.8 s it lasts.
  CreatureScene::At(0.84f);
  EXPECT_EQ(crab->current->id, kCreaturePlacementToIdle);
  CreatureScene::At(0.88f);  // one second, ending 0.2 s early
  EXPECT_EQ(crab->current->id, kCreatureIdle);
  // Entered with a random start: the idle is already under way, not over.
  EXPECT_LE(crab->current->start, 0.88f);
  // The random offset is less than one cycle of one second, so the start lies within the second
  // before 0.88.
  EXPECT_GT(crab->current->start, 0.88f - 1.0f);
  // A walk is wanted only after an idle has finished, and this one has just begun.
  EXPECT_FALSE(crab->moveWanted);
}

TEST_F(CreatureTest, WalksAreRefusedInsideTheDepthBandAndUpSteepGround) {
  struct Case {
    const char* ground;
    float z;
    bool walks;
  } cases[] = {{"flat", 4.0f, true}, {"gentle", 3.0f, true}, {"steep", 3.0f, false}, {"flat", 0.0f, false}};
  for (const Case& c : cases) {
    Build(c.ground);
    CreatureComponent* crab = Crab("crab", c.z);
    ASSERT_TRUE(crab->setUp);
    // Planning needs only a set-up creature, so no update has to run and no skin has to be bound.
    WalkPlan plan = crab->PlanWalk(1, 1.0f);
    EXPECT_EQ(plan.success, c.walks) << c.ground << " at z " << c.z;
    if (plan.success) {
      EXPECT_NEAR(plan.target.z, c.z + 1.0f, 1e-4f);
      EXPECT_EQ(plan.cycles, 1);
    }
    // Torn down before the next Build, which would otherwise construct the new scene while the old
    // one still existed.
    scene.reset();
  }
}

TEST_F(CreatureTest, OneWalkIsGrantedPerUpdateAndAGrantedWalkMoves) {
  Build("flat");
  CreatureComponent* a = Crab("a", 4, kFlagMagnetHeld);
  CreatureComponent* b = Crab("b", 8, kFlagMagnetHeld);
  bool grantedA = false, grantedB = false;
  for (int i = 0; i < 40; ++i) {
    // Requests are raised by hand while both crabs are held. A held creature stays in placement
    // and does not spend its grant, so the grant is still visible after the update; it is cleared
    // here on the next round.
    a->walkRequest = a->walkRequest == kWalkGranted ? kWalkNone : kWalkRequested;
    b->walkRequest = b->walkRequest == kWalkGranted ? kWalkNone : kWalkRequested;
    CreatureScene::At(0.04f * static_cast<float>(i));
    EXPECT_FALSE(a->walkRequest == kWalkGranted && b->walkRequest == kWalkGranted);
    grantedA = grantedA || a->walkRequest == kWalkGranted;
    grantedB = grantedB || b->walkRequest == kWalkGranted;
  }
  EXPECT_TRUE(grantedA && grantedB);

  // Let go, settled and idle: the next grant plans a walk and the crab moves off.
  a->owner->flags &= ~kFlagMagnetHeld;
  // Starts after the last time used above, so time never runs backwards. The limit of 20 s ends
  // the loop if no walk is ever granted.
  float t = 2.0f;
  for (; t < 20.0f && (a->current == nullptr || a->current->id != kCreatureMoving); t += 0.04f)
    CreatureScene::At(t);
  ASSERT_EQ(a->current->id, kCreatureMoving);
  const float z = a->owner->matrix.m[3][2];
  CreatureScene::At(t + 0.5f);
  // With no turning allowed the walk heads along positive z, so z has to grow.
  EXPECT_GT(a->owner->matrix.m[3][2], z);
  EXPECT_NEAR(a->owner->matrix.m[3][1], 0.0f, 1e-4f) << "stands on the ground";
}

}  // namespace
}  // namespace gob
