#include "gameplay/magnet/magnet_style.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/budget/budget_bar.h"
#include "gameplay/input/game_input.h"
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
)";

// Rays and picks need a render component on the object; this one holds
// nothing else.
struct PickingOnly : gob::GameObjectComponent {
  void Setup(const gob::GameObjectDescriptor*) override {}
  void Shutdown() override {}
};
gob::SimplePlugin<PickingOnly> gRender;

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
  float px = 0, py = 3;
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

// The tutorial's hint stops the placing: no preview survives an update
// while it is set, and a press of accept makes none; once it is cleared a
// new preview places as before.
TEST_F(MagnetStyleTest, ThePlacingLockAllowsNoPreview) {
  MagnetStyle& mode = MagnetStyle::Get();
  mode.SetPlacingLock(true);
  mode.CreatePreview();
  ASSERT_NE(mode.Preview(), nullptr);
  UpdateThenAccept(40);
  EXPECT_EQ(mode.Preview(), nullptr);
  UpdateThenAccept(1);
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

}  // namespace
