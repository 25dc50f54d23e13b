// What the paint manager needs of the rendering side to keep the painting
// in a render target: the target by name, the read-back of its pixels into
// system memory, the quads that the backdrop pass draws into it, and the
// frames the shader core asks to be skipped. The shader core installs a
// device; without one every target request fails, so the painting is
// skipped frame by frame and its queued quads are dropped.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINT_DEVICE_H_
#define ZANVIL_PAINT_MANAGER_PAINT_DEVICE_H_

#include <cstdint>

namespace PaintManager {

// The quads of one backdrop pass, in the order they are drawn.
enum class BackdropQuad {
  kBackdropTexels,  // the backdrop's CPU texels into the target
  kCapture,         // a saved or restored picture
  kClear,           // white, alpha 255
  kPaint,           // one queued stroke quad
  kSubmit,          // the zero-area quad on the backdrop's own object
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
  virtual void Draw(BackdropQuad quad, uint32_t colour) = 0;
  // The target becomes the backdrop's texture.
  virtual void BindTarget(int slot) = 0;
};

// Null restores the device that has no target.
void SetPaintDevice(PaintDevice* device);
PaintDevice& GetPaintDevice();

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_PAINT_DEVICE_H_
