#include <gtest/gtest.h>

#include <cstring>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_records.h"
#include "render/lights/lights.h"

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
  for (uint32_t type : {uint32_t{kLightTypeNone}, uint32_t{kLightTypeSpot}, 9u}) EXPECT_EQ(host_.CreateLight(type, &item_), -1);
  EXPECT_EQ(pool().liveCount, 0);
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
