// The card against the rasteriser: each case draws the same calls once in
// software and once through OpenGL and compares the back buffers. Runs under
// a virtual X screen (ctest gl.device sets ZANVIL_TEST_DEVICE=gl); skipped
// elsewhere.
#include "platform/d3d9/gl_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"
#include "platform/win/desk_gl.h"

namespace d3d9 = platform::d3d9;

namespace {

// The side of the back buffer in pixels. Scene::Triangle divides by it to reach clip space, and as
// it is a power of two, whole pixel positions convert without rounding.
constexpr std::uint32_t kSize = 64;
// ExpectSame counts a pixel as drawn when its red, green or blue differs from this, so a case has
// to show other colours to be counted.
constexpr std::uint32_t kClearColour = 0xFF203040u;

// The layout is tied to the declaration and stride that Draw sets: position at byte 0, colour at
// 16, texture coordinates at 20, 28 bytes in all. Moving a field means changing the element
// offsets there too.
struct Vertex {
  float x, y, z, w;
  std::uint32_t colour;
  float u, v;
};

// What a case draws with: the device, a vertex buffer it fills, and a
// 8x8 texture of two colours.
struct Scene {
  d3d9::Device* device = nullptr;
  d3d9::VertexBuffer* buffer = nullptr;
  d3d9::Texture* texture = nullptr;
  // Kept to the end: the device holds no reference to what is bound.
  d3d9::Shader* pixel = nullptr;
  // Objects a case made and left bound; Draw releases them after it has read the back buffer.
  std::vector<d3d9::Resource*> kept;
  // The first free vertex of the buffer. It grows by three a triangle and is not taken back, so
  // the 256 vertices made in Draw hold 85 triangles for one case.
  std::uint32_t used = 0;

  // A second stream of `count` elements of `bytes` each, made by `fill`.
  d3d9::VertexBuffer* SecondStream(std::uint32_t bytes, std::uint32_t count, std::uint32_t stride,
                                   const std::function<void(std::uint32_t, std::uint8_t*)>& fill) {
    // Elements are written packed, `bytes` apart, while the device steps by `stride`. The two are
    // separate so that a case can pass 0 and have the first element read for every vertex.
    d3d9::VertexBuffer* second = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(bytes * count, 0, 0, d3d9::kPoolManaged, &second), d3d9::kOk);
    void* at = nullptr;
    second->Lock(0, bytes * count, &at, 0);
    for (std::uint32_t i = 0; i < count; ++i) fill(i, static_cast<std::uint8_t*>(at) + i * bytes);
    second->Unlock();
    device->SetStreamSource(1, second, 0, stride);
    kept.push_back(second);
    return second;
  }
  // Replaces the declaration set by Draw. An element left out of the new one is no longer read
  // from the vertices, though Triangle still writes it.
  void Declare(const d3d9::VertexElement* elements) {
    d3d9::VertexDeclaration* declaration = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(elements, &declaration), d3d9::kOk);
    device->SetVertexDeclaration(declaration);
    kept.push_back(declaration);
  }
  void VertexProgram(std::uint32_t program, std::uint32_t argument) {
    const auto code = d3d9::MakeProgramCode(false, program, argument);
    d3d9::Shader* shader = nullptr;
    device->CreateVertexShader(code.data(), code.size(), &shader);
    device->SetVertexShader(shader);
    kept.push_back(shader);
  }

  // Triangles from corners given in pixels of the back buffer.
  void Triangle(const Vertex (&v)[3]) {
    // Locks just the three vertices about to be used, so those of earlier draws stay as they were.
    // A failed ASSERT_EQ leaves this method alone; the case goes on with its next call.
    void* at = nullptr;
    ASSERT_EQ(buffer->Lock(used * sizeof(Vertex), 3 * sizeof(Vertex), &at, 0), d3d9::kOk);
    Vertex clip[3];
    // Pixels become clip space with y turned over, as row 0 is the top: (16, 16) gives (16 / 64 *
    // 2 - 1, 1 - 16 / 64 * 2) = (-0.5, 0.5). This holds for w = 1, which the callers here give.
    for (int k = 0; k < 3; ++k) {
      clip[k] = v[k];
      clip[k].x = v[k].x / kSize * 2 - 1;
      clip[k].y = 1 - v[k].y / kSize * 2;
    }
    std::memcpy(at, clip, sizeof clip);
    buffer->Unlock();
    device->DrawPrimitive(d3d9::kPrimitiveTriangleList, used, 1);
    used += 3;
  }
  // Two triangles sharing the diagonal from top right to bottom left, both clockwise on the screen
  // when x0 < x1 and y0 < y1. The coordinates run from 0 to `uv`, so 2 spans the texture twice
  // each way.
  void Quad(float x0, float y0, float x1, float y1, float z, std::uint32_t colour, float uv = 1) {
    Triangle({{x0, y0, z, 1, colour, 0, 0}, {x1, y0, z, 1, colour, uv, 0}, {x0, y1, z, 1, colour, 0, uv}});
    Triangle({{x1, y0, z, 1, colour, uv, 0}, {x1, y1, z, 1, colour, uv, uv}, {x0, y1, z, 1, colour, 0, uv}});
  }
};

struct Case {
  const char* name;
  // Called once for each run, software and card alike, with a scene Draw has freshly made, so it
  // should depend on nothing left from an earlier call.
  std::function<void(Scene&)> draw;
  // Draws DXT textures: drawn on the card both with their blocks uploaded
  // as they are and decoded before upload.
  bool blocks = false;
};

void Modulating(Scene& s) {
  const auto code = d3d9::MakeProgramCode(true, d3d9::kProgramModulate, 0);
  // Makes one shader a scene however often this is called, and Draw releases it through s.pixel.
  // While it is set, the stage combiners are not used.
  if (s.pixel == nullptr) s.device->CreatePixelShader(code.data(), code.size(), &s.pixel);
  s.device->SetPixelShader(s.pixel);
  s.device->SetTexture(0, s.texture);
}

// A DXT texture of made-up blocks: every colour and alpha code, both
// orders of the end points (DXT1's three-colour blocks with their
// transparent texel among them), sides that are no multiple of 4.
d3d9::Texture* BlockTexture(Scene& s, std::uint32_t format, std::uint32_t width, std::uint32_t height) {
  d3d9::Texture* texture = nullptr;
  EXPECT_EQ(s.device->CreateTexture(width, height, 1, 0, format, d3d9::kPoolManaged, &texture), d3d9::kOk);
  d3d9::LockedRect blocks;
  EXPECT_EQ(texture->LockRect(0, &blocks, 0), d3d9::kOk);
  const std::uint32_t block_bytes = d3d9::BytesPerBlock(format);
  // Starting from the format makes the bytes differ between formats yet come out the same in the
  // software and card runs, which the comparison needs.
  std::uint32_t seed = format;
  // Sides are rounded up to whole blocks: 10 by 6 texels take 3 by 2 blocks. Rows are reached by
  // the pitch, which can be wider than the blocks' bytes.
  for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
    auto* row = static_cast<std::uint8_t*>(blocks.bits) + by * blocks.pitch;
    for (std::uint32_t i = 0; i < (width + 3) / 4 * block_bytes; ++i) {
      // Unsigned arithmetic wraps at 2^32. The top byte is taken because the low bits of such a
      // generator repeat after a short cycle.
      seed = seed * 1664525u + 1013904223u;
      row[i] = static_cast<std::uint8_t>(seed >> 24);
    }
  }
  texture->UnlockRect(0);
  // The caller owns the texture and has to release it.
  return texture;
}

// Packed normals: small ones, whose direction the scale's rounding would
// turn, the zero normal (lit by the ambient alone) and the end values.
std::uint32_t Dec3N(int x, int y, int z) {
  // Masking to ten bits keeps a negative number's two's complement: Dec3N(0, 1, -1) is 1 << 10 |
  // 0x3FF << 20 = 0x3FF00400.
  return (static_cast<std::uint32_t>(x) & 0x3FF) | (static_cast<std::uint32_t>(y) & 0x3FF) << 10 |
         (static_cast<std::uint32_t>(z) & 0x3FF) << 20;
}
const std::uint32_t kPackedNormals[] = {Dec3N(1, 0, 0),     Dec3N(0, 0, 0),      Dec3N(0, 1, -1),
                                        Dec3N(-512, 2, 40), Dec3N(511, -512, 0), Dec3N(3, -2, 1),
                                        Dec3N(0, 0, 511),   Dec3N(-1, 0, 0)};

const Case kCases[] = {
    {"a stream of stride 0 gives every vertex its one colour",
     [](Scene& s) {
       const d3d9::VertexElement elements[] = {{0, 0, d3d9::kDeclFloat4, 0, d3d9::kUsagePosition, 0},
                                               {1, 0, d3d9::kDeclColour, 0, d3d9::kUsageColour, 0},
                                               d3d9::kDeclEnd};
       s.Declare(elements);
       // The first colour alone should show. The others, and the black the quad writes to stream
       // 0, would appear if the stream were stepped or the wrong one read.
       const std::uint32_t colours[] = {0xFFE04010u, 0xFF10E040u, 0xFF4010E0u, 0xFFFFFFFFu};
       s.SecondStream(4, 4, 0, [&](std::uint32_t i, std::uint8_t* at) { std::memcpy(at, &colours[i], 4); });
       s.Quad(4, 4, 60, 60, 0.5f, 0xFF000000u);
     }},
    {"packed normals light as their directions",
     [](Scene& s) {
       const d3d9::VertexElement elements[] = {{0, 0, d3d9::kDeclFloat4, 0, d3d9::kUsagePosition, 0},
                                               {1, 0, d3d9::kDeclDec3N, 0, d3d9::kUsageNormal, 0},
                                               d3d9::kDeclEnd};
       s.Declare(elements);
       s.VertexProgram(d3d9::kProgramFallback, d3d9::kArgumentLit);
       // Registers 0-3 the identity; the material grey; a dim ambient and
       // one light along +x, tilted.
       const float constants[] = {1, 0,    0,    0,    0,    1, 0,    0,    0,    0, 1,    0,    0, 0, 0,
                                  1, 0.5f, 0.5f, 0.5f, 1,    0, 0,    0,    0,    0, 0,    0,    0, 0, 0,
                                  0, 0,    0.1f, 0.1f, 0.1f, 0, 0.8f, 0.7f, 0.6f, 0, 0.8f, 0.6f, 0, 0};
       // Eleven registers, 0 to 10: the material is 4, the ambient 8, the light's colour 9 and its
       // direction 10. With them a normal along +x gets red 0.5 * 2 * (0.1 + 0.8 * 0.8) = 0.74,
       // the zero normal 0.5 * 2 * 0.1 = 0.1.
       s.device->SetVertexShaderConstantF(0, constants, 11);
       // As many normals as the vertex buffer has vertices, so the 96 vertices of the sixteen
       // quads find one at their own index.
       s.SecondStream(4, 256, 4, [](std::uint32_t i, std::uint8_t* at) {
         // Steps of 5 reach the eight normals once in eight vertices (0, 5, 2, 7, 4, 1, 6, 3), and
         // i / 8 shifts the next eight by one, so the corners of the quads get different mixes.
         const std::uint32_t n = kPackedNormals[(i * 5 + i / 8) % 8];
         std::memcpy(at, &n, 4);
       });
       for (int k = 0; k < 4; ++k) {
         for (int j = 0; j < 4; ++j) s.Quad(16.0f * j, 16.0f * k, 16.0f * j + 16, 16.0f * k + 16, 0.5f, 0);
       }
     }},
    // The texels written as they are, alpha included, so that the picture
    // shows the decoding alone: the driver's may round the end points and
    // the mixed colours otherwise than the rasteriser, a level or two.
    {"DXT1, DXT3 and DXT5 textures, colour and alpha as decoded",
     [](Scene& s) {
       // Argument 2 is the texture. Draw has set both ops to select the first argument, so the
       // vertex colour has no part in the result.
       s.device->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
       s.device->SetTextureStageState(0, d3d9::kTssAlphaArg1, 2);
       const std::uint32_t formats[] = {d3d9::kFormatDxt1, d3d9::kFormatDxt3, d3d9::kFormatDxt5};
       float y = 0;
       for (std::uint32_t format : formats) {
         // Rows of blocks further apart than their bytes, for one of them.
         d3d9::test::SetPitchPadding(format == d3d9::kFormatDxt3 ? 12 : 0);
         d3d9::Texture* texture = BlockTexture(s, format, 10, 6);
         d3d9::test::SetPitchPadding(0);
         s.device->SetTexture(0, texture);
         // Texels of 6 by 3 1/3 pixels: no pixel centre lies on a texel's edge.
         s.Quad(2, y, 62, y + 20, 0.5f, 0xFFFFFFFFu);
         // Unbound before the release, since the device keeps no reference and would be left with
         // a texture that is gone.
         s.device->SetTexture(0, nullptr);
         texture->Release();
         y += 21;
       }
     },
     true},

    {"point-sampled texture, modulated and doubled",
     [](Scene& s) {
       Modulating(s);
       // 0x80 doubled is 256 / 255, so the texels show almost unchanged. Two repeats put 16 texels
       // on 56 pixels, 3.5 pixels each.
       s.Quad(4, 4, 60, 60, 0.5f, 0x80808080u, 2);
     }},
    {"linear, mirrored texture",
     [](Scene& s) {
       Modulating(s);
       s.device->SetSamplerState(0, d3d9::kSampMagFilter, d3d9::kFilterLinear);
       // Address mode 2 mirrors and 3 clamps: with coordinates up to 3, u runs forth, back and
       // forth again while v holds the last row from 1 on.
       s.device->SetSamplerState(0, d3d9::kSampAddressU, 2);
       s.device->SetSamplerState(0, d3d9::kSampAddressV, 3);
       s.Quad(0, 0, 64, 64, 0.5f, 0x80FFFFFFu, 3);
     }},
    {"alpha blend over the clear colour",
     [](Scene& s) {
       s.device->SetRenderState(d3d9::kRsAlphaBlendEnable, 1);
       // Factors 5 and 6 are the source alpha and its complement: red becomes 255 * 96 / 255 + 32
       // * 159 / 255, about 116.
       s.device->SetRenderState(d3d9::kRsSrcBlend, 5);
       s.device->SetRenderState(d3d9::kRsDestBlend, 6);
       s.Quad(8, 8, 56, 40, 0.5f, 0x60FF8000u);
       // Op 2 takes the destination from the source, here with both factors 1. 0x10 less the clear
       // colour's 0x20, 0x30 or 0x40 is below zero and is held at 0, so the quad comes out black.
       s.device->SetRenderState(d3d9::kRsBlendOp, 2);
       s.device->SetRenderState(d3d9::kRsSrcBlend, 2);
       s.device->SetRenderState(d3d9::kRsDestBlend, 2);
       s.Quad(20, 30, 60, 60, 0.5f, 0xFF101010u);
     }},
    {"alpha test keeps the texels above the reference",
     [](Scene& s) {
       Modulating(s);
       s.device->SetRenderState(d3d9::kRsAlphaTestEnable, 1);
       // Function 5 is greater-than. The doubled vertex alpha leaves the texels' alphas nearly as
       // they are, so 0xFF passes 0x80 and the others, 0x40 to 0x78, are dropped.
       s.device->SetRenderState(d3d9::kRsAlphaFunc, 5);
       s.device->SetRenderState(d3d9::kRsAlphaRef, 0x80);
       s.Quad(0, 0, 64, 64, 0.5f, 0x80808080u, 2);
     }},
    {"depth test: the nearer of two crossing triangles",
     [](Scene& s) {
       s.device->SetRenderState(d3d9::kRsZEnable, 1);
       s.device->SetRenderState(d3d9::kRsZWriteEnable, 1);
       // Function 2 is less-than, and Draw clears the depth to 1. Depth slopes across both
       // triangles, so the second draw wins part of the overlap and loses the rest.
       s.device->SetRenderState(d3d9::kRsZFunc, 2);
       s.Triangle({{2, 2, 0.2f, 1, 0xFFFF0000u, 0, 0},
                   {62, 2, 0.8f, 1, 0xFFFF0000u, 0, 0},
                   {2, 62, 0.2f, 1, 0xFFFF0000u, 0, 0}});
       s.Triangle({{62, 62, 0.2f, 1, 0xFF00FF00u, 0, 0},
                   {2, 10, 0.7f, 1, 0xFF00FF00u, 0, 0},
                   {62, 2, 0.3f, 1, 0xFF00FF00u, 0, 0}});
     }},
    {"stencil: a mask drawn without colour limits the next draw",
     [](Scene& s) {
       s.device->SetRenderState(d3d9::kRsStencilEnable, 1);
       // Function 8 passes everywhere and pass op 3 writes the reference, so the triangle leaves 5
       // in the stencil where it covers.
       s.device->SetRenderState(d3d9::kRsStencilFunc, 8);
       s.device->SetRenderState(d3d9::kRsStencilPass, 3);
       s.device->SetRenderState(d3d9::kRsStencilRef, 5);
       s.device->SetRenderState(d3d9::kRsStencilMask, 0xFF);
       s.device->SetRenderState(d3d9::kRsStencilWriteMask, 0xFF);
       s.device->SetRenderState(d3d9::kRsColourWriteEnable, 0);
       s.Triangle({{0, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                   {64, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                   {0, 64, 0.5f, 1, 0xFFFFFFFFu, 0, 0}});
       s.device->SetRenderState(d3d9::kRsColourWriteEnable, 15);
       // Function 3 asks for equality with the reference, still 5, and op 1 keeps what is there,
       // so the mask survives this draw.
       s.device->SetRenderState(d3d9::kRsStencilFunc, 3);
       s.device->SetRenderState(d3d9::kRsStencilPass, 1);
       s.Quad(0, 0, 64, 64, 0.5f, 0xFF00C0FFu);
     }},
    {"culling drops the clockwise triangle, keeps the other",
     [](Scene& s) {
       // Mode 2 drops triangles that are clockwise on the screen. The one kept covers about 26 *
       // 26 / 2 = 338 pixels, above the 100 that ExpectSame asks for.
       s.device->SetRenderState(d3d9::kRsCullMode, 2);
       s.Triangle({{4, 4, 0.5f, 1, 0xFFFF0000u, 0, 0},
                   {30, 4, 0.5f, 1, 0xFFFF0000u, 0, 0},
                   {4, 30, 0.5f, 1, 0xFFFF0000u, 0, 0}});
       s.Triangle({{34, 34, 0.5f, 1, 0xFF00FF00u, 0, 0},
                   {34, 60, 0.5f, 1, 0xFF00FF00u, 0, 0},
                   {60, 34, 0.5f, 1, 0xFF00FF00u, 0, 0}});
     }},
    {"scissor and colour-write mask",
     [](Scene& s) {
       s.device->SetRenderState(d3d9::kRsScissorTestEnable, 1);
       // Left, top, right and bottom, which leaves 40 by 20 pixels. Bits 1 and 4 of the write mask
       // are red and blue, so green keeps the clear colour's 0x30 and white shows as 0xFF30FF.
       s.device->SetScissorRect({10, 20, 50, 40});
       s.device->SetRenderState(d3d9::kRsColourWriteEnable, 1 | 4);
       s.Quad(0, 0, 64, 64, 0.5f, 0xFFFFFFFFu);
     }},
    {"stage combiners: texture times colour plus the texture factor",
     [](Scene& s) {
       s.device->SetTexture(0, s.texture);
       // No pixel shader is set, so the combiners run. Stage 0 multiplies (op 4) and stage 1 adds
       // the factor to its result (op 7): a red of 0xE0 gives 224 * 192 / 255 + 48, about 217.
       s.device->SetTextureStageState(0, d3d9::kTssColourOp, 4);
       s.device->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
       s.device->SetTextureStageState(0, d3d9::kTssColourArg2, 0);
       s.device->SetTextureStageState(1, d3d9::kTssColourOp, 7);
       s.device->SetTextureStageState(1, d3d9::kTssColourArg1, 1);
       s.device->SetTextureStageState(1, d3d9::kTssColourArg2, 3);
       s.device->SetRenderState(d3d9::kRsTextureFactor, 0x00302010u);
       s.Quad(4, 4, 60, 60, 0.5f, 0xFFC08040u, 2);
     }},
    {"two combiner set-ups back to back, told apart by an op and an argument's modifiers",
     [](Scene& s) {
       s.device->SetTexture(0, s.texture);
       s.device->SetTextureStageState(0, d3d9::kTssColourOp, 4);
       s.device->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
       s.device->SetTextureStageState(0, d3d9::kTssColourArg2, 0);
       s.Quad(0, 0, 32, 64, 0.5f, 0xFFC08040u, 2);
       s.device->SetTextureStageState(0, d3d9::kTssColourOp, 7);
       // 0x10 takes the complement of the vertex colour, so its red of 0xC0 adds 0x3F.
       s.device->SetTextureStageState(0, d3d9::kTssColourArg2, 0x10);
       s.Quad(32, 0, 64, 32, 0.5f, 0xFFC08040u, 2);
       // 0x30 takes the complement and then spreads its alpha, so 0x60 adds 0x9F to red, green and
       // blue. The op is that of the draw before, so KeyOf has to tell the two apart by this
       // argument.
       s.device->SetTextureStageState(0, d3d9::kTssColourArg2, 0x30);
       s.Quad(32, 32, 64, 64, 0.5f, 0x60C08040u, 2);
     }},
    {"a copy scaled down into a target, then drawn from",
     [](Scene& s) {
       d3d9::Texture* small = nullptr;
       ASSERT_EQ(s.device->CreateTexture(16, 16, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                         d3d9::kPoolDefault, &small),
                 d3d9::kOk);
       d3d9::Surface* level = nullptr;
       small->GetSurfaceLevel(0, &level);
       d3d9::Surface* back = d3d9::test::BackBuffer();
       s.Quad(0, 0, 32, 64, 0.5f, 0xFFFF00FFu);
       // The whole 64 by 64 buffer goes into 16 by 16, so the level's left half is magenta and its
       // right half the clear colour.
       s.device->StretchRect(back, nullptr, level, nullptr, d3d9::kFilterLinear);
       Modulating(s);
       // Has to follow Modulating, which binds the scene's own texture to stage 0.
       s.device->SetTexture(0, small);
       s.Quad(32, 0, 64, 32, 0.5f, 0x80808080u);
       s.device->SetTexture(0, nullptr);
       level->Release();
       small->Release();
     }},
    {"a lock reads what was drawn, and what it writes is drawn over",
     [](Scene& s) {
       s.Quad(0, 0, 64, 32, 0.5f, 0xFF4080C0u);
       d3d9::Surface* back = d3d9::test::BackBuffer();
       d3d9::LockedRect locked;
       ASSERT_EQ(back->LockRect(&locked, 0), d3d9::kOk);
       // Rows 16 to 47 straddle the quad's lower edge at 32, so drawn and cleared pixels are both
       // read. Flipping red and green turns 0x4080C0 into 0xBF7FC0, which comes out right only if
       // the lock gave the drawn colour.
       for (std::uint32_t y = 16; y < 48; ++y) {
         auto* row =
             reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.bits) + y * locked.pitch);
         for (std::uint32_t x = 24; x < 40; ++x) row[x] = row[x] ^ 0x00FFFF00u;
       }
       back->UnlockRect();
       s.device->SetRenderState(d3d9::kRsAlphaBlendEnable, 1);
       s.device->SetRenderState(d3d9::kRsSrcBlend, 5);
       s.device->SetRenderState(d3d9::kRsDestBlend, 6);
       // Half transparent, so what the lock wrote shows through; the device has to have taken up
       // the changed memory before this blend.
       s.Quad(8, 8, 56, 56, 0.5f, 0x80FFFFFFu);
     }},
};

// The back buffer after the case's calls, as its memory holds it.
std::vector<std::uint8_t> Draw(const Case& c) {
  // Each run resets the device module and makes its own objects, so that the software and card
  // runs issue the same calls from the same state.
  d3d9::test::Reset();
  d3d9::System* system = d3d9::CreateSystem(d3d9::kSdkVersion);
  d3d9::PresentParameters p;
  p.back_buffer_width = kSize;
  p.back_buffer_height = kSize;
  p.back_buffer_format = d3d9::kFormatA8R8G8B8;
  p.enable_auto_depth_stencil = true;
  p.auto_depth_stencil_format = d3d9::kFormatD24S8;
  Scene s;
  EXPECT_EQ(
      system->CreateDevice(0, d3d9::kDeviceHardware, 7, d3d9::kCreateHardwareVertexProcessing, &p, &s.device),
      d3d9::kOk);
  d3d9::Surface* depth = nullptr;
  s.device->CreateDepthStencilSurface(kSize, kSize, d3d9::kFormatD24S8, 0, 0, true, &depth);
  s.device->SetDepthStencilSurface(depth);
  const d3d9::VertexElement elements[] = {{0, 0, d3d9::kDeclFloat4, 0, d3d9::kUsagePosition, 0},
                                          {0, 16, d3d9::kDeclColour, 0, d3d9::kUsageColour, 0},
                                          {0, 20, d3d9::kDeclFloat2, 0, d3d9::kUsageTexCoord, 0},
                                          d3d9::kDeclEnd};
  d3d9::VertexDeclaration* declaration = nullptr;
  s.device->CreateVertexDeclaration(elements, &declaration);
  // This program hands positions on unchanged, which is why Triangle writes clip space.
  const auto code = d3d9::MakeProgramCode(false, d3d9::kProgramPassThrough, 0);
  d3d9::Shader* vertex = nullptr;
  s.device->CreateVertexShader(code.data(), code.size(), &vertex);
  s.device->CreateVertexBuffer(256 * sizeof(Vertex), 0, 0, d3d9::kPoolManaged, &s.buffer);
  s.device->CreateTexture(8, 8, 1, 0, d3d9::kFormatA8R8G8B8, d3d9::kPoolManaged, &s.texture);
  d3d9::LockedRect texels;
  s.texture->LockRect(0, &texels, 0);
  // A checker of 2 by 2 texel squares: where bit 1 of x and y differs the texel is opaque;
  // elsewhere its alpha climbs by 8 a column, from 0x40 at x = 0 to 0x78 at x = 7. The alpha-test
  // cases count on the gap between.
  for (std::uint32_t y = 0; y < 8; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(texels.bits) + y * texels.pitch);
    for (std::uint32_t x = 0; x < 8; ++x)
      row[x] = ((x ^ y) & 2) != 0 ? 0xFFE0A020u : 0x40205090u + x * 0x08000000u;
  }
  s.texture->UnlockRect(0);
  s.device->SetVertexDeclaration(declaration);
  s.device->SetVertexShader(vertex);
  s.device->SetStreamSource(0, s.buffer, 0, sizeof(Vertex));
  // Op 2 selects the first argument and argument 0 is the vertex colour, so without a shader a
  // quad shows its own colour until a case says otherwise.
  s.device->SetTextureStageState(0, d3d9::kTssColourOp, 2);
  s.device->SetTextureStageState(0, d3d9::kTssColourArg1, 0);
  s.device->SetTextureStageState(0, d3d9::kTssAlphaOp, 2);
  s.device->SetTextureStageState(0, d3d9::kTssAlphaArg1, 0);
  // Mode 1 culls nothing, so the cases may wind their triangles either way.
  s.device->SetRenderState(d3d9::kRsCullMode, 1);
  s.device->SetRenderState(d3d9::kRsColourWriteEnable, 15);
  s.device->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer, kClearColour, 1.0f, 0);
  s.device->BeginScene();
  c.draw(s);
  s.device->EndScene();
  std::vector<std::uint8_t> pixels(kSize * kSize * 4);
  d3d9::LockedRect locked;
  d3d9::Surface* back = d3d9::test::BackBuffer();
  // The lock brings what the card drew into memory, so it has to come before the objects are
  // released. Rows are copied singly because the pitch may exceed their 256 bytes.
  EXPECT_EQ(back->LockRect(&locked, d3d9::kLockReadOnly), d3d9::kOk);
  for (std::uint32_t y = 0; y < kSize; ++y)
    std::memcpy(&pixels[y * kSize * 4], static_cast<std::uint8_t*>(locked.bits) + y * locked.pitch,
                kSize * 4);
  back->UnlockRect();
  if (s.pixel != nullptr) s.pixel->Release();
  for (d3d9::Resource* r : s.kept) r->Release();
  // The bound objects go before the device, and the system that made the device goes last.
  for (d3d9::Resource* r :
       std::vector<d3d9::Resource*>{s.texture, s.buffer, vertex, declaration, depth, s.device, system})
    r->Release();
  return pixels;
}

class GlDeviceTest : public ::testing::TestWithParam<Case> {
 protected:
  // Opens one context for the suite, and only where the environment asks for it. Elsewhere ready_
  // stays false and problem_ keeps its first text as the reason for the skip.
  static void SetUpTestSuite() {
    const char* device = std::getenv("ZANVIL_TEST_DEVICE");
    if (device == nullptr || std::string(device) != "gl") return;
    std::string why;
    ready_ = platform::win::OpenOffscreenGl(&why);
    if (!ready_) problem_ = why;
  }
  static void TearDownTestSuite() {
    // Comes first because letting the card's objects go needs the context that the next line
    // closes.
    d3d9::StopGlDraws();
    platform::win::CloseOffscreenGl();
  }
  static bool ready_;
  static std::string problem_;
};
bool GlDeviceTest::ready_ = false;
std::string GlDeviceTest::problem_ = "runs on a virtual X screen (ctest gl.device)";

// GoogleTest finds this through the namespace of Case and prints the name instead of the object's
// raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The card's picture against the rasteriser's: the case drew something of
// its own, and the pixels agree within rounding.
void ExpectSame(const Case& c, const std::vector<std::uint8_t>& software,
                const std::vector<std::uint8_t>& card, const char* how) {
  int drawn = 0, beyond = 0, worst = 0;
  for (std::size_t i = 0; i < software.size(); i += 4) {
    std::uint32_t word;
    std::memcpy(&word, &software[i], 4);
    drawn += (word & 0xFFFFFFu) != (kClearColour & 0xFFFFFFu) ? 1 : 0;
    int most = 0;
    // The bytes widen to int before the subtraction, so a negative difference keeps its true size.
    // A pixel is judged by its worst channel, alpha included; up to 2 levels count as rounding,
    // and 40 of the 4096 pixels may go beyond.
    for (int k = 0; k < 4; ++k) most = std::max(most, std::abs(software[i + k] - card[i + k]));
    worst = std::max(worst, most);
    beyond += most > 2 ? 1 : 0;
  }
  // Keeps two empty pictures, which would compare equal, from passing.
  EXPECT_GT(drawn, 100) << c.name;
  // Edges may fall either way where a pixel centre lies on one.
  EXPECT_LE(beyond, static_cast<int>(kSize * kSize / 100)) << c.name << how << ": worst " << worst;
}

TEST_P(GlDeviceTest, CardDrawsAsTheRasteriser) {
  if (!ready_) GTEST_SKIP() << problem_;
  const Case& c = GetParam();
  // Drawn before StartGlDraws, as from then on the same calls go to the card.
  const std::vector<std::uint8_t> software = Draw(c);
  std::string why;
  ASSERT_TRUE(d3d9::StartGlDraws(&why)) << why;
  // Mesa's software driver takes DXT blocks.
  if (c.blocks) {
    EXPECT_TRUE(d3d9::GlUploadsBlocks());
  }
  const std::vector<std::uint8_t> card = Draw(c);
  d3d9::StopGlDraws();
  ExpectSame(c, software, card, "");
  if (!c.blocks) return;
  // The setting is read when the card starts, so it is changed between a stop and the next start,
  // and put back below for the cases that follow.
  d3d9::AllowCompressedUploads(false);
  ASSERT_TRUE(d3d9::StartGlDraws(&why)) << why;
  EXPECT_FALSE(d3d9::GlUploadsBlocks());
  const std::vector<std::uint8_t> decoded = Draw(c);
  d3d9::StopGlDraws();
  d3d9::AllowCompressedUploads(true);
  ExpectSame(c, software, decoded, " (decoded before upload)");
}

INSTANTIATE_TEST_SUITE_P(Cases, GlDeviceTest, ::testing::ValuesIn(kCases));

// The alpha test comes before the stencil and depth tests: a pixel it drops
// changes no stencil, whatever the stencil test says. A mask drawn with a
// stencil test that always fails (its fail op writing 1) through the
// alpha-tested checker texture marks only the texels that pass; the quad
// drawn where the mask is then shows the checker.
void MaskThroughAlphaTest(Scene& s) {
  // The texels as they are, alpha included.
  s.device->SetTexture(0, s.texture);
  s.device->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
  s.device->SetTextureStageState(0, d3d9::kTssAlphaArg1, 2);
  s.device->SetRenderState(d3d9::kRsAlphaTestEnable, 1);
  s.device->SetRenderState(d3d9::kRsAlphaFunc, 5);
  s.device->SetRenderState(d3d9::kRsAlphaRef, 0xC0);
  s.device->SetRenderState(d3d9::kRsStencilEnable, 1);
  // Function 1 passes nowhere, so the reference 1 reaches the stencil through the fail op alone
  // (3, replace).
  s.device->SetRenderState(d3d9::kRsStencilFunc, 1);
  s.device->SetRenderState(d3d9::kRsStencilFail, 3);
  s.device->SetRenderState(d3d9::kRsStencilRef, 1);
  s.device->SetRenderState(d3d9::kRsStencilMask, 0xFF);
  s.device->SetRenderState(d3d9::kRsStencilWriteMask, 0xFF);
  s.device->SetRenderState(d3d9::kRsColourWriteEnable, 0);
  s.Quad(0, 0, 64, 64, 0.5f, 0xFFFFFFFFu);
  // From here the mask decides: the quad passes where the stencil equals the reference, still 1,
  // and op 1 leaves the mask as it is.
  s.device->SetRenderState(d3d9::kRsAlphaTestEnable, 0);
  s.device->SetRenderState(d3d9::kRsColourWriteEnable, 15);
  s.device->SetRenderState(d3d9::kRsStencilFunc, 3);
  s.device->SetRenderState(d3d9::kRsStencilFail, 1);
  s.device->SetTextureStageState(0, d3d9::kTssColourArg1, 0);
  s.device->SetTextureStageState(0, d3d9::kTssAlphaArg1, 0);
  s.device->SetTexture(0, nullptr);
  s.Quad(0, 0, 64, 64, 0.5f, 0xFF00C0FFu);
}
const Case kAlphaTestedStencil = {"an alpha-tested pixel that fails changes no stencil",
                                  MaskThroughAlphaTest};

// Shares the context set-up of GlDeviceTest but runs without a parameter, so its tests must not
// call GetParam.
class GlOrderTest : public GlDeviceTest {};

TEST_F(GlOrderTest, AlphaTestComesBeforeTheStencil) {
  // The software picture is checked even where there is no card; the early return below then ends
  // the test as passed, not skipped.
  const std::vector<std::uint8_t> software = Draw(kAlphaTestedStencil);
  // The texture's opaque texels (8 pixels a side here) pass; the others,
  // alpha 0x40 to 0x78, fail.
  auto pixel = [&](const std::vector<std::uint8_t>& p, int x, int y) {
    std::uint32_t word;
    std::memcpy(&word, &p[(y * kSize + x) * 4], 4);
    return word & 0xFFFFFFu;
  };
  // (20, 4) lies in texel (2, 0), where bit 1 differs, and (4, 4) in texel (0, 0), whose alpha is
  // 0x40.
  EXPECT_EQ(pixel(software, 20, 4), 0x00C0FFu) << "a texel that passes marks its pixels";
  EXPECT_EQ(pixel(software, 4, 4), kClearColour & 0xFFFFFFu) << "a texel that fails marks none";
  if (!ready_) return;
  std::string why;
  ASSERT_TRUE(d3d9::StartGlDraws(&why)) << why;
  const std::vector<std::uint8_t> card = Draw(kAlphaTestedStencil);
  d3d9::StopGlDraws();
  ExpectSame(kAlphaTestedStencil, software, card, "");
}

}  // namespace
