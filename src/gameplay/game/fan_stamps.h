// How fans blow the painted sprite stamps in play: every update the stamps'
// velocities first slow to 0.9 of themselves, then each fan pushes the
// stamps within 600 units of it and less than 0.5 radian off its facing
// along that facing, the harder the nearer and the closer to its line.
//
// Positions are in the 800 x 450 interface space; a fan's place comes from
// the projection of its body's position (`FanSource::FromProjected`, the
// projected x and y in -1 to 1). A stamp exactly on a fan has no direction
// from it and is not pushed. Main thread only; pure arithmetic.
#ifndef ZANVIL_GAMEPLAY_GAME_FAN_STAMPS_H_
#define ZANVIL_GAMEPLAY_GAME_FAN_STAMPS_H_

#include <vector>

struct StampMotion {
  float x = 0, y = 0;    // screen position
  float vx = 0, vy = 0;  // velocity
};

struct FanSource {
  float x = 0, y = 0;    // screen position
  float dx = 1, dy = 0;  // facing, unit length
  // A body at projected (sx, sy) turned by angle radians; a mirrored object
  // faces the other way along x.
  static FanSource FromProjected(float sx, float sy, float angle, bool mirrored);
};

void BlowSpriteStamps(std::vector<StampMotion>* stamps, const std::vector<FanSource>& fans);

// What fans blow in play: the level's paint gives its blowable sheets as
// stamps and takes their new velocities back in the same order.
class FanStampHost {
 public:
  virtual ~FanStampHost() = default;
  virtual std::vector<StampMotion> Stamps() = 0;
  virtual void SetVelocities(const std::vector<StampMotion>& stamps) = 0;
};

#endif  // ZANVIL_GAMEPLAY_GAME_FAN_STAMPS_H_
