#include "boot/draw/movie_draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/draw/glyph_text.h"
#include "frontend/gfx/scaleform_renderer.h"
#include "render/testing/render_rig.h"
#include "shadercore/capture/console_font.h"
#include "shadercore/frame/back_buffer_picture.h"

namespace mk = platform::moviekit;

namespace {

class MovieDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    ShaderCore::ConsoleFontInit();
  }
  void TearDown() override {
    backend_.ReleaseShaderCoreObjects();
    ShaderCore::ConsoleFontShutdown();
    rig_.Stop();
  }

  // A rectangle of the 800 x 450 stage, the way the kit hands over a panel.
  void Panel(ScaleformRenderer& r, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint32_t colour) {
    static const uint16_t kQuad[6] = {0, 1, 2, 2, 1, 3};
    const mk::VertexXY16i corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    r.FillStyleColour(colour);
    r.SetVertexData(corners, 4, mk::kVertexXY16i);
    r.SetIndexData(kQuad, 6, mk::kIndex16);
    r.DrawIndexedTriList(0, 0, 4, 0, 2);
  }

  uint32_t Pixel(const ShaderCore::Picture& p, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * p.width + static_cast<size_t>(x)) * 4;
    return uint32_t{p.bgra[at]} | uint32_t{p.bgra[at + 1]} << 8 | uint32_t{p.bgra[at + 2]} << 16;
  }

  render_testing::RenderRig rig_;
  ShaderCoreMovieBackend backend_;
};

// Panels drawn by the movie renderer land on the picture where the stage
// puts them, scaled to the back buffer, in their colours, a half-transparent
// one blended over what is below; a text field's string is set in the
// console font over its panel.
TEST_F(MovieDrawTest, GoldenPanelsAndText) {
  ScaleformRenderer renderer(&backend_);
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80202020u));
  mk::Viewport viewport;
  viewport.width = 800;
  viewport.height = 450;
  renderer.BeginDisplay(0, viewport, 0, 800, 0, 450);
  Panel(renderer, 0, 0, 800, 45, 0xFF2040C0u);       // opaque blue bar across the top
  Panel(renderer, 600, 300, 780, 430, 0xFFE0A020u);  // opaque orange box
  Panel(renderer, 500, 250, 700, 350, 0x40FFFFFFu);  // white at half alpha (the kit doubles it)
  mk::TextField field;
  field.x = 20;
  field.y = 10;
  field.height = 28;
  field.colour = 0xFFFFFF40u;
  field.text = "Score 120!";
  renderer.DrawText(field);
  ShaderCore::Picture picture;
  ASSERT_TRUE(rig_.EndFrame(&picture));
  ASSERT_EQ(picture.width, 640u);
  EXPECT_EQ(backend_.PrimitivesDrawn(), 4u);

  const uint32_t clear = Pixel(picture, 320, 200);
  EXPECT_EQ(Pixel(picture, 320, 20), 0x2040C0u);  // 45 of 450 units is 48 of 480 pixels
  EXPECT_EQ(Pixel(picture, 320, 60), clear);
  EXPECT_EQ(Pixel(picture, 560, 440), 0xE0A020u);  // x 700 of 800 units is 560 pixels
  const uint32_t blended = Pixel(picture, 520, 350);
  EXPECT_NE(blended, 0xE0A020u);
  EXPECT_NE(blended, 0xFFFFFFu);
  // The text's letters are yellow ink on the bar, with the bar between them.
  int ink = 0, bar = 0;
  for (int x = 16; x < 240; ++x) {
    for (int y = 10; y < 40; ++y) {
      const uint32_t p = Pixel(picture, x, y);
      ink += p == 0xFFFF40u;
      bar += p == 0x2040C0u;
    }
  }
  EXPECT_GT(ink, 200);
  EXPECT_GT(bar, ink);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "movie_panels.tga", &message))
      << message;
}

// Letters beyond ASCII (the text arrives in UTF-8) draw as their own
// glyphs, not as "?": each letter of "Rätsel", "Éé" and a broken byte is
// read back from the picture texel by texel and matches its glyph on its
// sheet (the console font for ASCII, the Latin sheet for the rest, the
// replacement's box for the broken byte).
TEST_F(MovieDrawTest, AccentedLettersDrawTheirGlyphs) {
  ScaleformRenderer renderer(&backend_);
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80000000u));
  mk::Viewport viewport;
  viewport.width = 800;
  viewport.height = 450;
  renderer.BeginDisplay(0, viewport, 0, 800, 0, 450);
  // 35 units high: a texel is 2 x 2.67 pixels, a letter every 24 pixels.
  mk::TextField field;
  field.x = 40;
  field.y = 100;
  field.height = 35;
  field.colour = 0xFFFFFFFFu;
  field.text = "R\xC3\xA4tsel \xC3\x89\xC3\xA9\xFF";
  renderer.DrawText(field);
  ShaderCore::Picture picture;
  ASSERT_TRUE(rig_.EndFrame(&picture));
  ASSERT_EQ(picture.width, 640u);
  ASSERT_EQ(picture.height, 480u);

  std::uint32_t size = 0;
  const std::uint8_t* font = ShaderCore::ConsoleFontData(&size);
  std::uint32_t imageAt = 0;
  std::memcpy(&imageAt, font + 12, 4);
  const std::uint8_t* ascii = font + imageAt + 16;
  const std::vector<std::uint32_t>& latin = glyph_text::LatinSheet();
  const auto sheetInk = [&](char32_t c, int x, int y) {
    if (c < 127) {
      const std::size_t at = static_cast<std::size_t>(c / 16 * 16 + 1 + y) * 256 + (c % 16 * 16 + 3 + x);
      return ascii[at] != 0;
    }
    const int cell = glyph_text::LatinCell(c);
    const std::size_t at = static_cast<std::size_t>(cell / 16 * 16 + 1 + y) * 256 + (cell % 16 * 16 + 3 + x);
    return latin[at] != 0;
  };
  const char32_t letters[] = {'R', 0xE4, 't', 's', 'e', 'l', ' ', 0xC9, 0xE9, glyph_text::kReplacement};
  int inked = 0;
  for (int i = 0; i < 10; ++i) {
    // Filtering moves an edge by a pixel here and there: a letter matches
    // its glyph within a few texels, and is far from the question mark's.
    int wrong = 0, likeQuestionMark = 0;
    for (int y = 0; y < 14; ++y) {
      for (int x = 0; x < 10; ++x) {
        // The middle of the texel, from stage units to pixels.
        const float u = 40.0f + 30.0f * static_cast<float>(i) + 2.5f * (static_cast<float>(x) + 0.5f);
        const float v = 100.0f + 2.5f * (static_cast<float>(y) + 0.5f);
        // The sheets are filtered: ink is the brighter half.
        const bool drawn =
            (Pixel(picture, static_cast<int>(u * 0.8f), static_cast<int>(v * 480.0f / 450.0f)) & 0xFF) >= 0x80;
        inked += drawn;
        wrong += drawn != sheetInk(letters[i], x, y);
        likeQuestionMark += drawn == sheetInk('?', x, y);
      }
    }
    EXPECT_LE(wrong, 6) << "letter " << i;
    if (letters[i] >= 127) {
      EXPECT_LE(likeQuestionMark, 140 - 20) << "letter " << i;
    }
  }
  EXPECT_GT(inked, 150);
}

// The other primitive kinds the kit hands over: a triangle whose corners
// carry their own colours (blended across it), a picture drawn as a bitmap
// list, and a shape filled with that picture through its fill matrix. Each
// lands where the stage puts it, in its colours.
TEST_F(MovieDrawTest, GoldenGouraudBitmapAndPictureFill) {
  ScaleformRenderer renderer(&backend_);
  // A 2 x 2 picture: red, green / blue, white.
  mk::Image image;
  image.format = mk::kImageRgba;
  image.width = 2;
  image.height = 2;
  image.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  std::unique_ptr<mk::Texture> picture(renderer.CreateTexture());
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(picture->InitFromImage(image));

  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80202020u));
  mk::Viewport viewport;
  viewport.width = 800;
  viewport.height = 450;
  renderer.BeginDisplay(0, viewport, 0, 800, 0, 450);

  // Corner colours: red at the top left, green at the top right, blue below.
  const mk::VertexXY16iC32 corners[3] = {
      {50, 50, 0xFFFF0000u}, {350, 50, 0xFF00FF00u}, {50, 400, 0xFF0000FFu}};
  static const uint16_t kTriangle[3] = {0, 1, 2};
  renderer.FillStyleGouraud(0, nullptr, nullptr, nullptr);
  renderer.SetVertexData(corners, 3, mk::kVertexXY16iC32);
  renderer.SetIndexData(kTriangle, 3, mk::kIndex16);
  renderer.DrawIndexedTriList(0, 0, 3, 0, 1);

  // The picture as a bitmap over stage (450..650, 50..250).
  mk::BitmapDesc bitmap;
  bitmap.coords = {450, 50, 650, 250};
  bitmap.textureCoords = {0, 0, 1, 1};
  renderer.DrawBitmaps(&bitmap, 1, 0, 1, picture.get(), mk::Matrix2D());

  // A shape over stage (450..650, 280..430) filled with the picture, its
  // matrix mapping the shape onto the picture's unit square.
  mk::Matrix2D fill;
  fill.m[0][0] = 1.0f / 200;
  fill.m[0][2] = -450.0f / 200;
  fill.m[1][1] = 1.0f / 150;
  fill.m[1][2] = -280.0f / 150;
  renderer.FillStyleBitmap(picture.get(), fill);
  const mk::VertexXY16iCF32 quad[4] = {{450, 280, 0xFFFFFFFFu, 0},
                                       {650, 280, 0xFFFFFFFFu, 0},
                                       {450, 430, 0xFFFFFFFFu, 0},
                                       {650, 430, 0xFFFFFFFFu, 0}};
  static const uint16_t kQuad[6] = {0, 1, 2, 2, 1, 3};
  renderer.SetVertexData(quad, 4, mk::kVertexXY16iCF32);
  renderer.SetIndexData(kQuad, 6, mk::kIndex16);
  renderer.DrawIndexedTriList(0, 0, 4, 0, 2);

  ShaderCore::Picture shot;
  ASSERT_TRUE(rig_.EndFrame(&shot));
  EXPECT_EQ(backend_.PrimitivesDrawn(), 3u);

  auto near = [](uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>(got >> shift & 0xFF) - static_cast<int>(want >> shift & 0xFF);
      if (d > 40 || d < -40) return false;
    }
    return true;
  };
  // The triangle's corners keep their colours; its middle mixes all three.
  EXPECT_TRUE(near(Pixel(shot, 44, 58), 0xFF0000u)) << std::hex << Pixel(shot, 44, 58);
  EXPECT_TRUE(near(Pixel(shot, 270, 58), 0x00FF00u)) << std::hex << Pixel(shot, 270, 58);
  EXPECT_TRUE(near(Pixel(shot, 44, 410), 0x0000FFu)) << std::hex << Pixel(shot, 44, 410);
  const uint32_t middle = Pixel(shot, 120, 180);
  EXPECT_GT(middle >> 16 & 0xFF, 0x20u);
  EXPECT_GT(middle >> 8 & 0xFF, 0x20u);
  EXPECT_GT(middle & 0xFF, 0x20u);
  // Both pictures show their four texels in place (1.25 pixels a unit
  // across, 1.067 down): red top left, white bottom right.
  EXPECT_TRUE(near(Pixel(shot, 380, 80), 0xFF0000u)) << std::hex << Pixel(shot, 380, 80);
  EXPECT_TRUE(near(Pixel(shot, 500, 240), 0xFFFFFFu)) << std::hex << Pixel(shot, 500, 240);
  EXPECT_TRUE(near(Pixel(shot, 380, 320), 0xFF0000u)) << std::hex << Pixel(shot, 380, 320);
  EXPECT_TRUE(near(Pixel(shot, 500, 440), 0xFFFFFFu)) << std::hex << Pixel(shot, 500, 440);
  std::string message;
  EXPECT_TRUE(
      render_testing::MatchesGolden(shot, ZANVIL_TEST_DATA_DIR, "movie_gouraud_pictures.tga", &message))
      << message;
}

}  // namespace
