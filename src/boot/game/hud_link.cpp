/*
 * Connects the level's HUD screen, filter panel and coverflow to the running game. Two link
 * objects answer what the HUD classes ask and pass the calls on to the Game, the managers and the
 * audio. The free functions go the other way, showing, ending and querying the current screen. A
 * coverflow list is built in steps, begin, add, then send, and the names sent are kept so that a
 * number the movie reports back can be turned into a name. Shown lists and choices gather in one
 * report, which starts afresh at each install.
 */
#include "boot/game/hud_link.h"

#include <utility>
#include <vector>

#include "boot/game/living_link.h"
#include "framework/locale/locale.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/strings/string_manager.h"
#include "frontend/thumbnails/thumbnail_manager.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_filter.h"
#include "gameplay/hud/hud_flow.h"
#include "gameplay/hud/hud_screen.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/unlock/unlock_manager.h"
#include "services/core/print.h"
#include "shadercore/device/device.h"

namespace {

HudReport gReport;

// A thumbnail of the latest list: its name and the number the movie
// reports a choice by.
struct Offered {
  // Kept as it was given, with a "Thumb:" prefix if it had one; the prefix is cut only where a
  // name goes into the report.
  std::string name;
  // -1 for an entry added with an id, which comes without a number.
  int32_t number;
};
// The list last sent, against which choices are looked up. It is kept apart from gBuilding so that
// a half-built list never changes what a reported number means.
std::vector<Offered> gOffered;
std::vector<Offered> gBuilding;

class GameHudLinks : public HudScreenLinks {
 public:
  bool GamePaused() override { return IsGamePaused(); }
  bool RadialMenuLoading() override { return RadialMenuManager::Get().mState == kRadialLoadRequested; }
  void CloseRadialMenu() override { RadialMenu::Close(); }
  void ReleaseAllThumbnails() override { ThumbnailManager::ReleaseAll(); }
  void PlayAudioEvent(int32_t event) override {
    // With no living game audio the event is dropped silently.
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void CloseFilterPanel() override { HUDFilter::Close(); }
  void FillThumbnails() override {
    if (ToolStyle* mode = Game::Instance().CurrentMode()) mode->FillThumbnails();
  }
  int32_t SparksTotal() override { return UnlockManager::Get().GetTotalSparks(); }
  void ForcePlayPauseUpdate() override { Game::Instance().ForcePlayPauseUpdate(); }
};

class GameFilterLinks : public HudFilterLinks {
 public:
  MovieSlot* HudMovie() override { return LevelHudMovie(); }
  const ToolStyle* CurrentMode() override { return Game::Instance().CurrentMode(); }
  void RefillThumbnails() override {
    if (ToolStyle* mode = Game::Instance().CurrentMode()) mode->FillThumbnails();
  }
  bool CoverflowShown() override { return LevelCoverflowShown(); }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  void HideAllToolTips() override { Game::Instance().HideAllToolTips(0); }
  int32_t ThemeSparks(uint32_t themeHash) override { return UnlockManager::Get().GetThemeSparks(themeHash); }
  // Until the string manager has started there is nowhere to keep the text;
  // the panel sets it again whenever it shows.
  void SetFilterModeText(const char* key) override {
    const StringManager::Manager* strings = StringManager::Manager::sInstance;
    if (strings != nullptr && strings->Started())
      StringManager::SetDynamicString("$HUD_CURRENT_FILTER_MODE", key);
  }
};

GameHudLinks gLinks;
GameFilterLinks gFilterLinks;
CoverflowData gList;

// The first entry with the number wins. A number not in the sent list still gives a readable name:
// 7 becomes "#7".
std::string NameOf(int32_t number) {
  for (const Offered& o : gOffered) {
    if (o.number == number) return o.name;
  }
  return "#" + std::to_string(number);
}

}  // namespace

void InstallHudLink(std::function<void()> shown, std::function<void()> closed) {
  HudFlowHooks hooks;
  hooks.shown = std::move(shown);
  hooks.closed = std::move(closed);
  hooks.playAudio = [](int32_t event) { Game::Instance().PlayAudioEvent(event); };
  gHUDFlow().SetHooks(std::move(hooks));
  HUDScreen::SetLinks(&gLinks);
  // The filters themselves come in through the HUDFilteringManager module.
  HUDFilter::SetLinks(&gFilterLinks);
  // The report is reset here and not in RemoveHudLink, so it can still be read and printed after
  // the link is removed.
  gReport = HudReport();
  gOffered.clear();
}

void RemoveHudLink() {
  // The HUD is ended first, while the links and hooks that closing may call on are still set.
  EndLevelHud();
  HUDFilter::SetLinks(nullptr);
  HUDScreen::SetLinks(nullptr);
  // Empty hooks also let go of the shown and closed functions handed to InstallHudLink, so nothing
  // they captured is held on to.
  gHUDFlow().SetHooks({});
}

// Calling it again while a screen exists changes nothing and gives true. False means that the flow
// made no screen; a missing movie is only reported on the alert channel, and the result is still
// true.
bool ShowLevelHud() {
  if (gHUDFlow().HasScreen()) return true;
  gHUDFlow().ShowHUD(gHUDFlow().Owner());
  HUDScreen* screen = gHUDFlow().Screen();
  if (screen == nullptr) return false;
  const std::pair<const char*, MovieSlot*> movies[] = {{"HUD.gfx", screen->HudMovie()},
                                                       {"HUDInteractable.gfx", screen->InteractableMovie()},
                                                       {"HUDMessage.gfx", screen->MessageMovie()}};
  for (const auto& [file, movie] : movies) {
    if (movie == nullptr)
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the HUD movie %s is missing\n", file);
  }
  return true;
}

bool LeaveLevelHud() { return gHUDFlow().CancelTask(); }
bool LevelHudShown() { return gHUDFlow().HasScreen(); }
void SetLevelHudShown(bool shown) {
  if (shown) {
    ShowLevelHud();
  } else {
    LeaveLevelHud();
  }
}

// Leaving the level also forgets the filter ticks, as unloading a level does.
void EndLevelHud() {
  HUDFilter::Close();
  HUDFilter::ResetAll();
  HUDScreen::End();
}

// Null while there is no current screen, so callers have to allow for that between levels.
MovieSlot* LevelHudMovie() {
  return HUDScreen::Current() != nullptr ? HUDScreen::Current()->HudMovie() : nullptr;
}
MovieSlot* LevelHudInteractableMovie() {
  return HUDScreen::Current() != nullptr ? HUDScreen::Current()->InteractableMovie() : nullptr;
}
MovieSlot* LevelHudMessageMovie() {
  return HUDScreen::Current() != nullptr ? HUDScreen::Current()->MessageMovie() : nullptr;
}

void LevelHudPerFrame() {
  if (HUDScreen* screen = HUDScreen::Current()) screen->UpdatePause();
}

// The width is cast before dividing to keep the fraction: 1280 by 720 gives about 1.78, where
// whole numbers would give 1. A height of zero would divide by zero, so 16:9 stands in for it.
int32_t DisplayAspectClass() {
  const int height = ShaderCore::ScreenHeight();
  const float aspect =
      height > 0 ? static_cast<float>(ShaderCore::ScreenWidth()) / static_cast<float>(height) : 16.0f / 9.0f;
  return GetAspectRatioClass(aspect);
}

void LevelCloseModePanel() { HUDFilter::Close(); }

// The filter panel keeps each mode's ticks.
void LevelFilterModeChanged(const ToolStyle* oldMode, const ToolStyle* newMode) {
  HUDFilter::OnModeChanged(oldMode, newMode);
}

// Only the list itself is replaced by an empty one. gOffered stays, so a choice reported
// afterwards still finds its name.
void LevelCoverflowFree() { gList = CoverflowData(); }

bool LevelCoverflowShown() {
  return HUDScreen::Current() != nullptr && HUDScreen::Current()->CoverflowShown();
}

// The loaded state is asked for as well as the movie, because the coverflow loads separately and
// reports in through SetCoverflowLoaded.
bool LevelCoverflowCanOpenNow() {
  const HUDScreen* screen = HUDScreen::Current();
  return screen != nullptr && screen->HudMovie() != nullptr && !screen->CoverflowShown() &&
         !screen->IsRadialMenuOpen() && screen->CoverflowLoadState() == CoverflowLoad::kLoaded &&
         Game::Instance().IsEditMode();
}

void LevelShowCoverflow(bool show) {
  HUDScreen* screen = HUDScreen::Current();
  if (screen == nullptr) return;
  // Taken before the call, so that showing a coverflow that is already up is not counted a second
  // time.
  const bool was = screen->CoverflowShown();
  screen->ShowCoverflow(show);
  // The screen is asked again because it may not have shown the coverflow; in that case the game's
  // wish for it stays set.
  if (show && screen->CoverflowShown()) {
    Game::Instance().SetCoverflowWanted(false);
    if (!was) {
      ++gReport.coverflowShown;
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the coverflow shows %s\n", gReport.offered.c_str());
    }
  }
}

void LevelCoverflowSelect() { InvokeMovie(LevelHudMovie(), "_level7.CoverflowSelect"); }

bool LevelCoverflowLoaded() {
  return HUDScreen::Current() != nullptr && HUDScreen::Current()->HudMovie() != nullptr &&
         HUDScreen::Current()->CoverflowLoadState() == CoverflowLoad::kLoaded;
}

bool LevelCoverflowBegin() {
  // Drops whatever an unsent list left behind. gOffered is untouched until the new list is sent.
  gBuilding.clear();
  return gList.Begin();
}

void LevelCoverflowAddThumbnail(const char* name, int32_t number, const char* caption, const char* info) {
  // Without a created list nothing is recorded either, which keeps gBuilding in step with what
  // gList was given.
  if (!gList.Created()) return;
  gList.AddThumbnail(name, number, caption, info);
  gBuilding.push_back({name != nullptr ? name : "", number});
}

void LevelCoverflowAddThumbnailWithId(const char* name, const char* id) {
  if (!gList.Created()) return;
  gList.AddThumbnailWithId(name, id);
  gBuilding.push_back({name != nullptr ? name : "", -1});
}

void LevelCoverflowSend() {
  if (!gList.Created()) return;
  gList.Send();
  // From here on the numbers the movie reports belong to this list. The clear after the move puts
  // gBuilding back into a known empty state.
  gOffered = std::move(gBuilding);
  gBuilding.clear();
  gReport.offered.clear();
  for (const Offered& o : gOffered) {
    // The player sees the item's name; the "Thumb:" prefix names its picture.
    const std::string shown = o.name.compare(0, 6, "Thumb:") == 0 ? o.name.substr(6) : o.name;
    gReport.offered += (gReport.offered.empty() ? "" : ", ") + shown;
  }
}

bool LevelFilterPanelOpen() { return HUDFilter::IsOpen(); }

const HudReport& GetHudReport() { return gReport; }

void PrintHudSummary() {
  // Prints nothing for a run in which the coverflow never showed, even if choices were counted.
  if (gReport.coverflowShown == 0) return;
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: coverflow shown %d time%s, offering %s; the player chose %s\n",
                     gReport.coverflowShown, gReport.coverflowShown == 1 ? "" : "s", gReport.offered.c_str(),
                     gReport.chosen.empty() ? "nothing" : gReport.chosen.c_str());
}

bool HudCallHost::FilteringCall(const std::string& sub, const MovieValue* rest, int32_t count,
                                MovieValue* reply) {
  return HUDFilter::MovieCall(sub, rest, count, reply);
}

void HudCallHost::SetCoverflowLoaded(bool loaded) {
  if (HUDScreen* screen = HUDScreen::Current()) screen->SetCoverflowLoaded(loaded);
}

// The name goes into the report and to the game just as the movie gave it, without the prefix cut
// that a choice by number gets.
void HudCallHost::CoverflowSelectName(const std::string& name) {
  ++gReport.coverflowChoices;
  gReport.chosen += (gReport.chosen.empty() ? "" : ", ") + name;
  Game::Instance().CoverflowSelectName(name.c_str());
}

void HudCallHost::CoverflowSelectIndex(int32_t index) {
  ++gReport.coverflowChoices;
  // Looked up before the game hears of the choice, since a new list sent in answer would replace
  // gOffered. For example, an entry "Thumb:Ramp" with number 3 is reported as "Ramp", while the
  // game still gets the 3.
  std::string name = NameOf(index);
  if (name.compare(0, 6, "Thumb:") == 0) name = name.substr(6);
  gReport.chosen += (gReport.chosen.empty() ? "" : ", ") + name;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the player chose %s in the coverflow\n", name.c_str());
  Game::Instance().CoverflowSelectIndex(index);
}
