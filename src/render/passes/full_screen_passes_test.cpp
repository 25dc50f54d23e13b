#include "render/passes/full_screen_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/shader_programs.h"
#include "render/framework/views.h"
#include "render/testing/render_rig.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace {

using RFW::FadeRender;
using RFW::FadeRequest;

constexpr std::int32_t kTicksPerSecond = 3000;

RFW::View MainView() {
  RFW::View view;
  view.viewFlags = 1;
  view.cameraIndex = 0;
  view.target = 0;
  return view;
}

// Main views at the given render clocks; returns the fader for chaining.
void ViewsAt(FadeRender& fader, std::initializer_list<std::int32_t> clocks) {
  RFW::View view = MainView();
  for (std::int32_t clock : clocks) fader.RenderViewAt(&view, clock);
}

TEST(FadeTest, AnImmediateZeroLengthFadeTowardsTheColourCoversAtOnceAndStays) {
  FadeRender fader;
  fader.Init(nullptr);
  FadeRender::StartFade(&fader, FadeRequest{1, 0.0f, 1, 0x000000});
  EXPECT_TRUE(fader.active);
  EXPECT_EQ(fader.level, 1.0f);
  ViewsAt(fader, {100, 200, 10000});
  EXPECT_TRUE(fader.active);
  EXPECT_EQ(fader.level, 1.0f);
}

TEST(FadeTest, AFadeAwayContinuesFromTheCurrentLevelAndEnds) {
  FadeRender fader;
  fader.Init(nullptr);
  fader.level = 0.75f;
  ViewsAt(fader, {0});
  FadeRender::StartFade(&fader, FadeRequest{0, 2.0f, 0, 0x102030});
  EXPECT_FLOAT_EQ(fader.elapsed, 0.5f);
  ViewsAt(fader, {kTicksPerSecond / 2, kTicksPerSecond});
  EXPECT_TRUE(fader.active);
  EXPECT_FLOAT_EQ(fader.level, 0.25f);
  ViewsAt(fader, {3 * kTicksPerSecond / 2});
  EXPECT_FALSE(fader.active);
  EXPECT_FLOAT_EQ(fader.level, 0.0f);
}

TEST(FadeTest, StepsFollowTheRenderClockAndALongStallRepeatsTheLastStepGrown) {
  FadeRender fader;
  fader.Init(nullptr);
  ViewsAt(fader, {0});
  FadeRender::StartFade(&fader, FadeRequest{1, 10.0f, 1, 0});
  ViewsAt(fader, {120});  // 40 ms
  EXPECT_FLOAT_EQ(fader.elapsed, 0.04f);
  ViewsAt(fader, {120 + 4500});  // a 1.5 s stall
  EXPECT_FLOAT_EQ(fader.elapsed, 0.04f + 0.04f * 1.1f);
  // A clock that went back gives the smallest step.
  ViewsAt(fader, {100});
  EXPECT_FLOAT_EQ(fader.lastStep, 0.0001f);
  // Views other than the main one leave the fade alone.
  RFW::View side = MainView();
  side.viewFlags = 0;
  const float before = fader.elapsed;
  fader.RenderViewAt(&side, 100000);
  EXPECT_EQ(fader.elapsed, before);
}

TEST(FadeTest, CoverAlphaEasesOut) {
  const struct {
    float level;
    std::uint32_t alpha;
  } cases[] = {{0.0f, 0}, {0.5f, 96}, {1.0f, 128}, {0.25f, 56}};
  for (const auto& c : cases) EXPECT_EQ(FadeRender::AlphaOfLevel(c.level), c.alpha) << c.level;
}

// An identity table of 16 slices of 16 x 16 texels, 32 bits each (red
// along the width, green the height, blue the slices); inverted, each
// channel c becomes 1 - c.
std::vector<std::uint8_t> IdentityTable(std::uint16_t bits = 32, bool inverted = false) {
  const std::uint16_t n = 16;
  const std::uint32_t texel = bits == 32 ? 4 : 2;
  std::vector<std::uint8_t> data(RFW::kClutHeaderBytes + std::size_t{n} * n * n * texel);
  std::memcpy(&data[4], &n, 2);
  std::memcpy(&data[6], &n, 2);
  std::memcpy(&data[8], &n, 2);
  std::memcpy(&data[10], &bits, 2);
  std::uint8_t* t = &data[RFW::kClutHeaderBytes];
  for (std::uint32_t z = 0; z < n; ++z) {
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x, t += texel) {
        const std::uint32_t r = inverted ? 255 - x * 17 : x * 17, g = inverted ? 255 - y * 17 : y * 17;
        const std::uint32_t b = inverted ? 255 - z * 17 : z * 17;
        const std::uint32_t v = 0xFF000000u | r << 16 | g << 8 | b;
        std::memcpy(t, &v, texel);
      }
    }
  }
  return data;
}

class PassFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.Start()); }
  void TearDown() override { rig_.Stop(); }

  // A checker over the left part of a 160 x 120 screen.
  void Scene() {
    ASSERT_TRUE(rig_.BeginFrame(160, 120, 0x80402010u));
    rig_.DrawSceneQuad(
        checker_ != nullptr ? checker_ : (checker_ = rig_.MakeTexture("checker", 0xFFE0C040u, 0xFF2040A0u)),
        10, 10, 100, 90);
  }

  render_testing::RenderRig rig_;
  ShaderCore::EngineTexture* checker_ = nullptr;
};

TEST_F(PassFrameTest, FadeCoversTheSceneAtItsLevel) {
  FadeRender fader;
  fader.Init(nullptr);
  fader.Start();
  FadeRender::StartFade(&fader, FadeRequest{1, 2.0f, 1, 0x0000C0});
  ViewsAt(fader, {0, kTicksPerSecond / 2});
  Scene();
  fader.RenderViewAt(&rig_.MainView(), kTicksPerSecond);  // half way: alpha 96
  EXPECT_FLOAT_EQ(fader.level, 0.5f);
  ShaderCore::Picture picture;
  ASSERT_TRUE(rig_.EndFrame(&picture));
  const auto at = [&](uint32_t x, uint32_t y) {
    return &picture.bgra[(static_cast<size_t>(y) * picture.width + x) * 4];
  };
  // Beside the scene's quad the fade's red lies over the dark blue clear
  // colour; on the quad the checker still shows through.
  const uint8_t* beside = at(150, 110);
  EXPECT_GE(beside[2], 0x80);
  EXPECT_LT(beside[1], 0x40);
  EXPECT_LT(beside[0], 0x40);
  EXPECT_NE(std::memcmp(at(20, 20), at(40, 20), 3), 0);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "fade_half.tga", &message))
      << message;
  fader.Stop();
}

// Safe zone, bloom and motion blur set up their objects and textures, and a
// frame with them looks exactly like one without them.
TEST_F(PassFrameTest, IdlePassesLeaveTheFrameAsItWas) {
  ShaderCore::Picture plain, withPasses;
  // The second frame, once the scene's texture has been uploaded.
  Scene();
  ASSERT_TRUE(rig_.EndFrame(&plain));
  Scene();
  ASSERT_TRUE(rig_.EndFrame(&plain));
  RFW::SafeZoneRender safeZone;
  RFW::BloomRender bloom;
  RFW::MotionBlurRenderCG blur;
  bloom.Init(nullptr);
  EXPECT_EQ(safeZone.Start(), ModuleResult::Done);
  EXPECT_EQ(bloom.Start(), ModuleResult::Done);
  EXPECT_EQ(blur.Start(), ModuleResult::Done);
  EXPECT_NE(ShaderCore::GetRenderObject(safeZone.renderObject), nullptr);
  for (auto h : bloom.passObjects) EXPECT_NE(ShaderCore::GetRenderObject(h), nullptr);
  for (auto h : blur.objects) EXPECT_NE(ShaderCore::GetRenderObject(h), nullptr);
  EXPECT_FALSE(bloom.HasActiveSource());
  Scene();
  bloom.RenderView(&rig_.MainView(), nullptr);
  blur.RenderView(&rig_.MainView(), nullptr);
  ASSERT_TRUE(rig_.EndFrame(&withPasses));
  EXPECT_TRUE(plain.bgra == withPasses.bgra);
  // The scene itself: the checker's first cell yellow, the clear colour
  // beside the quad.
  EXPECT_EQ(render_testing::PixelAt(withPasses, 12, 12) >> 16, 0xe0u);
  EXPECT_EQ(render_testing::PixelAt(withPasses, 300, 230), 0x102040u);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(withPasses, ZANVIL_TEST_DATA_DIR, "idle_passes.tga", &message))
      << message;
  bloom.Stop();
  blur.Stop();
}

TEST_F(PassFrameTest, ColourLookUpBindsTablesByMixAndRefusesShortTables) {
  RFW::CLUTRender clut;
  clut.Init(nullptr);
  ASSERT_EQ(clut.Start(), ModuleResult::Done);
  std::vector<std::uint8_t> a = IdentityTable(), b = IdentityTable(16);
  SAS::ResourceEntry ea, eb, es;
  ea.nameHash = 0x1111;
  eb.nameHash = 0x2222;
  es.nameHash = 0x3333;
  ASSERT_TRUE(clut.Activate(a.data(), static_cast<std::uint32_t>(a.size()), &ea));
  ASSERT_TRUE(clut.Activate(b.data(), static_cast<std::uint32_t>(b.size()), &eb));
  std::vector<std::uint8_t> shortTable = IdentityTable();
  EXPECT_FALSE(clut.Activate(shortTable.data(), static_cast<std::uint32_t>(shortTable.size() - 1), &es));
  EXPECT_FALSE(clut.Activate(shortTable.data(), 15, &es));
  EXPECT_EQ(clut.FindTable(0x3333), nullptr);
  ASSERT_NE(clut.FindTable(0x1111), nullptr);
  ASSERT_NE(clut.FindTable(0x1111)->texture, nullptr);
  const ShaderCore::EngineTexture* ta = clut.FindTable(0x1111)->texture;
  const ShaderCore::EngineTexture* tb = clut.FindTable(0x2222)->texture;

  const struct {
    float mix;
    const ShaderCore::EngineTexture* stage1;
    const ShaderCore::EngineTexture* stage2;
    float factor;
  } cases[] = {{0.0f, ta, ta, 0.0f}, {1.0f, tb, tb, 0.0f}, {0.25f, ta, tb, 0.25f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mix);
    clut.currentTable = 0x1111;
    clut.previousTable = 0x2222;
    clut.strength = 2.0f;
    clut.mix = c.mix;
    Scene();
    clut.RenderView(&rig_.MainView(), nullptr);
    const ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(clut.renderObject);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->stages[1].texture, c.stage1);
    EXPECT_EQ(o->stages[2].texture, c.stage2);
    ASSERT_NE(o->pixelBlock, nullptr);
    // The block is the vector count followed by the vectors.
    const float* constants =
        reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(o->pixelBlock) + 4);
    EXPECT_FLOAT_EQ(constants[0], 1.0f);
    EXPECT_FLOAT_EQ(constants[2], c.factor);
    EXPECT_FLOAT_EQ(constants[3], 1.0f);  // strength limited to 1
    ASSERT_TRUE(rig_.EndFrame(nullptr));
  }
  // Strength 0, or no current table: nothing is queued.
  clut.strength = 0.0f;
  Scene();
  const std::size_t before = ShaderCore::GetFrameMemoryStats().usedThisFrame;
  clut.RenderView(&rig_.MainView(), nullptr);
  EXPECT_EQ(ShaderCore::GetFrameMemoryStats().usedThisFrame, before);
  ASSERT_TRUE(rig_.EndFrame(nullptr));
  clut.Deactivate(a.data(), 0, &ea);
  clut.Deactivate(b.data(), 0, &eb);
  EXPECT_TRUE(clut.Tables().empty());
  clut.Stop();
}

// The pass re-colours the finished frame: a known picture through known
// tables gives the expected pixels (channel by channel, within the table's
// rounding), and the inverted picture is kept as a golden.
TEST_F(PassFrameTest, ColourLookUpRecoloursTheFrameThroughItsTables) {
  RFW::CLUTRender clut;
  clut.Init(nullptr);
  ASSERT_EQ(clut.Start(), ModuleResult::Done);
  // The game's "shadertype_CLUT" is the stand-in's look-up program.
  static const auto code = platform::d3d9::MakeProgramCode(true, platform::d3d9::kProgramColourLookUp, 0);
  ShaderCore::Shader* shader = ShaderCore::FindShader("shadertype_CLUT", false);
  ASSERT_NE(shader, nullptr);
  shader->OnLoaded(code.data(), static_cast<std::uint32_t>(code.size()));
  std::vector<std::uint8_t> identity = IdentityTable(), inverted = IdentityTable(32, true);
  SAS::ResourceEntry ei, ev;
  ei.nameHash = 0x1111;
  ev.nameHash = 0x2222;
  ASSERT_TRUE(clut.Activate(identity.data(), static_cast<std::uint32_t>(identity.size()), &ei));
  ASSERT_TRUE(clut.Activate(inverted.data(), static_cast<std::uint32_t>(inverted.size()), &ev));

  // The scene as it is (its second frame, once the checker is uploaded).
  ShaderCore::Picture plain;
  Scene();
  ASSERT_TRUE(rig_.EndFrame(&plain));
  Scene();
  ASSERT_TRUE(rig_.EndFrame(&plain));
  const struct {
    const char* name;
    std::uint32_t current, previous;
    float mix, strength;
    float scale, offset;  // expected channel = scale x plain + offset (bytes)
    const char* golden;
  } cases[] = {
      {"identity", 0x1111, 0, 0.0f, 1.0f, 1.0f, 0.0f, nullptr},
      {"inverted", 0x2222, 0, 0.0f, 1.0f, -1.0f, 255.0f, "clut_inverted.tga"},
      {"inverted at a quarter", 0x2222, 0, 0.0f, 0.25f, 0.5f, 63.75f, nullptr},
      {"half way from the identity", 0x2222, 0x1111, 0.5f, 1.0f, 0.0f, 127.5f, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clut.currentTable = c.current;
    clut.previousTable = c.previous;
    clut.mix = c.mix;
    clut.strength = c.strength;
    Scene();
    clut.RenderView(&rig_.MainView(), nullptr);
    ShaderCore::Picture graded;
    ASSERT_TRUE(rig_.EndFrame(&graded));
    int wrong = 0;
    for (std::uint32_t y = 0; y < 120; ++y) {
      for (std::uint32_t x = 0; x < 160; ++x) {
        const std::size_t at = (std::size_t{y} * plain.width + x) * 4;
        for (int k = 0; k < 3; ++k) {
          const float expected = c.scale * plain.bgra[at + k] + c.offset;
          wrong += std::abs(graded.bgra[at + k] - expected) > 1.0f;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // Beyond the view's target the frame is left as it was.
    const std::size_t outside = (std::size_t{200} * plain.width + 300) * 4;
    EXPECT_TRUE(std::equal(&plain.bgra[outside], &plain.bgra[outside] + 3, &graded.bgra[outside]));
    if (c.golden != nullptr) {
      std::string message;
      EXPECT_TRUE(render_testing::MatchesGolden(graded, ZANVIL_TEST_DATA_DIR, c.golden, &message)) << message;
    }
  }
  clut.Deactivate(identity.data(), 0, &ei);
  clut.Deactivate(inverted.data(), 0, &ev);
  clut.Stop();
}

}  // namespace
