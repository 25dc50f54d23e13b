#include "framework/memory/memory_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "services/core/print.h"

namespace zanvil::memory {
namespace {

void WriteToStderr(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Reports carry no newline of their own; on a print channel each ends its line.
void WriteToMemoryChannel(const char* text) { Plim::PrintChannel(Plim::kPrintChMemory, "%s\n", text); }

std::atomic<ReportSink> g_sink{nullptr};

void Emit(bool fatal, const char* format, va_list args) {
  // A fixed buffer on the stack: the heap being reported may be the one that
  // is broken or exhausted.
  char text[2048];
  std::vsnprintf(text, sizeof(text), format != nullptr ? format : "%s", args);
  ReportSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(text);
  } else if (fatal) {
    Plim::PrintAlert("%s\n", text);
  } else {
    WriteToMemoryChannel(text);
  }
  // The last words before a stop must be seen whatever the channels say.
  if (fatal) WriteToStderr(text);
}

}  // namespace

ReportSink SetReportSink(ReportSink sink) { return g_sink.exchange(sink); }

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(false, format, args);
  va_end(args);
}

void ReportFatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(true, format, args);
  va_end(args);
  std::abort();
}

}  // namespace zanvil::memory
