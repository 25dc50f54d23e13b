#include "boot/startup/frame_link.h"

#include <cstdlib>

#include "boot/draw/frame_draw.h"
#include "platform/d3d9/device.h"
#include "services/core/print.h"
#include "shadercore/capture/screen_capture.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"

void StartFrameExecutionLink() {
  if (!ShaderCore::HasDevice()) return;
  // Every frame's pixels are drawn, seen or not: the present paces on the
  // rasterised frame as it would on a device that draws.
  platform::d3d9::SetRasterising(true);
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
  if (path[0] != '\0' && ShaderCore::HasDevice()) {
    if (ShaderCore::FrameCount() > 0 && ShaderCore::SaveScreenshot(path)) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: screenshot of the last frame written to %s\n", path);
    } else {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the screenshot could not be written to %s\n", path);
    }
  }
  ReleaseShapeDrawing();
  ShaderCore::StopFrameExecution();
  ShaderCore::Shutdown();
}

void ReleaseFrameExtras() { ReleaseShapeDrawing(); }
