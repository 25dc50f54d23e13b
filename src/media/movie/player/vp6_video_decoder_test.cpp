#include "media/movie/player/vp6_video_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/movie/container/movie_container.h"
#include "tools/vp6_encoder/vp6_encoder.h"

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

// The alpha plane goes to the alpha pointer (or after V in one block),
// upside down when the alpha stream's orientation differs from the video's.
TEST(CopyAlphaToFrame, PlacesAndTurnsTheLumaPlane) {
  Source s(16, 4);
  for (bool flip : {false, true}) {
    std::vector<uint8_t> alpha(16 * 4, 0);
    VideoRenderable f;
    f.planes[3] = alpha.data();
    f.pitches[3] = 16;
    f.output_format = 4;
    CopyAlphaToFrame(&f, s.y.data(), 16, 4, s.stride, flip);
    EXPECT_EQ(f.plane_sizes[3], 64u);
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t x = 0; x < 16; ++x)
        ASSERT_EQ(alpha[(flip ? 3 - r : r) * 16 + x], s.y[r * s.stride + x]) << flip << " " << r << "," << x;
  }
  std::vector<uint8_t> block(16 * 4 * 3, 0);
  VideoRenderable one;
  one.layout = 1;
  one.planes[0] = block.data();
  one.plane_sizes[0] = 16 * 4 * 3 / 2;
  one.pitches[0] = 16;
  one.output_format = 3;
  CopyAlphaToFrame(&one, s.y.data(), 16, 4, s.stride, false);
  EXPECT_EQ(one.plane_sizes[0], 16u * 4 * 5 / 2);
  EXPECT_EQ(block[16 * 4 * 3 / 2], s.y[0]);
}

struct AlphaTarget {
  std::vector<uint8_t> alpha = std::vector<uint8_t>(32 * 32, 0);
  VideoRenderable frame;
  uint8_t mismatch = 0;
  int32_t asked = -1;
  static VideoRenderable* Find(void* self, void*, int32_t number, uint8_t* flip_mismatch) {
    auto* t = static_cast<AlphaTarget*>(self);
    t->asked = number;
    *flip_mismatch = t->mismatch;
    return &t->frame;
  }
};

// The second stream's pictures become the alpha planes of the frames of the
// same numbers: the luma the encoder reconstructed, turned over on a flip
// mismatch, and the frame is marked alpha-decoded.
TEST(VideoDecoderVp6Alpha, LumaOfEachPictureBecomesTheAlphaPlane) {
  ASSERT_TRUE(VideoDecoder_Vp6Alpha::kRegistration.Accepts(FourCc("VP60")));
  alignas(16) uint8_t memory[sizeof(VideoDecoder_Vp6Alpha)];
  VideoDecoderParams params;
  params.width = 32;
  params.height = 32;
  ASSERT_TRUE(VideoDecoder_Vp6Alpha::kRegistration.Construct(memory, &params));
  auto* decoder = reinterpret_cast<VideoDecoder_Vp6Alpha*>(memory);
  vp6::enc::EncoderOptions options;
  vp6::enc::Encoder encoder(32, 32, options);
  for (int32_t k = 0; k < 3; ++k) {
    const vp6::enc::EncodedFrame coded = encoder.Encode(vp6::enc::MakeTestPicture(32, 32, k, 5));
    AlphaTarget t;
    t.mismatch = k == 2;
    t.frame.planes[3] = t.alpha.data();
    t.frame.pitches[3] = 32;
    t.frame.plane_sizes[3] = 32 * 32;
    t.frame.output_format = 4;
    ASSERT_TRUE(decoder->Decode(coded.data.data(), static_cast<uint32_t>(coded.data.size()), 10 + k,
                                &AlphaTarget::Find, &t, nullptr));
    EXPECT_EQ(t.asked, 10 + k);
    EXPECT_EQ(decoder->GetLastFrameNumber(), 10 + k);
    EXPECT_EQ(t.frame.alpha_decoded.load(), 1);
    for (int32_t r = 0; r < 32; ++r)
      for (int32_t x = 0; x < 32; ++x)
        ASSERT_EQ(t.alpha[(t.mismatch ? 31 - r : r) * 32 + x], coded.recon.y[r * coded.recon.width + x])
            << k << ": " << r << "," << x;
  }
  decoder->~VideoDecoder_Vp6Alpha();
}

}  // namespace
}  // namespace qn::movie
