/*
 * Exercises the one shared manager against a test partition and stand-alone test objects, reading
 * results from body, joint and component state. A fixture test starts with a fresh world in edit
 * mode 1, makes objects, gives them bodies through TestObjects::Build, calls one manager operation
 * and checks the outcome. Flags such as a removal request are set by hand, and
 * ProcessPendingRemovals is then called to act on them. The world is never stepped here, so
 * positions change only where a test moves a body. Because the manager outlives each test,
 * teardown has to stop it and reset its edit mode.
 */
#include "physics/manager/c2d_physics_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/engine/p2_memory.h"
#include "physics/manager/physics_objects_testutil.h"

namespace {

// Collects the physics engine's report messages. It is reached through a function because the
// report lambda captures nothing and so cannot refer to a fixture member.
std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

class ManagerTest : public ::testing::Test {
 protected:
  // The fixture's members are constructed before this runs, so the partition already exists when
  // Init looks it up. The report function goes in before Start, so messages from building the
  // world are collected too.
  void SetUp() override {
    manager.Init(nullptr);
    Reports().clear();
    p2SetReportFunction([](const char* m) { Reports().push_back(m); });
    manager.Start();
    ASSERT_NE(nullptr, manager.GetWorld());
  }
  // The report function is removed last, so messages raised while Stop tears the world down still
  // land in Reports().
  void TearDown() override {
    manager.Stop();
    manager.SetEditMode(0);
    p2SetReportFunction(nullptr);
  }

  // Counts the joint edges in the body's list. A joint has an edge at both of its bodies, so one
  // joint counts once from either end.
  int JointCount(p2Body* b) {
    int n = 0;
    for (p2JointEdge* e = b->GetJointList(); e; e = e->next) ++n;
    return n;
  }

  // Declared first and so destroyed last: the partition outlives the objects, and the world has
  // already been released by TearDown.
  PhysicsTestMemory memory;
  TestObjects objects;
  c2DPhysicsManager& manager = PhysicsManager();
};

// Runs without the fixture because SetUp insists on a world. A missing partition is reported as an
// error, yet Init and Start still return Done, and each later call has to cope with a null world.
TEST(ManagerWithoutPartition, ReportsAndOffersNothing) {
  PhysicsTestMemory memory(false);
  TestObjects objects;
  c2DPhysicsManager& manager = PhysicsManager();
  EXPECT_EQ(ModuleResult::Done, manager.Init(nullptr));
  ASSERT_FALSE(memory.host.errors.empty());
  EXPECT_NE(std::string::npos, memory.host.errors.back().find("Couldn't find partition Partition2DPhysics"));
  EXPECT_EQ(ModuleResult::Done, manager.Start());
  EXPECT_EQ(nullptr, manager.GetWorld());
  EXPECT_EQ(1, manager.GetEditMode());
  TestObject* a = objects.Make(1);
  TestObject* b = objects.Make(2);
  EXPECT_EQ(nullptr, objects.Build(a, 0, 0));
  manager.AttachObject(Handle(b), Handle(a));
  manager.RebuildWorld();
  manager.ProcessPendingRemovals();
  manager.UpdateTouchingPairs();
  EXPECT_FALSE(manager.AreObjectsTouching(Handle(a), Handle(b)));
  EXPECT_FALSE(manager.IsPointInsideObject(Handle(a), 0, 0));
  p2CircleDef probe;
  EXPECT_EQ(nullptr, manager.FindBodyOverlappingShape(&probe, p2XForm()));
  // Start left the shared manager in edit mode 1; this keeps that from leaking into the next test.
  manager.SetEditMode(0);
}

TEST_F(ManagerTest, StartBuildsTheWorldAndStopGivesEverythingBack) {
  EXPECT_EQ(1, manager.GetEditMode());
  EXPECT_GT(memory.partition.used_bytes(), 0u);
  TestObject* a = objects.Make(1);
  objects.Build(a, 0, 0);
  EXPECT_EQ(a->physics.body, manager.GetWorld()->GetBodyList());
  EXPECT_EQ(a, manager.GetWorld()->GetBodyList()->mUserData);
  // TearDown calls Stop again after this, so Stop must also cope with a world that is already
  // gone.
  manager.Stop();
  EXPECT_EQ(0u, memory.partition.used_bytes());
  EXPECT_EQ(0, p2GetHeldBytes());
}

// Object 2 is a part of object 1 and goes together with its root; the expected list also fixes the
// order 1, 2, 3.
TEST_F(ManagerTest, ClearWorldDestroysRootObjects) {
  TestObject* root = objects.Make(1);
  objects.Make(2, root);
  objects.Make(3);
  manager.ClearWorld();
  EXPECT_TRUE(objects.objects.empty());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), objects.destroyed);
}

TEST_F(ManagerTest, BadShapeDefinitionsAreSkippedAndReported) {
  p2BodyDef bd;
  p2PolygonDef bad;
  // Nine vertices make this definition fail validation, while the second definition in the same
  // call must still produce a shape.
  bad.vertexCount = 9;
  p2PolygonDef good;
  good.SetAsBox(1, 1);
  good.density = 1;
  const p2ShapeDef* defs[] = {&bad, &good};
  p2Body* body = manager.CreateBody(&bd, nullptr, defs, 2);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(1, body->mShapeCount);
  EXPECT_FALSE(Reports().empty());
  // The box has half extents of 1, so its area is 2 x 2 = 4, and density 1 gives mass 4. The
  // skipped polygon adds nothing.
  EXPECT_FLOAT_EQ(4.0f, body->GetMass());

  // An object without a physics component still gets its body; nothing is
  // stored for it.
  TestObject* bare = objects.Make(5);
  bare->hasPhysics = false;
  EXPECT_NE(nullptr, manager.CreateBody(&bd, Handle(bare), defs + 1, 1));
}

// EnableBody is the call that enters the edit state: it saves the mass, makes the body static,
// clears restitution and velocity and records the start transform. DisableBody leaves the state
// and puts the saved mass back.
TEST_F(ManagerTest, EditStateSavesMassOnceAndRestoresIt) {
  TestObject* a = objects.Make(1);
  p2Body* body = objects.Build(a, 1, 2);
  body->GetShapeList()->mRestitution = 0.5f;
  body->mLinearVelocity.Set(3, 3);
  const float mass = body->GetMass();
  const float inertia = body->GetInertia();

  manager.EnableBody(body);
  EXPECT_EQ(1, a->physics.editState);
  EXPECT_TRUE(body->IsStatic());
  EXPECT_EQ(0.0f, body->GetShapeList()->mRestitution);
  EXPECT_EQ(0.0f, body->mLinearVelocity.Length());
  EXPECT_FLOAT_EQ(mass, a->physics.savedMass.mass);
  EXPECT_FLOAT_EQ(1.0f, a->physics.startPosition.x);

  // The body now has mass 10 while editState is still 1. A second EnableBody must not save that
  // value, or DisableBody would restore 10 instead of the real mass.
  p2MassData other;
  other.mass = 10;
  other.I = 10;
  body->SetMass(&other);
  manager.EnableBody(body);
  EXPECT_FLOAT_EQ(mass, a->physics.savedMass.mass);

  manager.DisableBody(body);
  EXPECT_EQ(0, a->physics.editState);
  EXPECT_FLOAT_EQ(mass, body->GetMass());
  EXPECT_FLOAT_EQ(inertia, body->GetInertia());
}

// Despite its name, FreezeBody takes bodies out of the static edit state and gives them standard
// masses: 2 for the heavy start body and 1 for the others reached over joints. The chain is a - b
// - t, so t is reached only through b.
TEST_F(ManagerTest, FreezeBodyNormalisesMassOverTheJointTree) {
  TestObject* a = objects.Make(1);
  TestObject* b = objects.Make(2);
  TestObject* t = objects.Make(3);
  t->traits.teleporter = true;
  p2Body* ba = objects.Build(a, 0, 0);
  p2Body* bb = objects.Build(b, 1, 0);
  p2Body* bt = objects.Build(t, 2, 0);
  p2RevoluteJointDef jd;
  jd.Initialize(ba, bb, p2Vec2(0.5f, 0));
  manager.GetWorld()->CreateJoint(&jd);
  jd.Initialize(bb, bt, p2Vec2(1.5f, 0));
  manager.GetWorld()->CreateJoint(&jd);

  // Not in the edit state: nothing happens, to it or its joint tree.
  float massBefore = ba->GetMass();
  manager.FreezeBody(ba, true);
  EXPECT_FLOAT_EQ(massBefore, ba->GetMass());

  manager.EnableAllBodies();
  // With pointerTestEnabled at 0 the call leaves the body static, even though it is in the edit
  // state.
  a->physics.pointerTestEnabled = 0;
  manager.FreezeBody(ba, true);
  EXPECT_TRUE(ba->IsStatic());
  a->physics.pointerTestEnabled = 1;

  manager.FreezeBody(ba, true);
  // k is inertia per unit of mass, taken from the saved values. Setting mass to 2 with inertia 2k
  // keeps the mass distribution of the shape; b has the same size, so mass 1 gives it inertia k.
  float k = a->physics.savedMass.I / a->physics.savedMass.mass;
  EXPECT_FLOAT_EQ(2.0f, ba->GetMass());
  EXPECT_FLOAT_EQ(2.0f * k, ba->GetInertia());
  EXPECT_FLOAT_EQ(1.0f, bb->GetMass());
  EXPECT_FLOAT_EQ(k, bb->GetInertia());
  EXPECT_FLOAT_EQ(1.0f, bt->GetMass());
  // A teleporter gets unit mass but zero inertia, and it leaves the edit state with the rest.
  EXPECT_EQ(0.0f, bt->GetInertia());
  EXPECT_EQ(0, t->physics.editState);
}

// Only ba is passed in; b must enter the edit state purely because a joint links it.
TEST_F(ManagerTest, EnableBodyTreeReachesJointedBodies) {
  TestObject* a = objects.Make(1);
  TestObject* b = objects.Make(2);
  p2Body* ba = objects.Build(a, 0, 0);
  p2Body* bb = objects.Build(b, 1, 0);
  p2RevoluteJointDef jd;
  jd.Initialize(ba, bb, p2Vec2(0.5f, 0));
  manager.GetWorld()->CreateJoint(&jd);
  manager.EnableBodyTree(ba);
  EXPECT_EQ(1, b->physics.editState);
  EXPECT_TRUE(bb->IsStatic());
}

// Forty bodies in a chain exceed the limit of 32. In a chain depth-first order is simply chain
// order, so out[31] must be chain[31]. The array has exactly 32 entries, so going past the limit
// would write beyond its end.
TEST_F(ManagerTest, JointedBodiesStopAtThirtyTwoAndSkipDistanceJoints) {
  std::vector<p2Body*> chain;
  for (int i = 0; i < 40; ++i) {
    TestObject* o = objects.Make(static_cast<uint32_t>(i + 1));
    chain.push_back(objects.Build(o, static_cast<float>(i) * 1.5f - 60.0f, 0));
    if (i > 0) {
      p2RevoluteJointDef jd;
      jd.Initialize(chain[i - 1], chain[i], chain[i]->GetPosition());
      manager.GetWorld()->CreateJoint(&jd);
    }
  }
  p2Body* out[c2DPhysicsManager::kMaxJointedBodies];
  EXPECT_EQ(32, manager.GetJointedBodies(out, chain[0]));
  EXPECT_EQ(chain[0], out[0]);
  EXPECT_EQ(chain[31], out[31]);

  TestObject* roped = objects.Make(100);
  p2Body* rb = objects.Build(roped, 0, 20);
  p2DistanceJointDef dd;
  dd.Initialize(chain[39], rb, chain[39]->GetPosition(), rb->GetPosition());
  manager.GetWorld()->CreateJoint(&dd);
  // The start body counts itself, so 1 means the distance joint to chain[39] was not followed.
  EXPECT_EQ(1, manager.GetJointedBodies(out, rb));
}

// Pairs that touch are welded only when their category bits share a bit. The first pair overlaps
// by 0.2 but has categories 2 and 4, and 2 & 4 is 0; the second pair shares bit 1.
TEST_F(ManagerTest, TouchingBuildingBlocksAreWeldedByCategory) {
  auto block = [&](uint32_t id, float x, float y, uint32_t category) {
    TestObject* o = objects.Make(id);
    o->traits.buildingBlock = true;
    o->physics.categoryBits = category;
    o->hx = o->hy = 0.5f;
    objects.Build(o, x, y);
    return o;
  };
  // Disjoint categories touching: no weld.
  TestObject* a = block(1, -50, 0, 2);
  TestObject* b = block(2, -49.2f, 0, 4);
  // Common bit: one weld fixed at the current relative angle.
  TestObject* c = block(3, 0, 0, 1);
  TestObject* d = block(4, 0.9f, 0, 1);
  manager.UpdateTouchingPairs();
  EXPECT_EQ(0, JointCount(a->physics.body));
  EXPECT_EQ(0, JointCount(b->physics.body));
  ASSERT_EQ(1, JointCount(c->physics.body));
  EXPECT_EQ(1, JointCount(d->physics.body));  // the one weld joins both
  // A weld is a revolute joint whose limits are both 0, which leaves no room to turn away from the
  // angle at which it was made.
  auto* weld = static_cast<p2RevoluteJoint*>(c->physics.body->GetJointList()->joint);
  EXPECT_TRUE(weld->mEnableLimit);
  EXPECT_EQ(0.0f, weld->mLowerAngle);
  EXPECT_EQ(0.0f, weld->mUpperAngle);
  EXPECT_FALSE(weld->mEnableMotor);
  // The contact point lies between the two blocks.
  EXPECT_NEAR(0.45f, weld->GetAnchor1().x, 0.06f);
}

// Nine small blocks sit at x = -2.4 to 2.4 in steps of 0.6. Their lower edges are at 3.25 - 0.3 =
// 2.95, just below the hub's top at 3.0, so all nine touch it, one more than kMaxWeldPartners.
TEST_F(ManagerTest, NinthTouchingPartnerGetsNoWeld) {
  TestObject* hub = objects.Make(1);
  hub->traits.buildingBlock = true;
  hub->hx = hub->hy = 3.0f;
  std::vector<TestObject*> around;
  for (int i = 0; i < 9; ++i) {
    TestObject* o = objects.Make(static_cast<uint32_t>(10 + i));
    o->traits.buildingBlock = true;
    o->hx = o->hy = 0.3f;
    around.push_back(o);
  }
  // Build the small blocks first, so the hub is first in the (newest first)
  // body list and meets all nine as q.
  for (int i = 0; i < 9; ++i) objects.Build(around[i], -2.4f + 0.6f * static_cast<float>(i), 3.25f);
  objects.Build(hub, 0, 0);
  manager.UpdateTouchingPairs();
  EXPECT_EQ(8, JointCount(hub->physics.body));
}

// No joints link the three parts, so removal can spread only along the part list. With
// autoKillChildren every part goes; without it the root and the hook go and the ordinary part
// stays.
TEST_F(ManagerTest, RemovalsFollowAutoKillChildrenAndHooks) {
  auto chain = [&](uint32_t id, bool autoKill) {
    TestObject* root = objects.Make(id);
    root->traits.autoKillChildren = autoKill;
    TestObject* part = objects.Make(id + 1, root);
    TestObject* hook = objects.Make(id + 2, root);
    hook->traits.hook = true;
    objects.Build(root, static_cast<float>(id), 0);
    objects.Build(part, static_cast<float>(id), 2);
    objects.Build(hook, static_cast<float>(id), 4);
    root->physics.flags |= PhysicsSharedState::kRemoveRequest;
    return root;
  };
  TestObject* kill = chain(10, true);
  TestObject* keep = chain(20, false);
  manager.ProcessPendingRemovals();
  for (TestObject* part = kill; part; part = part->nextPart) {
    EXPECT_EQ(nullptr, part->physics.body);
    EXPECT_EQ(-1000.0f, part->worldY);
    // Compares the whole flag word, so this also proves that kRemoveRequest was cleared once
    // handled.
    EXPECT_EQ(PhysicsSharedState::kRemovedFromWorld | PhysicsSharedState::kBodyReady, part->physics.flags);
  }
  EXPECT_EQ(nullptr, keep->physics.body);
  EXPECT_NE(nullptr, keep->nextPart->physics.body);
  EXPECT_EQ(0.0f, keep->nextPart->worldY);
  EXPECT_EQ(nullptr, keep->nextPart->nextPart->physics.body);
}

// The joint is destroyed with the root's body, so the pointer stored in the part has to be cleared
// or it would dangle.
TEST_F(ManagerTest, RemovedBodiesTakeTheirPartsJointsAlong) {
  TestObject* root = objects.Make(1);
  TestObject* part = objects.Make(2, root);
  p2Body* rb = objects.Build(root, 0, 0);
  p2Body* pb = objects.Build(part, 1, 0);
  p2RevoluteJointDef jd;
  jd.Initialize(rb, pb, p2Vec2(0.5f, 0));
  part->physics.joint = manager.GetWorld()->CreateJoint(&jd);
  root->physics.flags |= PhysicsSharedState::kRemoveRequest;
  manager.ProcessPendingRemovals();
  EXPECT_EQ(nullptr, root->physics.body);
  EXPECT_EQ(nullptr, part->physics.joint);
  EXPECT_EQ(0, manager.GetWorld()->GetJointCount());
}

// Only a is flagged, and the two objects are separate roots, so b can lose its body only through
// the joint.
TEST_F(ManagerTest, OutOfBoundsRemovalSpreadsToJointedBodies) {
  TestObject* a = objects.Make(1);
  TestObject* b = objects.Make(2);
  p2Body* ba = objects.Build(a, 0, 0);
  p2Body* bb = objects.Build(b, 1, 0);
  p2RevoluteJointDef jd;
  jd.Initialize(ba, bb, p2Vec2(0.5f, 0));
  manager.GetWorld()->CreateJoint(&jd);
  a->physics.flags |= PhysicsSharedState::kOutOfBounds;
  manager.ProcessPendingRemovals();
  EXPECT_EQ(nullptr, a->physics.body);
  EXPECT_EQ(nullptr, b->physics.body);
  EXPECT_EQ((std::vector<int32_t>{-1}), a->effectEvents);
}

// Follows one hook through attach, repeated attach and detach. While attached its category bits
// are 0, and detaching brings back the original 1.
TEST_F(ManagerTest, AttachAndDetachAHook) {
  manager.SetEditMode(0);
  TestObject* wall = objects.Make(1);
  TestObject* hook = objects.Make(2);
  hook->traits.hook = true;
  p2Body* wb = objects.Build(wall, 0, 0);
  p2Body* hb = objects.Build(hook, 0.5f, 0);
  p2Vec2 point(0.4f, 0.1f);
  manager.AttachObject(Handle(wall), Handle(hook), &point);
  EXPECT_EQ(&wall->target, hook->physics.attachReference.object);
  EXPECT_TRUE(hook->physics.flags & PhysicsSharedState::kAttachJointMade);
  ASSERT_EQ(1, JointCount(hb));
  auto* j = static_cast<p2RevoluteJoint*>(hb->GetJointList()->joint);
  EXPECT_TRUE(j->mEnableLimit);
  EXPECT_NEAR(0.4f, j->GetAnchor1().x, 1e-5f);
  EXPECT_EQ(0, hb->GetShapeList()->mFilter.categoryBits);
  // The offset is the attach point seen from the hook's body: 0.4 - 0.5 = -0.1 in x, as the hook
  // is not rotated.
  EXPECT_NEAR(-0.1f, hook->physics.attachOffset.x, 1e-5f);

  // Attaching again only rebuilds the joint.
  manager.AttachObject(Handle(wall), Handle(hook), &point);
  EXPECT_EQ(1, JointCount(hb));

  manager.DetachObject(Handle(hook));
  EXPECT_EQ(0, JointCount(hb));
  EXPECT_EQ(0, JointCount(wb));
  EXPECT_EQ(1, hb->GetShapeList()->mFilter.categoryBits);
  EXPECT_FALSE(hook->physics.flags & PhysicsSharedState::kAttachJointMade);
}

// With jointAttach set the building block is left free to turn: the limit is off and a motor
// drives it at moveSpeed.
TEST_F(ManagerTest, MotorisedBuildingBlockAttachesWithAMotor) {
  manager.SetEditMode(0);
  TestObject* axle = objects.Make(1);
  TestObject* wheel = objects.Make(2);
  wheel->traits.buildingBlock = true;
  wheel->traits.jointAttach = 1;
  wheel->traits.moveSpeed = 3.0f;
  wheel->flags = 1;  // mirrored root
  objects.Build(axle, 0, 0);
  p2Body* wb = objects.Build(wheel, 0.2f, 0);
  manager.AttachObject(Handle(axle), Handle(wheel));
  auto* j = static_cast<p2RevoluteJoint*>(wb->GetJointList()->joint);
  EXPECT_FALSE(j->mEnableLimit);
  EXPECT_TRUE(j->mEnableMotor);
  EXPECT_FLOAT_EQ(3.0f, j->mMotorSpeed);
  EXPECT_FLOAT_EQ(100.0f, j->mMaxMotorTorque);
}

// Checks that a rebuild goes back to the recorded start transforms and not to where the bodies are
// now. ResetBodies must come before the move, since it records the transforms.
TEST_F(ManagerTest, RebuildWorldRestoresBodiesAndAttachments) {
  TestObject* wall = objects.Make(1);
  TestObject* hook = objects.Make(2);
  hook->traits.hook = true;
  objects.Build(wall, 0, 0);
  p2Body* hb = objects.Build(hook, 0.5f, 0, 0.3f);
  p2Vec2 point(0.4f, 0.1f);
  manager.AttachObject(Handle(wall), Handle(hook), &point);
  manager.ResetBodies();
  hb->SetXForm(p2Vec2(9, 9), 1.0f);  // moved after the start transform was taken

  manager.RebuildWorld();
  EXPECT_EQ(1, objects.forgets);
  EXPECT_EQ(2, manager.GetWorld()->GetBodyCount());
  // The rebuild replaced the bodies, so hb no longer refers to a live one; from here on the body
  // is read through the object.
  ASSERT_NE(nullptr, hook->physics.body);
  EXPECT_NEAR(0.5f, hook->physics.body->GetPosition().x, 1e-5f);
  EXPECT_NEAR(0.3f, hook->physics.body->GetAngle(), 1e-5f);
  EXPECT_EQ(1, hook->aiResets);
  ASSERT_EQ(1, JointCount(hook->physics.body));
  // The joint is made anew from the stored attachment, so its anchor returns to (0.4, 0.1)
  // although the hook had been moved to (9, 9) before the rebuild.
  EXPECT_NEAR(0.4f, hook->physics.body->GetJointList()->joint->GetAnchor1().x, 1e-4f);
  EXPECT_NEAR(0.1f, hook->physics.body->GetJointList()->joint->GetAnchor1().y, 1e-4f);
}

TEST_F(ManagerTest, PlacedObjectsSnapTheirStartAngle) {
  TestObject* placed = objects.Make(1);
  placed->flags = 0x2;
  TestObject* loose = objects.Make(2);
  p2XForm xf;
  xf.R.Set(0.12345f);
  manager.SyncFromBody(Handle(placed), xf);
  manager.SyncFromBody(Handle(loose), xf);
  float snapped = placed->physics.startRotation.GetAngle();
  // The grid is counted from -pi. (0.12345 + 3.14159) / 0.0002 is about 16325.2 steps, so the
  // stored angle is step 16325, about 0.12341. The check allows a hundredth of a step for float
  // rounding.
  float steps = (snapped + 3.14159265f) / 0.0002f;
  EXPECT_NEAR(std::round(steps), steps, 1e-2f);
  EXPECT_NEAR(0.12345f, snapped, 0.0002f);
  EXPECT_FLOAT_EQ(std::cos(0.12345f), loose->physics.startRotation.col1.x);
}

}  // namespace
