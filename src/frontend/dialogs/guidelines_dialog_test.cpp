/*
 * Runs the storage dialog against a real layer object and counts the calls its movie received. The
 * transcript grows through a test and is not cleared between steps, so the expected counts are
 * totals since the start: a number that stays the same after another `Show` proves that nothing
 * was sent again.
 */
#include "frontend/dialogs/guidelines_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

class GuidelinesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings.Start();
  }
  void TearDown() override { strings.Stop(); }
  // Matches a part of the line, so a method name alone counts calls with whatever arguments, while
  // "OnOptionStatusChanged(2)" also checks the argument.
  static int Sent(const std::string& method) {
    const auto& t = mk::Transcript();
    return static_cast<int>(std::count_if(
        t.begin(), t.end(), [&](const std::string& line) { return line.find(method) != std::string::npos; }));
  }
  StringManager::Manager strings;
  StorageSystem::PlimmcIface layer;
};

TEST_F(GuidelinesDialogTest, MovieFollowsTheOptionCount) {
  const char* expected[] = {"FeGuidelinesDialog_NoOptions.gfx", "FeGuidelinesDialog_OneOption.gfx",
                            "FeGuidelinesDialog_TwoOptions.gfx", "FeGuidelinesDialog_ThreeOptions.gfx", ""};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(FeGuidelinesDialog::MovieFor(i), expected[i]) << i;
  EXPECT_STREQ(FeGuidelinesDialog::MovieFor(-1), "");
}

TEST_F(GuidelinesDialogTest, UpdatesSendOnlyChangedTextsAndButtonsAnswerTheLayer) {
  // The empty second option must arrive as a single space, the screen's fallback text.
  const char16_t* options[] = {u"Retry", u""};
  layer.ShowMessage(u"No card", 2, options);
  FeGuidelinesDialog* screen = FeGuidelinesDialog::Create({}, &layer);
  ASSERT_TRUE(screen->HasMovie());
  FeStorageMessage::Show(screen);
  EXPECT_EQ(std::u16string(StringManager::FindDynamicString("STORAGE_TRC_RESPONSE1")), u" ");
  EXPECT_EQ(Sent("UpdatePMCMessageText"), 1);
  EXPECT_EQ(Sent("UpdatePMCResponse0Text"), 1);
  EXPECT_EQ(Sent("ShowStorageDialog"), 1);
  FeStorageMessage::Show(screen);
  EXPECT_EQ(Sent("UpdatePMCMessageText"), 1) << "an unchanged message is not sent again";
  // The sum is 2 because the first `Show` sent both responses once and the second sent neither.
  EXPECT_EQ(Sent("UpdatePMCResponse0Text") + Sent("UpdatePMCResponse1Text"), 2);
  EXPECT_EQ(Sent("OnOptionStatusChanged(2)"), 2);

  EXPECT_TRUE(layer.awaiting_answer());
  mk::CallFunction(screen->GetMovieSlot()->slot, "Event_ButtonResponse0", {});
  EXPECT_FALSE(layer.awaiting_answer());
  // After the button the message is an empty string, not null, which makes the next `Show` hide
  // the dialog.
  EXPECT_EQ(layer.message_text()[0], 0);
  FeStorageMessage::Show(screen);
  EXPECT_EQ(Sent("HideStorageDialog"), 1);
  EXPECT_TRUE(screen->Idle());
  mk::CallFunction(screen->GetMovieSlot()->slot, "Event_ScreenIdle", {});
  EXPECT_FALSE(screen->Idle());
  // The layer is a fixture member, so it is still alive when the screen is released.
  ReleaseScreen(&screen);
}

}  // namespace
