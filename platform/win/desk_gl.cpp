/*
 * Keeps one OpenGL context for the process, bound at first to a hidden window. Opening fills a
 * shared record; the other calls use it to make the context current again, bind it to another
 * window or back, or tear everything down.
 */
#include "platform/win/desk_gl.h"

#include <SDL.h>

#include "platform/win/desk_internal.h"

namespace platform::win {

namespace {

struct Offscreen {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool video = false;
};

Offscreen& O() {
  static Offscreen o;
  return o;
}

}  // namespace

bool OpenOffscreenGl(std::string* why) {
  Offscreen& o = O();
  if (o.context != nullptr) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (why != nullptr) *why = SDL_GetError();
    return false;
  }
  // Noted before the later steps can fail, so that closing gives back the video subsystem exactly
  // when this open took it.
  o.video = true;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  o.window = SDL_CreateWindow("offscreen drawing", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (o.window != nullptr) o.context = SDL_GL_CreateContext(o.window);
  if (o.context == nullptr) {
    // Copied before the cleanup, whose own display calls could replace the error text.
    if (why != nullptr) *why = SDL_GetError();
    CloseOffscreenGl();
    return false;
  }
  SDL_GL_MakeCurrent(o.window, o.context);
  return true;
}

void MakeOffscreenGlCurrent() {
  Offscreen& o = O();
  // Current on the game's window is current too.
  if (o.context != nullptr && SDL_GL_GetCurrentContext() != o.context)
    SDL_GL_MakeCurrent(o.window, o.context);
}

namespace desk {

bool MoveGlContextTo(void* window) {
  Offscreen& o = O();
  if (o.context == nullptr) return false;
  SDL_Window* target = window != nullptr ? static_cast<SDL_Window*>(window) : o.window;
  return SDL_GL_MakeCurrent(target, o.context) == 0;
}

}  // namespace desk

void CloseOffscreenGl() {
  Offscreen& o = O();
  // Context, window, then video: each depends on the next. The emptied record makes a second close
  // do nothing.
  if (o.context != nullptr) SDL_GL_DeleteContext(o.context);
  if (o.window != nullptr) SDL_DestroyWindow(o.window);
  if (o.video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  o = Offscreen{};
}

}  // namespace platform::win
