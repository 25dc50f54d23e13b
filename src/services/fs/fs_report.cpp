/*
 * Turns printf-style reports into finished lines and hands each one to an installed sink or,
 * without one, to a print channel. Report and ReportStream share a sink and differ only in their
 * channel, while Alert has both a sink and a channel of its own. The sink pointers are atomic and
 * loaded once per call, so a line goes wholly to one destination even if the sink is swapped
 * meanwhile.
 */
#include "services/fs/fs_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace qn::core::filesystem {

namespace {

std::atomic<ReportSink> gSink{nullptr};
std::atomic<ReportSink> gAlertSink{nullptr};

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Text ending in "\n\n" reaches a sink with no newline and a channel with one. The pointer given
// to a sink belongs to a local string, so a sink that keeps the line must copy it.
void Deliver(int32_t channel, ReportSink sink, const char* format, va_list args) {
  std::string line = Plim::FormatWhole(format, args);
  // The caller's text may or may not end its line; the report always does,
  // and only once. A long one (a deep path) goes out whole.
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (sink != nullptr) {
    sink(line.c_str());
  } else {
    Plim::PrintWholeText(channel, line + "\n");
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
