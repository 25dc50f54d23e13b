/*
 * Opens the audio, video and credits screens from the radial menu and serves as the host those
 * screens call back into. One Link object lives from install to removal and holds the screen flow,
 * the fallback volumes, the pending resolution change and the menu callback. Opening a screen
 * stores the callback, the screen reads and sets volumes or display modes through the host
 * methods, and the end callback settles a pending resolution and returns to the menu. Volumes go
 * to the profile once storage is initialised, and to the sound engine while it runs.
 */
#include "boot/game/options_link.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/game/credits_link.h"
#include "framework/time/time_manager.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/options/options_screens.h"
#include "frontend/presentation/manager_2d.h"
#include "frontend/storage/storage_tasks.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/storage/storage_system.h"
#include "media/audio/audio_manager.h"
#include "platform/soundkit/sound_kit.h"
#include "services/core/print.h"
#include "shadercore/device/device.h"

namespace {

constexpr int32_t kActionAudioOptions = 13;
constexpr int32_t kActionVideoResolution = 14;
constexpr int32_t kActionCredits = 17;
constexpr int32_t kPageOptions = 4;

std::string ScreenSize() {
  return std::to_string(ShaderCore::ScreenWidth()) + "x" + std::to_string(ShaderCore::ScreenHeight());
}

// Declared ahead of its body because the Link members below already call it.
void Note(const std::string& what);

class Link final : public OptionsHost {
 public:
  explicit Link(std::function<void()> showHudAgain) : showHudAgain_(std::move(showHudAgain)) {}

  int32_t SfxVolume() override { return Stored(false); }
  int32_t MusicVolume() override { return Stored(true); }
  void SetSfxVolume(int32_t volume) override { Store(false, volume); }
  void SetMusicVolume(int32_t volume) override { Store(true, volume); }
  void PlaySoundByName(const char* name) override { ::PlaySoundByName(name); }
  void MarkStorageChanged() override { MarkSaveNeeded(); }
  void AutosaveNow() override {
    if (Storage::System::sInstance != nullptr) ::AutosaveNow(nullptr);
  }
  int32_t DisplayModes(Mode* out) override {
    ShaderCore::DisplayModeSize sizes[ShaderCore::kMaxDisplayModes] = {};
    const int count = ShaderCore::GetDisplayModes(sizes);
    // The smaller of the two counts bounds the copy, so `out` needs room for kMaxModes entries and
    // further modes of the device are dropped.
    const int copied = count < kMaxModes ? count : kMaxModes;
    for (int i = 0; i < copied; ++i) out[i] = {sizes[i].width, sizes[i].height};
    return copied;
  }
  int32_t CurrentDisplayMode() override { return ShaderCore::GetDisplayMode(); }
  bool ApplyDisplayMode(int32_t index) override {
    const std::string before = ScreenSize();
    if (FE::ChangeDisplayMode(index) < 0) {
      Note("the device refused display mode " + std::to_string(index) + ", the screen stays " + before);
      return false;
    }
    ScaleformGFxManager::UpdateViewports();
    // The same call both tries a mode and takes it back. The first success sets confirming_, and a
    // second success while it is set is the revert. Going from 800x600 to 1024x768 and back leaves
    // one entry: "800x600 -> 1024x768, 800x600 restored ...".
    if (confirming_) {
      // A countdown that has reached 0 means time ran out; any other value means the player
      // declined.
      const std::string how = flow.CountDown() == 0 ? "by the revert timer" : "on \"no\"";
      Note("resolution " + before + " not kept, " + ScreenSize() + " restored " + how);
      if (!changes.empty()) changes.back() += ", " + ScreenSize() + " restored " + how;
      confirming_ = false;
    } else {
      Note("resolution changed from " + before + " to " + ScreenSize() + ", waiting for confirmation");
      changes.push_back(before + " -> " + ScreenSize());
      confirming_ = true;
    }
    return true;
  }
  bool WindowInactive() override {
    TimeManager* time = TimeManager::Get();
    return time != nullptr && time->GetState() == TimeManager::kWindowInactive;
  }

  // The profile's volumes reach the engine, so the mix follows them from
  // the start.
  void ApplyStoredVolumes() {
    Slider(false, Stored(false));
    Slider(true, Stored(true));
  }
  // A loaded profile's volumes.
  void ApplyVolumes(int32_t sfx, int32_t music) {
    // A loaded profile's values become the fallback and move the sliders, but they are not written
    // to the profile and do not count as volume steps.
    sfx_ = sfx;
    music_ = music;
    Slider(false, sfx);
    Slider(true, music);
  }

  FeOptionsFlow flow;
  std::function<void()> showHudAgain_;
  std::function<void(int32_t)> reopen;
  bool confirming_ = false;
  int32_t screens = 0, volumeSteps = 0;
  std::vector<std::string> changes;  // resolution changes and how each ended

 private:
  int32_t Stored(bool music) {
    LevelStorage& storage = LevelStorage::Get();
    // Until storage is initialised there is no profile to read, so the fallback members answer.
    if (!storage.initialised()) return music ? music_ : sfx_;
    const uint32_t v = music ? storage.profile().MusicVolume : storage.profile().SFXVolume;
    // The profile field is unsigned, so an upper limit is enough: a stored 250 reads as 100.
    return v > 100 ? 100 : static_cast<int32_t>(v);
  }
  void Store(bool music, int32_t volume) {
    // The old value must be read before either copy is overwritten, or the printed line would show
    // the new volume twice.
    const int32_t before = Stored(music);
    LevelStorage& storage = LevelStorage::Get();
    if (storage.initialised())
      (music ? storage.profile().MusicVolume : storage.profile().SFXVolume) = static_cast<uint32_t>(volume);
    (music ? music_ : sfx_) = volume;
    Slider(music, volume);
    ++volumeSteps;
    Note(std::string(music ? "music" : "sound effects") + " volume " + std::to_string(before) + " -> " +
         std::to_string(volume));
  }
  static void Slider(bool music, int32_t volume) {
    // Without a running engine the volume is just stored; ApplyStoredVolumes or ApplyVolumes can
    // send it later. The two name hashes are static, so they are computed once, on the first call
    // that gets past this test.
    if (!AudioManager::IsRunning()) return;
    static const uint32_t kSfx = AudioManager::HashName("sfx_volume_slider");
    static const uint32_t kMusic = AudioManager::HashName("music_volume_slider");
    platform::soundkit::SetRTPCValue(music ? kMusic : kSfx, static_cast<float>(volume));
  }

  int32_t sfx_ = 100, music_ = 78;
};

std::optional<Link> gLink;

void Note(const std::string& what);

}  // namespace

void ApplyProfileVolumes(int32_t sfx, int32_t music) {
  if (!gLink.has_value()) return;
  gLink->ApplyVolumes(sfx, music);
}

namespace {

void Note(const std::string& what) {
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: options: %s\n", what.c_str());
}

std::string Shown(FeScreen* screen, const char* what) {
  const bool movie = screen != nullptr && screen->HasMovie();
  return std::string(what) + (movie ? " shown (" + std::string(screen->GetMovieSlot()->file) + ")"
                                    : " could not be shown (its movie is missing)");
}

void Finished(void*) {
  Link& link = *gLink;
  NoteCreditsEnded();
  // A change still waiting for confirmation when the flow ends was not reverted, so it counts as
  // kept. The flag must be cleared here, or the next mode change would be taken for a revert.
  if (link.confirming_) {
    link.confirming_ = false;
    Note("resolution " + ScreenSize() + " kept");
    if (!link.changes.empty()) link.changes.back() += " kept";
  }
  Note("options screen closed, back to the radial menu");
  if (link.showHudAgain_) link.showHudAgain_();
  // The callback is moved out and the member emptied before the call, because reopening the menu
  // may lead to another screen that stores a new callback in the same member.
  std::function<void(int32_t)> reopen = std::move(link.reopen);
  link.reopen = nullptr;
  if (reopen) reopen(kPageOptions);
}

}  // namespace

void InstallOptionsLink(std::function<void()> showHudAgain) {
  gLink.emplace(std::move(showHudAgain));
  InstallCreditsLink();
  // The host pointer points into gLink, so it is set after the emplace and must be cleared before
  // the reset in RemoveOptionsLink.
  SetOptionsHost(&*gLink);
  gLink->ApplyStoredVolumes();
}

void RemoveOptionsLink() {
  if (!gLink.has_value()) return;
  // The flow is released while the host is still set and the link still exists, since its screens
  // work through both.
  gLink->flow.Release();
  RemoveCreditsLink();
  SetOptionsHost(nullptr);
  gLink.reset();
}

bool OptionsLinkHasScreen(int32_t action) {
  return gLink.has_value() &&
         (action == kActionAudioOptions || action == kActionVideoResolution || action == kActionCredits);
}

void OptionsLinkOpenScreen(int32_t action, std::function<void(int32_t)> reopen) {
  if (!OptionsLinkHasScreen(action)) return;
  Link& link = *gLink;
  // Stored before the screen is shown, because Finished takes it from the link when the flow ends.
  link.reopen = std::move(reopen);
  if (action != kActionCredits) ++link.screens;
  if (action == kActionCredits) {
    link.flow.ShowCreditsScreen({&Finished, nullptr});
    NoteCreditsShown(link.flow.Screen());
  } else if (action == kActionAudioOptions) {
    link.flow.ShowOptionsAudioScreen({&Finished, nullptr});
    Note(Shown(link.flow.Screen(), "audio options screen"));
  } else {
    link.flow.ShowOptionsVideoScreen({&Finished, nullptr});
    Note(Shown(link.flow.Screen(), "video options screen") + ", the screen is " + ScreenSize());
  }
}

void PrintOptionsSummary() {
  PrintCreditsSummary();
  // Credits do not raise the screen count, so a run that opened nothing but the credits prints no
  // options lines here.
  if (!gLink.has_value() || gLink->screens == 0) return;
  Link& link = *gLink;
  std::string changes;
  for (const std::string& c : link.changes) changes += (changes.empty() ? "" : ", ") + c;
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: options: %d screen%s shown; %d volume step%s, now effects %d, music %d\n",
      link.screens, link.screens == 1 ? "" : "s", link.volumeSteps, link.volumeSteps == 1 ? "" : "s",
      link.SfxVolume(), link.MusicVolume());
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: options: resolution %s; the screen is %s\n",
                     changes.empty() ? "unchanged" : changes.c_str(), ScreenSize().c_str());
}
