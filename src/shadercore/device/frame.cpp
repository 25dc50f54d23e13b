// The framework's frame bracket and its table of named render targets, on
// top of the device's scenes. The frame execution takes this over.
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/device/device_internal.h"
#include "shadercore/device/state_cache.h"

namespace ShaderCore {

using namespace internal;

namespace {
// Neutral white for the quad that copies the off-screen frame.
constexpr std::uint32_t kNeutralQuadColour = 0x80808080u;
}  // namespace

int DisplayWidth() { return Dev().screenWidth; }
int DisplayHeight() { return Dev().screenHeight; }
std::uint8_t LowEndPath() { return Dev().fallbackPath ? 1 : 0; }

void ShowDeviceCursor(bool show) {
  if (Dev().device != nullptr) Dev().cursorShown = show;
}

bool BeginFrame() {
  DeviceRecord& d = Dev();
  if (d.device == nullptr || d.inFrame) return false;
  if (!BeginScene()) return false;
  // Present left the back buffer bound; the frame draws into its own targets.
  SetRenderTargets(d.colourSurface, d.depthSurface);
  d.inFrame = true;
  return true;
}

int CreateRenderTarget(const std::string& name, int, int, int width, int height, int, int, int, int, int,
                       int) {
  DeviceRecord& d = Dev();
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    if (d.targets[i].used && d.targets[i].name == name) return i;
  }
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    if (!d.targets[i].used) {
      d.targets[i] = RenderTargetSlot{true, name, width, height, 0};
      return i;
    }
  }
  return -1;
}

void ResetRenderTargetFrameState(int slot) {
  if (slot >= 0 && slot < kMaxRenderTargets) Dev().targets[slot].frame_state = 0;
}

void SetRenderTarget(int slot) {
  DeviceRecord& d = Dev();
  if (slot >= 0 && slot < kMaxRenderTargets && d.targets[slot].used) d.currentTarget = slot;
}

bool EndFrame(int) {
  DeviceRecord& d = Dev();
  if (!d.inFrame) return false;
  d.inFrame = false;
  PresentFrame(kNeutralQuadColour);
  ++d.frameCount;
  return true;
}

std::uint32_t FrameCount() { return Dev().frameCount; }

namespace test {

void Reset() {
  DestroyDevice();
  ReleaseBuiltinVertexShaders();
  ResetStateCache();
  Dev() = DeviceRecord();
  platform::d3d9::test::Reset();
}

void FailNextDevice() { Dev().failNextDevice = true; }
bool DeviceCursorShown() { return Dev().cursorShown; }
int CheckCount() { return Dev().checks; }

int RenderTargetCount() {
  int n = 0;
  for (const RenderTargetSlot& t : Dev().targets) n += t.used ? 1 : 0;
  return n;
}

int CurrentRenderTarget() { return Dev().currentTarget; }

}  // namespace test

}  // namespace ShaderCore
