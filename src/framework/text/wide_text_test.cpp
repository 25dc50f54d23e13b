/*
 * Checks the wide-text writers against exact output and against ranges too small for it. The
 * fixture routes text lookups to a map that each test fills, and takes the hook out again
 * afterwards. The final test runs without the fixture, because it needs the initial hook that goes
 * through the string-table finder.
 */
#include "framework/text/wide_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/text/name_hash.h"

namespace {

// The hook is a plain function pointer, so the running test's map is reached through this global.
// It is set only between SetUp and TearDown.
std::map<std::string, std::u16string>* g_texts = nullptr;
const char16_t* Lookup(const char* key, void*) {
  auto it = g_texts->find(key);
  return it == g_texts->end() ? nullptr : it->second.c_str();
}

class WideText : public testing::Test {
 protected:
  void SetUp() override {
    g_texts = &texts_;
    SetStringLookupHook(Lookup, nullptr);
  }
  void TearDown() override {
    // Putting the initial hook back before clearing g_texts keeps later lookups from reaching a
    // null map.
    SetStringLookupHook(nullptr, nullptr);
    g_texts = nullptr;
  }
  std::map<std::string, std::u16string> texts_;
};

std::u16string Pattern(const std::u16string& pattern, std::initializer_list<std::u16string> args) {
  WideRange ranges[9];
  int n = 0;
  // The ranges point into the caller's strings, which live until the call returns. There is room
  // for nine arguments, and no more may be passed.
  for (const std::u16string& a : args) ranges[n++] = WideRange{a.data(), a.data() + a.size()};
  char16_t out[256];
  char16_t* end = ExpandTextArguments(WideRange{pattern.data(), pattern.data() + pattern.size()}, ranges,
                                      static_cast<uint32_t>(n), WideOutput{out, out + 256});
  return std::u16string(out, end);
}

TEST_F(WideText, Patterns) {
  texts_["TITLE"] = u"Garden";
  EXPECT_EQ(Pattern(u"%2 of %1 (100%%)", {u"3", u"7"}), u"7 of 3 (100%)");
  // Only two arguments exist, so "%9" stays as written.
  EXPECT_EQ(Pattern(u"%9 and %1", {u"a", u"b"}), u"%9 and a");
  EXPECT_EQ(Pattern(u"%1!", {u"$TITLE"}), u"Garden!");
  EXPECT_EQ(Pattern(u"%1!", {u"$$TITLE"}), u"$$TITLE!");
  EXPECT_EQ(Pattern(u"[%1]", {u"$MISSING"}), u"[]");
  EXPECT_EQ(Pattern(u"100%% %1", {}), u"100%% %1") << "no arguments: copied unchanged";
  // A "%" at the very end has no unit after it and is copied.
  EXPECT_EQ(Pattern(u"end %", {u"x"}), u"end %");
}

// The cases sit on the edges: the first value with a separator, padding with and without one, zero
// with no minimum, and the one value whose negation does not fit 32 bits.
TEST_F(WideText, Integers) {
  texts_["ThousandsSeparator"] = u",";
  struct Case {
    int32_t value;
    uint32_t min;
    std::u16string text;
  } cases[] = {
      {1234567, 0, u"1,234,567"},
      {-1000, 0, u"-1,000"},
      {5, 3, u"005"},
      {999, 0, u"999"},
      {0, 0, u""},
      {5, 4, u"0,005"},
      {INT32_MIN, 0, u"-2,147,483,648"},
  };
  for (const Case& c : cases) {
    char16_t out[64];
    char16_t* end = FormatInteger(IntegerRequest{c.value, c.min}, WideOutput{out, out + 64});
    EXPECT_EQ(std::u16string(out, end), c.text) << c.value;
  }
  // With the separator text gone, the digits run together.
  texts_.erase("ThousandsSeparator");
  char16_t out[64];
  char16_t* end = FormatInteger(IntegerRequest{1234567, 0}, WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"1234567");
}

TEST_F(WideText, DatesAndTimes) {
  texts_["DateFormat"] = u"%3/%2/%1";
  texts_["TimeFormat"] = u"%1:%2";
  char16_t out[64];
  char16_t* end = FormatDate(DateRecord{2010, 10, 5}, WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"5/10/2010");
  end = FormatTime(TimeRecord{9, 5}, WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"09:05");
  // With no pattern the result is empty, so the returned end equals the start.
  texts_.clear();
  end = FormatDate(DateRecord{2010, 10, 5}, WideOutput{out, out + 64});
  EXPECT_EQ(end, out);
}

TEST_F(WideText, ListsRoundTrip) {
  texts_["SCORE"] = u"%1 scored %2";
  auto writer = [](void* context, WideOutput out) {
    return WidenText(static_cast<const char*>(context), out);
  };
  const ListWriter writers[] = {{writer, const_cast<char*>("Ann")}, {writer, const_cast<char*>("12")}};
  char16_t list[64];
  char16_t* list_end = WideFormatList("SCORE", writers, 2, WideOutput{list, list + 64});
  // The key comes first, and each argument follows its own separator.
  EXPECT_EQ(std::u16string(list, list_end), u"SCORE\u2028Ann\u202812");
  // The list is split from its first separator on.
  const char16_t* first = std::u16string_view(list, list_end - list).find(kListSeparator) + list;
  const std::u16string pattern = u"%1 scored %2";
  char16_t out[64];
  char16_t* end =
      FormatFromList(WideRange{first, list_end}, WideRange{pattern.data(), pattern.data() + pattern.size()},
                     WideOutput{out, out + 64});
  EXPECT_EQ(std::u16string(out, end), u"Ann scored 12");
}

// Runs the writers with every capacity from 0 to 23. The shorter outputs, such as the ten-unit
// date, fit at the upper capacities while others are still cut, so both outcomes are covered.
TEST_F(WideText, WritersNeverPassTheirEnd) {
  texts_["ThousandsSeparator"] = u".";
  // One argument expands to 100 units, far beyond the largest capacity, and the pattern uses it
  // three times.
  texts_["LONG"] = std::u16string(100, u'L');
  texts_["DateFormat"] = u"%1-%2-%3";
  const std::u16string pattern = u"%1%1%1";
  const std::u16string arg = u"$LONG";
  const WideRange args[] = {{arg.data(), arg.data() + arg.size()}};
  auto writer = [](void*, WideOutput out) { return WidenText("overlong writer text", out); };
  const ListWriter writers[] = {{writer, nullptr}, {writer, nullptr}};
  for (size_t capacity = 0; capacity < 24; ++capacity) {
    char16_t buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Output starts at buffer[1], so a '#' stands guard before the range and at least eight follow
    // it.
    const WideOutput out{buffer + 1, buffer + 1 + capacity};
    char16_t* results[] = {
        ExpandTextArguments(WideRange{pattern.data(), pattern.data() + pattern.size()}, args, 1, out),
        FormatInteger(IntegerRequest{-2000000000, 12}, out),
        FormatDate(DateRecord{2024, 12, 31}, out),
        WideFormatList("KEY", writers, 2, out),
        WidenText("a narrow text longer than the buffer", out),
        DecodeUtf8Text("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC and more text", out),
    };
    for (char16_t* r : results) {
      EXPECT_GE(r, out.current);
      EXPECT_LE(r, out.end);
      // With any room at all the result must stay below end, because the terminator stands there.
      // At capacity 0 nothing can be written and the result equals end.
      if (capacity > 0) {
        EXPECT_LT(r, out.end);
      }
    }
    EXPECT_EQ(buffer[0], u'#');
    // buffer[capacity + 1] is the first unit at end, which no writer may touch.
    for (size_t i = capacity + 1; i < 32; ++i) ASSERT_EQ(buffer[i], u'#') << "capacity " << capacity;
  }
}

TEST_F(WideText, WidenAndDecode) {
  char16_t out[32];
  char16_t* end = WidenText("A\xE9", WideOutput{out, out + 32});
  EXPECT_EQ(std::u16string(out, end), std::u16string({u'A', char16_t{0xFFE9}}));
  // One-, two- and three-byte characters decode normally. The four-byte one lies beyond U+FFFF and
  // gives a single U+FFFD, and the lone C3 at the end gives the second.
  end = DecodeUtf8Text("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3", WideOutput{out, out + 32});
  EXPECT_EQ(std::u16string(out, end), std::u16string({u'A', 0xE9, 0x20AC, 0xFFFD, 0xFFFD}));
  end = DecodeUtf8Text("\xC0\xAF", WideOutput{out, out + 32});
  EXPECT_EQ(std::u16string(out, end), std::u16string({0xFFFD})) << "overlong form refused";
}

// Relies on the initial hook being in place and on no finder being installed at the start.
TEST(TextLookupHook, InitialHookAsksTheStringTables) {
  EXPECT_EQ(LookupText("TITLE"), nullptr) << "no tables loaded";
  SetStringTableFinder(
      [](uint32_t hash) -> const char16_t* { return hash == HashNameNoCase("title") ? u"Garden" : nullptr; });
  // "Title" finds the entry for "title", since the key's hash folds case.
  EXPECT_EQ(std::u16string(LookupText("Title")), u"Garden");
  EXPECT_EQ(LookupText("Other"), nullptr);
  // The finder is process-wide, so it is removed for the tests that follow.
  SetStringTableFinder(nullptr);
}

}  // namespace
