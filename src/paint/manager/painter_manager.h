// The paint manager's module, "cPainterManager": the level's paintable
// 512 x 512 backdrop. The backdrop's CPU texels start white (alpha 255 lets
// the plane behind show through); the painting itself lives in the render
// target "PaintManager", which every view-0 pass reads back into a ring of
// three system-memory copies before drawing the backdrop texels, a capture,
// a requested clear and the queued stroke quads into it. After a device
// reset the copy taken one read-back before the newest comes back as the
// capture. The back plane follows the game camera's offset and scale.
//
// The module is built before the entry so that it is in the module
// registry with the others. Rendering goes through the paint device (see
// paint_device.h). Missing partitions and read-back buffers are reported
// once and the read-back and restore are skipped without them.
// Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_
#define ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_

#include <cstdint>
#include <vector>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"

class MemoryPartition;

class cPainterManager : public Module {
 public:
  static constexpr int kBackdropSize = 512;
  static constexpr int kReadBackBuffers = 3;

  cPainterManager();
  ~cPainterManager() override;
  static cPainterManager* sInstance;
  const char* GetName() const override { return "cPainterManager"; }

  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  // The render framework's views carry no camera index yet: every view
  // counts as camera 0.
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;

  // The paint layers of one view; nothing for a camera index other than 0.
  void DrawView(int cameraIndex);
  void UpdateBackdrop();
  void RestoreBackdrop();
  // The capture (created white on first use); captureDrawn is cleared.
  std::vector<uint32_t>& GetBackdropCapture();
  cVector PlaneToWorld(float x, float y) const;

  // State the game writes.
  cVector backPlaneValue{0.0f, 0.0f, 1.0f, 0.0f};  // offset x, offset y, scale
  uint8_t clearRequested = 0;
  float gameCamera[16] = {1, 0, 0, 0, 0, 1, 0, 0,
                          0, 0, 1, 0, 0, 0, 0, 1};  // rows; the last is the translation
  int32_t queuedQuads = 0;                          // stroke quads waiting for the next pass

  // The module's own state.
  float planeCentre[2] = {400.0f, 225.0f};
  float planeSize[2] = {800.0f, 450.0f};
  std::vector<uint32_t> backdropTexels;  // colour words, red in the low byte
  bool backdropBound = false;            // the target is the backdrop's texture
  std::vector<uint32_t> capture;
  bool hasCapture = false;
  uint8_t captureDrawn = 0;
  uint32_t audioObject = 0;
  uint32_t rtpcIds[3] = {};  // "speed", "paint_fx_x", "paint_fx_y"
  MemoryPartition* partition = nullptr;
  uint8_t* readBackBuffers[kReadBackBuffers] = {};
  bool readBackFilled[kReadBackBuffers] = {};
  int32_t readBackIndex = 0;
  bool started = false;

 private:
  bool EnsureReadBackBuffers();
  bool reportedNoBuffer_ = false;
};

#endif  // ZANVIL_PAINT_MANAGER_PAINTER_MANAGER_H_
