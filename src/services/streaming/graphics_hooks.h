// What the streaming system reads of the graphics side: the shader core's
// frame count (emptied slots wait two rendered frames before their late
// assets go), its low-end flag (picks the ".ffs"/".shd" companions and the
// "High" loose-file variants) and whether the render framework still binds
// loaded models (the queue waits meanwhile). The game installs the shader
// core's and the render framework's answers at start-up; tests install
// their own. With nothing installed there is no renderer: the frame count
// advances by one at every reading (nothing can still draw from an emptied
// slot, so its wait ends after two checks), the path is not low-end and no
// bindings are pending.
//
// Main thread only.
#ifndef ZANVIL_SERVICES_STREAMING_GRAPHICS_HOOKS_H_
#define ZANVIL_SERVICES_STREAMING_GRAPHICS_HOOKS_H_

#include <cstdint>

namespace SAS {

struct GraphicsHooks {
  uint32_t (*frameCount)() = nullptr;
  bool (*lowEnd)() = nullptr;
  bool (*bindingsPending)() = nullptr;
};

// A null member keeps the default for that value.
void SetGraphicsHooks(const GraphicsHooks& hooks);
void ResetGraphicsHooks();

uint32_t GraphicsFrameCount();
bool IsLowEndPath();
bool AreBindingsPending();

}  // namespace SAS

#endif  // ZANVIL_SERVICES_STREAMING_GRAPHICS_HOOKS_H_
