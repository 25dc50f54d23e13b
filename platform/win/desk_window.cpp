#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/desk.h"
#include "platform/win/desk_internal.h"

namespace platform::win {
namespace {

// A window a person first sees: 16:9 at a size most desktops hold.
constexpr int kFirstWidth = 1280;
constexpr int kFirstHeight = 720;

struct Desk {
  bool started = false;
  WindowId window = 0;  // the headless record the real window belongs to
  SDL_Window* shown = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  bool fullScreen = false;
  DeskEventHandler handler = nullptr;
  // The card's frames, shown by the card in a window made for OpenGL.
  CardPaint cardPaint = nullptr;
  CardRead cardRead = nullptr;
  bool onCard = false;
  // Relative mouse motion in the frame's pixels, its parts carried over.
  float xrel = 0, yrel = 0;
};

Desk& D() {
  static Desk desk;
  return desk;
}

void DropTexture(Desk& d) {
  if (d.texture != nullptr) SDL_DestroyTexture(d.texture);
  d.texture = nullptr;
  d.textureWidth = d.textureHeight = 0;
}

void CloseShown(Desk& d) {
  if (d.onCard) desk::MoveGlContextTo(nullptr);
  d.onCard = false;
  DropTexture(d);
  if (d.renderer != nullptr) SDL_DestroyRenderer(d.renderer);
  if (d.shown != nullptr) SDL_DestroyWindow(d.shown);
  d.renderer = nullptr;
  d.shown = nullptr;
  d.window = 0;
}

void ToggleFullScreen(Desk& d) {
  if (d.shown == nullptr) return;
  // The desktop's own mode: no mode switch, the frame is scaled as in a window.
  const Uint32 flags = d.fullScreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (SDL_SetWindowFullscreen(d.shown, flags) == 0) d.fullScreen = !d.fullScreen;
}

void ShowCardFrame(Desk& d) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(d.shown, &w, &h);
  d.cardPaint(w, h);
  SDL_GL_SwapWindow(d.shown);
}

// The shown frame's scale in the window (its aspect kept): 1 before a frame.
float FrameScale(const Desk& d, int* window_width, int* window_height) {
  SDL_GetWindowSize(d.shown, window_width, window_height);
  if (d.textureWidth <= 0 || d.textureHeight <= 0 || *window_width <= 0 || *window_height <= 0) return 1;
  return std::min(static_cast<float>(*window_width) / static_cast<float>(d.textureWidth),
                  static_cast<float>(*window_height) / static_cast<float>(d.textureHeight));
}

// Mouse positions and motion in the window's pixels as ones in the frame's,
// as the renderer's logical size gives them for a frame it shows.
void ToFrameEvent(Desk& d, SDL_Event* e) {
  int w = 0, h = 0;
  const float scale = FrameScale(d, &w, &h);
  const float x0 = (static_cast<float>(w) - static_cast<float>(d.textureWidth) * scale) / 2;
  const float y0 = (static_cast<float>(h) - static_cast<float>(d.textureHeight) * scale) / 2;
  auto to_frame = [&](std::int32_t* x, std::int32_t* y) {
    if (d.textureWidth <= 0 || d.textureHeight <= 0) return;
    *x = static_cast<std::int32_t>((static_cast<float>(*x) - x0) / scale);
    *y = static_cast<std::int32_t>((static_cast<float>(*y) - y0) / scale);
  };
  switch (e->type) {
    case SDL_MOUSEMOTION:
      to_frame(&e->motion.x, &e->motion.y);
      d.xrel += static_cast<float>(e->motion.xrel) / scale;
      d.yrel += static_cast<float>(e->motion.yrel) / scale;
      e->motion.xrel = static_cast<std::int32_t>(d.xrel);
      e->motion.yrel = static_cast<std::int32_t>(d.yrel);
      d.xrel -= static_cast<float>(e->motion.xrel);
      d.yrel -= static_cast<float>(e->motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      to_frame(&e->button.x, &e->button.y);
      break;
    default:
      break;
  }
}

// The frame last uploaded, shown again (scaled, between its bars).
void ShowTexture(Desk& d) {
  SDL_SetRenderDrawColor(d.renderer, 0, 0, 0, 255);
  SDL_RenderClear(d.renderer);
  SDL_RenderCopy(d.renderer, d.texture, nullptr, nullptr);
  SDL_RenderPresent(d.renderer);
}

void OnWindowEvent(Desk& d, const SDL_WindowEvent& e) {
  if (d.shown == nullptr || e.windowID != SDL_GetWindowID(d.shown)) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      // The close button sends the system's close command first, which the
      // game answers with its quit screen.
      PostWindowMessage(d.window, kMsgSystemCommand, kSysCmdClose, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      PostWindowMessage(d.window, kMsgActivateApp, 0, 0);
      PostWindowMessage(d.window, kMsgActivate, kActivateInactive, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      PostWindowMessage(d.window, kMsgActivateApp, 1, 0);
      PostWindowMessage(d.window, kMsgActivate, kActivateActive, 0);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      PostWindowMessage(d.window, kMsgSystemCommand, kSysCmdMinimize, 0);
      PostWindowMessage(d.window, kMsgActivate, kActivateInactive, 0);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      PostWindowMessage(d.window, kMsgActivate, kActivateActive, 0);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      // A still screen presents no new frame (the device keeps a frame
      // drawn as the last one), so the window shows the last one again.
      if (d.onCard) ShowCardFrame(d);
      if (d.renderer != nullptr && d.texture != nullptr) ShowTexture(d);
      PostWindowMessage(d.window, kMsgPaint, 0, 0);
      break;
    default:
      break;
  }
}

bool IsAltEnter(const SDL_Event& e) {
  return e.type == SDL_KEYDOWN && e.key.repeat == 0 &&
         (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
         (e.key.keysym.mod & KMOD_ALT) != 0;
}

}  // namespace

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool UseDesk(std::string* error) {
  Desk& d = D();
  if (d.started) return true;
  // A display that cannot be reached makes the display layer fall back to a
  // driver that shows nothing (off-screen, framebuffer): unless a driver was
  // asked for by name, only a desktop's window will do. A display server
  // that has only just started, on a busy machine, may not answer the first
  // time: it gets a few tries, a quarter of a second apart.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const bool named = asked != nullptr && *asked != '\0';
  const char* driver = nullptr;
  bool desktop = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (attempt > 0) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      SDL_Delay(250);
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      if (error != nullptr) *error = SDL_GetError();
      return false;
    }
    driver = SDL_GetCurrentVideoDriver();
    desktop = driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    if (named || desktop) break;
  }
  if (!named && !desktop) {
    if (error != nullptr)
      *error = std::string("no desktop answers there; the display layer could only start its \"") +
               (driver != nullptr ? driver : "?") + "\" driver, which shows no window";
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    // Nothing else of the display layer runs yet: what its start opened
    // beside the video (its message bus) goes too.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    return false;
  }
  d.started = true;
  return true;
}

bool DeskInUse() { return D().started; }

void StopDesk() {
  Desk& d = D();
  if (!d.started) return;
  CloseShown(d);
  d.fullScreen = false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  d.started = false;
}

bool PresentFrame(const std::uint8_t* pixels, int width, int height, int pitch) {
  Desk& d = D();
  if (d.renderer == nullptr || pixels == nullptr || width <= 0 || height <= 0 || pitch < width * 4)
    return false;
  if (d.texture == nullptr || d.textureWidth != width || d.textureHeight != height) {
    DropTexture(d);
    d.texture =
        SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (d.texture == nullptr) return false;
    d.textureWidth = width;
    d.textureHeight = height;
    // Scaled to the window with its aspect kept; mouse positions come back
    // in the frame's pixels.
    SDL_RenderSetLogicalSize(d.renderer, width, height);
  }
  if (SDL_UpdateTexture(d.texture, nullptr, pixels, pitch) != 0) return false;
  ShowTexture(d);
  return true;
}

void ShowCardFrames(CardPaint paint, CardRead read) {
  Desk& d = D();
  d.cardPaint = paint;
  d.cardRead = read;
}

bool DeskShowsCardFrames() { return D().onCard; }

bool PresentCardFrame(int frame_width, int frame_height) {
  Desk& d = D();
  if (!d.onCard || frame_width <= 0 || frame_height <= 0) return false;
  d.textureWidth = frame_width;
  d.textureHeight = frame_height;
  ShowCardFrame(d);
  return true;
}

void FirstWindowSize(int* width, int* height) {
  *width = kFirstWidth;
  *height = kFirstHeight;
}

void SetDeskEventHandler(DeskEventHandler handler) { D().handler = handler; }

void PlaceCursorAtFramePixel(int x, int y) {
  const Desk& d = D();
  const ClientSize client = GetClientSize(d.window);
  if (d.textureWidth > 0 && d.textureHeight > 0 && client.width > 0 && client.height > 0) {
    x = static_cast<int>(static_cast<long long>(x) * client.width / d.textureWidth);
    y = static_cast<int>(static_cast<long long>(y) * client.height / d.textureHeight);
  }
  SetCursorPosition(x, y);
}

bool WriteShownPicture(const char* path) {
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = test::ReadShownPixels(&width, &height);
  if (path == nullptr || pixels.empty() || width > 0xFFFF || height > 0xFFFF) return false;
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const std::uint8_t header[18] = {0,
                                   0,
                                   2,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(width),
                                   static_cast<std::uint8_t>(width >> 8),
                                   static_cast<std::uint8_t>(height),
                                   static_cast<std::uint8_t>(height >> 8),
                                   24,
                                   0x20};
  std::vector<std::uint8_t> bytes(header, header + sizeof header);
  bytes.reserve(bytes.size() + pixels.size() * 3);
  for (std::uint32_t p : pixels) {
    bytes.push_back(static_cast<std::uint8_t>(p));
    bytes.push_back(static_cast<std::uint8_t>(p >> 8));
    bytes.push_back(static_cast<std::uint8_t>(p >> 16));
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

namespace desk {

void WindowMade(WindowId window, const std::string& title) {
  Desk& d = D();
  if (!d.started || d.shown != nullptr) return;
  if (d.cardPaint != nullptr) {
    // The card draws the frames: the window takes its context and shows
    // them without a copy through the processor.
    d.shown = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFirstWidth,
                               kFirstHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL);
    if (d.shown != nullptr && desk::MoveGlContextTo(d.shown)) {
      // Present pacing is the device's own (a 60 Hz tick).
      SDL_GL_SetSwapInterval(0);
      d.onCard = true;
      d.window = window;
      ShowCardFrame(d);
      return;
    }
    std::fprintf(stderr,
                 "zanvil: the window cannot show the graphics card's frames itself (%s); they are "
                 "read back and copied\n",
                 SDL_GetError());
    if (d.shown != nullptr) SDL_DestroyWindow(d.shown);
  }
  d.shown = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFirstWidth,
                             kFirstHeight, SDL_WINDOW_RESIZABLE);
  if (d.shown == nullptr) return;
  // Present pacing is the device's own (a 60 Hz tick); the renderer must not
  // wait for the blank a second time.
  d.renderer = SDL_CreateRenderer(d.shown, -1, 0);
  if (d.renderer == nullptr) d.renderer = SDL_CreateRenderer(d.shown, -1, SDL_RENDERER_SOFTWARE);
  if (d.renderer == nullptr) {
    CloseShown(d);
    return;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  d.window = window;
  SDL_SetRenderDrawColor(d.renderer, 0, 0, 0, 255);
  SDL_RenderClear(d.renderer);
  SDL_RenderPresent(d.renderer);
}

void WindowRemoved(WindowId window) {
  Desk& d = D();
  if (d.window != window || window == 0) return;
  CloseShown(d);
}

void TitleChanged(WindowId window, const std::string& title) {
  Desk& d = D();
  if (d.shown != nullptr && d.window == window) SDL_SetWindowTitle(d.shown, title.c_str());
}

void CursorShown(bool shown) {
  if (D().started) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

void PumpEvents() {
  Desk& d = D();
  if (!d.started) return;
  SDL_Event e;
  bool closed = false;
  while (SDL_PollEvent(&e) != 0) {
    if (e.type == SDL_WINDOWEVENT) {
      closed = closed || e.window.event == SDL_WINDOWEVENT_CLOSE;
      OnWindowEvent(d, e.window);
    } else if (e.type == SDL_QUIT) {
      // After the last window's close button the display layer quits too,
      // and that close was already sent. A quit alone comes from a signal
      // (Ctrl+C in the terminal, a kill): the game asks as for the close
      // button instead of ignoring it.
      if (!closed && d.window != 0) PostWindowMessage(d.window, kMsgSystemCommand, kSysCmdClose, 0);
    } else if (IsAltEnter(e)) {
      ToggleFullScreen(d);
    } else if (d.handler != nullptr) {
      if (d.onCard) ToFrameEvent(d, &e);
      d.handler(&e);
    }
  }
}

}  // namespace desk

namespace test {

std::vector<std::uint32_t> ReadShownPixels(int* width, int* height) {
  Desk& d = D();
  std::vector<std::uint32_t> pixels;
  int w = 0, h = 0;
  if (d.onCard) {
    SDL_GL_GetDrawableSize(d.shown, &w, &h);
    pixels = d.cardRead(w, h);
    if (width != nullptr) *width = pixels.empty() ? 0 : w;
    if (height != nullptr) *height = pixels.empty() ? 0 : h;
    return pixels;
  }
  if (d.renderer == nullptr || SDL_GetRendererOutputSize(d.renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return pixels;
  }
  pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  // The whole output, bars included: the logical size would clip to the frame.
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(d.renderer, &lw, &lh);
  SDL_RenderSetLogicalSize(d.renderer, 0, 0);
  SDL_Rect all{0, 0, w, h};
  SDL_RenderSetViewport(d.renderer, &all);
  const int read = SDL_RenderReadPixels(d.renderer, &all, SDL_PIXELFORMAT_RGB888, pixels.data(), w * 4);
  SDL_RenderSetLogicalSize(d.renderer, lw, lh);
  if (read != 0) pixels.clear();
  if (width != nullptr) *width = read == 0 ? w : 0;
  if (height != nullptr) *height = read == 0 ? h : 0;
  return pixels;
}

bool DeskFullScreen() { return D().fullScreen; }

std::uint32_t DeskWindowEventId() { return D().shown == nullptr ? 0 : SDL_GetWindowID(D().shown); }

}  // namespace test

}  // namespace platform::win
