// The rasteriser alone on a frame shaped like the demo level's at 1024x768:
// the draws, sizes and paths a frame of the running demo makes (counted
// from the game), without the game that records them. A 512x1024 shadow
// map cleared and covered by depth-tested caster codes, the screen and its
// depth cleared, lit models as depth-tested linear-filtered quads over a
// fifth of the screen, four full-screen passes (a point-sampled modulate,
// a linear-filtered read of a screen copy, a colour look-up and the last
// plain copy to the back buffer), two screen copies, and interface quads
// blended over a tenth of it. Counter "frame_share" is the frame's part of
// the game's 40 ms update step, "Mpx_per_s" the pixels the rasteriser
// covered per second (its fill rate). The memset of the 1024x768 32-bit
// back buffer beside it is the ceiling no fill rate passes.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"

namespace {

namespace d3d9 = platform::d3d9;

constexpr std::uint32_t kWidth = 1024, kHeight = 768;

struct Vertex {
  float x, y, z, w;
  std::uint32_t colour;
  float u, v;
};

class Frame {
 public:
  bool Start() {
    d3d9::test::Reset();
    system_ = d3d9::CreateSystem(d3d9::kSdkVersion);
    if (system_ == nullptr) return false;
    d3d9::PresentParameters p;
    p.back_buffer_width = kWidth;
    p.back_buffer_height = kHeight;
    p.back_buffer_format = d3d9::kFormatA8R8G8B8;
    if (system_->CreateDevice(0, d3d9::kDeviceHardware, 7, d3d9::kCreateHardwareVertexProcessing, &p,
                              &device_) != d3d9::kOk) {
      return false;
    }
    const d3d9::VertexElement elements[] = {{0, 0, d3d9::kDeclFloat4, 0, d3d9::kUsagePosition, 0},
                                            {0, 16, d3d9::kDeclColour, 0, d3d9::kUsageColour, 0},
                                            {0, 20, d3d9::kDeclFloat2, 0, d3d9::kUsageTexCoord, 0},
                                            d3d9::kDeclEnd};
    const auto vs = d3d9::MakeProgramCode(false, d3d9::kProgramPassThrough, 0);
    const auto modulate = d3d9::MakeProgramCode(true, d3d9::kProgramModulate, 0);
    const auto look_up = d3d9::MakeProgramCode(true, d3d9::kProgramColourLookUp, 0);
    const auto caster = d3d9::MakeProgramCode(true, d3d9::kProgramShadowId, 0);
    if (device_->CreateVertexDeclaration(elements, &declaration_) != d3d9::kOk ||
        device_->CreateVertexShader(vs.data(), vs.size(), &vertex_shader_) != d3d9::kOk ||
        device_->CreatePixelShader(modulate.data(), modulate.size(), &modulate_) != d3d9::kOk ||
        device_->CreatePixelShader(look_up.data(), look_up.size(), &look_up_) != d3d9::kOk ||
        device_->CreatePixelShader(caster.data(), caster.size(), &caster_) != d3d9::kOk ||
        device_->CreateVertexBuffer(kVertices * sizeof(Vertex), 0, 0, d3d9::kPoolManaged, &buffer_) !=
            d3d9::kOk ||
        device_->CreateDepthStencilSurface(kWidth, kWidth, d3d9::kFormatD24S8, 0, 0, false, &depth_) !=
            d3d9::kOk ||
        !Target(512, 1024, &shadow_map_, &shadow_surface_) ||
        !Target(kWidth, kHeight, &scene_, &scene_surface_) ||
        !Target(kWidth, kHeight, &copy_, &copy_surface_) || !Small(8, &small_) || !Small(4, &tiny_) ||
        device_->GetSwapChain(0, &swap_chain_) != d3d9::kOk ||
        swap_chain_->GetBackBuffer(0, 0, &back_) != d3d9::kOk) {
      return false;
    }
    device_->SetVertexDeclaration(declaration_);
    device_->SetVertexShader(vertex_shader_);
    device_->SetStreamSource(0, buffer_, 0, sizeof(Vertex));
    device_->SetRenderState(d3d9::kRsCullMode, 1);
    device_->SetRenderState(d3d9::kRsColourWriteEnable, 15);
    return true;
  }

  void Stop() {
    for (d3d9::Resource* r :
         std::vector<d3d9::Resource*>{back_, swap_chain_, tiny_, small_, copy_surface_, copy_, scene_surface_,
                                      scene_, shadow_surface_, shadow_map_, depth_, buffer_, caster_,
                                      look_up_, modulate_, vertex_shader_, declaration_, device_, system_}) {
      if (r != nullptr) r->Release();
    }
    d3d9::test::Reset();
  }

  void Draw() {
    device_->BeginScene();
    // The shadow map: its casters' codes over the whole map, depth tested.
    device_->SetRenderTarget(0, shadow_surface_);
    device_->SetDepthStencilSurface(depth_);
    device_->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer, 0, 1.0f, 0);
    States(caster_, nullptr, true, false, false);
    Quads({{-1, 1, 1, -1}});
    // The scene: models depth tested and lit, a fifth of the screen.
    device_->SetRenderTarget(0, scene_surface_);
    device_->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer, 0xFF000000u, 1.0f, 0);
    States(modulate_, small_, true, true, false);
    Quads({{-0.9f, 0.2f, -0.3f, -0.2f}, {-0.2f, 0.1f, 0.5f, -0.3f}, {0.55f, 0.3f, 0.8f, -0.4f}});
    // The full-screen passes and the screen copies between them.
    States(modulate_, small_, false, false, false);
    Quads({{-1, 1, 1, -1}});
    device_->StretchRect(scene_surface_, nullptr, copy_surface_, nullptr, d3d9::kFilterLinear);
    States(modulate_, copy_, false, true, false);
    Quads({{-1, 1, 1, -1}});
    device_->StretchRect(scene_surface_, nullptr, copy_surface_, nullptr, d3d9::kFilterLinear);
    States(look_up_, copy_, false, false, false);
    Quads({{-1, 1, 1, -1}});
    // The interface, blended.
    States(modulate_, tiny_, false, true, true);
    Quads({{-0.3f, -0.6f, 0.3f, -0.85f},
           {0.75f, -0.75f, 0.95f, -0.95f},
           {-1, 1, 1, 0.88f},
           {-1, -0.9f, 1, -1}});
    // The plain copy of the scene to the back buffer.
    device_->SetRenderTarget(0, back_);
    device_->SetDepthStencilSurface(nullptr);
    device_->SetPixelShader(nullptr);
    device_->SetTexture(0, scene_);
    device_->SetSamplerState(0, d3d9::kSampMagFilter, d3d9::kFilterPoint);
    device_->SetRenderState(d3d9::kRsAlphaBlendEnable, 0);
    device_->SetTextureStageState(0, d3d9::kTssColourOp, 2);
    device_->SetTextureStageState(0, d3d9::kTssColourArg1, 2);
    device_->SetTextureStageState(0, d3d9::kTssAlphaOp, 2);
    device_->SetTextureStageState(0, d3d9::kTssAlphaArg1, 2);
    Quads({{-1, 1, 1, -1}});
    device_->EndScene();
    device_->Present(nullptr, nullptr, 0, nullptr);
  }

 private:
  static constexpr std::uint32_t kVertices = 64;

  bool Target(std::uint32_t w, std::uint32_t h, d3d9::Texture** texture, d3d9::Surface** surface) {
    return device_->CreateTexture(w, h, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                  d3d9::kPoolDefault, texture) == d3d9::kOk &&
           (*texture)->GetSurfaceLevel(0, surface) == d3d9::kOk;
  }

  // A small patterned texture, like the models' and the interface's.
  bool Small(std::uint32_t size, d3d9::Texture** texture) {
    if (device_->CreateTexture(size, size, 1, 0, d3d9::kFormatA8R8G8B8, d3d9::kPoolManaged, texture) !=
        d3d9::kOk) {
      return false;
    }
    d3d9::LockedRect locked;
    if ((*texture)->LockRect(0, &locked, 0) != d3d9::kOk) return false;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::uint32_t texel =
            0x80000000u | ((x * 37 + y * 91) & 255) << 16 | (x * 29 & 255) << 8 | y * 53;
        std::memcpy(static_cast<std::uint8_t*>(locked.bits) + y * locked.pitch + 4 * x, &texel, 4);
      }
    }
    (*texture)->UnlockRect(0);
    return true;
  }

  void States(d3d9::Shader* program, d3d9::Texture* texture, bool depth, bool linear, bool blend) {
    device_->SetPixelShader(program);
    device_->SetTexture(0, texture);
    device_->SetSamplerState(0, d3d9::kSampMagFilter, linear ? d3d9::kFilterLinear : d3d9::kFilterPoint);
    device_->SetRenderState(d3d9::kRsZEnable, depth ? 1 : 0);
    device_->SetRenderState(d3d9::kRsAlphaBlendEnable, blend ? 1 : 0);
    device_->SetRenderState(d3d9::kRsSrcBlend, 5);
    device_->SetRenderState(d3d9::kRsDestBlend, 6);
  }

  // Screen rectangles (left, top, right, bottom in clip space), two
  // triangles each, texture coordinates 0 to 1 across each.
  void Quads(const std::vector<std::array<float, 4>>& rects) {
    std::vector<Vertex> vertices;
    for (const auto& r : rects) {
      const Vertex a{r[0], r[1], 0.5f, 1, 0xFF808080u, 0, 0}, b{r[2], r[1], 0.5f, 1, 0xFF808080u, 1, 0};
      const Vertex c{r[0], r[3], 0.5f, 1, 0xFF808080u, 0, 1}, d{r[2], r[3], 0.5f, 1, 0xFF808080u, 1, 1};
      vertices.insert(vertices.end(), {a, b, c, b, d, c});
    }
    void* bytes = nullptr;
    if (vertices.size() > kVertices || buffer_->Lock(0, 0, &bytes, 0) != d3d9::kOk) return;
    std::memcpy(bytes, vertices.data(), vertices.size() * sizeof(Vertex));
    buffer_->Unlock();
    device_->DrawPrimitive(d3d9::kPrimitiveTriangleList, 0, static_cast<std::uint32_t>(vertices.size() / 3));
  }

  d3d9::System* system_ = nullptr;
  d3d9::Device* device_ = nullptr;
  d3d9::VertexDeclaration* declaration_ = nullptr;
  d3d9::Shader* vertex_shader_ = nullptr;
  d3d9::Shader* modulate_ = nullptr;
  d3d9::Shader* look_up_ = nullptr;
  d3d9::Shader* caster_ = nullptr;
  d3d9::VertexBuffer* buffer_ = nullptr;
  d3d9::Surface* depth_ = nullptr;
  d3d9::Texture* shadow_map_ = nullptr;
  d3d9::Surface* shadow_surface_ = nullptr;
  d3d9::Texture* scene_ = nullptr;
  d3d9::Surface* scene_surface_ = nullptr;
  d3d9::Texture* copy_ = nullptr;
  d3d9::Surface* copy_surface_ = nullptr;
  d3d9::Texture* small_ = nullptr;
  d3d9::Texture* tiny_ = nullptr;
  d3d9::SwapChain* swap_chain_ = nullptr;
  d3d9::Surface* back_ = nullptr;
};

void BM_DemoShapedFrameRasterised1024x768(benchmark::State& state) {
  Frame frame;
  if (!frame.Start()) {
    frame.Stop();
    state.SkipWithError("the device stand-in did not start at 1024x768");
    return;
  }
  // The first frame faults every surface's pages in (tens of milliseconds
  // on some virtual machines): a cost of creating the surfaces, not of a frame.
  frame.Draw();
  const std::uint64_t pixels0 = d3d9::test::PixelsRasterised();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) frame.Draw();
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double frames = static_cast<double>(state.iterations());
  state.counters["frame_share"] = total / frames / 0.040;
  state.counters["Mpx_per_s"] =
      total > 0 ? static_cast<double>(d3d9::test::PixelsRasterised() - pixels0) / total / 1e6 : 0.0;
  frame.Stop();
}
BENCHMARK(BM_DemoShapedFrameRasterised1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackBufferMemset1024x768(benchmark::State& state) {
  constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;
  std::vector<std::uint32_t> back_buffer(kPixels);
  int value = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memset(back_buffer.data(), ++value & 255, kPixels * sizeof(std::uint32_t));
    benchmark::DoNotOptimize(back_buffer.data());
    benchmark::ClobberMemory();
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double frames = static_cast<double>(state.iterations());
  state.counters["frame_share"] = total / frames / 0.040;
  state.counters["Mpx_per_s"] = total > 0 ? frames * kPixels / total / 1e6 : 0.0;
}
BENCHMARK(BM_BackBufferMemset1024x768)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
