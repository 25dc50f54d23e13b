/*
 * Checks url opening, text translation and the read-only memory file against small fakes instead
 * of a running game. The fixture gives each test a fresh interface with a fake string table and
 * three fake hooks, and the cases run as tables of input and expected result. The save slot fake
 * notes which slot it was asked for, so a test can tell a refused url from one that reached the
 * hook.
 */
#include "frontend/gfx/zanvil_scaleform_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "frontend/gfx/gfx_testutil.h"
#include "frontend/strings/string_manager.h"

namespace {

// Keys arrive here without their leading "$"; null stands for a key that the tables lack, as in
// the "$MISSING" case.
const char16_t* FakeTables(const char* key) {
  if (std::strcmp(key, "GUI_YES") == 0) return u"Yes";
  if (std::strcmp(key, "GUI_NO") == 0) return u"No";
  if (std::strcmp(key, "SCORE") == 0) return u"%1 of %2";
  return nullptr;
}

// -1 means the hook has not run. The url test sets it back before each row, since a slot left from
// the row before would pass for a new call.
int32_t gSlotAsked = -1;
const uint8_t kSlotPicture[] = {1, 2, 3, 4, 5};
InterfaceBlock SlotThumbnail(int32_t slot) {
  gSlotAsked = slot;
  return {kSlotPicture, 5};
}
bool RequestThumbnail(const char*) { return true; }
bool FindThumbnail(const char* name, InterfaceBlock* block) {
  if (std::strcmp(name, "loading") != 0) return false;
  *block = {};
  return true;
}

class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StringManager::SetTableLookup(&FakeTables);
    strings.Start();
    InterfaceHooks hooks;
    // cachedFile stays unset, so "GAL:download" shows the answer without an online cache: a file
    // of length 0.
    hooks.slotThumbnail = &SlotThumbnail;
    hooks.requestThumbnail = &RequestThumbnail;
    hooks.findThumbnail = &FindThumbnail;
    iface.SetHooks(hooks);
    gSlotAsked = -1;
  }
  void TearDown() override {
    // The reverse of SetUp. The lookup is static, so clearing it keeps FakeTables from reaching
    // later tests.
    strings.Stop();
    StringManager::SetTableLookup(nullptr);
  }
  std::u16string Translate(const std::u16string& key) {
    std::u16string out;
    return iface.Translate(key, &out) ? out : u"<kept>";
  }
  StringManager::Manager strings;
  GFxResourceTables tables;
  ZanvilScaleformInterface iface;
};

TEST_F(InterfaceTest, TranslatorOrderDynamicStringsThenTables) {
  StringManager::SetDynamicString("$GUI_YES", u"Dynamic yes");
  // The value is itself a key, so "No" takes two steps: this string gives "$GUI_NO", which the
  // tables then resolve.
  StringManager::SetDynamicString("$Redirect", u"$GUI_NO");
  StringManager::SetDynamicString("$Args",
                                  u"$SCORE\u2028"
                                  u"3\u2028"
                                  u"5");
  // U+2028 parts a key from its arguments: "7" and "9" fill %1 and %2 of "%1 of %2".
  const std::u16string sep = u"\u2028";
  struct Case {
    std::u16string key, want;
  } cases[] = {
      {u"$$GUI_YES", u"<kept>"},
      {u"$GUI_YES", u"Dynamic yes"},
      {u"$Redirect", u"No"},
      {u"$MISSING", u"<kept>"},
      {u"plain", u"<kept>"},
      {u"$SCORE" + sep + u"7" + sep + u"9", u"7 of 9"},
      {u"$Args", u"3 of 5"},
      // Only four arguments are read; a longer list neither overflows nor fails.
      {u"$SCORE" + sep + u"1" + sep + u"2" + sep + u"3" + sep + u"4" + sep + u"5" + sep + u"6", u"1 of 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Translate(c.key), c.want);
}

TEST_F(InterfaceTest, UrlsOpenTheirSources) {
  std::vector<uint8_t> tca = WriteRecordFile({{"Picture", {7, 8, 9}}});
  std::vector<uint8_t> movie = {'m', 'e', 't', 'h', 'o', 'd', ' ', 'x'};
  std::deque<SAS::ResourceEntry> entries(2);
  entries[0].name = "T.tca";
  entries[1].name = "Interface/FeTitleScreen.gfx";
  ASSERT_TRUE(
      GFxResourceHandler(GFxResourceHandler::Kind::kTca).Activate(tca.data(), tca.size(), &entries[0]));
  ASSERT_TRUE(
      GFxResourceHandler(GFxResourceHandler::Kind::kGfx).Activate(movie.data(), movie.size(), &entries[1]));

  struct Case {
    const char* url;
    int32_t size;  // -1: no file
    int32_t slot;  // the save slot asked for, -1 none
  } cases[] = {
      {"TCA:picture", 3, -1},
      {"TCA:nothing", -1, -1},
      {"FeTitleScreen.gfx", 8, -1},
      {"Missing.gfx", -1, -1},
      {"", -1, -1},             // shorter than three: the movie table, which has no such file
      {"thumb:x.gfx", -1, -1},  // a lower-case prefix is no thumbnail and matches nothing later
      {"Thumb:loading", 0, -1},
      {"GAL:#3x", 5, 3},
      {"GAL:#0", 5, 0},
      {"GAL:#6", -1, -1},
      {"GAL:#12x", -1, -1},
      {"GAL:#-1", -1, -1},
      {"GAL:#", -1, -1},
      {"GAL:#99999999999999999999", -1, -1},
      {"GAL:download", 0, -1},
      {"Other.png", -1, -1},
  };
  for (const Case& c : cases) {
    gSlotAsked = -1;
    std::unique_ptr<FeImage> file = iface.OpenFile(c.url);
    EXPECT_EQ(file ? file->Length() : -1, c.size) << c.url;
    EXPECT_EQ(gSlotAsked, c.slot) << c.url;
  }
  EXPECT_EQ(iface.OpenFile(nullptr), nullptr);
  EXPECT_FALSE(iface.OpenFile("Thumb:loading")->IsValid());
}

TEST(FeImageTest, PositionStaysInsideTheBlock) {
  const uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  FeImage file("f", data, 8);
  uint8_t out[16] = {};
  // The position carries over from row to row: after 3, a move of -10 stops at 0, and -4 back from
  // the end would be 12 but stops at 8. The unknown origin 9 leaves it at 0.
  struct Step {
    int32_t offset, origin, position;
  } seeks[] = {{-5, 0, 0}, {3, 0, 3},   {-10, 1, 0},       {2, 2, 6},
               {-4, 2, 8}, {100, 1, 8}, {INT32_MIN, 1, 0}, {5, 9, 0}};
  for (const Step& s : seeks)
    EXPECT_EQ(file.Seek(s.offset, s.origin), s.position) << s.offset << " " << s.origin;
  file.Seek(6, 0);
  EXPECT_EQ(file.Read(out, 16), 2);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(file.Read(out, 4), 0);
  // Skip returns the distance really moved: from 8 back to 0 is -8, not -100.
  EXPECT_EQ(file.Skip(-100), -8);
  EXPECT_EQ(file.BytesAvailable(), 8);
  EXPECT_EQ(file.Skip(3), 3);
  EXPECT_EQ(file.Read(out, -1), 0);
  // The read of -1 bytes must not move the position, so this one still gets byte 3.
  EXPECT_EQ(file.Read(out, 1), 1);
  EXPECT_EQ(out[0], 3);
  EXPECT_FALSE(FeImage("", data, 8).IsValid());
  EXPECT_FALSE(FeImage("f", nullptr, 8).IsValid());
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(file.Read(out, 1), 0);
}

}  // namespace
