#include "frontend/hub/level_select_hub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "frontend/stats/activity_stats.h"

namespace {

// A level seen straight on: x and y map linearly to the screen, 20 screen
// units per level unit around (400, 225), y downwards.
class FakeHost : public LevelSelectHubHost {
 public:
  bool HudFlowHasScreen() override { return hud; }
  bool ScreenHoldsFocus() override { return focus; }
  bool InputBlocked() override { return false; }
  bool CoverflowShown() override { return false; }
  bool RadialMenuInUse() override { return false; }
  bool RadialMenuOpen() override { return false; }
  bool PuzzleCurrent() override { return puzzleCurrent; }
  int32_t TotalSparks() override { return sparks; }
  const char* LevelName() override { return level.c_str(); }
  void PointerPosition(float* x, float* y) override {
    *x = px;
    *y = py;
  }
  bool Is43Screen() override { return false; }
  bool ObjectPosition(uint32_t id, float* x, float* y) override {
    auto it = positions.find(id);
    if (it == positions.end()) return false;
    *x = it->second.first;
    *y = it->second.second;
    return true;
  }
  bool PuzzleAvailable(const char*) override { return true; }
  void PuzzleSparks(const char* puzzle, int32_t* total, int32_t* earned) override {
    *total = totals.count(puzzle) ? totals[puzzle] : 3;
    *earned = earnedCounts.count(puzzle) ? earnedCounts[puzzle] : 0;
  }
  bool LevelLoaderVisible(const char*) override { return true; }
  bool LevelLoaderUnlocked(const char* name) override { return std::string(name) != "Level_Space"; }
  int32_t LevelLoaderThreshold(const char*) override { return 40; }
  bool PuzzleExists(const char*) override { return true; }
  std::string PuzzleTypeKey(const char*) override { return "$GUI_PUZZLE_TYPEOFPUZZLE_OBJECT"; }
  std::string PuzzleTitleKey(const char* puzzle) override { return std::string(puzzle) + "_Title"; }
  void StartPuzzleFlow(const char* puzzle) override { calls.push_back(std::string("puzzle ") + puzzle); }
  bool OpenLevelStart(const char* level, const char*) override {
    calls.push_back(std::string("level ") + level);
    return true;
  }
  void OpenGalleryPage(const char* page) override { calls.push_back(std::string("page ") + page); }
  void LoadLevel(const char* name) override { calls.push_back(std::string("load ") + name); }
  void LeavePuzzle() override { calls.push_back("leave puzzle"); }
  void StartUserPuzzleTest() override { calls.push_back("test own puzzle"); }
  void ShowToolTip(int32_t x, int32_t y, int32_t w, int32_t h, const char* side, const std::string& type,
                   const std::string& text) override {
    calls.push_back("tooltip " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h) + " " + side + " " + type + " " + text);
  }
  void HideToolTip() override { calls.push_back("hide tooltip"); }
  void PlaySound(const char* name) override { calls.push_back(std::string("sound ") + name); }
  void StopCogEffects() override {}
  void StartCogEffect(int32_t entry, float, float, float) override { cogs.push_back(entry); }
  void StopCogEffect(int32_t) override {}
  bool WorldToScreen(float x, float y, float, float* sx, float* sy) override {
    *sx = 400 + x * 20;
    *sy = 225 - y * 20;
    return true;
  }
  void Camera(float position[3], float f[3]) override {
    position[0] = 0, position[1] = 0, position[2] = -20;
    f[0] = forward[0], f[1] = forward[1], f[2] = forward[2];
  }
  void DrawQuad(const HubQuad& q) override { quads.push_back(q); }
  bool SparksMovieCall(const char* method, const char*, int32_t value) override {
    calls.push_back(std::string(method) + " " + std::to_string(value));
    return true;
  }
  int32_t ClockTicks() override { return clock; }

  bool hud = true, focus = false, puzzleCurrent = false;
  int32_t sparks = 0, clock = 0;
  std::string level = "Home";
  float px = 0, py = 0;
  float forward[3] = {0, 0, 1};
  std::map<uint32_t, std::pair<float, float>> positions;
  std::map<std::string, int32_t> totals, earnedCounts;
  std::vector<std::string> calls;
  std::vector<int32_t> cogs;
  std::vector<HubQuad> quads;
};

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.SetHost(&host);
    hub.Reset(0);
    hub.BeginLevel();
  }
  uint32_t Place(const char* name, int32_t role, float x, float y) {
    const uint32_t id = ++nextId;
    host.positions[id] = {x, y};
    EXPECT_TRUE(hub.RegisterObject(id, role, name));
    return id;
  }
  // One update with the pointer on entry i (or wherever it is).
  bool Step(bool click = false) {
    hub.Render(0);
    GameActionSet actions;
    if (click) actions.actions[kActionAccept] = {1, 1, 0};
    return hub.Update(actions);
  }
  void PointAt(int32_t i) {
    hub.Render(0);
    const HubEntry& e = hub.Entry(i);
    host.px = e.screenX + e.screenSize / 2;
    host.py = e.screenY + e.screenSize / 2;
  }
  // What the host was asked that opens a level.
  std::vector<std::string> Opened() const {
    std::vector<std::string> opened;
    for (const std::string& call : host.calls)
      if (call.rfind("sound GUI_level", 0) == 0 || call.rfind("level ", 0) == 0) opened.push_back(call);
    return opened;
  }
  LevelSelectHub hub;
  FakeHost host;
  uint32_t nextId = 0;
};

TEST_F(HubTest, OnlyLoaderObjectsWithTheirPrefixBecomeEntriesAndThe33rdIsRefused) {
  EXPECT_TRUE(hub.RegisterObject(1, kHubRolePuzzle, "Level_Space"));  // wrong prefix for its role
  EXPECT_TRUE(hub.RegisterObject(2, 0, "Puzzle_A"));
  EXPECT_EQ(hub.EntryCount(), 0);
  for (int32_t i = 0; i < kHubEntryCapacity; ++i)
    EXPECT_TRUE(hub.RegisterObject(10 + i, kHubRoleScreen, "Screen_MyGallery"));
  EXPECT_FALSE(hub.RegisterObject(99, kHubRoleLevel, "Level_Space"));
  EXPECT_EQ(hub.EntryCount(), kHubEntryCapacity);
  EXPECT_EQ(hub.RefusedEntries(), 1);
}

TEST_F(HubTest, TooltipOnTheSixthUpdateAndEnlargeSoundOnTheThirdAndOnLeaving) {
  Place("Puzzle_Loop", kHubRolePuzzle, -5, 2);
  PointAt(0);
  for (int n = 1; n <= 6; ++n) {
    host.calls.clear();
    Step();
    const bool enlarge = !host.calls.empty() && host.calls.back() == "sound GUI_button_enlarge";
    EXPECT_EQ(enlarge, n == 3) << n;
    const bool tooltip = !host.calls.empty() && host.calls.back().rfind("tooltip", 0) == 0;
    EXPECT_EQ(tooltip, n == 6) << n;
  }
  // Icon square 277.5-322.5 x 162.5-207.5 on the 16:9 frame: its centre x 0.8.
  EXPECT_EQ(host.calls.back(), "tooltip 240 148 22 22 East $GUI_PUZZLE_TYPEOFPUZZLE_OBJECT $Loop_Title");
  host.calls.clear();
  host.px = 790;
  Step();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hide tooltip", "sound GUI_button_enlarge"}));
  EXPECT_EQ(hub.Hovered(), -1);
}

TEST_F(HubTest, TooltipTextAndSide) {
  EXPECT_EQ(LevelSelectHub::PuzzleTooltipText("Theme_Park", "Swing", "T"), "$Puzzle_Swing_Tooltip");
  EXPECT_EQ(LevelSelectHub::PuzzleTooltipText("Space", "Swing", "SWING_TITLE"), "$SWING_TITLE");
  EXPECT_STREQ(LevelSelectHub::TooltipSide(400, 100), "SouthEast");
  EXPECT_STREQ(LevelSelectHub::TooltipSide(401, 300), "NorthWest");
  EXPECT_STREQ(LevelSelectHub::TooltipSide(10, 200), "East");
}

TEST_F(HubTest, ClicksStartThePuzzleTheLevelOrThePageAndALockedLevelOnlyBlocks) {
  Place("Puzzle_Loop", kHubRolePuzzle, -10, 0);
  Place("Level_Space", kHubRoleLevel, 0, 0);  // locked
  Place("Level_Transport", kHubRoleLevel, 6, 0);
  Place("Screen_MyGallery", kHubRoleScreen, 12, 0);
  struct Case {
    int32_t entry;
    bool opened;
    std::vector<std::string> calls;
  } cases[] = {
      {0, false, {"puzzle Loop"}},
      {1, false, {"sound menu_block"}},
      {2, true, {"sound GUI_level_button_press", "level Transport"}},
      {3, true, {"page MyGallery"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    PointAt(c.entry);
    host.calls.clear();
    EXPECT_EQ(Step(true), c.opened);
    EXPECT_EQ(hub.TookActions(), c.opened);
    EXPECT_EQ(host.calls, c.calls);
  }
  EXPECT_EQ(hub.Selected(), 0);
}

// A press the hub cannot take yet is kept until it can: one made before
// the level's HUD is up (right after the loading screen) opens the door
// once the HUD shows; one that comes with the mouse's move onto the door
// (the pointer's place catches up an update later) opens it then. A press
// on a screen over the level, or on the empty yard with the pointer at
// rest, opens nothing later.
TEST_F(HubTest, APressTheHubCannotTakeYetIsKeptUntilItCan) {
  Place("Level_Transport", kHubRoleLevel, 6, 0);
  struct Case {
    const char* name;
    bool hud, focus, onDoorAtPress;
    std::vector<std::string> calls;
  } cases[] = {
      {"before the HUD is up", false, false, true, {"sound GUI_level_button_press", "level Transport"}},
      {"with the pointer catching up", true, false, false, {"sound GUI_level_button_press", "level Transport"}},
      {"on a screen over the level", true, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointAt(0);
    if (!c.onDoorAtPress) host.px = host.py = 1;
    host.hud = c.hud;
    host.focus = c.focus;
    host.calls.clear();
    Step(true);
    host.hud = true;
    host.focus = false;
    PointAt(0);
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_EQ(Opened(), c.calls);
  }
  // A press on the empty yard, the pointer resting there.
  host.px = host.py = 1;
  host.calls.clear();
  Step(true);
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_TRUE(Opened().empty());
}

TEST_F(HubTest, ToggleHidesPuzzleIconsOnlyWithSparksOrAwayFromHomeAndNeverInAPuzzle) {
  struct Case {
    int32_t sparks;
    const char* level;
    bool puzzle;
    bool hides;
  } cases[] = {{1, "Home", false, false},
               {2, "Home", false, true},
               {0, "Space", false, true},
               {5, "Space", true, false}};
  for (const Case& c : cases) {
    hub.Reset(0);
    host.sparks = c.sparks;
    host.level = c.level;
    host.puzzleCurrent = c.puzzle;
    GameActionSet actions;
    actions.actions[LevelSelectHub::kToggleAction] = {1, 1, 0};
    hub.Update(actions);
    EXPECT_EQ(hub.IconsHidden(), c.hides) << c.sparks << " " << c.level;
    EXPECT_TRUE(actions.actions[LevelSelectHub::kToggleAction].consumed);
  }
}

TEST_F(HubTest, IconsSeenFromTheSideCannotBePointedAt) {
  Place("Level_Transport", kHubRoleLevel, 0, 0);
  PointAt(0);
  Step();
  EXPECT_EQ(hub.Hovered(), 0);
  // The icon at (0, 0, 4.7) seen from (0, 0, -20): a forward axis 75 degrees
  // off gives a dot product of 0.26.
  host.forward[0] = std::sin(75 * 3.14159265f / 180);
  host.forward[2] = std::cos(75 * 3.14159265f / 180);
  Step();
  EXPECT_EQ(hub.Entry(0).screenSize, 0);
  EXPECT_EQ(hub.Hovered(), -1);
}

// The hub's view fading out (the paint mode) takes the icons' alpha down
// with it; faded out, they are neither drawn nor pointed at, and a hovered
// cog loses its hover.
TEST_F(HubTest, IconsFadeWithTheHubViewAndCannotBePointedAtFadedOut) {
  Place("Level_Transport", kHubRoleLevel, 0, 0);
  PointAt(0);
  Step();
  ASSERT_EQ(hub.Hovered(), 0);
  host.quads.clear();
  hub.Render(0, 0.5f);
  ASSERT_FALSE(host.quads.empty());
  // 0x80808080 (hovered) on the 0-128 scale: half of it is 0x40, 0x80 on
  // the device's.
  EXPECT_EQ(host.quads[0].colour, 0x80808080u);
  host.quads.clear();
  hub.Render(0, 0.0f);
  EXPECT_TRUE(host.quads.empty());
  EXPECT_EQ(hub.Entry(0).screenSize, 0);
  GameActionSet actions;
  hub.Update(actions);
  EXPECT_EQ(hub.Hovered(), -1);
}

TEST_F(HubTest, BadgesStopAfterTheFourteenthLevelButPadlocksStay) {
  for (int32_t i = 0; i < 15; ++i) Place("Level_Transport", kHubRoleLevel, i * 0.1f, 0);
  Place("Level_Space", kHubRoleLevel, 3, 0);  // the 16th, locked
  host.quads.clear();
  hub.Render(0);
  std::vector<int32_t> badges;
  for (const HubQuad& q : host.quads)
    if (q.texture != 0 || q.set != kHubLevelIcons) badges.push_back(q.texture);
  // Levels 1-14 get their number, the 15th none, the locked 16th a padlock
  // and its threshold 40 as "4" and "0".
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 14; ++i) expected.push_back(i);
  expected.insert(expected.end(), {16, 4, 15});
  EXPECT_EQ(badges, expected);
}

// A new player's first visit draws the first open door larger (past a locked
// one and the puzzles); a later entry of the level draws it plainly again.
TEST_F(HubTest, FirstVisitEnlargesTheFirstOpenDoorUntilTheLevelIsLeft) {
  Place("Puzzle_A", kHubRolePuzzle, -4, 0);
  Place("Level_Space", kHubRoleLevel, 0, 0);  // locked
  Place("Level_Transport", kHubRoleLevel, 4, 0);
  const auto baseHalf = [&](int32_t entry) {
    host.quads.clear();
    hub.Render(0);
    float half = 0;
    // The base quad is the first one drawn at the icon's centre.
    const float cx = host.positions[static_cast<uint32_t>(entry + 1)].first;
    for (const HubQuad& q : host.quads)
      if (q.texture == 0 && std::fabs(q.x - (400 + cx * 20)) < 4 && half == 0) half = q.half;
    return half;
  };
  const float plain = baseHalf(2);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(hub.EnlargeButton(), 2);
  EXPECT_NEAR(baseHalf(2), plain * 1.25f, 1e-3);
  hub.BeginLevel();
  Place("Puzzle_A", kHubRolePuzzle, -4, 0);
  Place("Level_Space", kHubRoleLevel, 0, 0);
  Place("Level_Transport", kHubRoleLevel, 4, 0);
  EXPECT_NEAR(baseHalf(2), plain, 1e-3);
}

TEST_F(HubTest, HoveredPuzzleShowsItsSparksOnlyBelowTen) {
  host.totals["Small"] = 4;
  host.earnedCounts["Small"] = 2;
  host.totals["Big"] = 10;
  Place("Puzzle_Small", kHubRolePuzzle, -8, 0);
  Place("Puzzle_Big", kHubRolePuzzle, 8, 0);
  for (int32_t entry : {0, 1}) {
    PointAt(entry);
    Step();
    host.quads.clear();
    host.cogs.clear();
    hub.Render(0);
    // Glyphs are the small quads (half 0.6 level units, 12 screen units).
    std::vector<int32_t> glyphs;
    for (const HubQuad& q : host.quads)
      if (q.half < 13) glyphs.push_back(q.texture);
    if (entry == 0) {
      EXPECT_EQ(glyphs, (std::vector<int32_t>{3, 13, 5}));
      EXPECT_EQ(host.cogs, std::vector<int32_t>{0});
    } else {
      EXPECT_TRUE(glyphs.empty());
      EXPECT_TRUE(host.cogs.empty());
    }
  }
}

TEST_F(HubTest, RefreshFindsThePuzzleEntryByNameAmongLevels) {
  Place("Level_Transport", kHubRoleLevel, 0, 0);
  Place("Puzzle_A", kHubRolePuzzle, 1, 0);
  Place("Puzzle_B", kHubRolePuzzle, 2, 0);
  host.earnedCounts["B"] = 3;
  hub.RefreshPuzzleEntry("b");
  EXPECT_EQ(hub.Entry(2).sparksEarned, 3);
  EXPECT_EQ(hub.Entry(1).sparksEarned, 0);
}

// While the puzzle picked on a cog runs, the icons neither draw nor take the
// pointer; the return from it brings both back.
TEST_F(HubTest, APuzzleStartedFromItsCogSuspendsTheHubUntilTheReturn) {
  Place("Puzzle_Loop", kHubRolePuzzle, 0, 0);
  PointAt(0);
  Step(true);
  ASSERT_EQ(hub.Selected(), 0);
  hub.SuspendForPuzzle();
  host.quads.clear();
  host.calls.clear();
  Step(true);
  EXPECT_TRUE(host.quads.empty());
  EXPECT_EQ(hub.Hovered(), -1);
  EXPECT_TRUE(host.calls.empty());
  hub.RequestReturn();
  hub.RunRequests();
  EXPECT_FALSE(hub.Suspended());
  EXPECT_EQ(hub.Selected(), -1);
  Step(true);
  EXPECT_FALSE(host.quads.empty());
  EXPECT_EQ(hub.Hovered(), 0);
  EXPECT_EQ(host.calls.back(), "puzzle Loop");
}

// The test of the player's own puzzle holds the icons the same way until it
// ends; the level's side of the test is the host's.
TEST_F(HubTest, TheTestOfThePlayersOwnPuzzleSuspendsTheHubUntilItEnds) {
  Place("Puzzle_Loop", kHubRolePuzzle, 0, 0);
  PointAt(0);
  host.calls.clear();
  hub.TestUserPuzzle();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"test own puzzle"}));
  host.quads.clear();
  Step();
  EXPECT_TRUE(host.quads.empty());
  EXPECT_EQ(hub.Hovered(), -1);
  hub.EndUserPuzzleTest();
  EXPECT_FALSE(hub.Suspended());
  Step();
  EXPECT_FALSE(host.quads.empty());
  EXPECT_EQ(hub.Hovered(), 0);
}

TEST_F(HubTest, RequestsRunReturnFirstThenThePendingLevel) {
  hub.GoHome();
  hub.RunRequests();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"leave puzzle", "load Home"}));
  EXPECT_TRUE(hub.Active());
  EXPECT_EQ(hub.EntryCount(), 0);
  host.calls.clear();
  hub.RunRequests();
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(HubTest, SparksCounterSetsItsNumberFiveUpdatesAfterShowingAndHidesEightSecondsLater) {
  SparksHUD& sparks = SparksHUD::Get();
  LevelSelectHub& shared = LevelSelectHub::Get();
  shared.SetHost(&host);
  sparks.Reset();
  host.sparks = 12;
  sparks.RequestShow();
  GameActionSet actions;
  sparks.Update(shared, actions);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"_level5.DoShow 0"}));
  for (int n = 0; n < 4; ++n) sparks.Update(shared, actions);
  EXPECT_EQ(host.calls.size(), 1u);
  sparks.Update(shared, actions);
  EXPECT_EQ(host.calls.back(), "_level5.SetNumberSparks 12");
  host.clock = 8 * 3000 - 3;
  sparks.Update(shared, actions);
  EXPECT_EQ(host.calls.back(), "_level5.SetNumberSparks 12");
  host.clock = 8 * 3000;
  sparks.Update(shared, actions);
  EXPECT_EQ(host.calls.back(), "_level5.DoHide 0");
  shared.SetHost(nullptr);
}

TEST(ActivityShares, StaySummingToOneAndPickTheirLabel) {
  ResetActivityStatsForTesting();
  for (int i = 0; i < 2000; ++i) UpdateTimerSlot(1);
  const ActivityShares& s = GetActivityShares();
  float sum = 0;
  for (float v : s.share) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  EXPECT_GT(s.share[1], 0.68f);
  EXPECT_STREQ(GetProfileLabel(s.share), "$PROFILE_LABEL_12");
  ResetActivityStatsForTesting();

  struct Case {
    float shares[5];
    const char* label;
  } cases[] = {
      {{0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, "$PROFILE_LABEL_21"},
      {{0.35f, 0.35f, 0.1f, 0.1f, 0.1f}, "$PROFILE_LABEL_1"},
      {{0.1f, 0.1f, 0.1f, 0.35f, 0.35f}, "$PROFILE_LABEL_10"},
      {{0.7f, 0.1f, 0.1f, 0.05f, 0.05f}, "$PROFILE_LABEL_11"},
      {{0.1f, 0.1f, 0.1f, 0.1f, 0.6f}, "$PROFILE_LABEL_20"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GetProfileLabel(c.shares), c.label);
}

}  // namespace
