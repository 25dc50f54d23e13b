// The desk back end of the windows: for a person at a desk, the game's
// window is a real window on the display (SDL2), and the frames the game
// presents are shown in it. Without it (the default, and what tests and
// scripted runs use) windows stay headless records, as window.h describes.
//
// Chosen once at start (UseDesk). From then on the first window made opens
// a real window with the window's title, resizable; Alt+Enter switches it
// between a window and the full screen. The display's events become the
// messages the game's window procedure already answers: the close button is
// the system's close command, focus loss and minimising deactivate the
// window (minimising after its system command), focus regained and restoring
// activate it. The class's lock file is taken as for a headless window, so
// the one-copy rule holds. Every other event (keys, mouse, pads) goes to the
// handler the input layer installs. Events are read whenever the message
// queue is looked at (TakeNextMessage).
//
// PresentFrame uploads a frame of 32-bit pixels (blue, green, red, unused in
// memory order) to a streaming texture and shows it scaled to the window
// with its aspect kept: bars fill the rest. A frame the graphics card drew
// is shown by the card itself (ShowCardFrames), in the same place. Mouse positions reach the input
// layer in the frame's pixels, whatever the window's size; the cursor is put
// in the client area's (PlaceCursorAtFramePixel).
//
// Main thread only. Without a display UseDesk fails and says why.
#ifndef ZANVIL_PLATFORM_WIN_DESK_H_
#define ZANVIL_PLATFORM_WIN_DESK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform::win {

// Whether the environment names a display a window could open on (an X or
// Wayland display, or a video driver asked for by name).
bool DisplayNamed();
// Starts the display's video layer; false (with the reason in *error) when
// there is none. Nothing is opened until the first window is made.
bool UseDesk(std::string* error);
bool DeskInUse();
// Closes the real window and lets go of the display (the game's end).
void StopDesk();

// Shows one frame in the desk window; false without one or for bad sizes.
bool PresentFrame(const std::uint8_t* pixels, int width, int height, int pitch);

// The card's frames straight in the window. Set before the window is made
// (with the context of desk_gl.h open): the window is then made for OpenGL
// and takes that context, and a frame is shown by `paint` drawing it into
// the window's framebuffer (its width and height given) before the buffers
// swap; `read` gives the window's pixels as test::ReadShownPixels does.
// Where the window cannot take the context, frames come through
// PresentFrame as before.
using CardPaint = bool (*)(int width, int height);
using CardRead = std::vector<std::uint32_t> (*)(int width, int height);
void ShowCardFrames(CardPaint paint, CardRead read);
// Whether the window shows the card's frames itself.
bool DeskShowsCardFrames();
// Shows the card's frame of that size (paint draws it); false without such
// a window.
bool PresentCardFrame(int frame_width, int frame_height);
// The size the window opens at.
void FirstWindowSize(int* width, int* height);

// Writes what the window shows now, bars and all, read back from the display
// layer: a 24-bit TGA picture, top row first. False without a window or
// when the file cannot be written.
bool WriteShownPicture(const char* path);

// The input layer's reader of the display's other events; `event` is the
// display layer's event record.
using DeskEventHandler = void (*)(const void* event);
void SetDeskEventHandler(DeskEventHandler handler);

// Puts the cursor at a position in the client area's pixels.
void SetCursorPosition(int x, int y);
// Puts the cursor where the real mouse is: (x, y) in the shown frame's
// pixels, as the display layer reports them, mapped onto the window's client
// area, which the game's pointer measures against (the frame may be larger
// or smaller). Without a frame shown yet the position is taken as it is.
void PlaceCursorAtFramePixel(int x, int y);

namespace test {
// What the window shows now, read back: width * height pixels, each
// 0x00RRGGBB. Empty without a desk window.
std::vector<std::uint32_t> ReadShownPixels(int* width, int* height);
// Whether the desk window is in full screen.
bool DeskFullScreen();
// The display layer's id of the desk window (0 without one), which its
// events carry.
std::uint32_t DeskWindowEventId();
}  // namespace test

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_DESK_H_
