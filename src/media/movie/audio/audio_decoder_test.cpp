#include "media/movie/audio/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qn::movie {
namespace {

// 16-bit output truncates toward zero, saturates, and writes silence for NaN,
// whether a frame falls in the eight-frame blocks or in the tail after them.
TEST(WriteFloatFrames, SixteenBitOutputTruncatesAndSaturatesInEveryLane) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0},         {-0.0f, 0},          {0.99f, 0},          {-0.99f, 0},
               {1.5f, 1},         {-1.5f, -1},         {32766.9f, 32766},   {32767.0f, 32767},
               {40000.0f, 32767}, {-32767.5f, -32767}, {-32768.0f, -32768}, {-32768.5f, -32768},
               {-1e9f, -32768},   {3e9f, 32767},       {inf, 32767},        {-inf, -32768},
               {nan, 0},          {-nan, 0},           {12345.678f, 12345}, {-12345.678f, -12345}};
  const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
  // Left runs through the table forwards, right backwards, starting at an
  // odd frame so that values land in different lanes and in the tail.
  for (int32_t frames : {1, 8, 19, 37}) {
    std::vector<float> left(frames), right(frames);
    for (int32_t f = 0; f < frames; ++f) {
      left[f] = cases[(f + 3) % n].in;
      right[f] = cases[n - 1 - f % n].in;
    }
    const float* channels[2] = {left.data(), right.data()};
    std::vector<int16_t> out(2 * (frames + 1), 0x5a5a);
    AudioDecodeRequest request{out.data(), frames, 0};
    WriteFloatFrames(channels, 2, frames, request, 1);
    EXPECT_EQ(out[0], 0x5a5a);
    EXPECT_EQ(out[1], 0x5a5a);
    for (int32_t f = 0; f < frames; ++f) {
      EXPECT_EQ(out[2 + 2 * f], cases[(f + 3) % n].out) << "left frame " << f << " of " << frames;
      EXPECT_EQ(out[3 + 2 * f], cases[n - 1 - f % n].out) << "right frame " << f << " of " << frames;
    }
  }
}

}  // namespace
}  // namespace qn::movie
