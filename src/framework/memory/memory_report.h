// Where the memory code says that something went wrong: misuse that it
// refused (a foreign or double free, a switched-out partition) and the last
// words before the process stops because a heap is exhausted.
//
// Reports are single lines of text. By default they go to the memory print
// channel, and fatal ones to the alert channel and standard error; a test can
// install its own sink. Any thread may report; the
// sink must be thread-safe and must not allocate from the heap that reports.
#ifndef ZANVIL_FRAMEWORK_MEMORY_MEMORY_REPORT_H_
#define ZANVIL_FRAMEWORK_MEMORY_MEMORY_REPORT_H_

namespace zanvil::memory {

using ReportSink = void (*)(const char* text);

// Installs the sink and returns the previous one; null restores standard error.
ReportSink SetReportSink(ReportSink sink);

// printf-style; the text is cut at 2047 characters.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports and then stops the process.
[[noreturn]] void ReportFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zanvil::memory

#endif  // ZANVIL_FRAMEWORK_MEMORY_MEMORY_REPORT_H_
