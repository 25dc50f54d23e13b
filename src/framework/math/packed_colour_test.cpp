/*
 * Checks the packed colour operations against words worked out by hand. Operations with the same
 * signature run from tables through function pointers, with both the return value and `out`
 * compared; scaling, blending and float conversion have their own tests around truncation,
 * wrapping and values without an integer form. Expected words read from channel 3 on the left to
 * channel 0 on the right.
 */
#include "framework/math/packed_colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PackedColourTest, ChannelOperations) {
  using Op = PackedColour (*)(const PackedColour&, PackedColour, PackedColour&);
  struct Case {
    const char* name;
    Op op;
    PackedColour a, b, expected;
  };
  // In the mixed case 0x40 x 0xFF is 16320, giving 0x3F, while 0x10 x 0x02 is 32 and vanishes in
  // the shift.
  const Case cases[] = {
      {"modulate white", ColourModulate, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFEFEFEFEu},
      // Channels differ so a mix-up of neighbours or a carry shows.
      {"modulate mixed", ColourModulate, 0x80FF4010u, 0xFF80FF02u, 0x7F7F3F00u},
      {"add saturates", ColourAddSaturate, 0x80808080u, 0x80808080u, 0xFFFFFFFFu},
      {"add per channel", ColourAddSaturate, 0x01FF7F00u, 0xFF0101FFu, 0xFFFF80FFu},
      {"subtract saturates", ColourSubtractSaturate, 0x10203040u, 0x20202020u, 0x00001020u},
      {"subtract no borrow", ColourSubtractSaturate, 0xFF00FF00u, 0x01010101u, 0xFE00FE00u},
  };
  for (const Case& c : cases) {
    // Starts from a word no case expects, so an operation that failed to write `out` would be
    // caught.
    PackedColour out = 0xDEADBEEFu;
    EXPECT_EQ(c.op(c.a, c.b, out), c.expected) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(PackedColourTest, InPlaceFormsStoreIntoFirstOperand) {
  using Op = PackedColour (*)(PackedColour&, PackedColour, PackedColour&);
  struct Case {
    Op op;
    PackedColour a, b, expected;
  };
  const Case cases[] = {
      {ColourModulateInPlace, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFEFEFEFEu},
      {ColourAddSaturateInPlace, 0x80808080u, 0x80808080u, 0xFFFFFFFFu},
      {ColourSubtractSaturateInPlace, 0x10203040u, 0x20202020u, 0x00001020u},
      {[](PackedColour& a, PackedColour f, PackedColour& out) {
         // Adapts the byte factor to the table's signature; without captures the lambda converts
         // to a plain function pointer.
         return ColourScale(a, static_cast<std::uint8_t>(f), out);
       },
       0xFF804000u, 0x80u, 0x7F402000u},
  };
  for (const Case& c : cases) {
    // The operand is a fresh copy because the call overwrites it and the table is const.
    PackedColour a = c.a, out = 0;
    EXPECT_EQ(c.op(a, c.b, out), c.expected);
    EXPECT_EQ(a, c.expected);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(PackedColourTest, ScaleDividesBy256) {
  PackedColour out;
  EXPECT_EQ(ColourScaleByte(0xFFFFFFFFu, 255, out), 0xFEFEFEFEu);
  // 0x80 x 255 is 32640, giving 0x7F, and a channel of 1 drops to 0.
  EXPECT_EQ(ColourScaleByte(0xFF804001u, 255, out), 0xFE7F3F00u);
  EXPECT_EQ(ColourScaleByte(0xFFFFFFFFu, 0, out), 0u);
  EXPECT_EQ(ColourScaleByte(0xC8966432u, 128, out), 0x644B3219u);
}

TEST(PackedColourTest, BlendWeights) {
  const PackedColour a = 0xFF204080u, b = 0x10E0C040u;
  PackedColour sa, sb, out;
  ColourScaleByte(a, 255, sa);
  ColourScaleByte(b, 255, sb);
  // Weight 0 still scales a by 255, so the expected value is the scaled word and not a itself.
  EXPECT_EQ(BlendColours(a, b, 0.0f, out), sa);
  EXPECT_EQ(BlendColours(a, b, 1.0f, out), sb);
  // 0.5 x 255 truncates to 127: a x 128 / 256 + b x 127 / 256 per channel.
  EXPECT_EQ(BlendColours(a, b, 0.5f, out), 0x867F7F5Fu);
  EXPECT_EQ(BlendColoursByte(a, b, 127, out), 0x867F7F5Fu);
  // Weights beyond 0-1 wrap to the low byte of the truncated product.
  EXPECT_EQ(BlendColours(a, b, 1.01f, out), BlendColoursByte(a, b, 1, out));
  // NaN and huge weights have no integer value; they count as 0.
  EXPECT_EQ(BlendColours(a, b, std::numeric_limits<float>::quiet_NaN(), out), sa);
  EXPECT_EQ(BlendColours(a, b, 1e30f, out), sa);
  EXPECT_EQ(ColourScaleByAlpha(a, 0.5f, out), 0x7E0F1F3Fu);
  // Infinity fails the range check, so the factor is 0 and every channel clears.
  EXPECT_EQ(ColourScaleByAlpha(a, -INFINITY, out), 0u);
}

TEST(PackedColourTest, FromFloatsTruncatesEachChannel) {
  PackedColour out;
  // The first float lands in the lowest byte: 255.9 becomes the trailing FF and 128.5 the 80.
  EXPECT_EQ(ColourFromFloats({255.9f, 0.0f, 128.5f, 255.0f}, out), 0xFF8000FFu);
  EXPECT_EQ(ColourFromFloats({0.99f, 1.0f, 254.999f, -0.5f}, out), 0x00FE0100u);
  // Out of range wraps to the low 8 bits; NaN counts as 0.
  EXPECT_EQ(ColourFromFloats({256.0f, 257.5f, -1.0f, std::nanf("")}, out), 0x00FF0100u);
}

}  // namespace
