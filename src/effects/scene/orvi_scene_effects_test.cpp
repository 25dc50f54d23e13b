/*
 * Exercises the light and geometry managers and the shape builder against a host that records the
 * calls it gets. The fixture starts the real runtime on a small partition; a test describes an
 * effect, Load turns it into a registered definition block, Play starts an instance of it, and the
 * managers are then run at chosen ticks. Light results are read from the host's list of lights and
 * geometry results from its list of draws. The GeomShapes tests call Build directly and need no
 * runtime.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/particles/oef_definition.h"
#include "effects/particles/oef_scene_parts.h"
#include "effects/scene/orvi_geom_effects.h"
#include "effects/scene/orvi_light_effects.h"
#include "effects/scene/orvi_scene_managers.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// Ticks in a second, so 3000 + kSecond / 2 is 0.5 s after a start at 3000.
constexpr uint32_t kSecond = 3000;

// Records the light and geometry calls the managers make; its pool has
// `capacity` lights.
class RecordingHost : public OrviHost {
 public:
  struct Light {
    bool live;
    uint32_t type;
    uint32_t colour;
    OefVec4 place;  // position (point) or direction (directional)
    float size;
  };
  void UpdateLocatorZone(OrviLocator*) override {}
  // Lights are appended and never erased, so an index stays good after its light is destroyed and
  // lights.size() counts creations, while live() counts what is held now.
  int32_t CreateLight(uint32_t type, const OrviLightItem*) override {
    if (type < 1 || type > 3 || live() >= capacity) return -1;
    lights.push_back(Light{true, type, 0, {}, 0});
    return static_cast<int32_t>(lights.size() - 1);
  }
  // A destroy for an item that holds no light, or a second one for the same light, fails the test
  // here.
  void DestroyLight(int32_t index, uint32_t) override {
    ASSERT_GE(index, 0);
    ASSERT_TRUE(lights[index].live);
    lights[index].live = false;
  }
  void UpdateLight(int32_t index, uint32_t type, const OrviLightKey* key, const cMatrix& m, bool) override {
    // The manager also updates items that got no light from a full pool, and passes -1 for them.
    if (index < 0) return;
    Light& l = lights[index];
    l.colour = key->colour;
    l.size = key->SIZE;
    // A point light takes just the translation row of the matrix. The other types store the key's
    // direction as it arrives, so a test can see whether the manager turned it.
    if (type == 3) {
      l.place = OefVec4{key->POS.x + m.m[3][0], key->POS.y + m.m[3][1], key->POS.z + m.m[3][2], 1};
    } else {
      l.place = key->DIR;
    }
  }
  // Cubes are the one shape recorded, so draw-count tests must use a cube.
  void DrawCube(const void*, const OrviGeomItem&, const OrviGeomEvaluation& e,
                OrviInstanceContext&) override {
    draws.push_back(e);
  }
  int live() const {
    int n = 0;
    for (const Light& l : lights) n += l.live ? 1 : 0;
    return n;
  }

  int capacity = 128;
  std::vector<Light> lights;
  std::vector<OrviGeomEvaluation> draws;
};

class SceneEffects : public ::testing::Test {
 protected:
  SceneEffects() : partition_("PartitionOrvi", 4u << 20) {
    // The managers are handed over before Init so that they are in place when the runtime starts.
    OrviRuntime::Get().SetManagers(&OrviSceneManagers::Get());
    EXPECT_TRUE(OrviRuntime::Get().Init(partition_.get(), &host_));
  }
  ~SceneEffects() override {
    // The order matters: destroying an instance makes the light manager read the definition's
    // block and call the current host, so instances go before the blocks are unregistered and
    // before the host is cleared. The partition and the host are members and outlive this body.
    OrviRuntime& runtime = OrviRuntime::Get();
    while (runtime.instances().live != nullptr) runtime.DestroyInstance(runtime.instances().live);
    for (auto& block : blocks_) OrviDefinitions::Unregister(block.data());
    runtime.Shutdown();
    runtime.SetManagers(nullptr);
    OrviHost::SetCurrent(nullptr);
  }

  OrviDefinition* Load(const oef_writer::Effect& effect) {
    const std::vector<uint8_t> bytes = oef_writer::Write(effect);
    // Words rather than bytes give the block four-byte alignment, and the extra word covers a
    // remainder: 10 bytes take 3 words. When blocks_ grows, the inner vectors are moved and their
    // storage stays put, so registered addresses remain valid.
    blocks_.emplace_back(bytes.size() / 4 + 1);
    std::memcpy(blocks_.back().data(), bytes.data(), bytes.size());
    void* block = blocks_.back().data();
    // Relocation comes first, since the light manager finds no part in a block that is not
    // relocated.
    EXPECT_TRUE(OrviDefinitions::Relocate(block, static_cast<uint32_t>(bytes.size())));
    OrviDefinitions::Prepare(block);
    return OrviDefinitions::Register(block, static_cast<uint32_t>(bytes.size()));
  }

  // Starts switched on, with both start times equal and no stop time. The locator, scaler and
  // trigger come from the runtime, and tests change them through the instance's context.
  OrviInstance* Play(OrviDefinition* definition, uint32_t start, uint32_t key = 0) {
    OrviRuntime& runtime = OrviRuntime::Get();
    OrviTrigger* trigger = runtime.AllocTrigger();
    *trigger = OrviTrigger{1, start, start, 0};
    return runtime.CreateInstance(definition, runtime.AllocLocator(), runtime.AllocScaler(), trigger, key);
  }

  // Sets the runtime's clock as well as passing the time, because Update evaluates locators at the
  // runtime's current time.
  static void Lights(uint32_t now) {
    OrviRuntime::Get().SetCurrentTime(now);
    OrviLightEffectManager::Get().Update(now, 0);
  }

  // A point light with a one-second fade-in and out and a key of colour
  // 0x80402010 (held: no waveform).
  static oef_writer::Effect PointLight(float duration = 2.0f) {
    oef_writer::Effect e;
    oef_writer::LightItem item = oef_writer::DefaultLightItem(kLightTypePoint);
    // Without kLightDoInfinite the duration counts, so the light lasts 1 + duration + 1 seconds.
    item.record.flags = 0;
    item.record.FADE_IN_TIME = 1.0f;
    item.record.DURATION = duration;
    item.record.FADE_OUT_TIME = 1.0f;
    item.keys[0].RGBA0 = item.keys[0].RGBA1 = 0x80402010u;
    item.keys[0].POS = OefVec4{0, 2, 0, 0};
    e.lights.push_back(item);
    return e;
  }

  orvi_testkit::TestPartition partition_;
  RecordingHost host_;
  std::vector<std::vector<uint32_t>> blocks_;
};

// Counts from the lowest byte: of 0x80402010, channel 0 is 0x10 and channel 3 is 0x80.
uint32_t Channel(uint32_t colour, int i) { return (colour >> (8 * i)) & 0xff; }

// Started at tick 3000, the light fades in until 6000, holds until 12000 and is gone from 15000.
// The updates below fall at 4500, 9000, 13500 and 18000, one in each stretch.
TEST_F(SceneEffects, PointLightFadesInHoldsFadesOutAndFollowsTheLocator) {
  OrviInstance* instance = Play(Load(PointLight()), 3000);
  ASSERT_NE(instance, nullptr);
  cMatrix there = cMatrix::kIdentity;
  // The key's own x is 0, so an x of 5 in the result can come from the locator alone.
  there.m[3][0] = 5;
  OrviLocator::SetTransform(there, instance->context.locator, 3000);

  Lights(3000 + kSecond / 2);  // half-way through the fade-in
  ASSERT_EQ(host_.live(), 1);
  // A reference into the host's vector, good as long as no further light is created; the size
  // check at the end confirms that none was.
  const RecordingHost::Light& l = host_.lights[0];
  EXPECT_EQ(l.type, 3u);
  // Byte blends scale by 255 / 256 on the way: within 3 steps of half.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(Channel(l.colour, c), Channel(0x80402010u, c) / 2.0, 3.0) << c;
  EXPECT_FLOAT_EQ(l.place.x, 5.0f);
  EXPECT_FLOAT_EQ(l.place.y, 1.0f);  // the key's position fades in from the default too

  Lights(3000 + 2 * kSecond);  // full
  EXPECT_NEAR(Channel(l.colour, 3), 0x80, 1.0);
  EXPECT_FLOAT_EQ(l.place.y, 2.0f);
  Lights(3000 + 3 * kSecond + kSecond / 2);  // half-way out
  // 3.5 s in is 0.5 s into the fade-out, so the weight is 0.5 and 0x80 comes down to 0x40.
  EXPECT_NEAR(Channel(l.colour, 3), 0x40, 3.0);
  EXPECT_EQ(host_.live(), 1);
  Lights(3000 + 5 * kSecond);  // over: the light goes
  EXPECT_EQ(host_.live(), 0);
  // One creation in total: the same light was kept through all the phases.
  EXPECT_EQ(host_.lights.size(), 1u);
}

TEST_F(SceneEffects, LightPhasesFollowTheTrigger) {
  // The item fades in for 1 s, holds for 2 and fades out for 1. The last two cases differ in the
  // infinite flag: with it, 0.5 s after the stop is a fade-out; without it, the 4 s envelope ended
  // long before the stop at 30000, so nothing is left to fade.
  const struct {
    const char* what;
    bool infinite;
    OrviTrigger trigger;
    uint32_t now;
    int phase;
  } cases[] = {
      {"never started", false, {0, 0, 0, 0}, 9000, 0},
      {"before the fade-in ends", false, {1, 3000, 3000, 0}, 4000, 1},
      {"infinite, long after", true, {1, 3000, 3000, 0}, 300000, 2},
      {"past fade-out", false, {1, 3000, 3000, 0}, 3000 + 5 * kSecond, 0},
      {"stopped: fading out", true, {0, 3000, 3000, 30000}, 30000 + kSecond / 2, 3},
      {"stopped after its whole time", false, {0, 3000, 3000, 30000}, 30000 + 1, 0},
  };
  OrviDefinition* definition = Load(PointLight());
  auto* block = const_cast<uint8_t*>(definition->block);
  const auto* part = OefAt<OefLightPart>(block, reinterpret_cast<const OefHeader*>(block)->lights);
  auto* item = OefAt<OrviLightItem>(block, part->firstItem);
  for (const auto& c : cases) {
    // Written straight into the block, since EvaluateItem reads the item there.
    item->flags = c.infinite ? uint32_t{kLightDoInfinite} : 0u;
    OrviTrigger trigger = c.trigger;
    // No scaler and no locator: the phase depends on the trigger, the time and the item alone.
    OrviInstanceContext context{};
    context.trigger = &trigger;
    EXPECT_EQ(OrviLightEffectManager::EvaluateItem(block, item, c.now, context), c.phase) << c.what;
  }
}

// The second key starts as a copy of the first, so just RGBA1 and DIR differ and any change seen
// comes from blending those two.
TEST_F(SceneEffects, ScalerBlendsTwoKeysAndDirectionIgnoresTheLocator) {
  oef_writer::Effect e;
  oef_writer::LightItem item = oef_writer::DefaultLightItem(kLightTypeDirectional);
  item.keys[0].RGBA1 = 0x80000000u;
  item.keys[0].DIR = OefVec4{1, 0, 0, 0};
  item.keys.push_back(item.keys[0]);
  item.keys[1].RGBA1 = 0x80000080u;
  item.keys[1].DIR = OefVec4{0, 0, 1, 0};
  e.lights.push_back(item);
  OrviInstance* instance = Play(Load(e), 3000);
  cMatrix turned;
  // A turn of 1 radian about y would visibly change a direction in the x-z plane if the manager
  // applied it.
  cMatrix::SetRotationFromAngles(turned, cVector{0, 1.0f, 0, 0});
  OrviLocator::SetTransform(turned, instance->context.locator, 3000);

  Lights(6000);
  EXPECT_EQ(Channel(host_.lights[0].colour, 0), 0u);  // scaler 0: the first key
  *instance->context.scaler = 0.5f;
  Lights(6003);
  // Half-way between 0 and 0x80 in the lowest channel; the directions (1, 0, 0) and (0, 0, 1)
  // likewise meet at 0.5 and 0.5, not renormalised.
  EXPECT_NEAR(Channel(host_.lights[0].colour, 0), 0x40, 3.0);
  EXPECT_FLOAT_EQ(host_.lights[0].place.x, 0.5f);
  EXPECT_FLOAT_EQ(host_.lights[0].place.z, 0.5f);
}

TEST_F(SceneEffects, FullPoolLeavesItemsWithoutLightsUntilOneIsFree) {
  host_.capacity = 1;
  OrviDefinition* definition = Load(PointLight());
  OrviInstance* first = Play(definition, 3000);
  OrviInstance* second = Play(definition, 3000);
  Lights(6000);
  EXPECT_EQ(host_.live(), 1);
  // A refused request adds nothing to the list.
  EXPECT_EQ(host_.lights.size(), 1u);
  // The newest node took the one light; it goes with its instance, and the
  // other item takes it at the next update.
  OrviRuntime::Get().DestroyInstance(second);
  EXPECT_EQ(host_.live(), 0);
  // The first instance's entry never became active, so this update asks the host again.
  Lights(6003);
  EXPECT_EQ(host_.live(), 1);
  OrviRuntime::Get().DestroyInstance(first);
  EXPECT_EQ(host_.live(), 0);
}

TEST_F(SceneEffects, NodeWhoseLightArrayDoesNotFitIsNotAttached) {
  oef_writer::Effect e = PointLight();
  // 64 entries of two 32-bit words need 512 bytes, the limit the fill below is checked against.
  e.lights.resize(64, e.lights[0]);
  // Loaded before the partition is filled, so that memory for the definition is not what runs out.
  OrviDefinition* definition = Load(e);
  // Fill the partition until a node fits but its array of 64 entries does not.
  MemoryPartition* p = partition_.get();
  std::vector<void*> taken;
  // Takes large blocks first and then ever smaller ones, stopping at each size while at least 400
  // bytes would be left over. At the last size, 16, that ends with the largest free block under
  // 416 bytes, unless an allocation fails sooner.
  for (uint32_t size = 1u << 16; size >= 16; size /= 2) {
    while (p->GetLargestFreeBlock() >= 400 + size) {
      void* block = p->Allocate(size, "test", 1);
      if (block == nullptr) break;
      taken.push_back(block);
    }
  }
  ASSERT_LT(p->GetLargestFreeBlock(), 512u);
  // Leaves room for the node itself, so it is the array's allocation that fails.
  ASSERT_GE(p->GetLargestFreeBlock(), 128u);
  // The instance is still created; it merely runs without lights.
  EXPECT_NE(Play(definition, 3000), nullptr);
  EXPECT_EQ(OrviLightEffectManager::Get().nodes(), nullptr);
  Lights(6000);
  EXPECT_EQ(host_.live(), 0);
  for (void* block : taken) p->Free(block);
}

// ---------------------------------------------------------------------------
// Geometry

OrviGeomItem Item(uint32_t flags = 0) {
  // A pivot of 0.5 on each axis centres the shape on its position.
  OrviGeomItem item{};
  item.flags = flags;
  item.pivot[0] = item.pivot[1] = item.pivot[2] = 0.5f;
  return item;
}

// No offset, no turn and scale 1, so the built vertices show the shape's own size.
OrviGeomEvaluation Still() { return OrviGeomEvaluation{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, 0}; }

// An identity camera at the origin, and a locator moved along x through its translation row.
OrviGeomShapes::Placement At(float x) {
  OrviGeomShapes::Placement p{cMatrix::kIdentity, cMatrix::kIdentity};
  p.locator.m[3][0] = x;
  return p;
}

TEST(GeomShapes, CubeSpansItsSizeAboutThePivotAtTheLocator) {
  // The leading 0 is the block's next reference; the sizes follow. Centred at x = 10, they span 9
  // to 11 in x, -2 to 2 in y and -3 to 3 in z.
  OrviGeomCube cube{0, 2, 4, 6};
  OrviGeomMesh mesh;
  ASSERT_TRUE(OrviGeomShapes::Build(kGeomCube, &cube, Item(), Still(), At(10), &mesh));
  // Six faces of four vertices.
  ASSERT_EQ(mesh.vertices.size(), 24u);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const auto& v : mesh.vertices) {
    const float p[3] = {v.position.x, v.position.y, v.position.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  }
  EXPECT_FLOAT_EQ(lo[0], 9.0f);
  EXPECT_FLOAT_EQ(hi[0], 11.0f);
  EXPECT_FLOAT_EQ(lo[1], -2.0f);
  EXPECT_FLOAT_EQ(hi[2], 3.0f);
  // Each face shows the whole texture.
  EXPECT_EQ(mesh.vertices[0].u, 0);
  // 4096 is 1.0 in 4.12, so corner 0 has texture coordinates (0, 1) and the opposite corner 2 has
  // (1, 0).
  EXPECT_EQ(mesh.vertices[0].v, 4096);
  EXPECT_EQ(mesh.vertices[2].u, 4096);
  EXPECT_EQ(mesh.vertices[2].v, 0);
}

// A cylinder takes 4 vertices a segment. A sphere of n subdivisions takes n strips of 2 x (n + 1):
// 8 gives 8 strips of 18, and 1000 is held to 32 strips of 66. The count 0xffffffff tests a value
// whose product with 4 no longer fits in 32 bits.
TEST(GeomShapes, SubdivisionsAreHeldToWhatOneDrawTakes) {
  const struct {
    uint32_t shape;
    uint32_t subdivisions;
    size_t vertices;
    uint32_t strip;
  } cases[] = {
      {kGeomCylinder, 8, 32, 0},
      {kGeomCylinder, 0, 0, 0},
      {kGeomCylinder, 0xffffffffu, OrviGeomShapes::kMaxCylinderSegments * 4, 0},
      {kGeomSphere, 8, 8 * 18, 18},
      {kGeomSphere, 0, 0, 0},
      {kGeomSphere, 1000, 32 * 66, 66},
  };
  for (const auto& c : cases) {
    OrviGeomCylinder cylinder{0, 1, 1, 1, c.subdivisions};
    OrviGeomSphere sphere{0, 1, 1, 0, 1, 0, 1, c.subdivisions};
    // One arm is cast so that both pointer types meet in const void*.
    const void* block = c.shape == kGeomCylinder ? static_cast<const void*>(&cylinder) : &sphere;
    OrviGeomMesh mesh;
    const bool built = OrviGeomShapes::Build(c.shape, block, Item(), Still(), At(0), &mesh);
    EXPECT_EQ(built, c.vertices != 0) << c.shape << " " << c.subdivisions;
    EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.shape << " " << c.subdivisions;
    EXPECT_EQ(mesh.stripLength, c.vertices != 0 ? c.strip : 0u);
  }
}

TEST(GeomShapes, CylinderClosesExactlyAtAngleZero) {
  OrviGeomCylinder cylinder{0, 2, 1, 1, 8};
  OrviGeomMesh mesh;
  ASSERT_TRUE(OrviGeomShapes::Build(kGeomCylinder, &cylinder, Item(), Still(), At(0), &mesh));
  // bottom(b) of the last segment is bottom(a) of the first, to the bit.
  const auto& last = mesh.vertices[7 * 4 + 1];
  EXPECT_EQ(last.position.x, mesh.vertices[0].position.x);
  EXPECT_EQ(last.position.z, mesh.vertices[0].position.z);
  // The bottom width of 2 reaches x = 2 from the axis, so it acts as a radius.
  EXPECT_NEAR(last.position.x, 2.0f, 1e-5f);
  EXPECT_NEAR(mesh.vertices[0].position.y, -0.5f, 1e-5f);
  EXPECT_NEAR(mesh.vertices[2].position.y, 0.5f, 1e-5f);
}

// The quad is 1 wide, so the measured width equals the factor mul x d + base after its limits.
// With d = 1 the first case gives 1 x 1 + 0.5 = 1.5, the second 4 held to 2, and the third -4
// raised to 0.25.
TEST(GeomShapes, DotProductScalesAQuadWithinItsLimits) {
  const struct {
    float mul, base, max, min, width;
  } cases[] = {
      {1.0f, 0.5f, 10.0f, 0.0f, 1.5f},    // facing the camera direction: d = 1
      {4.0f, 0.0f, 2.0f, 0.0f, 2.0f},     // held to the maximum
      {-4.0f, 0.0f, 2.0f, 0.25f, 0.25f},  // then to the minimum
  };
  for (const auto& c : cases) {
    OrviGeomItem item = Item(kGeomFlagDotProd);
    item.DOTPROD_MUL = c.mul;
    item.DOTPROD_BASE = c.base;
    item.DOTPROD_MAX = c.max;
    item.DOTPROD_MIN = c.min;
    OrviGeomQuad quad{0, 1, 1, 1, 0};
    OrviGeomMesh mesh;
    ASSERT_TRUE(OrviGeomShapes::Build(kGeomQuad, &quad, item, Still(), At(0), &mesh));
    ASSERT_EQ(mesh.vertices.size(), 4u);
    // Vertex 0 lies on the larger x side, so this difference is the width with a positive sign.
    EXPECT_FLOAT_EQ(mesh.vertices[0].position.x - mesh.vertices[1].position.x, c.width) << c.mul;
  }
}

TEST_F(SceneEffects, GeometryDrawsWithinItsEnvelopeOncePerMatchingInstance) {
  oef_writer::Effect e;
  oef_writer::GeomItem cube = oef_writer::DefaultGeomItem("Cube");
  cube.record.flags = 0;
  cube.record.PAUSE_TIME = 1.0f;
  cube.record.DURATION = 1.0f;
  e.geometry.push_back(cube);
  OrviDefinition* definition = Load(e);
  EXPECT_FLOAT_EQ(OrviDefinitions::GeometryPartDuration(definition->block), 2.0f);
  Play(definition, 3000);
  Play(definition, 3000);
  Play(definition, 3000, 1);  // another view key: not drawn by key 0

  OrviGeomEffectManager::Get().Render(3000 + kSecond / 2, 0);  // still paused
  EXPECT_TRUE(host_.draws.empty());
  OrviGeomEffectManager::Get().Render(3000 + 3 * kSecond / 2, 0);
  // Each of the three nodes walks both live instances under the key.
  EXPECT_EQ(host_.draws.size(), 6u);
  host_.draws.clear();

  auto* block = const_cast<uint8_t*>(definition->block);
  const auto* part = OefAt<OefGeomPart>(block, reinterpret_cast<const OefHeader*>(block)->geometry);
  // The item belongs to the definition's block, so this one write switches it off for all three
  // instances.
  OefAt<OrviGeomItem>(block, part->firstItem)->flags |= kGeomFlagDisabled;
  OrviGeomEffectManager::Get().Render(3000 + 3 * kSecond / 2, 0);
  EXPECT_TRUE(host_.draws.empty());
}

TEST_F(SceneEffects, InfiniteGeometryMakesThePartEndless) {
  oef_writer::Effect e;
  e.geometry.push_back(oef_writer::DefaultGeomItem("Sphere"));
  // The writer's default sphere item is left unchanged, and -1 stands for a part without an end.
  EXPECT_FLOAT_EQ(OrviDefinitions::GeometryPartDuration(Load(e)->block), -1.0f);
}

}  // namespace

namespace {

// The runtime registers the four shapes (the sphere found first) and removes
// them when it stops; each shape's block operations follow its keyword
// table: defaults, a blend field by field, a packed copy and a byte swap.
TEST_F(SceneEffects, ShapesAreRegisteredWithTheirBlockOperations) {
  ASSERT_EQ(OefSceneParts::RegisteredShapes(), 4u);
  EXPECT_STREQ(OefSceneParts::FirstShape()->GetName(), "Sphere");
  // Names are matched without regard to case, and an unknown name gives null.
  EXPECT_EQ(OefSceneParts::FindShape("cYLINDER"), OefSceneParts::Shape(kGeomCylinder));
  EXPECT_EQ(OefSceneParts::FindShape("Spiral"), nullptr);
  const struct {
    uint32_t kind;
    uint32_t size, measured;
    uint32_t countAt;  // offset of a U32 field, 0 for none
    uint32_t countDefault;
  } cases[] = {{kGeomCube, 16, 16, 0, 0}, {kGeomCylinder, 20, 32, 16, 8}, {kGeomQuad, 20, 32, 0, 0},
               {kGeomSphere, 32, 32, 28, 8}};
  for (const auto& c : cases) {
    const OrviGeomShape* shape = OefSceneParts::Shape(c.kind);
    SCOPED_TRACE(shape->GetName());
    EXPECT_EQ(shape->GetBlockSize(), c.size);
    // Starts at 4 to show that the measure is added to what is there. The two calls together add
    // the size once, rounded up to 16: a cylinder's 20 bytes count as 32, so the total is 36.
    uint32_t total = 4;
    shape->MeasureBlock(false, &total);
    shape->MeasureBlock(true, &total);
    EXPECT_EQ(total, 4 + c.measured);
    alignas(16) uint8_t from[32] = {}, to[32] = {}, out[32] = {};
    // A marker in the first four bytes, which hold the next reference, shows whether setting the
    // defaults touches it.
    const uint32_t next = 0x1234;
    std::memcpy(from, &next, 4);
    shape->InitDefaultBlock(from);
    uint32_t word = 0;
    std::memcpy(&word, from, 4);
    EXPECT_EQ(word, next) << "the next reference is kept";
    float first = 0;
    std::memcpy(&first, from + 4, 4);
    EXPECT_FLOAT_EQ(first, 1.0f);  // WIDTH, BOT_WIDTH or RADIUS
    if (c.countAt != 0) {
      std::memcpy(&word, from + c.countAt, 4);
      EXPECT_EQ(word, c.countDefault);
    }
    // A quarter of the way to a block of threes (and 20 subdivisions).
    std::memcpy(to, from, sizeof(to));
    const float three = 3.0f;
    std::memcpy(to + 4, &three, 4);
    const uint32_t twenty = 20;
    if (c.countAt != 0) std::memcpy(to + c.countAt, &twenty, 4);
    // The first field goes from 1 to 3, so a quarter of the way is 1 + 2 x 0.25 = 1.5.
    shape->LerpBlock(out, from, to, 0.25f);
    std::memcpy(&first, out + 4, 4);
    EXPECT_FLOAT_EQ(first, 1.5f);
    if (c.countAt != 0) {
      std::memcpy(&word, out + c.countAt, 4);
      EXPECT_EQ(word, 11u);  // 8 + trunc(12 x 0.25)
    }
    // Swapped only when asked, each four-byte field reversed in place.
    std::memcpy(out, from, sizeof(out));
    shape->SwapBlock(out, false);
    EXPECT_EQ(std::memcmp(out, from, sizeof(out)), 0);
    shape->SwapBlock(out, true);
    EXPECT_EQ(out[4], from[7]);
    EXPECT_EQ(out[7], from[4]);
    EXPECT_EQ(std::memcmp(out, from, 4), 0) << "the next reference is no field";
    alignas(16) uint8_t buffer[64] = {};
    // Static, so it keeps its values from one shape to the next; the buffer is new on each pass,
    // hence the fields are set again.
    static OrviPack pack;
    pack.buffer = buffer;
    pack.size = sizeof(buffer);
    pack.offset = 0;
    pack.pairCount = 0;
    // Packing null must use no space: the copy below is still expected at the very start of the
    // buffer.
    EXPECT_EQ(shape->PackBlock(nullptr, &pack), nullptr);
    const void* copy = shape->PackBlock(from, &pack);
    ASSERT_EQ(copy, buffer);
    EXPECT_EQ(std::memcmp(buffer, from, c.size), 0);
    // The offset moves on to the next multiple of 16: 20 bytes give 35 / 16 x 16 = 32.
    EXPECT_EQ(pack.offset, (c.size + 15) / 16 * 16);
  }
  // Shutting down the geometry manager alone is enough to remove the shapes.
  OrviGeomEffectManager::Get().Shutdown();
  EXPECT_EQ(OefSceneParts::RegisteredShapes(), 0u);
  EXPECT_EQ(OefSceneParts::FindShape("Sphere"), nullptr);
}

}  // namespace
