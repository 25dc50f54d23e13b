// Fuzz entry point over the input script: the input is loaded as a script
// and, when it loads, played to its end into the scripted devices on a fake
// clock, as a scripted run would play it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "platform/input/input.h"
#include "platform/win/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  platform::input::ResetForTesting();
  platform::win::test::UseFakeClock(0);
  std::string error;
  if (platform::input::LoadScript(std::string(reinterpret_cast<const char*>(data), size), &error)) {
    platform::input::PlayScript();
    // Past the latest time a script may give, then once more for the taps.
    platform::win::test::AdvanceClock(1000000u * 1000u + 1);
    platform::input::PlayScript();
    platform::input::PlayScript();
  }
  return 0;
}
