// A headless game loop: the real TimeManager drives the Game module over the
// real game objects and physics world; the HUD movies are stand-in movies.
#include "gameplay/world/physics_play_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/statics/gameplay_statics.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/moviekit/moviekit.h"
#include "platform/soundkit/sound_kit.h"

namespace mk = platform::moviekit;
using gob::GameObject;
using gob::GameObjectManager;

namespace {

const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Circle { Radius 0.25 } } } ]
  }
  object Spark GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "spark" Physics { Shape 0 Mass 0 Circle { Radius 0.25 } } } ]
    Pickup 1
  }
  object Multiplier GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "multiplier" Physics { Shape 0 Mass 0 Circle { Radius 0.25 } } } ]
    Pickup 2
  }
  object Ramp GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ramp" Physics { Shape 0 Mass 0 Circle { Radius 0.25 } } } ]
    WorldObject 1
  }
)";

uint32_t gMs = 0;
uint32_t FakeMs() { return gMs; }

class Loop : public TimeManagerCallbacks {
 public:
  explicit Loop(Game& g) : game(g) {}
  void OnUpdate(const int32_t* time) override {
    game.Update(time);
    GameObjectManager::Get().Update();
    ++updates;
  }
  void OnRender(const int32_t*) override {}
  Game& game;
  int updates = 0;
};

class HudHooks : public GameHud, public GameScore {
 public:
  MovieSlot* HudInteractableMovie() override { return interactable; }
  MovieSlot* HudMessageMovie() override { return message; }
  bool PuzzleCountsForHint(uint32_t* hash) override {
    *hash = StringHashUntil("8_Build_A_Bridge_(Contraption)", '\0');
    return true;
  }
  void AskShowSolution(const char* movie) override { hints.push_back(movie); }
  void AddBonus(const char* name) override { events.push_back(name); }
  void AddSparkPickup() override { events.push_back("spark"); }
  std::vector<std::string> events;
  MovieSlot* interactable = nullptr;
  MovieSlot* message = nullptr;
  std::vector<std::string> hints;
};

class GameLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();

    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/../game/testdata");
    mk::ResetForTesting();
    hooks.interactable = ScaleformGFxManager::LoadMovie("HUDInteractable.gfx", 0, 5);
    hooks.message = ScaleformGFxManager::LoadMovie("HUDMessage.gfx", 1, 3);
    ASSERT_NE(hooks.interactable, nullptr);
    ConstructStatics();
    SetGameplayCallHost(&callHost);
    ConnectExternalCallsToMovies();
    world.score = &hooks;
    game.SetWorld(&world);
    GameParts parts;
    parts.hud = &hooks;
    parts.score = &hooks;
    game.SetParts(parts);
    game.Start();

    gMs = 0;
    TimeManager::SetMsSource(FakeMs);
    TimeManager::ClearTimes();
    TimeManager::Instance();
    TimeManager::Reset(60.0f);
    TimeManager::SetCallbacks(&loop);
  }

  void TearDown() override {
    TimeManager::SetCallbacks(nullptr);
    TimeManager::Destroy();
    TimeManager::SetMsSource(nullptr);
    SetExternalCallEntry(nullptr);
    SetGameplayCallHost(nullptr);
    DestroyStatics();
    scene.reset();
  }

  // Runs fixed updates through the TimeManager, 40 ms each.
  void RunUpdates(int n) {
    const int target = loop.updates + n;
    while (loop.updates < target) {
      gMs += 10;
      TimeManager::Tick();
    }
  }

  GameObject* Create(const char* entry, const char* name, float x, float y, uint32_t flags = 0) {
    return scene->Create(entry, name, x, y, flags);
  }
  p2Body* Body(GameObject* o) { return scene->Body(o); }
  bool Press() { return mk::FireExternalCall(hooks.interactable->slot, "TogglePlayStop", {}); }

  std::optional<gob::PhysicsScene> scene;
  Game game;
  PhysicsPlayWorld world;
  HudHooks hooks;
  GameCallHost callHost{game};
  Loop loop{game};
};

TEST_F(GameLoopTest, PlayFromTheHudSimulatesAndStopRestoresTheBuild) {
  Create("Ground", "ground", 0, -0.5f);
  GameObject* crate = Create("Crate", "crate", -10, 3);
  ASSERT_NE(crate, nullptr);
  PhysicsManager().SetEditMode(1);
  // Not every object has a body before the first object update: play refused.
  ASSERT_TRUE(Press());
  RunUpdates(1);
  EXPECT_TRUE(game.IsEditMode());
  RunUpdates(1);
  ASSERT_TRUE(world.AreObjectsReady());
  const float startY = Body(crate)->GetPosition().y;

  mk::ClearTranscript();
  ASSERT_TRUE(Press());
  RunUpdates(1);
  ASSERT_FALSE(game.IsEditMode());
  EXPECT_EQ(PhysicsManager().GetEditMode(), 0);
  EXPECT_NEAR(Body(crate)->GetPosition().y, startY, 1e-6);  // the first play update does not step
  RunUpdates(15);
  EXPECT_NEAR(game.PlayTime(), 16.0f / 30, 1e-4);
  // Free fall under gravity 10 for 15 updates of 1/30 s: about 1.25 units.
  EXPECT_LT(Body(crate)->GetPosition().y, startY - 1.0f);

  // A projectile spawned during play is gone after stop; the crate is back.
  GameObject* shot = Create("Ball", "shot", 5, 5, 0x10);
  ASSERT_NE(shot, nullptr);
  RunUpdates(1);
  ASSERT_TRUE(Press());
  RunUpdates(1);
  EXPECT_TRUE(game.IsEditMode());
  EXPECT_EQ(PhysicsManager().GetEditMode(), 1);
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o;
       o = GameObjectManager::Get().NextObject(o)) {
    EXPECT_FALSE(o->flags & 0x10) << o->name;
  }
  EXPECT_NEAR(Body(crate)->GetPosition().y, startY, 1e-4);
  EXPECT_EQ(game.PlayTime(), 0.0f);
  const std::vector<std::string> hud = mk::Transcript();
  EXPECT_EQ(hud, (std::vector<std::string>{
                     "call TogglePlayStop()", "HUDMessage.gfx:_level0.hideAllToolTips(0)",
                     "HUDInteractable.gfx:_root.ForcePlayPauseUpdate(\"$GUI_HUD_STOP\")", "call TogglePlayStop()",
                     "HUDInteractable.gfx:_root.ForcePlayPauseUpdate(\"$GUI_HUD_PLAY\")"}));

  // The contraption hint comes with the fifth stop, and only then.
  for (int i = 0; i < 5; ++i) {
    Press();
    RunUpdates(2);
    Press();
    RunUpdates(1);
  }
  EXPECT_EQ(hooks.hints, std::vector<std::string>{"FeContraptionSolution8.gfx"});
}

// A spawned object whose life ended in play goes for good in the world
// step; a device counting its state up, or a level object removed from the
// world, stays.
TEST_F(GameLoopTest, SpawnedObjectsWhoseLifeEndedAreDestroyed) {
  Create("Ground", "ground", 0, -0.5f);
  GameObject* level = Create("Ball", "level", -4, 3);
  GameObject* burst = Create("Ball", "burst", 0, 3, 0x10);
  GameObject* counting = Create("Ball", "counting", 4, 3, 0x10);
  ASSERT_TRUE(level && burst && counting);
  PhysicsManager().SetEditMode(1);
  RunUpdates(2);
  ASSERT_TRUE(Press());
  RunUpdates(2);
  ASSERT_FALSE(game.IsEditMode());
  const uint32_t burstId = burst->GetId(), countingId = counting->GetId(), levelId = level->GetId();
  gob::GetPhysicsComponent(burst)->flags |= PhysicsSharedState::kRemoveRequest;
  gob::GetPhysicsComponent(level)->flags |= PhysicsSharedState::kRemoveRequest;
  gob::GetPhysicsComponent(counting)->state = 0x3f;
  RunUpdates(3);
  auto live = [](uint32_t id) {
    for (GameObject* o = GameObjectManager::Get().FirstObject(); o; o = GameObjectManager::Get().NextObject(o))
      if (o->GetId() == id) return true;
    return false;
  };
  EXPECT_FALSE(live(burstId));
  EXPECT_TRUE(live(countingId));
  ASSERT_TRUE(live(levelId));
  EXPECT_TRUE(gob::GetPhysicsComponent(level)->flags & PhysicsSharedState::kRemovedFromWorld);
}

TEST_F(GameLoopTest, TouchedPickupsCountOncePerPlay) {
  GameObject* spark = Create("Spark", "spark", 0, 2);
  GameObject* multiplier = Create("Multiplier", "multiplier", 2, 2);
  GameObject* plain = Create("Ball", "ball", 4, 2);
  ASSERT_TRUE(spark && multiplier && plain);
  spark->role = 1;
  multiplier->role = 1;
  spark->flags |= 0x4;  // touched by a key object
  multiplier->flags |= 0x4;
  plain->flags |= 0x4;  // not a pickup
  world.CollectTouchedPickups();
  world.CollectTouchedPickups();  // a lasting contact counts once
  EXPECT_EQ(hooks.events, (std::vector<std::string>{"spark", "MULTIPLIER"}));
  EXPECT_EQ(spark->flags & 0xC, 0xCu);
  world.ClearPickupMarks();
  EXPECT_EQ(spark->flags & 0xC, 0u);
  // Player objects and the goal pair.
  EXPECT_EQ(CountUserObjects(), 0);
  EXPECT_FALSE(IsGoalPairPresent());
  spark->flags |= 0x2;
  multiplier->flags |= 0x2 | 0x100;
  plain->flags |= 0x200;
  EXPECT_EQ(CountUserObjects(), 1);
  EXPECT_TRUE(IsGoalPairPresent());
  EXPECT_EQ(plain->flags & 0x4, 0x4u);
  spark->flags |= 0x4;
  world.CollectTouchedPickups();
  EXPECT_EQ(hooks.events.size(), 3u);
}

// A puzzle's allowance counts every object the player placed, a world object
// too (placing one sets the key-object bit), but not what a player puzzle
// marks as its own: start, goal, chosen key object.
TEST_F(GameLoopTest, ObjectsUsedCountPlacedWorldObjects) {
  ASSERT_NE(Create("Ramp", "ramp", 0, 2, 0x2 | 0x400), nullptr);  // as placing left it
  ASSERT_NE(Create("Ball", "placed", 2, 2, 0x2), nullptr);
  ASSERT_NE(Create("Ball", "chosen_key", 4, 2, 0x2 | 0x400), nullptr);
  ASSERT_NE(Create("Ball", "start", 6, 2, 0x2 | 0x100), nullptr);
  ASSERT_NE(Create("Ball", "level_own", 8, 2), nullptr);
  EXPECT_EQ(CountObjectsUsed(), 2);
  EXPECT_EQ(CountUserObjects(), 1);
}

}  // namespace
