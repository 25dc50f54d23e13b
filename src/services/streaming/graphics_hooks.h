// What the streaming system reads of the graphics side: the shader core's
// frame count (emptied slots wait two rendered frames before their late
// assets go), its low-end flag (picks the ".ffs"/".shd" companions and the
// "High" loose-file variants) and whether the render framework still binds
// loaded models (the queue waits meanwhile). By default these read the
// shader core and the render framework; tests install their own.
//
// Main thread only.
#ifndef SERVICES_STREAMING_GRAPHICS_HOOKS_H_
#define SERVICES_STREAMING_GRAPHICS_HOOKS_H_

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

#endif  // SERVICES_STREAMING_GRAPHICS_HOOKS_H_
