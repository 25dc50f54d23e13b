// Halvex: starts a program named on its command line, optionally after a
// silent import of a settings file, and waits until that program and every
// process it starts have ended, or until another process sets the event
// "HalvexShutdownEvent" (or "Trilmo_GameInstallComplete" during the wait).
//
// The command line is one text of "/proxy<Name>=<value>" options; a value
// runs to the next "/proxy" and is trimmed. Every diagnostic is one
// debugger line; nothing is shown and the exit code is always 0. A command
// line longer than 2047 characters is refused rather than cut, and a
// settings-file path holding a double quote or a control character is
// refused. One thread.
#ifndef ZANVIL_APP_HALVEX_HALVEX_H_
#define ZANVIL_APP_HALVEX_HALVEX_H_

#include <map>
#include <memory>
#include <string>

#include "platform/process/process.h"

namespace halvex {

using OptionMap = std::map<std::string, std::string>;

constexpr const char kShutdownEventName[] = "HalvexShutdownEvent";
constexpr const char kCompletionEventName[] = "Trilmo_GameInstallComplete";
// The started program's command line, terminator excluded.
constexpr std::size_t kMaxCommandLine = 2047;

class CWinMain {
 public:
  // Parses, imports, creates the shutdown event, launches and waits. True
  // when a program was named that exists.
  bool InitInstance(const std::string& command_line);

  static void GetCommandLineParams(const std::string& command_line, OptionMap* options);
  // "%s %s" when the path is empty or starts or ends with a double quote,
  // else "\"%s\" %s". False when the result would not fit kMaxCommandLine.
  static bool BuildCommandLine(const std::string& path, const std::string& arguments, std::string* line);

  // True when a process was started.
  bool LaunchProcess(const std::string& path, const std::string& arguments, const std::string& directory,
                     bool show, bool lower_elevation, bool wait);

  platform::process::NamedEvent* shutdown_event() { return shutdown_event_.get(); }
  void set_shutdown_event(std::unique_ptr<platform::process::NamedEvent> event) {
    shutdown_event_ = std::move(event);
  }

 private:
  std::unique_ptr<platform::process::NamedEvent> shutdown_event_;
};

namespace Win32ProcessUtils {
// Waits until every descendant of this process has ended, or one of the two
// events is set. The caller must have made itself the subreaper of what it
// started (LaunchProcess does so before starting anything), otherwise the
// wait fails at once. True on a normal end.
// With watched_pid, that child's wait status goes to *watched_status.
bool WaitForProcessGroup(platform::process::NamedEvent* shutdown_event, bool tracking, int watched_pid = 0,
                         int* watched_status = nullptr);
}  // namespace Win32ProcessUtils

}  // namespace halvex

#endif  // ZANVIL_APP_HALVEX_HALVEX_H_
