// The radial and context menus of a running level. One interface movie,
// loaded by the HUD movie into its level 6, shows either the radial menu (a
// ring of up to six buttons round a centre button, with up to four satellite
// buttons, in pages: main, pause, options, help and the three creation-mode
// groups) or the context menu of the current creation mode. The
// `RadialMenuManager` module keeps which page is shown, how far the menu
// movie has come (not loaded, load asked, contents sent, open asked, open),
// the sound cue of the next menu sound and the selection waiting to be
// carried out; `RadialMenu` builds each page from the game's situation (game
// mode, tutorial, display shape), sends it to the movie and turns a chosen
// item into a page change, a creation mode switch or a front-end screen.
//
// What the menu needs of the HUD, the tutorials, the unlock records, the
// sound and the front end comes through `RadialMenuLinks`; the defaults
// answer as if no HUD were up, so that nothing reaches a movie. The movie's
// calls into the game ("RadialMenu" with IsReady, SetIsLoaded, Open, Close,
// Select, Highlight) arrive through the front end's call host, which reaches
// this component through the `OnMovie...` operations below.
//
// Screen positions are in 800 x 450 interface units. Main thread only. Bad
// input: page numbers outside 2-12 (and page 9) send nothing and leave the
// state alone; "RM:" names, identifiers and pending codes that are not known
// do nothing.
#ifndef ZANVIL_GAMEPLAY_RADIAL_RADIAL_MENU_H_
#define ZANVIL_GAMEPLAY_RADIAL_RADIAL_MENU_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/module/module.h"

struct MovieSlot;

// One button of a page or of the context menu, in the order the movie reads
// the six fields. An item without an image is not sent as a satellite.
struct RadialMenuItem {
  std::string image;
  std::string id;        // what the movie sends back when the item is chosen
  std::string position;  // compass name: "North" ... "NorthWest"
  std::string textKey;
  std::string colour;
  bool enabled = true;
};

enum RadialMenuPage : int32_t {
  kRadialPageNone = 0,
  kRadialPageContext = 1,
  kRadialPagePause = 2,
  kRadialPageMain = 3,
  kRadialPageOptions = 4,
  kRadialPageModeInfoPaint = 5,
  kRadialPageModeInfo = 6,
  kRadialPageHelpNormal = 7,
  kRadialPageHelp = 8,
  kRadialPageController = 9,
  kRadialPagePaintGroup = 10,
  kRadialPageSkyGroup = 11,
  kRadialPageWorldGroup = 12,
};

enum RadialState : int32_t {
  kRadialNotLoaded = 0,
  kRadialLoadRequested = 1,
  kRadialReady = 2,
  kRadialOpenRequested = 3,
  kRadialOpen = 4,
};

// The level-restart flag: set by the test-your-puzzle action and when a
// level restarts from the puzzle-start screen, cleared when the Game starts.
extern int32_t gLevelRestartFlag;

// The radial-menu action whose screen is open (0 none): set as an action
// that leaves the menu for a screen or a question runs, cleared once the
// HUD is back after that screen (or at once when the action opened
// nothing). A flow that loses the service while it is set leaves the way
// the action came in rather than to a page of its own.
extern int32_t gRadialMenuPendingAction;

// What the menu asks of the rest of the game.
class RadialMenuLinks {
 public:
  virtual ~RadialMenuLinks() = default;
  // The HUD screen's main movie; null while no HUD screen with a loaded
  // movie is up.
  virtual MovieSlot* HudMovie() { return nullptr; }
  // The movie the "_level6" calls reach: the HUD's level 6 once it loaded.
  virtual MovieSlot* MenuMovie() { return HudMovie(); }
  virtual bool CoverflowLoading() { return false; }  // the HUD's coverflow load state is 1
  virtual void ReleaseThumbnails() {}
  virtual int32_t AspectClass() { return 1; }  // 0 4:3, 1 16:9, 2 other
  virtual bool TutorialSideBoxShown() { return false; }
  virtual bool TutorialScriptRunning() { return false; }
  virtual bool TutorialPending() { return false; }
  virtual bool PortingWrapper() { return false; }
  virtual const char* LevelName() { return ""; }
  virtual bool FreeCreationGoalReached() { return false; }
  // The unlock manager holds a record for the name hash of "Theme_Park".
  virtual bool SkipTutorialRecordPresent() { return false; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  // The HUD's radial-menu-open flag and the sparks counter shown while the
  // main menu is up.
  virtual void SetHudMenuOpen(bool open) { (void)open; }
  virtual void ShowSparksCounter(bool show) { (void)show; }
  virtual bool IsPlaying() { return false; }
  virtual void StopPlay() {}  // without force
  // The front end's confirmations and screens: a selection code of 13-42
  // that is not a creation mode switch, answered true once the front end
  // took it; false leaves it undone (there is no such screen).
  virtual bool RunFrontEndSelection(int32_t code) { return (void)code, false; }
  virtual bool AskQuit() { return false; }
  virtual bool AskReturnHome() { return false; }
};

class RadialMenuManager : public Module {
 public:
  static RadialMenuManager& Get();
  RadialMenuManager();
  const char* GetName() const override { return "RadialMenuManager"; }
  // Resets the page without a HUD, then carries out a pending selection.
  ModuleResult Update(const int32_t* time) override;

  void SetLinks(RadialMenuLinks* links);
  RadialMenuLinks& Links() { return *mLinks; }

  int32_t mPage = 0;
  int32_t mState = 0;
  int32_t mSoundCue = 0;
  uint8_t mMovieLoaded = 0;
  int32_t mPendingSelection = 0;
  // The pending action's screen has taken the HUD's place.
  bool mPendingActionHudGone = false;
  // Where the menu's centre is, for the pointer input.
  float mCentreX = 400, mCentreY = 225;
  // What the movie was last given, for the movie's buttons: the ring and
  // centre of the page, or the context menu's items.
  std::vector<RadialMenuItem> mShownItems;
  RadialMenuItem mShownCentre;
  RadialMenuItem mShownSatellites[4];

 private:
  RadialMenuLinks* mLinks;
};

namespace RadialMenu {

void Load();
// Builds page 2-12 and sends it; other pages do nothing.
void Build(int32_t page);
void Open();
void SetIsLoaded(bool loaded);
void Close();
void CloseAndSelect();
void Select();
void FadeIn();
void FadeOut();
void OpenContextMenu();
void SetContextMenu(const RadialMenuItem* items, int32_t count);
// The "RM:" items: page navigation, quit and return home.
void HandleSelection(const char* identifier);
void PlayCue();
bool IsSideBoxShown();
// Menu context 0-9 of the current game situation.
int32_t MenuContext();
// Carries out a selection code at once (1-42; others do nothing); false
// when it had no effect.
bool RunSelection(int32_t code);

// The movie's reports.
void OnMovieOpen();
void OnMovieClose();
// A menu sound by the call host's selection sound number: 5 closes, 7 keeps
// the menu open, 8 deleted.
void PlaySelectionSound(int32_t sound);
void PlayEvent(int32_t event);
// A chosen context item's action code goes to the current creation mode.
void ContextAction(int32_t code);

bool IsPuzzleOrTestActive();

}  // namespace RadialMenu

// Fills the radial menu's slot of the static construction order.
void RegisterRadialMenuStatics();

#endif  // ZANVIL_GAMEPLAY_RADIAL_RADIAL_MENU_H_
