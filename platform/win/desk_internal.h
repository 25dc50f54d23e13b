// What the headless windows tell the desk back end (desk.h): a window made
// or removed, and the moment to read the display's events.
#ifndef ZANVIL_PLATFORM_WIN_DESK_INTERNAL_H_
#define ZANVIL_PLATFORM_WIN_DESK_INTERNAL_H_

#include <string>

#include "platform/win/window.h"

namespace platform::win::desk {

void WindowMade(WindowId window, const std::string& title);
void WindowRemoved(WindowId window);
void TitleChanged(WindowId window, const std::string& title);
// The cursor's display count crossed zero: the system's arrow goes with it
// (the game draws a pointer of its own).
void CursorShown(bool shown);
// Turns waiting display events into posted messages and handler calls.
void PumpEvents();

// Makes the offscreen OpenGL context (desk_gl.h) current on a window of the
// display layer made for OpenGL, so that it draws into that window; null
// puts it back on its hidden window. False when there is no such context
// or the window cannot take it.
bool MoveGlContextTo(void* window);

}  // namespace platform::win::desk

#endif  // ZANVIL_PLATFORM_WIN_DESK_INTERNAL_H_
