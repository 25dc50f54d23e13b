// Parses arbitrary text as an HTTP date; a date it accepts must survive the
// trip through the broken-down form unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "net/platform/net_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint32_t seconds = VormParseHttpDate(text.c_str());
  if (seconds != 0) {
    VormDate date;
    VormSecsToDate(&date, seconds);
    if (VormDateToSecs(&date) != seconds) __builtin_trap();
  }
  return 0;
}
