/*
 * Checks the projection into interface space, then one update of stamps placed inside, outside and
 * right at the limits of a fan's cone and reach.
 */
#include "gameplay/game/fan_stamps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(FanStampsTest, FanPlaceAndFacingComeFromTheProjectedBody) {
  const FanSource fan = FanSource::FromProjected(0.5f, -0.5f, 0.0f, false);
  EXPECT_FLOAT_EQ(fan.x, 200.0f);
  EXPECT_FLOAT_EQ(fan.y, 337.5f);
  EXPECT_FLOAT_EQ(fan.dx, 1.0f);
  // Mirroring turns x alone, so dy keeps the sign of an unmirrored body.
  const FanSource mirrored = FanSource::FromProjected(0, 0, 0.5f, true);
  EXPECT_NEAR(mirrored.dx, -std::cos(0.5f), 1e-6);
  EXPECT_NEAR(mirrored.dy, -std::sin(0.5f), 1e-6);
}

// A fan at (100, 200) facing +x; each stamp starts with velocity (10, 0).
TEST(FanStampsTest, StampsSlowThenGainThePushOfFansTheyAreInFrontOf) {
  FanSource fan;
  fan.x = 100;
  fan.y = 200;
  struct Case {
    const char* what;
    float x, y;
    float vx, vy;  // after one update
  };
  // About 0.0997 radian off the line and 301.5 units away, so the push is 0.4975 * 0.8007, near
  // 0.398.
  const float angle = std::atan2(30.0f, 300.0f);
  const float offLine = (1 - std::hypot(300.0f, 30.0f) / 600) * (1 - 2 * angle);
  // The 9 is the starting 10 after the drag. The out of reach case lies exactly 600 away, which
  // already counts as outside.
  const Case cases[] = {
      {"on the line, half the reach away", 400, 200, 9 + 0.5f, 0},
      {"a little off the line", 400, 230, 9 + offLine, 0},
      {"outside the cone", 200, 300, 9, 0},
      {"behind the fan", 0, 200, 9, 0},
      {"out of reach", 700, 200, 9, 0},
      {"right on the fan", 100, 200, 9, 0},
  };
  for (const Case& c : cases) {
    std::vector<StampMotion> stamps(1);
    stamps[0].x = c.x;
    stamps[0].y = c.y;
    stamps[0].vx = 10;
    BlowSpriteStamps(&stamps, {fan});
    EXPECT_NEAR(stamps[0].vx, c.vx, 1e-5) << c.what;
    EXPECT_NEAR(stamps[0].vy, c.vy, 1e-5) << c.what;
  }
  // Two fans add up.
  std::vector<StampMotion> stamps(1);
  stamps[0].x = 400;
  stamps[0].y = 200;
  // The stamp starts at rest, so the two pushes of 0.5 are the whole result.
  BlowSpriteStamps(&stamps, {fan, fan});
  EXPECT_NEAR(stamps[0].vx, 1.0f, 1e-5);
}

}  // namespace
