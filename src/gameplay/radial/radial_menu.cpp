/*
 * Fills a ring-shaped menu drawn by a movie and turns the player's choices into page changes, tool
 * modes or front-end actions. Build() picks a page's items from the game's situation, sends them
 * to the movie and marks the menu ready. Load() requests the movie; SetIsLoaded() then sends the
 * contents again, because the first ones had no movie to reach. Open() needs the ready state, and
 * the movie's own open and close reports move the state on. Page, state, sound cue and pending
 * codes live in the one RadialMenuManager, while links supply the HUD, audio and front end.
 */
#include "gameplay/radial/radial_menu.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "framework/text/name_hash.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/game/game.h"
#include "gameplay/magnet/magnet_style.h"
#include "gameplay/paint/paint_style.h"
#include "gameplay/statics/gameplay_statics.h"
#include "services/core/print.h"

// MenuContext() tests this for exactly 1: outside puzzle mode and modes 5 and 6, that value gives
// contexts 4 to 7, and others give 8 or 9.
int32_t gLevelRestartFlag = 0;
// Code of the front-end selection in progress, 0 for none. RunSelection() sets it; a refusal, the
// next Build() of a page, or the HUD going away and coming back clears it.
int32_t gRadialMenuPendingAction = 0;

namespace {

// Used until real links are set and again after SetLinks(nullptr), so L() can be dereferenced
// without a null check.
RadialMenuLinks gNoLinks;

// Game audio events of the menu sounds.
enum : int32_t {
  kSoundLoaded = 6,
  kSoundLoadedContext = 68,
  kSoundPage = 24,
  kSoundBack = 25,
  kSoundClosed = 26,
  kSoundClosedContext = 69,
  kSoundChosen = 27,
  kSoundHighlight = 28,
  kSoundPause = 67,
  kSoundKeptOpen = 70,
  kSoundDeleted = 71,
};

// Bit 1 of the Game's play-block flags: a menu is open, play and stop wait.
constexpr uint32_t kPlayBlockMenuOpen = 1u << 1;

RadialMenuManager& M() { return RadialMenuManager::Get(); }
RadialMenuLinks& L() { return M().Links(); }

bool HudUp() { return L().HudMovie() != nullptr; }

// The loop ends at the first string to finish, and the last comparison is true only if both ended
// there: "Paint" against "PaintX" compares '\0' with 'X' and fails. The casts matter because
// tolower is undefined for negative char values.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

// Having no current tool counts as not painting.
bool PaintModeCurrent() {
  const ToolStyle* mode = Game::Instance().CurrentMode();
  return mode != nullptr && mode->GetKind() == ToolStyle::Kind::kPaint;
}

// The movie gets a plain array without field names, so the order here is part of the contract with
// it: image, id, position, text key, colour, enabled.
MovieValue ItemValue(const RadialMenuItem& item) {
  return MovieValue::Array({MovieValue::String(item.image), MovieValue::String(item.id),
                            MovieValue::String(item.position), MovieValue::String(item.textKey),
                            MovieValue::String(item.colour), MovieValue::Bool(item.enabled)});
}

bool Invoke(const char* path, const std::vector<MovieValue>& args = {}) {
  return InvokeMovieArgs(L().MenuMovie(), path, args);
}

// Dropping the waiting cue first keeps a later PlayCue() from adding a stale sound to this one.
// Callers that want both must set the cue after this call.
void PlayMenuSound(int32_t event) {
  M().mSoundCue = 0;
  L().PlayAudioEvent(event);
}

// The positions that flip to the other side while the tutorial's side box
// covers the right of a 4:3 display.
struct Positions {
  const char* e;
  const char* se;
  const char* ne;
  const char* s1;
};

// The pointers refer to string literals, so the result stays valid after the return. Aspect class
// 0 is the narrow display.
Positions PositionsNow() {
  const bool narrow = L().AspectClass() == 0;
  // With the side box up, each direction becomes its opposite rather than its mirror image:
  // "SouthEast" turns into "NorthWest", not "SouthWest".
  if (narrow && RadialMenu::IsSideBoxShown()) return {"West", "NorthWest", "SouthWest", "South"};
  return {"East", "SouthEast", "NorthEast", narrow ? "South" : "SouthWest"};
}

// Keeps the stored centre in step with where the movie draws the menu. Without the side box the
// default place is recorded and the movie is not told anything.
void SetMenuPlace() {
  if (!RadialMenu::IsSideBoxShown()) {
    M().mCentreX = 400;
    M().mCentreY = 225;
    return;
  }
  const bool narrow = L().AspectClass() == 0;
  const int32_t x = narrow ? 400 : 360;
  // The movie's coordinates are smaller than the stored ones by a factor of 1.25: narrow sends
  // "400 180" and stores 500, 225; wide sends "360 180" and stores 450, 225. Change both together.
  Invoke("_level6.SetMenuPosition", {MovieValue::String(std::to_string(x) + " 180")});
  M().mCentreX = narrow ? 500.0f : 450.0f;
  M().mCentreY = 225;
}

// Common end of the normal pages: it hides the tool tips, sends ring and centre in one call, then
// keeps copies of what is shown. The place is set last, for each page, since the side box may have
// come or gone since the previous one.
void Send(const std::vector<RadialMenuItem>& items, const RadialMenuItem& centre) {
  Game::Instance().HideAllToolTips(1);
  std::vector<MovieValue> ring;
  for (const RadialMenuItem& item : items) ring.push_back(ItemValue(item));
  Invoke("_level6.SetRadialMenu", {MovieValue::Array(std::move(ring)), ItemValue(centre)});
  M().mShownItems = items;
  M().mShownCentre = centre;
  SetMenuPlace();
}

// While painting, the caller's centre is replaced by one that leads to the mode info page through
// HandleSelection().
void SendWithCentre(const std::vector<RadialMenuItem>& items, const RadialMenuItem& centre) {
  if (PaintModeCurrent()) {
    Send(items, {"HelpImage", "RM:HelpPaintModeNormal", "West", "$GUI_RADIAL_HELP_CENTRE", "Green", true});
  } else {
    Send(items, centre);
  }
}

// The centre is just a picture here: it has no identifier and is disabled, so it cannot be chosen.
void SendWithCentreImage(const std::vector<RadialMenuItem>& items, const char* image) {
  Send(items, {image, "", "", "", "Clear", false});
}

// The slot index carries the meaning, so an empty item still takes its place as a default value
// instead of being skipped. The array reference makes the compiler insist on exactly four items.
void SetSatellites(const RadialMenuItem (&items)[4]) {
  std::vector<MovieValue> four(4);
  for (int i = 0; i < 4; ++i) {
    M().mShownSatellites[i] = items[i];
    if (!items[i].image.empty()) four[i] = ItemValue(items[i]);
  }
  Invoke("_level6.SetSatelliteButtons", {MovieValue::Array(std::move(four))});
}

// --- Pages -----------------------------------------------------------------------------------

struct PageItems {
  // Leaves the game or returns home; Build() decides which before any page uses it.
  RadialMenuItem exit;
  Positions pos;
  // True while the tutorial script runs. Items that would lead out of the tutorial stay in the
  // ring but are disabled.
  bool tutorial;
};

RadialMenuItem Options(const char* position) {
  return {"OptionsImage", "RM:Options", position, "$GUI_RADIAL_OPTIONS", "Blue", true};
}
RadialMenuItem Profile(const char* position) {
  return {"ProfileImage", "MyProfile", position, "$GUI_RADIAL_PROFILE", "Blue", true};
}
RadialMenuItem Back(const char* position) {
  return {"BackImage", "RM:Back", position, "$GUI_RADIAL_BACK", "Red", true};
}
RadialMenuItem Remix() {
  return {"RemixSavedImage", "Remix", "SouthWest", "$GUI_RADIAL_REMIX", "Blue", true};
}
// The identifier is a parameter because the pause page and the main page send different ones for
// the same button.
RadialMenuItem Gallery(const char* id, const char* position, bool tutorial) {
  return {"MyGalleryImage", id, position, "$GUI_RADIAL_GALLERY", "Blue", !tutorial};
}
RadialMenuItem Community(const char* id, const char* position, bool tutorial) {
  return {"MyCommunityImage", id, position, "$GUI_RADIAL_COMMUNITY", "Blue", !tutorial};
}
RadialMenuItem Green(const char* image, const char* id, const char* position, const char* key,
                     bool enabled = true) {
  return {image, id, position, key, "Green", enabled};
}
RadialMenuItem HintsTips(const char* position) {
  return Green("HelpImage", "HintsTips", position, "$GUI_RADIAL_HINTS_TIPS");
}
RadialMenuItem ModeInfo(const char* position) {
  return Green("ToolHelpImage", "ModeInfo", position, "$GUI_RADIAL_MODEINFO");
}
RadialMenuItem Controller(const char* position) {
  return Green("KeyboardMouseImage", "ControllerSetup", position, "$GUI_RADIAL_CONTROLLER_SETUP");
}
RadialMenuItem Terms(const char* position, bool tutorial) {
  return Green("TosPpImage", "TermsPrivacy", position, "$GUI_RADIAL_TERMS_PRIVACY", !tutorial);
}
RadialMenuItem Brief(const char* position) {
  return Green("RestateBriefImage", "PuzzleBrief", position, "$GUI_RADIAL_BRIEF");
}

// Contexts 0, 2 and 4 get a short ring with exit and options directly in it. The others get the
// tool ring, where those items sit behind the pause satellite.
void BuildMain(int32_t context, const PageItems& p) {
  std::vector<RadialMenuItem> items;
  const RadialMenuItem help{"HelpImage", "RM:HelpCentreNormal", "North", "$GUI_RADIAL_HELP_CENTRE", "Green",
                            true};
  switch (context) {
    case 0:
      items = {p.exit,
               Options(p.pos.e),
               Remix(),
               Profile("West"),
               Gallery("ReturnToMyGallery", p.pos.e, p.tutorial),
               Community("ReturnToChallenges", "East", p.tutorial)};
      break;
    case 2:
      items = {p.exit,
               Options(p.pos.e),
               Remix(),
               {"ResetPuzzleImage", "ResetPuzzle", "West", "$GUI_RADIAL_RESET_PUZZLE", "Blue", true},
               Gallery("ReturnToMyGallery", p.pos.e, p.tutorial),
               Community("ReturnToChallenges", "East", p.tutorial)};
      break;
    case 4:
      items = {p.exit, Options(p.pos.ne), Profile(p.pos.e),
               Gallery("ReturnToMyGallery", "NorthWest", p.tutorial),
               Community("ReturnToChallenges", p.pos.se, p.tutorial)};
      break;
    // Reached for contexts 1, 3 and 5 to 9.
    default: {
      const bool paint = PaintModeCurrent();
      const bool creation = context == 1 || context == 8 || context == 9;
      RadialMenuItem reset;
      // Painting is tested before creation, so a painter in a free creation is offered to reset
      // the painting, not the world. That button also stays enabled during the tutorial.
      if (paint) {
        reset = {"ResetWorldImage", "ResetPainting", p.pos.s1, "$GUI_RADIAL_RESET_PAINTING", "Yellow", true};
      } else if (creation) {
        reset = {"ResetWorldImage", "ResetWorld", p.pos.s1, "$GUI_RADIAL_RESET_CREATION",
                 "Yellow",          !p.tutorial};
      } else {
        reset = {"ResetPuzzleImage", "ResetPuzzle", p.pos.s1, "$GUI_RADIAL_RESET_PUZZLE", "Yellow", true};
      }
      // Creations can be saved, anything else can be left. Context 7 pins the exit to "East", so
      // it does not flip with the side box.
      const RadialMenuItem fourth =
          creation ? RadialMenuItem{"SaveCreation", "SaveCreation", p.pos.se, "$GUI_RADIAL_SAVE_CREATION",
                                    "Red",          !p.tutorial}
                   : RadialMenuItem{"ExitPuzzleImage",
                                    "BackToLevel",
                                    context == 7 ? "East" : p.pos.se,
                                    "$GUI_RADIAL_EXIT_CHALLENGE",
                                    "Red",
                                    true};
      items = {{"GameObjectsImage", "Object", p.pos.e, "$GUI_RADIAL_OBJECT", "Blue", true},
               {"PaintStyleImage", "RM:Paint", p.pos.ne, "$GUI_RADIAL_PAINT", "DarkBlue", true},
               {"ThreeDeeGroupImage", "RM:World", p.pos.se, "$GUI_RADIAL_3D", "Purple", true},
               fourth,
               reset,
               {"PaintGroupImage", "RM:Sky", "NorthWest", "$GUI_RADIAL_SKY", "Green", true}};
      SendWithCentre(items, help);
      // Slot 2 holds the pause button, the way from this ring to the pause page; the three empty
      // slots keep it at that index.
      const RadialMenuItem satellites[4] = {
          {}, {}, {"PauseImage", "RM:Pause", "NorthWest", "$GUI_RADIAL_HOME", "Red", true}, {}};
      SetSatellites(satellites);
      return;
    }
  }
  SendWithCentre(items, help);
}

// Contexts 5 to 7 have the puzzle brief and their own rings. The rest share one layout in which
// only the info item and the side of the back button vary.
void BuildHelp(int32_t context, const PageItems& p) {
  std::vector<RadialMenuItem> items;
  const RadialMenuItem snapshot =
      Green("SnapshotHelpImage", "SnapshotInfo", "South", "$GUI_RADIAL_SNAPSHOTINFO");
  switch (context) {
    case 5:
      // The skip button is always in this ring, but is enabled only when the skip record is
      // present.
      items = {Brief(p.pos.e),
               ModeInfo("South"),
               Controller("North"),
               Back("West"),
               Green("HelpSkipImage", "SkipTutorial", "North", "$GUI_RADIAL_TUTSKIP",
                     L().SkipTutorialRecordPresent()),
               Terms("South", p.tutorial)};
      break;
    case 6:
      items = {Brief(p.pos.e),
               ModeInfo("South"),
               Controller("North"),
               Back("West"),
               Green("HelpResetImage", "RedoTutorial", "North", "$RAD_RESET_PUZZLE_TUT_TITLE"),
               Terms("South", p.tutorial)};
      break;
    case 7:
      items = {HintsTips("West"), Brief("South"),      ModeInfo("North"),
               Back("West"),      Controller("North"), Terms("South", p.tutorial)};
      break;
    default: {
      // Starting value for the cases below; context 8 keeps it.
      RadialMenuItem info = ModeInfo("South");
      const char* back = "East";
      if (context == 0) {
        info = snapshot;
      } else if (context == 1 || context == 9) {
        // With no tool current and a nonzero game mode there is no mode to explain, so the
        // snapshot help takes the place of the mode info.
        if (Game::Instance().CurrentMode() == nullptr && RadialMenu::IsPuzzleOrTestActive()) info = snapshot;
        back = "West";
      } else if (context == 2) {
        info = Green("SnapshotHelpImage", "UGPHelpNormal", "South", "$GUI_RADIAL_UGPBRIEF");
      } else if (context == 3) {
        info = Green("SnapshotHelpImage", "UGPHelpTesting", "South", "$GUI_RADIAL_UGPBRIEF");
      } else if (context == 4) {
        // This info item sits at "East", where the back button would otherwise go, so the back
        // button moves to "West".
        info = Green("SnapshotHelpImage", "SolutionReplayInfo", "East", "$GUI_RADIAL_SNAPSHOTINFO");
        back = "West";
      } else {
        back = "West";  // context 8
      }
      items = {HintsTips("West"), info, Back(back), Controller("South"), Terms("South", p.tutorial)};
      break;
    }
  }
  SendWithCentreImage(items, "HelpImage");
}

}  // namespace

// --- The module ----------------------------------------------------------------------------------

RadialMenuManager& RadialMenuManager::Get() {
  static RadialMenuManager manager;
  return manager;
}

RadialMenuManager::RadialMenuManager() : mLinks(&gNoLinks) {}

// Only the pointer is kept, so the links must outlive their use here or be replaced first.
void RadialMenuManager::SetLinks(RadialMenuLinks* links) { mLinks = links != nullptr ? links : &gNoLinks; }

// Forgets the page once the HUD is gone, ends stale pending actions and runs a selection that was
// left for this point.
ModuleResult RadialMenuManager::Update(const int32_t*) {
  if (!HudUp()) mPage = kRadialPageNone;
  // Clearing takes two steps: an update without the HUD sets the flag, and a later one with the
  // HUD back drops the action. An action whose HUD never went away stays pending.
  if (gRadialMenuPendingAction != 0) {
    if (!HudUp()) {
      mPendingActionHudGone = true;
    } else if (mPendingActionHudGone) {
      gRadialMenuPendingAction = 0;
      mPendingActionHudGone = false;
    }
  }
  if (mPendingSelection != 0) {
    const int32_t code = mPendingSelection;
    // Cleared before it runs, so a new selection recorded during RunSelection() survives until the
    // next update.
    mPendingSelection = 0;
    RadialMenu::RunSelection(code);
  }
  return ModuleResult::Done;
}

void RegisterRadialMenuStatics() {
  RegisterStaticObject(
      StaticObject::kRadialMenu, [] { RadialMenuManager::Get(); }, nullptr);
}

// --- Operations ------------------------------------------------------------------------------------

namespace RadialMenu {

// True for every nonzero game mode, including 5 and 6, which MenuContext() treats separately.
bool IsPuzzleOrTestActive() { return Game::Instance().GameMode() != 0; }

bool IsSideBoxShown() { return L().TutorialSideBoxShown(); }

// Maps the game's situation to the number the page builders switch on. The order of the tests
// matters: modes 5 and 6 win over puzzle mode, and puzzle mode wins over the restart flag. In
// puzzle mode, game mode 3 gives 2 and game mode 1 gives 3; outside it, game mode 1 with the flag
// set gives 4.
int32_t MenuContext() {
  Game& game = Game::Instance();
  const int32_t mode = game.GameMode();
  if (mode == 5) return 0;
  if (mode == 6) return 1;
  if (game.IsPuzzleMode()) return mode == 3 || mode == 4 ? 2 : 3;
  if (gLevelRestartFlag == 1) {
    if (mode == 1) return 4;
    if (L().TutorialScriptRunning()) return 5;
    if (L().TutorialPending()) return 6;
    return 7;
  }
  return L().FreeCreationGoalReached() ? 8 : 9;
}

// Fills a page without opening the menu. Without a HUD, or for the none page, it changes nothing,
// not even the pending action.
void Build(int32_t page) {
  if (!HudUp() || page == kRadialPageNone) return;
  // The menu is the player's again: no action of it is pending any more.
  gRadialMenuPendingAction = 0;
  const int32_t context = MenuContext();
  PageItems p;
  p.pos = PositionsNow();
  p.tutorial = L().TutorialScriptRunning();
  // Quitting is offered only in the level "Home" and from context 5 up; elsewhere the same place
  // returns home.
  if (EqualNoCase(L().LevelName(), "Home") && context >= 5) {
    p.exit = {"ReturntoOSImage", "RM:Quit", "West", "$GUI_RADIAL_QUIT", "Blue", true};
  } else {
    p.exit = {"QuitImage", "RM:ReturnHome", "West", "$GUI_RADIAL_RETURNHOME", "Blue", true};
  }
  // The main ring of these contexts already holds the exit and options, so it serves as the pause
  // page. Since the variable itself changes, the main page is also what gets recorded.
  if (page == kRadialPagePause && (context == 0 || context == 2 || context == 4)) page = kRadialPageMain;
  switch (page) {
    case kRadialPagePause:
      if (L().IsPlaying()) L().StopPlay();
      SendWithCentreImage(
          {p.exit, Options(p.pos.e), Profile(p.pos.e), Back("SouthWest"),
           Gallery("MyGallery", "West", p.tutorial), Community("MyCommunity", "East", p.tutorial)},
          "PauseImage");
      break;
    case kRadialPageMain:
      BuildMain(context, p);
      break;
    case kRadialPageOptions: {
      // The same condition that flips PositionsNow(), needed here because these items use fixed
      // directions of their own.
      const bool flipped = L().AspectClass() == 0 && IsSideBoxShown();
      std::vector<RadialMenuItem> items = {
          {"LeftRightKeyboardImage", "SwapKeyLayout", "West", "$GUI_RADIAL_SWAP_KEY_LAYOUT", "Blue", true},
          {"CreditsImage", "Credits", flipped ? "North" : "NorthEast", "$GUI_RADIAL_CREDITS", "Blue", true},
          {"SafetyTipsImage", "SafetyTips", flipped ? "South" : "SouthEast", "$GUI_RADIAL_SAFETY_TIPS",
           "Blue", true},
          Back("East"),
          {"AudioOptionsImage", "AudioOptions", "South", "$GUI_RADIAL_AUDIO_OPTIONS", "Blue", true}};
      // Added last, so the positions of the other items in the list do not depend on it.
      if (!L().PortingWrapper())
        items.push_back(
            {"VideoResolutionImage", "VideoResolution", "North", "$GUI_RADIAL_VIDEO_OPTIONS", "Blue", true});
      SendWithCentreImage(items, "OptionsImage");
      break;
    }
    // Both pages look the same but are recorded under different numbers: "Back" closes the menu
    // from the paint one and goes to the main page from the other.
    case kRadialPageModeInfoPaint:
    case kRadialPageModeInfo:
      SendWithCentreImage({HintsTips("West"), ModeInfo("South"), Back("East"), Controller("South"),
                           Terms("South", p.tutorial)},
                          "HelpImage");
      break;
    // As with the mode info pages, only "Back" tells them apart: kRadialPageHelp closes,
    // kRadialPageHelpNormal returns to the main page.
    case kRadialPageHelpNormal:
    case kRadialPageHelp:
      BuildHelp(context, p);
      break;
    case kRadialPagePaintGroup:
      SendWithCentreImage(
          {{"PaintStyleImage", "Paint", p.pos.e, "$GUI_RADIAL_PAINT2", "DarkBlue", true},
           {"MaterialReskinImage", "Material", "North", "$GUI_RADIAL_RESKIN", "DarkBlue", true},
           Back("East"),
           {"DecoratorBrushImage", "Decorator", "North", "$GUI_RADIAL_DECORATOR", "DarkBlue", true}},
          "PaintStyleImage");
      break;
    case kRadialPageSkyGroup:
      SendWithCentreImage(
          {Green("WeatherImage", "Weather", L().AspectClass() != 0 ? p.pos.se : "SouthWest",
                 "$GUI_RADIAL_WEATHER"),
           Green("FlipBookImage", "Flipbook", p.pos.e, "$GUI_RADIAL_FLIPBOOKS"), Back("SouthWest"),
           Green("MusicImage", "Music", p.tutorial ? "South" : "West", "$GUI_RADIAL_MUSIC"),
           Green("AcetateImage", "Acetate", "East", "$GUI_RADIAL_ACETATES")},
          "PaintGroupImage");
      break;
    case kRadialPageWorldGroup:
      SendWithCentreImage(
          {{"StickyTagImage", "StickyTags", "East", "$GUI_RADIAL_STICKY_TAGS", "Purple", true},
           {"ScenePropsImage", "SceneProps", "South", "$GUI_RADIAL_SCENE_PROPS", "Purple", true},
           Back("East"),
           {"CreaturesImage", "Creatures", "South", "$GUI_RADIAL_CREATURES", "Purple", true}},
          "ThreeDeeGroupImage");
      break;
    default:
      return;  // the controller page has no contents
  }
  // Reached only when contents were sent, so a page without any leaves the earlier page and state
  // standing.
  M().mPage = page;
  M().mState = kRadialReady;
}

// With the movie present this makes the menu ready, plays the loading sound and, except for a
// context menu, tells the current tool. Otherwise it requests the movie, and SetIsLoaded()
// finishes the job.
void Load() {
  if (!HudUp()) return;
  RadialMenuManager& m = M();
  if (m.mMovieLoaded) {
    m.mState = kRadialReady;
    PlayMenuSound(m.mPage == kRadialPageContext ? kSoundLoadedContext : kSoundLoaded);
    ToolStyle* mode = Game::Instance().CurrentMode();
    if (m.mPage != kRadialPageContext && mode != nullptr) mode->OnRadialMenuOpening();
    return;
  }
  // One request at a time: repeated calls while waiting do nothing.
  if (m.mState == kRadialLoadRequested || L().CoverflowLoading()) return;
  // Set before the call, because SetIsLoaded() ignores an answer that finds any other state.
  m.mState = kRadialLoadRequested;
  InvokeMovie(L().HudMovie(), "_root.LoadRadialMenu");
  L().ReleaseThumbnails();
}

// Any state but ready is ignored, so a second call while the first is being answered has no
// effect.
void Open() {
  if (M().mState != kRadialReady) return;
  // The movie may answer while it is asked; the request is on record first.
  M().mState = kRadialOpenRequested;
  Invoke("_level6.OpenMenu");
}

// The movie's report that it has arrived or gone. On arrival without an outstanding request only
// the flag is updated.
void SetIsLoaded(bool loaded) {
  RadialMenuManager& m = M();
  m.mMovieLoaded = loaded ? 1 : 0;
  if (!loaded) {
    m.mState = kRadialNotLoaded;
    Game& game = Game::Instance();
    // If the movie goes while the menu is open, the block on play and stop must not outlast it.
    game.SetPlayBlockFlags(game.PlayBlockFlags() & ~kPlayBlockMenuOpen);
    return;
  }
  if (m.mState != kRadialLoadRequested) return;
  // The first contents went to a movie that did not exist yet.
  if (m.mPage == kRadialPageContext) {
    ToolStyle* mode = Game::Instance().CurrentMode();
    if (mode != nullptr) mode->OpenContextMenu();
  } else {
    Build(m.mPage);
  }
  // The movie now counts as loaded, so this takes the short branch: it sets the ready state and
  // plays the sound instead of requesting again.
  Load();
}

// Asks the movie to close; the state itself changes in OnMovieClose(). Calls in any state but open
// are ignored.
void Close() {
  if (!HudUp() || M().mState != kRadialOpen) return;
  // Read first, because OnMovieClose() turns the context page into the main page and the sound
  // would then be the wrong one.
  const bool context = M().mPage == kRadialPageContext;
  if (context) Game::Instance().ContextMenuClosed();
  Invoke("_level6.CloseMenu");
  PlayMenuSound(context ? kSoundClosedContext : kSoundClosed);
}

// These four go straight to the movie and check neither the HUD nor the state.
void CloseAndSelect() { Invoke("_level6.CloseAndSelectMenu"); }
void Select() { Invoke("_level6.SelectMenu"); }
void FadeIn() { Invoke("_level6.FadeInMenu"); }
void FadeOut() { Invoke("_level6.FadeOutMenu"); }

void OpenContextMenu() {
  const int32_t state = M().mState;
  if (state == kRadialOpenRequested || state == kRadialOpen || !HudUp() || L().CoverflowLoading()) return;
  ToolStyle* mode = Game::Instance().CurrentMode();
  // The tool is expected to fill the menu through SetContextMenu(), which records the context
  // page. If it declines, or the page is another one, nothing is loaded.
  if (mode != nullptr && mode->OpenContextMenu() && M().mPage == kRadialPageContext) Load();
}

// Contents of a tool's context menu. The items are copied and their colour is replaced by "Blue";
// a count of 0 sends an empty ring. There is no centre, which the second, empty argument tells the
// movie.
void SetContextMenu(const RadialMenuItem* items, int32_t count) {
  Game::Instance().HideAllToolTips(1);
  std::vector<MovieValue> list;
  M().mShownItems.clear();
  for (int32_t i = 0; i < count; ++i) {
    RadialMenuItem item = items[i];
    item.colour = "Blue";
    list.push_back(ItemValue(item));
    M().mShownItems.push_back(item);
  }
  M().mShownCentre = RadialMenuItem();
  // The page first: the movie answers the contents of the page it is on.
  M().mPage = kRadialPageContext;
  Invoke("_level6.SetContextMenu", {MovieValue::Array(std::move(list)), MovieValue()});
}

// A cue sounds once: it is cleared before playing, and 0 means silence.
void PlayCue() {
  const int32_t cue = M().mSoundCue;
  M().mSoundCue = 0;
  if (cue != 0) L().PlayAudioEvent(cue);
}

// Handles identifiers that start with "RM:" and have something after it. The prefix must match in
// case, the rest need not. Others such as "Paint" are ignored here, which keeps them apart from
// the page "RM:Paint".
void HandleSelection(const char* identifier) {
  if (!HudUp() || identifier == nullptr || std::strlen(identifier) <= 3 ||
      std::strncmp(identifier, "RM:", 3) != 0)
    return;
  const char* name = identifier + 3;
  RadialMenuManager& m = M();
  if (EqualNoCase(name, "Back")) {
    const int32_t page = m.mPage;
    // These pages have nothing above them, so going back means closing.
    if (page == kRadialPageMain || page == kRadialPageModeInfoPaint || page == kRadialPageHelp) {
      Close();
    } else {
      // One step up: options to pause, controller to options, the rest to main. Build() may still
      // turn pause into main for contexts 0, 2 and 4.
      Build(page == kRadialPageOptions      ? kRadialPagePause
            : page == kRadialPageController ? kRadialPageOptions
                                            : kRadialPageMain);
    }
    // Set after Close(), whose own sound clears the cue; set earlier, it would be lost.
    m.mSoundCue = kSoundBack;
  } else if (EqualNoCase(name, "Quit") || EqualNoCase(name, "ReturnHome")) {
    // A front end that cannot ask is only logged, and the chosen sound plays either way.
    if (!(EqualNoCase(name, "Quit") ? L().AskQuit() : L().AskReturnHome()))
      Plim::PrintChannel(Plim::kPrintChStd, "RadialMenu: no front end to ask \"%s\"\n", identifier);
    m.mSoundCue = kSoundChosen;
  } else if (EqualNoCase(name, "Pause")) {
    Build(kRadialPagePause);
    m.mSoundCue = kSoundPause;
  } else {
    // Whole names are compared, so "HelpCentre" cannot catch "HelpCentreNormal" and the order of
    // the rows is free.
    static const struct {
      const char* name;
      int32_t page;
    } kPages[] = {{"Zanvil", kRadialPageMain},
                  {"Paint", kRadialPagePaintGroup},
                  {"Sky", kRadialPageSkyGroup},
                  {"World", kRadialPageWorldGroup},
                  {"HelpPaintModeNormal", kRadialPageModeInfo},
                  {"HelpPaintMode", kRadialPageModeInfoPaint},
                  {"HelpCentreNormal", kRadialPageHelpNormal},
                  {"HelpCentre", kRadialPageHelp},
                  {"MoveControllerMenu", kRadialPageController},
                  {"Options", kRadialPageOptions}};
    bool found = false;
    for (const auto& p : kPages) {
      if (!EqualNoCase(name, p.name)) continue;
      Build(p.page);
      m.mSoundCue = kSoundPage;
      found = true;
      break;
    }
    // An unknown name changes no page and makes no sound.
    if (!found) return;
  }
  PlayCue();
}

void OnMovieOpen() {
  if (HudUp()) {
    L().SetHudMenuOpen(true);
    M().mState = kRadialOpen;
    if (Game::Instance().GameMode() == 0) L().ShowSparksCounter(true);
  }
  Game& game = Game::Instance();
  // Set even without a HUD, matching OnMovieClose(), which clears it without one too.
  game.SetPlayBlockFlags(game.PlayBlockFlags() | kPlayBlockMenuOpen);
}

void OnMovieClose() {
  if (HudUp()) {
    L().SetHudMenuOpen(false);
    // Only an open menu falls back. If Build() or Load() has made it ready in the meantime, that
    // state is kept. The loaded flag stays, so the next Load() needs no new movie.
    if (M().mState == kRadialOpen) M().mState = kRadialNotLoaded;
    Game::Instance().ContextMenuClosed();
    // Context contents belong to the tool that supplied them, so the next load must not ask for
    // them again.
    if (M().mPage == kRadialPageContext) M().mPage = kRadialPageMain;
    L().ShowSparksCounter(false);
  }
  Game& game = Game::Instance();
  game.SetPlayBlockFlags(game.PlayBlockFlags() & ~kPlayBlockMenuOpen);
}

void PlaySelectionSound(int32_t sound) {
  PlayMenuSound(sound == 8 ? kSoundDeleted : sound == 7 ? kSoundKeptOpen : kSoundChosen);
}

void PlayEvent(int32_t event) { L().PlayAudioEvent(event); }

// Code 0 means no action and is not passed to the tool.
void ContextAction(int32_t code) {
  ToolStyle* mode = Game::Instance().CurrentMode();
  if (mode != nullptr && code != 0) mode->OnContextAction(code);
}

namespace {

constexpr uint8_t kPaintAllKinds =
    PaintStyle::kListBrushes | PaintStyle::kListTubes | PaintStyle::kListBackdrops | PaintStyle::kListErasers;

// Walks the game's linked list and returns the first mode of that kind, or null if there is none.
ToolStyle* FindMode(ToolStyle::Kind kind) {
  for (ToolStyle* mode = Game::Instance().ModeList(); mode != nullptr; mode = mode->nextMode) {
    if (mode->GetKind() == kind) return mode;
  }
  return nullptr;
}

const char* KindName(ToolStyle::Kind kind) {
  switch (kind) {
    case ToolStyle::Kind::kObjectPlacement:
      return "object placement";
    case ToolStyle::Kind::kPaint:
      return "paint";
    case ToolStyle::Kind::kDecorate:
      return "decorate";
    case ToolStyle::Kind::kStickyTag:
      return "sticky tag";
    case ToolStyle::Kind::kReskin:
      return "material";
    case ToolStyle::Kind::kAcetate:
      return "acetate";
    case ToolStyle::Kind::kMagnet:
      return "magnet";
    case ToolStyle::Kind::kFlipBook:
      return "flip book";
    case ToolStyle::Kind::kWeather:
      return "weather";
    case ToolStyle::Kind::kMusic:
      return "music";
    default:
      return "other";
  }
}

// When the game lacks the mode, the current one stays and the caller gets false.
bool SwitchMode(ToolStyle::Kind kind) {
  ToolStyle* mode = FindMode(kind);
  if (mode == nullptr) {
    Plim::PrintChannel(Plim::kPrintChStd, "RadialMenu: the game has no %s mode to switch to\n",
                       KindName(kind));
    return false;
  }
  Game::Instance().SetCurrentMode(mode);
  return true;
}

}  // namespace

// Codes 1 to 12 switch tools, and the accepted ones above go to the front end. The result tells
// whether the selection was taken.
bool RunSelection(int32_t code) {
  using Kind = ToolStyle::Kind;
  switch (code) {
    case 1:
      return SwitchMode(Kind::kObjectPlacement);
    case 2:
    case 9:
      // "Paint" lists every tool kind, "Eraser" the erasers alone.
      PaintStyle::Get().kinds = code == 2 ? kPaintAllKinds : PaintStyle::kListErasers;
      // The kinds are chosen before the switch, so the paint mode already has the right list when
      // it becomes current.
      return SwitchMode(Kind::kPaint);
    case 3:
      return SwitchMode(Kind::kDecorate);
    case 4:
      return SwitchMode(Kind::kStickyTag);
    case 5:
      return SwitchMode(Kind::kReskin);
    case 6:
      return SwitchMode(Kind::kAcetate);
    case 7:
    case 8:
      // Props (magnets and architecture) or creatures: the entries the mode
      // offers and places.
      MagnetStyle::Get().SetEntrySet(code == 7 ? MagnetStyle::kSetMagnets | MagnetStyle::kSetArchitectural
                                               : MagnetStyle::kSetCreatures);
      return SwitchMode(Kind::kMagnet);
    case 10:
      return SwitchMode(Kind::kFlipBook);
    case 11:
      return SwitchMode(Kind::kWeather);
    case 12:
      return SwitchMode(Kind::kMusic);
    default:
      break;
  }
  // Accepts 13 to 31 and 35 to 42: 31 goes on, 32 is refused, 35 goes on again.
  if (code < 13 || code > 42 || (code >= 32 && code <= 34)) return false;
  // These leave the menu for a screen or a question: the ones that close it
  // do so first, as the player's choice ends the menu either way.
  if (code >= 19 && code != 24 && code != 25) Close();
  gRadialMenuPendingAction = code;
  // A flag left over from an earlier action would make the next Update() with the HUD up drop this
  // one at once.
  M().mPendingActionHudGone = false;
  const bool taken = L().RunFrontEndSelection(code);
  // A refused selection must not stay pending.
  if (!taken) gRadialMenuPendingAction = 0;
  // These two need the menu until the front end has run. So 20 closes before the call, 24 after
  // it, and 13 does not close here at all.
  if (code == 24 || code == 25) Close();
  return taken;
}

}  // namespace RadialMenu
