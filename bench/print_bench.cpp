// Cost of a print: on a switched-off channel (one byte test, nothing
// formatted) and on a switched-on channel through a device that drops the text.
#include <benchmark/benchmark.h>

#include "services/core/print.h"

namespace {

int32_t DropOutput(int32_t, const char* text) {
  benchmark::DoNotOptimize(text);
  return 0;
}

void SetUpSwitchboard() {
  Plim::ResetPrintForTesting();
  Plim::RegisterPrintDevice(2, "print_dev_drop", &DropOutput);
  Plim::PrintInit();
  Plim::SetPrintDeviceEnabled(Plim::kPrintDevConsole, false);
  Plim::SetPrintDeviceEnabled(2, true);
}

void BM_PrintOnDisabledChannel(benchmark::State& state) {
  SetUpSwitchboard();
  for (auto _ : state) Plim::PrintChannel(Plim::kPrintChFile, "%s %d", "file", 42);
}
BENCHMARK(BM_PrintOnDisabledChannel);

void BM_PrintOnEnabledChannel(benchmark::State& state) {
  SetUpSwitchboard();
  for (auto _ : state) Plim::PrintAlert("%s %d", "alert", 42);
}
BENCHMARK(BM_PrintOnEnabledChannel);

}  // namespace

BENCHMARK_MAIN();
