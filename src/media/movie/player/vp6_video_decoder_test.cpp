#include "media/movie/player/vp6_video_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace qn::movie {
namespace {

// A source picture whose every byte tells its plane, row and column.
struct Source {
  int32_t w, h, stride;
  std::vector<uint8_t> y, u, v;
  Source(int32_t width, int32_t height) : w(width), h(height), stride(width + 96) {
    y.resize(static_cast<size_t>(stride) * h);
    u.resize(static_cast<size_t>(stride / 2) * ((h + 1) / 2));
    v.resize(u.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 5 + 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 3 + 3);
  }
};

// Separate planes sized exactly for width x height, as the renderer makes them.
struct Target {
  std::vector<uint8_t> y, u, v;
  VideoRenderable frame;
  Target(int32_t w, int32_t h, int32_t format) : y(w * h), u((w / 2) * (h / 2)), v(u.size()) {
    frame.planes[0] = y.data();
    frame.planes[1] = u.data();
    frame.planes[2] = v.data();
    frame.plane_sizes[0] = static_cast<uint32_t>(y.size());
    frame.plane_sizes[1] = frame.plane_sizes[2] = static_cast<uint32_t>(u.size());
    frame.pitches[0] = w;
    frame.pitches[1] = frame.pitches[2] = w / 2;
    frame.output_format = format;
  }
};

// The picture comes in the coded size, the buffer was made for the
// container's: what both hold is copied, nothing beyond the buffer.
TEST(CopyYuvToFrame, CopiesWhatBothSizesHold) {
  const struct {
    int32_t picture_w, picture_h, buffer_w, buffer_h;
  } cases[] = {{64, 48, 60, 44}, {48, 32, 64, 48}, {32, 17, 32, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture_w << "x" << c.picture_h << " into " << c.buffer_w << "x"
                                    << c.buffer_h);
    Source s(c.picture_w, c.picture_h);
    Target t(c.buffer_w, c.buffer_h, 3);
    CopyYuvToFrame(&t.frame, s.w, s.y.data(), s.u.data(), s.v.data(), s.h, s.stride);
    EXPECT_EQ(t.frame.width, c.picture_w);
    EXPECT_EQ(t.frame.height, c.picture_h);
    const int32_t w = std::min(c.picture_w, c.buffer_w), h = std::min(c.picture_h, c.buffer_h);
    for (int32_t r = 0; r < c.buffer_h; ++r)
      for (int32_t x = 0; x < c.buffer_w; ++x)
        ASSERT_EQ(t.y[r * c.buffer_w + x], r < h && x < w ? s.y[r * s.stride + x] : 0) << r << "," << x;
    for (int32_t r = 0; r < c.buffer_h / 2; ++r)
      for (int32_t x = 0; x < c.buffer_w / 2; ++x) {
        const bool in = r < h / 2 && x < w / 2;  // an odd height copies (h - 1) / 2 chroma rows
        ASSERT_EQ(t.u[r * (c.buffer_w / 2) + x], in ? s.u[r * (s.stride / 2) + x] : 0) << r << "," << x;
        ASSERT_EQ(t.v[r * (c.buffer_w / 2) + x], in ? s.v[r * (s.stride / 2) + x] : 0) << r << "," << x;
      }
  }
}

TEST(CopyYuvToFrame, OtherOutputFormatsStoreTheSizeOnly) {
  Source s(32, 16);
  Target t(32, 16, 2);
  CopyYuvToFrame(&t.frame, s.w, s.y.data(), s.u.data(), s.v.data(), s.h, s.stride);
  EXPECT_EQ(t.frame.width, 32);
  EXPECT_EQ(t.frame.height, 16);
  for (uint8_t b : t.y) ASSERT_EQ(b, 0);
}

// One block: Y, then U at W x H, then V at W x H x 5/4.
TEST(CopyYuvToFrame, OneBlockLayoutPlacesTheChromaAfterTheLuma) {
  Source s(32, 16);
  std::vector<uint8_t> block(32 * 16 * 2, 0);
  VideoRenderable f;
  f.layout = 1;
  f.planes[0] = block.data();
  f.plane_sizes[0] = static_cast<uint32_t>(block.size());
  f.pitches[0] = 32;
  f.output_format = 4;
  CopyYuvToFrame(&f, s.w, s.y.data(), s.u.data(), s.v.data(), s.h, s.stride);
  EXPECT_EQ(f.plane_sizes[0], 32u * 16 * 3 / 2);
  EXPECT_EQ(block[32 * 16], s.u[0]);
  EXPECT_EQ(block[32 * 16 + 16], s.u[s.stride / 2]);
  EXPECT_EQ(block[32 * 16 * 5 / 4], s.v[0]);
  EXPECT_EQ(block[32 * 16 * 3 / 2], 0);
}

}  // namespace
}  // namespace qn::movie
