// The platform answers of the Game's movie calls: the language from the
// locale, the screen's shape from the game window's client size and the safe
// area of the interface layout for that shape.
//
// Without a locale the language is empty; while the window does not exist
// the screen size is unknown and the calls treat the screen as 16:9. Main
// thread only.
#ifndef ZANVIL_BOOT_STARTUP_CALL_HOST_LINK_H_
#define ZANVIL_BOOT_STARTUP_CALL_HOST_LINK_H_

#include "boot/startup/entry.h"

// `window` names the window to answer for (the main window unless a test
// names another); it is asked on every question, so the link may be
// installed before the window and the locale exist.
void InstallCallHostLink(platform::win::WindowId (*window)() = &GetMainWindow);
void RemoveCallHostLink();

#endif  // ZANVIL_BOOT_STARTUP_CALL_HOST_LINK_H_
