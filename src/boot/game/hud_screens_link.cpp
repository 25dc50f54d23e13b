/*
 * Answers the small HUD screens' questions about the game and opens three of them from radial menu
 * actions. One optional object, gLink, is both the host the screens call and the holder of what
 * must outlive a single call: hooks, screen slots, the pending way back and the summary notes. An
 * open request stores the way back, shows a screen and hands it a plain close function. When that
 * function runs, it asks for the HUD again and then calls the stored way back with the page kept
 * for that action. Contraption solution offers take another path: their close stops play instead.
 */
#include "boot/game/hud_screens_link.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/game/living_link.h"
#include "framework/input/controller/controller_update.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/hub/level_select_hub.h"
#include "frontend/hudscreens/control_screens.h"
#include "frontend/hudscreens/hud_screen_host.h"
#include "frontend/hudscreens/level_screens.h"
#include "frontend/puzzle/message_screens.h"
#include "frontend/stats/activity_stats.h"
#include "frontend/storage/storage_tasks.h"
#include "frontend/strings/string_manager.h"
#include "frontend/thumbnails/thumbnail_manager.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/storage/storage_system.h"
#include "gameplay/unlock/unlock_manager.h"
#include "platform/moviekit/image_arrival.h"
#include "services/core/print.h"

namespace {

constexpr int32_t kActionSwapKeyLayout = 15;
constexpr int32_t kActionMyProfile = 28;
constexpr int32_t kActionControllerSetup = 36;
constexpr int32_t kPagePause = 2, kPageOptions = 4, kPageHelp = 7;
// Accept held: the down bit of pair 4 of the navigation word (each button
// takes a pair of bits, down and changed; bit 4 is the left arrow's).
constexpr uint32_t kNavigationAccept = 1u << 8;
// Back held: the down bit of pair 6.
constexpr uint32_t kNavigationBack = 1u << 12;

class Link final : public HudScreenHost {
 public:
  explicit Link(HudScreensHooks hooks) : hooks_(std::move(hooks)) {}

  void PlayGameAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  bool HudExists() override { return hooks_.hud && hooks_.hud() != nullptr; }
  void LeaveHud() override {
    if (hooks_.showHud) hooks_.showHud(false);
  }
  // A missing hudShown hook counts as "not shown", so showHud(true) is then called even if the HUD
  // is already up.
  void ShowHudAgain() override {
    if (hooks_.showHud && !(hooks_.hudShown && hooks_.hudShown())) hooks_.showHud(true);
  }
  MovieSlot* HudMovie() override { return hooks_.hud ? hooks_.hud() : nullptr; }
  bool AcceptDown() override {
    int32_t pad = 0;
    // With no primary pad, pad 0 is read, so the button still answers before a player has been
    // assigned one.
    if (!GetPrimaryPad(&pad)) pad = 0;
    return (GetNavigationPadState(pad).buttons & kNavigationAccept) != 0;
  }
  bool BackDown() override {
    int32_t pad = 0;
    if (!GetPrimaryPad(&pad)) pad = 0;
    return (GetNavigationPadState(pad).buttons & kNavigationBack) != 0;
  }
  int32_t ControlScheme() override {
    LevelStorage& storage = LevelStorage::Get();
    // The profile's choice wins once storage is initialised; until then the controller code's own
    // setting answers. 1 is left-handed, 0 right-handed.
    if (storage.initialised()) return storage.profile().LeftHandedKeyboard != 0 ? 1 : 0;
    return LeftHandedKeyboard();
  }
  // Puts the choice in the profile and in the live controller mode, so it takes effect at once. No
  // save is requested here; that is MarkStorageChanged's part.
  void StoreControlScheme(int32_t scheme) override {
    LevelStorage& storage = LevelStorage::Get();
    if (storage.initialised()) storage.profile().LeftHandedKeyboard = scheme != 0 ? 1 : 0;
    SetPCControllerMode(scheme != 0 ? 1 : 0);
    schemeStored = scheme;
  }
  void MarkStorageChanged() override { MarkSaveNeeded(); }
  bool StorageExists() override { return Storage::System::sInstance != nullptr; }
  // What the player's activity shares make of them ("Builder and Painter"),
  // in the player's language.
  std::u16string ProfileLabel() override {
    const std::array<float, 5> shares = ActivityShares();
    const char16_t* text = StringManager::Lookup(GetProfileLabel(shares.data()));
    return text != nullptr ? std::u16string(text) : std::u16string();
  }
  std::array<float, 5> ActivityShares() override {
    std::array<float, 5> shares{};
    const ::ActivityShares& s = GetActivityShares();
    for (size_t i = 0; i < shares.size(); ++i) shares[i] = s.share[i];
    return shares;
  }
  int32_t LevelSparkCount(const char* level) override { return UnlockManager::Get().GetCount(level); }
  int32_t CompletedPuzzles(uint32_t levelHash) override {
    const UnlockManager& unlocks = UnlockManager::Get();
    // The first entry with this hash decides; a level without an entry counts as 0 solved puzzles.
    for (int i = 0; i < UnlockManager::kLevelLoaderCount; ++i) {
      const LevelLoaderEntry& e = unlocks.GetLevelLoader(i);
      if (e.levelHash == levelHash) return e.solvedPuzzles;
    }
    return 0;
  }
  int32_t ChainState(uint32_t levelHash) override {
    LevelStorage& storage = LevelStorage::Get();
    return storage.initialised() ? static_cast<int32_t>(storage.GetChainState(levelHash)) : 0;
  }

  HudScreensHooks hooks_;
  FeProfileFlow profileFlow;
  FeScreenSlot keyboardSlot{nullptr, 1, 2};
  // Keyed by movie name. A std::map doesn't move its records when others are added, so the address
  // given to AskShowSolution holds until gLink is reset.
  std::map<std::string, ContraptionSolutionRecord> solutions;
  std::function<void(int32_t)> reopen;
  int32_t reopenPage = 0;
  // -1 means no layout was stored since the keyboard screen last closed; 0 and above is the scheme
  // to report.
  int32_t schemeStored = -1;
  std::vector<std::string> shown;  // for the summary, in order
};

// Engaged from install to remove. Note and the close functions dereference it without a check, so
// they may run only in between.
std::optional<Link> gLink;

void Note(const std::string& what) {
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: %s\n", what.c_str());
  gLink->shown.push_back(what);
}

void BackToMenu(const char* screen) {
  Link& link = *gLink;
  Note(std::string(screen) + " closed, back to the radial menu");
  link.ShowHudAgain();
  // The callback is taken out before it runs, because it may open another screen and so store a
  // new one; clearing the member afterwards would lose that. The explicit null is needed since a
  // moved-from std::function has an unspecified state.
  std::function<void(int32_t)> reopen = std::move(link.reopen);
  link.reopen = nullptr;
  if (reopen) reopen(link.reopenPage);
}

void ControllerClosed(void*) { BackToMenu("controller screen"); }
void ProfileClosed(void*) { BackToMenu("profile statistics screen"); }
void KeyboardClosed(void*) {
  Link& link = *gLink;
  ReleaseScreen(&link.keyboardSlot.screen);
  if (link.schemeStored >= 0)
    Note(link.schemeStored != 0 ? "keyboard layout set to left-handed" : "keyboard layout set to right-handed");
  // Forgets the choice, so closing the screen next time without choosing reports no layout.
  link.schemeStored = -1;
  BackToMenu("keyboard layout screen");
}

void SolutionClosed(void*) {
  Note("contraption solution offer closed, back to the level");
  if (gLink->hooks_.stopPlay) gLink->hooks_.stopPlay();
}

std::string Shown(FeScreen* screen, const char* what) {
  const bool movie = screen != nullptr && screen->HasMovie();
  return std::string(what) + (movie ? " shown (" + std::string(screen->GetMovieSlot()->file) + ")"
                                    : " could not be shown (its movie is missing)");
}

// A picture streams in after the movie named it: the coverflow is told, and
// any other movie showing it (the results' unlocked items) opens it now.
void ThumbnailArrived(const char* image) {
  NotifyCoverflowThumbnailLoaded(image);
  if (image != nullptr) platform::moviekit::ImageArrived(image);
}

}  // namespace

void InstallHudScreensLink(HudScreensHooks hooks) {
  gLink.emplace(std::move(hooks));
  // The host pointer aims into gLink's own storage, so it must be withdrawn before gLink is reset.
  SetHudScreenHost(&*gLink);
  ThumbnailManager::SetLoadedNotify(&ThumbnailArrived);
}

void RemoveHudScreensLink() {
  if (!gLink.has_value()) return;
  // The notification goes first and gLink last: the slots being released live inside it, and the
  // close functions need it.
  ThumbnailManager::SetLoadedNotify(nullptr);
  gLink->profileFlow.Release();
  ReleaseScreen(&gLink->keyboardSlot.screen);
  for (auto& [movie, record] : gLink->solutions) ReleaseScreen(&record.holder.screen);
  SetHudScreenHost(nullptr);
  gLink.reset();
}

bool HudScreensLinkHasScreen(int32_t action) {
  return gLink.has_value() &&
         (action == kActionSwapKeyLayout || action == kActionMyProfile || action == kActionControllerSetup);
}

void HudScreensLinkOpenScreen(int32_t action, std::function<void(int32_t)> reopen) {
  if (!HudScreensLinkHasScreen(action)) return;
  Link& link = *gLink;
  // Stored before any screen is shown, so a close function finds it. An earlier callback still
  // waiting is replaced without being run.
  link.reopen = std::move(reopen);
  switch (action) {
    case kActionSwapKeyLayout:
      link.reopenPage = kPageOptions;
      // Lets go of a keyboard screen left from an earlier opening before the slot gets its new
      // one.
      ReleaseScreen(&link.keyboardSlot.screen);
      FeScreenSlot::Show(&link.keyboardSlot, FePCControlSelect::Create({&KeyboardClosed, nullptr}, 1));
      Note(Shown(link.keyboardSlot.screen, "keyboard layout screen"));
      break;
    case kActionMyProfile:
      link.reopenPage = kPagePause;
      link.profileFlow.ShowProfileStatsScreen({&ProfileClosed, nullptr}, 0);
      Note(Shown(link.profileFlow.Screen(), "profile statistics screen"));
      break;
    // Only the controller setup gets here, as the check at the top turned other actions away:
    // action 36 comes back on page 7.
    default:
      link.reopenPage = kPageHelp;
      FeMessageFlow::ShowController({&ControllerClosed, nullptr});
      Note(Shown(MessageFlowScreenSlot().screen, "controller screen"));
      break;
  }
}

void AskContraptionSolution(const char* movie) {
  if (!gLink.has_value() || movie == nullptr) return;
  // The first offer of a movie creates its record; later offers of the same movie reuse it.
  ContraptionSolutionRecord& record = gLink->solutions[movie];
  Note(std::string("contraption solution offered (") + movie + ")");
  AskShowSolution(&record, {&SolutionClosed, nullptr}, movie);
}

void PrintHudScreensSummary() {
  if (!gLink.has_value() || gLink->shown.empty()) return;
  std::string text;
  // The separator goes before each note but the first, so notes "a" and "b" give "a; b".
  for (const std::string& s : gLink->shown) text += (text.empty() ? "" : "; ") + s;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: hud screens: %s\n", text.c_str());
}
