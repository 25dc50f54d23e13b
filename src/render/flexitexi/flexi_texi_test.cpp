/*
 * Runs the flexi textures against a render rig, from stored texel bits to finished pictures. The
 * first tests lock records and read texels back, or push the format and pool limits. The last one
 * paints a checkerboard, places it with a transform, and compares frames with the quad absent,
 * hidden and shown.
 */
#include "render/flexitexi/flexi_texi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/framework/views.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/frame_memory.h"

namespace {

using RFW::FlexiTexi;
using RFW::FlexiTexiHandle;
using RFW::FlexiTexiRender;

// The rig has to be up before the module's Start, which looks for its memory partition, and the
// module goes before the rig stops.
class FlexiTexiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    module_ = std::make_unique<FlexiTexiRender>();
    ASSERT_EQ(module_->Start(), ModuleResult::Done);
  }
  void TearDown() override {
    module_.reset();
    rig_.Stop();
  }

  render_testing::RenderRig rig_;
  std::unique_ptr<FlexiTexiRender> module_;
};

// Reads a texel through the address and pitch left by Lock, so the record must be locked. v starts
// at 0 and the platform is little-endian, so a 2-byte texel fills the low half and compares
// directly with a 16-bit value.
std::uint32_t TexelAt(const FlexiTexi& record, int x, int y, int bytes) {
  std::uint32_t v = 0;
  std::memcpy(&v, record.lockedBits + y * record.lockedPitch + x * bytes, bytes);
  return v;
}

TEST_F(FlexiTexiTest, PaintedTexelsTakeTheRecordsFormat) {
  const struct {
    std::uint32_t format;
    int bytes;
    std::uint32_t stored;
  } cases[] = {{2, 4, 0xFFFF0000u}, {0, 2, 0xF800u}, {1, 2, 0xFC00u}};
  FlexiTexi records[3] = {};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].format);
    FlexiTexi& r = records[i];
    ASSERT_TRUE(FlexiTexiRender::InitTexture(&r, 8, 4, "GLASS", 2, cases[i].format, "VLIT"));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.pixels) % 128, 0u);
    ASSERT_TRUE(FlexiTexiRender::Lock(&r));
    // A copy of all 32 texels under the same lock, pushed row by row, so texel (x, y) is found
    // again at y * 8 + x.
    std::vector<std::uint32_t> before;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) before.push_back(TexelAt(r, x, y, cases[i].bytes));
    }
    FlexiTexiRender::PaintTexel(3, 2, &r, 0xFF0000FFu);  // opaque red
    EXPECT_EQ(TexelAt(r, 3, 2, cases[i].bytes), cases[i].stored);
    // Outside the texture nothing changes, and no other texel does.
    FlexiTexiRender::PaintTexel(8, 0, &r, 0xFFFFFFFFu);
    // A negative row would land before the start of the locked bits if it were not turned away.
    FlexiTexiRender::PaintTexel(0, -1, &r, 0xFFFFFFFFu);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (x != 3 || y != 2) {
          EXPECT_EQ(TexelAt(r, x, y, cases[i].bytes), before[y * 8 + x]) << x << "," << y;
        }
      }
    }
    FlexiTexiRender::Unlock(&r);
  }
}

TEST_F(FlexiTexiTest, FormatsWithoutATableEntryAreRefused) {
  FlexiTexi record = {};
  // Index 4 is the first past the four-entry table; the refusal comes before any texture is made,
  // so the zeroed record keeps its null texture.
  EXPECT_FALSE(FlexiTexiRender::InitTexture(&record, 16, 16, "FE", 2, 4, "VLIT"));
  EXPECT_EQ(record.inUse, 0);
  EXPECT_EQ(record.texture, nullptr);
}

TEST_F(FlexiTexiTest, TwentyHandlesAtMost) {
  for (int i = 0; i < RFW::kFlexiTexiCount; ++i) {
    FlexiTexiHandle* h = FlexiTexiRender::Create(4, 4, "GLASS", 2);
    ASSERT_NE(h, nullptr) << i;
    EXPECT_EQ(h->colour, 0x80808080u);
    EXPECT_EQ(h->scaleX, 1.0f);
  }
  EXPECT_EQ(FlexiTexiRender::Create(4, 4, "GLASS", 2), nullptr);
}

TEST_F(FlexiTexiTest, VisibleHandlesAreDrawnInTheMainViewAndHiddenOnesAreNot) {
  FlexiTexiHandle* h = FlexiTexiRender::Create(16, 16, "GLASS", 2);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(FlexiTexiRender::Lock(h->texture));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Alternates green and blue texels. Red sits in the low byte, so 0xFFFF0000 is blue, and red
      // showing up in the picture would mean the channels were swapped.
      FlexiTexiRender::PaintTexel(x, y, h->texture, ((x + y) & 1) ? 0xFF00FF00u : 0xFFFF0000u);
    }
  }
  FlexiTexiRender::Unlock(h->texture);
  cMatrix place = cMatrix::kIdentity;
  // The unit quad becomes 60 wide and 40 high about (80, 60), covering x 50 to 110 and y 40 to 80.
  place.m[0][0] = 60.0f;
  place.m[1][1] = 40.0f;
  place.m[3][0] = 80.0f;
  place.m[3][1] = 60.0f;
  FlexiTexiRender::SetTransform(h, place);

  ShaderCore::Picture hidden, shown, plain;
  // A frame without RenderView is the reference that the hidden and shown frames are compared
  // with.
  ASSERT_TRUE(rig_.BeginFrame(160, 120, 0x80402010u));
  ASSERT_TRUE(rig_.EndFrame(&plain));

  h->handleFlags |= RFW::kFlexiHandleHidden;
  ASSERT_TRUE(rig_.BeginFrame(160, 120, 0x80402010u));
  EXPECT_EQ(module_->RenderView(&rig_.MainView(), nullptr), ModuleResult::Done);
  ASSERT_TRUE(rig_.EndFrame(&hidden));
  EXPECT_TRUE(hidden.bgra == plain.bgra);

  h->handleFlags &= static_cast<std::uint8_t>(~RFW::kFlexiHandleHidden);
  ASSERT_TRUE(rig_.BeginFrame(160, 120, 0x80402010u));
  RFW::View side = rig_.MainView();
  side.cameraIndex = 1;
  EXPECT_EQ(module_->RenderView(&side, nullptr), ModuleResult::Done);
  // Read after the side view's call, so the growth checked below comes from the main view's quad
  // alone.
  const std::size_t used = ShaderCore::GetFrameMemoryStats().usedThisFrame;
  EXPECT_EQ(module_->RenderView(&rig_.MainView(), nullptr), ModuleResult::Done);
  EXPECT_GT(ShaderCore::GetFrameMemoryStats().usedThisFrame, used);
  ASSERT_TRUE(rig_.EndFrame(&shown));
  EXPECT_FALSE(shown.bgra == plain.bgra);
  // A 60 by 40 quad about (80, 60): its corner texels blue (the texel
  // colour keeps red in its low byte), blended with green between them,
  // never red; the clear colour everywhere else.
  using render_testing::CountNear;
  using render_testing::PixelAt;
  // The clear colour 0x80402010 has red 0x10 in its low byte and so reads 0x102040 here. Outside
  // the quad's 2400 pixels, 304800 must keep it exactly.
  EXPECT_EQ(CountNear(shown, 0x102040, 0), 640 * 480 - 60 * 40);
  EXPECT_EQ(CountNear(shown, 0x102040, 0, 50, 40, 110, 80), 0);
  // Both corners fall on texels with an even x + y, (0, 0) and (15, 15), which were painted blue.
  EXPECT_EQ(PixelAt(shown, 50, 40), 0x0000ffu);
  EXPECT_EQ(PixelAt(shown, 109, 79), 0x0000ffu);
  int reddish = 0, mixed = 0;
  for (int y = 40; y < 80; ++y) {
    for (int x = 50; x < 110; ++x) {
      const std::uint32_t c = PixelAt(shown, x, y);
      reddish += (c >> 16) != 0;
      // Green and blue both above 0x40 can only come from blending neighbouring texels, as no
      // single texel holds both.
      mixed += ((c >> 8) & 0xff) > 0x40 && (c & 0xff) > 0x40;
    }
  }
  EXPECT_EQ(reddish, 0);
  EXPECT_GT(mixed, 1000);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(shown, ZANVIL_TEST_DATA_DIR, "flexi_quad.tga", &message))
      << message;
}

}  // namespace
