/*
 * Answers the pointer's questions about the cursor and the client rectangle through plain
 * functions sharing one stored window getter. Installing stores the getter before handing them
 * over; removal detaches them before clearing it.
 */
#include "boot/startup/pointer_link.h"

#include "framework/input/pointer/pointer.h"

namespace win = platform::win;

namespace {

win::WindowId (*gWindow)() = nullptr;

bool CursorPosition(int32_t* x, int32_t* y) {
  int cx = 0, cy = 0;
  // On failure both outputs keep their old values.
  if (!win::GetCursorPosition(&cx, &cy)) return false;
  *x = cx;
  *y = cy;
  return true;
}

bool ClientRect(PointerRect* rect) {
  const win::WindowId window = gWindow ? gWindow() : 0;
  if (!win::WindowExists(window)) return false;
  const win::ClientSize client = win::GetClientSize(window);
  *rect = PointerRect{0, 0, client.width, client.height};
  return true;
}

}  // namespace

void InstallPointerLink(win::WindowId (*window)()) {
  gWindow = window;
  PointerHost host;
  host.cursor_position = CursorPosition;
  host.window_rect = ClientRect;
  Pointer::SetHost(host);
}

void RemovePointerLink() {
  Pointer::SetHost(PointerHost{});
  gWindow = nullptr;
}
