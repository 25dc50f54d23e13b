#include "boot/startup/frame_link.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "boot/draw/draw_backends.h"
#include "boot/draw/frame_draw.h"
#include "platform/d3d9/device.h"
#include "platform/win/window.h"
#include "services/core/print.h"
#include "shadercore/capture/screen_capture.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// ZANVIL_SCREENSHOT_AT_MS: the picture is taken that long after the frames
// start instead of at the end (the intro movie plays early in a run).
std::optional<Clock::time_point> g_shotAt;
bool g_shotTaken = false;

}  // namespace

void StartFrameExecutionLink() {
  if (!ShaderCore::HasDevice()) return;
  // Every frame reaches pixels; the present then paces on the time they took.
  platform::d3d9::SetRasterising(true);
  g_shotAt.reset();
  g_shotTaken = false;
  if (ScreenshotPath()[0] != '\0') {
    if (std::optional<long long> at = platform::win::ParseQuitAfter(std::getenv("ZANVIL_SCREENSHOT_AT_MS"))) {
      g_shotAt = Clock::now() + std::chrono::milliseconds(*at);
    }
  }
  if (!ShaderCore::IsStarted()) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the frame memory could not be had; nothing is drawn\n");
    return;
  }
  ShaderCore::StartFrameExecution();
}

const char* ScreenshotPath() {
  const char* path = std::getenv("ZANVIL_SCREENSHOT");
  return path != nullptr ? path : "";
}

void StopFrameExecutionLink() {
  const char* path = ScreenshotPath();
  if (path[0] != '\0' && !g_shotTaken && ShaderCore::HasDevice()) {
    if (ShaderCore::FrameCount() > 0 && ShaderCore::SaveScreenshot(path)) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: screenshot of the last frame written to %s\n", path);
    } else {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the screenshot could not be written to %s\n", path);
    }
  }
  ReleaseShapeDrawing();
  ReleaseDrawBackendObjects();
  ShaderCore::StopFrameExecution();
  ShaderCore::Shutdown();
}

void AfterFramePresented() {
  if (!g_shotAt.has_value() || g_shotTaken || Clock::now() < *g_shotAt || ShaderCore::FrameCount() == 0)
    return;
  const char* path = ScreenshotPath();
  g_shotTaken = true;
  if (ShaderCore::SaveScreenshot(path)) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: screenshot of the frame at %s ms written to %s\n",
                       std::getenv("ZANVIL_SCREENSHOT_AT_MS"), path);
  } else {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the screenshot could not be written to %s\n", path);
  }
}

void ReleaseFrameExtras() {
  ReleaseShapeDrawing();
  ReleaseDrawBackendObjects();
}
