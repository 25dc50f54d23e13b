// A light effect on the rasterising device: an effect's orange point light,
// taken from the effect-light pool through the host, lights a white floor
// and a white box, which have no other light.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_definition.h"
#include "effects/scene/orvi_light_effects.h"
#include "framework/text/name_hash.h"
#include "render/models/model_testutil.h"
#include "tools/fpm8_writer/fpm8_writer.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

TEST(OrviLightGolden, PointLightOfAnEffectLightsTheModelsAroundIt) {
  model_testkit::ModelWorld world;
  ASSERT_TRUE(world.Start());
  world.MakeTexture("ModelWhite", 0xFFFFFFFFu);
  ModelInstanceManager* manager = &*world.instances;
  auto place = [&](const char* name, const std::array<float, 3>& min, const std::array<float, 3>& max) {
    fpm8::LitModel m;
    m.texture = "ModelWhite";
    m.flags = 1;  // lit by the lights that reach it
    m.shapes.Box(min, max, 0xFFFFFFFFu);
    std::uint32_t reference = model_testkit::Reference(name);
    RFW::ModelInstance* i = ModelInstanceManager::CreateInstance(&reference, manager);
    world.Deliver(name, fpm8::WriteLit(m).bytes);
    return i;
  };
  RFW::ModelInstance* floorModel = place("floor", {-4.0f, -1.2f, -4.0f}, {4.0f, -1.0f, 4.0f});
  RFW::ModelInstance* box = place("box", {-0.6f, -1.0f, -0.6f}, {0.6f, 0.2f, 0.6f});
  ASSERT_NE(floorModel, nullptr);
  ASSERT_NE(box, nullptr);

  // The effect: one point light of radius 4, 1.5 above its locator.
  oef_writer::Effect effect;
  oef_writer::LightItem item = oef_writer::DefaultLightItem(kLightTypePoint);
  item.keys[0].POS = OefVec4{0, 1.5f, 0, 0};
  item.keys[0].SIZE = 4.0f;
  item.keys[0].RGBA0 = item.keys[0].RGBA1 = 0xff2080ffu;
  effect.lights.push_back(item);
  const std::vector<uint8_t> bytes = oef_writer::Write(effect);
  std::vector<uint32_t> words(bytes.size() / 4 + 1);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  ASSERT_TRUE(OrviDefinitions::Relocate(words.data(), static_cast<uint32_t>(bytes.size())));

  OrviHostServices host;
  host.SetLights(&*world.lights);
  OrviHost::SetCurrent(&host);
  OrviLightEffectManager& lights = OrviLightEffectManager::Get();
  lights.Init(
      MemoryMap::FindPartition("PartitionModelTestNames", StringHashUntil("PartitionModelTestNames", 0)));
  const OrviDefinition definition{reinterpret_cast<const uint8_t*>(words.data()),
                                  static_cast<uint32_t>(bytes.size()), nullptr};
  OrviTrigger trigger{1, 3000, 3000, 0};
  OrviLocator locator;
  OrviLocator::Init(&locator);
  cMatrix there = cMatrix::kIdentity;
  there.m[3][0] = -1.5f;
  OrviLocator::SetTransform(there, &locator, 3000);
  OrviScaler scaler = 0;
  OrviInstance instance{};
  instance.definition = &definition;
  instance.context.locator = &locator;
  instance.context.scaler = &scaler;
  instance.context.trigger = &trigger;
  lights.AttachInstance(&instance);
  OrviRuntime::Get().SetCurrentTime(6000);
  lights.Update(6000, 0);
  ASSERT_EQ(world.lights->EffectPool().liveCount, 1);
  const RFW::Light* light =
      RFW::Lights::GetLight(world.lights->EffectPool(), world.lights->EffectPool().activeHead);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->type, RFW::kLightPoint);
  EXPECT_FLOAT_EQ(light->position.x, -1.5f);
  EXPECT_FLOAT_EQ(light->position.y, 1.5f);
  EXPECT_FLOAT_EQ(light->radius, 4.0f);
  EXPECT_NEAR(light->colour.x, 2.0f, 0.02f);  // 0xff of 0x80 per 1.0

  ShaderCore::Picture picture;
  RFW::View& view = world.BeginFrame(cVector{2.0f, 4.0f, -7.0f, 1.0f}, 0x80000000u);
  world.RenderView(view);
  ASSERT_TRUE(world.EndFrame(&picture));
  // The white models take the light's orange (0xff8020 at 0x80 full); the
  // box's top faces the light and is brighter than the floor, its faces
  // turned from the light stay black, as does the unlit background.
  using render_testing::CountNear;
  using render_testing::PixelAt;
  const std::uint32_t floorColour = PixelAt(picture, 300, 400);
  const std::uint32_t top = PixelAt(picture, 320, 230);
  EXPECT_GT(floorColour >> 16, (floorColour >> 8) & 0xff);
  EXPECT_GT((floorColour >> 8) & 0xff, floorColour & 0xff);
  EXPECT_GT(top >> 16, floorColour >> 16);
  EXPECT_EQ(PixelAt(picture, 310, 290), 0u);
  EXPECT_EQ(PixelAt(picture, 2, 2), 0u);
  EXPECT_GT(CountNear(picture, floorColour, 4), 100000);
  std::string message;
  EXPECT_TRUE(
      render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "effect_point_light.tga", &message))
      << message;

  // The instance going gives the light back.
  lights.DetachInstance(&instance);
  EXPECT_EQ(world.lights->EffectPool().liveCount, 0);
  lights.Shutdown();
  OrviHost::SetCurrent(nullptr);
  OrviDefinitions::Delocate(words.data());
  ModelInstanceManager::DestroyInstance(manager, box);
  ModelInstanceManager::DestroyInstance(manager, floorModel);
}

}  // namespace
