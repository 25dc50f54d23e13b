// What the paint manager needs of the rendering side to keep the painting
// in a render target: the target by name, the read-back of its pixels into
// system memory, the pictures and dabs that the backdrop pass draws into
// it, the painting shown on the back plane, the sheets (acetates and
// stamps) drawn over it (acetates through their descriptor's effect
// instance, so that its animation plays on them), the sticky tags lying on
// the level's surfaces (each through its descriptor's effect instance), and
// the frames the shader core asks to be skipped. The shader core installs a
// device; without one every target request fails, so the painting is
// skipped frame by frame and its queued quads are dropped.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_DEVICE_H_
#define ZANVIL_PAINT_MANAGER_PAINT_DEVICE_H_

#include <cstdint>

#include "framework/math/vector_maths.h"

namespace RFW {
struct View;
}  // namespace RFW

namespace PaintManager {

// The quads of one backdrop pass, in the order they are drawn.
enum class BackdropQuad {
  kBackdropTexels,  // the backdrop's CPU texels into the target
  kCapture,         // a saved or restored picture
  kClear,           // white, alpha 255
  kPaint,           // one queued stroke quad
  kSubmit,          // the zero-area quad on the backdrop's own object
};

// One corner of a paint quad: its place in texels of the target and its
// texture coordinates (set 1 is the mask's, used by masked quads only).
struct PaintVertex {
  float x = 0, y = 0;
  float u0 = 0, v0 = 0;
  float u1 = 0, v1 = 0;
};

// A dab as the device draws it: the same four corners on the descriptor's
// alpha pass and then on its colour pass (0 = no such pass).
struct PaintQuad {
  uint16_t pass1 = 0;
  uint16_t pass2 = 0;
  uint8_t masked = 0;
  uint32_t argb = 0;  // device order: blue in the low byte, alpha in the high
  PaintVertex corners[4];
};

// A sheet over the back plane: its texture by name and its corners in the
// 800 x 450 interface space, in the order of a paint quad.
struct SheetQuad {
  const char* texture = "";
  // Acetates lie on the back plane; stamps stand in front of the objects
  // they are sprayed on, over the world.
  bool overWorld = false;
  uint32_t argb = 0;
  // The effect instance (animated material) the sheet is drawn through; 0:
  // its texture, flat.
  uint16_t effect = 0;
  PaintVertex corners[4];
};

// A sticky tag as the device draws it: a quad in the tag's own frame (x and
// y across it, z along its normal), which `world` places in the level; the
// corners go round in the order of a paint quad, with their texture
// coordinates. Drawn through the effect instance, in the colour given
// (device order, 0x80 = 1).
struct TagQuad {
  uint16_t effect = 0;
  cMatrix world = cMatrix::kIdentity;
  struct Corner {
    float x = 0, y = 0, z = 0;
    float u = 0, v = 0;
  } corners[4];
  uint32_t argb = 0;
};

// One corner of the brush cursor's ring: its place in the 800 x 450
// interface space and its colour (device order, alpha in the high byte).
struct RingVertex {
  float x = 0, y = 0;
  uint32_t argb = 0;
};

class PaintDevice {
 public:
  virtual ~PaintDevice() = default;
  // Non-zero while the shader core skips frames after a mode change.
  virtual int SkipFrames() = 0;
  // The slot of the named target (made on first use); -1 when none.
  virtual int CreateRenderTarget(const char* name, int width, int height) = 0;
  virtual int CurrentRenderTarget() = 0;
  virtual void SetRenderTarget(int slot) = 0;
  // Copies the target's texels as the previous frame left them, 4 bytes each
  // (blue, green, red, alpha), rows top to bottom, into `out`. False when a
  // device call fails; `out` is then untouched.
  virtual bool ReadBack(int slot, uint8_t* out, int width, int height) = 0;
  // The buffers ReadBack filled are freed (or filled by someone else): a
  // device that skips copying into a buffer that already holds the target
  // as it is forgets what they held.
  virtual void ForgetReadBacks() {}
  virtual void Draw(BackdropQuad quad, uint32_t colour) = 0;
  // The target becomes the backdrop's texture.
  virtual void BindTarget(int slot) = 0;
  // One queued dab into the current target.
  virtual void DrawPaintQuad(const PaintQuad& quad) { Draw(BackdropQuad::kPaint, quad.argb); }
  // A whole picture into the current target (colour words, red in the low
  // byte, rows top to bottom): the backdrop's texels or a capture. False
  // when it could not be drawn this frame (it is offered again).
  virtual bool DrawPicture(BackdropQuad quad, const uint32_t* texels, int width, int height) {
    (void)texels;
    (void)width;
    (void)height;
    Draw(quad, 0x80808080u);
    return true;
  }
  // Shows the painting on the back plane of the current target; `plane` is
  // its left, top, width and height in the 800 x 450 interface space.
  virtual void ShowBackdrop(int slot, const float plane[4]) {
    (void)slot;
    (void)plane;
    Draw(BackdropQuad::kSubmit, 0x80808080u);
  }
  // The plain back plane behind the painting, opaque black, over `plane`
  // (left, top, width, height in the 800 x 450 interface space); a level
  // whose theme has a backdrop of its own shows that instead.
  virtual void DrawBackPlane(const float plane[4]) { (void)plane; }
  // The brush cursor: `count` quads of four corners each, blended over the
  // world.
  virtual void DrawRing(const RingVertex* corners, int count) {
    (void)corners;
    (void)count;
  }
  // Called before the pictures of a pass that has dabs to draw: a device
  // that may leave its pixels out (headless) keeps them from now on.
  virtual void PaintingStarts() {}
  // Sheets drawn over the shown painting, in order (the first underneath).
  virtual void DrawSheets(const SheetQuad* sheets, int count) {
    (void)sheets;
    (void)count;
  }
  // A sticky tag on its surface, seen from `view` (the view being drawn;
  // null outside a view's pass, when nothing can be placed).
  virtual void DrawTag(const TagQuad& tag, const RFW::View* view) {
    (void)tag;
    (void)view;
  }
  // Whether a pass object has its texture on the device; quads of a pass
  // without one are not queued.
  virtual bool PassReady(uint16_t pass) { return pass != 0; }
  // Whether an effect instance has all its textures; sheets drawn through
  // one that has not are left out of the frame.
  virtual bool EffectReady(uint16_t effect) { return effect != 0; }
};

// Null restores the device that has no target.
void SetPaintDevice(PaintDevice* device);
PaintDevice& GetPaintDevice();

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_DEVICE_H_
