/*
 * Turns projected bodies into fans and adds their pushes to the velocities of stamps, whose
 * positions are read here but left for the caller to move.
 */
#include "gameplay/game/fan_stamps.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDrag = 0.9f;
constexpr float kReach = 600.0f;
constexpr float kCone = 0.5f;  // radians off the fan's facing
constexpr float kScreenWidth = 800.0f, kScreenHeight = 450.0f;

}  // namespace

FanSource FanSource::FromProjected(float sx, float sy, float angle, bool mirrored) {
  FanSource fan;
  // Both axes flip: sx 1 lands on x 0 and sx -1 on x 800, so sx 0.5 gives 200.
  fan.x = (0.5f - 0.5f * sx) * kScreenWidth;
  fan.y = (0.5f - 0.5f * sy) * kScreenHeight;
  float dx = std::cos(angle), dy = -std::sin(angle);
  if (mirrored) dx = -dx;
  const float length = std::hypot(dx, dy);
  fan.dx = dx / length;
  fan.dy = dy / length;
  return fan;
}

void BlowSpriteStamps(std::vector<StampMotion>* stamps, const std::vector<FanSource>& fans) {
  if (stamps == nullptr || stamps->empty()) return;
  for (StampMotion& s : *stamps) {
    s.vx *= kDrag;
    s.vy *= kDrag;
  }
  for (const FanSource& fan : fans) {
    for (StampMotion& s : *stamps) {
      const float ox = s.x - fan.x, oy = s.y - fan.y;
      const float distance = std::hypot(ox, oy);
      if (distance <= 0.0f || distance >= kReach) continue;
      // Rounding can carry the quotient just past 1, where acos would give NaN.
      const float cosine = std::clamp((ox * fan.dx + oy * fan.dy) / distance, -1.0f, 1.0f);
      const float angle = std::acos(cosine);
      if (angle >= kCone) continue;
      // The 2 is 1 / kCone, so both factors fall to zero at their limits; 300 away on the line
      // pushes 0.5.
      const float push = (1.0f - distance / kReach) * (1.0f - 2.0f * angle);
      s.vx += fan.dx * push;
      s.vy += fan.dy * push;
    }
  }
}
