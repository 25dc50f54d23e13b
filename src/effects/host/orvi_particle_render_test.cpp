#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_records.h"
#include "effects/particles/particles.h"
#include "render/framework/render_framework.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"

namespace {

// One emitter of an effect block laid out by hand: descriptor, behaviour
// and material at fixed offsets.
struct Effect {
  alignas(16) uint8_t block[4096] = {};
  OrviEmitter emitter{};

  static constexpr uint32_t kDescriptor = 16, kBehaviour = 128, kMaterial = 1408;
  OrviParticleDescriptor& descriptor() { return *reinterpret_cast<OrviParticleDescriptor*>(block + kDescriptor); }
  OrviParticleBehaviour& behaviour() { return *reinterpret_cast<OrviParticleBehaviour*>(block + kBehaviour); }
  OrviMaterial& material() { return *reinterpret_cast<OrviMaterial*>(block + kMaterial); }

  Effect() {
    descriptor().current = kBehaviour;
    descriptor().material = kMaterial;
    behaviour().PIVOT_POINT = OefVec4{0.5f, 0.5f, 0.5f, 0};
    emitter.block = block;
    emitter.descriptor = &descriptor();
  }
};

OrviParticleState Particle(float x, float y, float size, uint32_t colour, float angle = 0) {
  OrviParticleState p{};
  p.position = cVector{x, y, 0, 1};
  p.size[0] = p.size[1] = p.size[2] = size;
  p.colour = colour;
  p.rotation[2] = angle;
  return p;
}

}  // namespace

TEST(OrviParticleRender, FrameCoordinatesPickTheCellAndFlip) {
  OrviMaterial m{};
  m.flags = kFlagMultiFrame;
  m.XFRAMES = 2;
  m.YFRAMES = 2;
  m.frameCount = 4;
  struct Case {
    float frame;
    uint8_t uOption;
    uint32_t bits;
    float u0, v0, u2, v2;  // vertex 0 (right-bottom) and vertex 2 (left-top)
  } cases[] = {
      {0, 0, 0, 0.5f, 0.5f, 0, 0},      // first cell
      {3, 0, 0, 1, 1, 0.5f, 0.5f},      // last cell
      {4, 0, 0, 0.5f, 0.5f, 0, 0},      // past the count: the first cell
      {1, 1, 0, 0.5f, 0.5f, 1, 0},      // flipped in U
      {1, 2, 0, 1, 0.5f, 0.5f, 0},      // random, bit clear: as it is
      {1, 2, 1, 0.5f, 0.5f, 1, 0},      // random, bit set: flipped
  };
  for (const Case& c : cases) {
    m.U_COORD_OPTION = c.uOption;
    ShaderCore::Vertex v[4] = {};
    OrviHostServices::ComputeFrameUV(m, c.frame, c.bits, v);
    uint32_t packed0, packed2;
    std::memcpy(&packed0, &v[0].set0U, 4);
    std::memcpy(&packed2, &v[2].set0U, 4);
    const auto u = [](uint32_t w) { return static_cast<int16_t>(w & 0xffff) / 4096.0f; };
    const auto vv = [](uint32_t w) { return static_cast<int16_t>(w >> 16) / 4096.0f; };
    EXPECT_FLOAT_EQ(u(packed0), c.u0) << c.frame << " " << int{c.uOption};
    EXPECT_FLOAT_EQ(vv(packed0), c.v0) << c.frame;
    EXPECT_FLOAT_EQ(u(packed2), c.u2) << c.frame << " " << int{c.uOption};
    EXPECT_FLOAT_EQ(vv(packed2), c.v2) << c.frame;
  }
}

// Sprites of three colours and sizes (one turned, one half transparent)
// drawn through a material's render object on the rasterising device.
TEST(OrviParticleRender, GoldenSprites) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ShaderCore::EngineTexture* spark = rig.MakeTexture("Orvi_TestSpark", 0xFFFFFFFFu, 0x80FFFFFFu);
  ASSERT_NE(spark, nullptr);
  ASSERT_TRUE(rig.BeginFrame(640, 480, 0x00202020u));
  RFW::View& view = rig.MainView();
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
  view.frameViewMatrix = ShaderCore::AllocFrameMatrix(view.viewMatrix);

  Effect effect;
  effect.material().BLEND_MODE = 1;
  OrviHostServices host;
  host.CreateMaterialTexture(&effect.material(), "Orvi_TestSpark");
  ASSERT_NE(effect.material().texture, 0u);
  OrviViewInfo info;
  OrviModule::RenderViewSource(&view, 0, &info);
  host.SetView(&info);
  host.LoadViewCamera(&effect.emitter);

  const OrviParticleState particles[] = {
      Particle(-3, 0, 2, 0x800000ffu),         // red
      Particle(0, 1, 3, 0x8000ff00u, 0.5f),    // green, turned
      Particle(3, -1, 1.5f, 0x40ff0000u),      // blue, half transparent
  };
  alignas(16) cMatrix frames[3] = {cMatrix::kIdentity, cMatrix::kIdentity, cMatrix::kIdentity};
  host.RenderParticles(particles, frames, 3, 0, &effect.emitter);
  EXPECT_EQ(host.counts().drawn, 3u);

  ShaderCore::Picture picture;
  ASSERT_TRUE(rig.EndFrame(&picture));
  const auto pixel = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 4;
    return std::uint32_t{picture.bgra[at]} | std::uint32_t{picture.bgra[at + 1]} << 8 |
           std::uint32_t{picture.bgra[at + 2]} << 16;
  };
  EXPECT_NE(pixel(320, 204), pixel(2, 2));  // the green sprite over the centre
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "sprites.tga", &message)) << message;
  host.ReleaseMaterialTexture(&effect.material());
  EXPECT_EQ(effect.material().texture, 0u);
}
