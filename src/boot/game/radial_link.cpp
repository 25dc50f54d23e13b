#include "boot/game/radial_link.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "boot/game/gallery_link.h"
#include "boot/game/game_assembly.h"
#include "boot/game/hud_link.h"
#include "boot/game/hud_screens_link.h"
#include "boot/game/level_hub_link.h"
#include "boot/game/living_link.h"
#include "boot/game/options_link.h"
#include "boot/game/paint_link.h"
#include "boot/game/puzzle_screens_link.h"
#include "boot/game/radial_screens_link.h"
#include "boot/game/tutorial_link.h"
#include "framework/input/pointer/pointer.h"
#include "framework/text/name_hash.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/radial_actions/radial_actions.h"
#include "frontend/thumbnails/thumbnail_manager.h"
#include "frontend/tutorials/tutorial_boxes.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_screen.h"
#include "gameplay/magnet/magnet_snap.h"
#include "gameplay/magnet/magnet_style.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/unlock/unlock_manager.h"
#include "gameplay/world/physics_play_world.h"
#include "objects/gob/game_objects.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace mk = platform::moviekit;

namespace {

constexpr const char* kRadialMovie = "RadialMenu.gfx";
constexpr const char* kContextMovie = "ContextMenu.gfx";
// Above the HUD's movies; the menus claim the presses on their panels.
constexpr int32_t kMenuDrawLevel = 2;
constexpr uint32_t kMenuFlags = kMovieHitReports1 | kMovieInputAnyFocus;
constexpr int32_t kRingButtons = 6;
// Button numbers of the four satellites, after the ring's.
constexpr int32_t kSatelliteBase = 100;

struct RunReport {
  int32_t radialOpened = 0;
  std::string pages;   // pages the radial menu opened on
  std::string chosen;  // what its choices did
  int32_t contextOpened = 0;
  std::string contextDone;
  int32_t framesShown = 0;  // frames a menu movie was drawn
};

struct Pending {
  MovieSlot* from;
  std::vector<MovieValue> args;
};

struct LinkState {
  RadialLevelHooks level;
  uint64_t boundHud = 0;  // load serial of the HUD movie our member is bound on
  MovieSlot* radial = nullptr;
  MovieSlot* context = nullptr;
  std::vector<Pending> reports;
  int32_t pendingSeen = 0;
  // The object a "Rotate" was chosen on, with its angle then.
  uint32_t rotateId = 0;
  std::string rotateName;
  float rotateAngle = 0;
  int32_t lastContextAction = 0;  // while the context menu is up
  bool contextPlaced = false;     // its place was told since it opened
  RunReport report;
};
LinkState g;

MovieSlot* Hud() { return g.level.hud ? g.level.hud() : nullptr; }

bool Live(const MovieSlot* slot) { return slot != nullptr && slot->IsLoaded(); }

// A "RadialMenu" call the menu movie makes on the next frame.
void Report(MovieSlot* from, const char* sub, std::vector<MovieValue> rest = {}) {
  rest.insert(rest.begin(), MovieValue::String(sub));
  g.reports.push_back({from, std::move(rest)});
}

void Show(MovieSlot* slot, bool shown) {
  if (slot == nullptr) return;
  slot->flags = shown ? (slot->flags | kMovieVisible) : (slot->flags & ~kMovieVisible);
}

const char* PageName(int32_t page) {
  static const char* const kNames[] = {
      "none", "context", "pause",      "main",        "options",   "mode information", "mode information",
      "help", "help",    "controller", "paint group", "sky group", "world group"};
  return page >= 0 && page <= 12 ? kNames[page] : "?";
}

// A prop turns about its own up axis; the player's objects about the view's.
float AngleOf(gob::GameObject* o) {
  if (o->kind != 1) return std::atan2(o->matrix.m[0][1], o->matrix.m[0][0]);
  float angle = 0, scale = 1;
  magnet::ReadAngleAndScale(o->matrix, o->GetScaleFactor(), &angle, &scale);
  return angle;
}

void Append(std::string* text, const std::string& what) { *text += (text->empty() ? "" : ", ") + what; }

// --- The menu movies' script ------------------------------------------------------------------

void SelectShown(MovieSlot* from, int32_t button) {
  RadialMenuManager& m = RadialMenuManager::Get();
  const RadialMenuItem* item = nullptr;
  if (button >= kSatelliteBase) {
    item = &m.mShownSatellites[button - kSatelliteBase];
  } else if (button < 0) {
    item = &m.mShownCentre;
  } else if (button < static_cast<int32_t>(m.mShownItems.size())) {
    item = &m.mShownItems[static_cast<size_t>(button)];
  }
  // A disabled or empty button does not answer the press.
  if (item == nullptr || !item->enabled || item->id.empty()) return;
  mk::FireExternalCall(from->slot, "RadialMenu",
                       {MovieValue::String("Select"), MovieValue::String(item->id)});
}

void BindMenuScript(MovieSlot* slot) {
  if (!Live(slot)) return;
  mk::BindFunction(slot->slot, "_root", "MenuContentsArrived",
                   [slot](const std::vector<MovieValue>&, MovieValue*) { Report(slot, "IsReady"); });
  mk::BindFunction(slot->slot, "_root", "MenuOpening", [slot](const std::vector<MovieValue>&, MovieValue*) {
    Show(g.radial, slot == g.radial);
    Show(g.context, slot == g.context);
    Report(slot, "Open");
  });
  mk::BindFunction(slot->slot, "_root", "MenuClosing", [slot](const std::vector<MovieValue>&, MovieValue*) {
    Show(slot, false);
    Report(slot, "Close");
  });
  mk::BindFunction(slot->slot, "_root", "MenuFadeOut",
                   [slot](const std::vector<MovieValue>&, MovieValue*) { Show(slot, false); });
  mk::BindFunction(slot->slot, "_root", "MenuFadeIn",
                   [slot](const std::vector<MovieValue>&, MovieValue*) { Show(slot, true); });
  for (int32_t i = -1; i < kRingButtons; ++i) {
    const std::string name = i < 0 ? "SelectCentre" : "SelectItem" + std::to_string(i);
    mk::BindFunction(slot->slot, "_root", name,
                     [slot, i](const std::vector<MovieValue>&, MovieValue*) { SelectShown(slot, i); });
  }
  for (int32_t i = 0; i < 4; ++i) {
    mk::BindFunction(
        slot->slot, "_root", "SelectSatellite" + std::to_string(i),
        [slot, i](const std::vector<MovieValue>&, MovieValue*) { SelectShown(slot, kSatelliteBase + i); });
  }
}

// The HUD movie's level 6: both menu layouts come in at once.
void LoadMenuMovies() {
  if (!Live(g.radial)) g.radial = ScaleformGFxManager::LoadMovie(kRadialMovie, kMenuDrawLevel, kMenuFlags);
  if (!Live(g.context)) g.context = ScaleformGFxManager::LoadMovie(kContextMovie, kMenuDrawLevel, kMenuFlags);
  if (!Live(g.radial) || !Live(g.context)) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the radial menu movies %s and %s did not load\n",
                       kRadialMovie, kContextMovie);
    return;
  }
  BindMenuScript(g.radial);
  BindMenuScript(g.context);
  Report(g.radial, "SetIsLoaded", {MovieValue::Bool(true)});
}

void BindHud() {
  MovieSlot* hud = Hud();
  if (!Live(hud) || hud->serial == g.boundHud) return;
  g.boundHud = hud->serial;
  mk::BindFunction(hud->slot, "_root", "LoadRadialMenu",
                   [](const std::vector<MovieValue>&, MovieValue*) { LoadMenuMovies(); });
  // The HUD's level 6 is the context menu movie here: the place the game
  // gives the HUD is where that movie draws its ring.
  mk::BindFunction(hud->slot, "_root", "MenuPosition", [](const std::vector<MovieValue>& args, MovieValue*) {
    if (!Live(g.context)) return;
    InvokeMovieArgs(g.context, "_level6.SetMenuPosition", args);
    if (g.contextPlaced || args.size() < 2 || !args[0].IsNumber() || !args[1].IsNumber()) return;
    // Once per opening: where on the 800 x 450 stage the ring went.
    g.contextPlaced = true;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: context menu: at (%.0f, %.0f) of the stage\n",
                       args[0].number * 1.25, args[1].number * 1.25);
  });
}

// --- The actions that leave the HUD ------------------------------------------------------------

class GameActionHost : public RadialActionHost {
 public:
  // The HUD flow's answer: refused while the task handler walks its list.
  bool CancelHudTask() override { return LeaveLevelHud(); }
  void ShowHud() override {
    if (g.level.showHud && !(g.level.hudShown && g.level.hudShown())) g.level.showHud(true);
  }
  void StopPlay() override { Game::Instance().StopPlay(false); }
  void BuildMenu(int32_t page) override { RadialMenu::Build(page); }
  void LoadMenu() override { RadialMenu::Load(); }
  const char* LevelName() override { return g.level.levelName ? g.level.levelName() : ""; }
  int32_t GameMode() override { return Game::Instance().GameMode(); }
  bool PaintModeCurrent() override {
    const ToolStyle* mode = Game::Instance().CurrentMode();
    return mode != nullptr && mode->GetKind() == ToolStyle::Kind::kPaint;
  }
  const char* ModeTitleKey() override { return Game::Instance().ModeTitleKey(); }
  const char* ModeBodyKey() override { return Game::Instance().ModeBodyKey(); }
  void ResetWorld() override {
    if (g.level.resetWorld) g.level.resetWorld();
    Append(&g.report.chosen, "the puzzle was reset");
  }
  void ReloadLevelState() override {
    if (g.level.reloadLevelState) g.level.reloadLevelState();
    Append(&g.report.chosen, "the world was reset");
  }
  void RequestHomeReset() override {
    if (g.level.startResetFlow) g.level.startResetFlow();
    Append(&g.report.chosen, "the home level was reset");
  }
  void RequestPaintReset() override {
    if (ResetLevelPainting()) Append(&g.report.chosen, "the painting was reset");
  }
  // The menu offers this only on a level with a tutorial.
  void RestartTutorial() override { RestartTutorialForLevel(); }
  bool HasScreen(int32_t action) override {
    return HudScreensLinkHasScreen(action) || OptionsLinkHasScreen(action) || RadialScreensLinkHasScreen(action) ||
           GalleryLinkHasScreen(action);
  }
  void OpenScreen(int32_t action) override {
    auto reopen = [](int32_t page) {
      RadialMenu::Build(page);
      RadialMenu::Load();
    };
    if (OptionsLinkHasScreen(action)) {
      OptionsLinkOpenScreen(action, reopen);
    } else if (RadialScreensLinkHasScreen(action)) {
      RadialScreensLinkOpenScreen(action, reopen, [this] { CancelHudTask(); });
    } else if (GalleryLinkHasScreen(action)) {
      GalleryLinkOpenScreen(action);
    } else {
      HudScreensLinkOpenScreen(action, reopen);
    }
  }
};
GameActionHost gActionHost;

// --- What the manager asks of the game ----------------------------------------------------------

class GameRadialLinks : public RadialMenuLinks {
 public:
  MovieSlot* HudMovie() override {
    MovieSlot* hud = Hud();
    return Live(hud) ? hud : nullptr;
  }
  MovieSlot* MenuMovie() override {
    MovieSlot* menu = RadialMenuManager::Get().mPage == kRadialPageContext ? g.context : g.radial;
    return Live(menu) ? menu : nullptr;
  }
  bool IsPlaying() override { return !Game::Instance().IsEditMode(); }
  void StopPlay() override { Game::Instance().StopPlay(false); }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  const char* LevelName() override { return g.level.levelName ? g.level.levelName() : ""; }
  // The HUD keeps the coverflow and its own input away while a menu is up.
  void SetHudMenuOpen(bool open) override {
    if (HUDScreen* screen = HUDScreen::Current()) screen->SetRadialMenuOpen(open);
  }
  bool RunFrontEndSelection(int32_t code) override { return RadialActions::Run(code, gActionHost); }
  bool AskQuit() override { return HubAskQuit(); }
  void ShowSparksCounter(bool show) override { HubShowSparksCounter(show); }
  bool AskReturnHome() override { return HubAskReturnHome(); }
  bool TutorialScriptRunning() override { return TutorialRunning(); }
  bool TutorialPending() override { return TutorialOfLevelExists(); }
  bool CoverflowLoading() override {
    const HUDScreen* screen = HUDScreen::Current();
    return screen != nullptr && screen->CoverflowLoadState() == CoverflowLoad::kRequested;
  }
  void ReleaseThumbnails() override { ThumbnailManager::ReleaseAll(); }
  int32_t AspectClass() override { return DisplayAspectClass(); }
  bool TutorialSideBoxShown() override {
    const FeTutorialTextBox* box = TutorialBoxShown() ? TutorialBoxScreen() : nullptr;
    const MovieSlot* movie = box != nullptr ? box->GetMovieSlot() : nullptr;
    return movie != nullptr && movie->file == "FeTutorialSideBox.gfx";
  }
  // The game runs natively here, never under a porting wrapper.
  bool PortingWrapper() override { return false; }
  bool FreeCreationGoalReached() override { return FreeCreationGoalReachedInLevel(); }
  // Skipping the tutorials is offered once the theme park has a record.
  bool SkipTutorialRecordPresent() override {
    return UnlockManager::Get().IsRecordPresent(HashNameNoCase("Theme_Park"));
  }
};
GameRadialLinks gLinks;

// A turn chosen from the context menu lasts until another action is chosen
// or the menu closes: what the object turned by then.
void FinishRotate() {
  if (g.rotateId == 0) return;
  gob::GameObject* o = gob::GameObjectManager::Get().FindObjectById(g.rotateId);
  g.rotateId = 0;
  if (o == nullptr) return;
  float turned = (AngleOf(o) - g.rotateAngle) * 180.0f / 3.14159265f;
  if (turned > 180.0f) turned -= 360.0f;
  if (turned < -180.0f) turned += 360.0f;
  if (std::fabs(turned) < 0.5f) return;
  char degrees[48];
  std::snprintf(degrees, sizeof(degrees), " by %.0f degrees", turned);
  const std::string text = "rotated " + g.rotateName + degrees;
  Append(&g.report.contextDone, text);
  Plim::PrintWhole(Plim::kPrintChStd, "zanvil: context menu: %s\n", text.c_str());
}

void ReportSelectionDone() {
  if (g.pendingSeen == 0 || RadialMenuManager::Get().mPendingSelection != 0) return;
  const ToolStyle* mode = Game::Instance().CurrentMode();
  if (g.pendingSeen == 1 && mode != nullptr && mode->GetKind() == ToolStyle::Kind::kObjectPlacement) {
    Append(&g.report.chosen, std::string("\"Object\" made ") + mode->GetStyleName() + " the current tool");
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: radial menu: the current tool is %s\n",
                       mode->GetStyleName());
  }
  g.pendingSeen = 0;
}

}  // namespace

// While the radial menu (or an object's context menu on it) is loaded, the
// pointer is the menu's: no world trail.
static bool RadialMenuHoldsPointer(int32_t) { return RadialMenuManager::Get().mState != 0; }

void InstallRadialLink(RadialLevelHooks hooks) {
  g = LinkState();
  g.level = std::move(hooks);
  RadialMenuManager::Get().SetLinks(&gLinks);
  Pointer::Get().trail_hidden = &RadialMenuHoldsPointer;
}

void RemoveRadialLink() {
  if (Pointer::Get().trail_hidden == &RadialMenuHoldsPointer) Pointer::Get().trail_hidden = nullptr;
  RadialMenuManager::Get().SetLinks(nullptr);
  ReleaseRadialMovies();
  g.level = RadialLevelHooks();
}

void ReleaseRadialMovies() {
  for (MovieSlot** slot : {&g.radial, &g.context}) {
    if (*slot != nullptr) ScaleformGFxManager::ReleaseMovie(*slot);
    *slot = nullptr;
  }
  g.reports.clear();
  g.boundHud = 0;
  // As the movie's own unload does: a menu that goes with its HUD (a screen
  // over the level took it) must not leave play blocked as if still open,
  // or the Play button never comes back.
  RadialMenu::SetIsLoaded(false);
}

void BindRadialMenuToHud() { BindHud(); }

void AdvanceRadialLink() {
  BindHud();
  ReportSelectionDone();
  for (const MovieSlot* slot : {g.radial, g.context}) {
    if (Live(slot) && (slot->flags & kMovieVisible) != 0) {
      ++g.report.framesShown;
      break;
    }
  }
  // The reports of this frame may make new ones: those wait a frame.
  std::vector<Pending> now;
  now.swap(g.reports);
  for (Pending& p : now) {
    if (!Live(p.from)) continue;
    mk::FireExternalCall(p.from->slot, "RadialMenu", p.args);
  }
}

RadialMenuHooks RadialCallHooks() {
  RadialMenuHooks h;
  h.open = [] { RadialMenu::Open(); };
  h.setOpen = [](bool loaded) { RadialMenu::SetIsLoaded(loaded); };
  h.close = [] { RadialMenu::Close(); };
  h.opened = [] {
    RadialMenu::OnMovieOpen();
    const int32_t page = RadialMenuManager::Get().mPage;
    if (page == kRadialPageContext) {
      ++g.report.contextOpened;
    } else {
      ++g.report.radialOpened;
      Append(&g.report.pages, PageName(page));
    }
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: radial menu: open on its %s page\n", PageName(page));
  };
  h.closed = [] {
    RadialMenu::OnMovieClose();
    FinishRotate();
    g.lastContextAction = 0;
    g.contextPlaced = false;
  };
  h.contextMenuMode = [] { return RadialMenuManager::Get().mPage == kRadialPageContext; };
  h.setPendingAction = [](int32_t action) {
    RadialMenuManager::Get().mPendingSelection = action;
    g.pendingSeen = action;
  };
  h.handleSelection = [](const char* item) { RadialMenu::HandleSelection(item); };
  h.contextItem = [](int32_t code) {
    if (code != 1) FinishRotate();
    const ToolStyle* mode = Game::Instance().CurrentMode();
    const bool magnet = mode != nullptr && mode->GetKind() == ToolStyle::Kind::kMagnet;
    gob::GameObject* target = magnet ? MagnetStyle::Get().Moved() : ObjectPlacementStyle::Get().Dragged();
    const uint32_t id = target != nullptr ? target->GetId() : 0;
    const std::string name = target != nullptr ? target->name : "";
    if (code == 1 && target != nullptr && g.rotateId != id) {
      g.rotateId = id;
      g.rotateName = name;
      g.rotateAngle = AngleOf(target);
    }
    RadialMenu::ContextAction(code);
    g.lastContextAction = code;
    if (code == 4 && id != 0 && gob::GameObjectManager::Get().FindObjectById(id) == nullptr) {
      Append(&g.report.contextDone, "deleted " + name);
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: context menu: deleted %s\n", name.c_str());
    }
  };
  h.stopTutorial = &StopCurrentTutorial;
  h.playSelectionSound = [](int32_t sound) { RadialMenu::PlaySelectionSound(sound); };
  h.playGameAudioEvent = [](int32_t event) { RadialMenu::PlayEvent(event); };
  h.paintModeCurrent = [] {
    const ToolStyle* mode = Game::Instance().CurrentMode();
    return mode != nullptr && mode->GetKind() == ToolStyle::Kind::kPaint;
  };
  // "Paint" while painting: the brushes' coverflow instead of the mode again.
  h.showPaintCoverflow = [] {
    LevelShowCoverflow(true);
    Append(&g.report.chosen, "\"Paint\" showed the paint coverflow");
  };
  // "BackToLevel" away from online content: the puzzle is left for its
  // level's hub; started straight into a level, the player builds on.
  h.returnToLevel = [] {
    // A shared item is left through its rating, for Home.
    if (GalleryLinkRateBeforeHome("the radial menu's BackToLevel")) {
      Append(&g.report.chosen, "\"BackToLevel\" asked for the shared item's rating");
      return;
    }
    const bool hub = HubReturnToLevel();
    if (!hub) Game::Instance().StopPlay(false);
    Append(&g.report.chosen, hub ? "\"BackToLevel\" returned to the level's hub"
                                 : "\"BackToLevel\" returned to building (no level-select hub)");
  };
  h.validatedUgp = &PlayerPuzzleValidated;
  h.goalPairPresent = &IsGoalPairPresent;
  return h;
}

int32_t RadialLastContextAction() { return g.lastContextAction; }

int32_t RadialLinkState() { return RadialMenuManager::Get().mState; }
int32_t RadialLinkPage() { return RadialMenuManager::Get().mPage; }
void RadialLinkClose() { RadialMenu::Close(); }
void RadialLinkOpen(int32_t page) {
  RadialMenu::Build(page);
  RadialMenu::Load();
}
// The context page goes once its item is chosen; the other pages stay for
// the next choice (or their own item closes them).
void RadialLinkAccept() {
  if (RadialMenuManager::Get().mPage == kRadialPageContext) {
    RadialMenu::CloseAndSelect();
  } else {
    RadialMenu::Select();
  }
}
void RadialLinkCommand(const char* command) { RadialMenu::HandleSelection(command); }

bool RadialContextPageOpen() { return RadialMenuManager::Get().mPage == kRadialPageContext; }
void RadialContextRequest() { RadialMenu::OpenContextMenu(); }
void RadialContextSend(const RadialMenuItem* items, int32_t count) {
  RadialMenu::SetContextMenu(items, count);
}
void RadialContextFade(bool in) {
  if (in) {
    RadialMenu::FadeIn();
  } else {
    RadialMenu::FadeOut();
  }
}

void PrintRadialSummary() {
  const RunReport& r = g.report;
  // Two lines: the print channel keeps lines short.
  Plim::PrintChannel(
      Plim::kPrintChStd, "zanvil: summary: radial menu: opened %d time%s (pages: %s); choices: %s\n",
      r.radialOpened, r.radialOpened == 1 ? "" : "s", r.pages.empty() ? "none" : r.pages.c_str(),
      r.chosen.empty() ? "none" : r.chosen.c_str());
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: context menu: opened %d time%s; done: %s; a menu drawn in %d frame%s\n",
      r.contextOpened, r.contextOpened == 1 ? "" : "s",
      r.contextDone.empty() ? "nothing" : r.contextDone.c_str(), r.framesShown,
      r.framesShown == 1 ? "" : "s");
}
