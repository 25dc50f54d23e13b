/*
 * Holds the installed paint device and sound link. The device falls back to one that does nothing,
 * so its users need no null check; the sound link can be null and has to be tested.
 */
#include "paint/manager/paint_device.h"
#include "paint/manager/paint_sound.h"

namespace PaintManager {

namespace {

// Slot -1 and a failed read-back tell callers that there is no target.
class NoDevice final : public PaintDevice {
 public:
  int SkipFrames() override { return 0; }
  int CreateRenderTarget(const char*, int, int) override { return -1; }
  int CurrentRenderTarget() override { return 0; }
  void SetRenderTarget(int) override {}
  bool ReadBack(int, uint8_t*, int, int) override { return false; }
  void Draw(BackdropQuad, uint32_t) override {}
  void BindTarget(int) override {}
};

NoDevice g_noDevice;
PaintDevice* g_device = &g_noDevice;
PaintSoundLink* g_sound = nullptr;

}  // namespace

void SetPaintDevice(PaintDevice* device) { g_device = device != nullptr ? device : &g_noDevice; }
PaintDevice& GetPaintDevice() { return *g_device; }

// Null is stored as it is and removes the link.
void SetPaintSoundLink(PaintSoundLink* link) { g_sound = link; }
PaintSoundLink* GetPaintSoundLink() { return g_sound; }

}  // namespace PaintManager
