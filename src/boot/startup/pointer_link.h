// The pointer's window side: where the cursor is and the client area it is
// mapped against, answered from the window system for the game's window.
//
// Headless windows have their client area at the desktop's origin, so the
// rectangle is (0, 0) to the client size. While the window does not exist
// the rectangle is refused and the pointer keeps following the mouse motion.
// Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_POINTER_LINK_H_
#define ZANVIL_BOOT_STARTUP_POINTER_LINK_H_

#include "boot/startup/entry.h"

// `window` names the window to answer for (the main window unless a test
// names another); it is asked on every question, so the link may be
// installed before the window exists. The pointer's clocks stay its own.
void InstallPointerLink(platform::win::WindowId (*window)() = &GetMainWindow);
// The pointer goes back to its defaults: cursor at (0, 0), no window.
void RemovePointerLink();

#endif  // ZANVIL_BOOT_STARTUP_POINTER_LINK_H_
