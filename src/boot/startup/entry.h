// The game's entry and its one window.
//
// WinMain makes sure one copy of the game runs per user, keeps the
// accessibility short-cut keys out of the way while the game runs, opens the
// window, starts the framework, runs the main loop and shuts down. Exit
// codes: kExitSecondInstance when another copy already runs, kExitNormalQuit
// after a normal quit (the process ends inside TerminateGame), and
// kExitStartFailed when the window or the framework could not be started,
// kExitScriptStalled after a scripted run that never got past a wait.
// WndProc is the window's procedure. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_ENTRY_H_
#define ZANVIL_BOOT_STARTUP_ENTRY_H_

#include <cstdint>

#include "platform/win/window.h"

constexpr int kExitSecondInstance = 0;
constexpr int kExitNormalQuit = 1;
constexpr int kExitStartFailed = 2;
// A scripted player's run that quit while its script waited for something
// the game never announced.
constexpr int kExitScriptStalled = 3;

constexpr const char* kMainWindowClass = "ZanvilMainWndClass";

int WinMain();
// What the entry starts before its main loop: window class and window, the
// renderer, file system and print channels, the framework, the start-up
// texts, the boot flow and the first level. False when the start failed;
// `frameworkUp` then tells whether StopEngine has anything to take down.
bool StartEngine(bool* frameworkUp);
// Framework, runtime, device and file system down, in that order.
void StopEngine();
std::intptr_t WndProc(platform::win::WindowId window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam);

// false: switch the short-cuts of features the user has not switched on off;
// true: put the settings saved at start back.
void SetAccessibilityShortcutKeys(bool restore);
// Saves the three accessibility settings as they are now.
void SaveAccessibilitySettings();
bool RegisterMainWindowClass();
platform::win::WindowId CreateMainWindow(int width, int height);
platform::win::WindowId GetMainWindow();

// Ends the process with kExitNormalQuit after giving the mouse, the cursor
// and the accessibility settings back. Returns only when a test has put in a
// process end that returns.
void TerminateGame();
// Called by the renderer: code 1 (a fatal device error) ends the game. Code 0
// asks for the game's texture dictionary to be loaded; until the texture
// manager can answer, it returns.
void CheckRendererFailure(std::int32_t code);
bool IsRunningUnderMacWrapper();

// How the process ends; null puts the platform's process end back.
using ProcessEndFunction = void (*)(int exitCode);
void SetProcessEndFunction(ProcessEndFunction function);

// Process-wide display records of the entry.
float GetAspectRatio();
std::int32_t GetFullScreenFlag();

#endif  // ZANVIL_BOOT_STARTUP_ENTRY_H_
