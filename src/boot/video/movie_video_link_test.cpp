/*
 * Sends one frame and one subtitle through the movie renderer with the link installed, then reads
 * single pixels of the finished picture to check bars, colours, text and counters. The points read
 * lie well inside their areas, and the colours get a margin, so scaling and rounding do not
 * matter. The font and the link are set up after the rig has started and taken down before it
 * stops, since what they hold belongs to the running shader core.
 */
#include "boot/video/movie_video_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/movie/player/video_renderer.h"
#include "media/movie/subtitle/subtitle_decoder.h"
#include "render/testing/render_rig.h"
#include "shadercore/capture/console_font.h"
#include "shadercore/frame/back_buffer_picture.h"

namespace {

using namespace qn::movie;

// Blue ends up in the low byte, green in the next and red in bits 16 to 23; alpha is left out.
// Channel is therefore called with 0, 8 or 16. The point must lie inside the picture, as it is not
// checked.
uint32_t Pixel(const ShaderCore::Picture& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * p.width + static_cast<size_t>(x)) * 4;
  return uint32_t{p.bgra[at]} | uint32_t{p.bgra[at + 1]} << 8 | uint32_t{p.bgra[at + 2]} << 16;
}

int Channel(uint32_t bgr, int shift) { return static_cast<int>(bgr >> shift & 0xFF); }

// A 64 x 32 movie (half grey, half a strong red) on a 640 x 480 target:
// black bars of 80 above and below, the picture in between in its colours,
// and the subtitle line's letters in white over the lower part of the
// picture, centred.
TEST(MovieVideoLink, FrameAndSubtitleReachThePicture) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ShaderCore::ConsoleFontInit();
  InstallMovieVideoLink();
  {
    VideoRenderableOperations_ShaderCore operations("FE", 3);
    VideoRenderer_ShaderCore renderer;
    SubtitleRenderer_ShaderCore subtitles;
    renderer.Init(nullptr, 64, 32);
    VideoRenderable frame;
    operations.Create(&frame, 64, 32, 3, renderer.PixelFormat(3), 0, 0);
    ASSERT_NE(frame.planes[0], nullptr);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) frame.planes[0][y * frame.pitches[0] + x] = x < 32 ? 126 : 82;
    // The two colour planes have half the size in both directions, so the border at column 32 of
    // the first plane is at column 16 here.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        frame.planes[1][y * frame.pitches[1] + x] = x < 16 ? 128 : 90;
        frame.planes[2][y * frame.pitches[2] + x] = x < 16 ? 128 : 240;
      }
    SubtitleInfo info;
    info.text8 = "Hello";
    info.visible = 1;
    info.horizontal = kAlignCentre;
    info.vertical = kAlignBottom;

    ASSERT_TRUE(rig.BeginFrame(640, 480, 0x80404040u));
    renderer.RenderFrame(&frame);
    subtitles.Show(info);
    ShaderCore::Picture picture;
    ASSERT_TRUE(rig.EndFrame(&picture));
    ASSERT_EQ(picture.width, 640u);

    // The movie is scaled by 10 to 640 x 320, which leaves (480 - 320) / 2 = 80 rows at each end;
    // rows 40 and 440 are the middles of the bars.
    EXPECT_EQ(Pixel(picture, 320, 40), 0u);   // bar
    EXPECT_EQ(Pixel(picture, 320, 440), 0u);  // bar
    // Video luma runs from 16 to 235, so 126 becomes (126 - 16) * 255 / 219 = 128.
    const uint32_t grey = Pixel(picture, 100, 200);  // Y 126: 128 on every channel
    for (int shift : {0, 8, 16}) EXPECT_NEAR(Channel(grey, shift), 128, 3) << shift;
    const uint32_t red = Pixel(picture, 540, 200);  // Y 82, V 240: red, little green, no blue
    EXPECT_GT(Channel(red, 16), 220);
    EXPECT_LT(Channel(red, 8), 40);
    EXPECT_LT(Channel(red, 0), 10);
    // left and right start at the wrong ends, so that the first white pixel sets both. Only pure
    // white counts, which leaves out the shadow.
    int ink = 0, left = 640, right = 0;
    for (int y = 300; y < 400; ++y)
      for (int x = 0; x < 640; ++x)
        if (Pixel(picture, x, y) == 0xFFFFFFu) {
          ++ink;
          left = std::min(left, x);
          right = std::max(right, x);
        }
    EXPECT_GT(ink, 100);
    EXPECT_NEAR((left + right) / 2, 320, 20);
    const MovieVideoDrawCounts counts = GetMovieVideoDrawCounts();
    EXPECT_EQ(counts.frames, 1u);
    EXPECT_EQ(counts.subtitles, 1u);
    operations.DestroyFrame(&frame);
  }
  // The renderers went with the block above, so nothing draws any more when the frames, the link
  // and the font are taken down.
  ReleaseMovieFrames();
  RemoveMovieVideoLink();
  ShaderCore::ConsoleFontShutdown();
  rig.Stop();
}

}  // namespace
