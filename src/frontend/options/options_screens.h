// The options menu's audio and video screens and the flow that runs them.
//
// `FeOptionsAudio` steps the sound-effect and music volumes through ten
// slider frames (frame = trunc(volume x 0.09 + 0.045) + 1; back to a volume
// with trunc((frame - 1) x 11.111111 + 0.5)), storing each step at once.
// `FeOptionsVideoResolution` steps through the display modes the device
// offers (at most 16, sorted by width then height when there are more than
// two, wrapping at both ends) and, on OK, writes the chosen mode index into
// the requested index that `FeOptionsFlow` reads. The flow applies a changed
// mode and asks the player to keep it: a dialog counts down ten seconds
// and, on "no", on its time-out or when it is cancelled, the previous mode
// comes back and the video screen shows again.
//
// Volumes are 0-100. Game facts (volumes, display modes, sounds, the save)
// come from the installed `OptionsHost`; the default host has no modes and
// volumes 100 and 78. Main thread only. A screen whose movie does not load
// is still built and never ends.
#ifndef ZANVIL_FRONTEND_OPTIONS_OPTIONS_SCREENS_H_
#define ZANVIL_FRONTEND_OPTIONS_OPTIONS_SCREENS_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

class FeDialog;

class OptionsHost {
 public:
  struct Mode {
    uint32_t width;
    uint32_t height;
  };
  static constexpr int kMaxModes = 16;

  virtual ~OptionsHost() = default;
  virtual int32_t SfxVolume() { return 100; }
  virtual int32_t MusicVolume() { return 78; }
  // Stores the volume in the profile and sets the sound engine's slider.
  virtual void SetSfxVolume(int32_t volume) { (void)volume; }
  virtual void SetMusicVolume(int32_t volume) { (void)volume; }
  virtual void PlaySoundByName(const char* name) { (void)name; }
  virtual void MarkStorageChanged() {}
  virtual void AutosaveNow() {}
  // Copies at most kMaxModes modes and answers the count.
  virtual int32_t DisplayModes(Mode* out) {
    (void)out;
    return 0;
  }
  virtual int32_t CurrentDisplayMode() { return 0; }
  // Switches the device to the mode and refits the movies; false when the
  // device refused (everything then stays as it was).
  virtual bool ApplyDisplayMode(int32_t index) {
    (void)index;
    return false;
  }
  // While the program's window is inactive the confirmation waits.
  virtual bool WindowInactive() { return false; }
};

// Installs the host (null: the default one).
void SetOptionsHost(OptionsHost* host);
OptionsHost& GetOptionsHost();

int32_t VolumeSliderFrame(int32_t volume);
int32_t SliderFrameVolume(int32_t frame);

class FeOptionsAudio : public FeScreen {
 public:
  static FeOptionsAudio* Create(FeDelegate owner);
  ~FeOptionsAudio() override;

 private:
  explicit FeOptionsAudio(MovieSlot* slot);
  void Step(bool music, int32_t step);
  static void OnSfxLower(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnSfxHigher(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnMusicLower(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnMusicHigher(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnOk(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnDestructor(FeScreen*, MovieValue*, const MovieValue*, int32_t);

  FeDelegate mOwner;
  bool mClosed = false;
};

class FeOptionsVideoResolution : public FeScreen {
 public:
  // `current` and `requested` are the flow's mode indexes; both are set to
  // the device's current mode.
  static FeOptionsVideoResolution* Create(FeDelegate owner, int32_t* current, int32_t* requested);
  ~FeOptionsVideoResolution() override;

  int32_t ModeCount() const { return mCount; }
  int32_t Selected() const { return mSelected; }
  OptionsHost::Mode SelectedMode() const { return mModes[mSelected]; }

 private:
  explicit FeOptionsVideoResolution(MovieSlot* slot);
  void ShowSelected();
  void Move(int32_t step);
  static void OnLower(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnHigher(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnOk(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnIntroComplete(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnDestructor(FeScreen*, MovieValue*, const MovieValue*, int32_t);

  FeDelegate mOwner;
  OptionsHost::Mode mModes[OptionsHost::kMaxModes] = {};
  int32_t mOrder[OptionsHost::kMaxModes] = {};
  int32_t mCount = 0;
  int32_t* mCurrent = nullptr;
  int32_t* mRequested = nullptr;
  bool mClosed = false;
  int32_t mSelected = 0;
};

// What the video screen and its confirmation ended with.
enum class ResolutionOutcome { kNone, kUnchanged, kKept, kReverted, kRefused };

class FeOptionsFlow {
 public:
  static constexpr int32_t kConfirmSeconds = 10;

  explicit FeOptionsFlow(FeScreenSlot slot = {nullptr, 1, 2}) : mSlot(slot) {}
  ~FeOptionsFlow() { Release(); }
  FeOptionsFlow(const FeOptionsFlow&) = delete;
  FeOptionsFlow& operator=(const FeOptionsFlow&) = delete;

  void ShowOptionsAudioScreen(FeDelegate exit);
  void ShowOptionsVideoScreen(FeDelegate exit);
  // The credits (options_credits.h); `exit` runs once they have ended.
  void ShowCreditsScreen(FeDelegate exit);
  void Release();
  bool CreditsShown() const { return mCredits; }

  FeScreen* Screen() const { return mSlot.screen; }
  int32_t CountDown() const { return mCountDown; }
  int32_t CurrentMode() const { return mCurrentMode; }
  int32_t RequestedMode() const { return mRequestedMode; }
  ResolutionOutcome LastOutcome() const { return mOutcome; }

 private:
  void ShowVideo();
  static void ScreenFinished(void* flow);
  static void CreditsFinished(void* flow);
  static void VideoFinished(void* flow);
  static void CountDownTick(void* flow, FeDialog* dialog);
  static void Answered(void* flow, int32_t answer);

  FeScreenSlot mSlot;
  FeDelegate mExit;
  int32_t mCountDown = 0;
  int32_t mCurrentMode = 0;
  int32_t mRequestedMode = 0;
  ResolutionOutcome mOutcome = ResolutionOutcome::kNone;
  bool mCredits = false;
};

#endif  // ZANVIL_FRONTEND_OPTIONS_OPTIONS_SCREENS_H_
