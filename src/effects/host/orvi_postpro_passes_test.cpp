#include "effects/host/orvi_postpro_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "effects/host/orvi_module.h"
#include "effects/orvi/orvi_runtime.h"
#include "framework/memory/block_allocators/testing/test_partition.h"
#include "render/framework/render_framework.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"

namespace {

// A loaded channel laid out by hand: names follow the channel.
struct Channel {
  alignas(16) uint8_t block[256] = {};
  OrviPostProChannel& record() { return *reinterpret_cast<OrviPostProChannel*>(block + 16); }
  explicit Channel(const char* texture = nullptr, uint32_t group = 143) {
    record().RENDER_GROUP = group;
    if (texture != nullptr) {
      std::snprintf(reinterpret_cast<char*>(block + 128), 64, "%s", texture);
      record().TEXTURENAME = 128;
    }
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  OrviPostProChannelRef r{block, reinterpret_cast<const OrviPostProChannel*>(block + 16)};
};

class Passes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.Start()); }
  void TearDown() override { rig_.Stop(); }
  render_testing::RenderRig rig_;
  OrviPostProPasses passes_;
};

TEST_F(Passes, RecordsWithTheSameLayerGroupAndTextureShareAPass) {
  using K = OrviPostProKind;
  const Channel plain, textured("Orvi_TintTexture"), otherGroup(nullptr, 7);
  OrviLensRecord a{}, b{}, c{};
  passes_.CreateResources(K::kLens, &a, &plain.r);
  passes_.CreateResources(K::kLens, &b, &plain.r);
  passes_.CreateResources(K::kLens, &c, &otherGroup.r);
  ASSERT_NE(a.ownedPass, 0u);
  EXPECT_EQ(a.ownedPass, b.ownedPass);
  EXPECT_EQ(a.pass, a.ownedPass);
  EXPECT_NE(c.ownedPass, a.ownedPass);
  EXPECT_EQ(passes_.PassOf(a.ownedPass)->refs, 2u);
  EXPECT_EQ(passes_.PassesInUse(K::kLens), 2u);

  // A channel naming a texture does not take a pass made without one.
  OrviTextureTintRecord untextured{}, withTexture{}, anyTexture{};
  passes_.CreateResources(K::kTextureTint, &untextured, &plain.r);
  passes_.CreateResources(K::kTextureTint, &withTexture, &textured.r);
  passes_.CreateResources(K::kTextureTint, &anyTexture, &plain.r);
  EXPECT_NE(withTexture.ownedPass, untextured.ownedPass);
  EXPECT_EQ(anyTexture.ownedPass, untextured.ownedPass);

  const uint32_t shared = a.ownedPass;
  passes_.ReleaseResources(K::kLens, &a);
  EXPECT_EQ(a.ownedPass, 0u);
  EXPECT_EQ(a.pass, shared);  // the carried pass stays
  ASSERT_NE(passes_.PassOf(shared), nullptr);
  EXPECT_EQ(passes_.PassOf(shared)->refs, 1u);
  EXPECT_NE(passes_.PassOf(shared)->objects[0], ShaderCore::NullRenderObject());
  passes_.ReleaseResources(K::kLens, &b);
  EXPECT_EQ(passes_.PassOf(shared), nullptr);
  passes_.ReleaseResources(K::kLens, &c);
  for (OrviTextureTintRecord* r : {&untextured, &withTexture, &anyTexture})
    passes_.ReleaseResources(K::kTextureTint, r);
  EXPECT_EQ(passes_.PassesInUse(K::kLens) + passes_.PassesInUse(K::kTextureTint), 0u);
}

TEST_F(Passes, AFullPoolLeavesTheRecordWithoutAPass) {
  OrviBulgeRecord records[OrviPostProPasses::kPoolSize + 1] = {};
  Channel channels[OrviPostProPasses::kPoolSize + 1];
  for (uint32_t i = 0; i <= OrviPostProPasses::kPoolSize; ++i) {
    channels[i].record().RENDER_GROUP = i;
    passes_.CreateResources(OrviPostProKind::kBulge, &records[i], &channels[i].r);
  }
  EXPECT_NE(records[OrviPostProPasses::kPoolSize - 1].ownedPass, 0u);
  EXPECT_EQ(records[OrviPostProPasses::kPoolSize].ownedPass, 0u);
  for (OrviBulgeRecord& r : records) passes_.ReleaseResources(OrviPostProKind::kBulge, &r);
}

// Step counts from effect files (huge or negative) are held to one vertex
// batch instead of overrunning it.
TEST_F(Passes, StepCountsFromFilesStayInsideTheBatch) {
  using K = OrviPostProKind;
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x00202020u));
  RFW::View& view = rig_.MainView();
  view.camera.aspect = 640.0f / 480.0f;
  passes_.SetView(&view);
  const Channel channel;
  OrviLocator locator{};
  OrviLocator::Init(&locator);
  locator.matrix.m[3][2] = -5.0f;  // in front of the camera
  OrviInstanceContext instance{};
  instance.locator = &locator;
  instance.postProTint = 0xffffffffu;

  OrviLensRecord lens{};
  OrviBulgeRecord bulge{};
  OrviTextureTintRecord tint{};
  passes_.CreateResources(K::kLens, &lens, &channel.r);
  passes_.CreateResources(K::kBulge, &bulge, &channel.r);
  passes_.CreateResources(K::kTextureTint, &tint, &channel.r);
  const int refused = ShaderCore::GetBufferStats().refusedBatches;
  for (uint32_t steps : {0xffffffffu, 0x7fffffffu, 100000u}) {
    lens.STEPSX = lens.STEPSY = steps;
    passes_.Render(K::kLens, &lens, channel.r, &instance, 0);
    tint.TINTTYPE = 2;
    tint.DIVISIONS = steps;
    tint.INNERRADIUS = 0.5f;
    tint.OUTERRADIUS = 1.0f;
    passes_.Render(K::kTextureTint, &tint, channel.r, &instance, 0);
  }
  bulge.SIZE = 0.5f;
  bulge.rangeMin = -1;
  bulge.rangeMax = 1;
  for (int32_t steps : {-5, 0, 1 << 30}) {
    bulge.RADSTEPS = bulge.ARCSTEPS = steps;
    passes_.Render(K::kBulge, &bulge, channel.r, &instance, 0);
  }
  EXPECT_EQ(ShaderCore::GetBufferStats().refusedBatches, refused);
  EXPECT_TRUE(rig_.EndFrame(nullptr));
  passes_.SetView(nullptr);
  passes_.ReleaseResources(K::kLens, &lens);
  passes_.ReleaseResources(K::kBulge, &bulge);
  passes_.ReleaseResources(K::kTextureTint, &tint);
}

TEST_F(Passes, TintsAndBlurChangeTheTargetsViewColour) {
  using K = OrviPostProKind;
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0));
  ShaderCore::RenderTarget* target = ShaderCore::GetRenderTarget(ShaderCore::GetCurrentRenderTarget());
  ASSERT_NE(target, nullptr);
  const Channel channel;
  OrviInstanceContext white{};
  white.postProTint = 0xffffffffu;
  OrviFastTintRecord tint{0, 0x80ff00ffu};
  passes_.Render(K::kFastTint, &tint, channel.r, nullptr, 0);
  // Each byte: record / 255 x the target's (0x80).
  EXPECT_EQ(target->viewColour, 0x40800080u);
  OrviMotionBlurRecord blur{0, 0.75f};
  passes_.Render(K::kMotionBlur, &blur, channel.r, &white, 0);
  EXPECT_EQ(target->viewColour, 0x10800080u);
  EXPECT_TRUE(rig_.EndFrame(nullptr));
}

// A lens over a checkered scene: the middle is magnified, the grid's
// texture coordinates pulled towards the centre.
TEST_F(Passes, GoldenLens) {
  using K = OrviPostProKind;
  ShaderCore::EngineTexture* checker = rig_.MakeTexture("Orvi_TestChecker", 0xFFE0C020u, 0xFF2040C0u, 16);
  ASSERT_NE(checker, nullptr);
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x00202020u));
  rig_.DrawSceneQuad(checker, 40, 40, 560, 400);
  const Channel channel;
  OrviLensRecord lens{0, 0.12f, -0.12f, 12, 9, 0, 0};
  passes_.CreateResources(K::kLens, &lens, &channel.r);
  passes_.Render(K::kLens, &lens, channel.r, nullptr, 0);
  ShaderCore::Picture picture;
  ASSERT_TRUE(rig_.EndFrame(&picture));
  // Negative zoom magnifies the middle: along a row, a checker cell there
  // (40 pixels on the scene quad, seen through a 128 by 128 copy) is wider
  // than one near the left edge; and the quad's border bows, the middle of
  // its left edge lying further out than its upper rows' edge.
  using render_testing::PixelAt;
  auto kind = [&](int x, int y) {
    const std::uint32_t c = PixelAt(picture, x, y);
    const int r = static_cast<int>(c >> 16), b = static_cast<int>(c & 0xff);
    return b > r + 0x40 ? 1 : (r > b + 0x40 ? 2 : 0);
  };
  auto cellWidth = [&](int x, int y) {
    const int k = kind(x, y);
    int left = x, right = x;
    while (left > 0 && kind(left - 1, y) == k) --left;
    while (right < 639 && kind(right + 1, y) == k) ++right;
    return k == 0 ? 0 : right - left + 1;
  };
  auto edge = [&](int y) {
    int x = 0;
    while (x < 320 && PixelAt(picture, x, y) == 0x202020u) ++x;
    return x;
  };
  EXPECT_GT(cellWidth(280, 210), cellWidth(60, 210) + 10);
  EXPECT_GT(cellWidth(60, 210), 40);
  EXPECT_GT(edge(240), 20);
  EXPECT_GT(edge(60), edge(240) + 5);
  EXPECT_EQ(edge(20), 320) << "the quad's top is pulled below row 20";
  // The copy is filtered, so the magnified picture has no lone pixel: one
  // unlike both its neighbours in a row while they agree would be the
  // scene showing through a hole between two of the grid's triangles.
  auto apart = [](std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
      most = std::max(
          most, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    return most;
  };
  int lone = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 1; x < 639; ++x) {
      const std::uint32_t left = PixelAt(picture, x - 1, y), right = PixelAt(picture, x + 1, y);
      lone += apart(left, right) < 0x10 && apart(PixelAt(picture, x, y), left) > 0x30;
    }
  }
  EXPECT_EQ(lone, 0);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "lens.tga", &message)) << message;
  passes_.ReleaseResources(K::kLens, &lens);
}

}  // namespace

namespace {

// Frames of a checkered scene seen through one pass, compared with the
// scene alone.
class ScenePasses : public Passes {
 protected:
  // Mean channel value of the picture and, when given, the mean absolute
  // difference from `other`.
  struct Shot {
    ShaderCore::Picture picture;
    double Mean() const {
      double sum = 0;
      for (size_t i = 0; i < picture.bgra.size(); i += 4)
        sum += picture.bgra[i] + picture.bgra[i + 1] + picture.bgra[i + 2];
      return sum / (3.0 * static_cast<double>(picture.bgra.size() / 4));
    }
    double Difference(const Shot& other) const {
      double sum = 0;
      for (size_t i = 0; i < picture.bgra.size(); i += 4)
        for (int c = 0; c < 3; ++c)
          sum += std::abs(int{picture.bgra[i + c]} - int{other.picture.bgra[i + c]});
      return sum / (3.0 * static_cast<double>(picture.bgra.size() / 4));
    }
  };

  // kind none (the plug-in count) draws the scene alone.
  Shot Frame(OrviPostProKind kind, void* record) {
    Shot shot;
    if (checker_ == nullptr) checker_ = rig_.MakeTexture("Orvi_TestChecker2", 0xFFF0F0F0u, 0xFF202040u, 16);
    EXPECT_TRUE(rig_.BeginFrame(640, 480, 0x00202020u));
    RFW::View& view = rig_.MainView();
    sCameraUpdate state{};
    state.Pos = cVector{0, 0, 10, 1};
    state.Dir = cVector{0, 0, -1, 0};
    state.Up = cVector{0, 1, 0, 0};
    state.Right = cVector{-1, 0, 0, 0};
    state.FovV = 60.0f;
    state.Near = 0.5f;
    state.Far = 100.0f;
    state.ProjectionType = 1;
    view.camera.aspect = 640.0f / 480.0f;
    RFW::RenderFramework::Get().SetupView(view, state);
    passes_.SetView(&view);
    rig_.DrawSceneQuad(checker_, 40, 40, 560, 400);
    const Channel channel;
    OrviLocator locator{};
    OrviLocator::Init(&locator);  // at the origin, the middle of the picture
    OrviInstanceContext instance{};
    instance.locator = &locator;
    instance.postProTint = 0xffffffffu;
    const bool drawn = static_cast<uint32_t>(kind) < kOrviPostProKinds;
    if (drawn) {
      passes_.CreateResources(kind, record, &channel.r);
      passes_.Render(kind, record, channel.r, &instance, 0);
    }
    EXPECT_TRUE(rig_.EndFrame(&shot.picture));
    passes_.SetView(nullptr);
    if (drawn) passes_.ReleaseResources(kind, record);
    return shot;
  }

  ShaderCore::EngineTexture* checker_ = nullptr;
};

TEST_F(ScenePasses, BloomBrightensGloomDarkensAndABulgeOfNothingChangesNothing) {
  using K = OrviPostProKind;
  const Shot scene = Frame(static_cast<K>(kOrviPostProKinds), nullptr);

  OrviBloomRecord bloom{};
  OrviPostProPluginManager::OfKind(K::kBloom)->InitDefaultRecord(&bloom);
  bloom.LUMINANCE = 1.5f;
  const Shot bloomed = Frame(K::kBloom, &bloom);
  EXPECT_EQ(bloom.LUMINANCE, 1.0f);  // held to 0..1 and kept
  EXPECT_GT(bloomed.Mean(), scene.Mean() + 20);

  OrviBloomRecord gloom{};
  OrviPostProPluginManager::OfKind(K::kGloom)->InitDefaultRecord(&gloom);
  EXPECT_LT(Frame(K::kGloom, &gloom).Mean(), scene.Mean() - 20);

  OrviBulgeRecord bulge{};
  OrviPostProPluginManager::OfKind(K::kBulge)->InitDefaultRecord(&bulge);
  bulge.AMP = 0;
  bulge.SIZE = 0.4f;
  EXPECT_LT(Frame(K::kBulge, &bulge).Difference(scene), 1.0);  // k = 0: the copy as it was
  bulge.BASE = 0.6f;
  EXPECT_GT(Frame(K::kBulge, &bulge).Difference(scene), 10.0);
}

// A tint's alpha says how much of the scene it covers, 0x80 being all of
// it: a black tint of alpha 0x40 leaves half the scene's light, one of
// 0x80 none.
TEST_F(ScenePasses, ATintCoversTheSceneByItsAlpha) {
  using K = OrviPostProKind;
  const double scene = Frame(static_cast<K>(kOrviPostProKinds), nullptr).Mean();
  ASSERT_GT(scene, 60.0);
  for (const uint32_t alpha : {0x40u, 0x80u}) {
    SCOPED_TRACE(alpha);
    const double left = alpha == 0x40u ? 0.5 : 0.0;
    OrviFlexibleTintRecord flexible{};
    OrviPostProPluginManager::OfKind(K::kFlexibleTint)->InitDefaultRecord(&flexible);
    flexible.RGBA = alpha << 24;
    EXPECT_NEAR(Frame(K::kFlexibleTint, &flexible).Mean(), scene * left, scene * 0.05) << "flexible tint";
    OrviTextureTintRecord textured{};
    OrviPostProPluginManager::OfKind(K::kTextureTint)->InitDefaultRecord(&textured);
    textured.RGBA = alpha << 24;
    textured.BLENDMODE = 2;  // over the scene by the tint's alpha
    EXPECT_NEAR(Frame(K::kTextureTint, &textured).Mean(), scene * left, scene * 0.05) << "texture tint";
  }
}

}  // namespace

namespace {

// Distortion is captured from the main camera's view only, once the module
// has made its objects.
TEST_F(Passes, DistortionIsCapturedForCameraZeroOnly) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 4u << 20);
  OrviModule module;
  ASSERT_EQ(module.Init(nullptr), ModuleResult::Done);
  ASSERT_EQ(module.Start(), ModuleResult::Done);
  const OrviHostServices::Distortion& d = module.host().distortion();
  EXPECT_NE(d.screenObject, ShaderCore::NullRenderObject());
  EXPECT_NE(d.distortObject, ShaderCore::NullRenderObject());
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0));
  RFW::View& view = rig_.MainView();
  view.cameraIndex = 1;
  module.RenderView(&view, nullptr);
  EXPECT_EQ(d.distortScaleU, 0.0f);
  view.cameraIndex = 0;
  module.RenderView(&view, nullptr);
  EXPECT_FLOAT_EQ(d.distortScaleU, 4096.0f / 640.0f);
  EXPECT_FLOAT_EQ(d.distortScaleV, 4096.0f / 480.0f);
  EXPECT_TRUE(rig_.EndFrame(nullptr));
  module.Stop();
  EXPECT_FALSE(module.host().distortion().made);
  module.Shutdown();
}

}  // namespace
