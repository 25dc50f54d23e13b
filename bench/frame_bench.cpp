// The shader core's frame recording and the device's rasteriser:
// - draw-command submission against std::vector::push_back of the same
//   command (an upper bound: no lists, no texture-use marks);
// - the builder's quad arrays against memcpy of the same vertex bytes;
// - the frustum box test against the same eight-corner test written with glm;
// - the rasteriser's fill rate: textured, alpha-blended triangles covering a
//   640x480 target, in Mpixels/s (counter "Mpixels_per_s").
#include <benchmark/benchmark.h>

#include <cstring>
#include <glm/glm.hpp>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "framework/settings/registry_settings.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/projections.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace d3d9 = platform::d3d9;
using namespace ShaderCore;

namespace {

// The benchmarks that need the shader core start it on first use through StartShaderCore, share
// that one device until the program ends, and leave the teardown to main. Each of their iterations
// records between BeginBenchFrame and EndFrame, and pausing the timer selects which part counts:
// the recording in the submit and quad benchmarks, the drawing inside EndFrame in the fill-rate
// one. The peers use plain memory or glm and need no device.
int g_managerValue = 0;

bool gShaderCoreStarted = false;

// The shader core as the game starts it, on a 640x480 device.
bool StartShaderCore() {
  bool& started = gShaderCoreStarted;
  // The benchmark library may call a benchmark function several times while it settles on an
  // iteration count, so later calls must return here rather than create a second device.
  if (started) return true;
  d3d9::test::AdapterConfig adapter = d3d9::test::DefaultAdapter();
  // The only mode on offer has the size that CreateDevice asks for below and that BeginBenchFrame
  // gives its target, so the three change together. The adapters must be set before the device is
  // created.
  adapter.modes = {d3d9::DisplayMode{640, 480, 60, d3d9::kFormatX8R8G8B8}};
  d3d9::test::SetAdapters({adapter});
  SetMainWindow(1);
  SetResolutionOption(0);
  if (CreateDevice(640, 480, 0) != kDeviceOk) return false;
  EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &g_managerValue);
  InitRenderObjects(nullptr);
  // Room for 10^5 long commands a frame.
  if (!Start(64u << 20, MemoryHandler::GetDefaultTaggedAllocator())) return false;
  StartFrameExecution();
  // Raised only after the last step, so StopShaderCore takes down nothing but a complete start.
  started = true;
  return true;
}

RenderObjectHandle Object(std::uint32_t kind) {
  // 64 pixels fill the 8 x 8 texture exactly; a larger texture needs a longer vector.
  std::vector<std::uint32_t> pixels(64, 0x80FFFFFFu);
  EngineTexture* t = EngineTextureManager::CreateFromMemory(21, kind == 1 ? "ordered" : "batched", 8, 8,
                                                            pixels.data(), nullptr, 0, 0);
  return CreateRenderObject(t, 10, kind, nullptr);
}

void BeginBenchFrame() {
  BeginFrame();
  CreateRenderTarget("fullscreen", 0, 0, 640, 480, kTargetBackBuffer | kTargetClearColour, 0, 21, 0, 0, 0);
}

// StartShaderCore sizes the frame memory for this count: 64 << 20 is 67,108,864, about 671 for
// each command, so raise both together.
constexpr int kCommands = 100000;

void BM_SubmitDrawCommand(benchmark::State& state) {
  if (!StartShaderCore()) return state.SkipWithError("no shader core");
  const RenderObjectHandle h = Object(2);
  DrawCommand command;
  command.matrix = FrameIdentityMatrix();
  command.flags = kCommandColour;
  for (auto _ : state) {
    // Opening and ending the frame stay off the clock. Pausing has a cost of its own, which the
    // 100,000 submissions between two pauses spread thin.
    state.PauseTiming();
    BeginBenchFrame();
    state.ResumeTiming();
    for (int i = 0; i < kCommands; ++i) SubmitDrawCommand(h, &command);
    state.PauseTiming();
    // Nothing to draw: the commands carry no primitive.
    EndFrame();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_SubmitDrawCommand)->Unit(benchmark::kMillisecond);

void BM_SubmitPeerVectorPushBack(benchmark::State& state) {
  std::vector<DrawCommand> commands;
  commands.reserve(kCommands);
  DrawCommand command;
  command.flags = kCommandColour;
  for (auto _ : state) {
    // clear() keeps the capacity reserved above, so no push_back in the loop allocates.
    commands.clear();
    for (int i = 0; i < kCommands; ++i) commands.push_back(command);
    benchmark::DoNotOptimize(commands.data());
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_SubmitPeerVectorPushBack)->Unit(benchmark::kMillisecond);

// One builder takes all of these: 8,000 vertices, which a 2-byte index can still reach.
constexpr int kQuads = 2000;

void BM_AddQuadArray(benchmark::State& state) {
  if (!StartShaderCore()) return state.SkipWithError("no shader core");
  // The positions can stay zero because the finished primitive is never submitted, so nothing of
  // it is drawn.
  Vertex v[4] = {};
  for (int i = 0; i < 4; ++i) v[i].colour = 0x80808080u;
  for (auto _ : state) {
    state.PauseTiming();
    BeginBenchFrame();
    state.ResumeTiming();
    PrimitiveBuilder builder;
    BeginPrimitive(&builder, 0x10a);
    for (int i = 0; i < kQuads; ++i) AddQuadArray(v, &builder);
    benchmark::DoNotOptimize(EndPrimitive(&builder));
    state.PauseTiming();
    EndFrame();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_AddQuadArray);

void BM_QuadPeerMemcpy(benchmark::State& state) {
  // The same bytes: four 24-byte vertices and six indices a quad.
  std::vector<std::uint8_t> source(kQuads * (4 * 24 + 12), 1), target(source.size());
  for (auto _ : state) {
    // One copy moves 2000 * (4 * 24 + 12) = 216,000 bytes, with no call or index arithmetic per
    // quad.
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_QuadPeerMemcpy);

cMatrix ViewProjection() {
  cMatrix view = cMatrix::kIdentity, projection, out;
  // The translation sits in the last row, as row vectors need it. It moves the boxes, which span z
  // -1 to 1, to z 9 to 11.
  view.m[3][2] = 10;
  SetPerspective(-1, &projection, 60, 4.0f / 3, 1, 100);
  cMatrix::Multiply(out, view, projection);
  return out;
}

std::vector<Box> Boxes() {
  std::vector<Box> boxes;
  for (int i = 0; i < 1024; ++i) {
    // The integer division picks the row of a 32 x 32 grid: i = 33 gives x = -15 and y = -15, a
    // box from (-15, -15, -1) to (-14, -14, 1).
    const float x = static_cast<float>(i % 32) - 16, y = static_cast<float>(i / 32) - 16;
    boxes.push_back(Box{{x, y, -1, 0}, {x + 1, y + 1, 1, 0}});
  }
  return boxes;
}

void BM_FrustumTestBox(benchmark::State& state) {
  const cMatrix m = ViewProjection();
  const std::vector<Box> boxes = Boxes();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (const Box& b : boxes) {
      // Six bits, one for each frustum plane, set afresh for every box because the call receives
      // the address and can change the value.
      std::uint32_t mask = 63;
      sum += FrustumTestBox(b, m, &mask) + mask;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(boxes.size()));
}
BENCHMARK(BM_FrustumTestBox);

void BM_FrustumPeerGlm(benchmark::State& state) {
  const cMatrix c = ViewProjection();
  glm::mat4 m;
  for (int r = 0; r < 4; ++r) {
    // glm's first index is the column, so this copy transposes the matrix. That makes m * v below
    // equal to the row vector v times c, the convention ViewProjection builds for.
    for (int k = 0; k < 4; ++k) m[r][k] = c.m[r][k];
  }
  const std::vector<Box> boxes = Boxes();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (const Box& b : boxes) {
      // A bit left in all means that all eight corners lie beyond that plane, so the box is wholly
      // outside; any at zero means that no corner is beyond a plane.
      std::uint32_t any = 0, all = 63;
      // The bits of k choose min or max on each axis: k = 5 takes max.x, min.y and max.z.
      for (int k = 0; k < 8; ++k) {
        const glm::vec4 q = m * glm::vec4((k & 1) ? b.max.x : b.min.x, (k & 2) ? b.max.y : b.min.y,
                                          (k & 4) ? b.max.z : b.min.z, 1.0f);
        const float a = std::abs(q.w);
        const std::uint32_t codes =
            (q.x > a) | (q.x < -a) << 1 | (q.y > a) << 2 | (q.y < -a) << 3 | (q.z > a) << 4 | (q.z < -a) << 5;
        any |= codes;
        all &= codes;
      }
      sum += any + all;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(boxes.size()));
}
BENCHMARK(BM_FrustumPeerGlm);

// Full-target quads of a blended, textured object, drawn straight on the device.
void BM_RasteriserFillRate(benchmark::State& state) {
  if (!StartShaderCore()) return state.SkipWithError("no shader core");
  const RenderObjectHandle h = Object(1);
  SetRenderObjectShaderMode(h, 2);
  GetRenderObject(h)->depthWord &= ~(1u << 16);
  const int layers = 4;
  std::int64_t pixels = 0;
  for (auto _ : state) {
    // Recording the layers is off the clock, the reverse of the submit and quad benchmarks.
    state.PauseTiming();
    BeginBenchFrame();
    for (int i = 0; i < layers; ++i) {
      PrimitiveBuilder builder;
      BeginPrimitive(&builder, 0x10a);
      Vertex v[4] = {};
      // The corners run round the target. Texture coordinates reach 4 across and 3 down, so one
      // texture span covers 160 x 160 pixels and one texel 20 x 20.
      const float xs[4] = {0, 640, 640, 0}, ys[4] = {0, 0, 480, 480}, us[4] = {0, 4, 4, 0},
                  vs[4] = {0, 0, 3, 3};
      for (int k = 0; k < 4; ++k) {
        v[k].x = xs[k];
        v[k].y = ys[k];
        v[k].z = 0.5f;
        v[k].set0U = us[k];
        v[k].set0V = vs[k];
        v[k].colour = 0x80808080u;
      }
      AddQuadArray(v, &builder);
      SubmitPrimitive(0, h, EndPrimitive(&builder));
    }
    state.ResumeTiming();
    // The frame's draws, its clear and the copy to the back buffer.
    EndFrame();
    // The 2 counts the clear and the copy as one target each: 6 * 640 * 480 = 1,843,200 pixels an
    // iteration.
    pixels += (layers + 2) * 640 * 480;
  }
  state.counters["Mpixels_per_s"] =
      benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RasteriserFillRate)->Unit(benchmark::kMillisecond);

}  // namespace

// The shader core down again, so that the leak check at exit sees only
// what really leaked.
void StopShaderCore() {
  // The steps below undo StartShaderCore in reverse order, with the device last, since the
  // textures and render objects were made on top of it.
  if (!gShaderCoreStarted) return;
  StopFrameExecution();
  Shutdown();
  ShutdownRenderObjects();
  EngineTextureManager::FlushReleased();
  EngineTextureManager::ReleaseAll();
  EngineTextureManager::Shutdown();
  DestroyDevice();
  gShaderCoreStarted = false;
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Nothing has been started yet, so this early return needs no teardown.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopShaderCore();
  return 0;
}
