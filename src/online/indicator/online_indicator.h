// The online indicator: a framework module named "OnlineIndicatorManager"
// that shows the player the game is busy online, on the indicator movie
// "FeOnlineLoadingIcon.gfx" (a small corner indicator, and a loading message
// with a text). Online code raises and lowers numbered requests
// (OnlineIndicatorReason); once per frame Update picks the lowest raised one
// and tells the movie what to show: reasons 0-6 the loading message with
// their text, 7-11 the corner indicator (only after it was wanted for more
// than 0.125 s), 12 nothing. A screen that shows the indicators itself
// installs a hook that may handle an element instead of the movie.
//
// Threads: main thread only. Units: Update's time counts thirds of a
// millisecond. Every movie call is skipped while no movie is set.
#ifndef ZANVIL_ONLINE_INDICATOR_ONLINE_INDICATOR_H_
#define ZANVIL_ONLINE_INDICATOR_ONLINE_INDICATOR_H_

#include <cstdint>

#include "framework/module/module.h"

struct MovieSlot;

constexpr int kOnlineIndicatorReasons = 13;
constexpr const char* kOnlineIndicatorMovie = "FeOnlineLoadingIcon.gfx";

// The movie calls, so that tests can record them; the game's answer invokes
// the movie through the movie manager.
class OnlineIndicatorMovie {
 public:
  virtual ~OnlineIndicatorMovie() = default;
  virtual void Invoke(const char* path, const char* text) = 0;  // text null: no argument
  virtual void InvokeFlag(const char* path, bool flag) = 0;
  virtual void RequestFocus(const void* owner) = 0;
  virtual void ReleaseFocus(const void* owner) = 0;
};

// The movie manager's answer over one loaded movie slot.
OnlineIndicatorMovie* MovieSlotIndicator(MovieSlot* slot);

// Raises or lowers the busy request of that reason. Raising one first loads
// the indicator movie (draw level 3) when it is not loaded yet, so the first
// online user brings it up. Nothing while the module does not exist.
void RequestOnlineIndicator(int reason, bool on);

class OnlineIndicatorManager : public Module {
 public:
  enum Element { kCorner = 1, kMessage = 2 };
  // fn(context, element, wanted, handled out).
  using Hook = void (*)(void* context, int element, bool wanted, bool* handled);

  OnlineIndicatorManager();
  ~OnlineIndicatorManager() override;
  static OnlineIndicatorManager* sInstance;

  const char* GetName() const override { return "OnlineIndicatorManager"; }
  ModuleResult Init(void*) override { return ModuleResult::NotImplemented; }
  ModuleResult Shutdown() override { return ModuleResult::NotImplemented; }
  ModuleResult Start() override { return ModuleResult::NotImplemented; }
  ModuleResult Stop() override { return ModuleResult::NotImplemented; }
  ModuleResult Update(const int32_t* time) override;

  void ForceBothIndicatorsOff();
  void SetCornerIndicatorVisible(bool visible);
  void SetMovie(OnlineIndicatorMovie* movie) { mMovie = movie; }
  bool HasMovie() const { return mMovie != nullptr; }
  void SetHook(Hook hook, void* context) {
    mHook = hook;
    mHookContext = context;
  }
  void* HookContext() const { return mHookContext; }

  uint8_t mRequests[kOnlineIndicatorReasons] = {};
  bool cornerShown() const { return mCornerShown; }
  bool messageShown() const { return mMessageShown; }
  // How often the movie was told to show the loading message.
  int messageShows() const { return mMessageShows; }

 private:
  bool mCornerShown = false;
  bool mMessageShown = false;
  bool mCornerTimerRunning = false;
  int32_t mCornerTimerStart = 0;
  Hook mHook = nullptr;
  void* mHookContext = nullptr;
  bool mFocusHeld = false;
  bool mRefresh = false;
  int32_t mLastReason = kOnlineIndicatorReasons;
  OnlineIndicatorMovie* mMovie = nullptr;
  int mMessageShows = 0;
};

#endif  // ZANVIL_ONLINE_INDICATOR_ONLINE_INDICATOR_H_
