// Headless windows, window classes and the message queue of the game's one
// process, plus the cursor display count and the thread execution state.
//
// Everything here belongs to the main thread; nothing is locked. Windows are
// records without pixels: they keep their class, procedure, client size and
// show state. A window of a class holds an advisory lock on a per-user lock
// file named after the class, so another process of the same user can find
// it (AnyWindowOfClass) and a file left behind by a crashed run reads as "no
// window". Unknown window ids are refused (false or 0); messages posted to a
// window that no longer exists are dropped when they are dispatched.
//
// ZANVIL_QUIT_AFTER_MS=<n> posts the quit message (code 0) once n
// milliseconds of the stand-in's clock have passed since the queue was first
// read, so a headless run ends like a normal quit.
#ifndef ZANVIL_PLATFORM_WIN_WINDOW_H_
#define ZANVIL_PLATFORM_WIN_WINDOW_H_

#include <cstdint>
#include <optional>
#include <string>

namespace platform::win {

using WindowId = std::uint32_t;  // 0 = no window

// The milliseconds of ZANVIL_QUIT_AFTER_MS: digits only, at most 2^32 - 1;
// nothing for an empty, null or unusable text.
std::optional<long long> ParseQuitAfter(const char* text);
using WindowProc = std::intptr_t (*)(WindowId window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam);

// Message ids. Only the ones the game's window procedure and loop look at.
enum : std::uint32_t {
  kMsgDestroy = 0x01,
  kMsgSize,
  kMsgActivate,
  kMsgSetFocus,
  kMsgPaint,
  kMsgClose,
  kMsgQuit,
  kMsgEraseBackground,
  kMsgActivateApp,
  kMsgSetCursor,
  kMsgNonClientHitTest,
  kMsgMenuChar,
  kMsgSystemCommand,
  kMsgPowerBroadcast,
  kMsgKeyDown,
  kMsgKeyUp,
  kMsgChar,
  kMsgFirstPrivate = 0x400,  // ids from here on are free for the application
};

// Low word of kMsgActivate's wparam.
enum : std::uint32_t { kActivateInactive = 0, kActivateActive = 1, kActivateClickActive = 2 };

// kMsgSystemCommand wparam values. The low four bits are the system's own and
// are masked off (wparam & kSysCommandMask) before comparing.
constexpr std::uintptr_t kSysCommandMask = 0xFFF0;
enum : std::uintptr_t {
  kSysCmdSize = 0x0100,
  kSysCmdMove = 0x0110,
  kSysCmdMinimize = 0x0120,
  kSysCmdMaximize = 0x0130,
  kSysCmdClose = 0x0140,
  kSysCmdRestore = 0x0150,
  kSysCmdKeyMenu = 0x0160,
  kSysCmdScreenSave = 0x0170,
  kSysCmdMonitorPower = 0x0180,
};

// kMsgPowerBroadcast wparam values.
enum : std::uintptr_t {
  kPowerQuerySuspend = 0,
  kPowerSuspend = 4,
  kPowerResumeSuspend = 7,
  kPowerStatusChange = 10,
};

constexpr std::intptr_t kHitClient = 1;            // kMsgNonClientHitTest: client area
constexpr std::intptr_t kMenuCharClose = 0x10000;  // kMsgMenuChar: close the menu

struct Message {
  WindowId window = 0;  // 0 for messages of the thread (the quit message)
  std::uint32_t id = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

struct ClientSize {
  int width = 0;
  int height = 0;
};

enum class ShowMode { kHide, kShow, kMaximize };

struct WindowDesc {
  std::string class_name;
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;  // outer size; a borderless popup's client area is the same
  int height = 0;
  bool topmost = false;
};

// Window classes. Registering a name twice fails; unregistering a class that
// still has windows fails.
bool RegisterWindowClass(const std::string& name, WindowProc proc);
bool UnregisterWindowClass(const std::string& name);
// True when a window of the class exists in this process or in another
// process of the same user.
bool AnyWindowOfClass(const std::string& name);

// Returns 0 when the class is not registered or the size is negative.
WindowId MakeWindow(const WindowDesc& desc);
bool WindowExists(WindowId window);
// The title in UTF-8 (a headless window has nowhere to show it).
bool SetWindowTitle(WindowId window, const std::string& title);
// Sends kMsgDestroy to the window procedure, then removes the window.
bool RemoveWindow(WindowId window);
bool SetWindowShown(WindowId window, ShowMode mode);
bool RaiseToTopmost(WindowId window);
ClientSize GetClientSize(WindowId window);
// Sends kMsgPaint when the window has not been painted since it was made.
bool RepaintIfInvalid(WindowId window);
bool MarkPainted(WindowId window);

// The message queue (first in, first out). The quit message is handed out
// only once every posted message has been taken.
bool PostWindowMessage(WindowId window, std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam);
void PostQuit(int exit_code);
// Takes the next message off the queue; false when none is waiting.
bool TakeNextMessage(Message* out);
// Keyboard translation into character messages. Nothing headless produces
// key messages, so it never adds any and answers false.
bool TranslateKeyMessage(const Message& message);
// Calls the procedure of the message's window; 0 when the window is gone.
std::intptr_t DispatchWindowMessage(const Message& message);
// Calls the window procedure at once, bypassing the queue.
std::intptr_t SendWindowMessage(WindowId window, std::uint32_t id, std::uintptr_t wparam,
                                std::intptr_t lparam);
// What a window procedure falls back to: a close request destroys the window,
// everything else answers 0.
std::intptr_t DefaultWindowProc(WindowId window, std::uint32_t id, std::uintptr_t wparam,
                                std::intptr_t lparam);

// The cursor's display count: shown while it is 0 or more. Returns the new count.
int ChangeCursorCount(bool show);
int CursorDisplayCount();
void SetArrowCursor();
// The cursor's position on the desktop, in pixels. Headless windows sit with
// their client area at the desktop's origin, so it is also the position in
// any window's client area. Starts at (0, 0); tests move it.
bool GetCursorPosition(int* x, int* y);
// The system moves the cursor by the mouse's motion, one pixel a count (no
// acceleration); it never goes left of or above the desktop's origin.
void MoveCursorBy(int dx, int dy);

// Asks the first window to close, as its title bar's close button does (a
// system close command); with no window the quit message is posted. A
// headless run's SIGINT and SIGTERM come here, and so does a scripted
// player's "window close".
void AskToClose();

// Thread execution state flags; returns the previous flags.
enum : std::uint32_t { kExecSystemRequired = 0x1, kExecDisplayRequired = 0x2, kExecContinuous = 0x80000000u };
std::uint32_t SetExecutionState(std::uint32_t flags);

namespace test {
// Forgets every window, class, message, the quit request, the quit timer and
// the cursor state; closes the windows' lock files.
void ResetWindowing();
// A fresh private folder under the temporary folder, made the runtime folder
// (XDG_RUNTIME_DIR) where the windows keep their lock files. Its path, or ""
// when it could not be made. `purpose` names it for whoever finds it left.
std::string UsePrivateRuntimeFolder(const char* purpose);
// Removes such a folder with everything in it; no shell involved.
void RemovePrivateFolder(const std::string& folder);
// The first window still open, or 0.
WindowId FirstWindow();
void PostActivate(WindowId window, std::uint32_t how);
void PostClose(WindowId window);
void PostSystemCommand(WindowId window, std::uintptr_t command);
void PostPowerBroadcast(WindowId window, std::uintptr_t event);
// Posts the quit message once `ms` more milliseconds have passed on the
// stand-in's clock; a negative value switches the timer off.
void SetQuitAfterMs(long long ms);
// Makes the next MakeWindow fail.
void FailNextWindow();
bool ArrowCursorSet();
void MoveCursorTo(int x, int y);
std::uint32_t ExecutionState();
bool IsShown(WindowId window);
bool IsMaximized(WindowId window);
bool IsTopmost(WindowId window);
int DefaultProcCalls();
// Directory that holds the windows' lock files.
std::string LockDirectory();
}  // namespace test

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_WINDOW_H_
