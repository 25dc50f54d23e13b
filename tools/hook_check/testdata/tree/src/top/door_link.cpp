// The program's implementation answers Open and Chime (through a mix-in)
// but leaves Locked and Squeak at their defaults.
#include "low/door.h"
namespace {
template <class Base>
class Chiming : public Base {
 public:
  void Chime(int note) override { last_ = note; }  // "Locked() { return true; }" in a comment
 private:
  int last_ = 0;
};
class GameDoorHost final : public Chiming<DoorHost> {
 public:
  void Open() override {}
};
}  // namespace
