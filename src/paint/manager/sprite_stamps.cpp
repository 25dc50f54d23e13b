#include "paint/manager/sprite_stamps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "paint/manager/paint_descriptors.h"

namespace PaintManager {

namespace {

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
    if (r.used == 0 || r.descriptor != stamp.descriptor) continue;
    if (s[2] - radius >= r.position[2]) continue;
    if (r.position[2] >= s[2] + radius) break;
    if (r.position[0] > s[0] - radius && r.position[0] < s[0] + radius && r.position[1] > s[1] - radius &&
        r.position[1] < s[1] + radius)
      return 0;
  }
  const int32_t entry = cursor_;
  int32_t at = ring_[entry];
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

bool SpriteStampStore::HasStampsOf(uint32_t owner) const {
  for (const SpriteStamp& r : records_) {
    if (r.used != 0 && r.owner == owner) return true;
  }
  return false;
}

}  // namespace PaintManager
