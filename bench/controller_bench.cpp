// Cost of one controller update step: four game pads in the four slots, the
// keyboard and mouse in every slot, and the three configured action sets.
#include <benchmark/benchmark.h>

#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_update.h"
#include "framework/input/controller/input_action_set.h"
#include "platform/input/input.h"

namespace {

void SetUpFourPads() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int32_t user = 0; user < 4; ++user) {
    platform::input::ConnectPad(user);
    platform::input::PadState s;
    s.buttons = 0x1001;
    s.thumbLX = static_cast<int16_t>(12000 * (user + 1));
    s.thumbRY = -20000;
    s.leftTrigger = 200;
    platform::input::SetPad(user, s);
  }
  platform::input::PressKey(17);
  platform::input::PressKey(30);
  platform::input::PressKey(200);
  ControllerHost host;
  host.unpaused_clock = [] { return 3000; };
  host.update_step_seconds = [] { return 0.04f; };
  SetControllerHost(host);
  InitControllers();
  ReadControllerDevices();
  UpdateControllers();  // the one-time section set-up
}

void BM_UpdateControllers(benchmark::State& state) {
  SetUpFourPads();
  for (auto _ : state) {
    UpdateControllers();
    benchmark::DoNotOptimize(GetGamePadState(3));
  }
}
BENCHMARK(BM_UpdateControllers);

void BM_ActionSetUpdate(benchmark::State& state) {
  SetUpFourPads();
  InputActionSet& set = KeyboardMouseActionSet();
  for (auto _ : state) {
    set.Update();
    benchmark::DoNotOptimize(set.Value(0, 30));
  }
}
BENCHMARK(BM_ActionSetUpdate);

}  // namespace

BENCHMARK_MAIN();
