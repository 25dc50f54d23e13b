/*
 * Checks the challenge list and its screen without a service: responses are built by hand and
 * passed to the notification handler, and the result is read from the transcript of calls to the
 * movie.
 */
#include "online/challenges/online_challenges.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "service/challenges/challenges_component.h"

namespace mk = platform::moviekit;

namespace {

// Searches from the newest call back and cuts off what stands before the method's name. An empty
// string means it was never called.
std::string Last(const std::string& method) {
  const auto& t = mk::Transcript();
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    const size_t at = it->find(method);
    if (at != std::string::npos) return it->substr(at);
  }
  return "";
}

// Ids start at 10, titles at 1 and entry ids at 100. Descriptions are left unset, so the screen is
// expected to send "".
void Announce(int challenges, int ids) {
  Vexil::ZanvilChallenges::ZanvilChallengesGetResponse response;
  for (int i = 0; i < challenges; ++i) {
    Vexil::ZanvilChallenges::ZanvilChallenge* c = response.mChallenges.pull_back();
    c->mId = 10 + i;
    c->mTitle.set(("Challenge " + std::to_string(i + 1)).c_str());
    for (int k = 0; k < ids; ++k) *c->mEntries.pull_back() = 100 + k;
  }
  OnlineChallenges::OnUpdatedChallenges(nullptr, response);
}

class ChallengesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings_.Start();
    tasks_.Start();
    // The list and the current index are static and would otherwise carry over from an earlier
    // test.
    OnlineChallenges::ClearForTesting();
  }
  void TearDown() override { strings_.Stop(); }
  StringManager::Manager strings_;
  Presentation::TaskHandler tasks_;
};

TEST_F(ChallengesTest, TheListKeepsSixEntriesAChallengeAndTheScreenWrapsThroughIt) {
  // Eight ids go in so that the limit of six is reached; the challenges get ids 10, 11 and 12.
  Announce(3, 8);
  ASSERT_EQ(OnlineChallenges::List().size(), 3u);
  EXPECT_EQ(OnlineChallenges::List()[0].entryCount, 6);
  EXPECT_EQ(OnlineChallenges::Find(12)->title, "Challenge 3");
  EXPECT_EQ(OnlineChallenges::Find(1), nullptr);
  FeChallengeScreen* screen = FeChallengeScreen::Create({}, {}, {});
  EXPECT_EQ(Last("SetChallengeCount"), "SetChallengeCount(L\"1 \\ 3\")");
  screen->Step(-1);
  EXPECT_EQ(Last("SetChallengeCount"), "SetChallengeCount(L\"3 \\ 3\")");
  EXPECT_EQ(Last("SetText"), "SetText(\"Challenge 3\", \"\", \"\")");
  screen->Step(1);
  EXPECT_EQ(Last("SetChallengeCount"), "SetChallengeCount(L\"1 \\ 3\")");
  // Puts the index back on 2, so that Submit has a value other than 0 to store and the shorter
  // list below leaves the index out of range.
  screen->Step(-1);
  screen->Submit();
  EXPECT_EQ(ChosenChallengeIndex(), 2);
  // A new list shorter than the index: the screen stays within it.
  Announce(1, 0);
  screen->Refresh();
  EXPECT_EQ(OnlineChallenges::CurrentIndex(), 0);
  EXPECT_EQ(Last("SetChallengeCount"), "SetChallengeCount(L\"1 \\ 1\")");
  Announce(0, 0);
  // An empty list takes Step's own branch, which avoids a remainder by zero.
  screen->Step(1);
  EXPECT_EQ(Last("SetChallengeCount"), "SetChallengeCount(L\"0 \\ 0\")");
  ReleaseScreenObject(screen);
}

}  // namespace
