/*
 * Checks the level's resource links against the renderer's game-light pool, and the word layout
 * that PackShadowRegion writes. The link tests share a fixture that builds the render pass
 * modules, resets the light pool before each test and takes the modules down afterwards, so a test
 * does not depend on lights another one left. The packing test works on plain data and needs no
 * fixture.
 */
#include "boot/game/level_resource_link.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boot/game/passes_link.h"
#include "render/lights/lights.h"

namespace {

class LevelResourceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConstructRenderPassModules();
    RFW::Lights::ResetPool(GameLights()->GamePool());
  }
  void TearDown() override { DestroyRenderPassModules(); }
  LevelResourceLinks& links = *GameLevelResourceLinks();
};

TEST_F(LevelResourceLinkTest, AResourceNobodyDeliveredIsNotLoaded) {
  EXPECT_FALSE(links.IsResourceLoaded("Themes\\never_delivered", "FullScreenCLUT"));
  EXPECT_TRUE(links.IsResourceUnloaded("Themes\\never_delivered", "FullScreenCLUT"));
}

TEST_F(LevelResourceLinkTest, LevelLightsReachTheGamePoolWithTheirGroupsAndZones) {
  struct Case {
    LightSettings::Kind kind;
    std::uint32_t type;
    bool zoned;
    std::int32_t local;
    std::uint32_t zoneMode;
  };
  const Case cases[] = {
      {LightSettings::kDirectional, RFW::kLightDirectional, false, 0, 0},
      {LightSettings::kAmbient, RFW::kLightAmbient, false, 0, 0},
      {LightSettings::kPoint, RFW::kLightPoint, true, 1, 1},
      {LightSettings::kRim, RFW::kLightRim, true, 2, 2},
      {LightSettings::kOff, RFW::kLightNone, false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::int32_t slot = links.CreateLight();
    // A negative slot means no light was made, so the pass ends here rather than use it as a slot
    // number.
    ASSERT_GE(slot, 0);
    LightSettings s;
    s.kind = c.kind;
    s.colour[0] = 0.5f;
    s.colour[2] = 1.0f;
    s.direction[1] = 1.0f;
    s.flags = 8;  // props only
    s.hasZoneMask = c.zoned;
    s.local = c.local;
    s.zoneMask[1] = 0x40;
    // Cleared first, so that the check below passes only if SetLight itself raised the flag.
    RFW::Lights::SetLightsChanged(false);
    links.SetLight(slot, s);
    const RFW::Light* light = RFW::Lights::GetLight(GameLights()->GamePool(), slot);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->type, c.type) << c.kind;
    EXPECT_EQ(light->groupMask, 8u) << c.kind;
    EXPECT_EQ(light->zoneMode, c.zoneMode) << c.kind;
    EXPECT_EQ(light->zoneMask[1], 0x40u) << c.kind;
    // An off light has its groups and zones checked but not its colour.
    if (c.type != RFW::kLightNone) {
      EXPECT_FLOAT_EQ(light->colour.z, 1.0f) << c.kind;
    }
    EXPECT_TRUE(RFW::Lights::LightsChanged());
    links.DestroyLight(slot);
  }
  // A slot that is not live is left alone.
  links.SetLight(5, LightSettings{});
  links.DestroyLight(-1);
  // Slot 5 must still be empty: setting a slot does not create a light in it.
  EXPECT_EQ(RFW::Lights::GetLight(GameLights()->GamePool(), 5), nullptr);
}

TEST(ShadowRegionPacking, WordsFollowTheShadowBlockOrder) {
  ShadowRegionSettings s{};
  s.region.Position = {1, 2, 3};
  s.region.Extents = {40, 5, 6};
  s.region.LightCamHeight = 30;
  s.region.LightCamNear = 1;
  s.region.LightCamFar = 60;
  s.region.RotationAngle = 0.25f;
  s.tint = 0x01402010u;
  s.flags = 1u << 24;
  std::uint32_t words[28];
  // Filled with a non-zero pattern, so the padding words read as zero below only if the packing
  // wrote them.
  std::memset(words, 0xAB, sizeof(words));
  PackShadowRegion(s, words);
  // Copies the bits of a word into a float, since reading it through a cast pointer would break
  // the aliasing rules.
  auto f = [&](int i) {
    float v;
    std::memcpy(&v, &words[i], sizeof(v));
    return v;
  };
  EXPECT_EQ(f(0), 1.0f);
  EXPECT_EQ(f(2), 3.0f);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(f(4), 40.0f);
  EXPECT_EQ(f(6), 6.0f);
  EXPECT_EQ(words[7], 0u);
  EXPECT_EQ(f(16), 30.0f);
  EXPECT_EQ(f(17), 1.0f);
  EXPECT_EQ(f(18), 60.0f);
  EXPECT_EQ(f(22), 0.25f);
  EXPECT_EQ(words[24], 0x01402010u);
  EXPECT_EQ(words[25], 1u << 24);
  EXPECT_EQ(words[26], 0u);
  EXPECT_EQ(words[27], 0u);
}

}  // namespace
