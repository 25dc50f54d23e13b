#include "render/models/shadow_casters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/framework/shadow_render.h"
#include "render/models/fpm_loader.h"
#include "render/models/model_instances.h"
#include "render/models/model_render.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/projections.h"
#include "tools/fpm8_writer/fpm8_writer.h"

namespace {

// A region of 20 x 20 around the origin under a light 50 above it: a world
// point (x, z) lands on tile-target pixel ((1 - x / 10) * 256, (1 - z / 10) * 512).
ShadowParameterBlock Region() {
  ShadowParameterBlock block{};
  block.extents[0] = 20.0f;
  block.extents[1] = 2.0f;
  block.extents[2] = 20.0f;
  block.lightHeight = 50.0f;
  block.lightNear = 1.0f;
  block.lightFar = 100.0f;
  return block;
}

cMatrix Placed(float x, float z, float scale = 1.0f) {
  cMatrix m = cMatrix::kIdentity;
  m.m[0][0] = m.m[1][1] = m.m[2][2] = scale;
  m.m[3][0] = x;
  m.m[3][2] = z;
  return m;
}

class ShadowCastersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    ShadowRender::Get().Init(nullptr);
    ShadowRender::Get().Start();
    // The fixture cube (corners at -1 and 1), loaded in place as the
    // streaming system hands it over: 16-byte aligned.
    const fpm8::File file = fpm8::Write(fpm8::Cube());
    size_ = static_cast<std::uint32_t>(file.bytes.size());
    block_ = static_cast<std::uint8_t*>(std::aligned_alloc(16, (size_ + 15) / 16 * 16));
    std::memcpy(block_, file.bytes.data(), size_);
    ASSERT_TRUE(RFW::FpmLoader::Load(block_, size_)) << RFW::FpmLastError();
    for (RFW::ModelInstance& i : instances_) {
      RFW::ModelRender::Init(true, 0, &i.render, nullptr, nullptr, false);
      RFW::ModelRender::BindTextures(block_, nullptr, &i.render, size_, 0);
      ASSERT_NE(i.render.flags & RFW::kModelReady, 0u);
      i.shadowType = 0;
    }
  }

  void TearDown() override {
    for (RFW::ModelInstance& i : instances_) RFW::ModelRender::Release(&i.render);
    if (block_ != nullptr) RFW::FpmLoader::Unload(block_);
    std::free(block_);
    rig_.Stop();
  }

  // Opens a frame with the shadow render's frame start and fit; the screen
  // target is current again afterwards.
  void OpenFrame(const ShadowParameterBlock& block) {
    ShadowRender::SetParameterBlock(block);
    ASSERT_TRUE(rig_.BeginFrame(160, 120, 0x80000000u));
    ShadowRender::BeginFrame();
    RFW::FrameData frame;
    ShadowRender::Get().RenderFrame(&frame, nullptr);
  }

  // Closes the frame and reads the tile target back (an empty picture when
  // it was not declared).
  ShaderCore::Picture CloseFrame() {
    const ShaderCore::RenderTarget* tile =
        ShaderCore::GetRenderTarget(ShaderCore::FindRenderTarget("shadowtile0"));
    platform::d3d9::Surface* surface =
        tile != nullptr && tile->surface != nullptr ? tile->surface->colourSurface : nullptr;
    EXPECT_TRUE(rig_.EndFrame(nullptr));
    ShaderCore::Picture picture;
    if (surface != nullptr) {
      EXPECT_TRUE(ShaderCore::ReadSurfacePicture(surface, &picture));
    }
    return picture;
  }

  static std::uint32_t Pixel(const ShaderCore::Picture& p, std::uint32_t x, std::uint32_t y) {
    if (p.width == 0) return 0;
    std::uint32_t v;
    std::memcpy(&v, &p.bgra[(std::size_t{y} * p.width + x) * 4], 4);
    return v;
  }

  render_testing::RenderRig rig_;
  std::uint8_t* block_ = nullptr;
  std::uint32_t size_ = 0;
  RFW::ModelInstance instances_[3];
};

TEST_F(ShadowCastersTest, CastersGetTileCodesAndReachTheTileTargetWhereTheLightSeesThem) {
  OpenFrame(Region());
  ASSERT_TRUE(ShadowCasters::IsActive());
  ASSERT_NE(ShadowCasters::LightViewProjection(), nullptr);
  const int screen = ShaderCore::GetCurrentRenderTarget();
  // Inside the region (the next code), over all of it (code 0), outside it
  // (no entry kept, nothing drawn).
  ShadowCasters::AddInstanceCaster(&instances_[0], Placed(3, 4));
  ShadowCasters::AddInstanceCaster(&instances_[1], Placed(0, 0, 10.5f));
  ShadowCasters::AddInstanceCaster(&instances_[2], Placed(100, 100));
  EXPECT_EQ(ShaderCore::GetCurrentRenderTarget(), screen);
  EXPECT_EQ(instances_[0].render.paletteCursor, 1);
  EXPECT_EQ(instances_[1].render.paletteCursor, 2);
  EXPECT_EQ(instances_[2].render.paletteCursor, 0);
  // Code 1 is stored doubled; the covering cube leaves the code counter alone.
  EXPECT_EQ(ShadowRender::TileCodeCounter(), 2u);
  EXPECT_EQ(ShadowRender::RunningCounter(), 3u);
  const ShaderCore::Picture picture = CloseFrame();

  // The covering cube fills the picture; the first one alone shows where
  // the light sees it.
  OpenFrame(Region());
  ShadowCasters::AddInstanceCaster(&instances_[0], Placed(3, 4));
  EXPECT_EQ(instances_[0].render.paletteCursor, 1);  // the counters restart
  const ShaderCore::Picture alone = CloseFrame();
  ASSERT_EQ(alone.width, 512u);
  EXPECT_NE(Pixel(alone, 179, 716) & 0xffffffu, 0u);  // world (3, 4)
  EXPECT_EQ(Pixel(alone, 400, 300), 0u);              // world (-5.6, -4.1)
  EXPECT_NE(Pixel(picture, 400, 300) & 0xffffffu, 0u);
}

TEST_F(ShadowCastersTest, NoCastersWithoutAnActiveRegion) {
  ShadowParameterBlock disabled = Region();
  disabled.flags = 1u << 8;
  ShadowParameterBlock noExtent = Region();
  noExtent.extents[2] = 0.0f;
  const struct {
    const char* what;
    ShadowParameterBlock block;
    bool targets;
  } cases[] = {{"disabled", disabled, true}, {"zero extent", noExtent, false}};
  for (const auto& c : cases) {
    OpenFrame(c.block);
    EXPECT_FALSE(ShadowCasters::IsActive()) << c.what;
    EXPECT_EQ(ShadowCasters::LightViewProjection(), nullptr) << c.what;
    EXPECT_FALSE(ShadowCasters::SkinCastersWanted()) << c.what;
    const std::uint32_t position = ShadowRender::RunningCounter();
    ShadowCasters::AddInstanceCaster(&instances_[0], Placed(3, 4));
    EXPECT_EQ(instances_[0].render.paletteCursor, 0) << c.what;
    EXPECT_EQ(ShadowRender::RunningCounter(), position) << c.what;
    const ShaderCore::Picture picture = CloseFrame();
    EXPECT_EQ(picture.width != 0, c.targets) << c.what;
    EXPECT_EQ(Pixel(picture, 179, 716), 0u) << c.what;
  }
}

}  // namespace
