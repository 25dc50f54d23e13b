// The movie player's picture in the game program: the draw hook of the movie
// video renderer puts each converted frame into a texture of the frame's size
// (made on the first frame, written through a lock every frame after) and
// draws the renderer's bars and movie quad with it as screen-space quads on
// the playback's render layer; the subtitle line on show is set in the shader
// core's console font over the lower part of the movie quad (or where its
// alignment says), one quad a letter, in front of the movie. Quads are in
// pixels of the render target current at the draw (the back buffer when
// none is).
//
// Main thread only (the movie module draws from its RenderFrame phase). A
// texture or render object the shader core refuses drops that frame's draw
// and is tried again at the next frame; nothing is counted for it.
#ifndef ZANVIL_BOOT_VIDEO_MOVIE_VIDEO_LINK_H_
#define ZANVIL_BOOT_VIDEO_MOVIE_VIDEO_LINK_H_

#include <cstdint>

struct MovieVideoDrawCounts {
  uint64_t frames = 0;     // movie frames drawn
  uint64_t subtitles = 0;  // subtitle lines drawn
};

void InstallMovieVideoLink();
// Lets go of the texture and render objects (before the shader core's
// render objects and textures stop) and removes the hook.
void RemoveMovieVideoLink();
MovieVideoDrawCounts GetMovieVideoDrawCounts();

#endif  // ZANVIL_BOOT_VIDEO_MOVIE_VIDEO_LINK_H_
