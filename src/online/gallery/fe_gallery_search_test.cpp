/*
 * Tests the search form and the snapshot popup by firing movie events and then reading fields,
 * submitted parameters and the kit's transcript. The form's fixture opens a fresh screen for each
 * test, with a delegate that counts submissions and a string table that knows a single key. The
 * popup test stands alone and does its own setup, so it needs none of that.
 */
#include "online/gallery/fe_gallery_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/name_hash.h"
#include "frontend/strings/string_manager.h"
#include "frontend/textinput/text_input.h"
#include "gameplay/levels/level_puzzles.h"
#include "online/gallery/fe_snapshot_popup.h"

namespace mk = platform::moviekit;

namespace {

class GallerySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    // The numbered puzzle's text comes from the string table, its number
    // put in.
    StringManager::SetTableLookup([](const char* key) -> const char16_t* {
      return std::string(key) == "GUI_ONLINE_PUZZLE_SEARCH_PREFIX" ? u"Puzzle %1" : nullptr;
    });
    Delegate<> done;
    // The delegate counts in done_ so that a test can tell one submission from none or several.
    done.context = &done_;
    done.fn = [](void* c) { ++*static_cast<int*>(c); };
    screen_ = OpenGallerySearch(done, &params_, Delegate<>(), 1);
    ASSERT_NE(nullptr, screen_);
  }
  void TearDown() override {
    // The screen goes first, while params_ and done_, which it points to, still exist. The table
    // lookup is shared by the whole program and has to be removed for later tests.
    ReleaseScreen(&screen_);
    StringManager::SetTableLookup(nullptr);
  }
  void Fire(const char* event, std::vector<MovieValue> args = {}) {
    mk::CallFunction(screen_->GetMovieSlot()->slot, event, args);
  }
  // The transcript grows with each refresh, so the last match is the text now on show. The cut is
  // made behind the first ", ", which leaves the closing bracket on; that is why the expected
  // texts end in one. Without a match the result is empty.
  static std::string LastFilter(const std::string& which) {
    std::string last;
    for (const std::string& line : mk::Transcript())
      if (line.find("SetFilterText(\"" + which) != std::string::npos) last = line.substr(line.find(", ") + 2);
    return last;
  }

  GallerySearchParams params_;
  int done_ = 0;
  FeOnlineGallerySearch* screen_ = nullptr;
};

// The puzzle choice wraps within the level's count (none, then the count
// of puzzles); the level wraps within the 17 of the table and starts its
// puzzle choice again.
TEST_F(GallerySearchTest, FiltersStepAndWrapWithinTheirRanges) {
  struct Case {
    const char* event;
    int32_t which;
    int32_t level, choice;
    // The steps build on each other, so their order matters: level 0 goes down to 16, up through 0
    // and 1 to 2, and on level 2 the puzzle goes down from 0 to 11, then up to 0 and 1. Choice 11
    // reads "Puzzle 10" because numbering starts at choice 2.
    const char* puzzleText;
  } steps[] = {
      {"Event_FilterDecrement", 0, 16, 0, "L\"$GUI_ONLINE_NONE_PUZZLE_SEARCH\")"},
      {"Event_FilterIncrement", 0, 0, 0, "L\"$GUI_ONLINE_NONE_PUZZLE_SEARCH\")"},
      {"Event_FilterIncrement", 0, 1, 0, "L\"$GUI_ONLINE_NONE_PUZZLE_SEARCH\")"},
      {"Event_FilterIncrement", 0, 2, 0, "L\"$GUI_ONLINE_NONE_PUZZLE_SEARCH\")"},
      {"Event_FilterDecrement", 1, 2, 11, "L\"Puzzle 10\")"},
      {"Event_FilterIncrement", 1, 2, 0, "L\"$GUI_ONLINE_NONE_PUZZLE_SEARCH\")"},
      {"Event_FilterIncrement", 1, 2, 1, "L\"$GUI_ONLINE_PUZZLE_SEARCH_ZERO\")"},
  };
  for (const Case& k : steps) {
    Fire(k.event, {MovieValue::Number(k.which)});
    EXPECT_EQ(k.level, screen_->levelIndex) << k.event << " " << k.which;
    EXPECT_EQ(k.choice, screen_->puzzleChoice) << k.event << " " << k.which;
    EXPECT_EQ(k.puzzleText, LastFilter("PuzzleFilter")) << k.event << " " << k.which;
  }
  Fire("Event_FilterIncrement");  // without its argument: ignored
  // Still 1 from the last step, so the event without an argument changed nothing.
  EXPECT_EQ(1, screen_->puzzleChoice);
  Fire("Event_SubmitButton");
  EXPECT_EQ(1, done_);
  EXPECT_EQ(2, params_.levelIndex);
  // Choice 1 is submitted as 0, which differs from the -1 for any puzzle.
  EXPECT_EQ(0, params_.puzzleValue);  // the level's second choice
}

// A numbered puzzle is searched for by its name hash from the game's table;
// a number the level has no puzzle for asks for the table's 0.
TEST_F(GallerySearchTest, APuzzleNumberSearchesForThatPuzzlesNameHash) {
  std::vector<uint8_t> table(kLevelPuzzleTableBytes, 0);
  const uint32_t hash = HashNameNoCase("Theme_Park_Puzzle");
  // Writes the hash low byte first into level 2, column 1. An entry takes four bytes and a level
  // one row of kLevelPuzzleColumns entries, so the byte offset is the entry's index times 4.
  for (int b = 0; b < 4; ++b) table[(2 * kLevelPuzzleColumns + 1) * 4 + b] = static_cast<uint8_t>(hash >> (8 * b));
  ASSERT_TRUE(InstallLevelPuzzleTable(table.data(), table.size(), nullptr));
  struct Case {
    int32_t choice;
    // Submit takes 2 off the choice, so 3 reads the filled column 1, while 2 and 4 read columns 0
    // and 2, which are still zero. Choice 0 never reaches the table and gives -1.
    int32_t value;
  } cases[] = {{3, static_cast<int32_t>(hash)}, {2, 0}, {4, 0}, {0, -1}};
  for (const Case& c : cases) {
    // Sets the fields directly, without Step, so that each case is independent of the one before
    // it.
    screen_->levelIndex = 2;
    screen_->puzzleChoice = c.choice;
    Fire("Event_SubmitButton");
    EXPECT_EQ(c.value, params_.puzzleValue) << "choice " << c.choice;
  }
  // The installed table is shared beyond this test, so it is taken out again.
  InstallLevelPuzzleTable(nullptr, 0, nullptr);
}

TEST_F(GallerySearchTest, LeavingTheKeyboardStartsTheFiltersAgain) {
  Fire("Event_FilterIncrement", {MovieValue::Number(0)});
  // Brings level and puzzle both to 1, so that the zeros checked later can only come from the
  // reset.
  Fire("Event_FilterIncrement", {MovieValue::Number(1)});
  Fire("Event_KeyboardButton");
  ASSERT_NE(nullptr, FeTextInput::Current());
  // Cancelling counts as leaving the keyboard: the form gives the text input the same delegate for
  // both outcomes.
  FeTextInput::Cancel();
  EXPECT_TRUE(screen_->keyboardUsed);
  EXPECT_EQ(0, screen_->levelIndex);
  EXPECT_EQ(0, screen_->puzzleChoice);
  Fire("Event_SubmitButton");
  // Had the puzzle choice stayed at 1, this would be 0.
  EXPECT_EQ(-1, params_.puzzleValue);
}

// The popup's buttons answer with the codes they show; a hidden one, or an
// index the popup does not have, answers nothing.
TEST(SnapshotPopupTest, ButtonsAnswerWithTheirCodes) {
  mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
  mk::ResetForTesting();
  ScaleformGFxManager::ResetForTesting();
  std::vector<int32_t> chosen;
  Delegate<int32_t> select;
  select.context = &chosen;
  select.fn = [](void* c, int32_t code) { static_cast<std::vector<int32_t>*>(c)->push_back(code); };
  // One code per button. The last two buttons are hidden, as the 0 in their setButton calls below
  // shows, so their code 6 must not turn up among the answers.
  const int32_t codes[4] = {1, 3, 6, 6};
  FeManageSnapshotsPopup* popup =
      OpenSnapshotPopup("$GUI_ONLINE_MANAGE_SNAPSHOT_MESSAGE", codes, true, select, {});
  ASSERT_NE(nullptr, popup);
  // Indexes 0 and 1 are shown buttons and answer 1 and 3. Index 2 is hidden, 4 and -1 lie outside
  // the four, and 0.5 is not a whole index, so none of these may answer.
  for (double index : {0.0, 1.0, 2.0, 4.0, -1.0, 0.5})
    mk::CallFunction(popup->GetMovieSlot()->slot, "Select", {MovieValue::Number(index)});
  EXPECT_EQ((std::vector<int32_t>{1, 3}), chosen);
  std::vector<std::string> buttons;
  // Collects the button calls and the first icon in the order they were made, without the movie's
  // name, so the comparison checks their order too.
  for (const std::string& line : mk::Transcript())
    if (line.find("_root.setButton") != std::string::npos || line.find("_root.setIcon1") != std::string::npos)
      buttons.push_back(line.substr(line.find(':') + 1));
  const std::vector<std::string> expected = {"_root.setButton1(1)", "_root.setButton2(1)",
                                             "_root.setButton3(0)", "_root.setButton4(0)",
                                             "_root.setIcon1(\"FeOnlinePermissionIconPrivate\")"};
  EXPECT_EQ(expected, buttons);
  ReleaseScreen(&popup);
}

}  // namespace
