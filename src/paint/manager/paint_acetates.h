// The acetates: transparent sheets laid over the back plane, kept in a ring
// of 100 in drawing order (the oldest underneath). Each has a position
// relative to the plane's centre, a rotation, a scale, a colour and a
// mirror flag, and drifts by its velocity (a throw) and its drift (fans)
// every update, wrapping round when its whole half-size has left the
// 800 x 450 plane. A 101st acetate replaces the oldest; keys grow from 1,
// skip 0 and any key still in use when the 16-bit counter wraps.
//
// Descriptors are `AcetateDescriptor` records; their resources are
// acquired while an acetate uses them. While an acetate lives it publishes
// its position in a Murlo variable "AcePos%08x" (member "position", a
// cVector) that its drawing reads back, and its sheet's sounds play through
// the paint sound link: the placed sound on the paint manager's object, and
// a loop on an object of its own that follows it over the plane; a loop
// whose bank is not ready yet starts at the first update that finds it
// ready. Without a Murlo store or a sound link those parts are left out.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_ACETATES_H_
#define ZANVIL_PAINT_MANAGER_PAINT_ACETATES_H_

#include <cstdint>

namespace datamodel {
struct AcetateDescriptor;
}
namespace Murlo {
struct Writer;
}
namespace RFW {
struct MurloReader;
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
  // Owned by the ring while the acetate is in it; a record handed to Add
  // brings none.
  uint32_t soundObject = 0;
  uint8_t loopPending = 0;
  Murlo::Writer* positionWriter = nullptr;
  RFW::MurloReader* positionReader = nullptr;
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
  // One update of drift and wrap; the held acetate stays where it is and
  // its variable is not written. A wrapped position is written twice, so
  // the drawing does not blend across the plane.
  void Update(uint16_t held);
  // Starts the loops that waited for their bank; answers how many started.
  int32_t StartPendingLoops();
  // The position an acetate's drawing takes: its variable at `stamp`, or
  // its own position without one.
  void DrawnPosition(const Acetate& acetate, int32_t stamp, float out[2]) const;

  // The paint manager's sound object (the placed sounds go there).
  uint32_t managerSound = 0;
  // Sounds started and variables made since the ring was built.
  int32_t loopsStarted = 0;
  int32_t placedSounds = 0;
  int32_t variables = 0;

 private:
  int32_t Slot(int32_t i) const { return (first_ + i) % kAcetates; }
  int32_t IndexOf(uint16_t key) const;
  void Attach(Acetate& acetate);
  void Detach(Acetate& acetate);
  uint32_t nameCounter_ = 0;
  Acetate records_[kAcetates];
  int32_t count_ = 0;
  int32_t first_ = 0;
  uint16_t keyCounter_ = 0;
};

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_ACETATES_H_
