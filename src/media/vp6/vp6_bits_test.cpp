/*
 * Checks the bit readers, the bool decoder and the frame header parse against hand-worked byte
 * strings and against streams written by a matching bool encoder. The fixed strings pin exact
 * bits, range values and behaviour past the end of the data, while the random streams check that
 * decoding mirrors encoding symbol by symbol. The readers point into the tests' local buffers,
 * which must stay alive and unmoved while decoding.
 */
#include "media/vp6/vp6_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tools/vp6_encoder/vp6_bool_encoder.h"

namespace qn::vp6 {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Vp6Bits, RawReaderCrossesWordsMsbFirst) {
  const Bytes b = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  Vp6BitReader r;
  Vp6BitReaderStart(&r, b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(Vp6ReadBits(&r, 4), 0x1u);
  EXPECT_EQ(Vp6ReadBits(&r, 24), 0x234567u);
  EXPECT_EQ(Vp6ReadBits(&r, 12), 0x89Au);  // 4 bits of word 0, 8 of word 1
  EXPECT_EQ(Vp6ReadBits(&r, 4), 0xBu);
  // Just the first 4 bits, 0xC, are real here: 20 bits come from word 1, padded with zeros when it
  // was loaded, and 12 from an all-zero word 2.
  EXPECT_EQ(Vp6ReadBits(&r, 32), 0xC0000000u);  // past the data: zeros
}

struct HeaderCase {
  const char* name;
  Bytes bytes;
  bool ok;
  Vp6FrameHeader want;
};

TEST(Vp6Bits, FrameHeaders) {
  // Display size and scaling stay at zero in the expected header, and the loop below does not
  // compare them.
  auto key = [](uint8_t q, uint8_t version, uint8_t profile, uint8_t il, uint32_t off, uint8_t r, uint8_t c) {
    Vp6FrameHeader h;
    h.quantiser = q, h.version = version, h.profile = profile, h.interlaced = il, h.second_offset = off;
    h.mb_rows = r, h.mb_cols = c;
    return h;
  };
  auto inter = [](uint8_t q, uint32_t off, uint8_t golden) {
    Vp6FrameHeader h;
    h.inter = 1, h.quantiser = q, h.second_offset = off, h.golden_refresh = golden;
    return h;
  };
  // Key-frame dimensions read as plain bytes from a fresh decoder (the first
  // half-probability 0 leaves the range at 256).
  const std::vector<HeaderCase> cases = {
      {"q0_v15_p3",
       {0x00, 0x7E, 0x00, 0x0A, 0x01, 0x02, 0x01, 0x02, 0x00, 0, 0, 0},
       true,
       key(0, 15, 3, 0, 10, 1, 2)},
      {"640x352",
       {0x00, 0x7E, 0x00, 0x0A, 0x16, 0x28, 0x16, 0x28, 0x00, 0, 0, 0},
       true,
       key(0, 15, 3, 0, 10, 22, 40)},
      {"interlaced_q63", {0x7E, 0x01, 0x00, 0x08, 0x05, 0x06, 0, 0, 0, 0}, true, key(63, 0, 0, 1, 8, 5, 6)},
      {"golden", {0x80 | (17 << 1), 0x00, 0x05, 0x80, 0, 0}, true, inter(17, 5, 1)},
      {"not_golden", {0x80 | (17 << 1), 0x00, 0x05, 0x7F, 0, 0}, true, inter(17, 5, 0)},
      {"too_short", {0x80, 0x00}, false, {}},
      {"key_too_short", {0x00, 0x7E, 0x00}, false, {}},
      {"offset_past_end", {0x80, 0x00, 0x09, 0x00, 0x00}, false, {}},
      {"offset_inside_header", {0x00, 0x7E, 0x00, 0x02, 0x00, 0x00}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vp6FrameHeader h;
    Vp6BoolDecoder bd;
    ASSERT_EQ(Vp6ParseFrameHeader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &h, &bd), c.ok);
    // A rejected frame may leave the header partly filled, so its fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(h.inter, c.want.inter);
    EXPECT_EQ(h.quantiser, c.want.quantiser);
    EXPECT_EQ(h.second_offset, c.want.second_offset);
    EXPECT_EQ(h.golden_refresh, c.want.golden_refresh);
    if (!h.inter) {
      EXPECT_EQ(h.version, c.want.version);
      EXPECT_EQ(h.profile, c.want.profile);
      EXPECT_EQ(h.interlaced, c.want.interlaced);
      EXPECT_EQ(h.mb_rows, c.want.mb_rows);
      EXPECT_EQ(h.mb_cols, c.want.mb_cols);
    }
  }
}

TEST(Vp6Bits, HalfProbabilityZeroOnFreshDecoderLeavesRange256) {
  // The starting value 0x01000000 is below 128 << 24, so the first bit is 0 and the range becomes
  // 2 * 128 = 256. Six more shifts bring the set bit to the top, where the seventh literal bit
  // reads it as 1.
  const Bytes b = {0x01, 0x00, 0x00, 0x00, 0x00};
  Vp6BoolDecoder d;
  Vp6BoolStart(&d, b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(Vp6BoolDecodeHalf(&d), 0);
  EXPECT_EQ(d.range, 256u);
  // The remaining bits come out one by one while the range stays at 256.
  EXPECT_EQ(Vp6BoolLiteral(&d, 7), 0x01u);
  EXPECT_EQ(d.range, 256u);
  // split = 1 + (255 x 1 >> 8) = 1; value 0 is below it.
  EXPECT_EQ(Vp6BoolDecode(&d, 1), 0);
  EXPECT_EQ(d.range, 128u);  // 1, doubled seven times
}

TEST(Vp6Bits, BoolCodedSymbolsRoundTripAndStayInsideTheData) {
  // A fixed seed makes mt19937 yield the same sequence on every run, so a failing trial can be
  // reproduced.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    struct Sym {
      int kind;  // 0 general, 1 half, 2 literal
      uint32_t p, v;
      int n;
    };
    std::vector<Sym> syms;
    enc::BoolEncoder e;
    const int count = 1 + static_cast<int>(rng() % 3000);
    for (int i = 0; i < count; ++i) {
      Sym s{static_cast<int>(rng() % 3), static_cast<uint32_t>(1 + rng() % 255), 0,
            1 + static_cast<int>(rng() % 11)};
      if (s.kind == 0) {
        // Bits that follow their probability, as real streams do, and some that don't.
        s.v = (rng() % 256) >= s.p ? 1u : 0u;
        e.Encode(static_cast<int>(s.v), s.p);
      } else if (s.kind == 1) {
        s.v = rng() & 1;
        e.EncodeHalf(static_cast<int>(s.v));
      } else {
        s.v = rng() & ((1u << s.n) - 1);
        e.Literal(s.v, s.n);
      }
      syms.push_back(s);
    }
    Bytes bytes = e.Finish();
    // Garbage after the stream must not change what decodes.
    const size_t used = bytes.size();
    // The padding is appended before Vp6BoolStart, since push_back may reallocate the buffer the
    // decoder points into.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
    Vp6BoolDecoder d;
    Vp6BoolStart(&d, bytes.data(), static_cast<uint32_t>(bytes.size()));
    for (size_t i = 0; i < syms.size(); ++i) {
      const Sym& s = syms[i];
      uint32_t got = s.kind == 0   ? static_cast<uint32_t>(Vp6BoolDecode(&d, s.p))
                     : s.kind == 1 ? static_cast<uint32_t>(Vp6BoolDecodeHalf(&d))
                                   : Vp6BoolLiteral(&d, s.n);
      // Decoder state depends on every earlier symbol, so the first mismatch ends the test instead
      // of reporting all that follow.
      ASSERT_EQ(got, s.v) << "trial " << trial << " symbol " << i;
    }
    // The decoder's 32-bit window runs at most four bytes ahead of the data.
    EXPECT_LE(d.position, used + 4);
  }
}

TEST(Vp6Bits, BoolDecoderPastTheEndReadsZerosAndCountsThem) {
  const Bytes b = {0xFF, 0xFF};
  Vp6BoolDecoder d;
  Vp6BoolStart(&d, b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(d.value, 0xFFFF0000u);
  // A half decode shifts exactly once whatever bit it yields, so 64 of them fetch 64 / 8 = 8 more
  // bytes.
  for (int i = 0; i < 64; ++i) Vp6BoolDecodeHalf(&d);
  EXPECT_EQ(Vp6BoolOverrun(d), 10u);  // 4 + 8 bytes fetched, 2 present
}

TEST(Vp6Bits, HuffReaderReadsAcrossBytesAndPeeksWithoutConsuming) {
  const Bytes b = {0xA5, 0x0F, 0xF0, 0x81, 0x42};
  Vp6HuffReader r;
  Vp6HuffStart(&r, b.data(), static_cast<uint32_t>(b.size()));
  // The first byte 0xA5 is 1010 0101: its top six bits 101001 make 0x29, and the read that follows
  // still begins at bit 0.
  EXPECT_EQ(Vp6HuffPeek(&r, 6), 0x29u);
  EXPECT_EQ(Vp6HuffRead(&r, 3), 0x5u);
  EXPECT_EQ(Vp6HuffReadBit(&r), 0u);
  EXPECT_EQ(Vp6HuffRead(&r, 11), 0x287u);    // 0101 0000 111
  // The read starts at bit 15, 7 bits into its byte, so it needs 7 + 20 = 27 bits of the word
  // loaded there.
  EXPECT_EQ(Vp6HuffRead(&r, 20), 0xF840Au);  // ends at bit 35 of 40
  EXPECT_EQ(Vp6HuffOverrunBits(r), 0u);
  EXPECT_EQ(Vp6HuffRead(&r, 6), 0x4u);  // 00010 and one zero past the end
  EXPECT_EQ(Vp6HuffOverrunBits(r), 1u);
}

}  // namespace
}  // namespace qn::vp6
