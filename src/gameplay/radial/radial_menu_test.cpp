/*
 * Drives the `RadialMenu` operations and the manager's `Update` without a running level, and
 * checks them from three sides. Calls that reach the HUD movie are read back from the moviekit
 * transcript, sounds and front end requests from the fake links' log, and the remaining effects
 * from the manager, the Game and the mode objects. The fixture loads a HUD movie and connects the
 * links before a test, then disconnects them afterwards, because the manager, the Game and the
 * styles are process-wide. A test normally sets up a situation, calls one operation, and then
 * takes the transcript so that the next check sees new lines alone.
 */
#include "gameplay/radial/radial_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/gfx/gfx_manager.h"
#include "gameplay/game/game.h"
#include "gameplay/magnet/magnet_style.h"
#include "gameplay/paint/paint_style.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

using Lines = std::vector<std::string>;

// Answers come from plain fields that a test sets directly. Requests with an effect are appended
// to one log, so comparing the log checks their order as well. `MenuMovie` is not overridden, so
// the base version forwards to `HudMovie` and a null `hud` takes away both movies at once.
class FakeLinks : public RadialMenuLinks {
 public:
  MovieSlot* HudMovie() override { return hud; }
  int32_t AspectClass() override { return aspect; }
  bool TutorialSideBoxShown() override { return sideBox; }
  bool TutorialScriptRunning() override { return tutorial; }
  bool TutorialPending() override { return pending; }
  const char* LevelName() override { return level; }
  bool FreeCreationGoalReached() override { return freeGoal; }
  void PlayAudioEvent(int32_t event) override { log.push_back("audio " + std::to_string(event)); }
  bool IsPlaying() override { return playing; }
  void StopPlay() override {
    log.push_back("stop play");
    playing = false;
  }
  // Returning true tells the caller that the front end took the code.
  bool RunFrontEndSelection(int32_t code) override {
    log.push_back("front end " + std::to_string(code));
    return true;
  }
  bool AskQuit() override { return log.push_back("ask quit"), true; }
  bool AskReturnHome() override { return log.push_back("ask return home"), true; }

  MovieSlot* hud = nullptr;
  int32_t aspect = 1;
  bool sideBox = false, tutorial = false, pending = false, freeGoal = false, playing = false;
  const char* level = "Theme_Park";
  Lines log;
};

// A creation mode that says what the menu asked of it.
class FakeMode : public ToolStyle {
 public:
  explicit FakeMode(Kind kind) : kind_(kind) {}
  Kind GetKind() const override { return kind_; }
  void Update(GameActionSet&) override {}
  const char* GetShortName() const override { return "fake"; }
  const char* GetStyleName() const override { return "FakeStyle"; }
  bool OpenContextMenu() override {
    // The colours differ from each other and from blue on purpose: the context menu test expects
    // "Blue" for both items, which shows that the colour given here is replaced. The disabled
    // second item shows that the enabled flag does get through.
    const RadialMenuItem items[2] = {{"ContextRotate", "Rotate", "East", "$ROTATE", "Red", true},
                                     {"ContextDelete", "Delete", "SouthEast", "$DELETE", "Green", false}};
    RadialMenu::SetContextMenu(items, 2);
    ++opened;
    return true;
  }
  void OnContextMenuClosed() override { ++closed; }
  int32_t OnContextAction(int32_t code) override { return actions.push_back(code), 0; }
  int32_t opened = 0, closed = 0;
  std::vector<int32_t> actions;

 private:
  Kind kind_;
};

// The Game's mode list keeps its modes for the process: these live as long.
FakeMode& PaintMode() {
  static FakeMode mode(ToolStyle::Kind::kPaint);
  return mode;
}
FakeMode& PlacementMode() {
  static FakeMode mode(ToolStyle::Kind::kObjectPlacement);
  return mode;
}

class RadialMenuTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so each mode is linked a single time however many tests follow.
  static void SetUpTestSuite() {
    Game::Instance().LinkMode(&PaintMode());
    Game::Instance().LinkMode(&PlacementMode());
  }
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    links.hud = ScaleformGFxManager::LoadMovie("RadialHud.gfx", 1, kMovieVisible);
    ASSERT_NE(links.hud, nullptr);
    RadialMenuManager& m = RadialMenuManager::Get();
    // The manager is a singleton, so whatever page, state or pending selection the previous test
    // left would otherwise carry over.
    m.mPage = m.mState = m.mSoundCue = m.mPendingSelection = 0;
    m.mMovieLoaded = 0;
    m.SetLinks(&links);
    Game::Instance().SetGameMode(0);
    Game::Instance().SetPlayBlockFlags(0);
    gLevelRestartFlag = 0;
    // Cleared last, so that nothing recorded during the setup above appears in a test's first
    // transcript.
    mk::ClearTranscript();
  }
  void TearDown() override {
    Game::Instance().SetCurrentMode(nullptr);
    // `links` is a member of the fixture and dies with it; the singleton must drop its pointer
    // before that.
    RadialMenuManager::Get().SetLinks(nullptr);
    ScaleformGFxManager::ResetForTesting();
  }
  // Returns the movie calls recorded since the last clearing. The copy has to be made before the
  // transcript is emptied.
  static Lines Taken() {
    Lines lines = mk::Transcript();
    mk::ClearTranscript();
    return lines;
  }
  // The game situation of menu context 0-9.
  void SetContext(int32_t context) {
    // Contexts 0-4 differ by game mode, while 5-9 all use mode 0 and are told apart by the flags
    // below. Context 6, for example, is mode 0 with the restart flag and a pending tutorial, 7 has
    // the restart flag alone, and 9 has nothing set. Every flag is written on each call, so no
    // earlier context shows through.
    static const int32_t kModes[10] = {5, 6, 3, 2, 1, 0, 0, 0, 0, 0};
    Game::Instance().SetGameMode(kModes[context]);
    gLevelRestartFlag = context >= 4 && context <= 7 ? 1 : 0;
    links.tutorial = context == 5;
    links.pending = context == 6;
    links.freeGoal = context == 8;
  }
  FakeLinks links;
};

// Every page in every menu context, as the movie hears it. The golden file
// is checked by hand against the page tables; ZANVIL_UPDATE_GOLDEN=1
// rewrites it.
TEST_F(RadialMenuTest, EveryPageInEveryContextMatchesTheGoldenTranscript) {
  std::string got;
  for (int32_t context = 0; context <= 9; ++context) {
    for (int32_t page = 2; page <= 12; ++page) {
      SetContext(context);
      ASSERT_EQ(RadialMenu::MenuContext(), context);
      // Starting from page 0 makes a build that does nothing visible: page 9 is then recorded as
      // "-> page 0" with no movie lines below it.
      RadialMenuManager::Get().mPage = 0;
      RadialMenu::Build(page);
      got += "context " + std::to_string(context) + " page " + std::to_string(page) + " -> page " +
             std::to_string(RadialMenuManager::Get().mPage) + "\n";
      for (const std::string& line : Taken()) got += "  " + line + "\n";
    }
  }
  const std::string path = std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/radial_pages.golden";
  // The temporary stream is closed at the end of this statement, so the read below sees the
  // complete new file. Any value of the variable triggers the rewrite, and the comparison then
  // checks the text against itself.
  if (std::getenv("ZANVIL_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << got;
  std::ifstream in(path);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

TEST_F(RadialMenuTest, OpeningRunsThroughLoadReadyAndOpen) {
  RadialMenuManager& m = RadialMenuManager::Get();
  RadialMenu::Build(kRadialPageMain);
  RadialMenu::Load();
  EXPECT_EQ(m.mState, kRadialLoadRequested);
  RadialMenu::Load();  // asked once only
  Lines lines = Taken();
  // Counted rather than compared whole, because the transcript since setup also covers the `Build`
  // call.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "RadialHud.gfx:_root.LoadRadialMenu()"), 1);
  RadialMenu::SetIsLoaded(true);  // the page goes again to the movie that now exists
  EXPECT_EQ(m.mState, kRadialReady);
  EXPECT_EQ(links.log, Lines{"audio 6"});
  lines = Taken();
  ASSERT_FALSE(lines.empty());
  // `rfind` with start 0 can match at the beginning alone, which makes this a prefix test.
  EXPECT_EQ(lines[0].rfind("RadialHud.gfx:_level6.SetRadialMenu(", 0), 0u);
  RadialMenu::Open();
  EXPECT_EQ(m.mState, kRadialOpenRequested);
  EXPECT_EQ(Taken(), Lines{"RadialHud.gfx:_level6.OpenMenu()"});
  RadialMenu::OnMovieOpen();
  EXPECT_EQ(m.mState, kRadialOpen);
  EXPECT_EQ(Game::Instance().PlayBlockFlags(), 2u) << "play waits while the menu is open";
  RadialMenu::OnMovieClose();
  EXPECT_EQ(m.mState, kRadialNotLoaded);
  EXPECT_EQ(Game::Instance().PlayBlockFlags(), 0u);
  RadialMenu::SetIsLoaded(false);
  EXPECT_EQ(m.mMovieLoaded, 0);
}

TEST_F(RadialMenuTest, WithoutAHudNothingReachesAMovie) {
  MovieSlot* hud = links.hud;
  links.hud = nullptr;
  RadialMenu::Build(kRadialPageMain);
  RadialMenu::Load();
  // Set by hand so that there is a page for `Update` to reset.
  RadialMenuManager::Get().mPage = kRadialPageMain;
  RadialMenuManager::Get().Update(nullptr);
  EXPECT_EQ(RadialMenuManager::Get().mPage, 0);
  EXPECT_EQ(RadialMenuManager::Get().mState, 0);
  EXPECT_TRUE(Taken().empty());
  links.hud = hud;
}

// In context 0 a request for the pause page ends on the main page and play goes on; in context 9
// the pause page itself is built and play is stopped.
TEST_F(RadialMenuTest, PausePageStopsPlayOnlyWhereItIsShown) {
  links.playing = true;
  SetContext(0);
  RadialMenu::Build(kRadialPagePause);
  EXPECT_EQ(RadialMenuManager::Get().mPage, kRadialPageMain);
  EXPECT_TRUE(links.playing);
  SetContext(9);
  RadialMenu::Build(kRadialPagePause);
  EXPECT_EQ(RadialMenuManager::Get().mPage, kRadialPagePause);
  EXPECT_EQ(links.log, Lines{"stop play"});
}

TEST_F(RadialMenuTest, SideBoxFlipsPositionsOnlyOn43AndMovesTheMenu) {
  links.sideBox = true;
  links.aspect = 0;
  RadialMenu::Build(kRadialPageMain);
  Lines lines = Taken();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[\"GameObjectsImage\", \"Object\", \"West\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[\"PaintStyleImage\", \"RM:Paint\", \"SouthWest\""), std::string::npos);
  EXPECT_NE(lines[0].find("[\"ThreeDeeGroupImage\", \"RM:World\", \"NorthWest\""), std::string::npos);
  // The x sent to the movie is 0.8 of `mCentreX`: 400 for 500 here, and 360 for 450 on 16:9 below.
  EXPECT_EQ(lines[1], "RadialHud.gfx:_level6.SetMenuPosition(\"400 180\")");
  EXPECT_EQ(RadialMenuManager::Get().mCentreX, 500.0f);
  links.aspect = 1;
  RadialMenu::Build(kRadialPageMain);
  lines = Taken();
  EXPECT_NE(lines[0].find("[\"GameObjectsImage\", \"Object\", \"East\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "RadialHud.gfx:_level6.SetMenuPosition(\"360 180\")");
  EXPECT_EQ(RadialMenuManager::Get().mCentreX, 450.0f);
  links.sideBox = false;
  RadialMenu::Build(kRadialPageMain);
  lines = Taken();
  EXPECT_EQ(lines.size(), 2u) << "no position call without the side box: menu and satellites only";
  // Removing the side box must also bring the centre back from 450, since pointer input relies on
  // it.
  EXPECT_EQ(RadialMenuManager::Get().mCentreX, 400.0f);
}

TEST_F(RadialMenuTest, PaintModeTakesTheMainPagesCentreButton) {
  Game::Instance().SetCurrentMode(&PaintMode());
  mk::ClearTranscript();
  RadialMenu::Build(kRadialPageMain);
  const Lines lines = Taken();
  ASSERT_FALSE(lines.empty());
  // The closing "])" in the expected text pins the centre button as the last argument of the call.
  EXPECT_NE(
      lines[0].find("[\"HelpImage\", \"RM:HelpPaintModeNormal\", \"West\", \"$GUI_RADIAL_HELP_CENTRE\", "
                    "\"Green\", true])"),
      std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"ResetPainting\""), std::string::npos);
}

TEST_F(RadialMenuTest, NavigationBuildsPagesClosesAndPlaysItsCues) {
  RadialMenuManager& m = RadialMenuManager::Get();
  struct Case {
    int32_t from;
    const char* item;
    int32_t page;
    Lines sounds;
  } cases[] = {{kRadialPageMain, "RM:Options", kRadialPageOptions, {"audio 24"}},
               {kRadialPageOptions, "RM:Back", kRadialPagePause, {"audio 25"}},
               {kRadialPageController, "RM:back", kRadialPageOptions, {"audio 25"}},
               {kRadialPageSkyGroup, "RM:Back", kRadialPageMain, {"audio 25"}},
               {kRadialPageMain, "RM:Pause", kRadialPagePause, {"audio 67"}},
               {kRadialPageMain, "RM:World", kRadialPageWorldGroup, {"audio 24"}},
               {kRadialPageMain, "RM:MoveControllerMenu", kRadialPageMain, {"audio 24"}},
               {kRadialPageMain, "RM:Nothing", kRadialPageMain, {}},
               {kRadialPageMain, "RM:", kRadialPageMain, {}},
               {kRadialPageMain, "RM:Quit", kRadialPageMain, {"ask quit", "audio 27"}}};
  for (const Case& c : cases) {
    m.mPage = c.from;
    links.log.clear();
    RadialMenu::HandleSelection(c.item);
    EXPECT_EQ(m.mPage, c.page) << c.item;
    EXPECT_EQ(links.log, c.sounds) << c.item;
  }
  // "Back" on the main page closes the open menu.
  m.mPage = kRadialPageMain;
  // The state is forced to open so that there is a menu to close. The closing sound 26 comes
  // before the "Back" cue 25.
  m.mState = kRadialOpen;
  links.log.clear();
  mk::ClearTranscript();
  RadialMenu::HandleSelection("RM:Back");
  EXPECT_EQ(Taken(), Lines{"RadialHud.gfx:_level6.CloseMenu()"});
  EXPECT_EQ(links.log, (Lines{"audio 26", "audio 25"}));
}

TEST_F(RadialMenuTest, ContextMenuIsBlueOpensThroughTheModeAndReturnsToTheMainPage) {
  FakeMode& mode = PlacementMode();
  // The fake mode is shared by the whole process, so its counters are reset before use.
  mode.opened = mode.closed = 0;
  mode.actions.clear();
  Game::Instance().SetCurrentMode(&mode);
  RadialMenuManager& m = RadialMenuManager::Get();
  m.mMovieLoaded = 1;
  mk::ClearTranscript();
  RadialMenu::OpenContextMenu();
  EXPECT_EQ(m.mPage, kRadialPageContext);
  EXPECT_EQ(m.mState, kRadialReady);
  EXPECT_EQ(links.log, Lines{"audio 68"});
  EXPECT_EQ(Taken(), Lines{"RadialHud.gfx:_level6.SetContextMenu([[\"ContextRotate\", \"Rotate\", \"East\", "
                           "\"$ROTATE\", \"Blue\", true], [\"ContextDelete\", \"Delete\", \"SouthEast\", "
                           "\"$DELETE\", \"Blue\", false]], undefined)"});
  RadialMenu::Open();
  RadialMenu::OnMovieOpen();
  RadialMenu::OpenContextMenu();
  EXPECT_EQ(mode.opened, 1) << "an open menu is not asked again";
  RadialMenu::ContextAction(1);
  EXPECT_EQ(mode.actions, std::vector<int32_t>{1});
  links.log.clear();
  RadialMenu::Close();
  EXPECT_EQ(links.log, Lines{"audio 69"});
  RadialMenu::OnMovieClose();
  EXPECT_EQ(m.mPage, kRadialPageMain);
  // One opening leads to two closed notices by this point, so a mode's `OnContextMenuClosed` has
  // to tolerate repeated calls.
  EXPECT_EQ(mode.closed, 2);
}

TEST_F(RadialMenuTest, PendingSelectionsRunOnTheNextUpdate) {
  FakeMode& placement = PlacementMode();
  RadialMenuManager& m = RadialMenuManager::Get();
  m.mPendingSelection = 1;
  EXPECT_EQ(Game::Instance().CurrentMode(), nullptr) << "nothing happens inside the movie's call";
  m.Update(nullptr);
  EXPECT_EQ(Game::Instance().CurrentMode(), &placement);
  EXPECT_EQ(m.mPendingSelection, 0);
  // Codes 32-34 lie inside the valid range 1-42, yet like the out-of-range ones they cause neither
  // a sound nor a front end request.
  for (int32_t code : {0, 32, 33, 34, 43, -1}) {
    links.log.clear();
    m.mPendingSelection = code;
    m.Update(nullptr);
    EXPECT_TRUE(links.log.empty()) << code;
  }
  m.mPendingSelection = 21;
  m.Update(nullptr);
  EXPECT_EQ(links.log, Lines{"front end 21"});
}

// "Paint" and "Eraser" choose which tools the paint mode offers (every kind,
// or the erasers alone); "SceneProps" and "Creatures" which entries the
// magnet mode offers and places, so that creatures can be reached at all.
TEST_F(RadialMenuTest, ModeSelectionsSetWhatTheModeOffers) {
  RadialMenuManager& m = RadialMenuManager::Get();
  PaintStyle& paint = PaintStyle::Get();
  const uint8_t every =
      PaintStyle::kListBrushes | PaintStyle::kListTubes | PaintStyle::kListBackdrops | PaintStyle::kListErasers;
  const struct {
    int32_t code;
    uint8_t paintKinds;
  } kPaint[] = {{9, PaintStyle::kListErasers}, {2, every}};
  // The erasers come first, so the second case must widen the set again. The kinds are written to
  // the `PaintStyle` singleton, while the mode made current is the linked fake of the paint kind.
  for (const auto& c : kPaint) {
    m.mPendingSelection = c.code;
    m.Update(nullptr);
    EXPECT_EQ(paint.kinds, c.paintKinds) << c.code;
    EXPECT_EQ(Game::Instance().CurrentMode(), &PaintMode()) << c.code;
  }
  MagnetStyle& magnet = MagnetStyle::Get();
  for (int32_t code : {8, 7}) {
    m.mPendingSelection = code;
    m.Update(nullptr);
    EXPECT_EQ(magnet.PlacesCreatures(), code == 8) << code;
    // `|` binds tighter than `?:`, so code 7 expects both the magnet and the architectural sets.
    // Running 8 before 7 proves that creatures are switched off again.
    EXPECT_EQ(magnet.EntrySet(), code == 8 ? MagnetStyle::kSetCreatures
                                           : MagnetStyle::kSetMagnets | MagnetStyle::kSetArchitectural);
  }
}

}  // namespace
