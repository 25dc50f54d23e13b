/*
 * Checks language lookup, number and pattern formatting and SKU parsing on a `Locale` built fresh
 * for each fixture test. The fixture installs a host that answers from file-level variables, so a
 * test sets the user's language or font first and then calls the code. The host is put back to the
 * defaults afterwards, and the last test, which has no fixture, relies on them.
 */
#include "framework/locale/locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/wide_text.h"

namespace {

// These variables are globals because the host takes plain function pointers, so its lambdas
// cannot capture. Their values carry over from one test to the next; a test that depends on one
// sets it itself.
uint16_t g_langId = 0x0809;
int32_t g_charset = 0;
std::u16string g_title;

class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocaleHost host;
    host.user_default_lang_id = [] { return g_langId; };
    host.window_font_charset = [] { return g_charset; };
    host.set_window_title = [](const char16_t* title) { g_title = title; };
    host.read_time = [](bool local, DateTimeRecord* record) {
      for (int i = 0; i < 8; ++i) record->fields[i] = local ? 100 + i : i;
    };
    SetLocaleHost(host);
    locale_.BuildLanguageNames();
  }
  void TearDown() override { SetLocaleHost(LocaleHost()); }

  // The buffer has one element more than the capacity passed on. That element holds '#', and
  // finding it changed means the formatter wrote past its limit.
  std::u16string Format(const char* code, int32_t value, size_t capacity = 32) {
    locale_.SetLanguage(code);
    std::vector<char16_t> buffer(capacity + 1, u'#');
    locale_.FormatNumber(buffer.data(), capacity, value);
    EXPECT_EQ(buffer[capacity], u'#') << "wrote past the capacity";
    return std::u16string(buffer.data());
  }

  Locale locale_;
};

TEST_F(LocaleTest, UserDefaultLanguageFindsItsRow) {
  struct Case {
    uint16_t langId;
    const char* code;
  };
  // EN-GB, DE-DE and ZH-CN match exactly. 0x0C0C is found through its primary language and gives
  // FR-FR, and 0x0411 has no related row and ends at row 0, EN-US.
  const Case cases[] = {
      {0x0809, "EN-GB"}, {0x0C0C, "FR-FR"}, {0x0411, "EN-US"}, {0x0407, "DE-DE"}, {0x0804, "ZH-CN"}};
  for (const Case& c : cases) {
    g_langId = c.langId;
    EXPECT_STREQ(Locale::FindUserLocaleEntry().code, c.code) << std::hex << c.langId;
  }
  EXPECT_EQ(LangIdFromPosixLocale("fr_CA.UTF-8"), 0x0C0C);
  EXPECT_EQ(LangIdFromPosixLocale("de_DE@euro"), 0x0407);
  EXPECT_EQ(LangIdFromPosixLocale("C"), 0x0409);
}

TEST_F(LocaleTest, WindowTitleFallsBackWithoutAFont) {
  g_title.clear();
  // A negative character set stands for a window without a font, which selects row 0 whatever code
  // is given. The code is in lower case, which the title lookup accepts.
  g_charset = -1;
  Locale::SetWindowTitle("ru-ru");
  EXPECT_EQ(g_title, u"Zanvil\u2122");
}

TEST_F(LocaleTest, LanguageCodesAndPendingCode) {
  EXPECT_STREQ(locale_.GetLanguageCode(), "EN-GB");
  EXPECT_EQ(locale_.LanguageNames().size(), 25u);
  EXPECT_EQ(locale_.LanguageNames().at("RU-RU"), u"\u0050\u0079\u0063\u0063\u03BA\u0438\u0439");
  const std::pair<const char*, const char*> cases[] = {
      {"EN-US", "US"}, {"EN-GB", "EN"}, {"FR-CA", "FR"}, {"X", "X"}};
  for (const auto& [code, two] : cases) {
    locale_.SetLanguage(code);
    EXPECT_STREQ(locale_.GetLanguageCode2(), two) << code;
  }
  // A code of 63 characters is the shortest one refused, so the "X" from the loop above must still
  // be in place.
  locale_.SetLanguage(std::string(63, 'A').c_str());
  EXPECT_STREQ(locale_.GetLanguageCode(), "X");
  locale_.SetPendingLanguage("DE-DE");
  // The short code is read first on purpose: either getter has to take over the pending language,
  // not just the one for the full code.
  EXPECT_STREQ(locale_.GetLanguageCode2(), "DE");
  EXPECT_STREQ(locale_.GetLanguageCode(), "DE-DE");
}

TEST_F(LocaleTest, NumbersAreGroupedForTheLanguage) {
  struct Case {
    const char* code;
    int32_t value;
    std::u16string expected;
  };
  // The Czech pair lies on both sides of the 10000 limit for grouping. -123 shows that the sign
  // does not count as a digit, since it would otherwise get a separator, and the smallest 32-bit
  // value checks that changing its sign does not overflow.
  const Case cases[] = {
      {"EN-GB", 1234, u"1,234"},
      {"DE-DE", 1234, u"1.234"},
      {"IT-IT", 1234, u"1234"},
      {"CS-CZ", 1234, u"1234"},
      {"FR-FR", 1234, u"1\u00A0234"},
      {"CS-CZ", 12345, u"12\u00A0345"},
      {"EN-GB", 0, u"0"},
      {"EN-GB", 123, u"123"},
      {"EN-GB", 1234567, u"1,234,567"},
      {"RU-RU", 100000, u"100\u00A0000"},
      {"EN-GB", -123, u"-123"},
      {"EN-GB", -1234, u"-1,234"},
      {"DE-DE", -2147483647 - 1, u"-2.147.483.648"},
      {"IT-IT", -1234, u"-1234"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.code, c.value), c.expected) << c.code << " " << c.value;
}

// The cases come in pairs around the exact fit. "1,234" has five characters and needs a capacity
// of 6, so 5 gives the marker cut to four characters. 1234567890 has ten digits and three
// separators and needs 14, so 13 fails.
TEST_F(LocaleTest, SmallBuffersGetTheTerminatedOverrunText) {
  EXPECT_EQ(Format("EN-GB", 1234, 6), u"1,234");
  EXPECT_EQ(Format("EN-GB", 1234, 5), u"_BUF");
  EXPECT_EQ(Format("EN-GB", -1234, 6), u"_BUFF");
  EXPECT_EQ(Format("IT-IT", 1234, 4), u"_BU");
  EXPECT_EQ(Format("EN-GB", 1, 1), u"");
  EXPECT_EQ(Format("EN-GB", 123456789, 20), u"123,456,789");
  EXPECT_EQ(Format("EN-GB", 1234567890, 14), u"1,234,567,890");
  EXPECT_EQ(Format("EN-GB", 1234567890, 13), u"_BUFFER OVER");
}

TEST_F(LocaleTest, PatternsFollowTheLanguage) {
  struct Case {
    const char* code;
    std::u16string date, time, thousands;
  };
  // JA-JP is in none of the lists and so shows the fallback patterns.
  const Case cases[] = {
      {"EN-US", u"%2/%3/%1", u"%1:%2", u","},      {"CS-CZ", u"%3.\u00A0%2.\u00A0%1", u"%1:%2", u"\u00A0"},
      {"FI-FI", u"%3.%2.%1", u"%1.%2", u"\u00A0"}, {"SV-SE", u"%1-%2-%3", u"%1:%2", u"\u00A0"},
      {"JA-JP", u"%3/%2/%1", u"%1:%2", u","},
  };
  for (const Case& c : cases) {
    locale_.SetLanguage(c.code);
    EXPECT_EQ(std::u16string(locale_.GetDatePattern()), c.date) << c.code;
    EXPECT_EQ(std::u16string(locale_.GetTimePattern()), c.time) << c.code;
    EXPECT_EQ(std::u16string(locale_.GetNumberSeparators()), c.thousands) << c.code;
  }
}

// The ranges point into the strings of `values`, so the loop must go by reference; a copy in the
// loop would be gone before the expansion. The values are given in the order of the placeholders:
// year, month, day, or hour, minute.
std::u16string Fill(const char16_t* pattern, std::vector<std::u16string> values) {
  std::vector<WideRange> args;
  for (const std::u16string& value : values) args.push_back({value.data(), value.data() + value.size()});
  char16_t buffer[64];
  ExpandTextArguments(MakeWideRange(pattern), args.data(), static_cast<uint32_t>(args.size()),
                      {buffer, buffer + 64});
  return buffer;
}

TEST_F(LocaleTest, DatesAndTimesReadInTheLanguagesOrder) {
  const std::vector<std::u16string> date = {u"2026", u"12", u"14"};
  const std::vector<std::u16string> time = {u"09", u"05"};
  locale_.SetLanguage("EN-US");
  EXPECT_EQ(Fill(locale_.GetDatePattern(), date), u"12/14/2026");
  locale_.SetLanguage("DE-DE");
  EXPECT_EQ(Fill(locale_.GetDatePattern(), date), u"14.12.2026");
  locale_.SetLanguage("HU-HU");
  EXPECT_EQ(Fill(locale_.GetDatePattern(), date), u"2026/12/14");
  locale_.SetLanguage("NO-NO");
  EXPECT_EQ(Fill(locale_.GetTimePattern(), time), u"09.05");
  locale_.SetLanguage("EN-GB");
  EXPECT_EQ(Fill(locale_.GetTimePattern(), time), u"09:05");
}

std::string SkuText(const std::vector<std::string>& lines) {
  std::string text;
  // The zero is added as a character, so it becomes part of the string and of its size, as the
  // parser needs to find the end of each line.
  for (const std::string& line : lines) text += line + '\0';
  return text;
}

TEST_F(LocaleTest, SkuTextChoosesTheStartLanguage) {
  // "COMMENT" matches no known prefix and is passed over, and DE-DE comes after "EOF", so it must
  // not be available.
  std::string text = SkuText({"SKUKEY KEY-1", "SKUCODE CODE-1", "COMMENT", "LANGUAGE:FR-FR", "LANGUAGE:EN-GB",
                              "EOF", "LANGUAGE:DE-DE"});
  locale_.ParseSkuText(text.data(), text.size());
  EXPECT_STREQ(locale_.SkuKey(), "KEY-1");
  EXPECT_STREQ(locale_.SkuCode(), "CODE-1");
  EXPECT_TRUE(locale_.IsLanguageAvailable("EN-GB"));
  EXPECT_FALSE(locale_.IsLanguageAvailable("DE-DE"));
  EXPECT_FALSE(locale_.IsLanguageAvailable(nullptr));
  g_langId = 0x0809;
  EXPECT_STREQ(locale_.ChooseStartLanguage(), "EN-GB");
  // The user's language is now German, which this SKU does not list as available, so the choice
  // falls to its first language.
  g_langId = 0x0407;
  EXPECT_STREQ(locale_.ChooseStartLanguage(), "FR-FR");
  locale_.ClearSkuLanguages();
  EXPECT_EQ(locale_.ChooseStartLanguage(), nullptr);
}

TEST_F(LocaleTest, SkuTextIsReadOnlyWithinItsBounds) {
  std::vector<std::string> lines;
  // One language more than the 32 that are kept: L31 takes the last place and L32 is dropped. The
  // SKUKEY line after them proves that parsing goes on with a full list, and its 40 characters are
  // cut to 31.
  for (int i = 0; i < 33; ++i) lines.push_back("LANGUAGE:L" + std::to_string(i));
  lines.push_back("SKUKEY " + std::string(40, 'K'));
  std::string text = SkuText(lines);
  // No "EOF" line, and a last line without its terminator.
  text += "LANGUAGE:UNTERMINATED";
  locale_.ParseSkuText(text.data(), text.size());
  EXPECT_STREQ(locale_.SkuLanguage(31), "L31");
  EXPECT_FALSE(locale_.IsLanguageAvailable("L32"));
  EXPECT_FALSE(locale_.IsLanguageAvailable("UNTERMINATED"));
  EXPECT_EQ(std::string(locale_.SkuKey()), std::string(31, 'K'));
  // A null text is accepted and still clears the languages of the previous parse.
  locale_.ParseSkuText(nullptr, 0);
  EXPECT_EQ(locale_.SkuLanguage(0), nullptr);
}

// Uses no fixture, so the time comes from the default host and its clock. Only wide bounds can be
// checked: a year from 2000 on and a month from 1 to 12, which would fail if the C library's
// offsets were not corrected.
TEST(LocaleFunctionsTest, AspectClassAndDateCapture) {
  EXPECT_EQ(GetAspectRatioClass(16.0f / 9.0f), 1);
  EXPECT_EQ(GetAspectRatioClass(4.0f / 3.0f), 0);
  EXPECT_EQ(GetAspectRatioClass(16.0f / 10.0f), 2);
  DateTimeRecord record;
  CaptureDateTime(&record, true);
  EXPECT_GE(record.fields[0], 2000);
  EXPECT_GE(record.fields[1], 1);
  EXPECT_LE(record.fields[1], 12);
}

}  // namespace
