// Where the file system reports damaged input. The detailed report goes to
// the print channel "file" (a refused archive) or "stream" (a stalled or
// refused stream), which are off by default; the player's line - which file,
// what is wrong, what the game does about it - goes to the alert channel,
// which is on. Every line ends with exactly one newline. Tests may install
// sinks to read either kind instead; a sink gets the line without its
// newline.
#ifndef ZANVIL_SERVICES_FS_FS_REPORT_H_
#define ZANVIL_SERVICES_FS_FS_REPORT_H_

#include <string>

namespace qn::core::filesystem {

using ReportSink = void (*)(const char* line);
// Null restores the default destination.
void SetReportSink(ReportSink sink);
void SetAlertSink(ReportSink sink);
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportStream(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Alert(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A path as the person at this machine writes it: the game joins its paths
// with '\\', which is turned into the machine's own separator.
std::string DisplayPath(const char* path);

}  // namespace qn::core::filesystem

#endif  // ZANVIL_SERVICES_FS_FS_REPORT_H_
