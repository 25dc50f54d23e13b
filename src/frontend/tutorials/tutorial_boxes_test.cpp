#include "frontend/tutorials/tutorial_boxes.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

int gOwnerCalls = 0;
void Owner(void*) { ++gOwnerCalls; }

int CountLines(const std::string& needle) {
  int n = 0;
  for (const std::string& line : mk::Transcript()) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

std::u16string Message() {
  const char16_t* text = StringManager::Lookup("$FeMessage");
  return text != nullptr ? text : u"";
}

class TutorialBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    gOwnerCalls = 0;
    strings.Start();
  }
  void TearDown() override {
    DestroyTutorialBox();
    strings.Stop();
  }
  StringManager::Manager strings;
};

TEST_F(TutorialBoxesTest, SideBoxPlacementAndItsCalls) {
  ShowTutorialSideBoxMessage({&Owner, nullptr}, "$STEP_ONE", true);
  ASSERT_NE(TutorialBoxScreen(), nullptr);
  EXPECT_TRUE(TutorialBoxScreen()->HasMovie());
  EXPECT_EQ(TutorialBoxScreen()->GetMovieSlot()->file, "FeTutorialSideBox.gfx");
  EXPECT_EQ(CountLines("_root.SetPosition(115, 180)"), 1);
  EXPECT_EQ(CountLines("_root.ShowPrompt(1)"), 1);
  EXPECT_EQ(CountLines("_root.SetOpaque(0)"), 1);
  EXPECT_EQ(CountLines("SetBoxWidth"), 0);

  ShowSubtitleBoxMessage({&Owner, nullptr}, "$STEP_TWO", 310, false);
  EXPECT_EQ(TutorialBoxScreen()->GetMovieSlot()->file, "FeSubtitleBox.gfx");
  EXPECT_EQ(CountLines("_root.SetPosition(320, 310)"), 1);
  EXPECT_EQ(CountLines("_root.SetBoxWidth(-1)"), 1);
}

TEST_F(TutorialBoxesTest, ReplacingSkipsTheOutroAndClosingEndsThroughIt) {
  ShowTutorialSideBoxMessage({&Owner, nullptr}, "$STEP_ONE", false);
  mk::ClearTranscript();
  ShowTutorialSideBoxMessage({&Owner, nullptr}, "$STEP_TWO", false);
  EXPECT_EQ(CountLines("PlayOutro"), 0);
  EXPECT_EQ(gOwnerCalls, 0);  // the replaced box ends without its owner's call
  EXPECT_TRUE(TutorialBoxShown());

  CloseTutorialBox();  // the outro answers at once; the box goes
  EXPECT_EQ(CountLines("PlayOutro"), 1);
  EXPECT_EQ(gOwnerCalls, 1);
  EXPECT_FALSE(TutorialBoxShown());
  EXPECT_EQ(TutorialBoxScreen(), nullptr);
  CloseTutorialBox();  // nothing up: nothing happens
  EXPECT_EQ(gOwnerCalls, 1);
}

TEST_F(TutorialBoxesTest, LongTextsAreCutTo63Characters) {
  const std::string text(80, 'x');
  ShowTutorialSideBoxMessage({}, text.c_str(), false);
  EXPECT_EQ(Message(), std::u16string(63, u'x'));
}

}  // namespace
