/*
 * Checks how fog instances are weighed and blended, how their matrices turn positions into texture
 * coordinates, and how objects pick their fog. The fixture starts the rig, builds the draw order
 * and starts the module, then puts the camera at the origin looking along +z, so the x of an
 * instance gives its distance and the z of a point its view depth. The blend and matrix tests call
 * the module's steps directly; the object test runs RenderView before it expects a record.
 */
#include "render/fog/fog_map_render.h"

#include <gtest/gtest.h>

#include "render/framework/render_layers.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/projections.h"
#include "shadercore/textures/texture_manager.h"

namespace {

using RFW::FogMapInstance;
using RFW::FogMapRender;

class FogMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    RFW::RenderLayers::BuildDrawOrder();
    ASSERT_EQ(fog_.Start(), ModuleResult::Done);
    camera_.position = cVector{0, 0, 0, 1};
    camera_.direction = cVector{0, 0, 1, 0};
    camera_.viewMatrix = cMatrix::kIdentity;
  }
  void TearDown() override {
    // DestroyInstance takes the instance out of the module's list, so the loop walks a copy;
    // removal would invalidate iterators into the list itself.
    for (FogMapInstance* i : std::vector<FogMapInstance*>(fog_.Instances()))
      FogMapRender::DestroyInstance(i, &fog_);
    rig_.Stop();
  }

  // Places a white instance on the x axis. It counts fully up to radius x inner, so a radius of 10
  // and an inner part of 0.5 give full weight up to 5.
  FogMapInstance* Instance(float x, float radius, float inner, float start, float end) {
    FogMapInstance* i = FogMapRender::CreateInstance(&fog_);
    EXPECT_NE(i, nullptr);
    i->position = cVector{x, 0, 0, 1};
    i->radius = radius;
    i->innerFraction = inner;
    i->distanceStart = start;
    i->distanceEnd = end;
    FogMapRender::SetInstanceColour(cVector{1, 1, 1, 1}, i);
    return i;
  }

  render_testing::RenderRig rig_;
  FogMapRender fog_;
  RFW::ViewCamera camera_;
};

// Between the inner edge and the radius the weight falls linearly: at 7.5 it is (10 - 7.5) / (10 -
// 5) = 0.5. The radius itself is already outside.
TEST_F(FogMapTest, InstancesCountWithinTheirRadiusAndFullyWithinTheInnerPart) {
  const struct {
    const char* name;
    float distance;
    bool reaches;
    float weight;
  } cases[] = {{"at the radius", 10.0f, false, 0.0f},
               {"at the inner edge", 5.0f, true, 1.0f},
               {"half way out", 7.5f, true, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FogMapInstance* i = Instance(c.distance, 10.0f, 0.5f, 10.0f, 30.0f);
    // A red of 2 shows that the blend divides by the total weight: at weight 0.5 a lone instance
    // must still give 2, not 1.
    FogMapRender::SetInstanceColour(cVector{2, 0, 0, 1}, i);
    EXPECT_EQ(fog_.BlendInstances(camera_), c.reaches);
    if (c.reaches) {
      // Alone, the blend keeps the colour; alpha is the weighted maximum.
      EXPECT_FLOAT_EQ(fog_.BlendInstance().colour.x, 2.0f);
      EXPECT_FLOAT_EQ(fog_.BlendInstance().colour.w, c.weight);
      EXPECT_EQ(fog_.CurrentFogData(), &i->fogData);
    } else {
      EXPECT_EQ(fog_.CurrentFogData(), nullptr);
    }
    // An instance left behind would join the next case's blend.
    FogMapRender::DestroyInstance(i, &fog_);
  }
}

// Distances 4 and 3 both lie within the full-weight 5, so the averages are plain means: start (10
// + 20) / 2 = 15, red (1 + 0) / 2 = 0.5. Alpha takes the maximum, 1, where a mean would give 0.75.
TEST_F(FogMapTest, BlendWeighsInstancesAndTheNearerOfEqualWeightsSuppliesTheData) {
  FogMapInstance* far = Instance(4.0f, 10.0f, 0.5f, 10.0f, 30.0f);
  // Created second, so a rule that let the first of two equal weights win would fail here.
  FogMapInstance* near = Instance(-3.0f, 10.0f, 0.5f, 20.0f, 40.0f);
  FogMapRender::SetInstanceColour(cVector{0, 0, 1, 0.5f}, near);
  ASSERT_TRUE(fog_.BlendInstances(camera_));
  EXPECT_EQ(fog_.CurrentFogData(), &near->fogData);
  EXPECT_FLOAT_EQ(fog_.BlendInstance().distanceStart, 15.0f);
  EXPECT_FLOAT_EQ(fog_.BlendInstance().colour.x, 0.5f);
  EXPECT_FLOAT_EQ(fog_.BlendInstance().colour.z, 1.0f);
  EXPECT_FLOAT_EQ(fog_.BlendInstance().colour.w, 1.0f);
  // Packed: r, g, b and alpha x 127.5, truncated.
  EXPECT_EQ(fog_.BlendInstance().packedColour, 0x7F7F3F3Fu);
  (void)far;
}

// u is (z - start) / (end - start), here (20 - 10) / 20 = 0.5. When start equals end that divisor
// is 0, so the scale is 1 and u is the distance past the start, 12.5 - 10 = 2.5.
TEST_F(FogMapTest, DepthFogMapsViewDepthAndAnEmptyRangeKeepsUnitScale) {
  const struct {
    float start, end, z, u;
  } cases[] = {{10.0f, 30.0f, 20.0f, 0.5f}, {10.0f, 10.0f, 12.5f, 2.5f}};
  for (const auto& c : cases) {
    FogMapInstance* i = Instance(0.0f, 100.0f, 0.5f, c.start, c.end);
    FogMapRender::BuildFogMatrix(i, camera_);
    const cMatrix& m = i->fogMatrix;
    // Positions are row vectors: row 3 holds the translation and column 0 yields u.
    EXPECT_FLOAT_EQ(c.z * m.m[2][0] + m.m[3][0], c.u);
    EXPECT_FLOAT_EQ(m.m[3][1], 1.0f);
    FogMapRender::DestroyInstance(i, &fog_);
  }
}

TEST_F(FogMapTest, HeightFogMapsHorizontalDistanceAndHeight) {
  FogMapInstance* i = Instance(0.0f, 100.0f, 0.5f, 0.0f, 10.0f);
  i->mode = RFW::kHeightFog;
  // v runs from 1 at heightA down to 0 at heightB.
  i->heightA = 0.0f;
  i->heightB = 4.0f;
  // The camera looks downwards to show that pitch does not shorten the horizontal distance:
  // measured along this direction the point is 5 x 0.8 - 1 x 0.6 = 3.4 away, which would make u
  // 0.34.
  camera_.direction = cVector{0, -0.6f, 0.8f, 0};
  FogMapRender::BuildFogMatrix(i, camera_);
  const cMatrix& m = i->fogMatrix;
  // A point 5 ahead and 1 up: u = 0.5, v = (4 - 1) / 4.
  const cVector p{0, 1, 5, 1};
  EXPECT_FLOAT_EQ(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0], 0.5f);
  EXPECT_FLOAT_EQ(p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1], 0.75f);
}

TEST_F(FogMapTest, ObjectFogNeedsAnInstanceReachingTheCamera) {
  RFW::FogRecord record{};
  // Under the identity world matrix the box lies 5 to 7 ahead of the camera, inside the 0 to 10
  // fog range used below.
  const ShaderCore::Box box{{-1, -1, 5, 1}, {1, 1, 7, 1}};
  EXPECT_FALSE(FogMapRender::ComputeObjectFog(&fog_, camera_, cMatrix::kIdentity, box, &record, true));
  FogMapInstance* i = Instance(1.0f, 10.0f, 0.5f, 0.0f, 10.0f);
  RFW::View view;
  view.viewFlags = 1;
  view.camera = camera_;
  fog_.RenderView(&view, nullptr);
  EXPECT_TRUE(fog_.IsActive());
  EXPECT_TRUE(FogMapRender::ComputeObjectFog(&fog_, camera_, cMatrix::kIdentity, box, &record, true));
  EXPECT_EQ(record.fogData, &i->fogData);
  // A lone instance passes through the blend unchanged, so the record carries its own packed
  // colour.
  EXPECT_EQ(record.packedColour, i->packedColour);
  // Behind the fog start the object gets none.
  const ShaderCore::Box behind{{-1, -1, -7, 1}, {1, 1, -5, 1}};
  EXPECT_FALSE(FogMapRender::ComputeObjectFog(&fog_, camera_, cMatrix::kIdentity, behind, &record, true));
}

TEST_F(FogMapTest, FogDataIsBuiltOncePerNameAndVariantsFollowListsAndDrawPositions) {
  FogMapInstance* i = Instance(0.0f, 10.0f, 0.5f, 0.0f, 10.0f);
  // Names are compared by address, so both calls must pass this same pointer for the second to do
  // nothing.
  static const char* kName = "fog_texture";
  FogMapRender::SetInstanceTexture(kName, i);
  FogMapRender::SetInstanceTexture(kName, i);
  EXPECT_EQ(fog_.FogDataBuilds(), 1);
  const std::int32_t world = RFW::RenderLayers::IndexOf("WORLD");
  ASSERT_TRUE(fog_.FogEnabled(world));
  EXPECT_FALSE(fog_.FogEnabled(RFW::RenderLayers::IndexOf("FE")));

  RFW::RenderLayer* layer = RFW::RenderLayers::FindOrCreate("WORLD", -1);
  auto object = [&](std::int16_t key, std::int32_t list, bool alphaTest) {
    const ShaderCore::RenderObjectHandle h =
        ShaderCore::CreateRenderObject(ShaderCore::NoTexture, RFW::RenderLayers::GetSlot(layer, key, list),
                                       ShaderCore::kRenderObjectBatched, "VLIT");
    if (alphaTest) ShaderCore::SetRenderObjectBlendState(h, 1, 4, 64, 0, 0);
    return h;
  };
  ShaderCore::RenderObjectHandle early = object(5, 1, false);
  // Same key and list as the object before it, so only the alpha test can account for the
  // different variant.
  ShaderCore::RenderObjectHandle tested = object(5, 1, true);
  ShaderCore::RenderObjectHandle late = object(30, 1, false);
  ShaderCore::RenderObjectHandle opaque = object(0, 0, false);
  // Built again now that the objects have their slots, because SelectVariant goes by draw
  // position.
  RFW::RenderLayers::BuildDrawOrder();
  ShaderCore::RenderObjectHandle out = 0;
  EXPECT_EQ(FogMapRender::SelectVariant(early, i->fogData, &out), 2);
  EXPECT_EQ(out, i->fogData.handles[world][2]);
  EXPECT_EQ(FogMapRender::SelectVariant(tested, i->fogData, &out), 1);
  EXPECT_EQ(FogMapRender::SelectVariant(late, i->fogData, &out), 3);
  EXPECT_EQ(FogMapRender::SelectVariant(opaque, i->fogData, &out), 0);
  for (ShaderCore::RenderObjectHandle h : {early, tested, late, opaque}) {
    ShaderCore::RenderObjectHandle copy = h;
    RFW::RenderLayers::ReleaseRenderObject(copy);
  }
}

}  // namespace
