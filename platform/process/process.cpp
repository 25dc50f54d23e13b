/*
 * Wraps the Linux process, semaphore and loader calls behind results that callers can test.
 * Starting a program forks, prepares the child and learns through a pipe whether the exec worked;
 * a child that failed is reaped on the spot, while a running one is left for the waiting loop to
 * collect. Named events are semaphores used as flags, with a count above zero meaning set. The
 * debug sink is the state shared inside the process, and one mutex guards it.
 */
#include "platform/process/process.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::process {
namespace {

std::mutex g_sink_mutex;
DebugSink& Sink() {
  static DebugSink sink;
  return sink;
}

// The loop starts at 1 to keep the leading slash that a semaphore name needs. Scope "a/b" with
// name "x/y" gives "/zanvil.a_b.x_y".
std::string EventPath(const std::string& name) {
  const char* scope = std::getenv("ZANVIL_EVENT_SCOPE");
  std::string s = (scope != nullptr && scope[0] != '\0') ? scope : std::to_string(getuid());
  std::string path = "/zanvil." + s + "." + name;
  // A semaphore name is one path component.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') path[i] = '_';
  }
  return path;
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // On a signal nanosleep stores the time left in `ts`, so the next pass sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

// The sink runs with the mutex held, so it must not call DebugOutput or SetDebugSink itself: the
// mutex is not recursive.
void DebugOutput(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (Sink()) {
    Sink()(text);
    return;
  }
  std::fputs(text.c_str(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  DebugSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

void ShowMessageBox(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

std::string CommandLineText(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (i > 0) line += ' ';
    // An empty argument needs its quotes, or it would vanish between two blanks. The arguments a,
    // "b c" and an empty one become: a "b c" ""
    if (arg.empty() || arg.find_first_of(" \t") != std::string::npos) {
      line += '"' + arg + '"';
    } else {
      line += arg;
    }
  }
  return line;
}

// `in_arg` is kept apart from `current` so that a quoted empty argument still counts: a "" b gives
// three. Quotes may also sit inside an argument, so "x y"z is the single argument x yz. An
// unclosed quote takes everything up to the end.
std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Tested before the plain quote, so an escaped one does not toggle grouping. A backslash
    // before anything else is ordinary text, which leaves C:\a unchanged.
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      in_arg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_arg) args.push_back(current);
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(current);
  return args;
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "";
  // readlink does not terminate its result, so the length has to come from `n`.
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  std::string path = info.dli_fname;
  // The main program reports the name it was started by.
  if (path.empty() || path[0] != '/') return ExecutablePath();
  return path;
}

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name, bool manual_reset) {
  std::string path = EventPath(name);
  bool created = true;
  // The exclusive attempt comes first because its success is what shows that this call made the
  // event. EEXIST falls back to opening the existing one, whose current state is left alone. The
  // reset mode is kept in this handle, not in the semaphore.
  sem_t* sem = sem_open(path.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (sem == SEM_FAILED && errno == EEXIST) {
    created = false;
    sem = sem_open(path.c_str(), 0);
  }
  if (sem == SEM_FAILED) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(sem, path, manual_reset, created));
}

NamedEvent::~NamedEvent() {
  sem_close(static_cast<sem_t*>(sem_));
  // Only the name goes away; processes that still have the semaphore open can go on using it.
  if (unlink_on_close_) sem_unlink(name_.c_str());
}

void NamedEvent::Set() {
  sem_t* sem = static_cast<sem_t*>(sem_);
  int value = 0;
  // A set event holds one count; setting it again changes nothing.
  if (sem_getvalue(sem, &value) == 0 && value > 0) return;
  sem_post(sem);
}

// A manual-reset handle only looks at the count, so the event stays set. An auto-reset handle
// takes the count, so of several testers just one sees a single Set.
bool NamedEvent::TestSet() {
  sem_t* sem = static_cast<sem_t*>(sem_);
  if (manual_reset_) {
    int value = 0;
    return sem_getvalue(sem, &value) == 0 && value > 0;
  }
  return sem_trywait(sem) == 0;
}

bool BecomeSubreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

int SpawnProcess(const SpawnRequest& request, int* error) {
  *error = 0;
  if (request.argv.empty() || request.argv[0].empty()) {
    *error = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  // The pointers borrow the request's strings, which outlive the call. The array is built before
  // the fork, so the child need not allocate.
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  bool drop = request.lower_rights && geteuid() == 0;
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (drop) {
    const char* su = std::getenv("SUDO_UID");
    const char* sg = std::getenv("SUDO_GID");
    // Both variables must be present and the user id above zero, otherwise 65534 stays for both
    // ids. Text that is not a number reads as 0 and falls back too, so the child is not started as
    // root again.
    if (su != nullptr && sg != nullptr && std::atoi(su) > 0) {
      uid = static_cast<uid_t>(std::atoi(su));
      gid = static_cast<gid_t>(std::atoi(sg));
    }
  }

  // The child reports the errno of a failed step through a pipe that closes
  // by itself on a successful exec.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = errno;
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    setpgid(0, 0);
    int err = 0;
    if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) err = errno;
    if (err == 0 && drop) {
      // Groups go before the user id: once setuid has given up root, the process may no longer
      // change them.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) err = errno;
    }
    if (err == 0) {
      execvp(argv[0], argv.data());
      err = errno;
    }
    ssize_t ignored = write(fds[1], &err, sizeof(err));
    (void)ignored;
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent's own copy of the write end must be closed first, or the read below would never see
  // end of file after a successful exec.
  close(fds[1]);
  int child_error = 0;
  ssize_t n;
  do {
    n = read(fds[0], &child_error, sizeof(child_error));
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  // A whole int means a step failed before the program ran. The child is reaped here so that it
  // does not linger as a zombie or turn up in WaitForAllChildren.
  if (n == static_cast<ssize_t>(sizeof(child_error))) {
    int status = 0;
    waitpid(pid, &status, 0);
    *error = child_error;
    return -1;
  }
  return pid;
}

// The inner loop reaps every child that has already ended, then the outer one sleeps and asks
// again. A result of 0 means children remain but none is ready; ECHILD means none is left. It
// waits on any child of the process, so code elsewhere cannot collect a status this loop has
// taken.
WaitEnd WaitForAllChildren(const std::function<bool()>& should_stop, int poll_ms, int* error, int watched_pid,
                           int* watched_status) {
  *error = 0;
  for (;;) {
    if (should_stop && should_stop()) return WaitEnd::kStopped;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(-1, &status, WNOHANG);
      if (r > 0 && watched_pid > 0 && r == watched_pid && watched_status != nullptr) *watched_status = status;
      if (r > 0) continue;
      if (r == 0) break;
      if (errno == EINTR) continue;
      if (errno == ECHILD) return WaitEnd::kAllEnded;
      *error = errno;
      return WaitEnd::kFailed;
    }
    SleepMs(poll_ms);
  }
}

void* LoadLibraryAt(const std::string& absolute_path, std::string* error) {
  if (absolute_path.empty() || absolute_path[0] != '/') {
    if (error != nullptr) *error = "not an absolute path: '" + absolute_path + "'";
    return nullptr;
  }
  // RTLD_NOW makes unresolved functions fail here instead of at their first call. RTLD_LOCAL keeps
  // the library's symbols from being used to resolve those of libraries loaded later.
  void* handle = dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* message = dlerror();
    *error = message != nullptr ? message : "unknown error";
  }
  return handle;
}

void* FindExport(void* library, const std::string& name) {
  // On Linux a null handle is RTLD_DEFAULT, so without this test a failed load would lead to a
  // search of the whole program.
  if (library == nullptr) return nullptr;
  return dlsym(library, name.c_str());
}

}  // namespace platform::process
