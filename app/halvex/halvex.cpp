/*
 * Turns one launcher command line into a running program and a wait for what that program leaves
 * behind. InitInstance drives the sequence: the text is cut into an option map, an optional
 * settings file is imported, the shutdown event is created, and LaunchProcess builds a command
 * line, spawns it and passes the pid on to WaitForProcessGroup. The settings come first so that
 * the started program can already find them. The shutdown event is the state these steps share; it
 * has to exist before the launch, because LaunchProcess lends it to the wait.
 */
#include "app/halvex/halvex.h"

#include <sys/wait.h>

#include <cerrno>

#include "app/halvex/settings_import.h"

namespace halvex {
namespace {

using platform::process::DebugOutput;

constexpr const char kProxy[] = "/proxy";
constexpr int kPollMs = 50;

// Blanks inside the text stay: " a b " gives "a b". The early return matters because substr throws
// when its start is npos.
std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// An absent option and one with an empty value both come back as "", so callers cannot tell them
// apart.
std::string Option(const OptionMap& options, const char* name) {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

// The registry import ran the file's path inside double quotes on an
// administrator's command line; a quote or control character there would
// have smuggled in arguments, so such a path is never used.
bool SafeImportPath(const std::string& path) {
  // The unsigned type keeps UTF-8 bytes in the range 128 to 255; as signed chars they would be
  // negative and fall under the < 0x20 test.
  for (unsigned char c : path) {
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// Quotes mean nothing to this parser, only "/proxy" and '=' do. In "x /proxyA=1 /proxyB=2" start
// is 2, equals 9 and next 12, so the name is "/proxyA" and the value is the two characters "1 ",
// trimmed to "1". A repeated name keeps its last value.
void CWinMain::GetCommandLineParams(const std::string& command_line, OptionMap* options) {
  options->clear();
  std::size_t start = command_line.find(kProxy);
  while (start != std::string::npos) {
    std::size_t equals = command_line.find('=', start);
    // A last option without '=' ends the parse; entries stored before it stay.
    if (equals == std::string::npos) return;
    // Searching from the '=' rather than from the name guarantees that next lies beyond start, so
    // the loop moves forward each time.
    std::size_t next = command_line.find(kProxy, equals);
    std::string name = Trim(command_line.substr(start, equals - start));
    std::string value = Trim(
        command_line.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1));
    (*options)[name] = value;
    // Argument texts may carry passwords or tokens; their length is enough.
    std::string shown =
        name == "/proxyCmdLineArgs" ? "(" + std::to_string(value.size()) + " characters)" : value;
    DebugOutput("CWinMain::GetCommandLineParams() Parameter " + name + "=" + shown + "\r\n");
    start = next;
  }
}

// One quote at either end is enough for the path to count as quoted already, and it is then passed
// on as it stands.
bool CWinMain::BuildCommandLine(const std::string& path, const std::string& arguments, std::string* line) {
  if (path.empty() || path.front() == '"' || path.back() == '"') {
    *line = path + " " + arguments;
  } else {
    *line = "\"" + path + "\" " + arguments;
  }
  // The text is filled in even when it is too long; only the result tells. For "/p" the quotes and
  // the blank make 5 characters, so 2042 characters of arguments still fit and 2043 do not.
  return line->size() <= kMaxCommandLine;
}

bool CWinMain::InitInstance(const std::string& command_line) {
  OptionMap options;
  GetCommandLineParams(command_line, &options);

  std::string reg_path = Option(options, "/proxyRegPath");
  if (!reg_path.empty() && platform::process::FileExists(reg_path)) {
    if (!SafeImportPath(reg_path)) {
      DebugOutput(
          "CWinMain::InitInstance() settings file path refused: it holds a quote or control character\n");
    } else {
      // The sign decides, not the truth of the number: 0 is an import that wrote nothing, -1 a
      // refusal.
      int imported = ImportSettingsFile(reg_path);
      DebugOutput("CWinMain::InitInstance() settings import of '" + reg_path + "': " +
                  (imported < 0 ? std::string("refused") : std::to_string(imported) + " values") + "\r\n");
      // A refused export is the only copy of what it holds: it stays.
      if (imported < 0) {
        DebugOutput("halvex: the settings export '" + reg_path + "' was refused; it is kept\n");
      } else {
        platform::process::RemoveFile(reg_path);
      }
    }
  }

  shutdown_event_ = platform::process::NamedEvent::Create(kShutdownEventName, true);
  // Only the instance that created the event asks for its name to be unlinked; one that found it
  // already there leaves it alone.
  if (shutdown_event_ && shutdown_event_->created()) shutdown_event_->UnlinkOnClose();

  std::string full_path = Option(options, "/proxyFullPath");
  if (platform::process::FileExists(full_path)) {
    // Showing and waiting are on unless the value is exactly "0", lowering is off unless it is
    // exactly "true". The launch result is not passed on: the return value says that the program
    // exists, not that it started.
    LaunchProcess(full_path, Option(options, "/proxyCmdLineArgs"), Option(options, "/proxyCurrentDir"),
                  Option(options, "/proxyShowUI") != "0", Option(options, "/proxyLowerElevation") == "true",
                  Option(options, "/proxyWait") != "0");
    shutdown_event_.reset();
    return true;
  }
  DebugOutput("halvex: the program '" + full_path + "' does not exist; nothing was started\n");
  return false;
}

bool CWinMain::LaunchProcess(const std::string& path, const std::string& arguments,
                             const std::string& directory, bool show, bool lower_elevation, bool wait) {
  // Programs here have no first window to show or hide.
  (void)show;
  std::string line;
  if (!BuildCommandLine(path, arguments, &line)) {
    // A cut command line would run something other than what was asked.
    DebugOutput("CreateProcessAsUser(" + path + " ...) failed with error " + std::to_string(E2BIG) +
                ". The command line is longer than " + std::to_string(kMaxCommandLine) + " characters.");
    return false;
  }

  // Becoming the subreaper before the program exists means nothing it
  // starts, however early, can leave the wait.
  bool tracking = wait && platform::process::BecomeSubreaper();

  platform::process::SpawnRequest request;
  // Splitting the finished line, rather than the arguments alone, makes the length limit and the
  // quoting apply to the same text that becomes argv.
  request.argv = platform::process::SplitCommandLine(line);
  request.directory = directory;
  request.lower_rights = lower_elevation;
  int error = 0;
  int pid = platform::process::SpawnProcess(request, &error);
  if (pid < 0) {
    DebugOutput("CreateProcessAsUser(" + path + " ...) failed with error " + std::to_string(error) + ".");
    return false;
  }
  if (wait) {
    // -1 stands for "no status received", for example when an event ended the wait first, so the W
    // macros below are applied only to a status that was filled in.
    int status = -1;
    Win32ProcessUtils::WaitForProcessGroup(shutdown_event_.get(), tracking, pid, &status);
    // The exit code stays 0 whatever the program did; a crash is said.
    if (status != -1 && WIFSIGNALED(status)) {
      DebugOutput("halvex: '" + path + "' was ended by signal " + std::to_string(WTERMSIG(status)) + "\n");
    } else if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      DebugOutput("halvex: '" + path + "' ended with exit code " + std::to_string(WEXITSTATUS(status)) + "\n");
    }
  }
  return true;
}

namespace Win32ProcessUtils {

bool WaitForProcessGroup(platform::process::NamedEvent* shutdown_event, bool tracking, int watched_pid,
                         int* watched_status) {
  std::string text;
  bool ok = false;
  int error = 0;
  if (!tracking) {
    error = errno;
    text = "Error: Could not assign the process group root to the job.";
  } else {
    // This event lives only inside this block, unlike the shutdown event, which belongs to the
    // caller and may be null.
    auto completion = platform::process::NamedEvent::Create(kCompletionEventName, false);
    if (completion && completion->created()) completion->UnlinkOnClose();
    // A missing event counts as not set, so if one could not be created the other can still end
    // the wait.
    auto signalled = [&] {
      bool shutdown = shutdown_event != nullptr && shutdown_event->TestSet();
      return shutdown || (completion != nullptr && completion->TestSet());
    };
    // A set event is as good an end as the last child's exit; the logged text alone tells the two
    // apart.
    switch (platform::process::WaitForAllChildren(signalled, kPollMs, &error, watched_pid, watched_status)) {
      case platform::process::WaitEnd::kAllEnded:
        ok = true;
        text = "Synchronization Complete.";
        break;
      case platform::process::WaitEnd::kStopped:
        ok = true;
        text = "Synchronization Complete. Signaled to leave.";
        break;
      case platform::process::WaitEnd::kFailed:
        text = "Error: The IO completion port's queue was unexpectedly destroyed.";
        break;
    }
  }
  std::string line = "Win32ProcessUtils::WaitForProcessGroup() " + text;
  if (!ok) line += " (Error Code " + std::to_string(error) + ")";
  DebugOutput(line);
  return ok;
}

}  // namespace Win32ProcessUtils

}  // namespace halvex
