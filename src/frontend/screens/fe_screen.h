// Screens: one interface movie in a movie slot plus the game-side object
// that binds the movie's event calls to game functions (an event table) and
// answers its external calls first (the command handler). Flows show their
// one screen through an `FeScreenSlot` record, which sets the movie's draw
// level and input mode; `ReleaseScreen` destroys the screen and then frees
// its movie slot. There is no screen stack.
//
// Event handlers follow one convention: a handler without an argument acts
// only on calls without arguments, a handler of one argument only on calls
// with exactly one. A screen whose movie failed to load (null slot) binds
// nothing and every movie call of it does nothing.
//
// Main thread only: screens are made, shown, called back by the movie kit
// and released inside the game update and the kit's advance.
#ifndef ZANVIL_FRONTEND_SCREENS_FE_SCREEN_H_
#define ZANVIL_FRONTEND_SCREENS_FE_SCREEN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/gfx/gfx_manager.h"

// {function, context}: an empty delegate calls nothing, so any delegate may
// always be called.
struct FeDelegate {
  void (*function)(void* context) = nullptr;
  void* context = nullptr;
  void operator()() const {
    if (function != nullptr) function(context);
  }
};

struct FeResultDelegate {
  void (*function)(void* context, int32_t value) = nullptr;
  void* context = nullptr;
  void operator()(int32_t value) const {
    if (function != nullptr) function(context, value);
  }
};

class FeScreen;

struct FeScreenEvent {
  const char* name;
  void (*handler)(FeScreen* screen, MovieValue* result, const MovieValue* args, int32_t count);
};

class FeCommandHandler {
 public:
  virtual ~FeCommandHandler() = default;
  // True when the call was consumed; the default consumes nothing.
  virtual bool HandleCommand(const char* method, const MovieValue* args, int32_t count);
};

// Consumes "OnExitScreen" (the whole name, case as written) by calling the
// screen's exit delegate.
class FeExitCommandHandler : public FeCommandHandler {
 public:
  explicit FeExitCommandHandler(FeScreen* screen) : screen_(screen) {}
  bool HandleCommand(const char* method, const MovieValue* args, int32_t count) override;

 private:
  FeScreen* screen_;
};

class FeScreenBase {
 public:
  explicit FeScreenBase(MovieSlot* slot) : mMovieSlot(slot) {}
  virtual ~FeScreenBase() = default;
  FeScreenBase(const FeScreenBase&) = delete;
  FeScreenBase& operator=(const FeScreenBase&) = delete;

  MovieSlot* GetMovieSlot() const { return mMovieSlot; }
  // The object the event table is bound on ("_root" or a path below it);
  // empty when nothing was bound.
  const std::string& RootPath() const { return mRoot; }
  bool HasMovie() const { return mMovieSlot != nullptr && mMovieSlot->IsLoaded(); }
  // Calls a method of the movie; false (nothing done) without a movie.
  bool Invoke(const char* path, const char* format = "", const std::vector<MovieValue>& values = {}) const;

 protected:
  std::string mRoot;
  MovieSlot* mMovieSlot;
};

class FeScreen : public FeScreenBase {
 public:
  // Binds [first, last) on `path` of the movie and makes the screen's
  // command handler the movie's user data.
  FeScreen(MovieSlot* slot, const FeScreenEvent* first, const FeScreenEvent* last,
           const char* path = "_root");
  ~FeScreen() override;

  // Binds a table on `path`; the output is the bound object's path, empty
  // when the movie or the object does not exist.
  bool BindEvents(const char* path, const FeScreenEvent* first, const FeScreenEvent* last);

  // Replaces the command handler (the screen keeps ownership).
  void SetCommandHandler(std::unique_ptr<FeCommandHandler> handler);
  FeCommandHandler* CommandHandler() const { return mHandler.get(); }

  static void SetDrawLevel(FeScreen* screen, int32_t level);
  // Asks the screen's movie to play its outro ("_level0.PlayOutro"); the
  // movie answers with its outro-end event. Nothing without a movie.
  static void PlayOutro(FeScreen* screen);

  FeDelegate mExit;

 private:
  struct Link;
  std::shared_ptr<Link> mLink;  // cut by the destructor, so late calls reach nothing
  std::unique_ptr<FeCommandHandler> mHandler;
};

// The movie file of a screen class: its name plus ".gfx".
std::string ScreenMovieFile(const char* name);

// Loads the screen's movie (draw level 0, flags 1); null when it cannot be
// loaded, and the screen is then built without a movie.
MovieSlot* LoadScreenMovie(const char* file);

struct FeScreenSlot {
  FeScreen* screen = nullptr;
  int32_t drawLevel = 0;
  int32_t mode = 0;  // 0 ordinary, 1 no input, 2 hit reports 1, 3 key stop

  static FeScreen* Show(FeScreenSlot* slot, FeScreen* screen);
};

// Destroys *holder (if any), then frees its movie slot, then nulls *holder.
template <typename T>
void ReleaseScreen(T** holder);
void ReleaseScreenObject(FeScreen* screen);

template <typename T>
void ReleaseScreen(T** holder) {
  if (holder == nullptr) return;
  FeScreen* screen = *holder;
  *holder = nullptr;
  ReleaseScreenObject(screen);
}

// The fixed slots of the front end.
FeScreenSlot& DialogScreenSlot();       // level 1, mode 2 (level follows each dialog)
FeScreenSlot& QuitScreenSlot();         // level 5, mode 2
FeScreenSlot& ActivePopupScreenSlot();  // level 6, mode 0
FeScreenSlot& MessageFlowScreenSlot();  // level 1, mode 2
FeScreenSlot& SplashScreenSlot();       // level 2, mode 2
void SetActivePopupScreen(FeScreen* screen);

// The kit's entry for movie calls: the calling screen's command handler
// first, then the game's named callbacks whatever the handler answered.
bool OnExternalInterfaceCall(const MovieSlot* movie, const char* name, const MovieValue* args, int32_t count,
                             MovieValue* reply);
void ConnectMovieCallsToScreens();

#endif  // ZANVIL_FRONTEND_SCREENS_FE_SCREEN_H_
