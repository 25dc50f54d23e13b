/*
 * Brings the device library to a known state for each test and offers helpers that build fake
 * adapters and read the call log. SetUp resets the library first and then installs the failure
 * recorder, options and fake clock. A test then calls CreateDevice, acts, and inspects the log or
 * the recorded codes. TearDown resets again and takes the hooks out.
 */
#include "shadercore/device/device_testutil.h"

#include "framework/settings/registry_settings.h"
#include "platform/win/clock.h"
#include "platform/win/process.h"
#include "shadercore/device/device.h"

namespace d3d9 = platform::d3d9;

// The list is a function static shared by all tests in the process, which is why SetUp clears it.
std::vector<std::int32_t>& DeviceTest::Failures() {
  static std::vector<std::int32_t> failures;
  return failures;
}

void DeviceTest::SetUp() {
  ShaderCore::test::Reset();
  // These tests read what reached the device.
  d3d9::test::SetLogging(true);
  Failures().clear();
  ShaderCore::SetRendererFailureFunction([](std::int32_t code) { Failures().push_back(code); });
  ShaderCore::SetMainWindow(1);
  SetResolutionOption(0);
  platform::win::test::UseFakeClock(1000);
}

void DeviceTest::TearDown() {
  ShaderCore::test::Reset();
  EXPECT_EQ(d3d9::test::LiveObjects(), 0);
  ShaderCore::SetRendererFailureFunction(nullptr);
  ShaderCore::SetWrapperProbeFunction(nullptr);
  ShaderCore::SetBackdropRestoreFunction(nullptr);
  platform::win::test::ClearModuleExports();
  platform::win::test::UseRealClock();
}

void DeviceTest::CreateDevice() {
  // A failed ASSERT returns only from this helper, so the calling test keeps running.
  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
  ASSERT_TRUE(Failures().empty());
  d3d9::test::ClearCallLog();
}

d3d9::test::AdapterConfig MakeAdapter(std::uint32_t psMajor, const std::vector<d3d9::DisplayMode>& modes,
                                      d3d9::DisplayMode desktop) {
  d3d9::test::AdapterConfig a = d3d9::test::DefaultAdapter();
  a.caps.pixel_shader_version = d3d9::PixelShaderVersion(psMajor, 0);
  a.modes = modes;
  a.desktop = desktop;
  return a;
}

d3d9::DisplayMode Mode(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                       std::uint32_t refresh) {
  return d3d9::DisplayMode{width, height, refresh, format};
}

int CountLogged(const std::string& prefix) {
  int n = 0;
  // Searching backwards from position 0 can match only at the start of the line, which makes this
  // a prefix test.
  for (const std::string& line : d3d9::test::CallLog()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}
