// A test answers and writes everything: none of it counts as the program's.
#include "low/bell.h"
int FixedClock() { return 7; }
void TestBell() {
  BellHooks hooks;
  hooks.chime = [](int) {};
  SetBellHooks(hooks);
  SetClockSource(&FixedClock);
  Radio radio;
  Clock clock;
  clock.volume = 0.5f;
}
