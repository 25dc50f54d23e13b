#include "boot/draw/glyph_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using glyph_text::kReplacement;

std::vector<char32_t> Decode(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    out.push_back(glyph_text::NextCodePoint(text.data(), text.size(), &at));
    EXPECT_GT(at, before);
    EXPECT_LE(at, text.size());
  }
  return out;
}

// Well-formed sequences of each length decode to their code point; every
// malformed one gives one replacement and decoding goes on at the next
// byte, so the letters after it survive.
TEST(GlyphTextTest, DecodesUtf8AndReplacesWhatIsNot) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<char32_t> want;
  };
  const Case cases[] = {
      {"ascii", "Rn!", {'R', 'n', '!'}},
      {"two bytes", "R\xC3\xA4tsel", {'R', 0xE4, 't', 's', 'e', 'l'}},
      {"three bytes", "\xE2\x82\xAC\xE2\x80\xA6", {0x20AC, 0x2026}},
      {"four bytes", "\xF0\x9F\x98\x80x", {0x1F600, 'x'}},
      {"stray continuation",
       "a\x80"
       "b",
       {'a', kReplacement, 'b'}},
      {"cut short at the end", "a\xC3", {'a', kReplacement}},
      {"cut short by a letter", "\xE2\x82z", {kReplacement, kReplacement, 'z'}},
      {"overlong", "\xC0\xAF", {kReplacement, kReplacement}},
      {"surrogate", "\xED\xA0\x80", {kReplacement, kReplacement, kReplacement}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {kReplacement, kReplacement, kReplacement, kReplacement}},
      {"never a lead byte", "\xFF\xFE", {kReplacement, kReplacement}},
      {"Latin-1 byte, not UTF-8", "caf\xE9", {'c', 'a', 'f', kReplacement}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.text), c.want) << c.name;
  // A size shorter than the string stops the decoder there.
  std::size_t at = 0;
  EXPECT_EQ(glyph_text::NextCodePoint("\xC3\xA4", 1, &at), kReplacement);
  EXPECT_EQ(at, 1u);
}

// The ink of a cell of the Latin sheet, as a 10 x 14 picture.
std::vector<bool> CellInk(int cell) {
  const std::vector<std::uint32_t>& sheet = glyph_text::LatinSheet();
  std::vector<bool> ink;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 10; ++x)
      ink.push_back(sheet[static_cast<std::size_t>(cell / 16 * 16 + 1 + y) * glyph_text::kSheetWidth +
                          static_cast<std::size_t>(cell % 16 * 16 + 3 + x)] != 0);
  return ink;
}

// Every letter and sign the French and German texts use has a glyph of its
// own: none is the replacement's, no two are alike, and each has ink.
TEST(GlyphTextTest, FrenchAndGermanLettersHaveTheirOwnGlyphs) {
  const char32_t letters[] = {0xC0, 0xC2,  0xC4,  0xC7,   0xC8,   0xC9,   0xCA,   0xCB,   0xCE,  0xCF, 0xD4,
                              0xD6, 0xD9,  0xDB,  0xDC,   0xDF,   0xE0,   0xE2,   0xE4,   0xE7,  0xE8, 0xE9,
                              0xEA, 0xEB,  0xEE,  0xEF,   0xF4,   0xF6,   0xF9,   0xFB,   0xFC,  0xFF, 0xAB,
                              0xBB, 0x152, 0x153, 0x2019, 0x201C, 0x201D, 0x201E, 0x2026, 0x20AC};
  const int replacement = glyph_text::LatinCell(kReplacement);
  const std::vector<bool> blank(140, false);
  std::vector<std::vector<bool>> seen = {CellInk(replacement)};
  EXPECT_NE(seen[0], blank);
  for (char32_t c : letters) {
    const int cell = glyph_text::LatinCell(c);
    ASSERT_GE(cell, 0) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_LT(cell, 128);
    const std::vector<bool> ink = CellInk(cell);
    EXPECT_NE(ink, blank) << std::hex << static_cast<std::uint32_t>(c);
    for (const std::vector<bool>& other : seen)
      EXPECT_NE(ink, other) << std::hex << static_cast<std::uint32_t>(c);
    seen.push_back(ink);
  }
  // What the sheet lacks shows the replacement.
  for (char32_t c : {char32_t{0x4E2D}, char32_t{0x1F600}, char32_t{0x7F}, char32_t{0xBD}, kReplacement})
    EXPECT_EQ(glyph_text::LatinCell(c), replacement) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
