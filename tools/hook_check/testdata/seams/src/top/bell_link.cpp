// The program's side of the seams.
#include "low/bell.h"
namespace {
int g_level = 3;
void Ring() {}
class GameLampHost final : public LampHost {
 public:
  int Level() const override { return g_level; }
  bool Lit() const override { return false; }
  void Clear() override;
};
void GameLampHost::Clear() {
  (void)g_level;
}
struct Wheel : Part {
  // The cast drops the fraction, so an amount of 0.9 stores 0 in g_level.
  void Fade(float amount) override { g_level = static_cast<int>(amount); }
  void Hide(bool hidden) override { g_level = hidden ? 0 : 1; }
};
struct Axle : Part {
  void Hide(bool hidden) override { g_level = hidden ? 2 : 3; }
};
std::optional<Clock> g_clock;
}  // namespace
void InstallBellLink() {
  BellHooks hooks;
  hooks.ring = &Ring;
  hooks.loudness = 2;
  SetBellHooks(hooks);
  GongHooks gong;
  gong.chime = [](int) {};
  SetGongHooks(gong);
  // The optional is empty until this line, so it must run before channel is written; a second call
  // replaces the Clock with a new one.
  g_clock.emplace();
  g_clock->channel = 4;
}
