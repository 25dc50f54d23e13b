// Objectives over small scenes of real game objects in the real physics
// world, stepped as play steps it (four steps of 1/120 s per update).
#include "gameplay/puzzles/puzzle_objectives.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "physics/manager/c2d_physics_manager.h"
#include "services/core/print.h"

using gob::GameObject;
using gob::GameObjectManager;

namespace {

// The balloon circles have a radius of 0.25 and Spike is 0.2 wide, so a balloon 0.3 beside a
// spike's centre overlaps it by 0.05. Gate is a sensor 0.5 wide: a Ball passes through it and
// touches it while the ball's centre lies between -0.5 and 0.5 of the gate's x. Balloon and
// SkyBalloon have the same body, so a different outcome between them comes from the entry, not
// from the physics.
const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Circle { Radius 0.25 } } } ]
  }
  object Gate GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "gate" Physics { Shape 1 Mass 0 Sensor 1
      Polygons [ { Vertices [ { X -0.25 Y -2 } { X 0.25 Y -2 } { X 0.25 Y 2 } { X -0.25 Y 2 } ] } ] } } ]
  }
  object Balloon GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "balloon" Physics { Shape 0 Mass 1 Burstable 1 Circle { Radius 0.25 } } } ]
  }
  object SkyBalloon GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "skyballoon" Physics { Shape 0 Mass 1 Burstable 1 Circle { Radius 0.25 } } } ]
  }
  object Spike GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "spike" Physics { Shape 1 Mass 0 Sharp 1
      Polygons [ { Vertices [ { X -0.1 Y -0.5 } { X 0.1 Y -0.5 } { X 0.1 Y 0.5 } { X -0.1 Y 0.5 } ] } ] } } ]
  }
)";

// Both vectors grow together in `AddBonus`, so entry i of one belongs to entry i of the other.
// `score` is set by a test before the result is decided. The object pointers are borrowed and are
// meant for comparison while the objects still exist.
class RecordingSink : public ObjectiveScoreSink {
 public:
  void ResetScore() override { ++resets; }
  void AddBonus(const char* name, GameObject* object) override {
    bonuses.push_back(name);
    bonusObjects.push_back(object);
  }
  int32_t Score() override { return score; }
  void StopCountingAtResult() override { ++stops; }
  int resets = 0;
  int stops = 0;
  int32_t score = 0;
  std::vector<std::string> bonuses;
  std::vector<GameObject*> bonusObjects;
};

// Keeps the latest call and drops earlier ones, so a test has to look at `last` right after the
// update it is about.
class RecordingFeedback : public ObjectiveFeedback {
 public:
  void ShowTimedProgress(GameObject* object, bool active, float fraction) override {
    last = {object, active, fraction};
    ++calls;
  }
  struct Call {
    GameObject* object;
    bool active;
    float fraction;
  } last{};
  int calls = 0;
};

// Global because a print device is a plain function pointer with no room for a context. It
// outlives a single test, so it has to be emptied before the output of interest.
std::vector<std::string> gLog;
int32_t CaptureLog(int32_t, const char* text) {
  gLog.push_back(text);
  return 0;
}

// The test framework builds a new fixture for each test, so the world, the recorders and the play
// time start afresh there. Cases looped inside one test share them, which is why those loops
// destroy objects, reset `playTime` and clear the recorders themselves.
class ObjectivesTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, ahead of the fixtures that create data and
  // objects.
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  // A failed ASSERT here keeps the test body from running, so tests can use `scene` without
  // checking it again.
  void SetUp() override {
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    PhysicsManager().SetEditMode(0);
    objectives.SetScoreSink(&sink);
    objectives.SetFeedback(&feedback);
  }

  void TearDown() override { scene.reset(); }

  // Asks for the first object again after each destruction instead of walking a list whose current
  // entry has just gone. The loop ends because a destroyed object is no longer found.
  static void ClearObjects() {
    while (GameObject* o = GameObjectManager::Get().FirstObject()) GameObjectManager::Get().DestroyObject(o);
  }

  // Loads one puzzle "P" (and whatever else `extra` describes) as the level,
  // in place of the last one.
  void LoadPuzzle(const std::string& puzzleBody, const std::string& extra = "") {
    // `puzzleBody` lands inside the puzzle's braces and `extra` behind them as further top-level
    // objects. A failed ASSERT in this helper leaves the helper, not the calling test.
    ASSERT_TRUE(scene->LoadLevel("object P Puzzle { PuzzleName \"P\" " + puzzleBody + " }\n" + extra))
        << scene->error();
    datamodel::DataObject* object = datamodel::FindDataObject("Puzzle", "P");
    ASSERT_NE(object, nullptr);
    // Both pointers lead into the loaded data and must be taken again after another load.
    // `layout`, `solutionKitHasObjects` and `gameMode` are left as they were, so a test that needs
    // them sets them after this call.
    current.puzzle = reinterpret_cast<const datamodel::Puzzle*>(object->mpData);
    current.block = &object->resource->mpObjectsClone;
  }

  GameObject* Create(const char* entry, const char* name, float x, float y, uint32_t flags = 0) {
    return scene->Create(entry, name, x, y, flags);
  }
  p2Body* Body(GameObject* o) { return scene->Body(o); }

  // Builds the bodies of the objects created so far.
  void Build() {
    // Needed before `Body` is used and before contacts can occur: creating an object does not by
    // itself finish its physics side.
    GameObjectManager::Get().Update();
    ASSERT_TRUE(world.AreObjectsReady());
  }

  void SetupObjectives() { objectives.SetupObjectives(current); }

  // One play update: the world step, then the objectives.
  ObjectiveOutcome Play() {
    // Four steps of 1/120 s make the 1/30 s that is handed on as the update's step. Contacts are
    // reported during these steps, so they are already known when `UpdateObjectives` decides.
    // Forces are cleared once after the four steps, so a force set before the update acts through
    // the whole of it.
    for (int i = 0; i < 4; ++i) world.Step(1.0f / 120);
    world.ClearForces();
    GameObjectManager::Get().Update();
    playTime += 1.0f / 30;
    // Rises by one per update rather than by real ticks; the tests need only a value that tells
    // updates apart when they check the result time.
    ++clock;
    return objectives.UpdateObjectives(current, {playTime, 1.0f / 30, clock});
  }
  // Plays until objective n completes; the update count, or -1 after `limit`.
  int PlayUntilComplete(int n, int limit) {
    // Counts from 1, so completion in the first update returns 1. It stops in the completing
    // update, which leaves `clock` at that update's value.
    for (int i = 1; i <= limit; ++i) {
      Play();
      if (objectives.Slot(n).completed) return i;
    }
    return -1;
  }

  std::optional<gob::PhysicsScene> scene;
  PhysicsPlayWorld world;
  RecordingSink sink;
  RecordingFeedback feedback;
  // Declared after the sink and the feedback it points to. Members are destroyed in reverse order,
  // so it goes before them.
  PuzzleObjectives objectives;
  ObjectiveLevel current;
  float playTime = 0;
  int32_t clock = 0;
};

// Checks that a break in contact resets the timer instead of pausing it. Had the first second been
// kept, about 31 more updates would do; after a reset the full 2 s need about 60.
TEST_F(ObjectivesTest, TimedContactNeedsItsTimeWithoutABreak) {
  LoadPuzzle(R"(PuzzleObjectives [ { ObjectiveType 1 ObjectA "a" ObjectB "b" Time 2 } ])");
  Create("Ground", "b", 0, -0.5f);
  GameObject* a = Create("Crate", "a", 0, 0.49f);
  Build();
  SetupObjectives();
  ASSERT_EQ(objectives.RequiredCount(), 1);

  // A second of contact, then A is lifted away for one update: the timer
  // goes back to 0 and the progress effect turns off.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Play(), ObjectiveOutcome::kUndecided);
  // Thirty updates come to about 1 s. The bound of 0.9 leaves room for a contact that starts an
  // update or two late.
  EXPECT_GT(objectives.Slot(0).timer, 0.9f);
  EXPECT_TRUE(feedback.last.active);
  // The crate is moved directly, so its speed is cleared to keep it from carrying over. It is
  // woken because a body at rest may be asleep and would then be left out of the simulation.
  Body(a)->SetXForm(p2Vec2(0, 5), 0);
  Body(a)->mLinearVelocity.SetZero();
  Body(a)->WakeUp();
  Play();
  EXPECT_EQ(objectives.Slot(0).timer, 0.0f);
  EXPECT_FALSE(feedback.last.active);

  // Back on B: two more seconds of unbroken contact are needed.
  Body(a)->SetXForm(p2Vec2(0, 0.49f), 0);
  Body(a)->WakeUp();
  const int updates = PlayUntilComplete(0, 90);
  // 2 s at 1/30 s are 60 updates. The window allows for rounding in the summed floats and for a
  // contact that is picked up slightly late.
  EXPECT_GE(updates, 59);
  EXPECT_LE(updates, 62);
  EXPECT_EQ(objectives.Slot(0).timer, 2.0f);  // clamped to Time
  EXPECT_TRUE(objectives.ResultBits() & kResultSuccess);
  // Holds because `Play` raises `clock` before the objectives run and `PlayUntilComplete` returns
  // in the deciding update.
  EXPECT_EQ(objectives.ResultTime(), clock);
  EXPECT_NEAR(feedback.last.fraction, 1.0f, 1e-6);
  EXPECT_EQ(sink.bonuses, std::vector<std::string>{"GOAL_IN"});
  EXPECT_EQ(sink.stops, 1);
}

// At speed 3 the ball moves 0.1 per update. It touches the gate after about 15 updates, at x -0.5,
// and leaves it after about 25, at x 0.5. The turning case goes back from about -0.1 and leaves on
// the side it came from, so entering and leaving alone must not complete type 12.
TEST_F(ObjectivesTest, SideCrossingCompletesOnlyWhenLeavingOnTheOtherSide) {
  struct Case {
    const char* name;
    bool turnBackInside;
    bool completes;
  };
  for (const Case& c : {Case{"passes through", false, true}, Case{"turns back", true, false}}) {
    SCOPED_TRACE(c.name);
    ClearObjects();
    LoadPuzzle(R"(PuzzleObjectives [ { ObjectiveType 12 ObjectA "a" ObjectB "b" } ])");
    // Without gravity the ball stays at the gate's height and moves along x alone.
    world.SetGravity(0, 0);
    GameObject* gate = Create("Gate", "b", 0, 0);
    GameObject* a = Create("Ball", "a", -2, 0);
    Build();
    SetupObjectives();
    Body(a)->mLinearVelocity.Set(3, 0);
    bool entered = false;
    for (int i = 0; i < 40; ++i) {
      Play();
      // Sampled after each update and collected, because the value is gone again once the ball is
      // out. The ball is inside for several updates in both cases, so the sampling cannot miss it.
      entered |= objectives.Slot(0).timer != 0;  // the entry side is kept while inside
      // Deep inside the gate: send it back the way it came.
      if (c.turnBackInside && Body(a)->GetPosition().x > -0.2f && Body(a)->mLinearVelocity.x > 0)
        Body(a)->mLinearVelocity.Set(-3, 0);
    }
    EXPECT_TRUE(entered);
    EXPECT_EQ(objectives.Slot(0).completed != 0, c.completes);
    EXPECT_EQ(objectives.ResultDecided(), c.completes);
    // Guards against a ball thrown off by the solver: 40 updates at 3 per second cover 4 units, so
    // it should end near x 2 or -2.
    EXPECT_LT(std::abs(Body(a)->GetPosition().x), 10.0f);
    (void)gate;
  }
}

// Objects count by their place in the list, not by how many touch B. In the last case twelve
// crates lie on B, but c12 is the thirteenth entry and does not stand in for the absent c4.
TEST_F(ObjectivesTest, ObjectListNeedsEveryCountedObjectOnB) {
  struct Case {
    const char* name;
    int listed;
    std::vector<int> present;  // list entries that exist, on B
    bool completes;
    bool logs;
  };
  std::vector<int> firstTwelve;
  for (int i = 0; i < 12; ++i) firstTwelve.push_back(i);
  std::vector<int> missingFifth = firstTwelve;
  // Index 4 is the fifth entry: c4 is not created and c12 takes its place on the ground.
  missingFifth[4] = 12;
  const Case cases[] = {
      {"two of three", 3, {0, 1}, false, false},
      {"all three", 3, {0, 1, 2}, true, false},
      {"first twelve of thirteen", 13, firstTwelve, true, true},
      {"one of the first twelve missing", 13, missingFifth, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearObjects();
    std::string list;
    for (int i = 0; i < c.listed; ++i) list += "{ ObjectName \"c" + std::to_string(i) + "\" } ";
    LoadPuzzle("PuzzleObjectives [ { ObjectiveType 7 ObjectB \"b\" Time 0.5 ObjectList [ " + list + "] } ]");
    Create("Ground", "b", 0, -0.5f);
    for (size_t k = 0; k < c.present.size(); ++k) {
      const std::string name = "c" + std::to_string(c.present[k]);
      // Spacing of 3 keeps the crates apart; twelve of them reach from x -20 to 13.
      ASSERT_NE(Create("Crate", name.c_str(), -20.0f + 3.0f * static_cast<float>(k), 0.49f), nullptr);
    }
    Build();
    // The capture device is in place only around the arming. `gLog` is emptied after the printing
    // setup, so messages from the setup do not count, and the second reset removes the device
    // before play starts.
    Plim::ResetPrintForTesting();
    Plim::RegisterPrintDevice(2, "print_dev_capture", &CaptureLog);
    Plim::PrintInit();
    Plim::SetPrintDeviceEnabled(2, true);
    Plim::SetPrintChannelEnabled(Plim::kPrintChStream, true);
    gLog.clear();
    SetupObjectives();
    Plim::ResetPrintForTesting();
    EXPECT_EQ(!gLog.empty(), c.logs);
    const int updates = PlayUntilComplete(0, 40);
    if (c.completes) {
      // Timing starts with the last one down, and takes its half second.
      EXPECT_GE(updates, 15);
      EXPECT_LE(updates, 17);
    } else {
      // 40 updates are 1.33 s, well over twice the required time, so an incomplete list is not
      // merely late. The zero timer shows that timing does not begin with part of the list in
      // place.
      EXPECT_EQ(updates, -1);
      EXPECT_EQ(objectives.Slot(0).timer, 0.0f);
    }
  }
}

// Both objectives are of the play-time type, so no objects are needed. In the first case success
// falls at about 0.1 s and the failing condition at 0.5 s comes too late; in the second both times
// are equal, so both are reached in one update.
TEST_F(ObjectivesTest, FirstDecisionStandsAndFailureWinsWithinAnUpdate) {
  struct Case {
    const char* name;
    float failAfter;  // a failing play-time objective
    uint8_t bitsAfterOneSecond;
  };
  for (const Case& c : {Case{"failure condition met later", 0.5f, kResultSuccess},
                        Case{"both in the same update", 0.1f, kResultFailure}}) {
    SCOPED_TRACE(c.name);
    LoadPuzzle("PuzzleObjectives [ { ObjectiveType 2 Time 0.1 } { ObjectiveType 2 Time " +
               std::to_string(c.failAfter) + " ObjectiveCondition 1 } ]");
    SetupObjectives();
    EXPECT_TRUE(objectives.HasPlayTimeObjective());
    // The objective with condition 1 is armed but is not among the required ones.
    EXPECT_EQ(objectives.RequiredCount(), 1);
    // The fixture keeps the time of the previous case; without this the second case would begin at
    // 1 s, past both limits.
    playTime = 0;
    sink.stops = 0;
    for (int i = 0; i < 30; ++i) Play();
    EXPECT_EQ(objectives.ResultBits(), c.bitsAfterOneSecond);
    // In the first case this slot completes at 0.5 s, after the success: slots go on being checked
    // once a result stands, but the result bits stay.
    EXPECT_EQ(objectives.Slot(1).completed, 1);
    // The score is stopped by the decision itself, once in 30 updates, not again in later updates.
    EXPECT_EQ(sink.stops, 1);
    // Arming again clears the result.
    SetupObjectives();
    EXPECT_FALSE(objectives.ResultDecided());
    EXPECT_EQ(objectives.ResultTier(), -1);
  }
}

// Both balloons reach the goal and burst. Balloon is armed with a fourth objective, and its burst
// turns the result into a failure; SkyBalloon has three and the arrival counts.
TEST_F(ObjectivesTest, FreeCreationGoalWithABalloonThatBurstsOnArrival) {
  struct Case {
    const char* entry;
    int objectives;
    uint8_t bits;
  };
  for (const Case& c : {Case{"Balloon", 4, kResultFailure}, Case{"SkyBalloon", 3, kResultSuccess}}) {
    SCOPED_TRACE(c.entry);
    ClearObjects();
    // The implicit goal needs a level with a null puzzle, and a null layout also leaves out the
    // fall-out test.
    current = ObjectiveLevel();
    current.gameMode = 0;
    // The balloon sits on the goal and on a spike at once: it arrives and
    // bursts in the same update.
    Create("Ground", "goal", 0, -0.5f, 0x200);
    GameObject* start = Create(c.entry, "start", 0, 0.2f, 0x100);
    Create("Spike", "spike", 0.3f, 0.3f);
    Build();
    SetupObjectives();
    // Fatal on a mismatch because the lines below read definitions 0 to 2, which have to be armed
    // for the checks to mean something.
    ASSERT_EQ(objectives.ObjectiveCount(), c.objectives);
    EXPECT_EQ(objectives.RequiredCount(), 1);
    EXPECT_EQ(objectives.Objective(0).type, 1);
    EXPECT_EQ(objectives.Objective(1).type, 14);
    EXPECT_EQ(objectives.Objective(2).type, 15);
    EXPECT_EQ(objectives.Slot(0).refA.object, start);
    Play();
    EXPECT_EQ(objectives.ResultBits(), c.bits);
    EXPECT_EQ(objectives.FreeCreationGoalReached(), c.bits == kResultSuccess);
    // Even a success has no tier here, as there is no puzzle to rate it by.
    EXPECT_EQ(objectives.ResultTier(), -1);
    objectives.ClearFreeCreationGoal();
  }

  // Without both a start and a goal object nothing is armed, and nothing is decided.
  ClearObjects();
  Create("Balloon", "start", 0, 0.2f, 0x100);
  Build();
  SetupObjectives();
  EXPECT_EQ(objectives.ObjectiveCount(), 0);
  // Zero required objectives must not count as all of them reached.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Play(), ObjectiveOutcome::kUndecided);
}

// Kit sparks outside 1 to 3 fall back to tier 1. Object counts pass at or below a boundary: with
// boundaries 4 and 6, 4 objects give 3, 5 give 2 and 7 give 1. Scores pass at or above one: 1000
// gives 3, 999 gives 2 and 499 gives 1.
TEST_F(ObjectivesTest, TierFromKitSparksObjectCountOrScore) {
  struct Case {
    const char* name;
    std::string puzzle;
    bool kit;
    int userObjects;
    int32_t score;
    int32_t tier;
  };
  const std::string contraption = "IsContraptionPuzzle 1 Par3SparkBoundary 4 Par2SparkBoundary 6 ";
  const std::string scored = "Mabbin3SparkBoundary 1000 Mabbin2SparkBoundary 500 ";
  const Case cases[] = {
      {"kit sparks", "SparksForVictory 2 ", true, 0, 0, 2},
      {"kit sparks out of range", "SparksForVictory 5 ", true, 0, 0, 1},
      {"contraption at par 3", contraption, false, 4, 0, 3},
      {"contraption at par 2", contraption, false, 5, 0, 2},
      {"contraption over par", contraption, false, 7, 0, 1},
      {"contraption without par 3", "IsContraptionPuzzle 1 Par2SparkBoundary 6 ", false, 1, 0, 2},
      {"score at 3", scored, false, 0, 1000, 3},
      {"score at 2", scored, false, 0, 999, 2},
      {"score below", scored, false, 0, 499, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearObjects();
    // A time of 0 is reached in the first update, so a single `Play` decides and the tier can be
    // read.
    LoadPuzzle(c.puzzle + "PuzzleObjectives [ { ObjectiveType 2 Time 0 } ]");
    current.solutionKitHasObjects = c.kit;
    current.gameMode = 3;
    for (int i = 0; i < c.userObjects; ++i) Create("Crate", nullptr, 3.0f * static_cast<float>(i), 5, 0x2);
    // This crate carries the player flag too. If it were counted, the case with 4 objects would
    // have 5 and drop from tier 3 to 2.
    Create("Crate", "goal", -5, 5, 0x2 | 0x200);  // a player puzzle's goal does not count
    sink.score = c.score;
    SetupObjectives();
    playTime = 0;
    EXPECT_EQ(Play(), ObjectiveOutcome::kSucceeded);
    EXPECT_EQ(objectives.ResultTier(), c.tier);
    EXPECT_TRUE(objectives.PublishedSuccess());
  }
}

// The lower y limit depends on the object: with the camera minimum at 0 it is 5 for an object
// flagged 0x1000 and -5 for the start object. So y 4 fails the former, while the start object
// survives -4 and fails at -6.
TEST_F(ObjectivesTest, FallOutBoundsComeFromTheLayout) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t role;
    bool pendingObjectiveOnIt;
    float x, y;
    bool lost;
    bool fails;
  };
  // Camera x -10..10, y 0..20; explicit fail x maximum 5, others derived.
  const Case cases[] = {
      {"falls-out object inside", 0x1000, 0, false, 0, 10, false, false},
      {"falls-out object past explicit x maximum", 0x1000, 0, false, 6, 10, false, true},
      {"falls-out object past derived x minimum", 0x1000, 0, false, -41, 10, false, true},
      {"falls-out object below camera minimum + 5", 0x1000, 0, false, 0, 4, false, true},
      {"start object allowed to camera minimum - 5", 0x100, 0, true, 0, -4, false, false},
      {"start object below camera minimum - 5", 0x100, 0, true, 0, -6, false, true},
      {"falls-out object above derived y maximum", 0x1000, 0, false, 0, 36, false, true},
      {"key object out but not needed", 0, 2, false, 9, 10, false, false},
      {"key object out while needed", 0, 2, true, 9, 10, false, true},
      {"plain object out", 0, 0, true, 9, 10, false, false},
      {"lost object inside", 0x1000, 0, false, 0, 10, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearObjects();
    // No object named "nothing" is created, so neither objective can complete and a failure can
    // come only from the fall-out test. The choice decides whether x is still needed by a pending
    // objective, which matters for the key object.
    const std::string objective = c.pendingObjectiveOnIt
                                      ? R"({ ObjectiveType 1 ObjectA "x" ObjectB "nothing" } )"
                                      : R"({ ObjectiveType 1 ObjectA "nothing" ObjectB "other" } )";
    LoadPuzzle("PuzzleObjectives [ " + objective + "]",
               "object L Layout { CameraMoveXMin -10 CameraMoveXMax 10 CameraMoveYMin 0 CameraMoveYMax 20 "
               "ObjectFailXMax 5 }");
    // Fetched after the load, since the layout belongs to the level that was just loaded.
    current.layout =
        reinterpret_cast<const datamodel::Layout*>(datamodel::FindDataObject("Layout", "L")->mpData);
    GameObject* x = Create("Crate", "x", 0, 10, c.flags);
    x->role = c.role;
    Build();
    SetupObjectives();
    // Moved after arming, and the world is not stepped afterwards, so gravity cannot shift the
    // object from the position under test.
    Body(x)->SetXForm(p2Vec2(c.x, c.y), 0);
    // The position stays inside the bounds in this case, so the flag alone has to bring the
    // failure.
    if (c.lost) gob::GetPhysicsComponent(x)->flags |= PhysicsSharedState::kOutOfBounds;
    ++clock;
    objectives.UpdateObjectives(current, {0.1f, 1.0f / 30, clock});
    EXPECT_EQ(objectives.ResultBits() == kResultFailure, c.fails);
  }
}

// For types 4 and 5 the names are dictionary entries, so "Crate" matches an object named "c". A
// result of 0 means still undecided. Type 13 can fail by itself: a burst caused by something other
// than B ends the puzzle although its condition is the default.
TEST_F(ObjectivesTest, ContactKindsAndBursts) {
  struct Obj {
    const char* entry;
    const char* name;
    float x, y;
    uint32_t flags;
  };
  struct Case {
    const char* name;
    std::string objective;
    std::vector<Obj> objects;
    uint8_t bits;
  };
  const Obj ground{"Ground", "b", 0, -0.5f, 0};
  const Case cases[] = {
      {"entry on B",
       R"(ObjectiveType 4 ObjectA "Crate" ObjectB "b")",
       {ground, {"Crate", "c", 0, 0.49f, 0}},
       kResultSuccess},
      {"player's object of the entry on B",
       R"(ObjectiveType 4 ObjectA "Crate" ObjectB "b")",
       {ground, {"Crate", "c", 0, 0.49f, 0x2}},
       0},
      {"player's object allowed",
       R"(ObjectiveType 4 ObjectA "Crate" ObjectB "b" CategoriesIncludePlayerObjects 1)",
       {ground, {"Crate", "c", 0, 0.49f, 0x2}},
       kResultSuccess},
      {"two entries meet",
       R"(ObjectiveType 5 ObjectA "Ground" ObjectB "Crate")",
       {ground, {"Crate", "c", 0, 0.49f, 0}},
       kResultSuccess},
      {"two bursts reach the count",
       R"(ObjectiveType 10 ObjectA "a" Counter 2)",
       {{"Spike", "a", 0, 5, 0}, {"Balloon", "p", 0.3f, 5, 0}, {"Balloon", "q", -0.3f, 5, 0}},
       kResultSuccess},
      {"two bursts short of the count",
       R"(ObjectiveType 10 ObjectA "a" Counter 3)",
       {{"Spike", "a", 0, 5, 0}, {"Balloon", "p", 0.3f, 5, 0}, {"Balloon", "q", -0.3f, 5, 0}},
       0},
      {"burst",
       R"(ObjectiveType 6 ObjectA "a")",
       {{"Spike", "s", 0, 5, 0}, {"Balloon", "a", 0.3f, 5, 0}},
       kResultSuccess},
      {"burst by B",
       R"(ObjectiveType 13 ObjectA "a" ObjectB "b")",
       {{"Spike", "b", 0, 5, 0}, {"Balloon", "a", 0.3f, 5, 0}},
       kResultSuccess},
      {"burst by another",
       R"(ObjectiveType 13 ObjectA "a" ObjectB "b")",
       {{"Spike", "b", 10, 5, 0}, {"Spike", "c", 0, 5, 0}, {"Balloon", "a", 0.3f, 5, 0}},
       kResultFailure},
      {"unknown type",
       R"(ObjectiveType 16 ObjectA "a" ObjectB "b")",
       {ground, {"Crate", "a", 0, 0.49f, 0}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearObjects();
    LoadPuzzle("PuzzleObjectives [ { " + c.objective + " } ]");
    for (const Obj& o : c.objects) ASSERT_NE(Create(o.entry, o.name, o.x, o.y, o.flags), nullptr);
    Build();
    SetupObjectives();
    // The objects overlap or touch from the start, so three updates are enough for contacts and
    // bursts to be reported.
    for (int i = 0; i < 3; ++i) Play();
    EXPECT_EQ(objectives.ResultBits(), c.bits);
  }
}

// A full turn is about 6.283. Thirteen half-radian steps make 6.5 and pass in either direction.
// Seven steps from 3.0 end at angle 6.5 but cover just 3.5, so the starting angle must not count.
// The back-and-forth case moves 24 in total, yet its net turn peaks at 6.
TEST_F(ObjectivesTest, FullTurnCountsFromTheArmedPoseInOneDirection) {
  struct Case {
    const char* name;
    float start;
    std::vector<float> turns;
    bool completes;
  };
  const Case cases[] = {
      {"thirteen half-radian turns", 0, std::vector<float>(13, 0.5f), true},
      {"same turns backwards from near a half turn", 3.0f, std::vector<float>(13, -0.5f), true},
      {"seven turns from near a half turn", 3.0f, std::vector<float>(7, 0.5f), false},
      {"back and forth", 0, {3, 3, -3, -3, 3, 3, -3, -3}, false},
  };
  LoadPuzzle(R"(PuzzleObjectives [ { ObjectiveType 11 ObjectA "a" } ])");
  GameObject* a = Create("Crate", "a", 0, 5);
  // Sets the two matrix entries that carry the angle. The test calls `UpdateObjectives` directly
  // and does not step the world, so physics cannot overwrite them.
  auto pose = [a](float angle) {
    a->matrix.m[0][0] = std::cos(angle);
    a->matrix.m[0][1] = std::sin(angle);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float angle = c.start;
    pose(angle);
    SetupObjectives();
    // An update at the unturned pose comes first, so the turning is measured from `start`; when
    // `start` is 3.0, positive steps also cross the half turn where a measured angle jumps from
    // about 3.14 to -3.14.
    objectives.UpdateObjectives(current, {0.1f, 1.0f / 30, 0});
    for (float turn : c.turns) {
      angle += turn;
      pose(angle);
      objectives.UpdateObjectives(current, {0.1f, 1.0f / 30, 0});
    }
    EXPECT_EQ(objectives.Slot(0).completed != 0, c.completes);
  }
}

// The key object, role 2, gets the bonus whichever argument it is. The time bands apply to it: 1 s
// is turbo, 5 s plain and 16 s slow. A plain object earns GOAL_IN even at 1 s.
TEST_F(ObjectivesTest, GoalBonusGoesToTheKeyObjectByPlayTime) {
  // With no objectives in the puzzle, the bonuses recorded come from the direct calls below.
  LoadPuzzle("");
  GameObject* key = Create("Crate", "key", 0, 5);
  key->role = 2;
  GameObject* plain = Create("Crate", "plain", 3, 5);
  struct Case {
    float playTime;
    GameObject* x;
    GameObject* y;
    const char* bonus;
    GameObject* to;
  };
  const Case cases[] = {
      {1.0f, plain, key, "TURBO_GOAL", key},
      {5.0f, key, plain, "GOAL_IN", key},
      {16.0f, key, nullptr, "SLOW_GOAL", key},
      {1.0f, plain, nullptr, "GOAL_IN", plain},
  };
  SetupObjectives();
  for (const Case& c : cases) {
    sink.bonuses.clear();
    sink.bonusObjects.clear();
    // `CompleteObjective` takes no time of its own and uses the play time of the last update, so
    // that has to be set first.
    objectives.UpdateObjectives(current, {c.playTime, 1.0f / 30, 0});
    objectives.CompleteObjective(c.x, c.y);
    ASSERT_EQ(sink.bonuses.size(), 1u);
    EXPECT_EQ(sink.bonuses[0], c.bonus);
    EXPECT_EQ(sink.bonusObjects[0], c.to);
  }
}

// The visible names are numbered one 0, two 1, three 2 across both layouts; the hidden "secret"
// takes no number and is itself reported as absent.
TEST_F(ObjectivesTest, PuzzleIndexCountsVisiblePuzzlesOverEveryLayout) {
  ASSERT_TRUE(scene->LoadLevel(R"(
    object First Layout { LayoutPuzzles [ { PuzzleName "one" } { PuzzleName "secret" Hidden 1 }
                                          { PuzzleName "two" } ] }
    object Second Layout { LayoutPuzzles [ { PuzzleName "three" } ] }
    object Loose Puzzle { PuzzleName "Three" }
    object Missing Puzzle { PuzzleName "four" }
    object Secret Puzzle { PuzzleName "secret" }
  )")) << scene->error();
  // Looks a puzzle up by its data object name, while the index is found through its `PuzzleName`:
  // "Loose" is the object and "Three" the name that is matched.
  auto index = [](const char* name) {
    return GetPuzzleIndex(
        *reinterpret_cast<const datamodel::Puzzle*>(datamodel::FindDataObject("Puzzle", name)->mpData));
  };
  EXPECT_EQ(index("Loose"), 2);  // names match without case
  EXPECT_EQ(index("Missing"), -1);
  EXPECT_EQ(index("Secret"), -1);
}

}  // namespace
