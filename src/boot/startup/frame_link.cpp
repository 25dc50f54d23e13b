#include "boot/startup/frame_link.h"

#include <cstdlib>

#include "boot/draw/frame_draw.h"
#include "framework/memory/memory_handler.h"
#include "platform/d3d9/device.h"
#include "services/core/print.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"

void StartFrameExecutionLink() {
  if (!ShaderCore::HasDevice()) return;
  // Headless, the pixels are only seen in the screenshot; without one the
  // device checks and counts every draw but leaves the rasterising out.
  const char* forced = std::getenv("ZANVIL_RASTERISE");
  platform::d3d9::SetRasterising(ScreenshotPath()[0] != '\0' || (forced != nullptr && forced[0] == '1'));
  if (!ShaderCore::IsStarted() &&
      !ShaderCore::Start(kSceneHeapBytes - 1024, MemoryHandler::GetDefaultTaggedAllocator())) {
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
    if (ShaderCore::FrameCount() > 0 && ShaderCore::SaveBackBufferPicture(path)) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: screenshot of the last frame written to %s\n", path);
    } else {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the screenshot could not be written to %s\n", path);
    }
  }
  ReleaseShapeDrawing();
  ShaderCore::StopFrameExecution();
  ShaderCore::Shutdown();
}

void DrawFrameExtras(int targetSlot) { DrawNotedShapes(targetSlot); }

void ReleaseFrameExtras() { ReleaseShapeDrawing(); }
