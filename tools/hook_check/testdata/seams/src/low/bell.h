// One seam of each kind: in each pair the program answers the first and
// leaves the second, which the check must name.
#ifndef ZANVIL_LOW_BELL_H_
#define ZANVIL_LOW_BELL_H_
#include <functional>
#include <optional>
class Module {
 public:
  virtual ~Module() = default;
  virtual void Update() {}
};
// (1) callback fields: the program sets ring, nothing sets chime
struct BellHooks {
  void (*ring)() = nullptr;
  std::function<void(int)> chime;
  int loudness = 0;  // not a callback
};
// the program sets a gong's chime, which does not answer the bell's
struct GongHooks {
  std::function<void(int)> chime;
};
void SetGongHooks(GongHooks hooks);
// (2) installers: the program installs the hooks; only a test installs a clock
using ClockFn = int (*)();
void SetBellHooks(const BellHooks& hooks);
void SetClockSource(ClockFn clock);
// (3) a host the program answers with a real value and with a constant
class LampHost {
 public:
  virtual ~LampHost() = default;
  virtual int Level() const = 0;
  virtual bool Lit() const = 0;
  virtual void Clear() = 0;
};
// (4) modules: the program makes Clock; only a test makes Radio
// (5) Clock's inputs: the program writes channel, only a test volume
class Clock : public Module {
 public:
  int channel = 0;
  float volume = 1.0f;
};
class Radio : public Module {
 public:
  static Radio* sInstance;
};
// (6) a part's hooks: every program part answers Hide, one leaves Fade
class Part {
 public:
  virtual ~Part() = default;
  virtual void Fade(float amount) { (void)amount; }
  virtual void Hide(bool hidden) { (void)hidden; }
};
#endif
