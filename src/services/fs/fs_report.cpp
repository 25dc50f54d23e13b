#include "services/fs/fs_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "services/core/print.h"

namespace qn::core::filesystem {

namespace {

std::atomic<ReportSink> gSink{nullptr};

void Deliver(int32_t channel, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, args);
  if (ReportSink sink = gSink.load()) {
    sink(line);
  } else {
    Plim::PrintChannel(channel, "%s", line);
  }
}

}  // namespace

void SetReportSink(ReportSink sink) { gSink.store(sink); }

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(Plim::kPrintChFile, format, args);
  va_end(args);
}

void ReportStream(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(Plim::kPrintChStream, format, args);
  va_end(args);
}

}  // namespace qn::core::filesystem
