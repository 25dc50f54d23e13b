/*
 * Keeps windows, their classes, the message queue and the cursor as plain records in one
 * process-wide object, and tells the desk layer when a window is made, retitled or removed. A
 * class must be registered first, since a new window copies its procedure from there. Posted
 * messages wait until the caller takes them with TakeNextMessage and passes them to
 * DispatchWindowMessage, which looks the window up again before calling its procedure. Taking a
 * message also turns noted signals and an expired quit timer into close or quit requests, so these
 * wait for the next call. A file lock per class makes windows visible to other processes.
 */
#include "platform/win/window.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/win/clock.h"
#include "platform/win/desk_internal.h"

namespace platform::win {
namespace {

// The record owns lock_fd, which stays -1 when the class lock was not obtained. It has no
// destructor, so whoever erases a record closes the descriptor first.
struct WindowRecord {
  std::string class_name;
  WindowProc proc = nullptr;
  ClientSize client;
  bool shown = false;
  bool maximized = false;
  bool topmost = false;
  bool painted = false;
  int lock_fd = -1;
};

struct QuitTimer {
  bool armed = false;
  std::uint32_t start = 0;
  std::uint32_t after = 0;
};

// All state sits in one value so that ResetWindowing can replace it in a single assignment. The
// windows are ordered by id, which makes the first entry the oldest one still open.
struct Windowing {
  std::map<std::string, WindowProc> classes;
  std::map<WindowId, WindowRecord> windows;
  WindowId next_id = 1;
  std::deque<Message> queue;
  // Kept apart from the queue so that messages posted after the quit request still come out before
  // it. A second request replaces the code of the first.
  std::optional<int> quit_code;
  bool env_read = false;
  QuitTimer quit_timer;
  bool fail_next_window = false;
  int cursor_count = 0;
  bool arrow_cursor = false;
  int cursor_x = 0;
  int cursor_y = 0;
  std::uint32_t execution_state = 0;
  int default_proc_calls = 0;
};

Windowing& W() {
  static Windowing w;
  return w;
}

// Only letters, digits, '-' and '_' reach the file name.
std::string LockFileName(const std::string& class_name) {
  // Every other byte becomes '_', so "a/b" gives zanvil-window-a_b.lock and a slash cannot lead
  // into another folder.
  std::string safe;
  for (char c : class_name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  return "zanvil-window-" + safe + ".lock";
}

// A relative XDG_RUNTIME_DIR is passed over like a missing one: it would depend on the working
// directory, and two processes could then look for the lock in different places.
std::string LockDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  // /tmp is shared between users, so the user's id goes into the folder name
  // and the folder is made private.
  std::string dir = "/tmp/zanvil-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::string LockPath(const std::string& class_name) { return LockDir() + "/" + LockFileName(class_name); }

// The file stays behind when the window goes: removing it could let two
// processes lock two different files of the same name.
int TakeClassLock(const std::string& class_name) {
  // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
  // descriptor and keep the class locked after the window is gone.
  int fd = open(LockPath(class_name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // LOCK_NB makes a held lock fail at once instead of blocking the main thread. The lock lasts as
  // long as the descriptor stays open, so the caller must keep it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Probes by trying a shared lock, which collides with the exclusive lock of a window but not with
// another probe. The file is opened without O_CREAT, so asking about a class leaves no file
// behind.
bool ClassLockedElsewhere(const std::string& class_name) {
  int fd = open(LockPath(class_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == getuid()) {
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
      // Only EWOULDBLOCK means that somebody holds the lock; other errors count as no window.
      held = (errno == EWOULDBLOCK);
    } else {
      flock(fd, LOCK_UN);
    }
  }
  close(fd);
  return held;
}

// A value outside 0 to 2^32 - 1 disarms the timer, and 0 makes it due at the next check.
void ArmQuitTimer(long long ms) {
  QuitTimer& t = W().quit_timer;
  t.armed = ms >= 0 && ms <= 0xFFFFFFFFLL;
  t.start = TickCountMs();
  t.after = static_cast<std::uint32_t>(t.armed ? ms : 0);
}

// Ctrl+C in the terminal and a kill ask the game to close, as its window's
// close button does; the handler only notes it, the message pump posts it.
volatile sig_atomic_t g_closeAsked = 0;
void NoteCloseAsked(int) { g_closeAsked = 1; }

void CheckQuitTimer() {
  Windowing& w = W();
  if (!w.env_read) {
    w.env_read = true;
    if (auto ms = ParseQuitAfter(std::getenv("ZANVIL_QUIT_AFTER_MS"))) ArmQuitTimer(*ms);
    // Before the display layer starts, which then leaves them to us; a
    // headless run has no display layer at all.
    struct sigaction action {};
    action.sa_handler = &NoteCloseAsked;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  if (g_closeAsked != 0) {
    // Cleared before the request is made, so a signal that arrives meanwhile is kept for the next
    // check. Several signals between two checks count as one.
    g_closeAsked = 0;
    AskToClose();
  }
  QuitTimer& t = w.quit_timer;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 32 ms.
  if (t.armed && static_cast<std::uint32_t>(TickCountMs() - t.start) >= t.after) {
    t.armed = false;
    PostQuit(0);
  }
}

// The pointer stays valid while other windows come and go, as map nodes do not move, but not once
// this window is erased. Look it up again after calling a window procedure.
WindowRecord* Find(WindowId window) {
  auto it = W().windows.find(window);
  return it == W().windows.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<long long> ParseQuitAfter(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so value is at most 2^32 - 1 before the next multiplication and
    // cannot overflow. 4294967295 is accepted, 4294967296 is not.
    if (value > 0xFFFFFFFFLL) return std::nullopt;
  }
  return value;
}

bool RegisterWindowClass(const std::string& name, WindowProc proc) {
  if (name.empty() || proc == nullptr) return false;
  return W().classes.emplace(name, proc).second;
}

bool UnregisterWindowClass(const std::string& name) {
  for (const auto& [id, record] : W().windows) {
    if (record.class_name == name) return false;
  }
  return W().classes.erase(name) == 1;
}

bool AnyWindowOfClass(const std::string& name) {
  for (const auto& [id, record] : W().windows) {
    if (record.class_name == name) return true;
  }
  return ClassLockedElsewhere(name);
}

WindowId MakeWindow(const WindowDesc& desc) {
  Windowing& w = W();
  if (w.fail_next_window) {
    w.fail_next_window = false;
    return 0;
  }
  auto cls = w.classes.find(desc.class_name);
  if (cls == w.classes.end() || desc.width < 0 || desc.height < 0) return 0;
  WindowRecord record;
  record.class_name = desc.class_name;
  record.proc = cls->second;
  record.client = {desc.width, desc.height};
  record.topmost = desc.topmost;
  // A second window of the class in this process finds the lock already held
  // by the first; in-process windows are found through the table anyway.
  record.lock_fd = TakeClassLock(desc.class_name);
  WindowId id = w.next_id++;
  // A window without the class lock is still made and works within this process. The record is in
  // the table before the desk layer hears of the id.
  w.windows.emplace(id, record);
  desk::WindowMade(id, desc.title);
  return id;
}

bool WindowExists(WindowId window) { return Find(window) != nullptr; }

bool SetWindowTitle(WindowId window, const std::string& title) {
  if (Find(window) == nullptr) return false;
  desk::TitleChanged(window, title);
  return true;
}

bool RemoveWindow(WindowId window) {
  WindowRecord* record = Find(window);
  if (record == nullptr) return false;
  // The record is still in the table here, so the procedure can query its window while handling
  // the message.
  record->proc(window, kMsgDestroy, 0, 0);
  // The procedure may have removed the window itself.
  record = Find(window);
  if (record == nullptr) return true;
  // Closing the descriptor also drops the lock, which is what lets other processes see the window
  // as gone.
  if (record->lock_fd >= 0) close(record->lock_fd);
  W().windows.erase(window);
  desk::WindowRemoved(window);
  return true;
}

bool SetWindowShown(WindowId window, ShowMode mode) {
  WindowRecord* record = Find(window);
  if (record == nullptr) return false;
  // kMaximize sets both flags, kShow clears maximized and kHide clears both.
  record->shown = mode != ShowMode::kHide;
  record->maximized = mode == ShowMode::kMaximize;
  return true;
}

bool RaiseToTopmost(WindowId window) {
  WindowRecord* record = Find(window);
  if (record == nullptr) return false;
  record->topmost = true;
  return true;
}

ClientSize GetClientSize(WindowId window) {
  WindowRecord* record = Find(window);
  return record == nullptr ? ClientSize{} : record->client;
}

bool RepaintIfInvalid(WindowId window) {
  WindowRecord* record = Find(window);
  if (record == nullptr) return false;
  // Only MarkPainted sets the flag, so a procedure that does not call it gets kMsgPaint again on
  // each call.
  if (!record->painted) record->proc(window, kMsgPaint, 0, 0);
  return true;
}

bool MarkPainted(WindowId window) {
  WindowRecord* record = Find(window);
  if (record == nullptr) return false;
  record->painted = true;
  return true;
}

bool PostWindowMessage(WindowId window, std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam) {
  // Window 0 is let through for thread messages. Dispatching one calls no procedure, so the loop
  // has to act on its id itself.
  if (window != 0 && Find(window) == nullptr) return false;
  W().queue.push_back({window, id, wparam, lparam});
  return true;
}

void PostQuit(int exit_code) { W().quit_code = exit_code; }

void AskToClose() {
  Windowing& w = W();
  if (w.windows.empty()) {
    // Nothing to ask: the game has no window yet (or any more).
    w.quit_code = 0;
    return;
  }
  w.queue.push_back({w.windows.begin()->first, kMsgSystemCommand, kSysCmdClose, 0});
}

bool TakeNextMessage(Message* out) {
  Windowing& w = W();
  // Runs before the queue is looked at, so a close request or quit raised here can be returned by
  // this same call.
  CheckQuitTimer();
  desk::PumpEvents();
  if (!w.queue.empty()) {
    *out = w.queue.front();
    w.queue.pop_front();
    return true;
  }
  if (w.quit_code) {
    *out = {0, kMsgQuit, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(*w.quit_code)), 0};
    // The quit message is handed out once per request; later calls return false until something
    // new is posted.
    w.quit_code.reset();
    return true;
  }
  return false;
}

bool TranslateKeyMessage(const Message&) { return false; }

std::intptr_t DispatchWindowMessage(const Message& message) {
  WindowRecord* record = Find(message.window);
  if (record == nullptr) return 0;
  return record->proc(message.window, message.id, message.wparam, message.lparam);
}

std::intptr_t SendWindowMessage(WindowId window, std::uint32_t id, std::uintptr_t wparam,
                                std::intptr_t lparam) {
  return DispatchWindowMessage({window, id, wparam, lparam});
}

std::intptr_t DefaultWindowProc(WindowId window, std::uint32_t id, std::uintptr_t, std::intptr_t) {
  ++W().default_proc_calls;
  // RemoveWindow calls the window's procedure with kMsgDestroy before this returns. A procedure
  // that forwards both messages here therefore raises the call count by two.
  if (id == kMsgClose) RemoveWindow(window);
  return 0;
}

// Hides and shows must balance: from 0, two hides give -2, and it takes two shows to make the
// cursor visible again.
int ChangeCursorCount(bool show) {
  const int count = show ? ++W().cursor_count : --W().cursor_count;
  desk::CursorShown(count >= 0);
  return count;
}
int CursorDisplayCount() { return W().cursor_count; }
void SetArrowCursor() { W().arrow_cursor = true; }

bool GetCursorPosition(int* x, int* y) {
  if (x == nullptr || y == nullptr) return false;
  *x = W().cursor_x;
  *y = W().cursor_y;
  return true;
}

void SetCursorPosition(int x, int y) {
  W().cursor_x = std::max(0, x);
  W().cursor_y = std::max(0, y);
}

void MoveCursorBy(int dx, int dy) {
  Windowing& w = W();
  // The sum is taken in 64 bits and then clamped, so a large motion cannot overflow int: 5 with -9
  // gives 0, and INT_MAX with 1 stays INT_MAX.
  w.cursor_x =
      std::max(0, static_cast<int>(std::min<long long>(INT_MAX, static_cast<long long>(w.cursor_x) + dx)));
  w.cursor_y =
      std::max(0, static_cast<int>(std::min<long long>(INT_MAX, static_cast<long long>(w.cursor_y) + dy)));
}

std::uint32_t SetExecutionState(std::uint32_t flags) {
  std::uint32_t previous = W().execution_state;
  W().execution_state = flags;
  return previous;
}

namespace test {

void ResetWindowing() {
  Windowing& w = W();
  for (auto& [id, record] : w.windows) {
    // The assignment below would lose the descriptors and leave the classes locked. No kMsgDestroy
    // is sent to the windows.
    if (record.lock_fd >= 0) close(record.lock_fd);
  }
  // The environment is read again on the next look at the queue.
  w = Windowing();
}

WindowId FirstWindow() { return W().windows.empty() ? 0 : W().windows.begin()->first; }
void PostActivate(WindowId window, std::uint32_t how) { PostWindowMessage(window, kMsgActivate, how, 0); }
void PostClose(WindowId window) { PostWindowMessage(window, kMsgClose, 0, 0); }
void PostSystemCommand(WindowId window, std::uintptr_t command) {
  PostWindowMessage(window, kMsgSystemCommand, command, 0);
}
void PostPowerBroadcast(WindowId window, std::uintptr_t event) {
  PostWindowMessage(window, kMsgPowerBroadcast, event, 0);
}
void SetQuitAfterMs(long long ms) {
  // Marks the environment as read, or the next check could replace this timer with the one from
  // ZANVIL_QUIT_AFTER_MS. The signal handlers are installed in that same step, so it skips them
  // too.
  W().env_read = true;
  ArmQuitTimer(ms);
}
void FailNextWindow() { W().fail_next_window = true; }
bool ArrowCursorSet() { return W().arrow_cursor; }
void MoveCursorTo(int x, int y) {
  W().cursor_x = x;
  W().cursor_y = y;
}
std::uint32_t ExecutionState() { return W().execution_state; }
bool IsShown(WindowId window) {
  WindowRecord* r = Find(window);
  return r != nullptr && r->shown;
}
bool IsMaximized(WindowId window) {
  WindowRecord* r = Find(window);
  return r != nullptr && r->maximized;
}
bool IsTopmost(WindowId window) {
  WindowRecord* r = Find(window);
  return r != nullptr && r->topmost;
}
int DefaultProcCalls() { return W().default_proc_calls; }
std::string LockDirectory() { return LockDir(); }

}  // namespace test

namespace test {

std::string UsePrivateRuntimeFolder(const char* purpose) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zanvil-" +
                        (purpose != nullptr ? purpose : "run") + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  // LockDir reads the variable on every call, so this applies to locks taken from now on.
  setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  return pattern;
}

void RemovePrivateFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  // The overload with an error code reports failures there instead of throwing, and a folder
  // already gone is no error.
  std::filesystem::remove_all(folder, error);
}

}  // namespace test

}  // namespace platform::win
