// OpenGL contexts from the display layer: one made on a hidden window, for
// programs that draw through the card without showing anything (the tests
// that compare the card's pictures with the rasteriser's, the benches) and
// for the game, whose desk window then takes the same context to show the
// card's frames in (desk.h, ShowCardFrames). Main thread only; needs a
// display (DisplayNamed).
#ifndef ZANVIL_PLATFORM_WIN_DESK_GL_H_
#define ZANVIL_PLATFORM_WIN_DESK_GL_H_

#include <string>

namespace platform::win {

// Makes an OpenGL 3.3 core context on a hidden window current; false, with
// the reason, when the display or its driver offers none.
bool OpenOffscreenGl(std::string* why);
void CloseOffscreenGl();
// Makes the offscreen context current again (the window's own renderer may
// have made its own current while showing a frame).
void MakeOffscreenGlCurrent();

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_DESK_GL_H_
