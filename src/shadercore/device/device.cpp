#include "shadercore/device/device.h"

#include <array>

namespace ShaderCore {
namespace {

constexpr float kNoDeviceRefreshRate = 999.0f;
constexpr float kNullDisplayRefreshRate = 60.0f;

struct RenderTarget {
  bool used = false;
  std::string name;
  int width = 0;
  int height = 0;
  std::uint32_t frame_state = 0;
};

struct DeviceState {
  std::uint32_t window = 0;
  bool device = false;
  bool fail_next = false;
  float refresh_rate = kNoDeviceRefreshRate;
  int width = 640;
  int height = 480;
  std::uint8_t low_end_path = 1;
  bool cursor_shown = true;
  bool in_frame = false;
  int current_target = -1;
  int checks = 0;
  std::uint32_t frame_count = 0;
  std::array<RenderTarget, kMaxRenderTargets> targets;
};

DeviceState& S() {
  static DeviceState s;
  return s;
}

}  // namespace

void SetMainWindow(std::uint32_t window) { S().window = window; }

std::int32_t CreateDevice(int width, int height, int, int, int) {
  DeviceState& s = S();
  s.refresh_rate = kNoDeviceRefreshRate;
  if (s.fail_next || s.window == 0 || width <= 0 || height <= 0) {
    s.fail_next = false;
    return kDeviceFailed;
  }
  s.device = true;
  s.refresh_rate = kNullDisplayRefreshRate;
  s.width = width;
  s.height = height;
  s.frame_count = 0;
  return kDeviceOk;
}

void CheckDevice() { ++S().checks; }

void DestroyDevice() {
  DeviceState& s = S();
  s.device = false;
  for (RenderTarget& t : s.targets) t = RenderTarget();
  s.current_target = -1;
}

bool HasDevice() { return S().device; }
float RefreshRate() { return S().refresh_rate; }
int DisplayWidth() { return S().width; }
int DisplayHeight() { return S().height; }
std::uint8_t LowEndPath() { return S().low_end_path; }

void ShowDeviceCursor(bool show) {
  if (S().device) S().cursor_shown = show;
}

bool BeginFrame() {
  DeviceState& s = S();
  if (!s.device || s.in_frame) return false;
  s.in_frame = true;
  return true;
}

int CreateRenderTarget(const std::string& name, int, int, int width, int height, int, int, int, int, int,
                       int) {
  DeviceState& s = S();
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    if (s.targets[i].used && s.targets[i].name == name) return i;
  }
  for (int i = 0; i < kMaxRenderTargets; ++i) {
    if (!s.targets[i].used) {
      s.targets[i] = {true, name, width, height, 0};
      return i;
    }
  }
  return -1;
}

void ResetRenderTargetFrameState(int slot) {
  if (slot >= 0 && slot < kMaxRenderTargets) S().targets[slot].frame_state = 0;
}

void SetRenderTarget(int slot) {
  if (slot >= 0 && slot < kMaxRenderTargets && S().targets[slot].used) S().current_target = slot;
}

bool EndFrame(int) {
  DeviceState& s = S();
  if (!s.in_frame) return false;
  s.in_frame = false;
  ++s.frame_count;
  return true;
}

std::uint32_t FrameCount() { return S().frame_count; }

namespace test {
void Reset() { S() = DeviceState(); }
void FailNextDevice() { S().fail_next = true; }
bool DeviceCursorShown() { return S().cursor_shown; }
int CheckCount() { return S().checks; }
int RenderTargetCount() {
  int n = 0;
  for (const RenderTarget& t : S().targets) n += t.used;
  return n;
}
int CurrentRenderTarget() { return S().current_target; }
}  // namespace test

}  // namespace ShaderCore
