#include "services/fs/fs_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace qn::core::filesystem {

namespace {

void ToStandardError(const char* line) { std::fprintf(stderr, "%s\n", line); }

std::atomic<ReportSink> gSink{ToStandardError};

}  // namespace

void SetReportSink(ReportSink sink) { gSink.store(sink != nullptr ? sink : ToStandardError); }

void Report(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  gSink.load()(line);
}

}  // namespace qn::core::filesystem
