/*
 * Drives the gallery flow with a scripted host and checks what it asks for, which category it
 * shows and how it ends. Tests fire movie events at the flow's current screen through the fixture,
 * and each event is followed by an update in which the flow acts. The fake host answers page loads
 * inside the call, while logins, dialogs, downloads, favourites and submissions are just logged
 * and the test supplies their answers by calling the matching On* method. Requests collect in the
 * host's log and the flow's endings in a separate list, so the two are compared on their own.
 */
#include "online/gallery/gallery_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/text/name_hash.h"

namespace mk = platform::moviekit;

namespace {

// Plays the rest of the game: pages of `total` rows, the service as set,
// and a log of what the flow asked for.
class Host : public GalleryFlowHost {
 public:
  bool ready = true, junior = false, radialPending = false;
  // Slots 0 and 2 are used, while `total` gives three rows by default, so the third local row has
  // no used slot behind it.
  bool used[6] = {true, false, true, false, false, false};
  int32_t total = 3;
  int64_t owner = 0;  // of every online entry
  uint8_t favourite = 0;
  // Zero means the operation started and an On* answer will follow; the submission test uses 2 for
  // one that fails at its start.
  int started = 0;  // what item operations answer at their start
  std::vector<std::string> log;
  FeMyGalleryOnlineFlow* flow = nullptr;

  bool ServiceReady() override { return ready; }
  bool Junior() override { return junior; }
  bool SlotUsed(int32_t slot) override { return used[slot]; }
  int64_t LocalUserId() override { return 7; }
  // Answers before it returns: the rows go through `entry` one by one, then `done` closes the
  // load. A test can therefore look at the new page straight after the event that caused the load.
  void LoadPage(GalleryPage* page, const Delegate<int32_t>& done, const Delegate<const GalleryEntry&>& entry,
                const Delegate<const GalleryEntry&>&, int32_t first, uint8_t list) override {
    log.push_back("load " + std::to_string(page->queryKind) + " from " + std::to_string(first) +
                  (list ? " list" : ""));
    page->total = total;
    page->firstRow = first;
    // A page holds at most six rows: a total of 8 from row 2 gives 6, a total of 3 from row 0
    // gives 3, and a start past the end gives 0 instead of a negative count.
    const int32_t rows = std::max(0, std::min(6, total - first));
    // The entries are a global array shared with the flow, so rows left from a longer page must be
    // wiped before a shorter one is written.
    for (int32_t i = 0; i < kGalleryEntries; ++i) gGalleryEntries[i] = GalleryEntry();
    for (int32_t i = 0; i < rows; ++i) {
      GalleryEntry& e = gGalleryEntries[i];
      e.used = 1;
      e.rowIndex = i;
      // Query kind 0 is the local gallery; rows of other kinds count as online and take the
      // favourite mark set by the test.
      e.local = page->queryKind == 0;
      // Content ids follow the absolute row, so row 0 of an unscrolled page is item 100, the id
      // the expected logs name.
      e.handle = {1, 100 + first + i};
      e.ownerId = owner;
      e.isFavourite = e.local ? 0 : favourite;
      std::snprintf(e.name, sizeof(e.name), "Entry %d", first + i);
      entry(e);
    }
    done(1);
  }
  void ReleasePage(GalleryPage*) override {}
  void StartLogin() override { log.push_back("login"); }
  void ShowDialog(const char*, const char* body, const char*, const char*) override {
    log.push_back(std::string("dialog ") + body);
  }
  void CancelDialog() override {}
  void OpenManage(bool local, int32_t slot, const GalleryEntry& e) override {
    log.push_back("manage " + std::string(local ? "local slot " : "item ") +
                  std::to_string(local ? slot : e.handle.contentId));
  }
  int Favourite(const ContentHandle& item, bool on) override {
    log.push_back((on ? "favourite " : "unfavourite ") + std::to_string(item.contentId));
    return started;
  }
  int Download(const ContentHandle& item) override {
    log.push_back("download " + std::to_string(item.contentId));
    return started;
  }
  int SetChallenge(int32_t challenge, const ContentHandle& item) override {
    log.push_back("challenge " + std::to_string(challenge) + " " + std::to_string(item.contentId));
    return started;
  }
  void CountUse(const ContentHandle& item) override {
    log.push_back("use " + std::to_string(item.contentId));
  }
  void ClearSlot(int32_t slot) override { log.push_back("clear " + std::to_string(slot)); }
  void ConnectionHook(bool install) override { hooked = install; }
  bool RadialActionPending() override { return radialPending; }
  // With lookups off it refuses without logging, which keeps lookup lines out of the exact logs
  // the other tests compare.
  bool LookupAuthor(int64_t id) override {
    if (!lookups) return false;
    log.push_back("lookup " + std::to_string(id));
    return true;
  }
  // Focus changes go to their own list so that they don't disturb the exact comparisons of `log`.
  void HoldInputFocus(bool hold) override { focusLog.push_back(hold ? "focus" : "no focus"); }
  std::vector<std::string> focusLog;
  bool hooked = false;
  bool lookups = false;
};

class GalleryFlowTest : public ::testing::Test {
 protected:
  // The movie kit and the movie manager keep state outside the fixture, so both are reset before
  // each test; otherwise a transcript could hold calls from the test before.
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    host_.flow = &flow_;
    Delegate<> back;
    // Both delegates write to `ended_` through the context pointer, since a lambda that captures
    // can't become a plain function pointer. An ending reported twice, or through the wrong
    // delegate, shows up in the list.
    back.context = &ended_;
    back.fn = [](void* c) { static_cast<std::vector<std::string>*>(c)->push_back("back"); };
    result_.context = &ended_;
    result_.fn = [](void* c, int32_t index) {
      static_cast<std::vector<std::string>*>(c)->push_back("result " + std::to_string(index));
    };
    back_ = back;
  }
  // Clears the log after starting, so the flow's opening requests are not part of what a test
  // expects. `ended_` is left alone; tests that start several runs and check their endings clear
  // it themselves.
  void Start(int32_t mode, int32_t challenge = -1) {
    flow_.Start(back_, result_, mode, challenge);
    host_.log.clear();
  }
  // The player acts on the flow's current screen; the flow acts at its update.
  void Fire(const char* event, std::vector<MovieValue> args = {}) {
    // A failed ASSERT leaves just this helper, not the test that called it, so the test body goes
    // on after the failure.
    ASSERT_NE(nullptr, flow_.screen());
    mk::CallFunction(flow_.screen()->GetMovieSlot()->slot, event, args);
    flow_.Update();
  }
  // The last value given to a one-flag method of the gallery screen.
  static std::string LastCall(const std::string& method) {
    std::string last;
    // The prefix "FeGallery6.gfx:" is 15 characters long, which is where substr cuts; a different
    // movie name needs a different number.
    for (const std::string& line : mk::Transcript())
      if (line.rfind("FeGallery6.gfx:" + method + "(", 0) == 0) last = line.substr(15);
    return last;
  }

  // Declared before `flow_`, which takes its address. Members are destroyed in reverse order, so
  // the host also outlives the flow.
  Host host_;
  FeMyGalleryOnlineFlow flow_{&host_};
  Delegate<> back_;
  Delegate<int32_t> result_;
  std::vector<std::string> ended_;
};

TEST_F(GalleryFlowTest, CategoriesRotateThroughTheirCyclesAndOfflineRotationSignsIn) {
  struct Case {
    bool junior;
    const char* event;
    std::vector<int32_t> seen;
  } cases[] = {
      {false, "Event_CategoryIncrement", {1, 4, 5, 6, 7, 8, 0}},
      {true, "Event_CategoryIncrement", {1, 4, 5, 8, 0}},
      {false, "Event_CategoryDecrement", {8, 7, 6, 5, 4, 1, 0}},
  };
  for (const Case& k : cases) {
    host_.junior = k.junior;
    Start(kBrowse);
    std::vector<int32_t> seen;
    for (size_t i = 0; i < k.seen.size(); ++i) {
      Fire(k.event);
      seen.push_back(flow_.category());
    }
    EXPECT_EQ(k.seen, seen) << k.event << (k.junior ? " junior" : "");
  }
  host_.junior = false;
  // Without the service the rotation asks for a login and the category stays at 0. The move takes
  // place once the login is reported done, without a second event from the player.
  host_.ready = false;
  Start(kBrowse);
  Fire("Event_CategoryIncrement");
  EXPECT_EQ(std::vector<std::string>{"login"}, host_.log);
  EXPECT_EQ(0, flow_.category());
  host_.ready = true;
  flow_.OnLoginDone();
  EXPECT_EQ(kMyPublished, flow_.category());

  // Challenge entries: the wall of fame alone for a junior account.
  host_.junior = true;
  flow_.Start(back_, result_, kChallengeEntries, 3);
  EXPECT_EQ(kPicks, flow_.category());
  EXPECT_EQ("_root.SetFilterA(L\"$GUI_ONLINE_WALL_OF_FAME\")", LastCall("_root.SetFilterA"));
}

TEST_F(GalleryFlowTest, ScrollArrowsFollowTheOffsetAndTheRowsLeft) {
  struct Case {
    int32_t total;
    int32_t scrolls;  // right
    const char* left;
    const char* right;
  } cases[] = {{6, 0, "(0)", "(0)"}, {7, 0, "(0)", "(1)"}, {13, 1, "(1)", "(1)"}, {8, 1, "(1)", "(0)"}};
  for (const Case& k : cases) {
    host_.total = k.total;
    Start(kBrowse);
    Fire("Event_CategoryIncrement");
    for (int32_t i = 0; i < k.scrolls; ++i) {
      Fire("Event_Right");
      // Mid-scroll both arrows are off until the movie ends the scroll.
      EXPECT_EQ("_root.SetRightEnabled(0)", LastCall("_root.SetRightEnabled"));
      Fire("Event_EndRight");
    }
    EXPECT_EQ(2 * k.scrolls, flow_.page().firstRow);
    EXPECT_EQ(std::string("_root.SetLeftEnabled") + k.left, LastCall("_root.SetLeftEnabled")) << k.total;
    EXPECT_EQ(std::string("_root.SetRightEnabled") + k.right, LastCall("_root.SetRightEnabled")) << k.total;
  }
}

TEST_F(GalleryFlowTest, FrameTitlesOverTenCharactersAreCut) {
  EXPECT_EQ("0123456789", FeMyGalleryOnlineFlow::FrameTitle("0123456789"));
  // Eleven characters keep their first nine and gain three dots, so a cut title is twelve long; a
  // title of exactly ten is left whole.
  EXPECT_EQ("012345678...", FeMyGalleryOnlineFlow::FrameTitle("0123456789A"));
  EXPECT_EQ("", FeMyGalleryOnlineFlow::FrameTitle(""));
}

// The details page's answer, with the favourite mark the player left on
// it, decides what runs first.
TEST_F(GalleryFlowTest, DetailsAnswersMarkFavouritesThenDownloadOrManage) {
  struct Case {
    const char* answer;  // the details page's event
    bool toggle;         // the player marked it a favourite
    int32_t favouriteStatus;
    std::vector<std::string> log;
    std::vector<std::string> ended;
  } cases[] = {
      {"Event_View", false, 0, {"download 100", "use 100"}, {"result -1"}},
      {"Event_View", true, 0, {"favourite 100", "download 100", "use 100"}, {"result -1"}},
      // The limit dialog, then the download all the same.
      {"Event_View",
       true,
       2,
       {"favourite 100", "dialog $GUI_ONLINE_REACHED_FAVORITE_LIMIT", "download 100", "use 100"},
       {"result -1"}},
      {"Event_Manage", false, 0, {"manage item 100"}, {}},
      {"Event_Back", true, 0, {"favourite 100", "load 1 from 0"}, {}},
  };
  for (const Case& k : cases) {
    ended_.clear();
    Start(kBrowse);
    Fire("Event_CategoryIncrement");
    Fire("Event_Details", {MovieValue::Number(0)});
    host_.log.clear();
    if (k.toggle) Fire("Event_Favourite");
    Fire(k.answer);
    // The favourite's answer has to arrive before the download can start. A non-zero status puts a
    // dialog in between, and that needs its own answer first.
    if (k.toggle) {
      flow_.OnFavourited(k.favouriteStatus);
      if (k.favouriteStatus != 0) flow_.OnDialog(0);
    }
    if (std::string(k.answer) == "Event_View") flow_.OnDownloaded(0);
    EXPECT_EQ(k.log, host_.log) << k.answer;
    EXPECT_EQ(k.ended, ended_) << k.answer;
  }
}

// The details page waits for the author's persona and names the author
// with the owner as the remixer; an unknown author leaves the owner as the
// creator. The run holds input focus from its start to its end.
TEST_F(GalleryFlowTest, TheDetailsPageNamesTheLookedUpAuthorAndTheRunHoldsFocus) {
  host_.lookups = true;
  flow_.Start(back_, result_, kBrowse, -1);
  EXPECT_EQ(host_.focusLog, std::vector<std::string>{"focus"});
  EXPECT_TRUE(flow_.holdsFocus());
  Fire("Event_CategoryIncrement");
  for (const char* author : {"kim", ""}) {
    host_.log.clear();
    mk::ClearTranscript();
    // Set after the page load, because the host rewrites the entries on every load; each pass of
    // the loop sets them again for the same reason.
    gGalleryEntries[0].authorId = 42;
    std::snprintf(gGalleryEntries[0].ownerName, sizeof(gGalleryEntries[0].ownerName), "lee");
    Fire("Event_Details", {MovieValue::Number(0)});
    EXPECT_EQ(host_.log, std::vector<std::string>{"lookup 42"});
    EXPECT_EQ(flow_.gallery(), flow_.screen()) << "the gallery stays until the author is known";
    flow_.OnAuthor(author);
    bool creator = false, remixer = false;
    for (const std::string& line : mk::Transcript()) {
      if (line.find("SetCreator(\"" + std::string(*author ? author : "lee") + "\")") != std::string::npos) creator = true;
      if (line.find("SetRemixedName(\"lee\")") != std::string::npos) remixer = true;
    }
    EXPECT_TRUE(creator) << author;
    EXPECT_EQ(remixer, *author != '\0') << author;
    // This first Back closes the details page; the one after the loop leaves the gallery and ends
    // the run.
    Fire("Event_Back");
  }
  Fire("Event_Back");
  EXPECT_EQ(ended_, std::vector<std::string>{"back"});
  EXPECT_EQ(host_.focusLog, (std::vector<std::string>{"focus", "no focus"}));
  EXPECT_FALSE(flow_.holdsFocus());
}

// The store drops a favourite with deleteContent, which for the player's
// own item deletes the item: an own favourite stays marked.
TEST_F(GalleryFlowTest, AnOwnItemsFavouriteIsNotDroppedByDeletingIt) {
  for (int64_t owner : {int64_t{7}, int64_t{8}}) {
    host_.owner = owner;
    host_.favourite = 1;
    Start(kBrowse);
    Fire("Event_CategoryIncrement");
    Fire("Event_Details", {MovieValue::Number(0)});
    host_.log.clear();
    Fire("Event_Favourite");  // unmarked
    Fire("Event_View");
    // The host's local user is 7, so for that owner no favourite request goes out and there is no
    // answer to deliver.
    if (owner != 7) flow_.OnFavourited(0);
    const std::vector<std::string> expected =
        owner == 7 ? std::vector<std::string>{"download 100"}
                   : std::vector<std::string>{"unfavourite 100", "download 100"};
    EXPECT_EQ(expected, host_.log) << owner;
  }
}

TEST_F(GalleryFlowTest, AFailedDownloadOffersARetryAndLeavingGoesToMyGallery) {
  Start(kBrowse);
  Fire("Event_CategoryIncrement");
  Fire("Event_Details", {MovieValue::Number(0)});
  host_.log.clear();
  Fire("Event_View");
  flow_.OnDownloaded(2);
  // Answer 1 repeats the download and answer 0 gives up. No "use" line appears, as neither attempt
  // succeeded, and the flow falls back to the local gallery without reporting an end.
  flow_.OnDialog(1);
  flow_.OnDownloaded(2);
  flow_.OnDialog(0);
  const std::vector<std::string> expected = {"download 100", "dialog $GUI_ONLINE_ERROR_LOADING_SNAPSHOT",
                                             "download 100", "dialog $GUI_ONLINE_ERROR_LOADING_SNAPSHOT",
                                             "load 0 from 0"};
  EXPECT_EQ(expected, host_.log);
  EXPECT_EQ(kMyGallery, flow_.category());
  EXPECT_TRUE(ended_.empty());
}

// Local entries name the n-th used slot; with fewer used slots nothing is
// cleared or reported.
TEST_F(GalleryFlowTest, ReplacingALocalSlotClearsItBeforeTheResult) {
  struct Case {
    int32_t frame;
    std::vector<std::string> log;
    std::vector<std::string> ended;
  } cases[] = {
      {3, {"clear 2"}, {"result 2"}},  // frame 3 shows entry 1: the second used slot
      {0, {"clear 0"}, {"result 0"}},
  };
  for (const Case& k : cases) {
    ended_.clear();
    Start(kReplaceLocal);
    Fire("Event_Details", {MovieValue::Number(k.frame)});
    host_.log.clear();
    Fire("Event_View");
    EXPECT_EQ(k.log, host_.log);
    EXPECT_EQ(k.ended, ended_);
  }
  // Counting starts at 0: with slots 0 and 2 used, positions 0 and 1 give slots 0 and 2, and
  // position 2 gives 6, one past the last slot.
  EXPECT_EQ(6, flow_.NthUsedSlot(2));
  // A page entry beyond the used slots (the save changed under the page).
  host_.total = 3;
  ended_.clear();
  Start(kReplaceLocal);
  Fire("Event_Details", {MovieValue::Number(4)});  // entry 3: no such used slot
  EXPECT_TRUE(ended_.empty());
}

TEST_F(GalleryFlowTest, ASearchFiltersThePageUntilItIsCleared) {
  Start(kBrowse);
  Fire("Event_CategoryIncrement");
  Fire("Event_Search");
  ASSERT_NE(nullptr, flow_.screen());
  // Two steps of filter 0 select Theme_Park, which the page query then carries as a name hash.
  Fire("Event_FilterIncrement", {MovieValue::Number(0)});
  Fire("Event_FilterIncrement", {MovieValue::Number(0)});
  Fire("Event_SubmitButton");
  EXPECT_TRUE(flow_.searchActive());
  EXPECT_EQ(static_cast<int32_t>(StringHashUntil("Theme_Park", '\0')), flow_.page().level.value);
  EXPECT_EQ(kMyPublished, flow_.category());
  EXPECT_NE(std::string::npos, LastCall("_root.SetButtonText").find("CLEAR_SEARCH"));
  // The same button event opens the search page when no search is active and clears an active one;
  // clearing puts the level back to 0x7fffffff.
  Fire("Event_Search");
  EXPECT_FALSE(flow_.searchActive());
  EXPECT_EQ(0x7fffffff, flow_.page().level.value);
  EXPECT_EQ("_root.SetSearching(0)", LastCall("_root.SetSearching"));
}

TEST_F(GalleryFlowTest, AChallengeSubmissionSaysSubmittedOnlyWhenTheStoreTookIt) {
  struct Case {
    int started;
    int32_t status;
    const char* body;
    // The result is the entry's index on the page: frame 3 shows entry 1 and reports 1, whereas
    // the local replace mode reports the slot, 2, for the same frame.
    std::vector<std::string> ended;
  } cases[] = {{0, 0, "dialog $GUI_ONLINE_SNAPSHOT_SUBMITTED", {"result 1"}},
               {0, 2, "dialog $GUI_ONLINE_ERROR_DIALOG_TITLE", {}},
               {2, 0, "dialog $GUI_ONLINE_ERROR_DIALOG_TITLE", {}}};
  for (const Case& k : cases) {
    ended_.clear();
    host_.started = k.started;
    Start(kChallengeSubmit, 5);
    EXPECT_EQ(kMyPublished, flow_.category());
    Fire("Event_Details", {MovieValue::Number(3)});
    // An operation that failed at its start gets no later answer, so the error dialog must already
    // be up by then.
    if (k.started == 0) flow_.OnSubmitted(k.status);
    EXPECT_EQ(k.body, host_.log.back());
    flow_.OnDialog(0);
    EXPECT_EQ(k.ended, ended_);
  }
}

TEST_F(GalleryFlowTest, ALostConnectionOnAnOnlinePageReturnsToMyGallery) {
  Start(kBrowse);
  EXPECT_TRUE(host_.hooked);
  Fire("Event_CategoryIncrement");
  host_.log.clear();
  // The service stays off from here on, yet the local gallery still loads after the dialog and the
  // player can leave it normally.
  host_.ready = false;
  flow_.OnDisconnected();
  flow_.OnDialog(0);
  const std::vector<std::string> expected = {"dialog $GUI_ONLINE_DISCONNECTED_BODY_TEXT", "load 0 from 0"};
  EXPECT_EQ(expected, host_.log);
  EXPECT_EQ(kMyGallery, flow_.category());
  Fire("Event_Back");
  EXPECT_EQ(std::vector<std::string>{"back"}, ended_);
  EXPECT_FALSE(flow_.running());
}

// Opened by a radial-menu action: the lost connection leaves through the
// back delegate, to where the action came from, not to My Gallery.
TEST_F(GalleryFlowTest, ALostConnectionDuringARadialActionLeavesThroughBack) {
  host_.radialPending = true;
  Start(kBrowse);
  Fire("Event_CategoryIncrement");
  host_.log.clear();
  host_.ready = false;
  flow_.OnDisconnected();
  flow_.OnDialog(0);
  // No "load 0" follows the dialog here, which is the difference from the browse case above.
  EXPECT_EQ(std::vector<std::string>{"dialog $GUI_ONLINE_DISCONNECTED_BODY_TEXT"}, host_.log);
  EXPECT_EQ(std::vector<std::string>{"back"}, ended_);
  EXPECT_FALSE(flow_.running());
}

}  // namespace
