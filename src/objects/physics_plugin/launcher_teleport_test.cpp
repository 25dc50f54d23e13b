// Launchers and teleporters in play, over the real objects and world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/time/time_manager.h"
#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/soundkit/sound_kit.h"

namespace gob {
namespace {

// The expected numbers in the tests below are worked out from these sizes, masses, offsets and
// speeds, so a change here has to be carried into them. For example, a Shot leaves the Cannon at x
// = 1 with a half-width of 0.2 and so covers 0.8 to 1.2, which a Post placed at x = 1.2 (0.7 to
// 1.7) overlaps.
const char* kDictionary = R"(
  object Cannon GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "cannon" Physics { Shape 1 Mass 0
      Launcher { IsLauncher 1 LaunchesObject "Shot" LaunchOffset { X 1 Y 0 } LaunchAngle 90 LaunchSpeed 10
                 LaunchAmmoCount 3 LaunchReloadTime 1 }
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Mortar GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "mortar" Physics { Shape 1 Mass 2 LockRotation 1
      Launcher { IsLauncher 1 LaunchesObject "Shot" LaunchOffset { X 1 Y 0.5 } LaunchAngle 60 LaunchSpeed 10
                 LaunchProjectileAngle 30 LaunchRecoilRatio 0.5 LaunchAmmoCount 1 LaunchReloadTime 1 }
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object DartGun GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "dartgun" Physics { Shape 0 Mass 0 Circle { Radius 0.2 }
      Launcher { IsLauncher 1 LaunchesObject "Dart" LaunchOffset { X 1 Y 0 } LaunchAngle 90 LaunchSpeed 1
                 LaunchAmmoCount 5 LaunchReloadTime 1 } } } ]
  }
  object Toaster GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "toaster" Physics { Shape 0 Mass 0 Circle { Radius 0.2 }
      Launcher { IsLauncher 1 LaunchesObject "Toast" LaunchOffset { X 0 Y 1 } LaunchSpeed 1
                 LaunchAmmoCount 1 LaunchReloadTime 1 } } } ]
  }
  object Shot GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "shot" Physics { Shape 1 Mass 1
      Polygons [ { Vertices [ { X -0.2 Y -0.2 } { X 0.2 Y -0.2 } { X 0.2 Y 0.2 } { X -0.2 Y 0.2 } ] } ] } } ]
  }
  object Dart GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "dart" Physics { Shape 1 Mass 1 DestroyOnContact 1
      Polygons [ { Vertices [ { X -0.2 Y -0.2 } { X 0.2 Y -0.2 } { X 0.2 Y 0.2 } { X -0.2 Y 0.2 } ] } ] } } ]
  }
  object Toast GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "toast" Physics { Shape 0 Mass 1 Circle { Radius 0.2 } } } ]
  }
  object Post GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "post" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 1 Mass 1
      Polygons [ { Vertices [ { X -0.3 Y -0.3 } { X 0.3 Y -0.3 } { X 0.3 Y 0.3 } { X -0.3 Y 0.3 } ] } ] } } ]
  }
  object Teleporter GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "entry" Physics { Shape 1 Mass 0 Teleporter 1
        Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } }
      { Name "exit" Physics { Shape 1 Mass 0 Teleporter 1
        Polygons [ { Vertices [ { X 9.5 Y 4.5 } { X 10.5 Y 4.5 } { X 10.5 Y 5.5 } { X 9.5 Y 5.5 } ] } ] } }
    ]
  }
  object Vortex GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "vortex" Physics { Shape 1 Mass 0 Teleporter 1 TeleporterVortex 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
)";

// Counts the flat triangles of teleport silhouettes and where they are.
class SilhouetteRender : public PhysicsRenderServices {
 public:
  void* LoadTexture(uint32_t, const char*) override { return nullptr; }
  void ReleaseTexture(void*) override {}
  int32_t FindLayerSlot(const char*) override { return 0; }
  uint16_t CreateRenderObject(void*, int32_t, int32_t, const char*) override { return 1; }
  void ReleaseRenderObject(uint16_t) override {}
  void SubmitPrimitive(void*, const TransientPrimitive& p) override {
    if (p.kind != TransientPrimitive::kTriangles) return;
    // Vertices pile up over every view drawn while this object is installed, so their total tells
    // how many views showed a silhouette.
    for (int32_t i = 0; i < p.count; ++i) vertices.push_back(p.vertices[i]);
  }
  std::vector<PrimitiveVertex> vertices;
};

struct EffectCall {
  GameObject* part;
  int32_t purpose;
  bool on;
};

// Stands in for the effect system and keeps what the objects ask of it. Reactions are reported as
// absent, while effect calls are accepted and stored in the order they arrive.
class RecordingHooks : public PhysicsBehaviourHooks {
 public:
  bool SetEffectPurpose(GameObject* part, int32_t purpose, bool on, float) override {
    calls.push_back({part, purpose, on});
    return true;
  }
  bool PlaceEffectPurpose(GameObject* part, int32_t purpose, const cMatrix& at) override {
    // The position is taken from the translation in the fourth row of the matrix.
    placements.push_back({part, purpose, at.m[3][0], at.m[3][1]});
    return true;
  }
  bool SetEffectLevel(GameObject* part, float level) override {
    levels[part] = level;
    return true;
  }
  bool HasReaction(GameObject*) override { return false; }
  void RequestReaction(GameObject*) override {}
  void CancelReaction(GameObject*) override {}
  // The latest state of a purpose on a part: -1 never set, else 0 or 1.
  int State(GameObject* part, int32_t purpose) const {
    // Searching from the newest call makes the first match the current state; earlier switches of
    // the same purpose are ignored.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->part == part && it->purpose == purpose) return it->on ? 1 : 0;
    }
    return -1;
  }
  // The whole history is kept, because an effect that was switched on and off again can't be told
  // from its latest state.
  std::vector<EffectCall> calls;
  struct Placement {
    GameObject* part;
    int32_t purpose;
    float x, y;
  };
  std::vector<Placement> placements;
  std::map<GameObject*, float> levels;  // the latest effect level of each part
};

class DeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    TimeManager::Reset(60.0f);  // a 40 ms update step
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    SetPhysicsBehaviourHooks(&hooks);
  }

  void TearDown() override {
    // The scene is destroyed by hand while the hooks are still installed and alive. Left to the
    // fixture's destructor it would outlive them, since members are destroyed in reverse order and
    // hooks is declared after scene.
    scene.reset();
    SetPhysicsBehaviourHooks(nullptr);
    platform::soundkit::ResetTranscript();
  }

  GameObject* Create(const char* entry, const char* name, float x, float y, uint32_t flags = 0) {
    GameObject* o = scene->Create(entry, name, x, y, flags);
    // EXPECT rather than ASSERT, because the fatal form can't be used in a function that returns a
    // value.
    EXPECT_NE(nullptr, o) << name;
    return o;
  }
  p2World* World() { return PhysicsManager().GetWorld(); }
  PhysicsComponent& Part(GameObject* o) { return *GetPhysicsComponent(o); }
  GameObject* NextPart(GameObject* o) { return o->GetNextPart(); }

  // Takes the objects created so far from edit mode into play. They get one update while editing,
  // then the world is rebuilt, and gravity is cleared last, on the rebuilt world. Without gravity,
  // shots and balls keep a constant velocity, which the position checks count on. Velocities are
  // set by the tests after this call.
  void StartPlay() {
    PhysicsManager().SetEditMode(1);
    GameObjectManager::Get().Update();
    PhysicsManager().SetEditMode(0);
    PhysicsManager().RebuildWorld();
    World()->SetGravity(p2Vec2(0.0f, 0.0f));
  }

  // One update as the Game runs it: the objects, then the removals and
  // four world steps.
  void Update() {
    // Objects go before the world steps, so a shot fired in this update already travels for 4/120
    // = 1/30 s before the test looks at it. At 10 units a second that is 0.333 units.
    GameObjectManager::Get().Update();
    PhysicsManager().ProcessPendingRemovals();
    for (int i = 0; i < 4; ++i) World()->Step(1.0f / 120.0f);
    // Forces are cleared after the fourth step, not between steps, so a force applied by an
    // object's update acts through all four and does not carry over into the next update.
    for (p2Body* b = World()->GetBodyList(); b; b = b->GetNext()) {
      b->mForce.SetZero();
      b->mTorque = 0.0f;
    }
  }

  // Lists the objects flagged as created in play, in the manager's order. A projectile whose body
  // has been taken out of the world is still listed while its object exists.
  std::vector<GameObject*> Projectiles() {
    std::vector<GameObject*> found;
    GameObjectManager& m = GameObjectManager::Get();
    for (GameObject* o = m.FirstObject(); o; o = m.NextObject(o)) {
      if (o->flags & kFlagCreatedInPlay) found.push_back(o);
    }
    return found;
  }

  std::optional<PhysicsScene> scene;
  RecordingHooks hooks;
};

TEST_F(DeviceTest, LaunchersFireReloadAndRunEmpty) {
  GameObject* cannon = Create("Cannon", "cannon", 0, 0);
  StartPlay();
  std::vector<int> firedAt;
  size_t seen = 0;
  for (int u = 0; u < 100; ++u) {
    Update();
    std::vector<GameObject*> shots = Projectiles();
    // No shot is destroyed in this test, so a longer list means that the cannon fired in update u.
    if (shots.size() > seen) firedAt.push_back(u);
    seen = shots.size();
    if (u == 0 || u == 1) {
      // The fired effect is on in the update of the first shot and off again in the next one.
      EXPECT_EQ(hooks.State(cannon, kEffectLauncherFired), u == 0 ? 1 : 0);
    }
  }
  // Ready again 30 updates after each shot; the fourth switch-on is empty.
  EXPECT_EQ(firedAt, (std::vector<int>{0, 30, 60}));
  EXPECT_EQ(Part(cannon).firedCount, 3);
  EXPECT_EQ(hooks.State(cannon, kEffectLauncherEmpty), 0);
  bool emptyShown = false;
  // The empty effect is off by the last update, so the recorded calls are searched for the moment
  // it was on.
  for (const EffectCall& c : hooks.calls) emptyShown |= c.purpose == kEffectLauncherEmpty && c.on;
  EXPECT_TRUE(emptyShown);

  std::vector<GameObject*> shots = Projectiles();
  ASSERT_EQ(shots.size(), 3u);
  for (int n = 0; n < 3; ++n) {
    char name[kNameSize];
    // A projectile's name holds the launcher's id in hexadecimal and the shot's number from 0, and
    // its own id is the launcher's plus 1000 plus that number. A cannon with id 18 gives
    // "12_Projectile_0" with id 1018.
    std::snprintf(name, sizeof(name), "%x_Projectile_%d", cannon->GetId(), n);
    bool found = false;
    for (GameObject* s : shots) {
      if (std::string(s->name) != name) continue;
      found = true;
      EXPECT_EQ(s->GetId(), cannon->GetId() + n + 1000);
      // Compared whole, not as a bit test: a Shot must carry no further flag, unlike the toast
      // tested below.
      EXPECT_EQ(s->flags, kFlagCreatedInPlay);
    }
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(DeviceTest, AMirroredLauncherFiresAlongTheMirroredAngleAndOffsetAndKicksBack) {
  // The launch angle is measured from the y axis, so 60 degrees gives the direction (sin 60, cos
  // 60) = (0.866, 0.5) and, at speed 10, a velocity of (8.66, 5). Mirroring negates x alone.
  const float kSin60 = std::sin(60.0f * 0.01745329f), kCos60 = 0.5f;
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "plain");
    const float s = mirrored ? -1.0f : 1.0f;
    GameObject* mortar = Create("Mortar", "mortar", 0, 0, mirrored ? kFlagMirrored : 0u);
    StartPlay();
    Update();
    std::vector<GameObject*> shots = Projectiles();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]->flags, kFlagCreatedInPlay | (mirrored ? kFlagMirrored : 0u));
    p2Body* shot = Part(shots[0]).body;
    ASSERT_NE(shot, nullptr);
    // Four world steps have moved the shot on from its spawn point.
    const p2Vec2 v(s * kSin60 * 10.0f, kCos60 * 10.0f);
    EXPECT_NEAR(shot->mLinearVelocity.x, v.x, 1e-3f);
    EXPECT_NEAR(shot->mLinearVelocity.y, v.y, 1e-3f);
    // Launch offset plus 1/30 s of flight: x is 1 + 8.66 / 30 = 1.289 and y is 0.5 + 5 / 30 =
    // 0.667. Mirrored, x becomes -1.289.
    EXPECT_NEAR(shot->GetPosition().x, s * 1.0f + v.x / 30.0f, 1e-3f);
    EXPECT_NEAR(shot->GetPosition().y, 0.5f + v.y / 30.0f, 1e-3f);
    // LaunchProjectileAngle 30 turns the plain shot by -0.524 radians and the mirrored one by
    // +0.524.
    EXPECT_NEAR(shot->GetAngle(), -s * 30.0f * 0.01745329f, 1e-4f);
    // Recoil: half the shot's momentum, the other way, on a body of mass 2.
    const p2Vec2 kick = Part(mortar).body->mLinearVelocity;
    // Shot mass 1 times recoil ratio 0.5, divided by the mortar's mass 2, is 0.25, so the plain
    // mortar is kicked to about (-2.17, -1.25).
    EXPECT_NEAR(kick.x, -0.25f * v.x, 1e-3f);
    EXPECT_NEAR(kick.y, -0.25f * v.y, 1e-3f);
    // Both objects must go before the mirrored pass, which expects exactly one projectile and
    // reuses the same place.
    GameObjectManager::Get().DestroyObject(shots[0]);
    GameObjectManager::Get().DestroyObject(mortar);
  }
}

TEST_F(DeviceTest, ABlockedSpawnPointDelaysTheShotButADestroyOnContactShotSpawnsAndGoes) {
  GameObject* cannon = Create("Cannon", "cannon", 0, 0);
  // Post and target each overlap the spawn point of the launcher beside them, so the two launchers
  // face the same obstacle and differ in what they launch: the Dart has DestroyOnContact and the
  // Shot does not.
  GameObject* post = Create("Post", "post", 1.2f, 0);
  GameObject* dartgun = Create("DartGun", "dartgun", 0, 5);
  Create("Post", "target", 1.2f, 5);
  StartPlay();
  for (int u = 0; u < 5; ++u) Update();
  // A blocked launch uses up no ammunition, however many updates pass.
  EXPECT_EQ(Part(cannon).firedCount, 0);
  EXPECT_EQ(Part(cannon).state, 1);
  // The dart was created against the post, and was taken out at once.
  EXPECT_EQ(Part(dartgun).firedCount, 1);

  GameObjectManager::Get().DestroyObject(post);
  // One update is enough once the post is gone: the waiting shot leaves at once and does not sit
  // through another reload.
  Update();
  EXPECT_EQ(Part(cannon).firedCount, 1);
  std::vector<std::string> names;
  for (GameObject* o : Projectiles()) names.push_back(o->name);
  char shot[kNameSize];
  std::snprintf(shot, sizeof(shot), "%x_Projectile_0", cannon->GetId());
  char dart[kNameSize];
  std::snprintf(dart, sizeof(dart), "%x_Projectile_0", dartgun->GetId());
  // The dart still counts here, because it lost its body but not its object.
  ASSERT_EQ(names.size(), 2u);
  for (GameObject* o : Projectiles()) {
    if (std::string(o->name) != dart) continue;
    // Out of the world and out of every collision.
    EXPECT_EQ(Part(o).body, nullptr);
    EXPECT_NE(Part(o).flags & PhysicsSharedState::kRemovedFromWorld, 0);
  }
  EXPECT_TRUE(names[0] == shot || names[1] == shot);
}

TEST_F(DeviceTest, ToastFromALevelLauncherIsFollowedAndMustNotFallOut) {
  // The same launcher is tried as part of the level and as placed by the player, since that flag
  // on the launcher decides which flags its toast receives.
  for (uint32_t placed : {0u, static_cast<uint32_t>(kFlagPlacedByPlayer)}) {
    GameObject* toaster = Create("Toaster", "toaster", 0, 0, placed);
    StartPlay();
    Update();
    std::vector<GameObject*> shots = Projectiles();
    ASSERT_EQ(shots.size(), 1u);
    // Toast from a level launcher must have both bits of 0x1800, and toast from a player's
    // launcher neither.
    EXPECT_EQ(shots[0]->flags & 0x1800u, placed != 0 ? 0u : 0x1800u);
    GameObjectManager::Get().DestroyObject(shots[0]);
    GameObjectManager::Get().DestroyObject(toaster);
  }
}

// A ball thrown at a teleporter's entry at 10 units a second.
void Throw(GameObject* ball) { GetPhysicsComponent(ball)->body->mLinearVelocity.Set(10.0f, 0.0f); }

TEST_F(DeviceTest, AnObjectWaitsAtABlockedExitAndLeavesAlongItsAxisOnceItIsFree) {
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored teleporter" : "teleporter");
    GameObject* teleporter = Create("Teleporter", "teleporter", 0, 0, mirrored ? kFlagMirrored : 0u);
    // The exit sits at (10, 5), or (-10, 5) when mirrored.
    const float exitX = mirrored ? -10.0f : 10.0f;
    // The Post is as large as the exit and covers it completely, so the ball has no room to come
    // out.
    GameObject* blocker = Create("Post", "blocker", exitX, 5);
    // The ball's front edge starts at -1.7 and the entry's edge is at -0.5, so at 10 units a
    // second they meet after about 0.12 s, or four updates.
    GameObject* ball = Create("Ball", "ball", -2, 0);
    StartPlay();
    Throw(ball);
    int u = 0;
    // The limit of 60 updates turns a teleport that never gets this far into a failed assertion
    // instead of an endless loop.
    for (; u < 60 && Part(ball).teleportTime < 1.9f; ++u) Update();
    ASSERT_GE(Part(ball).teleportTime, 1.9f);
    // Ten further updates show that the time is really held at 1.99 and was not merely caught
    // while passing.
    for (int k = 0; k < 10; ++k) Update();
    // Held just short of the exit, drawn into the entry, its silhouette
    // waiting to show at the exit.
    EXPECT_FLOAT_EQ(Part(ball).teleportTime, 1.99f);
    EXPECT_GE(Part(ball).previewTimer, 0.0f);
    EXPECT_NEAR(Part(ball).body->GetPosition().x, 0.0f, 0.01f);
    EXPECT_NEAR(Part(ball).body->GetPosition().y, 0.0f, 0.01f);
    EXPECT_EQ(Part(ball).fade, 0.0f);
    // The first view keeps the exit for the ball, the next ones show it
    // there in faint blue.
    SilhouetteRender render;
    SetPhysicsRenderServices(&render);
    for (int view = 0; view < 3; ++view) GameObjectManager::Get().RenderView(nullptr);
    // The render object is local to this block, so it is uninstalled before it goes out of scope.
    SetPhysicsRenderServices(nullptr);
    // A box is two triangles, or 6 vertices. Three views giving 12 vertices means that the first
    // one drew nothing.
    ASSERT_EQ(render.vertices.size(), 2u * 6u);  // a box, twice
    for (const PrimitiveVertex& v : render.vertices) {
      // The low 24 bits are the colour and the top 8 the alpha, which has to be above zero for the
      // silhouette to be seen.
      EXPECT_EQ(v.colour & 0xFFFFFFu, 0x202080u);
      EXPECT_GT(v.colour >> 24, 0u);
      // The ball's half-width is 0.3; the extra 0.01 allows for rounding.
      EXPECT_NEAR(v.x, exitX, 0.31f);
      EXPECT_NEAR(v.y, 5.0f, 0.31f);
    }
    // The exit is the teleporter's second part, and it holds the id of the object it is kept for.
    EXPECT_EQ(Part(NextPart(teleporter)).reservedFor, ball->GetId());
    // The beam has crossed from the entry to the exit (waiting just short
    // of it), never back by more than that wait, and the ball's own
    // effects are gone while it is inside.
    const p2Vec2 entryCentre = Part(teleporter).body->GetWorldCenter();
    const p2Vec2 exitCentre = Part(NextPart(teleporter)).body->GetWorldCenter();
    // Starts below any valid fraction, so the first placement passes the check against going
    // backwards.
    float along = -1.0f;
    for (const auto& placed : hooks.placements) {
      ASSERT_EQ(placed.part, teleporter);
      ASSERT_EQ(placed.purpose, kEffectTeleportBeam);
      // Fraction of the way from entry to exit, taken from x: 0 at the entry, 0.99 at x = 9.9,
      // where y must then be 4.95. Mirrored, both differences are negative and the fraction stays
      // positive.
      const float s = (placed.x - entryCentre.x) / (exitCentre.x - entryCentre.x);
      EXPECT_NEAR(placed.y, entryCentre.y + s * (exitCentre.y - entryCentre.y), 1e-3f);
      EXPECT_GE(s, along - 0.011f);
      EXPECT_LE(s, 1.0f);
      along = s;
    }
    EXPECT_NEAR(along, 0.99f, 1e-3f);
    EXPECT_EQ(hooks.levels[ball], 1.0f);
    // Cleared while the ball still waits, so that the later check for emptiness covers every
    // update from its release onwards.
    hooks.placements.clear();

    GameObjectManager::Get().DestroyObject(blocker);
    Update();
    // A negative preview timer means that no silhouette is waiting any more; it was zero or above
    // while the exit was blocked.
    EXPECT_LT(Part(ball).previewTimer, 0.0f);
    const p2Body* body = Part(ball).body;
    // At the exit, moving off along its axis (four world steps later).
    EXPECT_NEAR(body->mLinearVelocity.x, mirrored ? -10.0f : 10.0f, 0.01f);
    EXPECT_NEAR(body->mLinearVelocity.y, 0.0f, 1e-3f);
    // One update after release the ball is 10 / 30 = 0.333 beyond the exit's centre, at x =
    // 10.333, or -10.333 when mirrored.
    EXPECT_NEAR(body->GetPosition().x, exitX + body->mLinearVelocity.x / 30.0f, 0.02f);
    EXPECT_NEAR(body->GetPosition().y, 5.0f, 0.02f);
    // The ball must come out as an ordinary body, with the mass of 1 from its dictionary entry and
    // collision category 1.
    EXPECT_EQ(body->GetMass(), 1.0f);
    EXPECT_EQ(body->GetShapeList()->mFilter.categoryBits, 1u);
    // Leaves time for the teleport to wind down. Afterwards time and fade are both back at -1,
    // their idle value, the reference to the teleporter is dropped and its effects are off.
    for (int k = 0; k < 20; ++k) Update();
    EXPECT_EQ(Part(ball).teleportTime, -1.0f);
    EXPECT_EQ(Part(ball).teleporterReference.object, nullptr);
    EXPECT_EQ(Part(ball).fade, -1.0f);
    EXPECT_EQ(hooks.levels[ball], 0.0f);
    EXPECT_TRUE(hooks.placements.empty());
    EXPECT_EQ(hooks.State(teleporter, kEffectTeleportBeam), 0);
    EXPECT_EQ(hooks.State(teleporter, kEffectTeleportPulse), 0);
    GameObjectManager::Get().DestroyObject(ball);
    GameObjectManager::Get().DestroyObject(teleporter);
  }
}

TEST_F(DeviceTest, AVortexSwallowsTheObjectAndGoesWithItAndIgnoresTouchesMeanwhile) {
  GameObject* vortex = Create("Vortex", "vortex", 0, 0);
  GameObject* ball = Create("Ball", "ball", -2, 0);
  // Placed well away from the vortex and the ball's path, so the touch made by hand below is its
  // one contact with the vortex.
  GameObject* late = Create("Ball", "late", 5, 5);
  StartPlay();
  Throw(ball);
  int u = 0;
  // The teleport time is negative until the vortex has caught the ball, so the loop ends in the
  // update of the capture.
  for (; u < 30 && Part(ball).teleportTime < 0.0f; ++u) Update();
  ASSERT_GE(Part(ball).teleportTime, 0.0f);
  EXPECT_EQ(hooks.State(vortex, kEffectTeleportPulse), 1);
  // Touches while it is busy, again by the same ball or by another, change nothing.
  const float t = Part(ball).teleportTime;
  // The contact handler is called directly, with no update in between, so the time must stay
  // exactly equal; a restarted teleport would change it.
  PhysicsComponent::OnContactAdded(ball, &Part(vortex));
  PhysicsComponent::OnContactAdded(late, &Part(vortex));
  EXPECT_EQ(Part(ball).teleportTime, t);
  // The second ball must not be tied to a vortex that is already busy with the first.
  EXPECT_EQ(Part(late).teleporterReference.object, nullptr);

  // Stops as soon as the ball's body is gone, or after 15 updates, which is half a second of world
  // time.
  for (int k = 0; k < 15 && Part(ball).body; ++k) Update();
  EXPECT_EQ(Part(ball).swallowed, 1);
  EXPECT_NE(Part(ball).flags & PhysicsSharedState::kSwallowed, 0);
  EXPECT_EQ(Part(ball).body, nullptr);
  // The vortex has no exit part and is used up by one object: its own body leaves the world along
  // with the ball's.
  EXPECT_EQ(Part(vortex).body, nullptr);
}

}  // namespace
}  // namespace gob
