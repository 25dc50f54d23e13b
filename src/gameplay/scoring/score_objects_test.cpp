// Scoring over the real game objects and physics world: the contact
// listener reaches the scoring through the installed callback, and the
// adapter reads roles, entries, bodies and poses of real objects.
#include "gameplay/scoring/score_objects.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "physics/manager/c2d_physics_manager.h"

namespace tallyrama {
namespace {

using gob::GameObject;
using gob::GameObjectManager;

// A plank is 1.8 by 0.2 units and a crate 3 by 1. With planks centred at x -1 and 1, a crate at x
// 0 spans -1.5 to 1.5 and so lands on both.
const std::string kDictionary = std::string(gob::kGroundEntry) + R"(
  object Plank GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "plank" Physics { Shape 1 Mass 1 Friction 0.5
      Polygons [ { Vertices [ { X -0.9 Y -0.1 } { X 0.9 Y -0.1 } { X 0.9 Y 0.1 } { X -0.9 Y 0.1 } ] } ] } } ]
  }
  object Crate GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "crate" Physics { Shape 1 Mass 1 Friction 0.5
      Polygons [ { Vertices [ { X -1.5 Y -0.5 } { X 1.5 Y -0.5 } { X 1.5 Y 0.5 } { X -1.5 Y 0.5 } ] } ] } } ]
  }
)";

class NoEffects : public ScoreEffects {
 public:
  bool IsPlaying(int32_t) override { return false; }
  void Play(int32_t, const char*, const cVector&, float) override {}
  void StopAll() override {}
};

// Describes a puzzle in play with no result yet, so bonuses count. The failed projection puts
// score boxes at 0, 0, and time moves only when the test advances `playTime`.
class PlayContext : public ScoreContext {
 public:
  bool ResultDecided() override { return false; }
  bool EditMode() override { return false; }
  bool PuzzleCurrent() override { return true; }
  int32_t PuzzleKind() override { return 0; }
  bool SolutionKitCurrent() override { return false; }
  float PlayTime() override { return playTime; }
  float UpdateStep() override { return 1.0f / 30; }
  bool AudioOn() override { return false; }
  void PlayAudioEvent(int32_t) override {}
  MovieSlot* HudMovie() override { return nullptr; }
  bool ProjectToScreen(const cVector&, float*, float*) override { return false; }
  float playTime = 0;
};

class ScoreObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    PhysicsManager().SetEditMode(0);
    PhysicsManager().GetWorld()->SetGravity(p2Vec2(0, -10));
    // Fills the bonus table; until then every row is disabled and contacts would score nothing.
    score.Start();
  }

  void TearDown() override { scene.reset(); }

  GameObject* Create(const char* entry, const char* name, float x, float y, int32_t role = 0) {
    GameObject* o = scene->Create(entry, name, x, y);
    if (o) o->role = role;
    return o;
  }

  // One play update: the objects' pass, four world steps of 1/120 s, scoring.
  void PlayUpdates(int n) {
    for (int i = 0; i < n; ++i) {
      GameObjectManager::Get().Update();
      // Four steps of 1/120 s make the 1/30 s that `UpdateStep` reports, so simulated time and
      // play time stay level.
      for (int s = 0; s < 4; ++s) PhysicsManager().GetWorld()->Step(1.0f / 120);
      context.playTime += 1.0f / 30;
      score.AdvanceScoreBoxRing();
      score.UpdateScore();
    }
  }

  std::optional<gob::PhysicsScene> scene;
  GameScoreObjects objects;
  PlayContext context;
  NoEffects effects;
  // Declared last because members are destroyed in reverse order: it holds references to the three
  // above, and its destructor still calls `objects`.
  TallyramaScore score{context, objects, effects};
};

TEST_F(ScoreObjectsTest, KeyObjectsScoreNewEntriesAndEachOtherOnce) {
  ASSERT_NE(Create("Ground", "ground", 0, -0.5f), nullptr);
  GameObject* plank1 = Create("Plank", "plank1", -1, 0.1f);
  GameObject* plank2 = Create("Plank", "plank2", 1, 0.1f);
  GameObject* lower = Create("Crate", "lower", 0, 1.5f, 2);
  GameObject* upper = Create("Crate", "upper", 0, 4, 2);
  ASSERT_TRUE(plank1 && plank2 && lower && upper);
  GameObjectManager::Get().Update();  // bodies
  ASSERT_NE(scene->Body(lower), nullptr);

  // Binds the key objects in pool order and installs the contact callback, so it must follow their
  // creation and come before the first world step.
  score.ResetScore();
  EXPECT_EQ(score.KeyObject(0), lower);
  EXPECT_EQ(score.KeyObject(1), upper);
  PlayUpdates(60);

  // The lower crate lands on both planks (one entry) and is hit by the
  // upper one; the ground is a world object.
  EXPECT_EQ(score.TouchedCount(0), 2);  // a plank and the upper crate
  // The upper crate records the touch too, but the lower one comes first in the pool and alone
  // gets the bonus.
  EXPECT_EQ(score.TouchedCount(1), 1);  // the lower crate
  // The plank scores first at x1, 100 points; the crate hit then raises the multiplier to x2 and
  // adds 1000, 1100 in all.
  EXPECT_EQ(score.Score(), 100 * 1 + 500 * 2);

  // A scoring going away takes the callback only when it is its own.
  { TallyramaScore other(context, objects, effects); }
  // `other` never called `ResetScore`, so it was not the installed sink and its destructor left
  // the callback in place.
  EXPECT_NE(PhysicsManager().GetKeyObjectCallback(), nullptr);
  {
    TallyramaScore other(context, objects, effects);
    other.ResetScore();
  }
  // `ResetScore` made `other` the sink in place of `score`, so its destructor clears the callback;
  // the earlier sink isn't restored.
  EXPECT_EQ(PhysicsManager().GetKeyObjectCallback(), nullptr);
}

TEST_F(ScoreObjectsTest, ReadsPoseSleepAndContactTimeOfRealBodies) {
  GameObject* crate = Create("Crate", "crate", 3, 2, 2);
  ASSERT_NE(crate, nullptr);
  GameObjectManager::Get().Update();
  p2Body* body = scene->Body(crate);
  ASSERT_NE(body, nullptr);
  body->SetXForm(p2Vec2(3, 2), 0.75f);
  // `SetXForm` moves only the body, while `Angle` and `Position` read the object's matrix, so the
  // pose has to be carried over first.
  gob::GetPhysicsComponent(crate)->UpdateObjectMatrix(false);
  EXPECT_TRUE(objects.HasBody(crate));
  EXPECT_NEAR(objects.Angle(crate), 0.75f, 1e-5);
  EXPECT_NEAR(objects.Position(crate).x, 3.0f, 1e-4);
  EXPECT_EQ(objects.Role(crate), 2);
  EXPECT_FALSE(objects.Traits(crate).worldObject);
  objects.SetLastContactTime(crate, 4.5f);
  EXPECT_EQ(objects.LastContactTime(crate), 4.5f);
  EXPECT_FALSE(objects.BodyAsleep(crate));
  EXPECT_EQ(objects.GluePartner(crate), nullptr);
  EXPECT_FALSE(objects.Bounced(crate));
}

}  // namespace
}  // namespace tallyrama
