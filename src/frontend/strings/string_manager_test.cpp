#include "frontend/strings/string_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/locale/locale.h"
#include "framework/text/wide_text.h"

namespace {

const char16_t* FakeTables(const char* key) {
  if (std::strcmp(key, "GUI_YES") == 0) return u"Yes";
  if (std::strcmp(key, "SHARED") == 0) return u"table text";
  return nullptr;
}

std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : u"<null>"; }

class StringManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StringManager::SetTableLookup(&FakeTables);
    manager.Start();
  }
  void TearDown() override {
    manager.Stop();
    StringManager::SetTableLookup(nullptr);
  }
  StringManager::Manager manager;
};

TEST_F(StringManagerTest, LookupOrderTablesThenDynamicThenTheName) {
  ASSERT_TRUE(StringManager::SetDynamicString("$FeMessage", u"Hello"));
  ASSERT_TRUE(StringManager::SetDynamicString("$SHARED", u"dynamic text"));
  struct Case {
    const char* key;
    std::u16string want;
  } cases[] = {
      {"$GUI_YES", u"Yes"},              // table hit
      {"$FeMessage", u"Hello"},          // dynamic hit
      {"$SHARED", u"table text"},        // tables win over dynamic strings
      {"$MISSING_KEY", u"MISSING_KEY"},  // a miss shows its name
      {"$caf\xC3\xA9", u"caf\u00E9"},    // the name is read as UTF-8
      {"$bad\xFF", u"bad\uFFFD"},        // malformed UTF-8 is replaced
      {"$$GUI_YES", u"<null>"},          // "$$" is no key
      {"GUI_YES", u"<null>"},            // nor is a text without "$"
  };
  for (const Case& c : cases) EXPECT_EQ(Text(StringManager::Lookup(c.key)), c.want) << c.key;
  // The fallback is cut to 255 units.
  const std::string longKey = "$" + std::string(400, 'k');
  EXPECT_EQ(Text(StringManager::Lookup(longKey.c_str())).size(), 255u);
  // The hook used by argument expansion: the same order, key names without "$".
  EXPECT_EQ(Text(StringManager::LookupHook("SHARED", &manager)), u"table text");
  EXPECT_EQ(Text(LookupText("FeMessage")), u"Hello");
}

// Argument expansion and number grouping read the language's patterns and
// separator through the manager's hook, by name in any letter case, after
// the tables and the dynamic strings.
TEST_F(StringManagerTest, ExpansionAndNumbersFollowTheLanguageThroughTheHook) {
  Locale locale;
  locale.BuildLanguageNames();
  locale.SetLanguage("DE-DE");
  struct Case {
    const char* name;
    std::u16string want;
  } cases[] = {
      {"ThousandsSeparator", u"\u00A0"},
      {"THOUSANDSSEPARATOR", u"\u00A0"},
      {"dateformat", u"%3.%2.%1"},
      {"TimeFormat", u"%1:%2"},
      {"NumberFormat", u"<null>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(StringManager::LookupHook(c.name, &manager)), c.want) << c.name;

  char16_t out[64];
  char16_t* end = FormatInteger({1234567, 0}, WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"1\u00A0234\u00A0567");
  locale.SetLanguage("EN-GB");
  end = FormatInteger({1234567, 0}, WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"1,234,567");
  // A dynamic string of that name comes before the language's.
  ASSERT_TRUE(StringManager::SetDynamicString("$ThousandsSeparator", u"'"));
  end = FormatInteger({1234567, 0}, WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"1'234'567");

  // "$" arguments are looked up as keys; "$$" ones are shown as they are.
  ASSERT_TRUE(StringManager::SetDynamicString("$PLAYER", u"Ada"));
  const std::u16string pattern = u"%1 and %2 (100%%)";
  const std::u16string a = u"$PLAYER", b = u"$$PLAYER";
  const WideRange args[2] = {{a.data(), a.data() + a.size()}, {b.data(), b.data() + b.size()}};
  end = ExpandTextArguments(WideRange{pattern.data(), pattern.data() + pattern.size()}, args, 2,
                            WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"Ada and $$PLAYER (100%)");
}

TEST_F(StringManagerTest, SetReplacesRemoveDeletesAndBadNamesChangeNothing) {
  EXPECT_TRUE(StringManager::SetDynamicString("$Title", u"one"));
  EXPECT_TRUE(StringManager::SetDynamicString("$Title", "two"));
  EXPECT_EQ(manager.Count(), 1);
  EXPECT_EQ(Text(StringManager::FindDynamicString("Title")), u"two");
  EXPECT_EQ(StringManager::FindDynamicString("title"), nullptr);  // names compare exactly
  StringManager::RemoveDynamicString("$Title");
  EXPECT_EQ(StringManager::FindDynamicString("Title"), nullptr);
  EXPECT_EQ(manager.LiveAllocations(), 0);
  StringManager::RemoveDynamicString("$Title");  // not set: nothing happens

  EXPECT_FALSE(StringManager::SetDynamicString("$$Title", u"x"));
  EXPECT_FALSE(StringManager::SetDynamicString("Title", u"x"));
  EXPECT_FALSE(StringManager::SetDynamicString(nullptr, u"x"));
  EXPECT_EQ(manager.Count(), 0);
}

TEST_F(StringManagerTest, LongNarrowValuesAreCutAndAFullHeapRefusesWithoutLosingWhatIsSet) {
  const std::string narrow(2000, 'n');
  ASSERT_TRUE(StringManager::SetDynamicString("$Long", narrow.c_str()));
  EXPECT_EQ(Text(StringManager::FindDynamicString("Long")).size(),
            StringManager::Manager::kNarrowValueMax - 1);

  const std::u16string big(3000, u'w');
  int accepted = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "$Big" + std::to_string(i);
    if (StringManager::SetDynamicString(name.c_str(), big.c_str())) ++accepted;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 10);
  EXPECT_EQ(Text(StringManager::FindDynamicString("Big0")), big);
  // A replacement that does not fit keeps the old value.
  const std::u16string huge(20000, u'h');
  EXPECT_FALSE(StringManager::SetDynamicString("$Big0", huge.c_str()));
  EXPECT_EQ(Text(StringManager::FindDynamicString("Big0")), big);
  manager.Clear();
  EXPECT_EQ(manager.LiveAllocations(), 0);
}

TEST_F(StringManagerTest, FormatWideTextFillsTheMarkers) {
  struct Case {
    std::u16string pattern;
    std::u16string want;
  } cases[] = {
      {u"[x1] [x2]", u"7 0"},
      {u"a[x3]b[x1]", u"a0b7"},
      {u"[x4] [x1", u"[x4] [x1"},
      {u"[X1]", u"[X1]"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(FormatWideText(&manager, "$Count", c.pattern.c_str(), 7));
    EXPECT_EQ(Text(StringManager::FindDynamicString("Count")), c.want);
  }
  const std::u16string longPattern(600, u'[');
  ASSERT_TRUE(FormatWideText(&manager, "$Count", longPattern.c_str(), 7));
  EXPECT_EQ(Text(StringManager::FindDynamicString("Count")).size(), 255u);
}

}  // namespace
