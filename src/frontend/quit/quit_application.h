// The quit screen and its quit sequence. Show puts a screen without a movie
// into the quit slot, takes input focus level 5 (nothing below answers the
// player while the game goes) and starts the quit task: when the game flow
// is running a level it first stops play and saves through the save-now
// task and waits for it, then fades the picture out for half a second, unloads the level and
// posts the quit message (code 0). While the screen shows, sQuitScreen
// points at it; the window procedure tests it before showing it again.
//
// What the sequence needs of the rest of the game (the game flow's state,
// the save-now task, the fade, unloading the level) comes through
// `QuitHooks`; a missing hook is a step with nothing to do. Without a task
// handler nothing would ever run the sequence, so Show posts the quit
// message at once and says so.
//
// Threading: main thread only.
#ifndef ZANVIL_FRONTEND_QUIT_QUIT_APPLICATION_H_
#define ZANVIL_FRONTEND_QUIT_QUIT_APPLICATION_H_

#include <cstdint>

class FeScreen;

struct QuitHooks {
  bool (*gameRunning)() = nullptr;   // the game flow is in GameRunning
  // Play ends before the save: a level is saved as built, and a save that
  // waited for building to come back would hold the quit for good.
  void (*stopPlay)() = nullptr;
  bool (*startSaveNow)() = nullptr;  // false when none could be started
  bool (*saveNowRunning)() = nullptr;
  void (*startFadeOut)(float seconds) = nullptr;
  bool (*fadeFinished)() = nullptr;  // the fade has run its duration
  void (*unloadLevel)() = nullptr;
  void (*postQuit)(int32_t code) = nullptr;  // the platform's by default
};

class FeQuitApplication {
 public:
  struct Delegate {
    void (*function)(void* context) = nullptr;  // null: nothing to call
    void* context = nullptr;
  };

  static constexpr float kFadeSeconds = 0.5f;

  static void SetHooks(const QuitHooks& hooks);
  // The delegate is stored, not called: the program ends instead.
  static void Show(const Delegate& owner);
  static void Close();
  // The step the quit task is at (0-4), -1 without one.
  static int32_t TaskStep();

  static FeQuitApplication* sQuitScreen;
  FeScreen* screen = nullptr;
  Delegate owner;
};

#endif  // ZANVIL_FRONTEND_QUIT_QUIT_APPLICATION_H_
