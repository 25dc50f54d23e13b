// Cost of following a puzzle's objectives for one play update, on a level
// whose puzzle record holds 15 objectives, one of each type 1-15, among 30
// falling crates and balls over a ground. The objective table arms at most
// 10 of them (records 11-15, types 11-15, are never read), so what is
// measured is types 1-10. Type 3 has no rule that completes it, which keeps
// the result undecided: the measured updates are the ones the Game makes
// while it still asks.
//
// BM_UpdateObjectives times `PuzzleObjectives::UpdateObjectives` alone;
// BM_DriverObjectiveUpdate the level driver's share of a play update (phase
// machine, score, objectives). Between the timed calls the world steps and
// the objects update, untimed; every 90 updates (3 s of play) play is
// stopped and started again so that the bodies keep falling and colliding.
// Counter "update_share" is the timed work's part of a 33.3 ms update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "bench/brief_run.h"
#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/driver/level_driver.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "platform/soundkit/sound_kit.h"
#include "tools/level_writer/level_writer.h"

namespace {

constexpr double kUpdateSeconds = 1.0 / 30.0;

// Only the timed calls count towards the minimum time, and each comes with a
// world step many times its cost: the brief run fixes the count instead.
void BriefIterations(benchmark::internal::Benchmark* b) {
  if (BriefBenchRun()) b->Iterations(20);
}

const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Ball GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ball" Physics { Shape 0 Mass 1 Restitution 0.4 Circle { Radius 0.4 } } } ]
  }
  object Block GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "block" Physics { Shape 1 Mass 0.5 BuildingBlock 1
      Polygons [ { Vertices [ { X -0.6 Y -0.3 } { X 0.6 Y -0.3 } { X 0.6 Y 0.3 } { X -0.6 Y 0.3 } ] } ] } } ]
  }
  object Pad GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "pad" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -3 Y 0 } { X 3 Y 0 } { X 3 Y 0.2 } { X -3 Y 0.2 } ] } ] } } ]
  }
  object Gate GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "gate" Physics { Shape 1 Mass 0 Sensor 1
      Polygons [ { Vertices [ { X -0.1 Y 0 } { X 0.1 Y 0 } { X 0.1 Y 3 } { X -0.1 Y 3 } ] } ] } } ]
  }
  object Button GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "button" Physics { Shape 1 Mass 0 Button 1 ActivationTime 0.5
      Polygons [ { Vertices [ { X -0.5 Y 0 } { X 0.5 Y 0 } { X 0.5 Y 0.2 } { X -0.5 Y 0.2 } ] } ] } } ]
  }
  object Pin GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "pin" Physics { Shape 1 Mass 0 Sharp 1
      Polygons [ { Vertices [ { X -0.1 Y 0 } { X 0.1 Y 0 } { X 0 Y 0.8 } ] } ] } } ]
  }
  object Balloon GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "balloon" Physics { Shape 0 Mass 0.1 Burstable 1 Circle { Radius 0.5 } } } ]
  }
  object Eater GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "eater" Physics { Shape 1 Mass 0 Eater 1
      Polygons [ { Vertices [ { X -0.6 Y 0 } { X 0.6 Y 0 } { X 0.6 Y 1.2 } { X -0.6 Y 1.2 } ] } ] } } ]
  }
  object Food GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "food" Physics { Shape 0 Mass 0.2 Edible 1 Circle { Radius 0.25 } } } ]
  }
)";

level_writer::Objective Objective(int32_t type, const char* a = "", const char* b = "", float time = 0) {
  level_writer::Objective o;
  o.type = type;
  o.objectA = a;
  o.objectB = b;
  o.time = time;
  return o;
}

level_writer::Level BenchLevel() {
  using level_writer::Place;
  level_writer::Layout layout;
  layout.layoutName = "Home";
  layout.objects = {Place("ground", "Ground", 0, -0.5f)};
  layout.cameraMoveXMin = -20;
  layout.cameraMoveXMax = 20;
  layout.cameraMoveYMin = -2;
  layout.cameraMoveYMax = 15;
  layout.objectFailXMin = -60;
  layout.objectFailXMax = 60;
  layout.objectFailYMin = -10;
  layout.objectFailYMax = 60;

  level_writer::Puzzle puzzle;
  puzzle.name = "Everything";
  level_writer::Instance keyBall = Place("ball_1", "Ball", -1, 4);
  keyBall.keyObject = true;
  puzzle.objects = {keyBall,
                    Place("ball_2", "Ball", 6, 6),
                    Place("goal", "Pad", 0, 0),
                    Place("gate", "Gate", 8, 0),
                    Place("button", "Button", -8, 0),
                    Place("balloon", "Balloon", 12, 5),
                    Place("pin", "Pin", 12, 0),
                    Place("eater", "Eater", -12, 0),
                    Place("food", "Food", -12, 4),
                    Place("block_1", "Block", 2, 5)};
  for (int i = 0; i < 30; ++i) {
    puzzle.objects.push_back(Place(std::string(i % 2 ? "b" : "c") + std::to_string(i),
                                   i % 2 ? "Ball" : "Crate", -15.0f + 2.0f * static_cast<float>(i % 15),
                                   3.0f + 2.0f * static_cast<float>(i / 15)));
  }
  level_writer::Objective together = Objective(7, "", "goal", 2);
  together.objectList = {"c0", "c2", "c4"};
  level_writer::Objective feed = Objective(10, "eater");
  feed.counter = 2;
  puzzle.objectives = {Objective(1, "ball_1", "goal", 1),
                       Objective(2, "", "", 100),
                       Objective(3, "ball_1", "goal"),
                       Objective(4, "Ball", "goal"),
                       Objective(5, "Ball", "Block"),
                       Objective(6, "balloon"),
                       together,
                       Objective(8, "", "goal"),
                       Objective(9, "button"),
                       feed,
                       Objective(11, "ball_2"),
                       Objective(12, "ball_1", "gate"),
                       Objective(13, "balloon", "pin"),
                       Objective(14, "ball_1"),
                       Objective(15, "ball_1")};
  layout.puzzles = {puzzle};
  level_writer::Level level;
  level.extraObjects = kDictionary;
  level.layouts = {layout};
  return level;
}

int32_t gClock = 0;
int32_t BenchClock() { return gClock; }

class StartPuzzleOnRestore : public DriverFrontEnd {
 public:
  void RestoreStoredLevel() override {
    ObjectLevelManager::sInstance->StartPuzzle("Everything");
    driver->SetupObjectives();
  }
  LevelDriver* driver = nullptr;
};

struct Scene {
  std::optional<gob::PhysicsScene> physics;
  ObjectLevelManager levels;
  Game game;
  PhysicsPlayWorld world;
  LevelDriver driver{game, levels};
  StartPuzzleOnRestore frontEnd;
  float playTime = 0;

  bool Build() {
    ZanvilMemoryStartupHook();
    ZanvilMemoryPostHeapHook();
    ConstructLevelTypeClients();
    physics.emplace("");
    std::vector<uint8_t> block;
    std::string error;
    if (!physics->ok() || !level_writer::Build(BenchLevel(), &block, &error)) return false;
    if (!physics->LoadLevelBlock(std::move(block))) return false;
    game.SetWorld(&world);
    world.score = &driver;
    GameParts parts;
    parts.level = &driver;
    parts.score = &driver;
    game.SetParts(parts);
    game.Start();
    frontEnd.driver = &driver;
    driver.SetFrontEnd(&frontEnd);
    driver.SetClock(&BenchClock);
    driver.Start();
    if (!driver.RequestLevel("Home")) return false;
    for (int i = 0; i < 30 && driver.DriverPhase() != static_cast<int32_t>(LevelPhase::kInLevel); ++i)
      Update();
    if (gCurrentPuzzle == nullptr || driver.Objectives().ObjectiveCount() != kMaxObjectives) return false;
    Replay();
    return !game.IsEditMode();
  }

  void Update() {
    gClock += 100;
    game.Update(&gClock);
    gob::GameObjectManager::Get().Update();
  }

  // Back to the build and into play again, so the pile falls and collides
  // instead of resting asleep.
  void Replay() {
    // The sound kit stand-in records every call; keep its transcript small.
    platform::soundkit::ResetTranscript();
    game.StopPlay(true);
    game.RequestPlayStop();
    Update();
    playTime = 0;
  }

  // The world's part of an update, outside the timed work.
  void Advance() {
    gClock += 100;
    game.StepWorld();
    gob::GameObjectManager::Get().Update();
    playTime += static_cast<float>(kUpdateSeconds);
  }

  ObjectiveLevel Level() const {
    return {gCurrentLayout, gCurrentPuzzle, levels.CurrentBlock(), gCurrentSolutionKit != nullptr,
            game.GameMode()};
  }
};

Scene* TheScene() {
  static Scene* scene = [] {
    auto* s = new Scene;
    return s->Build() ? s : nullptr;
  }();
  return scene;
}

template <typename Measure>
void TimeEachUpdate(benchmark::State& state, Scene& s, Measure measure) {
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    if (++n % 90 == 0) s.Replay();
    s.Advance();
    const auto t0 = std::chrono::steady_clock::now();
    measure();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  if (s.driver.Objectives().ResultDecided())
    state.SkipWithError("the result was decided; the updates measured less");
  state.counters["update_share"] = total / static_cast<double>(state.iterations()) / kUpdateSeconds;
}

void BM_UpdateObjectives(benchmark::State& state) {
  Scene* s = TheScene();
  if (s == nullptr) {
    state.SkipWithError("the level did not load");
    return;
  }
  PuzzleObjectives& objectives = s->driver.Objectives();
  TimeEachUpdate(state, *s, [&] {
    const ObjectivePlayClock clock{s->playTime, static_cast<float>(kUpdateSeconds), gClock};
    benchmark::DoNotOptimize(objectives.UpdateObjectives(s->Level(), clock));
  });
}
BENCHMARK(BM_UpdateObjectives)->UseManualTime()->Apply(BriefIterations);

void BM_DriverObjectiveUpdate(benchmark::State& state) {
  Scene* s = TheScene();
  if (s == nullptr) {
    state.SkipWithError("the level did not load");
    return;
  }
  TimeEachUpdate(state, *s, [&] {
    s->driver.RunPhaseMachine();
    s->driver.UpdateScore();
    s->driver.UpdateObjectives();
  });
}
BENCHMARK(BM_DriverObjectiveUpdate)->UseManualTime()->Apply(BriefIterations);

}  // namespace

BENCHMARK_MAIN();
