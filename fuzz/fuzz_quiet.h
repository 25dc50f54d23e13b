// Entry points keep quiet about the inputs they refuse: a fuzzer feeds them
// millions, and a line for each fills the disk within minutes. Setting
// ZANVIL_FUZZ_VERBOSE (to anything but "" or "0") lets the program's reports
// through again. The sanitizers and the fuzzer report on their own and are
// not affected.
#ifndef ZANVIL_FUZZ_FUZZ_QUIET_H_
#define ZANVIL_FUZZ_FUZZ_QUIET_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/memory/memory_report.h"
#include "physics/engine/p2_memory.h"
#include "services/core/print.h"

// Weak, so that an entry point whose program holds no such reporter skips it
// instead of pulling the library in.
namespace Plim {
void SetPrintChannelEnabled(int32_t channel, bool enabled) __attribute__((weak));
}  // namespace Plim
namespace zanvil::memory {
ReportSink SetReportSink(ReportSink sink) __attribute__((weak));
}  // namespace zanvil::memory
void p2SetReportFunction(p2ReportFunction function) __attribute__((weak));

inline bool ZanvilFuzzVerbose() {
  const char* value = std::getenv("ZANVIL_FUZZ_VERBOSE");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

inline void ZanvilFuzzQuiet() {
  static const bool done = [] {
    if (ZanvilFuzzVerbose()) return true;
    if (&Plim::SetPrintChannelEnabled != nullptr) Plim::SetPrintChannelEnabled(Plim::kPrintChAll, false);
    if (&zanvil::memory::SetReportSink != nullptr) zanvil::memory::SetReportSink([](const char*) {});
    if (&p2SetReportFunction != nullptr) p2SetReportFunction([](const char*) {});
    return true;
  }();
  (void)done;
}

#endif  // ZANVIL_FUZZ_FUZZ_QUIET_H_
