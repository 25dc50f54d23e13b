// The small values the framework reads from the device, and the device's
// test controls.
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/device/device_internal.h"
#include "shadercore/device/state_cache.h"

namespace ShaderCore {

using namespace internal;

int DisplayWidth() { return Dev().screenWidth; }
int DisplayHeight() { return Dev().screenHeight; }
std::uint8_t LowEndPath() { return Dev().fallbackPath ? 1 : 0; }

void ShowDeviceCursor(bool show) {
  if (Dev().device != nullptr) Dev().cursorShown = show;
}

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

}  // namespace test

}  // namespace ShaderCore
