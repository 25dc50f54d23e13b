// What the thread primitives and the controller layer ask of the system and
// the game: thread names and priorities through the scheduler, and the
// controller layer's window, screen mode, pause state and hint-text remap.
//
// Threading: installed on the main thread before the framework starts its
// first worker; the thread hooks then run on whichever thread names or
// re-prioritises another.
#ifndef ZANVIL_BOOT_STARTUP_SYSTEM_LINK_H_
#define ZANVIL_BOOT_STARTUP_SYSTEM_LINK_H_

void InstallSystemLink();
void RemoveSystemLink();

#endif  // ZANVIL_BOOT_STARTUP_SYSTEM_LINK_H_
