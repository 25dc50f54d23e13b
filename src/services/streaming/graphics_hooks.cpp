#include "services/streaming/graphics_hooks.h"

#include "render/framework/render_framework.h"
#include "shadercore/device/device.h"

namespace SAS {
namespace {

uint32_t DefaultFrameCount() { return ShaderCore::FrameCount(); }
bool DefaultLowEnd() { return ShaderCore::LowEndPath() != 0; }
bool DefaultBindingsPending() { return !RFW::PendingBindings::IsEmpty(); }

GraphicsHooks& Hooks() {
  static GraphicsHooks hooks{DefaultFrameCount, DefaultLowEnd, DefaultBindingsPending};
  return hooks;
}

}  // namespace

void SetGraphicsHooks(const GraphicsHooks& hooks) {
  ResetGraphicsHooks();
  if (hooks.frameCount != nullptr) Hooks().frameCount = hooks.frameCount;
  if (hooks.lowEnd != nullptr) Hooks().lowEnd = hooks.lowEnd;
  if (hooks.bindingsPending != nullptr) Hooks().bindingsPending = hooks.bindingsPending;
}

void ResetGraphicsHooks() {
  Hooks() = GraphicsHooks{DefaultFrameCount, DefaultLowEnd, DefaultBindingsPending};
}

uint32_t GraphicsFrameCount() { return Hooks().frameCount(); }
bool IsLowEndPath() { return Hooks().lowEnd(); }
bool AreBindingsPending() { return Hooks().bindingsPending(); }

}  // namespace SAS
