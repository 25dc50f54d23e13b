// Private to the device library: the one device record shared by the
// device, display-mode, state-cache and frame files.
#ifndef ZANVIL_SHADERCORE_DEVICE_DEVICE_INTERNAL_H_
#define ZANVIL_SHADERCORE_DEVICE_DEVICE_INTERNAL_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"

namespace ShaderCore {
namespace internal {

namespace d3d9 = platform::d3d9;

struct AdapterRecord {
  d3d9::AdapterIdentifier identifier;
  std::vector<AdapterMode> modes;
  d3d9::Caps caps;
};

struct DeviceRecord {
  d3d9::System* system = nullptr;
  d3d9::Device* device = nullptr;
  bool enumerated = false;
  std::vector<AdapterRecord> adapters;

  std::uint32_t adapterIndex = 0xFFFFFFFFu;
  std::int32_t modeIndex = -1;
  std::int32_t colourDepth = 0;
  std::uint32_t depthFormat = 0;
  std::uint32_t backBufferFormat = 0;
  d3d9::PresentParameters presentParameters;
  std::int32_t screenWidth = 640;
  std::int32_t screenHeight = 480;
  float screenAspect = 4.0f / 3.0f;
  float desktopAspect = 4.0f / 3.0f;
  std::uint32_t pixelShaderMajor = 0;
  bool hardwareVertexProcessing = true;
  std::uint32_t bufferUsageFlags = 0;
  bool fallbackPath = true;
  std::uint32_t textureMemoryMB = 0;
  std::int32_t textureSizeLimit = 512;
  float farClipValue = 100000.0f;
  float farClipLimit = 100000.0f;
  float refreshRate = 999.0f;
  bool skipFogMap = false;
  bool skipMotionBlur = false;
  bool skipPostEffects = false;
  float smallObjectCullRatio = 0.0f;
  std::int32_t displayOption = 0;
  std::int32_t openSceneCount = 0;
  std::int32_t skipDrawFrames = 0;

  std::array<DisplayModeSize, kMaxDisplayModes> displayModes{};
  int displayModeCount = 0;

  // Default-pool objects of the frame (released before every Reset).
  d3d9::Surface* colourSurface = nullptr;  // back buffer, or level 0 of the off-screen texture
  d3d9::Surface* depthSurface = nullptr;   // depth-stencil surface, or level 0 of the depth texture
  d3d9::Surface* depthStencil = nullptr;
  d3d9::Texture* offscreenTexture = nullptr;
  d3d9::Texture* depthTexture = nullptr;
  d3d9::VertexBuffer* quadBuffer = nullptr;
  d3d9::Surface* captureSurface = nullptr;

  std::uint32_t window = 0;
  bool cursorShown = true;
  bool failNextDevice = false;
  int checks = 0;
};

DeviceRecord& Dev();

// Hands the failure to the framework (which normally ends the program).
void ReportFatal();
bool UnderMacWrapper();

// Display modes (display_modes.cpp).
std::int32_t EnumerateAdapters();
// False after a fatal failure (already reported).
bool BuildDisplayModeList();
void UpdateScreenAspect();

// Device (device.cpp).
void ReleaseDefaultPoolResources();
void RestoreDefaultPoolResources();
void UpdateTextureSizeLimit();

// State cache (state_cache.cpp): shadow-only changes.
void SetCurrentTargetsShadow(d3d9::Surface* colour, d3d9::Surface* depth);
// Unbinds the texture from every stage that holds it.
void ForgetTexture(d3d9::BaseTexture* texture);
// Back to program start: nothing known.
void ResetStateCache();

}  // namespace internal
}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_DEVICE_DEVICE_INTERNAL_H_
