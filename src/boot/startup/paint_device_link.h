// The paint manager's render target on the shader core: the target booked
// by name, made current and restored, and each frame's read-back copied
// through a system-memory texture of the device. The device records draws
// without rasterising them, so the copies hold what that texture holds;
// they become the painting once the device rasterises. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_PAINT_DEVICE_LINK_H_
#define ZANVIL_BOOT_STARTUP_PAINT_DEVICE_LINK_H_

#include <cstdint>

void InstallPaintDeviceLink();
// Releases the system-memory texture; call before the device goes.
void RemovePaintDeviceLink();
// Read-backs copied and backdrop quads drawn since installation.
uint64_t PaintReadBacks();
uint64_t PaintQuadsDrawn();

#endif  // ZANVIL_BOOT_STARTUP_PAINT_DEVICE_LINK_H_
