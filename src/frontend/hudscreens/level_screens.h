// Three small screens around the level flow: the profile statistics screen
// (the player's five activity bars and profile label; in its saving form
// the prompt waits for the profile save), the level start screen (a level's
// title, description and the sparks, puzzles and chains completed, OK or
// cancel) and the splash HUD shown when the splash screen ends; and the
// flows that show them: the profile flow (profile statistics alone, or the
// level start followed by the statistics in the saving form) and the splash
// flow. `NotifyCoverflowThumbnailLoaded` tells the HUD's coverflow that a
// thumbnail picture has arrived.
//
// Game facts come from the installed `HudScreenHost`. Main thread only. A
// screen whose movie does not load is still built and never ends.
#ifndef ZANVIL_FRONTEND_HUDSCREENS_LEVEL_SCREENS_H_
#define ZANVIL_FRONTEND_HUDSCREENS_LEVEL_SCREENS_H_

#include <cstdint>
#include <string>

#include "frontend/hudscreens/control_screens.h"
#include "frontend/screens/fe_screen.h"

class FeProfileStats : public FeScreen {
 public:
  // Saving form: the profile is saved first and the prompt (the accept
  // button, then the outro) comes only once the save is over.
  static FeProfileStats* Create(bool savingForm, FeDelegate owner);
  ~FeProfileStats() override;
  bool PromptShown() const { return mPromptShown; }

 private:
  explicit FeProfileStats(MovieSlot* slot);
  static void OnOK(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnProfileShown(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnSaved(void* screen);
  static void OnPromptDone(void* screen);
  void ShowPrompt();
  void PlayOutroOnce();
  void Finish();

  FeDelegate mOwner;
  FreshPressTask* mPrompt = nullptr;
  Presentation::Task* mSaveWait = nullptr;
  bool mSavingForm = false;
  bool mOutroPlayed = false;
  bool mOutroEnded = false;
  bool mPromptShown = false;
  bool mFinished = false;
};

// What the level start screen shows of a level loader (its LevelName and
// NumSparksInLevel).
struct LevelLoaderFacts {
  std::string levelName;
  int32_t numSparksInLevel = 0;
};

// The level start screen's counts: sparks got of max, puzzles done of 10,
// chains done of 5; all 0 for the free level.
struct LevelStartCounts {
  int32_t sparks = 0, sparksMax = 0, puzzles = 0, puzzlesMax = 0, chains = 0, chainsMax = 0;
};
LevelStartCounts ComputeLevelStartCounts(const char* levelName, const LevelLoaderFacts& loader);

class FeLevelInfo : public FeScreen {
 public:
  static FeLevelInfo* Create(const char* levelName, FeDelegate ok, FeDelegate cancel,
                             const LevelLoaderFacts& loader);
  ~FeLevelInfo() override;
  bool Accepted() const { return mAccepted; }

 private:
  explicit FeLevelInfo(MovieSlot* slot);
  static void OnOK(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnCancel(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  void Choose(int32_t result);

  FeDelegate mOK, mCancel;
  LevelLoaderFacts mLoader;
  int32_t mResult = 0;
  bool mClosing = false;
  bool mAccepted = false;
};

class FeSplashHUD : public FeScreen {
 public:
  static FeSplashHUD* Create();

 private:
  explicit FeSplashHUD(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {}
};

// The profile screens' flow: one screen at a time in its own slot.
class FeProfileFlow {
 public:
  FeProfileFlow() = default;
  ~FeProfileFlow() { Release(); }
  FeProfileFlow(const FeProfileFlow&) = delete;
  FeProfileFlow& operator=(const FeProfileFlow&) = delete;

  // Mode 1 is the saving form; `owner` runs when the screen has gone.
  void ShowProfileStatsScreen(FeDelegate owner, int32_t mode);
  // The level start screen; OK goes on to the profile statistics in the
  // saving form and then `accepted`; cancel releases it and calls
  // `cancelled`.
  void ShowLevelStartScreen(FeDelegate accepted, FeDelegate cancelled, const LevelLoaderFacts& loader,
                            const char* levelName);
  void Release();
  FeScreen* Screen() const { return mSlot.screen; }

 private:
  static void OnScreenFinished(void* flow);
  static void OnLevelAccepted(void* flow);
  static void OnLevelCancelled(void* flow);

  FeScreenSlot mSlot{nullptr, 1, 2};
  FeDelegate mExit, mCancelled;
};

namespace FeSplashScreenFlow {
// Holds focus level 2 for the splash slot and shows the splash HUD there;
// `owner` runs at once. The screen stays until the slot is released.
void Run(FeDelegate owner);
// Lets the splash HUD go with its focus.
void Release();
}  // namespace FeSplashScreenFlow

void NotifyCoverflowThumbnailLoaded(const char* name);

#endif  // ZANVIL_FRONTEND_HUDSCREENS_LEVEL_SCREENS_H_
