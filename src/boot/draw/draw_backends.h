// The draw back ends of the pieces that draw through installable back ends:
// the pointer's trail, the edit overlays and the physics debug draw. The
// trail and the overlays become screen-space draws of the shader core (the
// 800 x 450 pointer and interface space scaled to the render target current
// at the draw), the physics shapes outlines of the debug shape renderer
// (frame_draw.h); installing them also installs the world primitives
// (world_primitives.h). Each back end also keeps what it drew, for the
// run's summary. The pointer's back end also keeps a copy of each frame's
// first view (the camera the player looks through), from which the pointer
// makes its ray; before the first frame with a view the ray is zero.
//
// What is kept, per source:
// - pointer trail: draws = draw commands submitted to the shader core,
//   primitives = primitive batches closed with something in them, quads =
//   quads in those batches;
// - edit overlays: one draw and one primitive batch per quad list that
//   reached the shader core, quads = the quads in them;
// - physics debug draw: each shape (polygon, circle, segment, transform) is
//   one draw of one line list; lines = its line segments (a polygon's edges,
//   kCircleLines for a circle, 1 for a segment, the 2 axes of a transform).
// A batch or a command the shader core refuses (no render object, frame
// memory full, no render target) is not counted.
//
// Frames are the shader core's frame count (the frame being drawn when the
// draw was made). Counters only: nothing grows with the length of the run.
// Render objects are made when first drawn, so back ends installed before
// the shader core and the render layers are up still draw once they are.
// Main thread only. A polygon with a negative vertex count counts no lines.
#ifndef ZANVIL_BOOT_DRAW_DRAW_BACKENDS_H_
#define ZANVIL_BOOT_DRAW_DRAW_BACKENDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "gameplay/overlays/edit_overlays.h"

namespace ShaderCore {
class EngineTexture;
}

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

struct DrawnCounts {
  uint32_t frame = 0;  // the frame `thisFrame` belongs to
  SourceDraws pointerTrail;
  SourceDraws overlays;
  SourceDraws physicsDebug;
};

constexpr int32_t kCircleLines = 16;

// The overlay back end; the Game's overlay hook hands it out.
class ShaderCoreOverlayBackend : public OverlayRenderBackend {
 public:
  // Handles 1, 2, 3 ... in the order asked for (0 is never given out); the
  // texture and the render object behind a handle are made at its first
  // draw.
  uint16_t CreateRenderObject(const char* texture, uint32_t loadFlags, const char* shader,
                              const char* layer) override;
  void DrawQuads(uint16_t renderObject, const std::vector<OverlayQuad>& quads) override;
  // Lets go of the render objects and textures (before the shader core stops).
  void Release();

 private:
  struct Object {
    std::string texture;
    std::string layer;
    uint32_t loadFlags = 0;
    int32_t handle = -1;
    ShaderCore::EngineTexture* engineTexture = nullptr;
  };
  bool Ensure(Object* object);
  std::vector<Object> objects_;
};

// Puts the back ends in place (the pointer's render back end and, with
// `physicsOutlines`, the physics debug-draw sink) and zeroes the counts.
// Before the modules start, so that the pointer makes its trail object
// through it.
// While hidden, the interface (the movies, the pointer and the overlays
// drawn over the level) queues nothing: a picture of the level alone, as the
// level's thumbnail is taken.
void SetInterfaceHidden(bool hidden);
bool InterfaceHidden();

void InstallDrawBackends(bool physicsOutlines = true);
// Takes them out again; the counts stay readable for the run's summary.
void RemoveDrawBackends();
// Lets go of the render objects and textures the back ends made (before the
// render objects stop); they are made again at the next draw.
void ReleaseDrawBackendObjects();
// The overlay back end while installed, else null.
ShaderCoreOverlayBackend* GetOverlayDrawBackend();
DrawnCounts GetDrawnCounts();

// Where the frame count comes from; null puts the shader core's back.
using DrawFrameSource = uint32_t (*)();
void SetDrawFrameSource(DrawFrameSource source);

#endif  // ZANVIL_BOOT_DRAW_DRAW_BACKENDS_H_
