#include <gtest/gtest.h>

#include <string>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "online/rating/rating_request.h"
#include "online/rating/rating_screens.h"

namespace mk = platform::moviekit;

namespace {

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
    CurrentOnlineItemRecord() = CurrentOnlineItem();
  }
  void TearDown() override {
    CancelDialog();
    strings_.Stop();
  }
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
  selector->Step(-1);
  EXPECT_EQ(selector->Index(), 12);
  EXPECT_EQ(Last("setText"), "setText(\"$GUI_ONLINE_REPORT_TYPE_13\")");
  selector->Accept();  // offline: refused at once
  EXPECT_EQ(failed, 1);
  ReleaseScreenObject(selector);
}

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
  request.Screen()->Step(0.7f);  // 3.7 stars are sent as 3
  request.Screen()->Favourite();
  request.Screen()->Favourite();
  EXPECT_FALSE(request.Favourite());
  request.Screen()->Continue();  // offline: the rating cannot be sent
  EXPECT_EQ(request.Screen(), nullptr);
  EXPECT_EQ(request.SentStars(), -1);
  EXPECT_STREQ(request.LastMessage(), "$GUI_ONLINE_NO_RATING");
  ASSERT_TRUE(IsDialogShown());
  CurrentDialog()->Finish(0);
  EXPECT_EQ(counts_.finished, 1);
}

TEST_F(RatingTest, PuzzlesShowTheSmallFormAndSendNoRating) {
  CurrentOnlineItemRecord().present = true;
  CurrentOnlineItemRecord().kind = 2;
  CurrentOnlineItemRecord().handle = OnlineItemHandle{"Snapshot", 7, 1001};
  RatingRequest request;
  Wire(request);
  request.Start();
  EXPECT_EQ(Last("SetSmallText"), "SetSmallText(L\"$GUI_ONLINE_RATING_HALFCREEN_TITLE\")");
  request.Screen()->Continue();
  EXPECT_EQ(counts_.finished, 1);  // no rating, no favourite change: done
  EXPECT_FALSE(IsDialogShown());
  RatingRequest again;
  Wire(again);
  again.Start();
  again.Screen()->Back();
  EXPECT_EQ(counts_.cancel, 1);
}

}  // namespace
