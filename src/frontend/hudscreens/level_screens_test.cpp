#include "frontend/hudscreens/level_screens.h"

#include <gtest/gtest.h>

#include "frontend/hudscreens/hud_screens_testutil.h"
#include "frontend/storage/storage_tasks.h"

namespace {

using hudtest::gCalls;
using LevelScreensTest = hudtest::HudScreensTest;

std::u16string Dyn(const char* name) {
  const char16_t* s = StringManager::FindDynamicString(name);
  return s != nullptr ? s : u"(none)";
}

TEST_F(LevelScreensTest, LevelStartCountsClampChainsAndLeaveTheFreeLevelEmpty) {
  struct Case {
    const char* level;
    int32_t chain;
    LevelStartCounts want;
  } cases[] = {
      {"Theme_Park", 2, {7, 9, 3, 10, 2, 5}},
      {"Theme_Park", 9, {7, 9, 3, 10, 5, 5}},
      {"Theme_Park", 6, {7, 9, 3, 10, 5, 5}},
      {"Theme_Park", -3, {7, 9, 3, 10, 0, 5}},
      {"free_zanvil", 2, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    host.chain = c.chain;
    const LevelStartCounts got = ComputeLevelStartCounts(c.level, {"Theme_Park", 4});
    EXPECT_EQ(std::vector<int32_t>({got.sparks, got.sparksMax, got.puzzles, got.puzzlesMax, got.chains,
                                    got.chainsMax}),
              std::vector<int32_t>({c.want.sparks, c.want.sparksMax, c.want.puzzles, c.want.puzzlesMax,
                                    c.want.chains, c.want.chainsMax}))
        << c.level << " chain " << c.chain;
  }
}

// OK goes on to the profile statistics (saving form); cancel calls the
// second delegate; a second press is ignored; the strings go with the screen.
TEST_F(LevelScreensTest, LevelStartAcceptsOnceAndCleansItsStrings) {
  for (bool ok : {true, false}) {
    gCalls.clear();
    FeProfileFlow flow;
    flow.ShowLevelStartScreen({&hudtest::Owner, nullptr}, {&hudtest::Cancel, nullptr}, {"Theme_Park", 4},
                              "Theme_Park");
    ASSERT_NE(flow.Screen(), nullptr);
    EXPECT_NE(Dyn("DS_LVLSTART_SPARKS_COLLECTED"), u"(none)");
    EXPECT_NE(LastCall("_root.SetLevelTitleText"), "");
    Fire(flow.Screen(), ok ? "Event_mOK" : "Event_mCancel");
    EXPECT_EQ(Dyn("DS_LVLSTART_SPARKS_COLLECTED"), u"(none)");
    EXPECT_EQ(Dyn("DS_LVLSTART_CHAINS_COMPLETED"), u"(none)");
    if (!ok) {
      EXPECT_EQ(gCalls, "cancel;");
      EXPECT_EQ(flow.Screen(), nullptr);
      continue;
    }
    ASSERT_NE(flow.Screen(), nullptr);
    EXPECT_EQ(std::string(flow.Screen()->GetMovieSlot()->file), "FeProfileStatsScreen.gfx");
    EXPECT_EQ(gCalls, "");
  }
}

// In the saving form the prompt waits for the save; OK pressed before that
// plays the outro, and the owner runs only once the prompt has been shown.
TEST_F(LevelScreensTest, ProfileStatsSavingFormWaitsForTheSave) {
  FeProfileFlow flow;
  flow.ShowProfileStatsScreen({&hudtest::Owner, nullptr}, 1);
  auto* screen = static_cast<FeProfileStats*>(flow.Screen());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(Dyn("GUI_PS_LABEL"), u"Ada");
  EXPECT_NE(LastCall("_root.SetupBars").find("(50, 25, 10, 14, 0)"), std::string::npos)
      << LastCall("_root.SetupBars");
  EXPECT_FALSE(screen->PromptShown());
  Fire(screen, "Event_OK");
  EXPECT_EQ(gCalls, "");
  for (int i = 0; i < 50 && gCalls.empty(); ++i) {
    hudtest::gNow += 100;
    tasks.UpdateTasks();
  }
  EXPECT_EQ(gCalls, "owner;");
  EXPECT_EQ(flow.Screen(), nullptr);
  EXPECT_EQ(Dyn("GUI_PS_LABEL"), u"(none)");
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
}

// Back pressed while the profile still saves is kept (a slow save must not
// make the player press again); the owner still runs only after the save.
TEST_F(LevelScreensTest, ProfileStatsKeepsABackPressedDuringTheSave) {
  FeProfileFlow flow;
  flow.ShowProfileStatsScreen({&hudtest::Owner, nullptr}, 1);
  auto* screen = static_cast<FeProfileStats*>(flow.Screen());
  ASSERT_NE(screen, nullptr);
  {
    // A save that is slow to end: one still current while the player presses.
    Task_SaveNow stillSaving;
    tasks.UpdateTasks();
    host.back = true;
    tasks.UpdateTasks();
    host.back = false;
    for (int i = 0; i < 5; ++i) tasks.UpdateTasks();
    EXPECT_FALSE(screen->PromptShown());
    EXPECT_EQ(gCalls, "") << "the owner waits for the save";
  }
  for (int i = 0; i < 50 && gCalls.empty(); ++i) {
    hudtest::gNow += 100;
    tasks.UpdateTasks();
  }
  EXPECT_EQ(gCalls, "owner;") << "the press made during the save closed the box once it ended";
  EXPECT_EQ(flow.Screen(), nullptr);
}

TEST_F(LevelScreensTest, ProfileStatsPromptClosesOnAFreshAcceptOrBackSinceItWasChosen) {
  for (bool hudtest::RecordingHost::*button :
       {&hudtest::RecordingHost::accept, &hudtest::RecordingHost::back}) {
    gCalls.clear();
    FeProfileFlow flow;
    flow.ShowProfileStatsScreen({&hudtest::Owner, nullptr}, 0);
    ASSERT_TRUE(static_cast<FeProfileStats*>(flow.Screen())->PromptShown());
    EXPECT_NE(LastCall("_level0.ShowPrompt"), "");
    host.*button = true;
    tasks.UpdateTasks();
    EXPECT_EQ(gCalls, "");
    host.*button = false;
    tasks.UpdateTasks();
    host.*button = true;
    tasks.UpdateTasks();
    tasks.UpdateTasks();
    EXPECT_EQ(gCalls, "owner;");
    host.*button = false;
  }
  // Chosen from the radial menu, the box shows an update after the click:
  // a tap made in between closes it, as one made on it does.
  gCalls.clear();
  ExpectDialog();
  host.accept = true;
  tasks.UpdateTasks();
  host.accept = false;
  FeProfileFlow flow;
  flow.ShowProfileStatsScreen({&hudtest::Owner, nullptr}, 0);
  tasks.UpdateTasks();
  tasks.UpdateTasks();
  EXPECT_EQ(gCalls, "owner;");
}

TEST_F(LevelScreensTest, SplashHoldsFocusTwoUntilReleased) {
  FeSplashScreenFlow::Run({&hudtest::Owner, nullptr});
  EXPECT_EQ(gCalls, "owner;");
  ASSERT_NE(SplashScreenSlot().screen, nullptr);
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 2);
  FeSplashScreenFlow::Release();
  EXPECT_EQ(SplashScreenSlot().screen, nullptr);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
}

TEST_F(LevelScreensTest, CoverflowHearsOfAThumbnailOnlyWithALoadedHud) {
  NotifyCoverflowThumbnailLoaded("Thumb:Level");
  EXPECT_EQ(LastCall("_level7.CoverflowNofityThumbnailLoaded"), "");
  host.hud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
  ASSERT_NE(host.hud, nullptr);
  NotifyCoverflowThumbnailLoaded("Thumb:Level");
  EXPECT_NE(LastCall("_level7.CoverflowNofityThumbnailLoaded").find("\"Thumb:Level\""), std::string::npos);
  ScaleformGFxManager::ReleaseMovie(host.hud);
}

}  // namespace
