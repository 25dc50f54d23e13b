#include "framework/startup/framework_init.h"

#include "framework/startup/entry.h"
#include "framework/startup/input_link.h"
#include "framework/startup/main_loop.h"
#include "framework/time/time_manager.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"
#include "render/framework/render_framework.h"
#include "shadercore/device/device.h"

namespace {

class FrameworkCallbacks : public TimeManagerCallbacks {
 public:
  void OnUpdate(const std::int32_t* time) override { FrameworkUpdate(time); }
  void OnRender(const std::int32_t* renderTime) override { FrameworkRenderCallback(renderTime); }
};

// Stands for the input system until the input layer exists: there are no
// devices to take or give back.
class NoInputDevices : public InputLink {
 public:
  void Poll() override {}
  void AcquireMouse() override {}
  void UnacquireMouse() override {}
  void ActivateControllerDevices() override {}
  void DeactivateControllerDevices() override {}
  void ReapplyControllerMode() override {}
};

PreInitCallbackNode* g_preInitHead = nullptr;
FrameworkCallbacks g_callbacks;
NoInputDevices g_noInputDevices;
bool g_servicesCreated = false;
FrameworkRunStats g_stats;

constexpr int kFullscreenFormat = 54;
constexpr int kReferenceWidth = 800;
constexpr int kReferenceHeight = 450;

}  // namespace

void AddPreInitCallback(PreInitCallbackNode* node) {
  node->next = g_preInitHead;
  g_preInitHead = node;
}

int FrameworkInitRenderer(int clientWidth, int clientHeight) {
  for (PreInitCallbackNode* node = g_preInitHead; node != nullptr; node = node->next) {
    if (node->function != nullptr) node->function();
  }
  // The local-heap table is cleared here once local heaps exist.
  TimeManager::ClearTimes();
  ShaderCore::SetMainWindow(GetMainWindow());
  if (ShaderCore::CreateDevice(clientWidth, clientHeight, 0, 0, 6) == ShaderCore::kDeviceFailed) {
    platform::win::ChangeCursorCount(true);
  }
  RFW::HeapManager::Init();
  RFW::RenderFramework::Get().Init(0, 0);
  return 0;
}

bool FrameworkInit() {
  RuntimeInit();
  SetPresentationInterval(2);
  SetPresentationChanged(true);
  FrameworkStart();
  // The check that the game's data files are present joins here with the
  // file system and its archives.
  return true;
}

void RuntimeInit() {
  // The graph system, the container library's allocator module and the
  // locale are created here once they exist.
  if (GetInputLink() == nullptr) InstallInputLink(&g_noInputDevices);
}

void RuntimeShutdown() {
  RFW::RenderFramework::Get().Shutdown();
  if (GetInputLink() == &g_noInputDevices) InstallInputLink(nullptr);
  RFW::HeapManager::Shutdown();
}

void FrameworkStart() {
  // The game's time is the platform's multimedia timer, which tests drive.
  TimeManager::SetMsSource(&platform::win::TimerMs);
  TimeManager::Reset(ShaderCore::RefreshRate());
  TimeManager::SetCallbacks(&g_callbacks);
  FrameworkRender();
  FrameworkRender();
  RFW::RenderFramework::Get().Start();
  if (!g_servicesCreated) {
    TimeManager::Instance();
    // The game archives and the game services are opened here once they exist.
    g_servicesCreated = true;
  }
}

void FrameworkShutdown() {
  if (g_servicesCreated) {
    TimeManager::Destroy();
    g_servicesCreated = false;
  }
  RFW::RenderFramework::Get().Stop();
}

void FrameworkUpdate(const std::int32_t*) {
  ++g_stats.updates;
  if (InputLink* input = GetInputLink()) input->Poll();
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  if (RFW::FrameCallback pre = rfw.GetPreUpdateCallback()) pre();
  rfw.Update();
  rfw.PostUpdate();
}

void FrameworkRenderCallback(const std::int32_t*) { FrameworkRender(); }

bool FrameworkRender() {
  if (GetMainLoopState().inactive) return false;
  if (!ShaderCore::BeginFrame()) return false;
  // Without a display width there is no full-screen target to draw into.
  if (ShaderCore::DisplayWidth() != 0) {
    int target = ShaderCore::CreateRenderTarget("fullscreen", 0, 0, ShaderCore::DisplayWidth(),
                                                ShaderCore::DisplayHeight(), kFullscreenFormat, 0, 21, 48,
                                                kReferenceWidth, kReferenceHeight);
    // The render layers build their draw order here once they exist.
    ShaderCore::ResetRenderTargetFrameState(target);
    ShaderCore::SetRenderTarget(target);
  }
  RFW::RenderFramework::Get().RenderFrame();
  bool presented = ShaderCore::EndFrame(0);
  if (presented) ++g_stats.framesDrawn;
  return presented;
}

const FrameworkRunStats& GetFrameworkRunStats() { return g_stats; }
