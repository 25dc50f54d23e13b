// Particle drawing against the frame budget: 10,000 live particles of one
// emitter handed to the host eight at a time (as the emitters hand over a
// bucket) and turned into quads or ribbon segments in the frame's primitive
// memory, on the render rig's shader core. "build" times only the vertex
// building and queuing (the CPU path of particle drawing); "rasterise" times
// the end of the frame that draws those quads on the rasterising device
// stand-in. Both report the share of a 40 ms frame ("frame_pct") and
// particles per millisecond.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/host/orvi_module.h"
#include "effects/particles/oef_records.h"
#include "effects/particles/particles.h"
#include "render/framework/render_framework.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/frame_memory.h"

namespace {

// Fixture owns the render rig, one hand-built Effect, the host under test and a fixed cloud of
// particles. Build opens a frame, sets up the camera and passes the cloud to the host, timing only
// the last part, and leaves the frame open. BuildCase reports that time and ends the frame off the
// clock, while RasteriseCase ignores it and times EndFrame instead. Each Build must therefore be
// followed by one EndFrame before the next.
constexpr uint32_t kParticles = 10000;
// Must divide kParticles: 10,000 / 8 gives 1,250 full buckets, the last starting at 9,992, so the
// hand-over loop never reads past the cloud.
constexpr uint32_t kBucket = 8;
constexpr double kFrameSeconds = 0.040;

// The emitter keeps addresses inside this same object, so an Effect has to stay where it was
// built; a copy's emitter would still point into the source's block.
struct Effect {
  alignas(16) uint8_t block[4096] = {};
  OrviEmitter emitter{};
  // Byte offsets from the start of block, which is also how the descriptor refers to its behaviour
  // and material. All are multiples of 16, so with the block's own alignment each record starts on
  // a 16-byte boundary, and the gaps between them must hold the whole record.
  static constexpr uint32_t kDescriptor = 16, kBehaviour = 128, kMaterial = 1408;
  OrviParticleDescriptor& descriptor() { return *reinterpret_cast<OrviParticleDescriptor*>(block + kDescriptor); }
  OrviParticleBehaviour& behaviour() { return *reinterpret_cast<OrviParticleBehaviour*>(block + kBehaviour); }
  OrviMaterial& material() { return *reinterpret_cast<OrviMaterial*>(block + kMaterial); }
  explicit Effect(uint32_t shape) {
    descriptor().current = kBehaviour;
    descriptor().material = kMaterial;
    descriptor().SHAPE = shape;
    behaviour().PIVOT_POINT = OefVec4{0.5f, 0.5f, 0.5f, 0};
    behaviour().RIBBON_PARTICLE_COUNT = 8;
    material().BLEND_MODE = 1;
    material().flags = kFlagMultiFrame;
    material().XFRAMES = material().YFRAMES = 2;
    // Matches the 2 x 2 grid of frames; the cloud's frame numbers, i % 4, stay within 0 to 3.
    material().frameCount = 4;
    material().RIBBON_TEX_STRETCH = 0.25f;
    emitter.block = block;
    emitter.descriptor = &descriptor();
  }
};

RFW::View& LookDownZ(render_testing::RenderRig& rig) {
  RFW::View& view = rig.MainView();
  sCameraUpdate state{};
  state.Pos = cVector{0, 0, 30, 1};
  state.Dir = cVector{0, 0, -1, 0};
  state.Up = cVector{0, 1, 0, 0};
  state.Right = cVector{-1, 0, 0, 0};
  state.FovV = 60.0f;
  state.Near = 0.5f;
  state.Far = 100.0f;
  state.ProjectionType = 1;
  // Same proportions as the 640 x 480 frame that Build opens; set before SetupView so that the
  // call can see it.
  view.camera.aspect = 640.0f / 480.0f;
  RFW::RenderFramework::Get().SetupView(view, state);
  // Taken after SetupView, from the view's matrix as it stands then, and allocated anew for every
  // frame.
  view.frameViewMatrix = ShaderCore::AllocFrameMatrix(view.viewMatrix);
  return view;
}

// A cloud of small particles over the view, turning and animating.
std::vector<OrviParticleState> Cloud() {
  std::vector<OrviParticleState> out(kParticles);
  for (uint32_t i = 0; i < kParticles; ++i) {
    OrviParticleState& p = out[i];
    const float t = static_cast<float>(i);
    // Computed from the index alone, so every run draws the same cloud. Depth stays within -1 to
    // 1, which is 29 to 31 units from the camera at z = 30 and well between its near and far
    // planes.
    p.position = cVector{12.0f * std::sin(t * 0.013f), 9.0f * std::cos(t * 0.0071f), std::sin(t * 0.3f), 1};
    p.second = cVector{p.position.x, p.position.y + 0.3f, p.position.z, 4};
    p.size[0] = p.size[1] = p.size[2] = 0.3f;
    p.rotation[2] = t * 0.01f;
    p.colour = 0x60402080u;
    p.frame = static_cast<float>(i % 4);
  }
  return out;
}

// Only one bucket's worth of identity matrices is kept, since every RenderParticles call can be
// given the same eight.
struct Fixture {
  explicit Fixture(uint32_t shape) : effect(shape), particles(Cloud()), frames(kBucket, cMatrix::kIdentity) {}
  // The texture has to exist in the rig before the host is asked for it by the same name. A
  // texture value of 0 afterwards counts as failure.
  bool Start() {
    if (!rig.Start()) return false;
    if (rig.MakeTexture("Orvi_BenchSpark", 0xFFFFFFFFu, 0x80FFFFFFu) == nullptr) return false;
    host.CreateMaterialTexture(&effect.material(), "Orvi_BenchSpark");
    return effect.material().texture != 0;
  }
  // Runs before any member is destroyed, so the rig is still alive for the release. It also runs
  // when Start failed, with the material's texture possibly still 0.
  ~Fixture() { host.ReleaseMaterialTexture(&effect.material()); }
  // Opens a frame and hands every particle over; answers the seconds taken
  // by the handing over alone.
  double Build() {
    rig.BeginFrame(640, 480, 0x00202020u);
    RFW::View& view = LookDownZ(rig);
    OrviModule::RenderViewSource(&view, 0, &info);
    host.SetView(&info);
    // The clock starts after the frame and view are ready, so it covers just the camera load and
    // the 1,250 bucket calls.
    const auto start = std::chrono::steady_clock::now();
    host.LoadViewCamera(&effect.emitter);
    for (uint32_t i = 0; i < kParticles; i += kBucket) {
      host.RenderParticles(&particles[i], frames.data(), kBucket, i, &effect.emitter);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  render_testing::RenderRig rig;
  Effect effect;
  OrviHostServices host;
  OrviViewInfo info;
  std::vector<OrviParticleState> particles;
  std::vector<cMatrix> frames;
};

// For example, 0.4 s over 100 frames is 4 ms a frame: 10 percent of the 40 ms budget and 2,500
// particles per millisecond. With no frames both counters are 0 instead of a division by zero.
void Report(benchmark::State& state, double seconds, uint64_t frames) {
  const double perFrame = frames > 0 ? seconds / static_cast<double>(frames) : 0;
  state.counters["frame_pct"] = 100.0 * perFrame / kFrameSeconds;
  state.counters["particles_per_ms"] = perFrame > 0 ? kParticles / (perFrame * 1000.0) : 0;
}

void BuildCase(benchmark::State& state, uint32_t shape) {
  Fixture f(shape);
  if (!f.Start()) {
    state.SkipWithError("no renderer");
    return;
  }
  double seconds = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    const double taken = f.Build();
    state.SetIterationTime(taken);
    seconds += taken;
    ++frames;
    // Closes the frame that Build left open; its cost stays out of the manual time.
    f.rig.EndFrame(nullptr);
  }
  // Without this check, a host that turned every particle away would show up as a very fast
  // result.
  if (f.host.counts().drawn == 0) state.SkipWithError("nothing drawn");
  Report(state, seconds, frames);
}

void RasteriseCase(benchmark::State& state, uint32_t shape) {
  Fixture f(shape);
  if (!f.Start()) {
    state.SkipWithError("no renderer");
    return;
  }
  double seconds = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    // The returned build time is dropped on purpose: here building is only preparation for the
    // EndFrame being timed.
    f.Build();
    const auto start = std::chrono::steady_clock::now();
    f.rig.EndFrame(nullptr);
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
    ++frames;
  }
  Report(state, seconds, frames);
}

void BM_BuildSprites(benchmark::State& state) { BuildCase(state, kShapeSprite); }
void BM_BuildTilts(benchmark::State& state) { BuildCase(state, kShapeTilt); }
void BM_BuildRibbon(benchmark::State& state) { BuildCase(state, kShapeRibbonQuad); }
void BM_RasteriseSprites(benchmark::State& state) { RasteriseCase(state, kShapeSprite); }
void BM_RasteriseRibbon(benchmark::State& state) { RasteriseCase(state, kShapeRibbonQuad); }

// Manual time makes the library use the values given to SetIterationTime; otherwise the untimed
// half of each frame would be counted too.
BENCHMARK(BM_BuildSprites)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTilts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRibbon)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasteriseSprites)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasteriseRibbon)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
