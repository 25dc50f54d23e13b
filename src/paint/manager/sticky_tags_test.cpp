#include "paint/manager/sticky_tags.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "framework/memory/zanvil_memory_map.h"
#include "objects/collision/collision_mesh.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "paint/manager/paint_testutil.h"
#include "services/streaming/resource_table.h"
#include "tools/colmesh/colmesh.h"

namespace {

using namespace PaintManager;

// Tags keep depth order (equal depths in the order they came); a full table
// adds nothing; a removed tag's record is the next one used when the table
// was full.
TEST(StickyTags, DepthOrderFullTableAndReuse) {
  auto table = std::make_unique<StickyTagTable>();
  datamodel::StickyTagDescriptor tag{};
  const cVector up{0, 1, 0, 0};
  const float depths[] = {3, 1, 2, 1};
  for (float z : depths) EXPECT_GE(AddStickyTag(*table, &tag, cVector{0, 0, z, 0}, up, 0, 1, 0, 5, 0), 0);
  std::vector<int32_t> order;
  for (int32_t i = table->head; i >= 0; i = table->records[i].next) order.push_back(i);
  EXPECT_EQ((std::vector<int32_t>{1, 3, 2, 0}), order);
  EXPECT_EQ(-1, AddStickyTag(*table, &tag, cVector{}, up, 0, 0, 0, 5, 0));  // scale 0
  while (CountStickyTags(*table) < StickyTagTable::kTags) AddStickyTag(*table, &tag, cVector{}, up, 0, 1, 0, 5, 0);
  EXPECT_EQ(-1, AddStickyTag(*table, &tag, cVector{}, up, 0, 1, 0, 5, 0));
  EXPECT_EQ(StickyTagTable::kTags, table->nextFree);
  RemoveStickyTag(*table, 2);
  EXPECT_EQ(2, table->nextFree);
  EXPECT_EQ(2, AddStickyTag(*table, &tag, cVector{0, 0, 9, 0}, up, 0, 1, 0, 5, 0));
  ClearStickyTags(*table);
  EXPECT_EQ(0, CountStickyTags(*table));
  EXPECT_EQ(-1, table->head);
}

// The tags of one object go with it; the others stay listed in order.
TEST(StickyTags, TheTagsOfAnObjectAreFoundAndRemoved) {
  auto table = std::make_unique<StickyTagTable>();
  datamodel::StickyTagDescriptor tag{};
  const cVector up{0, 1, 0, 0};
  const uint32_t owners[] = {5, 6, 5, 6, 5};
  for (int i = 0; i < 5; ++i) AddStickyTag(*table, &tag, cVector{0, 0, static_cast<float>(i), 0}, up, 0, 1, 0, owners[i], 0);
  EXPECT_TRUE(FindStickyTagOf(*table, 6));
  EXPECT_FALSE(FindStickyTagOf(*table, 7));
  RemoveStickyTagsOf(*table, 5);
  EXPECT_FALSE(FindStickyTagOf(*table, 5));
  std::vector<int32_t> order;
  for (int32_t i = table->head; i >= 0; i = table->records[i].next) order.push_back(i);
  EXPECT_EQ((std::vector<int32_t>{1, 3}), order);
  EXPECT_EQ(-1, table->records[1].prev);
  EXPECT_EQ(5, table->nextFree);  // the tag in hand keeps its record
}

// The depth query: how far the object rises under a footprint of half
// size 1 x 1 over the base plane z = 0.
TEST(StickyTags, DepthQueryMeasuresTheRiseUnderTheFootprint) {
  const cMatrix frame = cMatrix::kIdentity;
  const cVector base{};
  struct Case {
    const char* what;
    std::vector<cVector> corners;
    float depth;
  };
  const Case cases[] = {
      {"a flat floor far wider than the footprint", {{-50, -50, 0, 0}, {50, -50, 0, 0}, {0, 50, 0, 0}}, 0.0f},
      {"a corner inside at 0.3", {{0.2f, 0.1f, 0.3f, 0}, {5, 0, 0, 0}, {5, 1, 0, 0}}, 0.3f},
      {"a ridge at 0.4 running through the footprint, no corner inside",
       {{0.0f, -5, 0.4f, 0}, {0.0f, 5, 0.4f, 0}, {4, 0, -0.8f, 0}},
       0.4f},
      {"a slope entering only across the side x = 1, at 0.25 there",
       {{1.5f, -5, 0.4f, 0}, {1.5f, 5, 0.4f, 0}, {-0.5f, 0, -0.2f, 0}},
       0.25f},
      {"a slope whose crossing lies beyond the footprint's other extent",
       {{-5, 3, 0.4f, 0}, {5, 3, 0.4f, 0}, {0, 6, 0.9f, 0}},
       0.0f},
      {"a wall below the base plane counts as 0", {{-5, -5, -0.5f, 0}, {5, -5, -0.5f, 0}, {0, 5, -0.5f, 0}}, 0.0f},
  };
  for (const Case& c : cases) {
    cVector normal;
    EXPECT_NEAR(c.depth, StickyTagDepthQuery(frame, base, 1.0f, 1.0f, c.corners, &normal), 1e-4f) << c.what;
    EXPECT_GE(normal.z, 0.0f) << c.what;
  }
}

// A floor at y = 0 seen from above (the ray runs straight down from y = 10
// through the pointer: 100 interface units to a world unit), with a block
// rising `blockHeight` over x in [2, 3].
class Floor : public StickyTagSurfaces {
 public:
  bool PointerRay(float x, float y, cVector* origin, cVector* direction) override {
    *origin = cVector{(x - 400) / 100, 10, (y - 225) / 100, 0};
    *direction = cVector{0, -1, 0, 0};
    return true;
  }
  bool NearestHit(const cVector& o, const cVector&, cVector* point, cVector* normal, uint32_t* owner) override {
    *point = cVector{o.x, 0, o.z, 0};
    *normal = cVector{0, -3, 0, 0};  // either side, any length
    *owner = 7;
    return true;
  }
  void Triangles(uint32_t, const cMatrix& frame, const float half[3], std::vector<cVector>* out) override {
    // Only what lies within the box's height band counts (the box is
    // upright here).
    const float lo = frame.m[3][1] - half[2], hi = frame.m[3][1] + half[2];
    auto add = [&](float y, std::initializer_list<cVector> c) {
      if (y >= lo - 1e-4f && y <= hi + 1e-4f) out->insert(out->end(), c);
    };
    add(0, {{-50, 0, -50, 0}, {50, 0, -50, 0}, {0, 0, 50, 0}});
    if (blockHeight > 0)
      add(blockHeight, {{2, blockHeight, -1, 0}, {3, blockHeight, -1, 0}, {2.5f, blockHeight, 1, 0}});
  }
  void MarkChanged(uint32_t owner) override { changed = owner; }
  float blockHeight = 0;
  uint32_t changed = 0;
};

class StickyTagPlacing : public ::testing::Test {
 protected:
  void SetUp() override {
    tag_.Width = tag_.Height = 0.5f;
    SetStickyTagSurfaces(&floor_);
  }
  void TearDown() override { SetStickyTagSurfaces(nullptr); }
  Floor floor_;
  std::unique_ptr<StickyTagTable> table_ = std::make_unique<StickyTagTable>();
  datamodel::StickyTagDescriptor tag_{};
};

// The tag in hand shows where it would go without being a tag; placing
// sticks it 0.02 in front of the floor, facing the camera; a tag placed on
// it sits 0.002 in front of that one, facing as it does.
TEST_F(StickyTagPlacing, PreviewPlaceAndStack) {
  EXPECT_FALSE(PlaceStickyTag(*table_, &tag_, false, false, 400, 225, 1.0f));
  EXPECT_EQ(0, CountStickyTags(*table_));
  const StickyTag& preview = table_->records[table_->nextFree];
  EXPECT_FLOAT_EQ(1.0f, preview.scale);
  EXPECT_NEAR(0.02f, preview.position.y, 1e-6f);
  EXPECT_FLOAT_EQ(1.0f, preview.normal.y);
  ASSERT_TRUE(PlaceStickyTag(*table_, &tag_, true, false, 400, 225, 1.0f));
  EXPECT_EQ(1, CountStickyTags(*table_));
  EXPECT_EQ(7u, floor_.changed);
  EXPECT_FALSE(table_->lastStacked);
  const int32_t first = table_->lastPlaced;
  ASSERT_TRUE(PlaceStickyTag(*table_, &tag_, true, false, 410, 225, 2.0f));
  EXPECT_TRUE(table_->lastStacked);
  const StickyTag& stacked = table_->records[table_->lastPlaced];
  EXPECT_NEAR(table_->records[first].position.y + 0.022f, stacked.position.y, 1e-5f);
  EXPECT_NEAR(0.1f, stacked.position.x, 1e-5f);
  // Off the tag the next one goes on the floor again.
  ASSERT_TRUE(PlaceStickyTag(*table_, &tag_, true, false, 600, 225, 3.0f));
  EXPECT_FALSE(table_->lastStacked);
  EXPECT_EQ(3, CountStickyTags(*table_));
}

// A rise under the footprint lifts the tag onto it; one deeper than 0.5
// blocks it: the preview turns reddish and placing does nothing.
TEST_F(StickyTagPlacing, ARiseLiftsTheTagAndADeepOneBlocksIt) {
  floor_.blockHeight = 0.3f;
  PlaceStickyTag(*table_, &tag_, false, false, 400 + 230, 225, 0.0f);  // footprint reaches x = 2.8
  EXPECT_EQ(0, table_->placementBlocked);
  EXPECT_NEAR(0.32f, table_->records[table_->nextFree].position.y, 1e-5f);
  floor_.blockHeight = 0.8f;
  EXPECT_FALSE(PlaceStickyTag(*table_, &tag_, true, false, 400 + 230, 225, 0.0f));
  EXPECT_EQ(1, table_->placementBlocked);
  EXPECT_EQ(0, CountStickyTags(*table_));
  const cVector colour = StickyTagPreviewColour(*table_);
  EXPECT_LT(colour.y, colour.x);
  // Away from the block it goes.
  EXPECT_TRUE(PlaceStickyTag(*table_, &tag_, true, false, 400 - 100, 225, 0.0f));
  EXPECT_EQ(0, table_->placementBlocked);
}

// The tool's scale stays within 0.5 .. 2 and so does the preview's; a full
// table shows no preview and places nothing.
TEST_F(StickyTagPlacing, ScaleClampsAndAFullTablePlacesNothing) {
  PlaceStickyTag(*table_, &tag_, false, false, 400, 225, 0.0f);
  ScaleStickyTag(*table_, 5.0f, false);
  EXPECT_FLOAT_EQ(2.0f, table_->editScale);
  EXPECT_FLOAT_EQ(2.0f, table_->records[table_->nextFree].scale);
  ScaleStickyTag(*table_, -5.0f, false);
  EXPECT_FLOAT_EQ(0.5f, table_->editScale);
  for (int i = 0; i < StickyTagTable::kTags; ++i)
    ASSERT_TRUE(PlaceStickyTag(*table_, &tag_, true, false, 100.0f + 8 * i, 100, 0.0f)) << i;
  EXPECT_FALSE(PlaceStickyTag(*table_, &tag_, true, false, 700, 400, 0.0f));
  EXPECT_EQ(StickyTagTable::kTags, CountStickyTags(*table_));
  ClearStickyTags(*table_);
  EXPECT_EQ(0, CountStickyTags(*table_));
  EXPECT_EQ(0, table_->nextFree);
  EXPECT_EQ(0.0f, table_->records[0].scale);
}

// The save walks the listed tags in depth order through NextStickyTag: a
// tag whose descriptor is no data object is passed over, and a record that
// is no tag ends the walk instead of holding it.
TEST(StickyTags, NextStickyTagWalksTheListedTagsForTheSave) {
  datamodel::AddContentDataTypes();
  datamodel::BindDataTypes();
  paint_testkit::Descriptor<datamodel::StickyTagDescriptor> green;
  ASSERT_NE(nullptr, green.Bind("StickyTagDescriptor", "GreenTag")->type);
  datamodel::StickyTagDescriptor loose{};
  auto table = std::make_unique<StickyTagTable>();
  const cVector n{0, 0, 1, 0};
  AddStickyTag(*table, &green.record(), cVector{1, 2, 3, 0}, n, 0.5f, 1.5f, 1, 9, 0, 4);
  AddStickyTag(*table, &loose, cVector{0, 0, 2, 0}, n, 0, 1, 0, 9, 0);
  AddStickyTag(*table, &green.record(), cVector{0, 0, 1, 0}, n, 0, 1, 0, 0, 0);
  std::vector<StickyTagInfo> saved;
  int visits = 0;
  for (int32_t it = table->head; it >= 0 && visits < 10; ++visits) {
    StickyTagInfo t;
    if (NextStickyTag(*table, &it, &t)) saved.push_back(t);
  }
  EXPECT_EQ(3, visits);
  ASSERT_EQ(2u, saved.size());
  EXPECT_EQ(HashNameNoCase("GreenTag"), saved[0].descriptorHash);
  EXPECT_FLOAT_EQ(1.0f, saved[0].position.z);
  EXPECT_EQ(0u, saved[0].owner);
  const StickyTagInfo& last = saved[1];
  EXPECT_FLOAT_EQ(3.0f, last.position.z);
  EXPECT_FLOAT_EQ(2.0f, last.position.y);
  EXPECT_FLOAT_EQ(1.0f, last.normal.z);
  EXPECT_FLOAT_EQ(1.5f, last.scale);
  EXPECT_FLOAT_EQ(0.5f, last.rotation);
  EXPECT_EQ(1, last.flipped);
  EXPECT_EQ(4, last.index);
  EXPECT_EQ(9u, last.owner);
  int32_t it = table->nextFree;
  StickyTagInfo t;
  EXPECT_FALSE(NextStickyTag(*table, &it, &t));
  EXPECT_EQ(-1, it);
  ClearStickyTags(*table);
  EXPECT_EQ(0, green.record().NumberOfInstancesActive);
}

// Rays and picks need a render component on the object; this one holds
// nothing else.
struct PickingOnly : gob::GameObjectComponent {
  void Setup(const gob::GameObjectDescriptor*) override {}
  void Shutdown() override {}
};
gob::SimplePlugin<PickingOnly> gRender;

// A crate (a unit box standing on y = 0) and tags lying on the floor
// beside it: the crate may be put where no tag is, not over one, and its
// own place is kept.
TEST(StickyTagOverlap, AnObjectOverATagMeetsItAndIsPutBack) {
  ZanvilMemoryStartupHook();
  gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, &gRender);
  {
    std::optional<gob::PhysicsScene> scene;
    scene.emplace(R"(
      object Crate GameObjectDictionaryEntry {
        ObjectDescriptors [ { Name "crate" Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
          Render { PickingCollisionMeshHIGH "crate_hi" } } ]
        Magnet 1
      }
    )");
    ASSERT_TRUE(scene->ok()) << scene->error();
    colmesh::Shape box = colmesh::Cube(1);
    for (auto& v : box.vertices) v = {v[0] * 0.5f, (v[1] + 1) * 0.5f, v[2] * 0.5f};  // y 0 .. 1
    std::vector<uint8_t> mesh = colmesh::WriteCol9(box);
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, "crate_hi", "COL");
    ASSERT_TRUE(gob::ColTypeHandler().Load(mesh.data(), static_cast<uint32_t>(mesh.size()), nullptr));
    SAS::ResourceArrived(&key, mesh.data(), static_cast<uint32_t>(mesh.size()));
    gob::GameObject* crate = scene->Create("Crate", "crate", 0, 0);
    ASSERT_NE(crate, nullptr);
    gob::GameObjectManager::Get().Update();
    ASSERT_NE(crate->GetHighMesh(), nullptr);

    auto table = std::make_unique<StickyTagTable>();
    datamodel::StickyTagDescriptor tag{};
    tag.Width = tag.Height = 0.5f;
    const cVector up{0, 1, 0, 0};
    AddStickyTag(*table, &tag, cVector{3, 0.02f, 0, 0}, up, 0, 1, 0, 0, 0);
    AddStickyTag(*table, &tag, cVector{-4, 0.02f, 0, 0}, up, 0, 1, 0, 0, 0);
    const cMatrix kept = crate->matrix;
    struct Case {
      float x;
      bool meets;
    };
    for (const Case c : {Case{0, false}, Case{3, true}, Case{3.1f, true}, Case{2.2f, true}, Case{1.6f, false}, Case{-4.2f, true}}) {
      cMatrix m = kept;
      m.m[3][0] = c.x;
      EXPECT_EQ(c.meets, TestStickyTagOverlap(*table, crate, m)) << c.x;
      EXPECT_FLOAT_EQ(kept.m[3][0], crate->matrix.m[3][0]);
    }
    EXPECT_FALSE(OverlapsStickyTags(*table, crate));
    ClearStickyTags(*table);
    EXPECT_FALSE(TestStickyTagOverlap(*table, crate, kept));
    scene.reset();
    SAS::ResourceRemoved(&key, mesh.data());
  }
  gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, nullptr);
}

}  // namespace
