/*
 * Drives the movie kit's renderer against a recording back end and checks what reaches it:
 * colours, primitive splits, skipped shapes, text placement, viewport clipping and texels. The
 * fixture maps an 800 x 450 frame one to one onto the virtual screen, so corner coordinates should
 * come out unchanged. A shape takes a fill style, then vertex data, index data and an indexed
 * draw. Tests that draw twice clear the records in between, so that each check sees one draw.
 */
#include "frontend/gfx/scaleform_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "frontend/gfx/testing/recording_movie_backend.h"

namespace mk = platform::moviekit;

namespace {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this the recorder only counts, and Primitives() and Texts() would stay empty.
    backend.keepPrimitives = true;
    renderer = std::make_unique<ScaleformRenderer>(&backend);
    mk::Viewport vp;
    vp.width = 800;
    vp.height = 450;
    renderer->BeginDisplay(0, vp, 0, 800, 0, 450);
    renderer->SetMatrix(mk::Matrix2D());
  }
  // A fan of `count` triangles over four corners.
  void DrawTriangles(int32_t count) {
    indices.assign(static_cast<size_t>(count) * 3, 0);
    for (int32_t k = 0; k < count; ++k) {
      indices[3 * k] = 0;
      indices[3 * k + 1] = 1;
      // Odd and even triangles differ in the last corner: (0,1,2), (0,1,3), (0,1,2) and so on, all
      // within the four vertices.
      indices[3 * k + 2] = static_cast<uint16_t>(2 + (k & 1));
    }
    // The renderer's fields for this data are plain pointers, so both arrays are fixture members
    // rather than locals.
    renderer->SetVertexData(corners, 4, mk::kVertexXY16i);
    renderer->SetIndexData(indices.data(), static_cast<int32_t>(indices.size()), mk::kIndex16);
    renderer->DrawIndexedTriList(0, 0, 4, 0, count);
  }
  // Declared before the renderer, so it is destroyed after it: the renderer holds a pointer to
  // this back end.
  RecordingMovieBackend backend;
  std::unique_ptr<ScaleformRenderer> renderer;
  mk::VertexXY16i corners[4] = {{0, 0}, {100, 0}, {0, 50}, {100, 50}};
  std::vector<uint16_t> indices;
};

TEST(RendererColourTest, AlphaIsDoubledAndSaturatedAndChannelsSwapped) {
  struct Case {
    uint32_t kit, device;
  } cases[] = {
      {0x40112233u, 0x80332211u}, {0x7F112233u, 0xFE332211u}, {0x80112233u, 0xFF332211u},
      {0xFFABCDEFu, 0xFFEFCDABu}, {0x00000000u, 0x00000000u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScaleformRenderer::ConvertColour(c.kit), c.device) << std::hex << c.kit;
}

TEST_F(RendererTest, LongListsSplitAt2730TrianglesAndSolidFillsUseTheSolidObject) {
  renderer->FillStyleColour(0x40FF0000u);
  DrawTriangles(3000);
  const auto& prims = backend.Primitives();
  ASSERT_EQ(prims.size(), 2u);
  // Each triangle arrives as a strip of its own, so 3000 triangles make 2730 strips and then the
  // remaining 270.
  EXPECT_EQ(prims[0].strips, 2730);
  EXPECT_EQ(prims[1].strips, 270);
  EXPECT_EQ(prims[0].format, kVertexFormatColour);
  EXPECT_EQ(prims[0].flags, 0x40008020u);
  EXPECT_FALSE(prims[0].hasConstants);
  EXPECT_EQ(backend.Objects()[prims[0].object].shader, "VLIT");
  // Kit colour 0x40FF0000: alpha 0x40 becomes 0x80 and the red 0xFF moves to the low byte.
  EXPECT_EQ(prims[0].vertices[1].colour, 0x800000FFu);
  EXPECT_FLOAT_EQ(prims[0].vertices[1].x, 100.0f);
  // Multiply blending takes the second object of the pair.
  backend.ClearRecords();
  renderer->PushBlendMode(3);
  DrawTriangles(1);
  renderer->PopBlendMode();
  EXPECT_EQ(renderer->BlendMode(), 0);
  ASSERT_EQ(backend.Primitives().size(), 1u);
  EXPECT_EQ(backend.Objects()[backend.Primitives()[0].object].mode, 19);
}

TEST_F(RendererTest, MaskedShapesAndBadIndicesDrawNothing) {
  renderer->FillStyleColour(0xFFFFFFFFu);
  renderer->BeginSubmitMask();
  DrawTriangles(4);
  renderer->EndSubmitMask();
  EXPECT_TRUE(backend.Primitives().empty());
  // One triangle names vertex 9 of 4 and one is cut short by the index data.
  const uint16_t bad[] = {0, 1, 2, 0, 9, 2, 1, 2, 3, 0, 1};
  renderer->SetVertexData(corners, 4, mk::kVertexXY16i);
  renderer->SetIndexData(bad, 11, mk::kIndex16);
  // Eleven indices hold (0,1,2), (0,9,2), (1,2,3) and a loose 0,1. The second and the fourth are
  // skipped, which leaves two of the four asked for.
  renderer->DrawIndexedTriList(0, 0, 4, 0, 4);
  ASSERT_EQ(backend.Primitives().size(), 1u);
  EXPECT_EQ(backend.Primitives()[0].strips, 2);
  // A base vertex that moves indices out of range skips those triangles too.
  backend.ClearRecords();
  // Vertex and index data stay set from the draw before. With base -1, (0,1,2) starts at -1,
  // (0,9,2) becomes (-1,8,1), and only (1,2,3) lands inside as (0,1,2).
  renderer->DrawIndexedTriList(-1, 0, 4, 0, 3);
  ASSERT_EQ(backend.Primitives().size(), 1u);
  EXPECT_EQ(backend.Primitives()[0].strips, 1);
}

// Text reaches the back end as a string placed and sized on the virtual
// screen, its colour through the colour transform; none while masking.
TEST_F(RendererTest, TextFieldsReachTheBackEndPlacedOnTheVirtualScreen) {
  mk::Viewport vp;
  vp.width = 800;
  vp.height = 450;
  renderer->BeginDisplay(0, vp, 0, 1600, 0, 900);  // a stage twice the screen
  mk::ColourTransform half;
  half.mul[0] = 0.5f;
  renderer->SetColourTransform(half);
  mk::TextField field;
  field.x = 200;
  field.y = 100;
  field.height = 20;
  field.colour = 0x80FF8040u;
  field.text = "Tool: Ramp";
  renderer->DrawText(field);
  renderer->BeginSubmitMask();
  renderer->DrawText(field);
  renderer->EndSubmitMask();
  field.text.clear();
  renderer->DrawText(field);
  // Of the three calls only the first counts: the second falls within a mask and the third has no
  // text.
  ASSERT_EQ(backend.Texts().size(), 1u);
  const RecordingMovieBackend::Text& t = backend.Texts()[0];
  EXPECT_EQ(t.text, "Tool: Ramp");
  // The 1600 x 900 stage is halved to fit 800 x 450, so 200, 100 and height 20 become 100, 50 and
  // 10.
  EXPECT_FLOAT_EQ(t.x, 100.0f);
  EXPECT_FLOAT_EQ(t.y, 50.0f);
  EXPECT_FLOAT_EQ(t.height, 10.0f);
  // Red 0xFF times 0.5 is 127.5, cut to 0x7F and placed in the low byte; alpha 0x80 saturates to
  // 0xFF.
  EXPECT_EQ(t.colour, 0xFF40807Fu);
}

TEST_F(RendererTest, ViewportIsClippedToTheVirtualScreen) {
  mk::Viewport vp;
  vp.width = 1000;
  vp.height = 450;
  renderer->BeginDisplay(0, vp, 10, 810, 0, 450);
  EXPECT_EQ(renderer->DisplayViewport().width, 800);
  EXPECT_EQ(renderer->DisplayViewport().left, 0);
  // Cutting 200 units off the right side leaves the frame origin where it was.
  EXPECT_FLOAT_EQ(renderer->FrameX0(), 10.0f);
  vp.left = -200;
  vp.width = 400;
  renderer->BeginDisplay(0, vp, 0, 800, 0, 450);
  EXPECT_EQ(renderer->DisplayViewport().width, 200);
  // 800 frame units over a width of 400 are two per screen unit, so the 200 units cut on the left
  // move the origin to 400.
  EXPECT_FLOAT_EQ(renderer->FrameX0(), 400.0f);
  vp.left = -500;
  renderer->BeginDisplay(0, vp, 0, 800, 0, 450);
  // The viewport runs from -500 to -100, wholly off the screen, and its width must end at 0 rather
  // than go negative.
  EXPECT_EQ(renderer->DisplayViewport().width, 0);
}

TEST_F(RendererTest, TexturedDrawsCarryTheColourTransform) {
  ScaleformTexture* texture = static_cast<ScaleformTexture*>(renderer->CreateTexture());
  std::unique_ptr<mk::Texture> owned(texture);
  mk::Image image;
  image.format = mk::kImageRgb;
  image.width = 2;
  image.height = 1;
  image.pixels = {10, 20, 30, 40, 50, 60};
  ASSERT_TRUE(texture->InitFromImage(image));
  const std::vector<uint32_t>* texels = backend.Texels(texture->DynamicTexture());
  ASSERT_NE(texels, nullptr);
  // The second pixel (40, 50, 60) is 0x28, 0x32, 0x3C with red lowest; an RGB image has no alpha,
  // so it becomes opaque.
  EXPECT_EQ((*texels)[1], 0xFF3C3228u);
  mk::ColourTransform cx;
  cx.mul[0] = 0.5f;
  cx.add[3] = 51.0f;
  renderer->SetColourTransform(cx);
  mk::BitmapDesc glyph;
  glyph.coords = {0, 0, 8, 8};
  glyph.textureCoords = {0, 0, 0.5f, 1};
  renderer->DrawBitmaps(&glyph, 1, 0, 1, texture, mk::Matrix2D());
  ASSERT_EQ(backend.Primitives().size(), 1u);
  const auto& p = backend.Primitives()[0];
  EXPECT_EQ(p.object, texture->TextAlphaObject());
  EXPECT_EQ(p.flags, 0x40008020u | 0x40000u);
  EXPECT_EQ(p.quads, 1);
  // Texture coordinates leave as integers with 4096 to the full width, so 0.5 gives 2048.
  EXPECT_EQ(p.vertices[1].u, 2048);
  ASSERT_TRUE(p.hasConstants);
  EXPECT_EQ(p.constants.header, 8u);
  EXPECT_FLOAT_EQ(p.constants.registers[0][0], 0.5f);
  // Added terms are scaled from 0..255 to 0..1: 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(p.constants.registers[1][3], 0.2f);
  // A plain-coloured shape is not drawn while a bitmap fill is set.
  backend.ClearRecords();
  renderer->FillStyleBitmap(texture, mk::Matrix2D());
  DrawTriangles(2);
  EXPECT_TRUE(backend.Primitives().empty());
}

TEST_F(RendererTest, GlyphUpdatesAreClippedToTheTexture) {
  std::unique_ptr<mk::Texture> owned(renderer->CreateTexture());
  ScaleformTexture* texture = static_cast<ScaleformTexture*>(owned.get());
  ASSERT_TRUE(texture->InitDynamic(4, 4, mk::kImageAlpha));
  EXPECT_TRUE(texture->AlphaOnly());
  mk::Image glyphs;
  glyphs.format = mk::kImageAlpha;
  glyphs.width = 3;
  glyphs.height = 3;
  glyphs.pixels.assign(9, 0x7F);
  // The first rectangle reaches past the 4 x 4 texture's far corner; the second begins outside
  // both image and texture, yet still covers texel 0.
  const mk::UpdateRect rects[] = {{0, 0, 3, 3, 2, 2}, {-5, -5, 40, 40, -6, -6}};
  texture->Update(0, 2, rects, glyphs);
  const std::vector<uint32_t>& t = *backend.Texels(texture->DynamicTexture());
  EXPECT_EQ(t[3 * 4 + 3], 0x7FFFFFFFu);
  EXPECT_EQ(t[0], 0x7FFFFFFFu);
  // The renderer going first leaves the texture empty but usable.
  renderer.reset();
  // The texture outlives its renderer here: an update must do nothing, and a new init must report
  // failure. The reference t is not read again, since releasing a dynamic texture empties its
  // vector.
  texture->Update(0, 2, rects, glyphs);
  EXPECT_FALSE(texture->InitDynamic(4, 4, mk::kImageAlpha));
}

}  // namespace
