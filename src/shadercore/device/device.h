// The one rendering device of the program: adapters and their display modes,
// the short list of screen sizes the options screen offers, the full-screen
// device on the game window with the capability decisions the renderer
// reads (fallback path, texture size limit, far-clip limit, reduced
// effects), display-mode changes, lost-device recovery, scenes and present.
// When the device can render into a screen-sized texture, frames are drawn
// off screen and copied to the back buffer by a full-screen quad.
//
// Fatal failures (no rendering system, no hardware adapter, no usable
// display mode, no device) go to the framework's renderer-failure path,
// which ends the program; when a test has put a recorder there instead, the
// call returns kDeviceFailed and leaves no device behind. A missing window
// or a size that is not an adapter mode is an ordinary failure result.
// Sizes are pixels, refresh rates Hz. Main thread only.
#ifndef ZANVIL_SHADERCORE_DEVICE_DEVICE_H_
#define ZANVIL_SHADERCORE_DEVICE_DEVICE_H_

#include <cstdint>
#include <string>

namespace platform::d3d9 {
struct Caps;
class Device;
class Surface;
class System;
struct PresentParameters;
}  // namespace platform::d3d9

namespace ShaderCore {

constexpr std::int32_t kDeviceOk = 0;
constexpr std::int32_t kDeviceFailed = static_cast<std::int32_t>(0x80004005u);
constexpr int kMaxRenderTargets = 8;
constexpr int kMaxDisplayModes = 16;

struct AdapterMode {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t refreshRate;
  std::uint32_t format;
};

struct DisplayModeSize {
  std::uint32_t width;
  std::uint32_t height;
};

// Where fatal failures go. The framework's entry installs its
// CheckRendererFailure before the device exists; with none installed a fatal
// failure is only reported on the alert channel.
using RendererFailureFunction = void (*)(std::int32_t code);
void SetRendererFailureFunction(RendererFailureFunction function);
// A fatal renderer failure found outside the device (a surface that cannot
// be made): goes where the device's own fatal failures go.
void ReportRendererFailure();
// Run before a device reset, once the device's own default-pool objects are
// released, and after it, once they are made again: the frame execution's
// buffers and surfaces. None by default.
using DeviceResetFunction = void (*)();
void SetDeviceResetFunctions(DeviceResetFunction beforeReset, DeviceResetFunction afterReset);
// Binds the vertex shader and declaration of the full-screen copy's strip
// (28-byte vertices: position x, y, z, w; colour; u, v) before it is drawn.
// None by default.
using StripBindFunction = void (*)();
void SetStripBindFunction(StripBindFunction function);
// Asks whether the game runs under the porting wrapper (installed by the
// framework's entry; none installed means no).
using WrapperProbeFunction = bool (*)();
void SetWrapperProbeFunction(WrapperProbeFunction function);
// Run after every device reset once the frame targets are set again: the
// paint manager's backdrop restore. None by default.
using BackdropRestoreFunction = void (*)();
void SetBackdropRestoreFunction(BackdropRestoreFunction function);

// The window the device presents into (the main window's id).
void SetMainWindow(std::uint32_t window);
// Before creation: the adapter to use (none: the first hardware adapter)
// and the colour depth (0: 32 bits unless the adapter is too weak).
void SetAdapterIndex(std::uint32_t adapter);
void SetColourDepth(std::int32_t bits);

// width and height are not used: the size comes from the display mode list
// and its selection (the framework's saved resolution option).
std::int32_t CreateDevice(int width, int height, int displayOption);
// The framework's form; adapter and flags are not used.
std::int32_t CreateDevice(int width, int height, int adapter, int flags, int displayOption);
void DestroyDevice();
// Once per main-loop pass: false while the device is lost (after waiting
// 50 ms) or could not be reset yet. True without a device.
bool CheckDevice();
bool HasDevice();

// Opens the frame's scene; false (nothing opened) while the device is lost.
bool BeginScene();
// Closes the open scene and presents; colour is the ARGB of the quad that
// copies the off-screen frame. Nothing happens without an open scene.
void PresentFrame(std::uint32_t colour);
void WaitForGpuIdle();

// The display mode list: copies up to kMaxDisplayModes sizes, returns the count.
int GetDisplayModes(DisplayModeSize* out);
int GetDisplayMode();
// Selects entry `index` (out of range: 0) and switches the device to it.
// Returns the adapter mode index in use, or -1 (no such adapter mode, no
// device, or the device refused; everything then stays as it was).
int SetDisplayMode(int index);

// The current adapter's modes in sorted order, and the index of the first
// one of the colour depth in use with exactly that size (-1: none).
int AdapterModeCount();
const AdapterMode* AdapterModes();
int FindAdapterMode(std::uint32_t width, std::uint32_t height);

// Values the renderer reads.
float RefreshRate();
int ScreenWidth();
int ScreenHeight();
float ScreenAspect();
float DesktopAspect();
bool FallbackPath();
int TextureSizeLimit();
float FarClipLimit();
bool SkipFogMap();
bool SkipMotionBlur();
bool SkipPostEffects();
float SmallObjectCullRatio();
std::uint32_t BufferUsageFlags();
bool HardwareVertexProcessing();
std::uint32_t TextureMemoryMB();
std::int32_t ColourDepth();
std::uint32_t DepthFormat();
std::uint32_t PixelShaderMajor();
std::int32_t ModeIndex();
std::uint32_t AdapterIndex();
std::int32_t DisplayOption();
std::int32_t OpenSceneCount();
// Frames the frame execution leaves undrawn (1 after a mode change under
// the compatibility layer); it counts them down.
std::int32_t& SkipDrawFrames();
const platform::d3d9::PresentParameters& PresentParameters();
const platform::d3d9::Caps* GetDeviceCaps();
platform::d3d9::Device* GetD3DDevice();
// The rendering system the device was made from; null without a device.
platform::d3d9::System* GetD3DSystem();
// The frame's colour and depth targets.
platform::d3d9::Surface* FrameColourTarget();
platform::d3d9::Surface* FrameDepthTarget();
// The screen capture's surface; released with the default-pool objects.
void SetCaptureSurface(platform::d3d9::Surface* surface);
platform::d3d9::Surface* CaptureSurface();

// ---- for the framework ----

int DisplayWidth();
int DisplayHeight();
// The fallback path flag as a byte.
std::uint8_t LowEndPath();
// The device's own cursor, drawn over the frame.
void ShowDeviceCursor(bool show);

namespace test {
// No device, every value as at program start, the stand-in reset.
void Reset();
// The next creation finds no rendering system (a fatal failure).
void FailNextDevice();
bool DeviceCursorShown();
int CheckCount();
}  // namespace test

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_DEVICE_DEVICE_H_
