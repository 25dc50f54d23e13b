#include "gameplay/magnet/magnet_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/budget/budget_bar.h"
#include "gameplay/input/game_input.h"
#include "gameplay/magnet/magnet_snap.h"
#include "objects/animation/animation_plugin.h"
#include "objects/collision/collision_mesh.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "platform/soundkit/sound_kit.h"
#include "services/streaming/resource_table.h"
#include "tools/colmesh/colmesh.h"

namespace {

// A shelf whose top (y 2) runs from 4 to 20 units behind the plane, and a
// lamp that starts turned a quarter.
const std::string kDictionary = R"(
  object Shelf GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "shelf" Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "shelf_hi" } } ]
    WorldObject 1
  }
  object Lamp GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "lamp" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "lamp_hi" } } ]
    Magnet 1 OverrideInitialRotationAngle 1 InitialRotationAngle 90
  }
  object Mill GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "mill" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Animation { MeshName "mill" ModelName "mill" IdleAnimationStates [ { AnimationName "turn" } ] } } ]
    Magnet 1
  }
)";

// Rays and picks need a render component on the object; this one holds
// nothing else.
struct PickingOnly : gob::GameObjectComponent {
  void Setup(const gob::GameObjectDescriptor*) override {}
  void Shutdown() override {}
};
gob::SimplePlugin<PickingOnly> gRender;

void ReadAngleAndScaleOf(gob::GameObject* o, float* angle, float* scale) {
  magnet::ReadAngleAndScale(o->matrix, o->GetScaleFactor(), angle, scale);
}

colmesh::Shape Box(std::array<float, 3> lo, std::array<float, 3> hi) {
  colmesh::Shape box = colmesh::Cube(1);
  for (auto& v : box.vertices) {
    for (int i = 0; i < 3; ++i) v[i] = lo[i] + (v[i] + 1) * 0.5f * (hi[i] - lo[i]);
  }
  return box;
}

struct Links : MagnetLinks {
  void PointerOnPlane(float* x, float* y) override {
    *x = px;
    *y = py;
  }
  bool CameraPosition(cVector* position) override {
    *position = {0, 6, 30, 0};
    return true;
  }
  void PropPlaced(gob::GameObject* prop, gob::GameObject* surface) override {
    placed.push_back(prop->name);
    surfaces.push_back(surface);
  }
  void RemovePaintOf(gob::GameObject* object) override { paintRemoved.push_back(object->GetId()); }
  bool MeetsStickyTag(gob::GameObject*, const cMatrix& candidate) override {
    return candidate.m[3][0] > tagFromX;
  }
  void PointerOnScreen(float* x, float* y) override {
    *x = sx;
    *y = sy;
  }
  bool WorldToScreen(const cVector& point, float* x, float* y) override {
    *x = point.x;
    *y = point.y;
    return true;
  }
  // As the radial menu does: it asks the mode for its items at once.
  void RequestContextMenu() override { MagnetStyle::Get().OpenContextMenu(); }
  bool SendContextMenu(const ContextItem* items, int32_t count) override {
    menu.clear();
    for (int32_t i = 0; i < count; ++i) menu.push_back(std::string(items[i].label) + (items[i].enabled ? "" : "-"));
    return true;
  }
  void RestartCreature(gob::GameObject* prop) override { restarted.push_back(prop); }
  int32_t EffectLoad(gob::GameObject*) override { return effectLoad; }
  int32_t effectLoad = 0;
  float px = 0, py = 3;
  float sx = 400, sy = 225;  // the pointer on the stage
  std::vector<std::string> menu;
  std::vector<gob::GameObject*> restarted;
  float tagFromX = 1e9f;  // candidates right of this would cover a tag
  std::vector<uint32_t> paintRemoved;
  std::vector<std::string> placed;
  std::vector<gob::GameObject*> surfaces;
};

class MagnetStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZanvilMemoryStartupHook();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, &gRender);
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginAnimation, &gob::PluginAnimation::Get());
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    Deliver("shelf_hi", colmesh::WriteCol9(Box({-10, -1, -20}, {10, 2, -4})));
    Deliver("lamp_hi", colmesh::WriteCol9(Box({-0.3f, 0, -0.3f}, {0.3f, 1, 0.3f})));
    shelf = scene->Create("Shelf", "shelf", 0, 0);
    ASSERT_NE(shelf, nullptr);
    gob::GameObjectManager::Get().Update();
    MagnetStyle& mode = MagnetStyle::Get();
    mode.SetLinks(&links);
    mode.OnGameStart();
    mode.Enter();
  }
  void TearDown() override {
    MagnetStyle::Get().Leave();
    MagnetStyle::Get().SetLinks(nullptr);
    scene.reset();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, nullptr);
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginAnimation, nullptr);
    for (auto& [key, bytes] : meshes) SAS::ResourceRemoved(&key, bytes.data());
    platform::soundkit::ResetTranscript();
  }
  void Deliver(const char* name, std::vector<uint8_t> bytes) {
    meshes.emplace_back();
    auto& [key, data] = meshes.back();
    data = std::move(bytes);
    names.emplace_back(name);
    SAS::MakeResourceKey(&key, names.back().c_str(), "COL");
    const uint32_t size = static_cast<uint32_t>(data.size());
    ASSERT_TRUE(gob::ColTypeHandler().Load(data.data(), size, nullptr));
    SAS::ResourceArrived(&key, data.data(), size);
  }
  // Updates with the accept action pressed in the last one; the cursor
  // needs a few to come to the pointer.
  void UpdateThenAccept(int updates) {
    for (int i = 0; i < updates; ++i) {
      GameActionSet set{};
      if (i == updates - 1) set.actions[kActionAccept] = {1, 1, 0};
      MagnetStyle::Get().Update(set);
    }
  }

  // One update with the back button down (pressed when it was up) or up.
  void UpdateWithBack(bool down, bool wasDown, bool adjust = false) {
    GameActionSet set{};
    set.actions[kActionBack] = {static_cast<uint8_t>(down), static_cast<uint8_t>(down != wasDown), 0};
    if (adjust) set.actions[20] = {1, 0, 0};
    MagnetStyle::Get().Update(set);
  }
  gob::GameObject* PlaceOne() {
    MagnetStyle::Get().CreatePreview();
    UpdateThenAccept(40);
    MagnetStyle::Get().ClearPreview();
    for (gob::GameObject* o = gob::GameObjectManager::Get().FirstObject(); o != nullptr;
         o = gob::GameObjectManager::Get().NextObject(o))
      if (!links.placed.empty() && links.placed.back() == o->name) return o;
    return nullptr;
  }

  std::optional<gob::PhysicsScene> scene;
  std::deque<std::pair<SAS::ResourceKey, std::vector<uint8_t>>> meshes;
  std::deque<std::string> names;
  Links links;
  gob::GameObject* shelf = nullptr;
};

// The camera at height 6 looks through the pointer at height 3: the ray
// meets the shelf's top (y 2) 10 units behind the plane, where a prop may
// stand; lower, it meets the shelf's upright front, which refuses it.
TEST_F(MagnetStyleTest, PropsStickToTheShelfsTopAndNotToItsFront) {
  MagnetStyle& mode = MagnetStyle::Get();
  const int32_t first = MagnetStyle::NextPropNumber();
  mode.CreatePreview();
  ASSERT_NE(mode.Preview(), nullptr);
  EXPECT_EQ(std::string(mode.Preview()->name), "Prop_" + std::to_string(first));
  EXPECT_NEAR(mode.Angle(), 3.14159265f / 2, 1e-5f);
  UpdateThenAccept(40);
  ASSERT_EQ(links.placed.size(), 1u);
  // Previews use up numbers too: the prop takes the next one.
  EXPECT_EQ(links.placed[0], "Prop_" + std::to_string(first + 1));
  EXPECT_EQ(links.surfaces[0], shelf);
  gob::GameObject* prop = nullptr;
  for (gob::GameObject* o = gob::GameObjectManager::Get().FirstObject(); o != nullptr;
       o = gob::GameObjectManager::Get().NextObject(o))
    if (links.placed[0] == o->name) prop = o;
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->kind, 1);
  EXPECT_EQ(prop->flags, MagnetStyle::kFlagPlaced);
  EXPECT_EQ(prop->attachedTo, shelf->GetId());
  EXPECT_NEAR(prop->matrix.m[3][1], 2.0f, 1e-3f);
  EXPECT_NEAR(prop->matrix.m[3][2], -10.0f, 1e-2f);

  // The budget's prop count holds the one placed prop, not the preview.
  const BudgetBar& budget = BudgetBar::Instance();
  int32_t props = -1;
  for (int32_t i = 0; i < budget.Registered(); ++i) {
    if (std::strcmp(budget.Category(i).name, "PropCount") == 0) props = budget.Category(i).value;
  }
  EXPECT_EQ(props, 1);

  // Lower, the ray meets the shelf's upright front at z -4.
  cMatrix m;
  gob::GameObject* surface = nullptr;
  EXPECT_FALSE(mode.SnapToSurface(prop, 0, 1, &m, &surface));
  EXPECT_EQ(surface, shelf);
  EXPECT_NEAR(m.m[3][2], -4.0f, 1e-2f);
  EXPECT_NEAR(m.m[1][1], 1.0f, 1e-4f);  // refused props stand upright
}

// While the tutorial's hint stops the placing, a press of accept places
// nothing; once it is cleared a new preview places as before.
TEST_F(MagnetStyleTest, ThePlacingLockPlacesNothing) {
  MagnetStyle& mode = MagnetStyle::Get();
  mode.SetPlacingLock(true);
  mode.CreatePreview();
  UpdateThenAccept(40);
  EXPECT_EQ(mode.Preview(), nullptr);
  EXPECT_TRUE(links.placed.empty());
  mode.SetPlacingLock(false);
  // The test's partitions fill the budget once an update measured them:
  // entering again measures afresh.
  mode.Leave();
  mode.Enter();
  mode.CreatePreview();
  UpdateThenAccept(40);
  EXPECT_EQ(links.placed.size(), 1u);
}

TEST_F(MagnetStyleTest, DeletingTheSceneryDeletesThePropsOnIt) {
  MagnetStyle& mode = MagnetStyle::Get();
  mode.CreatePreview();
  UpdateThenAccept(40);
  ASSERT_EQ(links.placed.size(), 1u);
  // A second prop on the shelf, as a saved level brings them back.
  gob::GameObject* first = nullptr;
  for (gob::GameObject* o = gob::GameObjectManager::Get().FirstObject(); o != nullptr;
       o = gob::GameObjectManager::Get().NextObject(o))
    if (links.placed[0] == o->name) first = o;
  ASSERT_NE(first, nullptr);
  gob::GameObject* second =
      gob::GameObjectManager::Get().CreateObject("Lamp", "second", first->matrix, 1, MagnetStyle::kFlagPlaced);
  ASSERT_NE(second, nullptr);
  second->attachedTo = shelf->GetId();
  mode.ClearPreview();
  const uint32_t shelfId = shelf->GetId();
  mode.DeleteProp(shelf);
  // The shelf's stickers and stamps go with it; the lamps are no surfaces.
  EXPECT_EQ(std::vector<uint32_t>{shelfId}, links.paintRemoved);
  int left = 0;
  for (gob::GameObject* o = gob::GameObjectManager::Get().FirstObject(); o != nullptr;
       o = gob::GameObjectManager::Get().NextObject(o))
    ++left;
  EXPECT_EQ(left, 0);
}

// A prop that would cover a sticky tag is not placed.
TEST_F(MagnetStyleTest, APropOverAStickyTagIsRefused) {
  MagnetStyle& mode = MagnetStyle::Get();
  links.tagFromX = -1.0f;
  mode.CreatePreview();
  UpdateThenAccept(40);
  EXPECT_TRUE(links.placed.empty());
  links.tagFromX = 1e9f;
  UpdateThenAccept(2);
  EXPECT_EQ(1u, links.placed.size());
}

// A click on a placed prop (pressed and let go at once) picks it up with a
// ghost and opens its menu at the grab point; Rotate then turns it with the
// pointer's motion, and closing the menu puts it down unhidden.
TEST_F(MagnetStyleTest, AClickOpensThePropsMenuWhoseRotateFollowsThePointer) {
  MagnetStyle& mode = MagnetStyle::Get();
  gob::GameObject* prop = PlaceOne();
  ASSERT_NE(prop, nullptr);
  UpdateWithBack(false, false);
  ASSERT_EQ(mode.Hovered(), prop);
  UpdateWithBack(true, false);
  ASSERT_EQ(mode.Moved(), prop);
  EXPECT_EQ(links.restarted, std::vector<gob::GameObject*>{prop});
  EXPECT_EQ(prop->flags, MagnetStyle::kFlagPlaced | MagnetStyle::kFlagMoving);
  gob::GameObject* ghost = mode.Ghost();
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->kind, 1);
  EXPECT_EQ(ghost->flags, MagnetStyle::kFlagPlaced | MagnetStyle::kFlagMoving);
  EXPECT_EQ(ghost->entry, prop->entry);
  EXPECT_EQ(std::string(ghost->name), "Prop_" + std::to_string(MagnetStyle::NextPropNumber() - 1));

  UpdateWithBack(false, true);
  EXPECT_TRUE(mode.HeldByContextMenu());
  EXPECT_EQ(links.menu, (std::vector<std::string>{"Scale", "Delete", "Rotate"}));
  // The menu opens where the pointer's ray met the prop's depth.
  float ax = 0, ay = 0;
  ASSERT_TRUE(mode.GetContextMenuAnchor(&ax, &ay));
  EXPECT_NEAR(ax, 0.0f, 1e-3f);
  EXPECT_NEAR(ay, 6.0f - 3.0f * (30.0f + 10.0f) / 30.0f, 2e-2f);

  const float before = mode.Angle();
  mode.OnContextAction(1);
  EXPECT_EQ(mode.ContextTurn(), 1);
  links.sx += 10;
  UpdateWithBack(false, false);
  EXPECT_NEAR(mode.Angle(), before + 0.012f * std::pow(10.0f, 1.2f), 1e-4f);
  float turned = 0, scale = 0;
  ReadAngleAndScaleOf(prop, &turned, &scale);
  EXPECT_NEAR(turned, mode.Angle(), 1e-3f);
  // The prop has not moved from where it stood.
  EXPECT_NEAR(prop->matrix.m[3][2], -10.0f, 1e-2f);
  // Scale grows it with the motion across.
  const float size = mode.Scale();
  mode.OnContextAction(3);
  EXPECT_EQ(mode.ContextTurn(), 2);
  links.sx += 10;
  UpdateWithBack(false, false);
  EXPECT_NEAR(mode.Scale(), size + 0.005f * std::pow(10.0f, 1.2f), 1e-4f);
  ReadAngleAndScaleOf(prop, &turned, &scale);
  EXPECT_NEAR(scale, mode.Scale(), 1e-3f);

  mode.OnContextMenuClosed();
  EXPECT_EQ(mode.Moved(), nullptr);
  EXPECT_EQ(mode.Ghost(), nullptr);
  EXPECT_EQ(mode.ContextTarget(), prop);
  EXPECT_EQ(prop->flags, MagnetStyle::kFlagPlaced);
  int objects = 0;
  for (gob::GameObject* o = gob::GameObjectManager::Get().FirstObject(); o != nullptr;
       o = gob::GameObjectManager::Get().NextObject(o))
    ++objects;
  EXPECT_EQ(objects, 2);  // the shelf and the lamp: the ghost went
}

// Held past the wait, the prop follows the cursor; with the adjust action
// held the pointer's motion across turns it and up the screen grows it, and
// both stop at their limits.
TEST_F(MagnetStyleTest, AHeldPropTurnsAndGrowsWithThePointer) {
  MagnetStyle& mode = MagnetStyle::Get();
  gob::GameObject* prop = PlaceOne();
  ASSERT_NE(prop, nullptr);
  UpdateWithBack(false, false);
  UpdateWithBack(true, false);
  ASSERT_EQ(mode.Moved(), prop);
  const float angle = mode.Angle(), scale = mode.Scale();
  for (int i = 0; i < 12; ++i) UpdateWithBack(true, true);
  links.sx += 5;
  links.sy -= 5;
  UpdateWithBack(true, true, true);
  const float step = std::pow(5.0f, 1.2f);
  EXPECT_NEAR(mode.Angle(), std::fmod(angle + 0.012f * step, 6.28318530718f), 1e-4f);
  EXPECT_NEAR(mode.Scale(), scale + 0.005f * step, 1e-4f);
  float turned = 0, size = 0;
  ReadAngleAndScaleOf(prop, &turned, &size);
  EXPECT_NEAR(size, mode.Scale(), 1e-3f);
  EXPECT_NEAR(mode.Ghost()->matrix.m[0][0], prop->matrix.m[0][0], 1e-5f);
  for (int i = 0; i < 40; ++i) {
    links.sy -= 200;
    UpdateWithBack(true, true, true);
  }
  EXPECT_FLOAT_EQ(mode.Scale(), 2.0f);
  // Let go, it stays as it was turned and scaled, the ghost gone.
  UpdateWithBack(false, true);
  EXPECT_EQ(mode.Moved(), nullptr);
  EXPECT_EQ(mode.Ghost(), nullptr);
  ReadAngleAndScaleOf(prop, &turned, &size);
  EXPECT_NEAR(size, 2.0f, 1e-3f);
}

// The tutorial's lock keeps any preview away and ends one that is shown.
TEST_F(MagnetStyleTest, ThePlacingLockKeepsPreviewsAway) {
  MagnetStyle& mode = MagnetStyle::Get();
  mode.SetPlacingLock(true);
  mode.CreatePreview();
  EXPECT_EQ(mode.Preview(), nullptr);
  mode.SetPlacingLock(false);
  mode.CreatePreview();
  ASSERT_NE(mode.Preview(), nullptr);
  UpdateWithBack(false, false);
  ASSERT_NE(mode.Preview(), nullptr);
  mode.SetPlacingLock(true);
  UpdateWithBack(false, false);
  EXPECT_EQ(mode.Preview(), nullptr);
}

// An animated prop's skeleton, as the renderer loads it: none until the
// test says how many bones it has.
struct Skeletons : gob::AnimationLinks {
  uint32_t CreateSkin(uint32_t) override { return 7; }
  int32_t SkeletonBones(uint32_t skin) override { return skin == 7 ? bones : 0; }
  int32_t bones = 0;
};

// A placed prop weighs in the budget's prop count as its kind until its
// skeleton is loaded, then by its bones (an eighth of them, at least two);
// each prop adds the load of its standing effects.
TEST_F(MagnetStyleTest, ThePropCountWeighsLoadedSkeletonsByTheirBonesAndAddsTheEffects) {
  Skeletons skeletons;
  gob::SetAnimationLinks(&skeletons);
  gob::GameObject* mill = scene->Create("Mill", "mill", 2, 0);
  ASSERT_NE(mill, nullptr);
  gob::GameObjectManager::Get().Update();
  mill->kind = 1;
  mill->flags |= MagnetStyle::kFlagPlaced;
  auto props = [] {
    const BudgetBar& budget = BudgetBar::Instance();
    for (int32_t i = 0; i < budget.Registered(); ++i)
      if (std::strcmp(budget.Category(i).name, "PropCount") == 0) return budget.Category(i).value;
    return -1;
  };
  const struct {
    int32_t bones, effects, count;
  } cases[] = {{0, 0, 2}, {12, 0, 2}, {40, 0, 5}, {40, 2, 7}, {0, 1, 3}};
  for (const auto& c : cases) {
    skeletons.bones = c.bones;
    links.effectLoad = c.effects;
    MagnetStyle::Get().OnWorldReset();
    EXPECT_EQ(props(), c.count) << c.bones << " bones, effect load " << c.effects;
  }
  gob::GameObjectManager::Get().DestroyObject(mill);
  gob::GameObjectManager::Get().Update();
  gob::SetAnimationLinks(nullptr);
}

}  // namespace
