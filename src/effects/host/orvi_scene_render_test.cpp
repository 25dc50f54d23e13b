#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_records.h"
#include "effects/scene/orvi_geom_effects.h"
#include "render/framework/render_framework.h"
#include "render/lights/lights.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/frame_memory.h"

namespace {

class HostLights : public ::testing::Test {
 protected:
  HostLights() {
    lights_.Init(nullptr);
    host_.SetLights(&lights_);
    item_.lightSets = 0x6;
    key_.colour = 0x80ff4020u;  // R 0x20, G 0x40, B 0xff, A 0x80
    key_.DIR = OefVec4{0, 0, 1, 0};
    key_.POS = OefVec4{1, 2, 3, 0};
    key_.SIZE = 5.0f;
  }
  RFW::LightPool& pool() { return lights_.EffectPool(); }

  RFW::Lights lights_;
  OrviHostServices host_;
  OrviLightItem item_{};
  OrviLightKey key_{};
};

TEST_F(HostLights, ItemTypesBecomeFrameworkLights) {
  cMatrix moved = cMatrix::kIdentity;
  moved.m[3][0] = 10;
  const struct {
    uint32_t type;
    uint32_t framework;
    cVector place;  // direction or position after the update
  } cases[] = {
      {kLightTypeAmbient, RFW::kLightAmbient, {0, 0, 0, 0}},
      {kLightTypeDirectional, RFW::kLightDirectional, {0, 0, 1, 0}},  // not turned by the locator
      {kLightTypePoint, RFW::kLightPoint, {11, 2, 3, 1}},             // carried by it
  };
  for (const auto& c : cases) {
    const int32_t index = host_.CreateLight(c.type, &item_);
    ASSERT_GE(index, 0) << c.type;
    const RFW::Light* light = RFW::Lights::GetLight(pool(), index);
    EXPECT_EQ(light->groupMask, 0x6u);
    EXPECT_EQ(light->zoneMode, 0u);
    host_.UpdateLight(index, c.type, &key_, moved, true);
    EXPECT_EQ(light->type, c.framework) << c.type;
    EXPECT_FLOAT_EQ(light->colour.x, 0x20 / 128.0f);
    EXPECT_FLOAT_EQ(light->colour.z, 0xff / 128.0f);
    if (c.type == kLightTypeDirectional) {
      EXPECT_FLOAT_EQ(light->direction.z, c.place.z);
    }
    if (c.type == kLightTypePoint) {
      EXPECT_FLOAT_EQ(light->position.x, c.place.x);
      EXPECT_FLOAT_EQ(light->radius, 5.0f);
      EXPECT_EQ(light->lightFlags, 1u);  // casts shadows
    }
    host_.DestroyLight(index, c.type);
    EXPECT_EQ(pool().liveCount, 0);
  }
  for (uint32_t type : {uint32_t{kLightTypeNone}, uint32_t{kLightTypeSpot}, 9u})
    EXPECT_EQ(host_.CreateLight(type, &item_), -1);
  EXPECT_EQ(pool().liveCount, 0);
}

TEST_F(HostLights, LightingColourSumsTheLightsReachingThePlace) {
  RFW::View view;
  OrviViewInfo info;
  info.view = &view;
  host_.SetView(&info);
  RFW::LightPool& game = lights_.GamePool();
  const int32_t ambient = RFW::Lights::CreateLight(game);
  RFW::Lights::SetAmbientLight(ambient, cVector{0.5f, 0.25f, 1.0f, 1.0f}, game);
  RFW::Lights::GetLight(game, ambient)->groupMask = 1;
  RFW::Lights::GetLight(game, ambient)->zoneMode = 0;  // in every zone
  // R, G, B from the low byte, each x 128 and held to 255.
  EXPECT_EQ(host_.GetLightingColour(cMatrix::kIdentity), 0xff000000u | 128u << 16 | 32u << 8 | 64u);
  host_.SetView(nullptr);
  EXPECT_EQ(host_.GetLightingColour(cMatrix::kIdentity), 0xff808080u);  // no view: the plain default
}

TEST_F(HostLights, FullPoolGivesNoLightAndWritesNothing) {
  for (int i = 0; i < RFW::kLightsPerPool; ++i) ASSERT_GE(host_.CreateLight(kLightTypePoint, &item_), 0);
  const RFW::LightPool before = pool();
  EXPECT_EQ(host_.CreateLight(kLightTypeAmbient, &item_), -1);
  host_.UpdateLight(-1, kLightTypePoint, &key_, cMatrix::kIdentity, false);
  host_.DestroyLight(-1, kLightTypePoint);
  EXPECT_EQ(std::memcmp(&before, &pool(), sizeof(before)), 0);
}

}  // namespace

namespace {

// An untextured geometry material gets a flat render object of its own, and
// a cube drawn through it reaches the picture in its vertex grey.
// The rig's main view looking down -z from z = 10 (world x runs right to
// left on the screen).
RFW::View& ShapeCamera(render_testing::RenderRig& rig) {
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

TEST(HostShapes, FlatMaterialCubeIsDrawn) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.BeginFrame(640, 480, 0x00000000u));
  RFW::View& view = ShapeCamera(rig);

  // The item, its material and its cube block in one loaded block.
  alignas(16) uint8_t block[2048] = {};
  constexpr uint32_t kItem = 16, kMaterial = 1024, kCube = 1200;
  auto* item = reinterpret_cast<OrviGeomItem*>(block + kItem);
  auto* material = reinterpret_cast<OrviMaterial*>(block + kMaterial);
  item->material = kMaterial;
  item->currentShape = kCube;
  item->pivot[0] = item->pivot[1] = item->pivot[2] = 0.5f;
  const OrviGeomCube cube{0, 3, 3, 3};
  std::memcpy(block + kCube, &cube, sizeof(cube));
  material->BLEND_MODE = 1;

  OrviHostServices host;
  host.CreateMaterialTexture(material, nullptr);
  EXPECT_EQ(material->texture, OrviHostServices::kFlatMaterial);
  ASSERT_NE(material->renderObject, 0u);
  OrviViewInfo info;
  OrviModule::RenderViewSource(&view, 0, &info);
  host.SetView(&info);
  OrviGeomEvaluation evaluation{{0, 0, 0, 0}, {0.5f, 0.7f, 0, 0}, {1, 1, 1, 0}, 0};
  OrviInstanceContext instance{};
  host.DrawCube(block + kCube, *item, evaluation, instance);
  EXPECT_EQ(host.counts().shapes, 1u);

  ShaderCore::Picture picture;
  ASSERT_TRUE(rig.EndFrame(&picture));
  const std::size_t centre = (240 * static_cast<std::size_t>(picture.width) + 320) * 4;
  EXPECT_GT(picture.bgra[centre + 1], 0x40);  // grey over black
  host.ReleaseMaterialTexture(material);
  EXPECT_EQ(material->texture, 0u);
  EXPECT_EQ(material->renderObject, 0u);
}

}  // namespace

namespace {

// A sphere of the lit kind takes the light reaching it: lit from the
// world's +x (the screen's left) over a dim ambient, its left side is bright
// and its right side dim, where the unlit sphere is one even grey.
TEST(HostShapes, LitSphereIsShadedByTheLightsReachingIt) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  RFW::Lights lights;
  lights.Init(nullptr);
  RFW::LightPool& game = lights.GamePool();
  const int32_t ambient = RFW::Lights::CreateLight(game);
  RFW::Lights::SetAmbientLight(ambient, cVector{0.3f, 0.3f, 0.3f, 1}, game);
  const int32_t sun = RFW::Lights::CreateLight(game);
  RFW::Lights::SetDirectionalLight(sun, cVector{1.8f, 1.4f, 0.9f, 1}, game, cVector{1, 0, 0, 0}, 0);
  for (int32_t l : {ambient, sun}) {
    RFW::Lights::GetLight(game, l)->groupMask = 1;
    RFW::Lights::GetLight(game, l)->zoneMode = 0;
  }

  alignas(16) uint8_t block[2048] = {};
  constexpr uint32_t kItem = 16, kMaterial = 1024, kSphere = 1200;
  auto* item = reinterpret_cast<OrviGeomItem*>(block + kItem);
  auto* material = reinterpret_cast<OrviMaterial*>(block + kMaterial);
  item->material = kMaterial;
  item->currentShape = kSphere;
  const OrviGeomSphere sphere{0, 3, 3, 0, 1, 0, 1, 16};
  std::memcpy(block + kSphere, &sphere, sizeof(sphere));
  material->BLEND_MODE = 1;
  OrviHostServices host;
  host.SetLights(&lights);
  host.CreateMaterialTexture(material, nullptr);
  ASSERT_NE(material->renderObject, 0u);
  const OrviGeomEvaluation still{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, 0};
  OrviInstanceContext instance{};
  using render_testing::PixelAt;
  const auto grey = [](std::uint32_t c) { return static_cast<int>((c >> 8) & 0xff); };

  ShaderCore::Picture plain, lit;
  for (ShaderCore::Picture* picture : {&plain, &lit}) {
    item->flags = picture == &lit ? kGeomFlagLit : 0u;
    ASSERT_TRUE(rig.BeginFrame(640, 480, 0x00000000u));
    RFW::View& view = ShapeCamera(rig);
    OrviViewInfo info;
    OrviModule::RenderViewSource(&view, 0, &info);
    host.SetView(&info);
    host.DrawSphere(block + kSphere, *item, still, instance);
    ASSERT_TRUE(rig.EndFrame(picture));
    host.SetView(nullptr);
  }
  EXPECT_EQ(host.counts().shapes, 2u);
  // The sphere spans about 110 pixels either side of the middle.
  EXPECT_EQ(PixelAt(plain, 320 - 70, 240), PixelAt(plain, 320 + 70, 240));
  EXPECT_GT(grey(PixelAt(plain, 320, 240)), 0x60);
  const int left = grey(PixelAt(lit, 320 - 70, 240)), right = grey(PixelAt(lit, 320 + 70, 240));
  EXPECT_GT(left, right + 0x40);
  EXPECT_GT(right, 0x10) << "the ambient light still reaches the far side";
  // The light is warm: red over blue where it falls.
  const std::uint32_t lit_side = PixelAt(lit, 320 - 70, 240);
  EXPECT_GT(lit_side >> 16, (lit_side & 0xff) + 0x10);
  EXPECT_EQ(PixelAt(lit, 5, 5), 0u);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(lit, ZANVIL_TEST_DATA_DIR, "lit_sphere.tga", &message)) << message;
  host.ReleaseMaterialTexture(material);
}

}  // namespace
