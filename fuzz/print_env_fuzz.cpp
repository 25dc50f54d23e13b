// Feeds arbitrary PRINT_CHANNEL and PRINT_DEVICE lists to the print switchboard's start-up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "services/core/print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  // The first byte picks the variable; the rest (up to a NUL) is its value.
  if (size == 0) return 0;
  const char* variable = (data[0] & 1) ? "PRINT_DEVICE" : "PRINT_CHANNEL";
  // putenv keeps this very buffer, so repeated runs do not pile up copies as setenv would.
  static std::string assignment;
  unsetenv("PRINT_DEVICE");
  unsetenv("PRINT_CHANNEL");
  assignment = std::string(variable) + "=" + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  putenv(assignment.data());
  Plim::ResetPrintForTesting();
  Plim::PrintInit();
  Plim::RegisterPrintChannel(40, "zanvil_fuzz");
  Plim::SetPrintChannelEnabled(Plim::kPrintChPlim, true);
  unsetenv(variable);
  return 0;
}
