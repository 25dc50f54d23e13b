// Edit overlays: in edit mode the Game module frames the objects that matter
// for the puzzle (key objects and start objects) with a nine-slice box, puts
// a lock mark on locked objects, and shows a pulsing icon near the bottom of
// the screen that invites the player to open the coverflow.
//
// Geometry is in interface screen units (800 x 450, y grows downwards);
// clock values are ticks of 1/3000 s. The quads are built here; drawing them
// (texture loads, render objects, primitive batches) goes through
// `OverlayRenderBackend`, which the shader core provides.
//
// Threading: main thread only, in the render phases. Bad input: objects
// without physics shapes have no rectangle and are skipped; a non-finite
// fade draws nothing.
#ifndef ZANVIL_GAMEPLAY_OVERLAYS_EDIT_OVERLAYS_H_
#define ZANVIL_GAMEPLAY_OVERLAYS_EDIT_OVERLAYS_H_

#include <cstdint>
#include <vector>

struct OverlayQuad {
  float left, top, right, bottom;  // screen units
  float u0, v0, u1, v1;            // 0-1 across the texture
  float depth;
  uint8_t r, g, b, a;
};

struct ScreenRect {
  float left, top, right, bottom;
};

enum OverlayObject : int32_t {
  kOverlayHighlightBox = 0,   // "object_highlight_box" on layer "FX2"
  kOverlayHighlightLock = 1,  // "object_highlight_locked" on layer "FX2"
  kOverlayCoverflowIcon = 2,  // "coverflowcall_icon" on layer "FE"
  kOverlayObjectCount = 3,
};

class OverlayRenderBackend {
 public:
  virtual ~OverlayRenderBackend() = default;
  // Loads the engine texture with `loadFlags` and makes a render object with
  // `shader` in slot 0 of the named layer (found or created), flag bit 0 set
  // and bits 16 and 20 clear. Returns its handle (0 = none).
  virtual uint16_t CreateRenderObject(const char* texture, uint32_t loadFlags, const char* shader,
                                      const char* layer) = 0;
  virtual void DrawQuads(uint16_t renderObject, const std::vector<OverlayQuad>& quads) = 0;
};

struct EditOverlayObjects {
  uint16_t handle[kOverlayObjectCount] = {};
};
// Made once when the Game module starts.
EditOverlayObjects CreateEditOverlayObjects(OverlayRenderBackend& backend);

// One live root object as the highlight pass sees it.
struct HighlightCandidate {
  uint32_t flags =
      0;  // object flag word: 0x100 start object, 0x200 goal, 0x400 key object of a player puzzle
  bool isKeyObject = false;
  bool isWorldObject = false;
  bool hasShapes = false;
  ScreenRect rect{};  // screen rectangle of the tight bounds of its shapes
};

enum HighlightMark : uint32_t { kMarkNone = 0, kMarkFrame = 1, kMarkLock = 2 };
// Which marks an object gets; `puzzleMode` limits locks to key and start objects.
uint32_t HighlightMarks(const HighlightCandidate& object, bool puzzleMode);

constexpr float kOverlayDepth = -0.9f;

// The nine quads of a frame around `rect`, grown by 16 units on each side.
std::vector<OverlayQuad> BuildHighlightFrame(const ScreenRect& rect, uint8_t alpha);
// A 16 x 16 quad at the rectangle's centre.
OverlayQuad BuildLockMark(const ScreenRect& rect, uint8_t alpha);

// Grey (0x80) frames with alpha (1 - fade) x 128; nothing when that is 0.
void DrawObjectHighlights(const std::vector<HighlightCandidate>& objects, bool puzzleMode, float objectFade,
                          const EditOverlayObjects& handles, OverlayRenderBackend& backend);

// The coverflow-call icon. `show` is set by the menu input each update;
// `restart` starts the bounce again (raised when the icon starts showing
// from fully hidden).
struct CoverflowCallIcon {
  bool show = false;
  bool restart = false;
  int32_t startTime = 0;
  float alpha = 0;

  void SetShown(bool shown);
  // One frame: fades by 0.12 and answers the quad, or false when hidden.
  // `halfWidth` is the coverflow half-width (266.67 on 4:3 screens, else 200).
  bool Step(int32_t now, float halfWidth, OverlayQuad* quad);
};

void DrawCoverflowCallIcon(CoverflowCallIcon& icon, int32_t now, float halfWidth,
                           const EditOverlayObjects& handles, OverlayRenderBackend& backend);

#endif  // ZANVIL_GAMEPLAY_OVERLAYS_EDIT_OVERLAYS_H_
