/*
 * Runs the credits screen on a test movie and checks it through the transcript of its invokes and
 * a host that records watch and overlay. The fixture installs that host before a screen is
 * created. Tests then send the movie's events, or call the recorded skip function, and compare row
 * timing, alphas, exits and what was given back.
 */
#include "frontend/credits/options_credits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mk = platform::moviekit;

namespace {

int gExits = 0;
void Exit(void*) { ++gExits; }

// `watches` rises with each add and falls with each remove, so 0 means balanced and a second
// remove would show as -1.
class WatchHost : public CreditsHost {
 public:
  void AddActionWatch(void (*function)(void*), void* context) override {
    skip = function;
    skipContext = context;
    ++watches;
  }
  void RemoveActionWatch() override {
    skip = nullptr;
    --watches;
  }
  void SetFullScreenOverlay(bool on) override { overlay = on; }
  void (*skip)(void*) = nullptr;
  void* skipContext = nullptr;
  int watches = 0;
  bool overlay = false;
};

class CreditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    SetCreditsHost(&host);
    gExits = 0;
  }
  // The host is a fixture member, so the default one must be back before it is destroyed.
  void TearDown() override { SetCreditsHost(nullptr); }
  static void Update(FeOptionsCredits* screen) { mk::CallFunction(screen->GetMovieSlot()->slot, "Event_Update", {}); }
  // The arguments of the latest invoke of `method` whose arguments start
  // with `prefix` ("" when none).
  static std::string Last(const std::string& method, const std::string& prefix = "(") {
    // Searched from the newest line back. The default prefix "(" ends the name, so
    // "_root.SetTextLine" does not match "_root.SetTextLineAbsoluteYPosition". The result starts
    // at the bracket.
    const std::vector<std::string>& t = mk::Transcript();
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      const size_t at = it->find(":" + method + prefix);
      if (at != std::string::npos) return it->substr(at + method.size() + 1);
    }
    return "";
  }
  static int Count(const std::string& method) {
    const std::vector<std::string>& t = mk::Transcript();
    return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const std::string& line) {
      return line.find(":" + method + "(") != std::string::npos;
    }));
  }
  WatchHost host;
};

// Each row takes 2 x (height + 4) steps: the first (height 10) 28, every
// later one a step less, since the step that moves the lines counts too.
TEST_F(CreditsTest, RowsRollAfterTwiceTheirHeightInSteps) {
  FeOptionsCredits* screen = FeOptionsCredits::Create({&Exit, nullptr});
  ASSERT_TRUE(screen->HasMovie());
  EXPECT_TRUE(host.overlay);
  EXPECT_EQ(host.watches, 1);  // the movie's constructor event
  EXPECT_EQ(Count("_root.SetTextLine"), kCreditLines);
  int32_t y = 0;
  for (int32_t row = 0; row < kCreditLines - 1; ++row) y += CreditRowAt(row).firstHeight + 4;
  EXPECT_EQ(Last("_root.SetTextLineAbsoluteYPosition"), "(14, " + std::to_string(y) + ", " + std::to_string(y) + ")");
  EXPECT_EQ(screen->CountDown(), 28);
  ASSERT_EQ(CreditRowAt(0).firstHeight, 10);
  std::vector<int32_t> stepsPerRow;
  int32_t steps = 0;
  // Drops what Create invoked, so the counts below cover the roll alone.
  mk::ClearTranscript();
  while (screen->TopRow() < 3) {
    const int32_t top = screen->TopRow();
    Update(screen);
    ++steps;
    // The update that moves the top row counts towards the row it ends.
    if (screen->TopRow() != top) {
      stepsPerRow.push_back(steps);
      steps = 0;
    }
  }
  const int32_t h1 = CreditRowAt(1).firstHeight, h2 = CreditRowAt(2).firstHeight;
  // With heights 12 and 10 this is 29, 32 and 28, or 89 updates: 3 line moves and 28 + 31 + 27 =
  // 86 scrolls.
  EXPECT_EQ(stepsPerRow, (std::vector<int32_t>{29, 2 * (h1 + 4), 2 * (h2 + 4)}));
  EXPECT_EQ(Count("_root.ShuffleTextLinesUp"), 3);
  EXPECT_EQ(Count("_root.Scroll"), 28 + 2 * (h1 + 4) - 1 + 2 * (h2 + 4) - 1);
  ReleaseScreenObject(screen);
  EXPECT_FALSE(host.overlay);
  EXPECT_EQ(host.watches, 0);
  // Released before the movie's end, the screen gives back watch and overlay but does not call the
  // exit.
  EXPECT_EQ(gExits, 0);
}

// Past the table the bottom line fills with blank rows until the top row
// has passed; then the screen hides once, and the movie's end calls the
// exit once and gives everything back.
TEST_F(CreditsTest, TheWholeTableRollsThenTheScreenEnds) {
  FeOptionsCredits* screen = FeOptionsCredits::Create({&Exit, nullptr});
  int32_t guard = 0;
  bool blankAfterEnd = true;
  // The roll takes 15,226 updates, so the guard only stops a screen that never finishes.
  while (!screen->Finished() && ++guard < 40000) {
    const int32_t top = screen->TopRow();
    Update(screen);
    // True from top row 528 on, where the bottom line shows row 528 + 14 = 542, the first past the
    // table.
    if (screen->TopRow() != top && screen->TopRow() + kCreditLines - 1 >= kCreditRowCount)
      blankAfterEnd &= Last("_root.SetTextLine") == "(14, 10, \"\", 10, \"\")";
  }
  EXPECT_TRUE(screen->Finished());
  EXPECT_TRUE(blankAfterEnd);
  EXPECT_EQ(screen->TopRow(), kCreditRowCount);
  EXPECT_EQ(gExits, 1);
  EXPECT_FALSE(host.overlay);
  EXPECT_EQ(host.watches, 0);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
  // The object is still there to update, since this test's Exit only counts.
  Update(screen);  // finished: nothing more
  EXPECT_EQ(gExits, 1);
  ReleaseScreenObject(screen);
}

TEST_F(CreditsTest, AnActionSkipsOnceAndTheBackEventHides) {
  FeOptionsCredits* screen = FeOptionsCredits::Create({&Exit, nullptr});
  mk::ClearTranscript();
  ASSERT_NE(host.skip, nullptr);
  // Copied because the first skip ends the movie, which removes the watch and clears `host.skip`.
  // The context stays set, so the second call reaches the screen's own guard.
  void (*skip)(void*) = host.skip;
  skip(host.skipContext);
  skip(host.skipContext);
  EXPECT_EQ(Count("_root.Hide"), 1);
  EXPECT_TRUE(screen->Skipped());
  EXPECT_EQ(gExits, 1);
  EXPECT_EQ(host.watches, 0);
  ReleaseScreenObject(screen);

  screen = FeOptionsCredits::Create({&Exit, nullptr});
  mk::CallFunction(screen->GetMovieSlot()->slot, "Event_Back", {});
  // A running total: one exit from the skipped screen and one from this.
  EXPECT_EQ(gExits, 2);
  ReleaseScreenObject(screen);
}

// Three updates after the fade request take the middle lines from full to
// nothing in thirds.
TEST_F(CreditsTest, FadeOutTakesThreeUpdates) {
  FeOptionsCredits* screen = FeOptionsCredits::Create({&Exit, nullptr});
  mk::CallFunction(screen->GetMovieSlot()->slot, "Event_FadeOutCredits", {});
  std::vector<double> middle;
  for (int i = 0; i < 5; ++i) {
    Update(screen);
    const std::string args = Last("_root.SetLineAlpha", "(7, ");
    ASSERT_FALSE(args.empty());
    // Skips the four characters "(7, "; stod stops at the closing bracket.
    middle.push_back(std::stod(args.substr(4)));
  }
  // The first value is really 3 * 33.333 = 99.999, within the tolerance of 0.01.
  const double want[] = {100, 66.666, 33.333, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(middle[i], want[i], 0.01) << i;
  ReleaseScreenObject(screen);
}

TEST(CreditRowsTest, RowsOutsideTheTableAreBlank) {
  for (int32_t index : {-1, kCreditRowCount, kCreditRowCount + 100}) {
    const CreditRow row = CreditRowAt(index);
    EXPECT_EQ(row.firstHeight, 10);
    EXPECT_STREQ(row.first, "");
    EXPECT_STREQ(row.second, "");
  }
  // Row 0 is the opening blank, so the first title is row 1. Searching back from position 0 tests
  // only the start of the text.
  EXPECT_EQ(std::string(CreditRowAt(1).first).rfind("$CREDITS_TITLE_", 0), 0u);
}

}  // namespace
