// A test's fake answers every hook: it does not count as the program's.
#include "low/door.h"
class FakeHost : public DoorHost {
 public:
  void Open() override {}
  void Chime(int) override {}
  bool Locked() const override { return true; }
  void Squeak() override {}
};
