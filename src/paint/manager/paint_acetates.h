// The acetates: transparent sheets laid over the back plane, kept in a ring
// of 100 in drawing order (the oldest underneath). Each has a position
// relative to the plane's centre, a rotation, a scale, a colour and a
// mirror flag, and drifts by its velocity (a throw) and its drift (fans)
// every update, wrapping round when its whole half-size has left the
// 800 x 450 plane. A 101st acetate replaces the oldest; keys grow from 1,
// skip 0 and any key still in use when the 16-bit counter wraps.
//
// Descriptors are `AcetateDescriptor` records; their resources are
// acquired while an acetate uses them. Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_ACETATES_H_
#define ZANVIL_PAINT_MANAGER_PAINT_ACETATES_H_

#include <cstdint>

namespace datamodel {
struct AcetateDescriptor;
}

namespace PaintManager {

struct Acetate {
  uint16_t key = 0;
  uint8_t flipped = 0;
  float position[2] = {};
  float velocity[2] = {};
  float drift[2] = {};
  uint32_t colour = 0;
  float rotation = 0;
  float scale = 1;
  const datamodel::AcetateDescriptor* descriptor = nullptr;
  float timePlaced = 0;
};

class AcetateRing {
 public:
  static constexpr int32_t kAcetates = 100;

  // The key of the new acetate; 0 for a null descriptor.
  uint16_t Add(const Acetate& acetate, float now);
  void Remove(uint16_t key);
  void Clear();
  int32_t Count() const { return count_; }
  // The i-th acetate, oldest first; null past the end.
  Acetate* At(int32_t i);
  Acetate* Find(uint16_t key);
  // The newest acetate whose rectangle holds (x, y) (relative to the
  // plane's centre); 0 when none does.
  uint16_t Pick(float x, float y);
  void MoveToFirst(uint16_t key);
  void MoveToLast(uint16_t key);
  // Sum of Width x Height x scale^2.
  float Coverage();
  // One update of drift and wrap; the held acetate stays where it is.
  void Update(uint16_t held);

 private:
  int32_t Slot(int32_t i) const { return (first_ + i) % kAcetates; }
  int32_t IndexOf(uint16_t key) const;
  Acetate records_[kAcetates];
  int32_t count_ = 0;
  int32_t first_ = 0;
  uint16_t keyCounter_ = 0;
};

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_ACETATES_H_
