// The device's pixel work on a graphics card through OpenGL 3.3 (core
// profile): the shader programs of shader_programs.h and the stage
// combiners as GLSL reading the same registers, render targets as frame
// buffers, the device's texture formats, and its blend, depth, stencil,
// cull, scissor, colour-write and alpha-test states. Surfaces are made on
// the card the first time a draw needs them and uploaded again whenever
// their memory changed; a surface drawn on the card is read back only when
// its memory is read (a lock, SyncToMemory).
//
// It draws in whatever context is current when started and must stay
// current while in use (main thread only). It lives inside the device's own
// folder because it reads the device's bound state and its objects' memory,
// which are the device's private parts.
#ifndef ZANVIL_PLATFORM_D3D9_GL_DEVICE_H_
#define ZANVIL_PLATFORM_D3D9_GL_DEVICE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d9 {

class Surface;

// Whether the current context is OpenGL 3.3 or later; *why says why not.
bool CurrentContextOffersGl33(std::string* why);

// Starts drawing through the current context (the device's draws, clears
// and copies from now on); false, with the reason, when it cannot (no 3.3
// context, a program that does not build). Idempotent.
bool StartGlDraws(std::string* why);
// Whether DXT textures go to the card as their compressed blocks when the
// driver takes them (on by default); off, they are decoded to 32-bit texels
// first, as for a driver without block compression. Read when the card
// starts.
void AllowCompressedUploads(bool allowed);
// Whether the running card takes them so.
bool GlUploadsBlocks();
// Called before each use of the card when set: makes the card's context
// current again where something else (a window's own renderer) shares the
// thread.
void SetGlContextKeeper(void (*make_current)());
// Back to the software rasteriser: every surface the card drew into is read
// back into its memory first, then the card's objects are let go. Call with
// the context still current.
void StopGlDraws();
bool GlDrawsInUse();
// Waits until the card has drawn everything asked of it so far.
void FinishGlDraws();

// A short name of the context's renderer, for the start report.
std::string GlRendererName();
// Whether the context's renderer draws on the processor (a software
// driver such as Mesa's llvmpipe) rather than on a graphics card.
bool GlRendererIsSoftware();

// Showing frames in a window whose own framebuffer the context draws to:
// the surface (a colour surface the card drew) is what the window shows
// from now on, until another is given or it goes.
void ShowInWindow(const Surface* surface);
// Draws the shown surface into the current window's framebuffer (width x
// height), scaled with its aspect kept between black bars; the caller swaps.
// False (the window all black) when nothing is shown.
bool PaintShownInWindow(int width, int height);
// The window's pixels with the shown surface painted, top row first, each
// 0x00RRGGBB; read from the framebuffer before it is swapped.
std::vector<std::uint32_t> ReadWindowPixels(int width, int height);
// Where a frame of the first size goes in a window of the second with its
// aspect kept: its corner and size.
void LetterBox(int frame_width, int frame_height, int width, int height, int* x, int* y, int* shown_width,
               int* shown_height);

}  // namespace platform::d3d9

#endif  // ZANVIL_PLATFORM_D3D9_GL_DEVICE_H_
