// Recording draw back ends for the pieces that draw through installable back
// ends: the pointer's trail, the edit overlays and the physics debug draw.
// Until the shader core draws them, each back end only counts what it was
// asked to draw, so a run can show that these pieces ran and how much they
// would put on the screen; when the render side lands, these back ends turn
// the same calls into shader-core draws and keep counting.
//
// What is counted, per source:
// - pointer trail: draws = draw commands submitted, primitives = primitive
//   batches closed, quads = quads added;
// - edit overlays: one draw and one primitive batch per non-empty quad list,
//   quads = the quads in them;
// - physics debug draw: each shape (polygon, circle, segment, transform) is
//   one draw of one line list; lines = its line segments (a polygon's edges,
//   kCircleLines for a circle, 1 for a segment, the 2 axes of a transform).
//
// Frames are the shader core's frame count (the frame being drawn when the
// draw was asked for). Counters only: nothing grows with the length of the
// run. Main thread only. A polygon with a negative vertex count counts no
// lines.
#ifndef ZANVIL_BOOT_DRAW_RECORDING_DRAW_H_
#define ZANVIL_BOOT_DRAW_RECORDING_DRAW_H_

#include <cstdint>
#include <vector>

#include "gameplay/overlays/edit_overlays.h"

struct DrawCounts {
  uint64_t draws = 0;
  uint64_t primitives = 0;
  uint64_t quads = 0;
  uint64_t lines = 0;
};

struct SourceDraws {
  DrawCounts thisFrame;  // the frame being drawn now
  DrawCounts lastFrame;  // the frame before it (zero when nothing was drawn in it)
  DrawCounts total;      // since the back ends were installed
};

struct RecordedDraws {
  uint32_t frame = 0;  // the frame `thisFrame` belongs to
  SourceDraws pointerTrail;
  SourceDraws overlays;
  SourceDraws physicsDebug;
};

constexpr int32_t kCircleLines = 16;

// The overlay back end; the Game's overlay hook hands it out.
class RecordingOverlayBackend : public OverlayRenderBackend {
 public:
  // Handles 1, 2, 3 ... in the order asked for (0 is never given out).
  uint16_t CreateRenderObject(const char* texture, uint32_t loadFlags, const char* shader,
                              const char* layer) override;
  void DrawQuads(uint16_t renderObject, const std::vector<OverlayQuad>& quads) override;

 private:
  uint16_t mLastHandle = 0;
};

// Puts the recording back ends in place (the pointer's render back end and,
// with `physicsOutlines`, the physics debug-draw sink) and zeroes the counts.
// Before the modules start, so that the pointer makes its trail object
// through it.
void InstallRecordingDrawBackends(bool physicsOutlines = true);
// Takes them out again; the counts stay readable for the run's summary.
void RemoveRecordingDrawBackends();
// The overlay back end while installed, else null.
RecordingOverlayBackend* GetRecordingOverlayBackend();
RecordedDraws GetRecordedDraws();

// Where the frame count comes from; null puts the shader core's back.
using DrawFrameSource = uint32_t (*)();
void SetDrawFrameSource(DrawFrameSource source);

#endif  // ZANVIL_BOOT_DRAW_RECORDING_DRAW_H_
