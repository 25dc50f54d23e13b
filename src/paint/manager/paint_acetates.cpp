#include "paint/manager/paint_acetates.h"

#include <cmath>

#include "datamodel/schema_content/content_records.h"
#include "paint/manager/paint_descriptors.h"

namespace PaintManager {

namespace {

void Acquire(const datamodel::AcetateDescriptor* d) {
  AcquireAcetateResources(FindDescriptor(DescriptorKind::kAcetate, d));
}

void Release(const datamodel::AcetateDescriptor* d) {
  ReleaseAcetateResources(FindDescriptor(DescriptorKind::kAcetate, d));
}

}  // namespace

int32_t AcetateRing::IndexOf(uint16_t key) const {
  if (key == 0) return -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (records_[Slot(i)].key == key) return i;
  }
  return -1;
}

uint16_t AcetateRing::Add(const Acetate& acetate, float now) {
  if (acetate.descriptor == nullptr) return 0;
  if (count_ == kAcetates) Remove(records_[Slot(0)].key);
  // A wrapped counter must not hand out 0 or a key still in use.
  do {
    ++keyCounter_;
  } while (keyCounter_ == 0 || IndexOf(keyCounter_) >= 0);
  Acetate& r = records_[Slot(count_)];
  r = acetate;
  r.key = keyCounter_;
  r.timePlaced = now;
  ++count_;
  Acquire(r.descriptor);
  return r.key;
}

void AcetateRing::Remove(uint16_t key) {
  const int32_t i = IndexOf(key);
  if (i < 0) return;
  Release(records_[Slot(i)].descriptor);
  for (int32_t j = i; j + 1 < count_; ++j) records_[Slot(j)] = records_[Slot(j + 1)];
  --count_;
  records_[Slot(count_)] = Acetate();
}

void AcetateRing::Clear() {
  while (count_ > 0) Remove(records_[Slot(0)].key);
  first_ = 0;
}

Acetate* AcetateRing::At(int32_t i) { return i >= 0 && i < count_ ? &records_[Slot(i)] : nullptr; }

Acetate* AcetateRing::Find(uint16_t key) {
  const int32_t i = IndexOf(key);
  return i >= 0 ? &records_[Slot(i)] : nullptr;
}

uint16_t AcetateRing::Pick(float x, float y) {
  for (int32_t i = count_ - 1; i >= 0; --i) {
    const Acetate& a = records_[Slot(i)];
    if (a.descriptor == nullptr) continue;
    // Into the acetate's own frame: undo its position, turn and scale.
    const float dx = x - a.position[0], dy = y - a.position[1];
    const float c = std::cos(a.rotation), s = std::sin(a.rotation);
    const float scale = a.scale != 0 ? a.scale : 1.0f;
    const float lx = (dx * c + dy * s) / scale, ly = (-dx * s + dy * c) / scale;
    if (std::fabs(lx) < a.descriptor->Width * 0.5f && std::fabs(ly) < a.descriptor->Height * 0.5f) return a.key;
  }
  return 0;
}

void AcetateRing::MoveToFirst(uint16_t key) {
  const int32_t i = IndexOf(key);
  if (i <= 0) return;
  const Acetate moved = records_[Slot(i)];
  for (int32_t j = i; j > 0; --j) records_[Slot(j)] = records_[Slot(j - 1)];
  records_[Slot(0)] = moved;
}

void AcetateRing::MoveToLast(uint16_t key) {
  const int32_t i = IndexOf(key);
  if (i < 0 || i == count_ - 1) return;
  const Acetate moved = records_[Slot(i)];
  for (int32_t j = i; j + 1 < count_; ++j) records_[Slot(j)] = records_[Slot(j + 1)];
  records_[Slot(count_ - 1)] = moved;
}

float AcetateRing::Coverage() {
  float sum = 0;
  for (int32_t i = 0; i < count_; ++i) {
    const Acetate& a = records_[Slot(i)];
    if (a.descriptor != nullptr)
      sum += static_cast<float>(a.descriptor->Width) * static_cast<float>(a.descriptor->Height) * a.scale * a.scale;
  }
  return sum;
}

void AcetateRing::Update(uint16_t held) {
  for (int32_t i = 0; i < count_; ++i) {
    Acetate& a = records_[Slot(i)];
    if (a.key == held || a.descriptor == nullptr) continue;
    const float half[2] = {static_cast<float>(a.descriptor->Width) * a.scale * 0.5f + 400.0f,
                           static_cast<float>(a.descriptor->Height) * a.scale * 0.5f + 225.0f};
    for (int k = 0; k < 2; ++k) {
      float& p = a.position[k];
      p += a.velocity[k] + a.drift[k];
      if (p > half[k]) {
        p = -half[k];
      } else if (p < -half[k]) {
        p = half[k];
      }
    }
  }
}

}  // namespace PaintManager
