// Where the file system reports damaged input: a refused archive on the print
// channel "file", a stalled stream on "stream". One line per report. Tests
// may install a sink to read them instead.
#ifndef SERVICES_FS_FS_REPORT_H_
#define SERVICES_FS_FS_REPORT_H_

namespace qn::core::filesystem {

using ReportSink = void (*)(const char* line);
// Null restores the default destination.
void SetReportSink(ReportSink sink);
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportStream(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qn::core::filesystem

#endif  // SERVICES_FS_FS_REPORT_H_
