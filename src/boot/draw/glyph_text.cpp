#include "boot/draw/glyph_text.h"

#include <cstring>

#include "shadercore/capture/console_font.h"
#include "shadercore/textures/engine_image.h"

namespace glyph_text {

namespace {

constexpr int kInkLeft = 3, kInkTop = 1, kInkWidth = 10, kInkHeight = 14;
constexpr int kReplacementCell = 0x01;

// A 10 x 14 texel letter, row by row.
struct Ink {
  bool on[kInkHeight][kInkWidth] = {};
};

// Letters of 5 x 7 dots drawn two texels a dot, as the console font's are:
// rows from the top, bit 4 the leftmost dot.
struct Dots {
  int cell;
  std::uint8_t rows[7];
};
constexpr Dots kSigns[] = {
    {0x00, {0x06, 0x09, 0x1C, 0x08, 0x1C, 0x09, 0x06}},  // euro
    {0x04, {0x00, 0x00, 0x00, 0x00, 0x1B, 0x09, 0x12}},  // low double quote
    {0x05, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15}},  // ellipsis
    {0x0B, {0x00, 0x02, 0x04, 0x08, 0x04, 0x02, 0x00}},  // single left angle quote
    {0x0C, {0x0F, 0x14, 0x14, 0x17, 0x14, 0x14, 0x0F}},  // OE
    {0x11, {0x04, 0x08, 0x0C, 0x00, 0x00, 0x00, 0x00}},  // left single quote
    {0x12, {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},  // right single quote
    {0x13, {0x09, 0x12, 0x1B, 0x00, 0x00, 0x00, 0x00}},  // left double quote
    {0x14, {0x1B, 0x09, 0x12, 0x00, 0x00, 0x00, 0x00}},  // right double quote
    {0x16, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},  // en dash
    {0x17, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},  // em dash
    {0x1B, {0x00, 0x08, 0x04, 0x02, 0x04, 0x08, 0x00}},  // single right angle quote
    {0x1C, {0x00, 0x00, 0x0A, 0x15, 0x17, 0x14, 0x0B}},  // oe
    {0x21, {0x04, 0x00, 0x04, 0x04, 0x04, 0x04, 0x04}},  // inverted !
    {0x22, {0x04, 0x0E, 0x15, 0x14, 0x15, 0x0E, 0x04}},  // cent
    {0x23, {0x06, 0x09, 0x08, 0x1E, 0x08, 0x09, 0x16}},  // pound
    {0x24, {0x00, 0x11, 0x0E, 0x0A, 0x0E, 0x11, 0x00}},  // currency
    {0x25, {0x11, 0x0A, 0x1F, 0x04, 0x1F, 0x04, 0x04}},  // yen
    {0x26, {0x04, 0x04, 0x04, 0x00, 0x04, 0x04, 0x04}},  // broken bar
    {0x27, {0x0E, 0x10, 0x0E, 0x11, 0x0E, 0x01, 0x0E}},  // section
    {0x28, {0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // diaeresis
    {0x2A, {0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00, 0x1F}},  // feminine ordinal
    {0x2B, {0x00, 0x05, 0x0A, 0x14, 0x0A, 0x05, 0x00}},  // left guillemet
    {0x2C, {0x00, 0x00, 0x00, 0x1F, 0x01, 0x01, 0x00}},  // not
    {0x2D, {0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00}},  // soft hyphen
    {0x2F, {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // macron
    {0x30, {0x0C, 0x12, 0x12, 0x0C, 0x00, 0x00, 0x00}},  // degree
    {0x31, {0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x1F}},  // plus-minus
    {0x32, {0x0C, 0x02, 0x04, 0x0E, 0x00, 0x00, 0x00}},  // superscript 2
    {0x33, {0x0C, 0x02, 0x0C, 0x02, 0x0C, 0x00, 0x00}},  // superscript 3
    {0x34, {0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},  // acute
    {0x35, {0x00, 0x00, 0x11, 0x11, 0x13, 0x1D, 0x10}},  // micro
    {0x36, {0x0F, 0x1D, 0x1D, 0x0D, 0x05, 0x05, 0x05}},  // pilcrow
    {0x37, {0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00, 0x00}},  // middle dot
    {0x38, {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x08}},  // cedilla
    {0x39, {0x04, 0x0C, 0x04, 0x0E, 0x00, 0x00, 0x00}},  // superscript 1
    {0x3A, {0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x1F}},  // masculine ordinal
    {0x3B, {0x00, 0x14, 0x0A, 0x05, 0x0A, 0x14, 0x00}},  // right guillemet
    {0x3F, {0x04, 0x00, 0x04, 0x08, 0x10, 0x11, 0x0E}},  // inverted ?
    {0x46, {0x0F, 0x14, 0x14, 0x1F, 0x14, 0x14, 0x17}},  // AE
    {0x50, {0x1C, 0x12, 0x11, 0x1D, 0x11, 0x12, 0x1C}},  // eth
    {0x57, {0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00}},  // multiplication
    {0x58, {0x0F, 0x13, 0x15, 0x15, 0x15, 0x19, 0x1E}},  // O with stroke
    {0x5E, {0x10, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10}},  // thorn
    {0x5F, {0x0C, 0x12, 0x14, 0x12, 0x11, 0x11, 0x16}},  // sharp s
    {0x66, {0x00, 0x00, 0x1A, 0x05, 0x1F, 0x14, 0x0B}},  // ae
    {0x70, {0x0A, 0x04, 0x0A, 0x01, 0x0F, 0x11, 0x0E}},  // eth
    {0x77, {0x00, 0x04, 0x00, 0x1F, 0x00, 0x04, 0x00}},  // division
    {0x78, {0x00, 0x01, 0x0E, 0x13, 0x15, 0x19, 0x0E}},  // o with stroke
    {0x7E, {0x10, 0x10, 0x16, 0x19, 0x11, 0x1E, 0x10}},  // thorn
};

// Marks over a letter, two texel rows high.
enum Mark { kGrave, kAcute, kCircumflex, kTilde, kDiaeresis, kRing, kCedilla };
constexpr const char* kMarks[][2] = {
    {"..##......", "....##...."},  // grave
    {"......##..", "....##...."},  // acute
    {"....##....", "..##..##.."},  // circumflex
    {"...##..#..", "..#..##..."},  // tilde
    {"..##..##..", "..##..##.."},  // diaeresis
    {"...####...", "...#..#..."},  // ring
    {"....##....", "...##....."},  // cedilla, under the letter
};

// The capitals with a mark from 0xC0 on; the small letters 0x20 further on
// carry the same mark over their small letter. Zero where the sign is one
// of kSigns.
struct Marked {
  char base;
  Mark mark;
};
constexpr Marked kMarked[0x1E] = {
    {'A', kGrave},      {'A', kAcute},     {'A', kCircumflex}, {'A', kTilde},     {'A', kDiaeresis},
    {'A', kRing},       {0, kGrave},       {'C', kCedilla},    {'E', kGrave},     {'E', kAcute},
    {'E', kCircumflex}, {'E', kDiaeresis}, {'I', kGrave},      {'I', kAcute},     {'I', kCircumflex},
    {'I', kDiaeresis},  {0, kGrave},       {'N', kTilde},      {'O', kGrave},     {'O', kAcute},
    {'O', kCircumflex}, {'O', kTilde},     {'O', kDiaeresis},  {0, kGrave},       {0, kGrave},
    {'U', kGrave},      {'U', kAcute},     {'U', kCircumflex}, {'U', kDiaeresis}, {'Y', kAcute},
};

Ink FromDots(const std::uint8_t rows[7]) {
  Ink ink;
  for (int y = 0; y < kInkHeight; ++y)
    for (int x = 0; x < kInkWidth; ++x) ink.on[y][x] = ((rows[y / 2] >> (4 - x / 2)) & 1) != 0;
  return ink;
}

// The console font's letter `code`, read back from its sheet so the
// composed letters are the very same.
Ink ConsoleLetter(char code) {
  std::uint32_t size = 0;
  const std::uint8_t* font = ShaderCore::ConsoleFontData(&size);
  std::uint32_t imageAt = 0;
  std::memcpy(&imageAt, font + 12, 4);
  const std::uint8_t* texels = font + imageAt + ShaderCore::kEngineImageBlockHeaderBytes;
  const int left = code % 16 * 16 + kInkLeft, top = code / 16 * 16 + kInkTop;
  Ink ink;
  for (int y = 0; y < kInkHeight; ++y)
    for (int x = 0; x < kInkWidth; ++x)
      ink.on[y][x] =
          texels[static_cast<std::size_t>(top + y) * kSheetWidth + static_cast<std::size_t>(left + x)] != 0;
  return ink;
}

void PutMark(Mark mark, int top, Ink* ink) {
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < kInkWidth; ++x)
      if (kMarks[mark][y][x] == '#') ink->on[top + y][x] = true;
}

// A small letter keeps its body (its lower five dot rows) and takes the
// mark above it, one texel row clear of it. A capital fills all seven dot
// rows, so it gives up one: the first of two equal rows (a letter's
// straight stretch), else its middle; the mark goes in the freed top row.
// A cedilla hangs in the bottom row, the letter moved up to make room.
Ink Compose(char base, Mark mark) {
  const Ink letter = ConsoleLetter(base);
  const bool capital = base >= 'A' && base <= 'Z';
  Ink ink;
  if (!capital && mark != kCedilla) {
    for (int y = 4; y < kInkHeight; ++y) std::memcpy(ink.on[y], letter.on[y], sizeof ink.on[y]);
    PutMark(mark, 1, &ink);
    return ink;
  }
  if (!capital) {
    for (int y = 4; y < kInkHeight; ++y) std::memcpy(ink.on[y - 2], letter.on[y], sizeof ink.on[y]);
    PutMark(mark, 12, &ink);
    return ink;
  }
  int dropped = 3;
  for (int row = 1; row < 6; ++row) {
    if (std::memcmp(letter.on[row * 2], letter.on[row * 2 + 2], sizeof letter.on[0]) == 0) {
      dropped = row;
      break;
    }
  }
  const int first = mark == kCedilla ? 0 : 2;
  int out = first;
  for (int y = 0; y < kInkHeight; ++y) {
    if (y / 2 == dropped) continue;
    std::memcpy(ink.on[out++], letter.on[y], sizeof ink.on[y]);
  }
  PutMark(mark, mark == kCedilla ? 12 : 0, &ink);
  return ink;
}

// The replacement character: a hollow box filling the ink, unlike any
// letter, so a broken text is seen as broken.
Ink ReplacementInk() {
  Ink ink;
  for (int y = 0; y < kInkHeight; ++y)
    for (int x = 0; x < kInkWidth; ++x)
      ink.on[y][x] = y == 0 || y == kInkHeight - 1 || x == 0 || x == kInkWidth - 1;
  return ink;
}

struct Sheet {
  std::vector<std::uint32_t> texels;
  bool drawn[128] = {};
};

void PutCell(int cell, const Ink& ink, Sheet* sheet) {
  sheet->drawn[cell] = true;
  const int left = cell % 16 * 16 + kInkLeft, top = cell / 16 * 16 + kInkTop;
  for (int y = 0; y < kInkHeight; ++y)
    for (int x = 0; x < kInkWidth; ++x)
      if (ink.on[y][x])
        sheet->texels[static_cast<std::size_t>(top + y) * kSheetWidth + static_cast<std::size_t>(left + x)] =
            0xFFFFFFFFu;
}

Sheet BuildSheet() {
  Sheet sheet;
  sheet.texels.assign(static_cast<std::size_t>(kSheetWidth) * kSheetHeight, 0);
  for (const Dots& sign : kSigns) PutCell(sign.cell, FromDots(sign.rows), &sheet);
  for (int i = 0; i < 0x1E; ++i) {
    const Marked& m = kMarked[i];
    if (m.base == 0) continue;
    PutCell(0x40 + i, Compose(m.base, m.mark), &sheet);
    PutCell(0x60 + i, Compose(static_cast<char>(m.base - 'A' + 'a'), m.mark), &sheet);
  }
  PutCell(0x7F, Compose('y', kDiaeresis), &sheet);
  PutCell(kReplacementCell, ReplacementInk(), &sheet);
  return sheet;
}

const Sheet& SheetOf() {
  static const Sheet sheet = BuildSheet();
  return sheet;
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

char32_t NextCodePoint(const char* text, std::size_t size, std::size_t* at) {
  const std::size_t i = *at;
  if (i >= size) return kReplacement;
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  ++*at;
  if (lead < 0x80) return lead;
  int extra;
  char32_t code, least;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, least = 0x10000;
  } else {
    return kReplacement;
  }
  if (size - i - 1 < static_cast<std::size_t>(extra)) return kReplacement;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if (!Continuation(c)) return kReplacement;
    code = code << 6 | (c & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kReplacement;
  *at = i + 1 + static_cast<std::size_t>(extra);
  return code;
}

int LatinCell(char32_t code) {
  if (code >= 0xA1 && code <= 0xFF) {
    // Signs left without a glyph (the fractions, the copyright and
    // registered signs) show the replacement.
    const int cell = static_cast<int>(code - 0x80);
    return SheetOf().drawn[cell] ? cell : kReplacementCell;
  }
  switch (code) {
    case 0x20AC:
      return 0x00;
    case 0x201E:
      return 0x04;
    case 0x2026:
      return 0x05;
    case 0x2039:
      return 0x0B;
    case 0x0152:
      return 0x0C;
    case 0x2018:
      return 0x11;
    case 0x2019:
      return 0x12;
    case 0x201C:
      return 0x13;
    case 0x201D:
      return 0x14;
    case 0x2013:
      return 0x16;
    case 0x2014:
      return 0x17;
    case 0x203A:
      return 0x1B;
    case 0x0153:
      return 0x1C;
    default:
      return kReplacementCell;
  }
}

const std::vector<std::uint32_t>& LatinSheet() { return SheetOf().texels; }

}  // namespace glyph_text
