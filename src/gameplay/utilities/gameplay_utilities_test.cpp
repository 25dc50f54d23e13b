/*
 * Checks the helpers through their public functions, with expected values worked out by hand. The
 * cases lean on the edges: repeated starts and stops, a text longer than its buffer, and indices
 * past the end of a table.
 */
#include "gameplay/utilities/gameplay_utilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GameplayUtilitiesTest, RectanglesAndRotations) {
  RectRecord rect;
  CopyRecordRect(&rect, ViewportSource{{1, 2, 640, 480}});
  EXPECT_EQ(640, rect.right);
  EXPECT_EQ(480, rect.bottom);
  ClearRect(&rect);
  EXPECT_EQ(0, rect.left + rect.top + rect.right + rect.bottom);
  Rotation2D r;
  // The angle is pi/2 rounded to a float, so its cosine is not exactly zero and the comparison
  // needs a tolerance.
  MakeRotation2D(&r, 1.5707964f);
  const float expected[4] = {0, 1, -1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(expected[i], r.m[i], 1e-6f);
}

TEST(GameplayUtilitiesTest, EffectStatisticsKeepTheFirstStart) {
  EffectStatistics stats;
  EffectRecord effect;
  effect.hasDefinition = true;
  effect.statistics = &stats;
  EffectActivity::SetActive(&effect, 100, true);
  EXPECT_TRUE(effect.instanceRequested);
  EXPECT_EQ(EffectActivity::kActiveFlag, effect.flags);
  EffectActivity::SetActive(&effect, 200, true);
  EXPECT_EQ(100, stats.firstStart);
  EXPECT_EQ(200, stats.lastStart);
  EffectActivity::SetActive(&effect, 300, false);
  EXPECT_EQ(300, stats.lastStop);
  EXPECT_EQ(0u, effect.flags);
  EffectActivity::SetActive(&effect, 400, false);  // not active: no new stop
  EXPECT_EQ(300, stats.lastStop);
  // The effect is inactive here, so this start opens a new run and sets firstStart whatever its
  // time.
  EffectActivity::SetActive(&effect, 50, true);  // earlier than the first start
  EXPECT_EQ(50, stats.firstStart);
}

TEST(GameplayUtilitiesTest, LocalisedTextsSeparateArgumentsAndStayInTheirBuffer) {
  char16_t out[kLocalisedTextUnits];
  StringTableLookup(nullptr, 0, out, "HUD_SCORE");
  EXPECT_EQ(std::u16string(u"HUD_SCORE"), std::u16string(out));
  // Width 3 and precision 2 turn 7 into " 07": precision adds the zero, width the leading space.
  const IntegerArgument args[2] = {{42, 0, 1}, {7, 3, 2}};
  StringTableLookup(args, 2, out, "HUD_SCORE");
  EXPECT_EQ(std::u16string(u"HUD_SCORE\u202842\u2028 07"), std::u16string(out));
  // The key alone fills the 255 usable units, so neither argument nor separator is added.
  const std::string long_key(400, 'K');
  StringTableLookup(args, 2, out, long_key.c_str());
  EXPECT_EQ(kLocalisedTextUnits - 1, std::u16string(out).size());
}

TEST(GameplayUtilitiesTest, InputMapBitsAndPointerSlots) {
  uint8_t bytes[64] = {};
  // Row of 16 bits, page 1: pad 1, bit 11 sits at 1 x 3 + 16 x 2 + 1 = byte 36, value 8.
  bytes[36] = 8;
  const InputMapBits map{bytes, sizeof(bytes), 16, 1};
  EXPECT_TRUE(InputMap::TestBit(map, 11, 1));
  EXPECT_FALSE(InputMap::TestBit(map, 10, 1));
  // Pad 100 gives 100 x 3 + 32 + 1 = byte 333, past the 64 bytes, and reads as not set.
  EXPECT_FALSE(InputMap::TestBit(map, 11, 100));  // beyond the array
  const uint8_t states[4] = {1, 0, 3, 4};
  EXPECT_EQ(4, PointerDevices::DeviceCount());
  EXPECT_EQ(3, PointerDevices::DeviceState(states, 2));
  // Slot 4 is one past the last device and answers 0 without reading the table.
  EXPECT_EQ(0, PointerDevices::DeviceState(states, 4));
  EXPECT_EQ(17, PointerDevices::MapDevice(17));
}

}  // namespace
