// The level driver over real levels (written with the level writer), the
// real game objects, physics world and unlock manager, with a scripted front
// end standing in for the flows and cameras.
#include "gameplay/driver/level_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "gameplay/driver/driver_unlocks.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/unlock/unlock_manager.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/soundkit/sound_kit.h"
#include "tools/level_writer/level_writer.h"

using gob::GameObject;
using gob::GameObjectManager;
namespace sk = platform::soundkit;

namespace {

// Spliced into each level that MakeLevel builds, next to the stock ground and crate entries. Part
// order matters for Lamp: the hook is the second part, so the hook test reads part index 1.
const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Door GameObjectDictionaryEntry { ObjectDescriptors [ { Name "door" } ] LevelLoader 1 }
  object Lamp GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "shade" Physics { Shape 0 Mass 0.2 Circle { Radius 0.3 } } }
      { Name "hook" Physics { Shape 0 Mass 0.1 Hook 1 Circle { Radius 0.1 } } }
    ]
  }
  object Spark GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "spark" Physics { Shape 0 Mass 0 Circle { Radius 0.25 } } } ]
    Pickup 1
  }
  object Fan GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "fan" Physics { Shape 0 Mass 0 FanPower 6 FanAngle 90 Circle { Radius 0.2 } } } ]
  }
)";

// The front end as a script: answers set by the test, calls recorded.
class ScriptedFrontEnd : public DriverFrontEnd {
 public:
  bool GameFlowReady() override { return flowReady; }
  // With `project`, 10 interface units a world unit around (400, 225).
  bool WorldToInterface(float x, float y, float, float* screenX, float* screenY) override {
    // Without a projection the outputs stay unwritten, so a caller may use them only after a true
    // return.
    if (!project) return false;
    *screenX = 400 + 10 * x;
    *screenY = 225 - 10 * y;
    return true;
  }
  bool project = false;
  // Reading the request clears it, so one set by a test sends the driver into storage preparation
  // once. A later pass through phase 1 skips phase 2.
  bool TakeStoragePreparationRequest() override {
    const bool r = storageRequested;
    storageRequested = false;
    return r;
  }
  bool StartStoragePreparationTask() override {
    calls.push_back("storage task");
    return true;
  }
  bool StoragePreparationRunning() override { return storageRunning; }
  // Stands in for restoring a saved level: it starts the puzzle the test named, and only then has
  // the driver set up its objectives, because those come from the current puzzle. With an empty
  // name the level runs without a puzzle.
  void RestoreStoredLevel() override {
    calls.push_back("restore");
    if (!puzzle.empty()) {
      ObjectLevelManager::sInstance->StartPuzzle(puzzle.c_str());
      if (driver) driver->SetupObjectives();
    }
  }
  void RecordLevelVisited() override { calls.push_back("visited"); }
  bool ResourceLoadPending() override { return loadPending; }
  bool HudExists() override { return true; }
  bool HudShown() override { return hudShown; }
  void ShowHud() override {
    hudShown = true;
    calls.push_back("show hud");
  }
  bool LoadingScreenExists() override { return loadingScreen; }
  bool LoadingScreenConfirmed() override { return loadingConfirmed; }
  void InvokeProceedButton() override { ++proceedInvokes; }
  void CloseLoadingScreen() override {
    loadingScreen = false;
    calls.push_back("close loading");
  }
  // The callback is kept, not called, so the driver stays in phase 9 until the test invokes
  // puzzleInfoDone itself.
  void StartPuzzleInfoFlow(const datamodel::Puzzle*, std::function<void()> done) override {
    calls.push_back("puzzle info");
    puzzleInfoDone = std::move(done);
  }
  void BeginPuzzleFlow(const datamodel::Puzzle*) override { calls.push_back("failure flow"); }
  void StartSolutionReplayFlow() override { calls.push_back("replay"); }
  void ShowPlayerPuzzleStartScreen() override { calls.push_back("player puzzle start"); }
  void CloseCoverflow() override { calls.push_back("close coverflow"); }
  // Only the body text is recorded, so a test looks for the dialog by that exact string.
  void ShowDialog(const char* body, const char*, const char*) override { calls.push_back(body); }
  void ShowPlayerPuzzleResults(int32_t mode) override {
    calls.push_back("player results " + std::to_string(mode));
  }
  void AskShowSolution(const char* movie) override { calls.push_back(std::string("solution ") + movie); }
  // The results are copied because the pointer need not outlive the call. A null pointer still
  // records "genius" but adds no results, which lets a test tell a flow with sparks from one
  // without.
  void StartGeniusFlow(const PuzzleResults* results) override {
    calls.push_back("genius");
    if (results) geniusResults.push_back(*results);
  }
  void CameraFocusPosition(const DriverPoint& at) override { focuses.push_back(at); }
  DriverPoint CameraFocusOffset() override { return {0, 1, -2}; }
  // Answers true exactly flightUpdates times and then false: 3 gives true, true, true, false. The
  // first test keeps the counter from going below zero.
  bool CameraFlightRunning() override { return flightUpdates > 0 && flightUpdates--; }
  void CameraResetFocus() override { calls.push_back("reset focus"); }
  void ShowSplashScreen() override { calls.push_back("splash"); }
  void ReleaseSplashScreen() override { calls.push_back("splash gone"); }

  // Set by the fixture. RestoreStoredLevel needs it to call back into the driver.
  LevelDriver* driver = nullptr;
  std::string puzzle;
  bool flowReady = true;
  bool storageRequested = false;
  bool storageRunning = false;
  bool loadPending = false;
  bool hudShown = false;
  bool loadingScreen = false;
  bool loadingConfirmed = false;
  int proceedInvokes = 0;
  int flightUpdates = 0;
  std::function<void()> puzzleInfoDone;
  std::vector<std::string> calls;
  std::vector<DriverPoint> focuses;
  std::vector<PuzzleResults> geniusResults;

  bool Called(const std::string& what) const {
    for (const std::string& c : calls) {
      if (c == what) return true;
    }
    return false;
  }
};

class RecordingAudio : public GameAudio {
 public:
  void PlayAudioEvent(int32_t event) override { events.push_back(event); }
  std::vector<int32_t> events;
};

// Event ids are the case-insensitive hash of the name, the same hash PostedSounds compares with.
// Both must use the same function or the counts drop to zero.
class SoundLinks : public LayoutLinks {
 public:
  bool IsAudioEnabled() override { return true; }
  uint32_t SoundEventId(const char* name) override { return HashNameNoCase(name); }
};

class LevelUnlockLinks : public UnlockLinks {
 public:
  uint32_t CurrentLevelHash() override { return HashNameNoCase(level); }
  const char* level = "Home";
};

// Counts only the posts the sound kit accepted since the transcript was last reset, which SetUp
// does for each test.
int PostedSounds(const char* name) {
  int n = 0;
  for (const sk::CallRecord& r : sk::Transcript()) {
    if (r.call == sk::Call::kPostEvent && r.accepted && r.id == HashNameNoCase(name)) ++n;
  }
  return n;
}

// Globals, because the clock hooks are plain functions without a context. gMs feeds the
// TimeManager in DriverPlayTest and gClock feeds the driver in DriverTest. They outlive a test, so
// each fixture sets its own back to 0.
uint32_t gMs = 0;
uint32_t FakeMs() { return gMs; }
int32_t gClock = 0;
int32_t FakeClock() { return gClock; }

// Builds a level with a single layout called "Home", the name the tests request and under which
// the sparks are saved. The fail bounds of 100 units each way lie well outside what the tests
// place; the farthest object is at x = 25.
level_writer::Level MakeLevel(const std::vector<level_writer::Instance>& objects,
                              const std::vector<level_writer::Puzzle>& puzzles = {}) {
  level_writer::Level level;
  level.extraObjects = kDictionary;
  level_writer::Layout layout;
  layout.layoutName = "Home";
  layout.objects = objects;
  layout.puzzles = puzzles;
  layout.objectFailXMin = -100;
  layout.objectFailXMax = 100;
  layout.objectFailYMin = -100;
  layout.objectFailYMax = 100;
  level.layouts.push_back(layout);
  return level;
}

class DriverTest : public ::testing::Test {
 protected:
  // Runs once per suite, before the first fixture object exists, since the members already need
  // the memory set up. DriverPlayTest inherits it, so its suite runs the hooks as well.
  static void SetUpTestSuite() {
    ZanvilMemoryStartupHook();
    ZanvilMemoryPostHeapHook();
  }

  // The order matters: the type clients exist before the scene, and links, parts and clock are
  // handed over before the Init or Start of the object that takes them. The driver serves as both
  // the level and the score part of the game.
  void SetUp() override {
    ConstructLevelTypeClients();
    scene.emplace("");
    ASSERT_TRUE(scene->ok()) << scene->error();
    sk::SetInitialised(true);
    sk::ResetTranscript();
    unlockManager.SetLinks(&unlockLinks);
    unlockManager.Init();
    game.SetWorld(&world);
    world.score = &driver;
    GameParts parts;
    parts.level = &driver;
    parts.score = &driver;
    parts.audio = &audio;
    game.SetParts(parts);
    game.Start();
    driver.SetFrontEnd(&frontEnd);
    driver.SetUnlocks(&unlocks);
    driver.SetAudio(&audio);
    driver.SetSoundLinks(&soundLinks);
    driver.SetClock(&FakeClock);
    driver.Start();
    frontEnd.driver = &driver;
    gClock = 0;
  }

  // The layout is unloaded while the physics scene still exists, then scene and type clients go in
  // the reverse order of SetUp. The unlock links are detached because unlockLinks is declared
  // after unlockManager and is therefore destroyed before it.
  void TearDown() override {
    levels.UnloadLayout();
    scene.reset();
    DestroyLevelTypeClients();
    unlockManager.SetLinks(nullptr);
    sk::SetInitialised(false);
  }

  // A failed ASSERT in a helper like this one leaves only the helper. The test is marked as failed
  // but carries on in its own body.
  void Load(const level_writer::Level& level) {
    std::string error;
    std::vector<uint8_t> block;
    ASSERT_TRUE(level_writer::Build(level, &block, &error)) << error;
    ASSERT_TRUE(scene->LoadLevelBlock(std::move(block))) << scene->error();
  }

  // One driver step as the Game's update starts it, then the objects' update
  // that builds their bodies.
  int32_t Step() {
    // The driver runs first, so objects it creates in this step get their bodies from the update
    // in the same step. The clock moves by 120 ticks a step, and the phase returned is the one
    // after the step.
    driver.RunPhaseMachine();
    GameObjectManager::Get().Update();
    gClock += 120;
    return driver.DriverPhase();
  }
  // Takes no step if the driver is already in the phase. It returns the phase reached, so a caller
  // that compares it sees where the driver got stuck when the limit runs out.
  int32_t StepUntil(int32_t phase, int limit = 200) {
    for (int i = 0; i < limit && driver.DriverPhase() != phase; ++i) Step();
    return driver.DriverPhase();
  }
  bool ResultBlocked() const { return (game.PlayBlockFlags() & kPlayBlockResult) != 0; }

  std::optional<gob::PhysicsScene> scene;
  ObjectLevelManager levels;
  Game game;
  PhysicsPlayWorld world;
  // Holds references to game and levels, so both must be declared above it.
  LevelDriver driver{game, levels};
  ScriptedFrontEnd frontEnd;
  RecordingAudio audio;
  SoundLinks soundLinks;
  UnlockManager unlockManager;
  LevelUnlockLinks unlockLinks;
  // Wraps unlockManager by reference, so sparks recorded through the driver can be read back from
  // the manager. It must stay declared below it.
  UnlockManagerDriverUnlocks unlocks{unlockManager};
};

// The instance name is used too: the objectives in DriverPlayTest name "ground" as the object the
// crate has to land on.
level_writer::Instance Ground() { return level_writer::Place("ground", "Ground", 0, -0.5f); }

// The neighbours' resets, in the order the driver asks for them.
class RecordingServices : public DriverLevelServices {
 public:
  void StopCreativeChain() override { calls.push_back("chain"); }
  void ResetMagnetProps() override { calls.push_back("props"); }
  void ClearPaint() override { calls.push_back("paint"); }
  void RestoreTheme() override { calls.push_back("theme"); }
  void StopWeather() override { calls.push_back("weather"); }
  void LoadStoredCreation() override { calls.push_back("creation"); }
  void PlayLayoutMusic() override { calls.push_back("music"); }
  void ResetPlacementState() override { calls.push_back("placement"); }
  std::vector<std::string> calls;
};

// A creation mode that counts its recounts after a reset.
class CountingMode : public ToolStyle {
 public:
  Kind GetKind() const override { return Kind::kObjectPlacement; }
  void Update(GameActionSet&) override {}
  const char* GetShortName() const override { return "count"; }
  const char* GetStyleName() const override { return "CountingMode"; }
  void OnWorldReset() override { ++resets; }
  int resets = 0;
};

// ResetWorld asks only for the placement reset, while ReloadLevelState asks for the full list.
// Both notify the current mode.
TEST_F(DriverTest, ResetsTellTheNeighboursAndTheCurrentMode) {
  Load(MakeLevel({Ground()}));
  RecordingServices services;
  CountingMode mode;
  driver.SetServices(&services);
  game.SetCurrentMode(&mode);
  driver.ResetWorld();
  EXPECT_EQ(services.calls, (std::vector<std::string>{"placement"}));
  EXPECT_EQ(mode.resets, 1);
  services.calls.clear();
  driver.ReloadLevelState();
  // The stored creation is back before the mode recounts; the music last.
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"props", "paint", "theme", "weather", "creation", "music"}));
  // The counter is not cleared between the two calls, so 2 means one notification from each.
  EXPECT_EQ(mode.resets, 2);
  // The mode and the services are locals of this test, while the fixture outlives them, so the
  // pointers are taken back before they go out of scope.
  game.SetCurrentMode(nullptr);
  driver.SetServices(nullptr);
}

// RunResetFlow is called directly instead of through Step, so gClock stands still except where the
// test moves it. That makes the exact edge of the hold time testable.
TEST_F(DriverTest, TheResetFlowReloadsUnderTheSplashAndHoldsItThreeSeconds) {
  Load(MakeLevel({Ground()}));
  RecordingServices services;
  driver.SetServices(&services);
  struct Case {
    bool loadPending;
    // Without a pending load the flow goes from 2 straight to 4. With one it stays in 3 until the
    // load ends.
    std::vector<int32_t> states;  // after each step
  } cases[] = {{false, {2, 4}}, {true, {2, 3, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loadPending);
    frontEnd.calls.clear();
    services.calls.clear();
    frontEnd.loadPending = c.loadPending;
    driver.StartResetFlow();
    for (size_t i = 0; i < c.states.size(); ++i) {
      // Only the second case gets this far. Its load ends just before the fourth step, so the
      // states read 2, 3, 3, 4.
      if (i == 3) frontEnd.loadPending = false;
      driver.RunResetFlow();
      EXPECT_EQ(driver.ResetFlowState(), c.states[i]) << "step " << i;
    }
    EXPECT_EQ(frontEnd.calls, (std::vector<std::string>{"splash"}));
    // The stored creation comes back once per reset, however many steps the flow waited for the
    // load.
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "creation"), 1);
    // Held until more than 3 s after the restore, then let go.
    const int32_t restored = gClock;
    // The limit itself still counts as held: at exactly kResetSplashTicks the state stays 4, and
    // one tick later it returns to 0 and the splash is released.
    gClock = restored + LevelDriver::kResetSplashTicks;
    driver.RunResetFlow();
    EXPECT_EQ(driver.ResetFlowState(), 4);
    gClock = restored + LevelDriver::kResetSplashTicks + 1;
    driver.RunResetFlow();
    EXPECT_EQ(driver.ResetFlowState(), 0);
    EXPECT_EQ(frontEnd.calls, (std::vector<std::string>{"splash", "splash gone"}));
  }
  driver.SetServices(nullptr);
}

TEST_F(DriverTest, LevelStartWalksThePhasesAndBlocksPlayOutsideTheLevel) {
  Load(MakeLevel({Ground(), level_writer::Place("crate", "Crate", 0, 3)}));
  EXPECT_EQ(driver.DriverPhase(), 0);
  EXPECT_FALSE(driver.RequestLevel("home"));  // names are exact
  ASSERT_TRUE(driver.RequestLevel("Home"));
  // Every gate on the way is closed at first, so the rows below can open them one at a time and
  // show which phase waits for which.
  frontEnd.flowReady = false;
  frontEnd.storageRequested = true;
  frontEnd.storageRunning = true;
  frontEnd.loadingScreen = true;

  // The script runs before the step, and phase is what the driver must report after that step. A
  // row that expects the previous phase again proves a wait.
  struct Row {
    const char* what;
    std::function<void()> script;
    int32_t phase;
  };
  const std::vector<Row> rows = {
      {"waits for the game flow", [] {}, 1},
      {"storage preparation requested", [&] { frontEnd.flowReady = true; }, 2},
      {"waits for the storage task", [] {}, 2},
      {"level start", [&] { frontEnd.storageRunning = false; }, 3},
      {"puzzle start without a puzzle", [] {}, 4},
      {"waits for the resource load", [&] { frontEnd.loadPending = true; }, 4},
      {"resources ready", [&] { frontEnd.loadPending = false; }, 5},
      {"waits for the proceed prompt", [] {}, 5},
      {"request none", [&] { frontEnd.loadingConfirmed = true; }, 8},
      {"no puzzle", [] {}, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.script();
    EXPECT_EQ(Step(), row.phase);
    // Play is blocked by the result flag through the whole start, from phase 1 to phase 10. Only
    // phase 11 lifts it.
    EXPECT_TRUE(ResultBlocked());
  }
  EXPECT_TRUE(frontEnd.Called("storage task"));
  EXPECT_TRUE(frontEnd.Called("visited"));
  EXPECT_GT(frontEnd.proceedInvokes, 0);
  EXPECT_TRUE(frontEnd.Called("close loading"));
  EXPECT_EQ(PostedSounds("level_load_screen_stop"), 1);
  // The objects of the level exist once the start is through, and the physics manager is in edit
  // mode.
  EXPECT_NE(GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName("crate")), nullptr);
  EXPECT_EQ(PhysicsManager().GetEditMode(), 1);

  // Phase 10 shows the HUD and goes straight on.
  EXPECT_EQ(Step(), 11);
  EXPECT_TRUE(frontEnd.hudShown);
  EXPECT_FALSE(ResultBlocked());
  EXPECT_EQ(Step(), 11);

  // Leaving returns to phase 1 with the phase sound, once.
  audio.events.clear();
  driver.UnloadLevel();
  EXPECT_EQ(driver.DriverPhase(), 1);
  EXPECT_EQ(gCurrentLayout, nullptr);
  // The step goes from 1 directly to 3: the storage request was used up by the first start, so
  // phase 2 is not entered again.
  EXPECT_EQ(Step(), 3);
  EXPECT_EQ(audio.events, std::vector<int32_t>({60}));
}

TEST_F(DriverTest, APuzzleWaitsForItsStartFlow) {
  level_writer::Puzzle puzzle;
  puzzle.name = "Bridge";
  Load(MakeLevel({Ground()}, {puzzle}));
  // RestoreStoredLevel starts this puzzle during the level start. Without the name the driver
  // would pass from 8 to 10 as in the test above.
  frontEnd.puzzle = "Bridge";
  ASSERT_TRUE(driver.RequestLevel("Home"));
  EXPECT_EQ(StepUntil(9), 9);
  ASSERT_NE(gCurrentPuzzle, nullptr);
  EXPECT_TRUE(frontEnd.Called("puzzle info"));
  // Further steps do not leave phase 9; only the callback does.
  EXPECT_EQ(Step(), 9);
  // Calling an empty std::function throws, so the test stops here if the driver handed over no
  // callback.
  ASSERT_TRUE(frontEnd.puzzleInfoDone);
  frontEnd.puzzleInfoDone();
  EXPECT_EQ(Step(), 10);
  EXPECT_EQ(Step(), 11);
}

// The beam belongs to the layout and the lamps to the puzzle, so the hook has to find its target
// among objects that were not created with it.
TEST_F(DriverTest, APuzzlesHookedObjectsHangFromWhatTheyName) {
  level_writer::Puzzle puzzle;
  puzzle.name = "Hanging";
  level_writer::Instance lamp = level_writer::Place("lamp", "Lamp", 2, 4);
  lamp.attachHookToObject = "beam";
  level_writer::Instance stray = level_writer::Place("stray", "Lamp", -2, 4);
  stray.attachHookToObject = "nothing_of_that_name";
  puzzle.objects = {lamp, stray};
  Load(MakeLevel({Ground(), level_writer::Place("beam", "Crate", 2, 6)}, {puzzle}));
  frontEnd.puzzle = "Hanging";
  ASSERT_TRUE(driver.RequestLevel("Home"));
  ASSERT_EQ(StepUntil(5), 5);

  // Follows the part chain index times from the named object. It gives null for an unknown object
  // or an index past the last part, so the callers check before they dereference.
  auto part = [](const char* object, int index) {
    GameObject* o = GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(object));
    for (int i = 0; o != nullptr && i < index; ++i) o = o->GetNextPart();
    return o != nullptr ? gob::GetPhysicsComponent(o) : nullptr;
  };
  GameObject* beam = GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName("beam"));
  ASSERT_NE(beam, nullptr);
  ASSERT_NE(part("lamp", 1), nullptr);
  // The hook part hangs, not the first part; a missing target leaves it free.
  EXPECT_EQ(part("lamp", 1)->attachReference.object, beam);
  EXPECT_EQ(part("lamp", 0)->attachReference.object, nullptr);
  EXPECT_EQ(part("stray", 1)->attachReference.object, nullptr);
}

// The edit highlights are offered the key objects and (outside puzzles) the
// locked objects that are not goals, each framed by its shapes as the view
// shows them; without a view they have no rectangle to draw.
TEST_F(DriverTest, HighlightCandidatesAreTheMarkedObjectsWithTheirScreenRectangles) {
  level_writer::Instance key = level_writer::Place("key", "Crate", 2, 3);
  key.keyObject = true;
  Load(MakeLevel({Ground(), key, level_writer::Place("locked", "Crate", -4, 1),
                  level_writer::Place("goal", "Crate", 6, 1), level_writer::Place("plain", "Crate", 9, 1)}));
  ASSERT_TRUE(driver.RequestLevel("Home"));
  ASSERT_EQ(StepUntil(5), 5);
  auto find = [](const char* name) {
    return GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
  };
  ASSERT_NE(find("goal"), nullptr);
  // In this test 0x400 marks a locked object and 0x200 a goal. The goal crate carries both and
  // must drop out, and the plain crate carries neither, which leaves the key and the locked crate.
  find("locked")->flags |= 0x400;
  find("goal")->flags |= 0x400 | 0x200;

  std::vector<HighlightCandidate> got = driver.HighlightCandidates();
  ASSERT_EQ(got.size(), 2u);
  for (const HighlightCandidate& c : got) EXPECT_FALSE(c.hasShapes);

  frontEnd.project = true;
  got = driver.HighlightCandidates();
  ASSERT_EQ(got.size(), 2u);
  // The order of the candidates is not part of the contract, so they are told apart by
  // isKeyObject. The assertion below catches the case where neither is a key.
  const HighlightCandidate& framed = got[0].isKeyObject ? got[0] : got[1];
  const HighlightCandidate& locked = got[0].isKeyObject ? got[1] : got[0];
  ASSERT_TRUE(framed.isKeyObject);
  EXPECT_TRUE(framed.hasShapes);
  // The key crate stands at (2, 3), so its centre shows at x = 400 + 20 = 420 and y = 225 - 30 =
  // 195. Its half width of 0.5 becomes 5 interface units, giving 415 to 425 and 190 to 200. Since
  // y is flipped, top is the smaller number.
  EXPECT_NEAR(framed.rect.left, 415, 0.5);
  EXPECT_NEAR(framed.rect.right, 425, 0.5);
  EXPECT_NEAR(framed.rect.top, 190, 0.5);
  EXPECT_NEAR(framed.rect.bottom, 200, 0.5);
  EXPECT_EQ(HighlightMarks(framed, false), uint32_t{kMarkFrame});
  EXPECT_EQ(locked.flags & 0x400u, 0x400u);
  EXPECT_EQ(HighlightMarks(locked, false), uint32_t{kMarkLock});
}

// What the fans blow: two stamps, one in front of the fan and one behind.
class TwoStamps : public FanStampHost {
 public:
  std::vector<StampMotion> Stamps() override { return stamps; }
  // Takes over the whole list, so a second FanStamps call starts from the speeds the first one
  // left.
  void SetVelocities(const std::vector<StampMotion>& s) override { stamps = s; }
  // The fan at (0, 3) shows at (400, 195), so the stamps lie at its height, 100 units to the right
  // and 100 to the left. The first is at rest, the second moves at vx = 1.
  std::vector<StampMotion> stamps{{500, 195, 0, 0}, {300, 195, 1, 0}};
};

// A fan blows the host's stamps from where its body shows on the screen,
// along the body's facing; without a fan they only slow down.
TEST_F(DriverTest, FansBlowTheStampsOfTheHostFromTheirBodiesPlaces) {
  Load(MakeLevel({Ground(), level_writer::Place("fan", "Fan", 0, 3)}));
  ASSERT_TRUE(driver.RequestLevel("Home"));
  ASSERT_EQ(StepUntil(5), 5);
  TwoStamps host;
  driver.FanStamps();  // no host: nothing
  driver.SetFanStampHost(&host);
  frontEnd.project = true;
  driver.FanStamps();
  // The stamp in front is 500 - 400 = 100 units from the fan and gains 1 - 100/600, about 0.833,
  // all of it along x because the fan faces that way.
  EXPECT_NEAR(host.stamps[0].vx, 1.0f - 100.0f / 600.0f, 1e-4f);
  EXPECT_NEAR(host.stamps[0].vy, 0.0f, 1e-4f);
  // The stamp behind gets no push and only slows down, from 1 to 0.9. The next call, with the fan
  // off the screen, multiplies by 0.9 again and gives 0.81.
  EXPECT_NEAR(host.stamps[1].vx, 0.9f, 1e-5f);
  frontEnd.project = false;  // the fan is off the screen
  driver.FanStamps();
  EXPECT_NEAR(host.stamps[1].vx, 0.81f, 1e-5f);
  driver.SetFanStampHost(nullptr);
}

TEST_F(DriverTest, GameModeRequestsGoStraightIntoTheLevel) {
  Load(MakeLevel({Ground()}));
  struct Case {
    int32_t request;
    const char* flow;
  };
  for (const Case c :
       {Case{1, "replay"}, Case{2, "player puzzle start"}, Case{3, "player puzzle start"},
        Case{4, "player puzzle start"}, Case{5, "close coverflow"}, Case{6, "close coverflow"}}) {
    SCOPED_TRACE(c.request);
    frontEnd.calls.clear();
    // The previous round leaves its own mode behind, so each one starts again from mode 0.
    game.SetGameMode(0);
    ASSERT_TRUE(driver.RequestLevel("Home"));
    ASSERT_TRUE(driver.SetGameModeRequest(c.request));
    // From the second round on the driver was already in phase 11. Had RequestLevel left it there,
    // StepUntil would return without a step and the check for the flow would fail.
    EXPECT_EQ(StepUntil(11), 11);
    EXPECT_EQ(game.GameMode(), c.request);
    // The request is used up by the start, so the next level start is an ordinary one.
    EXPECT_EQ(driver.GameModeRequest(), 0);
    EXPECT_TRUE(frontEnd.Called(c.flow));
    EXPECT_FALSE(frontEnd.Called("visited"));  // a request does not count as a visit
  }
  // Values just outside the modes are refused and reported with false.
  EXPECT_FALSE(driver.SetGameModeRequest(7));
  EXPECT_FALSE(driver.SetGameModeRequest(-1));
}

// A save taken in a test keeps no level: leaving the test must bring back the
// mode the test was started from, or the building is never saved again.
TEST_F(DriverTest, LeavingATestReturnsToTheModeItStartedFrom) {
  Load(MakeLevel({Ground()}));
  struct Case {
    int32_t before;
    int32_t request;
    int32_t after;
  };
  // Of these starting modes only 6 is restored; 0, 5 and 3 all end in 0. The last case starts the
  // test from the same mode it requests.
  for (const Case c : {Case{0, 2, 0}, Case{6, 2, 6}, Case{5, 2, 0}, Case{3, 3, 0}}) {
    // Packs both numbers into one for the failure message: 62 means started from mode 6 with
    // request 2.
    SCOPED_TRACE(c.before * 10 + c.request);
    game.SetGameMode(c.before);
    ASSERT_TRUE(driver.RequestLevel("Home"));
    ASSERT_TRUE(driver.SetGameModeRequest(c.request));
    ASSERT_EQ(StepUntil(11), 11);
    ASSERT_EQ(game.GameMode(), c.request);
    driver.ReturnFromTest();
    EXPECT_EQ(game.GameMode(), c.after);
  }
}

TEST_F(DriverTest, TwoNewlyUnlockedLoadersFlyCelebrateFlyAndReturn) {
  Load(MakeLevel({Ground(), level_writer::Place("LoaderBeach", "Door", 4, 0),
                  level_writer::Place("LoaderPier", "Door", -6, 2)}));
  // Two newly unlocked loaders in the slots, after an empty one.
  struct Slots : DriverUnlocks {
    // Skips empty slots, so the zero in front does not hide the loaders behind it. Zero also
    // stands for "none left".
    uint32_t FirstNewlyUnlocked() override {
      for (uint32_t h : slots) {
        if (h) return h;
      }
      return 0;
    }
    // Emptying the slot is what lets the driver move on, because FirstNewlyUnlocked then returns
    // the next loader.
    void RemoveNewlyUnlocked(uint32_t h) override {
      for (uint32_t& s : slots) {
        if (s == h) s = 0;
      }
    }
    uint32_t slots[4] = {0, HashNameNoCase("LoaderBeach"), HashNameNoCase("LoaderPier"), 0};
  } slots;
  driver.SetUnlocks(&slots);
  frontEnd.flightUpdates = 3;
  ASSERT_TRUE(driver.RequestLevel("Home"));
  EXPECT_EQ(StepUntil(6), 6);
  ASSERT_EQ(frontEnd.focuses.size(), 1u);
  EXPECT_FLOAT_EQ(frontEnd.focuses[0].x, 4);
  EXPECT_FLOAT_EQ(frontEnd.focuses[0].y, 4);  // plus four times the focus offset
  // The loader is placed at (4, 0) and the front end's offset is (0, 1, -2). Four times that
  // offset gives y = 0 + 4 and z = 4 * -2 = -8.
  EXPECT_FLOAT_EQ(frontEnd.focuses[0].z, -8);

  // The flight runs three updates, then the celebration of 60.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(), 6);
  // The fourth step finds the flight over and enters the celebration, which posts the unlock
  // sound.
  EXPECT_EQ(Step(), 7);
  EXPECT_EQ(PostedSounds("GUI_level_unlock"), 1);
  int celebrated = 0;
  while (driver.DriverPhase() == 7) {
    // The step that leaves phase 7 is counted too, so 60 is the full length of the celebration.
    Step();
    ++celebrated;
    EXPECT_TRUE(ResultBlocked());
  }
  EXPECT_EQ(celebrated, 60);
  // The first loader is cleared by the end of its celebration, and the driver is already back in
  // phase 6 with the camera sent to the second one.
  EXPECT_EQ(slots.slots[1], 0u);
  EXPECT_EQ(driver.DriverPhase(), 6);
  ASSERT_EQ(frontEnd.focuses.size(), 2u);
  EXPECT_FLOAT_EQ(frontEnd.focuses[1].x, -6);

  // With no flight left the very next step goes on to the celebration.
  frontEnd.flightUpdates = 0;
  EXPECT_EQ(Step(), 7);
  EXPECT_EQ(PostedSounds("GUI_level_unlock"), 2);
  // The focus is given back only after the last loader, not between the two.
  EXPECT_FALSE(frontEnd.Called("reset focus"));
  // The limit of 100 leaves room for the 60 steps of the second celebration and the remaining
  // phases.
  EXPECT_EQ(StepUntil(11, 100), 11);
  EXPECT_TRUE(frontEnd.Called("reset focus"));
  EXPECT_EQ(slots.FirstNewlyUnlocked(), 0u);
}

TEST_F(DriverTest, ALoaderMissingFromTheLevelIsClearedWithoutAFlight) {
  Load(MakeLevel({Ground()}));
  struct Slots : DriverUnlocks {
    uint32_t FirstNewlyUnlocked() override { return slot; }
    void RemoveNewlyUnlocked(uint32_t h) override {
      if (slot == h) slot = 0;
    }
    uint32_t slot = HashNameNoCase("LoaderMoon");
  } slots;
  driver.SetUnlocks(&slots);
  ASSERT_TRUE(driver.RequestLevel("Home"));
  // No object has this name, so the driver drops the hash and goes on to phase 8. A hash left in
  // place would be offered again each time the driver asks.
  EXPECT_EQ(StepUntil(8), 8);
  EXPECT_EQ(slots.slot, 0u);
  EXPECT_TRUE(frontEnd.focuses.empty());
  EXPECT_EQ(StepUntil(11), 11);
}

// Play through the real Game loop on a fake clock: the TimeManager runs the
// fixed updates, the Game runs the driver, play and the objectives.
class DriverPlayTest : public DriverTest, public TimeManagerCallbacks {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Step is not used in this fixture, so gClock would stand still. Time comes from gMs through
    // the TimeManager instead.
    driver.SetClock(nullptr);
    level_writer::Puzzle bridge;
    bridge.name = "Bridge";
    bridge.isContraptionPuzzle = true;
    // The boundaries decide the result tier by the number of the player's own objects: none gives
    // tier 3, while two are over the first boundary but within the second and give tier 2.
    bridge.par3SparkBoundary = 1;
    bridge.par2SparkBoundary = 2;
    level_writer::Objective landed;
    landed.type = 1;
    landed.objectA = "a";
    landed.objectB = "ground";
    landed.time = 0.2f;
    bridge.objectives = {landed};
    // The variants are copied after the objective is filled in, so all three puzzles wait for
    // crate "a" to rest on the ground for 0.2 s. In Trap, condition 1 turns that same event into a
    // failure.
    level_writer::Puzzle trap = bridge;
    trap.name = "Trap";
    trap.objectives[0].condition = 1;
    level_writer::Puzzle sparks = bridge;
    sparks.name = "Sparks";
    sparks.isContraptionPuzzle = false;
    sparks.isPickupPuzzle = true;
    // The sparks sit at x = 10 and 12, away from the crate falling at x = 0, so the crate does not
    // collect them and the test decides which are touched.
    sparks.objects = {level_writer::Place("s1", "Spark", 10, 5), level_writer::Place("s2", "Spark", 12, 5)};
    Load(MakeLevel({Ground(), level_writer::Place("a", "Crate", 0, 3)}, {bridge, trap, sparks}));
    gMs = 0;
    // The fake source is in place before the TimeManager is created, so it does not start from
    // real time. The callbacks come last, when everything they use is ready.
    TimeManager::SetMsSource(FakeMs);
    TimeManager::ClearTimes();
    TimeManager::Instance();
    TimeManager::Reset(60.0f);
    TimeManager::SetCallbacks(this);
  }
  void TearDown() override {
    // The callbacks point to this fixture, so they are removed before anything they call is torn
    // down.
    TimeManager::SetCallbacks(nullptr);
    TimeManager::Destroy();
    TimeManager::SetMsSource(nullptr);
    DriverTest::TearDown();
  }
  void OnUpdate(const int32_t* time) override {
    game.Update(time);
    GameObjectManager::Get().Update();
    ++updates;
  }
  void OnRender(const int32_t*) override {}

  // A tick of 10 ms need not run a fixed update, so the loop counts the updates that ran and not
  // the ticks.
  void RunUpdates(int n) {
    const int target = updates + n;
    while (updates < target) {
      gMs += 10;
      TimeManager::Tick();
    }
  }
  // Runs updates until the driver reaches the phase; false after `limit`.
  bool RunUntilPhase(int32_t phase, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (driver.DriverPhase() == phase) return true;
      RunUpdates(1);
    }
    return driver.DriverPhase() == phase;
  }
  // Stops in phase 9 to finish the puzzle info flow by hand, then goes on to editing. It needs a
  // puzzle name, because without a puzzle the driver does not stop in phase 9.
  void EnterLevel(const char* puzzle) {
    frontEnd.puzzle = puzzle;
    ASSERT_TRUE(driver.RequestLevel("Home"));
    ASSERT_TRUE(RunUntilPhase(9, 20));
    frontEnd.puzzleInfoDone();
    ASSERT_TRUE(RunUntilPhase(11, 5));
  }
  // The request is only taken up by the next update, so one is run here and the caller can check
  // the mode right away.
  void PressPlayStop() {
    game.RequestPlayStop();
    RunUpdates(1);
  }
  // Row 3 of the matrix holds the position. All these crates share the name "mine", so the test
  // removes them by searching until none is found.
  static GameObject* PlayerCrate(float x) {
    cMatrix m = cMatrix::kIdentity;
    m.m[3][0] = x;
    return GameObjectManager::Get().CreateObject("Crate", "mine", m, 0, 0x2);
  }

  int updates = 0;
};

TEST_F(DriverPlayTest, SolvingAContraptionRecordsItsSparksByTierOnlyOnce) {
  EnterLevel("Bridge");
  ASSERT_NE(gCurrentPuzzle, nullptr);
  // Two objects of the player's own: tier 2.
  ASSERT_NE(PlayerCrate(20), nullptr);
  ASSERT_NE(PlayerCrate(25), nullptr);
  RunUpdates(1);

  for (int solve = 0; solve < 2; ++solve) {
    SCOPED_TRACE(solve);
    PressPlayStop();
    ASSERT_FALSE(game.IsEditMode());
    // The crate falls onto the ground and stays on it for 0.2 s.
    ASSERT_TRUE(RunUntilPhase(12, 150));
    // The first solve has two objects of the player's own and the second has none, which gives
    // tiers 2 and 3.
    EXPECT_EQ(driver.Objectives().ResultTier(), solve == 0 ? 2 : 3);
    EXPECT_TRUE(ResultBlocked());
    PressPlayStop();  // refused while the result holds play
    EXPECT_FALSE(game.IsEditMode());
    ASSERT_TRUE(RunUntilPhase(13, 20));
    RunUpdates(3);
    ASSERT_EQ(frontEnd.geniusResults.size(), static_cast<size_t>(solve + 1));
    EXPECT_EQ(driver.DriverPhase(), 13);  // until the results flow returns to editing
    // The results flow ends by stopping play.
    game.StopPlay(true);
    RunUpdates(1);
    EXPECT_EQ(driver.DriverPhase(), 11);
    EXPECT_FALSE(ResultBlocked());
    // Second solve: the player's objects are gone, tier 3.
    while (GameObject* o = GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName("mine")))
      GameObjectManager::Get().DestroyObject(o);
    RunUpdates(1);
  }
  const PuzzleResults& first = frontEnd.geniusResults[0];
  EXPECT_EQ(first.puzzle, gCurrentPuzzle);
  // The first solve has all 6 sparks to earn and tier 2 asks for 3, so 3 are new.
  EXPECT_EQ(first.itemsAvailable, 6);
  EXPECT_EQ(first.recordAsked, 3);
  EXPECT_EQ(first.newItems, 3);
  EXPECT_EQ(first.levelSparks, 3);
  const PuzzleResults& second = frontEnd.geniusResults[1];
  // With 3 of 6 already recorded, 3 remain. Tier 3 asks for 6, of which only 6 - 3 = 3 are new,
  // and the level total rises from 3 to 6.
  EXPECT_EQ(second.itemsAvailable, 3);
  EXPECT_EQ(second.recordAsked, 6);
  EXPECT_EQ(second.newItems, 3);
  EXPECT_EQ(second.levelSparks, 6);
  EXPECT_EQ(driver.LastResult().puzzleNameHash, gCurrentPuzzle->PuzzleName.hash);
  // One volume reset and one event 3 for each of the two solves, however many updates the result
  // phases lasted.
  EXPECT_EQ(PostedSounds("Reset_object_volume"), 2);
  EXPECT_EQ(std::count(audio.events.begin(), audio.events.end(), 3), 2);
}

// A stop counts towards the solution offer only while the puzzle still has
// sparks to earn; the offer goes to the front end with the level's movie.
TEST_F(DriverPlayTest, StopsCountForTheSolutionOfferUntilThePuzzleIsCompleted) {
  EnterLevel("Bridge");
  uint32_t hash = 0;
  EXPECT_TRUE(driver.PuzzleCountsForHint(&hash));
  EXPECT_EQ(hash, StringHashUntil("Bridge", '\0'));
  driver.AskShowSolution("FeContraptionSolution8.gfx");
  EXPECT_TRUE(frontEnd.Called("solution FeContraptionSolution8.gfx"));
  // Six is all the contraption puzzle has to give, so from here on a stop no longer counts.
  unlocks.RecordSparks("Bridge", 6);
  EXPECT_FALSE(driver.PuzzleCountsForHint(&hash));
  game.StopPlay(true);
  // With the puzzle unloaded the question must still be answerable, and the answer is no.
  ObjectLevelManager::sInstance->UnloadPuzzle();
  EXPECT_FALSE(driver.PuzzleCountsForHint(&hash));
}

// A stopped play's pickups are forgotten: the solve commits only the pickups
// of the play that solved, under their own indices, into the saved profile.
TEST_F(DriverPlayTest, OnlyThePickupsOfTheSolvingPlayAreCommitted) {
  EnterLevel("Sparks");
  ASSERT_NE(gCurrentPuzzle, nullptr);
  // Sets the flag directly instead of bringing a body into contact. The pickup becomes pending
  // only in an update that runs while play is on.
  auto touch = [](const char* name) {
    GameObject* o = GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
    ASSERT_NE(o, nullptr);
    o->flags |= gob::kFlagPickupTouched;
  };
  PressPlayStop();
  touch("s1");
  touch("s2");
  RunUpdates(1);
  // Both touches are pending, not yet saved. The stop that follows has to discard them.
  ASSERT_EQ(unlockManager.PendingPickups(), 2);
  PressPlayStop();  // stopped before the crate lands
  ASSERT_TRUE(game.IsEditMode());

  PressPlayStop();
  touch("s2");
  ASSERT_TRUE(RunUntilPhase(13, 200));
  RunUpdates(2);
  ASSERT_EQ(frontEnd.geniusResults.size(), 1u);
  const PuzzleResults& r = frontEnd.geniusResults[0];
  EXPECT_EQ(r.itemsAvailable, 3);
  // Only s2 was touched in this play. If the stopped play still counted, more than one pickup
  // would be committed.
  EXPECT_EQ(r.recordAsked, 1);
  EXPECT_EQ(r.committedPickups, 1);
  EXPECT_EQ(r.levelSparks, 1);

  // Saves the profile and loads it into a second manager, so the checks below read what was stored
  // and not what the first manager still has in memory.
  std::vector<uint32_t> words(UnlockManager::kUnlockingDataWords, 0);
  ASSERT_TRUE(unlockManager.SaveToProfile(words.data(), words.size()));
  UnlockManager loaded;
  loaded.SetLinks(&unlockLinks);
  loaded.Init();
  loaded.LoadFromProfile(words.data(), words.size());
  EXPECT_EQ(loaded.GetCount("Home"), 1);
  EXPECT_EQ(loaded.CountPickups("Home", "Sparks"), 1);
  // The item name is the puzzle's name hash in lower-case hex followed by "_Pickup" and the index.
  // Eight digits, eight more characters and the terminator make 17, which fits the buffer.
  char first[32];
  std::snprintf(first, sizeof first, "%x_Pickup0", HashNameNoCase("Sparks"));
  EXPECT_TRUE(loaded.IsUnlocked(HashNameNoCase("Home"), HashNameNoCase(first)));
  loaded.SetLinks(nullptr);
  game.StopPlay(true);
  RunUpdates(1);
}

TEST_F(DriverPlayTest, AFailureStaysShownUntilThePlayerStops) {
  EnterLevel("Trap");
  PressPlayStop();
  // Phase 14 starts the failure flow and holds play; phase 15 keeps the failure on show and
  // releases it.
  ASSERT_TRUE(RunUntilPhase(14, 150));
  EXPECT_TRUE(frontEnd.Called("failure flow"));
  EXPECT_TRUE(ResultBlocked());
  ASSERT_TRUE(RunUntilPhase(15, 20));
  RunUpdates(10);
  EXPECT_EQ(driver.DriverPhase(), 15);
  // Play and stop stay possible while the failure is shown.
  EXPECT_FALSE(ResultBlocked());
  PressPlayStop();
  EXPECT_TRUE(game.IsEditMode());
  RunUpdates(1);
  EXPECT_EQ(driver.DriverPhase(), 11);
  // The ten extra updates in phase 15 do not repeat the failure event.
  EXPECT_EQ(std::count(audio.events.begin(), audio.events.end(), 4), 1);
}

TEST_F(DriverPlayTest, SuccessIsHandedToTheFlowOfTheGameMode) {
  struct Case {
    int32_t request;
    const char* flow;
  };
  for (const Case c : {Case{1, "genius"}, Case{2, "$GUI_TEST_UGP_COMPLETE"}, Case{3, "player results 3"},
                       Case{4, "player results 4"}}) {
    SCOPED_TRACE(c.request);
    frontEnd.calls.clear();
    frontEnd.puzzle = "Bridge";
    ASSERT_TRUE(driver.RequestLevel("Home"));
    // A mode request skips phase 9, so EnterLevel, which waits for that phase, cannot be used
    // here.
    ASSERT_TRUE(driver.SetGameModeRequest(c.request));
    ASSERT_TRUE(RunUntilPhase(11, 20));
    PressPlayStop();
    ASSERT_TRUE(RunUntilPhase(13, 200));
    RunUpdates(2);
    // Two more updates have run in phase 13, so a count of exactly one shows that the flow is not
    // started again while the driver waits there.
    EXPECT_EQ(std::count(frontEnd.calls.begin(), frontEnd.calls.end(), c.flow), 1);
    EXPECT_TRUE(frontEnd.geniusResults.empty());  // no sparks outside the level's own play
    game.StopPlay(true);
    RunUpdates(1);
    // Stopping play leads back to editing in these modes too, and the next round requests the
    // level again from there.
    EXPECT_EQ(driver.DriverPhase(), 11);
  }
}

}  // namespace
