// Draws what the game hands the recording back ends into the shader core's
// frame, so that the picture shows the level until the level's models are
// drawn: the physics debug shapes (outlines of the level's bodies) as lines
// fitted to the main view's target, world y up, in the render layer "DEBUG".
// A module of the render framework ("ShapeRender") draws them in the main
// view; the framework clears that view to black behind them.
//
// Shapes noted between two rendered frames are drawn in the second one; at
// most kMaxNotedSegments are kept (later ones are dropped until the next
// frame). Main thread only.
#ifndef ZANVIL_BOOT_DRAW_FRAME_DRAW_H_
#define ZANVIL_BOOT_DRAW_FRAME_DRAW_H_

#include <cstdint>

constexpr int kMaxNotedSegments = 16384;

// Makes the module (before the render framework's Init) and removes it.
void InstallShapeRender();
void RemoveShapeRender();
// colour: red, green and blue from 0 to 1.
void NoteDebugSegment(float x0, float y0, float x1, float y1, float red, float green, float blue);
// Between BeginFrame and EndFrame, with the target to draw into.
void DrawNotedShapes(int targetSlot);
// Lets go of the render object and texture (before the render objects stop).
void ReleaseShapeDrawing();
int NotedSegmentCount();

#endif  // ZANVIL_BOOT_DRAW_FRAME_DRAW_H_
