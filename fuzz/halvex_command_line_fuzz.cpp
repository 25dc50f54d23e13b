// Halvex's command-line parser and the command line it builds from the
// options, over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/halvex/halvex.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (!ZanvilFuzzVerbose()) platform::process::SetDebugSink([](const std::string&) {});
  std::string text(reinterpret_cast<const char*>(data), size);
  halvex::OptionMap options;
  halvex::CWinMain::GetCommandLineParams(text, &options);
  std::string line;
  if (halvex::CWinMain::BuildCommandLine(options["/proxyFullPath"], options["/proxyCmdLineArgs"], &line)) {
    if (line.size() > halvex::kMaxCommandLine) __builtin_trap();
    platform::process::SplitCommandLine(line);
  }
  return 0;
}
