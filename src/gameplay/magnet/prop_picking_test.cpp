#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/magnet/magnet_style.h"
#include "objects/collision/collision_mesh.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "platform/soundkit/sound_kit.h"
#include "services/streaming/resource_table.h"
#include "tools/colmesh/colmesh.h"

namespace prop_picking_test {
namespace {

// Scenery: a shelf whose top (y 2) runs from 4 to 20 units behind the
// plane and a ledge of the same height just behind it. Props: a lamp (a
// small block), an arch with an opening, and two creatures, one without a
// low-detail picking mesh.
const std::string kDictionary = R"(
  object Shelf GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "shelf" Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "shelf_hi" } } ]
    WorldObject 1
  }
  object Ledge GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ledge" Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "ledge_hi" } } ]
    WorldObject 1
  }
  object Lamp GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "lamp" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "lamp_hi" } } ]
    Magnet 1
  }
  object Arch GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "arch" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "arch_hi" } } ]
    Magnet 1
  }
  object Crab GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "crab" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "crab_hi" PickingCollisionMesh "crab_lo" }
      Creature { IsCreature 1 } } ]
    Magnet 1
  }
  object HalfCrab GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "halfcrab" CanBePlaced 1 Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { PickingCollisionMeshHIGH "crab_hi" }
      Creature { IsCreature 1 } } ]
    Magnet 1
  }
)";

struct Nothing : gob::GameObjectComponent {
  void Setup(const gob::GameObjectDescriptor*) override {}
  void Shutdown() override {}
};
gob::SimplePlugin<Nothing> gRender;
gob::SimplePlugin<Nothing> gCreature;

colmesh::Shape Box(std::array<float, 3> lo, std::array<float, 3> hi) {
  colmesh::Shape box = colmesh::Cube(1);
  for (auto& v : box.vertices) {
    for (int i = 0; i < 3; ++i) v[i] = lo[i] + (v[i] + 1) * 0.5f * (hi[i] - lo[i]);
  }
  return box;
}

// The camera at (0, 6, 30) looks straight down -z; half the screen's width
// is 0.5 of the depth and half its height 0.3 of it.
constexpr float kEyeY = 6, kEyeZ = 30, kTanH = 0.5f, kTanV = 0.3f;

struct Links : MagnetLinks {
  bool CameraPosition(cVector* position) override {
    *position = {0, kEyeY, kEyeZ, 0};
    return true;
  }
  bool ViewProjection(cMatrix* out) override {
    cMatrix m{};
    m.m[0][0] = 1 / kTanH;
    m.m[1][1] = 1 / kTanV;
    m.m[3][1] = -kEyeY / kTanV;
    m.m[2][3] = -1;
    m.m[3][3] = kEyeZ;
    m.m[3][2] = 0.5f;
    *out = m;
    return true;
  }
  bool IsUnlocked(const gob::GameObjectDictionaryEntry* entry) override { return entry != locked; }
  const gob::GameObjectDictionaryEntry* locked = nullptr;
};

// The point of the building plane (z 0) through which the camera sees `at`.
std::pair<float, float> PlanePoint(float x, float y, float z) {
  const float t = kEyeZ / (kEyeZ - z);
  return {x * t, kEyeY + (y - kEyeY) * t};
}

class PropPickingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZanvilMemoryStartupHook();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, &gRender);
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginCreature, &gCreature);
    scene.emplace(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    Deliver("shelf_hi", Box({-10, -1, -20}, {10, 2, -4}));
    Deliver("ledge_hi", Box({-10, -1, -30}, {10, 2, -20.5f}));
    Deliver("lamp_hi", Box({-0.3f, 0, -0.3f}, {0.3f, 1, 0.3f}));
    // Two posts and a lintel: an opening 1.4 wide and 1.7 high.
    colmesh::Shape arch = Box({-1, 0, -0.2f}, {-0.7f, 2, 0.2f});
    arch.Add(Box({0.7f, 0, -0.2f}, {1, 2, 0.2f}));
    arch.Add(Box({-0.7f, 1.7f, -0.2f}, {0.7f, 2, 0.2f}));
    Deliver("arch_hi", arch);
    // Long along z: its feet are looked for 0.7 m in front and behind.
    Deliver("crab_hi", Box({-0.5f, 0, -1}, {0.5f, 0.6f, 1}));
    Deliver("crab_lo", Box({-0.5f, 0, -1}, {0.5f, 0.6f, 1}), true);
    shelf = scene->Create("Shelf", "shelf", 0, 0);
    ledge = scene->Create("Ledge", "ledge", 0, 0);
    ASSERT_TRUE(shelf != nullptr && ledge != nullptr);
    gob::GameObjectManager::Get().Update();
    MagnetStyle& mode = MagnetStyle::Get();
    mode.SetLinks(&links);
    mode.OnGameStart();
  }
  void TearDown() override {
    MagnetStyle::Get().ClearPreview();
    MagnetStyle::Get().SetLinks(nullptr);
    scene.reset();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginCreature, nullptr);
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, nullptr);
    for (auto& [key, bytes] : meshes) {
      SAS::ResourceRemoved(&key, bytes.data());
      const uint32_t size = static_cast<uint32_t>(bytes.size());
      if (!gob::ColTypeHandler().Unload(bytes.data(), size, nullptr))
        gob::Goc3dTypeHandler().Unload(bytes.data(), size, nullptr);
    }
    platform::soundkit::ResetTranscript();
  }
  // Low-detail picking meshes come bare, high-detail ones in a file.
  void Deliver(const char* name, const colmesh::Shape& shape, bool low = false) {
    meshes.emplace_back();
    auto& [key, data] = meshes.back();
    data = low ? colmesh::WriteBareMesh(shape) : colmesh::WriteCol9(shape);
    names.emplace_back(name);
    SAS::MakeResourceKey(&key, names.back().c_str(), low ? "GOC3D" : "COL");
    const uint32_t size = static_cast<uint32_t>(data.size());
    ASSERT_TRUE(low ? gob::Goc3dTypeHandler().Load(data.data(), size, nullptr)
                    : gob::ColTypeHandler().Load(data.data(), size, nullptr));
    SAS::ResourceArrived(&key, data.data(), size);
  }
  // A placed prop standing at (x, y, z).
  gob::GameObject* Place(const char* entry, const char* name, float x, float y, float z) {
    cMatrix m = cMatrix::kIdentity;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    gob::GameObject* o =
        gob::GameObjectManager::Get().CreateObject(entry, name, m, 1, MagnetStyle::kFlagPlaced);
    EXPECT_NE(o, nullptr) << name;
    if (o != nullptr) o->UpdatePickingCollision();
    return o;
  }
  static std::string Picked(float x, float y, float z) {
    const auto [px, py] = PlanePoint(x, y, z);
    gob::GameObject* o = MagnetStyle::Get().PickProp(px, py);
    return o != nullptr ? o->name : "nothing";
  }

  std::optional<gob::PhysicsScene> scene;
  std::deque<std::pair<SAS::ResourceKey, std::vector<uint8_t>>> meshes;
  std::deque<std::string> names;
  Links links;
  gob::GameObject* shelf = nullptr;
  gob::GameObject* ledge = nullptr;
};

// Each pass takes what the one before misses: the lamp's mesh, the arch by
// its box through its opening (where its mesh alone shows the shelf behind),
// and a lamp just beside the pointer on the screen.
TEST_F(PropPickingTest, EachPassPicksWhatThePassBeforeMisses) {
  gob::GameObject* arch = Place("Arch", "arch", -3, 2, -10);
  gob::GameObject* lamp = Place("Lamp", "lamp", 3, 2, -10);
  Place("Lamp", "edge lamp", 20.4f, 2, -10);  // just right of the screen's edge (x 20 at its depth)
  Place("Lamp", "far lamp", 0, 2, -18);
  ASSERT_TRUE(arch && lamp);

  // Through the arch's opening the mesh shows the scenery behind.
  const auto [ox, oy] = PlanePoint(-3, 2.8f, -10);
  const cVector eye{0, kEyeY, kEyeZ, 0};
  const cVector through{(ox - eye.x) * 100, (oy - eye.y) * 100, -eye.z * 100, 0};
  cVector point;
  gob::CollisionTriangle triangle;
  ASSERT_FALSE(gob::GameObjectRayCast(eye, arch, through, &point, &triangle));

  struct Case {
    const char* what;
    float x, y, z;  // where the pointer shows
    const char* picked;
  };
  const Case cases[] = {
      {"the lamp's mesh", 3, 2.5f, -10, "lamp"},
      {"the arch's post", -2.15f, 2.5f, -10, "arch"},
      {"the arch's opening", -3, 2.8f, -10, "arch"},
      {"beside the lamp on the screen", 3.8f, 2.5f, -10, "lamp"},
      {"the air far from every prop", 9.5f, 5.5f, -5, "nothing"},
      {"beside a prop off the screen", 19.6f, 2.5f, -10, "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(Picked(c.x, c.y, c.z), c.picked) << c.what;

  // The nearest mesh wins. Locked lamps are taken by no pass: the arch,
  // the nearest unlocked prop on the screen, is.
  gob::GameObject* front = Place("Lamp", "front lamp", 3, 2, -9);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(Picked(3, 2.5f, -9.3f), "front lamp");
  links.locked = lamp->entry;
  EXPECT_EQ(Picked(3, 2.5f, -10), "arch");
}

// With a preview under the pointer only rays pick: the screen pass would
// light up the preview's neighbours while the player places it.
TEST_F(PropPickingTest, NoScreenPickWhileAPreviewFollowsThePointer) {
  Place("Lamp", "lamp", 3, 2, -10);
  EXPECT_EQ(Picked(3.8f, 2.5f, -10), "lamp");
  MagnetStyle::Get().SelectEntry(0);
  MagnetStyle::Get().CreatePreview();
  ASSERT_NE(MagnetStyle::Get().Preview(), nullptr);
  EXPECT_EQ(Picked(3.8f, 2.5f, -10), "nothing");
  EXPECT_EQ(Picked(3, 2.5f, -10), "lamp");
}

TEST_F(PropPickingTest, ACreatureNeedsGroundOfOneSurfaceUnderItsFrontAndBack) {
  gob::GameObject* crab = Place("Crab", "crab", 0, 1e6f, 0);
  gob::GameObject* half = Place("HalfCrab", "half", 0, 1e6f, 0);
  gob::GameObject* lamp = Place("Lamp", "lamp", 0, 1e6f, 0);
  ASSERT_TRUE(crab && half && lamp);
  ASSERT_NE(crab->components[gob::kPluginCreature], nullptr);
  struct Case {
    const char* what;
    gob::GameObject* object;
    float y, z;
    bool stands;
  };
  const Case cases[] = {
      {"on the shelf", crab, 2, -10, true},
      {"front foot over the shelf's front", crab, 2, -4.2f, false},
      {"just on the shelf", crab, 2, -4.8f, true},
      {"feet on the shelf and the ledge", crab, 2, -20.25f, false},
      {"on the ledge", crab, 2, -25, true},
      {"in the air", crab, 10, -10, false},
      {"without a low-detail mesh", half, 2, -10, false},
      {"a lamp in the air", lamp, 10, -10, true},
  };
  for (const Case& c : cases) {
    cMatrix m = cMatrix::kIdentity;
    m.m[3][1] = c.y;
    m.m[3][2] = c.z;
    EXPECT_EQ(MagnetStyle::Get().TestFooting(c.object, m), c.stands) << c.what;
  }
  // Turned a quarter, the crab's feet lie across the shelf's front edge.
  cMatrix turned = cMatrix::kIdentity;
  cMatrix::SetRotationY(turned, 1.5707963f);
  turned.m[3][1] = 2;
  turned.m[3][2] = -4.2f;
  EXPECT_TRUE(MagnetStyle::Get().TestFooting(crab, turned));
}

}  // namespace
}  // namespace prop_picking_test
