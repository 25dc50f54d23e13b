#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"

namespace d3d9 = platform::d3d9;

namespace {

// Clip-space vertices with a colour (stored blue first) and one texture set.
struct Vertex {
  float x, y, z, w;
  std::uint32_t colour;
  float u, v;
};

class RasteriserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9::test::Reset();
    system_ = d3d9::CreateSystem(d3d9::kSdkVersion);
    d3d9::PresentParameters p;
    p.back_buffer_width = 16;
    p.back_buffer_height = 16;
    p.back_buffer_format = d3d9::kFormatA8R8G8B8;
    ASSERT_EQ(system_->CreateDevice(0, d3d9::kDeviceHardware, 7, d3d9::kCreateHardwareVertexProcessing, &p,
                                    &device_),
              d3d9::kOk);
    const d3d9::VertexElement elements[] = {{0, 0, d3d9::kDeclFloat4, 0, d3d9::kUsagePosition, 0},
                                            {0, 16, d3d9::kDeclColour, 0, d3d9::kUsageColour, 0},
                                            {0, 20, d3d9::kDeclFloat2, 0, d3d9::kUsageTexCoord, 0},
                                            d3d9::kDeclEnd};
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration_), d3d9::kOk);
    const auto code = d3d9::MakeProgramCode(false, d3d9::kProgramPassThrough, 0);
    ASSERT_EQ(device_->CreateVertexShader(code.data(), code.size(), &shader_), d3d9::kOk);
    ASSERT_EQ(device_->CreateVertexBuffer(64 * sizeof(Vertex), 0, 0, d3d9::kPoolManaged, &buffer_),
              d3d9::kOk);
    device_->SetVertexDeclaration(declaration_);
    device_->SetVertexShader(shader_);
    device_->SetStreamSource(0, buffer_, 0, sizeof(Vertex));
    // Untextured: the colour as it comes.
    device_->SetTextureStageState(0, d3d9::kTssColourOp, 2);
    device_->SetTextureStageState(0, d3d9::kTssColourArg1, 0);
    device_->SetTextureStageState(0, d3d9::kTssAlphaOp, 2);
    device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 0);
    device_->SetRenderState(d3d9::kRsCullMode, 1);
    device_->SetRenderState(d3d9::kRsColourWriteEnable, 15);
    device_->Clear(0, nullptr, d3d9::kClearTarget, 0, 1.0f, 0);
    device_->BeginScene();
  }
  void TearDown() override {
    for (d3d9::Resource* r :
         std::vector<d3d9::Resource*>{buffer_, shader_, declaration_, depth_, device_, system_}) {
      if (r != nullptr) r->Release();
    }
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
    d3d9::test::Reset();
  }
  void Fill(const std::vector<Vertex>& vertices) {
    void* bytes = nullptr;
    ASSERT_EQ(buffer_->Lock(0, 0, &bytes, 0), d3d9::kOk);
    std::memcpy(bytes, vertices.data(), vertices.size() * sizeof(Vertex));
    buffer_->Unlock();
  }
  // Pixel (x, y) of the back buffer as ARGB.
  static std::uint32_t Pixel(int x, int y) {
    const d3d9::Surface* back = d3d9::test::BackBuffer();
    std::uint32_t v;
    std::memcpy(&v, back->Bits() + y * back->Pitch() + 4 * x, 4);
    return v;
  }
  static Vertex V(float x, float y, std::uint32_t colour, float z = 0.5f) {
    return Vertex{x, y, z, 1, colour, 0, 0};
  }

  d3d9::System* system_ = nullptr;
  d3d9::Device* device_ = nullptr;
  d3d9::VertexDeclaration* declaration_ = nullptr;
  d3d9::Shader* shader_ = nullptr;
  d3d9::VertexBuffer* buffer_ = nullptr;
  d3d9::Surface* depth_ = nullptr;
};

TEST_F(RasteriserTest, SharedEdgesCoverEveryPixelOnce) {
  // A full-screen quad as a strip, added on black: a pixel drawn twice
  // would show twice the colour.
  device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 1);
  device_->SetRenderState(d3d9::kRsSrcBlend, 2);
  device_->SetRenderState(d3d9::kRsDestBlend, 2);
  device_->SetRenderState(d3d9::kRsBlendOp, 1);
  Fill({V(-1, 1, 0xFF101010u), V(1, 1, 0xFF101010u), V(-1, -1, 0xFF101010u), V(1, -1, 0xFF101010u),
        V(-0.3f, 0.7f, 0xFF101010u), V(0.9f, -0.2f, 0xFF101010u), V(-0.8f, -0.9f, 0xFF101010u)});
  ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(Pixel(x, y), 0xFF101010u) << x << "," << y;
  }
  // A triangle split in three round an inner point covers its pixels once too.
  device_->Clear(0, nullptr, d3d9::kClearTarget, 0, 1.0f, 0);
  Fill({V(-0.9f, 0.9f, 0xFF101010u), V(0.8f, 0.1f, 0xFF101010u), V(0.1f, 0.1f, 0xFF101010u),   //
        V(0.8f, 0.1f, 0xFF101010u), V(-0.6f, -0.9f, 0xFF101010u), V(0.1f, 0.1f, 0xFF101010u),  //
        V(-0.6f, -0.9f, 0xFF101010u), V(-0.9f, 0.9f, 0xFF101010u), V(0.1f, 0.1f, 0xFF101010u)});
  ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, 3), d3d9::kOk);
  int covered = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint32_t p = Pixel(x, y);
      ASSERT_TRUE(p == 0 || p == 0xFF101010u) << x << "," << y;
      covered += p != 0;
    }
  }
  EXPECT_GT(covered, 40);
  // Two triangles that share a slanted edge between corners at awkward
  // fractions and together cover the whole target: the edge is walked one
  // way by the first and the other way by the second, and no pixel along
  // it may be left out or drawn by both (a lens grid's cells showed such
  // holes along their diagonals).
  // In pixels: corners a third of a pixel off the grid on a 45-degree
  // line, so that the edge runs through pixel centres.
  const auto clip_x = [](float px) { return px / 8.0f - 1.0f; };
  const auto clip_y = [](float py) { return 1.0f - py / 8.0f; };
  for (int i = 0; i < 60; ++i) {
    const float a = static_cast<float>(i) / 3.0f - 10.0f, d = static_cast<float>(i % 9) - 4.0f;
    const float x0 = clip_x(a - 60.0f), y0 = clip_y(a - 60.0f + d);
    const float x1 = clip_x(a + 60.0f), y1 = clip_y(a + 60.0f + d);
    device_->Clear(0, nullptr, d3d9::kClearTarget, 0, 1.0f, 0);
    Fill({V(x0, y0, 0xFF101010u), V(x1, y1, 0xFF101010u), V(0.1f, 40, 0xFF101010u),  //
          V(x1, y1, 0xFF101010u), V(x0, y0, 0xFF101010u), V(-0.2f, -40, 0xFF101010u)});
    ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, 2), d3d9::kOk);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(Pixel(x, y), 0xFF101010u) << "edge " << i << " at " << x << "," << y;
    }
  }
}

// A read-back of the target after a draw has the draw's pixels, though the
// same target was read into the same surface before it.
TEST_F(RasteriserTest, ReadBackAfterADrawHasItsPixels) {
  d3d9::Surface* copy = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, d3d9::kFormatA8R8G8B8, d3d9::kPoolSystemMem, &copy),
            d3d9::kOk);
  d3d9::Surface* back = d3d9::test::BackBuffer();
  auto read_centre = [&] {
    EXPECT_EQ(device_->GetRenderTargetData(back, copy), d3d9::kOk);
    std::uint32_t v = 0;
    std::memcpy(&v, copy->Bits() + 8 * copy->Pitch() + 4 * 8, 4);
    return v;
  };
  EXPECT_EQ(read_centre(), 0u);
  Fill({V(-1, 1, 0xFF204060u), V(1, 1, 0xFF204060u), V(-1, -1, 0xFF204060u), V(1, -1, 0xFF204060u)});
  ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
  EXPECT_EQ(read_centre(), 0xFF204060u);
  copy->Release();
}

TEST_F(RasteriserTest, CullingDepthAndBlending) {
  // Counter-clockwise on screen is culled by the default mode.
  device_->SetRenderState(d3d9::kRsCullMode, 3);
  Fill({V(-1, -1, 0xFFFF0000u), V(1, -1, 0xFFFF0000u), V(-1, 1, 0xFFFF0000u)});
  device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, 1);
  EXPECT_EQ(Pixel(1, 14), 0u);
  device_->SetRenderState(d3d9::kRsCullMode, 2);
  device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, 1);
  EXPECT_EQ(Pixel(1, 14), 0xFFFF0000u);

  // The nearer of two overlapping quads wins whatever their order.
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 16, d3d9::kFormatD24S8, 0, 0, false, &depth_), d3d9::kOk);
  device_->SetDepthStencilSurface(depth_);
  device_->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer, 0, 1.0f, 0);
  device_->SetRenderState(d3d9::kRsCullMode, 1);
  device_->SetRenderState(d3d9::kRsZEnable, 1);
  device_->SetRenderState(d3d9::kRsZWriteEnable, 1);
  device_->SetRenderState(d3d9::kRsZFunc, 4);
  Fill({V(-1, 1, 0xFF0000FFu, 0.2f), V(1, 1, 0xFF0000FFu, 0.2f), V(-1, -1, 0xFF0000FFu, 0.2f),
        V(1, -1, 0xFF0000FFu, 0.2f), V(-1, 1, 0xFF00FF00u, 0.6f), V(1, 1, 0xFF00FF00u, 0.6f),
        V(-1, -1, 0xFF00FF00u, 0.6f), V(1, -1, 0xFF00FF00u, 0.6f)});
  device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2);
  device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 4, 2);
  EXPECT_EQ(Pixel(8, 8), 0xFF0000FFu);

  // Source alpha over the blue: half and half.
  device_->SetRenderState(d3d9::kRsZEnable, 0);
  device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 1);
  device_->SetRenderState(d3d9::kRsSrcBlend, 5);
  device_->SetRenderState(d3d9::kRsDestBlend, 6);
  device_->SetRenderState(d3d9::kRsBlendOp, 1);
  Fill({V(-1, 1, 0x80FF0000u), V(1, 1, 0x80FF0000u), V(-1, -1, 0x80FF0000u), V(1, -1, 0x80FF0000u)});
  device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2);
  const std::uint32_t p = Pixel(8, 8);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 255), 128, 1);
  EXPECT_NEAR(static_cast<int>(p & 255), 127, 1);
}

TEST_F(RasteriserTest, TexturesClippingAndBadIndices) {
  d3d9::Texture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, d3d9::kFormatA8R8G8B8, d3d9::kPoolManaged, &texture),
            d3d9::kOk);
  d3d9::LockedRect rect;
  ASSERT_EQ(texture->LockRect(0, &rect, 0), d3d9::kOk);
  const std::uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<std::uint8_t*>(rect.bits) + y * rect.pitch, texels + 2 * y, 8);
  texture->UnlockRect(0);
  device_->SetTexture(0, texture);
  device_->SetSamplerState(0, d3d9::kSampMagFilter, d3d9::kFilterPoint);
  device_->SetSamplerState(0, d3d9::kSampAddressU, 1);
  device_->SetSamplerState(0, d3d9::kSampAddressV, 1);
  device_->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
  device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 2);
  // u and v run 0..2 across the screen: the 2x2 texture wraps twice.
  Fill({Vertex{-1, 1, 0.5f, 1, 0, 0, 0}, Vertex{1, 1, 0.5f, 1, 0, 2, 0}, Vertex{-1, -1, 0.5f, 1, 0, 0, 2},
        Vertex{1, -1, 0.5f, 1, 0, 2, 2}});
  device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2);
  EXPECT_EQ(Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(4, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(8, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(12, 12), 0xFFFFFFFFu);
  device_->SetTexture(0, nullptr);
  texture->Release();

  // A triangle reaching behind the eye is clipped, not wrapped round.
  device_->SetTextureStageState(0, d3d9::kTssColourArg1, 0);
  device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 0);
  device_->Clear(0, nullptr, d3d9::kClearTarget, 0, 1.0f, 0);
  Fill({Vertex{-1, -1, 0.5f, 1, 0xFFFFFFFFu, 0, 0}, Vertex{1, -1, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
        Vertex{0, 1, -1, -1, 0xFFFFFFFFu, 0, 0}});
  EXPECT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, 1), d3d9::kOk);
  EXPECT_EQ(Pixel(8, 1), 0u);

  // Indices beyond the vertex buffer refuse the draw.
  d3d9::IndexBuffer* indices = nullptr;
  ASSERT_EQ(device_->CreateIndexBuffer(12, 0, d3d9::kFormatIndex16, d3d9::kPoolManaged, &indices), d3d9::kOk);
  void* bytes = nullptr;
  ASSERT_EQ(indices->Lock(0, 0, &bytes, 0), d3d9::kOk);
  const std::uint16_t list[6] = {0, 1, 2, 0, 1, 5000};
  std::memcpy(bytes, list, sizeof(list));
  indices->Unlock();
  device_->SetIndices(indices);
  EXPECT_EQ(device_->DrawIndexedPrimitive(d3d9::kPrimitiveTriangleList, 0, 0, 3, 0, 1), d3d9::kOk);
  EXPECT_EQ(device_->DrawIndexedPrimitive(d3d9::kPrimitiveTriangleList, 0, 0, 3, 3, 1), d3d9::kInvalidCall);
  EXPECT_EQ(device_->DrawIndexedPrimitive(d3d9::kPrimitiveTriangleList, 0, 0, 3, 3, 5), d3d9::kInvalidCall);
  EXPECT_EQ(device_->DrawIndexedPrimitive(d3d9::kPrimitiveTriangleList, 62, 0, 3, 0, 1), d3d9::kInvalidCall);
  device_->SetIndices(nullptr);
  indices->Release();
}

TEST_F(RasteriserTest, LargeDrawsSplitAcrossThreadsMatchTheDrawTileByTile) {
  // Overlapping blended triangles in one draw over a 256x160 target: the
  // result depends on the triangles' order at every pixel. Drawn whole it is
  // large enough to be split between the helper threads; drawn through a
  // 16x16 scissor at a time it is drawn by this thread alone.
  d3d9::Texture* targets[2] = {};
  std::vector<std::uint8_t> pictures[2];
  std::uint64_t fragments[2] = {};
  std::vector<Vertex> triangles;
  const std::uint32_t colours[4] = {0x80FF2000u, 0x6020FF40u, 0xA01030FFu, 0x40FFFFFFu};
  for (int i = 0; i < 8; ++i) {
    const float t = static_cast<float>(i) * 0.7f;
    triangles.push_back({-1.2f + 0.1f * i, 1.1f, 0.5f, 1, colours[i % 4], 0, 0});
    triangles.push_back({1.1f, 0.9f - 0.3f * std::sin(t), 0.5f, 1, colours[(i + 1) % 4], 0, 0});
    triangles.push_back({-0.9f + 0.2f * std::cos(t), -1.1f, 0.5f, 1, colours[(i + 2) % 4], 0, 0});
  }
  device_->SetVertexShader(shader_);
  device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 1);
  device_->SetRenderState(d3d9::kRsSrcBlend, 5);
  device_->SetRenderState(d3d9::kRsDestBlend, 6);
  device_->SetRenderState(d3d9::kRsBlendOp, 1);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(device_->CreateTexture(256, 160, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                     d3d9::kPoolDefault, &targets[run]),
              d3d9::kOk);
    d3d9::Surface* surface = nullptr;
    ASSERT_EQ(targets[run]->GetSurfaceLevel(0, &surface), d3d9::kOk);
    ASSERT_EQ(device_->SetRenderTarget(0, surface), d3d9::kOk);
    device_->Clear(0, nullptr, d3d9::kClearTarget, 0xFF000000u, 1.0f, 0);
    Fill(triangles);
    const std::uint64_t before = d3d9::test::PixelsRasterised();
    if (run == 0) {
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, 8), d3d9::kOk);
    } else {
      device_->SetRenderState(d3d9::kRsScissorTestEnable, 1);
      for (int y = 0; y < 160; y += 16) {
        for (int x = 0; x < 256; x += 16) {
          device_->SetScissorRect(d3d9::Rect{x, y, x + 16, y + 16});
          ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, 8), d3d9::kOk);
        }
      }
      device_->SetRenderState(d3d9::kRsScissorTestEnable, 0);
    }
    fragments[run] = d3d9::test::PixelsRasterised() - before;
    pictures[run].assign(surface->Bits(), surface->Bits() + std::size_t{surface->Pitch()} * 160);
    ASSERT_EQ(device_->SetRenderTarget(0, d3d9::test::BackBuffer()), d3d9::kOk);
    surface->Release();
    targets[run]->Release();
  }
  EXPECT_GT(fragments[0], 256u * 160u);
  EXPECT_EQ(fragments[0], fragments[1]);
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

TEST_F(RasteriserTest, DrawsWithoutDepthGiveTheBytesOfTheSameDrawThroughADepthTest) {
  // Each draw runs twice over the same background: once without depth work
  // (the per-draw specialised paths) and once through a depth test that
  // always passes (the general path). The bytes must match: blended, linear
  // and point-filtered, 16- and 32-bit, small and large textures, programs
  // and stage combiners, alpha tests and write masks.
  struct Case {
    std::uint32_t program;  // 0: the stage combiners
    std::uint32_t format, width, height;
    bool linear;
    std::uint32_t address;
    std::uint32_t src, dest, op;  // src 0: no blending
    std::uint32_t alpha_func, mask;
    float uv_scale = 1;          // large: coordinates clamped, far outside the texture
    std::uint32_t stage_op = 4;  // 2: the texture as it is
  } cases[] = {
      {d3d9::kProgramModulate, d3d9::kFormatA4R4G4B4, 8, 8, true, 1, 5, 6, 1, 0, 15},
      {d3d9::kProgramModulate, d3d9::kFormatR5G6B5, 8, 8, false, 3, 0, 0, 0, 0, 15},
      {d3d9::kProgramModulate, d3d9::kFormatA8R8G8B8, 96, 72, true, 2, 2, 2, 2, 0, 7},
      {d3d9::kProgramModulate, d3d9::kFormatA8R8G8B8, 96, 72, false, 1, 9, 10, 3, 0, 15},
      {d3d9::kProgramModulate, d3d9::kFormatA8R8G8B8, 96, 72, true, 2, 0, 0, 0, 0, 15},
      {d3d9::kProgramColourLookUp, d3d9::kFormatA8R8G8B8, 96, 72, false, 1, 0, 0, 0, 0, 15},
      {d3d9::kProgramModulate, d3d9::kFormatA8R8G8B8, 8, 8, true, 1, 5, 6, 1, 7, 15},
      {d3d9::kProgramModulate, d3d9::kFormatA4R4G4B4, 8, 8, false, 1, 3, 4, 4, 2, 15},
      {d3d9::kProgramModulate, d3d9::kFormatA8R8G8B8, 96, 72, true, 3, 7, 8, 5, 6, 13},
      {d3d9::kProgramColour, d3d9::kFormatA8R8G8B8, 8, 8, false, 1, 5, 2, 5, 5, 15},
      {0, d3d9::kFormatA4R4G4B4, 8, 8, true, 1, 7, 8, 4, 0, 15},
      {0, d3d9::kFormatA8R8G8B8, 8, 8, false, 1, 0, 0, 0, 0, 15},
      {0, d3d9::kFormatA8R8G8B8, 96, 72, true, 3, 3, 4, 1, 7, 11},
      {d3d9::kProgramModulate, d3d9::kFormatA8R8G8B8, 4096, 2, true, 1, 0, 0, 0, 0, 15, 3000},
      {d3d9::kProgramModulate, d3d9::kFormatA8R8G8B8, 4096, 2, false, 2, 0, 0, 0, 0, 15, 3000},
      {d3d9::kProgramColourLookUp, d3d9::kFormatA8R8G8B8, 96, 72, false, 2, 5, 6, 1, 7, 15, 30},
      // A look-up of a small source stretched: four neighbours often share a texel.
      {d3d9::kProgramColourLookUp, d3d9::kFormatA8R8G8B8, 8, 8, false, 1, 0, 0, 0, 0, 15},
      // A shadow caster's single code: plain, write-masked, and tested and blended.
      {d3d9::kProgramShadowId, d3d9::kFormatA8R8G8B8, 8, 8, false, 1, 0, 0, 0, 0, 15},
      {d3d9::kProgramShadowId, d3d9::kFormatA8R8G8B8, 8, 8, false, 1, 0, 0, 0, 0, 11},
      {d3d9::kProgramShadowId, d3d9::kFormatA8R8G8B8, 8, 8, false, 1, 5, 6, 1, 7, 15},
      {0, d3d9::kFormatA8R8G8B8, 96, 72, false, 2, 0, 0, 0, 0, 15, 30},
      {0, d3d9::kFormatA8R8G8B8, 96, 72, false, 1, 0, 0, 0, 0, 15, 1, 2},
      {0, d3d9::kFormatA8R8G8B8, 96, 72, false, 3, 0, 0, 0, 0, 15, 30, 2},
  };
  ASSERT_EQ(device_->CreateDepthStencilSurface(96, 64, d3d9::kFormatD24S8, 0, 0, false, &depth_), d3d9::kOk);
  d3d9::Texture* target = nullptr;
  d3d9::Surface* surface = nullptr;
  ASSERT_EQ(device_->CreateTexture(96, 64, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                   d3d9::kPoolDefault, &target),
            d3d9::kOk);
  ASSERT_EQ(target->GetSurfaceLevel(0, &surface), d3d9::kOk);
  ASSERT_EQ(device_->SetRenderTarget(0, surface), d3d9::kOk);
  device_->SetDepthStencilSurface(depth_);
  // A perspective quad whose texture coordinates leave 0..1 on every side.
  const std::vector<Vertex> background = {{-1, 1, 0.5f, 1, 0x20FF8000u, 0, 0},
                                          {1, 1, 0.5f, 1, 0xF00080FFu, 0, 0},
                                          {-1, -1, 0.5f, 1, 0x9040FF40u, 0, 0},
                                          {1, -1, 0.5f, 1, 0x00FFFFFFu, 0, 0}};
  const std::vector<Vertex> quad = {{-2, 2, 0.5f, 2, 0xFF80FF20u, -0.7f, -0.4f},
                                    {1, 1, 0.5f, 1, 0x40FF4080u, 2.3f, -0.6f},
                                    {-1.5f, -1.5f, 0.5f, 1.5f, 0xC02080FFu, -0.2f, 1.9f},
                                    {1, -1, 0.5f, 1, 0x80FFFFFFu, 1.7f, 2.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "program " << c.program << " format " << c.format << " linear "
                                    << c.linear << " blend " << c.src << "/" << c.dest << "/" << c.op);
    d3d9::Texture* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(c.width, c.height, 1, 0, c.format, d3d9::kPoolManaged, &texture),
              d3d9::kOk);
    d3d9::LockedRect rect;
    ASSERT_EQ(texture->LockRect(0, &rect, 0), d3d9::kOk);
    const std::uint32_t bytes = c.format == d3d9::kFormatA8R8G8B8 ? 4 : 2;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t i = 0; i < c.width * bytes; ++i)
        static_cast<std::uint8_t*>(rect.bits)[y * rect.pitch + i] =
            static_cast<std::uint8_t>(y * 37 + i * 91 + 5);
    }
    texture->UnlockRect(0);
    d3d9::Shader* pixel = nullptr;
    if (c.program != 0) {
      const auto code = d3d9::MakeProgramCode(true, c.program, 0);
      ASSERT_EQ(device_->CreatePixelShader(code.data(), code.size(), &pixel), d3d9::kOk);
    }
    // The caster's code, with a channel past 1 to be clamped.
    const float code[4] = {0.25f, 0.7f, 1.5f, 0.6f};
    device_->SetPixelShaderConstantF(d3d9::kPixelBlockRegister, code, 1);
    std::vector<std::uint8_t> pictures[4];
    for (int run = 0; run < 4; ++run) {
      device_->SetRenderState(d3d9::kRsStencilEnable, 0);
      device_->SetPixelShader(nullptr);
      device_->SetTexture(0, nullptr);
      device_->SetTextureStageState(0, d3d9::kTssColourOp, 2);
      device_->SetTextureStageState(0, d3d9::kTssColourArg1, 0);
      device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 0);
      device_->SetRenderState(d3d9::kRsZEnable, 0);
      device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 0);
      device_->SetRenderState(d3d9::kRsAlphaTestEnable, 0);
      device_->SetRenderState(d3d9::kRsColourWriteEnable, 15);
      Fill(background);
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);

      device_->SetPixelShader(pixel);
      device_->SetTexture(0, texture);
      device_->SetSamplerState(0, d3d9::kSampMagFilter, c.linear ? d3d9::kFilterLinear : d3d9::kFilterPoint);
      device_->SetSamplerState(0, d3d9::kSampAddressU, c.address);
      device_->SetSamplerState(0, d3d9::kSampAddressV, c.address);
      device_->SetTextureStageState(0, d3d9::kTssColourOp, c.stage_op);
      device_->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
      device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 2);
      device_->SetRenderState(d3d9::kRsAlphaBlendEnable, c.src != 0 ? 1 : 0);
      device_->SetRenderState(d3d9::kRsSrcBlend, c.src);
      device_->SetRenderState(d3d9::kRsDestBlend, c.dest);
      device_->SetRenderState(d3d9::kRsBlendOp, c.op);
      device_->SetRenderState(d3d9::kRsAlphaTestEnable, c.alpha_func != 0 ? 1 : 0);
      device_->SetRenderState(d3d9::kRsAlphaFunc, c.alpha_func);
      device_->SetRenderState(d3d9::kRsAlphaRef, 0x60);
      device_->SetRenderState(d3d9::kRsColourWriteEnable, c.mask);
      // The second run passes every pixel through an always-passing depth
      // test, which writes the depth; the third also through an
      // always-passing stencil test; the fourth the same on the general path.
      device_->SetRenderState(d3d9::kRsZEnable, run > 0 ? 1 : 0);
      device_->SetRenderState(d3d9::kRsZFunc, 8);
      device_->SetRenderState(d3d9::kRsZWriteEnable, 1);
      device_->SetRenderState(d3d9::kRsStencilEnable, run >= 2 ? 1 : 0);
      device_->SetRenderState(d3d9::kRsStencilFunc, 8);
      d3d9::test::UseGeneralPathOnly(run == 3);
      std::vector<Vertex> scaled = quad;
      for (Vertex& v : scaled) {
        v.u *= c.uv_scale;
        v.v *= c.uv_scale;
      }
      Fill(scaled);
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
      pictures[run].assign(surface->Bits(), surface->Bits() + std::size_t{surface->Pitch()} * 64);
    }
    d3d9::test::UseGeneralPathOnly(false);
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_TRUE(pictures[0] == pictures[2]);
    EXPECT_TRUE(pictures[0] == pictures[3]);
    device_->SetPixelShader(nullptr);
    device_->SetTexture(0, nullptr);
    if (pixel != nullptr) pixel->Release();
    texture->Release();
  }
  device_->SetRenderState(d3d9::kRsZEnable, 0);
  device_->SetRenderState(d3d9::kRsStencilEnable, 0);
  device_->SetDepthStencilSurface(nullptr);
  ASSERT_EQ(device_->SetRenderTarget(0, d3d9::test::BackBuffer()), d3d9::kOk);
  surface->Release();
  target->Release();
}

TEST_F(RasteriserTest, MagnifiedLargeTexturesGiveTheGeneralPathsBytes) {
  // Textures too large to convert before a draw are converted once it is
  // known to cover several pixels a texel (or, in eight lanes, read in
  // place with the same values): a 32-bit and a 16-bit picture
  // (different contents, one after the other) stretched blended over a
  // larger target, filtered and point-sampled, must give the bytes of the
  // general path, through an always-passing stencil test or not.
  ASSERT_EQ(device_->CreateDepthStencilSurface(320, 200, d3d9::kFormatD24S8, 0, 0, false, &depth_),
            d3d9::kOk);
  d3d9::Texture* target = nullptr;
  d3d9::Surface* surface = nullptr;
  ASSERT_EQ(device_->CreateTexture(320, 200, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                   d3d9::kPoolDefault, &target),
            d3d9::kOk);
  ASSERT_EQ(target->GetSurfaceLevel(0, &surface), d3d9::kOk);
  ASSERT_EQ(device_->SetRenderTarget(0, surface), d3d9::kOk);
  device_->SetDepthStencilSurface(depth_);
  const auto code = d3d9::MakeProgramCode(true, d3d9::kProgramModulate, 0);
  d3d9::Shader* pixel = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(code.data(), code.size(), &pixel), d3d9::kOk);
  device_->SetPixelShader(pixel);
  device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 1);
  device_->SetRenderState(d3d9::kRsSrcBlend, 5);
  device_->SetRenderState(d3d9::kRsDestBlend, 6);
  device_->SetRenderState(d3d9::kRsStencilFunc, 8);
  // The other quads' first triangles have colour channels, or all four
  // channels, of 0 at every corner (only the texture's alpha, or nothing
  // of it, reaches the picture); their second triangles do not.
  const std::vector<Vertex> quads[3] = {{{-1, 1, 0.5f, 1, 0xFF80FF20u, -0.1f, 0},
                                         {1, 1, 0.5f, 1, 0x40FF4080u, 1, 0.05f},
                                         {-1, -1, 0.5f, 1, 0xC02080FFu, 0, 1.1f},
                                         {1, -1, 0.5f, 1, 0x80FFFFFFu, 1.2f, 1}},
                                        {{-1, 1, 0.5f, 1, 0xFF000000u, -0.1f, 0},
                                         {1, 1, 0.5f, 1, 0x40000000u, 1, 0.05f},
                                         {-1, -1, 0.5f, 1, 0xC0000000u, 0, 1.1f},
                                         {1, -1, 0.5f, 1, 0x80FFFFFFu, 1.2f, 1}},
                                        {{-1, 1, 0.5f, 1, 0u, -0.1f, 0},
                                         {1, 1, 0.5f, 1, 0u, 1, 0.05f},
                                         {-1, -1, 0.5f, 1, 0u, 0, 1.1f},
                                         {1, -1, 0.5f, 1, 0x80FFFFFFu, 1.2f, 1}}};
  const struct {
    std::uint32_t format, bytes, seed;
    bool linear;
    int quad;
  } cases[] = {{d3d9::kFormatA8R8G8B8, 4, 5, true, 0},   {d3d9::kFormatR5G6B5, 2, 11, true, 0},
               {d3d9::kFormatA8R8G8B8, 4, 23, false, 0}, {d3d9::kFormatA8R8G8B8, 4, 5, true, 1},
               {d3d9::kFormatA8R8G8B8, 4, 23, false, 1}, {d3d9::kFormatA8R8G8B8, 4, 5, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " linear " << c.linear << " quad " << c.quad);
    Fill(quads[c.quad]);
    d3d9::Texture* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(128, 72, 1, 0, c.format, d3d9::kPoolManaged, &texture), d3d9::kOk);
    d3d9::LockedRect rect;
    ASSERT_EQ(texture->LockRect(0, &rect, 0), d3d9::kOk);
    for (std::uint32_t y = 0; y < 72; ++y) {
      for (std::uint32_t i = 0; i < 128 * c.bytes; ++i)
        static_cast<std::uint8_t*>(rect.bits)[y * rect.pitch + i] =
            static_cast<std::uint8_t>(y * 37 + i * 91 + c.seed);
    }
    texture->UnlockRect(0);
    device_->SetTexture(0, texture);
    device_->SetSamplerState(0, d3d9::kSampMagFilter, c.linear ? d3d9::kFilterLinear : d3d9::kFilterPoint);
    std::vector<std::uint8_t> pictures[3];
    for (int run = 0; run < 3; ++run) {
      device_->Clear(0, nullptr, d3d9::kClearTarget, 0x80406080u, 1.0f, 0);
      device_->SetRenderState(d3d9::kRsStencilEnable, run == 2 ? 1 : 0);
      d3d9::test::UseGeneralPathOnly(run == 1);
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
      pictures[run].assign(surface->Bits(), surface->Bits() + std::size_t{surface->Pitch()} * 200);
    }
    d3d9::test::UseGeneralPathOnly(false);
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_TRUE(pictures[0] == pictures[2]);
    device_->SetTexture(0, nullptr);
    texture->Release();
  }
  device_->SetRenderState(d3d9::kRsStencilEnable, 0);
  device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 0);
  device_->SetPixelShader(nullptr);
  device_->SetDepthStencilSurface(nullptr);
  ASSERT_EQ(device_->SetRenderTarget(0, d3d9::test::BackBuffer()), d3d9::kOk);
  pixel->Release();
  surface->Release();
  target->Release();
}

TEST_F(RasteriserTest, DepthTestsOfAFastDrawGiveTheGeneralPathsPixelsAndDepths) {
  // A textured quad whose depth runs from in front of the stored depth to
  // behind it (clamped at both ends), drawn over a flat one through each
  // comparison: once on the fast path and once through an always-passing
  // stencil test on the general path. A quad whose depth is not a number is
  // drawn as depth 0 on both. With an alpha test, the pixels it fails keep
  // the stored depth.
  struct Case {
    std::uint32_t z_func;
    float near_z, far_z;
    std::uint32_t alpha_func = 0;
  } cases[] = {{2, -0.3f, 1.4f},         {4, 0.2f, 0.8f},    {5, -0.3f, 1.4f},
               {3, 0.5f, 0.5f},          {7, 0.2f, 0.8f},    {6, 0.5f, 0.5f},
               {4, std::nanf(""), 0.7f}, {8, 0.2f, 0.8f, 7}, {2, -0.3f, 1.4f, 2}};
  ASSERT_EQ(device_->CreateDepthStencilSurface(96, 64, d3d9::kFormatD24S8, 0, 0, false, &depth_), d3d9::kOk);
  d3d9::Texture* target = nullptr;
  d3d9::Surface* surface = nullptr;
  ASSERT_EQ(device_->CreateTexture(96, 64, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                   d3d9::kPoolDefault, &target),
            d3d9::kOk);
  ASSERT_EQ(target->GetSurfaceLevel(0, &surface), d3d9::kOk);
  d3d9::Texture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, d3d9::kFormatA8R8G8B8, d3d9::kPoolManaged, &texture),
            d3d9::kOk);
  d3d9::LockedRect rect;
  ASSERT_EQ(texture->LockRect(0, &rect, 0), d3d9::kOk);
  for (int i = 0; i < 8 * rect.pitch; ++i)
    static_cast<std::uint8_t*>(rect.bits)[i] = static_cast<std::uint8_t>(i * 53 + 7);
  texture->UnlockRect(0);
  const auto code = d3d9::MakeProgramCode(true, d3d9::kProgramModulate, 0);
  d3d9::Shader* pixel = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(code.data(), code.size(), &pixel), d3d9::kOk);
  ASSERT_EQ(device_->SetRenderTarget(0, surface), d3d9::kOk);
  device_->SetDepthStencilSurface(depth_);
  device_->SetPixelShader(pixel);
  device_->SetTexture(0, texture);
  device_->SetRenderState(d3d9::kRsZEnable, 1);
  device_->SetRenderState(d3d9::kRsZWriteEnable, 1);
  device_->SetRenderState(d3d9::kRsStencilFunc, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "z func " << c.z_func << " depth " << c.near_z << " to " << c.far_z
                                    << " alpha func " << c.alpha_func);
    const std::vector<Vertex> flat = {{-1, 1, 0.5f, 1, 0xFF204060u, 0, 0},
                                      {0.6f, 1, 0.5f, 1, 0xFF204060u, 1, 0},
                                      {-1, -1, 0.5f, 1, 0xFF204060u, 0, 1},
                                      {0.6f, -1, 0.5f, 1, 0xFF204060u, 1, 1}};
    // Odd sizes: runs end inside a group of four.
    const std::vector<Vertex> slope = {{-0.93f, 0.9f, c.near_z, 1, 0xFF80FF20u, 0, 0},
                                       {0.87f, 0.95f, c.near_z, 1, 0xC0FF4080u, 1, 0},
                                       {-0.9f, -0.91f, c.far_z, 1, 0x80FFFFFFu, 0, 1},
                                       {0.91f, -0.85f, c.far_z, 1, 0xFF2080FFu, 1, 1}};
    std::vector<std::uint8_t> pictures[2], depths[2];
    for (int run = 0; run < 2; ++run) {
      device_->SetRenderState(d3d9::kRsStencilEnable, 0);
      device_->SetRenderState(d3d9::kRsZFunc, 8);
      device_->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer | d3d9::kClearStencil, 0, 1.0f,
                     0x5A);
      Fill(flat);
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
      device_->SetRenderState(d3d9::kRsStencilEnable, run);
      device_->SetRenderState(d3d9::kRsZFunc, c.z_func);
      device_->SetRenderState(d3d9::kRsAlphaTestEnable, c.alpha_func != 0 ? 1 : 0);
      device_->SetRenderState(d3d9::kRsAlphaFunc, c.alpha_func);
      device_->SetRenderState(d3d9::kRsAlphaRef, 0x70);
      Fill(slope);
      d3d9::test::UseGeneralPathOnly(run == 1);
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
      d3d9::test::UseGeneralPathOnly(false);
      device_->SetRenderState(d3d9::kRsAlphaTestEnable, 0);
      pictures[run].assign(surface->Bits(), surface->Bits() + std::size_t{surface->Pitch()} * 64);
      depths[run].assign(depth_->Bits(), depth_->Bits() + std::size_t{depth_->Pitch()} * 64);
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_TRUE(depths[0] == depths[1]);
    // The depths keep the stencil byte and show more than one draw.
    std::set<std::uint32_t> words;
    for (std::size_t i = 0; i + 4 <= depths[0].size(); i += 4) {
      std::uint32_t w;
      std::memcpy(&w, &depths[0][i], 4);
      words.insert(w);
      EXPECT_EQ(w >> 24, 0x5Au);
    }
    EXPECT_GT(words.size(), 1u);
  }
  device_->SetRenderState(d3d9::kRsZEnable, 0);
  device_->SetRenderState(d3d9::kRsStencilEnable, 0);
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  device_->SetDepthStencilSurface(nullptr);
  ASSERT_EQ(device_->SetRenderTarget(0, d3d9::test::BackBuffer()), d3d9::kOk);
  pixel->Release();
  texture->Release();
  surface->Release();
  target->Release();
}

TEST_F(RasteriserTest, StencilTestsOfAFastDrawGiveTheGeneralPathsPixelsAndWords) {
  // A left block marked with stencil 0x33 at depth 0.5 (0x5A and depth 1
  // elsewhere), then a sloping textured quad drawn through each stencil test
  // and its operations (masked reads and writes, a reference past a byte,
  // with and without a depth test, and an alpha test): the colours and the
  // depth-stencil words must be those of the general path.
  struct Case {
    std::uint32_t func, ref, mask, write_mask, fail, z_fail, pass;
    bool depth, z_write;
    std::uint32_t z_func, alpha_func;
  } cases[] = {{3, 0x33, 0xFF, 0xFF, 4, 5, 3, true, true, 2, 0},
               {2, 0x40, 0xF0, 0x0F, 6, 7, 8, true, true, 4, 0},
               {6, 0x5A, 0xFF, 0xFF, 1, 2, 7, false, true, 8, 0},
               {8, 0x1A5, 0xFF, 0xFF, 3, 3, 3, true, false, 5, 0},
               {7, 0x34, 0x3C, 0xF0, 8, 6, 4, true, true, 2, 7}};
  ASSERT_EQ(device_->CreateDepthStencilSurface(96, 64, d3d9::kFormatD24S8, 0, 0, false, &depth_), d3d9::kOk);
  d3d9::Texture* target = nullptr;
  d3d9::Surface* surface = nullptr;
  ASSERT_EQ(device_->CreateTexture(96, 64, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                   d3d9::kPoolDefault, &target),
            d3d9::kOk);
  ASSERT_EQ(target->GetSurfaceLevel(0, &surface), d3d9::kOk);
  d3d9::Texture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, d3d9::kFormatA8R8G8B8, d3d9::kPoolManaged, &texture),
            d3d9::kOk);
  d3d9::LockedRect rect;
  ASSERT_EQ(texture->LockRect(0, &rect, 0), d3d9::kOk);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t i = 0; i < 32; ++i)
      static_cast<std::uint8_t*>(rect.bits)[y * rect.pitch + i] = static_cast<std::uint8_t>(y * 37 + i * 91);
  }
  texture->UnlockRect(0);
  const auto code = d3d9::MakeProgramCode(true, d3d9::kProgramModulate, 0);
  d3d9::Shader* pixel = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(code.data(), code.size(), &pixel), d3d9::kOk);
  ASSERT_EQ(device_->SetRenderTarget(0, surface), d3d9::kOk);
  device_->SetDepthStencilSurface(depth_);
  device_->SetPixelShader(pixel);
  device_->SetTexture(0, texture);
  device_->SetRenderState(d3d9::kRsZWriteEnable, 1);
  device_->SetRenderState(d3d9::kRsAlphaRef, 0x60);
  const std::vector<Vertex> block = {{-1, 1, 0.5f, 1, 0xFF204060u, 0, 0},
                                     {0.2f, 1, 0.5f, 1, 0xFF204060u, 1, 0},
                                     {-1, -1, 0.5f, 1, 0xFF204060u, 0, 1},
                                     {0.2f, -1, 0.5f, 1, 0xFF204060u, 1, 1}};
  const std::vector<Vertex> slope = {{-0.93f, 0.9f, 0.1f, 1, 0xFF80FF20u, 0, 0},
                                     {0.87f, 0.95f, 0.2f, 1, 0xC0FF4080u, 1, 0},
                                     {-0.9f, -0.91f, 0.9f, 1, 0x80FFFFFFu, 0, 1},
                                     {0.91f, -0.85f, 0.8f, 1, 0xFF2080FFu, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stencil func " << c.func << " ops " << c.fail << "/" << c.z_fail
                                    << "/" << c.pass << " depth " << c.depth);
    std::vector<std::uint8_t> pictures[2], words[2];
    for (int run = 0; run < 2; ++run) {
      device_->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer | d3d9::kClearStencil, 0, 1.0f,
                     0x5A);
      device_->SetRenderState(d3d9::kRsAlphaTestEnable, 0);
      device_->SetRenderState(d3d9::kRsZEnable, 1);
      device_->SetRenderState(d3d9::kRsZWriteEnable, 1);
      device_->SetRenderState(d3d9::kRsZFunc, 8);
      device_->SetRenderState(d3d9::kRsStencilEnable, 1);
      device_->SetRenderState(d3d9::kRsStencilFunc, 8);
      device_->SetRenderState(d3d9::kRsStencilRef, 0x33);
      device_->SetRenderState(d3d9::kRsStencilWriteMask, 0xFF);
      device_->SetRenderState(d3d9::kRsStencilPass, 3);
      Fill(block);
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
      device_->SetRenderState(d3d9::kRsZEnable, c.depth ? 1 : 0);
      device_->SetRenderState(d3d9::kRsZWriteEnable, c.z_write ? 1 : 0);
      device_->SetRenderState(d3d9::kRsZFunc, c.z_func);
      device_->SetRenderState(d3d9::kRsAlphaTestEnable, c.alpha_func != 0 ? 1 : 0);
      device_->SetRenderState(d3d9::kRsAlphaFunc, c.alpha_func);
      device_->SetRenderState(d3d9::kRsStencilFunc, c.func);
      device_->SetRenderState(d3d9::kRsStencilRef, c.ref);
      device_->SetRenderState(d3d9::kRsStencilMask, c.mask);
      device_->SetRenderState(d3d9::kRsStencilWriteMask, c.write_mask);
      device_->SetRenderState(d3d9::kRsStencilFail, c.fail);
      device_->SetRenderState(d3d9::kRsStencilZFail, c.z_fail);
      device_->SetRenderState(d3d9::kRsStencilPass, c.pass);
      Fill(slope);
      d3d9::test::UseGeneralPathOnly(run == 1);
      ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
      d3d9::test::UseGeneralPathOnly(false);
      pictures[run].assign(surface->Bits(), surface->Bits() + std::size_t{surface->Pitch()} * 64);
      words[run].assign(depth_->Bits(), depth_->Bits() + std::size_t{depth_->Pitch()} * 64);
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_TRUE(words[0] == words[1]);
  }
  device_->SetRenderState(d3d9::kRsZEnable, 0);
  device_->SetRenderState(d3d9::kRsStencilEnable, 0);
  device_->SetRenderState(d3d9::kRsAlphaTestEnable, 0);
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  device_->SetDepthStencilSurface(nullptr);
  ASSERT_EQ(device_->SetRenderTarget(0, d3d9::test::BackBuffer()), d3d9::kOk);
  pixel->Release();
  texture->Release();
  surface->Release();
  target->Release();
}

// Vertices in object space with a normal, drawn by the shader core's
// programs: registers 0-3 hold the identity, so object space is clip space.
struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
  float blend[4];  // the first value is the palette slot of a skinned vertex
};

class ProgramTest : public RasteriserTest {
 protected:
  void SetUp() override {
    RasteriserTest::SetUp();
    const d3d9::VertexElement elements[] = {{0, 0, d3d9::kDeclFloat3, 0, d3d9::kUsagePosition, 0},
                                            {0, 12, d3d9::kDeclFloat3, 0, d3d9::kUsageNormal, 0},
                                            {0, 24, d3d9::kDeclFloat4, 0, d3d9::kUsageBlendWeight, 0},
                                            d3d9::kDeclEnd};
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &lit_declaration_), d3d9::kOk);
    ASSERT_EQ(device_->CreateVertexBuffer(64 * sizeof(LitVertex), 0, 0, d3d9::kPoolManaged, &lit_buffer_),
              d3d9::kOk);
    device_->SetVertexDeclaration(lit_declaration_);
    device_->SetStreamSource(0, lit_buffer_, 0, sizeof(LitVertex));
    UsePixelProgram(d3d9::kProgramColour);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device_->SetVertexShaderConstantF(0, identity, 4);
    // The selector takes the vertex colour, which these vertices lack.
    const float selector[4] = {1, 0, 0, 0};
    device_->SetVertexShaderConstantF(5, selector, 1);
  }
  void TearDown() override {
    for (d3d9::Resource* r : std::vector<d3d9::Resource*>{lit_buffer_, lit_declaration_, vertex_, pixel_}) {
      if (r != nullptr) r->Release();
    }
    RasteriserTest::TearDown();
  }
  void UseVertexProgram(std::uint32_t program, std::uint32_t argument) {
    if (vertex_ != nullptr) vertex_->Release();
    const auto code = d3d9::MakeProgramCode(false, program, argument);
    ASSERT_EQ(device_->CreateVertexShader(code.data(), code.size(), &vertex_), d3d9::kOk);
    device_->SetVertexShader(vertex_);
  }
  void UsePixelProgram(std::uint32_t program) {
    if (pixel_ != nullptr) pixel_->Release();
    const auto code = d3d9::MakeProgramCode(true, program, 0);
    ASSERT_EQ(device_->CreatePixelShader(code.data(), code.size(), &pixel_), d3d9::kOk);
    device_->SetPixelShader(pixel_);
  }
  void SetLit(bool on) {
    const std::int32_t value = on ? 1 : 0;
    device_->SetVertexShaderConstantB(d3d9::kLitBoolRegister, &value, 1);
  }
  // A full-screen quad whose every vertex has this normal (and bone slot).
  void DrawQuad(float nx, float ny, float nz, float slot = 0) {
    const LitVertex v[4] = {{-1, 1, 0.5f, nx, ny, nz, {slot, 0, 0, 0}},
                            {1, 1, 0.5f, nx, ny, nz, {slot, 0, 0, 0}},
                            {-1, -1, 0.5f, nx, ny, nz, {slot, 0, 0, 0}},
                            {1, -1, 0.5f, nx, ny, nz, {slot, 0, 0, 0}}};
    void* bytes = nullptr;
    ASSERT_EQ(lit_buffer_->Lock(0, 0, &bytes, 0), d3d9::kOk);
    std::memcpy(bytes, v, sizeof(v));
    lit_buffer_->Unlock();
    ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
  }

  d3d9::VertexDeclaration* lit_declaration_ = nullptr;
  d3d9::VertexBuffer* lit_buffer_ = nullptr;
  d3d9::Shader* vertex_ = nullptr;
  d3d9::Shader* pixel_ = nullptr;
};

// The light set as the shader core lays it out, colours halved: ambient
// 0.2, light 0 yellow 0.6 toward +z, light 1 blue 0.6 toward +x.
void SendLightSet(d3d9::Device* device) {
  const float set[10][4] = {{0.1f, 0.1f, 0.1f, 1}, {0.3f, 0.3f, 0, 0}, {0, 0, 0.3f, 0}, {0, 0, 0, 0},
                            {0, 0, 0, 0},          {0, 1, 0, 0},       {0, 0, 0, 0},    {1, 0, 0, 0},
                            {0, 0, 0, 0},          {0, 0, 0, 0}};
  device->SetVertexShaderConstantF(7, &set[0][0], 10);
}

TEST_F(ProgramTest, LitVerticesFollowTheAngleToEachLight) {
  UseVertexProgram(d3d9::kProgramTransform, 0);
  SendLightSet(device_);
  SetLit(true);
  // Neutral grey (128/255), doubled by the pixel program: channel =
  // 255 x 2 x 128/255 x (0.2 + 0.6 x max(0, cos)) for a light at that angle.
  const struct {
    float degrees;  // between the normal and +z, turning toward -x
    std::uint32_t pixel;
  } cases[] = {{0, 0xFFCCCC33u},  {45, 0xFF9F9F33u},  {60, 0xFF808033u},
               {90, 0xFF333333u}, {120, 0xFF333333u}, {180, 0xFF333333u}};
  for (const auto& c : cases) {
    const float a = c.degrees * 3.14159265f / 180.0f;
    DrawQuad(-std::sin(a), 0, std::cos(a));
    EXPECT_EQ(Pixel(8, 8), c.pixel) << c.degrees;
  }
  // Light 1 sits in the second component of the direction registers: only
  // blue comes from +x. Normals are made unit length first.
  DrawQuad(5, 0, 0);
  EXPECT_EQ(Pixel(8, 8), 0xFF3333CCu);
  // A skinned normal turns with its bone: slot 1 swaps x and y (the quad
  // stays where it was).
  const float bones[6][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                             {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
  device_->SetVertexShaderConstantF(48, &bones[0][0], 6);
  UseVertexProgram(d3d9::kProgramTransform, d3d9::kArgumentSkinned);
  DrawQuad(0, 1, 0, 1);
  EXPECT_EQ(Pixel(8, 8), 0xFF3333CCu);
  // The fallback layout: ambient at 8, then a colour and a direction per light.
  UseVertexProgram(d3d9::kProgramFallback, d3d9::kArgumentLit);
  const float fallback[9][4] = {{0.1f, 0.1f, 0.1f, 1}, {0.3f, 0, 0, 1}, {0, 0, 1, 0},
                                {0, 0, 0, 0},          {0, 0, 0, 0},    {0, 0, 0, 0},
                                {0, 0, 0, 0},          {0, 0, 0, 0},    {0, 0, 0, 0}};
  device_->SetVertexShaderConstantF(8, &fallback[0][0], 9);
  const float neutral[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
  device_->SetVertexShaderConstantF(4, neutral, 1);
  DrawQuad(0, 0, 1);
  EXPECT_EQ(Pixel(8, 8), 0xFFCC3333u);

  // Unlit, the vertex keeps its colour: white without one, doubled to white.
  UseVertexProgram(d3d9::kProgramTransform, 0);
  SetLit(false);
  DrawQuad(0, 0, 1);
  EXPECT_EQ(Pixel(8, 8), 0xFFFFFFFFu);
}

// Casters write their codes with the shadow-id program into a render-target
// texture; receivers drawn through the same matrix find their own code,
// another caster's, or nothing.
TEST_F(ProgramTest, ShadowReceiversDarkenWhereTheMapHoldsAnotherCaster) {
  d3d9::Texture* map = nullptr;
  d3d9::Surface* map_surface = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                   d3d9::kPoolDefault, &map),
            d3d9::kOk);
  ASSERT_EQ(map->GetSurfaceLevel(0, &map_surface), d3d9::kOk);
  d3d9::Surface* back = d3d9::test::BackBuffer();
  ASSERT_EQ(device_->SetRenderTarget(0, map_surface), d3d9::kOk);
  device_->Clear(0, nullptr, d3d9::kClearTarget, 0, 1.0f, 0);
  UseVertexProgram(d3d9::kProgramTransform, 0);
  UsePixelProgram(d3d9::kProgramShadowId);
  // Code 5 over the left half, code 70 over the top right quarter.
  auto caster = [&](std::uint32_t code, float left, float top, float right, float bottom) {
    const float id[4] = {(code & 63) * 2 / 255.0f, ((code >> 6) & 63) * 2 / 255.0f, 0, 1};
    device_->SetPixelShaderConstantF(d3d9::kPixelBlockRegister, id, 1);
    const LitVertex v[4] = {{left, top, 0.5f, 0, 0, 1, {}},
                            {right, top, 0.5f, 0, 0, 1, {}},
                            {left, bottom, 0.5f, 0, 0, 1, {}},
                            {right, bottom, 0.5f, 0, 0, 1, {}}};
    void* bytes = nullptr;
    ASSERT_EQ(lit_buffer_->Lock(0, 0, &bytes, 0), d3d9::kOk);
    std::memcpy(bytes, v, sizeof(v));
    lit_buffer_->Unlock();
    ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
  };
  caster(5, -1, 1, 0, -1);
  caster(70, 0, 1, 1, 0);
  EXPECT_EQ(map_surface->Bits()[2], 10);  // red of the top left texel: 2 x 5
  ASSERT_EQ(device_->SetRenderTarget(0, back), d3d9::kOk);

  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device_->SetVertexShaderConstantF(d3d9::kShadowMatrixRegister, identity, 4);
  device_->SetTexture(d3d9::kShadowMapSampler, map);
  UsePixelProgram(d3d9::kProgramColour);
  UseVertexProgram(d3d9::kProgramTransform, d3d9::kArgumentShadowReceiver);
  constexpr std::uint32_t kLit = 0xFFFFFFFFu, kDark = 0xFF7F7F7Fu;
  const struct {
    float own;  // the receiver's table entry, 2 x its code
    std::uint32_t left, top_right, bottom_right;
  } cases[] = {{10, kLit, kDark, kLit}, {140, kDark, kLit, kLit}, {0, kDark, kDark, kLit}};
  for (const auto& c : cases) {
    const float own[4] = {c.own, 0, 0, 0};
    device_->SetPixelShaderConstantF(d3d9::kShadowTileRegister, own, 1);
    DrawQuad(0, 0, 1);
    EXPECT_EQ(Pixel(3, 8), c.left) << c.own;
    EXPECT_EQ(Pixel(12, 3), c.top_right) << c.own;
    EXPECT_EQ(Pixel(12, 12), c.bottom_right) << c.own;
  }
  // At the rim of its own footprint a receiver stays lit; a texel further
  // into the other caster's is dark.
  const float own[4] = {10, 0, 0, 0};
  device_->SetPixelShaderConstantF(d3d9::kShadowTileRegister, own, 1);
  DrawQuad(0, 0, 1);
  EXPECT_EQ(Pixel(8, 3), kLit);
  EXPECT_EQ(Pixel(9, 3), kDark);
  // Textured, blended receivers give the bytes of the general path, through
  // an always-passing stencil test or not, dark and lit alike.
  {
    const d3d9::SurfaceDesc bd = back->GetDesc();
    d3d9::Surface* depth = nullptr;
    ASSERT_EQ(
        device_->CreateDepthStencilSurface(bd.width, bd.height, d3d9::kFormatD24S8, 0, 0, false, &depth),
        d3d9::kOk);
    device_->SetDepthStencilSurface(depth);
    UsePixelProgram(d3d9::kProgramModulate);
    device_->SetTexture(0, map);
    device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 1);
    device_->SetRenderState(d3d9::kRsSrcBlend, 5);
    device_->SetRenderState(d3d9::kRsDestBlend, 6);
    device_->SetRenderState(d3d9::kRsStencilFunc, 8);
    std::vector<std::uint8_t> pictures[3];
    for (int run = 0; run < 3; ++run) {
      device_->Clear(0, nullptr, d3d9::kClearTarget, 0x80406080u, 1.0f, 0);
      device_->SetRenderState(d3d9::kRsStencilEnable, run == 2 ? 1 : 0);
      d3d9::test::UseGeneralPathOnly(run == 1);
      DrawQuad(0, 0, 1);
      pictures[run].assign(back->Bits(), back->Bits() + std::size_t{back->Pitch()} * bd.height);
    }
    d3d9::test::UseGeneralPathOnly(false);
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_TRUE(pictures[0] == pictures[2]);
    EXPECT_NE(Pixel(12, 3), Pixel(12, 12));
    device_->SetRenderState(d3d9::kRsStencilEnable, 0);
    device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 0);
    device_->SetTexture(0, nullptr);
    device_->SetDepthStencilSurface(nullptr);
    depth->Release();
    UsePixelProgram(d3d9::kProgramColour);
  }
  // Without the map, or drawn by a program that does not receive, nothing is dark.
  UseVertexProgram(d3d9::kProgramTransform, 0);
  DrawQuad(0, 0, 1);
  EXPECT_EQ(Pixel(3, 8), kLit);
  UseVertexProgram(d3d9::kProgramTransform, d3d9::kArgumentShadowReceiver);
  device_->SetTexture(d3d9::kShadowMapSampler, nullptr);
  DrawQuad(0, 0, 1);
  EXPECT_EQ(Pixel(3, 8), kLit);
  map_surface->Release();
  map->Release();
}

}  // namespace

TEST_F(RasteriserTest, ScreenCopiesMoveTexelsWholeAndMixOnlyBetweenThem) {
  // A patterned 256x128 source (large enough for the copy to be split
  // between the helper threads; power-of-two sizes put every 1:1 sample on
  // a texel's centre) copied 1:1, into a part of the destination, into a
  // destination without alpha, doubled and halved.
  auto make = [&](std::uint32_t w, std::uint32_t h, std::uint32_t format, d3d9::Texture** texture) {
    d3d9::Surface* surface = nullptr;
    EXPECT_EQ(device_->CreateTexture(w, h, 1, d3d9::kUsageRenderTarget, format, d3d9::kPoolDefault, texture),
              d3d9::kOk);
    EXPECT_EQ((*texture)->GetSurfaceLevel(0, &surface), d3d9::kOk);
    return surface;
  };
  auto at = [](d3d9::Surface* s, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, s->Bits() + y * s->Pitch() + 4 * x, 4);
    return v;
  };
  d3d9::Texture* textures[2] = {};
  d3d9::Surface* source = make(256, 128, d3d9::kFormatA8R8G8B8, &textures[0]);
  d3d9::Surface* dest = make(256, 128, d3d9::kFormatA8R8G8B8, &textures[1]);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(dest, nullptr);
  d3d9::LockedRect locked;
  ASSERT_EQ(source->LockRect(&locked, 0), d3d9::kOk);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Red alternates 0 and 255 by column, so two neighbours mix to 127.
      const std::uint32_t texel = (static_cast<std::uint32_t>(x * 7 + y) & 255) << 24 |
                                  (x % 2 == 0 ? 0u : 0xFF0000u) | (static_cast<std::uint32_t>(y) << 8) |
                                  static_cast<std::uint32_t>(x & 255);
      std::memcpy(static_cast<std::uint8_t*>(locked.bits) + y * locked.pitch + 4 * x, &texel, 4);
    }
  }
  source->UnlockRect();

  for (std::uint32_t filter : {d3d9::kFilterPoint, d3d9::kFilterLinear}) {
    ASSERT_EQ(device_->StretchRect(source, nullptr, dest, nullptr, filter), d3d9::kOk);
    EXPECT_TRUE(std::memcmp(source->Bits(), dest->Bits(), std::size_t{source->Pitch()} * 128) == 0) << filter;
  }
  // A part into a part: the rest of the destination stays.
  device_->SetRenderTarget(0, dest);
  device_->Clear(0, nullptr, d3d9::kClearTarget, 0x11223344u, 1.0f, 0);
  const d3d9::Rect from{10, 20, 74, 52}, to{5, 7, 69, 39};
  ASSERT_EQ(device_->StretchRect(source, &from, dest, &to, d3d9::kFilterLinear), d3d9::kOk);
  EXPECT_EQ(at(dest, 5, 7), at(source, 10, 20));
  EXPECT_EQ(at(dest, 68, 38), at(source, 73, 51));
  EXPECT_EQ(at(dest, 4, 7), 0x11223344u);
  EXPECT_EQ(at(dest, 69, 38), 0x11223344u);
  // Doubled, point-sampled: each texel twice in each direction.
  const d3d9::Rect half{0, 0, 128, 64};
  ASSERT_EQ(device_->StretchRect(source, &half, dest, nullptr, d3d9::kFilterPoint), d3d9::kOk);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{77, 31}, std::pair{255, 127}})
    EXPECT_EQ(at(dest, x, y), at(source, x / 2, y / 2)) << x << "," << y;
  // Halved with filtering: each pixel mixes two columns' reds half and half.
  const d3d9::Rect left{0, 0, 128, 128};
  ASSERT_EQ(device_->StretchRect(source, nullptr, dest, &left, d3d9::kFilterLinear), d3d9::kOk);
  EXPECT_EQ((at(dest, 40, 0) >> 16) & 255, 127u);
  // Filtered by an uneven factor, samples fall between texels: the copy
  // gives the bytes of the general path.
  const d3d9::Rect uneven{3, 2, 206, 101};
  std::vector<std::uint8_t> copies[2];
  for (int run = 0; run < 2; ++run) {
    d3d9::test::UseGeneralPathOnly(run == 1);
    ASSERT_EQ(device_->StretchRect(source, &from, dest, &uneven, d3d9::kFilterLinear), d3d9::kOk);
    copies[run].assign(dest->Bits(), dest->Bits() + std::size_t{dest->Pitch()} * 128);
  }
  d3d9::test::UseGeneralPathOnly(false);
  EXPECT_TRUE(copies[0] == copies[1]);
  ASSERT_EQ(device_->SetRenderTarget(0, d3d9::test::BackBuffer()), d3d9::kOk);
  dest->Release();
  textures[1]->Release();

  // Without alpha in the destination, the copy's alpha is opaque.
  dest = make(256, 128, d3d9::kFormatX8R8G8B8, &textures[1]);
  ASSERT_EQ(device_->StretchRect(source, nullptr, dest, nullptr, d3d9::kFilterLinear), d3d9::kOk);
  EXPECT_EQ(at(dest, 3, 2), at(source, 3, 2) | 0xFF000000u);
  dest->Release();
  textures[1]->Release();
  source->Release();
  textures[0]->Release();
}

TEST_F(RasteriserTest, ScenesDrawnAsTheLastOneKeepItsPixels) {
  ASSERT_EQ(device_->EndScene(), d3d9::kOk);
  d3d9::KeepUnchangedFrames(true);
  // Each scene draws a colour into a small target, then the target as a
  // texture over the back buffer: the second draw reads what the first,
  // held with it, writes.
  d3d9::Texture* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                   d3d9::kPoolDefault, &target),
            d3d9::kOk);
  d3d9::Surface* target_surface = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &target_surface), d3d9::kOk);
  d3d9::Surface* back = d3d9::test::BackBuffer();
  auto scene = [&](std::uint32_t colour) {
    ASSERT_EQ(device_->BeginScene(), d3d9::kOk);
    device_->SetRenderTarget(0, target_surface);
    device_->Clear(0, nullptr, d3d9::kClearTarget, 0, 1.0f, 0);
    device_->SetTextureStageState(0, d3d9::kTssColourArg1, 0);
    device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 0);
    Fill({V(-1, 1, colour), V(1, 1, colour), V(-1, -1, colour), V(1, -1, colour)});
    ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
    device_->SetRenderTarget(0, back);
    device_->SetTexture(0, target);
    device_->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
    device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 2);
    Fill({Vertex{-1, 1, 0.5f, 1, 0, 0, 0}, Vertex{1, 1, 0.5f, 1, 0, 1, 0}, Vertex{-1, -1, 0.5f, 1, 0, 0, 1},
          Vertex{1, -1, 0.5f, 1, 0, 1, 1}});
    ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
    device_->SetTexture(0, nullptr);
    ASSERT_EQ(device_->EndScene(), d3d9::kOk);
  };
  const std::uint64_t kept = d3d9::test::FramesKept();
  scene(0xFF204060u);
  EXPECT_EQ(Pixel(5, 9), 0xFF204060u);
  EXPECT_EQ(d3d9::test::FramesKept(), kept);
  const std::uint64_t writes = back->WriteCount();
  scene(0xFF204060u);
  EXPECT_EQ(d3d9::test::FramesKept(), kept + 1);
  EXPECT_EQ(back->WriteCount(), writes);
  EXPECT_EQ(Pixel(5, 9), 0xFF204060u);
  // Another colour is another scene.
  scene(0xFF608020u);
  EXPECT_EQ(Pixel(5, 9), 0xFF608020u);
  EXPECT_EQ(d3d9::test::FramesKept(), kept + 1);
  // Bytes written from outside since the last scene: the same scene is drawn again.
  d3d9::LockedRect rect;
  ASSERT_EQ(back->LockRect(&rect, 0), d3d9::kOk);
  std::memset(rect.bits, 0, static_cast<std::size_t>(rect.pitch) * 16);
  back->UnlockRect();
  scene(0xFF608020u);
  EXPECT_EQ(Pixel(5, 9), 0xFF608020u);
  EXPECT_EQ(d3d9::test::FramesKept(), kept + 1);
  // A read-back in the middle of a scene sees the draws before it.
  d3d9::Surface* copy = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, d3d9::kFormatA8R8G8B8, d3d9::kPoolSystemMem, &copy),
            d3d9::kOk);
  ASSERT_EQ(device_->BeginScene(), d3d9::kOk);
  device_->SetTextureStageState(0, d3d9::kTssColourArg1, 0);
  device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 0);
  Fill({V(-1, 1, 0xFF0A0B0Cu), V(1, 1, 0xFF0A0B0Cu), V(-1, -1, 0xFF0A0B0Cu), V(1, -1, 0xFF0A0B0Cu)});
  ASSERT_EQ(device_->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2), d3d9::kOk);
  ASSERT_EQ(device_->GetRenderTargetData(back, copy), d3d9::kOk);
  std::uint32_t centre = 0;
  std::memcpy(&centre, copy->Bits() + 8 * copy->Pitch() + 4 * 8, 4);
  EXPECT_EQ(centre, 0xFF0A0B0Cu);
  ASSERT_EQ(device_->EndScene(), d3d9::kOk);
  d3d9::KeepUnchangedFrames(false);
  copy->Release();
  target_surface->Release();
  target->Release();
}
