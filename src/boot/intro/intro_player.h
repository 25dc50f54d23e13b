// The intro movie as the program plays it until the movie player lands: the
// intro task of the game asks for "Movies/<folder>/Zanvil.vp6", and this
// player reads the file from the game's archives, cuts it into frames with
// the movie containers' parsers (AVI, FLV or the chunked format, told apart
// by their first bytes) and decodes the video frames with the movie video
// decoder as the frames fall due, so the task sees the frame on show. The
// sound track and drawing wait for the movie player and the renderer.
//
// `StartIntroMovie` makes the task and starts it, `AdvanceIntroMovie` runs
// it once per drawn frame with the frame's seconds, and the task ends (and
// is destroyed) when the movie has played out or the player skipped it;
// `StopIntroMovie` ends it early at shutdown.
//
// Threading: main thread only. Bad input: a missing or oversized file, a
// stream the containers refuse or one without video plays nothing and ends
// the task at its next update; a damaged frame is counted and the picture
// before it stays on show.
#pragma once

#include <cstdint>
#include <string>

struct IntroRunReport {
  std::string path;  // "" until a movie was asked for
  bool found = false;
  int32_t width = 0, height = 0;
  float framesPerSecond = 0;
  int32_t frames = 0;       // video frames in the file
  int32_t decoded = 0;      // frames decoded and shown
  int32_t damaged = 0;      // frames the decoder refused
  int32_t eventsFired = 0;  // sound events of the intro's data that fired
  bool finished = false;    // the task ended
};

void StartIntroMovie();
void AdvanceIntroMovie(float seconds);
void StopIntroMovie();
const IntroRunReport& GetIntroRunReport();
