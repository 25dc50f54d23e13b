/*
 * Checks the spatial grid against a plain scan over the objects in a small physics scene. The
 * fixture installs the plug-in, creates marker objects and runs the grid's update by hand through
 * Rebin, so each test decides how far the cells lag behind the positions. Circle collects what a
 * query returns, and BruteForce works out the same set from the matrices.
 */
#include "objects/spatial_grid/spatial_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "objects/physics_plugin/testing/physics_scene.h"

namespace gob {
namespace {

const char* kDictionary = R"(
  object Marker GameObjectDictionaryEntry { ObjectDescriptors [ { Name "marker" } ] }
)";

class SpatialGridTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  // The plug-in has to be installed before the scene is made, and TearDown undoes the two in the
  // opposite order, so the scene goes while the plug-in is still there.
  void SetUp() override {
    GameObjectManager::Get().InstallPlugin(kPluginSpatialGrid, &PluginSpatialGrid::Get());
    scene = std::make_unique<PhysicsScene>(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
  }
  void TearDown() override {
    scene.reset();
    GameObjectManager::Get().InstallPlugin(kPluginSpatialGrid, nullptr);
  }

  GameObject* Put(float x, float y) {
    GameObject* o = scene->Create("Marker", ("m" + std::to_string(count++)).c_str(), x, y);
    EXPECT_NE(o, nullptr);
    return o;
  }
  static void Rebin() {
    ComponentIterator it(PluginSpatialGrid::Get().pool);
    PluginSpatialGrid::Get().Update(it);
  }
  // The set would hide an object returned twice, so each insert is checked.
  static std::set<GameObject*> Circle(float x, float y, float r) {
    SpatialGridCircleQuery q;
    q.Begin(x, y, r);
    std::set<GameObject*> found;
    while (GameObject* o = q.Next()) EXPECT_TRUE(found.insert(o).second) << "listed twice";
    return found;
  }
  // Uses the same strict comparison as the circle query, so an object exactly on the circle is
  // left out by both.
  static std::set<GameObject*> BruteForce(float x, float y, float r) {
    std::set<GameObject*> found;
    GameObjectManager& m = GameObjectManager::Get();
    for (GameObject* o = m.FirstObject(); o != nullptr; o = m.NextObject(o)) {
      const float dx = o->matrix.m[3][0] - x, dy = o->matrix.m[3][1] - y;
      if (dx * dx + dy * dy < r * r) found.insert(o);
    }
    return found;
  }

  std::unique_ptr<PhysicsScene> scene;
  int count = 0;
};

TEST_F(SpatialGridTest, CircleQueriesEqualABruteForceScanOnRandomScenes) {
  // The fixed seed repeats the same scenes on each run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-60.0f, 40.0f);
  std::uniform_real_distribution<float> radius(0.0f, 30.0f);
  std::vector<GameObject*> objects;
  for (int scene_number = 0; scene_number < 6; ++scene_number) {
    // Each round moves the objects, grows or shrinks the scene and rebins
    // twice so the cells follow the new box.
    while (objects.size() < 40u + 60u * static_cast<unsigned>(scene_number)) objects.push_back(Put(0, 0));
    for (GameObject* o : objects) {
      // Odd rounds squeeze x into a tenth of its range, about -6 to 4, which makes the cells much
      // narrower than they are high.
      o->matrix.m[3][0] = coordinate(random) * (scene_number % 2 == 0 ? 1.0f : 0.1f);
      o->matrix.m[3][1] = coordinate(random);
    }
    Rebin();
    Rebin();
    for (int q = 0; q < 50; ++q) {
      const float x = coordinate(random), y = coordinate(random), r = radius(random);
      ASSERT_EQ(Circle(x, y, r), BruteForce(x, y, r)) << "scene " << scene_number << " query " << q;
    }
  }
}

TEST_F(SpatialGridTest, ObjectsAtOneXShareColumnZero) {
  std::vector<GameObject*> objects;
  for (int i = 0; i < 10; ++i) objects.push_back(Put(3.0f, static_cast<float>(i * 4)));
  // The first call only records the box of the new positions; the second lays the cells over it.
  Rebin();
  Rebin();
  const PluginSpatialGrid& grid = PluginSpatialGrid::Get();
  EXPECT_EQ(grid.mCellWidth, 0.0f);
  EXPECT_EQ(grid.mInvCellWidth, 1.0f);
  for (GameObject* o : objects) {
    // The remainder by the grid size is the column.
    EXPECT_EQ(static_cast<SpatialGridComponent*>(o->components[kPluginSpatialGrid])->cell % kGridSize, 0);
  }
  // The y positions step by 4, so those at 4, 8 and 12 are within 4.5 of 8.
  EXPECT_EQ(Circle(3.0f, 8.0f, 4.5f), BruteForce(3.0f, 8.0f, 4.5f));
}

TEST_F(SpatialGridTest, BinningLagsOneUpdateAndMovedObjectsAreFoundInTheirClampedCell) {
  GameObject* a = Put(0, 0);
  Put(10, 10);
  EXPECT_TRUE(Circle(0, 0, 1).empty()) << "not binned before the grid's update";
  Rebin();
  Rebin();
  // The box now runs from 0 to 10 on both axes, so a cell is 10 / 64 = 0.15625 wide.
  EXPECT_EQ(Circle(0, 0, 1), std::set<GameObject*>{a});
  // A large move beyond the box: the next update clamps it into the border
  // cell, where queries reaching that cell find it.
  a->matrix.m[3][0] = 50.0f;
  a->matrix.m[3][1] = 30.0f;
  Rebin();
  const auto* c = static_cast<SpatialGridComponent*>(a->components[kPluginSpatialGrid]);
  // The cells still cover 0 to 10, so x = 50 computes to 320 and y = 30 to 192. Both are clamped
  // to 63, and 63 + 64 * 63 = 4095.
  EXPECT_EQ(c->cell, kGridCells - 1);
  // The corner of the last cell at 10,10 is 40 and 20 away from the centre, and 1600 + 400 = 2000
  // is below 45 squared, 2025, so the query reaches that cell.
  EXPECT_EQ(Circle(50, 30, 45).count(a), 1u);
  // This query covers only columns and rows 0 to 6, far from the last cell.
  EXPECT_EQ(Circle(0, 0, 1).count(a), 0u);
  // Destroying the object takes it out of its cell at once.
  GameObjectManager::Get().DestroyObject(a);
  EXPECT_TRUE(Circle(50, 30, 45).count(a) == 0);
  // The object left at 10,10 is in the last cell too, so that one stays in use.
  EXPECT_EQ(PluginSpatialGrid::Get().CellsInUse(), 1);
}

}  // namespace
}  // namespace gob
