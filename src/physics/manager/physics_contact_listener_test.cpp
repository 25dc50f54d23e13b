/*
 * Drives the contact listener by hand: each test builds objects, then most of them make up contact
 * points or results, pass them to the listener and check the flags, references, forces and sounds
 * that follow. The fixture installs two fake clocks and a recording sound sink, so time stands
 * still until a test changes gPlay or gFrame. The manager and the listener are reached through
 * accessors and outlive a test, so whatever a test sets on them has to be undone. Only the
 * boundary test steps the world itself.
 */
#include "physics/manager/physics_contact_listener.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/text/name_hash.h"
#include "physics/manager/collision_sound_sink.h"
#include "physics/manager/physics_objects_testutil.h"

namespace {

// Stands where the audio side's sink sits in the game: event names hash as
// sound ids do, and while `up` is false the sound engine is down, so nothing
// starts playing.
class RecordingSink : public CollisionSoundSink {
 public:
  struct Post {
    uint32_t id;
    uint32_t gameObject;
  };
  uint32_t EventId(const char* name) override { return HashNameNoCase(name); }
  bool PostEvent(uint32_t eventId, uint32_t soundObject) override {
    if (!up) return false;
    posts.push_back({eventId, soundObject});
    return true;
  }
  // Volumes are kept in call order without their sound object, so a test can tell which sound was
  // adjusted only from the order of its own contacts.
  void SetVolume(uint32_t, float volume) override {
    if (up) volumes.push_back(volume);
  }
  void Reset() {
    posts.clear();
    volumes.clear();
  }
  bool up = true;
  std::vector<Post> posts;
  std::vector<float> volumes;
};

// The clock sources are plain function pointers, so the lambdas that serve them cannot capture the
// fixture; the times therefore live at namespace scope.
float gPlay = 0.0f;
int32_t gFrame = 0;

class ListenerTest : public ::testing::Test {
 protected:
  // Both clocks start at ten seconds: gFrame is 30000 counts of 1/3000 s. That is far beyond the
  // sound interval of 300 counts, so an object whose lastSoundTime is still 0 may sound on its
  // first contact.
  void SetUp() override {
    manager.Init(nullptr);
    manager.Start();
    manager.SetEditMode(0);
    SetPhysicsClockSources([] { return gPlay; }, [] { return gFrame; });
    gPlay = 10.0f;
    gFrame = 30000;
    InstallCollisionSoundSink(&sink);
  }
  // The sink is a member of the fixture, so it must be uninstalled before the fixture goes, or the
  // installed pointer would dangle. Resetting the edit mode and the key-object callback keeps one
  // test's settings out of the next.
  void TearDown() override {
    InstallCollisionSoundSink(nullptr);
    SetPhysicsClockSources(nullptr, nullptr);
    manager.Stop();
    manager.SetEditMode(0);
    manager.SetKeyObjectCallback(nullptr);
  }

  // Traits and the event are filled in before Build. The sound object is the id times 100, so a
  // post on 200 came from object 2 and cannot be mistaken for a plain id.
  TestObject* Object(uint32_t id, float x, const char* event = "") {
    TestObject* o = objects.Make(id);
    o->event = event;
    o->physics.collisionSFX = id * 100;
    o->traits.mass = 1.0f;
    objects.Build(o, x, 0);
    return o;
  }

  // A contact point between the first shapes of two objects.
  p2ContactPoint Point(TestObject* a, TestObject* b, p2Vec2 velocity, p2Vec2 normal = p2Vec2(1, 0)) {
    // Argument order decides which object is shape1, and several tests swap it to show that a rule
    // works from either side. The default normal points along x, from an object on the left to one
    // on its right.
    p2ContactPoint p{};
    p.shape1 = a->physics.body->GetShapeList();
    p.shape2 = b->physics.body->GetShapeList();
    p.position = 0.5f * (a->physics.body->GetPosition() + b->physics.body->GetPosition());
    p.velocity = velocity;
    p.normal = normal;
    return p;
  }

  const std::vector<RecordingSink::Post>& Posts() { return sink.posts; }
  const std::vector<float>& Volumes() { return sink.volumes; }

  RecordingSink sink;
  // Members are destroyed in reverse order, so objects goes before memory, and sink goes last.
  PhysicsTestMemory memory;
  TestObjects objects;
  c2DPhysicsManager& manager = PhysicsManager();
  PhysicsContactListener& listener = GetPhysicsContactListener();
};

TEST_F(ListenerTest, CollisionSoundsFollowEventsAndSpeed) {
  struct Case {
    const char* event1;
    const char* event2;
    float speed;
    std::vector<uint32_t> soundingObjects;  // game objects posted on
    float volume;
  };
  // Volume grows linearly with speed, as (speed - 1) / 14 * 100: 15 gives 100, 8 gives 50 and 1
  // gives silence. Equal events sound once, on the first object, and different events sound on
  // both. A hard_hit gives way to another event, but not to an empty one or to a second hard_hit,
  // which again sounds once.
  const Case cases[] = {
      {"thud", "thud", 15.0f, {100}, 100.0f},
      {"thud", "thud", 1.0f, {}, 0.0f},
      {"thud", "clang", 8.0f, {100, 200}, 50.0f},
      {"hard_hit", "thud", 8.0f, {200}, 50.0f},
      {"hard_hit", "hard_hit", 8.0f, {100}, 50.0f},
      {"", "thud", 8.0f, {200}, 50.0f},
      {"0", "", 8.0f, {}, 0.0f},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    sink.Reset();
    objects.objects.clear();
    // New objects in each round start with fresh pacing state. gFrame does not move between cases,
    // so reused objects would still be inside the interval of the previous case.
    TestObject* a = Object(1, 0, c.event1);
    TestObject* b = Object(2, 1, c.event2);
    (void)id;
    // The 0.3 runs across the normal and must not count. If it did, a speed of 8 would become
    // about 8.0056 and the volume 50.04, outside the tolerance of 1e-4.
    p2ContactPoint p = Point(a, b, p2Vec2(-c.speed, 0.3f));
    listener.Add(&p);
    const std::vector<RecordingSink::Post>& posts = Posts();
    ASSERT_EQ(c.soundingObjects.size(), posts.size()) << c.event1 << "/" << c.event2 << " at " << c.speed;
    for (size_t i = 0; i < posts.size(); ++i) {
      EXPECT_EQ(c.soundingObjects[i], posts[i].gameObject);
      const char* name = posts[i].gameObject == 100 ? c.event1 : c.event2;
      EXPECT_EQ(HashNameNoCase(name), posts[i].id);
    }
    for (float v : Volumes()) EXPECT_NEAR(c.volume, v, 1e-4f);
    manager.GetWorld()->DestroyBody(a->physics.body);
    manager.GetWorld()->DestroyBody(b->physics.body);
  }
}

TEST_F(ListenerTest, SoundsArePacedAndOnlyGetLouder) {
  TestObject* a = Object(1, 0, "thud");
  TestObject* b = Object(2, 1, "");
  p2ContactPoint soft = Point(a, b, p2Vec2(-4.5f, 0));  // volume 25
  p2ContactPoint loud = Point(a, b, p2Vec2(-8.0f, 0));  // volume 50
  listener.Add(&soft);
  gFrame += 150;  // 50 ms later
  listener.Add(&loud);
  listener.Add(&soft);
  // Inside the interval no second sound starts. The louder contact only raises the volume of the
  // running one, and the softer contact after it changes nothing, hence one post but two volumes.
  EXPECT_EQ(1u, Posts().size());
  std::vector<float> v = Volumes();
  ASSERT_EQ(2u, v.size());
  EXPECT_NEAR(25.0f, v[0], 1e-4f);
  EXPECT_NEAR(50.0f, v[1], 1e-4f);
  // The interval is 0.1 s * 3000 = 300 counts, so 301 is just past it even when counted from the
  // louder contact at 30150.
  gFrame += 301;
  listener.Add(&soft);
  EXPECT_EQ(2u, Posts().size());

  // With the sound engine down nothing reaches it, but pacing goes on.
  sink.up = false;
  sink.Reset();
  gFrame += 1000;
  listener.Add(&loud);
  EXPECT_TRUE(Posts().empty());
  // The time is stamped although PostEvent returned false, so a failed post uses up the interval
  // like a successful one.
  EXPECT_EQ(gFrame, a->physics.lastSoundTime);
}

TEST_F(ListenerTest, WithoutASinkNothingSoundsAndPacingRests) {
  InstallCollisionSoundSink(nullptr);
  ASSERT_EQ(nullptr, GetCollisionSoundSink());
  TestObject* a = Object(1, 0, "thud");
  TestObject* b = Object(2, 1, "hard_hit");
  p2ContactPoint p = Point(a, b, p2Vec2(-15.0f, 0));
  listener.Add(&p);
  EXPECT_TRUE(Posts().empty());
  // Still the initial value: with no sink the contact leaves pacing alone, unlike a sink that is
  // down, which still gets the time stamped.
  EXPECT_EQ(0, a->physics.lastSoundTime);
  EXPECT_EQ(0, b->physics.lastSoundTime);
}

TEST_F(ListenerTest, JointedBlocksInEditModeSoundTenTimesQuieter) {
  manager.SetEditMode(1);
  TestObject* a = Object(1, 0, "thud");
  TestObject* b = Object(2, 1, "");
  TestObject* c = Object(3, 3, "");
  a->traits.buildingBlock = true;
  p2RevoluteJointDef jd;
  jd.Initialize(a->physics.body, c->physics.body, p2Vec2(1.5f, 0));
  manager.GetWorld()->CreateJoint(&jd);
  // The speed is divided by ten before it is turned into a volume. Here 8 becomes 0.8, below the
  // threshold of 1, so nothing sounds; below, 15 becomes 1.5 and gives 0.5 / 14 * 100 = 3.5714,
  // not a tenth of 100.
  p2ContactPoint slow = Point(a, b, p2Vec2(-8.0f, 0));
  listener.Add(&slow);
  EXPECT_TRUE(Posts().empty());
  p2ContactPoint fast = Point(a, b, p2Vec2(-15.0f, 0));
  listener.Add(&fast);
  ASSERT_EQ(1u, Posts().size());
  EXPECT_NEAR(3.5714f, Volumes()[0], 1e-3f);
}

TEST_F(ListenerTest, PickupsKeyObjectsAndTeleporters) {
  // Static because the callback lambda captures nothing; it keeps its contents if the test is
  // repeated, so it is cleared first.
  static std::vector<std::pair<TestObject*, TestObject*>> keyCalls;
  keyCalls.clear();
  manager.SetKeyObjectCallback(
      [](gob::GameObject* k, gob::GameObject* o) { keyCalls.emplace_back(Obj(k), Obj(o)); });
  TestObject* pickup = Object(1, 0);
  pickup->role = 1;
  TestObject* key = Object(2, 1);
  key->role = 2;
  TestObject* porter = Object(3, 2);
  porter->traits.teleporter = true;

  p2ContactPoint p = Point(pickup, key, p2Vec2());
  listener.Add(&p);
  EXPECT_EQ(0x4u, pickup->flags);
  ASSERT_EQ(1u, keyCalls.size());
  // The key object comes first in the callback although it is shape2 of the contact: the order
  // follows the roles, not the shapes.
  EXPECT_EQ(key, keyCalls[0].first);
  EXPECT_EQ(pickup, keyCalls[0].second);

  // A collected pickup is not marked again.
  pickup->flags = 0x8;
  listener.Add(&p);
  EXPECT_EQ(0x8u, pickup->flags);

  p2ContactPoint t = Point(key, porter, p2Vec2());
  listener.Add(&t);
  ASSERT_EQ(1u, objects.teleports.size());
  // Recorded as teleporter id, then the id of the object touching it, again regardless of shape
  // order.
  EXPECT_EQ(std::make_pair(3u, 2u), objects.teleports[0]);
  key->traits.mass = 0.0f;
  listener.Add(&t);
  manager.SetEditMode(1);
  // The mass is restored so that only the edit mode can hold back this third contact; the second
  // was held back by the zero mass.
  key->traits.mass = 1.0f;
  listener.Add(&t);
  EXPECT_EQ(1u, objects.teleports.size());
}

TEST_F(ListenerTest, BurstingEatingAndDestroyOnContact) {
  TestObject* balloon = Object(1, 0);
  balloon->traits.burstable = true;
  TestObject* pin = Object(2, 1);
  pin->traits.sharp = true;
  TestObject* food = Object(3, 2);
  food->traits.edible = true;
  TestObject* eater = Object(4, 3);
  eater->traits.eater = true;

  p2ContactPoint burst = Point(pin, balloon, p2Vec2());
  listener.Add(&burst);
  EXPECT_TRUE(balloon->physics.flags & PhysicsSharedState::kRemoveRequest);
  // burstBy takes the id of the sharp object, here the pin.
  EXPECT_EQ(2, balloon->physics.burstBy);
  EXPECT_FALSE(pin->physics.flags & PhysicsSharedState::kRemoveRequest);

  // Mid-teleport (fade in 0..0.7) nothing is eaten.
  food->physics.fade = 0.5f;
  p2ContactPoint eat = Point(food, eater, p2Vec2());
  listener.Add(&eat);
  EXPECT_EQ(0, food->physics.eaten);
  // A fade of -1 is the default, meaning no teleport is under way, so the same contact now counts.
  food->physics.fade = -1.0f;
  listener.Add(&eat);
  EXPECT_EQ(1, food->physics.eaten);
  EXPECT_TRUE(food->physics.flags & PhysicsSharedState::kRemoveRequest);

  TestObject* fragile = Object(5, 5);
  fragile->traits.destroyOnContact = true;
  p2ContactResult r{};
  r.shape1 = fragile->physics.body->GetShapeList();
  r.shape2 = pin->physics.body->GetShapeList();
  r.normal.Set(1, 0);
  listener.Result(&r);
  EXPECT_TRUE(fragile->physics.flags & PhysicsSharedState::kRemoveRequest);
  // The play clock value set in SetUp.
  EXPECT_EQ(10.0f, fragile->physics.lastContactTime);
}

TEST_F(ListenerTest, ButtonsNeedTheirImpactVelocity) {
  TestObject* root = Object(1, 0);
  TestObject* button = objects.Make(2, root);
  button->traits.button = true;
  button->traits.buttonImpactVelocityRequired = 3.0f;
  button->traits.bouncerRecycleTime = 1.0f;
  button->hasVfx = true;
  objects.Build(button, 0, 2);
  TestObject* ball = Object(3, 1);

  // The velocity runs along y, across the normal, so buttons do not measure the speed along the
  // normal as sounds do. At 2 the contact is too weak to press, yet the effect event is still
  // sent.
  p2ContactPoint gentle = Point(button, ball, p2Vec2(0, 2.0f));
  listener.Persist(&gentle);
  EXPECT_EQ(0, button->physics.buttonPressed);
  EXPECT_EQ((std::vector<int32_t>{24}), button->effectEvents);

  // Exactly the required velocity is enough. The press is also recorded on the root, and
  // lastBounceTime is set back by the recycle time: 10 - 1 = 9.
  p2ContactPoint exact = Point(button, ball, p2Vec2(0, 3.0f));
  listener.Add(&exact);
  EXPECT_EQ(1, button->physics.buttonPressed);
  EXPECT_EQ(1, root->physics.buttonPressed);
  EXPECT_FLOAT_EQ(9.0f, button->physics.lastBounceTime);

  // Parts of the same object never press their own button.
  button->physics.buttonPressed = 0;
  // At 5 the velocity is well above the required 3, so only the shared root can stop the press.
  p2ContactPoint own = Point(button, root, p2Vec2(0, 5.0f));
  listener.Add(&own);
  EXPECT_EQ(0, button->physics.buttonPressed);
}

TEST_F(ListenerTest, BouncerPushesOncePerStepAndBindsSteps) {
  gPlay = 5.0f;
  TestObject* bouncer = Object(1, 0);
  bouncer->traits.bouncerPower = 2.0f;
  bouncer->traits.bouncerRecycleTime = 0.5f;
  TestObject* ball = Object(2, 1);
  p2ContactResult r{};
  r.shape1 = bouncer->physics.body->GetShapeList();
  r.shape2 = ball->physics.body->GetShapeList();
  r.normal.Set(0, 1);
  r.position.Set(0.5f, 0.5f);
  listener.Result(&r);
  listener.Result(&r);  // second point of the same contact
  // The force is applied once, not doubled to 120 by the second result, and the bouncer gets the
  // equal opposite force.
  EXPECT_FLOAT_EQ(60.0f, ball->physics.body->mForce.y);
  EXPECT_FLOAT_EQ(-60.0f, bouncer->physics.body->mForce.y);
  EXPECT_EQ(1, bouncer->physics.bounced);
  EXPECT_EQ(1, ball->physics.touched);
  EXPECT_FLOAT_EQ(5.0f, bouncer->physics.lastBounceTime);
  // Object 2 lies above object 1: it rests on it.
  EXPECT_EQ(&bouncer->target, ball->physics.stepReference.object);
  // Not measured from the ball, which stands at x = 1 and would give -0.5.
  EXPECT_FLOAT_EQ(0.5f, ball->physics.stepPoint.x);
  EXPECT_EQ(nullptr, bouncer->physics.stepReference.object);
}

TEST_F(ListenerTest, GlueFindsAPartner) {
  TestObject* blob = Object(1, 0);
  blob->traits.glue = true;
  TestObject* plank = Object(2, 1);
  p2ContactResult r{};
  r.shape1 = blob->physics.body->GetShapeList();
  r.shape2 = plank->physics.body->GetShapeList();
  r.normal.Set(1, 0);
  r.position.Set(0.5f, 0.25f);
  listener.Result(&r);
  EXPECT_EQ(&plank->target, blob->physics.gluePartnerReference.object);
  // Relative to the plank at x = 1: 0.5 - 1 = -0.5. The normal is turned round because the blob is
  // shape1, so it points from the plank to the blob.
  EXPECT_FLOAT_EQ(-0.5f, blob->physics.gluePoint.x);
  EXPECT_FLOAT_EQ(-1.0f, blob->physics.glueNormal.x);

  // A glued blob whose host is gone asks to be removed on the next touch.
  blob->physics.gluePartnerReference.Unbind();
  blob->physics.glued = 1;
  p2ContactPoint p = Point(blob, plank, p2Vec2());
  listener.Add(&p);
  EXPECT_TRUE(blob->physics.flags & PhysicsSharedState::kRemoveRequest);
}

TEST_F(ListenerTest, ContactCallbacksAndTouchingList) {
  static std::vector<std::pair<uint32_t, int>> calls;
  calls.clear();
  TestObject* a = Object(1, 0);
  TestObject* b = Object(2, 1);
  TestObject* c = Object(3, 2);
  b->physics.contactCallback = [](gob::GameObject*, gob::GameObject*, uint32_t mask, int added) {
    calls.emplace_back(mask, added);
  };
  b->physics.objectiveMask = 0x6;
  a->physics.objectiveMask = 0x1;  // no callback: its mask does not count
  p2ContactPoint p = Point(a, b, p2Vec2());
  listener.Add(&p);
  listener.Remove(&p);
  EXPECT_EQ((std::vector<std::pair<uint32_t, int>>{{0x6u, 1}, {0x6u, 0}}), calls);

  listener.mTrackedBody = a->physics.body;
  listener.mTouchingCount = 0;
  listener.Persist(&p);
  listener.Persist(&p);
  // Here the tracked body is shape2. The list takes whichever body is on the other side, and the
  // repeated contact with b above adds it only once.
  p2ContactPoint q = Point(c, a, p2Vec2());
  listener.Persist(&q);
  ASSERT_EQ(2, listener.mTouchingCount);
  EXPECT_EQ(b->physics.body, listener.mTouchingBodies[0]);
  EXPECT_EQ(c->physics.body, listener.mTouchingBodies[1]);
  // The listener outlives the test, so the pointer to a body of this world must not stay behind.
  listener.mTrackedBody = nullptr;
  listener.mTouchingCount = 0;
}

TEST_F(ListenerTest, BodiesLeavingTheWorldAreFlagged) {
  TestObject* a = Object(1, 0);
  a->physics.body->mLinearVelocity.Set(0, -190.0f);
  manager.DisableBody(a->physics.body);
  a->physics.body->mLinearVelocity.Set(0, -190.0f);
  // Up to one second of steps, enough to cover about 190 units at this speed; the loop ends as
  // soon as the flag appears.
  for (int i = 0; i < 120 && !(a->physics.flags & PhysicsSharedState::kOutOfBounds); ++i) {
    manager.GetWorld()->Step(1.0f / 120.0f);
  }
  EXPECT_TRUE(a->physics.flags & PhysicsSharedState::kOutOfBounds);
  // The boundary listener only sets the flag, since the world is locked during a step. The object
  // is parked at y = -1000 afterwards, by this call.
  manager.ProcessPendingRemovals();
  EXPECT_EQ(-1000.0f, a->worldY);
}

TEST_F(ListenerTest, SameNegativeGroupNeverCollides) {
  p2ContactFilter* filter = manager.GetWorld()->mContactFilter;
  TestObject* a = Object(1, 0);
  TestObject* b = Object(2, 1);
  p2Shape* sa = a->physics.body->GetShapeList();
  p2Shape* sb = b->physics.body->GetShapeList();
  struct Case {
    int16_t group1, group2;
    uint16_t cat1, mask1, cat2, mask2;
    bool collide;
  };
  // Equal nonzero groups decide alone: negative never collides, and positive collides even with
  // empty masks. Otherwise each category must be in the other's mask: 1 with mask 2 against 2 with
  // mask 1 passes, while 1 with mask 1 against 2 with mask 2 fails. Different groups such as -3
  // and 5 fall back to the masks.
  const Case cases[] = {
      {-3, -3, 1, 0xFFFF, 1, 0xFFFF, false},
      {4, 4, 1, 0, 2, 0, true},
      {0, 0, 1, 2, 2, 1, true},
      {0, 0, 1, 1, 2, 2, false},
      {-3, 5, 1, 0xFFFF, 1, 0xFFFF, true},
  };
  for (const Case& c : cases) {
    // The filter takes category, mask, group, while the table lists the groups first.
    sa->mFilter = {c.cat1, c.mask1, c.group1};
    sb->mFilter = {c.cat2, c.mask2, c.group2};
    EXPECT_EQ(c.collide, filter->ShouldCollide(sa, sb)) << c.group1 << " " << c.group2;
  }
}

}  // namespace
