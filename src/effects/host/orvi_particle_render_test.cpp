#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_records.h"
#include "effects/particles/particles.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "render/testing/render_rig.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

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

// A main view on the rig's frame looking down -z from z = 10.
RFW::View& LookDownZ(render_testing::RenderRig& rig) {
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
  return view;
}

uint32_t Pixel(const ShaderCore::Picture& picture, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 4;
  return std::uint32_t{picture.bgra[at]} | std::uint32_t{picture.bgra[at + 1]} << 8 |
         std::uint32_t{picture.bgra[at + 2]} << 16;
}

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
  // A file's grid of 0 columns counts as one column.
  m.XFRAMES = 0;
  m.frameCount = 2;
  m.U_COORD_OPTION = 0;
  ShaderCore::Vertex v[4] = {};
  OrviHostServices::ComputeFrameUV(m, 1, 0, v);
  uint32_t packed0;
  std::memcpy(&packed0, &v[0].set0U, 4);
  EXPECT_EQ(packed0, 0x10001000u);  // (1, 1): the whole width, the second row
}

TEST(OrviParticleRender, ClipQuadToPlaneKeepsTheFrontPart) {
  // A unit square in drawing order around z = 0; the plane keeps
  // x + offset >= 1.
  const cVector square[4] = {{1, 0, 0, 1}, {0, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  struct Case {
    const char* what;
    cVector normal;
    float d;
    uint32_t count;
  } cases[] = {
      {"wholly in front", {1, 0, 0, 0}, 1.0f, 4},
      {"wholly behind", {1, 0, 0, 0}, -0.5f, 0},
      {"cut through the middle", {1, 0, 0, 0}, 0.5f, 4},
      {"one corner cut off", {1, 1, 0, 0}, 0.5f, 5},
      {"one corner left", {1, 1, 0, 0}, -0.5f, 3},
  };
  for (const Case& c : cases) {
    cVector out[8];
    const uint32_t n = OrviHostServices::ClipQuadToPlane(square, c.normal, c.d, out);
    EXPECT_EQ(n, c.count) << c.what;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_GE(out[i].x * c.normal.x + out[i].y * c.normal.y + c.d, 1.0f - 1e-5f) << c.what << " point " << i;
    }
  }
}

// A material draws on its layer group's layer when it has one and that
// layer exists (not for a distortion, which has its own key on "FX"), and
// one with an extra name through the effects' own shader.
TEST(OrviParticleRender, MaterialsTakeTheirLayerGroupAndTheirShader) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_NE(rig.MakeTexture("Orvi_TestSpark", 0xFFFFFFFFu, 0x80FFFFFFu), nullptr);
  struct Case {
    const char* what;
    uint32_t flags;
    OrviMaterialNames names;
    const char* layer;
    int16_t key;
    const char* shader;
  } cases[] = {
      {"no group asked for", 0, {"GLASS", nullptr}, "FX", 3, "VLIT"},
      {"its group", kFlagLayerGroup, {"GLASS", nullptr}, "GLASS", 3, "VLIT"},
      {"a group no layer has", kFlagLayerGroup, {"NoSuchLayer", nullptr}, "FX", 3, "VLIT"},
      {"a distortion", kFlagLayerGroup | kFlagDistortion, {"GLASS", nullptr}, "FX", 51, "VLIT"},
      {"an extra name", 0, {nullptr, "Extra"}, "FX", 3, "SHADERTYPE_ORVI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Effect effect;
    effect.material().flags = c.flags;
    effect.material().drawOrder = 3;
    OrviHostServices host;
    host.CreateMaterialTexture(&effect.material(), "Orvi_TestSpark", c.names);
    const auto handle = static_cast<ShaderCore::RenderObjectHandle>(effect.material().renderObject);
    const ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(handle);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->LayerSlot(), RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(c.layer, -1), c.key, 1));
    if (!ShaderCore::FallbackPath()) {
      EXPECT_STREQ(ShaderCore::GetRenderObjectShaderName(0, handle), c.shader);
    }
    host.ReleaseMaterialTexture(&effect.material());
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
  RFW::View& view = LookDownZ(rig);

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
  EXPECT_NE(Pixel(picture, 320, 204), Pixel(picture, 2, 2));  // the green sprite over the centre
  // The camera's right is -x: the red sprite at x = -3 is on the right,
  // the blue one at +3 on the left; each covers about its size squared
  // (55 pixels a unit at this distance). The texture's cells alternate
  // opaque and half transparent.
  const auto count = [&](int channel, int x0, int y0, int x1, int y1, int* brightest, int* dimmest) {
    int n = 0;
    *brightest = 0;
    *dimmest = 255;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = Pixel(picture, x, y);
        const int c = static_cast<int>(p >> (8 * channel) & 0xff);
        int others = 0;
        for (int k = 0; k < 3; ++k) others = std::max(others, k == channel ? 0 : static_cast<int>(p >> (8 * k) & 0xff));
        if (c < others + 0x40) continue;
        ++n;
        *brightest = std::max(*brightest, c);
        *dimmest = std::min(*dimmest, c);
      }
    }
    return n;
  };
  int brightest = 0, dimmest = 0;
  const int red = count(2, 0, 0, 640, 480, &brightest, &dimmest);
  EXPECT_GT(red, 11000);
  EXPECT_LT(red, 13500);
  EXPECT_EQ(count(2, 420, 180, 550, 300, &brightest, &dimmest), red);
  // A full particle: its opaque cells show its own red, its half
  // transparent ones half of it over the grey.
  EXPECT_EQ(brightest, 0xff);
  EXPECT_NEAR(dimmest, 0x20 + (0xff - 0x20) / 2, 8);
  const int green = count(1, 0, 0, 640, 480, &brightest, &dimmest);
  EXPECT_GT(green, 25000);
  EXPECT_LT(green, 30000);
  // The turned sprite's corners reach beyond an upright square's.
  EXPECT_GT(count(1, 0, 0, 640, 100, &brightest, &dimmest), 0);
  // The half-faded particle is at most half there, even on opaque cells.
  const int blue = count(0, 0, 0, 200, 480, &brightest, &dimmest);
  EXPECT_EQ(count(0, 0, 0, 640, 480, &brightest, &dimmest), blue);
  EXPECT_GT(blue, 4000);
  EXPECT_NEAR(brightest, 0x20 + (0xff - 0x20) / 2, 8);
  EXPECT_EQ(Pixel(picture, 2, 2), 0x202020u);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "sprites.tga", &message)) << message;
  host.ReleaseMaterialTexture(&effect.material());
  EXPECT_EQ(effect.material().texture, 0u);
}

// A ribbon of fourteen particles handed over in two calls, the tail faded
// over its first four, the newest particle part way from its predecessor:
// one segment per particle after the first, continuing across the calls.
TEST(OrviParticleRender, GoldenRibbon) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_NE(rig.MakeTexture("Orvi_TestRibbon", 0xFFFFFFFFu, 0xFF606060u), nullptr);
  ASSERT_TRUE(rig.BeginFrame(640, 480, 0x00202020u));
  RFW::View& view = LookDownZ(rig);

  Effect effect;
  effect.descriptor().SHAPE = kShapeRibbonQuad;
  effect.behaviour().RIBBON_PARTICLE_COUNT = 4;
  effect.material().BLEND_MODE = 1;
  effect.material().RIBBON_TEX_STRETCH = 0.25f;
  OrviHostServices host;
  host.CreateMaterialTexture(&effect.material(), "Orvi_TestRibbon");
  OrviViewInfo info;
  OrviModule::RenderViewSource(&view, 0, &info);
  host.SetView(&info);
  host.LoadViewCamera(&effect.emitter);

  constexpr uint32_t kCount = 14;
  OrviParticleState particles[kCount];
  alignas(16) cMatrix frames[kCount];
  for (uint32_t i = 0; i < kCount; ++i) {
    const float t = static_cast<float>(i);
    const uint32_t red = 0x80 - i * 8, blue = 0x10 + i * 8;
    particles[i] = Particle(2.5f * std::sin(0.5f * t), -4.5f + 0.6f * t, 0.6f + 0.1f * t,
                            0x80000000u | blue << 16 | 0x4000u | red);
    particles[i].second.w = 4;  // left behind by the emitter
    frames[i] = cMatrix::kIdentity;
  }
  particles[kCount - 1].second.w = 0;  // the emitter's newest, half way out
  particles[kCount - 1].position.w = 0.5f;
  host.RenderParticles(particles, frames, 6, 0, &effect.emitter);
  EXPECT_EQ(host.counts().drawn, 5u);
  host.RenderParticles(particles + 6, frames + 6, kCount - 6, 6, &effect.emitter);
  EXPECT_EQ(host.counts().drawn, kCount - 1);
  EXPECT_EQ(host.ribbonIndex, kCount - 1);

  // The next emitter starts a ribbon of its own: its first particle only
  // gives the edge.
  host.LoadViewCamera(&effect.emitter);
  host.RenderParticles(particles, frames, 1, 0, &effect.emitter);
  EXPECT_EQ(host.counts().drawn, kCount - 1);

  ShaderCore::Picture picture;
  ASSERT_TRUE(rig.EndFrame(&picture));
  EXPECT_NE(Pixel(picture, 320, 240), Pixel(picture, 2, 2));
  // The tail (the bottom rows) fades in over its first four particles: its
  // red, the strongest there, stays well below that of the rows after it.
  const auto reddest = [&](int y0, int y1) {
    uint32_t most = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < 640; ++x) most = std::max(most, Pixel(picture, x, y) >> 16 & 0xff);
    }
    return most;
  };
  EXPECT_LT(reddest(440, 462), 0x70u);
  EXPECT_GT(reddest(340, 360), 0xb0u);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "ribbon.tga", &message))
      << message;
  host.ReleaseMaterialTexture(&effect.material());
}

// A distortion material draws its quads twice once a distortion target is
// set, first onto the target, which shows the captured screen: each quad
// shows the screen behind it scaled about the quad's centre by the
// distortion factor. A quad reaching behind the near plane is cut there
// rather than dropped.
TEST(OrviParticleRender, DistortionDrawsTwiceOnceATargetIsSet) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ShaderCore::EngineTexture* spark = rig.MakeTexture("Orvi_TestSpark", 0xFFFFFFFFu, 0x80FFFFFFu);
  // The captured screen: upright stripes two texels wide, blue then green,
  // so one stripe is 20 pixels of the 640-pixel screen.
  std::vector<uint32_t> stripes(64 * 64);
  for (uint32_t i = 0; i < stripes.size(); ++i)
    stripes[i] = (i % 64 / 2) % 2 == 0 ? 0xFF0000FFu : 0xFF00FF00u;
  ShaderCore::EngineTexture* screen = ShaderCore::EngineTextureManager::CreateFromMemory(
      21, "Orvi_TestScreen", 64, 64, stripes.data(), nullptr, 0, 0);
  ASSERT_TRUE(spark != nullptr && screen != nullptr);
  ASSERT_TRUE(rig.BeginFrame(640, 480, 0x00202020u));
  RFW::View& view = LookDownZ(rig);

  Effect effect;
  effect.descriptor().SHAPE = kShapeQuad;
  effect.material().flags = kFlagDistortion;
  effect.material().DISTORTION_FACTOR = 0.5f;
  OrviHostServices host;
  host.CreateMaterialTexture(&effect.material(), "Orvi_TestSpark");
  OrviViewInfo info;
  OrviModule::RenderViewSource(&view, 0, &info);
  host.SetView(&info);
  host.LoadViewCamera(&effect.emitter);

  // One quad in front of the camera, one standing through the near plane.
  OrviParticleState particles[2] = {Particle(0, 0, 2, 0x80808080u), Particle(0.8f, 0, 4, 0x80808080u)};
  particles[1].rotation[1] = 1.5707964f;
  particles[1].position.z = 9.5f;
  alignas(16) cMatrix frames[2] = {cMatrix::kIdentity, cMatrix::kIdentity};
  host.RenderParticles(particles, frames, 2, 0, &effect.emitter);
  EXPECT_EQ(host.counts().drawn, 2u);

  ShaderCore::RenderObjectHandle target = ShaderCore::CreateRenderObject(
      screen, RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate("FX", -1), 64, 2), 1, "VLIT");
  host.SetDistortionTarget(target, 4096.0f / 640.0f, 4096.0f / 480.0f);
  host.ResetCounts();
  host.RenderParticles(particles, frames, 2, 0, &effect.emitter);
  EXPECT_EQ(host.counts().drawn, 4u);

  ShaderCore::Picture picture;
  ASSERT_TRUE(rig.EndFrame(&picture));
  const uint32_t blue = 0x0000ff, green = 0x00ff00;
  // The centre quad covers x 258 to 382 about x 320. At x 370 the screen's
  // stripe is blue (x 360 to 380); the quad shows the screen at x 345
  // instead, half way to its centre: green.
  EXPECT_EQ(Pixel(picture, 370, 200), green);
  EXPECT_EQ(Pixel(picture, 370, 280), green);
  // At x 290 the screen is blue (280 to 300) and the quad shows it at x 305
  // (green); at x 340 green (340 to 360), shown from x 330 (blue).
  EXPECT_EQ(Pixel(picture, 290, 240), green);
  EXPECT_EQ(Pixel(picture, 340, 240), blue);
  // Two stripes of the screen make one of the quad's: 40 pixels each.
  int changes = 0;
  for (int x = 262; x < 378; ++x)
    changes += Pixel(picture, x, 240) != Pixel(picture, x + 1, 240) &&
               (Pixel(picture, x + 1, 240) == blue || Pixel(picture, x + 1, 240) == green);
  EXPECT_EQ(changes, 3);
  // Around the quads the picture is as it was cleared.
  EXPECT_EQ(Pixel(picture, 100, 240), 0x202020u);
  EXPECT_EQ(Pixel(picture, 320, 100), 0x202020u);
  // The quad through the near plane reaches the picture's right edge.
  const uint32_t edge = Pixel(picture, 630, 240);
  EXPECT_TRUE((edge & 0xff) > 0xc0 || ((edge >> 8) & 0xff) > 0xc0) << std::hex << edge;
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "distortion.tga", &message))
      << message;
  host.ReleaseMaterialTexture(&effect.material());
  RFW::RenderLayers::ReleaseRenderObject(target);
  ShaderCore::EngineTextureManager::Release(&screen);
}

// A streak seen nearly along its axis is thin; with the end-on flag it is
// at least END_ON_SCALE wide and fades down to END_ON_ALPHA_FADE.
TEST(OrviParticleRender, AStreakSeenEndOnKeepsItsWidthAndFades) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_NE(rig.MakeTexture("Orvi_TestWhite", 0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
  struct Case {
    uint32_t flags;
    uint8_t centreLow, centreHigh;  // the red channel at the centre
    uint8_t edgeLow, edgeHigh;      // and 16 pixels above it
  } cases[] = {
      {0, 0xf0, 0xff, 0x20, 0x20},               // thin and opaque
      {kDoEndOnActive, 0x30, 0xe0, 0x30, 0xe0},  // wider, faded part way
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(rig.BeginFrame(640, 480, 0x00202020u));
    RFW::View& view = LookDownZ(rig);
    Effect effect;
    effect.descriptor().SHAPE = kShapeTilt;
    effect.behaviour().flags = c.flags;
    effect.behaviour().END_ON_SCALE = 0.5f;
    effect.behaviour().END_ON_ALPHA_FADE = 0.25f;
    effect.behaviour().END_ON_START_ANGLE = 0.2f;
    effect.behaviour().END_ON_END_ANGLE = 0.8f;
    effect.material().BLEND_MODE = 1;
    OrviHostServices host;
    host.CreateMaterialTexture(&effect.material(), "Orvi_TestWhite");
    OrviViewInfo info;
    OrviModule::RenderViewSource(&view, 0, &info);
    host.SetView(&info);
    host.LoadViewCamera(&effect.emitter);
    OrviParticleState p = Particle(0, 0, 2, 0x80ffffffu);
    p.second = cVector{0.25f, 0, 1, 0};  // pointing almost at the camera
    alignas(16) cMatrix frame = cMatrix::kIdentity;
    host.RenderParticles(&p, &frame, 1, 0, &effect.emitter);
    ShaderCore::Picture picture;
    ASSERT_TRUE(rig.EndFrame(&picture));
    const uint32_t centre = (Pixel(picture, 320, 240) >> 16) & 0xff;
    const uint32_t edge = (Pixel(picture, 320, 224) >> 16) & 0xff;
    EXPECT_GE(centre, c.centreLow) << c.flags;
    EXPECT_LE(centre, c.centreHigh) << c.flags;
    EXPECT_GE(edge, c.edgeLow) << c.flags;
    EXPECT_LE(edge, c.edgeHigh) << c.flags;
    host.ReleaseMaterialTexture(&effect.material());
  }
}
