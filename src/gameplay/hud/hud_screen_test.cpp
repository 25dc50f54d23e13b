#include "gameplay/hud/hud_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/tasks/task_handler.h"
#include "gameplay/hud/hud_flow.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

class RecordingLinks : public HudScreenLinks {
 public:
  bool GamePaused() override { return paused; }
  void PlayAudioEvent(int32_t event) override { log.push_back("event " + std::to_string(event)); }
  bool RadialMenuLoading() override { return radialLoading; }
  void CloseRadialMenu() override { log.push_back("close radial menu"); }
  void CloseFilterPanel() override { log.push_back("close filter panel"); }
  void FillThumbnails() override { log.push_back("fill thumbnails"); }
  int32_t SparksTotal() override { return 17; }
  void ForcePlayPauseUpdate() override { log.push_back("play/pause update"); }
  void ReleaseAllThumbnails() override { log.push_back("release thumbnails"); }
  bool paused = false;
  bool radialLoading = false;
  std::vector<std::string> log;
};

class HudScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    HUDScreen::SetLinks(&links);
  }
  void TearDown() override {
    HUDScreen::End();
    HUDScreen::SetLinks(nullptr);
  }
  // The kit's invokes of the HUD's movies since the last call, then the
  // links' record, both cleared.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const std::string& line : mk::Transcript()) {
      if (line.find(".gfx:") != std::string::npos) out.push_back(line);
    }
    out.insert(out.end(), links.log.begin(), links.log.end());
    mk::ClearTranscript();
    links.log.clear();
    return out;
  }
  RecordingLinks links;
};

using Lines = std::vector<std::string>;

// The screen starts its movies with the sparks and the play button; the
// first frame of an unpaused game unpauses the three movie parts, and a
// pause closes the radial menu and hides a shown coverflow.
TEST_F(HudScreenTest, StartUpAndPauseFollowTheGameFlow) {
  int ended = 0;
  HUDScreen* screen = HUDScreen::Create([&] { ++ended; });
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(HUDScreen::Create(nullptr), nullptr);
  EXPECT_TRUE(screen->PausedShown());
  EXPECT_EQ(Calls(), (Lines{"HUD.gfx:_level0.HelpPromptHide()", "HUD.gfx:_level5.SetNumberSparks(17)",
                            "play/pause update"}));
  screen->UpdatePause();
  EXPECT_EQ(Calls(), (Lines{"HUD.gfx:_level0.DoUnpause()", "HUDInteractable.gfx:_root.DoUnpause()",
                            "HUD.gfx:_level5.DoUnpause()"}));
  screen->UpdatePause();
  EXPECT_TRUE(Calls().empty());

  screen->ShowCoverflow(true);
  screen->SetCoverflowLoaded(true);
  Calls();
  links.paused = true;
  screen->UpdatePause();
  EXPECT_EQ(Calls(), (Lines{"HUD.gfx:_level0.DoPause()", "HUDInteractable.gfx:_root.DoPause()",
                            "HUD.gfx:_level5.DoPause()", "HUD.gfx:_level7.CoverflowHide()",
                            "close radial menu", "event 32", "close filter panel"}));
  EXPECT_FALSE(screen->CoverflowShown());

  HUDScreen::End();
  EXPECT_EQ(HUDScreen::Current(), nullptr);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(Calls(), (Lines{"release thumbnails"}));
}

// Without its HUD movie the screen sends nothing and never counts as
// showing a pause.
TEST_F(HudScreenTest, NoHudMovieNoCalls) {
  mk::SetContractFolder(::testing::TempDir());
  HUDScreen* screen = HUDScreen::Create(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_FALSE(screen->PausedShown());
  screen->UpdatePause();
  screen->ShowCoverflow(true);
  EXPECT_EQ(screen->CoverflowLoadState(), CoverflowLoad::kNotLoaded);
  CoverflowData data;
  EXPECT_TRUE(data.Begin());
  data.AddThumbnail("Thumb:Ramp", 0);
  data.Send();
  EXPECT_TRUE(Calls().empty());
}

// The coverflow loads once however often it is asked for, shows when the
// movie says it loaded, and comes back after a reload where it was
// scrolled to.
TEST_F(HudScreenTest, CoverflowLoadsOnceAndKeepsItsPositionAcrossAReload) {
  HUDScreen* screen = HUDScreen::Create(nullptr);
  Calls();
  links.radialLoading = true;
  screen->ShowCoverflow(true);
  EXPECT_EQ(screen->CoverflowLoadState(), CoverflowLoad::kNotLoaded);
  links.radialLoading = false;
  screen->ShowCoverflow(true);
  screen->ShowCoverflow(true);
  EXPECT_EQ(Calls(), (Lines{"HUD.gfx:_root.LoadCoverflow()"}));
  EXPECT_FALSE(screen->CoverflowShown());

  screen->SetCoverflowLoaded(true);
  EXPECT_EQ(Calls(), (Lines{"HUD.gfx:_level7.CoverflowShow()", "fill thumbnails", "event 31"}));
  EXPECT_TRUE(screen->CoverflowShown());
  EXPECT_TRUE(screen->IsMenuOrCoverflowShown());

  // A reply that is not two numbers is no position.
  for (const MovieValue& reply : {MovieValue::Number(3), MovieValue::Array({MovieValue::Number(1)}),
                                  MovieValue::Array({MovieValue::String("a"), MovieValue::Number(1)})}) {
    mk::SetReply("HUD.gfx", "_level7.CoverflowGetPositionInformation", reply);
    screen->SaveCoverflowPosition();
    screen->RestoreCoverflowPosition();
  }
  Calls();
  mk::SetReply("HUD.gfx", "_level7.CoverflowGetPositionInformation",
               MovieValue::Array({MovieValue::Number(12.5), MovieValue::Number(3)}));
  screen->SetCoverflowLoaded(false);
  EXPECT_FALSE(screen->CoverflowShown());
  Calls();
  screen->ShowCoverflow(true);
  screen->SetCoverflowLoaded(true);
  EXPECT_EQ(Calls(), (Lines{"HUD.gfx:_root.LoadCoverflow()",
                            "HUD.gfx:_level7.CoverflowSetPositionInformation([12.5, 3])",
                            "HUD.gfx:_level7.CoverflowShow()", "fill thumbnails", "event 31"}));
}

// The modes' list: nothing without a screen; with one, the four columns go
// to the movie as one array, the optional strings only where given.
TEST_F(HudScreenTest, CoverflowDataSendsFourColumns) {
  CoverflowData data;
  EXPECT_FALSE(data.Begin());
  data.AddThumbnail("Thumb:Ramp", 0);
  data.Send();
  EXPECT_EQ(data.Count(), 0);

  HUDScreen::Create(nullptr);
  Calls();
  ASSERT_TRUE(data.Begin());
  data.AddThumbnail("Thumb:Ramp", 0);
  data.AddThumbnail("Thumb:Plank", 3, "a", "b");
  data.AddThumbnailWithId("Thumb:Red", "red_id");
  data.Send();
  data.Send();  // sent once
  EXPECT_EQ(Calls(),
            (Lines{"HUD.gfx:_level7.CoverflowCreate([[\"Thumb:Ramp\", \"Thumb:Plank\", \"Thumb:Red\"], "
                   "[0, 3, \"red_id\"], [undefined, \"a\"], [undefined, \"b\"]])"}));
}

// The HUD flow puts the screen up with a listed lifetime task; leaving the
// HUD is refused while the task handler walks its list (the HUD stays), and
// otherwise ends the screen through the task: movies released, the closing
// sound, the flow's hooks told, and the HUD can come up again.
TEST_F(HudScreenTest, HudFlowLeavesTheHudThroughItsTask) {
  Presentation::TaskHandler handler;
  handler.Start();
  FeHUDFlow& flow = gHUDFlow();
  int shown = 0;
  int closed = 0;
  std::vector<int32_t> sounds;
  flow.SetHooks({[&] { ++shown; }, [&] { ++closed; }, [&](int32_t e) { sounds.push_back(e); }});

  EXPECT_TRUE(flow.CancelTask());  // no HUD: nothing to leave
  EXPECT_TRUE(sounds.empty());
  flow.ShowHUD(nullptr);
  ASSERT_TRUE(flow.HasScreen());
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(handler.TaskCount(), 1);
  EXPECT_TRUE(ScaleformGFxManager::IsMovieLoaded("HUD.gfx"));
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 0);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 1);
  flow.ShowHUD(nullptr);  // already up: the same screen
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(handler.TaskCount(), 1);
  handler.UpdateTasks();  // no game flow: the HUD lives on
  EXPECT_TRUE(flow.HasScreen());

  // A task that tries to leave the HUD from inside the handler's walk.
  static bool sAnswer;
  sAnswer = true;
  struct Leaver : Presentation::Task {
    bool Update() override {
      sAnswer = gHUDFlow().CancelTask();
      return true;
    }
  };
  ASSERT_NE(Presentation::TaskHandler::Create<Leaver>("t"), nullptr);
  handler.UpdateTasks();
  EXPECT_FALSE(sAnswer);
  EXPECT_TRUE(flow.HasScreen());
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(ScaleformGFxManager::IsMovieLoaded("HUD.gfx"));
  Calls();

  EXPECT_TRUE(flow.CancelTask());
  EXPECT_FALSE(flow.HasScreen());
  EXPECT_EQ(HUDScreen::Current(), nullptr);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(sounds, (std::vector<int32_t>{62, 62}));
  EXPECT_EQ(handler.TaskCount(), 0);
  EXPECT_FALSE(ScaleformGFxManager::IsMovieLoaded("HUD.gfx"));
  EXPECT_FALSE(ScaleformGFxManager::IsMovieLoaded("HUDMessage.gfx"));
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
  EXPECT_EQ(Calls(), (Lines{"release thumbnails"}));

  flow.EnsureShown();
  EXPECT_TRUE(flow.HasScreen());
  EXPECT_EQ(shown, 2);
  flow.CancelTask();
  flow.SetHooks({});
}

}  // namespace
