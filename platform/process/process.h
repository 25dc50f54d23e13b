// Process control for the companion programs: the debugger line, the
// program's command line as one text, files, named events shared between
// processes, starting a program and waiting for every process it starts, and
// loading a shared library by absolute path.
//
// Texts are UTF-8. Named events are POSIX named semaphores whose names are
// scoped by ZANVIL_EVENT_SCOPE (default: the user id), so that unrelated runs
// on one machine never see each other's events. A started program runs in
// its own process group; the caller becomes a child subreaper first, so that
// every descendant stays the caller's to wait for, however it was started.
// Nothing here throws; failures come back as results with errno values.
// Single-threaded use, except that Set on an event may come from anywhere.
#ifndef ZANVIL_PLATFORM_PROCESS_PROCESS_H_
#define ZANVIL_PLATFORM_PROCESS_PROCESS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::process {

// One line for a developer watching the program; stderr unless a sink is set.
void DebugOutput(const std::string& text);
using DebugSink = std::function<void(const std::string&)>;
// Returns the sink it replaces; an empty sink restores stderr.
DebugSink SetDebugSink(DebugSink sink);

// A modal notice to the user with a single OK button. There is no desktop to
// show it on, so it goes to stderr as "caption: text".
void ShowMessageBox(const std::string& text, const std::string& caption);

// The command line as the original platform hands it over: the arguments
// (program path first) joined by blanks, those holding a blank or nothing in
// double quotes.
std::string CommandLineText(int argc, const char* const* argv);
// Splits a command line into arguments: blanks separate, double quotes group
// (and are dropped), and a backslash before a double quote makes it literal.
std::vector<std::string> SplitCommandLine(const std::string& text);

bool FileExists(const std::string& path);  // a regular file
bool RemoveFile(const std::string& path);

// Absolute path of the running program, or of the loaded object holding the
// address; empty when the system does not say.
std::string ExecutablePath();
std::string ModulePathOf(const void* address);

class NamedEvent {
 public:
  // Opens the event, creating it not set when no process has it yet. A
  // manual-reset event stays set until reset; an auto-reset event is
  // cleared by the test that finds it set.
  static std::unique_ptr<NamedEvent> Create(const std::string& name, bool manual_reset);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  void Set();
  bool TestSet();  // without waiting
  // Whether this open made the event (no process had it).
  bool created() const { return created_; }
  // Forgets the name once this handle closes, so that the next run finds a
  // fresh event rather than one left set. Meant for the handle that made it.
  void UnlinkOnClose() { unlink_on_close_ = true; }

 private:
  NamedEvent(void* sem, std::string name, bool manual_reset, bool created)
      : sem_(sem), name_(std::move(name)), manual_reset_(manual_reset), created_(created) {}
  void* sem_;
  std::string name_;
  bool manual_reset_;
  bool created_;
  bool unlink_on_close_ = false;
};

// Makes orphaned descendants of this process its own children. Idempotent.
bool BecomeSubreaper();

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program, searched in PATH when it has no '/'
  std::string directory;          // empty: the caller's own
  bool lower_rights = false;      // when running as root: run as $SUDO_UID/$SUDO_GID, else nobody
};
// Starts the program in a new process group. Returns its pid, or -1 with
// *error set to the errno of the step that failed (changing directory,
// dropping rights or executing) in which case nothing runs.
int SpawnProcess(const SpawnRequest& request, int* error);

enum class WaitEnd { kAllEnded, kStopped, kFailed };
// Reaps children until none is left, asking should_stop before each pass and
// sleeping at most poll_ms between passes. When watched_pid is a child's, its
// wait status goes to *watched_status as it is reaped (untouched otherwise).
WaitEnd WaitForAllChildren(const std::function<bool()>& should_stop, int poll_ms, int* error,
                           int watched_pid = 0, int* watched_status = nullptr);

// A shared library loaded from an absolute path only, so that the system's
// search order can never substitute another file; null for a relative or
// empty path or a failed load (*error then holds the loader's message).
void* LoadLibraryAt(const std::string& absolute_path, std::string* error);
void* FindExport(void* library, const std::string& name);

}  // namespace platform::process

#endif  // ZANVIL_PLATFORM_PROCESS_PROCESS_H_
