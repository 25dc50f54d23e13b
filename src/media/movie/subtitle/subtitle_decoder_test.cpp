/*
 * Feeds hand-built chunks through a memory stream buffer and looks at the record after each Decode
 * call. The record is kept between calls, as in playback, because the decoder uses it to decide
 * whether to read on. The tests cover the frame range, text conversion, alignment letters and
 * input that is too long or too short.
 */
#include "media/movie/subtitle/subtitle_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/movie/testing/movie_fixture.h"

namespace qn::movie {
namespace {

using fixture::Bytes;
using fixture::SubtitleFields;

// Gives the passed-on fields distinct values, so that two swapped offsets would show.
Bytes Chunk(int32_t start, int32_t end, const std::u16string& text, char h = 'C', char v = 'B') {
  SubtitleFields f;
  f.start = start;
  f.end = end;
  f.halign = h;
  f.valign = v;
  f.a = 0xDEADBEEF;
  f.b = 7;
  f.fx = 640;
  f.fy = 3;
  f.extra[0] = 'x';
  f.extra[3] = 9;
  return fixture::SubtitlePayload(f, text);
}

// Holds one record for all calls; a fresh one each time would have no text and make every call
// read a chunk.
struct Rig {
  MemoryStreamBuffer buffer;
  SubtitleDecoder decoder;
  SubtitleInfo info;
  Rig() {
    decoder.SetAllocator(nullptr);
    decoder.SetStream(&buffer);
  }
  void At(int32_t frame) { decoder.Decode(frame, &info); }
};

TEST(Subtitle, VisibilityFollowsTheFrameRange) {
  Rig r;
  r.buffer.Push(1, Chunk(100, 200, u"first"));
  r.At(150);
  ASSERT_NE(r.info.text16, nullptr);
  EXPECT_EQ(std::u16string(r.info.text16), u"first");
  EXPECT_EQ(r.info.visible, 1);
  EXPECT_EQ(r.info.value_a, static_cast<int32_t>(0xDEADBEEF));
  EXPECT_EQ(r.info.value_b, 7);
  EXPECT_EQ(r.info.float_a, 640.0f);
  EXPECT_EQ(r.info.bytes[0], 'x');
  EXPECT_EQ(r.info.bytes[3], 9);
  r.buffer.Push(1, Chunk(300, -1, u"second"));
  // 199 is the last frame of the first subtitle, as the end of 200 is exclusive.
  r.At(199);
  EXPECT_EQ(r.info.visible, 1);
  EXPECT_EQ(r.buffer.Queued(), 1u);  // nothing read while showing
  // The first subtitle has ended, so the second is read at once, but it stays hidden until its
  // start at frame 300.
  r.At(200);
  EXPECT_EQ(std::u16string(r.info.text16), u"second");
  EXPECT_EQ(r.info.visible, 0);
  // No end frame: shown from its start on; no further chunk is read.
  r.buffer.Push(1, Chunk(400, 500, u"third"));
  for (int32_t f : {300, 450, 100000}) {
    r.At(f);
    EXPECT_EQ(r.info.visible, 1);
    EXPECT_EQ(std::u16string(r.info.text16), u"second");
  }
  // Nothing buffered: the old subtitle stays, hidden.
  Rig empty;
  empty.buffer.Push(1, Chunk(0, 10, u"only"));
  empty.At(5);
  // Frame 10 ends the range 0 to 10 and the queue is empty, so only the visible flag changes.
  empty.At(10);
  EXPECT_EQ(empty.info.visible, 0);
  EXPECT_EQ(std::u16string(empty.info.text16), u"only");
}

TEST(Subtitle, TextLineBreaksAndEightBitEscapes) {
  struct Case {
    std::u16string in;
    std::u16string text16;
    std::string text8;
  };
  const Case cases[] = {
      {u"A\\nB", u"A\nB", "A\nB"},  {u"\u00e9", u"\u00e9", "\xe9"}, {u"\u4e2d!", u"\u4e2d!", "\\x4e2d!"},
      {u"\\x", u"\\x", "\\x005cx"}, {u"a\\", u"a\\", "a\\"},
  };
  // In the fourth case only the backslash is escaped, and the x follows as itself. In the last the
  // backslash has no unit after it and stays plain in both forms.
  for (const Case& c : cases) {
    Rig r;
    r.buffer.Push(1, Chunk(0, -1, c.in));
    r.At(0);
    EXPECT_EQ(std::u16string(r.info.text16), c.text16);
    EXPECT_EQ(std::string(r.info.text8), c.text8);
    // Two bytes per unit plus two for the zero: "A", line break, "B" gives 3 x 2 + 2 = 8.
    EXPECT_EQ(r.info.length_bytes, static_cast<int32_t>(c.text16.size() * 2 + 2));
  }
}

TEST(Subtitle, AlignmentCharacters) {
  const struct {
    char h, v;
    int32_t horizontal, vertical;
  } cases[] = {{'L', 'T', kAlignLeft, kAlignTop},
               {'C', 'C', kAlignCentre, kAlignCentre},
               {'R', 'B', kAlignRight, kAlignBottom},
               {'?', '?', kAlignLeft, kAlignCentre}};
  // The last case shows the fallback: an unknown letter gives left and centre.
  for (const auto& c : cases) {
    Rig r;
    r.buffer.Push(1, Chunk(0, -1, u"x", c.h, c.v));
    r.At(0);
    EXPECT_EQ(r.info.horizontal, c.horizontal);
    EXPECT_EQ(r.info.vertical, c.vertical);
  }
}

TEST(Subtitle, OverlongTextsAndShortChunksAreCut) {
  Rig r;
  r.buffer.Push(1, Chunk(0, -1, std::u16string(2000, u'\u4e2d')));
  r.At(0);
  EXPECT_EQ(std::u16string(r.info.text16).size(), 1023u);
  EXPECT_EQ(r.info.length_bytes, 1024);
  // An 86th escape would need 516 bytes, and no part of it is written.
  EXPECT_EQ(std::strlen(r.info.text8), 510u);  // 85 whole escapes within 513 bytes

  Rig plain;
  plain.buffer.Push(1, Chunk(0, -1, std::u16string(700, u'a')));
  plain.At(0);
  // One-byte units leave no such gap and fill all 513 places before the zero.
  EXPECT_EQ(std::strlen(plain.info.text8), 513u);

  Rig bad;
  // One byte short of the 32-byte header.
  bad.buffer.Push(1, Bytes(31, 0));
  bad.buffer.Push(1, Chunk(0, -1, u"ok"));
  bad.At(0);
  EXPECT_EQ(bad.info.text16, nullptr);
  // The dropped chunk used up this call, so the good one waits for the next and the record is
  // still untouched.
  EXPECT_EQ(bad.buffer.Queued(), 1u);
  bad.At(0);
  EXPECT_EQ(std::u16string(bad.info.text16), u"ok");
}

}  // namespace
}  // namespace qn::movie
