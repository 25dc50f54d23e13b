/*
 * Runs the audio and video options screens: each is built around a movie, answers that movie's
 * events and passes the player's choices to the installed host. FeOptionsFlow keeps the shown
 * screen in one slot. When a movie reports its end, the screen calls the owner delegate it was
 * given, and the flow releases the screen and runs the caller's exit. For video the flow first
 * compares the two mode indexes the screen wrote, applies a changed mode and asks for
 * confirmation. Either screen can be deleted inside the owner call.
 */
#include "frontend/options/options_screens.h"

#include <cstdio>
#include <iterator>
#include <new>
#include <utility>

#include "frontend/credits/options_credits.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/strings/string_manager.h"

namespace {

OptionsHost gDefaultHost;
// Not null at any time, because SetOptionsHost swaps null for the default host, so callers use the
// reference without a check. The host is not owned here and has to outlive its installation.
OptionsHost* gHost = &gDefaultHost;

constexpr const char* kResolutionString = "$GUI_VIDEO_RESOLUTION";
constexpr const char* kChangedBody = "$GUI_OPTIONS_RESOLUTION_CHANGED_DIALOG_BODY_TEXT";

MovieValue Num(int32_t v) { return MovieValue::Number(v); }

void RequestFocus(FeScreen* screen, int32_t level) {
  ScaleformGFxManager::RequestInputFocus(level, screen, __FILE__, __LINE__);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void SetOptionsHost(OptionsHost* host) { gHost = host != nullptr ? host : &gDefaultHost; }
OptionsHost& GetOptionsHost() { return *gHost; }

// The 0.045 carries volumes that lost a fraction in storing over the next frame's edge. Volume 11
// gives 0.99 + 0.045 = 1.035, so frame 2; without it the answer would be frame 1, and a step up
// would store 11 again and get stuck. Clamping first keeps the frame within 1 to 10.
int32_t VolumeSliderFrame(int32_t volume) {
  return static_cast<int32_t>(Clamp(volume, 0, 100) * 0.09 + 0.045) + 1;
}

// Adding 0.5 before the cast rounds to the nearest volume: frame 9 gives 8 x 11.111111 = 88.89,
// plus 0.5, so 89. The volume of each frame leads back to that same frame in VolumeSliderFrame.
int32_t SliderFrameVolume(int32_t frame) {
  return static_cast<int32_t>((Clamp(frame, 1, 10) - 1) * 11.111111 + 0.5);
}

// ---- audio ----

FeOptionsAudio::FeOptionsAudio(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_Destructor", &FeOptionsAudio::OnDestructor},
                                          {"Event_SFXLower", &FeOptionsAudio::OnSfxLower},
                                          {"Event_SFXHigher", &FeOptionsAudio::OnSfxHigher},
                                          {"Event_MusicLower", &FeOptionsAudio::OnMusicLower},
                                          {"Event_MusicHigher", &FeOptionsAudio::OnMusicHigher},
                                          {"Event_OK", &FeOptionsAudio::OnOk}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

// Needed for a screen the flow releases before its movie has ended; after a normal end
// OnDestructor has already given up the focus.
FeOptionsAudio::~FeOptionsAudio() { ScaleformGFxManager::ReleaseInputFocus(this); }

FeOptionsAudio* FeOptionsAudio::Create(FeDelegate owner) {
  FeOptionsAudio* screen = new (std::nothrow) FeOptionsAudio(LoadScreenMovie("FeOptionsAudio.gfx"));
  if (screen == nullptr) return nullptr;
  screen->mOwner = owner;
  RequestFocus(screen, 1);
  OptionsHost& host = GetOptionsHost();
  screen->Invoke("_root.SetSFXSliderFrameNumber", "%d", {Num(VolumeSliderFrame(host.SfxVolume()))});
  screen->Invoke("_root.SetMusicSliderFrameNumber", "%d", {Num(VolumeSliderFrame(host.MusicVolume()))});
  return screen;
}

// Works from the volume the host holds, not from a frame kept here: 78 is frame 8, a step up makes
// 9, and 89 is stored. At either end the clamp holds the frame, but the beep, the store and the
// change mark still happen.
void FeOptionsAudio::Step(bool music, int32_t step) {
  OptionsHost& host = GetOptionsHost();
  host.PlaySoundByName(music ? "GUI_music_volume_beep_start" : "GUI_sfx_volume_beep_start");
  const int32_t frame = Clamp(VolumeSliderFrame(music ? host.MusicVolume() : host.SfxVolume()) + step, 1, 10);
  if (music)
    host.SetMusicVolume(SliderFrameVolume(frame));
  else
    host.SetSfxVolume(SliderFrameVolume(frame));
  Invoke(music ? "_root.SetMusicSliderFrameNumber" : "_root.SetSFXSliderFrameNumber", "%d", {Num(frame)});
  host.MarkStorageChanged();
}

void FeOptionsAudio::OnSfxLower(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsAudio*>(s)->Step(false, -1);
}
void FeOptionsAudio::OnSfxHigher(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsAudio*>(s)->Step(false, 1);
}
void FeOptionsAudio::OnMusicLower(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsAudio*>(s)->Step(true, -1);
}
void FeOptionsAudio::OnMusicHigher(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsAudio*>(s)->Step(true, 1);
}

void FeOptionsAudio::OnOk(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  auto* self = static_cast<FeOptionsAudio*>(s);
  // Further OK events while the movie is hiding are ignored; the owner hears of the end only from
  // OnDestructor.
  if (self->mClosed) return;
  self->mClosed = true;
  // The movie may end (and this screen go) inside the call.
  self->Invoke("_root.Hide");
}

void FeOptionsAudio::OnDestructor(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  auto* self = static_cast<FeOptionsAudio*>(s);
  ScaleformGFxManager::ReleaseInputFocus(self);
  // Copied to a local because the call can delete the screen that holds mOwner. The focus is given
  // up before it, so whatever the owner opens asks for focus after this screen has let go.
  const FeDelegate owner = self->mOwner;
  owner();  // may release this screen
  // Saves once as the screen ends rather than at each step. It must use only the host, as self may
  // be gone by now.
  GetOptionsHost().AutosaveNow();
}

// ---- video ----

FeOptionsVideoResolution::FeOptionsVideoResolution(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {
      {"Event_Destructor", &FeOptionsVideoResolution::OnDestructor},
      {"Event_ResolutionLower", &FeOptionsVideoResolution::OnLower},
      {"Event_ResolutionHigher", &FeOptionsVideoResolution::OnHigher},
      {"Event_OK", &FeOptionsVideoResolution::OnOk},
      {"Event_OnScreenIntroComplete", &FeOptionsVideoResolution::OnIntroComplete}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeOptionsVideoResolution::~FeOptionsVideoResolution() { ScaleformGFxManager::ReleaseInputFocus(this); }

FeOptionsVideoResolution* FeOptionsVideoResolution::Create(FeDelegate owner, int32_t* current,
                                                           int32_t* requested) {
  auto* screen = new (std::nothrow) FeOptionsVideoResolution(LoadScreenMovie("FeOptionsVideo.gfx"));
  if (screen == nullptr) return nullptr;
  screen->mOwner = owner;
  RequestFocus(screen, 1);
  screen->mCurrent = current;
  screen->mRequested = requested;
  OptionsHost& host = GetOptionsHost();
  OptionsHost::Mode modes[OptionsHost::kMaxModes] = {};
  // A host answering more than it copied must not take the table past its end.
  screen->mCount = Clamp(host.DisplayModes(modes), 0, OptionsHost::kMaxModes);
  // mOrder maps a place in the shown list to the device's mode index and has to move together with
  // mModes. Places past the count hold -1, so they can't match a real mode.
  for (int32_t i = 0; i < OptionsHost::kMaxModes; ++i) {
    screen->mModes[i] = modes[i];
    screen->mOrder[i] = i < screen->mCount ? i : -1;
  }
  const int32_t mode = host.CurrentDisplayMode();
  // Both indexes start at the device's mode, so an OK without a step, or with an empty list,
  // leaves them equal and the flow sees no change.
  if (current != nullptr) *current = mode;
  if (requested != nullptr) *requested = mode;
  if (screen->mCount > 2) {
    // Bubble sort, repeated until a pass swaps nothing; equal modes are not swapped, so it ends.
    // Device modes 1024x768, 640x480, 1280x720, 1024x600 give mOrder 1, 3, 0, 2.
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (int32_t i = 0; i + 1 < screen->mCount; ++i) {
        const OptionsHost::Mode a = screen->mModes[i], b = screen->mModes[i + 1];
        if (a.width > b.width || (a.width == b.width && a.height > b.height)) {
          std::swap(screen->mModes[i], screen->mModes[i + 1]);
          std::swap(screen->mOrder[i], screen->mOrder[i + 1]);
          swapped = true;
        }
      }
    }
  }
  // Finds the list place of the device's mode after sorting: with mOrder 1, 3, 0, 2 and mode 0 the
  // selection is 2. If no place matches, the selection stays at 0.
  for (int32_t i = 0; i < screen->mCount; ++i) {
    if (screen->mOrder[i] == mode) screen->mSelected = i;
  }
  screen->ShowSelected();
  return screen;
}

void FeOptionsVideoResolution::ShowSelected() {
  if (mCount <= 0) return;
  // Two 32-bit numbers of ten digits, the "x" and the terminator need 22 bytes at most.
  char text[32];
  std::snprintf(text, sizeof text, "%ux%u", mModes[mSelected].width, mModes[mSelected].height);
  StringManager::SetDynamicString(kResolutionString, text);
  Invoke("_root.ChangeResolutionText");
}

void FeOptionsVideoResolution::Move(int32_t step) {
  if (mCount <= 0) return;
  // Adding mCount keeps the left side from going negative on a step down: with four modes, place 0
  // and step -1 give 3 % 4 = 3, the last one.
  mSelected = (mSelected + step + mCount) % mCount;
  ShowSelected();
}

void FeOptionsVideoResolution::OnLower(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsVideoResolution*>(s)->Move(-1);
}
void FeOptionsVideoResolution::OnHigher(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsVideoResolution*>(s)->Move(1);
}
void FeOptionsVideoResolution::OnIntroComplete(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsVideoResolution*>(s)->ShowSelected();
}

void FeOptionsVideoResolution::OnOk(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  auto* self = static_cast<FeOptionsVideoResolution*>(s);
  if (self->mClosed) return;
  self->mClosed = true;
  // Translates the list place back to the device's index. It must be written before the hide call,
  // because the movie's end leads to VideoFinished, which reads it.
  if (self->mRequested != nullptr && self->mCount > 0) *self->mRequested = self->mOrder[self->mSelected];
  // The movie may end (and this screen go) inside the call.
  self->Invoke("_root.Hide");
}

void FeOptionsVideoResolution::OnDestructor(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  auto* self = static_cast<FeOptionsVideoResolution*>(s);
  ScaleformGFxManager::ReleaseInputFocus(self);
  const FeDelegate owner = self->mOwner;
  owner();  // may release this screen
}

// ---- flow ----

void FeOptionsFlow::Release() { ReleaseScreen(&mSlot.screen); }

void FeOptionsFlow::ShowOptionsAudioScreen(FeDelegate exit) {
  mExit = exit;
  Release();
  FeScreenSlot::Show(&mSlot, FeOptionsAudio::Create({&FeOptionsFlow::ScreenFinished, this}));
}

void FeOptionsFlow::ShowCreditsScreen(FeDelegate exit) {
  mExit = exit;
  Release();
  mCredits = true;
  FeScreenSlot::Show(&mSlot, FeOptionsCredits::Create({&FeOptionsFlow::CreditsFinished, this}));
}

// The flag is cleared before the exit runs, so the exit already sees the credits as gone.
void FeOptionsFlow::CreditsFinished(void* context) {
  auto* flow = static_cast<FeOptionsFlow*>(context);
  flow->mCredits = false;
  ScreenFinished(flow);
}

void FeOptionsFlow::ShowOptionsVideoScreen(FeDelegate exit) {
  mExit = exit;
  mOutcome = ResolutionOutcome::kNone;
  ShowVideo();
}

void FeOptionsFlow::ShowVideo() {
  Release();
  FeScreenSlot::Show(&mSlot, FeOptionsVideoResolution::Create({&FeOptionsFlow::VideoFinished, this},
                                                              &mCurrentMode, &mRequestedMode));
}

// The slot is emptied before the exit runs, so a screen that the exit opens in this flow is not
// the one released.
void FeOptionsFlow::ScreenFinished(void* context) {
  auto* flow = static_cast<FeOptionsFlow*>(context);
  flow->Release();
  flow->mExit();
}

void FeOptionsFlow::VideoFinished(void* context) {
  auto* flow = static_cast<FeOptionsFlow*>(context);
  if (flow->mRequestedMode == flow->mCurrentMode) {
    // After a revert the list is shown again; leaving it with the same mode then keeps kReverted
    // instead of replacing it with kUnchanged.
    if (flow->mOutcome == ResolutionOutcome::kNone) flow->mOutcome = ResolutionOutcome::kUnchanged;
    ScreenFinished(flow);
    return;
  }
  if (!GetOptionsHost().ApplyDisplayMode(flow->mRequestedMode)) {
    // Nothing changed, so there is nothing to confirm.
    flow->mOutcome = ResolutionOutcome::kRefused;
    ScreenFinished(flow);
    return;
  }
  flow->Release();
  // Set before the dialog opens because its first tick comes at once: that tick shows 10 and
  // leaves 9.
  flow->mCountDown = kConfirmSeconds;
  DialogOptions options;
  DialogOptions::Default(&options);
  options.width = 320;
  options.height = 180;
  options.hudStyle = true;
  options.focusLevel = 1;
  options.timer = {&FeOptionsFlow::CountDownTick, flow};
  options.timerPeriodMs = 1000;
  // The dialog ticks once at once and then every period.
  ShowDialog({&FeOptionsFlow::Answered, flow},
             {"$GUI_OPTIONS_RESOLUTION_CHANGED", kChangedBody, "$GUI_NO", "$GUI_YES"}, options);
}

// Each tick shows the count and then lowers it, so the numbers run 10, 9, down to 0, and the tick
// that shows 0 closes the dialog, ten periods after the first. While the window is inactive the
// number is still redrawn but the count stands still.
void FeOptionsFlow::CountDownTick(void* context, FeDialog* dialog) {
  auto* flow = static_cast<FeOptionsFlow*>(context);
  if (dialog == nullptr) return;
  FeDialog::SetMessageNumber(flow->mCountDown, dialog, kChangedBody);
  if (GetOptionsHost().WindowInactive()) return;
  if (flow->mCountDown > 0) {
    --flow->mCountDown;
    return;
  }
  dialog->Finish(0);
}

void FeOptionsFlow::Answered(void* context, int32_t answer) {
  auto* flow = static_cast<FeOptionsFlow*>(context);
  if (DialogAnsweredYes(answer)) {
    flow->mCurrentMode = flow->mRequestedMode;
    flow->mOutcome = ResolutionOutcome::kKept;
    ScreenFinished(flow);
    return;
  }
  // "No", the time-out, or a dialog pushed aside: an unconfirmed mode must
  // not stay, so the previous one comes back.
  GetOptionsHost().ApplyDisplayMode(flow->mCurrentMode);
  // The switch back has to come before ShowVideo, because the new screen reads the host's current
  // mode into both indexes. The exit does not run here, since the player is back at the list.
  flow->mOutcome = ResolutionOutcome::kReverted;
  flow->ShowVideo();
}
