// The placement mode in a headless level: real game objects, the real
// physics world, a level with puzzles, and scripted actions and pointer.
#include "gameplay/placement/object_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/budget/budget_bar.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/script_manager/script_manager.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/physics_render.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"
#include "objects/render_plugin/render_plugin.h"
#include "objects/spatial_grid/spatial_grid.h"
#include "physics/manager/c2d_physics_manager.h"
#include "platform/moviekit/moviekit.h"
#include "tools/colmesh/colmesh.h"
#include "tools/level_writer/level_writer.h"
#include "objects/collision/collision_mesh.h"
#include "services/streaming/resource_table.h"

using gob::GameObject;
using gob::GameObjectManager;

namespace {

const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry + R"(
  object Block GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "block" CanBePlaced 1 Physics { Shape 1 Mass 1 BuildingBlock 1 BuildingBlockLayer1 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Box GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "box" CanBePlaced 1 Physics { Shape 1 Mass 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
    ToolTipName "Wooden box"
  }
  object Hook GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "hook" CanBePlaced 1 Physics { Shape 0 Mass 1 Hook 1 Circle { Radius 0.2 } } } ]
  }
  object Peg GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "peg" Physics { Shape 1 Mass 1
      Polygons [ { Vertices [ { X -0.25 Y -0.25 } { X 0.25 Y -0.25 } { X 0.25 Y 0.25 } { X -0.25 Y 0.25 } ] } ]
      HookPoints { HookPointPos [ { X 0 Y 2 } ] } } } ]
  }
  object Lantern GameObjectDictionaryEntry {
    ObjectDescriptors [
      { Name "lantern_hook" CanBePlaced 1 Physics { Shape 0 Mass 0.2 Hook 1 Circle { Radius 0.15 } } }
      { Name "lantern_lamp" Physics { Shape 1 Mass 1
        Polygons [ { Vertices [ { X -0.3 Y -1.3 } { X 0.3 Y -1.3 } { X 0.3 Y -0.7 } { X -0.3 Y -0.7 } ] } ]
        Joint { Attach 2 Type 2 Offset { X 0 Y -0.7 } MaxDistance 1.6 } } }
    ]
    ObjectPlacedSound "Place_Lantern"
  }
  object SolidSensor GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "solid_sensor" Physics { Shape 1 Mass 0 Sensor 1 SensorSolidInEditMode 1
      Polygons [ { Vertices [ { X -1 Y -1 } { X 1 Y -1 } { X 1 Y 1 } { X -1 Y 1 } ] } ] } } ]
  }
  object Sensor GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "sensor" Physics { Shape 1 Mass 0 Sensor 1
      Polygons [ { Vertices [ { X -1 Y -1 } { X 1 Y -1 } { X 1 Y 1 } { X -1 Y 1 } ] } ] } } ]
  }
  object UGP_Sensor_Square GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "goal" Physics { Shape 1 Mass 0 Sensor 1
      Polygons [ { Vertices [ { X -1 Y -1 } { X 1 Y -1 } { X 1 Y 1 } { X -1 Y 1 } ] } ] } } ]
  }
  object PlacementRegion GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "region" } ]
  }
  object Wall GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "wall" CanBePlaced 1 Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
    WorldObject 1
  }
  object Scenery GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "slab" Render { PickingCollisionMeshHIGH "slab_hi" } } ]
    WorldObject 1
  }
  object Smoker GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "smoker" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] }
      VFX { Effects [ { Purpose 1 OefName "puff" } { Purpose 2 OefName "launch" } { Purpose 6 OefName "glow" }
                      { Purpose 6 } ] } } ]
  }
)";

level_writer::Level TestLevel() {
  using level_writer::Place;
  level_writer::Layout layout;
  layout.layoutName = "Yard";
  layout.objects = {Place("ground", "Ground", 0, -0.5f)};
  layout.cameraMoveXMin = -20;
  layout.cameraMoveXMax = 20;
  layout.cameraMoveYMin = -2;
  layout.cameraMoveYMax = 15;
  level_writer::Puzzle kit;
  kit.name = "Kit";
  kit.solutionKits = {{"Box", "Block", "Hook", "Wall"}};
  kit.objectLimit = 2;
  level_writer::Puzzle contraption;
  contraption.name = "Contraption";
  contraption.isContraptionPuzzle = true;
  contraption.par2SparkBoundary = 3;
  level_writer::Puzzle bare;
  bare.name = "Bare";
  bare.isContraptionPuzzle = true;
  level_writer::Puzzle plain;
  plain.name = "Plain";
  level_writer::Puzzle anti = kit;
  anti.name = "Anti";
  anti.objectLimit = 0;
  anti.placementRegions = {{"no", true, 2, 0, 6, 4}};
  level_writer::Puzzle inside = anti;
  inside.name = "Inside";
  inside.placementRegions = {{"yes", false, -5, 0, 5, 10}};
  level_writer::Puzzle hooks;
  hooks.name = "Hooks";
  hooks.solutionKits = {{"Lantern"}};
  layout.puzzles = {kit, contraption, bare, plain, anti, inside, hooks};
  level_writer::Level level;
  level.layouts = {layout};
  return level;
}

// The pointer and what the mode sends out, recorded.
struct Links : PlacementLinks {
  void PointerOnPlane(float* x, float* y) override {
    *x = px;
    *y = py;
  }
  GameObject* HoverCandidate() override {
    GameObjectManager& m = GameObjectManager::Get();
    for (GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o)) {
      if (o->kind == 0 && PhysicsManager().IsPointInsideObject(o, px, py)) return o;
    }
    return nullptr;
  }
  void PlayAudioEvent(int32_t event) override { events.push_back(event); }
  void PlaySoundByName(const char* name) override { named.push_back(name); }
  MovieSlot* HudMovie() override { return hud; }
  int32_t SparksTotal() override { return sparks; }
  // On to the radial menu, as the game sends it.
  void SendContextMenu(const ContextItem* items, int32_t count) override {
    std::vector<RadialMenuItem> menu;
    for (int32_t i = 0; i < count; ++i)
      menu.push_back({items[i].identifier, items[i].label, items[i].direction, items[i].textKey, "Blue",
                      items[i].enabled});
    RadialMenu::SetContextMenu(menu.data(), count);
  }
  void RequestContextMenu() override { ++contextRequests; }
  bool ContextPageOpen() override { return contextPage; }
  void ShowDialog(const char* key, std::function<void()> confirmed) override {
    dialogs.push_back(key);
    if (confirmed) confirmed();
  }
  bool IsUnlocked(const gob::GameObjectDictionaryEntry* entry) override {
    datamodel::DataObject* object = GameObjectManager::Get().GetEntryDataObject(entry);
    return object == nullptr || locked.count(object->InstanceName.text) == 0;
  }
  float EffectEmissionLoad(const char* name) override {
    auto it = emission.find(name);
    return it != emission.end() ? it->second : 0.0f;
  }
  bool PointerRay(cVector* origin, cVector* direction) override {
    if (!camera) return false;
    *origin = eye;
    const float dx = px - eye.x, dy = py - eye.y, dz = -eye.z;
    const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
    *direction = cVector{dx / l, dy / l, dz / l, 0};
    return true;
  }
  void PlacementRefused(PlacementRefusal why) override { refusals.push_back(why); }
  bool Heard(int32_t event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  float px = 0, py = 0;
  bool camera = false;
  std::vector<PlacementRefusal> refusals;  // why, per refused accept
  cVector eye{0, 4, 30, 1};
  std::vector<int32_t> events;
  std::vector<std::string> named;
  std::vector<std::string> dialogs;
  MovieSlot* hud = nullptr;
  int32_t sparks = 0;
  int contextRequests = 0;
  bool contextPage = false;
  std::map<std::string, float> emission;
  std::set<std::string> locked;
};

// The render services' side of what the mode draws.
struct RecordedRenderServices : PhysicsRenderServices {
  struct Drawn {
    TransientPrimitive::Kind kind;
    uint16_t renderObject;
    std::vector<PrimitiveVertex> vertices;
  };
  void* LoadTexture(uint32_t, const char* name) override {
    textures.push_back(name);
    return &textures;
  }
  void ReleaseTexture(void*) override {}
  int32_t FindLayerSlot(const char* name) override {
    layers.push_back(name);
    return static_cast<int32_t>(layers.size());
  }
  uint16_t CreateRenderObject(void*, int32_t slot, int32_t, const char*) override {
    return static_cast<uint16_t>(100 + slot);
  }
  void ReleaseRenderObject(uint16_t) override {}
  void SubmitPrimitive(void*, const TransientPrimitive& p) override {
    drawn.push_back({p.kind, p.renderObject, std::vector<PrimitiveVertex>(p.vertices, p.vertices + p.count)});
  }
  std::vector<std::string> textures, layers;
  std::vector<Drawn> drawn;
};

// The coverflow list the mode sends, as "<thumbnail> <number>".
struct CoverflowHud : GameHud {
  bool CoverflowLoaded() override { return true; }
  bool CoverflowBegin() override {
    list.clear();
    return true;
  }
  void CoverflowAddThumbnail(const char* name, int32_t number) override {
    list.push_back(std::string(name) + " " + std::to_string(number));
  }
  std::vector<std::string> list;
};

GameObject* Find(const char* name) {
  return GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
}

p2Body* BodyOf(GameObject* o) {
  gob::PhysicsComponent* c = gob::GetPhysicsComponent(o);
  return c != nullptr ? c->body : nullptr;
}

class PlacementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    GameObjectManager::Get().InstallPlugin(gob::kPluginSpatialGrid, &gob::PluginSpatialGrid::Get());
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    std::string description = level_writer::Describe(TestLevel());
    ASSERT_TRUE(scene->LoadLevel(description)) << scene->error();
    levels.emplace();
    ASSERT_TRUE(levels->ApplyLayout());
    GameObjectManager::Get().Update();
    mode().SetLinks(&links);
    mode().OnGameStart();
    Game::Instance().SetGameMode(0);
  }

  void TearDown() override {
    mode().Leave();
    mode().SetLinks(nullptr);
    levels.reset();
    scene.reset();
    GameObjectManager::Get().InstallPlugin(gob::kPluginSpatialGrid, nullptr);
  }

  static ObjectPlacementStyle& mode() { return ObjectPlacementStyle::Get(); }

  void StartPuzzle(const char* name) {
    ASSERT_TRUE(levels->StartPuzzle(name));
    mode().Enter();
  }

  // One update with the given actions pressed (down and changed) and held.
  void Step(std::initializer_list<int> pressed = {}, std::initializer_list<int> held = {}) {
    GameActionSet set{};
    for (int a : pressed) set.actions[a] = {1, 1, 0};
    for (int a : held) set.actions[a] = {1, 0, 0};
    mode().Update(set);
    GameObjectManager::Get().Update();
  }

  GameObject* Put(const char* entry, const char* name, float x, float y) {
    GameObject* o = scene->Create(entry, name, x, y);
    // Twice: the grid bins a new object at the next update, over the box
    // of the update before.
    GameObjectManager::Get().Update();
    GameObjectManager::Get().Update();
    return o;
  }

  int32_t Selection() const { return mode().Preview()->requestedSelection; }

  std::optional<gob::PhysicsScene> scene;
  std::optional<ObjectLevelManager> levels;
  Links links;
};

TEST_F(PlacementTest, ObjectLimitFollowsThePuzzleAndTheGameMode) {
  struct Case {
    const char* puzzle;
    int32_t gameMode;
    int32_t limit;
  } cases[] = {
      {nullptr, 0, ObjectPlacementStyle::kNoLimit},
      {"Kit", 0, 2},
      {"Contraption", 0, 8},
      {"Bare", 0, ObjectPlacementStyle::kNoLimit},
      {"Plain", 0, ObjectPlacementStyle::kNoLimit},
      {"Plain", 3, ObjectPlacementStyle::kNoLimit},
  };
  for (const Case& c : cases) {
    if (c.puzzle != nullptr) {
      ASSERT_TRUE(levels->StartPuzzle(c.puzzle));
    } else {
      levels->UnloadPuzzle();
    }
    Game::Instance().SetGameMode(c.gameMode);
    EXPECT_EQ(mode().GetObjectLimit(), c.limit)
        << (c.puzzle ? c.puzzle : "no puzzle") << " mode " << c.gameMode;
  }
}

TEST_F(PlacementTest, KitIndexWrapsAndPreviewGoesRedOverAnObject) {
  StartPuzzle("Kit");
  mode().SelectEntry(4);
  EXPECT_STREQ(mode().CurrentEntryName(), "Box");
  mode().SelectEntry(-1);
  EXPECT_EQ(mode().EntryIndex(), 3);
  EXPECT_STREQ(mode().CurrentEntryName(), "Wall");

  // A world object is never mirrored.
  links.px = -8;
  links.py = 4;
  Step({kActionAccept});
  Step({14});
  Step();
  EXPECT_FALSE(mode().Mirrored());
  EXPECT_EQ(mode().ToolText(), "A: place Wall");
  mode().SelectEntry(0);

  Put("Crate", "crate", 3, 0.5f);
  links.px = -3;
  links.py = 2;
  Step({kActionAccept});
  ASSERT_NE(mode().Preview(), nullptr);
  EXPECT_EQ(mode().Preview()->kind, 1);
  Step();
  EXPECT_TRUE(mode().PreviewReady());
  EXPECT_EQ(mode().Scale(), 1.0f);
  EXPECT_EQ(Selection(), kSelectionHover);
  EXPECT_EQ(mode().ToolText(), "A: place Wooden box");
  links.px = 3.2f;
  links.py = 0.8f;
  Step({kActionAccept});
  EXPECT_EQ(Selection(), kSelectionRed);
  EXPECT_EQ(CountUserObjects(), 0);  // a refused placement ignores the press
}

// Building freely in a hub leaves a dictionary index behind; the puzzle
// entered from there starts on its kit's first object, whatever object of
// the kit that index would name.
TEST_F(PlacementTest, APuzzleEnteredAfterFreeBuildingStartsOnItsKitsFirstObject) {
  // A dictionary index that would name another object of the kit.
  mode().Enter();
  int32_t index = 1;
  for (; index < 4; ++index) {
    mode().SelectEntry(index);
    if (mode().EntryIndex() == index) break;
  }
  ASSERT_LT(index, 4);
  mode().Leave();
  StartPuzzle("Kit");
  EXPECT_STREQ(mode().CurrentEntryName(), "Box");
  links.px = -3;
  links.py = 2;
  Step({kActionAccept});
  ASSERT_NE(mode().Preview(), nullptr);
  datamodel::DataObject* shown = GameObjectManager::Get().GetEntryDataObject(mode().Preview()->entry);
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown->InstanceName.text, "Box");
}

// The coverflow numbers its items as SelectByIndex takes them (kit
// positions, else dictionary indices). An entry the unlock manager keeps
// locked is not offered in free creation, and choosing its index picks
// another entry, so it cannot be placed; a kit offers its items regardless.
TEST_F(PlacementTest, CoverflowListsWhatMayBePlacedAndALockedEntryIsRefused) {
  CoverflowHud hud;
  GameParts parts;
  parts.hud = &hud;
  Game::Instance().SetParts(parts);
  bool kitShown = false;
  auto offered = [&] {
    mode().FillThumbnails();
    std::vector<std::string> names;
    for (const std::string& item : hud.list) {
      const std::string name = item.substr(6, item.find(' ') - 6);
      const int32_t number = std::stoi(item.substr(item.find(' ') + 1));
      datamodel::DataObject* object =
          GameObjectManager::Get().GetEntryDataObject(GameObjectManager::Get().GetDictionaryEntry(number));
      if (!kitShown) {
        EXPECT_TRUE(object != nullptr && name == object->InstanceName.text) << item;
      }
      names.push_back(name);
    }
    return names;
  };
  auto has = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const std::vector<std::string> all = offered();
  ASSERT_TRUE(has(all, "Box"));
  EXPECT_FALSE(has(all, "Peg"));  // not placeable
  links.locked = {"Box"};
  const std::vector<std::string> unlocked = offered();
  EXPECT_FALSE(has(unlocked, "Box"));
  EXPECT_EQ(unlocked.size() + 1, all.size());

  int32_t box = -1;
  for (int32_t i = 0; i < GameObjectManager::Get().GetDictionaryEntryCount(); ++i) {
    datamodel::DataObject* o =
        GameObjectManager::Get().GetEntryDataObject(GameObjectManager::Get().GetDictionaryEntry(i));
    if (o != nullptr && std::string(o->InstanceName.text) == "Box") box = i;
  }
  ASSERT_GE(box, 0);
  mode().Enter();
  links.px = -8;
  links.py = 4;
  mode().SelectByIndex(box);
  EXPECT_STRNE(mode().CurrentEntryName(), "Box");
  Step();
  Step({kActionAccept});
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o != nullptr;
       o = GameObjectManager::Get().NextObject(o))
    EXPECT_NE(std::string(o->name).rfind("Box_", 0), 0u) << o->name;

  StartPuzzle("Kit");
  kitShown = true;
  const std::vector<std::string> kit = offered();
  EXPECT_TRUE(has(kit, "Box"));
  EXPECT_EQ(hud.list.front(), "Thumb:" + kit.front() + " 0");
  Game::Instance().SetParts(GameParts());
}

TEST_F(PlacementTest, ScriptedPlacingTurnsMirrorsNamesAndStopsAtTheLimit) {
  StartPuzzle("Kit");
  const int32_t first = mode().PlacedCount();
  links.px = -4;
  links.py = 2;
  Step({kActionAccept});
  Step({}, {kActionLeft});
  EXPECT_NEAR(mode().Angle(), 6.2831853f - 0.1f, 1e-5);
  Step({}, {kActionRight});
  EXPECT_NEAR(mode().Angle(), 0.0f, 1e-5);
  Step({14});
  Step();
  EXPECT_TRUE(mode().Mirrored());
  EXPECT_EQ(mode().ToolText(), "A: place Wooden box (flipped)");
  Step({kActionAccept});
  const std::string name1 = "Box_" + std::to_string(first + 1);
  GameObject* placed = Find(name1.c_str());
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->flags & 3u, 3u);  // placed by the player, mirrored
  EXPECT_EQ(placed->kind, 0);
  ASSERT_NE(BodyOf(placed), nullptr);
  EXPECT_TRUE(links.Heard(8));
  EXPECT_EQ(mode().ModeText(), "");  // no HUD: pending
  ASSERT_NE(mode().Preview(), nullptr);

  links.px = 4;
  Step();
  Step({kActionAccept});
  const std::string name2 = "Box_" + std::to_string(first + 2);
  EXPECT_NE(Find(name2.c_str()), nullptr);
  EXPECT_EQ(CountUserObjects(), 2);
  EXPECT_EQ(mode().Preview(), nullptr);  // the limit ends the preview
  Step({kActionAccept});
  EXPECT_EQ(mode().Preview(), nullptr);  // and refuses a new one
}

TEST_F(PlacementTest, AFullBudgetRefusesThePreview) {
  StartPuzzle("Anti");
  BudgetBar& budget = BudgetBar::Instance();
  int32_t objects = -1;
  for (int32_t i = 0; i < budget.Registered(); ++i) {
    if (std::string(budget.Category(i).name) == "ObjectCount") objects = i;
  }
  ASSERT_GE(objects, 0);
  budget.SetCount(objects, ObjectPlacementStyle::kObjectCountLimit);
  Step({kActionAccept});
  EXPECT_EQ(mode().Preview(), nullptr);
  budget.SetCount(objects, 0);
  Step({kActionAccept});
  EXPECT_NE(mode().Preview(), nullptr);
}

// Only the effects that run while the object stands count; the sum of the
// loaded definitions' emission loads must pass 60 for 1 and 100 for 2.
TEST_F(PlacementTest, EffectLoadCountsTheStandingEffectsOfTheParts) {
  GameObject* smoker = Put("Smoker", "smoker", 3, 2);
  struct Case {
    float puff, launch, glow;
    int32_t load;
  } cases[] = {
      {0, 0, 0, 0},       // nothing loaded
      {30, 500, 30, 0},   // 60 is not above 60; the launch effect never counts
      {30, 0, 30.5f, 1},  // just above 60
      {50, 0, 50, 1},     // 100 is not above 100
      {50, 0, 51, 2},
  };
  for (const Case& c : cases) {
    links.emission = {{"puff", c.puff}, {"launch", c.launch}, {"glow", c.glow}};
    EXPECT_EQ(mode().CountEffectLoad(smoker), c.load) << c.puff << " " << c.glow;
  }
}

TEST_F(PlacementTest, MirroringAnObjectPressedOnTheFloorRaisesIt) {
  GameObject* crate = Put("Crate", "crate", 0, 0.49f);
  const uint32_t id = crate->GetId();
  mode().StartDrag(crate);
  ASSERT_EQ(mode().TestMirror(), 2);
  mode().ApplyMirror(2);
  GameObject* mirrored = mode().Dragged();
  ASSERT_NE(mirrored, nullptr);
  EXPECT_EQ(mirrored->GetId(), id);
  EXPECT_EQ(mirrored->flags & gob::kFlagMirrored, gob::kFlagMirrored);
  ASSERT_NE(BodyOf(mirrored), nullptr);
  EXPECT_NEAR(BodyOf(mirrored)->GetPosition().y, 0.51f, 1e-4);
  int live = 0;
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o; o = GameObjectManager::Get().NextObject(o))
    live += o->GetId() == id ? 1 : 0;
  EXPECT_EQ(live, 1);
}

TEST_F(PlacementTest, SameBuildingBlockTwiceAtOneSpotIsPlacedOnceUnlessTurned) {
  StartPuzzle("Anti");
  mode().SelectEntry(1);
  links.px = -6;
  links.py = 3;
  Step({kActionAccept});
  Step();
  Step({kActionAccept});
  ASSERT_EQ(CountUserObjects(), 1);
  links.events.clear();
  Step({kActionAccept});
  EXPECT_EQ(CountUserObjects(), 1);
  EXPECT_TRUE(links.Heard(9));
  // 0.1 rad is more than 3 degrees: a second block may stand there.
  Step({}, {kActionRight});
  Step({kActionAccept});
  EXPECT_EQ(CountUserObjects(), 2);
}

// The region markers fade out over a quarter second as play starts and back
// in as it stops.
TEST_F(PlacementTest, RegionMarkersFadeWithPlay) {
  StartPuzzle("Inside");
  GameObject* marker = mode().RegionMarker(0);
  ASSERT_NE(marker, nullptr);
  ScriptManager& fades = ScriptManager::Get();
  int32_t clock = 3000;
  fades.Update(&clock);
  mode().OnPlayStarted();
  EXPECT_EQ(fades.ActiveFades(), 1);
  clock += 375;  // 0.125 s
  fades.Update(&clock);
  EXPECT_NEAR(marker->fade, 0.5f, 0.01f);
  clock += 375;
  fades.Update(&clock);
  EXPECT_EQ(marker->fade, 1.0f);
  mode().OnPlayStopped();
  clock += 750;
  fades.Update(&clock);
  EXPECT_EQ(marker->fade, 0.0f);
  EXPECT_EQ(fades.ActiveFades(), 0);
}

TEST_F(PlacementTest, RegionsAndSkipRulesDecideThePlacement) {
  Put("SolidSensor", "solid", -10, 5);
  Put("Sensor", "soft", 10, 5);
  Put("Block", "block", 0, 8);
  struct Case {
    const char* puzzle;
    const char* entry;
    float x, y;
    bool allowed;
  } cases[] = {
      {"Anti", "Box", 4, 2, false},      // inside the anti-placement region
      {"Anti", "Box", -4, 2, true},      // outside it
      {"Inside", "Box", 0, 3, true},     // inside the placement region
      {"Inside", "Box", 7, 3, false},    // outside it
      {"Anti", "Box", -10, 5, false},    // a sensor solid in edit mode
      {"Anti", "Box", 10, 5, true},      // a plain sensor
      {"Anti", "Box", 0, 8.5f, false},   // touching a building block
      {"Anti", "Block", 0, 8.5f, true},  // blocks may touch blocks
  };
  for (const Case& c : cases) {
    levels->UnloadPuzzle();
    mode().Leave();
    StartPuzzle(c.puzzle);
    cMatrix m = cMatrix::kIdentity;
    m.m[3][0] = c.x;
    m.m[3][1] = c.y;
    EXPECT_EQ(mode().TestPlacement(2, m, c.entry, nullptr, -1, false), c.allowed)
        << c.puzzle << " " << c.entry << " at " << c.x << ", " << c.y;
  }
  // The placement region's bands lie inside the world box shrunk by 1.
  levels->UnloadPuzzle();
  mode().Leave();
  StartPuzzle("Inside");
  ASSERT_NE(mode().RegionBody(), nullptr);
  p2AABB box;
  box.lowerBound.Set(1e9f, 1e9f);
  box.upperBound.Set(-1e9f, -1e9f);
  for (p2Shape* s = mode().RegionBody()->GetShapeList(); s != nullptr; s = s->GetNext()) {
    p2AABB b;
    s->ComputeAABB(&b, mode().RegionBody()->GetXForm());
    box.lowerBound = p2Min(box.lowerBound, b.lowerBound);
    box.upperBound = p2Max(box.upperBound, b.upperBound);
  }
  EXPECT_NEAR(box.lowerBound.x, -149, 0.1);
  EXPECT_NEAR(box.lowerBound.y, -99, 0.1);
  EXPECT_NEAR(box.upperBound.x, 149, 0.1);
  EXPECT_NEAR(box.upperBound.y, 99, 0.1);
}

TEST_F(PlacementTest, HookSnapsWithinHalfAUnitAndReportsTheNearestPointOtherwise) {
  Put("Peg", "peg", 0, 5);  // its hook point is at (0, 7)
  GameObject* sentinel = Find("ground");
  struct Case {
    float distance;
    bool snapped;
  } cases[] = {{0.49f, true}, {0.51f, false}};
  for (const Case& c : cases) {
    float x = 0, y = 0;
    GameObject* target = nullptr;
    EXPECT_EQ(mode().FindHookPoint(c.distance, 7, &x, &y, &target, nullptr), c.snapped) << c.distance;
    EXPECT_EQ(target, Find("peg"));
    EXPECT_NEAR(x, 0, 1e-4);
    EXPECT_NEAR(y, 7, 1e-4);
    ASSERT_EQ(mode().HookCount(), 1);
    EXPECT_EQ(mode().HookPoint(0).snapped != 0, c.snapped);
    if (!c.snapped) {
      EXPECT_LT(mode().HookPoint(0).brightness, 1.0f);
      EXPECT_GT(mode().HookPoint(0).brightness, 0.99f);
    }
  }
  float x = 0, y = 0;
  GameObject* target = sentinel;
  EXPECT_FALSE(mode().FindHookPoint(60, 60, &x, &y, &target, nullptr));
  EXPECT_EQ(target, sentinel);
}

TEST_F(PlacementTest, AClickOpensTheContextMenuAndASecondClickOnItClosesIt) {
  GameObject* crate = Put("Crate", "crate", 0, 3);
  links.px = 0;
  links.py = 3;
  Step({kActionBack});
  ASSERT_EQ(mode().Dragged(), crate);
  Step();  // released without moving
  EXPECT_EQ(links.contextRequests, 1);
  links.contextPage = true;  // the menu is up on the crate
  mode().ReleaseDrag();
  EXPECT_EQ(mode().ContextTarget(), crate);
  Step({kActionBack});
  Step();
  EXPECT_EQ(links.contextRequests, 1);
  EXPECT_EQ(mode().Dragged(), nullptr);
  EXPECT_EQ(mode().ContextTarget(), nullptr);
}

TEST_F(PlacementTest, DragStartsAfterTenStillUpdatesAndIsCappedAndBounded) {
  GameObject* crate = Put("Crate", "crate", 0, 3);
  links.px = 0;
  links.py = 3;
  Step({kActionBack});
  for (int i = 0; i < 8; ++i) Step({}, {kActionBack});
  EXPECT_LT(mode().DragCounter(), 10u);
  EXPECT_FALSE(links.Heard(53));
  Step({}, {kActionBack});
  EXPECT_TRUE(links.Heard(53));
  EXPECT_EQ(mode().DragCounter(), ObjectPlacementStyle::kDragMoving);

  // 100 units away asks for 250, cut to 30.
  p2Body* body = BodyOf(crate);
  body->mLinearVelocity.SetZero();
  links.px = 100;
  Step({}, {kActionBack});
  EXPECT_NEAR(body->mLinearVelocity.Length(), 30.0f, 0.01f);

  // Beyond the left bound (camera x min - 25) only the leftward push stops.
  body->SetXForm(p2Vec2(-46, 3), 0);
  body->mLinearVelocity.SetZero();
  links.px = -50;
  links.py = 6;
  Step({}, {kActionBack});
  EXPECT_EQ(body->mLinearVelocity.x, 0.0f);
  EXPECT_NEAR(body->mLinearVelocity.y, 2.5f * 3, 0.01f);

  Step();  // dropped
  EXPECT_EQ(mode().Dragged(), nullptr);
  EXPECT_TRUE(links.Heard(54));
  EXPECT_EQ(BodyOf(crate)->GetMass(), 0.0f);  // static again while building

  // Moving the pointer 10 units starts the drag at once; 9.9 does not.
  for (float distance : {9.9f, 10.0f}) {
    links.events.clear();
    const p2Vec2 at = BodyOf(crate)->GetPosition();
    links.px = at.x;
    links.py = at.y;
    Step({kActionBack});
    ASSERT_EQ(mode().Dragged(), crate);
    links.py = at.y + distance;
    Step({}, {kActionBack});
    EXPECT_EQ(links.Heard(53), distance >= 10.0f) << distance;
    Step();
    mode().ReleaseDrag();
  }
}

TEST_F(PlacementTest, DroppedHookHangsOnANearbyHookPointOnly) {
  Put("Peg", "peg", 0, 5);
  for (float distance : {0.4f, 0.6f}) {
    GameObject* hook = Put("Hook", distance < 0.5f ? "near" : "far", distance, 7);
    links.events.clear();
    links.px = distance;
    links.py = 7;
    Step({kActionBack});
    for (int i = 0; i < 10; ++i) Step({}, {kActionBack});
    p2Body* body = BodyOf(hook);
    body->SetXForm(p2Vec2(distance, 7), 0);
    Step();
    gob::PhysicsComponent* c = gob::GetPhysicsComponent(hook);
    EXPECT_EQ(links.Heard(49), distance < 0.5f) << distance;
    EXPECT_EQ(c->attachReference.object != nullptr, distance < 0.5f) << distance;
    mode().DeleteObject(hook);
  }
}

// The radial menu's side of the context menu: the HUD, and the context
// menu's own movie once the menu is on its context page.
struct ContextMenuLinks : RadialMenuLinks {
  MovieSlot* HudMovie() override { return hud; }
  MovieSlot* MenuMovie() override { return RadialMenuManager::Get().mPage == kRadialPageContext ? menu : hud; }
  MovieSlot* hud = nullptr;
  MovieSlot* menu = nullptr;
};

// What the context menu's movie is sent for the object the player holds, in
// each situation that changes the menu. The golden file is checked by hand
// against the menu's item table; to record it again after a deliberate
// change, run this test with ZANVIL_UPDATE_GOLDEN=1 and review the diff.
TEST_F(PlacementTest, ContextMenuForEachSituationMatchesTheGoldenTranscript) {
  namespace mk = platform::moviekit;
  mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/../../../data/demo/movies");
  mk::ResetForTesting();
  ScaleformGFxManager::ResetForTesting();
  ContextMenuLinks menu;
  menu.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 1, kMovieVisible);
  menu.menu = ScaleformGFxManager::LoadMovie("ContextMenu.gfx", 2, 0);
  ASSERT_NE(menu.hud, nullptr);
  ASSERT_NE(menu.menu, nullptr);
  RadialMenuManager::Get().SetLinks(&menu);
  links.hud = menu.hud;

  struct Situation {
    const char* name;
    const char* puzzle;  // null: free creation
    int32_t gameMode;
    int32_t sparks;
    const char* entry;
    uint32_t flags;
  } situations[] = {
      {"free creation, a new player", nullptr, 0, 0, "Box", 0},
      {"free creation, sparks earned", nullptr, 0, 5, "Box", 0},
      {"free creation, a key object", nullptr, 0, 5, "Box", gob::kFlagKeyObject},
      {"free creation, object A", nullptr, 0, 5, "Box", gob::kFlagStartObject},
      {"free creation, a building block", nullptr, 0, 5, "Block", 0},
      {"a puzzle with a kit", "Kit", 0, 5, "Box", 0},
      {"a challenge", nullptr, 2, 5, "Box", 0},
  };
  std::string got;
  int32_t n = 0;
  for (const Situation& c : situations) {
    mode().Leave();
    levels->UnloadPuzzle();
    Game::Instance().SetGameMode(c.gameMode);
    if (c.puzzle != nullptr) {
      StartPuzzle(c.puzzle);
    } else {
      mode().Enter();
    }
    links.sparks = c.sparks;
    const std::string name = "held_" + std::to_string(++n);
    GameObject* held = Put(c.entry, name.c_str(), 10, 3);
    ASSERT_NE(held, nullptr) << c.name;
    held->flags |= c.flags;
    RadialMenuManager::Get().mPage = kRadialPageMain;
    mode().StartDrag(held);
    mk::ClearTranscript();
    ASSERT_TRUE(mode().OpenContextMenu()) << c.name;
    got += std::string(c.name) + "\n";
    for (const std::string& line : mk::Transcript()) got += "  " + line + "\n";
    mode().OnContextMenuClosed();
    mode().ReleaseDrag();
    mode().DeleteObject(held);
  }
  Game::Instance().SetGameMode(0);
  links.hud = nullptr;
  RadialMenuManager::Get().SetLinks(nullptr);
  ScaleformGFxManager::ResetForTesting();

  const std::string path = std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/context_menus.golden";
  if (std::getenv("ZANVIL_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << got;
  std::ifstream in(path);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

// A lantern shown with its hook on a peg's hook point: the overlay draws the
// preview's string from the hook down to the lamp and the snapped point
// pulsing with the hook icon; placing hangs the lantern there with its own
// sound, played by name.
TEST_F(PlacementTest, OverlayDrawsThePreviewStringAndHookPointsAndTheLanternHangsWithItsSound) {
  RecordedRenderServices services;
  SetPhysicsRenderServices(&services);
  mode().OnGameStart();
  EXPECT_EQ(services.textures, std::vector<std::string>{"hook_point_icon"});
  EXPECT_EQ(services.layers, std::vector<std::string>{"FE"});
  ASSERT_NE(mode().HookIconObject(), 0);
  Put("Peg", "peg", 0, 5);  // its hook point is at (0, 7)
  StartPuzzle("Hooks");
  links.px = 0.3f;
  links.py = 7;
  Step({kActionAccept});
  Step();
  ASSERT_NE(mode().Preview(), nullptr);
  ASSERT_EQ(mode().HookCount(), 1);
  EXPECT_EQ(mode().HookPoint(0).snapped, 1);

  // At 150 ticks the pulse is at its brightest: grey 127 + 64.
  mode().DrawOverlay(nullptr, 150);
  const RecordedRenderServices::Drawn* icons = nullptr;
  const RecordedRenderServices::Drawn* string = nullptr;
  for (const auto& d : services.drawn) {
    if (d.kind == TransientPrimitive::kQuads && d.renderObject == mode().HookIconObject()) icons = &d;
    if (d.kind == TransientPrimitive::kStrips) string = &d;
  }
  ASSERT_NE(icons, nullptr);
  ASSERT_EQ(icons->vertices.size(), 4u);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const PrimitiveVertex& v : icons->vertices) {
    minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
    minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    EXPECT_EQ(v.colour, 0x80BFBFBFu);
    EXPECT_EQ(v.z, 0.0f);
  }
  EXPECT_NEAR(minX, -0.6f, 1e-4);
  EXPECT_NEAR(maxX, 0.6f, 1e-4);
  EXPECT_NEAR(minY, 6.4f, 1e-4);
  EXPECT_NEAR(maxY, 7.6f, 1e-4);
  // The string runs from the hook down to the top of the lamp.
  ASSERT_NE(string, nullptr);
  ASSERT_FALSE(string->vertices.empty());
  EXPECT_NEAR(string->vertices.front().x, 0.3f, 0.05f);
  EXPECT_NEAR(string->vertices.front().y, 7.0f, 0.05f);
  EXPECT_NEAR(string->vertices.back().x, 0.3f, 0.05f);
  EXPECT_NEAR(string->vertices.back().y, 6.3f, 0.05f);

  // Farther off the point is not snapped and dims: grey 0x70, alpha 0.8 x 128.
  links.px = 0;
  links.py = 9;
  Step();
  services.drawn.clear();
  mode().DrawOverlay(nullptr, 150);
  ASSERT_FALSE(services.drawn.empty());
  EXPECT_EQ(services.drawn.back().renderObject, mode().HookIconObject());
  EXPECT_EQ(services.drawn.back().vertices.at(0).colour, 0x66707070u);

  links.px = 0.3f;
  links.py = 7;
  Step();
  links.events.clear();
  Step({kActionAccept});
  EXPECT_EQ(links.named, std::vector<std::string>{"Place_Lantern"});
  EXPECT_TRUE(links.Heard(8));
  EXPECT_TRUE(links.Heard(49));  // hooked on
  EXPECT_FALSE(links.Heard(45));
  mode().ReleaseHookIcon();
  SetPhysicsRenderServices(nullptr);
}

TEST_F(PlacementTest, GluedBlocksShareTheLargestGroupIndex) {
  GameObject* a = Put("Block", "a", 0, 0.5f);
  GameObject* b = Put("Block", "b", 0.98f, 0.5f);
  GameObject* lone = Put("Block", "lone", 8, 0.5f);
  PhysicsManager().UpdateTouchingPairs();
  RelinkGlueGroups();
  const int16_t ga = gob::GetPhysicsComponent(a)->groupIndex;
  EXPECT_EQ(ga, gob::GetPhysicsComponent(b)->groupIndex);
  EXPECT_EQ(ga, -1);  // the larger of -1 and -2
  EXPECT_EQ(gob::GetPhysicsComponent(lone)->groupIndex, -3);
  UnglueBuildingBlocks();
  RelinkGlueGroups();
  EXPECT_NE(gob::GetPhysicsComponent(a)->groupIndex, gob::GetPhysicsComponent(b)->groupIndex);
}

TEST_F(PlacementTest, ObjectAMarksMoveAndTheGoalFollowsTheSpiral) {
  mode().ResetGoalMessagesForTesting();
  GameObject* first = Put("Crate", "first", 0, 0.5f);
  GameObject* second = Put("Crate", "second", 6, 0.5f);
  // Something where the goal would go first makes the spiral move on.
  Put("Crate", "blocker", 0, 2.5f);
  mode().StartDrag(first);
  mode().ToggleObjectA();
  EXPECT_EQ(first->flags & (gob::kFlagStartObject | gob::kFlagKeyObject), gob::kFlagStartObject | gob::kFlagKeyObject);
  GameObject* goal = Find("UGP_Goal");
  ASSERT_NE(goal, nullptr);
  EXPECT_EQ(goal->flags, 0x602u);
  EXPECT_NEAR(goal->matrix.m[3][0], 0.0f, 1e-4);  // s + (0, 4)
  EXPECT_NEAR(goal->matrix.m[3][1], 6.5f, 1e-4);
  EXPECT_EQ(links.dialogs.size(), 3u);

  mode().ReleaseDrag();
  mode().StartDrag(second);
  mode().ToggleObjectA();
  EXPECT_EQ(first->flags & (gob::kFlagStartObject | gob::kFlagKeyObject), 0u);
  EXPECT_EQ(Find("UGP_Goal"), goal);  // the goal stays where it is
  mode().ToggleObjectA();
  EXPECT_EQ(second->flags & (gob::kFlagStartObject | gob::kFlagKeyObject), 0u);
  EXPECT_EQ(Find("UGP_Goal"), nullptr);

  // Clearing object A's key flag removes A and the goal; the messages do
  // not come again.
  mode().ToggleObjectA();
  ASSERT_NE(Find("UGP_Goal"), nullptr);
  mode().ToggleKeyObject();
  EXPECT_EQ(second->flags & gob::kFlagStartObject, 0u);
  EXPECT_EQ(Find("UGP_Goal"), nullptr);
  EXPECT_EQ(links.dialogs.size(), 3u);
}

TEST_F(PlacementTest, DeletingTheGoalClearsObjectAAndCyclicPropsAreDeletedOnce) {
  GameObject* crate = Put("Crate", "crate", 0, 0.5f);
  mode().StartDrag(crate);
  mode().ToggleObjectA();
  mode().ReleaseDrag();
  mode().DeleteObject(Find("UGP_Goal"));
  EXPECT_EQ(crate->flags & (gob::kFlagStartObject | gob::kFlagKeyObject), 0u);

  // Props attached to a world object, in a loop of attached-to ids.
  GameObject* wall = Put("Wall", "wall", 10, 0.5f);
  cMatrix m = cMatrix::kIdentity;
  GameObject* p1 = GameObjectManager::Get().CreateObject("Crate", "prop_1", m, 1, 0);
  GameObject* p2 = GameObjectManager::Get().CreateObject("Crate", "prop_2", m, 1, 0);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  p1->attachedTo = wall->GetId();
  p2->attachedTo = p1->GetId();
  wall->attachedTo = p2->GetId();
  mode().DeleteObject(wall);
  EXPECT_EQ(Find("wall"), nullptr);
  EXPECT_EQ(Find("prop_1"), nullptr);
  EXPECT_EQ(Find("prop_2"), nullptr);
}

// The pointer's ray must not pass through scenery standing in front of the
// building plane: behind the slab the preview is refused (red), beside it
// it is allowed, and a slab behind the plane refuses nothing.
// Scenery is picked through its model's picking mesh, so the objects have
// render components here.
class SceneryPlacementTest : public PlacementTest {
 protected:
  void SetUp() override {
    GameObjectManager::Get().InstallPlugin(gob::kPluginRender, &gob::PluginRender::Get());
    PlacementTest::SetUp();
  }
  void TearDown() override {
    PlacementTest::TearDown();
    GameObjectManager::Get().InstallPlugin(gob::kPluginRender, nullptr);
  }
};

TEST_F(SceneryPlacementTest, PlacementBehindSceneryIsRefused) {
  StartPuzzle("Kit");
  mode().SelectEntry(0);
  GameObject* slab = Put("Scenery", "slab", 0, 4);
  ASSERT_NE(slab, nullptr);
  // Kept past the test: the slab's assets point into it until tear-down.
  static std::vector<uint8_t> mesh = colmesh::WriteCol9(colmesh::Cube(1.5f));
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, "slab_hi", "COL");
  ASSERT_TRUE(gob::ColTypeHandler().Load(mesh.data(), static_cast<uint32_t>(mesh.size()), nullptr));
  SAS::ResourceArrived(&key, mesh.data(), static_cast<uint32_t>(mesh.size()));
  ASSERT_NE(slab->GetHighMesh(), nullptr);
  slab->matrix.m[3][2] = 6;  // between the plane and the camera at z 30
  links.camera = true;

  struct Case {
    float x, slabZ;
    int32_t selection;
  } cases[] = {
      {0.3f, 6, kSelectionRed},     // straight behind it
      {1.2f, 6, kSelectionRed},     // behind its edge, seen at a slant
      {8, 6, kSelectionHover},      // beside it
      {0.3f, -6, kSelectionHover},  // the slab stands behind the plane
  };
  links.px = 8;
  links.py = 4;
  Step({kActionAccept});
  ASSERT_NE(mode().Preview(), nullptr);
  for (const Case& c : cases) {
    slab->matrix.m[3][2] = c.slabZ;
    links.px = c.x;
    Step();
    Step();
    EXPECT_EQ(Selection(), c.selection) << "pointer at x " << c.x << ", slab at z " << c.slabZ;
  }
  // Accepting behind the slab places nothing and says why; beside it the
  // object is placed.
  slab->matrix.m[3][2] = 6;
  links.px = 0.3f;
  Step();
  auto placedCount = [] {
    int32_t n = 0;
    GameObjectManager& m = GameObjectManager::Get();
    for (GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o))
      n += o->kind == 0 && (o->flags & gob::kFlagPlacedByPlayer) != 0 && o->GetRoot() == o ? 1 : 0;
    return n;
  };
  const int32_t before = placedCount();
  Step({kActionAccept});
  EXPECT_EQ(placedCount(), before);
  EXPECT_EQ(links.refusals, std::vector<PlacementRefusal>{PlacementRefusal::kBehindScenery});
  links.px = 8;
  Step();
  Step({kActionAccept});
  EXPECT_EQ(placedCount(), before + 1);
  EXPECT_EQ(links.refusals.size(), 1u);

  links.camera = false;
  links.px = 0.3f;
  Step();
  EXPECT_EQ(Selection(), kSelectionHover) << "without a camera there is no ray to test";
}

}  // namespace

// A model still streaming in: the object to place cannot be tested yet. A
// press meanwhile is kept and places the object once it has loaded, rather
// than being refused as an overlap and lost.
struct StreamingComponent : gob::GameObjectComponent {
  static inline bool sLoaded = false;
  void Setup(const datamodel::GameObjectDescriptor*) override {}
  void Shutdown() override {}
  bool IsLoaded() const override { return sLoaded; }
};
struct StreamingPlugin : gob::SimplePlugin<StreamingComponent> {};

class StreamingPlacementTest : public PlacementTest {
 protected:
  void SetUp() override {
    GameObjectManager::Get().InstallPlugin(gob::kPluginVFX, &plugin);
    PlacementTest::SetUp();
  }
  void TearDown() override {
    PlacementTest::TearDown();
    GameObjectManager::Get().InstallPlugin(gob::kPluginVFX, nullptr);
  }
  StreamingPlugin plugin;
};

TEST_F(StreamingPlacementTest, APressWhileTheObjectLoadsPlacesItOnceLoaded) {
  StartPuzzle("Kit");
  mode().SelectEntry(0);
  StreamingComponent::sLoaded = false;
  links.px = -3;
  links.py = 2;
  Step({kActionAccept});
  ASSERT_NE(mode().Preview(), nullptr);
  Step({kActionAccept});
  Step();
  EXPECT_FALSE(mode().PreviewReady());
  EXPECT_EQ(CountUserObjects(), 0);
  EXPECT_TRUE(links.refusals.empty());
  StreamingComponent::sLoaded = true;
  Step();
  EXPECT_EQ(CountUserObjects(), 1);
  EXPECT_TRUE(links.refusals.empty());
  // Kept once only: the next update places nothing more.
  Step();
  EXPECT_EQ(CountUserObjects(), 1);
}
