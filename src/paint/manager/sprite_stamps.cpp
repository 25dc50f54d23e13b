/*
 * Stores sprite stamps in a fixed array whose filled prefix stays sorted by z, and computes the
 * shape each one is drawn with. Add writes to the record named by the ring entry at the cursor,
 * then rotates it into depth order and repairs the ring. Removal only marks a record unused, so
 * the prefix can hold gaps: filledCount_ bounds it, while used_ counts the live stamps.
 * UpdateForces or GetWithForce caches a push in the record, and ShapeStamp combines that push with
 * the result of ForceBlendAt.
 */
#include "paint/manager/sprite_stamps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "datamodel/schema_content/content_records.h"
#include "framework/math/geometry.h"
#include "paint/manager/paint_descriptors.h"

namespace PaintManager {

namespace {

// Each used record accounts for one Acquire, matched by one Release when it is removed, replaced
// or cleared. A stamp without a descriptor holds no texture.
void Acquire(const datamodel::SpriteBrushDescriptor* d) {
  if (d != nullptr) AcquireSpriteBrushTexture(FindDescriptor(DescriptorKind::kSpriteBrush, d));
}

void Release(const datamodel::SpriteBrushDescriptor* d) {
  if (d != nullptr) ReleaseSpriteBrushTexture(FindDescriptor(DescriptorKind::kSpriteBrush, d));
}

}  // namespace

void SpriteStampStore::Clear() {
  cursor_ = 0;
  filledCount_ = 0;
  used_ = 0;
  // Walks the whole array, not just the filled prefix, because the ring must name every record
  // exactly once before the first Add.
  for (int32_t i = 0; i < kStamps; ++i) {
    if (records_[i].used != 0) Release(records_[i].descriptor);
    records_[i] = SpriteStamp();
    ring_[i] = i;
    records_[i].ringEntry = i;
  }
}

uint8_t SpriteStampStore::Add(float radius, const SpriteStamp& stamp) {
  const float* s = stamp.position;
  // The filled records are sorted by z: the scan starts at the first one
  // deeper than z - radius.
  const SpriteStamp* begin = records_;
  const SpriteStamp* from = std::upper_bound(begin, begin + filledCount_, s[2] - radius,
                                             [](float z, const SpriteStamp& r) { return z < r.position[2]; });
  for (int32_t i = static_cast<int32_t>(from - begin); i < filledCount_; ++i) {
    const SpriteStamp& r = records_[i];
    // Removed records still take part in the sort but no longer block a placement.
    if (r.used == 0 || r.descriptor != stamp.descriptor) continue;
    if (s[2] - radius >= r.position[2]) continue;
    // Depths only grow from here on, so nothing later can be in range. All the bounds are strict:
    // a stamp exactly one radius away on any axis does not block, and a radius of 0 refuses
    // nothing.
    if (r.position[2] >= s[2] + radius) break;
    if (r.position[0] > s[0] - radius && r.position[0] < s[0] + radius && r.position[1] > s[1] - radius &&
        r.position[1] < s[1] + radius)
      return 0;
  }
  const int32_t entry = cursor_;
  int32_t at = ring_[entry];
  // The cursor may name a live stamp, whose texture and count must be given up before the record
  // is overwritten.
  if (records_[at].used != 0) {
    Release(records_[at].descriptor);
    --used_;
  }
  records_[at] = stamp;
  ++used_;
  records_[at].ringEntry = entry;
  records_[at].used = 1;
  filledCount_ = std::min(filledCount_ + 1, kStamps);
  // Back into depth order among the filled records: the records between
  // its old and new place shift by one, and their ring entries follow.
  const float z = records_[at].position[2];
  int32_t to = at;
  if (at + 1 < filledCount_ && records_[at + 1].position[2] < z) {
    // Taken when a reused record now lies too shallow in the array. With depths 4, 2, 3, 5 and the
    // new stamp at index 0, lower_bound finds index 3, less one for the gap it leaves, so it moves
    // to 2 and the order becomes 2, 3, 4, 5.
    to = static_cast<int32_t>(std::lower_bound(records_ + at + 1, records_ + filledCount_, z,
                                               [](const SpriteStamp& r, float v) { return r.position[2] < v; }) -
                              records_) - 1;
    std::rotate(records_ + at, records_ + at + 1, records_ + to + 1);
    for (int32_t i = at; i <= to; ++i) ring_[records_[i].ringEntry] = i;
  } else if (at > 0 && records_[at - 1].position[2] > z) {
    to = static_cast<int32_t>(std::upper_bound(records_, records_ + at, z,
                                               [](float v, const SpriteStamp& r) { return v < r.position[2]; }) -
                              records_);
    std::rotate(records_ + to, records_ + at, records_ + at + 1);
    for (int32_t i = to; i <= at; ++i) ring_[records_[i].ringEntry] = i;
  }
  // The next free slot in age order; in a full store the oldest stamp.
  if (used_ == kStamps) {
    cursor_ = (cursor_ + 1) % kStamps;
  } else {
    // At least one record is free here, so the bounded walk finds it.
    for (int32_t step = 0; step <= kStamps; ++step) {
      cursor_ = (cursor_ + 1) % kStamps;
      if (records_[ring_[cursor_]].used == 0) break;
    }
  }
  Acquire(stamp.descriptor);
  return 1;
}

int32_t SpriteStampStore::Count() const { return used_; }

const SpriteStamp* SpriteStampStore::Get(int32_t index) const {
  if (index < 0 || index >= filledCount_ || records_[index].used == 0) return nullptr;
  return &records_[index];
}

// The record keeps its position and ring entry, so the depth order and the ring stay valid without
// moving anything. Add reuses the gap once the cursor reaches it.
int32_t SpriteStampStore::RemoveOf(uint32_t owner) {
  int32_t removed = 0;
  for (SpriteStamp& r : records_) {
    if (r.used == 0 || r.owner != owner) continue;
    r.used = 0;
    Release(r.descriptor);
    ++removed;
    --used_;
  }
  return removed;
}

int32_t SpriteStampStore::EraseNear(const float h[3], float within) {
  int32_t removed = 0;
  for (int32_t i = 0; i < filledCount_; ++i) {
    SpriteStamp& r = records_[i];
    if (r.used == 0 || !(std::fabs(r.position[2] - h[2]) < within) || !(std::fabs(r.position[0] - h[0]) < within) ||
        !(std::fabs(r.position[1] - h[1]) < within))
      continue;
    r.used = 0;
    Release(r.descriptor);
    ++removed;
    --used_;
  }
  return removed;
}

void SpriteStampStore::UpdateForces(const StampPusher* pushers, int32_t count) {
  for (int32_t i = 0; i < filledCount_; ++i) {
    SpriteStamp& r = records_[i];
    r.forceCached = 0;
    if (r.used == 0) continue;
    ComputeStampForce(r, pushers, count, r.force);
    r.forceCached = 1;
  }
}

void SpriteStampStore::DropForces() {
  for (int32_t i = 0; i < filledCount_; ++i) records_[i].forceCached = 0;
}

// A cached push is returned as it is, even if the pushers have changed since; UpdateForces or
// DropForces must run first to have it renewed.
const SpriteStamp* SpriteStampStore::GetWithForce(int32_t index, const StampPusher* pushers, int32_t count) {
  if (index < 0 || index >= filledCount_ || records_[index].used == 0) return nullptr;
  SpriteStamp& r = records_[index];
  if (r.forceCached == 0) {
    ComputeStampForce(r, pushers, count, r.force);
    r.forceCached = 1;
  }
  return &r;
}

void ComputeStampForce(const SpriteStamp& stamp, const StampPusher* pushers, int32_t count, float out[2]) {
  out[0] = out[1] = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const StampPusher& p = pushers[i];
    if (p.force == 0.0f) continue;
    const float vx = stamp.position[0] - p.x, vy = stamp.position[1] - p.y;
    const float d = std::sqrt(vx * vx + vy * vy);
    if (d == 0.0f) continue;
    const float dm = std::max(d, 1.0f);
    // The cosine of the angle between the pusher's axis and the direction to the stamp, given a
    // unit axis. With force 8, axis (1, 0) and a stamp 2 units straight ahead, the push is 8 * 1 /
    // 4 = 2; at half a unit the distance counts as 1 and it is 8.
    float k = (vx / d) * p.axisX + (vy / d) * p.axisY;
    if (k <= 0.0f) continue;
    k = p.force * k / (dm * dm);
    out[0] += p.axisX * k;
    out[1] += std::min(p.axisY, 0.0f) * k;
  }
}

// On starting, the push blends in over the first second and the sway follows over the next 0.2 s:
// at 1.1 s they are 1 and 0.5. Fading out runs backwards, sway first: 0.1 s gives 1 and 0.5, 0.7 s
// gives 0.5 and 0.
StampForceBlend ForceBlendAt(float e, bool fadingOut) {
  StampForceBlend b;
  if (e > 1.2f) {
    b.forceBlend = 1.0f;
    b.wobbleBlend = 0.2f;
  } else if (fadingOut) {
    if (e <= 0.2f) {
      b.forceBlend = 1.0f;
      b.wobbleBlend = 0.2f - e;
    } else {
      b.forceBlend = 1.2f - e;
      b.wobbleBlend = 0.0f;
    }
  } else if (e > 1.0f) {
    b.forceBlend = 1.0f;
    b.wobbleBlend = e - 1.0f;
  } else {
    b.forceBlend = std::max(e, 0.0f);
    b.wobbleBlend = 0.0f;
  }
  b.wobbleBlend *= 5.0f;
  return b;
}

// Reads only the cached push, so a stamp whose push was not cached is shaped as if nothing pushed
// it. Without a descriptor the shape is all zero.
StampShape ShapeStamp(const SpriteStamp& s, float now, const StampForceBlend& blend) {
  StampShape shape;
  if (s.descriptor == nullptr) return shape;
  const datamodel::SpriteBrushDescriptor& d = *s.descriptor;
  const float fx = s.forceCached != 0 ? s.force[0] : 0.0f, fy = s.forceCached != 0 ? s.force[1] : 0.0f;
  float hw = d.Width / 2, h = d.Height;
  const float t = std::min(std::fabs(fx), 5.0f);
  // The lean is full at a push of 1 (0.5 gives 0.1, 1 or more gives 0.2), while t runs on to 5
  // because it also sets the pace of the pushed sway.
  float b = blend.forceBlend * std::min(0.2f, 0.2f * t);
  if (fx < 0) b = -b;
  if (d.wobbleMagnitude != 0.0f) {
    // The position offsets the phase, so stamps in different places do not sway in step.
    const float phase = s.position[0] * s.position[1] * s.position[2];
    const float w1 = std::sin(phase + now * 4.0f * d.wobbleCPS) * d.wobbleMagnitude;
    float w = w1;
    // ForceBlendAt leaves wobbleBlend at 0 while forceBlend is below 1, so the pushed sway is not
    // needed before then.
    if (t > 0 && blend.forceBlend >= 1.0f) {
      // Pushed harder, the sway settles towards a small fixed swing at the
      // push's own pace; the blend hands the free sway over to it.
      const float m = ApproachValue(0.2f * t, 0.075f, d.wobbleMagnitude);
      const float w2 = std::sin(phase + d.wobbleCPS * t * 3.769911f * (now - blend.forceBlend)) * m;
      w = ApproachValue(blend.wobbleBlend, w2, w1);
    }
    b += w;
  }
  if (fy < 0) {
    const float k = std::min(-fy, 0.1f);
    // The sine reaches 1 at the cap of 0.1, so a fully blended downward push takes at most 30% off
    // the height.
    h *= 1.0f - blend.forceBlend * std::sin(15.707964f * k) * 0.3f;
  }
  const float age = now - s.timePlaced;
  if (age <= 0.75f) {
    // Grows to full size in 0.25 s, dips to 0.875 at 0.5 s and is back at 1 by 0.75 s, so neither
    // boundary shows a jump. A stamp placed later than now has size 0.
    const float g = age < 0.25f ? std::sin(6.2831853f * std::max(age, 0.0f))
                                : 1.0f - std::sin((age - 0.25f) / 0.5f * 3.14159265f) * 0.125f;
    h *= g;
    b *= g;
    hw = g * d.Width / 2;
  }
  shape.bend = b;
  shape.height = h;
  shape.halfWidth = hw;
  return shape;
}

bool SpriteStampStore::HasStampsOf(uint32_t owner) const {
  // Removed records keep their old owner, so the used flag has to be tested too.
  for (const SpriteStamp& r : records_) {
    if (r.used != 0 && r.owner == owner) return true;
  }
  return false;
}

}  // namespace PaintManager
