/*
 * Tests the rating screen, the report selector, the rating request and the reporting flow without
 * a store to send to. Screens run on a test movie kit that records each call to a movie, and Last
 * reads the newest matching one. Button presses are imitated by calling the screen's methods, and
 * dialogs are answered through CurrentDialog. Counters behind the delegates show which ending was
 * reached and how often.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "online/rating/rating_request.h"
#include "online/rating/rating_screens.h"
#include "online/rating/reporting_flow.h"

namespace mk = platform::moviekit;

namespace {

// Searches from the newest entry back and returns the text from the method name on, so the movie
// path before it does not matter. The match is a plain substring; an empty result means no such
// call.
std::string Last(const std::string& method) {
  const auto& t = mk::Transcript();
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    const size_t at = it->find(method);
    if (at != std::string::npos) return it->substr(at);
  }
  return "";
}

struct Counts {
  int finished = 0, report = 0, cancel = 0, done = 0, failed = 0;
};

class RatingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings_.Start();
    tasks_.Start();
    // The record is static and would otherwise carry one test's item into the next.
    CurrentOnlineItemRecord() = CurrentOnlineItem();
  }
  void TearDown() override {
    // A test may end with its dialog still open; it is closed here while the fixture's members
    // still exist.
    CancelDialog();
    strings_.Stop();
  }
  // Has to follow the request's construction, which clears the delegates.
  void Wire(RatingRequest& r) {
    r.finished = {[](void* c) { ++static_cast<Counts*>(c)->finished; }, &counts_};
    r.report = {[](void* c) { ++static_cast<Counts*>(c)->report; }, &counts_};
    r.cancel = {[](void* c) { ++static_cast<Counts*>(c)->cancel; }, &counts_};
  }
  StringManager::Manager strings_;
  Presentation::TaskHandler tasks_;
  Counts counts_;
};

TEST_F(RatingTest, StarsStayWithinTheMinimumAndFiveAndTheSmallFormHasNone) {
  float rating = 7.0f;  // clamped at creation
  FeRatingScreen* screen = FeRatingScreen::Create(&rating, {}, 1.0f);
  EXPECT_EQ(rating, 5.0f);
  screen->Step(1.0f);
  EXPECT_EQ(rating, 5.0f);
  // From 5 the steps give 4, 3, 2 and 1; the last two are held at the minimum.
  for (int i = 0; i < 6; ++i) screen->Step(-1.0f);
  EXPECT_EQ(rating, 1.0f);
  EXPECT_EQ(Last("SetStarRating"), "SetStarRating(1)");
  ReleaseScreenObject(screen);
  FeRatingScreen* small = FeRatingScreen::Create(nullptr, {}, 0.0f);
  EXPECT_FALSE(small->HasRating());
  small->Step(1.0f);  // nothing to change
  EXPECT_EQ(Last("ShowSmall"), "ShowSmall()");
  ReleaseScreenObject(small);
}

TEST_F(RatingTest, ReportReasonsWrapAndMapToTheirCodes) {
  const int32_t codes[] = {0, 4, 7, 10, 5, 8, 11, 6, 12, 9, 1, 2, 3};
  for (int32_t i = 0; i < FeOnlineReportSelector::kReasons; ++i) EXPECT_EQ(FeOnlineReportSelector::ReasonCode(i), codes[i]);
  int failed = 0;
  FeOnlineReportSelector* selector = FeOnlineReportSelector::Create(
      OnlineItemHandle{"Snapshot", 7, 1001}, {}, {}, {[](void* f) { ++*static_cast<int*>(f); }, &failed});
  // One step left of the first reason wraps to index 12, whose text key is number 13.
  selector->Step(-1);
  EXPECT_EQ(selector->Index(), 12);
  EXPECT_EQ(Last("setText"), "setText(\"$GUI_ONLINE_REPORT_TYPE_13\")");
  selector->Accept();  // offline: refused at once
  EXPECT_EQ(failed, 1);
  ReleaseScreenObject(selector);
}

// The record is in its default state, with no item present, so Start takes the early way out.
TEST_F(RatingTest, NothingToRateFinishesAtOnceWithoutAScreen) {
  RatingRequest request;
  Wire(request);
  request.Start();
  EXPECT_EQ(counts_.finished, 1);
  EXPECT_EQ(request.Screen(), nullptr);
  EXPECT_EQ(request.Choice(), RatingRequest::kNothingToRate);
}

TEST_F(RatingTest, AnUnsentRatingIsToldAndTogglingTheFavouriteTwiceSendsNothing) {
  CurrentOnlineItemRecord().present = true;
  CurrentOnlineItemRecord().handle = OnlineItemHandle{"Snapshot", 7, 1001};
  RatingRequest request;
  Wire(request);
  request.Start();
  ASSERT_NE(request.Screen(), nullptr);
  EXPECT_EQ(Last("SetLargeText"), "SetLargeText(L\"$GUI_ONLINE_RATING_FULLSCREEN_TITLE\")");
  // rating_ starts at 3.0, so this makes it 3.7.
  request.Screen()->Step(0.7f);  // 3.7 stars are sent as 3
  request.Screen()->Favourite();
  request.Screen()->Favourite();
  EXPECT_FALSE(request.Favourite());
  request.Screen()->Continue();  // offline: the rating cannot be sent
  EXPECT_EQ(request.Screen(), nullptr);
  // Still -1, because the call to the store never started.
  EXPECT_EQ(request.SentStars(), -1);
  EXPECT_STREQ(request.LastMessage(), "$GUI_ONLINE_NO_RATING");
  ASSERT_TRUE(IsDialogShown());
  // finished is held back until the player closes the error dialog.
  CurrentDialog()->Finish(0);
  EXPECT_EQ(counts_.finished, 1);
}

TEST_F(RatingTest, PuzzlesShowTheSmallFormAndSendNoRating) {
  CurrentOnlineItemRecord().present = true;
  // Kind 2 makes Start pass a null rating, which gives the small form and its other title.
  CurrentOnlineItemRecord().kind = 2;
  CurrentOnlineItemRecord().handle = OnlineItemHandle{"Snapshot", 7, 1001};
  RatingRequest request;
  Wire(request);
  request.Start();
  EXPECT_EQ(Last("SetSmallText"), "SetSmallText(L\"$GUI_ONLINE_RATING_HALFCREEN_TITLE\")");
  request.Screen()->Continue();
  EXPECT_EQ(counts_.finished, 1);  // no rating, no favourite change: done
  EXPECT_FALSE(IsDialogShown());
  // A second request is used because the first has ended; Back must reach cancel and not finished.
  RatingRequest again;
  Wire(again);
  again.Start();
  again.Screen()->Back();
  EXPECT_EQ(counts_.cancel, 1);
}

TEST_F(RatingTest, RemixPromptSkipsItemsItDoesNotAskAboutAndAnUnsentRatingEndsAsRemixed) {
  CurrentOnlineItemRecord().present = true;
  CurrentOnlineItemRecord().kind = 2;
  CurrentOnlineItemRecord().handle = OnlineItemHandle{"Snapshot", 7, 1001};
  int skipped = 0, remixed = 0, hud = 0;
  auto count = [](void* n) { ++*static_cast<int*>(n); };
  RatingRequest puzzle;
  puzzle.skip = {count, &skipped};
  // A puzzle is not asked about before a remix, so skip is called within StartRemix.
  puzzle.StartRemix();
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(puzzle.Screen(), nullptr);

  CurrentOnlineItemRecord().kind = 0;
  // Set beforehand to check that the prompt opens with the favourite mark already shown.
  CurrentOnlineItemRecord().favourite = true;
  RatingRequest request;
  request.skip = {count, &skipped};
  request.remixed = {count, &remixed};
  request.ensureHudShown = {count, &hud};
  request.StartRemix();
  ASSERT_NE(request.Screen(), nullptr);
  EXPECT_EQ(Last("SetLargeText"), "SetLargeText(L\"$GUI_ONLINE_REMIX_TITLE\")");
  EXPECT_NE(Last("SetButton").find("Button_D"), std::string::npos);
  EXPECT_EQ(Last("SetQuick"), "SetQuick(1)");
  EXPECT_EQ(Last("ShowLargeFavorite"), "ShowLargeFavorite()");
  request.Screen()->Continue();  // offline: the rating cannot be sent
  // The HUD delegate runs as the screen closes, before the dialog has been answered.
  EXPECT_EQ(hud, 1);
  EXPECT_STREQ(request.LastMessage(), "$GUI_ONLINE_NO_RATING");
  ASSERT_TRUE(IsDialogShown());
  CurrentDialog()->Finish(0);
  EXPECT_EQ(remixed, 1);
  // This 1 comes from the puzzle above: the failed rating ended through remixed and did not call
  // skip as well.
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(request.RemixResult(), 1);
}

struct FlowEnds {
  int back = 0, reported = 0, hudShows = 0, levelStarts = 0;
};
// Global because the hooks and delegates below are lambdas without captures.
FlowEnds g_ends;
ReportOwner g_owner;

class ReportingFlowTest : public RatingTest {
 protected:
  void SetUp() override {
    RatingTest::SetUp();
    g_ends = FlowEnds();
    ReportingFlowHooks hooks;
    // Reports the HUD as hidden so that the flow has a reason to call showHud, which is counted.
    hooks.hudShown = [] { return false; };
    hooks.showHud = [] { ++g_ends.hudShows; };
    hooks.startPendingLevel = [] {
      // The report is heard of before the game carries on.
      EXPECT_EQ(g_ends.reported, 1);
      ++g_ends.levelStarts;
      return true;
    };
    SetReportingFlowHooks(hooks);
    g_owner.returnDelegate = {[](void*) { ++g_ends.back; }, nullptr};
    g_owner.reported = {[](void*) { ++g_ends.reported; }, nullptr};
    // The flow starts here, so each test in this fixture begins with the warning dialog open.
    FeReportingFlow::Instance().Start(OnlineItemHandle{"Snapshot", 7, 1001}, &g_owner);
  }
  void TearDown() override {
    // Cleared before the base class cancels a dialog left open, so that a flow ending there no
    // longer reaches the counting hooks.
    SetReportingFlowHooks({});
    RatingTest::TearDown();
  }
  static FeReportingFlow& Flow() { return FeReportingFlow::Instance(); }
  static void Answer(int32_t answer) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(IsDialogShown());
    CurrentDialog()->Finish(answer);
  }
  // The shared ending of the paths that give up the report: one return to the owner, the HUD shown
  // once, and neither a report nor a level start.
  static void ExpectBackToRating() {
    EXPECT_FALSE(Flow().Running());
    EXPECT_EQ(Flow().Screen(), nullptr);
    EXPECT_EQ(g_ends.back, 1);
    EXPECT_EQ(g_ends.reported, 0);
    EXPECT_EQ(g_ends.levelStarts, 0);
    EXPECT_EQ(g_ends.hudShows, 1);
  }
};

// The service took the report: its answer, then the pending level; the
// rating screen does not come back.
TEST_F(ReportingFlowTest, ASentReportStartsThePendingLevelInsteadOfTheRatingScreen) {
  // Answer 0 accepts the warning and opens the information page.
  Answer(0);
  static_cast<FeOnlineReportInfomation*>(Flow().Screen())->accept();
  // Called directly in place of the service's answer, as nothing can be sent here.
  Flow().ShowResponse();
  EXPECT_STREQ(Flow().LastDialog(), "$GUI_ONLINE_REPORT_RESPONSE");
  Answer(0);
  EXPECT_FALSE(Flow().Running());
  EXPECT_EQ(Flow().Screen(), nullptr);
  // The flow must end in one way only: a filed report does not also call the return delegate.
  EXPECT_EQ(g_ends.back, 0);
  EXPECT_EQ(g_ends.reported, 1);
  EXPECT_EQ(g_ends.levelStarts, 1);
}

TEST_F(ReportingFlowTest, CancelOnTheWarningShowsNoScreenAndGoesBack) {
  EXPECT_STREQ(Flow().LastDialog(), "$GUI_ONLINE_REPORT_WARNING");
  Answer(1);  // the second answer is "$GUI_ONLINE_REPORT_CANCEL"
  ExpectBackToRating();
}

TEST_F(ReportingFlowTest, BackOnTheInformationPageGoesBack) {
  Answer(0);
  // The dynamic cast checks that the page shown is the information page, which a static cast would
  // take for granted.
  auto* info = dynamic_cast<FeOnlineReportInfomation*>(Flow().Screen());
  ASSERT_NE(info, nullptr);
  info->back();
  ExpectBackToRating();
}

TEST_F(ReportingFlowTest, BackOnTheSelectorGoesBack) {
  Answer(0);
  static_cast<FeOnlineReportInfomation*>(Flow().Screen())->accept();
  auto* selector = dynamic_cast<FeOnlineReportSelector*>(Flow().Screen());
  ASSERT_NE(selector, nullptr);
  selector->Back();
  ExpectBackToRating();
}

TEST_F(ReportingFlowTest, AReportThatCannotBeSentIsToldAndGoesBack) {
  Answer(0);
  static_cast<FeOnlineReportInfomation*>(Flow().Screen())->accept();
  static_cast<FeOnlineReportSelector*>(Flow().Screen())->Accept();  // offline: refused
  EXPECT_STREQ(Flow().LastDialog(), "$GUI_ONLINE_REPORT_FAILED");
  // The flow stays alive behind the failure dialog and goes back only once that is answered.
  EXPECT_TRUE(Flow().Running());
  Answer(0);
  ExpectBackToRating();
}

TEST_F(ReportingFlowTest, ADialogCancelledFromOutsideEndsTheFlowInsteadOfHoldingTheInput) {
  // Closes the warning opened by SetUp without giving an answer.
  CancelDialog();
  ExpectBackToRating();
}

}  // namespace
