/*
 * Drives the behaviour steps through whole object updates on a small physics scene and checks the
 * forces, joints, states and effect calls they leave behind. The fixture builds a new scene per
 * test from the text dictionary, installs recording hooks and resets the shared telephone flags.
 * Objects are created while building is still on, then StartPlay turns on play, and from there a
 * test takes one of two paths: UpdateObjects runs a single update without a world step, so forces
 * can be read from the accumulators, while Play adds world steps, so velocities and positions can
 * be read.
 */
#include "objects/physics_plugin/physics_behaviours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/time/time_manager.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/soundkit/sound_kit.h"

namespace gob {
namespace {

// Devices and the things they act on. Boxes are 1 x 1 about their origin.
const char* kDictionary = R"(
  object Wall GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "wall" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -0.1 Y -3 } { X 0.1 Y -3 } { X 0.1 Y 3 } { X -0.1 Y 3 } ] } ] } } ]
    WorldObject 1
  }
  object Box GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "box" Physics { Shape 1 Mass 1 Drag 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object StillBox GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "still" Physics { Shape 1 Mass 1 Drag 1 CannotBeBlown 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object SlickBox GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "slick" Physics { Shape 1 Mass 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Iron GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "iron" Physics { Shape 1 Mass 2 MagneticMetal 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Anvil GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "anvil" Physics { Shape 1 Mass 30
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Fan GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "fan" Physics { Shape 0 Mass 0 FanPower 6 FanAngle 90 Circle { Radius 0.2 } } } ]
  }
  object Magnet GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "magnet" Physics { Shape 0 Mass 0 MagnetPower 16 Circle { Radius 0.2 } } } ]
  }
  object Bomb GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "bomb" Physics { Shape 0 Mass 0 BombPower 16 Circle { Radius 0.2 } } } ]
  }
  object Balloon GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "balloon" Physics { Shape 0 Mass 0.5 Balloon 1 WeightBalloonCanLift 0.5
      Circle { Radius 0.5 } } } ]
  }
  object HalfBalloon GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "half" Physics { Shape 0 Mass 0.5 Balloon 1 WeightBalloonCanLift 0.25
      Circle { Radius 0.5 } } } ]
  }
  object Rocket GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "rocket" Physics { Shape 0 Mass 1 RocketPower 20 LockRotation 1
      Circle { Radius 0.3 } } } ]
  }
  object SideRocket GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "side" Physics { Shape 0 Mass 1 RocketPower 20 RocketAngle 90 LockRotation 1
      Circle { Radius 0.3 } } } ]
  }
  object LateRocket GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "late" Physics { Shape 0 Mass 1 RocketPower 20 ActivationTime 1 LockRotation 1
      Circle { Radius 0.3 } } } ]
  }
  object LiftRocket GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "lift" Physics { Shape 0 Mass 1 RocketPower 4 RocketAngle 90 RocketAntiGrav 1 LockRotation 1
        Circle { Radius 0.3 } } }
      { Name "cargo" Physics { Shape 0 Mass 1 Circle { Pos { X 0 Y -2 } Radius 0.3 } } }
    ]
  }
  object Machine GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "machine" Physics { Shape 0 Mass 0 GravityMachine 1 ButtonsRequired 1 GravityVector { X 10 Y 0 }
        Circle { Radius 0.5 } } }
      { Name "switch" Physics { Shape 0 Mass 0 Button 1 ButtonLatching 1 Circle { Pos { X 2 } Radius 0.2 } } }
    ]
  }
  object UpMachine GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "machine" Physics { Shape 0 Mass 0 GravityMachine 1 ButtonsRequired 1 GravityVector { X 0 Y 10 }
        Circle { Radius 0.5 } } }
      { Name "switch" Physics { Shape 0 Mass 0 Button 1 ButtonLatching 1 Circle { Pos { X 2 } Radius 0.2 } } }
    ]
  }
  object TwoButtonFan GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "fan" Physics { Shape 0 Mass 0 FanPower 6 FanAngle 90 ButtonsRequired 2 Circle { Radius 0.2 } } }
      { Name "left" Physics { Shape 0 Mass 1 Button 1 Circle { Pos { X -2 } Radius 0.2 } } }
      { Name "right" Physics { Shape 0 Mass 1 Button 1 ButtonLatching 1 Circle { Pos { X -3 } Radius 0.2 } } }
    ]
  }
  object TimedFan GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "timed" Physics { Shape 0 Mass 0 FanPower 6 ActivationTime 1.5
      Circle { Radius 0.2 } } } ]
  }
  object Telephone GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "phone" Physics { Shape 0 Mass 0 Telephone 1 Circle { Radius 0.2 } } } ]
  }
  object SpringPad GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "pad" Physics { Shape 1 Mass 0
        SpringPad { SpringPadPower 4 SpringPadExtension 2 SpringPadAngle 180 SpringPadDamping 0.5
                    SpringPadRecovers 1 }
        Polygons [ { Vertices [ { X -1 Y -0.2 } { X 1 Y -0.2 } { X 1 Y 0.2 } { X -1 Y 0.2 } ] } ] } }
      { Name "plate" Physics { Shape 1 Mass 1 Joint { Attach 1 Type 4 }
        Polygons [ { Vertices [ { X -1 Y -0.1 } { X 1 Y -0.1 } { X 1 Y 0.1 } { X -1 Y 0.1 } ] } ] } }
    ]
  }
  object Blob GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "blob" Physics { Shape 0 Mass 0.1 Glue 1 Circle { Radius 0.2 } } } ]
  }
  object Spinner GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "hub" Physics { Shape 0 Mass 1 Circle { Radius 0.3 } } }
      { Name "arm" Physics { Shape 0 Mass 1 Circle { Pos { X 3 } Radius 0.3 } } }
      { Name "fin" Physics { Shape 0 Mass 1 Drag 1 StabiliseRotation 1 Circle { Pos { X 6 } Radius 0.3 } } }
    ]
  }
)";

// One recorded SetEffectPurpose call. The part pointer is only an identity to compare with, so a
// record may stay in the list after its object is destroyed.
struct EffectCall {
  GameObject* part;
  int32_t purpose;
  bool on;
  float blend;
};

// Takes the place of the emitters and animations. Effect switches and reaction requests are logged
// in the order they arrive; placing and fading effects just report success and leave no trace, so
// a test cannot check those two through this class.
class RecordingHooks : public PhysicsBehaviourHooks {
 public:
  bool SetEffectPurpose(GameObject* part, int32_t purpose, bool on, float blend) override {
    calls.push_back({part, purpose, on, blend});
    // True tells the behaviours that the part has an emitter, so each test part is treated as able
    // to show effects.
    return true;
  }
  bool PlaceEffectPurpose(GameObject*, int32_t, const cMatrix&) override { return true; }
  bool SetEffectLevel(GameObject*, float) override { return true; }
  // Only the object a test puts in withReaction has a reaction. While that is null, no real object
  // matches and the reaction log should stay empty.
  bool HasReaction(GameObject* root) override { return root == withReaction; }
  void RequestReaction(GameObject* root) override {
    reactions.push_back("request " + std::string(root->name));
  }
  void CancelReaction(GameObject* root) override { reactions.push_back("cancel " + std::string(root->name)); }

  // The latest state of a purpose on a part, if it was ever set.
  std::optional<EffectCall> Last(GameObject* part, int32_t purpose) const {
    // Searches from the newest call back, because behaviours may set the same purpose again on
    // later updates and only the last setting counts.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->part == part && it->purpose == purpose) return *it;
    }
    // An empty result means the purpose was never set for that part, which differs from a stored
    // call whose `on` is false.
    return std::nullopt;
  }

  std::vector<EffectCall> calls;
  std::vector<std::string> reactions;
  GameObject* withReaction = nullptr;
};

// Owns the scene and the hooks for one test. GoogleTest makes a new fixture object for each test,
// so the logs start empty, but the hook pointer, the telephone flags and the clock are global and
// have to be set up and put back here.
class BehaviourTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the memory set-up is done before any scene
  // is built.
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    // The step length decides how activation times and the glue timer count. Tests work out their
    // update counts from 0.04 s, for example 24 updates for 0.96 s, so another rate here would
    // shift those limits.
    TimeManager::Reset(60.0f);  // a 40 ms update step
    scene.emplace(kDictionary);
    // A dictionary that does not parse ends SetUp here; GoogleTest then skips the test body but
    // still runs TearDown.
    ASSERT_TRUE(scene->ok()) << scene->error();
    SetPhysicsBehaviourHooks(&hooks);
    // The ringing flags are shared by all telephones and outlive a scene, so a ring left on by one
    // test would otherwise be seen by the next.
    Telephones() = TelephoneFlags();
  }

  void TearDown() override {
    // The scene goes first, while the hooks are still installed and alive. Left to the destructor,
    // the order would be the reverse: `hooks` is declared after `scene` and would be destroyed
    // before it.
    scene.reset();
    // The global pointer refers to a member of this fixture, so it must be cleared before the
    // fixture is destroyed.
    SetPhysicsBehaviourHooks(nullptr);
    platform::soundkit::ResetTranscript();
  }

  // Places an object at x, y. Flag 1 creates it mirrored, as the first SideRocket case uses. A
  // failed creation is reported by name without ending the test, and the null pointer is still
  // returned.
  GameObject* Create(const char* entry, const char* name, float x, float y, uint32_t flags = 0) {
    GameObject* o = scene->Create(entry, name, x, y, flags);
    EXPECT_NE(nullptr, o) << name;
    return o;
  }
  p2Body* Body(GameObject* o) { return scene->Body(o); }
  PhysicsComponent& Part(GameObject* o) { return *GetPhysicsComponent(o); }
  GameObject* NextPart(GameObject* o) { return o->GetNextPart(); }
  p2World* World() { return PhysicsManager().GetWorld(); }

  // Builds the bodies and starts play with the given gravity.
  void StartPlay(p2Vec2 gravity = p2Vec2(0.0f, -10.0f)) {
    // This update runs before edit mode is turned off, so it builds the bodies without activating
    // a device, adding a force or counting activation time.
    GameObjectManager::Get().Update();
    PhysicsManager().SetEditMode(0);
    PhysicsManager().RebuildWorld();
    // Set last, on the world fetched after the rebuild, so the chosen gravity is the one play
    // starts with. Tests that pass zero see only the forces of the behaviours.
    World()->SetGravity(gravity);
  }

  void ClearForces() {
    for (p2Body* b = World()->GetBodyList(); b; b = b->GetNext()) {
      b->mForce.SetZero();
      b->mTorque = 0.0f;
    }
  }

  // One object update without a world step: the forces it added stay in
  // the accumulators.
  void UpdateObjects() {
    // Clearing first means the accumulators afterwards hold the push of exactly one update, not a
    // sum over several.
    ClearForces();
    GameObjectManager::Get().Update();
  }

  // Object updates with the game's world steps after each.
  void Play(int updates) {
    // Each update advances the two clocks by different amounts: the behaviours count 0.04 s, while
    // the world moves 4 x 1/120 s, about 0.033 s. Thirty updates are therefore one second of
    // motion but 1.2 s of activation time.
    for (int u = 0; u < updates; ++u) {
      GameObjectManager::Get().Update();
      for (int i = 0; i < 4; ++i) World()->Step(1.0f / 120.0f);
      // Forces stay in place over all four steps, so a push works for the whole update. They are
      // cleared only afterwards, or the next update would add its push on top of the old one.
      ClearForces();
    }
  }

  std::optional<PhysicsScene> scene;
  RecordingHooks hooks;
};

TEST_F(BehaviourTest, GravityMachinesSetTheMeanVectorAndRestoreTheDefaultWhenOff) {
  GameObject* east = Create("Machine", "east", -5, 0);
  GameObject* up = Create("UpMachine", "up", 5, 0);
  StartPlay();
  UpdateObjects();
  EXPECT_FALSE(Part(east).active);
  EXPECT_EQ(p2Vec2(0.0f, -10.0f), World()->GetGravity());

  // The next part of the machine is its switch. Writing buttonPressed takes the place of something
  // pressing it, and one press meets the machine's ButtonsRequired of 1.
  Part(NextPart(east)).buttonPressed = 1;
  UpdateObjects();
  EXPECT_EQ(p2Vec2(10.0f, 0.0f), World()->GetGravity());
  Part(NextPart(up)).buttonPressed = 1;
  UpdateObjects();
  // Mean of both active machines: (10, 0) and (0, 10) give (5, 5), not the sum (10, 10).
  EXPECT_EQ(p2Vec2(5.0f, 5.0f), World()->GetGravity());

  // These switches latch, so they stay down until the test releases them by hand.
  Part(NextPart(east)).buttonPressed = 0;
  Part(NextPart(up)).buttonPressed = 0;
  UpdateObjects();
  EXPECT_FALSE(Part(east).active);
  EXPECT_FALSE(Part(up).active);
  EXPECT_EQ(p2Vec2(0.0f, -10.0f), World()->GetGravity());
}

// Bodies under each kind of lift and thrust for one second of play.
TEST_F(BehaviourTest, LiftAndThrustMoveBodiesAsTheirPowerSays) {
  struct Case {
    const char* entry;
    uint32_t flags;
    float ax, ay;  // expected acceleration
  } cases[] = {
      {"SideRocket", 1, -20, -10},  // mirrored
      {"SlickBox", 0, 0, -10},      // nothing holds it up
      {"Balloon", 0, 0, 0},         // lifts exactly its own weight
      {"HalfBalloon", 0, 0, -5},    // lifts half of it
      {"Rocket", 0, 0, 10},         // 20 up against 10 down
      {"LiftRocket", 0, 4, 0},      // anti-gravity with a light push
      {"SideRocket", 0, 20, -10},   // pushes along its angle
  };
  std::vector<GameObject*> objects;
  float x = -30;
  // Objects stand 8 apart, from -22 to 26. The mirrored rocket comes first and drifts about 10 to
  // the left, the other side rocket comes last and drifts right, so neither runs into a neighbour.
  // The order also matters for the cargo check below, which takes row 5 as the LiftRocket.
  for (const Case& c : cases) objects.push_back(Create(c.entry, c.entry, x += 8, 20, c.flags));
  StartPlay();
  // After exactly one second of motion, starting from rest, the velocity has the same number as
  // the acceleration, so the table's values can be compared directly.
  Play(30);  // one second of play
  for (size_t i = 0; i < objects.size(); ++i) {
    // The default drag of a root part takes a little off.
    const p2Vec2 v = Body(objects[i])->mLinearVelocity;
    EXPECT_NEAR(cases[i].ax, v.x, 0.01f * std::fabs(cases[i].ax) + 0.01f)
        << cases[i].entry << " " << cases[i].flags;
    EXPECT_NEAR(cases[i].ay, v.y, 0.01f * std::fabs(cases[i].ay) + 0.01f)
        << cases[i].entry << " " << cases[i].flags;
  }
  // The anti-gravity rocket carries the other parts of its object too.
  GameObject* cargo = NextPart(objects[5]);
  EXPECT_NEAR(0.0f, Body(cargo)->mLinearVelocity.y, 0.05f);
}

TEST_F(BehaviourTest, RocketWaitsForItsActivationTimeAndShowsIt) {
  GameObject* rocket = Create("LateRocket", "late", 0, 20);
  StartPlay(p2Vec2(0.0f, 0.0f));
  // The rocket's clock reads 24 x 0.04 = 0.96 s here, just short of its ActivationTime of 1. The
  // two further updates below bring it to 1.04 s, so the result does not depend on how a sum of
  // exactly 1.00 is rounded.
  Play(24);  // 0.96 s
  EXPECT_FALSE(Part(rocket).active);
  EXPECT_EQ(0.0f, Body(rocket)->mLinearVelocity.y);
  EXPECT_TRUE(hooks.Last(rocket, kEffectRocketPrimed)->on);
  EXPECT_FALSE(hooks.Last(rocket, kEffectRocketBurning)->on);
  Play(2);
  EXPECT_TRUE(Part(rocket).active);
  EXPECT_EQ(2, Part(rocket).state);
  EXPECT_GT(Body(rocket)->mLinearVelocity.y, 0.0f);
  EXPECT_FALSE(hooks.Last(rocket, kEffectRocketPrimed)->on);
  EXPECT_TRUE(hooks.Last(rocket, kEffectRocketBurning)->on);
}

TEST_F(BehaviourTest, FanBlowsAlongItsConeWithinReach) {
  struct Case {
    const char* entry;
    float x, y;
    float force;  // along x
  } cases[] = {
      {"Box", 3, 0, 6.0f},       // close in front: full strength
      {"Box", 8, 0, 4.0f},       // (12 - 8) / 6 of it
      {"Box", 8, 3, 1.8598f},    // off the axis: its nearest side counts
      {"Box", 11.5f, 0, 0.5f},   // at the end of the reach
      {"Box", 2, 6, 0.0f},       // outside the cone
      {"Box", -4, 0, 0.0f},      // behind the fan
      {"StillBox", 3, 0, 0.0f},  // cannot be blown
      {"SlickBox", 3, 0, 0.0f},  // no drag
  };
  Create("Fan", "fan", 0, 0);
  StartPlay(p2Vec2(0.0f, 0.0f));
  // One target at a time, so that none shades another.
  for (const Case& c : cases) {
    GameObject* target = Create(c.entry, "target", c.x, c.y);
    // The first update builds the new target's body. UpdateObjects then clears the forces and
    // measures one update with the body present.
    GameObjectManager::Get().Update();
    UpdateObjects();
    ASSERT_NE(nullptr, Body(target));
    EXPECT_NEAR(c.force, Body(target)->mForce.x, 1e-3f) << c.entry << " at " << c.x << ", " << c.y;
    // The push runs along the fan's axis, not away from the fan, so even the box at (8, 3) gets no
    // sideways force.
    EXPECT_NEAR(0.0f, Body(target)->mForce.y, 1e-4f);
    GameObjectManager::Get().DestroyObject(target);
  }
}

TEST_F(BehaviourTest, WorldObjectWallShieldsWhatLiesBeyondTheFansRange) {
  GameObject* fan = Create("Fan", "fan", 0, 0);
  Create("Wall", "wall", 5, 0);
  GameObject* near = Create("Box", "near", 5.8f, 2.5f);  // within range + 1 of the wall's face
  GameObject* far = Create("Box", "far", 8, 0);
  StartPlay(p2Vec2(0.0f, 0.0f));
  UpdateObjects();
  // The wall stands at x = 5 and is 0.2 thick, so its near face is at 4.9 and the fan's range ends
  // there.
  EXPECT_NEAR(4.9f, Part(fan).fanRange, 1e-4f);
  // The effect's blend is the shortened range as a share of the full reach of 12, here about 0.41.
  EXPECT_NEAR(4.9f / 12.0f, hooks.Last(fan, kEffectFan)->blend, 1e-4f);
  EXPECT_GT(Body(near)->mForce.x, 0.0f);
  EXPECT_EQ(0.0f, Body(far)->mForce.x);
}

TEST_F(BehaviourTest, FanInEditModeShowsItselfButBlowsNothing) {
  GameObject* fan = Create("Fan", "fan", 0, 0);
  GameObject* box = Create("Box", "box", 3, 0);
  GameObjectManager::Get().Update();
  UpdateObjects();
  EXPECT_FALSE(Part(fan).active);
  EXPECT_EQ(0.0f, Body(box)->mForce.x);
  // The effect is still reported in edit mode, only switched off, so a record is expected here
  // rather than none.
  EXPECT_FALSE(hooks.Last(fan, kEffectActive)->on);
}

TEST_F(BehaviourTest, MagnetPullsMetalAndBombPushesEverythingWithCappedMass) {
  GameObject* magnet = Create("Magnet", "magnet", 0, 0);
  GameObject* iron = Create("Iron", "iron", 3, 0);              // nearest side 2.5 away
  GameObject* touching = Create("Iron", "touching", 0, -0.9f);  // nearest side 0.4 away
  GameObject* wood = Create("Box", "wood", -3, 0);
  GameObject* bomb = Create("Bomb", "bomb", 40, 0);
  GameObject* anvil = Create("Anvil", "anvil", 43, 0);
  GameObject* crate = Create("Box", "crate", 37, 0);
  StartPlay(p2Vec2(0.0f, 0.0f));
  UpdateObjects();

  // W = P / D^2 x mass, toward the magnet; the magnet feels the opposite.
  EXPECT_NEAR(-16.0f / 6.25f * 2.0f, Body(iron)->mForce.x, 1e-3f);
  // The nearest side is 0.4 away, but D^2 counts as no less than 1: the pull is 16 x 2 = 32, where
  // 0.4 squared would give 200.
  EXPECT_NEAR(16.0f * 2.0f, Body(touching)->mForce.y, 1e-3f);
  EXPECT_EQ(0.0f, Body(wood)->mForce.x);
  // Only the iron adds to the magnet's x force: the touching piece pulls straight along y and the
  // wood is not metal.
  EXPECT_NEAR(-(Body(iron)->mForce.x), Body(magnet)->mForce.x, 1e-3f);
  EXPECT_TRUE(hooks.Last(magnet, kEffectMagnetPulling)->on);

  // Mass 30 pushes as 20; a light crate as its own mass.
  EXPECT_NEAR(16.0f / 6.25f * 20.0f, Body(anvil)->mForce.x, 1e-2f);
  // 16 / 6.25 = 2.56 for both targets at this distance. The anvil gets 2.56 x 20 = 51.2, because
  // mass counts up to 20, and the crate 2.56 x 1 in the other direction.
  EXPECT_NEAR(-16.0f / 6.25f * 1.0f, Body(crate)->mForce.x, 1e-3f);
  EXPECT_EQ(2, Part(bomb).state);
  EXPECT_TRUE(Part(bomb).flags & PhysicsSharedState::kRemoveRequest);
  // UpdateObjects clears the old push first, so a zero afterwards shows that no second one was
  // added.
  UpdateObjects();
  EXPECT_EQ(0.0f, Body(anvil)->mForce.x);  // a bomb goes off once
}

TEST_F(BehaviourTest, DampingSlowsSpinAndSpeedByDrag) {
  // The three parts have no joints between them, so each body spins and is damped on its own.
  GameObject* spinner = Create("Spinner", "spinner", 0, 20);
  GameObject* arm = NextPart(spinner);
  GameObject* fin = NextPart(arm);
  GameObject* box = Create("Box", "box", 10, 20);
  GameObject* box2 = Create("Box", "box2", 15, 20);
  StartPlay(p2Vec2(0.0f, 0.0f));
  struct Case {
    GameObject* object;
    float w, expected;
  } spins[] = {
      {box, 0.05f, 0.045f},             // drag 1
      {box2, -0.05f, -0.045f},          // either way round
      {fin, 0.05f, 0.0f},               // stabilised rotation stops it
      {spinner, 0.05f, 0.05f - 5e-7f},  // a root without drag: 0.0001
      {arm, 0.05f, 0.05f},              // other parts without drag: none
  };
  // Spin loses a share of 0.1 x drag per update: drag 1 takes 0.05 to 0.045, and the root's
  // default 0.0001 takes off 5e-7. The tolerance of 1e-7 is tight enough to tell that default from
  // no damping at all.
  for (const Case& c : spins) {
    Body(c.object)->mAngularVelocity = c.w;
    Body(c.object)->mLinearVelocity.SetZero();
  }
  // Has to follow the loop, which sets the linear velocity of each listed body to zero.
  Body(box)->mLinearVelocity.Set(2.0f, 0.0f);
  UpdateObjects();
  for (const Case& c : spins)
    EXPECT_NEAR(c.expected, Body(c.object)->mAngularVelocity, 1e-7f) << c.object->name;
  // s = (0.1 |v| + 0.01) x drag
  EXPECT_NEAR(2.0f * (1.0f - 0.21f), Body(box)->mLinearVelocity.x, 1e-6f);
  Body(box)->mLinearVelocity.Set(0.03f, 0.0f);  // too slow to damp
  UpdateObjects();
  EXPECT_EQ(0.03f, Body(box)->mLinearVelocity.x);
}

TEST_F(BehaviourTest, ButtonsRequiredCountsPressedButtonsOfTheChain) {
  GameObject* fan = Create("TwoButtonFan", "fan", 0, 0);
  GameObject* left = NextPart(fan);
  GameObject* right = NextPart(left);
  GameObject* box = Create("Box", "box", 3, 0);
  // Makes the fan the one root with a reaction, so the log shows when activation requests it and
  // when it cancels it.
  hooks.withReaction = fan;
  StartPlay(p2Vec2(0.0f, 0.0f));

  Part(left).buttonPressed = 1;
  UpdateObjects();
  EXPECT_FALSE(Part(fan).active);
  EXPECT_EQ(0.0f, Body(box)->mForce.x);
  // The plain button let go after that update while awake; the latching one
  // stays down once pressed.
  EXPECT_EQ(0, Part(left).buttonPressed);
  Part(right).buttonPressed = 1;
  UpdateObjects();
  EXPECT_EQ(1, Part(right).buttonPressed);
  EXPECT_FALSE(Part(fan).active);

  // Switching on needs both buttons down in the same update, and the plain one was let go after
  // its earlier press, so it is pressed again while the latching one is still held.
  Part(left).buttonPressed = 1;
  UpdateObjects();
  EXPECT_TRUE(Part(fan).active);
  EXPECT_EQ(0, Part(fan).state);  // the fan step returns it to rest
  EXPECT_GT(Body(box)->mForce.x, 0.0f);
  EXPECT_EQ(std::vector<std::string>{"request fan"}, hooks.reactions);

  // One button still down keeps it on; none switches it off.
  UpdateObjects();
  // Two buttons are needed to switch the fan on, but one is enough to hold it: the left one has
  // let go by now and only the latching right one remains.
  EXPECT_TRUE(Part(fan).active);
  Part(right).buttonPressed = 0;
  UpdateObjects();
  EXPECT_FALSE(Part(fan).active);
  EXPECT_EQ((std::vector<std::string>{"request fan", "cancel fan"}), hooks.reactions);
}

TEST_F(BehaviourTest, ActivationTimeCountsUpdatesAndEditModeSwitchesNothing) {
  GameObject* fan = Create("TimedFan", "timed", 0, 0);
  GameObjectManager::Get().Update();
  // Fifty updates would be 2 s, past the ActivationTime of 1.5, so the fan would be on by now if
  // time counted while building.
  for (int i = 0; i < 50; ++i) UpdateObjects();
  EXPECT_FALSE(Part(fan).active);
  EXPECT_EQ(0.0f, Part(fan).activationTime);

  StartPlay();
  for (int i = 0; i < 37; ++i) UpdateObjects();  // 1.48 s
  EXPECT_FALSE(Part(fan).active);
  UpdateObjects();  // 1.52 s
  EXPECT_TRUE(Part(fan).active);
  EXPECT_TRUE(hooks.Last(fan, kEffectActive)->on);
}

TEST_F(BehaviourTest, OneTelephoneRingsTheOthers) {
  GameObject* first = Create("Telephone", "first", 0, 0);
  GameObject* second = Create("Telephone", "second", 3, 0);
  StartPlay();
  UpdateObjects();
  // With no buttons or activation time to wait for, the first telephone starts the ring as soon as
  // play runs. It is left inactive with its ring effect on, while the second becomes active in the
  // same update.
  EXPECT_TRUE(Telephones().ringing);
  EXPECT_TRUE(Telephones().ringStarted);
  EXPECT_FALSE(Part(first).active);
  EXPECT_TRUE(hooks.Last(first, kEffectTelephoneRing)->on);
  EXPECT_TRUE(Part(second).active);
  UpdateObjects();
  EXPECT_EQ(3, Part(first).state);  // counts up while ringing
}

TEST_F(BehaviourTest, RecoveringSpringPadFiresAndIsWeldedAgain) {
  GameObject* pad = Create("SpringPad", "pad", 0, 0);
  GameObject* plate = NextPart(pad);
  StartPlay(p2Vec2(0.0f, 0.0f));
  UpdateObjects();
  ASSERT_NE(nullptr, Part(plate).joint);
  // Firing swaps the plate's weld for a prismatic joint, which lets it slide along one line only,
  // and gives the pad a distance joint that acts as the spring.
  EXPECT_EQ(e_prismaticJoint, Part(plate).joint->GetType());
  ASSERT_NE(nullptr, Part(pad).joint);
  EXPECT_EQ(e_distanceJoint, Part(pad).joint->GetType());

  float highest = 0.0f;
  for (int i = 0; i < 14; ++i) {
    Play(1);
    // The plate is sampled after each update, because it may already be on its way back when the
    // loop ends.
    highest = std::max(highest, Body(plate)->GetPosition().y);
  }
  EXPECT_GT(highest, 1.0f);
  // Recovery takes a number of updates that is not fixed, so this waits for state 0. The limit of
  // 200 turns a pad that never recovers into a failed check instead of an endless loop.
  for (int i = 0; i < 200 && Part(pad).state != 0; ++i) Play(1);
  EXPECT_EQ(0, Part(pad).state);
  EXPECT_EQ(nullptr, Part(pad).joint);
  ASSERT_NE(nullptr, Part(plate).joint);
  EXPECT_EQ(e_revoluteJoint, Part(plate).joint->GetType());
  // The plate is put back exactly on the pad before it is welded, so the positions are compared
  // without a tolerance.
  EXPECT_EQ(Body(pad)->GetPosition(), Body(plate)->GetPosition());
  Play(5);  // at rest it does not fire again
  EXPECT_EQ(0, Part(pad).state);
}

TEST_F(BehaviourTest, GlueWeldsToItsPartnerAndLetsGoWhenItsTimerRunsOut) {
  GameObject* blob = Create("Blob", "blob", 0, 1);
  GameObject* box = Create("Box", "box", 0, 0);
  StartPlay(p2Vec2(0.0f, 0.0f));
  PhysicsComponent& glue = Part(blob);
  // Partner, point and normal are written by hand in place of a touch. The point (0, 0.5) is the
  // middle of the box's top side, while the blob starts at (0, 1), so the check below shows that
  // gluing moves it there.
  glue.gluePartnerReference.BindToObject(box);
  glue.gluePoint.Set(0.0f, 0.5f);
  glue.glueNormal.Set(1.0f, 0.0f);
  UpdateObjects();
  EXPECT_TRUE(glue.glued);
  // The partner reference is used up by gluing and the box moves to the host reference. That
  // leaves the partner free to report a later touch, as the second half of the test does.
  EXPECT_EQ(nullptr, glue.gluePartnerReference.object);
  EXPECT_EQ(box, glue.glueHostReference.object);
  EXPECT_EQ(p2Vec2(0.0f, 0.5f), Body(blob)->GetPosition());
  // Turning the body by minus a quarter turn brings its up direction (0, 1) onto the glue normal
  // (1, 0).
  EXPECT_NEAR(-1.5707963f, Body(blob)->GetAngle(), 1e-6f);
  // The blob now overlaps the box's edge. As a sensor its shape no longer collides, so contact
  // forces cannot work against the weld.
  EXPECT_TRUE(Body(blob)->GetShapeList()->IsSensor());
  ASSERT_NE(nullptr, Body(blob)->GetJointList());
  EXPECT_EQ(Body(box), Body(blob)->GetJointList()->other);

  // A glued blob touching again holds for 5 s, then lets go and goes.
  glue.gluePartnerReference.BindToObject(box);
  UpdateObjects();
  EXPECT_FLOAT_EQ(5.0f, glue.glueTimer);
  // Shortened so that two updates are enough: the first leaves 0.05 - 0.04 = 0.01 s and nothing is
  // removed yet, the second takes the timer below zero, which sets it to -999 and asks for
  // removal.
  glue.glueTimer = 0.05f;
  UpdateObjects();
  EXPECT_FALSE(glue.flags & PhysicsSharedState::kRemoveRequest);
  UpdateObjects();
  EXPECT_EQ(-999.0f, glue.glueTimer);
  EXPECT_TRUE(glue.flags & PhysicsSharedState::kRemoveRequest);
}

TEST_F(BehaviourTest, PickupsShowWhetherTheyAreCollected) {
  GameObject* pickup = Create("Box", "pickup", 0, 0);
  // Role 1 makes an ordinary box count as a pickup, and flag 0x8 below marks it as collected.
  pickup->role = 1;
  StartPlay();
  UpdateObjects();
  EXPECT_TRUE(hooks.Last(pickup, kEffectPickupWaiting)->on);
  pickup->flags |= 0x8;
  UpdateObjects();
  // Collecting has to switch the waiting effect off as well as the collected one on, or both would
  // show together.
  EXPECT_FALSE(hooks.Last(pickup, kEffectPickupWaiting)->on);
  EXPECT_TRUE(hooks.Last(pickup, kEffectPickupCollected)->on);
}

}  // namespace
}  // namespace gob
