// The sprite stamps' store: up to 1000 stamps (small cards standing on the
// surfaces of the level's objects), the filled records kept sorted by depth
// for drawing, and an age ring that names the oldest stamp, which a new one
// replaces when the store is full. A stamp is refused when one of the same
// descriptor stands within the given radius. Descriptors are
// `SpriteBrushDescriptor` records; their textures are held while a stamp
// uses them. Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_SPRITE_STAMPS_H_
#define ZANVIL_PAINT_MANAGER_SPRITE_STAMPS_H_

#include <cstdint>

namespace datamodel {
struct SpriteBrushDescriptor;
}

namespace PaintManager {

struct SpriteStamp {
  float position[3] = {};  // the foot; z is the depth
  int32_t quadrant = 0;
  uint8_t used = 0;
  int32_t ringEntry = 0;  // the ring entry that names this record
  const datamodel::SpriteBrushDescriptor* descriptor = nullptr;
  float timePlaced = 0;
  uint32_t owner = 0;
  float force[2] = {};  // push from force-emitting objects
  uint8_t forceCached = 0;
};

// An object that pushes stamps in play: its place, the first axis of its
// transform (already turned round for a mirrored object) and its force.
struct StampPusher {
  float x = 0, y = 0;
  float axisX = 1, axisY = 0;
  float force = 0;
};

// The push on a stamp: only objects whose axis faces it push, the harder
// the nearer (distances under 1 count as 1, falling with the square), and
// never upwards. A stamp exactly on a pusher is not pushed by it.
void ComputeStampForce(const SpriteStamp& stamp, const StampPusher* pushers, int32_t count, float out[2]);

// How far the push is blended in (forceBlend) and how far the sway follows
// the push rather than swaying freely (wobbleBlend, 0 .. 1), `elapsed`
// seconds after play started or, when `fadingOut`, after it stopped.
struct StampForceBlend {
  float forceBlend = 0;
  float wobbleBlend = 0;
};
StampForceBlend ForceBlendAt(float elapsed, bool fadingOut);

// The card as drawn at `now`: the sideways displacement of its top, its
// height and half width, in world units. It grows in over its first 0.75
// s, sways by the brush's wobble, bends and squashes under the push.
struct StampShape {
  float bend = 0;
  float height = 0;
  float halfWidth = 0;
};
StampShape ShapeStamp(const SpriteStamp& stamp, float now, const StampForceBlend& blend);

class SpriteStampStore {
 public:
  static constexpr int32_t kStamps = 1000;

  SpriteStampStore() { Clear(); }
  void Clear();
  // 1 when placed; 0 when a stamp of the same descriptor lies within
  // `radius` in x, y and z.
  uint8_t Add(float radius, const SpriteStamp& stamp);
  int32_t Count() const;
  int32_t Filled() const { return filledCount_; }
  // The index-th filled record when it holds a stamp; null otherwise.
  const SpriteStamp* Get(int32_t index) const;
  // Removes the stamps of a game object; answers how many went.
  int32_t RemoveOf(uint32_t owner);
  bool HasStampsOf(uint32_t owner) const;
  // Removes every stamp, of any descriptor, whose x, y and z each lie
  // strictly within `within` of h. Answers how many went.
  int32_t EraseNear(const float h[3], float within);
  // Caches the push on every filled stamp (zero for none).
  void UpdateForces(const StampPusher* pushers, int32_t count);
  // Forgets the cached pushes; they are taken again when next drawn.
  void DropForces();
  // The index-th filled record for drawing, its push cached on demand.
  const SpriteStamp* GetWithForce(int32_t index, const StampPusher* pushers, int32_t count);

 private:
  SpriteStamp records_[kStamps];
  int32_t ring_[kStamps];  // record indices in placing order
  int32_t cursor_ = 0;
  int32_t filledCount_ = 0;
  int32_t used_ = 0;
};

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_SPRITE_STAMPS_H_
