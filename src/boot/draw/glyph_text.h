// Interface text beyond ASCII. The movies hand their strings over in UTF-8,
// and the shader core's console font holds the ASCII letters only, so a
// second sheet of the same layout (16 x 8 cells of 16 x 16 texels, a
// letter's ink 10 x 14 texels from texel 3, 1 of its cell) holds the
// Latin-1 letters and signs (cell n the code 0x80 + n) and, in the first 32
// cells, where Latin-1 has control codes, the few typographic signs French
// and German texts use and the replacement's box. Its accented letters are
// made from the console font's own letters, so both sheets look alike.
//
// Decoding never reads past the given size; a byte sequence that is not
// UTF-8 becomes the replacement character, which has a glyph of its own.
// Main thread only (the sheet is built once, on first use).
#ifndef ZANVIL_BOOT_DRAW_GLYPH_TEXT_H_
#define ZANVIL_BOOT_DRAW_GLYPH_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glyph_text {

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kSheetWidth = 256;
constexpr int kSheetHeight = 128;

// The code point that starts at text[*at], moving *at past it. A stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF
// or a sequence cut short gives kReplacement and moves one byte on.
char32_t NextCodePoint(const char* text, std::size_t size, std::size_t* at);

// The cell of `code` on the Latin sheet; the replacement's cell for a code
// point the sheet lacks (ASCII included: those are the console font's).
int LatinCell(char32_t code);

// The Latin sheet's texels row by row: 0xFFFFFFFF ink, 0 clear.
const std::vector<std::uint32_t>& LatinSheet();

}  // namespace glyph_text

#endif  // ZANVIL_BOOT_DRAW_GLYPH_TEXT_H_
