// A library's host interface: three defaults and one pure hook.
#ifndef ZANVIL_LOW_DOOR_H_
#define ZANVIL_LOW_DOOR_H_
class DoorHost {
 public:
  virtual ~DoorHost() = default;
  virtual void Open() = 0;
  virtual void Chime(int note) { (void)note; }
  virtual bool Locked() const { return false; }
  virtual void Squeak();  // defined out of line, still a default
};
// Named in the config rather than by its suffix; nobody implements it.
struct Sink {
  virtual ~Sink() = default;
  virtual void Drain() {}
};
// Pure hooks only: never a finding.
class BellLinks {
 public:
  virtual ~BellLinks() = default;
  virtual void Ring() = 0;
};
#endif
