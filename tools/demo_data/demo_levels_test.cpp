// The demo levels as the game meets them: each built, loaded over the real
// objects and physics world, its layout applied and its puzzle armed; the
// demo puzzle played through the Game and the level driver until its
// result; the models the templates name, sized to their physics; and the
// lights, theme and shadow region as the level resources hand them on.
#include "tools/demo_data/demo_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/time/time_manager.h"
#include "gameplay/driver/level_driver.h"
#include "framework/text/name_hash.h"
#include "gameplay/levels/level_puzzles.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/collision/collision_mesh.h"
#include "objects/level_resources/level_resources.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "physics/manager/physics_contact_listener.h"
#include "render/animation/anim_actor.h"
#include "render/animation/anim_bank.h"
#include "render/models/fpm_loader.h"
#include "render/models/model_render.h"
#include "services/streaming/resource_table.h"
#include "tools/anim_writer/anim_writer.h"
#include "tools/demo_data/demo_scene.h"

using demo_data::DemoLevel;
using gob::GameObject;
using gob::GameObjectManager;

namespace {

std::string Dictionary() {
  std::ifstream in(ZANVIL_DEMO_LEVEL_DIR "/dictionary.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The objective type each themed level shows.
const std::map<std::string, int32_t> kTypeOfLevel = {
    {"Theme_Park", 1}, {"Transport", 2},        {"Family_Home", 3},    {"Space", 4},
    {"Landscape", 5},  {"Ancient_History", 6},  {"Future_World", 7},   {"Skate", 8},
    {"Pirate", 9},     {"Gothic", 10},          {"Theme_Park_II", 11}, {"Family_Home_II", 12},
    {"Space_II", 13},  {"Future_World_II", 14}, {"Free_Zanvil", 15},
};

int32_t gClock = 0;
int32_t FakeClock() { return gClock; }

// Starts the level's puzzle when the driver restores the stored level, as
// the front end's puzzle choice would.
class PuzzleFrontEnd : public DriverFrontEnd {
 public:
  void RestoreStoredLevel() override {
    started = ObjectLevelManager::sInstance->StartPuzzle(demo_data::kDemoPuzzle);
    if (driver != nullptr) driver->SetupObjectives();
  }
  LevelDriver* driver = nullptr;
  bool started = false;
};

// The level as the player finds it: building, no puzzle started.
class FreeFrontEnd : public DriverFrontEnd {
 public:
  void RestoreStoredLevel() override {}
};

class DemoLevelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ZanvilMemoryStartupHook();
    ZanvilMemoryPostHeapHook();
  }

  void SetUp() override {
    // The levels' lights, themes and shadow regions are content records.
    datamodel::AddContentDataTypes();
    ConstructLevelTypeClients();
    demos = demo_data::DemoLevels(Dictionary());
  }

  void TearDown() override {
    levels.UnloadPuzzle();
    levels.UnloadLayout();
    scene.reset();
    if (outlineDelivered) SAS::ResourceRemoved(&outlineKey, outline.data());
    DestroyLevelTypeClients();
  }

  // A fresh scene with the level's block loaded and, when it places the
  // ramp, the ramp's outline delivered as the level stream would.
  void Load(const DemoLevel& demo) {
    levels.UnloadPuzzle();
    levels.UnloadLayout();
    scene.reset();
    scene.emplace("");
    ASSERT_TRUE(scene->ok()) << scene->error();
    std::string error;
    std::vector<uint8_t> block;
    ASSERT_TRUE(level_writer::Build(demo.level, &block, &error)) << error;
    ASSERT_TRUE(scene->LoadLevelBlock(std::move(block))) << scene->error();
    if (demo.usesRampOutline && !outlineDelivered) {
      outline = demo_data::RampOutline();
      SAS::MakeResourceKey(&outlineKey, demo_data::kRampOutlineName, "GOC");
      const uint32_t size = static_cast<uint32_t>(outline.size());
      ASSERT_TRUE(gob::GocTypeHandler().Load(outline.data(), size, nullptr));
      SAS::ResourceArrived(&outlineKey, outline.data(), size);
      outlineDelivered = true;
    }
  }

  const DemoLevel& Demo(const std::string& name) {
    for (const DemoLevel& d : demos) {
      if (d.name == name) return d;
    }
    ADD_FAILURE() << "no level " << name;
    return demos.front();
  }

  std::vector<DemoLevel> demos;
  std::optional<gob::PhysicsScene> scene;
  ObjectLevelManager levels;
  std::vector<uint8_t> outline;
  SAS::ResourceKey outlineKey;
  bool outlineDelivered = false;
};

bool NamesLiveObject(uint32_t id) { return GameObjectManager::Get().FindObjectById(id) != nullptr; }
bool NamesEntry(uint32_t id) { return GameObjectManager::Get().FindDictionaryEntryByHash(id) != nullptr; }

TEST_F(DemoLevelsTest, EveryLevelAppliesUnderItsTableNameAndArmsTheObjectiveItShows) {
  ASSERT_EQ(demos.size(), static_cast<size_t>(kLevelTableSize - 1));
  const std::vector<uint8_t> puzzleTable = demo_data::LevelPuzzleTable(demos);
  std::string tableError;
  ASSERT_TRUE(InstallLevelPuzzleTable(puzzleTable.data(), puzzleTable.size(), &tableError)) << tableError;
  std::set<int32_t> covered;
  for (size_t i = 0; i < demos.size(); ++i) {
    const DemoLevel& demo = demos[i];
    SCOPED_TRACE(demo.name);
    EXPECT_EQ(demo.name, LevelTable()[i + 1].name);  // table order, "NONE" left out
    Load(demo);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(levels.ApplyLayout());
    ASSERT_NE(levels.CurrentLayoutName(), nullptr);
    const LevelTableEntry* row = LevelTableFindByName(levels.CurrentLayoutName());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->name, demo.name);
    const CameraBounds camera = levels.GetCameraBounds();
    EXPECT_LT(camera.xMin, camera.xMax);
    EXPECT_LT(camera.yMin, camera.yMax);

    const datamodel::Layout& layout = *gCurrentLayout;
    const datamodel::StoredBlock& block = *levels.CurrentBlock();
    if (demo.name == "Home") {
      EXPECT_EQ(layout.LayoutPuzzles.count, 0u);
      EXPECT_EQ(layout.LayoutObjects.count, 17u);  // the yard and the hub's four doors
      continue;
    }
    ASSERT_EQ(layout.LayoutPuzzles.count,
              demo.name == demo_data::kDemoPuzzleLevel ? 4u : demo.name == "Landscape" ? 2u : 1u);
    if (demo.name == "Landscape") {
      EXPECT_STREQ(layout.LayoutPuzzles.In(block)[1].PuzzleName.In(block), demo_data::kBonusesPuzzle);
    }
    if (layout.LayoutPuzzles.count == 4u) {
      EXPECT_STREQ(layout.LayoutPuzzles.In(block)[1].PuzzleName.In(block), demo_data::kIntroPuzzle);
      EXPECT_STREQ(layout.LayoutPuzzles.In(block)[2].PuzzleName.In(block), demo_data::kGoKartPuzzle);
      EXPECT_STREQ(layout.LayoutPuzzles.In(block)[3].PuzzleName.In(block), demo_data::kFanPuzzle);
    }
    // The gallery numbers each puzzle by the game's own name hash of the
    // loaded layout; the free level's are not numbered.
    for (uint32_t p = 0; p < layout.LayoutPuzzles.count; ++p) {
      const uint32_t hash = layout.LayoutPuzzles.In(block)[p].PuzzleName.hash;
      EXPECT_EQ(LevelPuzzleNumber(HashNameNoCase(demo.name.c_str()), hash),
                demo.name == "Free_Zanvil" ? 0 : static_cast<int32_t>(p) + 1)
          << layout.LayoutPuzzles.In(block)[p].PuzzleName.In(block);
    }
    const std::string puzzleName = demo.name + "_Puzzle";
    EXPECT_STREQ(layout.LayoutPuzzles.In(block)[0].PuzzleName.In(block), puzzleName.c_str());
    ASSERT_TRUE(levels.StartPuzzle(puzzleName.c_str()));

    PuzzleObjectives objectives;
    objectives.SetupObjectives({gCurrentLayout, gCurrentPuzzle, &block, gCurrentSolutionKit != nullptr, 0});
    ASSERT_EQ(objectives.ObjectiveCount(), 1);
    const ObjectiveDef& def = objectives.Objective(0);
    EXPECT_EQ(def.type, kTypeOfLevel.at(demo.name));
    EXPECT_EQ(def.condition, 0);
    covered.insert(def.type);
    // Every name the objective gives is something the level has: a
    // misspelt one would leave the objective unreachable.
    const bool entries = def.type == 4 || def.type == 5;
    if (def.idA != 0) {
      EXPECT_TRUE(entries ? NamesEntry(def.idA) : NamesLiveObject(def.idA)) << "object A";
    }
    if (def.idB != 0) {
      EXPECT_TRUE(def.type == 5 ? NamesEntry(def.idB) : NamesLiveObject(def.idB)) << "object B";
    }
    for (int32_t n = 0; n < def.listCount; ++n) {
      EXPECT_TRUE(NamesLiveObject(def.list[n])) << "list " << n;
    }
  }
  std::set<int32_t> all;
  for (int32_t type = 1; type <= 15; ++type) all.insert(type);
  EXPECT_EQ(covered, all);
}

// The game as it runs a level: the Game with the play world and the level
// driver as its level and score parts, on the fake clock, 30 updates a second,
// each as the game runs it: the Game (driver, play, score, objectives), then
// the objects' update. The contact listener stamps contacts with the play
// time, as in the game.
struct PlaySession {
  PlaySession(ObjectLevelManager& levels, DriverFrontEnd* frontEnd) : driver{game, levels} {
    game.SetWorld(&world);
    world.score = &driver;
    GameParts parts;
    parts.level = &driver;
    parts.score = &driver;
    game.SetParts(parts);
    game.Start();
    driver.SetFrontEnd(frontEnd);
    driver.SetClock(&FakeClock);
    driver.Start();
    SetPhysicsClockSources(&GetPublishedPlayTime, nullptr);
    gClock = 0;
  }
  ~PlaySession() { SetPhysicsClockSources(nullptr, nullptr); }
  void Update() {
    gClock += 100;
    game.Update(&gClock);
    GameObjectManager::Get().Update();
  }
  void EnterLevel(const char* name) {
    ASSERT_TRUE(driver.RequestLevel(name));
    for (int i = 0; i < 60 && driver.DriverPhase() != static_cast<int32_t>(LevelPhase::kInLevel); ++i)
      Update();
    ASSERT_EQ(driver.DriverPhase(), static_cast<int32_t>(LevelPhase::kInLevel));
  }

  Game game;
  PhysicsPlayWorld world;
  LevelDriver driver;
};

// The pointer of the demo's player, at the ramp's place.
struct RampPointer : PlacementLinks {
  void PointerOnPlane(float* x, float* y) override {
    *x = demo_data::kDemoRampX;
    *y = demo_data::kDemoRampY;
  }
};

TEST_F(DemoLevelsTest, PlacingTheKitRampAndPressingPlaySolvesTheDemoPuzzle) {
  Load(Demo(demo_data::kDemoPuzzleLevel));
  if (HasFatalFailure()) return;
  PuzzleFrontEnd frontEnd;
  PlaySession session(levels, &frontEnd);
  frontEnd.driver = &session.driver;
  Game& game = session.game;
  LevelDriver& driver = session.driver;
  auto update = [&] { session.Update(); };
  session.EnterLevel(demo_data::kDemoPuzzleLevel);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frontEnd.started);
  ASSERT_NE(gCurrentPuzzle, nullptr);
  EXPECT_EQ(driver.PuzzleKind(), 3);  // an object puzzle with its kit

  // The player places the kit's ramp through the placement mode: the first
  // accept shows it, the second places it.
  RampPointer pointer;
  ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
  mode.SetLinks(&pointer);
  mode.OnGameStart();
  mode.Enter();
  GameActionSet accept{};
  accept.actions[kActionAccept] = {1, 1, 0};
  GameActionSet again = accept;
  mode.Update(accept);
  ASSERT_NE(mode.Preview(), nullptr);
  EXPECT_STREQ(mode.CurrentEntryName(), "Ramp");
  update();
  mode.Update(again);
  GameObject* ramp = nullptr;
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o;
       o = GameObjectManager::Get().NextObject(o)) {
    if (o->kind == 0 && std::string(o->name).rfind("Ramp_", 0) == 0) ramp = o;
  }
  ASSERT_NE(ramp, nullptr) << "the ramp was refused where the demo places it";
  EXPECT_NE(ramp->flags & gob::kFlagPlacedByPlayer, 0u);
  EXPECT_EQ(mode.GetObjectLimit(), 2);  // room left for the kit's plank
  EXPECT_NE(mode.Preview(), nullptr);
  mode.Leave();
  mode.SetLinks(nullptr);

  GameObject* fan = nullptr;
  GameObject* ball = nullptr;
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o;
       o = GameObjectManager::Get().NextObject(o)) {
    if (std::string(o->name) == "fan") fan = o;
    if (std::string(o->name) == "key_ball") ball = o;
  }
  ASSERT_TRUE(fan && ball);

  game.RequestPlayStop();
  update();
  ASSERT_FALSE(game.IsEditMode());
  // The fan switches on with play and blows the key ball down the slope:
  // its push waits in the ball's accumulator for the next world step.
  EXPECT_TRUE(gob::GetPhysicsComponent(fan)->active);
  const p2Vec2 push = gob::GetPhysicsComponent(ball)->body->mForce;
  EXPECT_GT(push.x, 1.0f);
  EXPECT_LT(push.y, 0.0f);
  while (!driver.Objectives().ResultDecided() && game.PlayTime() < 6.0f) update();
  const PuzzleObjectives& objectives = driver.Objectives();
  const int32_t score = driver.Score().Score();
  const int32_t tier = objectives.ResultTier();
  const float seconds = game.PlayTime();
  RecordProperty("score", score);
  RecordProperty("tier", tier);
  RecordProperty("play_ms", static_cast<int>(seconds * 1000));
  std::printf("demo puzzle: score %d, tier %d, solved after %.2f s of play\n", score, tier, seconds);
  ASSERT_EQ(objectives.ResultBits(), kResultSuccess) << "after " << seconds << " s";
  EXPECT_LT(seconds, 6.0f);
  // A kit puzzle gives its sparks for victory.
  EXPECT_EQ(tier, gCurrentPuzzle->SparksForVictory);
}

}  // namespace

namespace {

GameObject* Named(const char* name) {
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o;
       o = GameObjectManager::Get().NextObject(o)) {
    if (std::string(o->name) == name) return o;
  }
  return nullptr;
}

// The workshop in play: the launcher fires, a bolt goes through the
// teleporter and the vortex swallows one and goes with it.
TEST_F(DemoLevelsTest, TheLauncherTeleporterAndVortexActOnceYouPressPlay) {
  TimeManager::Reset(60.0f);  // the game's 40 ms update, which the teleports run on
  Load(Demo(demo_data::kDevicesLevel));
  if (HasFatalFailure()) return;
  FreeFrontEnd frontEnd;
  PlaySession session(levels, &frontEnd);
  Game& game = session.game;
  auto update = [&] { session.Update(); };
  session.EnterLevel(demo_data::kDevicesLevel);
  if (HasFatalFailure()) return;
  GameObject* launcher = Named("launcher");
  GameObject* teleporter = Named("teleporter");
  GameObject* vortex = Named("vortex");
  ASSERT_TRUE(launcher && teleporter && vortex);
  GameObject* exit = teleporter->GetNextPart();
  ASSERT_NE(exit, nullptr);

  game.RequestPlayStop();
  update();
  ASSERT_FALSE(game.IsEditMode());
  bool throughTheExit = false;
  gob::PhysicsComponent* swirl = gob::GetPhysicsComponent(vortex);
  while (game.PlayTime() < 5.0f && swirl->body != nullptr) {
    update();
    for (GameObject* o = GameObjectManager::Get().FirstObject(); o;
         o = GameObjectManager::Get().NextObject(o)) {
      // Above the floor to the right of the exit, moving: out of the teleporter.
      throughTheExit |=
          (o->flags & gob::kFlagCreatedInPlay) && o->matrix.m[3][0] > 1.5f && o->matrix.m[3][1] > 4.0f;
    }
  }
  std::printf("workshop: %d bolts fired, vortex gone after %.2f s of play\n",
              gob::GetPhysicsComponent(launcher)->firedCount, game.PlayTime());
  EXPECT_GE(gob::GetPhysicsComponent(launcher)->firedCount, 1);
  EXPECT_TRUE(throughTheExit);
  // The exit pulsed when the bolt came out.
  EXPECT_GE(gob::GetPhysicsComponent(exit)->teleportTime, 0.0f);
  // The vortex left the world together with the bolt it swallowed, and that
  // bolt, spawned in play, is gone for good once its effects played out.
  EXPECT_EQ(swirl->body, nullptr) << "the vortex swallowed nothing in 5 s of play";
  for (int i = 0; i < 30; ++i) update();
  int bolts = 0, swallowed = 0;
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o;
       o = GameObjectManager::Get().NextObject(o)) {
    if (!(o->flags & gob::kFlagCreatedInPlay)) continue;
    ++bolts;
    swallowed += gob::GetPhysicsComponent(o)->swallowed ? 1 : 0;
  }
  EXPECT_EQ(swallowed, 0);
  EXPECT_EQ(bolts, gob::GetPhysicsComponent(launcher)->firedCount - 1);
}

}  // namespace

namespace {

const char* Text(const datamodel::StoredString& s, const datamodel::StoredBlock& block) {
  const char* text = s.In(block);
  return text != nullptr ? text : "";
}

struct Bounds {
  float lo[2] = {1e9f, 1e9f};
  float hi[2] = {-1e9f, -1e9f};
  void Add(float x, float y) {
    lo[0] = std::min(lo[0], x);
    lo[1] = std::min(lo[1], y);
    hi[0] = std::max(hi[0], x);
    hi[1] = std::max(hi[1], y);
  }
};

// What a skin does with a model's bone name before it looks the skeleton's
// channel up: upper case, A-Z, 0-9 and '_' only.
std::string SkinBoneKey(const std::string& name) {
  std::string key;
  for (char c : name) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::isalnum(static_cast<unsigned char>(u)) || u == '_') key += u;
  }
  return key;
}

// The flag's skin takes each bone's rest position to the origin and its
// motion's pose back out: the motions must stand the chain where the model
// rests it (a mismatch folds the cloth away from the pole), and sway it.
TEST(DemoFlag, ItsMotionsStandTheBonesWhereTheModelRestsThem) {
  const anim_writer::Skeleton skeleton = anim_writer::DemoFlagSkeleton(1);
  const fpm8::LitModel* flag = nullptr;
  const std::vector<demo_data::DemoModel> models = demo_data::DemoModels(skeleton.boneNames);
  for (const demo_data::DemoModel& m : models) {
    if (m.name == "flag") flag = &m.model;
  }
  ASSERT_NE(nullptr, flag);
  ASSERT_EQ(flag->restPositions.size(), skeleton.parents.size());
  const std::vector<uint8_t> resource = anim_writer::WriteBank(anim_writer::DemoFlagBank(1));
  ASSERT_GT(resource.size(), kAnimBlockStart);
  const char* error = nullptr;
  const std::unique_ptr<AnimBank> bank = AnimLoadBank(
      resource.data() + kAnimBlockStart, static_cast<uint32_t>(resource.size() - kAnimBlockStart), &error);
  ASSERT_NE(nullptr, bank) << error;
  ASSERT_EQ(2u, bank->motions.size());
  for (const AnimMotion& motion : bank->motions) {
    float sway = 0.0f;
    for (int32_t f = 0; f < motion.frameCount; ++f) {
      std::vector<AnimBoneTransform> transforms(kAnimMaxTransforms);
      std::vector<float> floats(kAnimMaxFloats);
      AnimSampleMotion(f, transforms.data(), floats.data(), motion);
      std::vector<cMatrix> bones(skeleton.parents.size());
      for (size_t b = 0; b < bones.size(); ++b) {
        cMatrix local;
        AnimTransformToMatrix(transforms[b], local);
        const int32_t parent = skeleton.parents[b];
        if (parent < 0) {
          bones[b] = local;
        } else {
          cMatrix::Multiply(bones[b], local, bones[static_cast<size_t>(parent)]);
        }
        const auto& rest = flag->restPositions[b];
        const float dx = bones[b].m[3][0] - rest[0], dy = bones[b].m[3][1] - rest[1],
                    dz = bones[b].m[3][2] - rest[2];
        const float off = std::sqrt(dx * dx + dy * dy + dz * dz);
        EXPECT_LT(off, 0.5f) << "bone " << b << " frame " << f;
        sway = std::max(sway, off);
      }
    }
    EXPECT_GT(sway, 0.05f);
  }
}

TEST_F(DemoLevelsTest, EveryModelATemplateNamesIsBuiltOnThatPartsPhysicsShape) {
  Load(Demo("Home"));
  if (HasFatalFailure()) return;
  const anim_writer::Skeleton flag = anim_writer::DemoFlagSkeleton(1);
  std::map<std::string, const demo_data::DemoModel*> models;
  const std::vector<demo_data::DemoModel> built = demo_data::DemoModels(flag.boneNames);
  for (const demo_data::DemoModel& m : built) {
    EXPECT_TRUE(models.emplace(m.name, &m).second) << "two models named " << m.name;
    // The model loader takes it, from a 16-aligned block as streams deliver.
    const std::vector<uint8_t> bytes = fpm8::WriteLit(m.model).bytes;
    ASSERT_FALSE(bytes.empty()) << m.name;
    void* block = std::aligned_alloc(16, (bytes.size() + 15) / 16 * 16);
    std::memcpy(block, bytes.data(), bytes.size());
    EXPECT_TRUE(RFW::FpmLoader::Load(block, static_cast<uint32_t>(bytes.size()))) << m.name;
    std::free(block);
  }
  std::set<std::string> named;
  datamodel::DataObjectIterator entries("GameObjectDictionaryEntry");
  for (datamodel::DataObject* o = entries.Next(); o != nullptr; o = entries.Next()) {
    const datamodel::StoredBlock& block = o->resource->mpObjectsClone;
    const auto& entry = *reinterpret_cast<const datamodel::GameObjectDictionaryEntry*>(o->mpData);
    // A loader object shows as the level-select hub's icon, not as a model.
    if (entry.LevelLoader != 0 || entry.PuzzleLoader != 0 || entry.ScreenLoader != 0) continue;
    for (uint32_t i = 0; i < entry.ObjectDescriptors.count; ++i) {
      const datamodel::GameObjectDescriptor& part = entry.ObjectDescriptors.In(block)[i];
      const std::string partName = Text(part.Name, block);
      SCOPED_TRACE(partName);
      const std::string animated = Text(part.Animation.MeshName, block);
      if (!animated.empty()) {
        named.insert(animated);
        ASSERT_EQ(models.count(animated), 1u);
        const fpm8::LitModel& skin = models[animated]->model;
        EXPECT_EQ(skin.kind, 4u);
        ASSERT_EQ(skin.boneNames.size(), flag.boneNames.size());
        for (size_t b = 0; b < flag.boneNames.size(); ++b)
          EXPECT_EQ(SkinBoneKey(skin.boneNames[b]), SkinBoneKey(flag.boneNames[b]));
        EXPECT_EQ(skin.locatorBone, flag.boneNames.front());
        continue;
      }
      const std::string mesh = Text(part.Render.MeshName, block);
      const datamodel::PluginPhysicsDescriptor& physics = part.Physics;
      // Every part with a body is seen.
      ASSERT_FALSE(mesh.empty()) << "a part without a model";
      named.insert(mesh);
      ASSERT_EQ(models.count(mesh), 1u) << mesh;
      Bounds shape;
      for (uint32_t k = 0; k < physics.Polygons.count; ++k) {
        const datamodel::PluginPhysicsShape& polygon = physics.Polygons.In(block)[k];
        for (uint32_t v = 0; v < polygon.Vertices.count; ++v)
          shape.Add(polygon.Vertices.In(block)[v].X, polygon.Vertices.In(block)[v].Y);
      }
      if (physics.Circle.Radius > 0) {
        shape.Add(physics.Circle.Pos.X - physics.Circle.Radius, physics.Circle.Pos.Y - physics.Circle.Radius);
        shape.Add(physics.Circle.Pos.X + physics.Circle.Radius, physics.Circle.Pos.Y + physics.Circle.Radius);
      }
      if (std::string(Text(physics.ObjectCollisionMesh, block)) == demo_data::kRampOutlineName) {
        for (const auto& p : demo_data::RampOutlinePoints()) shape.Add(p[0], p[1]);
      }
      Bounds drawn;
      for (const fpm8::Vertex& v : models[mesh]->model.shapes.Vertices())
        drawn.Add(v.position[0], v.position[1]);
      for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(drawn.lo[axis], shape.lo[axis], 1e-5) << mesh << " axis " << axis;
        EXPECT_NEAR(drawn.hi[axis], shape.hi[axis], 1e-5) << mesh << " axis " << axis;
      }
      EXPECT_EQ(models[mesh]->model.kind, 2u);
      EXPECT_EQ(models[mesh]->model.flags & 1u, 1u);  // lit per object
      // Receiving the region's shadows takes all three: shadow type 9, the
      // receiver flag and a shader type with option letters ("BASE").
      EXPECT_EQ(part.Render.ShadowType, 9);
      EXPECT_NE(part.Render.ShadowReciever, 0u);
      char shader[64];
      EXPECT_TRUE(RFW::ModelRender::BuildShaderName(models[mesh]->model.shaderType, 0, shader)) << shader;
    }
  }
  std::set<std::string> all;
  for (const demo_data::DemoModel& m : built) all.insert(m.name);
  // The magnet level's own shelf and lamp and the railing level's railing and awning
  // are solids off the building plane named by those levels' templates
  // only; their bodies are small sensors.
  for (const char* own : {"shelf", "lamp", "railing", "awning"}) EXPECT_EQ(all.erase(own), 1u) << own;
  EXPECT_EQ(named, all);  // no model left unnamed
}

// What the level resources hand on to the renderer.
class RecordingLinks : public LevelResourceLinks {
 public:
  int32_t CreateLight() override { return nextLight++; }
  void SetLight(int32_t slot, const LightSettings& light) override { lights[slot] = light; }
  void SetShadowRegion(const ShadowRegionSettings& settings) override { regions.push_back(settings); }
  void SetFullScreenClut(uint32_t tableA, uint32_t tableB, float screenBlend, float) override {
    clutA = tableA;
    clutB = tableB;
    clutBlend = screenBlend;
  }
  int32_t nextLight = 0;
  std::map<int32_t, LightSettings> lights;
  std::vector<ShadowRegionSettings> regions;
  uint32_t clutA = 0, clutB = 0;
  float clutBlend = 0;
};

TEST_F(DemoLevelsTest, EveryLevelLightsTheYardCastsItsShadowsAndBringsItsTheme) {
  RecordingLinks links;
  LevelResources& resources = LevelResources::Get();
  LevelResources::ConstructTypeClients();
  resources.SetLinks(&links);
  Load(Demo(demo_data::kDemoPuzzleLevel));
  if (!HasFatalFailure()) {
    ASSERT_TRUE(levels.ApplyLayout());
    EXPECT_STREQ(levels.CurrentThemeName(), demo_data::kThemeName);

    // The level lights the sun; the theme brings the fill.
    ASSERT_EQ(links.lights.size(), 1u);
    const LightSettings& sun = links.lights[0];
    EXPECT_EQ(sun.kind, LightSettings::kDirectional);
    EXPECT_EQ(sun.shadowBits & 1u, 1u);
    EXPECT_EQ(sun.flags & 0xFu, 0xFu);  // lights everything
    // Towards the sun: up, in front of the yard (the camera's side) and to x below 0.
    EXPECT_GT(sun.direction[1], 0.5f);
    EXPECT_GT(sun.direction[2], 0.0f);
    EXPECT_LT(sun.direction[0], 0.0f);

    ASSERT_EQ(links.regions.size(), 1u);
    const datamodel::DobShadowRegion& region = links.regions[0].region;
    EXPECT_EQ(region.Extents.X, 40.0f);  // the floor's width
    EXPECT_EQ(region.Extents.Z, 8.0f);
    EXPECT_GT(region.LightCamHeight, region.Extents.Y);
    EXPECT_LT(region.LightCamNear, region.LightCamFar);
    EXPECT_EQ(region.DisableShadow, 0u);
    EXPECT_EQ(links.regions[0].flags & (1u << 24), 1u << 24);  // the flag's skin casts

    // The game asks for the layout's theme by its sky texture; it arrives
    // with its colour table.
    datamodel::DobEnvironmentalTheme* theme =
        resources.FindEnvironmentalTheme(datamodel::HashNameNoCase(demo_data::kSkyTexture));
    ASSERT_NE(theme, nullptr);
    resources.RequestEnvironmentalTheme(datamodel::HashNameNoCase(demo_data::kSkyTexture), false);
    for (int i = 0; i < 4; ++i) resources.Update();
    EXPECT_EQ(resources.ActiveTheme(), theme);
    ASSERT_EQ(links.lights.size(), 2u);
    const LightSettings& fill = links.lights[1];
    EXPECT_EQ(fill.kind, LightSettings::kAmbient);
    EXPECT_GT(fill.colour[2], fill.colour[0]);  // blue-grey
    // The decorations take their tint from it.
    uint32_t ambient = 0;
    ASSERT_TRUE(resources.ActiveThemeAmbient(&ambient));
    EXPECT_EQ(ambient, 0x605050u);
    EXPECT_EQ(links.clutA, datamodel::HashNameNoCase(demo_data::kClutName));
    EXPECT_EQ(links.clutB, 0u);
    EXPECT_EQ(links.clutBlend, 1.0f);
  }
  levels.UnloadPuzzle();
  levels.UnloadLayout();
  scene.reset();
  resources.SetLinks(nullptr);
  LevelResources::DestroyTypeClients();
}

}  // namespace
