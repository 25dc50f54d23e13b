// The in-game HUD: one screen that owns the three interface movies drawn
// over a running level ("HUD.gfx" with its sub-movies at _level5 (sparks),
// _level6 (radial and context menus) and _level7 (coverflow and filter
// panel), "HUDInteractable.gfx" and "HUDMessage.gfx"), keeps the movies'
// pause state in step with the game flow, shows and hides the coverflow of
// thumbnails (loading it on first use and keeping its scroll position across
// a reload), and the builder with which the creation modes fill the
// coverflow.
//
// At most one screen exists; every gameplay part reaches it through
// `HUDScreen::Current` and does nothing without one or without its HUD
// movie. The screen lives as long as its lifetime task, a presentation task
// that ends once the game flow leaves GameRunning (or when the HUD flow
// removes it): the task's end releases the movies and calls the owner. What the screen needs of the game flow, the sounds, the radial menu,
// the filter panel and the creation modes goes through `HudScreenLinks`,
// installed once; its defaults do nothing (not paused, no sounds).
//
// Threading: main thread only. Bad input: the scroll position comes back
// from a movie and is used only when it is an array of two numbers; a movie
// that fails to load leaves its field null and every call on it is skipped.
#ifndef ZANVIL_GAMEPLAY_HUD_HUD_SCREEN_H_
#define ZANVIL_GAMEPLAY_HUD_HUD_SCREEN_H_

#include <cstdint>
#include <functional>

#include "frontend/gfx/gfx_manager.h"

namespace Presentation {
class Task;
}

class HudScreenLinks {
 public:
  virtual ~HudScreenLinks() = default;
  // Either pause flag of the game-flow state controller.
  virtual bool GamePaused() { return false; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  virtual bool RadialMenuLoading() { return false; }
  virtual void CloseRadialMenu() {}
  virtual void CloseFilterPanel() {}
  // The current creation mode lists its thumbnails (none current: nothing).
  virtual void FillThumbnails() {}
  virtual int32_t SparksTotal() { return 0; }
  virtual void ForcePlayPauseUpdate() {}
  // The thumbnail manager lets go of every coverflow thumbnail.
  virtual void ReleaseAllThumbnails() {}
};

enum class CoverflowLoad : int32_t { kNotLoaded = 0, kRequested = 1, kLoaded = 2 };

class HUDScreen {
 public:
  // Creates the one screen with its lifetime task (none without a task
  // handler) and loads its movies; null while one exists.
  static HUDScreen* Create(std::function<void()> owner);
  static HUDScreen* Current();
  // Ends the screen's life now: thumbnails and the three movies released,
  // flags cleared, the owner called, the screen gone. A listed lifetime task
  // is removed through the task handler; while the handler walks its list it
  // is marked finished and let go instead. Nothing without a screen.
  static void End();
  // Removes the lifetime task through the task handler, which ends the
  // screen as End does; false (nothing changes) while the handler is
  // updating its list. Without a task the screen ends at once. True without
  // a screen.
  static bool RemoveLifetimeTask();
  Presentation::Task* LifetimeTask() const { return mTask; }
  static void SetLinks(HudScreenLinks* links);  // null: the links that do nothing
  static HudScreenLinks& Links();

  void LoadMovies();
  void UpdateSparks();
  // Once a frame while the HUD movie is loaded.
  void UpdatePause();
  void ShowCoverflow(bool show);
  // The movie's "Coverflow" "SetIsLoaded" answer.
  void SetCoverflowLoaded(bool loaded);
  void SaveCoverflowPosition();
  void RestoreCoverflowPosition();
  // The movie's "RadialMenu" "Open" / "Close".
  void SetRadialMenuOpen(bool open) { mRadialMenuOpen = open; }
  bool IsRadialMenuOpen() const { return mRadialMenuOpen; }
  bool IsMenuOrCoverflowShown() const { return mRadialMenuOpen || mCoverflowShown; }
  bool CoverflowShown() const { return mCoverflowShown; }
  CoverflowLoad CoverflowLoadState() const { return mCoverflowLoad; }

  MovieSlot* HudMovie() const { return mHud; }
  MovieSlot* InteractableMovie() const { return mInteractable; }
  MovieSlot* MessageMovie() const { return mMessage; }
  bool PausedShown() const { return mPausedShown; }

 private:
  explicit HUDScreen(std::function<void()> owner) : mOwner(std::move(owner)) {}
  void ReleaseMovies();
  static void OnLifetimeTaskEnded(void* screen);
  static void Finish();

  std::function<void()> mOwner;
  Presentation::Task* mTask = nullptr;
  MovieSlot* mHud = nullptr;
  MovieSlot* mInteractable = nullptr;
  MovieSlot* mMessage = nullptr;
  bool mPausedShown = false;
  bool mRadialMenuOpen = false;
  bool mCoverflowShown = false;
  CoverflowLoad mCoverflowLoad = CoverflowLoad::kNotLoaded;
  float mSavedPosition[2] = {0, 0};
  bool mPositionSaved = false;
};

// The list a creation mode sends to the coverflow: four parallel columns
// (thumbnail names; numbers or id strings; two optional strings), built
// between Begin and Send. Without a HUD screen Begin fails and the rest of
// the fill does nothing.
class CoverflowData {
 public:
  bool Begin();
  void AddThumbnailWithId(const char* name, const char* id);
  void AddThumbnail(const char* name, int32_t number, const char* a = nullptr, const char* b = nullptr);
  // "_level7.CoverflowCreate" with the four columns as one array.
  void Send();
  int32_t Count() const { return mCount; }
  bool Created() const { return mCreated; }

 private:
  static void Put(MovieValue& column, int32_t index, MovieValue value);
  MovieValue mColumns[4];
  int32_t mCount = 0;
  bool mCreated = false;
};

#endif  // ZANVIL_GAMEPLAY_HUD_HUD_SCREEN_H_
