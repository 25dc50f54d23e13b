// What the streaming system reads of the graphics side, answered by the
// shader core and the render framework: the frame count that paces the
// emptying of slots, the low-end flag that picks the asset variants, and
// whether loaded models still wait for their bindings.
//
// Start-up installs the answers once the device exists and removes them when
// the renderer has shut down; the streaming system's neutral answers apply
// outside that span. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_GRAPHICS_LINK_H_
#define ZANVIL_BOOT_STARTUP_GRAPHICS_LINK_H_

void InstallStreamingGraphicsHooks();
void RemoveStreamingGraphicsHooks();

#endif  // ZANVIL_BOOT_STARTUP_GRAPHICS_LINK_H_
