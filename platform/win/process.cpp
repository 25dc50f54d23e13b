#include "platform/win/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <utility>

namespace platform::win {
namespace {

std::map<std::pair<std::string, std::string>, ExportedFunction>& Exports() {
  static std::map<std::pair<std::string, std::string>, ExportedFunction> exports;
  return exports;
}

}  // namespace

unsigned long long PeakWorkingSetBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) return 0;
  return static_cast<unsigned long long>(usage.ru_maxrss) * 1024ull;  // Linux reports kilobytes
}

void EndProcess(int exit_code) {
  std::fflush(nullptr);
  _exit(exit_code);
}

// x86-64 does its float arithmetic in SSE registers, whose precision is fixed
// by the instruction; the x87 precision field this would set is never used.
void SetFloatPrecision24() {}

ExportedFunction FindModuleExport(const std::string& module, const std::string& name) {
  auto it = Exports().find({module, name});
  return it == Exports().end() ? nullptr : it->second;
}

namespace test {
void SetModuleExport(const std::string& module, const std::string& name, ExportedFunction function) {
  Exports()[{module, name}] = function;
}
void ClearModuleExports() { Exports().clear(); }
}  // namespace test

}  // namespace platform::win
