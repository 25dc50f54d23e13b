#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
