#include "boot/startup/graphics_link.h"

#include <cstdint>

#include "render/models/model_render.h"
#include "services/streaming/graphics_hooks.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"

namespace {

// A game whose device failed goes on without drawing, so its frame count
// stands still; nothing can then draw from an emptied slot, and every reading
// counts as a frame gone by so that emptying still ends. Adding the two keeps
// the count from ever going back.
uint32_t FrameCount() {
  static uint32_t framesWithoutDevice = 0;
  if (!ShaderCore::HasDevice()) ++framesWithoutDevice;
  return ShaderCore::FrameCount() + framesWithoutDevice;
}

bool LowEnd() { return ShaderCore::LowEndPath() != 0; }
bool BindingsPending() { return !RFW::PendingBindings::IsEmpty(); }

}  // namespace

void InstallStreamingGraphicsHooks() {
  SAS::GraphicsHooks hooks;
  hooks.frameCount = FrameCount;
  hooks.lowEnd = LowEnd;
  hooks.bindingsPending = BindingsPending;
  SAS::SetGraphicsHooks(hooks);
}

void RemoveStreamingGraphicsHooks() { SAS::ResetGraphicsHooks(); }
