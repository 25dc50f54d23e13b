/*
 * Tests the details page through the calls it makes to its movie. The fixture prepares an online
 * entry, each test adjusts it and opens the page, and the checks read the movie kit's transcript.
 * The last test goes the other way: it fires the movie's events and collects the answers that
 * reach the delegate.
 */
#include "online/gallery/fe_gallery_detailed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"

namespace mk = platform::moviekit;

namespace {

class FeGalleryDetailedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    entry_.used = 1;
    std::snprintf(entry_.name, sizeof(entry_.name), "Ramp");
    std::snprintf(entry_.ownerName, sizeof(entry_.ownerName), "lee");
    // Made with the same hash that LevelKey applies to its table, so the id resolves to Theme_Park
    // without a number written out here.
    entry_.levelId = static_cast<int32_t>(StringHashUntil("Theme_Park", '\0'));
    entry_.contentType = 0;
    entry_.rating = 3;
    // Picks the third permission call, SetFriendIconOn; the rating of 3 above comes back as
    // SetStarsOn(3).
    entry_.permission = 2;
    entry_.handle = ContentHandle{1, 5};
  }
  // Keeps only this movie's lines and cuts the movie's name off, so
  // "FeOnlineGalleryDetailed.gfx:_root.SetStarsOn(3)" is compared as "_root.SetStarsOn(3)".
  static std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    for (const std::string& line : mk::Transcript()) {
      const std::string prefix = "FeOnlineGalleryDetailed.gfx:";
      // rfind with position 0 can only match at the start of the line, which makes it a prefix
      // test.
      if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
  }
  // Compares whole calls, arguments included, but says nothing about their order or how often they
  // were made.
  static bool Has(const std::vector<std::string>& calls, const std::string& call) {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  GalleryEntry entry_;
};

TEST_F(FeGalleryDetailedTest, AnOnlineEntryShowsItsCreatorStarsAndPermission) {
  FeOnlineGalleryDetailed* screen =
      OpenGalleryDetails(entry_, false, false, "kim", Delegate<int32_t, bool>());
  ASSERT_NE(nullptr, screen);
  const std::vector<std::string> calls = Calls();
  // The transcript writes wide arguments with an L in front and narrow ones without, so these
  // strings also check which kind was sent.
  EXPECT_TRUE(Has(calls, "_root.SetTitleText(L\"Ramp\")"));
  EXPECT_TRUE(Has(calls, "_root.SetModeCreation()"));
  EXPECT_TRUE(Has(calls, "_root.SetLevelName(L\"$GUI_LEVEL_THEME_PARK\")"));
  EXPECT_TRUE(Has(calls, "_root.SetRemixedName(\"lee\")"));  // a remix of kim's creation
  EXPECT_TRUE(Has(calls, "_root.SetCreator(\"kim\")"));
  EXPECT_TRUE(Has(calls, "_root.SetStarsOn(3)"));
  EXPECT_TRUE(Has(calls, "_root.SetFriendIconOn()"));
  EXPECT_TRUE(
      Has(calls, "_root.SetPrompt1(\"GuiButtonAccept\", L\"$GUI_ONLINE_GALLERY_DETAILS_PROMPT_DOWNLOAD\")"));
  ReleaseScreen(&screen);
}

TEST_F(FeGalleryDetailedTest, ThePublishedDateFollowsTheLanguagesPatterns) {
  // Stands in for the language's tables: the date record's parts are year, month and day, so
  // "%3/%2/%1" puts the day first. Other keys get null.
  SetStringLookupHook(
      [](const char* key, void*) -> const char16_t* {
        if (std::string(key) == "DateFormat") return u"%3/%2/%1";
        if (std::string(key) == "TimeFormat") return u"%1:%2";
        return nullptr;
      },
      nullptr);
  entry_.year = 2010;
  entry_.month = 10;
  entry_.day = 5;
  entry_.hour = 9;
  entry_.minute = 5;
  FeOnlineGalleryDetailed* screen = OpenGalleryDetails(entry_, false, false, "", Delegate<int32_t, bool>());
  // The date text is built while the page opens, so the hook can go at once and does not reach
  // into later tests.
  SetStringLookupHook(nullptr, nullptr);
  // The day stays "5" while the hour and minute are padded to "09:05", so the check covers the
  // padding as well as the order.
  EXPECT_TRUE(Has(Calls(), "_root.SetPublishedDate(L\"5/10/2010 09:05\")"));
  ReleaseScreen(&screen);
}

TEST_F(FeGalleryDetailedTest, ALocalEntryShowsItsSlotPictureAndNoOnlineParts) {
  entry_.local = 1;
  // An id that is not the hash of a name in the level table, which leads to the "<error>" line
  // below.
  entry_.levelId = 12345;
  std::snprintf(entry_.imageId, sizeof(entry_.imageId), "#4");
  FeOnlineGalleryDetailed* screen = OpenGalleryDetails(entry_, true, false, "", Delegate<int32_t, bool>());
  const std::vector<std::string> calls = Calls();
  EXPECT_TRUE(Has(calls, "_root.SetLevelName(L\"<error>\")"));
  EXPECT_TRUE(Has(calls, "_root.SetThumbnail(\"#4\")"));
  for (const std::string& c : calls) {
    EXPECT_EQ(std::string::npos, c.find("SetCreator")) << c;
    EXPECT_EQ(std::string::npos, c.find("SetStarsOn")) << c;
    EXPECT_EQ(std::string::npos, c.find("SetPublishedDate")) << c;
    // The empty brackets aim at the three permission calls, which take no argument; SetFaveIconOn
    // carries a number and would not match.
    EXPECT_EQ(std::string::npos, c.find("IconOn()")) << c;
  }
  ReleaseScreen(&screen);
}

TEST_F(FeGalleryDetailedTest, AnswersCarryTheFavouriteFlagItToggles) {
  struct Got {
    std::vector<std::pair<int32_t, bool>> answers;
  } got;
  Delegate<int32_t, bool> result;
  // The delegate holds a bare pointer to got, which therefore has to live until the last event has
  // been fired.
  result.context = &got;
  result.fn = [](void* c, int32_t action, bool favourite) {
    static_cast<Got*>(c)->answers.emplace_back(action, favourite);
  };
  FeOnlineGalleryDetailed* screen = OpenGalleryDetails(entry_, false, false, "", result);
  // The kit addresses a movie by its slot number, so the events take the same way in as those of a
  // running movie.
  const int32_t view = screen->GetMovieSlot()->slot;
  mk::CallFunction(view, "Event_Favourite", {});
  mk::CallFunction(view, "Event_View", {});
  mk::CallFunction(view, "Event_View", {MovieValue::Number(1)});  // not its call: ignored
  mk::CallFunction(view, "Event_Favourite", {});
  mk::CallFunction(view, "Event_Back", {});
  mk::CallFunction(view, "Event_Manage", {});
  mk::CallFunction(view, "Event_Gamercard", {});
  // The first answer is true after one toggle and the rest false after the second. Comparing the
  // whole list also proves that the view event with an argument added nothing and that the toggles
  // don't answer by themselves.
  const std::vector<std::pair<int32_t, bool>> expected = {{1, true}, {0, false}, {2, false}, {3, false}};
  EXPECT_EQ(expected, got.answers);
  EXPECT_TRUE(Has(Calls(), "_root.SetFaveIconOn(1)"));
  ReleaseScreen(&screen);
}

}  // namespace
