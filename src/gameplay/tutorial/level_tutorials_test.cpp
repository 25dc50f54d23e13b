#include "gameplay/tutorial/level_tutorials.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gameplay/tutorial/tutorial_steps.h"

namespace {

// Every row of every table against the golden file written from the tables
// as published.
TEST(TutorialTables, AllNineteenMatchTheGoldenFile) {
  std::ifstream in(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/tutorial_tables.golden");
  ASSERT_TRUE(in.good());
  std::string line;
  int table = 0;
  uint32_t row = 0;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name, text;
    uint32_t index = 0, conditions = 0;
    int32_t kind = 0, fallback = 0;
    f >> name >> index >> text >> kind >> conditions >> fallback;
    if (text == "-") text.clear();
    if (row == 0 && index == 0 && lines > 0) ++table;
    ASSERT_LT(table, kTutorialScriptCount);
    const TutorialTable& t = TutorialTables()[table];
    ASSERT_EQ(name, t.name) << line;
    ASSERT_EQ(index, row) << line;
    ASSERT_LT(index, t.count) << line;
    const TutorialStep& s = t.steps[index];
    EXPECT_EQ(text, s.text) << line;
    EXPECT_EQ(kind, s.kind) << line;
    EXPECT_EQ(conditions, s.conditions) << line;
    EXPECT_EQ(fallback, s.fallback) << line;
    row = index + 1 == t.count ? 0 : index + 1;
    ++lines;
  }
  EXPECT_EQ(table, kTutorialScriptCount - 1);
  EXPECT_EQ(row, 0u) << "the last table ended early";
}

uint32_t H(const char* name) { return TutorialTemplateHash(name); }

TutorialObject Obj(const char* templ, bool placed = true) {
  TutorialObject o;
  o.templateHash = H(templ);
  o.name = templ;
  o.placed = placed;
  return o;
}

class Fake : public TutorialWorld {
 public:
  bool CameraSettled() override { return settled; }
  bool CameraMoving() override { return moving; }
  bool TakeZoomUse() override { return zoom; }
  uint32_t HeldTemplate() override { return held; }
  int32_t SelectedObject() override { return selected; }
  float AdjustmentValue() override { return adjustment; }
  int32_t ContextAction() override { return context; }
  int32_t RadialMenuState() override { return radial; }
  const std::vector<TutorialObject>& Objects() override { return objects; }
  int32_t PuzzleScreenState() override { return screen; }
  bool IsEditMode() override { return edit; }
  void RestartHighlightPulse() override { ++pulses; }
  void SetFreeCreationTutorial(bool on) override { locked = on; }
  uint32_t CompletionMask() override { return mask; }
  void ShowSubtitleBoxMessage(const char* text, int32_t, bool) override { shown.push_back(text); }
  void ShowTutorialSideBoxMessage(const char* text, bool) override { shown.push_back(text); }
  bool OfferTutorialMessage(const char* text) override {
    offered.push_back(text);
    return !closed;
  }
  bool IsGuideModeActive(int32_t mode) override { return mode >= 0 && mode == creationMode; }
  float Now() override { return now; }
  int32_t ChainLinkType() override { return linkType; }
  bool ChainLinkActive() override { return linkActive; }
  bool MagnetHasSelection() override { return magnetSelected; }
  int32_t RadialDisplayPhase() override { return phase; }
  bool CoverflowShown() override { return cover; }
  void CreateNextProp() override { ++props; }
  bool PuzzleFlowStarted() override { return puzzleStarted; }

  bool settled = true, moving = false, zoom = false, edit = true, closed = false, locked = false;
  uint32_t held = 0, mask = 0;
  int32_t selected = -1, context = 0, radial = 0, screen = 0, pulses = 0;
  float adjustment = 0.0f;
  std::vector<TutorialObject> objects;
  std::vector<std::string> shown, offered;
  TutorialScript* script = nullptr;
  // Chains.
  int32_t creationMode = -1, linkType = 0, phase = 0, props = 0;
  float now = 0.0f;
  bool linkActive = false, magnetSelected = false, cover = false, puzzleStarted = false;
};

struct ScriptRun {
  explicit ScriptRun(const char* name) {
    for (auto& s : MakeLevelTutorials())
      if (std::string(s->GetName()) == name) script = std::move(s);
    EXPECT_NE(script, nullptr) << name;
    script->Bind(&world);
    script->Restart();
    script->Reset(true);
  }
  // One update; false when the script has finished.
  bool Tick(GameActionSet actions = {}) { return script->Update(actions); }
  int32_t Step() const { return script->CurrentStep(); }
  Fake world;
  std::unique_ptr<TutorialScript> script;
};

GameActionSet Pressed(int32_t action) {
  GameActionSet a{};
  a.actions[action] = {1, 1, 0};
  return a;
}

// Each script in turn: a world change, then the step it leads to. The
// walks take every script through its main path to its end.
TEST(LevelTutorials, WalksOfTheThemedScripts) {
  struct Walk {
    const char* script;
    std::vector<std::pair<std::function<void(Fake&)>, int32_t>> rows;
  };
  auto nothing = [](Fake&) {};
  const std::vector<Walk> walks = {
      {"ThemePark2",
       {{[](Fake& w) { w.settled = false; }, 0},
        {[](Fake& w) { w.settled = true, w.screen = 1; }, 1},
        {[](Fake& w) { w.screen = 0; }, 2},
        {nothing, 2},
        {[](Fake& w) { w.screen = 6; }, 3}}},
      {"ThemePark4",
       {{nothing, 1},
        {nothing, 2},
        {[](Fake& w) { w.edit = false; }, 3},
        {[](Fake& w) { w.edit = true; }, 4},
        {[](Fake& w) { w.held = H("Fan"); }, 5},
        {[](Fake& w) { w.held = 0, w.objects = {Obj("Fan")}; }, 6},
        {[](Fake& w) { w.selected = 0, w.adjustment = 1.0f; }, 6},  // the first change is remembered
        {[](Fake& w) { w.adjustment = 2.0f; }, 7},
        {[](Fake& w) { w.script->SetHold(true); }, 8},
        {[](Fake& w) { w.screen = 6; }, 9}}},
      {"ThemePark5",
       {{nothing, 1},
        {nothing, 2},
        {[](Fake& w) { w.held = H("Balloon"); }, 3},
        {[](Fake& w) { w.objects = {Obj("Balloon")}; }, 4},
        {[](Fake& w) { w.objects[0].attachedTemplate = H("GiftBox"); }, 6},
        {[](Fake& w) { w.objects.push_back(Obj("Fan")); }, 7},
        {[](Fake& w) { w.screen = 6; }, 8}}},
      {"ThemePark9",
       {{nothing, 1},
        {nothing, 2},
        {[](Fake& w) { w.closed = true; }, 3},
        {[](Fake& w) { w.held = H("Prim_DWheel"); }, 4},
        {[](Fake& w) { w.objects = {Obj("Prim_DWheel"), Obj("Prim_DWheel"), Obj("Prim_Girder")}; }, 5},
        {nothing, 6},  // modal, closed
        {[](Fake& w) { w.objects[2].joints = {0, -1}; }, 6},
        {[](Fake& w) { w.objects[2].joints = {0, 1}; }, 7},
        {[](Fake& w) { w.screen = 6; }, 8}}},
      {"Space3",
       {{nothing, 1},
        {nothing, 2},
        {nothing, 2},  // already stopped: no stop seen
        {[](Fake& w) { w.edit = false; }, 2},
        {[](Fake& w) { w.edit = true; }, 3},
        {[](Fake& w) { w.closed = true; }, 4},
        {[](Fake& w) { w.held = H("Teleport"); }, 5},
        {[](Fake& w) { w.objects = {Obj("Teleport")}; }, 7},  // the closed modal 5, then 6
        {[](Fake& w) {
           w.selected = 0, w.adjustment = 3.0f;
           w.objects[0].partNameHash = H("exit");
         },
         8},
        {nothing, 8},
        {[](Fake& w) { w.adjustment = 4.0f; }, 9},
        {[](Fake& w) { w.edit = false; }, 9},
        {[](Fake& w) { w.edit = true; }, 10},
        {[](Fake& w) { w.objects = {Obj("Teleport"), Obj("Teleport"), Obj("Teleport")}; }, 11}}},
  };
  for (const Walk& walk : walks) {
    ScriptRun run(walk.script);
    int row = 0;
    for (const auto& r : walk.rows) {
      // The steps read the script's hold flag through the fake's pointer.
      run.world.script = run.script.get();
      r.first(run.world);
      run.Tick();
      EXPECT_EQ(run.Step(), r.second) << walk.script << " row " << row;
      ++row;
    }
    EXPECT_FALSE(run.Tick()) << walk.script << " finishes in its last step";
  }
}

// A one-message script queues its message and is done while it is still
// up; the message is offered at the height of its kind.
TEST(LevelTutorials, OneMessageScriptsFinishWithTheirMessageOpen) {
  for (const char* name : {"FutureWorld1", "Pirate1", "Pirate2", "Pirate5", "Transport2"}) {
    ScriptRun run(name);
    run.Tick();
    run.Tick();
    EXPECT_EQ(run.Step(), 2) << name;
    EXPECT_TRUE(run.Tick()) << name;  // offered, then step 3
    EXPECT_EQ(run.world.offered.size(), 1u) << name;
    EXPECT_EQ(run.world.offered[0], FindTutorialTable(name)->steps[2].text);
    EXPECT_FALSE(run.Tick()) << name;
  }
}

// A beam's first selection only remembers where it is; moving it more than
// 0.2 advances. A beam without joints is step 7's, with its own arming.
TEST(LevelTutorials, ThemePark8MovesNeedAFirstSelection) {
  ScriptRun run("ThemePark8");
  run.world.closed = true;  // the two modal steps
  for (int i = 0; i < 4; ++i) run.Tick();
  ASSERT_EQ(run.Step(), 4);
  run.world.held = H("Prim_MidPlank");
  run.Tick();
  run.world.objects = {Obj("Prim_Girder"), Obj("Prim_Girder"), Obj("Prim_LongPlank"), Obj("Prim_MidPlank")};
  run.Tick();
  ASSERT_EQ(run.Step(), 6);
  run.world.objects[0].joints = {-1};
  run.world.objects[0].position[0] = 5.0f;
  run.world.selected = 0;
  run.Tick();
  EXPECT_EQ(run.Step(), 6) << "the first selection only remembers";
  run.world.objects[0].position[1] = 0.15f;
  run.Tick();
  EXPECT_EQ(run.Step(), 6) << "0.15 is not a move";
  run.world.objects[0].position[1] = 0.25f;
  run.Tick();
  EXPECT_EQ(run.Step(), 7);
  run.Tick();  // the joined beam is not step 7's: arms
  run.world.selected = 3;
  run.Tick();
  run.world.objects[3].position[2] = 1.0f;
  run.Tick();
  EXPECT_EQ(run.Step(), 8);
}

// Three wheels on joined girders; girders deleted lower the count the two
// new girders are counted from; pivots count once each.
TEST(LevelTutorials, ThemePark10CountsFollowDeletions) {
  ScriptRun run("ThemePark10");
  Fake& w = run.world;
  // Girders 0 and 1 joined; wheels 2, 3 on girder 0 and 4 on girder 1.
  w.objects = {Obj("Prim_Girder"), Obj("Prim_Girder"), Obj("Prim_DWheel"), Obj("Prim_DWheel"), Obj("Prim_DWheel")};
  w.objects[0].joints = {1, 2, 3, 2};
  w.objects[1].joints = {0, 4, 9};  // 9: no such object
  std::vector<int32_t> found;
  CollectWheelsOnGirders(w, 0, &found);
  EXPECT_EQ(found, (std::vector<int32_t>{2, 3, 4}));
  w.objects[1].joints = {0};
  found.clear();
  CollectWheelsOnGirders(w, 1, &found);
  EXPECT_EQ(found.size(), 2u);

  w.objects[1].joints = {0, 4};
  run.Tick();
  run.Tick();
  run.Tick();
  EXPECT_EQ(run.Step(), 3);
  w.held = H("Prim_Girder");
  run.Tick();
  ASSERT_EQ(run.Step(), 4);
  w.objects[1].placed = false;  // one deleted: 1 left
  run.Tick();
  w.objects.push_back(Obj("Prim_Girder"));  // back to 2: one more than the lowered count
  run.Tick();
  EXPECT_EQ(run.Step(), 4);
  w.objects.push_back(Obj("Prim_Girder"));
  run.Tick();
  EXPECT_EQ(run.Step(), 5);
  w.objects.push_back(Obj("Prim_Pivot"));
  w.objects.push_back(Obj("Prim_Pivot"));
  w.objects[w.objects.size() - 1].joints = {0, 1};
  run.Tick();
  EXPECT_EQ(run.Step(), 5) << "one pivot on girders, even with two joints";
  w.objects[w.objects.size() - 2].joints = {5};
  run.Tick();
  EXPECT_EQ(run.Step(), 6);
  w.screen = 6;  // solved: straight to the end, nothing shown
  const size_t shown = w.shown.size();
  EXPECT_FALSE(run.Tick());
  EXPECT_EQ(w.shown.size(), shown);
}

// Step 4 may jump and advance in one update; the pulses come once each.
TEST(LevelTutorials, ThemePark3RocketAndRamp) {
  ScriptRun run("ThemePark3");
  Fake& w = run.world;
  w.closed = true;
  for (int i = 0; i < 3; ++i) run.Tick();
  ASSERT_EQ(run.Step(), 3);
  run.Tick();
  EXPECT_EQ(w.pulses, 1);
  w.objects = {Obj("InstantRocket")};
  w.objects[0].hasBody = true;
  run.Tick();
  ASSERT_EQ(run.Step(), 4);
  w.objects[0].angle = 120.0f;  // up, no ramp: go 6; the menu's action then advances
  w.radial = 1;
  w.context = 1;
  run.Tick();
  EXPECT_EQ(run.Step(), 7);
  w.radial = 0;
  w.objects.push_back(Obj("JumboRamp"));
  w.objects[1].mirrored = true;
  run.Tick();
  EXPECT_EQ(run.Step(), 8);
  run.Tick();
  EXPECT_EQ(run.Step(), 10) << "mirrored with the rocket placed";
  EXPECT_EQ(w.pulses, 1);
}

// Thirty zooms, each counted once; a puzzle screen ends it; the ramp steps
// wait on the hold flag.
TEST(LevelTutorials, ThemePark1ZoomsAndHold) {
  ScriptRun run("ThemePark1");
  Fake& w = run.world;
  w.moving = true;
  run.Tick();
  run.Tick();
  ASSERT_EQ(run.Step(), 2);
  w.zoom = true;
  for (int i = 0; i < 29; ++i) run.Tick();
  EXPECT_EQ(run.Step(), 2);
  run.Tick();
  EXPECT_EQ(run.Step(), 3);
  w.screen = 2;
  run.Tick();
  EXPECT_EQ(run.Step(), 9);
  EXPECT_FALSE(run.Tick());

  ScriptRun ramp("ThemePark1");
  ramp.script->GoToStep(7);
  ramp.script->SetHold(true);
  ramp.Tick();
  EXPECT_EQ(ramp.Step(), 8);
  ramp.script->SetHold(false);
  ramp.Tick();
  EXPECT_EQ(ramp.Step(), 7);
}

// The free-creation tutorial locks input while it runs; its steps go on by
// the radial button (or accept once it was seen up), never back.
TEST(LevelTutorials, FreeZanvilPressesAndLock) {
  ScriptRun run("FreeZanvil");
  EXPECT_TRUE(run.world.locked);
  run.Tick();
  ASSERT_EQ(run.Step(), 1);
  run.Tick(Pressed(kActionAccept));  // accept before it was seen up: no
  EXPECT_EQ(run.Step(), 1);
  run.Tick(Pressed(kActionRadial));
  EXPECT_EQ(run.Step(), 2);
  run.Tick();                        // accept seen up
  run.Tick(Pressed(kActionAccept));
  EXPECT_EQ(run.Step(), 3);
  GameActionSet released{};
  released.actions[kActionAccept] = {0, 1, 0};
  run.Tick(released);
  run.Tick(Pressed(kActionAccept));
  EXPECT_EQ(run.Step(), 4);
  EXPECT_FALSE(run.Tick());
  run.script->End();
  EXPECT_FALSE(run.world.locked);
}

// Chains: the guide leads through the radial menu to the reskin mode; the
// prop steps fall back to the magnet guide when the player leaves the mode;
// a finished link or a lost one jumps ahead.
TEST(LevelTutorials, ChainsGuideFallbacksAndLinkJumps) {
  ScriptRun run("Chains");
  Fake& w = run.world;
  run.Tick();
  ASSERT_EQ(run.Step(), 1);
  for (int i = 0; i < 3; ++i) run.Tick(Pressed(kActionRadial));
  ASSERT_EQ(run.Step(), 4);
  run.Tick();  // the guide is set up
  w.shown.clear();
  run.Tick();  // its first update only starts it
  run.Tick();
  EXPECT_EQ(w.shown, (std::vector<std::string>{"$GUI_PRESS_FOR_RADIAL"}));
  w.phase = 3;
  w.radial = 3;  // the object submenu: back first, and the first time the intro
  run.Tick();
  w.radial = 10;  // the paint menu, where the reskin tool is
  run.Tick();
  EXPECT_EQ(w.shown, (std::vector<std::string>{"$GUI_PRESS_FOR_RADIAL", "$GUI_SHOW_LEVEL1_INTRO_MESSAGE",
                                               "$GUI_CLICK_RESKIN_ICON"}));
  w.creationMode = 2;
  run.Tick();
  EXPECT_EQ(run.Step(), 6);

  // On to the props, guided to the magnet mode; out of it, back to step 9.
  run.script->GoToStep(9);
  w.creationMode = 5;
  w.phase = 0;
  w.radial = 0;
  for (int i = 0; i < 3; ++i) run.Tick();
  EXPECT_EQ(run.Step(), 11);
  w.objects = {Obj("Prop")};
  run.Tick();
  ASSERT_EQ(run.Step(), 12);
  GameActionSet release{};
  release.actions[5] = {0, 1, 0};
  w.magnetSelected = true;
  run.Tick(release);
  EXPECT_EQ(run.Step(), 13);
  w.creationMode = 0;
  run.Tick();
  EXPECT_EQ(run.Step(), 10) << "fell back to 9, which starts the guide again";
  w.creationMode = 5;
  run.Tick();
  run.Tick();
  run.script->GoToStep(12);
  run.Tick();
  EXPECT_EQ(run.Step(), 13) << "moved once: step 12 passes at once";

  w.linkType = 2;  // the link is done: on to its end
  w.now = 50.0f;
  run.Tick();
  EXPECT_EQ(run.Step(), 20);
  w.linkType = 0;
  w.now = 53.0f;
  run.Tick();
  EXPECT_EQ(run.Step(), 21);
  w.linkType = -1;  // no link any more: straight to the challenge
  run.Tick();
  EXPECT_EQ(run.Step(), 26);
}

// The challenge step ends on a puzzle screen, or on a puzzle already under
// way when the step comes (the player took a door before the hub's steps
// were through): its box must not stay over the building.
TEST(LevelTutorials, ChainsChallengeEndsOnAPuzzleScreenOrAPuzzleUnderWay) {
  for (bool screenUp : {true, false}) {
    ScriptRun run("Chains");
    Fake& w = run.world;
    run.Tick();
    w.linkType = -1;
    w.now = 10.0f;
    run.Tick();
    ASSERT_EQ(run.Step(), 26);
    w.now = 16.0f;
    run.Tick();
    ASSERT_EQ(run.Step(), 27);
    EXPECT_EQ(w.shown.back(), "$GUI_TUTORIAL_CHALLENGE_START_MESSAGE");
    run.Tick();
    EXPECT_EQ(run.Step(), 27) << "no puzzle yet: the box waits";
    if (screenUp) {
      w.screen = 1;
    } else {
      w.puzzleStarted = true;
    }
    run.Tick();
    EXPECT_EQ(run.Step(), 28) << (screenUp ? "puzzle screen" : "puzzle under way");
  }
}

TEST(LevelTutorials, PreThemeparkOnlyAfterChainsAndPuzzle) {
  ScriptRun run("PreThemepark");
  for (uint32_t mask : {0u, 1u, 7u, 3u | (1u << 18)}) {
    run.world.mask = mask;
    EXPECT_FALSE(run.script->CanStart()) << mask;
  }
  run.world.mask = 3;
  EXPECT_TRUE(run.script->CanStart());
}

}  // namespace
