// Draws the physics debug shapes (outlines of the level's bodies, when the
// debug draw is switched on) into the shader core's frame: lines in the
// world's z = 0 plane seen through the main view's camera, over the models,
// in the render layer "DEBUG". A module of the render framework
// ("ShapeRender") draws them in the main view, and notes that view for
// main_view.h; the framework clears that view to black until a level
// backdrop is drawn.
//
// Shapes noted between two rendered frames are drawn in the second one; at
// most kMaxNotedSegments are kept (later ones are dropped until the next
// frame). Main thread only.
#ifndef ZANVIL_BOOT_DRAW_FRAME_DRAW_H_
#define ZANVIL_BOOT_DRAW_FRAME_DRAW_H_

#include <cstdint>

namespace RFW {
struct View;
}  // namespace RFW

constexpr int kMaxNotedSegments = 16384;

// Makes the module (before the render framework's Init) and removes it.
void InstallShapeRender();
void RemoveShapeRender();
// colour: red, green and blue from 0 to 1.
void NoteDebugSegment(float x0, float y0, float x1, float y1, float red, float green, float blue);
// Between BeginFrame and EndFrame, through the view's camera.
void DrawNotedShapes(const RFW::View& view);
// Lets go of the render object and texture (before the render objects stop).
void ReleaseShapeDrawing();
int NotedSegmentCount();

#endif  // ZANVIL_BOOT_DRAW_FRAME_DRAW_H_
