// The shader core's frame execution in the game program: it starts after
// the render framework has started the shader core and stops before the
// device goes (the frame memory is the framework's). With
// ZANVIL_SCREENSHOT set to a file name, the back buffer of the last frame is
// written there (a TGA picture) when the game stops; with
// ZANVIL_SCREENSHOT_AT_MS as well, the frame presented first once that many
// milliseconds have passed since the frames started is written instead. The device rasterises
// only when a screenshot is asked for (in a run with a quit timer, for its
// last two seconds only), ZANVIL_RASTERISE=1 or when the game plays in a desk
// window (platform/win/desk.h), which is shown every presented frame whose
// back buffer was drawn into: headless, nothing else looks at the pixels.
// In the window a frame whose draws are the last frame's is not drawn again
// (platform::d3d9::KeepUnchangedFrames), so a still screen costs no pixels.
// There, ZANVIL_WINDOW_SHOT names a file for what the window shows when the
// game stops (a TGA picture, the bars around the frame included).
#ifndef ZANVIL_BOOT_STARTUP_FRAME_LINK_H_
#define ZANVIL_BOOT_STARTUP_FRAME_LINK_H_

void StartFrameExecutionLink();
// Writes the screenshot when one is asked for, then stops.
void StopFrameExecutionLink();
// Inside the frame, before it ends, after the render framework drew it.
void DrawFrameExtras(int targetSlot);
// After a frame was presented: takes the timed screenshot when it is due.
void AfterFramePresented();
// Lets go of the extras' render object and texture (before the render
// objects and textures stop).
void ReleaseFrameExtras();
// The screenshot's path when one is asked for (empty otherwise).
const char* ScreenshotPath();

#endif  // ZANVIL_BOOT_STARTUP_FRAME_LINK_H_
