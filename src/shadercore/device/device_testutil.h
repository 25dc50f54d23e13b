// Fixture of the device library's tests: a clean stand-in with the default
// adapter and its call log switched on, a window, a recorder in place of the
// framework's renderer-failure path, the fake clock, and a check that nothing
// is left alive afterwards.
#ifndef ZANVIL_SHADERCORE_DEVICE_DEVICE_TESTUTIL_H_
#define ZANVIL_SHADERCORE_DEVICE_DEVICE_TESTUTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/device.h"

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Creates the device and clears the call log.
  void CreateDevice();

  static std::vector<std::int32_t>& Failures();
};

// An adapter with the given pixel-shader major version, modes (32-bit
// unless given) and desktop.
platform::d3d9::test::AdapterConfig MakeAdapter(std::uint32_t psMajor,
                                                const std::vector<platform::d3d9::DisplayMode>& modes,
                                                platform::d3d9::DisplayMode desktop);
platform::d3d9::DisplayMode Mode(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t format = platform::d3d9::kFormatX8R8G8B8,
                                 std::uint32_t refresh = 60);
int CountLogged(const std::string& prefix);

#endif  // ZANVIL_SHADERCORE_DEVICE_DEVICE_TESTUTIL_H_
