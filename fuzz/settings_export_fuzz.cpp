// The settings-export reader that Halvex imports before it starts a program.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/halvex/settings_import.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  halvex::ParseSettingsExport(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
