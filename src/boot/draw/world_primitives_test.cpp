#include "boot/draw/world_primitives.h"

#include <gtest/gtest.h>

#include <vector>

#include "objects/physics_plugin/physics_render.h"
#include "render/framework/views.h"
#include "render/testing/render_rig.h"

namespace {

constexpr uint32_t kClear = 0x80202020u;

PrimitiveVertex At(float x, float y) {
  PrimitiveVertex v;
  v.x = x;
  v.y = y;
  v.colour = 0x80808080u;
  return v;
}

class WorldPrimitivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    InstallWorldPrimitives();
    main_.viewFlags = 1;
  }
  void TearDown() override {
    RemoveWorldPrimitives();
    ReleaseWorldPrimitiveObjects();
    rig_.Stop();
  }
  void Submit(RFW::View* view, TransientPrimitive::Kind kind, uint16_t object,
              const std::vector<PrimitiveVertex>& vertices, int32_t stripLength = 0) {
    TransientPrimitive p;
    p.kind = kind;
    p.renderObject = object;
    p.vertices = vertices.data();
    p.count = static_cast<int32_t>(vertices.size());
    p.stripLength = stripLength;
    GetPhysicsRenderServices()->SubmitPrimitive(view, p);
  }
  render_testing::RenderRig rig_;
  RFW::View main_, other_;
};

// Every kind of primitive reaches the shader core as quads, in the main view
// only, for a render object that is still there; the counts say what went.
TEST_F(WorldPrimitivesTest, PrimitivesBecomeQuadsOfTheMainView) {
  PhysicsRenderServices* services = GetPhysicsRenderServices();
  ASSERT_NE(services, nullptr);
  const int32_t layer = services->FindLayerSlot("FE");
  EXPECT_EQ(services->FindLayerSlot("FE"), layer);
  EXPECT_EQ(services->FindLayerSlot(""), -1);
  // Without a texture the object draws plain white.
  const uint16_t object = services->CreateRenderObject(nullptr, layer, 0, "VLIT");
  ASSERT_NE(object, 0);
  EXPECT_EQ(services->CreateRenderObject(nullptr, layer + 5, 0, "VLIT"), 0);

  const std::vector<PrimitiveVertex> square = {At(0, 0), At(1, 0), At(1, 1), At(0, 1)};
  std::vector<PrimitiveVertex> strips;  // two strips of three pairs: two quads each
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 3; ++k) {
      strips.push_back(At(static_cast<float>(k), static_cast<float>(s)));
      strips.push_back(At(static_cast<float>(k), static_cast<float>(s) + 1));
    }
  }
  const std::vector<PrimitiveVertex> triangle = {At(0, 0), At(1, 0), At(0, 1)};

  ASSERT_TRUE(rig_.BeginFrame(320, 240, kClear));
  Submit(&main_, TransientPrimitive::kQuads, object, square);
  Submit(&main_, TransientPrimitive::kStrips, object, strips, 6);
  Submit(&main_, TransientPrimitive::kTriangles, object, triangle);
  Submit(&other_, TransientPrimitive::kQuads, object, square);           // not the main view
  Submit(&main_, TransientPrimitive::kQuads, object + 1, square);        // no such object
  Submit(&main_, TransientPrimitive::kStrips, object, strips, 2);        // strips too short
  Submit(nullptr, TransientPrimitive::kQuads, object, square);
  ASSERT_TRUE(rig_.EndFrame(nullptr));
  WorldPrimitiveCounts counts = GetWorldPrimitiveCounts(object);
  EXPECT_EQ(counts.frames, 1u);
  EXPECT_EQ(counts.quads, 1u + 4u + 1u);

  // A released object draws no more; its counts stay for the summary.
  services->ReleaseRenderObject(object);
  ASSERT_TRUE(rig_.BeginFrame(320, 240, kClear));
  Submit(&main_, TransientPrimitive::kQuads, object, square);
  ASSERT_TRUE(rig_.EndFrame(nullptr));
  counts = GetWorldPrimitiveCounts(object);
  EXPECT_EQ(counts.frames, 1u);
  EXPECT_EQ(counts.quads, 6u);
}

}  // namespace
