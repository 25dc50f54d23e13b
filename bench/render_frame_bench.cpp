// One pass of the render framework's frame driver with eight views (camera
// reads, targets, view set-up, the RenderFrame phase and eight RenderView
// phases) against a plain loop doing the same matrix work per view with glm:
// the ratio is what the driver costs beyond its maths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "bench/peer_ratio.h"
#include "framework/settings/registry_settings.h"
#include "framework/time/time_manager.h"
#include "platform/d3d9/device.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace {

// Both benchmarks work through this many views, so their ratio sets equal work side by side. A new
// value reaches the start-up loop, the plain loop and the final view count check together.
constexpr int kViews = 8;
// Frame memory is rotated by ending the frame now and then, outside the timing.
constexpr int kPassesPerFrame = 1000;

// Its RenderView only reads one matrix element per view. DoNotOptimize keeps the compiler from
// dropping that read, and the module adds next to nothing to the driver's own cost.
class Touch final : public Module {
 public:
  const char* GetName() const override { return "BenchTouch"; }
  ModuleResult Init(void*) override { return ModuleResult::Done; }
  ModuleResult RenderView(RFW::View* view, const int32_t*) override {
    benchmark::DoNotOptimize(view->viewProjection.m[0][0]);
    return ModuleResult::Done;
  }
};

// Becomes true only after the last start-up step, and StopRenderer clears it again.
bool gRendererStarted = false;

// Does its work once. The benchmark library may enter a benchmark function several times while it
// settles the iteration count, and later calls return at the flag.
bool StartRenderer() {
  bool& started = gRendererStarted;
  if (started) return true;
  platform::d3d9::test::AdapterConfig adapter = platform::d3d9::test::DefaultAdapter();
  adapter.modes = {platform::d3d9::DisplayMode{640, 480, 60, platform::d3d9::kFormatX8R8G8B8}};
  platform::d3d9::test::SetAdapters({adapter});
  platform::d3d9::SetRasterising(false);
  ShaderCore::SetMainWindow(1);
  SetResolutionOption(0);
  if (ShaderCore::CreateDevice(640, 480, 0) != ShaderCore::kDeviceOk) return false;
  TimeManager::ClearTimes();
  TimeManager::Reset(60.0f);
  TimeManager::Instance();
  if (!RFW::HeapManager::Init()) return false;
  // Static, so that the module outlives this call: the passes run after it has returned.
  static Touch touch;
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  if (rfw.Init() != ModuleResult::Done) return false;
  ShaderCore::StartFrameExecution();
  const std::uint16_t camera = RFW::Cameras::Create();
  RFW::Cameras::GetBinding(0)->camera = RFW::Cameras::Get(camera);
  // The same camera as in BM_PlainMatrixLoopEightViews (position, direction, 60 degrees, near 0.5,
  // far 1000). Change both together, or the two sides no longer do the same maths.
  RFW::sCameraUpdate state{};
  state.Pos = cVector{1, 2, -10, 0};
  state.Up = cVector{0, 1, 0, 0};
  state.Dir = cVector{0.1f, 0, 1, 0};
  state.Right = cVector{1, 0, 0, 0};
  state.FovV = 60;
  state.Near = 0.5f;
  state.Far = 1000;
  state.ProjectionType = 1;
  RFW::Cameras::Update(camera, &state, 0, true);
  // Starts at 1 because seven added views have to give the eight that the benchmark checks for.
  for (int i = 1; i < kViews; ++i) rfw.InitViews()->userValue = i;
  rfw.Start();
  started = true;
  return true;
}

// Each call needs a matching EndFrame(0) before the next one.
void OpenFrame() {
  ShaderCore::BeginFrame();
  ShaderCore::SetRenderTarget(
      ShaderCore::CreateRenderTarget("fullscreen", 0, 0, 640, 480, 54, 0, 21, 48, 800, 450));
  RFW::RenderLayers::BuildDrawOrder();
}

void BM_FrameDriverEightViews(benchmark::State& state) {
  if (!StartRenderer()) {
    state.SkipWithError("no renderer");
    return;
  }
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  OpenFrame();
  int passes = 0;
  for (auto _ : state) {
    rfw.RenderFrame();
    // With 2500 iterations the frame is rotated after passes 1000 and 2000, and the EndFrame below
    // the loop closes the one holding the last 500.
    if (++passes == kPassesPerFrame) {
      state.PauseTiming();
      ShaderCore::EndFrame(0);
      OpenFrame();
      passes = 0;
      state.ResumeTiming();
    }
  }
  ShaderCore::EndFrame(0);
  // Another view count would make the ratio compare unequal work, so the result is marked as an
  // error.
  if (rfw.GetFrameData().viewCount != kViews) state.SkipWithError("not eight views");
}

void BM_PlainMatrixLoopEightViews(benchmark::State& state) {
  glm::vec3 eye(1, 2, -10), dir = glm::normalize(glm::vec3(0.1f, 0, 1)), up(0, 1, 0);
  // Takes 60 degrees as the horizontal angle and derives the vertical half angle for a 4:3
  // picture: tan 30 = 0.577, divided by 1.333 is 0.433, whose arctangent is about 0.409 rad (23.4
  // degrees).
  const float halfV = std::atan(std::tan(30.0f * 3.14159265f / 180.0f) / (4.0f / 3.0f));
  for (auto _ : state) {
    for (int v = 0; v < kViews; ++v) {
      const glm::vec3 right = glm::normalize(glm::cross(up, dir));
      const glm::vec3 u = glm::normalize(glm::cross(dir, right));
      const glm::mat4 view = glm::lookAtLH(eye, eye + dir, u);
      const glm::mat4 projection = glm::perspectiveLH_ZO(2 * halfV, 4.0f / 3.0f, 0.5f, 1000.0f);
      // Same frustum as above, but with depth from -1 to 1 instead of 0 to 1.
      const glm::mat4 cull = glm::perspectiveLH_NO(2 * halfV, 4.0f / 3.0f, 0.5f, 1000.0f);
      glm::mat4 pixel = cull;
      pixel[0][0] *= 640.0f / 4090.0f;
      pixel[1][1] *= 480.0f / 4090.0f;
      // Four side plane normals, made by turning the right and up axes by the half angles.
      glm::vec3 planes[4] = {glm::angleAxis(-0.5f, u) * right, glm::angleAxis(0.5f, u) * -right,
                             glm::angleAxis(-halfV, right) * -u, glm::angleAxis(halfV, right) * u};
      for (glm::vec3& p : planes) p = glm::normalize(p);
      const glm::mat4 a = projection * view, b = cull * view, c = pixel * view;
      // Nothing else reads these results, so without these calls the compiler could remove the
      // maths being timed.
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(b);
      benchmark::DoNotOptimize(c);
      benchmark::DoNotOptimize(planes);
    }
    benchmark::ClobberMemory();
  }
}

// main looks both benchmarks up by these names as strings, so a rename has to be made there too.
BENCHMARK(BM_FrameDriverEightViews);
BENCHMARK(BM_PlainMatrixLoopEightViews);

// The renderer down again, so that the leak check at exit sees only what
// really leaked.
void StopRenderer() {
  // A run whose filter leaves out the frame driver never starts the renderer.
  if (!gRendererStarted) return;
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  // The framework goes down first and the device near the end, after the objects, textures and
  // shaders created on it.
  rfw.Stop();
  rfw.Shutdown();
  ShaderCore::StopFrameExecution();
  ShaderCore::ShutdownRenderObjects();
  ShaderCore::EngineTextureManager::FlushReleased();
  ShaderCore::EngineTextureManager::ReleaseAll();
  ShaderCore::EngineTextureManager::Shutdown();
  ShaderCore::ReleaseAllShaders();
  RFW::HeapManager::Shutdown();
  ShaderCore::DestroyDevice();
  TimeManager::Destroy();
  gRendererStarted = false;
}

}  // namespace

int main(int argc, char** argv) {
  // The result is kept so that the renderer can be torn down before the exit code is returned.
  const int result = peer_ratio::Main(argc, argv,
                                      {{"frame driver pass, 8 views vs plain matrix loop",
                                        "BM_FrameDriverEightViews", "BM_PlainMatrixLoopEightViews", ""}});
  StopRenderer();
  return result;
}
