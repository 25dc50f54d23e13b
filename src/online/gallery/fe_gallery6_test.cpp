/*
 * Checks the gallery screen from both sides: events are fired as the movie would fire them, and
 * the calls the screen makes on the movie are read back from the moviekit transcript. The fixture
 * opens a fresh screen for each test, fills the shared gallery entries and installs delegates that
 * record into seen_. Comparisons of whole transcripts fix the order of the calls as well as their
 * content. The indicator test opens its screen again, because the hook is set only at opening.
 */
#include "online/gallery/fe_gallery6.h"

#include <gtest/gtest.h>

#include "online/indicator/online_indicator.h"

#include <string>
#include <vector>

namespace mk = platform::moviekit;

namespace {

// What the delegates reported. Their functions capture nothing and reach this through the context
// pointer.
struct Seen {
  int events = 0, details = 0, scrollEnds = 0;
  std::vector<int32_t> scrolls;
  int32_t code = 0;
};

class FeGallery6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    for (int i = 0; i < kGalleryEntries; ++i) {
      gGalleryEntries[i] = GalleryEntry();
      // The position is stored in the entry so that a test can tell which entry a selection
      // copied.
      gGalleryEntries[i].rowIndex = i;
      gGalleryEntries[i].used = 1;
    }
    FeGallery6Delegates d;
    d.event.context = d.details.context = d.scroll.context = d.scrollEnd.context = &seen_;
    d.event.fn = [](void* c, FeGallery6* s) {
      ++static_cast<Seen*>(c)->events;
      static_cast<Seen*>(c)->code = s->mEventCode;
    };
    d.details.fn = [](void* c, FeGallery6*) { ++static_cast<Seen*>(c)->details; };
    d.scroll.fn = [](void* c, int32_t direction) { static_cast<Seen*>(c)->scrolls.push_back(direction); };
    d.scrollEnd.fn = [](void* c) { ++static_cast<Seen*>(c)->scrollEnds; };
    screen_ = OpenGalleryScreen(d, true, false);
    ASSERT_NE(nullptr, screen_);
    ASSERT_TRUE(screen_->HasMovie());
  }
  void TearDown() override { ReleaseScreen(&screen_); }
  bool Fire(const char* event, std::vector<MovieValue> args = {}) {
    return mk::CallFunction(screen_->GetMovieSlot()->slot, event, args);
  }
  // Keeps only the lines of this movie and cuts the 15 characters of "FeGallery6.gfx:" from their
  // front.
  static std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    for (const std::string& line : mk::Transcript())
      if (line.rfind("FeGallery6.gfx:", 0) == 0) lines.push_back(line.substr(15));
    return lines;
  }

  Seen seen_;
  FeGallery6* screen_ = nullptr;
};

TEST_F(FeGallery6Test, OpensWithItsStatesOfflineManagedNotSearchable) {
  const std::vector<std::string> calls = Calls();
  const std::vector<std::string> expected = {"_root.SetAuthenticated(0)", "_root.SetManaged(1)",
                                             "_root.SetSearchable(0)"};
  EXPECT_EQ(expected, calls);
}

// Frame numbers select entries through the two-column order; numbers the
// movie should never send select nothing.
TEST_F(FeGallery6Test, FramesSelectTheirEntriesAndOthersAreIgnored) {
  const int32_t expected[] = {0, 2, 4, 1, 3, 5};
  for (int32_t frame = 0; frame < 6; ++frame) {
    ASSERT_TRUE(Fire("Event_Details", {MovieValue::Number(frame)}));
    EXPECT_EQ(expected[frame], screen_->mSelectedIndex);
    EXPECT_EQ(expected[frame], screen_->mSelected.rowIndex);
  }
  EXPECT_EQ(6, seen_.details);
  // A number just past each end, one far outside, a fraction and a number sent as text; each goes
  // to both events that select.
  for (const MovieValue& bad : {MovieValue::Number(6), MovieValue::Number(-1), MovieValue::Number(49),
                                MovieValue::Number(2.5), MovieValue::String("3")}) {
    Fire("Event_Details", {bad});
    Fire("Event_Manage", {bad});
  }
  Fire("Event_Details");
  EXPECT_EQ(6, seen_.details);
  EXPECT_EQ(0, seen_.events);
  // Still the entry chosen by frame 5 in the loop, because refused calls leave the selection
  // alone.
  EXPECT_EQ(5, screen_->mSelectedIndex);
  // Frame 3 is the top of the right column, so this selects entry 1.
  Fire("Event_Manage", {MovieValue::Number(3)});
  EXPECT_EQ(FeGallery6::kManage, seen_.code);
  EXPECT_EQ(1, screen_->mSelectedIndex);
}

TEST_F(FeGallery6Test, EventsSetTheirCodesAndScrollsTheirDirections) {
  struct Case {
    const char* event;
    int32_t code;
  } cases[] = {{"Event_Search", 9},
               {"Event_Back", 5},
               {"Event_CategoryDecrement", 7},
               {"Event_CategoryIncrement", 6},
               {"Event_FilterDecrement", 10},
               {"Event_FilterIncrement", 11}};
  for (const Case& k : cases) {
    Fire(k.event, {MovieValue::Number(1)});  // not theirs: ignored
    Fire(k.event);
    EXPECT_EQ(k.code, seen_.code) << k.event;
  }
  // Six and not twelve: the calls with an argument reached no delegate.
  EXPECT_EQ(6, seen_.events);
  Fire("Event_Left");
  Fire("Event_Right");
  Fire("Event_EndLeft");
  Fire("Event_EndRight");
  EXPECT_EQ((std::vector<int32_t>{0, 1}), seen_.scrolls);
  EXPECT_EQ(2, seen_.scrollEnds);
}

// While the gallery is up, a page's busy badge is its own: the indicator
// movie drawn over every screen is not told to show its corner, and the
// badge goes once the gallery has.
TEST_F(FeGallery6Test, TheGalleryShowsTheBusyBadgeItself) {
  // Records what the indicator draws on its own movie; a flag is added to the path as (1) or (0).
  struct Movie : OnlineIndicatorMovie {
    std::vector<std::string> calls;
    void Invoke(const char* path, const char*) override { calls.push_back(path); }
    void InvokeFlag(const char* path, bool flag) override { calls.push_back(path + std::string(flag ? "(1)" : "(0)")); }
    void RequestFocus(const void*) override {}
    void ReleaseFocus(const void*) override {}
  } movie;
  OnlineIndicatorManager indicator;
  indicator.SetMovie(&movie);
  // SetUp opened its screen before this indicator existed, so that screen could not hook into it
  // and has to be replaced.
  ReleaseScreen(&screen_);
  screen_ = OpenGalleryScreen(FeGallery6Delegates(), true, true);
  ASSERT_NE(nullptr, screen_);
  RequestOnlineIndicator(8, true);
  const int32_t quarterSecond = 750;
  for (int32_t t : {0, quarterSecond}) indicator.Update(&t);
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ("_root.SetOnlineIndicatorVisible(true)", calls.back());
  // The screen's hook reported the corner as handled, so the indicator made no call on its own
  // movie.
  EXPECT_TRUE(movie.calls.empty());
  ReleaseScreen(&screen_);
  RequestOnlineIndicator(8, false);
  const int32_t later = 1000;
  indicator.Update(&later);
  // The hook went with the screen, so the hide call now reaches the indicator's movie.
  EXPECT_EQ(std::vector<std::string>{"_root.SetCornerIndicatorVisible(0)"}, movie.calls);
}

TEST_F(FeGallery6Test, EntriesFillTheirFramesAndPicturesComeByName) {
  // Drops the calls made by opening, which the comparison at the end would otherwise include.
  mk::ClearTranscript();
  GalleryEntry e;
  e.used = 1;
  std::snprintf(e.name, sizeof(e.name), "Theme_Park");
  e.rating = 5;
  e.isPick = 1;
  e.contentType = 0;
  e.permission = 1;
  screen_->ShowEntry(1, e);  // the second entry sits in Frame3
  // The id was still empty during ShowEntry, so SetThumbnail appears once, after the entry's other
  // calls.
  std::snprintf(e.imageId, sizeof(e.imageId), "-42");
  screen_->ShowPicture(1, e);
  screen_->SetButton("A", 2, "$GUI_BACK");
  // 9 is outside 1-8, so the type is sent as empty text, yet the button is still shown and gets
  // its label.
  screen_->SetButton("B", 9, "$GUI_X");
  const std::vector<std::string> expected = {
      "_root.SetTitleText(\"Frame3\", L\"Theme_Park\")",
      "_root.SetRating(\"Frame3\", 5)",
      "_root.EnableCreationIcon(\"Frame3\")",
      "_root.EnablePrivateIcon(\"Frame3\")",
      "_root.EnableQVPick(\"Frame3\")",
      "_root.SetThumbnail(\"Frame3\", \"GAL:-42\")",
      "_root.ShowButton(\"A\")",
      "_root.SetButtonType(\"A\", \"GuiButtonBack\")",
      "_root.SetButtonText(\"A\", L\"$GUI_BACK\")",
      "_root.ShowButton(\"B\")",
      "_root.SetButtonType(\"B\", \"\")",
      "_root.SetButtonText(\"B\", L\"$GUI_X\")",
  };
  EXPECT_EQ(expected, Calls());
}

}  // namespace
