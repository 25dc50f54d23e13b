/*
 * Runs the physics plug-in against a small generated level and checks the bodies, joints, sounds
 * and object matrices that come out. A fixture owns the scene and a hand-made outline resource,
 * and steps the world and the object update by hand in place of the game loop. Bodies first appear
 * in edit mode on an object update. A test that needs motion then calls ResetBodies,
 * SetEditMode(0) and RebuildWorld in that order, sets gravity, and lets Play run. The hover pick
 * is tested by itself, without a scene.
 */
#include "objects/physics_plugin/physics_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/collision_sound_sink.h"
#include "physics/manager/physics_contact_listener.h"
#include "platform/soundkit/sound_kit.h"
#include "services/streaming/resource_table.h"

namespace gob {
namespace {

// A generated level: ground, a box, a ball, a concave outline delivered as a
// resource, a rig with one part per joint type, and building blocks.
const char* kDictionary = R"(
  object Ground GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ground" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -40 Y -0.5 } { X 40 Y -0.5 } { X 40 Y 0.5 } { X -40 Y 0.5 } ] } ] } } ]
    WorldObject 1
  }
  object Crate GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "crate" Physics { Shape 1 Mass 1 Friction 0.5 CollisionEvent "crate_hit"
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Circle { Radius 0.5 } } } ]
  }
  object Elbow GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "elbow" Physics { Shape 1 Mass 2 ObjectCollisionMesh "elbow_outline" } } ]
  }
  object Rig GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "beam" Physics { Shape 1 Mass 3
        Polygons [ { Vertices [ { X -3 Y -0.25 } { X 3 Y -0.25 } { X 3 Y 0.25 } { X -3 Y 0.25 } ] } ] } }
      { Name "t0" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } Joint { Attach 1 Type 0 MaxDistance 1 } } }
      { Name "t1" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } Joint { Attach 1 Type 1 MaxDistance 1 } } }
      { Name "t2" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } Joint { Attach 1 Type 2 MaxDistance 1 } } }
      { Name "t3" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } Joint { Attach 2 Type 3 MaxDistance 1 } } }
      { Name "t4" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } Joint { Attach 1 Type 4 MaxDistance 1 } } }
      { Name "t5" Physics { Shape 0 Mass 1 Circle { Radius 0.2 }
        Joint { Attach 1 Type 5 MaxDistance 1 Offset { X 0.1 } } } }
    ]
  }
  object Marker GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "marker" } ]
    WorldObject 1
  }
  object Brick GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "brick" Physics { Shape 1 Mass 1 BuildingBlock 1 BuildingBlockLayer1 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
)";

// Builds an L-shaped outline with its inner corner at (1, 1). The second word holds the vertex
// count, 6, and must match the array; the x,y pairs start at byte 68, so the blob is 68 + 48 = 116
// bytes.
std::vector<uint8_t> ElbowOutline() {
  const float vertices[] = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
  std::vector<uint8_t> out(68 + sizeof(vertices), 0);
  uint32_t one = 1, six = 6;
  std::memcpy(out.data(), &one, 4);
  std::memcpy(out.data() + 4, &six, 4);
  std::memcpy(out.data() + 68, vertices, sizeof(vertices));
  return out;
}

class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    platform::soundkit::ResetTranscript();
    platform::soundkit::SetInitialised(true);
  }

  // The scene goes first, so the level is gone before the outline it used is withdrawn. The flag
  // guards the removal, because the key is only filled in by DeliverOutline.
  void TearDown() override {
    scene.reset();
    if (delivered) SAS::ResourceRemoved(&outlineKey, outline.data());
    platform::soundkit::SetInitialised(false);
    platform::soundkit::ResetTranscript();
  }

  // Hands over a pointer into the fixture's own vector, so the vector must not be resized or freed
  // until TearDown has withdrawn the resource. A failed assertion returns from this helper only,
  // leaving delivered false.
  void DeliverOutline() {
    outline = ElbowOutline();
    SAS::MakeResourceKey(&outlineKey, "elbow_outline", "GOC");
    uint32_t size = static_cast<uint32_t>(outline.size());
    ASSERT_TRUE(GocTypeHandler().Load(outline.data(), size, nullptr));
    SAS::ResourceArrived(&outlineKey, outline.data(), size);
    delivered = true;
  }

  GameObject* Create(const char* entry, const char* name, float x, float y) {
    return scene->Create(entry, name, x, y);
  }
  p2Body* Body(GameObject* o) { return scene->Body(o); }

  // One update is four steps of 1/120 s, so 30 updates make a second. Removals go before the
  // steps, and forces are cleared between the steps and the object update, so whatever the update
  // applies is not wiped before the next steps.
  void Play(int updates) {
    for (int u = 0; u < updates; ++u) {
      PhysicsManager().ProcessPendingRemovals();
      for (int i = 0; i < 4; ++i) PhysicsManager().GetWorld()->Step(1.0f / 120.0f);
      for (p2Body* b = PhysicsManager().GetWorld()->GetBodyList(); b; b = b->GetNext()) {
        b->mForce.SetZero();
        b->mTorque = 0.0f;
      }
      GameObjectManager::Get().Update();
    }
  }

  // Optional, so that SetUp can build the scene and TearDown can destroy it at a chosen point,
  // ahead of the outline.
  std::optional<PhysicsScene> scene;
  std::vector<uint8_t> outline;
  SAS::ResourceKey outlineKey;
  bool delivered = false;
};

TEST_F(PluginTest, LevelBuildsWhenOutlinesArriveAndPlays) {
  GameObjectManager& m = GameObjectManager::Get();
  // The ground is 1 high and centred at -0.5, which puts its top at y = 0.
  Create("Ground", "ground", 0, -0.5f);
  GameObject* crate = Create("Crate", "crate", -10, 3);
  GameObject* ball = Create("Ball", "ball", -8, 3);
  GameObject* elbow = Create("Elbow", "elbow", -5, 3);
  GameObject* rig = Create("Rig", "rig", 5, 6);
  GameObject* b1 = Create("Brick", "brick1", 20, 0.5f);
  // Bricks are 1 wide, so centres 0.99 apart overlap by 0.01: the first ends at 20.5 and the
  // second begins at 20.49.
  GameObject* b2 = Create("Brick", "brick2", 20.99f, 0.5f);
  ASSERT_TRUE(crate && ball && elbow && rig && b1 && b2);
  // The crate waits to be attached to the elbow, which has no body yet.
  GetPhysicsComponent(crate)->attachId = elbow->GetId();

  m.Update();
  // Without its outline the elbow gets no body, and the crate keeps its request pending instead of
  // dropping it.
  EXPECT_EQ(nullptr, Body(elbow));
  EXPECT_EQ(elbow->GetId(), GetPhysicsComponent(crate)->attachId);
  for (GameObject* o = m.FirstObject(); o; o = m.NextObject(o)) {
    if (o == elbow) continue;
    ASSERT_NE(nullptr, Body(o)) << o->name;
    EXPECT_TRUE(Body(o)->IsStatic()) << o->name;
    EXPECT_EQ(1, GetPhysicsComponent(o)->editState) << o->name;
    EXPECT_TRUE(GetPhysicsComponent(o)->flags & PhysicsSharedState::kBodyReady);
  }
  EXPECT_EQ(2u, GetPhysicsComponent(b1)->categoryBits);
  EXPECT_EQ(-99, Body(b1)->GetShapeList()->mFilter.groupIndex);
  EXPECT_EQ(crate, Body(crate)->mUserData);
  // Each part joint goes to the root, or (type 3, attach 2) to the part before.
  const p2JointType kinds[] = {e_revoluteJoint, e_prismaticJoint, e_distanceJoint,
                               e_revoluteJoint, e_revoluteJoint,  e_distanceJoint};
  // The walk starts after the root, which has no joint of its own, so t matches the joint type and
  // indexes the table. Types 0, 3 and 4 all come out as revolute joints, types 2 and 5 as distance
  // joints.
  int t = 0;
  for (GameObject* part = rig->GetNextPart(); part; part = part->GetNextPart(), ++t) {
    p2Joint* j = GetPhysicsComponent(part)->joint;
    ASSERT_NE(nullptr, j) << part->name;
    EXPECT_EQ(kinds[t], j->GetType()) << part->name;
  }
  int ropes = 0;
  GameObject* doubled = rig;
  // Six steps from the beam reach t5. Its component's joint field holds a single joint, so the
  // second rope only shows in the body's joint list.
  for (int i = 0; i < 6; ++i) doubled = doubled->GetNextPart();
  for (p2JointEdge* e = Body(doubled)->GetJointList(); e; e = e->next) ++ropes;
  EXPECT_EQ(2, ropes);

  DeliverOutline();
  m.Update();
  ASSERT_NE(nullptr, Body(elbow));
  // The outline is concave and collision polygons are convex, so the L has to be cut in two.
  EXPECT_EQ(2, Body(elbow)->mShapeCount);
  // The crate comes first in the pool: it attaches in the next update.
  m.Update();
  EXPECT_EQ(0u, GetPhysicsComponent(crate)->attachId);
  EXPECT_EQ(elbow, GetPhysicsComponent(crate)->attachReference.object);

  // Play: bodies rebuilt from the descriptors, out of the edit state.
  PhysicsManager().ResetBodies();
  PhysicsManager().SetEditMode(0);
  PhysicsManager().RebuildWorld();
  PhysicsManager().GetWorld()->SetGravity(p2Vec2(0.0f, -10.0f));
  EXPECT_FALSE(Body(ball)->IsStatic());
  EXPECT_EQ(0, Body(b1)->GetShapeList()->mFilter.groupIndex);
  // Exactly one joint between the pair also shows that the two bricks did not each add their own.
  int welds = 0;
  for (p2JointEdge* e = Body(b1)->GetJointList(); e; e = e->next) welds += e->other == Body(b2);
  EXPECT_EQ(1, welds);

  Play(60);
  // 60 updates are 2 s. The ball falls 2.5 at gravity 10 in about 0.7 s, leaving time to settle
  // with its centre one radius above the ground.
  EXPECT_NEAR(0.5f, Body(ball)->GetPosition().y, 0.05f);
  // The object's matrix follows its body.
  EXPECT_FLOAT_EQ(Body(ball)->GetPosition().x, ball->matrix.m[3][0]);
  EXPECT_FLOAT_EQ(Body(ball)->GetPosition().y, ball->matrix.m[3][1]);
  EXPECT_NEAR(0.99f, Body(b2)->GetPosition().x - Body(b1)->GetPosition().x, 0.05f);
  for (GameObject* part = rig->GetNextPart(); part; part = part->GetNextPart()) {
    // A loose bound, not a joint length: it catches a part that has come away from the rig.
    EXPECT_LT(p2Distance(Body(part)->GetPosition(), Body(rig)->GetPosition()), 4.5f) << part->name;
  }

  // Removing the rig's root leaves its ordinary parts in the world.
  GetPhysicsComponent(rig)->flags |= PhysicsSharedState::kRemoveRequest;
  Play(1);
  EXPECT_EQ(nullptr, Body(rig));
  // The object outlives its body and is parked far below the level, so rig can still be read here.
  EXPECT_EQ(-1000.0f, rig->matrix.m[3][1]);
  EXPECT_NE(nullptr, Body(rig->GetNextPart()));
}

// The crate's landing sounds on its own sound object, once.
TEST_F(PluginTest, CollisionSoundsGoOutOnTheObjectsSoundId) {
  struct Sink : CollisionSoundSink {
    // Any id but those of "" and "0" sounds.
    uint32_t EventId(const char* name) override {
      // The crate's "crate_hit" gets 7.
      if (name == nullptr) return 0;
      return std::strcmp(name, "") == 0 ? 1u : std::strcmp(name, "0") == 0 ? 2u : 7u;
    }
    bool PostEvent(uint32_t, uint32_t soundObject) override {
      objects.push_back(soundObject);
      return true;
    }
    void SetVolume(uint32_t, float) override {}
    std::vector<uint32_t> objects;
  } sink;
  GameObject* crate = Create("Crate", "crate", 0, 5);
  Create("Ground", "ground", 0, -0.5f);
  GameObjectManager::Get().Update();
  PhysicsManager().ResetBodies();
  PhysicsManager().SetEditMode(0);
  PhysicsManager().RebuildWorld();
  PhysicsManager().GetWorld()->SetGravity(p2Vec2(0.0f, -10.0f));
  // The clock stands still at a fixed value, so the result does not depend on real time.
  SetPhysicsClockSources(nullptr, [] { return 100000; });
  InstallCollisionSoundSink(&sink);
  // The crate's underside starts 4.5 above the ground. At speed 8 with gravity 10 it lands after
  // about 0.44 s, inside the 0.67 s that 20 updates cover.
  Body(crate)->mLinearVelocity.Set(0, -8.0f);
  Play(20);
  // The sink lives on this stack frame, so it is detached before the assertion below, which could
  // return early and leave a dangling pointer installed.
  InstallCollisionSoundSink(nullptr);
  SetPhysicsClockSources(nullptr, nullptr);
  ASSERT_EQ(1u, sink.objects.size());
  EXPECT_EQ(GetPhysicsComponent(crate)->collisionSFX, sink.objects[0]);
}

TEST_F(PluginTest, DestroyingAnObjectTakesItsBodyAndSoundObject) {
  GameObject* crate = Create("Crate", "crate", 0, 5);
  GameObjectManager::Get().Update();
  uint32_t sfx = GetPhysicsComponent(crate)->collisionSFX;
  EXPECT_TRUE(platform::soundkit::IsRegistered(sfx));
  // SetUp cleared the transcript, so its first entry belongs to this crate; the object's name ends
  // the sound object's name.
  EXPECT_EQ("CollisionSFX_crate", platform::soundkit::Transcript().front().name);
  EXPECT_EQ(1, PhysicsManager().GetWorld()->GetBodyCount());
  // No update follows: the body and the sound object must be gone as soon as the call returns.
  GameObjectManager::Get().DestroyObject(crate);
  EXPECT_EQ(0, PhysicsManager().GetWorld()->GetBodyCount());
  EXPECT_FALSE(platform::soundkit::IsRegistered(sfx));
}

TEST_F(PluginTest, APartWithoutShapesKeepsItsPlacedPose) {
  // Setup clears the axes for a body to write; a part that gets no body
  // must not be left without them (its models would draw at no size).
  cMatrix placed = cMatrix::kIdentity;
  // A turn of 0.5 radians, so that falling back to identity axes would fail the comparison as
  // surely as cleared ones.
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  placed.m[0][0] = c;
  placed.m[0][1] = s;
  placed.m[1][0] = -s;
  placed.m[1][1] = c;
  placed.m[3][0] = 4.0f;
  placed.m[3][1] = 2.0f;
  GameObject* marker = GameObjectManager::Get().CreateObject("Marker", "marker", placed, 0, 0);
  ASSERT_NE(nullptr, marker);
  GameObjectManager::Get().Update();
  EXPECT_EQ(nullptr, Body(marker));
  // The flag means that building is finished, not that a body exists.
  EXPECT_NE(0u, GetPhysicsComponent(marker)->flags & PhysicsSharedState::kBodyReady);
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(placed.m[r][k], marker->matrix.m[r][k], 1e-5f) << r << "," << k;
  }
}

TEST(HoverPick, KeepsTheAlignedObjectAndTakesABetterOne) {
  // Made-up addresses that serve only as identities; they must never be dereferenced.
  GameObject* a = reinterpret_cast<GameObject*>(0x10);
  GameObject* b = reinterpret_cast<GameObject*>(0x20);
  const cVector eye{0, 0, -10, 0};
  const cVector ahead{0, 0, 1, 0};
  HoverPick pick;
  pick.Test(a, eye, ahead, p2Vec2(3, 0));  // about 0.96 aligned: not enough
  EXPECT_EQ(nullptr, pick.object);
  pick.Test(a, eye, ahead, p2Vec2(1, 0));  // 0.995
  EXPECT_EQ(a, pick.object);
  // The alignment is 10 / sqrt(101.44), about 0.993: over the 0.99 threshold, but below the 0.995
  // already held.
  pick.Test(b, eye, ahead, p2Vec2(1.2f, 0));  // aligned but worse
  EXPECT_EQ(a, pick.object);
  pick.Test(b, eye, ahead, p2Vec2(0.1f, 0));  // better
  EXPECT_EQ(b, pick.object);
  // About 0.981, under the threshold, so the held object gives up its place. The earlier object
  // does not come back, since only the candidate passed in is tested.
  pick.Test(b, eye, ahead, p2Vec2(2, 0));  // drifts out of line: lost
  EXPECT_EQ(nullptr, pick.object);
}

}  // namespace
}  // namespace gob
