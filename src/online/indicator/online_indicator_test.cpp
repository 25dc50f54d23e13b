/*
 * Drives an OnlineIndicatorManager with hand-set request slots and frame times, and checks the
 * exact list of calls its movie receives. Recorder writes movie calls and focus calls into one
 * list, so the order between them is tested too. The tests raise or drop slots, run Frame and
 * compare the list; clearing it between phases leaves only the new calls. The last test adds a
 * live popup, whose own movie calls are read from the moviekit transcript instead.
 */
#include "online/indicator/online_indicator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/gfx/gfx_manager.h"
#include "online/indicator/fe_screen_with_delegates.h"
#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

class Recorder : public OnlineIndicatorMovie {
 public:
  // A null text records the path alone, with no trailing space.
  void Invoke(const char* path, const char* text) override {
    calls.push_back(std::string(path) + (text ? std::string(" ") + text : ""));
  }
  void InvokeFlag(const char* path, bool flag) override {
    calls.push_back(std::string(path) + (flag ? " true" : " false"));
  }
  void RequestFocus(const void*) override { calls.push_back("focus"); }
  void ReleaseFocus(const void*) override { calls.push_back("release"); }
  std::vector<std::string> calls;
};

constexpr int32_t kMs = 3;  // time counts thirds of a millisecond

class IndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_.SetMovie(&movie_); }
  // Passes an absolute time, not a step: Frame(16) hands Update 48.
  void Frame(int32_t ms) {
    const int32_t time = ms * kMs;
    manager_.Update(&time);
  }
  OnlineIndicatorManager manager_;
  Recorder movie_;
};

TEST_F(IndicatorTest, LowestReasonWinsAndTextsChangeInPlace) {
  // Slots 0 and 2 are raised together, and only slot 0's text follows the opening one, within the
  // same frame.
  manager_.mRequests[2] = 1;
  manager_.mRequests[0] = 1;
  Frame(0);
  EXPECT_EQ(movie_.calls, (std::vector<std::string>{
                              "focus", "_root.ShowLoadingMessage $GUI_ONLINE_REGISTRATION_WAITING_FOR_SERVER",
                              "_root.UpdateLoadingMessage $GUI_ONLINE_LOGGING_ON_PLEASE_WAIT"}));
  movie_.calls.clear();
  // No frame runs between dropping 0 and 2 and raising 3, so the message changes its text instead
  // of closing.
  manager_.mRequests[0] = 0;
  manager_.mRequests[2] = 0;
  manager_.mRequests[3] = 1;
  Frame(16);
  // Slot 3 stays raised; slot 1 takes over the text because it is lower.
  manager_.mRequests[1] = 1;
  Frame(33);
  EXPECT_EQ(movie_.calls, (std::vector<std::string>{"_root.UpdateLoadingMessage $GUI_ONLINE_REPLACING_SNAPSHOT",
                                                    "_root.UpdateLoadingMessage $GUI_ONLINE_DOWNLOADING_SNAPSHOT"}));
  movie_.calls.clear();
  manager_.mRequests[1] = manager_.mRequests[3] = 0;
  Frame(50);
  EXPECT_EQ(movie_.calls, (std::vector<std::string>{"release", "_root.CloseLoadingMessage"}));
}

TEST_F(IndicatorTest, CornerWaitsAnEighthOfASecond) {
  manager_.mRequests[9] = 1;
  Frame(1000);
  // 100 ms is short of the 125 ms wait, and the slot is dropped before the next frame, so nothing
  // is shown.
  Frame(1100);
  manager_.mRequests[9] = 0;
  Frame(1116);
  EXPECT_TRUE(movie_.calls.empty());
  manager_.mRequests[7] = 1;
  Frame(2000);
  // 126 ms after the first frame that saw slot 7, just past the wait.
  Frame(2126);
  EXPECT_EQ(movie_.calls, (std::vector<std::string>{"_root.SetCornerIndicatorVisible true"}));
  EXPECT_TRUE(manager_.cornerShown());
}

TEST_F(IndicatorTest, ForcedOffTellsBothAgain) {
  Frame(0);
  manager_.ForceBothIndicatorsOff();
  Frame(16);
  EXPECT_EQ(movie_.calls, (std::vector<std::string>{"_root.ForceBothIndicatorsOff",
                                                    "_root.SetCornerIndicatorVisible false"}));
  movie_.calls.clear();
  Frame(33);
  EXPECT_TRUE(movie_.calls.empty());
}

}  // namespace

// While an online popup is up it shows the corner indicator in its own
// movie, and the loading message stays the module's; once it has gone the
// module shows both again.
TEST_F(IndicatorTest, APopupShowsTheCornerItselfWhileItLives) {
  mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
  mk::ResetForTesting();
  ScaleformGFxManager::ResetForTesting();
  Frame(0);
  auto* popup =
      new FeScreenWithDelegates(ScaleformGFxManager::LoadMovie("Popup.gfx", 0, 1), nullptr, nullptr);
  ASSERT_TRUE(popup->HasMovie());
  EXPECT_EQ(popup->mResult, 0);
  EXPECT_EQ(movie_.calls, std::vector<std::string>{"_root.ForceBothIndicatorsOff"});
  movie_.calls.clear();
  mk::ClearTranscript();
  manager_.mRequests[7] = 1;
  Frame(1000);
  // 200 ms is past the corner's wait, yet the recorder must see none of it: that call goes to the
  // popup's movie and is counted below.
  Frame(1200);
  manager_.mRequests[0] = 1;
  Frame(1300);
  EXPECT_EQ(movie_.calls, (std::vector<std::string>{
                              "focus", "_root.ShowLoadingMessage $GUI_ONLINE_REGISTRATION_WAITING_FOR_SERVER",
                              "_root.UpdateLoadingMessage $GUI_ONLINE_LOGGING_ON_PLEASE_WAIT"}));
  int corner = 0;
  for (const std::string& line : mk::Transcript())
    corner += line.find("SetOnlineIndicatorVisible(true)") != std::string::npos ? 1 : 0;
  // Exactly one, so the frame at 1300 must not send it again.
  EXPECT_EQ(corner, 1);
  manager_.mRequests[0] = 0;
  Frame(1400);  // the corner's wait starts again
  ReleaseScreen(&popup);
  // Drops whatever the release itself sent. Slot 7 is still raised, and 1600 is 200 ms after the
  // wait restarted.
  movie_.calls.clear();
  Frame(1600);
  EXPECT_EQ(movie_.calls, std::vector<std::string>{"_root.SetCornerIndicatorVisible true"});
}
