/*
 * Calls the gallery setters on a loaded page and compares the movie's transcript with the exact
 * line expected. The fixture loads the page before a test and releases it afterwards, and the
 * transcript is cleared right before the calls under test, so lines from loading or from an
 * earlier call cannot pass for a setter's own. The button names and the done delegate need no
 * movie and are tested without the fixture.
 */
#include "frontend/gallery/gallery_setters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mk = platform::moviekit;

namespace {

class GallerySettersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    page = ScaleformGFxManager::LoadMovie("FeGalleryPage.gfx", 0, kMovieVisible);
    // Without the page the tests could not tell a setter that does nothing from a missing movie,
    // so a failed load ends the test here.
    ASSERT_NE(page, nullptr);
    mk::ClearTranscript();
  }
  void TearDown() override { ScaleformGFxManager::ReleaseMovie(page); }
  MovieSlot* page = nullptr;
};

// Each setter reaches its one method with its arguments, strings as strings
// and the rating as a number.
TEST_F(GallerySettersTest, EachSetterCallsItsMethodOnTheObject) {
  // Both objects share one movie and differ in their path, which shows that the path reaches the
  // call.
  const MovieObject root{page, "_root"}, grid{page, "_root.mcGrid"};
  using namespace FeGalleryItem;
  // The calls are stored as closures and run later, one by one, next to the line they must
  // produce. The last row passes null and expects an empty string, not a missing argument.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { SetButtonType(root, "mcButton0", GetGuiButtonName(2)); },
       "_root.SetButtonType(\"mcButton0\", \"GuiButtonAux1\")"},
      {[&] { ShowButton(root, "mcButton0"); }, "_root.ShowButton(\"mcButton0\")"},
      {[&] { SetTitleText(grid, "mcItem3", "My Machine"); }, "_root.mcGrid.SetTitleText(\"mcItem3\", \"My Machine\")"},
      {[&] { SetRating(grid, "mcItem3", 3.5); }, "_root.mcGrid.SetRating(\"mcItem3\", 3.5)"},
      {[&] { EnableAllIcon(grid, "mcItem3"); }, "_root.mcGrid.EnableAllIcon(\"mcItem3\")"},
      {[&] { EnablePrivateIcon(grid, "mcItem3"); }, "_root.mcGrid.EnablePrivateIcon(\"mcItem3\")"},
      {[&] { EnableFriendIcon(grid, "mcItem3"); }, "_root.mcGrid.EnableFriendIcon(\"mcItem3\")"},
      {[&] { EnableQVPick(grid, "mcItem3"); }, "_root.mcGrid.EnableQVPick(\"mcItem3\")"},
      {[&] { EnablePuzzleIcon(grid, "mcItem3"); }, "_root.mcGrid.EnablePuzzleIcon(\"mcItem3\")"},
      {[&] { EnableSolutionIcon(grid, "mcItem3"); }, "_root.mcGrid.EnableSolutionIcon(\"mcItem3\")"},
      {[&] { EnableCreationIcon(grid, "mcItem3"); }, "_root.mcGrid.EnableCreationIcon(\"mcItem3\")"},
      {[&] { SetFilterA(root, "Newest"); }, "_root.SetFilterA(\"Newest\")"},
      {[&] { SetFilterB(root, nullptr); }, "_root.SetFilterB(\"\")"},
  };
  for (const auto& [call, line] : cases) {
    mk::ClearTranscript();
    call();
    // Exactly one line means that the setter called one method once; the assert also guards the
    // index 0 below.
    ASSERT_EQ(mk::Transcript().size(), 1u) << line;
    EXPECT_EQ(mk::Transcript()[0], "FeGalleryPage.gfx:" + line);
  }
}

// Covers the three ways to be no object: no movie, an empty path on a loaded page, and a path on a
// released movie. For the last one `IsObject` still reads the slot through the old pointer, so a
// slot has to stay readable after its release.
TEST_F(GallerySettersTest, ValuesThatAreNoObjectGetNothing) {
  FeGalleryItem::SetTitleText(MovieObject{}, "mcItem3", "x");
  FeGalleryItem::SetFilterA(MovieObject{page, ""}, "x");
  MovieSlot* gone = ScaleformGFxManager::LoadMovie("FeGalleryPage.gfx", 0, kMovieVisible);
  ScaleformGFxManager::ReleaseMovie(gone);
  // Drops what loading and releasing the second movie may have written, so an empty transcript
  // speaks for the setters.
  mk::ClearTranscript();
  FeGalleryItem::ShowButton(MovieObject{gone, "_root"}, "mcButton0");
  EXPECT_TRUE(mk::Transcript().empty());
}

TEST(GuiButtonNameTest, IndexesOutsideTheTableGiveAccept) {
  EXPECT_STREQ(GetGuiButtonName(1), "GuiButtonBack");
  EXPECT_STREQ(GetGuiButtonName(7), "GuiButtonRight2");
  // 8 is the first index past the table, whose last is 7, and -1 the first before it.
  for (int32_t index : {-1, 8, 9}) EXPECT_STREQ(GetGuiButtonName(index), "GuiButtonAccept");
}

TEST(CallStoredDelegateTest, CallsTheScreensDoneDelegate) {
  int done = 0;
  // The screen has no movie slot, as the call uses nothing but the stored delegate.
  FeReportingScreen screen(nullptr);
  screen.mDone = {[](void* c) { ++*static_cast<int*>(c); }, &done};
  CallStoredDelegate(&screen);
  CallStoredDelegate(nullptr);
  // One call for the real screen and none for the null one.
  EXPECT_EQ(done, 1);
}

}  // namespace
