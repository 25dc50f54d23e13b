// The intro movie as the program plays it: the intro task of the game asks
// for "Movies/<folder>/Zanvil.vp6", and this player hands the request to the
// movie module, which reads the movie from the game's archives, decodes it
// on its own threads, shows it frame by frame and plays its sound. The
// module advances with the rendered frames; this file only watches.
//
// `StartIntroMovie` hands the task to a presentation video task, which
// starts it, runs it at every update and ends (and destroys) it when the
// movie has played out or the player skipped it; `AdvanceIntroMovie` watches
// the playback once per drawn frame with the frame's seconds;
// `StopIntroMovie` ends it early at shutdown.
//
// Threading: main thread only. Bad input: a movie the module cannot play
// reports its end at once and the task ends at its next update.
#ifndef ZANVIL_BOOT_INTRO_INTRO_PLAYER_H_
#define ZANVIL_BOOT_INTRO_INTRO_PLAYER_H_

#include <cstdint>
#include <string>

struct IntroRunReport {
  std::string path;         // "" until a movie was asked for
  bool found = false;       // the module started a playback
  int32_t frames = 0;       // video frames of the movie
  int32_t decoded = 0;      // frames shown
  float seconds = 0;        // from the request to the end of the movie
  int32_t eventsFired = 0;  // sound events of the intro's data that fired
  bool finished = false;    // the task ended
  bool damaged = false;     // the movie ended early: cut short or damaged
};

void StartIntroMovie();
void AdvanceIntroMovie(float seconds);
void StopIntroMovie();
// Started and not ended yet.
bool IntroMoviePlaying();
// The intro's pictures are over: every frame shown (or the movie ended at a
// damage, or there is none). The game clock waits for the pictures but not
// for the sound, so this moment is the same at any load.
bool IntroMoviePicturesOver();
const IntroRunReport& GetIntroRunReport();

#endif  // ZANVIL_BOOT_INTRO_INTRO_PLAYER_H_
