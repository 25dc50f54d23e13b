/*
 * Tests the Game module against fakes that stand in for the world, the other parts and the tool
 * modes. The fakes write one text line per call into a shared log, so a test checks both what Game
 * calls and in which order; calls into movies are read back from the movie kit's transcript
 * instead. A test sets fields on the fakes, runs updates by hand with a clock it owns, then
 * compares the log, the fakes' counters or Game's own answers. The log pointer, the statics, the
 * call hosts and the platform hooks are process-wide state, so a test that sets them has to put
 * them back before the next one runs.
 */
#include "gameplay/game/game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/input/controller/controller_devices.h"
#include "framework/text/name_hash.h"
#include "frontend/stats/activity_stats.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/statics/gameplay_statics.h"
#include "platform/moviekit/moviekit.h"
#include "platform/soundkit/sound_kit.h"

namespace mk = platform::moviekit;

namespace {

// Points at the log of the running test, which owns the vector. While it is null the fakes stay
// silent, so tests that look only at transcripts or stored values need not set it.
std::vector<std::string>* gLog = nullptr;
void Log(const std::string& s) {
  if (gLog) gLog->push_back(s);
}

// Stands in for the physics world: the calls are logged, and simulated time is added up instead of
// moving bodies. Tests change the fields directly to choose what Game sees, such as a world that
// is not ready or spawned objects waiting to be destroyed.
class FakeWorld : public PlayWorld {
 public:
  bool AreObjectsReady() override { return ready; }
  uint8_t GetEditMode() override { return editMode; }
  void SetEditMode(uint8_t e) override {
    editMode = e;
    Log("world edit mode " + std::to_string(e));
  }
  void DestroySpawnedObjects() override {
    // The count goes into the log before it is cleared, so with spawned at 2 the line reads "world
    // destroy spawned (2)".
    Log("world destroy spawned (" + std::to_string(spawned) + ")");
    spawned = 0;
  }
  void ResetBodies() override { Log("world reset bodies"); }
  void RebuildWorld() override { Log("world rebuild"); }
  void EnableAllBodies() override { Log("world enable all bodies"); }
  void SetGravity(float x, float y) override {
    char b[64];
    std::snprintf(b, sizeof(b), "world gravity %g %g", x, y);
    Log(b);
  }
  void ProcessRemovalRequests() override { Log("world removal requests"); }
  void DestroyOneFinishedSpawnedObject() override { Log("world destroy one finished"); }
  void ProcessPendingRemovals() override { Log("world pending removals"); }
  // Steps are not logged one by one. They collect in steps until ClearForces writes their number
  // as a single line, while simulated keeps the total seconds across updates until a test resets
  // it.
  void Step(float seconds) override {
    steps.push_back(seconds);
    simulated += seconds;
  }
  void ClearForces() override {
    char b[64];
    // Sums up the steps taken since the last call: four steps of 1/120 s give "world stepped 4".
    // Emptying the list afterwards makes the next line count its own update alone. This relies on
    // Game clearing forces after it has stepped.
    std::snprintf(b, sizeof(b), "world stepped %zu", steps.size());
    Log(b);
    Log("world clear forces");
    steps.clear();
  }
  void CollectTouchedPickups() override { Log("world collect pickups"); }
  void ClearPickupMarks() override { Log("world pickup marks cleared"); }
  bool ready = true;
  // 1 means editing and 0 means playing. Game changes it through SetEditMode, but a test may write
  // it directly to show a playing world without going through a play start.
  uint8_t editMode = 1;
  int spawned = 0;
  std::vector<float> steps;
  // A double, so that many small float steps can be added up with little rounding error; the tests
  // compare the sum with 1.0 to within 1e-4.
  double simulated = 0;
};

// One object that plays seven of Game's parts, so calls to different owners land in one log in
// their true order. Methods that are not overridden keep the silent defaults of their interface,
// and so leave no line in the log or the golden file.
class FakeHooks : public GameLevelFlow,
                  public GameHud,
                  public GameScore,
                  public GameAudio,
                  public GameTutorials,
                  public GameInputSource,
                  public GamePresentation {
 public:
  void TickAudioAndBursts(int32_t clock) override { Log("audio and bursts " + std::to_string(clock)); }
  void LevelStorageUpdate() override { Log("level storage"); }
  void RunLevelDriver() override { Log("level driver"); }
  int32_t DriverPhase() override { return phase; }
  const GamePadState& PadState() override { return pad; }
  void UpdatePointerOnPlane() override { Log("pointer on plane"); }
  void HubUpdate(GameActionSet&) override { Log("hub"); }
  void TutorialUpdate(GameActionSet&) override { Log("tutorials"); }
  bool InputHoldingTaskRunning() override { return holding; }
  bool holding = false;
  // Cuts the text to four characters, so 1.0 logs as "1.00" and 0.999 as "0.99". This is
  // truncation, not rounding, and it keeps the golden lines short.
  void ApplyObjectFade(float v) override { Log("object fade " + std::to_string(v).substr(0, 4)); }
  void SendModeIcon(const char* colour, bool visible, const char* icon) override {
    Log(std::string("mode icon ") + colour + " " + (visible ? "shown " : "hidden ") + icon);
  }
  void BudgetBarUpdate() override { Log("budget bar"); }
  void RunResetFlow() override { Log("reset flow"); }
  bool ResultDecided() override { return resultDecided; }
  int32_t ResultTime() override { return resultTime; }
  void SetupObjectives() override { Log("setup objectives"); }
  void UpdateScore() override { Log("score"); }
  void UpdateObjectives() override { Log("objectives"); }
  void UpdateScoreHUD() override { Log("score HUD"); }
  void FanStamps() override { Log("fans"); }
  void PlayAudioEvent(int32_t e) override { Log("audio event " + std::to_string(e)); }
  void SetCameraPlayBits(bool play) override { Log(play ? "camera play bits" : "camera edit bits"); }
  void PaintPlayStarted() override { Log("paint stamp forces"); }
  void PaintPlayStopped(float) override { Log("paint stopped"); }
  void ClearUnlockPlayCounter() override { Log("unlock counter cleared"); }
  // Writes the hash out even when it answers false. Zero means no puzzle counts, so tests that
  // leave puzzleHash alone get no hints.
  bool PuzzleCountsForHint(uint32_t* hash) override {
    *hash = puzzleHash;
    return puzzleHash != 0;
  }
  void AskShowSolution(const char* movie) override { hints.push_back(movie); }
  MovieSlot* HudMovie() override { return hud; }
  MovieSlot* HudInteractableMovie() override { return interactable; }
  MovieSlot* HudMessageMovie() override { return message; }

  // The driver phase must be above 10 for Game to count as inside a level. The default of 11 is
  // just inside; a test sets 5 to leave the level.
  int32_t phase = 11;
  GamePadState pad;
  bool resultDecided = false;
  int32_t resultTime = 0;
  uint32_t puzzleHash = 0;
  std::vector<std::string> hints;
  MovieSlot* hud = nullptr;
  MovieSlot* interactable = nullptr;
  MovieSlot* message = nullptr;
};

// Fills GameParts by position, so the order of its members matters: each pointer converts to the
// interface that stands at its place. The eighth member, welcome, is not given and stays null, so
// the welcome does not run unless a test adds a host. Classes derived from FakeHooks can be passed
// too, since the calls are virtual.
GameParts AllParts(FakeHooks& h) { return {&h, &h, &h, &h, &h, &h, &h}; }

// A tool mode that logs its callbacks under its own name, so lines from several modes can be told
// apart. The kind is chosen by the test because Game treats object placement differently from
// other kinds.
class RecordingMode : public ToolStyle {
 public:
  RecordingMode(const char* n, Kind k) : name(n), kind(k) {}
  Kind GetKind() const override { return kind; }
  void OnGameStart() override { Log(name + " game start"); }
  void OnPlayStarted() override { Log(name + " play started"); }
  void OnPlayStopped() override { Log(name + " play stopped"); }
  void Update(GameActionSet&) override { Log(name + " update"); }
  const char* GetShortName() const override { return name.c_str(); }
  const char* GetStyleName() const override { return name.c_str(); }
  std::string name;
  Kind kind;
};

// A menu host with fixed answers that ignores commands. The two values that vary are state and
// page, with which a test picks the radial menu situation that Game sees.
class StillMenu : public MenuInputHost {
 public:
  bool MovieHasFocusAboveHud() override { return false; }
  bool LevelSelectHubTakesActions() override { return false; }
  int32_t RadialMenuState() override { return state; }
  int32_t RadialMenuPage() override { return page; }
  void CloseRadialMenu() override {}
  void OpenRadialMenu(int32_t) override {}
  void RadialMenuAccept() override {}
  void SendRadialMenuCommand(const char*) override {}
  bool MenuInputLocked() override { return false; }
  bool FilterPanelOpen() override { return false; }
  bool IsPlaying() override { return false; }
  void TogglePlayStop() override {}
  bool HudFlowHoldsScreen() override { return true; }
  bool PaintModeCurrent() override { return false; }
  bool CoverflowShown() override { return false; }
  bool CoverflowWanted() override { return false; }
  bool CoverflowCanOpenNow() override { return false; }
  void ShowCoverflow(bool) override {}
  bool CoverflowSelectionPending() override { return false; }
  bool FlipBookChangingBook() override { return false; }
  void CoverflowSelect() override {}
  bool CreationModeCurrent() override { return false; }
  bool EditMode() override { return true; }
  bool HudUp() override { return true; }
  bool Is43Screen() override { return false; }
  uint32_t PlayBlockFlags() override { return 0; }
  uint32_t PlayBlockFlagsSentToHud() override { return 0; }
  void ForcePlayPauseUpdate() override {}
  int32_t state = 0, page = 0;
};

class MenuHooks : public FakeHooks {
 public:
  MenuInputHost* MenuHost() override { return &menu; }
  StillMenu menu;
};

// Compares the lines, each ended by a newline, with a file in the test data folder. When
// ZANVIL_UPDATE_GOLDEN is set the file is rewritten first, so the comparison then passes by
// construction and the new file has to be checked by eye. The assertion for a missing file leaves
// this helper only, not the test that called it.
void ExpectGolden(const std::string& name, const std::vector<std::string>& lines) {
  std::string actual;
  for (const std::string& l : lines) actual += l + "\n";
  const std::string path = std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the same path is opened for reading.
  if (std::getenv("ZANVIL_UPDATE_GOLDEN")) std::ofstream(path) << actual;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

// Fixture with a started Game wired to the fakes, inside a level and in edit mode. The game is
// declared after the world and the hooks it points to, so it is destroyed before them.
class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Start, so lines logged while the game starts are in the log as well; tests that
    // want an exact log clear it first.
    gLog = &log;
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    game.SetWorld(&world);
    game.SetParts(AllParts(hooks));
    game.Start();
  }
  void TearDown() override {
    // Cut off before the fixture's members are destroyed, so nothing can log into a vector that is
    // gone. The statics are destroyed after every test of this fixture, whether or not it
    // constructed them.
    gLog = nullptr;
    DestroyStatics();
  }
  void RunUpdate() {
    // At 3000 ticks a second, 40 ms are 120 ticks. The clock keeps running through a test, so 25
    // calls move it by 3000 ticks, which is one second.
    clock += 120;  // the framework's 40 ms update
    game.Update(&clock);
  }

  std::vector<std::string> log;
  FakeWorld world;
  FakeHooks hooks;
  Game game;
  int32_t clock = 0;
};

// Pins the exact order of calls over four updates: editing, the start of play, a running play
// update and the stop. The fakes' log and the movie transcript are compared with separate golden
// files, so a change of order in Game shows up as a difference in one of them.
TEST_F(GameTest, UpdateOrderAndHudInvokesThroughPlayAndStop) {
  ConstructStatics();
  GameCallHost callHost(game);
  SetGameplayCallHost(&callHost);
  ConnectExternalCallsToMovies();
  hooks.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
  hooks.interactable = ScaleformGFxManager::LoadMovie("HUDInteractable.gfx", 0, 5);
  hooks.message = ScaleformGFxManager::LoadMovie("HUDMessage.gfx", 1, 3);
  ASSERT_TRUE(hooks.interactable && hooks.interactable->IsLoaded());
  RecordingMode mode("object mode", ToolStyle::Kind::kObjectPlacement);
  // The mode is set before both records are cleared, so what a mode change sends to the HUD stays
  // out of the golden files.
  game.SetCurrentMode(&mode);
  mk::ClearTranscript();
  log.clear();

  log.push_back("-- edit update");
  RunUpdate();
  log.push_back("-- HUD movie calls TogglePlayStop");
  // The toggle comes in through the movie's external call, as a click on the button would, and not
  // through RequestPlayStop. That covers the path from the movie through the call host to the
  // game.
  ASSERT_TRUE(mk::FireExternalCall(hooks.interactable->slot, "TogglePlayStop", {}));
  RunUpdate();
  log.push_back("-- second play update");
  RunUpdate();
  log.push_back("-- stop");
  // Gives the stop something to clean up, so its log shows the number of spawned objects at the
  // moment they are destroyed.
  world.spawned = 2;
  ASSERT_TRUE(mk::FireExternalCall(hooks.interactable->slot, "TogglePlayStop", {}));
  RunUpdate();
  ExpectGolden("update_order.golden", log);
  ExpectGolden("hud_invokes.golden", mk::Transcript());
  // The call host is a local of this test, so both global references to it must be dropped before
  // it goes out of scope.
  SetExternalCallEntry(nullptr);
  SetGameplayCallHost(nullptr);
}

// A play request while the world is not ready is answered with a sound and nothing else. It is
// also used up: once the world becomes ready, the next update must not start playing on its own.
TEST_F(GameTest, PlayIsRefusedWhileAnObjectIsNotReady) {
  world.ready = false;
  game.RequestPlayStop();
  RunUpdate();
  EXPECT_TRUE(game.IsEditMode());
  EXPECT_FALSE(game.PlayStopRequested());
  std::vector<std::string> playRelated;
  for (const std::string& l : log) {
    // These three lines belong to the normal edit update, which steps the world as well, so they
    // say nothing about play. The other world lines, and any audio, camera or objective line,
    // would show that a play start had begun.
    if (l.rfind("world", 0) == 0 && l != "world pending removals" && l != "world stepped 4" &&
        l != "world clear forces") {
      playRelated.push_back(l);
    }
    if (l.rfind("audio event", 0) == 0 || l.rfind("camera", 0) == 0 || l == "setup objectives")
      playRelated.push_back(l);
  }
  EXPECT_EQ(playRelated, std::vector<std::string>{"audio event 12"});
  world.ready = true;
  RunUpdate();
  EXPECT_TRUE(game.IsEditMode());  // the request was dropped, not kept
}

// The flags are lifted after the blocked update and one more update runs, which separates a
// dropped request from one that is merely delayed. The second half uses phase 5, below the
// threshold of 10, and finds the block flag that Game sets by itself outside a level.
TEST_F(GameTest, RequestsDuringAPlayBlockAreDroppedAndOutsideALevelIgnored) {
  game.SetPlayBlockFlags(kPlayBlockResult);
  game.RequestPlayStop();
  RunUpdate();
  game.SetPlayBlockFlags(0);
  RunUpdate();
  EXPECT_TRUE(game.IsEditMode());
  hooks.phase = 5;
  game.RequestPlayStop();
  RunUpdate();
  EXPECT_TRUE(game.IsEditMode());
  EXPECT_EQ(game.PlayBlockFlags(), kPlayBlockNotInLevel);
}

// The world moves by a fixed 1/30 s per update although the clock here moves by 40 ms, so
// simulated time does not follow the clock. The update that starts play counts towards the play
// time but does not step the world: after it and 30 more, the world is at 1 s and the play time at
// 31/30 s.
TEST_F(GameTest, WorldAdvancesAThirtiethPerUpdateFromTheSecondPlayUpdate) {
  RunUpdate();
  EXPECT_NEAR(world.simulated, 1.0 / 30, 1e-6);  // edit mode steps for dragging
  world.simulated = 0;
  game.RequestPlayStop();
  RunUpdate();
  EXPECT_FALSE(game.IsEditMode());
  EXPECT_EQ(world.simulated, 0.0);
  EXPECT_NEAR(game.PlayTime(), 1.0f / 30, 1e-6);
  for (int i = 0; i < 30; ++i) RunUpdate();
  EXPECT_NEAR(world.simulated, 1.0, 1e-4);
  EXPECT_NEAR(game.PlayTime(), 31.0f / 30, 1e-4);
  EXPECT_NEAR(GetPublishedPlayTime(), 31.0f / 30, 1e-4);
}

// The first level of a run opens with the welcome: it stands in for the
// tutorials until it ends, and without a host it does not run at all. A
// press during it is not lost: the welcome ends (fireworks that run stop)
// and the press goes on to the level; a button held since before it does
// not end it.
TEST_F(GameTest, APressDuringTheWelcomeEndsItAndReachesTheLevel) {
  class Host : public WelcomeHost {
   public:
    int32_t TotalSparks() override { return sparks; }
    float NowSeconds() override { return now; }
    void ShowWelcomeMessage() override { Log("welcome message"); }
    void StartFireworks(float, float, float) override { Log("fireworks"); }
    void StopFireworks() override { Log("fireworks stop"); }
    void WelcomeSkipped() override { Log("welcome skipped"); }
    int32_t sparks = 0;
    float now = 1.0f;
  } host;
  // Counts whole lines that equal the text, not lines that contain it, so "fireworks" does not
  // also count "fireworks stop".
  auto seen = [&](const char* what) { return std::count(log.begin(), log.end(), what); };
  // Each action takes two bits of the pad word, down in the lower and changed in the upper. 1 is
  // therefore a held button, 3 a button pressed just now, and 0 a button that is up.
  hooks.pad.buttons = 1u;  // down, unchanged: held from before the welcome
  RunUpdate();
  EXPECT_GT(seen("tutorials"), 0);  // no host: no welcome

  GameParts parts = AllParts(hooks);
  parts.welcome = &host;
  game.SetParts(parts);
  // The button is still held in these passes and must not end the welcome. The host's own time
  // drives the message and the fireworks; by 6.5, which is 5.5 s after the first pass, both have
  // begun.
  for (float t : {1.0f, 4.5f, 6.5f}) {
    host.now = t;
    log.clear();
    RunUpdate();
    EXPECT_TRUE(game.WelcomePlaying());
    EXPECT_EQ(seen("tutorials"), 0);
  }
  EXPECT_TRUE(game.GetWelcome().MessageShown());
  EXPECT_TRUE(game.GetWelcome().FireworksStarted());

  // Letting go of the button does not end the welcome either. The release is also what makes the
  // next press a fresh one.
  hooks.pad.buttons = 0;
  RunUpdate();
  EXPECT_TRUE(game.WelcomePlaying());
  hooks.pad.buttons = 3u;  // a fresh press: down and changed
  log.clear();
  RunUpdate();
  EXPECT_FALSE(game.WelcomePlaying());
  EXPECT_EQ(seen("fireworks stop"), 1);
  EXPECT_EQ(seen("welcome skipped"), 1);
  EXPECT_GT(seen("tutorials"), 0);  // the same update goes on to the level
  const GameActionSet& set = game.Actions();
  EXPECT_TRUE(std::any_of(std::begin(set.actions), std::end(set.actions),
                          [](const GameAction& a) { return a.down && a.changed && !a.consumed; }));

  // The pad still reports a pressed button here, so the zero counts also show that a finished
  // welcome does not react to presses.
  host.now = 20.0f;  // the welcome does not come back
  log.clear();
  RunUpdate();
  EXPECT_FALSE(game.WelcomePlaying());
  EXPECT_EQ(seen("fireworks stop") + seen("welcome skipped"), 0);
}

// A message over the level holds the player's input for as long as it is
// up; then the hold lets go by itself.
TEST_F(GameTest, HeldInputStaysHeldWhileAHoldingTaskRuns) {
  hooks.pad.buttons = 1u << 0;
  RunUpdate();
  EXPECT_FALSE(game.InputHeld());
  game.HoldInput();
  hooks.holding = true;
  for (int i = 0; i < 2; ++i) {
    RunUpdate();
    EXPECT_TRUE(game.InputHeld());
    for (const GameAction& a : game.Actions().actions) EXPECT_EQ(a.consumed, 1);
  }
  hooks.holding = false;
  RunUpdate();
  EXPECT_FALSE(game.InputHeld());
  hooks.holding = true;  // a task without a hold holds nothing
  RunUpdate();
  EXPECT_FALSE(game.InputHeld());
  EXPECT_EQ(game.Actions().actions[0].consumed, 0);
}

// An open dialog takes every click: what the interface did not handle
// (a click beside the dialog's buttons) still never reaches the level.
TEST_F(GameTest, AnOpenDialogKeepsTheActionsFromTheLevel) {
  // The third pass turns the dialog off again, to show that the block ends with the dialog. The
  // button goes up and down in each pass, so every pass tests a new click.
  for (bool dialog : {false, true, false}) {
    game.SetDialogActive(dialog);
    hooks.pad.buttons = 0;
    RunUpdate();
    hooks.pad.buttons = 1u << 0;
    RunUpdate();
    EXPECT_EQ(game.Actions().actions[0].consumed, dialog ? 1 : 0) << dialog;
  }
}

// The slow down is measured on the clock from the time of the result, not in simulated time. With
// a duration of 2 s, the speed has fallen to half after 25 updates (3000 ticks), goes on falling,
// and is exactly zero from the 50th update (6000 ticks) on.
TEST_F(GameTest, ResultSlowDownStopsTheWorldAfterItsDuration) {
  game.RequestPlayStop();
  // Two updates, because the one that starts play does not step the world yet.
  RunUpdate();
  RunUpdate();
  game.SetResultSlowDown(2.0f);
  hooks.resultDecided = true;
  hooks.resultTime = clock;
  std::vector<double> perUpdate;
  for (int i = 0; i < 60; ++i) {
    // Reset before each update, so each entry holds the seconds simulated by that update alone.
    // Full speed would be 1/30.
    world.simulated = 0;
    RunUpdate();
    perUpdate.push_back(world.simulated);
  }
  // 25 updates of 40 ms make 1 s: half speed; 50 updates make 2 s: stopped.
  EXPECT_NEAR(perUpdate[24], 0.5 / 30, 1e-5);
  EXPECT_LT(perUpdate[48], perUpdate[24]);
  EXPECT_EQ(perUpdate[49], 0.0);
  EXPECT_EQ(perUpdate[59], 0.0);
}

// Each pass is one full play and stop of the same puzzle. Seven passes go beyond the fifth stop,
// so the single entry in hints shows that the sixth and seventh stop do not ask again.
TEST_F(GameTest, ContraptionHintOnTheFifthStopOnly) {
  ConstructStatics();
  hooks.puzzleHash = StringHashUntil("9_Zanvil_A_Car_(Contraption)", '\0');
  for (int stop = 0; stop < 7; ++stop) {
    game.RequestPlayStop();
    RunUpdate();
    game.RequestPlayStop();
    RunUpdate();
    EXPECT_TRUE(game.IsEditMode());
  }
  EXPECT_EQ(hooks.hints, std::vector<std::string>{"FeContraptionSolution9.gfx"});
}

// Covers the callback table: a function that is added twice keeps its slot, ten slots exist, and a
// full table answers kNoCallbackSlot. Adding a callback does not run it; it must also be selected
// and not suspended.
TEST_F(GameTest, UpdateCallbacksShareSlotsAndTakeTheActions) {
  auto a = [](GameActionSet&, void* ctx) { ++*static_cast<int*>(ctx); };
  auto b = [](GameActionSet&, void*) {};
  int calls = 0;
  EXPECT_EQ(game.AddUpdateCallback(a, &calls), 0);
  EXPECT_EQ(game.AddUpdateCallback(b, nullptr), 1);
  EXPECT_EQ(game.AddUpdateCallback(a, &calls), 0);
  // Eight more distinct functions fill the table; the eleventh gets no slot.
  static int dummy[9];
  // Every function counts in its own element of dummy, so a count names the callback that ran. The
  // functions go to slots 2 to 9 after a and b, which puts fns[7] in slot 9.
  UpdateCallback fns[9] = {
      [](GameActionSet&, void*) { dummy[0]++; }, [](GameActionSet&, void*) { dummy[1]++; },
      [](GameActionSet&, void*) { dummy[2]++; }, [](GameActionSet&, void*) { dummy[3]++; },
      [](GameActionSet&, void*) { dummy[4]++; }, [](GameActionSet&, void*) { dummy[5]++; },
      [](GameActionSet&, void*) { dummy[6]++; }, [](GameActionSet&, void*) { dummy[7]++; },
      [](GameActionSet&, void*) { dummy[8]++; }};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(game.AddUpdateCallback(fns[i], nullptr), i + 2);
  EXPECT_EQ(game.AddUpdateCallback(fns[8], nullptr), kNoCallbackSlot);

  game.SelectUpdateCallback(0);
  hooks.pad.buttons = 3;  // accept pressed
  RunUpdate();
  EXPECT_EQ(calls, 1);
  // The pad reported accept as pressed, but the selected callback ran first and took the actions,
  // so the game no longer sees the button as down.
  EXPECT_FALSE(GameInput::IsActionDown(kActionAccept, game.Actions()));
  game.SuspendUpdateCallback(true);
  RunUpdate();
  EXPECT_EQ(calls, 1);
  game.SelectUpdateCallback(kNoCallbackSlot);
  game.SuspendUpdateCallback(false);
  RunUpdate();
  EXPECT_EQ(calls, 1);
  // Removing the newest frees its slot for the next, and a selected removed
  // callback runs no more.
  game.SelectUpdateCallback(9);
  // Slot 9 is removed while it is still selected. The next update must not call fns[7], so
  // dummy[7] stays 0, and the freed slot goes to the next function added.
  game.RemoveLastUpdateCallback();
  RunUpdate();
  EXPECT_EQ(dummy[7], 0);
  EXPECT_EQ(game.AddUpdateCallback(fns[8], nullptr), 9);
}

// Modes are linked at the head of the list, so the one linked last comes first, and Start tells
// them in that order. It also checks which kind of mode is updated while the radial menu is in
// state 4: on page 3 the object placement mode pauses and the other mode runs, on page 1 object
// placement runs too.
TEST(GameModesTest, ModesAreReachableBeforeStartAndGatedByTheRadialMenu) {
  std::vector<std::string> log;
  gLog = &log;
  Game game;
  MenuHooks hooks;
  FakeWorld world;
  game.SetWorld(&world);
  game.SetParts(AllParts(hooks));
  RecordingMode object("object", ToolStyle::Kind::kObjectPlacement);
  RecordingMode paint("paint", ToolStyle::Kind::kOther);
  game.LinkMode(&object);
  game.LinkMode(&paint);
  ASSERT_EQ(game.ModeList(), &paint);
  ASSERT_EQ(game.ModeList()->nextMode, &object);
  game.Start();
  EXPECT_EQ(log, (std::vector<std::string>{"paint game start", "object game start"}));

  int32_t clock = 120;
  hooks.menu.state = 4;
  hooks.menu.page = 3;
  for (ToolStyle* m : {static_cast<ToolStyle*>(&object), static_cast<ToolStyle*>(&paint)}) {
    log.clear();
    game.SetCurrentMode(m);
    game.Update(&clock);
    const bool updated =
        std::find(log.begin(), log.end(), static_cast<RecordingMode*>(m)->name + " update") != log.end();
    EXPECT_EQ(updated, m == &paint);
  }
  hooks.menu.page = 1;
  log.clear();
  game.SetCurrentMode(&object);
  game.Update(&clock);
  EXPECT_NE(std::find(log.begin(), log.end(), "object update"), log.end());
  gLog = nullptr;
}

// An accept press counts as activity only while a mode that names an activity is current. The pad
// keeps reporting the press in the second update, but with no mode the count in slot 3 stays at 1.
TEST_F(GameTest, AcceptInACreationModeCountsActivity) {
  struct PaintMode : RecordingMode {
    PaintMode() : RecordingMode("paint", Kind::kOther) {}
    ActivityMode GetActivityMode() const override { return ActivityMode::Paint; }
  } paint;
  // The counters are shared by the whole process, so counts left by earlier tests must go before
  // the exact numbers below can hold.
  ResetActivityStatsForTesting();
  game.SetCurrentMode(&paint);
  hooks.pad.buttons = 3;  // accept pressed
  RunUpdate();
  EXPECT_EQ(TimerSlotCount(3), 1);
  EXPECT_EQ(TimerSlotCount(0), 1);
  game.SetCurrentMode(nullptr);
  RunUpdate();
  EXPECT_EQ(TimerSlotCount(3), 1);
}

// Keeps the last anchor that Game stored and lets a case choose the screen shape, since the
// horizontal limits depend on it.
class AnchorHooks : public MenuHooks {
 public:
  bool Is43Screen() override { return narrow; }
  void StoreMenuAnchor(float x, float y) override { stored = {x, y}; }
  bool narrow = true;
  std::pair<float, float> stored;
};

// The anchor is limited first, then stored in interface units and sent to the HUD movie scaled by
// 0.8. On a 4:3 screen x stays within 200 to 600, otherwise within 145 to 655; y stays within 125
// to 325 in these cases. A 4:3 anchor at (100, 100) is stored as (200, 125) and sent as (160,
// 100).
TEST(GameRenderFrameTest, ContextMenuAnchorIsClampedAndSentScaled) {
  mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
  mk::ResetForTesting();
  Game game;
  AnchorHooks hooks;
  FakeWorld world;
  game.SetWorld(&world);
  game.SetParts(AllParts(hooks));
  hooks.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
  struct AnchorMode : ToolStyle {
    void Update(GameActionSet&) override {}
    const char* GetShortName() const override { return "anchor"; }
    const char* GetStyleName() const override { return "AnchorStyle"; }
    bool GetContextMenuAnchor(float* x, float* y) override {
      *x = ax;
      *y = ay;
      return true;
    }
    float ax = 0, ay = 0;
  } mode;
  game.SetCurrentMode(&mode);
  struct Case {
    bool narrow;
    float x, y, cx, cy;
  };
  const Case cases[] = {{true, 100, 100, 200, 125},
                        {true, 700, 400, 600, 325},
                        {true, 400, 200, 400, 200},
                        {false, 100, 100, 145, 125},
                        {false, 700, 300, 655, 300}};
  hooks.menu.page = 1;
  for (const Case& c : cases) {
    hooks.narrow = c.narrow;
    mode.ax = c.x;
    mode.ay = c.y;
    mk::ClearTranscript();
    game.RenderFrame(nullptr, nullptr);
    EXPECT_EQ(hooks.stored, std::make_pair(c.cx, c.cy));
    char expected[96];
    std::snprintf(expected, sizeof(expected), "HUD.gfx:_level6.SetMenuPosition(%g, %g)", c.cx * 0.8f,
                  c.cy * 0.8f);
    ASSERT_EQ(mk::Transcript().size(), 1u);
    EXPECT_EQ(mk::Transcript()[0], expected);
  }
  // On this page the position is not sent at all, even though the mode still offers an anchor.
  hooks.menu.page = 3;
  mk::ClearTranscript();
  game.RenderFrame(nullptr, nullptr);
  EXPECT_TRUE(mk::Transcript().empty());

  // The trash can is hidden once when the mode changes.
  game.GameFlags() = 3;
  // Two mode changes follow, but the movie gets a single call: bit 0 of the flags asks for it and
  // is cleared on the way, so 3 becomes 2. Bit 1 is left as it was.
  game.SetCurrentMode(nullptr);
  game.SetCurrentMode(&mode);
  EXPECT_EQ(mk::Transcript(), std::vector<std::string>{"HUD.gfx:_level0.HideTrashCan()"});
  EXPECT_EQ(game.GameFlags(), 2u);
}

// A name is a percent sign and the value in lower-case hex, and hashing that name gives the value
// back. Registering a known value returns its old index and uses no new entry. The table holds 32,
// so the value 999 gets -1, and index 32 has no name.
TEST(GameDefinitionNamesTest, SameValueSameIndexUntilTheTableIsFull) {
  Game game;
  EXPECT_EQ(game.RegisterDefinitionName(0x1A2B), 0);
  EXPECT_EQ(game.RegisterDefinitionName(0xDEADBEEF), 1);
  EXPECT_EQ(game.RegisterDefinitionName(0x1A2B), 0);
  EXPECT_STREQ(game.DefinitionName(0), "%1a2b");
  EXPECT_STREQ(game.DefinitionName(1), "%deadbeef");
  EXPECT_EQ(HashIdString(game.DefinitionName(1)), 0xDEADBEEFu);
  for (uint32_t v = 2; v < 32; ++v) EXPECT_EQ(game.RegisterDefinitionName(v), static_cast<int32_t>(v));
  EXPECT_EQ(game.RegisterDefinitionName(999), -1);
  EXPECT_EQ(game.DefinitionName(32), nullptr);
}

// Both buttons are reported as down but not changed, and the call still sends their releases. Bit
// 24 is the down bit of action 12, at two bits per action, which is why the second pair of events
// carries button 12. The position is the input source's default, the middle of the interface
// space.
TEST_F(GameTest, PointerInputReleasesHeldButtons) {
  hooks.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
  hooks.interactable = ScaleformGFxManager::LoadMovie("HUDInteractable.gfx", 0, 5);
  mk::ClearTranscript();
  hooks.pad.buttons = 1u | (1u << 24);  // accept and play/stop held
  game.HandlePointerInput();
  // The releases reach the movies at the focus level (the two level-0 HUD movies).
  EXPECT_EQ(
      mk::Transcript(),
      (std::vector<std::string>{"HUD.gfx: mouseup 400 225 button 0 mouse 0",
                                "HUDInteractable.gfx: mouseup 400 225 button 0 mouse 0", "HUD.gfx: keyup 13",
                                "HUDInteractable.gfx: keyup 13", "HUD.gfx: mouseup 400 225 button 12 mouse 0",
                                "HUDInteractable.gfx: mouseup 400 225 button 12 mouse 0", "HUD.gfx: keyup 33",
                                "HUDInteractable.gfx: keyup 33"}));
}

// The order in which statics are built is part of their contract, because later ones may use
// earlier ones. The Game pointer must stay third (index 2). The registrations are removed at the
// end so that they do not leak into other tests.
TEST(GameStaticsTest, TheGameTakesItsSlotInTheConstructionOrder) {
  RegisterGameStatics();
  const std::vector<std::string> built = ConstructStatics();
  ASSERT_GT(built.size(), 3u);
  EXPECT_EQ(built[2], "built Game module pointer");
  DestroyStatics();
  ResetStaticRegistrationsForTesting();
}

// The answers a movie gets about its platform are taken from the installed controller host, and
// the play mode from the game, which is still editing here. The default controller host is put
// back at the end because it is global.
TEST_F(GameTest, PlatformAnswersComeFromTheControllerHost) {
  GameCallHost host(game);
  RegisterGameplayCallbacks(&host);
  ControllerHost controller;
  controller.mouse_buttons_swapped = [] { return true; };
  controller.is_running_under_mac_wrapper = [] { return true; };
  SetControllerHost(controller);
  MovieSlot movie;
  MovieValue reply;
  ExternalInterfaceCallback::Dispatch("ControlConfig", &movie, nullptr, 0, &reply);
  EXPECT_EQ(reply.number, 1);
  ExternalInterfaceCallback::Dispatch("GetPlatformWithMAC", &movie, nullptr, 0, &reply);
  EXPECT_EQ(reply.text, "MAC");
  ExternalInterfaceCallback::Dispatch("IsPlayModeActive", &movie, nullptr, 0, &reply);
  EXPECT_FALSE(reply.b);
  SetControllerHost(ControllerHost());
  UnregisterGameplayCallbacks();
}

// The chain movie's events set their display flags; only counted pips sound.
TEST_F(GameTest, ChainEventsSetTheDisplayFlags) {
  GameCallHost host(game);
  RegisterChainCallback(&host);
  SetGameplayCallHost(&host);
  ChainDisplayFlags() = 0;
  log.clear();
  MovieSlot movie;
  for (const char* event : {"ShowFinished", "PipCountFinished", "CloseFinished"}) {
    const MovieValue arg = MovieValue::String(event);
    EXPECT_EQ(ExternalInterfaceCallback::Dispatch("ZanvilChain", &movie, &arg, 1), DispatchResult::kHandled);
  }
  const MovieValue other = MovieValue::String("Flurrish");
  EXPECT_EQ(ExternalInterfaceCallback::Dispatch("ZanvilChain", &movie, &other, 1), DispatchResult::kRefused);
  EXPECT_EQ(ChainDisplayFlags(), kChainPipsCounted | kChainShowFinished | kChainCloseFinished);
  EXPECT_EQ(log, std::vector<std::string>{"audio event 62"});
}

// A movie's sound by name reaches the sound engine, and the safe area comes
// from the screen's shape; neither answers without doing its work.
TEST_F(GameTest, MovieSoundsAndTheSafeAreaAnswerForReal) {
  namespace sk = platform::soundkit;
  GameCallHost host(game);
  RegisterGameplayCallbacks(&host);
  ASSERT_EQ(sk::kSuccess, sk::Init(sk::InitSettings(), sk::PlatformInitSettings()));
  sk::ClearRecords();
  MovieSlot movie;
  MovieValue reply;
  const MovieValue name = MovieValue::String("GUI_Select");
  ASSERT_EQ(ExternalInterfaceCallback::Dispatch("PlaySoundEffect", &movie, &name, 1, &reply),
            DispatchResult::kHandled);
  int posted = 0;
  for (const sk::CallRecord& r : sk::Transcript()) {
    // Event names are hashed without regard to case, so "GUI_Select" from the movie must match the
    // hash of "gui_select". Refused posts are not counted.
    if (r.call == sk::Call::kPostEvent && r.accepted && r.id == HashNameNoCase("gui_select")) ++posted;
  }
  EXPECT_EQ(posted, 1);
  sk::Term();

  GameCallPlatformHooks hooks;
  hooks.screenSize = [](int32_t* w, int32_t* h) {
    *w = 640;
    *h = 480;
    return true;
  };
  // The layout hands back the aspect it was given as the left edge, so the reply reveals what Game
  // computed: 640 by 480 gives 4/3.
  hooks.safeZone = [](float aspect) {
    SafeZone z;
    z.left = aspect;
    z.right = 600;
    z.bottom = 360;
    return z;
  };
  SetGameCallPlatformHooks(hooks);
  ASSERT_EQ(ExternalInterfaceCallback::Dispatch("GetSafeZone", &movie, nullptr, 0, &reply),
            DispatchResult::kHandled);
  ASSERT_EQ(reply.elements.size(), 4u);
  EXPECT_NEAR(reply.elements[0].number, 4.0 / 3.0, 1e-6);  // left, right, top, bottom
  EXPECT_EQ(reply.elements[1].number, 600);
  SetGameCallPlatformHooks({});
  // Without a layout the safe area is the whole stage, never an empty one.
  ASSERT_EQ(ExternalInterfaceCallback::Dispatch("GetSafeZone", &movie, nullptr, 0, &reply),
            DispatchResult::kHandled);
  EXPECT_EQ(reply.elements[1].number, 640);
  EXPECT_EQ(reply.elements[3].number, 360);
  UnregisterGameplayCallbacks();
}

// Times are in clock ticks and durations in seconds. The first key runs from 3000 for 2 s, so at
// 4500 a quarter has passed and the value is 0.0625 * 2.5 = 0.15625. Before the start the old
// value holds, and after the end the target holds exactly.
TEST(SmoothedValueTest, EasesBySmoothstepAndTakesFinishedKeysWhole) {
  SmoothedValue v;
  v.Reset(0.0f);
  EXPECT_EQ(v.Evaluate(1000), 0.0f);
  v.Push(1.0f, 2.0f, 3000);  // 2 s from t = 1 s
  // u^2 (3 - 2u) at u = 0, 0.25, 0.5, 0.75 and past the end.
  const struct {
    int32_t now;
    float expected;
  } cases[] = {{3000, 0.0f}, {4500, 0.15625f}, {6000, 0.5f}, {7500, 0.84375f}, {9000, 1.0f}, {20000, 1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(v.Evaluate(c.now), c.expected, 1e-6) << c.now;
  // A newer key eases from where the older ones leave the value.
  v.Push(0.0f, 1.0f, 30000);
  // The first key has long finished and left the value at 1. Half of the new one second key has
  // passed, so the value is midway between 1 and 0.
  EXPECT_NEAR(v.Evaluate(31500), 0.5f, 1e-6);
  EXPECT_EQ(v.Evaluate(33000), 0.0f);
}

// Records what a mode change and the modes' common services tell the HUD.
class ModeHooks : public FakeHooks {
 public:
  // Overrides the host of the base, which has none. The coverflow does not open until a test sets
  // canOpen, so both ways a mode change can go are reachable.
  MenuInputHost* MenuHost() override { return &menu; }
  void ReleaseThumbnails() override { Log("release thumbnails"); }
  void ClearModePanel() override { Log("clear mode panel"); }
  void FilterModeChanged(const ToolStyle*, const ToolStyle*) override { Log("filter told"); }
  bool CoverflowLoaded() override { return coverflowLoaded; }
  bool CoverflowBegin() override {
    Log("coverflow begin");
    return true;
  }
  // An entry with a caption is logged here as well, because the interface's default for captions
  // forwards the name and number to this method.
  void CoverflowAddThumbnail(const char* name, int32_t number) override {
    Log(std::string("add ") + name + " " + std::to_string(number));
  }
  void CoverflowAddThumbnailWithId(const char* name, const char* id) override {
    Log(std::string("add ") + name + " id " + id);
  }
  void CoverflowSend() override { Log("coverflow send"); }
  void CoverflowFree() override { Log("coverflow free"); }
  struct Menu : StillMenu {
    bool CoverflowCanOpenNow() override { return canOpen; }
    void ShowCoverflow(bool show) override { Log(show ? "coverflow show" : "coverflow hide"); }
    bool canOpen = false;
  } menu;
  bool coverflowLoaded = true;
};

// A mode that logs the whole exchange between Game and a mode: entering, leaving, selections and
// context actions. The filtering switch decides whether Game applies the thumbnail filter. The
// body key is deliberately not overridden, so a test can see the base class's answer.
class ProtocolMode : public RecordingMode {
 public:
  ProtocolMode(const char* n, Kind k, const char* c = "Blue", const char* i = "")
      : RecordingMode(n, k), colour(c), icon(i) {}
  const char* IconColour() const override { return colour; }
  const char* IconName() const override { return icon; }
  void OnGameStop() override { Log(name + " game stop"); }
  void Enter() override { Log(name + " enter"); }
  void Leave() override { Log(name + " leave"); }
  void SelectByName(const char* n) override { Log(name + " select " + n); }
  void SelectByIndex(int32_t i) override { Log(name + " select " + std::to_string(i)); }
  int32_t OnContextAction(int32_t code) override {
    Log(name + " context action " + std::to_string(code));
    return 0;
  }
  void OnContextMenuClosed() override { Log(name + " context menu closed"); }
  bool SupportsFiltering() const override { return filtering; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_OBJECTS"; }
  const char* colour;
  const char* icon;
  bool filtering = true;
};

// This fixture does not start the game, because modes have to be linked first for Start to reach
// them. Each test links its own modes and starts the game if it needs to.
class ModeProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    game.SetWorld(&world);
    game.SetParts(AllParts(hooks));
  }
  void TearDown() override { gLog = nullptr; }
  // Returns the lines since the last call and leaves the log empty, so each expectation covers one
  // step. The contents are swapped out while the vector itself stays in place, which keeps gLog
  // valid.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(log);
    return taken;
  }
  std::vector<std::string> log;
  Game game;
  ModeHooks hooks;
  FakeWorld world;
};

// Pins the order of a mode change: the old mode leaves, the HUD is cleared and told, the new mode
// enters, the coverflow opens if it can, and the icon and sound come last. The first change has no
// old mode and so no leave line.
TEST_F(ModeProtocolTest, ModesLeaveBeforeTheHandOverAndEnterAfterIt) {
  ProtocolMode object("object", ToolStyle::Kind::kObjectPlacement, "Blue", "GameObjectsImage");
  ProtocolMode paint("paint", ToolStyle::Kind::kPaint, "DarkBlue", "PaintStyleImage");
  game.LinkMode(&object);
  game.LinkMode(&paint);
  game.Start();
  game.Stop();
  EXPECT_EQ(Take(), (std::vector<std::string>{"paint game start", "object game start", "paint game stop",
                                              "object game stop"}));

  game.SetCurrentMode(&object);
  EXPECT_EQ(Take(), (std::vector<std::string>{"coverflow hide", "release thumbnails", "clear mode panel",
                                              "filter told", "object enter",
                                              "mode icon Blue shown GameObjectsImage", "audio event 21"}));
  // A coverflow that cannot open at the change is remembered as wanted. In the next change it can
  // open, so it is shown at once and nothing stays wanted.
  EXPECT_TRUE(game.CoverflowWanted());  // the coverflow could not open yet

  game.SetCoverflowWanted(false);
  hooks.menu.canOpen = true;
  game.SetCurrentMode(&paint);
  EXPECT_EQ(Take(),
            (std::vector<std::string>{"object leave", "coverflow hide", "release thumbnails",
                                      "clear mode panel", "filter told", "paint enter", "coverflow show",
                                      "mode icon DarkBlue shown PaintStyleImage", "audio event 22"}));
  EXPECT_FALSE(game.CoverflowWanted());

  // Changing to no mode hides the icon and plays no sound, as the list has no audio event.
  game.SetCurrentMode(nullptr);
  EXPECT_EQ(Take(), (std::vector<std::string>{"paint leave", "coverflow hide", "release thumbnails",
                                              "clear mode panel", "filter told", "mode icon Blue hidden "}));
  game.SetCurrentMode(&paint);
  EXPECT_EQ(Take().back(), "audio event 22");  // from none to a mode other than object placement
}

// The mode is linked but not current, and being linked must not be enough to receive selections,
// context actions, updates or drawing. The title and body keys then fall back to the ones for no
// mode.
TEST_F(ModeProtocolTest, WithoutACurrentModeNothingReachesAMode) {
  ProtocolMode placer("placer", ToolStyle::Kind::kObjectPlacement);
  game.LinkMode(&placer);
  game.Start();
  Take();
  game.CoverflowSelectIndex(3);
  game.CoverflowSelectName("Thumb:Rocket");
  // True means that the menu stays open. With a current mode the same identifier closes it, so the
  // answer depends on there being a mode to act.
  EXPECT_TRUE(game.ChooseContextItem("Delete"));
  game.ContextMenuClosed();
  int32_t clock = 120;
  game.Update(&clock);
  game.RenderFrame(nullptr, &clock);
  for (const std::string& line : log) EXPECT_EQ(line.find("placer"), std::string::npos) << line;
  EXPECT_STREQ(game.ModeTitleKey(), "$GUI_MODE_TITLE_NONE");
  EXPECT_STREQ(game.ModeBodyKey(), "$GUI_MODE_BODY_NONE");

  game.SetCurrentMode(&placer);
  EXPECT_STREQ(game.ModeTitleKey(), "$GUI_MODE_TITLE_OBJECTS");
  EXPECT_STREQ(game.ModeBodyKey(), "$GUI_MODE_BODY_NONE");  // the base answer
  Take();
  // Choosing an entry clears this flag. It also plays its sound before the mode is told, as the
  // order of the lines below shows.
  game.SetCoverflowClosedBySelection(true);
  game.CoverflowSelectIndex(3);
  game.CoverflowSelectName("Thumb:Rocket");
  EXPECT_EQ(Take(), (std::vector<std::string>{"audio event 58", "placer select 3", "audio event 58",
                                              "placer select Thumb:Rocket"}));
  EXPECT_FALSE(game.CoverflowClosedBySelection());
}

// Identifiers are matched exactly, including case, so "rotate" has no code. A null or unknown
// identifier gives 0, reaches no mode and leaves the menu open. Delete and the three toggles close
// the menu; the remaining actions keep it open so that they can be repeated.
TEST_F(ModeProtocolTest, ContextIdentifiersBecomeActionCodes) {
  ProtocolMode object("object", ToolStyle::Kind::kObjectPlacement);
  game.SetCurrentMode(&object);
  struct Case {
    const char* identifier;
    int32_t code;
    bool staysOpen;
  };
  const Case cases[] = {{"Rotate", 1, true},
                        {"Flip", 2, true},
                        {"Scale", 3, true},
                        {"Delete", 4, false},
                        {"Push", 5, true},
                        {"Pull", 6, true},
                        {"ToggleKeyObject", 7, false},
                        {"ToggleObjectA", 8, false},
                        {"ToggleObjectB", 9, false},
                        {"rotate", 0, true},
                        {"", 0, true},
                        {nullptr, 0, true}};
  for (const Case& c : cases) {
    // Drops what the previous step logged; in the first pass that is the mode change itself.
    Take();
    EXPECT_EQ(ContextActionCode(c.identifier), c.code);
    EXPECT_EQ(game.ChooseContextItem(c.identifier), c.staysOpen);
    const std::vector<std::string> expected =
        c.code ? std::vector<std::string>{"object context action " + std::to_string(c.code)}
               : std::vector<std::string>{};
    EXPECT_EQ(Take(), expected) << (c.identifier ? c.identifier : "(null)");
  }
  game.ContextMenuClosed();
  EXPECT_EQ(Take(), std::vector<std::string>{"object context menu closed"});
}

// Four entries chosen so that one is locked (1), one fails the filter (2) and two pass both tests
// (0 and 3). Without ids the entries are listed by number, with ids by their id.
class ListedThumbnails : public ThumbnailSource {
 public:
  int32_t Count() override { return 4; }
  const char* Name(int32_t i) override { return kNames[i]; }
  const char* Id(int32_t i) override { return withIds ? kIds[i] : nullptr; }
  bool IsUnlocked(int32_t i) override { return i != 1; }
  bool PassesFilter(int32_t i) override { return i != 2; }
  static constexpr const char* kNames[4] = {"Rocket", "Locked", "Filtered", "Fan"};
  static constexpr const char* kIds[4] = {"mat0", "mat1", "mat2", "mat3"};
  bool withIds = false;
};

// An entry keeps its index in the source, so Fan is listed as 3 although it is the second one
// shown. A mode without filtering also gets entry 2, but the locked entry 1 stays out in both
// cases. With the coverflow not loaded the list is not even begun.
TEST_F(ModeProtocolTest, ThumbnailsListUnlockedEntriesThroughTheFilterOfModesThatFilter) {
  ProtocolMode mode("object", ToolStyle::Kind::kObjectPlacement);
  ListedThumbnails source;
  game.FillThumbnails(mode, source);
  EXPECT_EQ(Take(), (std::vector<std::string>{"coverflow begin", "add Thumb:Rocket 0", "add Thumb:Fan 3",
                                              "release thumbnails", "coverflow send", "coverflow free"}));

  mode.filtering = false;  // the filter panel holds nothing for this mode
  source.withIds = true;
  game.FillThumbnails(mode, source);
  EXPECT_EQ(Take(), (std::vector<std::string>{"coverflow begin", "add Thumb:Rocket id mat0",
                                              "add Thumb:Filtered id mat2", "add Thumb:Fan id mat3",
                                              "release thumbnails", "coverflow send", "coverflow free"}));

  hooks.coverflowLoaded = false;
  game.FillThumbnails(mode, source);
  EXPECT_TRUE(Take().empty());
}

// The text goes straight to the HUD movie, and without a movie the call is skipped. For an empty
// text the movie gets a substitute key, while CurrentToolText keeps what was set.
TEST(GameToolTextTest, TheCurrentToolTextGoesToTheHudMovie) {
  mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
  mk::ResetForTesting();
  Game game;
  FakeHooks hooks;
  game.SetParts(AllParts(hooks));
  game.SetCurrentToolText("skipped without a HUD");
  hooks.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
  mk::ClearTranscript();
  game.SetCurrentToolText("Rocket");
  // No tool still reads as something: the HUD's words for none.
  game.SetCurrentToolText("");
  EXPECT_EQ(mk::Transcript(), (std::vector<std::string>{"HUD.gfx:_level0.SetCurrentToolText(\"Rocket\")",
                                                        "HUD.gfx:_level0.SetCurrentToolText(\"$GUI_HUD_NO_TOOL\")"}));
  EXPECT_EQ(game.CurrentToolText(), "");
  ScaleformGFxManager::ReleaseMovie(hooks.hud);
}

// Offers a single key object to highlight and records each draw as "object:quads". Render objects
// are numbered from 1 in the order of their creation.
class OverlayHooks : public FakeHooks {
 public:
  std::vector<HighlightCandidate> HighlightCandidates() override {
    HighlightCandidate key;
    key.isKeyObject = true;
    key.hasShapes = true;
    key.rect = {100, 100, 200, 150};
    return {key};
  }
  OverlayRenderBackend* OverlayBackend() override { return &backend; }
  struct Backend : OverlayRenderBackend {
    uint16_t CreateRenderObject(const char*, uint32_t, const char*, const char*) override { return ++next; }
    void DrawQuads(uint16_t object, const std::vector<OverlayQuad>& quads) override {
      draws.push_back(std::to_string(object) + ":" + std::to_string(quads.size()));
    }
    uint16_t next = 0;
    std::vector<std::string> draws;
  } backend;
};

// Highlights need a world in edit mode and objects that are not faded out. The first view draws
// nine quads for the one candidate; the fade and the play mode are then each tried alone, so
// either one must be enough to stop the drawing.
TEST(GameOverlaysTest, HighlightsOnlyWhileBuildingAndFadedWithTheObjects) {
  Game game;
  OverlayHooks hooks;
  FakeWorld world;
  game.SetWorld(&world);
  game.SetParts(AllParts(hooks));
  game.Start();
  int32_t now = 100;
  game.RenderView(nullptr, &now);
  EXPECT_EQ(hooks.backend.draws, std::vector<std::string>{"1:9"});
  hooks.backend.draws.clear();
  game.SetObjectsFaded(true, now);
  EXPECT_EQ(game.PlayBlockFlags(), kPlayBlockFaded);
  // 3000 ticks are one second, enough for the fade to finish. The play block is set as soon as the
  // fade is requested, without waiting for that.
  now += 3000;
  game.RenderView(nullptr, &now);
  EXPECT_TRUE(hooks.backend.draws.empty());
  game.SetObjectsFaded(false, now);
  EXPECT_EQ(game.PlayBlockFlags(), 0u);
  now += 3000;
  // The fade is over again by now, so the missing draws come from the world no longer being in
  // edit mode.
  world.editMode = 0;
  game.RenderView(nullptr, &now);
  EXPECT_TRUE(hooks.backend.draws.empty());
}

}  // namespace
