#include "objects/physics_plugin/physics_strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/time/time_manager.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {
namespace {

struct Recorded {
  TransientPrimitive::Kind kind;
  uint16_t renderObject;
  int32_t stripLength;
  std::vector<PrimitiveVertex> vertices;
};

// Render objects are numbered by creation: string 1, string 2, axle, flat.
class RecordingRender : public PhysicsRenderServices {
 public:
  void* LoadTexture(uint32_t, const char*) override { return nullptr; }
  void ReleaseTexture(void*) override {}
  int32_t FindLayerSlot(const char*) override { return 0; }
  uint16_t CreateRenderObject(void*, int32_t, int32_t, const char*) override { return ++made; }
  void ReleaseRenderObject(uint16_t) override {}
  void SubmitPrimitive(void*, const TransientPrimitive& p) override {
    drawn.push_back({p.kind, p.renderObject, p.stripLength, {p.vertices, p.vertices + p.count}});
  }
  uint16_t made = 0;
  std::vector<Recorded> drawn;
};

class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPhysicsRenderServices(&render);
    PluginPhysics::Get().mRenderObjects.Init();
  }
  void TearDown() override {
    PluginPhysics::Get().mRenderObjects.Release();
    SetPhysicsRenderServices(nullptr);
  }
  RecordingRender render;
};

float Y(const StringCoefficients& s, float t) { return s.y0 + s.c1 * t + s.c2 * t * t; }

TEST(StringCurve, TautStringsRunStraightAndSlackOnesSagThroughTheirAnchors) {
  const p2Vec2 a(2, 1), b(0, 1);
  struct Case {
    const char* what;
    float length;
    float midY;  // the centre line at t = 0.5
    float drawnLength;
  } cases[] = {
      // Anchors 2 apart; 0.9 of the rest length is the slack limit.
      {"beyond the slack", 2.2f, 1.0f, 2.2f},
      {"straight above 1000", 9999.0f, 1.0f, 2.0f},
      // 2 < 0.9 x 4: the mid-point drops by (1 - 2/3.6) x 2, and as the two
      // halves are still shorter than 3.6 by (1 - 2 sqrt(1 + 0.8889^2)/3.6) x 2.
      {"slack", 4.0f, 1.0f - 0.888889f - 0.513363f, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StringCoefficients s = StringCurve(a, b, c.length);
    EXPECT_FLOAT_EQ(s.x0, 0.0f);
    EXPECT_FLOAT_EQ(s.dx, 2.0f);
    EXPECT_NEAR(Y(s, 0.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(Y(s, 1.0f), 1.0f, 1e-5f);
    EXPECT_NEAR(Y(s, 0.5f), c.midY, 1e-4f);
    EXPECT_FLOAT_EQ(s.length, c.drawnLength);
  }
  // Anchors on one spot still give a finite curve.
  const StringCoefficients same = StringCurve(a, a, 1.0f);
  EXPECT_TRUE(std::isfinite(same.c1) && std::isfinite(same.c2));
}

std::string Describe(const std::vector<Recorded>& drawn) {
  std::ostringstream out;
  char line[160];
  for (const Recorded& r : drawn) {
    std::snprintf(line, sizeof(line), "primitive kind %d object %u strip %d vertices %zu\n", r.kind,
                  r.renderObject, r.stripLength, r.vertices.size());
    out << line;
    for (const PrimitiveVertex& v : r.vertices) {
      std::snprintf(line, sizeof(line), "%.4f %.4f %.4f %08x %d %d\n", v.x, v.y, v.z, v.colour, v.u, v.v);
      out << line;
    }
  }
  return out.str();
}

// The tube of a sagging string, a straight teleporter string at low detail,
// and a hinged axle peg in a turned frame, vertex by vertex. Set
// ZANVIL_UPDATE_GOLDEN=1 to write the file afresh after a deliberate change.
TEST_F(StringsTest, StringTubesAndAxlePegsMatchTheGoldenGeometry) {
  AddStringSegment(nullptr, StringCurve(p2Vec2(2, 1), p2Vec2(0, 1), 4.0f), 0.25f, false);
  PluginPhysics::Get().mRenderObjects.mStringCount = 30;
  AddStringSegment(nullptr, StringCurve(p2Vec2(1, 3), p2Vec2(-1, 2), 9999.0f), 0.0f, true);
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  const float frame[4][4] = {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {3, 4, 7, 1}};
  DrawAxlePeg(nullptr, frame, true, 0.5f);
  const std::string got = Describe(render.drawn);

  const std::string path = std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/strings_golden.txt";
  if (const char* update = std::getenv("ZANVIL_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << got;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::ostringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());

  // A few values checked by hand: the first vertex of the tube sits one
  // radius across the first segment's normal at B, raised by the arch 0.
  ASSERT_EQ(render.drawn.size(), 3u);
  const Recorded& tube = render.drawn[0];
  ASSERT_EQ(tube.vertices.size(), 24u * 10u * 2u);
  EXPECT_EQ(tube.stripLength, 20);
  EXPECT_EQ(tube.vertices[0].colour, 0x60808080u);  // (1 - 0.25) x 128 = 96
  EXPECT_EQ(tube.vertices[0].z, 0.0f);
  EXPECT_EQ(render.drawn[1].vertices.size(), 16u * 8u * 2u);
  EXPECT_EQ(render.drawn[1].vertices[0].z, -0.15f);
  const Recorded& peg = render.drawn[2];
  ASSERT_EQ(peg.vertices.size(), 20u);
  EXPECT_EQ(peg.vertices[0].colour, 0x3f808080u);  // (1 - 0.5) x 127 = 63
  EXPECT_NEAR(peg.vertices[0].x, 3.0f - 0.07f * c + 0.07f * s, 1e-6f);
  EXPECT_NEAR(peg.vertices[0].z, 0.15f, 1e-6f);
  EXPECT_NEAR(peg.vertices[7].z, -0.85f, 1e-6f);
}

TEST_F(StringsTest, ManyStringsDropToLowDetailForTheRestOfTheViewAndTheNextAndFadedOnesVanish) {
  auto drawOne = [&](float fade) {
    render.drawn.clear();
    AddStringSegment(nullptr, StringCurve(p2Vec2(1, 0), p2Vec2(0, 0), 2.0f), fade, false);
    return render.drawn.empty() ? 0u : render.drawn[0].vertices.size();
  };
  const size_t high = 24 * 10 * 2, low = 16 * 8 * 2;
  for (int n = 1; n <= 30; ++n) ASSERT_EQ(drawOne(0.0f), high) << n;
  EXPECT_EQ(drawOne(0.0f), low);  // the 31st
  EXPECT_EQ(drawOne(0.0f), low);
  RenderPhysicsView(nullptr);  // the next view starts empty
  EXPECT_EQ(drawOne(0.0f), low);
  RenderPhysicsView(nullptr);
  EXPECT_EQ(drawOne(0.0f), high);
  EXPECT_EQ(drawOne(1.0f), 0u);
  EXPECT_EQ(PluginPhysics::Get().mRenderObjects.mStringCount, 2);  // faded strings still count
}

// Drawn from the world: a rope between two parts and a building block
// hanging on a free hinge.
TEST_F(StringsTest, TheViewPassDrawsRopesAndAxlesOfTheWorld) {
  ZanvilMemoryStartupHook();
  TimeManager::Reset(60.0f);
  PhysicsScene scene(R"(
    object Swing GameObjectDictionaryEntry {
      ObjectDescriptors [
        { Name "top" Physics { Shape 0 Mass 0 Circle { Radius 0.2 } } }
        { Name "bob" Physics { Shape 0 Mass 1 Circle { Pos { X 0 Y -2 } Radius 0.2 }
          Joint { Attach 1 Type 2 MaxDistance 3 OffsetOnAttached { X 0 Y -2 } } } }
      ]
    }
    object Hinged GameObjectDictionaryEntry {
      ObjectDescriptors [
        { Name "frame" Physics { Shape 0 Mass 0 Circle { Radius 0.2 } } }
        { Name "block" Physics { Shape 1 Mass 1 BuildingBlock 1 Joint { Attach 1 Type 0 }
          Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } }
      ]
    }
  )");
  ASSERT_TRUE(scene.ok()) << scene.error();
  PluginPhysics::Get().mRenderObjects.Init();
  scene.Create("Swing", "swing", 0, 5);
  scene.Create("Hinged", "hinged", 6, 5);
  GameObjectManager::Get().Update();
  GameObjectManager::Get().RenderView(nullptr);
  int strings = 0, axles = 0;
  for (const Recorded& r : render.drawn) {
    strings += r.kind == TransientPrimitive::kStrips ? 1 : 0;
    if (r.kind != TransientPrimitive::kQuads) continue;
    ++axles;
    EXPECT_EQ(r.vertices[0].colour & 0xFFFFFFu, 0x808080u);  // hinged
    EXPECT_NEAR(r.vertices[0].x, 6.0f - 0.07f, 1e-4f);
  }
  EXPECT_EQ(strings, 1);
  EXPECT_EQ(axles, 1);
}

}  // namespace
}  // namespace gob
