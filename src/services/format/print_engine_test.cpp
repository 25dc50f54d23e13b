/*
 * Pins the formatter down in two ways: tables of literal results for the forms where it departs
 * from C, and a sweep that compares it with std::snprintf for the forms both share. Most checks go
 * through Format, which also holds the returned length against the text. The truncation test calls
 * Snprintf directly, because it needs small buffers and lengths that differ from what was written.
 */
#include "services/format/print_engine.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qn::core {
namespace {

// The length check holds only for output that fits the 4096 bytes and has no zero byte in it, so
// tests of cut text cannot use this helper.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[4096];
  const int32_t n = Snprintf(buffer, sizeof(buffer), format, args...);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer)) << format;
  return buffer;
}

TEST(PrintEngineTest, IntegerFormsAndTheAdditions) {
  const struct {
    const char* format;
    long long value;
    const char* expected;
  } cases[] = {
      {"%05d", 42, "00042"},  {"%05d", -42, "-0042"},     {"%+d", 5, "+5"},      {"% d", 5, " 5"},
      {"%+ d", 5, "+5"},      {"%#x", 255, "0xff"},       {"%#X", 255, "0XFF"},  {"%#o", 8, "010"},
      {"%#o", 0, "0"},        {"%b", 5, "101"},           {"%#b", 5, "0b101"},   {"%#06b", 5, "0b0101"},
      {"%.0d", 0, ""},        {"%.0d", -3, "-3"},         {"%#.0x", 0, "0x0"},   {"%08.3d", 7, "     007"},
      {"%-5d|", 3, "3    |"}, {"%-05d|", 3, "3    |"},    {"%hhd", 0x1FF, "-1"}, {"%hd", 0x18000, "-32768"},
      {"%I8u", 0x1FF, "255"}, {"%I16x", 0x12345, "2345"}, {"%I32d", -7, "-7"},   {"%5%|", 0, "%|"},
  };
  // The values go in as int, the type these conversions fetch. 0x1FF then shows the narrowing:
  // %hhd keeps the low byte 0xFF, which is -1, and %I8u prints the same byte as 255.
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.format, static_cast<int>(c.value)), c.expected) << c.format;
  }
  EXPECT_EQ(Format("%I64x", 0x123456789ABCDEFll), "123456789abcdef");
  EXPECT_EQ(Format("%lld", std::numeric_limits<long long>::min()), "-9223372036854775808");
  EXPECT_EQ(Format("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
  // A negative width taken from '*' means left-justified, here in 4 columns.
  EXPECT_EQ(Format("%*d|", -4, 1), "1   |");
  // C would treat the negative precision as absent and print "0".
  EXPECT_EQ(Format("%.*d", -2, 0), "") << "a negative precision counts as 0";
  EXPECT_EQ(Format("\\x%04x", 0x2028), "\\x2028");
  // 2^100 is 16^25, so the text is a 1 followed by 25 hex digits, the last being 5. A value cut to
  // 64 bits would print only "5".
  unsigned __int128 big = (static_cast<unsigned __int128>(1) << 100) + 5;
  EXPECT_EQ(Format("%I128x", big), "10000000000000000000000005");
}

// The rows sit on rounding edges. 2.5 is an exact tie and goes to the even 2, while 0.05 is stored
// slightly above its decimal value and so gives 0.1. 9.9996 rounds to 10.000, which has to carry
// into the exponent. %g of 1234567 keeps 7 digits where C would keep 6.
TEST(PrintEngineTest, FloatingForms) {
  const struct {
    const char* format;
    double value;
    const char* expected;
  } cases[] = {
      {"%12.4f", 3.14159, "      3.1416"},
      {"%#.0f", 3.0, "3."},
      {"%.0f", 2.5, "2"},
      {"%.0f", 3.5, "4"},
      {"%e", 0.0, "0.000000e+00"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 1234567.0, "1.234567e+06"},
      {"%g", 3.14159265, "3.141593"},
      {"%g", 0.0, "0"},
      {"%G", 1e-10, "1E-10"},
      {"%#g", 1.5, "1.500000"},
      {"%A", 1e20, "1E+20"},
      {"%f", NAN, "nan"},
      {"%E", -INFINITY, "-INF"},
      {"%+.1f", 0.05, "+0.1"},
      {"%.3e", 9.9996, "1.000e+01"},
      {"%f", 1e-320, "0.000000"},
      {"%.2f", -0.0, "-0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.value), c.expected) << c.format;
}

// 0xD83D is a lone high surrogate and comes out as the three bytes ED A0 BD. In %.2S the precision
// counts characters, not bytes: two of them make three bytes here.
TEST(PrintEngineTest, TextForms) {
  const char16_t wide[] = {u'A', 0xE9, 0x20AC, 0xD83D, 0};
  EXPECT_EQ(Format("%s|%.3s|%6s|%-6s|", "x", "abcdef", "ab", "ab"), "x|abc|    ab|ab    |");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%05s|%-05s|", "ab", "ab"), "   ab|ab   |") << "zero padding falls back for text";
  EXPECT_EQ(Format("%c%C%5c", 'a' + 256, 'b', 'c'), "ab    c");
  EXPECT_EQ(Format("%S|%ls|%.2S", wide, wide, wide),
            "A\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD|A\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD|A\xC3\xA9");
  EXPECT_EQ(Format("%hS", "narrow"), "narrow");
  EXPECT_EQ(Format("%S|", static_cast<const char16_t*>(nullptr)), "|");
}

TEST(PrintEngineTest, InvalidConversionsAreCopied) {
  EXPECT_EQ(Format("%2000d", 5), "%2000d");
  EXPECT_EQ(Format("%.2000f", 5.0), "%.2000f");
  EXPECT_EQ(Format("%Id", 5), "%Id");
  // An unknown conversion uses up no argument, so the 5 is still there for %d.
  EXPECT_EQ(Format("%y %d", 5), "%y 5");
  EXPECT_EQ(Format("end %"), "end %");
  EXPECT_EQ(Format("%-"), "%-");
  int stored = 77;
  EXPECT_EQ(Format("a%nb", &stored), "a%nb");
  EXPECT_EQ(Format("%hhn|%d", 9), "%hhn|9") << "%n takes no argument";
  EXPECT_EQ(stored, 77) << "nothing is stored through %n";
}

TEST(PrintEngineTest, TruncatesOnCharacterBoundariesAndAnswersTheFullLength) {
  char buffer[8];
  // The filler makes a missing terminator visible in the comparisons below.
  std::memset(buffer, 'Z', sizeof(buffer));
  // Capacity 4 leaves 3 bytes of text, which would split the two-byte character after "ab", so
  // that character is dropped whole.
  EXPECT_EQ(Snprintf(buffer, 4, "ab\xC3\xA9z"), 5);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(Snprintf(buffer, 5, "ab\xC3\xA9z"), 5);
  EXPECT_STREQ(buffer, "ab\xC3\xA9");
  EXPECT_EQ(Snprintf(buffer, 3, "%s!", "\xE2\x82\xAC"), 4);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Snprintf(buffer, 8, "%s", "\xF0\x9F\x98\x80xyz"), 7);
  EXPECT_STREQ(buffer, "\xF0\x9F\x98\x80xyz") << "fits whole: copied as it is";
  EXPECT_EQ(Snprintf(buffer, 3, "\xF0\x9F\x98\x80"), 4);
  EXPECT_STREQ(buffer, "") << "a 4-byte lead ends the cut";
  buffer[0] = 'Q';
  EXPECT_EQ(Snprintf(buffer, 0, "abc"), 3);
  EXPECT_EQ(buffer[0], 'Q') << "capacity 0 writes nothing";
  EXPECT_EQ(Snprintf(nullptr, 100, "%d-%s", 123, "xy"), 6);
  char large[64];
  // 2.25 is an exact tie and rounds to the even 2.2; "v=" and five columns make 7.
  EXPECT_EQ(Sprintf(large, "%s=%5.1f", "v", 2.25), 7);
  EXPECT_STREQ(large, "v=  2.2");
}

// The formats the game uses and the shared subset, against the C library.
TEST(PrintEngineTest, AgreesWithTheCLibrary) {
  std::mt19937_64 random(20261214);
  std::vector<long long> integers = {0,   1,    -1,    7,      42,         -42,
                                     255, 4096, 65535, -65536, 2147483647, -2147483647 - 1};
  // Shifts of 0 to 62 bits spread the values over all magnitudes instead of mostly huge ones.
  for (int i = 0; i < 200; ++i) integers.push_back(static_cast<long long>(random() >> (random() % 63)));
  const char* intFormats[] = {"%d",   "%5d",   "%04d",  "%-6d|", "%+d",     "% d",  "%x",      "%X",
                              "%o",   "%u",    "%.3d",  "%8.3d", "%-8.3x|", "%04x", "\\x%04x", "%+08d",
                              "% 7i", "%#10o", "%#08x", "%hd",   "%hhd",    "%hu",  "%hhx",    "%12u"};
  for (const char* format : intFormats) {
    for (long long v : integers) {
      const int value = static_cast<int>(v);
      if (value == 0 && std::strchr(format, '#') != nullptr) continue;  // '#' prefixes 0 here
      char expected[256];
      std::snprintf(expected, sizeof(expected), format, value);
      EXPECT_EQ(Format(format, value), expected) << format << " " << value;
    }
  }
  // Passing long long to the l, z and j forms relies on those types being 64 bits wide.
  const char* longFormats[] = {"%lld", "%llx", "%20lld", "%-20llu|", "%lx", "%ld", "%zu", "%jd"};
  for (const char* format : longFormats) {
    for (long long v : integers) {
      char expected[256];
      std::snprintf(expected, sizeof(expected), format, v);
      EXPECT_EQ(Format(format, v), expected) << format << " " << v;
    }
  }

  std::vector<double> doubles = {0.0,     -0.0,         0.5,     1.5,   2.5,       -2.5,   0.125,   0.375,
                                 1e-5,    123.456,      3.14159, 1e15,  1e22,      1e300,  -1e-300, DBL_MIN,
                                 DBL_MAX, DBL_TRUE_MIN, 0.1,     2.675, 1.0 / 3.0, 9.9995, 99999.5, 1e-7};
  for (int i = 0; i < 300; ++i) {
    // The shift leaves 53 bits, as many as a double holds, so the mantissa in [0, 1) is exact. The
    // exponent then ranges from -60 to 59.
    const double mantissa = std::ldexp(static_cast<double>(random() >> 11), -53);
    const int exponent = static_cast<int>(random() % 120) - 60;
    doubles.push_back((random() & 1 ? -1 : 1) * std::ldexp(mantissa, exponent));
  }
  // The g and a families are left out because their results differ from C's by design.
  const char* floatFormats[] = {"%f",       "%12.4f", "%6.2f", "%.0f",    "%#.0f", "%e",    "%.3e",  "%E",
                                "%-14.2e|", "%+f",    "% .3f", "%012.3f", "%.10f", "%.17e", "%.20f", "%+.0e"};
  for (const char* format : floatFormats) {
    for (double v : doubles) {
      char expected[2048];
      std::snprintf(expected, sizeof(expected), format, v);
      EXPECT_EQ(Format(format, v), expected) << format << " " << v;
    }
  }

  const char* texts[] = {"", "a", "hello", "a longer piece of text"};
  const char* textFormats[] = {"%s", "%10s|", "%-10s|", "%.3s", "%8.2s|", "%c%c"};
  for (const char* format : textFormats) {
    for (const char* t : texts) {
      char expected[256];
      // An empty text gives 'y', since a zero character would end the string early and fail the
      // length check in Format.
      if (std::strcmp(format, "%c%c") == 0) {
        std::snprintf(expected, sizeof(expected), format, 'x', t[0] == 0 ? 'y' : t[0]);
        EXPECT_EQ(Format(format, 'x', t[0] == 0 ? 'y' : t[0]), expected);
      } else {
        std::snprintf(expected, sizeof(expected), format, t);
        EXPECT_EQ(Format(format, t), expected) << format << " " << t;
      }
    }
  }
}

}  // namespace
}  // namespace qn::core
