// The front end's movie layer as the program wires it: the kit interface
// object with the game's answers (language code, back-buffer size, the
// game's pointer release), the movie renderer's shader-core side, the
// string manager's string-table look-up, the boot flow's first interface
// movie and the run summary's line of the movies that were opened.
//
// The renderer draws through the shader-core back end onto the "FE" layer;
// its sizes and fallback flag are the device's. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_MOVIE_LAYER_LINK_H_
#define ZANVIL_BOOT_STARTUP_MOVIE_LAYER_LINK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform::moviekit {
struct DrawnWords;
}

// The movie boot flow opens first.
constexpr const char* kBootInterfaceMovie = "FeTitleScreen.gfx";

// Before the game services make the movie loader.
void InstallMovieLayerLink();
void RemoveMovieLayerLink();
// The boot flow's first screen, through the movie manager; false (with a
// report) when the movie cannot be opened.
bool OpenFirstInterfaceMovie();
// "zanvil: summary: interface movies opened: ..." with the renderer's counts.
void PrintMovieLayerSummary();
uint64_t MovieLayerPrimitivesDrawn();
// Lets go of the back end's render objects and textures (before the shader
// core's render objects and textures stop).
void ReleaseMovieLayerDrawing();

// One whole frame's movies, bottom first: each text or button of an upper
// movie drawn over a lower movie's where no panel between hides the lower
// one, as "upper movie<TAB>its words<TAB>lower movie<TAB>its words". The
// drawn-texts file (ZANVIL_DRAWN_TEXTS) lists them as overlaps.
std::vector<std::string> DrawnFrameOverlaps(const std::vector<platform::moviekit::DrawnWords>& frame);

#endif  // ZANVIL_BOOT_STARTUP_MOVIE_LAYER_LINK_H_
