/*
 * Drives the moderator console through simulated button presses and checks what its panes, status
 * line and counters show, with a fake store in place of a real one. A test presses its way to a
 * menu label, the tool calls the store, and the store keeps the completion until the test calls
 * Complete(). That gap lets a test look at the processing page before it chooses success or
 * failure. The fixture owns one store and one tool, which is already active and stepped once when
 * a test begins.
 */
#include "online/moderator/moderator_tool.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using Tool = ZanvilLockerModeratorTool;

// A content store that answers at the test's word: listings come from a
// queue of row sets, completions wait until Complete().
class FakeStore final : public ModeratorStore {
 public:
  bool Ready() override { return true; }
  std::string PersonaName() override { return "mod"; }
  // A started listing puts its rows in next, and Rows() stays empty until Complete() copies them,
  // since the interface promises rows only after completion. A refused kind is still recorded but
  // leaves no completion waiting.
  int32_t StartListing(int32_t kind, int64_t, int32_t, int32_t, ModeratorDone done) override {
    kinds.push_back(kind);
    if (kind == 2) return 1;  // the store has no friends listing
    pending = done;
    rows.clear();
    if (!listings.empty()) {
      next = listings.front();
      listings.pop_front();
    } else {
      next.clear();
    }
    return 0;
  }
  const std::vector<ModeratorRow>& Rows() override { return rows; }
  void ReleaseListing() override { ++released; }
  int32_t UploadTestCreation(const std::string& name, int32_t, ModeratorDone done) override {
    uploads.push_back(name);
    pending = done;
    return 0;
  }
  int32_t Operation(int32_t type, int32_t, int32_t, int32_t contentId, ModeratorDone done) override {
    operations.push_back(std::to_string(type) + ":" + std::to_string(contentId));
    if (type == 12) deleted.push_back(contentId);
    pending = done;
    return 0;
  }
  // Answers the operation or listing that runs.
  void Complete(int32_t status = 0) {
    rows = next;
    ModeratorDone done = pending;
    // Emptied before the call, because the callback may start the next operation and store its own
    // completion here; clearing afterwards would lose it.
    pending = {};
    done(status);
  }

  std::deque<std::vector<ModeratorRow>> listings;
  std::vector<ModeratorRow> rows, next;
  std::vector<int32_t> kinds, deleted;
  std::vector<std::string> uploads, operations;
  ModeratorDone pending;
  int released = 0;
};

std::vector<ModeratorRow> Rows(std::initializer_list<int32_t> ids) {
  std::vector<ModeratorRow> rows;
  for (int32_t id : ids) {
    ModeratorRow r;
    r.name = "item " + std::to_string(id);
    r.contentId = id;
    rows.push_back(r);
  }
  return rows;
}

class ModeratorToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_.SetActive(true);
    Step();
  }
  // A fresh action array each step means nothing is held over: down and changed without consumed
  // is what Triggered() asks for, and -1 steps with no input.
  void Step(int action = -1) {
    Tool::InputAction actions[Tool::kActions];
    if (action >= 0) actions[action] = {true, true, false};
    tool_.Update(actions);
  }
  void Press(int action, int times = 1) {
    for (int i = 0; i < times; ++i) Step(action);
  }
  // Moves the command pane's cursor to `label` and accepts it.
  void Choose(const std::string& label) {
    // Twenty presses bound the search, so a label that is not in the menu fails the assertion
    // instead of looping for ever. The assertion leaves only this helper; the calling test goes
    // on.
    for (int i = 0; i < 20 && tool_.CommandLabel() != label; ++i) Press(1);
    ASSERT_EQ(tool_.CommandLabel(), label);
    Press(8);
  }
  std::string PaneFirstLine() const { return tool_.CommandPane()->Label(0); }

  // Declared before the tool, which keeps a pointer to it, so the store is built first and
  // destroyed last.
  FakeStore store_;
  Tool tool_{&store_};
};

TEST_F(ModeratorToolTest, InactiveToolDoesNothingAndActiveOneShowsTheMainMenuOnceSignedIn) {
  FakeStore store;
  Tool idle(&store);
  Tool::InputAction actions[Tool::kActions];
  idle.Update(actions);
  EXPECT_EQ(idle.CommandPane(), nullptr);
  EXPECT_EQ(idle.StatusLine(), "");
  EXPECT_EQ(tool_.CommandLabel(), "Search Content");
  EXPECT_EQ(tool_.StatusLine(), "Authenticated (mod)");
}

TEST_F(ModeratorToolTest, UpFromTheFirstItemWrapsToTheLastAndDownWrapsBack) {
  Press(0);
  EXPECT_EQ(tool_.CommandLabel(), "Moderator Only");
  Press(1);
  EXPECT_EQ(tool_.CommandLabel(), "Search Content");
}

TEST_F(ModeratorToolTest, FriendsListingIsRefusedWithTheErrorPageWhoseBackReturns) {
  Choose("Search Content");
  Choose("Friends");
  EXPECT_EQ(PaneFirstLine(), "There was an error!");
  Choose("Back");
  EXPECT_EQ(tool_.CommandLabel(), "Friends");
}

TEST_F(ModeratorToolTest, EmptyListingSaysNoItemsAndKeepsTheFocusOnTheCommands) {
  Choose("Search Content");
  Choose("TopRated");
  EXPECT_EQ(PaneFirstLine(), "Processing command!");
  store_.Complete();
  EXPECT_EQ(store_.kinds.back(), 7);
  EXPECT_EQ(tool_.ListPane().Label(0), std::string("No Items"));
  EXPECT_EQ(tool_.FocusPane(), tool_.CommandPane());
  EXPECT_EQ(tool_.CommandLabel(), "TopRated");
}

TEST_F(ModeratorToolTest, HighlightedRowShowsItsDetailsAndReportsNeedOne) {
  Choose("Report Content");  // nothing highlighted: nothing to report
  EXPECT_TRUE(store_.operations.empty());
  Choose("Search Content");
  store_.listings.push_back(Rows({41, 42}));
  Choose("QvPicks");
  // The rows have left the queue but are not delivered yet, so the second one, 42, can still be
  // given its metadata.
  store_.next.back().metadata["moderation_state"] = 3;
  store_.next.back().metadata["content_type"] = 2;
  store_.Complete();
  EXPECT_EQ(store_.kinds.back(), 4);
  EXPECT_EQ(tool_.FocusPane(), &tool_.ListPane());
  Press(1);  // onto the second row: its details
  ASSERT_EQ(tool_.Details().size(), 25u);
  EXPECT_EQ(tool_.Details()[5], "ContentId:\t     42");
  EXPECT_EQ(tool_.Details()[8], "Content Type:      Puzzle");
  EXPECT_EQ(tool_.Details()[12], "Moderation State:  Banned");
  Press(2);  // focus back on the commands (the listing menu)
  Press(9);  // back to the main menu
  Choose("Report Content");
  // The highlight outlives leaving the list: the one operation is type 17 on content 42, and the
  // first attempt sent nothing.
  ASSERT_EQ(store_.operations.size(), 1u);
  EXPECT_EQ(store_.operations[0], "17:42");
}

TEST_F(ModeratorToolTest, DeleteAllDeletesInListOrderAndRelistsUntilEmpty) {
  Choose("Search Content");
  store_.listings.push_back(Rows({1, 2, 3}));
  Choose("LuckyDip");
  store_.Complete();
  Press(2);
  Press(9);
  store_.listings.push_back(Rows({4}));
  Choose("Delete All Search");
  for (int i = 0; i < 3; ++i) store_.Complete();  // three deletions
  store_.Complete();                              // the kind 6 listing: one more row
  store_.Complete();                              // its deletion
  store_.Complete();                              // an empty listing ends the run
  EXPECT_EQ(store_.deleted, (std::vector<int32_t>{1, 2, 3, 4}));
  // The first 6 is the listing chosen by hand; the other two are the run's own, one that found
  // item 4 and one that came back empty.
  EXPECT_EQ(store_.kinds, (std::vector<int32_t>{6, 6, 6}));
  EXPECT_EQ(tool_.DeleteCounter(), 0);
  // A later ordinary listing deletes nothing.
  Press(0, 10);
  Choose("Search Content");
  store_.listings.push_back(Rows({5}));
  Choose("TopRated");
  store_.Complete();
  EXPECT_EQ(store_.deleted.size(), 4u);
}

TEST_F(ModeratorToolTest, AutoFillStopsAtItsLimitOrAtTheFirstFailedUpload) {
  tool_.SetAutoFillLimit(3);
  Choose("Auto-fill Content");
  Choose("Yes");
  EXPECT_EQ(PaneFirstLine(), "Auto filling content #0");
  for (int i = 0; i < 3; ++i) store_.Complete();
  EXPECT_EQ(store_.uploads.size(), 3u);
  EXPECT_EQ(tool_.CommandLabel(), "Auto-fill Content");  // two menus back
  // Seven letters of content, then one for the type at index 7, which is random and so not
  // checked, then the persona name.
  EXPECT_EQ(store_.uploads[0].substr(0, 7), "content");
  EXPECT_EQ(store_.uploads[0].substr(8), "mod");

  Choose("Auto-fill Content");
  Choose("Yes");
  store_.Complete();
  store_.Complete(5);
  // Three uploads from the first run and two from the second: its first succeeded and started
  // another, whose status 5 ended the run before a third.
  EXPECT_EQ(store_.uploads.size(), 5u);
  EXPECT_EQ(PaneFirstLine(), "There was an error!");
}

TEST_F(ModeratorToolTest, UploadQvPickNeedsNoRowAndEndsOnItsMenuOrTheErrorPage) {
  Choose("Moderator Only");
  Choose("Qv Picks");
  Choose("Upload QvPick");
  EXPECT_EQ(PaneFirstLine(), "Processing command!");
  store_.Complete();
  EXPECT_EQ(tool_.CommandLabel(), "Upload QvPick");
  Choose("Upload QvPick");
  store_.Complete(2);
  EXPECT_EQ(PaneFirstLine(), "There was an error!");
  Choose("Back");
  EXPECT_EQ(tool_.CommandLabel(), "Upload QvPick");
  // Content id 0 shows that no row was selected, and the failed attempt reached the store like the
  // first one.
  EXPECT_EQ(store_.operations, (std::vector<std::string>{"5:0", "5:0"}));
}

TEST(ModeratorToolNames, TestCreationNamesCarryTheTypesFirstLetter) {
  FakeStore store;
  // This tool is never updated, and the expected names end at the type letter with no persona
  // after it.
  Tool tool(&store);
  int32_t type = -1;
  EXPECT_EQ(tool.TestCreationName(0.1, &type), "contentC");
  EXPECT_EQ(type, 0);
  EXPECT_EQ(tool.TestCreationName(0.5, &type), "contentS");
  EXPECT_EQ(tool.TestCreationName(0.99, &type), "contentP");
  EXPECT_EQ(type, 2);
}

}  // namespace
