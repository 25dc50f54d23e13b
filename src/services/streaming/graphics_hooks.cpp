#include "services/streaming/graphics_hooks.h"

namespace SAS {
namespace {

// Without a renderer no frame can still be drawing from a slot that is being
// emptied, so the wait must not hold it: every reading counts as a frame gone
// by, and the "two frames" wait ends after two checks instead of never.
uint32_t DefaultFrameCount() {
  static uint32_t frames = 0;
  return frames++;
}
bool DefaultLowEnd() { return false; }
bool DefaultBindingsPending() { return false; }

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
