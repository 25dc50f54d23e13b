#include "paint/manager/sprite_stamps.h"

#include <algorithm>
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
  for (int32_t i = 0; i < kStamps; ++i) {
    if (records_[i].used != 0) Release(records_[i].descriptor);
    records_[i] = SpriteStamp();
    ring_[i] = i;
    records_[i].ringEntry = i;
  }
}

// Swaps two records and keeps each ring entry on the same stamp.
void SpriteStampStore::Swap(int32_t a, int32_t b) {
  std::swap(records_[a], records_[b]);
  ring_[records_[a].ringEntry] = a;
  ring_[records_[b].ringEntry] = b;
}

uint8_t SpriteStampStore::Add(float radius, const SpriteStamp& stamp) {
  const float* s = stamp.position;
  for (int32_t i = 0; i < filledCount_; ++i) {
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
  if (records_[at].used != 0) Release(records_[at].descriptor);
  records_[at] = stamp;
  records_[at].ringEntry = entry;
  records_[at].used = 1;
  filledCount_ = std::min(filledCount_ + 1, kStamps);
  // Back into depth order among the filled records.
  while (at + 1 < filledCount_ && records_[at + 1].position[2] < records_[at].position[2]) {
    Swap(at, at + 1);
    ++at;
  }
  while (at > 0 && records_[at - 1].position[2] > records_[at].position[2]) {
    Swap(at, at - 1);
    --at;
  }
  for (int32_t step = 0; step <= kStamps; ++step) {
    cursor_ = (cursor_ + 1) % kStamps;
    if (records_[ring_[cursor_]].used == 0) break;
  }
  Acquire(stamp.descriptor);
  return 1;
}

int32_t SpriteStampStore::Count() const {
  int32_t n = 0;
  for (const SpriteStamp& r : records_) n += r.used != 0;
  return n;
}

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
