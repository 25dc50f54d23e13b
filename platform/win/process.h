// Process-level services: ending the process, the floating-point precision
// control and the look-up of a system module's exports.
#ifndef ZANVIL_PLATFORM_WIN_PROCESS_H_
#define ZANVIL_PLATFORM_WIN_PROCESS_H_

#include <string>

namespace platform::win {

// Flushes the C streams and ends the process at once with the code; exit
// handlers and static destructors do not run.
[[noreturn]] void EndProcess(int exit_code);

// Sets the floating-point unit to 24-bit precision for the calling thread.
void SetFloatPrecision24();

// The most memory the process has held at once (its peak working set), in
// bytes; 0 when the system does not say.
unsigned long long PeakWorkingSetBytes();

using ExportedFunction = void (*)();
// Looks an export up in a loaded system module by name. No system module
// offers exports here, so only what a test has put in answers.
ExportedFunction FindModuleExport(const std::string& module, const std::string& name);

namespace test {
void SetModuleExport(const std::string& module, const std::string& name, ExportedFunction function);
void ClearModuleExports();
}  // namespace test

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_PROCESS_H_
