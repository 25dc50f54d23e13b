// The rendering device as the framework uses it: creation for the main
// window, the check of each main-loop pass, the frame bracket with its
// render targets, the device's own cursor and destruction.
//
// Until the rendering stand-in is wired in, the device is a null device of a
// headless 640 by 480 display at 60 Hz that draws nothing. Before a device
// exists (and after a failed creation) the refresh rate reads 999 Hz and the
// display 640 by 480. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace ShaderCore {

constexpr std::int32_t kDeviceOk = 0;
constexpr std::int32_t kDeviceFailed = static_cast<std::int32_t>(0x80004005u);
constexpr int kMaxRenderTargets = 8;

// The window the device presents into (the main window's id).
void SetMainWindow(std::uint32_t window);
std::int32_t CreateDevice(int width, int height, int adapter, int flags, int quality);
// Once per main-loop pass; a null device is never lost.
void CheckDevice();
void DestroyDevice();
bool HasDevice();

float RefreshRate();
int DisplayWidth();
int DisplayHeight();
// 1 until a device is made; the null device takes the standard path.
std::uint8_t LowEndPath();

// The device's own cursor, drawn over the frame.
void ShowDeviceCursor(bool show);

bool BeginFrame();
// The slot of the target of that name, made in the first free of the
// kMaxRenderTargets slots when new; -1 when all are taken.
int CreateRenderTarget(const std::string& name, int x, int y, int width, int height, int format, int a, int b,
                       int c, int reference_width, int reference_height);
// Clears the target's per-frame state word.
void ResetRenderTargetFrameState(int slot);
void SetRenderTarget(int slot);
bool EndFrame(int flags);
std::uint32_t FrameCount();

namespace test {
void Reset();
void FailNextDevice();
bool DeviceCursorShown();
int CheckCount();
int RenderTargetCount();
int CurrentRenderTarget();
}  // namespace test

}  // namespace ShaderCore
