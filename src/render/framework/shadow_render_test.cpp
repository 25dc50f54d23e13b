#include "render/framework/shadow_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/testing/render_rig.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/projections.h"

namespace {

constexpr float kHalfPi = 1.57079632679f;

// A region centred at the origin, 59 wide (the sample line's points one unit
// apart, at x = -29.5 .. 29.5), 40 deep, seen from a light 50 above.
ShadowParameterBlock Region(float xExtent = 59.0f, float zExtent = 40.0f) {
  ShadowParameterBlock block{};
  block.extents[0] = xExtent;
  block.extents[1] = 2.0f;
  block.extents[2] = zExtent;
  block.lightHeight = 50.0f;
  block.lightNear = 1.0f;
  block.lightFar = 100.0f;
  return block;
}

// A perspective main view whose visible half-width is 1.025 times the
// distance, so that at distance 10 it sees x from -10.25 to 10.25.
RFW::View MainViewAt(const cVector& position, const cVector& direction) {
  RFW::View view;
  RFW::ViewCamera& c = view.camera;
  c.position = position;
  c.direction = direction;
  c.up = cVector{0, 1, 0, 0};
  c.aspect = 1.0f;
  c.halfAngleV = std::atan(1.025f);
  c.near = 0.25f;
  c.far = 1000.0f;
  RFW::View::SetupCamera(c);
  view.viewMatrix = c.viewMatrix;
  cMatrix::Multiply(view.viewProjection, view.viewMatrix, RFW::DepthRangePerspective(c, 1.0f, 1.0f));
  view.viewFlags = 1;
  return view;
}

cVector Through(const cMatrix& m, const cVector& p) {
  cVector out;
  cMatrix::TransformPerspective(m, p, out);
  return out;
}

class ShadowRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    ShadowRender::Get().Init(nullptr);
    ShadowRender::Get().Start();
  }
  void TearDown() override { rig_.Stop(); }

  // Opens a frame on the rig's screen target and runs the shadow render's
  // frame start; the frame stays open.
  int OpenFrame(const ShadowParameterBlock& block) {
    ShadowRender::SetParameterBlock(block);
    EXPECT_TRUE(rig_.BeginFrame(160, 120, 0x80000000u));
    const int screen = ShaderCore::GetCurrentRenderTarget();
    ShadowRender::BeginFrame();
    return screen;
  }

  void RunFrame(RFW::FrameData* frame) { ShadowRender::Get().RenderFrame(frame, nullptr); }
  void CloseFrame() { ASSERT_TRUE(rig_.EndFrame(nullptr)); }

  render_testing::RenderRig rig_;
};

TEST_F(ShadowRenderTest, AZeroExtentDeclaresNoTargetsAndSwitchesShadowsOffFromTheNextFrame) {
  // Active first, so that switching off is seen.
  const int screen = OpenFrame(Region());
  EXPECT_TRUE(ShadowRender::IsActive());
  EXPECT_GE(ShaderCore::FindRenderTarget("shadow"), 0);
  EXPECT_GE(ShaderCore::FindRenderTarget("shadowtile0"), 0);
  EXPECT_EQ(ShaderCore::GetCurrentRenderTarget(), screen);
  CloseFrame();

  for (const ShadowParameterBlock& block : {Region(0.0f, 40.0f), Region(59.0f, 0.0f)}) {
    const int current = OpenFrame(block);
    EXPECT_EQ(ShaderCore::FindRenderTarget("shadow"), -1);
    EXPECT_EQ(ShaderCore::FindRenderTarget("shadowtile0"), -1);
    EXPECT_EQ(ShaderCore::GetCurrentRenderTarget(), current);
    EXPECT_FALSE(ShadowRender::IsActive());
    RFW::FrameData frame;
    RunFrame(&frame);
    EXPECT_EQ(ShaderCore::GetCurrentRenderTarget(), current);
    CloseFrame();
  }
}

TEST_F(ShadowRenderTest, TheDisableFlagStopsShadowsButTheTargetsAreStillDeclared) {
  ShadowParameterBlock block = Region();
  block.flags = 1u << 8;
  OpenFrame(block);
  EXPECT_GE(ShaderCore::FindRenderTarget("shadow"), 0);
  EXPECT_GE(ShaderCore::FindRenderTarget("shadowtile0"), 0);
  EXPECT_FALSE(ShadowRender::IsActive());
  CloseFrame();

  // Skinned casters only for a flag byte of exactly 1.
  const struct {
    std::uint32_t byte;
    bool wanted;
  } cases[] = {{0, false}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    block = Region();
    block.flags = c.byte << 24;
    OpenFrame(block);
    EXPECT_EQ(ShadowRender::SkinCastersWanted(), c.wanted) << c.byte;
    CloseFrame();
  }
}

TEST_F(ShadowRenderTest, WithoutRoomForItsTargetsTheFrameKeepsItsTargetAndHasNoShadows) {
  // The screen target and these leave room for neither or for one of two.
  for (int taken : {7, 6}) {
    ShadowRender::SetParameterBlock(Region());
    ASSERT_TRUE(rig_.BeginFrame(160, 120, 0x80000000u));
    const int screen = ShaderCore::GetCurrentRenderTarget();
    for (int i = 0; i < taken; ++i) {
      const std::string name = "other" + std::to_string(i);
      ASSERT_GE(ShaderCore::CreateRenderTarget(name.c_str(), 0, 0, 8, 8, 0, 0, 21, 0, 0, 0), 0);
    }
    ShadowRender::BeginFrame();
    EXPECT_EQ(ShaderCore::GetCurrentRenderTarget(), screen) << taken;
    EXPECT_FALSE(ShadowRender::IsActive()) << taken;
    RFW::FrameData frame;
    RunFrame(&frame);
    EXPECT_EQ(ShaderCore::GetCurrentRenderTarget(), screen) << taken;
    CloseFrame();
  }
}

TEST_F(ShadowRenderTest, TheRegionIsFittedToTheVisibleSamplesAndFiveMoreOnEachSide) {
  // The sample line lies at z = -20 (rotated with the region) and at twice
  // the y-extent.
  const struct {
    const char* what;
    bool hasView;
    float rotation;
    cVector eye, direction;
    float centreX, centreZ, width;
  } cases[] = {
      // Sees x -10.25..10.25: samples 20..39 and the first one beyond, 40;
      // fitted from sample 15 (x -14.5) to sample 45 (x 15.5).
      {"middle", true, 0.0f, {0, 4, -30, 0}, {0, 0, 1, 0}, 0.5f, 0.0f, 30.0f},
      // Sees x 14.75..35.25, nothing beyond the right end: from sample 40
      // (x 10.5) up to the last one.
      {"right end", true, 0.0f, {25, 4, -30, 0}, {0, 0, 1, 0}, 20.0f, 0.0f, 19.0f},
      // Facing the other way (world x runs leftwards on screen), the same
      // stretch seen from behind: from sample 44 (x 14.5) down to 14 (x -15.5).
      {"from behind", true, 0.0f, {0, 4, -10, 0}, {0, 0, -1, 0}, -0.5f, 0.0f, 30.0f},
      {"no main view", false, 0.0f, {}, {}, 0.0f, 0.0f, 59.0f},
      // Turned a quarter: the line runs along z at x = 20; the view sees z
      // -0.25..20.25, so samples 25 to 55, centred 10.5 along z.
      {"turned", true, kHalfPi, {30, 4, 10, 0}, {-1, 0, 0, 0}, 0.0f, 10.5f, 30.0f},
  };
  for (const auto& c : cases) {
    ShadowRender::Get().Init(nullptr);  // forgets the last main view
    ShadowParameterBlock block = Region();
    block.rotation = c.rotation;
    OpenFrame(block);
    RFW::FrameData frame;
    if (c.hasView) {
      frame.views[0] = MainViewAt(c.eye, c.direction);
      frame.viewCount = 1;
    }
    RunFrame(&frame);
    EXPECT_NEAR(ShadowRender::FittedXExtent(), c.width, 1e-4f) << c.what;
    EXPECT_NEAR(ShadowRender::CameraCentre().x, c.centreX, 1e-4f) << c.what;
    EXPECT_NEAR(ShadowRender::CameraCentre().z, c.centreZ, 1e-4f) << c.what;

    // The light looks straight down from its height over the fitted centre;
    // the fitted rectangle fills its clip space, the ground between near
    // and far.
    const RFW::View& light = ShadowRender::ShadowView();
    EXPECT_EQ(light.target, ShadowRender::ShadowTarget());
    EXPECT_EQ(ShadowRender::TileView().target, ShadowRender::TileTarget());
    EXPECT_FLOAT_EQ(light.camera.position.y, 50.0f);
    const cVector centre = ShadowRender::CameraCentre();
    const cVector corner{centre.x + c.width / 2.0f, 0.0f, centre.z + 20.0f, 1.0f};
    const cVector clip = Through(ShadowRender::LightViewProjection(), corner);
    EXPECT_NEAR(std::fabs(clip.x), 1.0f, 1e-4f) << c.what;
    EXPECT_NEAR(std::fabs(clip.y), 1.0f, 1e-4f) << c.what;
    EXPECT_NEAR(clip.z, (50.0f - 1.0f) / 99.0f, 1e-5f) << c.what;
    const cVector middle = Through(ShadowRender::LightViewProjection(), cVector{centre.x, 0, centre.z, 1});
    EXPECT_NEAR(middle.x, 0.0f, 1e-5f) << c.what;
    EXPECT_NEAR(middle.y, 0.0f, 1e-5f) << c.what;

    // Casters are tested against the region's own flat box.
    EXPECT_FLOAT_EQ(ShadowRender::CasterBox().min.x, -29.5f) << c.what;
    EXPECT_FLOAT_EQ(ShadowRender::CasterBox().max.z, 20.0f) << c.what;
    CloseFrame();
  }
}

TEST_F(ShadowRenderTest, TheEdgeFrameKeepsTheTileTargetsOutermostPixelsEmpty) {
  const int screen = OpenFrame(Region());
  RFW::FrameData frame;
  RunFrame(&frame);
  // A caster covering the whole tile target, drawn before the frame.
  ShaderCore::SetRenderTarget(ShadowRender::TileTarget());
  ShaderCore::PrimitiveBuilder builder;
  ASSERT_TRUE(ShaderCore::BeginPrimitive(&builder, ShaderCore::kFormatPosition | ShaderCore::kFormatColour));
  ShaderCore::Vertex v[4] = {};
  const float xs[4] = {0, 512, 512, 0}, ys[4] = {0, 0, 1024, 1024};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].w = 1.0f;
    v[i].colour = 0x80808080u;
  }
  ShaderCore::AddQuadArray(v, &builder);
  ShaderCore::SubmitPrimitive(ShaderCore::kCommandNoCull, ShadowRender::CasterObject(),
                              ShaderCore::EndPrimitive(&builder));
  ShaderCore::SetRenderTarget(screen);
  const ShaderCore::RenderTarget* tile = ShaderCore::GetRenderTarget(ShadowRender::TileTarget());
  ASSERT_NE(tile, nullptr);
  ASSERT_NE(tile->surface, nullptr);
  platform::d3d9::Surface* surface = tile->surface->colourSurface;
  CloseFrame();

  ShaderCore::Picture picture;
  ASSERT_TRUE(ShaderCore::ReadSurfacePicture(surface, &picture));
  ASSERT_EQ(picture.width, 512u);
  ASSERT_EQ(picture.height, 1024u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &picture.bgra[(std::size_t{y} * picture.width + x) * 4];
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  };
  const struct {
    std::uint32_t x, y;
    bool empty;
  } cases[] = {{0, 0, true},      {0, 500, true}, {511, 500, true},  {300, 0, true},     {300, 1023, true},
               {511, 1023, true}, {1, 1, false},  {256, 512, false}, {510, 1022, false}, {1, 1022, false}};
  for (const auto& c : cases) {
    if (c.empty) {
      EXPECT_EQ(pixel(c.x, c.y), 0u) << c.x << "," << c.y;
    } else {
      EXPECT_NE(pixel(c.x, c.y) & 0xffffffu, 0u) << c.x << "," << c.y;
    }
  }
}

}  // namespace
