// The shader core's frame execution in the game program: frame memory and
// the execution start with the renderer and stop before the device goes;
// each rendered frame draws what the game handed the draw back ends. With
// ZANVIL_SCREENSHOT set to a file name, the back buffer of the last frame is
// written there (a TGA picture) when the game stops. The device rasterises
// only when a screenshot is asked for (in a run with a quit timer, for its
// last two seconds only) or ZANVIL_RASTERISE=1: headless, nothing else looks
// at the pixels.
#ifndef ZANVIL_BOOT_STARTUP_FRAME_LINK_H_
#define ZANVIL_BOOT_STARTUP_FRAME_LINK_H_

// Bytes of the scene heap the frame memory is carved from.
constexpr unsigned kSceneHeapBytes = 12582912;

void StartFrameExecutionLink();
// Writes the screenshot when one is asked for, then stops.
void StopFrameExecutionLink();
// Inside the frame, before it ends: the draw back ends' shapes.
void DrawFrameExtras(int targetSlot);
// Lets go of the extras' render object and texture (before the render
// objects and textures stop).
void ReleaseFrameExtras();
// The screenshot's path when one is asked for (empty otherwise).
const char* ScreenshotPath();

#endif  // ZANVIL_BOOT_STARTUP_FRAME_LINK_H_
