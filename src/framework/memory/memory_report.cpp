#include "framework/memory/memory_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zanvil::memory {
namespace {

void WriteToStderr(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::atomic<ReportSink> g_sink{nullptr};

void Emit(const char* format, va_list args) {
  // A fixed buffer on the stack: the heap being reported may be the one that
  // is broken or exhausted.
  char text[2048];
  std::vsnprintf(text, sizeof(text), format != nullptr ? format : "%s", args);
  ReportSink sink = g_sink.load();
  (sink != nullptr ? sink : WriteToStderr)(text);
}

}  // namespace

ReportSink SetReportSink(ReportSink sink) { return g_sink.exchange(sink); }

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(format, args);
  va_end(args);
}

void ReportFatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(format, args);
  va_end(args);
  std::abort();
}

}  // namespace zanvil::memory
