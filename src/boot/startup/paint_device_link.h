// The paint manager on the shader core: its render target booked by name,
// made current and restored; the backdrop's texels and captures drawn into
// it as pictures; each dab drawn as a quad on its descriptor's two pass
// objects (alpha first, then colour); the painting shown on the back plane
// through a texture bound to the target (shader mode 15, so unpainted
// texels let the plane behind show through); and each frame's read-back
// copied from the target through a system-memory texture of the device.
//
// The same link gives the paint descriptors their resources (textures
// loaded by name and the pass objects on the "BACKDROP" layer, and the
// effect instances of acetates and tags, named by their texture), draws
// the acetates on the back plane (through their effect instance, so its
// animated material plays on them) and the stamps and sticky tags over the
// world as sheets, and has the shader core restore the painting after a device
// reset (a display-mode change). Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_PAINT_DEVICE_LINK_H_
#define ZANVIL_BOOT_STARTUP_PAINT_DEVICE_LINK_H_

#include <cstdint>

void InstallPaintDeviceLink();
// Releases the link's textures and objects; call before the device goes.
void RemovePaintDeviceLink();
// Read-backs copied and dabs drawn since installation.
uint64_t PaintReadBacks();
uint64_t PaintQuadsDrawn();
// Draws of sheets through their effect instance (animated acetates).
uint64_t PaintEffectSheetDraws();

#endif  // ZANVIL_BOOT_STARTUP_PAINT_DEVICE_LINK_H_
