#include "frontend/tutorials/help_prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/strings/string_manager.h"

namespace {

// A fake game on a fake clock: every update moves it on by `step` seconds.
class Host : public HelpPromptHost {
 public:
  float Now() override { return now; }
  bool HudUp() override { return hud; }
  bool HudBlocked() override { return radial; }
  int32_t GameMode() override { return game; }
  bool VerifiedPuzzle() override { return verified; }
  bool PuzzleLoaded() override { return puzzle; }
  bool ZoomButtonDown() override { return zoom; }
  int32_t CompletedChains() override { return chains; }
  bool FlourishPending() override { return flourish; }
  std::string UgpName() override { return "Seesaw"; }
  bool InvokeHud(const char* method, const char* text) override {
    if (!hud) return false;
    const char16_t* resolved = StringManager::Lookup(text);
    std::string shown;
    for (const char16_t* c = resolved; c != nullptr && *c != 0; ++c)
      shown += *c == u'\u2028' ? '|' : static_cast<char>(*c);
    calls.push_back(std::to_string(static_cast<int>(now * 10)) + " " + method + " " + shown);
    return true;
  }

  float now = 0.0f;
  bool hud = true, radial = false, verified = false, puzzle = true, zoom = false, flourish = false;
  int32_t game = 0, chains = 0;
  std::vector<std::string> calls;
};

class HelpPromptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strings.Start();
    system.Init(&host);
  }
  void TearDown() override { strings.Stop(); }
  void RunUntil(float t, float step = 0.5f) {
    while (host.now < t) {
      host.now += step;
      system.Update(GameActionSet{});
    }
  }
  StringManager::Manager strings;
  Host host;
  HelpPromptSystem system;
};

// Nothing before the idle times; then one prompt at a time, each up for
// 5 s and the next at least 10 s after; once every eligible prompt has
// been shown a new cycle starts, in which the five-minute prompts wait.
TEST_F(HelpPromptsTest, OneAtATimeWithIdleGapsAndCycles) {
  host.puzzle = false;  // the puzzle-button hint may show
  RunUntil(299.5f);
  EXPECT_TRUE(host.calls.empty());
  RunUntil(360.0f);
  const std::vector<std::string> expected = {
      "3000 _root.HelpPromptShow Press2toHidePuzzleButtons",
      "3050 _root.HelpPromptHide ",
      "3155 _root.HelpPromptShow UseCameraZoom",
      "3205 _root.HelpPromptHide ",
      "3310 _root.HelpPromptShow GUI_GENERAL_HELP_CENTRE",
      "3360 _root.HelpPromptHide ",
      // Cycle over at 346.5; the help centre again, the others wait 300 s.
      "3470 _root.HelpPromptShow GUI_GENERAL_HELP_CENTRE",
      "3520 _root.HelpPromptHide ",
  };
  EXPECT_EQ(host.calls, expected);
}

// The zoom hint waits five minutes after the last zoom press or release;
// an opened radial menu takes a prompt away at once.
TEST_F(HelpPromptsTest, ZoomUseRestartsItsWaitAndAMenuHidesAPrompt) {
  RunUntil(100.0f);
  host.zoom = true;
  RunUntil(101.0f);
  host.zoom = false;  // last change at 101.5
  HelpPrompt* zoom = &system.Prompt(2);
  while (system.Current() != zoom && host.now < 430.0f) RunUntil(host.now + 0.5f);
  ASSERT_EQ(system.Current(), zoom);
  EXPECT_GE(zoom->shownAt, 401.5f);
  EXPECT_EQ(host.calls.front(), "3000 _root.HelpPromptShow GUI_GENERAL_HELP_CENTRE") << "not the zoom hint";
  host.radial = true;
  RunUntil(host.now + 0.5f);
  EXPECT_EQ(host.calls.back(), std::to_string(static_cast<int>(host.now * 10)) + " _root.HelpPromptHide ");
  EXPECT_EQ(system.Current(), nullptr);
}

// The snapshot prompt needs 11 eligible updates in a row; one ineligible
// update starts the count again. Viewing names the puzzle in "%1".
TEST_F(HelpPromptsTest, SnapshotPromptAfterElevenUpdatesInARow) {
  StringManager::SetDynamicString("$GUI_GENERAL_SNAPSHOT_STATE_VIEWING", "Viewing %1 now");
  host.game = 5;
  RunUntil(10.0f, 1.0f);
  RunUntil(20.0f, 1.0f);  // eligible at 11..20: ten updates
  host.hud = false;
  RunUntil(21.0f, 1.0f);
  host.hud = true;
  RunUntil(31.0f, 1.0f);
  EXPECT_TRUE(host.calls.empty());
  RunUntil(32.0f, 1.0f);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"320 _root.HelpPromptShow Viewing Seesaw now"}));
  EXPECT_EQ(system.LastShownText(), "Viewing Seesaw now");
}

TEST_F(HelpPromptsTest, ShowModesAndRefusedTexts) {
  StringManager::SetDynamicString("$GUI_GENERAL_ZANVIL_CHAIN_PROGRESS", "Chains done: %1");
  HelpPrompt& chain = system.Prompt(4);
  host.chains = 3;
  system.Show(&chain);
  EXPECT_EQ(system.LastShownText(), "$GUI_GENERAL_ZANVIL_CHAIN_PROGRESS 3");
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0], "0 _root.HelpPromptShow $GUI_GENERAL_ZANVIL_CHAIN_PROGRESS|3");
  EXPECT_EQ(StringManager::Lookup("$DS_FRED"), std::u16string(u"$GUI_GENERAL_ZANVIL_CHAIN_PROGRESS\u20283"));
  system.Hide();
  EXPECT_EQ(StringManager::Lookup("$DS_FRED"), std::u16string(u"DS_FRED")) << "removed with the prompt";

  for (const char* bad : {"$$Twice", "NoDollar"}) {
    HelpPrompt& help = system.Prompt(5);
    help.text = bad;
    help.shown = false;
    system.Show(&help);
    EXPECT_FALSE(help.shown) << bad;
    EXPECT_EQ(system.Current(), nullptr) << bad;
  }
  host.hud = false;  // no HUD: nothing called, still shown and hidden
  HelpPrompt& zoom = system.Prompt(2);
  system.Show(&zoom);
  EXPECT_TRUE(zoom.shown);
  EXPECT_EQ(system.Current(), &zoom);
  system.Hide();
  EXPECT_EQ(host.calls.size(), 2u);
}

}  // namespace
