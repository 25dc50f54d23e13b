/*
 * Drives the puzzle screens through a real FeUGPFlow, with a fake host and the movie kit in place
 * of the game. Events are fired by name into the movie of the current screen, and the owner's
 * delegates append their letter to gCalls, so a string comparison shows which way a screen ended
 * and how often.
 */
#include "frontend/puzzle/ugp_screens.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/puzzle/puzzle_screens.h"
#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

// Shared by the three delegates, which are plain functions without access to the fixture; SetUp
// clears it for each test.
std::string gCalls;
void A(void*) { gCalls += "A"; }
void B(void*) { gCalls += "B"; }
void C(void*) { gCalls += "C"; }

class UgpHost : public PuzzleScreenHost {
 public:
  bool TestingOwnPuzzle() override { return testing; }
  std::u16string SnapshotProfileName() override { return u"My Machine"; }
  int32_t AllowedObjectCount() override { return 7; }
  void SelectObjectPlacement() override { ++placement; }
  bool testing = false;
  int placement = 0;
};

class UgpScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings.Start();
    SetPuzzleScreenHost(&host);
    gCalls.clear();
  }
  void TearDown() override {
    // The host is a member of the fixture, so it is uninstalled before it is destroyed.
    SetPuzzleScreenHost(nullptr);
    strings.Stop();
  }
  // Calls with no arguments, since the handlers ignore an event whose count is not 0.
  static void Fire(FeScreen* screen, const char* event) {
    mk::CallFunction(screen->GetMovieSlot()->slot, event, {});
  }
  StringManager::Manager strings;
  UgpHost host;
};

TEST_F(UgpScreensTest, StartTitleIsTheTestingKeyInATestElseTheCreationsName) {
  // Each pass presses OK once, which gives one A and one object placement; two passes make "AA"
  // and 2.
  for (bool testing : {true, false}) {
    host.testing = testing;
    FeUGPFlow flow({&A, nullptr}, {&B, nullptr}, {&C, nullptr});
    flow.ShowUGPStartScreen();
    // The title is set as "$FeTitle" but looked up without the dollar sign.
    EXPECT_EQ(std::u16string(StringManager::FindDynamicString("FeTitle")),
              testing ? u"$GUI_GENERAL_UGP_BRIEFING_TITLE_TESTING" : u"My Machine");
    Fire(flow.Screen(), "Event_mOK");  // the outro ends at once
    EXPECT_EQ(flow.State(), FeUGPFlow::kIdle);
    EXPECT_EQ(StringManager::FindDynamicString("FeTitle"), nullptr);
  }
  EXPECT_EQ(gCalls, "AA");
  EXPECT_EQ(host.placement, 2);
  // Screens that have ended must leave no focus request behind.
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
}

// An outro that ends before any press takes the default way: the gallery
// from the results, the puzzle from the verified screen.
TEST_F(UgpScreensTest, OutroEndsGoTheChosenWayOrTheDefault) {
  struct Case {
    bool verified;
    const char* press;  // null: the outro ends without a press
    const char* calls;
  } cases[] = {
      {false, nullptr, "B"},         {false, "Event_mToPuzzle", "A"}, {false, "Event_mToGallery", "B"},
      {true, nullptr, "A"},          {true, "Event_mSave", "B"},      {true, "Event_mTestUGP", "C"},
      {true, "Event_mToPuzzle", "A"}};
  for (const Case& c : cases) {
    gCalls.clear();
    FeUGPFlow flow({&A, nullptr}, {&B, nullptr}, {&C, nullptr});
    if (c.verified) {
      flow.ShowUGPVerifiedScreen();
    } else {
      flow.ShowUGPResultsScreen();
    }
    // Without a press the outro's end is fired directly, so mResult is still 0 and the default
    // branch is taken.
    Fire(flow.Screen(), c.press != nullptr ? c.press : "Event_OnOutroEnd");
    EXPECT_EQ(gCalls, c.calls) << c.verified << " " << (c.press ? c.press : "no press");
    EXPECT_EQ(flow.Screen(), nullptr);
  }
}

}  // namespace
