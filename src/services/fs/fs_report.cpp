#include "services/fs/fs_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "services/core/print.h"

namespace qn::core::filesystem {

namespace {

std::atomic<ReportSink> gSink{nullptr};
std::atomic<ReportSink> gAlertSink{nullptr};

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

void Deliver(int32_t channel, ReportSink sink, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, args);
  // The caller's text may or may not end its line; the report always does,
  // and only once.
  size_t length = std::strlen(line);
  while (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  // The print channels cut a text at kPrintBufferSize; a long line is
  // shortened here so that its newline survives.
  constexpr size_t kRoom = Plim::kPrintBufferSize - 2;
  if (length > kRoom) std::memcpy(line + kRoom - 3, "...", 4);
  if (sink != nullptr) {
    sink(line);
  } else {
    Plim::PrintChannel(channel, "%s\n", line);
  }
}

}  // namespace

void SetReportSink(ReportSink sink) { gSink.store(sink); }
void SetAlertSink(ReportSink sink) { gAlertSink.store(sink); }

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(Plim::kPrintChFile, gSink.load(), format, args);
  va_end(args);
}

void ReportStream(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(Plim::kPrintChStream, gSink.load(), format, args);
  va_end(args);
}

void Alert(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Deliver(Plim::kPrintChAlert, gAlertSink.load(), format, args);
  va_end(args);
}

std::string DisplayPath(const char* path) {
  std::string shown = path != nullptr ? path : "";
  for (char& c : shown) {
    if (c == '\\' || c == '/') c = kSeparator;
  }
  return shown;
}

}  // namespace qn::core::filesystem
